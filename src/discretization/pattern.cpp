// The sparsity pattern of the system matrix: its build from the triangles,
// its consistency check and the position of every element term.
#include <cstddef>
#include <string>
#include <utility>

#include "discretization/discretization.hpp"
#include "common/run_stop.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

namespace {

// Inserts column j into the row whose N1 slots follow row_base in the work
// area (its occupied slots an unbroken ascending run from the first). Returns
// false when j must be stored but every slot of the row is occupied.
bool insert_column(std::span<Int> COLUMN_INDEX, std::size_t row_base, Int N1, Int j) {
  Int s = 2;
  while (s <= N1) {
    const Int held = COLUMN_INDEX[row_base + std::size_t(s)];
    if (held == 0 || held >= j) break;  // a free slot is 0, never a column
    ++s;
  }
  if (s > N1) return false;
  Int& slot = COLUMN_INDEX[row_base + std::size_t(s)];
  if (slot == j) return true;
  if (slot == 0) {
    slot = j;
    return true;
  }
  // slot holds a larger column: shift it and the run after it up by one.
  Int last = s;
  while (last < N1 && COLUMN_INDEX[row_base + std::size_t(last) + 1] != 0) ++last;
  if (last == N1) return false;
  for (Int t = last; t >= s; --t) {
    COLUMN_INDEX[row_base + std::size_t(t) + 1] = COLUMN_INDEX[row_base + std::size_t(t)];
  }
  slot = j;
  return true;
}

const FieldList ROW_OVERFLOW_RECORD(R"~(1X,"RIGA = ",I6," TRIANGOLO = ",I6,"  AUMENTARE N1 ")~");

// Writes the row-overflow record naming the row and the triangle, and ends the run.
[[noreturn]] void stop_row_overflow(OutputUnit& listing, Int row, Int triangle, Int N1) {
  write_record(listing, ROW_OVERFLOW_RECORD, {row, triangle});
  throw RunStop{1, "aqx2d: matrix row " + std::to_string(row) + " needs more than N1 = " + std::to_string(N1) +
                       " terms (triangle " + std::to_string(triangle) + ")"};
}

}  // namespace

const FieldList TERM_LIMIT_RECORD(R"~(" N. TERM. NON NULLI MAT. =",I8,2X,"MAX. CONSENTITO=",I8)~");

void BUILD_PATTERN(const MeshView& mesh, Int N1, OutputUnit& listing, std::span<Int> ROW_START,
                   std::span<Int> COLUMN_INDEX, Int& NTERM, Int TERM_LIMIT) {
  const Int N = mesh.N;
  const Int NT = mesh.NT;
  const auto ELEMENT_NODES = mesh.ELEMENT_NODES;

  if (N >= 1 && N1 < 1) stop_row_overflow(listing, 1, 0, N1);  // no slot for the first diagonal
  const std::size_t slots = std::size_t(N < 0 ? 0 : N) * std::size_t(N1 < 0 ? 0 : N1);
  NTERM = Int(slots);
  for (std::size_t k = 1; k <= slots; ++k) COLUMN_INDEX[k] = 0;
  for (Int r = 1; r <= N; ++r) COLUMN_INDEX[std::size_t(r - 1) * std::size_t(N1) + 1] = r;

  for (Int e = 1; e <= NT; ++e) {
    Int a = ELEMENT_NODES[en_index(1, e)];
    Int b = ELEMENT_NODES[en_index(2, e)];
    Int c = ELEMENT_NODES[en_index(3, e)];
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    const std::size_t base_a = std::size_t(a - 1) * std::size_t(N1);
    const std::size_t base_b = std::size_t(b - 1) * std::size_t(N1);
    if (!insert_column(COLUMN_INDEX, base_a, N1, b)) stop_row_overflow(listing, a, e, N1);
    if (!insert_column(COLUMN_INDEX, base_a, N1, c)) stop_row_overflow(listing, a, e, N1);
    if (!insert_column(COLUMN_INDEX, base_b, N1, c)) stop_row_overflow(listing, b, e, N1);
  }

  // Compaction: the occupied slots of each row move, in slot order, to the
  // front; a destination never lies after its source.
  ROW_START[1] = 1;
  std::size_t next = 1;
  for (Int r = 1; r <= N; ++r) {
    const std::size_t base = std::size_t(r - 1) * std::size_t(N1);
    Int count = 0;
    while (count < N1 && COLUMN_INDEX[base + std::size_t(count) + 1] != 0) {
      COLUMN_INDEX[next] = COLUMN_INDEX[base + std::size_t(count) + 1];
      ++next;
      ++count;
    }
    ROW_START[r + 1] = ROW_START[r] + count;
  }
  NTERM = Int(next - 1);

  if (NTERM > TERM_LIMIT) {
    write_record(listing, TERM_LIMIT_RECORD, {NTERM, TERM_LIMIT});
    throw RunStop{1, "aqx2d: the matrix pattern has " + std::to_string(NTERM) + " terms, more than the " +
                         std::to_string(TERM_LIMIT) + " allowed"};
  }
}

const FieldList CHKPIC_RECORD(R"~(/5X,"ROUTINE CHKPIC  CODICE DI ERRORE = ",I5)~");

Int CHKPIC(const MatrixPattern& pattern, OutputUnit& listing) {
  const Int N = pattern.N;
  const Int NTERM = pattern.NTERM;
  const auto ROW_START = pattern.ROW_START;
  const auto COLUMN_INDEX = pattern.COLUMN_INDEX;
  Int code = 0;
  if (N < 2) {
    code = 1000;
  } else if (ROW_START[std::size_t(N) + 1] != NTERM + 1) {
    code = 2000;
  } else {
    for (Int i = 1; i <= N && code == 0; ++i) {
      const Int k1 = ROW_START[i];
      const Int k2 = ROW_START[std::size_t(i) + 1] - 1;
      if (k2 < k1 - 1) {
        code = 7000;
      } else if (k2 == k1 - 1) {
        continue;  // an empty row is no fault
      } else {
        for (Int k = k1; k < k2; ++k) {
          if (COLUMN_INDEX[std::size_t(k) + 1] <= COLUMN_INDEX[k]) {
            code = 6000;
            break;
          }
        }
        if (code == 0 && COLUMN_INDEX[k1] < i) code = 4000;
        if (code == 0 && COLUMN_INDEX[k2] > N) code = 5000;
      }
    }
  }
  if (code != 0) write_record(listing, CHKPIC_RECORD, {code});
  return code;
}

void BUILD_TERM_INDEX(const MeshView& mesh, const MatrixPattern& pattern, std::span<Int> TERM_INDEX) {
  const Int NT = mesh.NT;
  const auto ELEMENT_NODES = mesh.ELEMENT_NODES;
  const auto ROW_START = pattern.ROW_START;
  const auto COLUMN_INDEX = pattern.COLUMN_INDEX;
  // The pairs of local nodes (1, 2), (1, 3), (2, 3), each at its upper-triangle
  // term; the diagonals are the first terms of their rows and not stored.
  constexpr Int PAIRS[3][2] = {{1, 2}, {1, 3}, {2, 3}};
  for (Int e = 1; e <= NT; ++e) {
    for (const auto& pair : PAIRS) {
      const Int a = ELEMENT_NODES[en_index(pair[0], e)];
      const Int b = ELEMENT_NODES[en_index(pair[1], e)];
      const Int row = a < b ? a : b;
      const Int col = a < b ? b : a;
      const Int row_end = ROW_START[std::size_t(row) + 1];
      Int k = ROW_START[row];
      while (k < row_end && COLUMN_INDEX[k] != col) ++k;  // the row always holds it
      TERM_INDEX[ti_index(pair[0], pair[1], e)] = k < row_end ? k : 0;  // 0 (the unused entry) if it did not
    }
  }
}

}  // namespace aqx2d
