// The data of one run, owned by the driver: every parameter, count and array
// of the model, sized once after the capacity check. The array convention is
// stated in common/types.hpp.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/step_control.hpp"
#include "common/types.hpp"
#include "solver/level_schedule.hpp"

namespace aqx2d {

// The state of one boundary-condition time series (Dirichlet or Neumann): the
// two records of the series file that bracket the current time.
struct BoundarySeries {
  std::string_view NAME;                 // "DIRICHLET" or "NEUMANN  ", as the echo shows it
  Real TIME_BEFORE = 0.0;                // time of the earlier record
  Real TIME_AFTER = 0.0;                 // time of the later record
  std::vector<Real> VALUES_BEFORE{0.0};  // values of the earlier record, one per node of the list
  std::vector<Real> VALUES_AFTER{0.0};   // values of the later record
  Int SERIES_ENDED = 0;                  // 1 once the file has no later record: the values stay
};

// The linear solver's limits, read from unit 5, and what its last solve did.
struct SolverControl {
  Int ITMXCG = 0;                 // most iterations one solve may take
  Real TOLCG = 0.0;               // relative residual norm at which the iteration stops
  Int ITERATION_COUNT = 0;        // iterations the last solve took
  Real RESIDUAL_NORM = 0.0;       // the iteration's own residual norm when it stopped, the one compared with TOLCG
  Real REAL_RESIDUAL_NORM = 0.0;  // the residual norm recomputed from the solution
  bool CONVERGED = false;         // RESIDUAL_NORM ended at or below TOLCG (a NaN never does)
};

// A solve has converged when its final residual norm is at or below TOLCG;
// a NaN never has.
inline bool solve_converged(Real RESIDUAL_NORM, Real TOLCG) { return RESIDUAL_NORM <= TOLCG; }

// What the solves of a run reached, for the warning at its end and exit
// status 3: a solve has converged when its final residual norm is at or below
// TOLCG (a NaN never is). Not TIME_LOOP.NONCONVERGED_COUNT, which counts the
// solves that used all ITMXCG iterations (ARCHITECTURE.md, two convergence counts).
struct ConvergenceTally {
  Int STEPS_SOLVED = 0;                // steps solved so far
  Int UNCONVERGED_STEPS = 0;           // steps whose solve ended above TOLCG or at NaN
  Int FIRST_UNCONVERGED_STEP = 0;      // NSTEP of the first of them
  Real LARGEST_RESIDUAL = 0.0;         // the largest final residual among them; NaN once one is NaN
  bool ALL_AT_ITERATION_LIMIT = true;  // every one of them used ITMXCG iterations
};

// One line of the extension input as the listing echoes it: the keyword and
// its value as read.
struct ExtensionLine {
  std::string KEYWORD;
  std::string VALUE;
};

// What the extension input "aqx2d.ext" asks for; PRESENT is false, and every
// other member stays empty, for a model without it.
struct ExtensionSettings {
  bool PRESENT = false;                // the run directory holds aqx2d.ext
  std::vector<ExtensionLine> LINES;    // the keyword lines in file order, for the echo
  std::string HEAD_DEPENDENT_FILE;     // keyword "boundaries": the head-dependent boundary file, unit 14
  std::string RECHARGE_FILE;           // keyword "recharge": the recharge file, unit 16
  std::string BUDGET_FILE;             // keyword "budget": the extension budget log, unit 37
  std::vector<Int> UNCONFINED_ZONES;   // keyword "unconfined": the zones, as given
  std::vector<Real> SPECIFIC_YIELDS;   // keyword "unconfined": the specific yield of each of them
  std::string BOTTOM_FILE;             // keyword "bottom" with a file name: one bottom per node, unit 18
  Real BOTTOM_VALUE = 0.0;             // keyword "bottom" with a number: the bottom of every node
  bool BOTTOM_GIVEN = false;           // keyword "bottom" stands in the file
  Real MINIMUM_THICKNESS = 0.0;        // keyword "min_thick"
  bool MINIMUM_THICKNESS_GIVEN = false;
  Real HEAD_TOLERANCE = 1.0e-4;        // keyword "head_tol": the Picard loop's largest head change
  Int OUTER_ITERATIONS = 30;           // keyword "max_outer": the most solves of one Picard step
  Real RELAXATION = 1.0;               // keyword "relaxation": the under-relaxation factor of the iterates
  bool PICARD_GIVEN = false;           // one of the last three keywords stands in the file
  bool STRESS_PERIODS = false;         // keyword "periods" yes: steps end at the series' and output times
  bool LARGE_CAPACITY = false;         // keyword "capacity" large: the limits of LARGE_CAPACITY, as --capacity large
};

// The kinds of head-dependent boundary node, as the head-dependent file numbers them.
constexpr Int KIND_GENERAL_HEAD = 1;  // q = C (s - h)
constexpr Int KIND_RIVER = 2;         // q = C (s - h) above the bottom, C (s - bottom) below it
constexpr Int KIND_DRAIN = 3;         // q = C (s - h) while h is above s, else 0
constexpr Int KIND_COUNT = 3;

// The state of a head-dependent node in a solve.
constexpr Int STATE_HEAD = 1;        // the exchange follows the node's head: q = C (s - h)
constexpr Int STATE_FIXED = 0;       // a river below its bottom (q = C (s - bottom)) or a dry drain (q = 0)
constexpr Int STATE_DIRICHLET = -1;  // the node is also a Dirichlet node, whose prescribed head holds: q = 0

// Outer iterations of the steps: the solves a step repeats while a nonlinear
// term (a river or drain switching state) is not settled.
struct OuterIterationTally {
  Int STEPS = 0;                  // steps that ran the outer loop
  Int TOTAL_OUTER_ITERATIONS = 0; // solves of those steps
  Int STEPS_AT_LIMIT = 0;         // steps still switching after MAX_OUTER_ITERATIONS solves
  Int FIRST_STEP_AT_LIMIT = 0;    // NSTEP of the first of them
  Int LIMIT = 0;                  // MAX_OUTER_ITERATIONS, for the warning
};

// The head-dependent boundary nodes (the file of keyword "boundaries"): their
// records, the series of their reference heads and their state in the step.
struct HeadDependentBoundaries {
  Int NHD = 0;                            // number of head-dependent nodes
  Int MAX_OUTER_ITERATIONS = 0;           // most solves of one step while rivers or drains switch
  std::vector<Int> NODES{0};              // NHD: node of each entry
  std::vector<Int> KIND{0};               // NHD: KIND_GENERAL_HEAD, KIND_RIVER or KIND_DRAIN
  std::vector<Int> GROUP{0};              // NHD: the group the budget reports the entry under
  std::vector<Real> CONDUCTANCE{0.0};     // NHD: C, area per time
  std::vector<Real> BOTTOM{0.0};          // NHD: the bed's bottom elevation (rivers)
  BoundarySeries SERIES{.NAME = "HEAD DEP."};  // the reference heads s
  std::vector<Real> REFERENCE;            // NHD: s at the current time
  std::vector<Int> STATE;                 // NHD: STATE_HEAD, STATE_FIXED or STATE_DIRICHLET in the last solve
  std::vector<Int> NEXT_STATE;            // NHD: the state the last solve's heads call for
  std::vector<Real> FLUX;                 // NHD: q at the new time level, positive into the aquifer
  std::vector<Real> PREV_FLUX;            // NHD: q at the start of the step
  std::vector<Real> SAVED_DIAGONAL;       // NHD: the diagonals before the exchange terms were added
  std::vector<Real> BASE_RHS;             // N: the right-hand side before the exchange terms (switching models)
  bool SWITCHING = false;                 // some entry is a river or a drain
  Int NGROUP = 0;                         // number of distinct groups
  std::vector<Int> GROUP_NUMBERS{0};      // NGROUP: the groups, ascending
  std::vector<Int> GROUP_INDEX{0};        // NHD: the position of each entry's group in GROUP_NUMBERS
};

// Areal recharge (the file of keyword "recharge"): a rate per zone as a series.
struct Recharge {
  bool ACTIVE = false;                     // the model has a recharge file
  BoundarySeries SERIES{.NAME = "RECHARGE "};
  std::vector<Int> ZONE_NUMBERS{0};        // NZONE: 1..NZONE, the echo's "nodes"
  std::vector<Real> RATES;                 // NZONE: the rates at the current time, length per time
  std::vector<Real> NODAL_RECHARGE;        // N: the volume per time each node receives
};

// Unconfined (convertible) layers: the zones of keyword "unconfined", their
// bottoms, and the state of the Picard loop of a step. ACTIVE is false, and
// every array holds entry 0 only, in a model without them.
struct UnconfinedLayers {
  bool ACTIVE = false;                    // some zone is unconfined
  std::vector<Real> SPECIFIC_YIELD{0.0};  // NZONE: the zone's specific yield, 0.0 for a confined zone
  std::vector<Real> BOTTOM{0.0};          // N: the bottom elevation of each node
  Real MINIMUM_THICKNESS = 0.0;           // the least saturated thickness a conductance uses
  Real HEAD_TOLERANCE = 0.0;              // the step settles once the largest head change is below it
  Int MAX_OUTER_ITERATIONS = 0;           // most solves of one step (the larger of the two limits)
  Real RELAXATION = 1.0;                  // next iterate = w h_solved + (1 - w) h_previous
  std::vector<Real> CONFINED_STORAGE{0.0};  // NZONE: the zone's storage in the assembly, 0.0 when unconfined
  std::vector<Real> SATURATED_THICKNESS;  // NT: the thickness each triangle's conductance uses
  std::vector<Real> ITERATE;              // N: the heads of the previous iterate
  std::vector<Real> OLD_LEVEL_RHS;        // N: the right-hand side of the old time level and the confined storage
  std::vector<Real> OLD_VOLUME;           // N: the unconfined storage of each node at the start of the step
  std::vector<Real> NODE_CAPACITY;        // N: the slope of that storage at the latest iterate
  std::vector<Real> CONFINED_NODE_STORAGE;  // N: the storage of the node's confined triangles, a third of each area
  std::vector<Real> FACTOR;               // NTERM: the incomplete factor of a step's first solve, for its later ones
  std::vector<Int> DRY;                   // N: 1 while the node's head is at or below its bottom
  Int DRY_COUNT = 0;                      // dry nodes at the end of the last step
  Int LAST_OUTER_ITERATIONS = 0;          // solves of the last step
  Real LARGEST_CHANGE = 0.0;              // the largest head change of the last step's last iterate
  Int TOTAL_OUTER_ITERATIONS = 0;         // solves of every step
  Int UNSETTLED_STEPS = 0;                // steps that reached MAX_OUTER_ITERATIONS unsettled
  Int FIRST_UNSETTLED_STEP = 0;           // NSTEP of the first of them
  Real FIRST_UNSETTLED_CHANGE = 0.0;      // its last head change
};

// Everything one run owns. Input arrays grow while they are read; every
// other array is sized once by `size_run_arrays` after the capacity check.
struct Model {
  CapacityLimits LIMITS = STANDARD_CAPACITY;  // the counts the run holds (the large capacity on request)
  ThreadTeam* TEAM = nullptr;                 // the run's threads (--threads K); none: one thread, the ordinary order

  // Run parameters (unit 5).
  Int IPRT1 = 0;                         // how much of the input the listing echoes: 0 parameters .. 3 mesh and stop
  Real TETAF = 0.0;                      // time weighting: 1.0 backward Euler, 0.5 Crank-Nicolson
  Int LUMP = 0;                          // 0: consistent storage matrix; any other value: lumped
  Int IRAD = 0;                          // 1: axisymmetric (radial) flow about x = 0; other values: plane
  SolverControl SOLVER_CONTROL;          // ITMXCG, TOLCG and the outcome of the last solve
  TimeLoopState TIME_LOOP;               // DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM and the step under way
  ConvergenceTally CONVERGENCE;          // how the solves of the run ended, step by step
  Int IPRT = 0;                          // result files written: 1 heads, 2 + element heads, 3 + velocities, 4 all
  Int NPRT = 0;                          // number of detailed-output times
  Int NR = 0;                            // number of nodes whose heads the listing shows every step
  std::vector<Real> OUTPUT_TIMES{0.0};   // times of the detailed output, ascending
  std::vector<Int> OUTPUT_NODES{0};      // nodes of the partial output

  // Mesh (unit 8), initial heads (12), zones (11), node lists (9, 10), thickness (13).
  Int NZONE = 0;                         // number of material zones
  Int N1 = 0;                            // most terms a matrix row may hold while the pattern is built
  Int N = 0;                             // number of nodes
  Int NT = 0;                            // number of triangles
  std::vector<Int> ELEMENT_NODES{0};     // ELEMENT_NODES(1..4, e): three nodes, then the zone
  std::vector<Real> X{0.0};              // node x coordinates (the radius in the radial form)
  std::vector<Real> Y{0.0};              // node y coordinates
  std::vector<Real> HEAD_OLD{0.0};       // heads at the start of the step; first the initial heads
  std::vector<Real> CONDUCTIVITY_X{0.0};  // saturated hydraulic conductivity along x, per zone
  std::vector<Real> CONDUCTIVITY_Y{0.0};  // saturated hydraulic conductivity along y, per zone
  std::vector<Real> SPECIFIC_STORAGE{0.0};  // storage per unit area and unit head change, per zone
  Int NP = 0;                            // number of Dirichlet (prescribed head) nodes
  Int NQ = 0;                            // number of Neumann (prescribed flux) nodes
  std::vector<Int> DIRICHLET_NODES{0};   // nodes with a prescribed head, in list order
  std::vector<Int> NEUMANN_NODES{0};     // nodes with a prescribed flux, in list order (may repeat)
  std::vector<Real> THICKNESS{0.0};      // layer thickness per triangle

  // Sparse pattern of the upper triangle, diagonal first in every row.
  Int NTERM = 0;                         // number of stored terms of the system matrix
  std::vector<Int> ROW_START;            // N + 1: row i holds terms ROW_START(i) .. ROW_START(i+1)-1
  std::vector<Int> COLUMN_INDEX;         // column of each term; N x N1 slots while built, NTERM after
  std::vector<Int> TERM_INDEX;           // TERM_INDEX(i, j, e), i != j: the term of local nodes i, j of triangle e (3 per triangle)

  // Geometry and mesh check.
  std::vector<Real> AREA;                // area of each triangle
  std::vector<Real> INVERSE_AREA;        // 1.0 / AREA
  std::vector<Int> AREA_SIGN;            // 1 when the triangle's nodes run counterclockwise, -1 otherwise
  std::vector<Real> BASIS_B;             // BASIS_B(i, e): half the y difference of the other two nodes
  std::vector<Real> BASIS_C;             // BASIS_C(i, e): half the x difference of the other two nodes
  std::vector<Real> NODE_AREA;           // a third of the area of every triangle at the node, summed
  std::vector<Int> ELEMENTS_PER_NODE;    // number of triangles at each node
  std::vector<Real> NODAL_STORAGE;       // mean specific storage of the triangles at each node

  // The linear system of a step.
  std::array<Real, 10> STORAGE_TEMPLATE{};     // STORAGE_TEMPLATE(i, j): storage shares of a triangle's nodes
  std::vector<Real> STIFF;                     // NTERM: conductance matrix; holds LHS after the assembly
  std::vector<Real> STORAGE_MATRIX;            // NTERM: storage matrix; holds FACTOR during the solve
  std::vector<Real> HEAD_NEW;                  // heads at the end of the step
  std::vector<Real> RHS;                       // right-hand side of the step's system
  std::vector<Real> RHS_WITHOUT_BC;            // the right-hand side before the boundary conditions
  std::vector<Real> DIRICHLET_SAVED_DIAGONAL;  // NP: the diagonals the Dirichlet penalty replaced
  std::vector<Real> PCG_WORK;                  // 5 x N (4 x N for the scheduled solve): the work vectors (solver_work)
  SolverSchedule SOLVER_SCHEDULE;              // the triangular solves' level schedule, built once

  // Boundary conditions.
  BoundarySeries DIRICHLET_SERIES{.NAME = "DIRICHLET"};  // the series of unit 9
  BoundarySeries NEUMANN_SERIES{.NAME = "NEUMANN  "};    // the series of unit 10
  std::vector<Real> DIRICHLET_VALUES;     // NP: the prescribed heads at the current time
  std::vector<Real> NEUMANN_VALUES;       // NQ: the prescribed fluxes at the current time
  std::vector<Real> DIRICHLET_FLUX;       // NP: flux through each Dirichlet node, positive when water enters
  std::vector<Real> PREV_DIRICHLET_FLUX;  // NP: the same at the start of the step

  // Derived results.
  std::vector<Real> ELEMENT_CENTROID_X;   // x of each triangle's centroid (its radius in the radial form; IRAD 1 only)
  std::vector<Real> ELEMENT_HEADS;        // mean head of each triangle (IPRT 2 and above)
  std::vector<Real> ELEMENT_VELOCITY_X;   // Darcy velocity along x in each triangle (IPRT 3 and above, as the next three)
  std::vector<Real> ELEMENT_VELOCITY_Y;   // Darcy velocity along y in each triangle
  std::vector<Real> NODAL_VELOCITY_X;     // mean of ELEMENT_VELOCITY_X over the triangles at each node
  std::vector<Real> NODAL_VELOCITY_Y;     // mean of ELEMENT_VELOCITY_Y over the triangles at each node

  // The extension input (all empty without aqx2d.ext).
  ExtensionSettings EXTENSION;           // the keyword lines of aqx2d.ext
  HeadDependentBoundaries HEAD_DEPENDENT;  // rivers, drains and general-head nodes
  Recharge RECHARGE;                     // areal recharge per zone
  OuterIterationTally OUTER;             // the outer iterations of the steps
  UnconfinedLayers UNCONFINED;           // water-table layers and their Picard loop

  Int FILE_LIST_FLAG = 0;  // the first line of the file list: 0 when it names the step log

  // CPU-time accumulators, seconds.
  CpuTime TOTAL_CPU = 0.0f;            // the whole run
  CpuTime SOLVE_CPU = 0.0f;            // boundary values, assembly and solve of every step
  CpuTime BALANCE_CPU = 0.0f;          // the balance block of every step
  std::array<CpuTime, 7> PHASE_CPU{};  // PHASE_CPU[1..6]: the six phases of the step routine
};

// Sizes every array that the input does not fill, once, after the capacity
// check: per-node, per-triangle, per-boundary-node arrays and the pattern
// work area of N x N1 slots; of the derived arrays only those the run reads
// (ELEMENT_CENTROID_X with IRAD 1, ELEMENT_HEADS from IPRT 2, the element and
// nodal velocities from IPRT 3), the others keep entry 0 only. The matrix
// value arrays and the solver workspace are sized by `size_matrix_arrays`.
void size_run_arrays(Model& m);
// Shrinks COLUMN_INDEX to NTERM, sizes STIFF and STORAGE_MATRIX (and the
// unconfined layers' FACTOR) to NTERM and PCG_WORK to 4 N + 1 entries when
// SOLVER_SCHEDULE was built from this pattern (the scheduled solve leaves
// R_MASKED unused), 5 N + 1 otherwise. The driver calls it after the
// schedule's build, whose lists then take the place these arrays take later.
void size_matrix_arrays(Model& m);

}  // namespace aqx2d
