// The extension's terms in the step's system: areal recharge at the nodes,
// the head-dependent exchange with its states and fluxes.
#include "discretization/discretization.hpp"

namespace aqx2d {

// Adds areal recharge and head-dependent exchange (rivers, drains and other kinds) to the step's
// linear system. Recharge is gathered from triangles to nodes, then added to the right-hand side.
// Exchange follows a state per entry: EXCHANGE_STATES picks it from a head vector,
// ADD_EXCHANGE_TERMS turns it into diagonal and right-hand side terms, and EXCHANGE_FLUXES
// evaluates the flux for it. The terms change the matrix in place, so diagonals must be saved
// before the first addition and restored before the next.
void NODAL_RECHARGE_RATES(const MeshView& mesh, std::span<const Real> AREA, std::span<const Real> RATES,
                          std::span<Real> NODAL_RECHARGE) {
  for (Int i = 1; i <= mesh.N; ++i) NODAL_RECHARGE[i] = 0.0;
  for (Int e = 1; e <= mesh.NT; ++e) {
    // The triangle's fourth entry selects its rate; a rate of 0.002 on an area of 300 gives 0.6,
    // so 0.2 to each corner.
    const Real share = RATES[mesh.ELEMENT_NODES[en_index(4, e)]] * AREA[e] / 3.0;
    for (Int k = 1; k <= 3; ++k) {
      const Int n = mesh.ELEMENT_NODES[en_index(k, e)];
      NODAL_RECHARGE[n] = NODAL_RECHARGE[n] + share;
    }
  }
}

void ADD_NODAL_RECHARGE(Int N, Int NSTEP, std::span<const Real> NODAL_RECHARGE, std::span<Real> RHS) {
  for (Int i = 1; i <= N; ++i) {
    if (NSTEP == 1) {
      RHS[i] = RHS[i] + 0.5 * NODAL_RECHARGE[i];
    } else {
      RHS[i] = RHS[i] + NODAL_RECHARGE[i];
    }
  }
}

void EXCHANGE_STATES(const HeadDependentBoundaries& hd, std::span<const Real> HEADS, std::span<Int> STATE) {
  for (Int k = 1; k <= hd.NHD; ++k) {
    if (STATE[k] == STATE_DIRICHLET) continue;
    const Real h = HEADS[hd.NODES[k]];
    switch (hd.KIND[k]) {
      case KIND_RIVER:
        // A head exactly at the bottom counts as fixed; both flux formulas agree there, so the
        // switch causes no jump.
        STATE[k] = h > hd.BOTTOM[k] ? STATE_HEAD : STATE_FIXED;
        break;
      case KIND_DRAIN:
        STATE[k] = h > hd.REFERENCE[k] ? STATE_HEAD : STATE_FIXED;
        break;
      default:
        STATE[k] = STATE_HEAD;
        break;
    }
  }
}

void EXCHANGE_FLUXES(const HeadDependentBoundaries& hd, std::span<const Int> STATE, std::span<const Real> HEADS,
                     std::span<Real> FLUX) {
  for (Int k = 1; k <= hd.NHD; ++k) {
    if (STATE[k] == STATE_HEAD) {
      FLUX[k] = hd.CONDUCTANCE[k] * (hd.REFERENCE[k] - HEADS[hd.NODES[k]]);
    } else if (STATE[k] == STATE_FIXED && hd.KIND[k] == KIND_RIVER) {
      FLUX[k] = hd.CONDUCTANCE[k] * (hd.REFERENCE[k] - hd.BOTTOM[k]);
    } else {
      // Reached by Dirichlet entries and by drains whose head is not above their reference, so a
      // drain never supplies water.
      FLUX[k] = 0.0;
    }
  }
}

void SAVE_EXCHANGE_DIAGONALS(const HeadDependentBoundaries& hd, const MatrixPattern& pattern,
                             std::span<const Real> LHS, std::span<Real> SAVED_DIAGONAL) {
  for (Int k = 1; k <= hd.NHD; ++k) SAVED_DIAGONAL[k] = LHS[pattern.ROW_START[hd.NODES[k]]];
}

void RESTORE_EXCHANGE_DIAGONALS(const HeadDependentBoundaries& hd, const MatrixPattern& pattern,
                                std::span<const Real> SAVED_DIAGONAL, std::span<Real> LHS) {
  for (Int k = hd.NHD; k >= 1; --k) LHS[pattern.ROW_START[hd.NODES[k]]] = SAVED_DIAGONAL[k];
}

void ADD_EXCHANGE_TERMS(const HeadDependentBoundaries& hd, Real TETAF, const MatrixPattern& pattern,
                        std::span<Real> LHS, std::span<Real> RHS) {
  const Real OLD_WEIGHT = 1.0 - TETAF;
  for (Int k = 1; k <= hd.NHD; ++k) {
    const Int state = hd.STATE[k];
    if (state == STATE_DIRICHLET) continue;
    const Int n = hd.NODES[k];
    const Real C = hd.CONDUCTANCE[k];
    if (state == STATE_HEAD) {
      const Int d = pattern.ROW_START[n];
      // The new-level flux TETAF * C * (REFERENCE - h) is split: its unknown part moves to the
      // diagonal, the known part stays on the right.
      LHS[d] = LHS[d] + TETAF * C;
      RHS[n] = RHS[n] + TETAF * C * hd.REFERENCE[k];
    } else if (hd.KIND[k] == KIND_RIVER) {
      RHS[n] = RHS[n] + TETAF * (C * (hd.REFERENCE[k] - hd.BOTTOM[k]));
    }
    // The old-level share applies in either state, so a drain that has just shut off still
    // contributes its previous flux.
    RHS[n] = RHS[n] + OLD_WEIGHT * hd.PREV_FLUX[k];
  }
}

Int COUNT_STATE_CHANGES(Int NHD, std::span<const Int> STATE, std::span<const Int> NEXT_STATE) {
  Int changes = 0;
  for (Int k = 1; k <= NHD; ++k) {
    if (STATE[k] != NEXT_STATE[k]) changes = changes + 1;
  }
  return changes;
}

}  // namespace aqx2d
