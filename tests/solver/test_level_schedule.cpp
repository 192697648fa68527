// The schedule of the optimized solver path: valid visiting orders and
// product plans, and the scheduled kernels giving, bit for bit, the values of
// the straightforward ones (the baseline) on random meshes and on the patterns
// that take the kernels' other paths: one row, no couplings, rows too long for
// the fixed-length loops, columns too far for 16-bit offsets.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "solver/solver_fixture.hpp"

namespace aqx2d {
namespace {

using testing::SparseSystem;
using testing::alternating_grid;
using testing::cut_grid;
using testing::regular_grid;

constexpr Real PENALTY = 1.7E+38 * 1e-9;
constexpr ProductForm FORMS[] = {ProductForm::ROW_ORDER, ProductForm::GROUPED_ROWS};

const char* form_name(ProductForm form) { return form == ProductForm::ROW_ORDER ? "row order" : "grouped rows"; }

// A random system on a pattern, with every k-th row a penalty row and a
// random right-hand side.
struct SystemCase {
  const char* name;
  std::function<SparseSystem(std::mt19937&)> make;
  unsigned seed;
  Int dirichlet_every;  // every k-th node a Dirichlet node; 0: none
};

struct MeshSystem {
  SparseSystem s;
  std::vector<Real> RHS;
  std::vector<Int> DIRICHLET_NODES{0};
  explicit MeshSystem(const SystemCase& c) {
    std::mt19937 rng(c.seed);
    s = c.make(rng);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    RHS.assign(std::size_t(s.N) + 1, 0.0);
    for (Int i = 1; i <= s.N; ++i) RHS[i] = u(rng);
    if (c.dirichlet_every > 0)
      for (Int i = 1; i <= s.N; i += c.dirichlet_every) {
        DIRICHLET_NODES.push_back(i);
        s.LHS[s.ROW_START[i]] = PENALTY;
        RHS[i] = (u(rng) * 1e-9) * 1.7E+38;
      }
  }
  Int NP() const { return Int(DIRICHLET_NODES.size()) - 1; }
  LinearSystem system() const { return {s.pattern(), s.LHS, RHS, NP(), DIRICHLET_NODES}; }
};

// Random values on a random mesh of nx x ny nodes.
std::function<SparseSystem(std::mt19937&)> mesh(Int nx, Int ny, bool shuffle) {
  return [=](std::mt19937& rng) { return testing::random_spd(nx * ny, testing::random_mesh_edges(nx, ny, shuffle, rng), rng); };
}

// Random values on a pattern of given edges.
std::function<SparseSystem(std::mt19937&)> pattern(Int N, std::vector<std::pair<Int, Int>> edges) {
  return [=](std::mt19937& rng) { return testing::random_spd(N, edges, rng); };
}

// Random values on rows of random lengths (testing::random_lengths).
std::function<SparseSystem(std::mt19937&)> random_lengths(Int N, Int shortest, Int longest, Int spread,
                                                         Int long_every) {
  return [=](std::mt19937& rng) {
    return testing::random_spd(N, testing::random_lengths(N, shortest, longest, spread, long_every, rng), rng);
  };
}

// A chain of 40,000 nodes and couplings across it, some within 16-bit
// offsets of their rows (32,767 apart), some beyond (32,768 and more).
std::vector<std::pair<Int, Int>> chain_with_far_couplings() {
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i < 40000; ++i) edges.emplace_back(i, i + 1);
  for (auto [i, j] : {std::pair<Int, Int>{1, 40000}, {100, 100 + 32767}, {200, 200 + 32768}, {201, 200 + 32768},
                      {7, 39000}, {20000, 20050}})
    edges.emplace_back(i, j);
  return edges;
}

// The grid of regular_grid (the fixture) with every cell cut along the other diagonal.
std::vector<std::pair<Int, Int>> regular_grid_other_diagonal(Int nx, Int ny) {
  return cut_grid(nx, ny, [](Int, Int) { return false; });
}

// Every node coupled with the next three: a row takes terms from the three
// rows above it, two of which run side by side.
std::vector<std::pair<Int, Int>> band(Int N) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i <= N; ++i)
    for (Int d = 1; d <= 3 && i + d <= N; ++d) edges.emplace_back(i, i + d);
  return edges;
}

// Every node coupled with the nodes 3 and 7 further on: rows share offsets
// that neither start at 1 nor follow each other.
std::vector<std::pair<Int, Int>> strides(Int N) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i <= N; ++i) {
    if (i + 3 <= N) edges.emplace_back(i, i + 3);
    if (i + 7 <= N) edges.emplace_back(i, i + 7);
  }
  return edges;
}

// Odd nodes in a chain, even nodes coupled with nothing.
std::vector<std::pair<Int, Int>> odd_chain(Int N) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i + 2 <= N; i += 2) edges.emplace_back(i, i + 2);
  return edges;
}

// A random pattern with rows of up to 40 terms: the fixed-length loops and
// the loops of any length.
std::vector<std::pair<Int, Int>> dense_random(Int N, unsigned seed) {
  std::mt19937 rng(seed);
  return testing::random_edges(N, 0.45, rng);
}

const std::vector<SystemCase> CASES = {
    {"rows numbered along the grid", mesh(23, 17, false), 1, 0},
    {"regular grid with penalty rows", pattern(30 * 20, regular_grid(30, 20)), 12, 30},
    {"regular grid, the other diagonal", pattern(27 * 11, regular_grid_other_diagonal(27, 11)), 13, 0},
    {"narrow grid", pattern(5 * 41, regular_grid(5, 41)), 16, 0},
    {"narrow grid, the other diagonal", pattern(5 * 30, regular_grid_other_diagonal(5, 30)), 17, 9},
    {"grid of three columns", pattern(3 * 30, regular_grid(3, 30)), 18, 0},
    {"cells alternating their diagonal", pattern(24 * 15, alternating_grid(24, 15)), 19, 0},
    {"cells alternating, odd width, penalty rows", pattern(25 * 12, alternating_grid(25, 12)), 20, 7},
    {"couplings 3 and 7 rows on", pattern(201, strides(201)), 14, 50},
    {"band of three", pattern(150, band(150)), 15, 0},
    {"shuffled numbering", mesh(19, 21, true), 2, 0},
    {"shuffled with penalty rows", mesh(25, 14, true), 3, 11},
    {"long strip with penalty rows", mesh(60, 4, false), 4, 7},
    {"single row", mesh(40, 1, false), 5, 0},
    {"one node", pattern(1, {}), 6, 0},
    {"no couplings", pattern(6, {}), 7, 3},
    {"isolated rows among coupled ones", pattern(31, odd_chain(31)), 8, 0},
    {"rows of up to 40 terms", pattern(60, dense_random(60, 9)), 10, 13},
    {"rows of 1 to 3 terms at random", random_lengths(300, 1, 3, 5, 0), 21, 0},
    {"rows of 5 to 7 terms, long rows among them", random_lengths(700, 5, 7, 12, 40), 22, 0},
    {"rows of 1 to 7 terms at random, penalty rows", random_lengths(500, 1, 7, 9, 0), 23, 6},
    {"rows of 2 to 4 terms at random", random_lengths(400, 2, 4, 9, 0), 24, 0},
    {"columns beyond 16-bit offsets", pattern(40000, chain_with_far_couplings()), 11, 997},  // the last
};

std::vector<Real> factor_of(const SparseSystem& s) {
  OutputUnit unit;
  unit.open_in_memory(6);
  std::vector<Real> f(std::size_t(s.NTERM) + 1, 0.0);
  INCOMPLETE_CHOLESKY(unit, s.pattern(), s.LHS, f);
  return f;
}

// The visits of a sweep's runs and the columns of their terms, decoded.
struct DecodedVisit {
  Int row = 0;
  Int run = 0;  // which run, from 0
  std::vector<Int> columns;
  std::vector<Int> positions;
  bool wide = false;
};

// With `pairs`, the terms of visits 2m and 2m + 1 of a run alternate; an odd
// last visit keeps its own together.
std::vector<DecodedVisit> decode(const std::vector<ScheduleRun>& runs, const std::vector<Int>& row,
                                 const std::vector<ColumnOffset>& offset, const std::vector<Int>& wide_column,
                                 const std::vector<Int>& term_position, bool pairs) {
  std::vector<DecodedVisit> visits(1);
  Int next_visit = 1, next_term = 1, next_offset = 1, next_wide = 1;
  for (const ScheduleRun& run : runs) {
    EXPECT_EQ(run.FIRST, next_visit) << "runs follow each other";
    EXPECT_EQ(run.TERM, next_term);
    EXPECT_GT(run.COUNT, 0);
    const bool wide = run.COLUMNS == RunColumns::NUMBERS;
    const bool shared = run.COLUMNS == RunColumns::SHARED_OFFSETS;
    EXPECT_EQ(run.COLUMN, wide ? next_wide : next_offset) << "the columns of the runs follow each other";
    for (Int v = 0; v < run.COUNT; ++v) {
      DecodedVisit d;
      d.row = row.empty() ? run.FIRST + v : row[run.FIRST + v];
      d.run = Int(&run - runs.data());
      d.wide = wide;
      for (Int l = 0; l < run.LENGTH; ++l) {
        const Int pair = v - v % 2;
        const Int t = run.TERM + (pairs && pair + 1 < run.COUNT ? pair * run.LENGTH + 2 * l + v % 2 : v * run.LENGTH + l);
        const Int c = run.COLUMN + (shared ? 0 : v * run.LENGTH) + l;
        d.columns.push_back(wide ? wide_column[c] : d.row + offset[c]);
        if (!term_position.empty()) d.positions.push_back(term_position[t]);
      }
      visits.push_back(d);
    }
    next_visit += run.COUNT;
    next_term += run.COUNT * run.LENGTH;
    (wide ? next_wide : next_offset) += shared ? run.LENGTH : run.COUNT * run.LENGTH;
  }
  EXPECT_EQ(next_offset, Int(offset.size()));
  EXPECT_EQ(next_wide, Int(wide_column.size()));
  return visits;
}

// The rows of one run never read each other: they run side by side.
void expect_runs_independent(const std::vector<DecodedVisit>& visits, Int N) {
  std::vector<Int> run_of(std::size_t(N) + 1, -1);
  for (std::size_t v = 1; v < visits.size(); ++v) run_of[visits[v].row] = visits[v].run;
  for (std::size_t v = 1; v < visits.size(); ++v)
    for (Int j : visits[v].columns)
      EXPECT_NE(run_of[j], visits[v].run) << "row " << visits[v].row << " reads row " << j << " of its own run";
}

// True when a row's terms lie within 16-bit offsets of it.
bool narrow(Int row, const std::vector<Int>& columns) {
  for (Int j : columns)
    if (j - row > OFFSET_LIMIT || row - j > OFFSET_LIMIT) return false;
  return true;
}

// The product in row order with its runs of pairs and of mixed lengths taken
// apart, as their layout reads: runs of one row each, offsets per term, the
// rows' terms following each other in LHS. A run of mixed lengths holds rows
// of OFFSET(COLUMN) to LENGTH terms, both found among them.
ProductPlan without_pairs(const ProductPlan& plan, const std::vector<Int>& ROW_START) {
  ProductPlan out = plan;
  out.RUNS.clear();
  out.OFFSET.assign(1, 0);
  for (const ScheduleRun& run : plan.RUNS) {
    const ColumnOffset* o = plan.OFFSET.data() + run.COLUMN;
    if (run.COLUMNS == RunColumns::MIXED_OFFSETS) {
      EXPECT_EQ(run.TERM, ROW_START[run.FIRST]);
      const Int shortest = o[0];
      EXPECT_LT(shortest, run.LENGTH);
      Int lo = run.LENGTH, hi = 0;
      const ColumnOffset* from = o + 1;
      for (Int i = run.FIRST; i < run.FIRST + run.COUNT; ++i) {
        const Int length = ROW_START[i + 1] - ROW_START[i] - 1;
        lo = std::min(lo, length);
        hi = std::max(hi, length);
        out.RUNS.push_back({i, 1, length, ROW_START[i], RunColumns::OFFSETS, Int(out.OFFSET.size())});
        out.OFFSET.insert(out.OFFSET.end(), from, from + length);
        from += length;
      }
      EXPECT_EQ(lo, shortest) << "run at row " << run.FIRST;
      EXPECT_EQ(hi, run.LENGTH) << "run at row " << run.FIRST;
      continue;
    }
    if (run.COLUMNS != RunColumns::PAIRED_OFFSETS) {
      ScheduleRun copy = run;
      if (run.COLUMNS != RunColumns::NUMBERS) {
        const Int count = run.COLUMNS == RunColumns::SHARED_OFFSETS ? run.LENGTH : run.LENGTH * run.COUNT;
        copy.COLUMN = Int(out.OFFSET.size());
        out.OFFSET.insert(out.OFFSET.end(), o, o + count);
      }
      out.RUNS.push_back(copy);
      continue;
    }
    EXPECT_EQ(run.COUNT % 2, 0) << "a run of pairs holds whole pairs";
    const Int length[2] = {run.LENGTH, o[0]};
    for (Int u = 0, term = run.TERM; u < run.COUNT; ++u) {
      const Int h = u % 2;
      out.RUNS.push_back({run.FIRST + u, 1, length[h], term, RunColumns::OFFSETS, Int(out.OFFSET.size())});
      const ColumnOffset* from = o + 1 + (h == 1 ? length[0] : 0);
      out.OFFSET.insert(out.OFFSET.end(), from, from + length[h]);
      term += length[h] + 1;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------

// Each substitution visits every row once, after every row it reads, in runs
// of equal length; its terms are the factor's terms, their columns decoded
// from 16-bit offsets or, where they do not fit, from column numbers.
TEST(SolverSchedule, VisitingOrdersRespectTheDependencies) {
  for (const SystemCase& c : CASES) {
    SCOPED_TRACE(c.name);
    const MeshSystem m(c);
    const SparseSystem& s = m.s;
    SolverSchedule sc;
    build_solver_schedule(s.pattern(), sc);
    ASSERT_EQ(sc.N, s.N);
    // A factor whose every term holds its own position: the loaded copies
    // then tell where each of their values came from.
    std::vector<Real> positions(std::size_t(s.NTERM) + 1, 0.0);
    for (Int k = 1; k <= s.NTERM; ++k) positions[k] = Real(k);
    load_schedule_factor(sc, s.pattern(), positions);
    auto loaded = [](const std::vector<Real>& copy) {
      std::vector<Int> from(copy.size(), 0);
      for (std::size_t t = 0; t < copy.size(); ++t) from[t] = Int(copy[t]);
      return from;
    };

    const TriangularSweep& fw = sc.FORWARD;
    const std::vector<Int> fw_diagonal = loaded(fw.DIAGONAL);
    const std::vector<DecodedVisit> forward = decode(fw.RUNS, fw.ROW, fw.OFFSET, fw.WIDE_COLUMN, loaded(fw.TERM), true);
    ASSERT_EQ(Int(forward.size()) - 1, s.N);
    std::vector<int> done(std::size_t(s.N) + 1, 0);
    std::vector<int> term_seen(std::size_t(s.NTERM) + 1, 0);
    for (Int v = 1; v <= s.N; ++v) {
      const DecodedVisit& d = forward[v];
      const Int i = d.row;
      EXPECT_EQ(fw_diagonal[v], s.ROW_START[i]);
      EXPECT_EQ(d.wide, !narrow(i, d.columns));
      Int previous = 0;
      for (std::size_t l = 0; l < d.columns.size(); ++l) {
        const Int r = d.columns[l];
        const Int k = d.positions[l];
        EXPECT_TRUE(done[r]) << "row " << i << " reads row " << r << " before it is solved";
        EXPECT_GT(r, previous) << "source rows must ascend";
        EXPECT_TRUE(k > s.ROW_START[r] && k < s.ROW_START[r + 1] && s.COLUMN_INDEX[k] == i);
        previous = r;
        ++term_seen[k];
      }
      ++term_seen[fw_diagonal[v]];
      EXPECT_FALSE(done[i]);
      done[i] = 1;
    }
    for (Int k = 1; k <= s.NTERM; ++k) EXPECT_EQ(term_seen[k], 1) << k;
    expect_runs_independent(forward, s.N);

    const TriangularSweep& bw = sc.BACKWARD;
    const std::vector<DecodedVisit> backward = decode(bw.RUNS, bw.ROW, bw.OFFSET, bw.WIDE_COLUMN, loaded(bw.TERM), true);
    const std::vector<Int> bw_diagonal = loaded(bw.DIAGONAL);
    ASSERT_EQ(Int(backward.size()) - 1, s.N);
    std::fill(done.begin(), done.end(), 0);
    for (Int v = 1; v <= s.N; ++v) {
      const DecodedVisit& d = backward[v];
      const Int i = d.row;
      const Int last = s.ROW_START[i + 1] - 1;
      EXPECT_EQ(bw_diagonal[v], s.ROW_START[i]);
      EXPECT_EQ(Int(d.columns.size()), s.ROW_START[i + 1] - s.ROW_START[i] - 1);
      EXPECT_EQ(d.wide, !narrow(i, d.columns));
      for (std::size_t l = 0; l < d.columns.size(); ++l) {
        EXPECT_EQ(d.positions[l], last - Int(l)) << "terms from the last to the first";
        EXPECT_EQ(d.columns[l], s.COLUMN_INDEX[d.positions[l]]);
        EXPECT_TRUE(done[d.columns[l]]);
      }
      EXPECT_FALSE(done[i]);
      done[i] = 1;
    }
    expect_runs_independent(backward, s.N);
  }
}

// The product's plans: in row order, runs of consecutive rows covering 1..N
// whose offsets give COLUMN_INDEX (wide runs read it as it is); by grouped
// rows, every row once, whole (columns ascending through the diagonal), each
// term at its place in LHS.
TEST(SolverSchedule, ProductPlansCoverEveryTerm) {
  for (const SystemCase& c : CASES) {
    SCOPED_TRACE(c.name);
    const MeshSystem m(c);
    const SparseSystem& s = m.s;

    SolverSchedule sc;
    build_solver_schedule(s.pattern(), sc, ProductForm::ROW_ORDER);
    ASSERT_EQ(sc.PRODUCT.FORM, ProductForm::ROW_ORDER);
    const ProductPlan row_order = without_pairs(sc.PRODUCT, s.ROW_START);
    Int reach = 0;
    for (const ScheduleRun& run : row_order.RUNS)
      for (Int i = run.FIRST; i < run.FIRST + run.COUNT; ++i) {
        EXPECT_EQ(s.ROW_START[i], run.TERM + (run.LENGTH + 1) * (i - run.FIRST)) << "row " << i;
        EXPECT_EQ(s.ROW_START[i + 1] - s.ROW_START[i] - 1, run.LENGTH);
        reach = std::max(reach, s.COLUMN_INDEX[s.ROW_START[i + 1] - 1] - i);
      }
    // The runs' TERM is a position in LHS here: decode the columns alone.
    std::vector<ScheduleRun> runs = row_order.RUNS;
    for (Int t = 1; ScheduleRun& run : runs) {
      run.TERM = t;
      t += run.COUNT * run.LENGTH;
    }
    const std::vector<DecodedVisit> rows = decode(runs, {}, row_order.OFFSET, row_order.WIDE_COLUMN, {}, false);
    ASSERT_EQ(Int(rows.size()) - 1, s.N);
    for (Int i = 1; i <= s.N; ++i) {
      const std::vector<Int> upper(s.COLUMN_INDEX.begin() + s.ROW_START[i] + 1, s.COLUMN_INDEX.begin() + s.ROW_START[i + 1]);
      EXPECT_EQ(rows[i].row, i);
      EXPECT_EQ(rows[i].columns, upper) << "row " << i;
      EXPECT_EQ(rows[i].wide, !narrow(i, upper));
    }
    EXPECT_EQ(row_order.REACH, reach);

    build_solver_schedule(s.pattern(), sc, ProductForm::GROUPED_ROWS);
    const ProductPlan& grouped = sc.PRODUCT;
    ASSERT_EQ(grouped.FORM, ProductForm::GROUPED_ROWS);
    const std::vector<DecodedVisit> visits =
        decode(grouped.RUNS, grouped.ROW, grouped.OFFSET, grouped.WIDE_COLUMN, grouped.TERM_POSITION, true);
    ASSERT_EQ(Int(visits.size()) - 1, s.N);
    // The whole rows, built apart: the rows above that couple with i, then row i.
    std::vector<std::vector<Int>> whole(std::size_t(s.N) + 1);
    for (Int r = 1; r <= s.N; ++r)
      for (Int k = s.ROW_START[r] + 1; k < s.ROW_START[r + 1]; ++k) whole[s.COLUMN_INDEX[k]].push_back(r);
    for (Int i = 1; i <= s.N; ++i)
      for (Int k = s.ROW_START[i]; k < s.ROW_START[i + 1]; ++k) whole[i].push_back(s.COLUMN_INDEX[k]);
    std::vector<int> seen(std::size_t(s.N) + 1, 0);
    for (Int v = 1; v <= s.N; ++v) {
      const DecodedVisit& d = visits[v];
      const Int i = d.row;
      ++seen[i];
      EXPECT_EQ(d.wide, !narrow(i, d.columns));
      EXPECT_EQ(d.columns, whole[i]) << "row " << i;
      for (std::size_t l = 0; l < d.columns.size(); ++l) {
        const Int a = std::min(i, d.columns[l]), b = std::max(i, d.columns[l]);
        const Int k = d.positions[l];
        EXPECT_TRUE(k >= s.ROW_START[a] && k < s.ROW_START[a + 1] && s.COLUMN_INDEX[k] == b);
      }
    }
    for (Int i = 1; i <= s.N; ++i) EXPECT_EQ(seen[i], 1);
  }
}

// The cases that take the wide runs do take them, in both sweeps and both
// product forms.
TEST(SolverSchedule, FarColumnsTakeTheWideRuns) {
  const MeshSystem m(CASES.back());
  auto has_wide = [](const std::vector<ScheduleRun>& runs) {
    for (const ScheduleRun& run : runs)
      if (run.COLUMNS == RunColumns::NUMBERS) return true;
    return false;
  };
  for (ProductForm form : FORMS) {
    SolverSchedule sc;
    build_solver_schedule(m.s.pattern(), sc, form);
    EXPECT_TRUE(has_wide(sc.FORWARD.RUNS));
    EXPECT_TRUE(has_wide(sc.BACKWARD.RUNS));
    EXPECT_TRUE(has_wide(sc.PRODUCT.RUNS)) << form_name(form);
  }
}

// The form follows the pattern: row order for a grid numbered row by row
// (long runs of equal rows) and for one whose cells alternate their diagonal
// (long runs of pairs of rows), grouped rows for a shuffled numbering; a
// form asked for is the one built.
TEST(SolverSchedule, ProductFormFollowsThePattern) {
  const Int nx = 30, ny = 20;
  std::mt19937 rng(3);
  const SparseSystem regular = testing::random_spd(nx * ny, regular_grid(nx, ny), rng);
  const SparseSystem shuffled = testing::random_spd(nx * ny, testing::random_mesh_edges(nx, ny, true, rng), rng);
  const SparseSystem alternating = testing::random_spd(nx * ny, alternating_grid(nx, ny), rng);
  SolverSchedule sc;
  build_solver_schedule(regular.pattern(), sc);
  EXPECT_EQ(sc.PRODUCT.FORM, ProductForm::ROW_ORDER);
  build_solver_schedule(shuffled.pattern(), sc);
  EXPECT_EQ(sc.PRODUCT.FORM, ProductForm::GROUPED_ROWS);
  build_solver_schedule(alternating.pattern(), sc);
  EXPECT_EQ(sc.PRODUCT.FORM, ProductForm::ROW_ORDER);
  Int paired_rows = 0;
  for (const ScheduleRun& run : sc.PRODUCT.RUNS)
    if (run.COLUMNS == RunColumns::PAIRED_OFFSETS) {
      paired_rows += run.COUNT;
      // The interior rows: four terms and two in turn, at 1, nx - 1, nx, nx + 1 and 1, nx.
      const ColumnOffset* o = sc.PRODUCT.OFFSET.data() + run.COLUMN;
      const std::vector<Int> lists(o, o + 1 + run.LENGTH + o[0]);
      EXPECT_TRUE(lists == (std::vector<Int>{2, 1, nx - 1, nx, nx + 1, 1, nx}) ||
                  lists == (std::vector<Int>{4, 1, nx, 1, nx - 1, nx, nx + 1}))
          << "run at row " << run.FIRST;
    }
  EXPECT_GT(paired_rows, alternating.N * 3 / 4);
  for (ProductForm form : FORMS) {
    build_solver_schedule(regular.pattern(), sc, form);
    EXPECT_EQ(sc.PRODUCT.FORM, form);
    build_solver_schedule(shuffled.pattern(), sc, form);
    EXPECT_EQ(sc.PRODUCT.FORM, form);
  }
}

// The regular grid's rows share their offsets in long runs, in both sweeps
// and both forms of the product; the shuffled numbering's rows do not.
TEST(SolverSchedule, RegularRowsShareTheirOffsets) {
  const Int nx = 30, ny = 20;
  std::mt19937 rng(3);
  const SparseSystem regular = testing::random_spd(nx * ny, regular_grid(nx, ny), rng);
  const SparseSystem shuffled = testing::random_spd(nx * ny, testing::random_mesh_edges(nx, ny, true, rng), rng);
  auto shared_rows = [](const std::vector<ScheduleRun>& runs) {
    Int rows = 0;
    for (const ScheduleRun& run : runs)
      if (run.COLUMNS == RunColumns::SHARED_OFFSETS) rows += run.COUNT;
    return rows;
  };
  for (ProductForm form : FORMS) {
    SCOPED_TRACE(form_name(form));
    SolverSchedule sc;
    build_solver_schedule(regular.pattern(), sc, form);
    EXPECT_GT(shared_rows(sc.FORWARD.RUNS), regular.N / 2);
    EXPECT_GT(shared_rows(sc.BACKWARD.RUNS), regular.N / 2);
    EXPECT_GT(shared_rows(sc.PRODUCT.RUNS), regular.N / 2);
    build_solver_schedule(shuffled.pattern(), sc, form);
    EXPECT_LT(shared_rows(sc.FORWARD.RUNS), shuffled.N / 10);
    EXPECT_LT(shared_rows(sc.PRODUCT.RUNS), shuffled.N / 10);
  }
}

// Rows whose lengths change from row to row share runs of mixed lengths in
// the product in row order, every row of such a run read within LHS (its
// diagonal LENGTH positions or more before the end); rows of one length in
// long runs, the long rows and the other runs' rows keep runs of their own.
TEST(SolverSchedule, RowsOfChangingLengthsShareRuns) {
  struct Expected {
    Int N, shortest, longest, spread, long_every;
    bool mixed;  // most rows in runs of mixed lengths
  };
  for (const Expected e : {Expected{700, 5, 7, 12, 40, true}, Expected{300, 1, 3, 5, 0, true},
                           Expected{200, 1, 1, 4, 0, false}}) {
    SCOPED_TRACE(::testing::Message() << "rows of " << e.shortest << " to " << e.longest << " terms");
    std::mt19937 rng(5);
    const SparseSystem s = testing::random_spd(
        e.N, testing::random_lengths(e.N, e.shortest, e.longest, e.spread, e.long_every, rng), rng);
    SolverSchedule sc;
    build_solver_schedule(s.pattern(), sc, ProductForm::ROW_ORDER);
    Int mixed = 0;
    for (const ScheduleRun& run : sc.PRODUCT.RUNS) {
      if (run.COLUMNS != RunColumns::MIXED_OFFSETS) continue;
      mixed += run.COUNT;
      EXPECT_LT(run.LENGTH, MIXED_LENGTHS);
      for (Int i = run.FIRST; i < run.FIRST + run.COUNT; ++i) {
        EXPECT_LE(s.ROW_START[i] + run.LENGTH, s.NTERM) << "row " << i;
        EXPECT_TRUE(e.long_every == 0 || i % e.long_every != 0) << "long row " << i;
      }
    }
    if (e.mixed) {
      EXPECT_GT(mixed, e.N * 3 / 4);
    } else {
      EXPECT_EQ(mixed, 0);
    }
  }
}

// A row of a run of mixed lengths reads the terms after its own; what they
// make is discarded. Here they would make infinities: the odd rows multiply
// 1e300 (P), the diagonals of the even rows are 1e300, so that the first
// slot beyond a short odd row makes 1e300 * 1e300. Every value of the
// product is finite and SYMMETRIC_PRODUCT's bit for bit.
TEST(SolverSchedule, TermsBeyondAShortRowAreDiscarded) {
  std::mt19937 rng(8);
  SparseSystem s = testing::random_spd(600, testing::random_lengths(600, 2, 4, 9, 0, rng), rng);
  std::vector<Real> v(std::size_t(s.N) + 1, 0.0);
  for (Int i = 1; i <= s.N; ++i) {
    v[i] = i % 2 == 1 ? 1e300 : 1e-300;
    if (i % 2 == 0) s.LHS[s.ROW_START[i]] = 1e300;
  }
  SolverSchedule sc;
  build_solver_schedule(s.pattern(), sc, ProductForm::ROW_ORDER);
  Int mixed = 0;
  for (const ScheduleRun& run : sc.PRODUCT.RUNS)
    if (run.COLUMNS == RunColumns::MIXED_OFFSETS) mixed += run.COUNT;
  EXPECT_GT(mixed, s.N / 2);
  const std::vector<Int> empty_dirichlet{0};
  const std::vector<Real> rhs(v.size(), 0.0);
  const LinearSystem system{s.pattern(), s.LHS, rhs, 0, empty_dirichlet};
  std::vector<Real> a(v.size(), 0.0), b(v.size(), 0.0);
  SYMMETRIC_PRODUCT(s.pattern(), s.LHS, v, a);
  symmetric_product_scheduled(sc, system, v, b);
  for (Int i = 1; i <= s.N; ++i) ASSERT_TRUE(std::isfinite(a[i])) << "row " << i;
  EXPECT_TRUE(testing::same_bits(a, b, s.N));
}

// A chain waits row after row: as many levels as rows. A diagonal matrix has one.
TEST(SolverSchedule, LevelCounts) {
  SolverSchedule sc;
  const SparseSystem chain = testing::chain(9, 4.0, -1.0);
  build_solver_schedule(chain.pattern(), sc);
  EXPECT_EQ(sc.FORWARD.LEVELS, 9);
  EXPECT_EQ(sc.BACKWARD.LEVELS, 9);
  const SparseSystem diagonal = testing::build_system(6, {}, [](Int, Int) { return 1.0; });
  build_solver_schedule(diagonal.pattern(), sc);
  EXPECT_EQ(sc.FORWARD.LEVELS, 1);
  EXPECT_EQ(sc.BACKWARD.LEVELS, 1);
  // A star around node 1: every other row waits for row 1 going forward,
  // row 1 waits for all of them going backward.
  const SparseSystem star = testing::build_system(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}, [](Int i, Int j) {
    return i == j ? 8.0 : 1.0;
  });
  build_solver_schedule(star.pattern(), sc);
  EXPECT_EQ(sc.FORWARD.LEVELS, 2);
  EXPECT_EQ(sc.BACKWARD.LEVELS, 2);
  // A grid of 4 x 130 nodes numbered row by row, coupled to the right and
  // up: node (x, y) from 0 waits for x + y nodes, so the whole pattern has
  // 4 + 130 - 1 = 133 levels each way. Its reach is 4, so in row order the
  // levels are counted in blocks of 64 x 4 = 256 rows (64, 64 and 2 grid
  // rows), each block from one above the block before: 67 + 67 + 5 = 139.
  // The grouped product's patterns count them over the whole pattern.
  const Int nx = 4;
  const Int ny = 130;
  std::vector<std::pair<Int, Int>> edges;
  for (Int y = 0; y < ny; ++y)
    for (Int x = 0; x < nx; ++x) {
      const Int i = 1 + x + nx * y;
      if (x + 1 < nx) edges.push_back({i, i + 1});
      if (y + 1 < ny) edges.push_back({i, i + nx});
    }
  const SparseSystem grid = testing::build_system(nx * ny, edges, [](Int i, Int j) { return i == j ? 8.0 : -1.0; });
  for (const auto& [form, levels] : {std::pair{ProductForm::ROW_ORDER, 139}, std::pair{ProductForm::GROUPED_ROWS, 133}}) {
    SCOPED_TRACE(form_name(form));
    build_solver_schedule(grid.pattern(), sc, form);
    EXPECT_EQ(sc.FORWARD.LEVELS, levels);
    EXPECT_EQ(sc.BACKWARD.LEVELS, levels);
  }
}

// Patterns the schedule cannot serve leave it empty.
TEST(SolverSchedule, RejectsMalformedPatterns) {
  const SparseSystem good = testing::build_system(3, {{1, 2}, {1, 3}, {2, 3}}, [](Int, Int) { return 1.0; });
  // good: ROW_START 1 4 6 7, COLUMN_INDEX 1 2 3 | 2 3 | 3
  struct Case {
    const char* name;
    std::vector<Int> row_start, column_index;
    Int nterm;
  };
  const std::vector<Case> cases = {
      {"columns not ascending", {0, 1, 4, 6, 7}, {0, 1, 3, 2, 2, 3, 3}, 6},
      {"diagonal not first", {0, 1, 4, 6, 7}, {0, 1, 2, 3, 3, 2, 3}, 6},
      {"column beyond N", {0, 1, 4, 6, 7}, {0, 1, 2, 3, 2, 4, 3}, 6},
      {"empty row", {0, 1, 4, 4, 5}, {0, 1, 2, 3, 3}, 4},
      {"last row start not NTERM + 1", {0, 1, 4, 6, 7}, {0, 1, 2, 3, 2, 3, 3}, 7},
  };
  SolverSchedule sc;
  build_solver_schedule(good.pattern(), sc);
  EXPECT_EQ(sc.N, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Int> ci = c.column_index;
    ci.resize(std::size_t(c.nterm) + 1, 3);
    build_solver_schedule({3, c.nterm, RowStarts(c.row_start), ColumnIndices(ci)}, sc);
    EXPECT_EQ(sc.N, 0);
  }
}

// The scheduled substitutions give the straightforward ones' values bit for bit.
TEST(SolverSchedule, PreconditionerIsBitIdentical) {
  for (const SystemCase& c : CASES) {
    SCOPED_TRACE(c.name);
    const MeshSystem m(c);
    const std::vector<Real> f = factor_of(m.s);
    SolverSchedule sc;
    build_solver_schedule(m.s.pattern(), sc);
    load_schedule_factor(sc, m.s.pattern(), f);
    std::vector<Real> a(m.RHS.size(), 0.0), b(m.RHS.size(), 0.0);
    APPLY_PRECONDITIONER(a, m.RHS, m.s.pattern(), f);
    apply_preconditioner_scheduled(b, m.RHS, sc);
    EXPECT_TRUE(testing::same_bits(a, b, m.s.N));
  }
}

// Both forms of the product give SYMMETRIC_PRODUCT's values bit for bit,
// also where terms vanish: exact zeros of either sign in v and in LHS, which
// a sum begun anywhere but at +0.0 would turn into a zero of the other sign.
TEST(SolverSchedule, ProductIsBitIdentical) {
  for (const SystemCase& c : CASES) {
    for (ProductForm form : FORMS) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << form_name(form));
      MeshSystem m(c);
      std::mt19937 rng(c.seed + 100);
      std::uniform_real_distribution<double> u(-2.0, 2.0);
      std::vector<Real> v(std::size_t(m.s.N) + 1, 0.0);
      for (Int i = 1; i <= m.s.N; ++i) v[i] = i % 3 == 0 ? -0.0 : i % 5 == 0 ? 0.0 : u(rng);
      for (Int k = 3; k <= m.s.NTERM; k += 9) m.s.LHS[k] = k % 2 == 0 ? 0.0 : -0.0;
      SolverSchedule sc;
      build_solver_schedule(m.s.pattern(), sc, form);
      load_schedule_matrix(sc, m.s.LHS);
      std::vector<Real> a(v.size(), 1.0), b(v.size(), 1.0);
      SYMMETRIC_PRODUCT(m.s.pattern(), m.s.LHS, v, a);
      symmetric_product_scheduled(sc, m.system(), v, b);
      EXPECT_TRUE(testing::same_bits(a, b, m.s.N));
    }
  }
}

// Whole solves: heads, iteration counts and both norms (through the record)
// agree bit for bit, at the limit (one iteration, and seven) and at the
// tolerance, with the product in either form, the scheduled solve with the
// five work vectors or with the four the run gives it (no R_MASKED, exactly
// 4 N + 1 entries, so that a pass beyond them is caught).
TEST(SolverSchedule, SolverIsBitIdentical) {
  struct Stop {
    Real TOLCG;
    Int ITMXCG;
  };
  for (const SystemCase& c : CASES) {
    const MeshSystem m(c);
    for (ProductForm form : FORMS) {
      SolverSchedule sc;
      build_solver_schedule(m.s.pattern(), sc, form);
      ASSERT_EQ(sc.N, m.s.N);
      for (const Stop stop : {Stop{0.0, 1}, Stop{0.0, 7}, Stop{1e-10, 1000}}) {
        for (const std::size_t vectors : {5, 4}) {
          SCOPED_TRACE(::testing::Message() << c.name << ", " << form_name(form) << ", TOLCG " << stop.TOLCG
                                            << ", ITMXCG " << stop.ITMXCG << ", " << vectors
                                            << " work vectors");
          const std::size_t n = std::size_t(m.s.N);
          std::vector<Real> head_a(n + 1, 0.0), head_b(n + 1, 0.0);
          std::vector<Real> factor_a(std::size_t(m.s.NTERM) + 1, 0.0), factor_b(factor_a);
          std::vector<Real> work_a(5 * n + 1, 0.0), work_b(vectors * n + 1, 0.0);
          if (vectors == 4) {
            EXPECT_TRUE(solver_work(work_b, m.s.N).R_MASKED.empty());
          }
          OutputUnit unit_a, unit_b;
          unit_a.open_in_memory(6);
          unit_b.open_in_memory(6);
          SolverControl a{.ITMXCG = stop.ITMXCG, .TOLCG = stop.TOLCG}, b = a;
          SYMMETRIC_SOLVER(unit_a, m.system(), a, factor_a, head_a, solver_work(work_a, m.s.N));
          SYMMETRIC_SOLVER(unit_b, m.system(), b, factor_b, head_b, solver_work(work_b, m.s.N), &sc);
          EXPECT_EQ(a.ITERATION_COUNT, b.ITERATION_COUNT);
          EXPECT_EQ(a.CONVERGED, b.CONVERGED);
          if (stop.TOLCG == 0.0 && a.RESIDUAL_NORM > 0.0) {  // an exact first guess ends at once
            EXPECT_EQ(a.ITERATION_COUNT, stop.ITMXCG);
            EXPECT_FALSE(a.CONVERGED);
          }
          EXPECT_TRUE(testing::same_bits(head_a, head_b, m.s.N));
          EXPECT_TRUE(testing::same_bits(factor_a, factor_b, m.s.NTERM));
          EXPECT_EQ(unit_a.memory(), unit_b.memory());
        }
      }
    }
  }
}

// The iteration itself, norm compared as a number (all 64 bits), including
// the no-step exit of a zero right-hand side.
TEST(SolverSchedule, ConjugateGradientIsBitIdentical) {
  for (const SystemCase& c : CASES) {
    for (ProductForm form : FORMS) {
      for (bool zero_rhs : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << form_name(form)
                                          << (zero_rhs ? ", zero right-hand side" : ""));
        MeshSystem m(c);
        if (zero_rhs) std::fill(m.RHS.begin(), m.RHS.end(), 0.0);
        const std::vector<Real> f = factor_of(m.s);
        const std::size_t n = std::size_t(m.s.N);
        SolverSchedule sc;
        build_solver_schedule(m.s.pattern(), sc, form);
        load_schedule_factor(sc, m.s.pattern(), f);
        load_schedule_matrix(sc, m.s.LHS);
        struct Run {
          std::vector<Real> x, work;
          SolverControl control{.ITMXCG = 500, .TOLCG = 1e-9};
        } a{std::vector<Real>(n + 1, 0.0), std::vector<Real>(5 * n + 1, 0.0)}, b = a;
        APPLY_PRECONDITIONER(a.x, m.RHS, m.s.pattern(), f);
        CONJUGATE_GRADIENT(m.system(), f, a.control, a.x, solver_work(a.work, m.s.N));
        apply_preconditioner_scheduled(b.x, m.RHS, sc);
        conjugate_gradient_scheduled(m.system(), b.control, b.x, solver_work(b.work, m.s.N), sc);
        EXPECT_EQ(a.control.ITERATION_COUNT, b.control.ITERATION_COUNT);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.control.RESIDUAL_NORM),
                  std::bit_cast<std::uint64_t>(b.control.RESIDUAL_NORM));
        EXPECT_TRUE(testing::same_bits(a.x, b.x, m.s.N));
        // The recursive residual too.
        EXPECT_EQ(std::memcmp(a.work.data() + 3 * n + 1, b.work.data() + 3 * n + 1, n * sizeof(Real)), 0);
        if (zero_rhs) {
          EXPECT_EQ(a.control.ITERATION_COUNT, 1);
        }
      }
    }
  }
}

// A schedule built for another pattern, or an empty one, is not used.
TEST(SolverSchedule, SolverFallsBackWhenTheScheduleDoesNotFit) {
  const MeshSystem m(CASES[2]);
  const MeshSystem other(SystemCase{"other", mesh(5, 5, false), 9, 0});
  const std::size_t n = std::size_t(m.s.N);
  SolverSchedule wrong;
  build_solver_schedule(other.s.pattern(), wrong);
  SolverSchedule empty;
  std::string expected;
  std::vector<Real> expected_head;
  for (SolverSchedule* sc : {static_cast<SolverSchedule*>(nullptr), &wrong, &empty}) {
    std::vector<Real> head(n + 1, 0.0), factor(std::size_t(m.s.NTERM) + 1, 0.0), work(5 * n + 1, 0.0);
    OutputUnit unit;
    unit.open_in_memory(6);
    SolverControl control{.ITMXCG = 300, .TOLCG = 1e-8};
    SYMMETRIC_SOLVER(unit, m.system(), control, factor, head, solver_work(work, m.s.N), sc);
    if (sc == nullptr) {
      expected = unit.memory();
      expected_head = head;
    } else {
      EXPECT_EQ(unit.memory(), expected);
      EXPECT_TRUE(testing::same_bits(head, expected_head, m.s.N));
    }
  }
}

}  // namespace
}  // namespace aqx2d
