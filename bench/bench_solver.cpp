// The linear solver on the system of one step of a 100,000-node mesh
// (structured, and random Delaunay), both numbered row by row, with penalty
// rows on the left side: the factorization, one conjugate-gradient iteration
// and the whole solve, by the straightforward kernels, by the level-scheduled
// ones and, when available, by Eigen's conjugate gradient with its incomplete
// Cholesky (natural ordering) on the full symmetric matrix. One thread.
//
// Iterations are timed at a fixed count (TOLCG = 0). Eigen's whole solve runs
// the smallest iteration count that brings the masked residual of its
// solution down to the one the solver reaches at TOLCG; its own stopping test
// counts the penalty rows and would stop far too early.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_meshes.hpp"
#include "solver/solver.hpp"

#ifdef AQX2D_HAVE_EIGEN
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#endif

namespace aqx2d::bench {
namespace {

constexpr Int NX = 400;
constexpr Int NY = 250;
constexpr Real SPACING = 10.0;
constexpr Real TRANSMISSIVITY = 1.0e-3;
constexpr Real STORATIVITY = 1.0e-3;
constexpr Real STEP = 3600.0;
constexpr Real TOLERANCE = 1.0e-9;
constexpr Int MAX_ITERATIONS = 5000;
constexpr Int TIMED_ITERATIONS = 50;

#ifdef AQX2D_HAVE_EIGEN
using EigenMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using EigenPreconditioner = Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::NaturalOrdering<int>>;
using EigenSolver = Eigen::ConjugateGradient<EigenMatrix, Eigen::Lower | Eigen::Upper, EigenPreconditioner>;
#endif

// One benchmark system with everything the solves need.
struct Case {
  std::string name;
  BenchSystem s;
  SolverSchedule schedule;
  std::vector<Real> FACTOR, HEAD_NEW, PCG_WORK, W;
  OutputUnit unit;
  Int iterations = 0;            // the solver's count at TOLERANCE
  Real real_residual = 0.0;      // and its recomputed masked residual
#ifdef AQX2D_HAVE_EIGEN
  EigenMatrix A;
  Eigen::VectorXd b;
  Int eigen_iterations = 0;      // Eigen's count to the same masked residual
  Real eigen_residual = 0.0;
#endif

  MatrixPattern pattern() const { return {s.N, s.NTERM, s.ROW_START, s.COLUMN_INDEX}; }
  LinearSystem system() const { return {pattern(), s.LHS, s.RHS, s.NP, s.DIRICHLET_NODES}; }
  SolverWork work() { return solver_work(PCG_WORK, s.N); }
  void reset_unit() { unit.open_in_memory(6); }
  Real masked_residual(std::span<const Real> x) {
    Real norm = 0.0;
    COMPUTE_REAL_RESIDUAL(system(), x, W, SMALL_NUMBER, norm);
    return norm;
  }
  void solve(SolverSchedule* sc, Real tolcg, Int itmxcg, Int& count) {
    reset_unit();
    SolverControl control{.ITMXCG = itmxcg, .TOLCG = tolcg};
    SYMMETRIC_SOLVER(unit, system(), control, FACTOR, HEAD_NEW, work(), sc);
    count = control.ITERATION_COUNT;
  }
#ifdef AQX2D_HAVE_EIGEN
  Real eigen_masked_residual(EigenSolver& cg, Int count) {
    cg.setMaxIterations(count);
    Eigen::VectorXd x = cg.solve(b);
    std::vector<Real> x1(std::size_t(s.N) + 1, 0.0);
    for (Int i = 1; i <= s.N; ++i) x1[i] = x[i - 1];
    return masked_residual(x1);
  }
#endif
};

void make_case(Case& c, const std::string& name, const BenchMesh& mesh) {
  c.name = name;
  c.s = step_system(mesh, TRANSMISSIVITY, STORATIVITY, STEP, 20.0);
  const std::size_t n = std::size_t(c.s.N);
  c.FACTOR.assign(std::size_t(c.s.NTERM) + 1, 0.0);
  c.HEAD_NEW.assign(n + 1, 0.0);
  c.PCG_WORK.assign(5 * n + 1, 0.0);
  c.W.assign(n + 1, 0.0);
  build_solver_schedule(c.pattern(), c.schedule);
  c.solve(&c.schedule, TOLERANCE, MAX_ITERATIONS, c.iterations);
  c.real_residual = c.masked_residual(c.HEAD_NEW);
  std::vector<Real> head = c.HEAD_NEW;
  Int reference_count = 0;
  c.solve(nullptr, TOLERANCE, MAX_ITERATIONS, reference_count);
  const bool identical = reference_count == c.iterations &&
                         std::memcmp(head.data(), c.HEAD_NEW.data(), sizeof(Real) * (n + 1)) == 0;
  std::printf("%s: N = %d, NT = %d, NTERM = %d, NP = %d, levels forward %d, backward %d\n", name.c_str(), c.s.N,
              mesh.NT, c.s.NTERM, c.s.NP, c.schedule.FORWARD_LEVELS, c.schedule.BACKWARD_LEVELS);
  std::printf("  solver at TOLCG %.0e: %d iterations, masked real residual %.3e; scheduled = straightforward "
              "bit for bit: %s\n  record: %s",
              TOLERANCE, c.iterations, c.real_residual, identical ? "yes" : "NO", c.unit.memory().c_str());
#ifdef AQX2D_HAVE_EIGEN
  std::vector<Eigen::Triplet<double, int>> t;
  t.reserve(2 * std::size_t(c.s.NTERM));
  for (Int i = 1; i <= c.s.N; ++i)
    for (Int k = c.s.ROW_START[i]; k < c.s.ROW_START[i + 1]; ++k) {
      const Int j = c.s.COLUMN_INDEX[k];
      t.emplace_back(i - 1, j - 1, c.s.LHS[k]);
      if (j != i) t.emplace_back(j - 1, i - 1, c.s.LHS[k]);
    }
  c.A.resize(c.s.N, c.s.N);
  c.A.setFromTriplets(t.begin(), t.end());
  c.A.makeCompressed();
  c.b.resize(c.s.N);
  for (Int i = 1; i <= c.s.N; ++i) c.b[i - 1] = c.s.RHS[i];
  EigenSolver cg;
  cg.setTolerance(0.0);
  cg.compute(c.A);
  // The smallest count that reaches the solver's masked residual.
  Int lo = 0, hi = 1;
  while (c.eigen_masked_residual(cg, hi) > c.real_residual && hi < MAX_ITERATIONS) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const Int mid = (lo + hi) / 2;
    (c.eigen_masked_residual(cg, mid) > c.real_residual ? lo : hi) = mid;
  }
  c.eigen_iterations = hi;
  c.eigen_residual = c.eigen_masked_residual(cg, hi);
  std::printf("  Eigen: %d iterations to masked real residual %.3e (its own estimate %.3e)\n", c.eigen_iterations,
              c.eigen_residual, cg.error());
#endif
  std::fflush(stdout);
}

Case& the_case(int which) {
  static std::unique_ptr<Case> cases[2];
  if (!cases[which]) {
    const BenchMesh mesh = which == 0 ? structured_mesh(NX, NY, SPACING) : delaunay_mesh(NX, NY, SPACING, 0.25, 7);
    cases[which] = std::make_unique<Case>();
    make_case(*cases[which], which == 0 ? "structured" : "delaunay", mesh);
  }
  return *cases[which];
}

// Bytes one scheduled iteration must move, each array counted once per pass
// that reads or writes it: the product (LHS, its columns and row starts; P, Q
// read and written, R), the update of R and x (R, x read and written; Q, P),
// the forward sweep (factor copy, sources, starts; R, Z), the backward sweep
// (factor copy, columns, starts; Z read and written), qz with rr (Q, Z, R, the
// row marks) and the new direction (P read and written, Z, Q cleared).
double bytes_per_iteration(const Case& c) {
  const double nterm = c.s.NTERM, n = c.s.N;
  const double matrix = 3 * (12.0 * nterm + 4.0 * n);
  const double vectors = 8.0 * n * (4 + 6 + 2 + 2 + 3 + 4) + n;
  return matrix + vectors;
}

void set_case_label(benchmark::State& state, const Case& c) { state.SetLabel(c.name); }

// ---- Factorization -----------------------------------------------------------

// The factorization as the scheduled solve does it: the factor, then its
// copy into the schedule's visiting orders.
void BM_FactorizationScheduled(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  for (auto _ : state) {
    c.reset_unit();
    INCOMPLETE_CHOLESKY(c.unit, c.pattern(), c.s.LHS, c.FACTOR);
    load_schedule_factor(c.schedule, c.FACTOR);
    benchmark::DoNotOptimize(c.schedule.BACKWARD_FACTOR.data());
  }
  set_case_label(state, c);
}

void BM_FactorizationStraightforward(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  for (auto _ : state) {
    c.reset_unit();
    INCOMPLETE_CHOLESKY(c.unit, c.pattern(), c.s.LHS, c.FACTOR);
    benchmark::DoNotOptimize(c.FACTOR.data());
  }
  set_case_label(state, c);
}

// ---- One iteration -------------------------------------------------------------

void iterate(Case& c, bool scheduled, Int count) {
  SolverControl control{.ITMXCG = count, .TOLCG = 0.0};
  if (scheduled) {
    apply_preconditioner_scheduled(c.HEAD_NEW, c.s.RHS, c.schedule);
    conjugate_gradient_scheduled(c.system(), control, c.HEAD_NEW, c.work(), c.schedule);
  } else {
    APPLY_PRECONDITIONER(c.HEAD_NEW, c.s.RHS, c.pattern(), c.FACTOR);
    CONJUGATE_GRADIENT(c.system(), c.FACTOR, control, c.HEAD_NEW, c.work());
  }
  const Int done = control.ITERATION_COUNT;
  if (done != count) std::fprintf(stderr, "unexpected iteration count %d\n", done);
}

void iteration_benchmark(benchmark::State& state, bool scheduled) {
  Case& c = the_case(int(state.range(0)));
  c.reset_unit();
  INCOMPLETE_CHOLESKY(c.unit, c.pattern(), c.s.LHS, c.FACTOR);
  load_schedule_factor(c.schedule, c.FACTOR);
  for (auto _ : state) iterate(c, scheduled, TIMED_ITERATIONS);
  state.counters["per_iteration"] = benchmark::Counter(TIMED_ITERATIONS * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (scheduled)
    state.counters["bytes"] = benchmark::Counter(bytes_per_iteration(c) * TIMED_ITERATIONS * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  set_case_label(state, c);
}

void BM_IterationScheduled(benchmark::State& state) { iteration_benchmark(state, true); }
void BM_IterationStraightforward(benchmark::State& state) { iteration_benchmark(state, false); }

// ---- Whole solve -------------------------------------------------------------

void solve_benchmark(benchmark::State& state, bool scheduled) {
  Case& c = the_case(int(state.range(0)));
  Int count = 0;
  for (auto _ : state) c.solve(scheduled ? &c.schedule : nullptr, TOLERANCE, MAX_ITERATIONS, count);
  state.counters["iterations"] = count;
  set_case_label(state, c);
}

void BM_SolveScheduled(benchmark::State& state) { solve_benchmark(state, true); }
void BM_SolveStraightforward(benchmark::State& state) { solve_benchmark(state, false); }

#ifdef AQX2D_HAVE_EIGEN
void BM_EigenFactorization(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  EigenPreconditioner ic;
  ic.analyzePattern(c.A);
  for (auto _ : state) {
    ic.factorize(c.A);
    benchmark::DoNotOptimize(&ic);
  }
  set_case_label(state, c);
}

void BM_EigenIteration(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  EigenSolver cg;
  cg.setTolerance(0.0);
  cg.setMaxIterations(TIMED_ITERATIONS);
  cg.compute(c.A);
  Eigen::VectorXd x(c.s.N);
  for (auto _ : state) {
    x = cg.solve(c.b);
    benchmark::DoNotOptimize(x.data());
  }
  if (cg.iterations() != TIMED_ITERATIONS) std::fprintf(stderr, "Eigen ran %d iterations\n", int(cg.iterations()));
  state.counters["per_iteration"] = benchmark::Counter(TIMED_ITERATIONS * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  set_case_label(state, c);
}

void BM_EigenSolve(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  Eigen::VectorXd x(c.s.N);
  for (auto _ : state) {
    EigenSolver cg;
    cg.setTolerance(0.0);
    cg.setMaxIterations(c.eigen_iterations);
    cg.compute(c.A);
    x = cg.solve(c.b);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["iterations"] = c.eigen_iterations;
  set_case_label(state, c);
}
#endif

#define MESHES ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FactorizationScheduled) MESHES;
BENCHMARK(BM_FactorizationStraightforward) MESHES;
BENCHMARK(BM_IterationScheduled) MESHES;
BENCHMARK(BM_IterationStraightforward) MESHES;
BENCHMARK(BM_SolveScheduled) MESHES;
BENCHMARK(BM_SolveStraightforward) MESHES;
#ifdef AQX2D_HAVE_EIGEN
BENCHMARK(BM_EigenFactorization) MESHES;
BENCHMARK(BM_EigenIteration) MESHES;
BENCHMARK(BM_EigenSolve) MESHES;
#endif

// Keeps each benchmark's time (the median of the repetitions when there are
// several, else the run's own), to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string key = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        seconds[key] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Iteration && !seconds.count(key)) {
        seconds[key] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace aqx2d::bench

int main(int argc, char** argv) {
  using namespace aqx2d::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef AQX2D_HAVE_EIGEN
  std::printf("\nRatios to Eigen (goal: factorization <= 0.2, iteration <= 0.8, solve <= 0.6)\n");
  for (int m = 0; m < 2; ++m) {
    auto get = [&](const char* name) {
      auto it = reporter.seconds.find(std::string(name) + "/" + std::to_string(m));
      return it == reporter.seconds.end() ? 0.0 : it->second;
    };
    auto ratio = [&](const char* ours, const char* eigen) {
      const double a = get(ours), b = get(eigen);
      return a > 0 && b > 0 ? std::to_string(a / b).substr(0, 5) : std::string("  -  ");
    };
    std::printf("  %-10s factorization %s (straightforward %s), iteration %s (straightforward %s), solve %s "
                "(straightforward %s)\n",
                m == 0 ? "structured" : "delaunay", ratio("BM_FactorizationScheduled", "BM_EigenFactorization").c_str(),
                ratio("BM_FactorizationStraightforward", "BM_EigenFactorization").c_str(),
                ratio("BM_IterationScheduled", "BM_EigenIteration").c_str(),
                ratio("BM_IterationStraightforward", "BM_EigenIteration").c_str(),
                ratio("BM_SolveScheduled", "BM_EigenSolve").c_str(),
                ratio("BM_SolveStraightforward", "BM_EigenSolve").c_str());
  }
#endif
  benchmark::Shutdown();
  return 0;
}
