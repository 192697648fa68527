// The solve shared among threads: the same heads, iteration counts and norms,
// bit for bit, for every number of threads, on patterns of several blocks of
// sums (the turns of the product in row order, the blocks' sums in order) and
// of one, with the product in either form; and the values of the
// straightforward solve to round-off. The levels of a schedule for threads
// are those of the whole pattern, visited block by block.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "solver/solver_fixture.hpp"

namespace aqx2d {
namespace {

using testing::SparseSystem;
using testing::alternating_grid;
using testing::regular_grid;

constexpr Real PENALTY = 1.7E+38 * 1e-9;
constexpr ProductForm FORMS[] = {ProductForm::ROW_ORDER, ProductForm::GROUPED_ROWS};
constexpr Int TEAM_SIZES[] = {1, 2, 3, 8};

// A chain with couplings across it, some beyond 16-bit offsets: the reach is
// the whole chain, so the sums take one block.
std::vector<std::pair<Int, Int>> chain_with_far_couplings(Int N) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i < N; ++i) edges.emplace_back(i, i + 1);
  for (auto [i, j] : {std::pair<Int, Int>{1, N}, {100, 100 + 32768}, {7, N - 1000}, {5000, 5050}}) edges.emplace_back(i, j);
  return edges;
}

struct Case {
  const char* name;
  std::function<SparseSystem(std::mt19937&)> make;
  unsigned seed;
  Int dirichlet_every;  // every k-th node a Dirichlet node; 0: none
};

const std::vector<Case> CASES = {
    // 10,800 rows, reach 121: three blocks of 4096 rows.
    {"grid of three blocks", [](std::mt19937& rng) { return testing::random_spd(120 * 90, regular_grid(120, 90), rng); }, 1, 37},
    // the blocks of 4096 rows begin in the grid's rows at columns 16 and 92
    // (even widths) and 103 and 85 (odd): within the runs of pairs, at a
    // first row of a pair and at a second one
    {"alternating diagonals, even width", [](std::mt19937& rng) { return testing::random_spd(120 * 80, alternating_grid(120, 80), rng); }, 6, 41},
    {"alternating diagonals, odd width", [](std::mt19937& rng) { return testing::random_spd(121 * 80, alternating_grid(121, 80), rng); }, 7, 0},
    // random diagonals, rows numbered along the grid: 9,000 rows
    {"random mesh", [](std::mt19937& rng) { return testing::random_spd(100 * 90, testing::random_mesh_edges(100, 90, false, rng), rng); }, 2, 0},
    {"shuffled mesh", [](std::mt19937& rng) { return testing::random_spd(40 * 40, testing::random_mesh_edges(40, 40, true, rng), rng); }, 3, 11},
    // rows of 2 to 4 terms at random, every 60th of 12: runs of mixed
    // lengths across the blocks' ends
    {"rows of changing lengths", [](std::mt19937& rng) { return testing::random_spd(10000, testing::random_lengths(10000, 2, 4, 12, 60, rng), rng); }, 8, 29},
    {"chain with far couplings", [](std::mt19937& rng) { return testing::random_spd(40000, chain_with_far_couplings(40000), rng); }, 4, 997},
    {"one node", [](std::mt19937& rng) { return testing::random_spd(1, {}, rng); }, 5, 0},
};

struct MeshSystem {
  SparseSystem s;
  std::vector<Real> RHS;
  std::vector<Int> DIRICHLET_NODES{0};
  explicit MeshSystem(const Case& c) {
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
  LinearSystem system() const { return {s.pattern(), s.LHS, RHS, Int(DIRICHLET_NODES.size()) - 1, DIRICHLET_NODES}; }
};

struct Solve {
  std::vector<Real> x;
  SolverControl control;
  std::string record;
};

// The whole solve (factor, start, iteration, real residual, record), on one
// thread in the ordinary order when `team` is null.
Solve solve(const MeshSystem& m, ProductForm form, ThreadTeam* team, SolverControl control) {
  const std::size_t n = std::size_t(m.s.N);
  SolverSchedule sc;
  build_solver_schedule(m.s.pattern(), sc, form, team == nullptr ? 0 : team->size());
  if (team != nullptr) build_thread_plan(sc, *team);
  EXPECT_EQ(sc.N, m.s.N);
  Solve r{std::vector<Real>(n + 1, 0.0), control, ""};
  std::vector<Real> factor(std::size_t(m.s.NTERM) + 1, 0.0), work(5 * n + 1, 0.0);
  OutputUnit unit;
  unit.open_in_memory(6);
  SYMMETRIC_SOLVER(unit, m.system(), r.control, factor, r.x, solver_work(work, m.s.N), &sc);
  r.record = unit.memory();
  return r;
}

Real largest_difference(const std::vector<Real>& a, const std::vector<Real>& b) {
  Real d = 0.0;
  for (std::size_t i = 1; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

TEST(ThreadedSolver, EveryNumberOfThreadsGivesTheSameSolve) {
  struct Stop {
    Real TOLCG;
    Int ITMXCG;
  };
  for (const Case& c : CASES) {
    const MeshSystem m(c);
    for (ProductForm form : FORMS) {
      for (const Stop stop : {Stop{0.0, 7}, Stop{1e-10, 2000}}) {
        SCOPED_TRACE(::testing::Message() << c.name << (form == ProductForm::ROW_ORDER ? ", row order" : ", grouped rows")
                                          << ", ITMXCG " << stop.ITMXCG);
        const SolverControl control{.ITMXCG = stop.ITMXCG, .TOLCG = stop.TOLCG};
        std::vector<Solve> solves;
        for (Int k : TEAM_SIZES) {
          ThreadTeam team(k);
          solves.push_back(solve(m, form, &team, control));
        }
        for (std::size_t k = 1; k < solves.size(); ++k) {
          EXPECT_TRUE(testing::same_bits(solves[0].x, solves[k].x, m.s.N)) << TEAM_SIZES[k] << " threads";
          EXPECT_EQ(solves[0].control.ITERATION_COUNT, solves[k].control.ITERATION_COUNT);
          EXPECT_EQ(std::bit_cast<std::uint64_t>(solves[0].control.RESIDUAL_NORM),
                    std::bit_cast<std::uint64_t>(solves[k].control.RESIDUAL_NORM));
          EXPECT_EQ(solves[0].record, solves[k].record);
        }
        // The ordinary solve, to round-off: the sums differ only in their grouping.
        const Solve ordinary = solve(m, form, nullptr, control);
        Real scale = 0.0;
        for (Int i = 1; i <= m.s.N; ++i) scale = std::max(scale, std::abs(ordinary.x[i]));
        const Real allowed = stop.TOLCG > 0.0 ? 1e-7 : 1e-9;  // a converged solve, or 7 matching iterations
        EXPECT_LE(largest_difference(ordinary.x, solves[0].x), allowed * scale);
        if (stop.TOLCG == 0.0 && m.s.N > 1) {  // one node is solved exactly at once
          EXPECT_EQ(solves[0].control.ITERATION_COUNT, 7);
        } else if (stop.TOLCG > 0.0) {
          EXPECT_LE(std::abs(ordinary.control.ITERATION_COUNT - solves[0].control.ITERATION_COUNT), 1);
          EXPECT_TRUE(solves[0].control.CONVERGED);
        }
      }
    }
  }
}

// A zero right-hand side: no step, one iteration, the heads stay zero.
TEST(ThreadedSolver, AZeroRightHandSideTakesNoStep) {
  MeshSystem m(CASES[0]);
  std::fill(m.RHS.begin(), m.RHS.end(), 0.0);
  for (Int k : TEAM_SIZES) {
    ThreadTeam team(k);
    const Solve s = solve(m, ProductForm::ROW_ORDER, &team, SolverControl{.ITMXCG = 50, .TOLCG = 1e-10});
    EXPECT_EQ(s.control.ITERATION_COUNT, 1) << k;
    EXPECT_EQ(s.control.RESIDUAL_NORM, 0.0) << k;
    EXPECT_EQ(largest_difference(s.x, std::vector<Real>(s.x.size(), 0.0)), 0.0) << k;
  }
}

// A grid of nx x ny nodes numbered row by row, cut along one diagonal: node
// (x, y) waits for (x - 1, y), (x, y - 1) and (x - 1, y - 1). The schedule
// for threads counts the levels over the whole pattern and visits them block
// by block, the blocks of the ordinary schedule; every row a level reads lies
// in a level before it of its own block, or in the block before, whose
// thread has passed it when the level's waits end (and says so then); and a
// block's first level waits only for the first levels of the block before
// (a few for each grid row of the block), not for most of them, as the
// blocks of the ordinary schedule, begun above every level before them,
// would make it.
TEST(ThreadedSolver, EachLevelWaitsForTheRowsItReadsInTheBlockBefore) {
  std::mt19937 rng(7);
  const Int nx = 300, ny = 200, N = nx * ny, K = 3;
  const SparseSystem s = testing::random_spd(N, regular_grid(nx, ny), rng);
  ThreadTeam team(K);
  SolverSchedule sc;
  build_solver_schedule(s.pattern(), sc, ProductForm::CHOSEN_FROM_PATTERN, team.size());
  build_thread_plan(sc, team);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    const TriangularSweep& sweep = forward ? sc.FORWARD : sc.BACKWARD;
    const SweepShares& shares = forward ? sc.THREADED.FORWARD : sc.THREADED.BACKWARD;
    const Int blocks = Int(sweep.BLOCK_LEVEL.size()) - 1;
    ASSERT_GE(blocks, 2 * K) << "the grid's blocks give every thread some";
    ASSERT_EQ(sweep.BLOCK_LEVEL[blocks], sweep.LEVELS);
    // The level of every row, the block of every level; the blocks' rows
    // follow each other (from row 1 up, or from row N down), each block at
    // least a reach (nx + 1 rows) long.
    std::vector<Int> level_of(std::size_t(N) + 1, -1), block_of_level(std::size_t(sweep.LEVELS), -1);
    Int next = forward ? 1 : N;
    for (Int k = 0; k < blocks; ++k) {
      Int lo = N + 1, hi = 0;
      for (Int l = sweep.BLOCK_LEVEL[k]; l < sweep.BLOCK_LEVEL[k + 1]; ++l) {
        block_of_level[std::size_t(l)] = k;
        for (Int r = sweep.LEVEL_RUN[l]; r < sweep.LEVEL_RUN[l + 1]; ++r)
          for (Int v = sweep.RUNS[std::size_t(r)].FIRST; v < sweep.RUNS[std::size_t(r)].FIRST + sweep.RUNS[std::size_t(r)].COUNT; ++v) {
            const Int i = sweep.ROW[std::size_t(v)];
            level_of[std::size_t(i)] = l;
            lo = std::min(lo, i);
            hi = std::max(hi, i);
          }
      }
      EXPECT_EQ(forward ? lo : hi, next) << "block " << k;
      EXPECT_GE(hi - lo + 1, nx + 1) << "block " << k;
      next = forward ? hi + 1 : lo - 1;
    }
    EXPECT_EQ(next, forward ? N + 1 : 0);
    const Int block = N / blocks;  // rows of a block, about
    for (Int i = 1; i <= N; ++i) ASSERT_GE(level_of[std::size_t(i)], 0) << "row " << i << " is never visited";
    for (Int i = 1; i <= N; ++i) {
      const Int l = level_of[std::size_t(i)];
      const Int k = block_of_level[std::size_t(l)];
      for (Int n = s.ROW_START[i] + 1; n < s.ROW_START[i + 1]; ++n) {
        // Row i and column c couple: the forward substitution of c reads i,
        // the backward one of i reads c.
        const Int c = s.COLUMN_INDEX[n];
        const Int reader = forward ? c : i;
        const Int read = forward ? i : c;
        const Int lr = level_of[std::size_t(reader)];
        const Int lw = level_of[std::size_t(read)];
        const Int kr = block_of_level[std::size_t(lr)];
        const Int kw = block_of_level[std::size_t(lw)];
        EXPECT_LT(lw, lr) << "row " << reader << " reads row " << read;
        if (kw == kr) continue;
        EXPECT_EQ(kw, kr - 1) << "row " << reader << " reads row " << read;
        Int mark = 0;
        for (Int w = shares.WAIT_START[lr]; w < shares.WAIT_START[lr + 1]; ++w)
          if (shares.WAIT_THREAD[std::size_t(w)] == kw % K) mark = shares.WAIT_LEVEL[std::size_t(w)];
        EXPECT_GT(mark, lw) << "row " << reader << " reads row " << read << " of another thread without a wait";
        EXPECT_LE(mark, sweep.BLOCK_LEVEL[kw + 1]);
        if (mark > 0) {
          EXPECT_EQ(shares.PUBLISH[std::size_t(mark - 1)], 1);
        }
      }
      (void)k;
    }
    for (Int k = 1; k < blocks; ++k) {
      const Int l = sweep.BLOCK_LEVEL[k];
      Int mark = 0;
      for (Int w = shares.WAIT_START[l]; w < shares.WAIT_START[l + 1]; ++w) mark = std::max(mark, shares.WAIT_LEVEL[std::size_t(w)]);
      EXPECT_GT(mark, sweep.BLOCK_LEVEL[k - 1]) << "block " << k;
      EXPECT_LE(mark - sweep.BLOCK_LEVEL[k - 1], 2 * block / nx + 16) << "block " << k;
      EXPECT_GT(sweep.BLOCK_LEVEL[k] - sweep.BLOCK_LEVEL[k - 1], 4 * block / nx) << "block " << k;
    }
  }
}

}  // namespace
}  // namespace aqx2d
