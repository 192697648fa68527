// The schedule of the optimized solver path: its build from the pattern
// (levels, visiting orders, runs of equal length, the product's form) and the
// loading of each solve's factor and matrix into it.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "solver/solver.hpp"

namespace aqx2d {

namespace {

// True when every row starts with its diagonal and its columns ascend
// strictly within i..N, the rows following each other from position 1 to NTERM.
bool pattern_is_schedulable(Int N, Int NTERM, RowStarts ROW_START, ColumnIndices COLUMN_INDEX) {
  if (N < 1 || NTERM < N) return false;
  if (ROW_START.size() < std::size_t(N) + 2 || COLUMN_INDEX.size() < std::size_t(NTERM) + 1) return false;
  if (ROW_START[1] != 1 || ROW_START[N + 1] != NTERM + 1) return false;
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    const Int e = ROW_START[i + 1];
    if (e <= d || e > NTERM + 1 || COLUMN_INDEX[d] != i) return false;
    for (Int k = d + 1; k < e; ++k) {
      if (COLUMN_INDEX[k] <= COLUMN_INDEX[k - 1] || COLUMN_INDEX[k] > N) return false;
    }
  }
  return true;
}

// The terms of every row besides its diagonal, as one list per row: the
// column (or source row) and the position in LHS or FACTOR of each term, in
// the order the row's sum takes them.
struct RowLists {
  std::vector<Int> start;     // N + 2
  std::vector<Int> column;    // start(N+1) - 1 entries, 1-based
  std::vector<Int> position;
  Int length(Int i) const { return start[i + 1] - start[i]; }
  bool wide(Int i) const {
    for (Int s = start[i]; s < start[i + 1]; ++s)
      if (column[s] - i > OFFSET_LIMIT || i - column[s] > OFFSET_LIMIT) return true;
    return false;
  }
};

// The lower lists: for row i the terms U(r,i) of the rows r < i coupled with
// it, r ascending.
RowLists lower_lists(Int N, RowStarts ROW_START, ColumnIndices COLUMN_INDEX) {
  const std::size_t n = std::size_t(N);
  RowLists l;
  l.start.assign(n + 2, 0);
  for (Int k = 1; k < ROW_START[N + 1]; ++k) ++l.start[COLUMN_INDEX[k] + 1];
  for (Int i = 1; i <= N; ++i) --l.start[i + 1];  // the diagonals are not listed
  l.start[1] = 1;
  for (Int i = 1; i <= N; ++i) l.start[i + 1] += l.start[i];
  l.column.assign(std::size_t(l.start[N + 1]), 0);
  l.position.assign(std::size_t(l.start[N + 1]), 0);
  std::vector<Int> next(l.start.begin(), l.start.end());
  for (Int r = 1; r <= N; ++r) {
    for (Int k = ROW_START[r] + 1; k < ROW_START[r + 1]; ++k) {
      const Int t = next[COLUMN_INDEX[k]]++;
      l.column[t] = r;
      l.position[t] = k;
    }
  }
  return l;
}

// The upper lists, each row's own terms from the last to the first.
RowLists upper_lists_descending(Int N, RowStarts ROW_START, ColumnIndices COLUMN_INDEX) {
  RowLists u;
  u.start.assign(std::size_t(N) + 2, 0);
  u.start[1] = 1;
  for (Int i = 1; i <= N; ++i) u.start[i + 1] = u.start[i] + ROW_START[i + 1] - ROW_START[i] - 1;
  u.column.assign(std::size_t(u.start[N + 1]), 0);
  u.position.assign(std::size_t(u.start[N + 1]), 0);
  for (Int i = 1; i <= N; ++i) {
    Int t = u.start[i];
    for (Int k = ROW_START[i + 1] - 1; k > ROW_START[i]; --k, ++t) {
      u.column[t] = COLUMN_INDEX[k];
      u.position[t] = k;
    }
  }
  return u;
}

// order(1..N): the rows by ascending level; within a level by their number
// of terms (the rows of one length then form one run), then by row. Returns
// the number of levels.
Int order_by_level(Int N, const std::vector<Int>& level, const RowLists& lists, std::vector<Int>& order) {
  order.resize(std::size_t(N) + 1);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin() + 1, order.end(), [&](Int a, Int b) {
    if (level[a] != level[b]) return level[a] < level[b];
    if (lists.length(a) != lists.length(b)) return lists.length(a) < lists.length(b);
    return a < b;
  });
  return level[order[N]];
}

// Rows that share their offsets with this many neighbours in a run or more
// form a run of shared offsets.
constexpr Int SHARED_MIN = 8;

// True when rows a and b have the same terms at the same offsets from them.
bool same_offsets(const RowLists& lists, Int a, Int b) {
  if (lists.length(a) != lists.length(b)) return false;
  for (Int s = lists.start[a], t = lists.start[b]; s < lists.start[a + 1]; ++s, ++t)
    if (lists.column[s] - a != lists.column[t] - b) return false;
  return true;
}

// Splits visits 1..N, in `order`, into runs of one length and one way of
// giving the columns (one list of offsets shared by every row, offsets per
// term, or column numbers where a row's span does not fit 16 bits), never
// joining visits of different `group` (when given) in one run, and lays out
// their terms: `term_position`, when given, records where each term comes from. With
// `pairs`, the terms of visits 2m and 2m + 1 of a run alternate (the first
// term of each, then the second of each, ...), so that a pair of rows runs
// side by side; an odd last visit keeps its terms together.
void lay_out_runs(Int N, const std::vector<Int>& order, const RowLists& lists, const std::vector<Int>* group,
                  bool pairs, std::vector<ScheduleRun>& runs, std::vector<Int>* term_position,
                  std::vector<ColumnOffset>& offset, std::vector<Int>& wide_column) {
  runs.clear();
  offset.assign(1, 0);
  wide_column.assign(1, 0);
  Int t = 1;
  auto joins = [&](Int u, Int v) { return group == nullptr || (*group)[order[u]] == (*group)[order[v]]; };
  auto add_visit = [&](Int v, RunColumns columns, bool new_run) {
    const Int i = order[v];
    const Int length = lists.length(i);
    const ScheduleRun* last = runs.empty() ? nullptr : &runs.back();
    if (new_run || last == nullptr || last->LENGTH != length || last->COLUMNS != columns || !joins(last->FIRST, v)) {
      const Int column = Int(columns == RunColumns::NUMBERS ? wide_column.size() : offset.size());
      runs.push_back({v, 0, length, t, columns, column});
    }
    ScheduleRun& run = runs.back();
    for (Int s = lists.start[i]; s < lists.start[i + 1]; ++s, ++t) {
      if (columns == RunColumns::NUMBERS) {
        wide_column.push_back(lists.column[s]);
      } else if (columns == RunColumns::OFFSETS || run.COUNT == 0) {
        offset.push_back(ColumnOffset(lists.column[s] - i));
      }
    }
    ++run.COUNT;
  };
  for (Int v = 1; v <= N;) {
    const Int i = order[v];
    if (lists.wide(i)) {
      add_visit(v++, RunColumns::NUMBERS, false);
      continue;
    }
    Int w = v + 1;
    while (w <= N && joins(v, w) && !lists.wide(order[w]) && same_offsets(lists, i, order[w])) ++w;
    const bool shared = w - v >= SHARED_MIN && lists.length(i) > 0;
    for (Int u = v; u < w; ++u)
      add_visit(u, shared ? RunColumns::SHARED_OFFSETS : RunColumns::OFFSETS, shared && u == v);
    v = w;
  }
  if (term_position == nullptr) return;
  term_position->assign(std::size_t(lists.start[N + 1]), 0);
  for (const ScheduleRun& run : runs) {
    const Int L = run.LENGTH;
    for (Int u = 0; u < run.COUNT; ++u) {
      const Int i = order[run.FIRST + u];
      const bool paired = pairs && u - u % 2 + 1 < run.COUNT;
      const Int first = run.TERM + (paired ? (u - u % 2) * L + u % 2 : u * L);
      for (Int l = 0; l < L; ++l) (*term_position)[first + (paired ? 2 * l : l)] = lists.position[lists.start[i] + l];
    }
  }
}

// Levels and visiting order of one substitution, and its runs, each within
// one level: two rows of a run never wait for each other.
void build_sweep(Int N, const std::vector<Int>& level, const RowLists& lists, bool forward,
                 TriangularSweep& sweep) {
  sweep.TERM_CURSOR.assign(forward ? std::size_t(N) + 1 : 0, 0);
  std::vector<Int> order;
  sweep.LEVELS = order_by_level(N, level, lists, order);
  sweep.ROW = order;
  sweep.DIAGONAL.assign(std::size_t(N) + 1, 0.0);
  lay_out_runs(N, order, lists, &level, true, sweep.RUNS, nullptr, sweep.OFFSET, sweep.WIDE_COLUMN);
  sweep.TERM.assign(std::size_t(lists.start[N + 1]), 0.0);
  // Levels run from 1 without a gap in the visiting order: the runs of level
  // l begin where level l - 1's end.
  sweep.LEVEL_RUN.assign(std::size_t(sweep.LEVELS) + 1, Int(sweep.RUNS.size()));
  for (Int k = Int(sweep.RUNS.size()) - 1; k >= 0; --k) sweep.LEVEL_RUN[level[order[sweep.RUNS[k].FIRST]] - 1] = k;
  for (Int l = sweep.LEVELS - 1; l >= 0; --l)
    if (sweep.LEVEL_RUN[l] > sweep.LEVEL_RUN[l + 1]) sweep.LEVEL_RUN[l] = sweep.LEVEL_RUN[l + 1];
}

// Mean number of consecutive rows with the same number of off-diagonal
// terms, a run of pairs of the product in row order counted as one run. The
// rows of a run of mixed lengths count by their own lengths: on such patterns
// the grouped product is still the faster one where it fits
// (bench_solver, BM_IterationForm: the iteration in row order takes 1.25
// and 1.09 times its time by grouped rows on the Delaunay 20k and 100k
// meshes).
double mean_row_run(Int N, RowStarts ROW_START, const ProductPlan& row_order) {
  Int runs = 0;
  Int previous = -1;
  for (const ScheduleRun& run : row_order.RUNS) {
    if (run.COLUMNS == RunColumns::PAIRED_OFFSETS) {
      ++runs;
      previous = -1;
      continue;
    }
    for (Int i = run.FIRST; i < run.FIRST + run.COUNT; ++i) {
      const Int length = ROW_START[i + 1] - ROW_START[i];
      if (length != previous) ++runs;
      previous = length;
    }
  }
  return double(N) / double(runs);
}

// Pairs of rows with the offsets of the pair before them form a run of pairs
// from this many pairs on.
constexpr Int PAIRED_MIN = 4;

// Rows of two lengths in turn, which lay_out_runs leaves as runs of one row
// each, joined into runs of pairs wherever PAIRED_MIN pairs or more in a row
// repeat the first pair's offsets; the other runs as they were, their
// offsets copied.
void pair_alternating_rows(const RowLists& upper, ProductPlan& plan) {
  const std::vector<ScheduleRun>& old = plan.RUNS;
  const std::size_t n = old.size();
  std::vector<ScheduleRun> runs;
  std::vector<ColumnOffset> offset(1, 0);
  auto single = [&](std::size_t k) {
    return k < n && old[k].COUNT == 1 && old[k].COLUMNS == RunColumns::OFFSETS && old[k].LENGTH < PAIR_LENGTHS;
  };
  for (std::size_t k = 0; k < n;) {
    std::size_t pairs = 0;
    const Int a = old[k].FIRST;
    const Int b = a + 1;
    if (single(k) && single(k + 1)) {
      pairs = 1;
      while (single(k + 2 * pairs) && single(k + 2 * pairs + 1) && same_offsets(upper, a, old[k + 2 * pairs].FIRST) &&
             same_offsets(upper, b, old[k + 2 * pairs + 1].FIRST))
        ++pairs;
    }
    if (pairs >= std::size_t(PAIRED_MIN)) {
      runs.push_back({a, Int(2 * pairs), old[k].LENGTH, old[k].TERM, RunColumns::PAIRED_OFFSETS, Int(offset.size())});
      offset.push_back(ColumnOffset(old[k + 1].LENGTH));
      for (const Int i : {a, b})
        for (Int s = upper.start[i]; s < upper.start[i + 1]; ++s) offset.push_back(ColumnOffset(upper.column[s] - i));
      k += 2 * pairs;
      continue;
    }
    ScheduleRun run = old[k];
    if (run.COLUMNS != RunColumns::NUMBERS) {
      const Int count = run.COLUMNS == RunColumns::SHARED_OFFSETS ? run.LENGTH : run.LENGTH * run.COUNT;
      run.COLUMN = Int(offset.size());
      offset.insert(offset.end(), plan.OFFSET.begin() + old[k].COLUMN, plan.OFFSET.begin() + old[k].COLUMN + count);
    }
    runs.push_back(run);
    ++k;
  }
  plan.RUNS = std::move(runs);
  plan.OFFSET = std::move(offset);
}

// Plain runs (offsets per term) of fewer rows than this may join a run of
// mixed lengths; longer ones keep their loop of one length.
constexpr Int MIXED_JOIN_COUNT = 8;

// A run of mixed lengths holds this many rows at least, rows whose lengths
// differ by MIXED_SPAN at most.
constexpr Int MIXED_MIN_ROWS = 8;
constexpr Int MIXED_SPAN = 2;

// Consecutive rows of short plain runs, whose lengths change from row to row,
// joined into runs of MIXED_OFFSETS: each such run takes its rows as they
// come, every row through LENGTH term slots, so that a row of another length
// costs no dispatch of its own. A run starts at a row with the window of
// lengths (of span MIXED_SPAN at most, holding the row's) that covers the
// most rows from it, and ends before the first row outside it; where that is
// fewer than MIXED_MIN_ROWS rows, the row stays in a plain run. A row reads
// LENGTH terms from its diagonal on, the last ones discarded: only rows whose
// diagonal lies LENGTH positions or more before the end of LHS join. The
// other runs as they were, their offsets copied.
void mix_short_runs(Int NTERM, RowStarts ROW_START, ProductPlan& plan) {
  const std::vector<ScheduleRun>& old = plan.RUNS;
  std::vector<ScheduleRun> runs;
  std::vector<ColumnOffset> offset(1, 0);
  auto length = [&](Int i) { return ROW_START[i + 1] - ROW_START[i] - 1; };
  auto joinable = [&](const ScheduleRun& run) {
    return run.COLUMNS == RunColumns::OFFSETS && run.COUNT < MIXED_JOIN_COUNT && run.LENGTH >= 1 &&
           run.LENGTH < MIXED_LENGTHS;
  };
  // Rows first..end-1 of one length each in a plain run; offsets from `from`.
  auto plain = [&](Int first, Int end, std::vector<ColumnOffset>::const_iterator from) {
    const Int L = length(first);
    if (!runs.empty() && runs.back().COLUMNS == RunColumns::OFFSETS && runs.back().LENGTH == L &&
        runs.back().FIRST + runs.back().COUNT == first) {
      runs.back().COUNT += end - first;
    } else {
      runs.push_back({first, end - first, L, ROW_START[first], RunColumns::OFFSETS, Int(offset.size())});
    }
    offset.insert(offset.end(), from, from + std::size_t(L) * std::size_t(end - first));
  };
  for (std::size_t k = 0; k < old.size();) {
    if (!joinable(old[k])) {
      ScheduleRun run = old[k];
      if (run.COLUMNS != RunColumns::NUMBERS) {
        const Int count = run.COLUMNS == RunColumns::SHARED_OFFSETS   ? run.LENGTH
                          : run.COLUMNS == RunColumns::PAIRED_OFFSETS ? 1 + run.LENGTH + plan.OFFSET[std::size_t(run.COLUMN)]
                                                                      : run.LENGTH * run.COUNT;
        run.COLUMN = Int(offset.size());
        offset.insert(offset.end(), plan.OFFSET.begin() + old[k].COLUMN, plan.OFFSET.begin() + old[k].COLUMN + count);
      }
      runs.push_back(run);
      ++k;
      continue;
    }
    // Joinable runs k..m-1: consecutive rows first..end-1, their offsets
    // following each other from old[k].COLUMN.
    std::size_t m = k;
    while (m < old.size() && joinable(old[m])) ++m;
    const Int first = old[k].FIRST;
    const Int end = old[m - 1].FIRST + old[m - 1].COUNT;
    // Row i's offsets at OFFSET(base + ROW_START(i) - i).
    const Int base = old[k].COLUMN - (ROW_START[first] - first);
    auto from = [&](Int i) { return plan.OFFSET.cbegin() + (base + ROW_START[i] - i); };
    auto fits = [&](Int i, Int lo, Int hi) {
      const Int L = length(i);
      return L >= lo && L <= hi && ROW_START[i] + hi <= NTERM;
    };
    for (Int i = first; i < end;) {
      const Int L = length(i);
      Int best = 0, best_lo = L, best_hi = L;
      for (Int lo = std::max(1, L - MIXED_SPAN); lo <= L; ++lo) {
        const Int hi = std::min(MIXED_LENGTHS - 1, lo + MIXED_SPAN);
        if (hi < L) continue;
        Int e = i;
        while (e < end && fits(e, lo, hi)) ++e;
        if (e - i > best) best = e - i, best_lo = lo, best_hi = hi;
      }
      // The window narrowed to the lengths its rows have.
      Int lo = best_hi, hi = best_lo;
      for (Int r = i; r < i + best; ++r) lo = std::min(lo, length(r)), hi = std::max(hi, length(r));
      if (best >= MIXED_MIN_ROWS && lo < hi) {
        runs.push_back({i, best, hi, ROW_START[i], RunColumns::MIXED_OFFSETS, Int(offset.size())});
        offset.push_back(ColumnOffset(lo));
        offset.insert(offset.end(), from(i), from(i + best));
        i += best;
        continue;
      }
      Int e = i + 1;
      while (e < end && length(e) == L) ++e;
      plain(i, e, from(i));
      i = e;
    }
    k = m;
  }
  // A row of a mixed run reads LENGTH offsets from its first on.
  offset.insert(offset.end(), std::size_t(MIXED_LENGTHS), ColumnOffset(0));
  plan.RUNS = std::move(runs);
  plan.OFFSET = std::move(offset);
}

// The product in row order: runs of consecutive rows of one length and one
// way of giving the columns, each run's TERM the position of its first
// row's diagonal in LHS.
void build_row_order_product(Int N, RowStarts ROW_START, ColumnIndices COLUMN_INDEX,
                             ProductPlan& plan) {
  RowLists upper;
  upper.start.assign(std::size_t(N) + 2, 0);
  upper.start[1] = 1;
  for (Int i = 1; i <= N; ++i) upper.start[i + 1] = upper.start[i] + ROW_START[i + 1] - ROW_START[i] - 1;
  upper.column.assign(std::size_t(upper.start[N + 1]), 0);
  upper.position.assign(std::size_t(upper.start[N + 1]), 0);
  plan.REACH = 0;
  for (Int i = 1; i <= N; ++i) {
    for (Int k = ROW_START[i] + 1, t = upper.start[i]; k < ROW_START[i + 1]; ++k, ++t) {
      upper.column[t] = COLUMN_INDEX[k];
      upper.position[t] = k;
    }
    plan.REACH = std::max(plan.REACH, COLUMN_INDEX[ROW_START[i + 1] - 1] - i);
  }
  std::vector<Int> order(std::size_t(N) + 1);
  std::iota(order.begin(), order.end(), 0);
  lay_out_runs(N, order, upper, nullptr, false, plan.RUNS, nullptr, plan.OFFSET, plan.WIDE_COLUMN);
  for (ScheduleRun& run : plan.RUNS) run.TERM = ROW_START[run.FIRST];
  pair_alternating_rows(upper, plan);
  mix_short_runs(ROW_START[N + 1] - 1, ROW_START, plan);
}

// The product by whole rows: the lower list, the diagonal and the upper terms
// of each row, rows grouped block by block of GROUPED_BLOCK_ROWS rows by
// length (then width, then number); no run crosses from one block to the next.
void build_grouped_product(Int N, RowStarts ROW_START, ColumnIndices COLUMN_INDEX,
                           const RowLists& lower, ProductPlan& plan) {
  RowLists whole;  // column i itself stands in row i's list: offset 0
  whole.start.assign(std::size_t(N) + 2, 0);
  whole.start[1] = 1;
  for (Int i = 1; i <= N; ++i) whole.start[i + 1] = whole.start[i] + lower.length(i) + ROW_START[i + 1] - ROW_START[i];
  whole.column.assign(std::size_t(whole.start[N + 1]), 0);
  whole.position.assign(std::size_t(whole.start[N + 1]), 0);
  for (Int i = 1; i <= N; ++i) {
    Int t = whole.start[i];
    for (Int s = lower.start[i]; s < lower.start[i + 1]; ++s, ++t) {
      whole.column[t] = lower.column[s];
      whole.position[t] = lower.position[s];
    }
    for (Int k = ROW_START[i]; k < ROW_START[i + 1]; ++k, ++t) {
      whole.column[t] = COLUMN_INDEX[k];
      whole.position[t] = k;
    }
  }
  std::vector<Int> width(std::size_t(N) + 1, 0);
  for (Int i = 1; i <= N; ++i) width[i] = whole.wide(i) ? 1 : 0;
  std::vector<Int> order(std::size_t(N) + 1);
  std::iota(order.begin(), order.end(), 0);
  std::vector<Int> block(std::size_t(N) + 1, 0);
  for (Int i = 1; i <= N; ++i) block[i] = (i - 1) / GROUPED_BLOCK_ROWS;
  std::sort(order.begin() + 1, order.end(), [&](Int a, Int b) {
    if (block[a] != block[b]) return block[a] < block[b];
    if (whole.length(a) != whole.length(b)) return whole.length(a) < whole.length(b);
    if (width[a] != width[b]) return width[a] < width[b];
    return a < b;
  });
  plan.ROW = order;
  lay_out_runs(N, order, whole, &block, true, plan.RUNS, &plan.TERM_POSITION, plan.OFFSET, plan.WIDE_COLUMN);
  plan.TERM.assign(plan.TERM_POSITION.size(), 0.0);
}

// For a run with threads: the levels counted over the whole pattern made
// block by block, the blocks of `block` consecutive rows in visiting order
// (from row 1 up, or from row N down when `descending`): the levels of each
// block's rows follow those of the blocks before it, in their order, and
// `block_level` receives the first of each block (from 0), then the number of
// levels. A row still comes after every row it reads: that row's block is
// its own, whose levels keep their order, or one visited before.
void levels_block_by_block(Int N, Int block, bool descending, std::vector<Int>& level,
                           std::vector<Int>& block_level) {
  block_level.clear();
  Int offset = 0;
  for (Int k = 0; std::int64_t(k) * block < N; ++k) {
    const Int a = descending ? std::max(1, N - (k + 1) * block + 1) : 1 + k * block;
    const Int b = descending ? N - k * block : std::min(N, (k + 1) * block);
    Int lo = level[a];
    Int hi = level[a];
    for (Int i = a; i <= b; ++i) {
      lo = std::min(lo, level[i]);
      hi = std::max(hi, level[i]);
    }
    block_level.push_back(offset);
    for (Int i = a; i <= b; ++i) level[i] = offset + level[i] - lo + 1;
    offset += hi - lo + 1;
  }
  block_level.push_back(offset);
}

}  // namespace

// The blocks of rows whose levels are counted together, in reaches.
constexpr Int LEVEL_BLOCK_REACHES = 64;

// A run with threads takes blocks of rows small enough to give each thread
// this many, but of this many reaches at least.
constexpr Int THREAD_BLOCKS = 4;
constexpr Int MIN_BLOCK_REACHES = 8;

// Below this mean length of the runs of equal rows in row order, whole rows
// grouped by length make the faster product (bench_solver, BM_ProductForm).
constexpr double ROW_ORDER_MIN_MEAN_RUN = 4.0;

// Above this many terms in its whole rows (2 NTERM - N) the grouped product's
// copy no longer pays: it and the vectors leave the last-level cache, the
// iteration runs at the memory's pace, and the copy's 14 bytes a term (value,
// position, offset) buy nothing there. A 1,000,000-node Delaunay mesh
// (7,000,000 such terms) iterates as fast in row order and takes 106 bytes a
// node less; a 300,000-node one (2,100,000) is 19 % faster grouped.
constexpr std::int64_t GROUPED_ROWS_MAX_TERMS = 4000000;

void build_solver_schedule(const MatrixPattern& pattern, SolverSchedule& schedule, ProductForm form,
                           Int threads) {
  // Levels: a row's forward level is one more than the highest forward level of
  // the rows above it that it couples with; its backward level one more than the
  // highest backward level of its columns. Each substitution visits the rows by
  // ascending level, which runs every row after all the rows it reads. On the
  // patterns of the product in row order the levels are counted within
  // blocks of consecutive rows (LEVEL_BLOCK_REACHES times the pattern's
  // reach, the largest column - row), one block after the other: the rows a
  // level touches then stay near the ones the level before touched, in the
  // first-level cache, and a level still holds enough rows that do not wait
  // for each other. The threads of a run share the blocks.
  const Int N = pattern.N;
  const Int NTERM = pattern.NTERM;
  const auto ROW_START = pattern.ROW_START;
  const auto COLUMN_INDEX = pattern.COLUMN_INDEX;
  schedule = SolverSchedule{};
  if (!pattern_is_schedulable(N, NTERM, ROW_START, COLUMN_INDEX)) return;

  // Blocks of consecutive rows, each begun at a level above all levels of
  // the blocks before it.
  Int reach = 0;
  for (Int i = 1; i <= N; ++i) reach = std::max(reach, COLUMN_INDEX[ROW_START[i + 1] - 1] - i);
  Int block = reach == 0 ? N : Int(std::min<std::int64_t>(N, std::int64_t(LEVEL_BLOCK_REACHES) * reach));
  // A run with threads counts the levels over the whole pattern, then visits
  // them block by block: a block's first levels then wait only for the
  // first levels of the block before it, which another thread runs. Its
  // blocks are smaller where that gives each thread THREAD_BLOCKS of them,
  // down to MIN_BLOCK_REACHES reaches: the wait of a block for the one
  // before, as the levels of both grow from their first rows, is shorter.
  if (threads > 0 && reach > 0) {
    const std::int64_t parts = std::int64_t(THREAD_BLOCKS) * threads;
    const std::int64_t shared = (std::int64_t(N) + parts - 1) / parts;
    block = Int(std::min<std::int64_t>(block, std::max<std::int64_t>(shared, std::int64_t(MIN_BLOCK_REACHES) * reach)));
  }
  std::vector<Int> level(std::size_t(N) + 1, 1);
  if (form != ProductForm::GROUPED_ROWS) build_row_order_product(N, ROW_START, COLUMN_INDEX, schedule.PRODUCT);
  if (form == ProductForm::CHOSEN_FROM_PATTERN)
    form = mean_row_run(N, ROW_START, schedule.PRODUCT) >= ROW_ORDER_MIN_MEAN_RUN ||
                   2 * std::int64_t(NTERM) - N > GROUPED_ROWS_MAX_TERMS
               ? ProductForm::ROW_ORDER
               : ProductForm::GROUPED_ROWS;
  if (form == ProductForm::GROUPED_ROWS) schedule.PRODUCT = ProductPlan{};
  schedule.PRODUCT.FORM = form;
  // The irregular patterns, those of the grouped product, count their levels
  // over the whole pattern: each block would begin its levels above all of
  // the block before it, and on such a pattern that more than doubles the
  // levels (100,000 Delaunay nodes: 2086 against 898), each level's rows
  // then falling into shorter runs of one length, each run one more
  // dispatch; the iteration there is 8 to 10 % faster (bench_solver), at
  // 20,000 nodes (564 levels against 408) as fast.
  const Int count_block = threads > 0 || form == ProductForm::GROUPED_ROWS ? N : block;
  std::vector<Int> block_level;  // the first level (from 0) of each block, in visiting order
  {
    const RowLists lower = lower_lists(N, ROW_START, COLUMN_INDEX);
    Int top = 0;  // the highest level so far
    for (Int first = 1; first <= N; first += count_block) {
      const Int last = std::min(N, first + count_block - 1);
      const Int base = top + 1;
      block_level.push_back(top);
      for (Int i = first; i <= last; ++i) level[i] = std::max(level[i], base);
      for (Int i = first; i <= last; ++i) {
        for (Int k = ROW_START[i] + 1; k < ROW_START[i + 1]; ++k)
          level[COLUMN_INDEX[k]] = std::max(level[COLUMN_INDEX[k]], level[i] + 1);
        top = std::max(top, level[i]);
      }
    }
    if (threads > 0) {
      levels_block_by_block(N, block, false, level, block_level);
    } else {
      block_level.push_back(top);
    }
    build_sweep(N, level, lower, true, schedule.FORWARD);
    schedule.FORWARD.BLOCK_LEVEL = std::move(block_level);
    if (form == ProductForm::GROUPED_ROWS) build_grouped_product(N, ROW_START, COLUMN_INDEX, lower, schedule.PRODUCT);
  }
  {
    const RowLists upper = upper_lists_descending(N, ROW_START, COLUMN_INDEX);
    Int top = 0;
    block_level.clear();
    for (Int last = N; last >= 1; last -= count_block) {
      const Int first = std::max(1, last - count_block + 1);
      const Int base = top + 1;
      block_level.push_back(top);
      for (Int i = last; i >= first; --i) {
        Int l = base;
        for (Int k = ROW_START[i] + 1; k < ROW_START[i + 1]; ++k) l = std::max(l, level[COLUMN_INDEX[k]] + 1);
        level[i] = l;
        top = std::max(top, l);
      }
    }
    // The backward terms are found from the rows themselves at each load.
    if (threads > 0) {
      levels_block_by_block(N, block, true, level, block_level);
    } else {
      block_level.push_back(top);
    }
    build_sweep(N, level, upper, false, schedule.BACKWARD);
    schedule.BACKWARD.BLOCK_LEVEL = std::move(block_level);
  }

  schedule.KEPT_ROW.assign(std::size_t(N) + 1, 1);
  schedule.N = N;
  schedule.NTERM = NTERM;
}

namespace {

// The blocks of the sums hold this many rows at least (and the reach of the
// product in row order).
constexpr Int MIN_BLOCK_ROWS = 4096;

// The visit at which the shares from `from` on of `count` visits meet:
// `target`, moved back to an even visit of its run.
Int share_start(const std::vector<ScheduleRun>& runs, Int first_run, Int end_run, Int target) {
  for (Int k = first_run; k < end_run; ++k) {
    const ScheduleRun& run = runs[std::size_t(k)];
    if (target < run.FIRST + run.COUNT) return target <= run.FIRST ? run.FIRST : run.FIRST + ((target - run.FIRST) & ~1);
  }
  return target;
}

// Cuts visits first..end-1 (runs first_run..end_run-1) into K shares, at
// even visits of a run.
void cut_shares(const std::vector<ScheduleRun>& runs, Int first_run, Int end_run, Int first, Int end, Int K,
                Int* share) {
  share[0] = first;
  for (Int t = 1; t < K; ++t) {
    const Int target = first + Int(std::int64_t(end - first) * t / K);
    share[t] = std::max(share[t - 1], share_start(runs, first_run, end_run, target));
  }
  share[K] = end;
}

// A thread tells the others how far it has come in a block once for this
// many levels: a wait for a level ends at the end of its group. Telling at
// every level costs each level a hand-over between cores (of about a level's
// work, where a thread follows the one before closely); the groups cost the
// thread after a few levels more of waiting at the start of a block.
constexpr Int MARK_LEVELS = 16;

// The waits of each level of one substitution whose blocks go to K threads
// in turn.
void build_sweep_shares(Int N, const TriangularSweep& sweep, Int K, SweepShares& shares) {
  const Int L = sweep.LEVELS;
  std::vector<Int> level_thread(std::size_t(L), 0);
  std::vector<Int> level_block(std::size_t(L), 0);
  for (std::size_t b = 0; b + 1 < sweep.BLOCK_LEVEL.size(); ++b)
    for (Int l = sweep.BLOCK_LEVEL[b]; l < sweep.BLOCK_LEVEL[b + 1]; ++l) {
      level_thread[std::size_t(l)] = Int(b) % K;
      level_block[std::size_t(l)] = Int(b);
    }
  // The mark a wait for level w of another thread takes: the end of the
  // group of MARK_LEVELS levels of w's block that holds w.
  auto mark_of = [&](Int w) {
    const Int b = level_block[std::size_t(w)];
    const Int first = sweep.BLOCK_LEVEL[std::size_t(b)];
    return std::min(sweep.BLOCK_LEVEL[std::size_t(b) + 1], first + (w - first + MARK_LEVELS) / MARK_LEVELS * MARK_LEVELS);
  };
  std::vector<Int> level_of_row(std::size_t(N) + 1, 0);
  for (Int l = 0; l < L; ++l)
    for (Int k = sweep.LEVEL_RUN[l]; k < sweep.LEVEL_RUN[l + 1]; ++k) {
      const ScheduleRun& run = sweep.RUNS[std::size_t(k)];
      for (Int v = run.FIRST; v < run.FIRST + run.COUNT; ++v) level_of_row[sweep.ROW[v]] = l;
    }
  shares.WAIT_START.assign(1, 0);
  shares.WAIT_THREAD.clear();
  shares.WAIT_LEVEL.clear();
  shares.PUBLISH.assign(std::size_t(L), 0);
  std::vector<Int> need(std::size_t(K), 0);
  for (Int l = 0; l < L; ++l) {
    const Int t = level_thread[std::size_t(l)];
    std::fill(need.begin(), need.end(), 0);
    for (Int k = sweep.LEVEL_RUN[l]; k < sweep.LEVEL_RUN[l + 1]; ++k) {
      const ScheduleRun& run = sweep.RUNS[std::size_t(k)];
      for (Int v = run.FIRST; v < run.FIRST + run.COUNT; ++v) {
        const Int u = v - run.FIRST;
        const Int i = sweep.ROW[v];
        for (Int m = 0; m < run.LENGTH; ++m) {
          Int j = 0;
          if (run.COLUMNS == RunColumns::NUMBERS) {
            j = sweep.WIDE_COLUMN[std::size_t(run.COLUMN + u * run.LENGTH + m)];
          } else if (run.COLUMNS == RunColumns::SHARED_OFFSETS) {
            j = i + sweep.OFFSET[std::size_t(run.COLUMN + m)];
          } else {
            j = i + sweep.OFFSET[std::size_t(run.COLUMN + u * run.LENGTH + m)];
          }
          const Int w = level_of_row[j];
          const Int d = level_thread[std::size_t(w)];
          if (d != t) need[std::size_t(d)] = std::max(need[std::size_t(d)], mark_of(w));
        }
      }
    }
    for (Int d = 0; d < K; ++d) {
      if (need[std::size_t(d)] > 0) {
        shares.WAIT_THREAD.push_back(d);
        shares.WAIT_LEVEL.push_back(need[std::size_t(d)]);
        shares.PUBLISH[std::size_t(need[std::size_t(d)] - 1)] = 1;
      }
    }
    shares.WAIT_START.push_back(Int(shares.WAIT_THREAD.size()));
  }
}

}  // namespace

void build_thread_plan(SolverSchedule& schedule, ThreadTeam& team) {
  ThreadPlan& plan = schedule.THREADED;
  const Int N = schedule.N;
  const Int K = team.size();
  plan = ThreadPlan{};
  if (N == 0) return;
  plan.TEAM = &team;
  plan.THREADS = K;
  plan.BLOCK_ROWS = std::max(MIN_BLOCK_ROWS, schedule.PRODUCT.REACH);
  plan.BLOCKS = Int((std::int64_t(N) + plan.BLOCK_ROWS - 1) / plan.BLOCK_ROWS);
  build_sweep_shares(N, schedule.FORWARD, K, plan.FORWARD);
  build_sweep_shares(N, schedule.BACKWARD, K, plan.BACKWARD);
  plan.PRODUCT_SHARE.assign(std::size_t(K) + 1, 0);
  const ProductPlan& product = schedule.PRODUCT;
  if (product.FORM == ProductForm::GROUPED_ROWS)
    cut_shares(product.RUNS, 0, Int(product.RUNS.size()), 1, N + 1, K, plan.PRODUCT_SHARE.data());
  plan.SUMS.assign(4 * std::size_t(plan.BLOCKS), 0.0);
  plan.BLOCK_RUN.assign(std::size_t(plan.BLOCKS), 0);
  if (product.FORM == ProductForm::ROW_ORDER) {
    std::size_t k = 0;
    for (Int b = 0; b < plan.BLOCKS; ++b) {
      const Int first = 1 + b * plan.BLOCK_ROWS;
      while (k < product.RUNS.size() && product.RUNS[k].FIRST + product.RUNS[k].COUNT - 1 < first) ++k;
      plan.BLOCK_RUN[std::size_t(b)] = Int(k);
    }
  }
}

void load_schedule_factor(SolverSchedule& schedule, const MatrixPattern& pattern, std::span<const Real> FACTOR) {
  // The forward terms scattered from the factor's rows, the backward terms of
  // row i from ROW_START(i + 1) - 1 down, their pairs alternating.
  const RowStarts row_start = pattern.ROW_START;
  for (TriangularSweep* sweep : {&schedule.FORWARD, &schedule.BACKWARD}) {
    const Int* row = sweep->ROW.data();
    Real* diagonal = sweep->DIAGONAL.data();
    for (Int v = 1; v <= schedule.N; ++v) diagonal[v] = FACTOR[row_start[row[v]]];
  }
  {
    // Row i's visit takes U(r,i) of the rows r above it, r ascending: the
    // rows of the factor in order hand each term U(r,j) to the next place of
    // row j, twice its place plus 1 in TERM_CURSOR(j) when row j's terms
    // alternate with its pair's.
    TriangularSweep& sweep = schedule.FORWARD;
    Int* cursor = sweep.TERM_CURSOR.data();
    for (const ScheduleRun& run : sweep.RUNS) {
      const Int L = run.LENGTH;
      for (Int u = 0; u < run.COUNT; ++u) {
        const bool paired = u - u % 2 + 1 < run.COUNT;
        const Int first = run.TERM + (paired ? (u - u % 2) * L + u % 2 : u * L);
        cursor[sweep.ROW[run.FIRST + u]] = 2 * first + (paired ? 1 : 0);
      }
    }
    const ColumnIndices column = pattern.COLUMN_INDEX;
    Real* term = sweep.TERM.data();
    for (Int r = 1; r <= schedule.N; ++r) {
      for (Int k = row_start[r] + 1; k < row_start[r + 1]; ++k) {
        Int& c = cursor[column[k]];
        term[c >> 1] = FACTOR[k];
        c += 2 + 2 * (c & 1);
      }
    }
  }
  TriangularSweep& sweep = schedule.BACKWARD;
  Real* term = sweep.TERM.data();
  for (const ScheduleRun& run : sweep.RUNS) {
    const Int L = run.LENGTH;
    for (Int u = 0; u < run.COUNT; ++u) {
      const Int last = row_start[sweep.ROW[run.FIRST + u] + 1] - 1;
      const bool paired = u - u % 2 + 1 < run.COUNT;
      Real* at = term + run.TERM + (paired ? (u - u % 2) * L + u % 2 : u * L);
      const Int step = paired ? 2 : 1;
      for (Int l = 0; l < L; ++l) at[l * step] = FACTOR[last - l];
    }
  }
}

void load_schedule_matrix(SolverSchedule& schedule, std::span<const Real> LHS) {
  ProductPlan& plan = schedule.PRODUCT;
  if (plan.FORM != ProductForm::GROUPED_ROWS) return;
  const Int* tp = plan.TERM_POSITION.data();
  Real* term = plan.TERM.data();
  const Int terms = Int(plan.TERM.size()) - 1;
  for (Int t = 1; t <= terms; ++t) term[t] = LHS[tp[t]];
}

}  // namespace aqx2d
