// The solve shared among threads: the same heads, iteration counts and norms,
// bit for bit, for every number of threads, on patterns of several blocks of
// sums (the turns of the product in row order, the blocks' sums in order) and
// of one, with the product in either form; and the values of the
// straightforward solve to round-off. The levels of a schedule for threads
// are those of the whole pattern.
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

constexpr Real PENALTY = 1.7E+38 * 1e-9;
constexpr ProductForm FORMS[] = {ProductForm::ROW_ORDER, ProductForm::GROUPED_ROWS};
constexpr Int TEAM_SIZES[] = {1, 2, 3, 8};

// A grid numbered row by row, every cell cut along the same diagonal.
std::vector<std::pair<Int, Int>> regular_grid(Int nx, Int ny) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int y = 0; y + 1 < ny; ++y)
    for (Int x = 0; x + 1 < nx; ++x) {
      const Int a = y * nx + x + 1, b = a + 1, c = a + nx, d = c + 1;
      edges.insert(edges.end(), {{a, b}, {a, c}, {b, d}, {c, d}, {a, d}});
    }
  return edges;
}

// A grid numbered row by row whose cells alternate their diagonal: the
// product in row order runs it in pairs of rows.
std::vector<std::pair<Int, Int>> alternating_grid(Int nx, Int ny) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int y = 0; y + 1 < ny; ++y)
    for (Int x = 0; x + 1 < nx; ++x) {
      const Int a = y * nx + x + 1, b = a + 1, c = a + nx, d = c + 1;
      edges.insert(edges.end(), {{a, b}, {a, c}, {b, d}, {c, d}});
      edges.push_back((x + y) % 2 == 0 ? std::pair<Int, Int>{a, d} : std::pair<Int, Int>{b, c});
    }
  return edges;
}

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
// (x, y) waits for (x - 1, y), (x, y - 1) and (x - 1, y - 1), so the whole
// pattern has nx + ny - 1 levels each way, whatever the blocks of the
// ordinary schedule make of them; every level's visits go thread by thread.
TEST(ThreadedSolver, TheLevelsAreThoseOfTheWholePattern) {
  std::mt19937 rng(7);
  const Int nx = 300, ny = 200;
  const SparseSystem s = testing::random_spd(nx * ny, regular_grid(nx, ny), rng);
  ThreadTeam team(3);
  SolverSchedule sc;
  build_solver_schedule(s.pattern(), sc, ProductForm::CHOSEN_FROM_PATTERN, team.size());
  build_thread_plan(sc, team);
  for (const TriangularSweep* sweep : {&sc.FORWARD, &sc.BACKWARD}) {
    EXPECT_EQ(sweep->LEVELS, nx + ny - 1);
    const SweepShares& shares = sweep == &sc.FORWARD ? sc.THREADED.FORWARD : sc.THREADED.BACKWARD;
    Int next = 1;
    for (Int l = 0; l < sweep->LEVELS; ++l)
      for (Int t = 0; t < 3; ++t) {
        const Int from = shares.SHARE[std::size_t(l * 4 + t)];
        const Int to = shares.SHARE[std::size_t(l * 4 + t + 1)];
        EXPECT_EQ(from, next);
        for (Int v = from; v < to; ++v) {
          const Int row = sweep->ROW[std::size_t(v)];
          EXPECT_EQ(std::int64_t(row - 1) * 3 / (nx * ny), t) << "row " << row << " of level " << l;
        }
        next = to;
      }
    EXPECT_EQ(next, nx * ny + 1);
  }
  // The ordinary schedule counts its levels block by block: more of them.
  SolverSchedule ordinary;
  build_solver_schedule(s.pattern(), ordinary);
  EXPECT_GT(ordinary.FORWARD.LEVELS, nx + ny - 1);
  EXPECT_EQ(sc.THREADED.BLOCK_ROWS, 4096);
  EXPECT_EQ(sc.THREADED.BLOCKS, (nx * ny + 4095) / 4096);
}

}  // namespace
}  // namespace aqx2d
