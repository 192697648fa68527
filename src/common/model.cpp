// Sizing of the run's arrays: once after the capacity check, and the matrix
// arrays once the pattern has given NTERM.
#include "common/model.hpp"

#include <algorithm>

namespace aqx2d {

namespace {
template <class T>
void size_zeroed(std::vector<T>& v, std::size_t n) {
  v.assign(n + 1, T{});
}
}  // namespace

void size_run_arrays(Model& m) {
  const std::size_t n = std::size_t(std::max(m.N, 0));
  const std::size_t nt = std::size_t(std::max(m.NT, 0));
  const std::size_t np = std::size_t(std::max(m.NP, 0));
  const std::size_t nq = std::size_t(std::max(m.NQ, 0));
  const std::size_t n1 = std::size_t(std::max(m.N1, 0));

  size_zeroed(m.ROW_START, n + 1);
  size_zeroed(m.COLUMN_INDEX, n * n1);  // the pattern's work area of N x N1 slots
  size_zeroed(m.TERM_INDEX, 3 * nt);  // the three pairs of each triangle; the diagonals are ROW_START

  size_zeroed(m.AREA, nt);
  size_zeroed(m.INVERSE_AREA, nt);
  size_zeroed(m.AREA_SIGN, nt);
  size_zeroed(m.BASIS_B, 3 * nt);
  size_zeroed(m.BASIS_C, 3 * nt);
  size_zeroed(m.NODE_AREA, n);
  size_zeroed(m.ELEMENTS_PER_NODE, n);
  size_zeroed(m.NODAL_STORAGE, n);

  size_zeroed(m.HEAD_NEW, n);
  size_zeroed(m.RHS, n);
  size_zeroed(m.RHS_WITHOUT_BC, n);
  size_zeroed(m.DIRICHLET_SAVED_DIAGONAL, np);

  size_zeroed(m.DIRICHLET_SERIES.VALUES_BEFORE, np);
  size_zeroed(m.DIRICHLET_SERIES.VALUES_AFTER, np);
  size_zeroed(m.NEUMANN_SERIES.VALUES_BEFORE, nq);
  size_zeroed(m.NEUMANN_SERIES.VALUES_AFTER, nq);
  size_zeroed(m.DIRICHLET_VALUES, np);
  size_zeroed(m.NEUMANN_VALUES, nq);
  size_zeroed(m.DIRICHLET_FLUX, np);
  size_zeroed(m.PREV_DIRICHLET_FLUX, np);

  // The derived arrays only where something reads them: the centroids in
  // the radial form, the element heads from IPRT 2, the velocities from 3.
  size_zeroed(m.ELEMENT_CENTROID_X, m.IRAD == 1 ? nt : 0);
  size_zeroed(m.ELEMENT_HEADS, m.IPRT >= 2 ? nt : 0);
  const bool velocities = m.IPRT >= 3;
  size_zeroed(m.ELEMENT_VELOCITY_X, velocities ? nt : 0);
  size_zeroed(m.ELEMENT_VELOCITY_Y, velocities ? nt : 0);
  size_zeroed(m.NODAL_VELOCITY_X, velocities ? n : 0);
  size_zeroed(m.NODAL_VELOCITY_Y, velocities ? n : 0);

  // The extension's arrays, empty but for entry 0 in a model without it.
  HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  const std::size_t nhd = std::size_t(std::max(hd.NHD, 0));
  size_zeroed(hd.SERIES.VALUES_BEFORE, nhd);
  size_zeroed(hd.SERIES.VALUES_AFTER, nhd);
  size_zeroed(hd.REFERENCE, nhd);
  size_zeroed(hd.STATE, nhd);
  size_zeroed(hd.NEXT_STATE, nhd);
  size_zeroed(hd.FLUX, nhd);
  size_zeroed(hd.PREV_FLUX, nhd);
  size_zeroed(hd.SAVED_DIAGONAL, nhd);
  size_zeroed(hd.BASE_RHS, hd.SWITCHING ? n : 0);
  Recharge& recharge = m.RECHARGE;
  const std::size_t zones = recharge.ACTIVE ? std::size_t(std::max(m.NZONE, 0)) : 0;
  size_zeroed(recharge.SERIES.VALUES_BEFORE, zones);
  size_zeroed(recharge.SERIES.VALUES_AFTER, zones);
  size_zeroed(recharge.RATES, zones);
  size_zeroed(recharge.ZONE_NUMBERS, zones);
  for (std::size_t z = 1; z <= zones; ++z) recharge.ZONE_NUMBERS[z] = Int(z);
  size_zeroed(recharge.NODAL_RECHARGE, recharge.ACTIVE ? n : 0);
  UnconfinedLayers& u = m.UNCONFINED;
  const std::size_t un = u.ACTIVE ? n : 0;
  size_zeroed(u.SATURATED_THICKNESS, u.ACTIVE ? nt : 0);
  size_zeroed(u.ITERATE, un);
  size_zeroed(u.OLD_LEVEL_RHS, un);
  size_zeroed(u.OLD_VOLUME, un);
  size_zeroed(u.NODE_CAPACITY, un);
  size_zeroed(u.CONFINED_NODE_STORAGE, un);
  size_zeroed(u.DRY, un);
}

void size_matrix_arrays(Model& m) {
  const std::size_t nterm = std::size_t(std::max(m.NTERM, 0));
  // The pattern work area shrinks to the stored terms.
  m.COLUMN_INDEX.resize(nterm + 1);
  m.COLUMN_INDEX.shrink_to_fit();
  size_zeroed(m.STIFF, nterm);
  size_zeroed(m.STORAGE_MATRIX, nterm);
  size_zeroed(m.UNCONFINED.FACTOR, m.UNCONFINED.ACTIVE ? nterm : 0);
  // The scheduled solve leaves R_MASKED unused (solver_work).
  const SolverSchedule& schedule = m.SOLVER_SCHEDULE;
  const bool scheduled = schedule.N == m.N && schedule.NTERM == m.NTERM && m.N > 0;
  size_zeroed(m.PCG_WORK, (scheduled ? 4 : 5) * std::size_t(std::max(m.N, 0)));
}

}  // namespace aqx2d
