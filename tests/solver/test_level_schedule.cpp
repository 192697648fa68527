// The level schedule of the substitutions: a valid visiting order, and the
// scheduled kernels giving, bit for bit, the values of the straightforward
// ones (the baseline) on random meshes.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "solver/solver_fixture.hpp"

namespace aqx2d {
namespace {

using testing::SparseSystem;

constexpr Real PENALTY = 1.7E+38 * 1e-9;

// A random mesh system with a few penalty rows and a random right-hand side.
struct MeshCase {
  const char* name;
  Int nx, ny;
  bool shuffle;
  unsigned seed;
  Int dirichlet_every;  // every k-th node a Dirichlet node; 0: none
};

struct MeshSystem {
  SparseSystem s;
  std::vector<Real> RHS;
  std::vector<Int> DIRICHLET_NODES{0};
  explicit MeshSystem(const MeshCase& c) {
    std::mt19937 rng(c.seed);
    s = testing::random_spd(c.nx * c.ny, testing::random_mesh_edges(c.nx, c.ny, c.shuffle, rng), rng);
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

const std::vector<MeshCase> MESHES = {
    {"rows numbered along the grid", 23, 17, false, 1, 0},
    {"shuffled numbering", 19, 21, true, 2, 0},
    {"shuffled with penalty rows", 25, 14, true, 3, 11},
    {"long strip with penalty rows", 60, 4, false, 4, 7},
    {"single row", 40, 1, false, 5, 0},
};

std::vector<Real> factor_of(const SparseSystem& s) {
  OutputUnit unit;
  unit.open_in_memory(6);
  std::vector<Real> f(std::size_t(s.NTERM) + 1, 0.0);
  INCOMPLETE_CHOLESKY(unit, s.pattern(), s.LHS, f);
  return f;
}

// ---------------------------------------------------------------------------

// Each substitution visits every row once, after every row it reads; the
// schedule's terms are the factor's terms.
TEST(SolverSchedule, VisitingOrdersRespectTheDependencies) {
  for (const MeshCase& c : MESHES) {
    SCOPED_TRACE(c.name);
    const MeshSystem m(c);
    const SparseSystem& s = m.s;
    SolverSchedule sc;
    build_solver_schedule(s.pattern(), sc);
    ASSERT_EQ(sc.N, s.N);
    ASSERT_EQ(sc.FORWARD_START[s.N + 1], s.NTERM + 1);
    ASSERT_EQ(sc.BACKWARD_START[s.N + 1], s.NTERM + 1);

    std::vector<int> done(std::size_t(s.N) + 1, 0);
    std::vector<int> term_seen(std::size_t(s.NTERM) + 1, 0);
    for (Int v = 1; v <= s.N; ++v) {
      const Int t0 = sc.FORWARD_START[v];
      const Int i = sc.FORWARD_SOURCE[t0];
      EXPECT_EQ(sc.FORWARD_POSITION[t0], s.ROW_START[i]);
      Int previous = 0;
      for (Int t = t0 + 1; t < sc.FORWARD_START[v + 1]; ++t) {
        const Int r = sc.FORWARD_SOURCE[t];
        const Int k = sc.FORWARD_POSITION[t];
        EXPECT_TRUE(done[r]) << "row " << i << " reads row " << r << " before it is solved";
        EXPECT_GT(r, previous) << "source rows must ascend";
        EXPECT_TRUE(k > s.ROW_START[r] && k < s.ROW_START[r + 1] && s.COLUMN_INDEX[k] == i);
        previous = r;
        ++term_seen[k];
      }
      ++term_seen[sc.FORWARD_POSITION[t0]];
      EXPECT_FALSE(done[i]);
      done[i] = 1;
    }
    for (Int k = 1; k <= s.NTERM; ++k) EXPECT_EQ(term_seen[k], 1) << k;

    std::fill(done.begin(), done.end(), 0);
    for (Int v = 1; v <= s.N; ++v) {
      const Int t0 = sc.BACKWARD_START[v];
      const Int i = sc.BACKWARD_COLUMN[t0];
      const Int last = s.ROW_START[i + 1] - 1;
      EXPECT_EQ(sc.BACKWARD_START[v + 1] - t0, s.ROW_START[i + 1] - s.ROW_START[i]);
      for (Int t = t0 + 1; t < sc.BACKWARD_START[v + 1]; ++t) {
        EXPECT_EQ(sc.BACKWARD_POSITION[t], last - (t - t0 - 1)) << "terms from the last to the first";
        EXPECT_TRUE(done[sc.BACKWARD_COLUMN[t]]);
      }
      EXPECT_FALSE(done[i]);
      done[i] = 1;
    }
  }
}

// A chain waits row after row: as many levels as rows. A diagonal matrix has one.
TEST(SolverSchedule, LevelCounts) {
  SolverSchedule sc;
  const SparseSystem chain = testing::chain(9, 4.0, -1.0);
  build_solver_schedule(chain.pattern(), sc);
  EXPECT_EQ(sc.FORWARD_LEVELS, 9);
  EXPECT_EQ(sc.BACKWARD_LEVELS, 9);
  const SparseSystem diagonal = testing::build_system(6, {}, [](Int, Int) { return 1.0; });
  build_solver_schedule(diagonal.pattern(), sc);
  EXPECT_EQ(sc.FORWARD_LEVELS, 1);
  EXPECT_EQ(sc.BACKWARD_LEVELS, 1);
  // A star around node 1: every other row waits for row 1 going forward,
  // row 1 waits for all of them going backward.
  const SparseSystem star = testing::build_system(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}, [](Int i, Int j) {
    return i == j ? 8.0 : 1.0;
  });
  build_solver_schedule(star.pattern(), sc);
  EXPECT_EQ(sc.FORWARD_LEVELS, 2);
  EXPECT_EQ(sc.BACKWARD_LEVELS, 2);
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
    build_solver_schedule({3, c.nterm, c.row_start, ci}, sc);
    EXPECT_EQ(sc.N, 0);
  }
}

// The scheduled substitutions give the straightforward ones' values bit for bit.
TEST(SolverSchedule, PreconditionerIsBitIdentical) {
  for (const MeshCase& c : MESHES) {
    SCOPED_TRACE(c.name);
    const MeshSystem m(c);
    const std::vector<Real> f = factor_of(m.s);
    SolverSchedule sc;
    build_solver_schedule(m.s.pattern(), sc);
    load_schedule_factor(sc, f);
    std::vector<Real> a(m.RHS.size(), 0.0), b(m.RHS.size(), 0.0);
    APPLY_PRECONDITIONER(a, m.RHS, m.s.pattern(), f);
    apply_preconditioner_scheduled(b, m.RHS, sc);
    EXPECT_TRUE(testing::same_bits(a, b, m.s.N));
  }
}

// Whole solves: heads, iteration counts and both norms (through the record)
// agree bit for bit, at the limit and at the tolerance.
TEST(SolverSchedule, SolverIsBitIdentical) {
  struct Stop {
    Real TOLCG;
    Int ITMXCG;
  };
  for (const MeshCase& c : MESHES) {
    for (const Stop stop : {Stop{0.0, 7}, Stop{1e-10, 1000}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", TOLCG " << stop.TOLCG);
      const MeshSystem m(c);
      const std::size_t n = std::size_t(m.s.N);
      std::vector<Real> head_a(n + 1, 0.0), head_b(n + 1, 0.0);
      std::vector<Real> factor_a(std::size_t(m.s.NTERM) + 1, 0.0), factor_b(factor_a);
      std::vector<Real> work_a(5 * n + 1, 0.0), work_b(work_a);
      OutputUnit unit_a, unit_b;
      unit_a.open_in_memory(6);
      unit_b.open_in_memory(6);
      SolverControl a{.ITMXCG = stop.ITMXCG, .TOLCG = stop.TOLCG}, b = a;
      SYMMETRIC_SOLVER(unit_a, m.system(), a, factor_a, head_a, solver_work(work_a, m.s.N));
      SolverSchedule sc;
      build_solver_schedule(m.s.pattern(), sc);
      ASSERT_EQ(sc.N, m.s.N);
      SYMMETRIC_SOLVER(unit_b, m.system(), b, factor_b, head_b, solver_work(work_b, m.s.N), &sc);
      EXPECT_EQ(a.ITERATION_COUNT, b.ITERATION_COUNT);
      EXPECT_EQ(a.CONVERGED, b.CONVERGED);
      if (stop.TOLCG == 0.0) {
        EXPECT_EQ(a.ITERATION_COUNT, stop.ITMXCG);
        EXPECT_FALSE(a.CONVERGED);
      }
      EXPECT_TRUE(testing::same_bits(head_a, head_b, m.s.N));
      EXPECT_TRUE(testing::same_bits(factor_a, factor_b, m.s.NTERM));
      EXPECT_EQ(unit_a.memory(), unit_b.memory());
    }
  }
}

// The iteration itself, norm compared as a number (all 64 bits), including
// the no-step exit of a zero right-hand side.
TEST(SolverSchedule, ConjugateGradientIsBitIdentical) {
  for (const MeshCase& c : MESHES) {
    for (bool zero_rhs : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (zero_rhs ? ", zero right-hand side" : ""));
      MeshSystem m(c);
      if (zero_rhs) std::fill(m.RHS.begin(), m.RHS.end(), 0.0);
      const std::vector<Real> f = factor_of(m.s);
      const std::size_t n = std::size_t(m.s.N);
      SolverSchedule sc;
      build_solver_schedule(m.s.pattern(), sc);
      load_schedule_factor(sc, f);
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

// A schedule built for another pattern, or an empty one, is not used.
TEST(SolverSchedule, SolverFallsBackWhenTheScheduleDoesNotFit) {
  const MeshSystem m(MESHES[2]);
  const MeshSystem other(MeshCase{"other", 5, 5, false, 9, 0});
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
