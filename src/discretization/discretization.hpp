// Discretization: the matrix pattern and the mesh check, element geometry,
// element matrices and the per-step assembly, boundary conditions in the
// linear system. All arrays follow the 1-based convention of common/model.hpp.
#pragma once

#include <span>

#include "common/model.hpp"
#include "io/records.hpp"

namespace aqx2d {

// ---- Pattern and mesh check ------------------------------------------------

// Builds the upper-triangle pattern (ROW_START, COLUMN_INDEX, NTERM) from the
// triangles with N1 slots per row. COLUMN_INDEX must hold N x N1 + 1 entries
// and ROW_START N + 2. A row overflow or an NTERM above MAX_TERMS writes its
// record on `listing` and ends the run (RunStop status 1).
void BUILD_PATTERN(Int N, Int NT, std::span<const Int> ELEMENT_NODES, Int N1, OutputUnit& listing,
                   std::span<Int> ROW_START, std::span<Int> COLUMN_INDEX, Int& NTERM);

// Checks a pattern; writes the code line on `listing` when the code is not 0.
Int CHKPIC(Int N, Int NTERM, std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
           OutputUnit& listing);

// TERM_INDEX(i, j, e) for node(j) >= node(i).
void BUILD_TERM_INDEX(Int NT, std::span<const Int> ELEMENT_NODES, std::span<const Int> ROW_START,
                      std::span<const Int> COLUMN_INDEX, std::span<Int> TERM_INDEX);

// Accumulates NODAL_STORAGE and ELEMENTS_PER_NODE (both zero on entry); an
// unconnected node writes its message, and after the scan the run ends.
void CHECK_MESH(Int N, Int NT, std::span<const Int> ELEMENT_NODES, std::span<const Real> SPECIFIC_STORAGE,
                OutputUnit& listing, std::span<Real> NODAL_STORAGE, std::span<Int> ELEMENTS_PER_NODE);

// ---- Element geometry ------------------------------------------------------

// Signed area of the triangle with nodes n1, n2, n3.
Real TRIANGLE_AREA(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y);
// b[1..3] and c[1..3] (entries 0 unused) of the triangle with these nodes.
void BASIS_COEFFICIENTS(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y, Real b[4],
                        Real c[4]);
// Geometry of every triangle; a zero area writes its message and ends the run.
void AREBAS(Int N, Int NT, std::span<const Int> ELEMENT_NODES, std::span<const Real> X,
            std::span<const Real> Y, OutputUnit& listing, std::span<Real> AREA, std::span<Real> INVERSE_AREA,
            std::span<Int> AREA_SIGN, std::span<Real> BASIS_B, std::span<Real> BASIS_C,
            std::span<Real> NODE_AREA);

// ---- Assembly --------------------------------------------------------------

// STORAGE_TEMPLATE(i, j): consistent (1/6, 1/12) for LUMP 0, lumped (1/3, 0)
// for any other LUMP.
void BUILD_STORAGE_TEMPLATE(std::array<Real, 10>& STORAGE_TEMPLATE, Int LUMP);

// Adds every element's conductance and storage terms to STIFF and
// STORAGE_MATRIX (zeroed by the caller).
void ASSEMBLE_ELEMENT_MATRICES(Int NT, Int IRAD, std::span<const Int> ELEMENT_NODES,
                               std::span<const Int> TERM_INDEX, const std::array<Real, 10>& STORAGE_TEMPLATE,
                               std::span<Real> STIFF, std::span<Real> STORAGE_MATRIX,
                               std::span<const Real> ELEMENT_CENTROID_X, std::span<const Real> CONDUCTIVITY_X,
                               std::span<const Real> CONDUCTIVITY_Y, std::span<const Real> SPECIFIC_STORAGE,
                               std::span<const Real> THICKNESS, std::span<const Real> AREA,
                               std::span<const Real> INVERSE_AREA, std::span<const Real> BASIS_B,
                               std::span<const Real> BASIS_C);

// RHS = (STORAGE_MATRIX/DELTAT - (1 - TETAF) STIFF) HEAD_OLD on the upper triangle.
void BUILD_RHS_WITHOUT_BC(Int N, std::span<const Int> COLUMN_INDEX, std::span<const Int> ROW_START, Real DELTAT,
                          Real TETAF, std::span<const Real> HEAD_OLD, std::span<const Real> STIFF,
                          std::span<const Real> STORAGE_MATRIX, std::span<Real> RHS);

// STIFF := TETAF STIFF + (1/DELTAT) STORAGE_MATRIX, in place.
void BUILD_GLOBAL_LHS(Int NTERM, Real TETAF, Real DELTAT, std::span<Real> STIFF,
                      std::span<const Real> STORAGE_MATRIX);

// ---- Boundary conditions in the system --------------------------------------

// Dirichlet heads by a penalty on the diagonal (the diagonal saved first),
// then the Neumann fluxes added to RHS, halved when NSTEP is 1.
void APPLY_BOUNDARY_CONDITIONS(Int NP, Int NQ, Int NSTEP, std::span<const Int> DIRICHLET_NODES,
                               std::span<const Int> NEUMANN_NODES, std::span<Real> DIRICHLET_SAVED_DIAGONAL,
                               std::span<const Real> DIRICHLET_VALUES, std::span<const Real> NEUMANN_VALUES,
                               std::span<const Int> ROW_START, std::span<Real> LHS, std::span<Real> RHS,
                               Real BIG_NUMBER);

// HEAD_NEW := the exact Dirichlet heads; the saved diagonals go back into LHS
// (in reverse list order, so that a node listed twice gets its own back).
void RESTORE_DIRICHLET_ROWS(Int NP, std::span<const Int> ROW_START, std::span<const Int> DIRICHLET_NODES,
                            std::span<const Real> DIRICHLET_VALUES, std::span<const Real> DIRICHLET_SAVED_DIAGONAL,
                            std::span<Real> LHS, std::span<Real> HEAD_NEW);

// ---- The step ----------------------------------------------------------------

// Assembles, constrains and solves one time step of the model `m` (six phases,
// each timed into m.PHASE_CPU), writing the solver lines on `listing`.
// Reads m.NSTEP, m.DELTAT, m.TETAF, m.HEAD_OLD and the boundary values; leaves
// HEAD_NEW, LHS in STIFF, RHS_WITHOUT_BC, ITERATION_COUNT, TOTAL_ITERATIONS,
// RESIDUAL_NORM, CONVERGENCE_FLAG and NONCONVERGED_COUNT.
void ASSEMBLE_AND_SOLVE_STEP(Model& m, OutputUnit& listing);

}  // namespace aqx2d
