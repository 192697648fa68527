// The simulation driver: the entry, the time loop with its step control, the
// mass balance and the run report.
#pragma once

#include <span>
#include <string>

#include "common/model.hpp"
#include "io/file_set.hpp"
#include "io/records.hpp"

namespace aqx2d {

// Runs the whole simulation in the current directory. Returns the exit status:
// 0 for a planned end, 1 for a model error, 2 for an input/output failure
// (the message then stands on stderr), 3 for a run that completed but whose
// heads may be wrong (a solve ended above TOLCG, or a steady-state model has
// no Dirichlet node; one line on stderr says which).
int RUN_SIMULATION();

// The run itself on open units; throws RunStop to end the run early.
void run_model(Model& m, Units& units);

void INIT_TIME_LOOP(Int& ITERATION_COUNT, Int& TOTAL_ITERATIONS, Int& NSTEP, Real& DELTAT, Real& DTMAX, Real& TIME,
                    Int& NEXT_OUTPUT_INDEX, Int& NONCONVERGED_COUNT, Int N, std::span<Int> ELEMENTS_PER_NODE,
                    std::span<Real> NODAL_STORAGE, std::span<Real> HEAD_NEW, std::span<const Real> HEAD_OLD, Int NP,
                    std::span<Real> PREV_DIRICHLET_FLUX);

// ---- Convergence of the solves ----------------------------------------------------

// Counts the step's solve in the tally; it has not converged when its final
// residual norm is above TOLCG or NaN.
void tally_convergence(ConvergenceTally& tally, Int NSTEP, Int ITERATION_COUNT, Int ITMXCG, Real RESIDUAL_NORM,
                       Real TOLCG);

// The line for stderr at the end of a completed run whose heads may be wrong
// (unconverged solves; a steady-state run without Dirichlet nodes), or "".
std::string convergence_warning(const ConvergenceTally& tally, Int ITMXCG, bool steady_state, Int NP);

// ---- Progress line -------------------------------------------------------------------

// What the progress line on a terminal shows.
struct ProgressFigures {
  Int STEPS_DONE = 0;
  Int PLANNED_STEPS = 0;   // from the model check's dry run of the step control
  bool STEADY_STATE = false;
  Real TIME = 0.0;
  Real TMAX = 0.0;
  CpuTime LOOP_CPU = 0.0f;  // CPU time of the time loop so far
  Int UNCONVERGED_STEPS = 0;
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

void RECOVER_DIRICHLET_FLUXES(Int N, Int NP, Real TETAF, std::span<const Int> ROW_START,
                              std::span<const Int> COLUMN_INDEX, std::span<const Int> DIRICHLET_NODES,
                              std::span<const Real> HEAD_NEW, std::span<Real> DIRICHLET_FLUX,
                              std::span<const Real> PREV_DIRICHLET_FLUX, std::span<const Real> LHS,
                              std::span<const Real> RHS_WITHOUT_BC, std::span<Real> UNCONSTRAINED_RESIDUAL);

void STORAGE_CHANGE_VOLUME(std::span<const Real> HEAD_NEW, std::span<const Real> HEAD_OLD, Int N,
                           Real& STORAGE_CHANGE, std::span<const Real> NODE_AREA,
                           std::span<const Real> NODAL_STORAGE);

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
// SOLVE_CPU, BALANCE_CPU, PHASE_CPU, NSTEP and TOTAL_ITERATIONS.
void write_run_report(OutputUnit& listing, const Model& m);

}  // namespace aqx2d
