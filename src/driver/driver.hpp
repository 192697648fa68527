// The simulation driver: the entry, the start-up and the time loop, the mass
// balance and the run report. The step control's arithmetic is in
// common/step_control.hpp.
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

// The sums the balance carries from step to step.
struct BalanceSums {
  Real PREV_DIRICHLET_INFLOW = 0.0;       // inflow through the Dirichlet nodes at the start of the step
  Real PREV_DIRICHLET_OUTFLOW = 0.0;      // outflow through them (negative)
  Real PREV_NEUMANN_INFLOW = 0.0;         // inflow through the Neumann nodes at the start of the step
  Real PREV_NEUMANN_OUTFLOW = 0.0;        // outflow through them (negative)
  Real CUMULATIVE_ABS_ERROR = 0.0;        // the balance errors of all steps, by magnitude
  Real CUMULATIVE_INFLOW_VOLUME = 0.0;    // the volume that entered in all steps
  Real CUMULATIVE_OUTFLOW_VOLUME = 0.0;   // the volume that left in all steps (negative)
};

// ---- The run and the time loop --------------------------------------------------

// The run itself: opens the file set, starts the run, steps to the end and
// closes the units; throws RunStop to end the run early.
void run_model(Model& m, Units& units);

// The start-up on an open file set, in its order: the run stopwatch, the
// model with its echo, the steady-state switch, the capacity and model
// checks, the pattern with its check and the term positions, the NTERM line,
// both boundary series at time 0.0, INIT_TIME_LOOP, the flux-log header and
// zero balance sums, the mesh check, the centroids and the geometry, the
// initial element values and detailed output, the storage template and the
// balance-log header. Leaves the model ready for its first step.
void start_run(Model& m, Units& units, BalanceSums& sums);

// Before the first step: the iteration counts and the output index reset,
// the first step sized (start_first_step), ELEMENTS_PER_NODE and
// NODAL_STORAGE zeroed for the mesh check, HEAD_NEW = HEAD_OLD and
// PREV_DIRICHLET_FLUX zeroed.
void INIT_TIME_LOOP(Model& m);

// ---- Mass balance ----------------------------------------------------------------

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
