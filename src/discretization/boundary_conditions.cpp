// Boundary conditions in the linear system: the Dirichlet penalty and the
// Neumann fluxes, and the restoration of the Dirichlet rows after the solve.
#include <cstddef>

#include "discretization/discretization.hpp"

namespace aqx2d {

void APPLY_BOUNDARY_CONDITIONS(const BoundaryConditions& bc, Int NSTEP, const MatrixPattern& pattern,
                               std::span<Real> LHS, std::span<Real> RHS, std::span<Real> DIRICHLET_SAVED_DIAGONAL,
                               Real PENALTY_SCALE) {
  const Int NP = bc.NP;
  const auto DIRICHLET_NODES = bc.DIRICHLET_NODES;
  const auto DIRICHLET_VALUES = bc.DIRICHLET_VALUES;
  const Int NQ = bc.NQ;
  const auto NEUMANN_NODES = bc.NEUMANN_NODES;
  const auto NEUMANN_VALUES = bc.NEUMANN_VALUES;
  const auto ROW_START = pattern.ROW_START;
  constexpr Real PENALTY_FACTOR = 1e-9;
  for (Int i = 1; i <= NP; ++i) {
    const Int n = DIRICHLET_NODES[i];
    const Int k = ROW_START[n];
    RHS[n] = (DIRICHLET_VALUES[i] * PENALTY_FACTOR) * PENALTY_SCALE;
    DIRICHLET_SAVED_DIAGONAL[i] = LHS[k];
    LHS[k] = PENALTY_SCALE * PENALTY_FACTOR;  // off-diagonal terms stay: the row keeps its symmetry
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

void RESTORE_DIRICHLET_ROWS(const BoundaryConditions& bc, const MatrixPattern& pattern,
                            std::span<const Real> DIRICHLET_SAVED_DIAGONAL, std::span<Real> LHS,
                            std::span<Real> HEAD_NEW) {
  const Int NP = bc.NP;
  const auto DIRICHLET_NODES = bc.DIRICHLET_NODES;
  const auto DIRICHLET_VALUES = bc.DIRICHLET_VALUES;
  const auto ROW_START = pattern.ROW_START;
  for (Int i = 1; i <= NP; ++i) HEAD_NEW[DIRICHLET_NODES[i]] = DIRICHLET_VALUES[i];
  // Diagonals in reverse list order: a node listed twice gets back the
  // diagonal its first entry saved, not the penalty its second entry saw.
  for (Int i = NP; i >= 1; --i) LHS[ROW_START[DIRICHLET_NODES[i]]] = DIRICHLET_SAVED_DIAGONAL[i];
}

}  // namespace aqx2d
