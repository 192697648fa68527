// Discretization: the matrix pattern and the mesh check, element geometry,
// element matrices and the per-step assembly, boundary conditions in the
// linear system. All arrays follow the 1-based convention of common/types.hpp.
#pragma once

#include <array>
#include <limits>
#include <span>

#include "common/model.hpp"
#include "common/views.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// ---- Pattern and mesh check ------------------------------------------------

// Builds the upper-triangle pattern of the system matrix from the mesh's
// triangles, N1 slots per row while it works: leaves ROW_START(1..N+1), the
// compacted COLUMN_INDEX(1..NTERM) and NTERM. COLUMN_INDEX must hold
// N x N1 + 1 entries and ROW_START N + 2. A row overflow or an NTERM above
// TERM_LIMIT (MAX_TERMS unless the run has the large capacity) writes its
// record on `listing` and ends the run (RunStop status 1).
void BUILD_PATTERN(const MeshView& mesh, Int N1, OutputUnit& listing, std::span<Int> ROW_START,
                   std::span<Int> COLUMN_INDEX, Int& NTERM, Int TERM_LIMIT = MAX_TERMS);

// Checks a pattern for consistency, stopping at the first fault; returns the
// error code (0 when consistent) and writes the code line on `listing` when
// it is not 0.
Int CHKPIC(const MatrixPattern& pattern, OutputUnit& listing);

// TERM_INDEX(i, j, e) := the position in COLUMN_INDEX of the term (node(i),
// node(j)) for every pair of distinct local nodes i, j, taken in the order
// node(j) >= node(i): three entries per triangle (common/types.hpp). The
// diagonal positions are ROW_START(node(i)); `term_index_of` gives every
// TERM_INDEX(i, j, e) with node(j) >= node(i), the diagonals included.
void BUILD_TERM_INDEX(const MeshView& mesh, const MatrixPattern& pattern, std::span<Int> TERM_INDEX);

// Adds each triangle's zone specific storage and a count of 1 to its three
// nodes in NODAL_STORAGE and ELEMENTS_PER_NODE (both zero on entry), then
// divides by the count, leaving the mean storage per node; an unconnected
// node writes its message, and after the scan that named every one the run
// ends.
void CHECK_MESH(const MeshView& mesh, std::span<const Real> SPECIFIC_STORAGE, OutputUnit& listing,
                std::span<Real> NODAL_STORAGE, std::span<Int> ELEMENTS_PER_NODE);

// ---- Element geometry ------------------------------------------------------

// Signed area of the triangle nodes[0..2]: positive when they are listed
// counterclockwise.
Real TRIANGLE_AREA(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y);
// b(i) = (y_j - y_k) * 0.5 and c(i) = (x_k - x_j) * 0.5 for the cyclic
// triples (i, j, k) of the triangle nodes[0..2], in b[1..3] and c[1..3]
// (entries 0 unused).
void BASIS_COEFFICIENTS(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y, Real b[4],
                        Real c[4]);
// Computes AREA, INVERSE_AREA, AREA_SIGN, BASIS_B and BASIS_C of every
// triangle and NODE_AREA of every node; a signed area of exactly 0.0 writes
// the zero-area record and ends the run.
void AREBAS(const MeshView& mesh, OutputUnit& listing, const GeometryArrays& geometry);

// ---- Assembly --------------------------------------------------------------

// STORAGE_TEMPLATE(i, j): 1/6 on the diagonal and 1/12 off it for the
// consistent form (LUMP 0), 1/3 and 0.0 for the lumped one (any other LUMP).
void BUILD_STORAGE_TEMPLATE(std::array<Real, 10>& STORAGE_TEMPLATE, Int LUMP);

// Adds the conductance and storage terms of every element (plane form, or
// radial when IRAD is 1) to STIFF and STORAGE_MATRIX, zeroed by the caller, at
// the positions of TERM_INDEX; each node pair goes to its upper-triangle term
// only. Only the terms of rows FIRST_ROW..LAST_ROW when given: each term still
// takes its elements in their order, so that threads that share the rows
// among them leave the values of one thread.
void ASSEMBLE_ELEMENT_MATRICES(const MeshView& mesh, Int IRAD, const ElementGeometry& geometry,
                               const Materials& materials, const std::array<Real, 10>& STORAGE_TEMPLATE,
                               std::span<Real> STIFF, std::span<Real> STORAGE_MATRIX, Int FIRST_ROW = 1,
                               Int LAST_ROW = std::numeric_limits<Int>::max());

// RHS(1..N) := (STORAGE_MATRIX / DELTAT - (1 - TETAF) STIFF) HEAD_OLD, the
// product taken over the stored upper triangle.
void BUILD_RHS_WITHOUT_BC(const MatrixPattern& pattern, Real DELTAT, Real TETAF, std::span<const Real> HEAD_OLD,
                          std::span<const Real> STIFF, std::span<const Real> STORAGE_MATRIX, std::span<Real> RHS);

// STIFF(k) := TETAF * STIFF(k) + (1.0 / DELTAT) * STORAGE_MATRIX(k) for
// k = 1..NTERM, in place: from here on STIFF holds LHS.
void BUILD_GLOBAL_LHS(Int NTERM, Real TETAF, Real DELTAT, std::span<Real> STIFF,
                      std::span<const Real> STORAGE_MATRIX);

// ---- Boundary conditions in the system --------------------------------------

// Imposes the step's Dirichlet heads by a penalty on the diagonal: the
// diagonal is saved in DIRICHLET_SAVED_DIAGONAL, then becomes PENALTY_SCALE
// (BIG_NUMBER in the run) times 1e-9, and RHS the head times 1e-9 times
// PENALTY_SCALE. Then adds the Neumann fluxes to RHS, halved when NSTEP is 1.
void APPLY_BOUNDARY_CONDITIONS(const BoundaryConditions& bc, Int NSTEP, const MatrixPattern& pattern,
                               std::span<Real> LHS, std::span<Real> RHS, std::span<Real> DIRICHLET_SAVED_DIAGONAL,
                               Real PENALTY_SCALE);

// HEAD_NEW := the exact head at every Dirichlet node; the saved diagonals go
// back into LHS (in reverse list order, so that a node listed twice gets its
// own back), which is then again the unconstrained matrix.
void RESTORE_DIRICHLET_ROWS(const BoundaryConditions& bc, const MatrixPattern& pattern,
                            std::span<const Real> DIRICHLET_SAVED_DIAGONAL, std::span<Real> LHS,
                            std::span<Real> HEAD_NEW);

// ---- The extension's terms --------------------------------------------------

// NODAL_RECHARGE(i) := the recharge volume per time node i receives: each
// triangle's zone rate times its plan AREA, divided by 3, added at its three
// nodes in order.
void NODAL_RECHARGE_RATES(const MeshView& mesh, std::span<const Real> AREA, std::span<const Real> RATES,
                          std::span<Real> NODAL_RECHARGE);

// RHS(i) += NODAL_RECHARGE(i), i = 1..N, halved when NSTEP is 1 (as the Neumann fluxes).
void ADD_NODAL_RECHARGE(Int N, Int NSTEP, std::span<const Real> NODAL_RECHARGE, std::span<Real> RHS);

// STATE(k) := the state the heads call for at every entry not held by a
// Dirichlet node: always STATE_HEAD for a general head; for a river
// STATE_HEAD while h is above BOTTOM, else STATE_FIXED; for a drain
// STATE_HEAD while h is above the reference head, else STATE_FIXED.
// Entries at STATE_DIRICHLET stay there.
void EXCHANGE_STATES(const HeadDependentBoundaries& hd, std::span<const Real> HEADS, std::span<Int> STATE);

// FLUX(k) := the exchange into the aquifer in STATE(k): C (s - h) in
// STATE_HEAD, C (s - BOTTOM) for a river in STATE_FIXED, 0.0 otherwise.
void EXCHANGE_FLUXES(const HeadDependentBoundaries& hd, std::span<const Int> STATE, std::span<const Real> HEADS,
                     std::span<Real> FLUX);

// SAVED_DIAGONAL(k) := the diagonal of the node of entry k, before any exchange term.
void SAVE_EXCHANGE_DIAGONALS(const HeadDependentBoundaries& hd, const MatrixPattern& pattern,
                             std::span<const Real> LHS, std::span<Real> SAVED_DIAGONAL);
// Puts the saved diagonals back (in reverse entry order).
void RESTORE_EXCHANGE_DIAGONALS(const HeadDependentBoundaries& hd, const MatrixPattern& pattern,
                                std::span<const Real> SAVED_DIAGONAL, std::span<Real> LHS);

// The exchange in the theta scheme, entry by entry in hd.STATE: in
// STATE_HEAD the diagonal gains TETAF C and RHS TETAF C s; a river in
// STATE_FIXED adds TETAF C (s - BOTTOM) to RHS; every entry not held by a
// Dirichlet node adds (1 - TETAF) PREV_FLUX to RHS.
void ADD_EXCHANGE_TERMS(const HeadDependentBoundaries& hd, Real TETAF, const MatrixPattern& pattern,
                        std::span<Real> LHS, std::span<Real> RHS);

// The number of entries whose NEXT_STATE differs from STATE.
Int COUNT_STATE_CHANGES(Int NHD, std::span<const Int> STATE, std::span<const Int> NEXT_STATE);

// ---- Unconfined layers ---------------------------------------------------------

// SATURATED(e) := for a triangle of an unconfined zone, the sum over its
// three nodes, in order, of min(max(h - BOTTOM, MINIMUM_THICKNESS),
// THICKNESS(e)), divided by 3.0, with h from HEADS; THICKNESS(e) for a
// triangle of a confined zone.
void SATURATED_THICKNESS(const UnconfinedMesh& layer, std::span<const Real> HEADS, std::span<Real> SATURATED);

// For every node, summed over the unconfined triangles at it (a third of
// each area): CHANGE(i) := the water stored at ITERATE less that stored at
// HEAD_OLD (specific yield up to the top, the zone's storage coefficient
// above it, nothing below the bottom), and CAPACITY(i) := the chord slope
// of that storage between the two heads, clamped to 0 .. max(SY, S) per
// triangle, or its slope at ITERATE where the two heads are equal. Nodes
// of confined triangles only get 0.0 in both.
void UNCONFINED_STORAGE_TERMS(const UnconfinedMesh& layer, std::span<const Real> ITERATE,
                              std::span<const Real> HEAD_OLD, std::span<Real> CAPACITY, std::span<Real> CHANGE);

// The storage of unconfined nodes in the system, written in the stored water
// itself: the diagonal gains CAPACITY / DELTAT and RHS (CAPACITY ITERATE -
// CHANGE) / DELTAT, so that once the iterate settles the system releases
// exactly CHANGE. Nodes with both 0.0 are left as they are.
void ADD_UNCONFINED_STORAGE(const MatrixPattern& pattern, Real DELTAT, std::span<const Real> ITERATE,
                            std::span<const Real> CAPACITY, std::span<const Real> CHANGE, std::span<Real> LHS,
                            std::span<Real> RHS);

// The water taken into storage between HEAD_OLD and HEAD_NEW, from 0.0 over
// the triangles and their nodes in order, a third of each area: the stored
// water's change at the nodes of unconfined triangles, the zone's storage
// times the head change at those of confined ones.
Real UNCONFINED_STORAGE_CHANGE(const UnconfinedMesh& layer, std::span<const Real> HEAD_NEW,
                               std::span<const Real> HEAD_OLD);

// DRY(i) := 1 for a node of an unconfined triangle whose head is at or below
// its bottom, else 0; returns their number.
Int MARK_DRY_NODES(const UnconfinedMesh& layer, std::span<const Real> HEADS, std::span<Int> DRY);

// The largest |HEADS(i) - ITERATE(i)|, i = 1..N (NaN once one is NaN).
Real LARGEST_HEAD_CHANGE(Int N, std::span<const Real> HEADS, std::span<const Real> ITERATE);

// The next iterate stops at the bottom: a node of an unconfined triangle
// whose head crossed its bottom between ITERATE and HEADS (either way) gets
// HEADS(i) := BOTTOM(i), so that the next solve linearizes the storage on
// the side the node is heading for. Returns the number of nodes whose new
// head lies off the side of the bottom the solve's storage was linearized
// on (those stopped, and those that left the bottom itself downwards): the
// stored water of the iterate is exact only when there are none. MARK (N)
// is scratch.
Int STOP_AT_THE_BOTTOM(const UnconfinedMesh& layer, std::span<const Real> ITERATE, std::span<Real> HEADS,
                       std::span<Int> MARK);

// HEADS := ITERATE + RELAXATION (HEADS - ITERATE); nothing when RELAXATION is 1.0.
void RELAX_ITERATE(Int N, Real RELAXATION, std::span<const Real> ITERATE, std::span<Real> HEADS);

// ---- The step ----------------------------------------------------------------

// Counts the last solve's iterations into loop.TOTAL_ITERATIONS and sets
// loop.CONVERGENCE_FLAG: 0 when it stopped before ITMXCG iterations, -1 (and
// one more NONCONVERGED_COUNT) when it used all of them.
void COUNT_SOLVE(TimeLoopState& loop, const SolverControl& control);

// Assembles, constrains and solves one time step of the model `m` (six phases,
// each timed into m.PHASE_CPU), writing the solver lines on `listing`.
// Reads NSTEP, DELTAT, TETAF, HEAD_OLD and the step's boundary values;
// leaves HEAD_NEW, LHS in STIFF, RHS (with the boundary terms),
// RHS_WITHOUT_BC, the solve's outcome in SOLVER_CONTROL, and
// TOTAL_ITERATIONS, CONVERGENCE_FLAG and NONCONVERGED_COUNT in TIME_LOOP.
// STORAGE_MATRIX holds the factor at return. Allocates nothing.
// With the extension input the recharge and the exchange terms join the
// unconstrained system (so RHS_WITHOUT_BC holds them) and the step becomes
// an outer loop: solve, take the states the new heads call for, and solve
// again while some state changed, at most MAX_OUTER_ITERATIONS solves; the
// last solve's states stay in STATE, its exchange in FLUX, and m.OUTER
// counts the solves and the steps that ended at the limit still changing.
// A model whose entries cannot switch (general heads only) solves once.
// A model with unconfined zones takes ASSEMBLE_AND_SOLVE_UNCONFINED_STEP.
void ASSEMBLE_AND_SOLVE_STEP(Model& m, OutputUnit& listing);

// The step of a model with unconfined zones, a Picard loop: the old time
// level is assembled once with the saturated thickness of HEAD_OLD; each
// outer iteration assembles the conductance with the saturated thickness of
// the latest iterate, adds the unconfined storage in the stored water, the
// recharge and the exchange terms in the states of that iterate, solves
// warm-started from it (the later solves of a step preconditioned by the
// factor of its first, in UNCONFINED.FACTOR), relaxes the new heads towards
// it, stops a head that crossed its bottom there, and stops once the
// largest head change is below HEAD_TOLERANCE, no river or drain changes
// state and no node left the side of its bottom its storage was linearized
// on, or after MAX_OUTER_ITERATIONS solves (counted as unsettled in
// m.UNCONFINED). Writes a line per outer iteration and the step's summary
// on `listing`; leaves what ASSEMBLE_AND_SOLVE_STEP leaves, the dry nodes in
// DRY and the step's counts in m.UNCONFINED.
void ASSEMBLE_AND_SOLVE_UNCONFINED_STEP(Model& m, OutputUnit& listing);

}  // namespace aqx2d
