// The linear solver on the system of one step of five meshes (structured and
// random Delaunay, 20,000 and 100,000 nodes, and a 100,000-node grid whose
// cells alternate their diagonal, numbered row by row, penalty rows on the
// left side): the factorization, one conjugate-gradient iteration
// and the whole solve, by the straightforward kernels, by the scheduled ones
// and, when available, by Eigen's conjugate gradient with its incomplete
// Cholesky (natural ordering) on the full symmetric matrix. One thread.
//
// Iterations are timed at a fixed count (TOLCG = 0). Eigen's whole solve runs
// the smallest iteration count that brings the masked residual of its
// solution down to the one the solver reaches at TOLCG; its own stopping test
// counts the penalty rows and would stop far too early.
//
// Beside them: the bytes a scheduled iteration moves (each array counted once
// per pass that reads or writes it, twice when it does both) over its time,
// and a triad a(i) = b(i) + s c(i) (24 bytes per element) in memory and at the
// working-set size of each mesh, measured in the same run. BM_IterationForm
// runs the iteration with each form of the product, also on structured grids
// with a share of their cells cut the other way, which is what the choice of
// form at start-up rests on.
#include <benchmark/benchmark.h>

#include <algorithm>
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

constexpr Real SPACING = 10.0;
constexpr Real TRANSMISSIVITY = 1.0e-3;
constexpr Real STORATIVITY = 1.0e-3;
constexpr Real STEP = 3600.0;
constexpr Real TOLERANCE = 1.0e-9;
constexpr Int MAX_ITERATIONS = 5000;
constexpr Int TIMED_ITERATIONS = 50;

// The meshes: the four of the comparison, the grid whose cells alternate
// their diagonal (rows of 5 and 9 terms in turn) at 100,000 nodes, then the
// structured 20,000-node grid with 2 %, 10 % and 30 % of its cells cut the
// other way.
struct MeshKind {
  const char* name;
  Int nx, ny;
  bool delaunay;
  double flipped;
  bool alternating = false;
};
constexpr MeshKind MESHES[] = {
    {"structured 20k", 160, 125, false, 0.0}, {"delaunay 20k", 160, 125, true, 0.0},
    {"structured 100k", 400, 250, false, 0.0}, {"delaunay 100k", 400, 250, true, 0.0},
    {"alternating 100k", 400, 250, false, 0.0, true},
    {"2 % flipped 20k", 160, 125, false, 0.02}, {"10 % flipped 20k", 160, 125, false, 0.10},
    {"30 % flipped 20k", 160, 125, false, 0.30},
    {"delaunay 1M", 1000, 1000, true, 0.0},
};
constexpr int COMPARED_MESHES = 5;
constexpr int ALL_MESHES = 8;  // those of BM_IterationForm
constexpr int LARGE_MESH = 8;  // a 1,000,000-node Delaunay mesh, by BM_IterationLarge alone

#ifdef AQX2D_HAVE_EIGEN
using EigenMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using EigenPreconditioner = Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::NaturalOrdering<int>>;
using EigenSolver = Eigen::ConjugateGradient<EigenMatrix, Eigen::Lower | Eigen::Upper, EigenPreconditioner>;
#endif

// One benchmark system with everything the solves need.
struct Case {
  std::string name;
  BenchSystem s;
  SolverSchedule schedule;           // the product in the form chosen from the pattern
  SolverSchedule form_schedule[2];   // in row order, by grouped rows (built on demand)
  std::vector<Real> FACTOR, HEAD_NEW, PCG_WORK, W;
  OutputUnit unit;
  Int iterations = 0;            // the solver's count at TOLERANCE
  Real real_residual = 0.0;      // and its recomputed masked residual
  double mean_row_run = 0.0;     // consecutive rows of the same length, on average
#ifdef AQX2D_HAVE_EIGEN
  bool eigen_ready = false;
  EigenMatrix A;
  Eigen::VectorXd b;
  Int eigen_iterations = 0;      // Eigen's count to the same masked residual
  Real eigen_residual = 0.0;
#endif

  MatrixPattern pattern() const { return {s.N, s.NTERM, RowStarts(s.ROW_START), ColumnIndices(s.COLUMN_INDEX)}; }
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
  SolverSchedule& schedule_in_form(ProductForm form) {
    SolverSchedule& sc = form_schedule[form == ProductForm::ROW_ORDER ? 0 : 1];
    if (sc.N == 0) build_solver_schedule(pattern(), sc, form);
    return sc;
  }
#ifdef AQX2D_HAVE_EIGEN
  Real eigen_masked_residual(EigenSolver& cg, Int count) {
    cg.setMaxIterations(count);
    Eigen::VectorXd x = cg.solve(b);
    std::vector<Real> x1(std::size_t(s.N) + 1, 0.0);
    for (Int i = 1; i <= s.N; ++i) x1[i] = x[i - 1];
    return masked_residual(x1);
  }
  void prepare_eigen();
#endif
};

template <class T>
double vector_bytes(const std::vector<T>& v) {
  return double(v.size() * sizeof(T));
}

// The memory the schedule holds, all of it sized at start-up.
double schedule_bytes(const SolverSchedule& sc) {
  double bytes = vector_bytes(sc.KEPT_ROW);
  for (const TriangularSweep* s : {&sc.FORWARD, &sc.BACKWARD})
    bytes += vector_bytes(s->ROW) + vector_bytes(s->DIAGONAL) +
             vector_bytes(s->TERM_CURSOR) + vector_bytes(s->TERM) + vector_bytes(s->OFFSET) +
             vector_bytes(s->WIDE_COLUMN) + vector_bytes(s->RUNS);
  const ProductPlan& p = sc.PRODUCT;
  return bytes + vector_bytes(p.ROW) + vector_bytes(p.TERM_POSITION) + vector_bytes(p.TERM) + vector_bytes(p.OFFSET) +
         vector_bytes(p.WIDE_COLUMN) + vector_bytes(p.RUNS);
}

const char* form_name(ProductForm form) { return form == ProductForm::ROW_ORDER ? "row order" : "grouped rows"; }

void make_case(Case& c, const MeshKind& kind) {
  c.name = kind.name;
  const BenchMesh mesh = kind.delaunay      ? delaunay_mesh(kind.nx, kind.ny, SPACING, 0.25, 7)
                         : kind.alternating ? grid_mesh(kind.nx, kind.ny, SPACING, SPACING, 0.0, false, 0)
                         : kind.flipped > 0.0 ? mixed_mesh(kind.nx, kind.ny, SPACING, kind.flipped, 11)
                                              : structured_mesh(kind.nx, kind.ny, SPACING);
  c.s = step_system(mesh, TRANSMISSIVITY, STORATIVITY, STEP, 20.0);
  const std::size_t n = std::size_t(c.s.N);
  c.FACTOR.assign(std::size_t(c.s.NTERM) + 1, 0.0);
  c.HEAD_NEW.assign(n + 1, 0.0);
  c.PCG_WORK.assign(5 * n + 1, 0.0);
  c.W.assign(n + 1, 0.0);
  Int runs = 0;
  for (Int i = 1, previous = -1; i <= c.s.N; ++i) {
    const Int length = c.s.ROW_START[i + 1] - c.s.ROW_START[i];
    runs += length != previous;
    previous = length;
  }
  c.mean_row_run = double(c.s.N) / runs;
  build_solver_schedule(c.pattern(), c.schedule);
  c.solve(&c.schedule, TOLERANCE, MAX_ITERATIONS, c.iterations);
  c.real_residual = c.masked_residual(c.HEAD_NEW);
  std::vector<Real> head = c.HEAD_NEW;
  Int reference_count = 0;
  c.solve(nullptr, TOLERANCE, MAX_ITERATIONS, reference_count);
  const bool identical = reference_count == c.iterations &&
                         std::memcmp(head.data(), c.HEAD_NEW.data(), sizeof(Real) * (n + 1)) == 0;
  std::printf("%s: N = %d, NT = %d, NTERM = %d, NP = %d, levels forward %d, backward %d; rows of one length "
              "%.1f on average in row order: product %s; the schedule holds %.2f MB\n",
              c.name.c_str(), c.s.N, mesh.NT, c.s.NTERM, c.s.NP, c.schedule.FORWARD.LEVELS,
              c.schedule.BACKWARD.LEVELS, c.mean_row_run, form_name(c.schedule.PRODUCT.FORM),
              schedule_bytes(c.schedule) / 1e6);
  std::printf("  solver at TOLCG %.0e: %d iterations, masked real residual %.3e; scheduled = straightforward "
              "bit for bit: %s\n  record: %s",
              TOLERANCE, c.iterations, c.real_residual, identical ? "yes" : "NO", c.unit.memory().c_str());
  std::fflush(stdout);
}

#ifdef AQX2D_HAVE_EIGEN
void Case::prepare_eigen() {
  if (eigen_ready) return;
  eigen_ready = true;
  std::vector<Eigen::Triplet<double, int>> t;
  t.reserve(2 * std::size_t(s.NTERM));
  for (Int i = 1; i <= s.N; ++i)
    for (Int k = s.ROW_START[i]; k < s.ROW_START[i + 1]; ++k) {
      const Int j = s.COLUMN_INDEX[k];
      t.emplace_back(i - 1, j - 1, s.LHS[k]);
      if (j != i) t.emplace_back(j - 1, i - 1, s.LHS[k]);
    }
  A.resize(s.N, s.N);
  A.setFromTriplets(t.begin(), t.end());
  A.makeCompressed();
  b.resize(s.N);
  for (Int i = 1; i <= s.N; ++i) b[i - 1] = s.RHS[i];
  EigenSolver cg;
  cg.setTolerance(0.0);
  cg.compute(A);
  // The smallest count that reaches the solver's masked residual.
  Int lo = 0, hi = 1;
  while (eigen_masked_residual(cg, hi) > real_residual && hi < MAX_ITERATIONS) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const Int mid = (lo + hi) / 2;
    (eigen_masked_residual(cg, mid) > real_residual ? lo : hi) = mid;
  }
  eigen_iterations = hi;
  eigen_residual = eigen_masked_residual(cg, hi);
  std::printf("%s, Eigen: %d iterations to masked real residual %.3e (its own estimate %.3e)\n", name.c_str(),
              eigen_iterations, eigen_residual, cg.error());
  std::fflush(stdout);
}
#endif

Case& the_case(int which) {
  static std::unique_ptr<Case> cases[LARGE_MESH + 1];
  if (!cases[which]) {
    cases[which] = std::make_unique<Case>();
    make_case(*cases[which], MESHES[which]);
  }
  return *cases[which];
}

// ---- Bytes per iteration -------------------------------------------------------

// The bytes of a run list and of the columns of its terms: 16-bit offsets
// (one list for a run of shared offsets), column numbers for the wide runs.
double column_bytes(const std::vector<ScheduleRun>& runs, const std::vector<ColumnOffset>& offset,
                    const std::vector<Int>& wide_column) {
  return double(runs.size() * sizeof(ScheduleRun) + (offset.size() - 1) * sizeof(ColumnOffset) +
                (wide_column.size() - 1) * sizeof(Int));
}

// One substitution: the rows, the diagonal and the other terms, their columns.
double sweep_matrix_bytes(const TriangularSweep& s, double n) {
  return n * (sizeof(Int) + sizeof(Real)) + double(s.TERM.size() - 1) * sizeof(Real) +
         column_bytes(s.RUNS, s.OFFSET, s.WIDE_COLUMN);
}

// A scheduled iteration (after the first), pass by pass as
// conjugate_gradient_scheduled makes them. Vectors: 8 N bytes per read or
// write; the row marks N bytes.
double bytes_per_iteration(const SolverSchedule& sc, const Case& c) {
  const double n = c.s.N, nterm = c.s.NTERM, v = 8.0 * n;
  const ProductPlan& plan = sc.PRODUCT;
  double bytes = 0.0;
  const double columns = column_bytes(plan.RUNS, plan.OFFSET, plan.WIDE_COLUMN);
  if (plan.FORM == ProductForm::ROW_ORDER) {
    // LHS in place and the columns; P read and written, Z, x read and
    // written, Q written, R read.
    bytes += 8.0 * nterm + columns + 7 * v;
  } else {
    // x and P read and written, Z; the rows and their terms, P, Q written;
    // P, R, Q for P.R and P.Q.
    bytes += 5 * v;
    bytes += n * sizeof(Int) + double(plan.TERM.size() - 1) * sizeof(Real) + columns + 2 * v;
    bytes += 3 * v;
  }
  bytes += sweep_matrix_bytes(sc.FORWARD, n) + 4 * v;   // R read and written, Q, Z written
  bytes += sweep_matrix_bytes(sc.BACKWARD, n) + 2 * v;  // Z read and written
  bytes += 3 * v + n;                                   // Q, Z, R and the row marks
  return bytes;
}

// Every byte an iteration touches, once: the matrix arrays it reads and the
// vectors x, Z, Q, R, P and the row marks.
double working_set_bytes(const SolverSchedule& sc, const Case& c) {
  const double n = c.s.N;
  const ProductPlan& plan = sc.PRODUCT;
  double matrix = sweep_matrix_bytes(sc.FORWARD, n) + sweep_matrix_bytes(sc.BACKWARD, n);
  const double columns = column_bytes(plan.RUNS, plan.OFFSET, plan.WIDE_COLUMN);
  if (plan.FORM == ProductForm::ROW_ORDER) {
    matrix += 8.0 * c.s.NTERM + columns;
  } else {
    matrix += n * sizeof(Int) + double(plan.TERM.size() - 1) * sizeof(Real) + columns;
  }
  return matrix + 5 * 8.0 * n + n;
}

void set_case_label(benchmark::State& state, const Case& c) { state.SetLabel(c.name); }

// ---- Factorization -----------------------------------------------------------

// The factorization as the scheduled solve does it: the factor, then its
// copy into the schedule's visiting orders and the matrix's into the product.
void BM_FactorizationScheduled(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  for (auto _ : state) {
    c.reset_unit();
    INCOMPLETE_CHOLESKY(c.unit, c.pattern(), c.s.LHS, c.FACTOR);
    load_schedule_factor(c.schedule, c.pattern(), c.FACTOR);
    load_schedule_matrix(c.schedule, c.s.LHS);
    benchmark::DoNotOptimize(c.schedule.BACKWARD.TERM.data());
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

void iterate(Case& c, SolverSchedule* sc, Int count, bool threaded = false) {
  SolverControl control{.ITMXCG = count, .TOLCG = 0.0};
  if (sc != nullptr) {
    apply_preconditioner_scheduled(c.HEAD_NEW, c.s.RHS, *sc);
    if (threaded) {
      conjugate_gradient_threaded(c.system(), control, c.HEAD_NEW, c.work(), *sc);
    } else {
      conjugate_gradient_scheduled(c.system(), control, c.HEAD_NEW, c.work(), *sc);
    }
  } else {
    APPLY_PRECONDITIONER(c.HEAD_NEW, c.s.RHS, c.pattern(), c.FACTOR);
    CONJUGATE_GRADIENT(c.system(), c.FACTOR, control, c.HEAD_NEW, c.work());
  }
  const Int done = control.ITERATION_COUNT;
  if (done != count) std::fprintf(stderr, "unexpected iteration count %d\n", done);
}

void iteration_benchmark(benchmark::State& state, Case& c, SolverSchedule* sc, bool threaded = false) {
  c.reset_unit();
  INCOMPLETE_CHOLESKY(c.unit, c.pattern(), c.s.LHS, c.FACTOR);
  if (sc != nullptr) {
    load_schedule_factor(*sc, c.pattern(), c.FACTOR);
    load_schedule_matrix(*sc, c.s.LHS);
  }
  for (auto _ : state) iterate(c, sc, TIMED_ITERATIONS, threaded);
  const double iterations = TIMED_ITERATIONS * double(state.iterations());
  state.counters["per_iteration"] =
      benchmark::Counter(iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (sc != nullptr)
    state.counters["bytes"] = benchmark::Counter(bytes_per_iteration(*sc, c) * iterations, benchmark::Counter::kIsRate);
  set_case_label(state, c);
}

void BM_IterationScheduled(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  iteration_benchmark(state, c, &c.schedule);
}

void BM_IterationStraightforward(benchmark::State& state) {
  iteration_benchmark(state, the_case(int(state.range(0))), nullptr);
}

// Arg 0: row order, 1: grouped rows.
void BM_IterationForm(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  const ProductForm form = state.range(1) == 0 ? ProductForm::ROW_ORDER : ProductForm::GROUPED_ROWS;
  iteration_benchmark(state, c, &c.schedule_in_form(form));
  state.SetLabel(c.name + ", " + form_name(form));
}

// The 1,000,000-node Delaunay mesh: its rows no longer fit the grouped
// product's memory, the product runs in row order. Arg 0: one thread, as
// BM_IterationScheduled; K > 0: K threads, as BM_IterationThreaded.
void BM_IterationLarge(benchmark::State& state) {
  Case& c = the_case(LARGE_MESH);
  const Int K = Int(state.range(0));
  if (K == 0) {
    iteration_benchmark(state, c, &c.schedule);
    return;
  }
  ThreadTeam team(K);
  SolverSchedule sc;
  build_solver_schedule(c.pattern(), sc, ProductForm::CHOSEN_FROM_PATTERN, K);
  build_thread_plan(sc, team);
  iteration_benchmark(state, c, &sc, true);
  state.SetLabel(c.name + ", " + std::to_string(K) + " threads");
}

// Args: mesh, K. The iteration shared among K threads (--threads K): the
// schedule built for K threads, its plan, TIMED_ITERATIONS iterations after
// the start, as BM_IterationScheduled times them.
void BM_IterationThreaded(benchmark::State& state) {
  Case& c = the_case(int(state.range(0)));
  const Int K = Int(state.range(1));
  ThreadTeam team(K);
  SolverSchedule sc;
  build_solver_schedule(c.pattern(), sc, ProductForm::CHOSEN_FROM_PATTERN, K);
  build_thread_plan(sc, team);
  c.reset_unit();
  INCOMPLETE_CHOLESKY(c.unit, c.pattern(), c.s.LHS, c.FACTOR);
  load_schedule_factor(sc, c.pattern(), c.FACTOR);
  load_schedule_matrix(sc, c.s.LHS);
  for (auto _ : state) {
    SolverControl control{.ITMXCG = TIMED_ITERATIONS, .TOLCG = 0.0};
    apply_preconditioner_scheduled(c.HEAD_NEW, c.s.RHS, sc);
    conjugate_gradient_threaded(c.system(), control, c.HEAD_NEW, c.work(), sc);
  }
  const double iterations = TIMED_ITERATIONS * double(state.iterations());
  state.counters["per_iteration"] =
      benchmark::Counter(iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(c.name + ", " + std::to_string(K) + " threads");
}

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
  c.prepare_eigen();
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
  c.prepare_eigen();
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
  c.prepare_eigen();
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

// ---- Triad -------------------------------------------------------------------

constexpr double IN_MEMORY_BYTES = 3.0 * 64e6;  // far beyond the last-level cache

// a(i) = b(i) + s c(i) over three arrays of `bytes` in all; 24 bytes per element.
// Arg -1: in memory; m >= 0: the working-set size of mesh m's iteration.
void BM_Triad(benchmark::State& state) {
  const int which = int(state.range(0));
  double bytes = IN_MEMORY_BYTES;
  if (which >= 0) {
    Case& c = the_case(which);
    bytes = working_set_bytes(c.schedule, c);
    state.SetLabel("working set of " + c.name);
  } else {
    state.SetLabel("in memory");
  }
  const std::size_t n = std::size_t(bytes / 24.0);
  std::vector<Real> a(n, 0.0), b(n, 1.0), c(n, 2.0);
  const Real s = 0.5;
  for (auto _ : state) {
    Real* __restrict pa = a.data();
    const Real* __restrict pb = b.data();
    const Real* __restrict pc = c.data();
    for (std::size_t i = 0; i < n; ++i) pa[i] = pb[i] + s * pc[i];
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.counters["bandwidth"] = benchmark::Counter(24.0 * double(n) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["MB"] = 24.0 * double(n) / 1e6;
}

#define COMPARED ->DenseRange(0, COMPARED_MESHES - 1)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Triad)->DenseRange(-1, COMPARED_MESHES - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactorizationScheduled) COMPARED;
BENCHMARK(BM_FactorizationStraightforward) COMPARED;
BENCHMARK(BM_IterationScheduled) COMPARED;
BENCHMARK(BM_IterationStraightforward) COMPARED;
BENCHMARK(BM_SolveScheduled) COMPARED;
BENCHMARK(BM_SolveStraightforward) COMPARED;
#ifdef AQX2D_HAVE_EIGEN
BENCHMARK(BM_EigenFactorization) COMPARED;
BENCHMARK(BM_EigenIteration) COMPARED;
BENCHMARK(BM_EigenSolve) COMPARED;
#endif
BENCHMARK(BM_IterationThreaded)->ArgsProduct({{2, 3}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IterationLarge)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IterationLarge)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IterationForm)->ArgsProduct({benchmark::CreateDenseRange(0, ALL_MESHES - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time (the median of the repetitions when there are
// several, else the run's own), to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  std::map<std::string, double> bandwidth;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string key = r.run_name.function_name + "/" + r.run_name.args;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && !seconds.count(key))) {
        seconds[key] = r.GetAdjustedRealTime() / 1e3;  // the benchmarks report milliseconds
        const auto it = r.counters.find("bandwidth");
        if (it != r.counters.end()) bandwidth[key] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double get(const std::string& key) const {
    const auto it = seconds.find(key);
    return it == seconds.end() ? 0.0 : it->second;
  }
};

std::string ratio(double a, double b) {
  char text[32];
  if (a > 0 && b > 0) {
    std::snprintf(text, sizeof text, "%.3f", a / b);
  } else {
    std::snprintf(text, sizeof text, "  -  ");
  }
  return text;
}

void print_summary(const RatioReporter& reporter) {
  std::printf("\nPer mesh (medians): one iteration and the whole solve, scheduled against straightforward and "
              "Eigen; bytes per iteration over its time against the triad\n");
  const auto tri = reporter.bandwidth.find("BM_Triad/-1");
  const double memory = tri == reporter.bandwidth.end() ? 0.0 : tri->second;
  for (int m = 0; m < COMPARED_MESHES; ++m) {
    const std::string arg = "/" + std::to_string(m);
    const double it = reporter.get("BM_IterationScheduled" + arg) / TIMED_ITERATIONS;
    const double it_sf = reporter.get("BM_IterationStraightforward" + arg) / TIMED_ITERATIONS;
    const double solve = reporter.get("BM_SolveScheduled" + arg);
    const double solve_sf = reporter.get("BM_SolveStraightforward" + arg);
#ifdef AQX2D_HAVE_EIGEN
    const double it_eigen = reporter.get("BM_EigenIteration" + arg) / TIMED_ITERATIONS;
    const double solve_eigen = reporter.get("BM_EigenSolve" + arg);
    const double fact = reporter.get("BM_FactorizationScheduled" + arg);
    const double fact_eigen = reporter.get("BM_EigenFactorization" + arg);
#else
    const double it_eigen = 0.0, solve_eigen = 0.0, fact = 0.0, fact_eigen = 0.0;
#endif
    if (it <= 0.0) continue;
    const Case& c = the_case(m);
    const double bytes = bytes_per_iteration(c.schedule, c);
    const auto ws = reporter.bandwidth.find("BM_Triad" + arg);
    const double at_size = ws == reporter.bandwidth.end() ? 0.0 : ws->second;
    std::printf("  %-16s iteration %.4f ms: %s x straightforward, %s x Eigen; solve %.2f ms: %s x straightforward, "
                "%s x Eigen; factorization %s x Eigen\n",
                c.name.c_str(), 1e3 * it, ratio(it, it_sf).c_str(), ratio(it, it_eigen).c_str(), 1e3 * solve,
                ratio(solve, solve_sf).c_str(), ratio(solve, solve_eigen).c_str(), ratio(fact, fact_eigen).c_str());
    std::printf("  %-16s %.2f MB per iteration, %.1f GB/s; triad %.1f GB/s at the working set (%.1f MB), %.1f GB/s "
                "in memory: time / (bytes / triad) = %s (working set), %s (memory)\n",
                "", bytes / 1e6, bytes / it / 1e9, at_size / 1e9, working_set_bytes(c.schedule, c) / 1e6,
                memory / 1e9, ratio(it, bytes / at_size).c_str(), ratio(it, bytes / memory).c_str());
  }
  std::printf("\nProduct forms, one iteration (medians): row order / grouped rows\n");
  for (int m = 0; m < ALL_MESHES; ++m) {
    const std::string arg = "/" + std::to_string(m);
    const double row = reporter.get("BM_IterationForm" + arg + "/0");
    const double grouped = reporter.get("BM_IterationForm" + arg + "/1");
    if (row <= 0.0 || grouped <= 0.0) continue;
    const Case& c = the_case(m);
    std::printf("  %-16s rows of one length %5.1f on average: %.4f / %.4f ms = %s (chosen: %s)\n", c.name.c_str(),
                c.mean_row_run, 1e3 * row / TIMED_ITERATIONS, 1e3 * grouped / TIMED_ITERATIONS,
                ratio(row, grouped).c_str(), form_name(c.schedule.PRODUCT.FORM));
  }
}

}  // namespace
}  // namespace aqx2d::bench

int main(int argc, char** argv) {
  using namespace aqx2d::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
