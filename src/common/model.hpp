// The data of one run, owned by the driver: every parameter, count and array
// of the model, sized once after the capacity check. The array convention is
// stated in common/types.hpp.
#pragma once

#include <array>
#include <vector>

#include "common/types.hpp"
#include "solver/level_schedule.hpp"

namespace aqx2d {

// The state of one boundary-condition time series (Dirichlet or Neumann).
struct BoundarySeries {
  Real TIME_BEFORE = 0.0;
  Real TIME_AFTER = 0.0;
  std::vector<Real> VALUES_BEFORE{0.0};  // COUNT values, 1-based
  std::vector<Real> VALUES_AFTER{0.0};   // COUNT values, 1-based
  Int SERIES_ENDED = 0;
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
