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
// node(j)) for every local pair with node(j) >= node(i); the other entries
// stay as they are.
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

// ---- The step ----------------------------------------------------------------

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
void ASSEMBLE_AND_SOLVE_STEP(Model& m, OutputUnit& listing);

}  // namespace aqx2d
