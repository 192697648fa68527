// The symmetric product, the preconditioned conjugate gradient with its
// stopping rules and masked norms, the recomputed residual and the solver
// record.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "solver/solver_fixture.hpp"

namespace aqx2d {
namespace {

using testing::Dense;
using testing::SparseSystem;

constexpr Real PENALTY = 1.7E+38 * 1e-9;

// One solve's data: the system, its right-hand side, the Dirichlet rows and
// the work storage, with a penalty row for each Dirichlet node.
struct Solve {
  SparseSystem s;
  std::vector<Real> RHS;
  std::vector<Int> DIRICHLET_NODES{0};
  std::vector<Real> HEAD_NEW;
  std::vector<Real> FACTOR;
  std::vector<Real> PCG_WORK;
  Int ITERATION_COUNT = -1;
  Real RESIDUAL_NORM = -1.0;
  OutputUnit unit;

  // A random SPD system on a random mesh pattern, random right-hand side.
  Solve(Int nx, Int ny, bool shuffle, unsigned seed) : Solve(random_system(nx, ny, shuffle, seed)) {
    std::mt19937 rng(seed + 1000u);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (Int i = 1; i <= s.N; ++i) RHS[i] = u(rng);
  }
  static SparseSystem random_system(Int nx, Int ny, bool shuffle, unsigned seed) {
    std::mt19937 rng(seed);
    return testing::random_spd(nx * ny, testing::random_mesh_edges(nx, ny, shuffle, rng), rng);
  }
  explicit Solve(SparseSystem system) : s(std::move(system)) {
    RHS.assign(std::size_t(s.N) + 1, 0.0);
    HEAD_NEW.assign(std::size_t(s.N) + 1, 0.0);
    FACTOR.assign(std::size_t(s.NTERM) + 1, 0.0);
    PCG_WORK.assign(5 * std::size_t(s.N) + 1, 0.0);
    unit.open_in_memory(6);
  }
  Int NP() const { return Int(DIRICHLET_NODES.size()) - 1; }
  void fix(Int node, Real head) {  // a Dirichlet row as the boundary conditions leave it
    DIRICHLET_NODES.push_back(node);
    s.LHS[s.ROW_START[node]] = PENALTY;
    RHS[node] = (head * 1e-9) * 1.7E+38;
  }
  LinearSystem system() const { return {s.pattern(), s.LHS, RHS, NP(), DIRICHLET_NODES}; }
  SolverWork work() { return solver_work(PCG_WORK, s.N); }

  // INCOMPLETE_CHOLESKY, the preconditioned guess and CONJUGATE_GRADIENT.
  void iterate(Real TOLCG, Int ITMXCG) {
    SolverControl control{.ITMXCG = ITMXCG, .TOLCG = TOLCG};
    INCOMPLETE_CHOLESKY(unit, s.pattern(), s.LHS, FACTOR);
    APPLY_PRECONDITIONER(HEAD_NEW, RHS, s.pattern(), FACTOR);
    CONJUGATE_GRADIENT(system(), FACTOR, control, HEAD_NEW, work());
    ITERATION_COUNT = control.ITERATION_COUNT;
    RESIDUAL_NORM = control.RESIDUAL_NORM;
  }
  SolverControl solve(Real TOLCG, Int ITMXCG, SolverSchedule* schedule = nullptr) {
    SolverControl control{.ITMXCG = ITMXCG, .TOLCG = TOLCG};
    SYMMETRIC_SOLVER(unit, system(), control, FACTOR, HEAD_NEW, work(), schedule);
    ITERATION_COUNT = control.ITERATION_COUNT;
    RESIDUAL_NORM = control.RESIDUAL_NORM;
    return control;
  }
  Real real_residual() {
    Real norm = -1.0;
    std::vector<Real> w(std::size_t(s.N) + 1, 0.0);
    COMPUTE_REAL_RESIDUAL(system(), HEAD_NEW, w, SMALL_NUMBER, norm);
    return norm;
  }
  bool is_dirichlet(Int i) const {
    for (std::size_t k = 1; k < DIRICHLET_NODES.size(); ++k)
      if (DIRICHLET_NODES[k] == i) return true;
    return false;
  }
  // sqrt(sum of v(i)^2 / sum of RHS(i)^2) over the rows that are not Dirichlet
  // rows, or sqrt(sum / N) when that right-hand side is zero.
  Real masked_norm(const std::vector<Real>& v) const {
    double vv = 0.0, bb = 0.0;
    for (Int i = 1; i <= s.N; ++i)
      if (!is_dirichlet(i)) {
        vv += v[i] * v[i];
        bb += RHS[i] * RHS[i];
      }
    return bb > 0.0 ? std::sqrt(vv / bb) : std::sqrt(vv / s.N);
  }
  // RHS - LHS x by the dense matrix.
  std::vector<Real> dense_residual() const {
    const Dense A = s.dense();
    std::vector<Real> r(std::size_t(s.N) + 1, 0.0);
    for (Int i = 1; i <= s.N; ++i) {
      double t = RHS[i];
      for (Int j = 1; j <= s.N; ++j) t -= A(i, j) * HEAD_NEW[j];
      r[i] = t;
    }
    return r;
  }
};

// ---------------------------------------------------------------------------

// y(i) adds LHS(i,j) v(j) over ascending j from 0.0 (the rows above scatter
// first, then the row itself): bit for bit the dense row sum in that order.
TEST(SymmetricProduct, EqualsDenseRowSums) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (bool shuffle : {false, true}) {
    const SparseSystem s = testing::random_spd(42, testing::random_mesh_edges(7, 6, shuffle, rng), rng);
    const Dense A = s.dense();
    std::vector<Real> v(std::size_t(s.N) + 1, 0.0), y(v.size(), 5.0), expected(v.size(), 0.0);
    for (Int i = 1; i <= s.N; ++i) v[i] = u(rng);
    for (Int i = 1; i <= s.N; ++i) {
      double acc = 0.0;
      for (Int j = 1; j <= s.N; ++j)
        if (A(i, j) != 0.0) acc += A(i, j) * v[j];
      expected[i] = acc;
    }
    SYMMETRIC_PRODUCT(s.pattern(), s.LHS, v, y);
    EXPECT_TRUE(testing::same_bits(y, expected, s.N));
    EXPECT_EQ(y[0], 5.0);
  }
}

// Random SPD systems on random patterns, with and without penalty rows,
// against a dense direct solve.
TEST(ConjugateGradient, SolvesRandomSystemsLikeADenseSolve) {
  struct Case {
    Int nx, ny;
    bool shuffle;
    unsigned seed;
    std::vector<Int> fixed;  // Dirichlet nodes
  };
  const std::vector<Case> cases = {
      {4, 4, false, 1, {}}, {7, 5, true, 2, {}}, {6, 6, true, 3, {1, 7, 13}}, {10, 3, false, 4, {30, 2}},
      {1, 2, false, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nx << "x" << c.ny << " seed " << c.seed);
    Solve v(c.nx, c.ny, c.shuffle, c.seed);
    for (Int node : c.fixed) v.fix(node, 2.5 + node);
    v.solve(1e-14, 500);
    EXPECT_LT(v.ITERATION_COUNT, 500);
    const std::vector<Real> x = testing::dense_solve(v.s.dense(), v.RHS);
    double scale = 0.0;
    for (Int i = 1; i <= v.s.N; ++i) scale = std::max(scale, std::abs(x[i]));
    for (Int i = 1; i <= v.s.N; ++i) EXPECT_NEAR(v.HEAD_NEW[i], x[i], 1e-11 * scale) << i;
    for (Int node : c.fixed) EXPECT_NEAR(v.HEAD_NEW[node], 2.5 + node, 1e-12 * (2.5 + node));
    EXPECT_EQ(v.PCG_WORK[0], 0.0);
  }
}

// The iteration limit: ITMXCG of 1 or below runs exactly one iteration.
TEST(ConjugateGradient, IterationLimit) {
  for (Int itmxcg : {1, 0, -4, 2, 5}) {
    Solve v(8, 8, true, 9);
    v.iterate(0.0, itmxcg);
    EXPECT_EQ(v.ITERATION_COUNT, std::max(itmxcg, 1)) << itmxcg;
    EXPECT_GT(v.RESIDUAL_NORM, 0.0);  // TOLCG = 0: only the limit stops it
  }
}

// A norm equal to TOLCG stops the iteration; one just below it does not.
TEST(ConjugateGradient, NormEqualToToleranceStops) {
  Solve probe(8, 8, true, 9);
  probe.iterate(0.0, 1);
  const Real first = probe.RESIDUAL_NORM;
  Solve probe2(8, 8, true, 9);
  probe2.iterate(0.0, 2);
  const Real second = probe2.RESIDUAL_NORM;
  ASSERT_LT(second, first);

  Solve at(8, 8, true, 9);
  at.iterate(second, 100);
  EXPECT_EQ(at.ITERATION_COUNT, 2);
  EXPECT_EQ(at.RESIDUAL_NORM, second);

  Solve below(8, 8, true, 9);
  below.iterate(std::nextafter(second, 0.0), 100);
  EXPECT_GT(below.ITERATION_COUNT, 2);
}

// The iteration's norm is that of the recursive residual left in R, over the
// rows without a Dirichlet condition, relative to the right-hand side there,
// or its root mean square when that right-hand side is zero.
TEST(ConjugateGradient, ResidualNormLeavesOutDirichletRows) {
  struct Case {
    const char* name;
    std::vector<Int> fixed;
    bool zero_free_rhs;  // right-hand side zero on the free rows
  };
  const std::vector<Case> cases = {
      {"no Dirichlet rows", {}, false},
      {"three Dirichlet rows", {3, 17, 40}, false},
      {"zero right-hand side off the Dirichlet rows", {3, 17, 40}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solve v(7, 7, true, 21);
    if (c.zero_free_rhs) std::fill(v.RHS.begin(), v.RHS.end(), 0.0);
    for (Int node : c.fixed) v.fix(node, 1.0 + node);
    v.iterate(0.0, 2);
    ASSERT_EQ(v.ITERATION_COUNT, 2);
    std::vector<Real> r(v.work().R.begin(), v.work().R.end());
    const Real expected = v.masked_norm(r);
    EXPECT_NEAR(v.RESIDUAL_NORM, expected, 1e-12 * expected);
    EXPECT_GT(v.RESIDUAL_NORM, 0.0);
    // After two iterations the recursive residual still agrees with the true one.
    EXPECT_NEAR(v.real_residual(), v.masked_norm(v.dense_residual()), 1e-9 * expected);
  }
}

// Every node a Dirichlet node: both norms fall back and come out 0, not NaN.
TEST(ConjugateGradient, AllDirichletRows) {
  Solve v(3, 3, false, 4);
  for (Int i = 1; i <= v.s.N; ++i) v.fix(i, 0.5 * i);
  v.solve(1e-9, 50);
  EXPECT_EQ(v.ITERATION_COUNT, 1);
  for (Int i = 1; i <= v.s.N; ++i) EXPECT_NEAR(v.HEAD_NEW[i], 0.5 * i, 1e-15 * i);
  EXPECT_EQ(v.unit.memory(), "    1   0.000000E+00   0.000000E+00  <<SYMMETRIC SOLVER>>\n");
}

// P.Q of exactly zero: no step, the solution stays as it is and the norm is
// that of the residual as it stands.
TEST(ConjugateGradient, NoStepWhenTheDirectionVanishes) {
  {
    SCOPED_TRACE("zero right-hand side");
    Solve v(5, 4, true, 8);
    std::fill(v.RHS.begin(), v.RHS.end(), 0.0);
    v.solve(1e-9, 50);
    EXPECT_EQ(v.ITERATION_COUNT, 1);
    for (Int i = 1; i <= v.s.N; ++i) EXPECT_EQ(v.HEAD_NEW[i], 0.0) << i;
    EXPECT_EQ(v.unit.memory(), "    1   0.000000E+00   0.000000E+00  <<SYMMETRIC SOLVER>>\n");
  }
  {
    SCOPED_TRACE("exact first guess");
    // Diagonal system with exact factors and quotients: the guess solves it, R is zero.
    Solve v(testing::build_system(3, {}, [](Int i, Int) { return std::vector<Real>{0, 4.0, 16.0, 0.25}[i]; }));
    v.RHS = {0.0, 1.0, 2.0, 3.0};
    v.iterate(0.0, 50);
    EXPECT_EQ(v.ITERATION_COUNT, 1);
    EXPECT_EQ(v.RESIDUAL_NORM, 0.0);
    EXPECT_EQ(v.HEAD_NEW, (std::vector<Real>{0.0, 0.25, 0.125, 12.0}));
  }
}

// A chain is factorized exactly: the preconditioned guess already solves it.
TEST(ConjugateGradient, ExactFactorSolvesAtOnce) {
  Solve v(testing::chain(12, 3.0, -1.0));
  for (Int i = 1; i <= 12; ++i) v.RHS[i] = 1.0 + 0.25 * i;
  v.solve(1e-12, 50);
  EXPECT_EQ(v.ITERATION_COUNT, 1);
  const std::vector<Real> x = testing::dense_solve(v.s.dense(), v.RHS);
  for (Int i = 1; i <= 12; ++i) EXPECT_NEAR(v.HEAD_NEW[i], x[i], 1e-14 * 10);
}

// The recomputed residual on a 2 x 2 system with LHS = [2 1; 1 3], by hand.
TEST(ComputeRealResidual, HandComputedNorms) {
  struct Case {
    const char* name;
    std::vector<Real> rhs, x;
    std::vector<Int> fixed;
    Real expected;
  };
  const std::vector<Case> cases = {
      {"zero guess", {0, 1.0, 2.0}, {0, 0.0, 0.0}, {}, 1.0},
      {"relative", {0, 1.0, 2.0}, {0, 1.0, 1.0}, {}, std::sqrt(8.0 / 5.0)},  // r = (-2, -2)
      {"Dirichlet row left out", {0, 1.0, 2.0}, {0, 1.0, 1.0}, {1}, 1.0},   // r2 = -2, b2 = 2
      {"right-hand side below 1.7e-38", {0, 1e-20, 0.0}, {0, 1.0, 1.0}, {}, std::sqrt(25.0 / 2.0)},
      {"right-hand side above 1.7e-38", {0, 1e-18, 0.0}, {0, 1.0, 1.0}, {}, std::sqrt(25.0 / 1e-36)},
      {"every row a Dirichlet row", {0, 1.0, 2.0}, {0, 1.0, 1.0}, {1, 2}, 0.0},
  };
  const SparseSystem s = testing::build_system(2, {{1, 2}}, [](Int i, Int j) { return i != j ? 1.0 : i == 1 ? 2.0 : 3.0; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Int> d{0};
    d.insert(d.end(), c.fixed.begin(), c.fixed.end());
    std::vector<Real> w(3, 0.0);
    Real norm = -1.0;
    COMPUTE_REAL_RESIDUAL({s.pattern(), s.LHS, c.rhs, Int(c.fixed.size()), d}, c.x, w, SMALL_NUMBER, norm);
    EXPECT_DOUBLE_EQ(norm, c.expected);
  }
}

// The threshold of the iteration's fallback is zero, not 1.7e-38.
TEST(ConjugateGradient, IterationFallbackThresholdIsZero) {
  EXPECT_DOUBLE_EQ(iteration_residual_norm(25.0, 1e-40, 2), 5e20);
  EXPECT_DOUBLE_EQ(iteration_residual_norm(25.0, 0.0, 2), std::sqrt(12.5));
}

// The record of a solve stopped after 12 iterations: one blank, the count in
// four columns, the two norms in 1P,E15.6 and the tag.
TEST(SymmetricSolver, RecordLayout) {
  Solve v(12, 12, true, 17);
  v.fix(5, 1.0);
  v.solve(0.0, 12);
  EXPECT_EQ(v.ITERATION_COUNT, 12);
  const std::vector<std::string> rec = testing::records_of(v.unit);
  ASSERT_EQ(rec.size(), 1u);
  const std::string& line = rec[0];
  ASSERT_EQ(line.size(), 1u + 4 + 15 + 15 + 22);
  EXPECT_EQ(line.substr(0, 5), "   12");
  EXPECT_EQ(line.substr(35), "  <<SYMMETRIC SOLVER>>");
  const std::regex field(R"( *\d\.\d{6}E[+-]\d\d)");
  EXPECT_TRUE(std::regex_match(line.substr(5, 15), field)) << line;
  EXPECT_TRUE(std::regex_match(line.substr(20, 15), field)) << line;

  // The same solve by its parts gives the two norms the record shows.
  Solve parts(12, 12, true, 17);
  parts.fix(5, 1.0);
  parts.iterate(0.0, 12);
  const Real real = parts.real_residual();
  EXPECT_NEAR(std::strtod(line.substr(5, 15).c_str(), nullptr), parts.RESIDUAL_NORM, 6e-7 * parts.RESIDUAL_NORM);
  EXPECT_NEAR(std::strtod(line.substr(20, 15).c_str(), nullptr), real, 6e-7 * real);
  EXPECT_TRUE(testing::same_bits(v.HEAD_NEW, parts.HEAD_NEW, v.s.N));
}

// One node: the guess (2 / 2) / 2 is exact, R is zero, and the iteration ends
// without a step; the same with a schedule.
TEST(SymmetricSolver, SingleNode) {
  for (bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "straightforward");
    Solve v(testing::build_system(1, {}, [](Int, Int) { return 4.0; }));
    v.RHS[1] = 2.0;
    SolverSchedule sc;
    if (scheduled) build_solver_schedule(v.s.pattern(), sc);
    v.solve(1e-9, 10, scheduled ? &sc : nullptr);
    EXPECT_EQ(sc.N, scheduled ? 1 : 0);
    EXPECT_EQ(v.ITERATION_COUNT, 1);
    EXPECT_EQ(v.HEAD_NEW[1], 0.5);
    EXPECT_EQ(v.FACTOR[1], 2.0);
    EXPECT_EQ(v.unit.memory(), "    1   0.000000E+00   0.000000E+00  <<SYMMETRIC SOLVER>>\n");
  }
}

}  // namespace
}  // namespace aqx2d
