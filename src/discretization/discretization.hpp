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

// Builds the upper-triangle pattern (ROW_START, COLUMN_INDEX, NTERM) of the
// mesh's triangles with N1 slots per row. COLUMN_INDEX must hold N x N1 + 1
// entries and ROW_START N + 2. A row overflow or an NTERM above TERM_LIMIT
// (MAX_TERMS unless the run has the large capacity) writes its record on
// `listing` and ends the run (RunStop status 1).
void BUILD_PATTERN(const MeshView& mesh, Int N1, OutputUnit& listing, std::span<Int> ROW_START,
                   std::span<Int> COLUMN_INDEX, Int& NTERM, Int TERM_LIMIT = MAX_TERMS);

// Checks a pattern; returns the error code (0: consistent) and writes the
// code line on `listing` when it is not 0.
Int CHKPIC(const MatrixPattern& pattern, OutputUnit& listing);

// TERM_INDEX(i, j, e) := the position of the term (node(i), node(j)) for
// every local pair with node(j) >= node(i); the other entries stay as they are.
void BUILD_TERM_INDEX(const MeshView& mesh, const MatrixPattern& pattern, std::span<Int> TERM_INDEX);

// Accumulates NODAL_STORAGE and ELEMENTS_PER_NODE (both zero on entry) and
// leaves the mean storage per node; an unconnected node writes its message,
// and after the scan the run ends.
void CHECK_MESH(const MeshView& mesh, std::span<const Real> SPECIFIC_STORAGE, OutputUnit& listing,
                std::span<Real> NODAL_STORAGE, std::span<Int> ELEMENTS_PER_NODE);

// ---- Element geometry ------------------------------------------------------

// Signed area of the triangle with nodes n1, n2, n3: positive counterclockwise.
Real TRIANGLE_AREA(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y);
// b[1..3] and c[1..3] (entries 0 unused) of the triangle with these nodes.
void BASIS_COEFFICIENTS(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y, Real b[4],
                        Real c[4]);
// The geometry of every triangle and NODE_AREA of every node; a zero area
// writes its message and ends the run.
void AREBAS(const MeshView& mesh, OutputUnit& listing, const GeometryArrays& geometry);

// ---- Assembly --------------------------------------------------------------

// STORAGE_TEMPLATE(i, j): consistent (1/6, 1/12) for LUMP 0, lumped (1/3, 0)
// for any other LUMP.
void BUILD_STORAGE_TEMPLATE(std::array<Real, 10>& STORAGE_TEMPLATE, Int LUMP);

// Adds every element's conductance and storage terms (radial form when IRAD
// is 1) to STIFF and STORAGE_MATRIX, zeroed by the caller; only the terms of
// rows FIRST_ROW..LAST_ROW when given (each term still takes its elements in
// their order, so that threads that share the rows among them leave the
// values of one thread).
void ASSEMBLE_ELEMENT_MATRICES(const MeshView& mesh, Int IRAD, const ElementGeometry& geometry,
                               const Materials& materials, const std::array<Real, 10>& STORAGE_TEMPLATE,
                               std::span<Real> STIFF, std::span<Real> STORAGE_MATRIX, Int FIRST_ROW = 1,
                               Int LAST_ROW = std::numeric_limits<Int>::max());

// RHS := (STORAGE_MATRIX/DELTAT - (1 - TETAF) STIFF) HEAD_OLD on the upper triangle.
void BUILD_RHS_WITHOUT_BC(const MatrixPattern& pattern, Real DELTAT, Real TETAF, std::span<const Real> HEAD_OLD,
                          std::span<const Real> STIFF, std::span<const Real> STORAGE_MATRIX, std::span<Real> RHS);

// STIFF := TETAF STIFF + (1/DELTAT) STORAGE_MATRIX, in place: from here on STIFF holds LHS.
void BUILD_GLOBAL_LHS(Int NTERM, Real TETAF, Real DELTAT, std::span<Real> STIFF,
                      std::span<const Real> STORAGE_MATRIX);

// ---- Boundary conditions in the system --------------------------------------

// Dirichlet heads by a penalty on the diagonal (the diagonal saved first),
// then the Neumann fluxes added to RHS, halved when NSTEP is 1.
void APPLY_BOUNDARY_CONDITIONS(const BoundaryConditions& bc, Int NSTEP, const MatrixPattern& pattern,
                               std::span<Real> LHS, std::span<Real> RHS, std::span<Real> DIRICHLET_SAVED_DIAGONAL,
                               Real BIG_NUMBER);

// HEAD_NEW := the exact Dirichlet heads; the saved diagonals go back into LHS
// (in reverse list order, so that a node listed twice gets its own back).
void RESTORE_DIRICHLET_ROWS(const BoundaryConditions& bc, const MatrixPattern& pattern,
                            std::span<const Real> DIRICHLET_SAVED_DIAGONAL, std::span<Real> LHS,
                            std::span<Real> HEAD_NEW);

// ---- The step ----------------------------------------------------------------

// Assembles, constrains and solves one time step of the model `m` (six phases,
// each timed into m.PHASE_CPU), writing the solver lines on `listing`.
// Reads NSTEP, DELTAT, TETAF, HEAD_OLD and the boundary values; leaves
// HEAD_NEW, LHS in STIFF, RHS_WITHOUT_BC, the solve's outcome in
// SOLVER_CONTROL, and TOTAL_ITERATIONS, CONVERGENCE_FLAG and
// NONCONVERGED_COUNT in TIME_LOOP.
void ASSEMBLE_AND_SOLVE_STEP(Model& m, OutputUnit& listing);

}  // namespace aqx2d
