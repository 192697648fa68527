// The simulation driver: the entry, the time loop with its step control, the
// mass balance and the run report.
#pragma once

#include <span>

#include "common/model.hpp"
#include "common/views.hpp"
#include "io/file_set.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// Runs the whole simulation in the current directory. Returns the exit status:
// 0 for a planned end, 1 for a model error, 2 for an input/output failure
// (the message then stands on stderr).
int RUN_SIMULATION();

// The run itself on open units; throws RunStop to end the run early.
void run_model(Model& m, Units& units);

// Before the first step: the iteration counts and the output index reset,
// the first step sized (start_first_step), ELEMENTS_PER_NODE and
// NODAL_STORAGE zeroed for the mesh check, HEAD_NEW = HEAD_OLD and
// PREV_DIRICHLET_FLUX zeroed.
void INIT_TIME_LOOP(Model& m);

// ---- Mass balance ----------------------------------------------------------------

// The sums the balance carries from step to step.
struct BalanceSums {
  Real PREV_DIRICHLET_INFLOW = 0.0;
  Real PREV_DIRICHLET_OUTFLOW = 0.0;
  Real PREV_NEUMANN_INFLOW = 0.0;
  Real PREV_NEUMANN_OUTFLOW = 0.0;
  Real CUMULATIVE_ABS_ERROR = 0.0;
  Real CUMULATIVE_INFLOW_VOLUME = 0.0;
  Real CUMULATIVE_OUTFLOW_VOLUME = 0.0;
};

// Writes the flux-log header on unit 36 and zeroes the sums.
void START_FLUX_ACCOUNTING(OutputUnit& flux_log, BalanceSums& sums);

// DIRICHLET_FLUX(k) at the new time level: the residual of the unconstrained
// system (LHS with RHS_WITHOUT_BC, left in UNCONSTRAINED_RESIDUAL) at the
// k-th Dirichlet node, less the old level's share (1 - TETAF) of
// PREV_DIRICHLET_FLUX, divided by TETAF (never 0.0 here).
void RECOVER_DIRICHLET_FLUXES(const LinearSystem& unconstrained, Real TETAF, std::span<const Real> HEAD_NEW,
                              std::span<const Real> PREV_DIRICHLET_FLUX, std::span<Real> DIRICHLET_FLUX,
                              std::span<Real> UNCONSTRAINED_RESIDUAL);

// STORAGE_CHANGE := the volume taken into storage between HEAD_OLD and HEAD_NEW.
void STORAGE_CHANGE_VOLUME(std::span<const Real> HEAD_NEW, std::span<const Real> HEAD_OLD, Int N,
                           Real& STORAGE_CHANGE, std::span<const Real> NODE_AREA,
                           std::span<const Real> NODAL_STORAGE);

// The sums of the positive (inflow) and the other (outflow) Dirichlet fluxes
// and Neumann values.
void SPLIT_BOUNDARY_FLUXES(Int NP, Int NQ, std::span<const Real> DIRICHLET_FLUX,
                           std::span<const Real> NEUMANN_VALUES, Real& DIRICHLET_INFLOW, Real& DIRICHLET_OUTFLOW,
                           Real& NEUMANN_INFLOW, Real& NEUMANN_OUTFLOW);

// The balance-log header on unit 21.
void write_balance_log_header(OutputUnit& balance_log);

// The whole balance block of one step: recovery, storage change, sums, the
// records on units 6, 21 and 36, the cumulative sums and the time-level shift
// (PREV_DIRICHLET_FLUX = DIRICHLET_FLUX, HEAD_OLD = HEAD_NEW).
void balance_step(Model& m, BalanceSums& sums, OutputUnit& listing, OutputUnit& balance_log,
                  OutputUnit& flux_log);

// The two cumulative error lines at the end of a transient run.
void write_cumulative_balance(OutputUnit& listing, const BalanceSums& sums);

// ---- Run report ------------------------------------------------------------------

// The CPU report on the listing, from m.TOTAL_CPU (already stopped),
// SOLVE_CPU, BALANCE_CPU, PHASE_CPU, and NSTEP and TOTAL_ITERATIONS of the time loop.
void write_run_report(OutputUnit& listing, const Model& m);

}  // namespace aqx2d
