// Boundary conditions in the linear system: the Dirichlet penalty and the
// Neumann fluxes, and the restoration of the Dirichlet rows after the solve.
#include <cstddef>

#include "discretization/discretization.hpp"

namespace aqx2d {

// Imposes the step's Dirichlet heads by a penalty on the diagonal (saving the
// diagonal first) and adds the Neumann fluxes to RHS, halved in step 1.
void APPLY_BOUNDARY_CONDITIONS(const BoundaryConditions& bc, Int NSTEP, const MatrixPattern& pattern,
                               std::span<Real> LHS, std::span<Real> RHS, std::span<Real> DIRICHLET_SAVED_DIAGONAL,
                               Real BIG_NUMBER) {
  const auto [NP, DIRICHLET_NODES, DIRICHLET_VALUES, NQ, NEUMANN_NODES, NEUMANN_VALUES] = bc;
  const auto [N, NTERM, ROW_START, COLUMN_INDEX] = pattern;
  constexpr Real PENALTY_FACTOR = 1e-9;
  for (Int i = 1; i <= NP; ++i) {
    const Int n = DIRICHLET_NODES[i];
    const Int k = ROW_START[n];
    RHS[n] = (DIRICHLET_VALUES[i] * PENALTY_FACTOR) * BIG_NUMBER;
    DIRICHLET_SAVED_DIAGONAL[i] = LHS[k];
    LHS[k] = BIG_NUMBER * PENALTY_FACTOR;  // off-diagonal terms stay: the row keeps its symmetry
  }
  for (Int i = 1; i <= NQ; ++i) {
    const Int n = NEUMANN_NODES[i];
    if (NSTEP == 1) {
      RHS[n] = RHS[n] + 0.5 * NEUMANN_VALUES[i];
    } else {
      RHS[n] = RHS[n] + NEUMANN_VALUES[i];
    }
  }
}

// Sets HEAD_NEW at every Dirichlet node to its exact value and puts the saved
// diagonals back into LHS, which is then again the unconstrained matrix.
void RESTORE_DIRICHLET_ROWS(const BoundaryConditions& bc, const MatrixPattern& pattern,
                            std::span<const Real> DIRICHLET_SAVED_DIAGONAL, std::span<Real> LHS,
                            std::span<Real> HEAD_NEW) {
  const auto [NP, DIRICHLET_NODES, DIRICHLET_VALUES, NQ, NEUMANN_NODES, NEUMANN_VALUES] = bc;
  const auto [N, NTERM, ROW_START, COLUMN_INDEX] = pattern;
  for (Int i = 1; i <= NP; ++i) HEAD_NEW[DIRICHLET_NODES[i]] = DIRICHLET_VALUES[i];
  // Diagonals in reverse list order: a node listed twice gets back the
  // diagonal its first entry saved, not the penalty its second entry saw.
  for (Int i = NP; i >= 1; --i) LHS[ROW_START[DIRICHLET_NODES[i]]] = DIRICHLET_SAVED_DIAGONAL[i];
}

}  // namespace aqx2d
