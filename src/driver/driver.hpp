// The simulation driver: the entry, the start-up and the time loop, the mass
// balance and the run report. The step control's arithmetic is in
// common/step_control.hpp.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/model.hpp"
#include "common/views.hpp"
#include "io/file_set.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// What the command line asks of a run beyond the model itself.
struct RunOptions {
  bool LARGE_CAPACITY = false;  // --capacity large: the limits of LARGE_CAPACITY instead of the ordinary ones
  Int THREADS = 0;              // --threads K: K threads for the step (0: the ordinary single-threaded run)
};

// Runs the whole simulation in the current directory. Returns the exit status:
// 0 for a planned end, 1 for a model error, 2 for an input/output failure
// (the message then stands on stderr), 3 for a run that completed but whose
// heads may be wrong (a solve ended above TOLCG, or a steady-state model has
// no Dirichlet node; one line on stderr says which).
int RUN_SIMULATION(const RunOptions& options = {});

// The columns of the extension budget: recharge, then the head-dependent
// flows by kind, then by group (two columns per group from GROUP_COLUMNS on).
enum ExtensionColumn : Int {
  RECHARGE_IN = 0,
  RECHARGE_OUT = 1,
  GENERAL_HEAD_IN = 2,
  GENERAL_HEAD_OUT = 3,
  RIVER_IN = 4,
  RIVER_OUT = 5,
  DRAIN_OUT = 6,
  GROUP_COLUMNS = 7
};

// The extension's part of the balance, one value per budget column, sized at
// the start of the run.
struct ExtensionSums {
  std::vector<std::string> NAMES;        // the budget log's column names, rates then volumes
  std::vector<Real> RATE;                // at the end of the step, in positive and out negative
  std::vector<Real> PREV_RATE;           // at its start
  std::vector<Real> VOLUME;              // over the step
  std::vector<Real> CUMULATIVE_VOLUME;   // since the start of the run
  Real INFLOW_VOLUME = 0.0;              // the step's volume of every in column of recharge and kinds
  Real OUTFLOW_VOLUME = 0.0;             // the same of every out column (negative)
};

// The sums the balance carries from step to step.
struct BalanceSums {
  Real PREV_DIRICHLET_INFLOW = 0.0;       // inflow through the Dirichlet nodes at the start of the step
  Real PREV_DIRICHLET_OUTFLOW = 0.0;      // outflow through them (negative)
  Real PREV_NEUMANN_INFLOW = 0.0;         // inflow through the Neumann nodes at the start of the step
  Real PREV_NEUMANN_OUTFLOW = 0.0;        // outflow through them (negative)
  Real CUMULATIVE_ABS_ERROR = 0.0;        // the balance errors of all steps, by magnitude
  Real CUMULATIVE_INFLOW_VOLUME = 0.0;    // the volume that entered in all steps
  Real CUMULATIVE_OUTFLOW_VOLUME = 0.0;   // the volume that left in all steps (negative)
  ExtensionSums EXTENSION;                // recharge and head-dependent flows (with aqx2d.ext only)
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
// balance-log header. Leaves the model ready for its first step and returns
// the number of steps the run will take (the model check's dry run).
Int start_run(Model& m, Units& units, BalanceSums& sums);

// With the keyword "periods yes" of the extension input, in a transient run:
// the cut times of the step control (TIME_LOOP.PERIODS, made ACTIVE), one
// list per boundary series in the order Dirichlet, Neumann, head-dependent,
// recharge (each as SERIES_RECORD_TIMES finds it, a series the model does not
// have left out), then the output times. Run after the capacity check and
// before the model check, whose dry run takes the same cuts. Otherwise does
// nothing.
void SET_STRESS_PERIODS(Model& m, Units& units);

// Before the first step: the iteration counts and the output index reset,
// the first step sized (start_first_step), ELEMENTS_PER_NODE and
// NODAL_STORAGE zeroed for the mesh check, HEAD_NEW = HEAD_OLD and
// PREV_DIRICHLET_FLUX zeroed.
void INIT_TIME_LOOP(Model& m);

// ---- Convergence of the solves ----------------------------------------------------

// Counts the step's solve in the tally; it has not converged when its final
// residual norm is above TOLCG or NaN.
void tally_convergence(ConvergenceTally& tally, Int NSTEP, Int ITERATION_COUNT, Int ITMXCG, Real RESIDUAL_NORM,
                       Real TOLCG);

// The line for stderr at the end of a completed run whose heads may be wrong
// (unconverged solves; a steady-state run without Dirichlet nodes), or "".
std::string convergence_warning(const ConvergenceTally& tally, Int ITMXCG, bool steady_state, Int NP);

// The line for stderr at the end of a completed run some of whose steps
// ended at the outer-iteration limit with river or drain nodes still
// switching, or "". `solves` is convergence_warning's line, which the two
// share when both have something to say.
std::string outer_iteration_warning(const OuterIterationTally& outer, Int STEPS_SOLVED, bool steady_state,
                                    const std::string& solves);

// The line for stderr at the end of a completed run with unconfined zones
// some of whose steps reached the outer-iteration limit with the head change
// still at or above the head tolerance (or rivers or drains still
// switching), or `earlier` (the line of the two warnings above) when there
// were none; both in one line when both have something to say.
std::string picard_warning(const UnconfinedLayers& unconfined, Int STEPS_SOLVED, bool steady_state,
                           const std::string& earlier);

// ---- Progress line -------------------------------------------------------------------

// What the progress line on a terminal shows.
struct ProgressFigures {
  Int STEPS_DONE = 0;         // steps solved so far
  Int PLANNED_STEPS = 0;      // from the model check's dry run of the step control
  bool STEADY_STATE = false;  // the run is one steady-state solve
  Real TIME = 0.0;            // time reached
  Real TMAX = 0.0;            // time at the end of the run
  CpuTime LOOP_CPU = 0.0f;    // CPU time of the time loop so far
  Int UNCONVERGED_STEPS = 0;  // steps whose solve ended above TOLCG so far
  Int UNSETTLED_STEPS = 0;    // steps that ended at their limit of outer iterations (rivers and drains still
                              // switching, or the water table still moving) so far
};

constexpr int PROGRESS_TEXT_CAPACITY = 256;

// The progress line's text, without the carriage return that puts it over the
// previous one: the step and the planned steps, the time reached, the CPU
// time so far, the time left (the CPU time per step so far times the steps
// still to run) and the unconverged steps so far, if any; then blanks up to
// `previous_length`, which clear what a longer earlier line left behind.
// Writes into `text` (PROGRESS_TEXT_CAPACITY characters) and returns the length.
int progress_text(char* text, const ProgressFigures& figures, int previous_length);

// ---- Mass balance ----------------------------------------------------------------

// Writes the flux-log header on unit 36 and sets the previous-step and the
// cumulative sums to 0.0.
void START_FLUX_ACCOUNTING(OutputUnit& flux_log, BalanceSums& sums);

// DIRICHLET_FLUX(k) at the new time level: the residual LHS * HEAD_NEW -
// RHS_WITHOUT_BC of the unconstrained system (left in
// UNCONSTRAINED_RESIDUAL(1..N)) at node DIRICHLET_NODES(k), less the old
// level's share (1 - TETAF) of PREV_DIRICHLET_FLUX, divided by TETAF (never
// 0.0 here).
void RECOVER_DIRICHLET_FLUXES(const LinearSystem& unconstrained, Real TETAF, std::span<const Real> HEAD_NEW,
                              std::span<const Real> PREV_DIRICHLET_FLUX, std::span<Real> DIRICHLET_FLUX,
                              std::span<Real> UNCONSTRAINED_RESIDUAL);

// STORAGE_CHANGE := the sum over the nodes, from 0.0, of NODE_AREA *
// NODAL_STORAGE * (HEAD_NEW - HEAD_OLD): the volume taken into storage
// during the step.
void STORAGE_CHANGE_VOLUME(std::span<const Real> HEAD_NEW, std::span<const Real> HEAD_OLD, Int N,
                           Real& STORAGE_CHANGE, std::span<const Real> NODE_AREA,
                           std::span<const Real> NODAL_STORAGE);

// The boundary fluxes of one time level, split by sign.
struct BoundaryFluxSums {
  Real DIRICHLET_INFLOW = 0.0;   // the positive Dirichlet fluxes
  Real DIRICHLET_OUTFLOW = 0.0;  // the other Dirichlet fluxes
  Real NEUMANN_INFLOW = 0.0;     // the positive Neumann values
  Real NEUMANN_OUTFLOW = 0.0;    // the other Neumann values
};

// The sums of the positive (inflow) and of the other (outflow) values of
// DIRICHLET_FLUX(1..NP) and of NEUMANN_VALUES(1..NQ), each in list order
// from 0.0.
BoundaryFluxSums SPLIT_BOUNDARY_FLUXES(Int NP, Int NQ, std::span<const Real> DIRICHLET_FLUX,
                                       std::span<const Real> NEUMANN_VALUES);

// The balance-log header on unit 21.
void write_balance_log_header(OutputUnit& balance_log);

// The whole balance block of one step: the Dirichlet fluxes (unless TETAF is
// 0.0), the storage change, the trapezoidal volumes and the error, the flux
// table, the balance and cumulative lines on the listing (unit 6), the
// balance-log (21) and flux-log (36) records, the cumulative sums and the
// time-level shift: the current sums, DIRICHLET_FLUX and HEAD_NEW become the
// previous ones (PREV_DIRICHLET_FLUX, HEAD_OLD). With the extension input the
// recharge and head-dependent terms join the volumes (EXTENSION_BALANCE), the
// listing gains their table after the flux table, the flux-log line their net
// rates, and `extension_budget`, when open, its line.
void balance_step(Model& m, BalanceSums& sums, OutputUnit& listing, OutputUnit& balance_log,
                  OutputUnit& flux_log, OutputUnit* extension_budget = nullptr);

// ---- The extension's series and balance ------------------------------------------

// At the start of the run, after the Dirichlet and Neumann series: starts
// the reference-head and recharge series at TIME 0.0 (echoed as those are),
// holds every entry at a Dirichlet node in STATE_DIRICHLET, and takes the
// initial exchange PREV_FLUX from HEAD_OLD and the reference heads at 0.0.
void START_EXTENSION(Model& m, Units& units);

// Brings both series to the step's TIME (echoed as the Dirichlet series) and
// NODAL_RECHARGE to the rates at that time.
void UPDATE_EXTENSION(Model& m, Units& units);

// Sizes the extension's budget columns, names them, takes the previous rates
// from PREV_FLUX (recharge from 0.0, as the Neumann fluxes) and writes the
// budget log's header on `extension_budget` when it is open.
void START_EXTENSION_ACCOUNTING(const Model& m, ExtensionSums& sums, OutputUnit& extension_budget);

// The step's RATE of every column (recharge split by the sign of each node's
// NODAL_RECHARGE, head-dependent flows by the sign of each entry's FLUX), the
// VOLUME (recharge trapezoidal: (PREV_RATE + RATE) HALF_STEP; head-dependent
// flows DELTAT (TETAF RATE + (1 - TETAF) PREV_RATE), or RATE in steady
// state), and INFLOW_VOLUME and OUTFLOW_VOLUME of the recharge and kind columns.
void EXTENSION_BALANCE(const Model& m, Real HALF_STEP, ExtensionSums& sums);

// After the step's records: CUMULATIVE_VOLUME += VOLUME, PREV_RATE = RATE and
// PREV_FLUX = FLUX; then the budget log's line when the unit is open.
void close_extension_step(Model& m, ExtensionSums& sums, OutputUnit* extension_budget);

// The listing's table of the extension's flows: rates now and before, volumes.
void write_extension_table(OutputUnit& listing, const ExtensionSums& sums);

// The two cumulative error lines at the end of a transient run, on the
// listing: the cumulative absolute error and its percentage of the
// cumulative inflow (0.0 when there was no inflow).
void write_cumulative_balance(OutputUnit& listing, const BalanceSums& sums);

// ---- Run report ------------------------------------------------------------------

// The CPU report on the listing (four records), from m.TOTAL_CPU (already
// stopped), SOLVE_CPU, BALANCE_CPU, PHASE_CPU, and NSTEP and
// TOTAL_ITERATIONS of the time loop. Every figure is a 32-bit real; a
// steady-state run (NSTEP -1) counts as one step, and with a TOTAL_CPU of 0.0
// every percentage but the total's 100.0 is 0.0.
void write_run_report(OutputUnit& listing, const Model& m);

}  // namespace aqx2d
