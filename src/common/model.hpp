// The shared model data of one run, its capacity limits and constants.
//
// Array convention, used by every routine of the system: a 1-D array of n
// values is a std::vector of n + 1 entries indexed 1..n; entry 0 is unused
// and stays 0. A multi-dimensional array is stored flat, column-major, with
// the same 1-based flat index a column-major layout gives:
//   ELEMENT_NODES(k, e)  -> ELEMENT_NODES[k + 4*(e-1)]          k = 1..4
//   BASIS_B(i, e)        -> BASIS_B[i + 3*(e-1)]                i = 1..3
//   TERM_INDEX(i, j, e)  -> TERM_INDEX[i + 3*(j-1) + 9*(e-1)]
//   STORAGE_TEMPLATE(i, j) -> STORAGE_TEMPLATE[i + 3*(j-1)]
// Node, triangle and zone numbers are 1-based values, as read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace aqx2d {

using Int = std::int32_t;   // every integer of the model
using Real = double;        // every model real
using CpuTime = float;      // CPU times and the run report's figures

// Flat 1-based index helpers for the column-major arrays above.
constexpr std::size_t en_index(Int k, Int e) { return std::size_t(k) + 4 * (std::size_t(e) - 1); }
constexpr std::size_t b_index(Int i, Int e) { return std::size_t(i) + 3 * (std::size_t(e) - 1); }
constexpr std::size_t ti_index(Int i, Int j, Int e) {
  return std::size_t(i) + 3 * (std::size_t(j) - 1) + 9 * (std::size_t(e) - 1);
}
constexpr std::size_t st_index(Int i, Int j) { return std::size_t(i) + 3 * (std::size_t(j) - 1); }

// Capacity limits; each count is allowed up to and including its limit.
constexpr Int MAX_NODES = 100000;
constexpr Int MAX_TRIANGLES = 700000;
constexpr Int MAX_ZONES = 340;
constexpr Int MAX_OUTPUT_TIMES = 100;
constexpr Int MAX_OUTPUT_NODES = 100;
constexpr std::int64_t MAX_PATTERN = 3000000;
constexpr Int MAX_TERMS = 2500000;
constexpr Int MAX_DIRICHLET = 10000;
constexpr Int MAX_NEUMANN = 10000;

// Constants of the driver.
constexpr Real STEADY_STATE_THRESHOLD = 1.0E10;
constexpr Real BIG_NUMBER = 1.7E+38;
constexpr Real SMALL_NUMBER = 1.7E-38;
constexpr Real END_TOLERANCE = 0.001;

// The state of one boundary-condition time series (Dirichlet or Neumann).
struct BoundarySeries {
  Real TIME_BEFORE = 0.0;
  Real TIME_AFTER = 0.0;
  std::vector<Real> VALUES_BEFORE{0.0};  // COUNT values, 1-based
  std::vector<Real> VALUES_AFTER{0.0};   // COUNT values, 1-based
  Int SERIES_ENDED = 0;
};

// What the solves of a run reached, for the warning at its end: a solve has
// converged when its final residual norm is at or below TOLCG (a NaN never is).
struct ConvergenceTally {
  Int STEPS_SOLVED = 0;
  Int UNCONVERGED_STEPS = 0;        // steps whose solve ended above TOLCG or at NaN
  Int FIRST_UNCONVERGED_STEP = 0;   // NSTEP of the first of them
  Real LARGEST_RESIDUAL = 0.0;      // the largest final residual among them; NaN once one is NaN
  bool ALL_AT_ITERATION_LIMIT = true;  // every one of them used ITMXCG iterations
};

// ---- Level-scheduled kernels ------------------------------------------------
//
// The triangular solves are bound by the chain from one row to the next. A
// schedule, built once from the pattern, visits the rows level by level (a row
// comes after every row it waits for, rows of one level follow each other) and
// holds the factor rearranged in that visiting order. The forward substitution
// gathers each row's terms from the rows above it, in ascending source row and
// from 0.0, which are the additions the scatter of APPLY_PRECONDITIONER makes,
// in its order: every value agrees bit for bit with the straightforward kernels.
struct SolverSchedule {
  Int N = 0;  // 0: no schedule; the straightforward kernels run
  Int NTERM = 0;
  // Visit v = 1..N of the forward substitution occupies FORWARD_START(v) ..
  // FORWARD_START(v+1)-1: first the row i itself (FORWARD_SOURCE) with U(i,i),
  // then the terms U(r,i) of the rows r < i coupled with i, r ascending.
  std::vector<Int> FORWARD_START;     // N + 2
  std::vector<Int> FORWARD_SOURCE;    // NTERM + 1
  std::vector<Int> FORWARD_POSITION;  // NTERM + 1: the term's position in FACTOR
  std::vector<Real> FORWARD_FACTOR;   // NTERM + 1: loaded after each factorization
  // Visit v of the backward substitution: the row i (BACKWARD_COLUMN) with
  // U(i,i), then its off-diagonal terms from the last to the first.
  std::vector<Int> BACKWARD_START;     // N + 2
  std::vector<Int> BACKWARD_COLUMN;    // NTERM + 1
  std::vector<Int> BACKWARD_POSITION;  // NTERM + 1
  std::vector<Real> BACKWARD_FACTOR;   // NTERM + 1
  Int FORWARD_LEVELS = 0;
  Int BACKWARD_LEVELS = 0;
  // 1 for the rows that count in the residual norms, 0 for the Dirichlet
  // rows; set at each solve.
  std::vector<unsigned char> KEPT_ROW;  // N + 1
};

// Everything one run owns. Input arrays grow while they are read; every
// other array is sized once by `size_run_arrays` after the capacity check.
struct Model {
  // Run parameters (unit 5).
  Int IPRT1 = 0;
  Real TETAF = 0.0;
  Int LUMP = 0;
  Int IRAD = 0;
  Int ITMXCG = 0;
  Real TOLCG = 0.0;
  Real DELTAT = 0.0;
  Real DTMAX = 0.0;
  Real TMAX = 0.0;
  Real DTMAGA = 0.0;
  Real DTMAGM = 0.0;
  Int IPRT = 0;
  Int NPRT = 0;
  Int NR = 0;
  std::vector<Real> OUTPUT_TIMES{0.0};
  std::vector<Int> OUTPUT_NODES{0};

  // Mesh (unit 8), initial heads (12), zones (11), node lists (9, 10), thickness (13).
  Int NZONE = 0;
  Int N1 = 0;
  Int N = 0;
  Int NT = 0;
  std::vector<Int> ELEMENT_NODES{0};  // ELEMENT_NODES(1..4, e): three nodes, then the zone
  std::vector<Real> X{0.0};
  std::vector<Real> Y{0.0};
  std::vector<Real> HEAD_OLD{0.0};
  std::vector<Real> CONDUCTIVITY_X{0.0};
  std::vector<Real> CONDUCTIVITY_Y{0.0};
  std::vector<Real> SPECIFIC_STORAGE{0.0};
  Int NP = 0;
  Int NQ = 0;
  std::vector<Int> DIRICHLET_NODES{0};
  std::vector<Int> NEUMANN_NODES{0};
  std::vector<Real> THICKNESS{0.0};

  // Sparse pattern of the upper triangle, diagonal first in every row.
  Int NTERM = 0;
  std::vector<Int> ROW_START;     // N + 1
  std::vector<Int> COLUMN_INDEX;  // N x N1 slots while built, NTERM after
  std::vector<Int> TERM_INDEX;    // 9 per triangle

  // Geometry and mesh check.
  std::vector<Real> AREA;
  std::vector<Real> INVERSE_AREA;
  std::vector<Int> AREA_SIGN;
  std::vector<Real> BASIS_B;  // 3 per triangle
  std::vector<Real> BASIS_C;  // 3 per triangle
  std::vector<Real> NODE_AREA;
  std::vector<Int> ELEMENTS_PER_NODE;
  std::vector<Real> NODAL_STORAGE;

  // The linear system of a step.
  std::array<Real, 10> STORAGE_TEMPLATE{};  // STORAGE_TEMPLATE(i, j)
  std::vector<Real> STIFF;           // NTERM; holds LHS after the assembly
  std::vector<Real> STORAGE_MATRIX;  // NTERM; holds FACTOR during the solve
  std::vector<Real> HEAD_NEW;
  std::vector<Real> RHS;
  std::vector<Real> RHS_WITHOUT_BC;
  std::vector<Real> DIRICHLET_SAVED_DIAGONAL;  // NP
  std::vector<Real> PCG_WORK;                  // 5 x N, PCG_WORK[1..5N]
  SolverSchedule SOLVER_SCHEDULE;              // built once from the pattern

  // Boundary conditions.
  BoundarySeries DIRICHLET_SERIES;
  BoundarySeries NEUMANN_SERIES;
  std::vector<Real> DIRICHLET_VALUES;     // NP
  std::vector<Real> NEUMANN_VALUES;       // NQ
  std::vector<Real> DIRICHLET_FLUX;       // NP, positive when water enters
  std::vector<Real> PREV_DIRICHLET_FLUX;  // NP

  // Derived results.
  std::vector<Real> ELEMENT_CENTROID_X;
  std::vector<Real> ELEMENT_HEADS;
  std::vector<Real> ELEMENT_VELOCITY_X;
  std::vector<Real> ELEMENT_VELOCITY_Y;
  std::vector<Real> NODAL_VELOCITY_X;
  std::vector<Real> NODAL_VELOCITY_Y;

  // Time loop.
  Int NSTEP = 0;
  Real TIME = 0.0;
  Int ITERATION_COUNT = 0;
  Int TOTAL_ITERATIONS = 0;
  Int CONVERGENCE_FLAG = 0;
  Int NONCONVERGED_COUNT = 0;
  Real RESIDUAL_NORM = 0.0;  // final residual norm of the current step's solve
  ConvergenceTally CONVERGENCE;
  Int NEXT_OUTPUT_INDEX = 1;
  Int FILE_LIST_FLAG = 0;

  // CPU-time accumulators.
  CpuTime TOTAL_CPU = 0.0f;
  CpuTime SOLVE_CPU = 0.0f;
  CpuTime BALANCE_CPU = 0.0f;
  std::array<CpuTime, 7> PHASE_CPU{};  // PHASE_CPU[1..6]
};

// Sizes every array that the input does not fill, once, after the capacity
// check: per-node, per-triangle, per-boundary-node arrays, the pattern work
// area of N x N1 slots and the solver workspace. The matrix value arrays are
// sized by `size_matrix_arrays` once NTERM is known.
void size_run_arrays(Model& m);
void size_matrix_arrays(Model& m);

}  // namespace aqx2d
