// The incomplete Cholesky factorization without fill-in and the
// preconditioner it gives.
#include <cmath>

#include "solver/solver.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

const FieldList ZERO_PIVOT_RECORD(R"~(1X,"ELEMENTO DIAGONALE DI L NULLO,I,J =",I5,2X,E16.5)~");
const FieldList PREVIOUS_DIAGONAL_RECORD(R"~(1X,"ELEMENTO DIAGONALE PRECEDENTE =  ",E16.8)~");

void INCOMPLETE_CHOLESKY(OutputUnit& unit, const MatrixPattern& pattern, std::span<const Real> LHS,
                         std::span<Real> FACTOR) {
  // Rows not yet reached hold running sums of U(m,j) U(m,l) over the rows m
  // already done.
  const Int N = pattern.N;
  const Int NTERM = pattern.NTERM;
  const auto ROW_START = pattern.ROW_START;
  const auto COLUMN_INDEX = pattern.COLUMN_INDEX;

  for (Int k = 1; k <= NTERM; ++k) FACTOR[k] = 0.0;
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    const Int e = ROW_START[i + 1] - 1;
    Real p = LHS[d] - FACTOR[d];
    if (!(p > 0.0)) {
      const Real previous = i > 1 ? FACTOR[ROW_START[i - 1]] : 1.0;
      write_record(unit, ZERO_PIVOT_RECORD, {i, p});
      write_record(unit, PREVIOUS_DIAGONAL_RECORD, {previous});
      p = previous * previous;
    }
    FACTOR[d] = std::sqrt(p);
    if (i < N && e >= d + 1) {
      for (Int k = d + 1; k <= e; ++k) FACTOR[k] = (LHS[k] - FACTOR[k]) / FACTOR[d];
      for (Int k = d + 1; k <= e; ++k) {
        const Int j = COLUMN_INDEX[k];
        const Int dj = ROW_START[j];
        const Int ej = ROW_START[j + 1];
        FACTOR[dj] += FACTOR[k] * FACTOR[k];
        // Merge the rest of row i with row j: U(i,j) U(i,l) lands on (j, l)
        // only where that term exists.
        Int kn = k + 1;
        Int m = dj + 1;
        while (kn <= e && m < ej) {
          if (COLUMN_INDEX[m] == COLUMN_INDEX[kn]) {
            FACTOR[m] += FACTOR[k] * FACTOR[kn];
            ++kn;
          } else if (COLUMN_INDEX[m] > COLUMN_INDEX[kn]) {
            ++kn;
          } else {
            ++m;
          }
        }
      }
    }
  }
}

void APPLY_PRECONDITIONER(std::span<Real> OUT, std::span<const Real> IN, const MatrixPattern& pattern,
                          std::span<const Real> FACTOR) {
  // The forward substitution with U^T scatters each finished OUT(i) into the
  // later rows, the backward one with U gathers.
  const Int N = pattern.N;
  const auto ROW_START = pattern.ROW_START;
  const auto COLUMN_INDEX = pattern.COLUMN_INDEX;
  for (Int i = 1; i <= N; ++i) OUT[i] = 0.0;
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    OUT[i] = (IN[i] - OUT[i]) / FACTOR[d];
    for (Int k = d + 1; k < ROW_START[i + 1]; ++k) OUT[COLUMN_INDEX[k]] += FACTOR[k] * OUT[i];
  }
  for (Int i = N; i >= 1; --i) {
    Real s = 0.0;
    for (Int k = ROW_START[i + 1] - 1; k >= ROW_START[i] + 1; --k) s += FACTOR[k] * OUT[COLUMN_INDEX[k]];
    OUT[i] = (OUT[i] - s) / FACTOR[ROW_START[i]];
  }
}

}  // namespace aqx2d
