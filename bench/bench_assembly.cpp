// Phases 1-5 of the step routine on a structured 400 x 250 node grid (100,000
// nodes, 198,702 triangles, numbered row by row), each phase timed on its
// own, then phases 1-5 in a row and the whole step with its solve. The left
// column of 250 nodes carries Dirichlet heads, the right one Neumann fluxes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "common/helpers.hpp"
#include "common/model.hpp"
#include "discretization/discretization.hpp"
#include "io/output_unit.hpp"

namespace {

using namespace aqx2d;

// Times the phases of a time step on one shared model, built on first use and kept until the
// program exits. The benchmarks go through the methods of Grid, which hand views of the model's
// arrays to the library routines, so the matrices and right-hand side left by one benchmark are
// what the next one finds. A benchmark of phase 3, 4 or 5 therefore runs the phases before it
// once, untimed, ahead of its loop.
constexpr Int NX = 400;
constexpr Int NY = 250;

// The model of the benchmark, built once through the start-up routines.
struct Grid {
  Model m;
  OutputUnit listing;

  Grid() {
    listing.open_in_memory(6);
    m.N = NX * NY;
    m.N1 = 7;
    m.NZONE = 3;
    m.X.assign(std::size_t(m.N) + 1, 0.0);
    m.Y.assign(std::size_t(m.N) + 1, 0.0);
    // Node numbers start at 1 and i runs fastest: (0, 0) is 1, (399, 0) is 400, (0, 1) is 401 and
    // (399, 249) is 100,000.
    auto node = [](Int i, Int j) { return j * NX + i + 1; };
    for (Int j = 0; j < NY; ++j) {
      for (Int i = 0; i < NX; ++i) {
        // The shift in x depends on j alone and the shift in y on i alone, so cells stay
        // parallelograms of area close to 80 and no triangle degenerates.
        m.X[std::size_t(node(i, j))] = 10.0 * i + 1.5 * std::sin(0.37 * j);
        m.Y[std::size_t(node(i, j))] = 8.0 * j + 1.2 * std::cos(0.23 * i);
      }
    }
    // Slot 0 is padding for 1-based indexing; each triangle then adds four entries, its three
    // nodes and its zone.
    m.ELEMENT_NODES.assign(1, 0);
    for (Int j = 0; j + 1 < NY; ++j) {
      for (Int i = 0; i + 1 < NX; ++i) {
        // Zones come in blocks of 50 by 40 cells and stay within 1 to 3: cell (120, 90) gives 2 +
        // 2 = 4, 4 % 3 = 1, zone 2.
        const Int zone = 1 + (i / 50 + j / 40) % 3;
        const Int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
        // The diagonal alternates like a chessboard, so interior nodes have 8 or 4 neighbours in
        // turn and row lengths vary. Both cuts list the nodes counterclockwise.
        if ((i + j) % 2 == 0) {
          m.ELEMENT_NODES.insert(m.ELEMENT_NODES.end(), {a, b, c, zone, a, c, d, zone});
        } else {
          m.ELEMENT_NODES.insert(m.ELEMENT_NODES.end(), {a, b, d, zone, b, c, d, zone});
        }
      }
    }
    m.NT = Int((m.ELEMENT_NODES.size() - 1) / 4);
    m.CONDUCTIVITY_X = {0.0, 1.0e-4, 3.0e-3, 5.0e-5};
    m.CONDUCTIVITY_Y = {0.0, 2.0e-5, 1.0e-3, 5.0e-5};
    m.SPECIFIC_STORAGE = {0.0, 1.0e-4, 5.0e-5, 2.0e-4};
    m.THICKNESS.assign(std::size_t(m.NT) + 1, 20.0);
    m.HEAD_OLD.assign(std::size_t(m.N) + 1, 0.0);
    for (Int n = 1; n <= m.N; ++n) m.HEAD_OLD[std::size_t(n)] = 100.0 - 0.01 * m.X[std::size_t(n)];
    m.NP = NY;
    m.NQ = NY;
    m.DIRICHLET_NODES.assign(1, 0);
    m.NEUMANN_NODES.assign(1, 0);
    for (Int j = 0; j < NY; ++j) {
      m.DIRICHLET_NODES.push_back(node(0, j));
      m.NEUMANN_NODES.push_back(node(NX - 1, j));
    }
    // Has to precede the two loops below, which store into arrays not sized until here.
    size_run_arrays(m);
    for (Int i = 1; i <= m.NP; ++i) m.DIRICHLET_VALUES[std::size_t(i)] = 100.0;
    for (Int i = 1; i <= m.NQ; ++i) m.NEUMANN_VALUES[std::size_t(i)] = -1.0e-3;
    // NTERM is first set here, and the matrices hold NTERM terms, so their sizing has to follow.
    BUILD_PATTERN(mesh_of(m), m.N1, listing, m.ROW_START, m.COLUMN_INDEX, m.NTERM);
    size_matrix_arrays(m);
    BUILD_TERM_INDEX(mesh_of(m), pattern_of(m), m.TERM_INDEX);
    AREBAS(mesh_of(m), listing, geometry_arrays_of(m));
    if (m.IRAD == 1) ELEMENT_MEAN(m.NT, m.ELEMENT_NODES, m.X, m.ELEMENT_CENTROID_X);
    BUILD_STORAGE_TEMPLATE(m.STORAGE_TEMPLATE, 0);
    m.TETAF = 1.0;
    m.TIME_LOOP.DELTAT = 3600.0;
    m.TIME_LOOP.NSTEP = 2;
    m.SOLVER_CONTROL.ITMXCG = 2000;
    m.SOLVER_CONTROL.TOLCG = 1.0e-9;
    std::printf("grid %d x %d: N = %d, NT = %d, NTERM = %d\n", NX, NY, m.N, m.NT, m.NTERM);
  }

  // Assembly adds to both matrices, so skipping this would carry the terms of an earlier pass into
  // the next.
  void zero() {
    ZERO_REALS(m.NTERM, m.STIFF);
    ZERO_REALS(m.NTERM, m.STORAGE_MATRIX);
  }
  void assemble() {
    ASSEMBLE_ELEMENT_MATRICES(mesh_of(m), m.IRAD, geometry_of(m), materials_of(m), m.STORAGE_TEMPLATE, m.STIFF,
                              m.STORAGE_MATRIX);
  }
  void rhs() {
    BUILD_RHS_WITHOUT_BC(pattern_of(m), m.TIME_LOOP.DELTAT, m.TETAF, m.HEAD_OLD, m.STIFF, m.STORAGE_MATRIX, m.RHS);
  }
  // Combines the two matrices into STIFF, which boundary() then modifies. rhs() needs the
  // uncombined matrices and must run first.
  void lhs() { BUILD_GLOBAL_LHS(m.NTERM, m.TETAF, m.TIME_LOOP.DELTAT, m.STIFF, m.STORAGE_MATRIX); }
  void boundary() {
    COPY_REALS(m.N, m.RHS_WITHOUT_BC, m.RHS);
    APPLY_BOUNDARY_CONDITIONS(boundary_conditions_of(m), m.TIME_LOOP.NSTEP, pattern_of(m), m.STIFF, m.RHS,
                              m.DIRICHLET_SAVED_DIAGONAL, BIG_NUMBER);
  }
};

Grid& grid() {
  static const std::unique_ptr<Grid> g = std::make_unique<Grid>();
  return *g;
}

void BM_Phase1_ZeroMatrices(benchmark::State& state) {
  Grid& g = grid();
  for (auto _ : state) {
    g.zero();
    benchmark::DoNotOptimize(g.m.STIFF.data());
  }
  state.SetItemsProcessed(state.iterations() * g.m.NTERM);
  // Two 8-byte reals are cleared per term.
  state.SetBytesProcessed(state.iterations() * g.m.NTERM * 16);
}

void BM_Phase2_AssembleElementMatrices(benchmark::State& state) {
  Grid& g = grid();
  g.zero();
  for (auto _ : state) {
    g.assemble();  // adds on top of the previous pass: the same work
    benchmark::DoNotOptimize(g.m.STIFF.data());
  }
  state.SetItemsProcessed(state.iterations() * g.m.NT);
}

void BM_Phase3_BuildRhsWithoutBc(benchmark::State& state) {
  Grid& g = grid();
  g.zero();
  g.assemble();
  for (auto _ : state) {
    g.rhs();
    benchmark::DoNotOptimize(g.m.RHS.data());
  }
  state.SetItemsProcessed(state.iterations() * g.m.NTERM);
}

void BM_Phase4_BuildGlobalLhs(benchmark::State& state) {
  Grid& g = grid();
  g.zero();
  g.assemble();
  // STIFF is not restored between passes: its values change but the number of terms handled does
  // not.
  for (auto _ : state) {
    g.lhs();
    benchmark::DoNotOptimize(g.m.STIFF.data());
  }
  state.SetItemsProcessed(state.iterations() * g.m.NTERM);
  // Per term, two 8-byte reals are read and one is written.
  state.SetBytesProcessed(state.iterations() * g.m.NTERM * 24);
}

void BM_Phase5_BoundaryConditions(benchmark::State& state) {
  Grid& g = grid();
  g.zero();
  g.assemble();
  g.rhs();
  g.lhs();
  for (auto _ : state) {
    g.boundary();
    benchmark::DoNotOptimize(g.m.RHS.data());
  }
  // The copy handles N values and the conditions NP + NQ nodes: 100,000 + 250 + 250 = 100,500
  // items.
  state.SetItemsProcessed(state.iterations() * (g.m.N + g.m.NP + g.m.NQ));
}

void BM_Phases1To5(benchmark::State& state) {
  Grid& g = grid();
  for (auto _ : state) {
    g.zero();
    g.assemble();
    g.rhs();
    g.lhs();
    g.boundary();
    benchmark::DoNotOptimize(g.m.RHS.data());
  }
}

void BM_WholeStep(benchmark::State& state) {
  Grid& g = grid();
  OutputUnit listing;
  listing.open_in_memory(6);
  // The library may call this function several times with growing iteration counts; clearing the
  // times keeps the averages below to the current call.
  g.m.PHASE_CPU.fill(0.0f);
  Int steps = 0;
  for (auto _ : state) {
    ASSEMBLE_AND_SOLVE_STEP(g.m, listing);
    ++steps;
  }
  // This is the count of the last solve, not an average over the steps.
  state.counters["iterations_per_solve"] = double(g.m.SOLVER_CONTROL.ITERATION_COUNT);
  // Slots 1 to 6 are used; seconds become milliseconds per step.
  for (Int p = 1; p <= 6; ++p) {
    state.counters["phase" + std::to_string(p) + "_ms"] = 1000.0 * double(g.m.PHASE_CPU[std::size_t(p)]) / steps;
  }
}

BENCHMARK(BM_Phase1_ZeroMatrices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phase2_AssembleElementMatrices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phase3_BuildRhsWithoutBc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phase4_BuildGlobalLhs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phase5_BoundaryConditions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phases1To5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
