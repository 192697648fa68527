// The water balance of a step: the fluxes at the Dirichlet nodes, the change
// in storage, the boundary volumes by the trapezoidal rule, the error of the
// balance and its records on the listing and the two per-step logs.
#include <cmath>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"
#include "driver/driver.hpp"
#include "io/formatted_write.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

namespace {

// NUMERATOR * 100.0 / DENOMINATOR, or 0.0 when DENOMINATOR is 0.0 (a NaN
// numerator stays NaN).
Real percent_of(Real NUMERATOR, Real DENOMINATOR) {
  if (DENOMINATOR == 0.0) return std::isnan(NUMERATOR) ? NUMERATOR : 0.0;
  // The sign of the numerator is kept, so a balance that loses water shows a negative percentage.
  return NUMERATOR * 100.0 / DENOMINATOR;
}

}  // namespace

const FieldList FLUX_LOG_HEADER(
    R"~(" NSTEP   DELTAT      TIME  POT. FLUX",)~"
    R"~("  ACT. FLUX  OVL. FLUX  RET. FLUX  SEEP FLUX")~");

// Called once by start_run, before the first step. The zero previous rates make the first
// trapezoid count half of the first step's flux: a rate of 6 over a step of 2 gives (0 + 6) * 1 =
// 6, not 12. sums.EXTENSION is not touched here; start_run passes it to
// START_EXTENSION_ACCOUNTING.
void START_FLUX_ACCOUNTING(OutputUnit& flux_log, BalanceSums& sums) {
  write_record(flux_log, FLUX_LOG_HEADER);
  sums.PREV_DIRICHLET_INFLOW = 0.0;
  sums.PREV_DIRICHLET_OUTFLOW = 0.0;
  sums.PREV_NEUMANN_INFLOW = 0.0;
  sums.PREV_NEUMANN_OUTFLOW = 0.0;
  sums.CUMULATIVE_ABS_ERROR = 0.0;
  sums.CUMULATIVE_INFLOW_VOLUME = 0.0;
  sums.CUMULATIVE_OUTFLOW_VOLUME = 0.0;
}

// Puts the new heads back into the equations as they stood before the Dirichlet conditions were
// imposed. What is left over at a Dirichlet node is the flux needed there to hold its head.
// UNCONSTRAINED_RESIDUAL is scratch space for N nodes; arrays count from 1.
void RECOVER_DIRICHLET_FLUXES(const LinearSystem& unconstrained, Real TETAF, std::span<const Real> HEAD_NEW,
                              std::span<const Real> PREV_DIRICHLET_FLUX, std::span<Real> DIRICHLET_FLUX,
                              std::span<Real> UNCONSTRAINED_RESIDUAL) {
  const Int N = unconstrained.pattern.N;
  const auto ROW_START = unconstrained.pattern.ROW_START;
  const auto COLUMN_INDEX = unconstrained.pattern.COLUMN_INDEX;
  const auto LHS = unconstrained.LHS;
  const auto RHS_WITHOUT_BC = unconstrained.RHS;
  // Needed because rows above i add their mirrored terms to entry i before the loop reaches row i.
  ZERO_REALS(N, UNCONSTRAINED_RESIDUAL);
  for (Int i = 1; i <= N; ++i) {
    const Int first = ROW_START[i];
    for (Int k = first; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      UNCONSTRAINED_RESIDUAL[i] = UNCONSTRAINED_RESIDUAL[i] + LHS[k] * HEAD_NEW[j];
      // Only the diagonal and the terms right of it are stored, diagonal first, so each other term
      // serves twice. With stored terms 2, -1 | 2 and heads 3 and 1, row 1 gives 6 - 1 = 5 and
      // leaves -3 in entry 2, which row 2 completes to -3 + 2 = -1.
      if (k != first) UNCONSTRAINED_RESIDUAL[j] = UNCONSTRAINED_RESIDUAL[j] + LHS[k] * HEAD_NEW[i];  // (j, i) term
    }
    UNCONSTRAINED_RESIDUAL[i] = UNCONSTRAINED_RESIDUAL[i] - RHS_WITHOUT_BC[i];  // rows > i add nothing to entry i
  }
  for (Int k = 1; k <= unconstrained.NP; ++k) {
    const Int i = unconstrained.DIRICHLET_NODES[k];
    // The residual is the flux weighted over the step, TETAF * new + (1 - TETAF) * previous,
    // solved here for the new one. With TETAF 0.5, residual 6 and previous flux 4 it is (6 - 2) /
    // 0.5 = 8. TETAF must not be 0, which balance_step checks before the call.
    DIRICHLET_FLUX[k] = (UNCONSTRAINED_RESIDUAL[i] - (1.0 - TETAF) * PREV_DIRICHLET_FLUX[k]) / TETAF;
  }
}

// Positive when heads rise and water goes into storage: a node of area 50 and storage 0.2 whose
// head rises by 0.1 adds 1.0. It needs the heads of both time levels, so it must run before
// balance_step copies HEAD_NEW over HEAD_OLD.
void STORAGE_CHANGE_VOLUME(std::span<const Real> HEAD_NEW, std::span<const Real> HEAD_OLD, Int N,
                           Real& STORAGE_CHANGE, std::span<const Real> NODE_AREA,
                           std::span<const Real> NODAL_STORAGE) {
  STORAGE_CHANGE = 0.0;
  for (Int i = 1; i <= N; ++i) {
    STORAGE_CHANGE = STORAGE_CHANGE + NODE_AREA[i] * NODAL_STORAGE[i] * (HEAD_NEW[i] - HEAD_OLD[i]);
  }
}

// Positive values enter the model and negative ones leave it, so both outflow sums stay negative
// or zero and totals are formed by plain addition. A NaN fails the test for inflow and lands in
// the outflow sum, from where it reaches the balance error. The sums must start at zero from the
// type itself, as nothing here clears them.
BoundaryFluxSums SPLIT_BOUNDARY_FLUXES(Int NP, Int NQ, std::span<const Real> DIRICHLET_FLUX,
                                       std::span<const Real> NEUMANN_VALUES) {
  BoundaryFluxSums sums;
  for (Int k = 1; k <= NP; ++k) {
    if (DIRICHLET_FLUX[k] > 0.0) {
      sums.DIRICHLET_INFLOW = sums.DIRICHLET_INFLOW + DIRICHLET_FLUX[k];
    } else {
      sums.DIRICHLET_OUTFLOW = sums.DIRICHLET_OUTFLOW + DIRICHLET_FLUX[k];
    }
  }
  for (Int k = 1; k <= NQ; ++k) {
    if (NEUMANN_VALUES[k] > 0.0) {
      sums.NEUMANN_INFLOW = sums.NEUMANN_INFLOW + NEUMANN_VALUES[k];
    } else {
      sums.NEUMANN_OUTFLOW = sums.NEUMANN_OUTFLOW + NEUMANN_VALUES[k];
    }
  }
  return sums;
}

const FieldList BALANCE_LOG_HEADER(R"~(" NSTEP      DELTAT        TIME   LIN ITER","  ABS MB ERR  REL MB ERR")~");

// The column titles of the balance log on unit 21.
void write_balance_log_header(OutputUnit& balance_log) { write_record(balance_log, BALANCE_LOG_HEADER); }

// Three rows of four numbers, each in the order Dirichlet in, Dirichlet out, Neumann in, Neumann
// out; the value list in balance_step has to keep that order.
const FieldList FLUX_TABLE(
    R"~(/,)~"
    R"~("  BOUNDARY CONDITION INFLOWS AND OUTFLOWS",/,)~"
    R"~("             DIRICH. INFLOW  DIRICH. OUTFLOW","   NEUMANN INFLOW  NEUMANN OUTFLOW",/,)~"
    R"~(1X,"CURR FLUX",4(2X,1P,E15.6),/,)~"
    R"~(1X,"PREV FLUX",4(2X,1P,E15.6),/,)~"
    R"~(1X,"VOLUME   ",4(2X,1P,E15.6))~");
const FieldList BALANCE_LINE(
    R"~(/,)~"
    R"~("  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL"," | ABS MASS BAL ERR   REL MASS BAL ERR%",/,)~"
    R"~(1X,1P,E12.5,2X,1P,E12.5,2X,1P,E12.5," | ",4X,1P,E12.5,8X,1P,E12.5)~");
const FieldList BALANCE_LOG_RECORD(R"~(I6,2(1P,E12.4),I11,2(1P,E12.4))~");
const FieldList CUMULATIVE_VOLUMES(R"~(/," DIRICHLET NODES: CUM. IN. VOL. CUM. OUT. VOL.",/,16X,2(1P,E14.4))~");
const FieldList FLUX_LOG_RECORD(R"~(I6,2(1P,E11.3),2(11X,1P,E13.5))~");
// The plain flux record with two more numbers at its end: the net head-dependent flux and the net
// recharge.
const FieldList EXTENSION_FLUX_LOG_RECORD(R"~(I6,2(1P,E11.3),4(11X,1P,E13.5))~");

// Runs once per step, after the solve: fluxes, storage change, volumes, error, records, and last
// the roll of new values into the previous ones. The records print both current and previous
// rates, so the roll cannot move ahead of them.
void balance_step(Model& m, BalanceSums& sums, OutputUnit& listing, OutputUnit& balance_log,
                  OutputUnit& flux_log, OutputUnit* extension_budget) {
  const bool extension = m.EXTENSION.PRESENT;
  const TimeLoopState& loop = m.TIME_LOOP;
  // With TETAF 0 the new flux drops out of the weighted residual and cannot be solved for, so
  // DIRICHLET_FLUX is used as it stands.
  if (m.TETAF != 0.0) {
    const LinearSystem unconstrained{pattern_of(m), m.STIFF, m.RHS_WITHOUT_BC, m.NP, m.DIRICHLET_NODES};
    // The residual borrows the solver's Z vector instead of an array of its own, so whatever the
    // solver left in Z is lost from here on.
    RECOVER_DIRICHLET_FLUXES(unconstrained, m.TETAF, m.HEAD_NEW, m.PREV_DIRICHLET_FLUX, m.DIRICHLET_FLUX,
                             solver_work(m.PCG_WORK, m.N).Z);
  }

  // These values serve a steady-state run: with previous rates of zero, a factor of 1 makes each
  // volume equal to its rate, and storage does not change.
  Real HALF_STEP = 1.0;
  Real STORAGE_CHANGE = 0.0;
  if (!is_steady_state(loop.DELTAT)) {
    HALF_STEP = loop.DELTAT * 0.5;
    if (m.UNCONFINED.ACTIVE) {
      STORAGE_CHANGE = UNCONFINED_STORAGE_CHANGE(unconfined_mesh_of(m), m.HEAD_NEW, m.HEAD_OLD);
    } else {
      STORAGE_CHANGE_VOLUME(m.HEAD_NEW, m.HEAD_OLD, m.N, STORAGE_CHANGE, m.NODE_AREA, m.NODAL_STORAGE);
    }
  }

  const BoundaryFluxSums flux = SPLIT_BOUNDARY_FLUXES(m.NP, m.NQ, m.DIRICHLET_FLUX, m.NEUMANN_VALUES);

  // Trapezoidal rule: rates of 4 and 6 over a step of 2 give (4 + 6) * 1 = 10.
  Real DIRICHLET_INFLOW_VOLUME = (sums.PREV_DIRICHLET_INFLOW + flux.DIRICHLET_INFLOW) * HALF_STEP;
  Real DIRICHLET_OUTFLOW_VOLUME = (sums.PREV_DIRICHLET_OUTFLOW + flux.DIRICHLET_OUTFLOW) * HALF_STEP;
  Real NEUMANN_INFLOW_VOLUME = (sums.PREV_NEUMANN_INFLOW + flux.NEUMANN_INFLOW) * HALF_STEP;
  Real NEUMANN_OUTFLOW_VOLUME = (sums.PREV_NEUMANN_OUTFLOW + flux.NEUMANN_OUTFLOW) * HALF_STEP;
  if (loop.PERIODS.ACTIVE) {
    // The volumes the system applied over the step: Dirichlet fluxes weighted
    // as the scheme weights them; the Neumann values of the step over the
    // whole step (half of them in the first step, as above).
    DIRICHLET_INFLOW_VOLUME =
        loop.DELTAT * (m.TETAF * flux.DIRICHLET_INFLOW + (1.0 - m.TETAF) * sums.PREV_DIRICHLET_INFLOW);
    DIRICHLET_OUTFLOW_VOLUME =
        loop.DELTAT * (m.TETAF * flux.DIRICHLET_OUTFLOW + (1.0 - m.TETAF) * sums.PREV_DIRICHLET_OUTFLOW);
    // In step 1 the trapezoid stays in force; its previous rate is zero, so it is already half of
    // the rate times the step.
    if (loop.NSTEP != 1) {
      NEUMANN_INFLOW_VOLUME = flux.NEUMANN_INFLOW * loop.DELTAT;
      NEUMANN_OUTFLOW_VOLUME = flux.NEUMANN_OUTFLOW * loop.DELTAT;
    }
  }
  Real TOTAL_INFLOW_VOLUME = NEUMANN_INFLOW_VOLUME + DIRICHLET_INFLOW_VOLUME;
  Real TOTAL_OUTFLOW_VOLUME = NEUMANN_OUTFLOW_VOLUME + DIRICHLET_OUTFLOW_VOLUME;
  if (extension) {
    // Has to come before the two additions, which read the volumes it is given to fill.
    EXTENSION_BALANCE(m, HALF_STEP, sums.EXTENSION);
    TOTAL_INFLOW_VOLUME = TOTAL_INFLOW_VOLUME + sums.EXTENSION.INFLOW_VOLUME;
    TOTAL_OUTFLOW_VOLUME = TOTAL_OUTFLOW_VOLUME + sums.EXTENSION.OUTFLOW_VOLUME;
  }
  // Outflow is negative, so the volumes are added and storage is taken off: 10 in, -7 out and 2.5
  // stored leave an error of 0.5, or 5 percent of the inflow. Without any inflow the percentage is
  // reported as 0, whatever the error.
  const Real MASS_BALANCE_ERROR = TOTAL_OUTFLOW_VOLUME + TOTAL_INFLOW_VOLUME - STORAGE_CHANGE;
  const Real RELATIVE_MASS_BALANCE_ERROR = percent_of(MASS_BALANCE_ERROR, TOTAL_INFLOW_VOLUME);

  write_record(listing, FLUX_TABLE,
               {flux.DIRICHLET_INFLOW, flux.DIRICHLET_OUTFLOW, flux.NEUMANN_INFLOW, flux.NEUMANN_OUTFLOW,
                sums.PREV_DIRICHLET_INFLOW, sums.PREV_DIRICHLET_OUTFLOW, sums.PREV_NEUMANN_INFLOW, sums.PREV_NEUMANN_OUTFLOW,
                DIRICHLET_INFLOW_VOLUME, DIRICHLET_OUTFLOW_VOLUME, NEUMANN_INFLOW_VOLUME, NEUMANN_OUTFLOW_VOLUME});
  if (extension) write_extension_table(listing, sums.EXTENSION);
  write_record(listing, BALANCE_LINE,
               {TOTAL_INFLOW_VOLUME, TOTAL_OUTFLOW_VOLUME, STORAGE_CHANGE, MASS_BALANCE_ERROR,
                RELATIVE_MASS_BALANCE_ERROR});
  write_record(balance_log, BALANCE_LOG_RECORD,
               {loop.NSTEP, loop.DELTAT, loop.TIME, m.SOLVER_CONTROL.ITERATION_COUNT, MASS_BALANCE_ERROR,
                RELATIVE_MASS_BALANCE_ERROR});

  // Absolute values keep errors of opposite sign from cancelling: steps with +0.5 and -0.5 add up
  // to 1.0.
  sums.CUMULATIVE_ABS_ERROR = sums.CUMULATIVE_ABS_ERROR + std::fabs(MASS_BALANCE_ERROR);
  // These totals take in the Neumann and extension volumes as well as the Dirichlet ones.
  sums.CUMULATIVE_INFLOW_VOLUME = sums.CUMULATIVE_INFLOW_VOLUME + TOTAL_INFLOW_VOLUME;
  sums.CUMULATIVE_OUTFLOW_VOLUME = sums.CUMULATIVE_OUTFLOW_VOLUME + TOTAL_OUTFLOW_VOLUME;

  write_record(listing, CUMULATIVE_VOLUMES, {sums.CUMULATIVE_INFLOW_VOLUME, sums.CUMULATIVE_OUTFLOW_VOLUME});

  // From here on the values of this step are the previous ones of the next; nothing below may
  // still need the older rates.
  sums.PREV_DIRICHLET_INFLOW = flux.DIRICHLET_INFLOW;
  sums.PREV_DIRICHLET_OUTFLOW = flux.DIRICHLET_OUTFLOW;
  sums.PREV_NEUMANN_INFLOW = flux.NEUMANN_INFLOW;
  sums.PREV_NEUMANN_OUTFLOW = flux.NEUMANN_OUTFLOW;
  COPY_REALS(m.NP, m.PREV_DIRICHLET_FLUX, m.DIRICHLET_FLUX);
  // After this copy both head arrays are equal, so the head change over the step can no longer be
  // formed. Callers go on with HEAD_NEW.
  COPY_REALS(m.N, m.HEAD_OLD, m.HEAD_NEW);

  if (!extension) {
    write_record(flux_log, FLUX_LOG_RECORD,
                 {loop.NSTEP, loop.DELTAT, loop.TIME, flux.DIRICHLET_OUTFLOW + flux.DIRICHLET_INFLOW,
                  flux.NEUMANN_OUTFLOW + flux.NEUMANN_INFLOW});
    return;
  }
  const std::vector<Real>& rate = sums.EXTENSION.RATE;
  // Inflow and outflow rates are simply added, as with the boundary fluxes; drains have an outflow
  // rate only.
  const Real HEAD_DEPENDENT_NET = rate[GENERAL_HEAD_IN] + rate[GENERAL_HEAD_OUT] + rate[RIVER_IN] +
                                  rate[RIVER_OUT] + rate[DRAIN_OUT];
  write_record(flux_log, EXTENSION_FLUX_LOG_RECORD,
               {loop.NSTEP, loop.DELTAT, loop.TIME, flux.DIRICHLET_OUTFLOW + flux.DIRICHLET_INFLOW,
                flux.NEUMANN_OUTFLOW + flux.NEUMANN_INFLOW, HEAD_DEPENDENT_NET, rate[RECHARGE_IN] + rate[RECHARGE_OUT]});
  close_extension_step(m, sums.EXTENSION, extension_budget);
}

const FieldList CUMULATIVE_ERRORS(
    R"~(//,)~"
    R"~("  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE"," ERROR : ",1P,E12.5,/,)~"
    R"~("  CUMULATIVE (TOTAL) RELATIVE MASS BALANCE"," ERROR : ",1P,E12.5," %")~");

// The percentage relates the summed absolute errors to the water that entered over the whole run,
// and is 0 when none did. run_model calls it after the loop, for transient runs only.
void write_cumulative_balance(OutputUnit& listing, const BalanceSums& sums) {
  write_record(listing, CUMULATIVE_ERRORS,
               {sums.CUMULATIVE_ABS_ERROR, percent_of(sums.CUMULATIVE_ABS_ERROR, sums.CUMULATIVE_INFLOW_VOLUME)});
}

}  // namespace aqx2d
