// The entry of a run and its time loop: the start-up, every step in its
// order, the end, and the stop on a signal between steps.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "common/helpers.hpp"
#include "common/run_stop.hpp"
#include "discretization/discretization.hpp"
#include "driver/driver.hpp"
#include "io/capacity.hpp"
#include "io/extension_input.hpp"
#include "io/formatted_write.hpp"
#include "io/model_check.hpp"
#include "io/model_input.hpp"
#include "results/results.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

namespace {

// Carries a run from start-up to exit status. RUN_SIMULATION owns the model, the units and the
// thread team, and calls run_model, which opens the files, lets start_run prepare everything, and
// then repeats boundary update, solve, balance and output until step_control ends the loop. All
// stages share the Model and the Units. An early end travels as a RunStop exception up to
// RUN_SIMULATION, which closes the units on every path and only then settles the status and
// message.
const FieldList NTERM_LINE(R"~(5X,"NTERM (# OF NONZERO TERMS IN SYS. MAT.) = ",I6)~");
const FieldList STEP_HEADER(
    R"~(/,1X,5X,"PASSO TEMPORALE N. ",I5,"    DELTAT = ",1P,E12.4,"    TEMPO = ",1P,E12.4)~");
const FieldList PICARD_STEP_LOG_LINE(
    R"~(1X,5X,"OUTER ITERATIONS ",I5,"    LARGEST HEAD CHANGE ",1P,E12.4,"    DRY NODES ",I7)~");
const FieldList STEP_LOG_LINE(R"~(1X,5X,"PASSO TEMPORALE N. ",I5,"    DELTAT = ",1P,E12.4,"    TEMPO = ",1P,E12.4)~");
const FieldList CONVERGENCE_HEADER(
    R"~(/,1X,"    CARATTERISTICHE DI CONVERGENZA LINEARE",/,1X," ITER    RESIDUAL    REAL RESIDUAL")~");

// A signal that asks the run to stop after the step under way.
volatile std::sig_atomic_t stop_signal = 0;
// Only stores the number, since little else is allowed inside a signal handler; run_model looks at
// it once per step. A second signal overwrites the first.
extern "C" void request_stop(int sig) { stop_signal = sig; }

// One line on a terminal's stderr, kept up to date during the time loop;
// each update overwrites the last one in place.
class ProgressLine {
 public:
  // When stderr is not a terminal the object stays silent, so redirected output gets no carriage
  // returns or partial lines.
  ProgressLine(Int planned_steps, bool steady_state, Real tmax) : active_(isatty(STDERR_FILENO) == 1) {
    figures_.PLANNED_STEPS = planned_steps;
    figures_.STEADY_STATE = steady_state;
    figures_.TMAX = tmax;
    CPU_TIMER(cpu_start_, 1);
  }
  // Covers the way out by exception: the line is ended before RUN_SIMULATION prints its message,
  // which then starts on a line of its own.
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(const ConvergenceTally& tally, Int unsettled, Real time, bool force = false) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one update in 200 ms, so that quick steps do not spend their time on the terminal.
    // The first update always shows, and force lets the closing one through.
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    // Works on a copy, because mode 2 of CPU_TIMER turns the start mark it is given into elapsed
    // time; cpu_start_ has to survive for the next update.
    CpuTime cpu = cpu_start_;
    CPU_TIMER(cpu, 2);
    figures_.STEPS_DONE = tally.STEPS_SOLVED;
    figures_.UNCONVERGED_STEPS = tally.UNCONVERGED_STEPS;
    figures_.UNSETTLED_STEPS = unsettled;
    figures_.TIME = time;
    figures_.LOOP_CPU = cpu;
    char text[PROGRESS_TEXT_CAPACITY];
    length_ = progress_text(text, figures_, length_);
    std::fputc('\r', stderr);
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  // May be called repeatedly: clearing shown_ makes later calls, the destructor's included, print
  // nothing.
  void finish() {
    if (active_ && shown_) std::fputs("\n", stderr);
    shown_ = false;
    length_ = 0;
  }

 private:
  bool active_;
  bool shown_ = false;
  int length_ = 0;  // of the text on the terminal
  ProgressFigures figures_;
  CpuTime cpu_start_ = 0.0f;
  std::chrono::steady_clock::time_point last_;
};

// Steps that ended at their limit of outer iterations: a step of an unconfined
// model counts once, whichever loop held it.
Int unsettled_steps(const Model& m) {
  return m.UNCONFINED.ACTIVE ? m.UNCONFINED.UNSETTLED_STEPS : m.OUTER.STEPS_AT_LIMIT;
}

ResultUnits result_units(Units& u) {
  return ResultUnits{u.nodal_heads, u.nodal_velocities, u.element_heads, u.element_velocities};
}

// The nodes and values of the two boundary series.
SeriesNodes dirichlet_nodes(Model& m) { return {m.NP, m.DIRICHLET_NODES, m.DIRICHLET_VALUES}; }
SeriesNodes neumann_nodes(Model& m) { return {m.NQ, m.NEUMANN_NODES, m.NEUMANN_VALUES}; }

// Element heads and velocities of a head field, as IPRT asks.
void derive_element_values(Model& m, std::span<const Real> heads) {
  // The levels build on each other: from 2 on element heads are formed, from 3 on velocities too.
  if (m.IPRT >= 2) ELEMENT_MEAN(m.NT, m.ELEMENT_NODES, heads, m.ELEMENT_HEADS);
  if (m.IPRT >= 3) {
    ELEMENT_VELOCITIES(mesh_of(m), geometry_of(m), materials_of(m), heads, m.ELEMENT_VELOCITY_X,
                       m.ELEMENT_VELOCITY_Y);
    // Comes after the element velocities it works from, and needs ELEMENTS_PER_NODE, which
    // start_run has CHECK_MESH handle before the first call.
    NODAL_VELOCITIES(mesh_of(m), m.ELEMENTS_PER_NODE, m.ELEMENT_VELOCITY_X, m.ELEMENT_VELOCITY_Y, m.NODAL_VELOCITY_X,
                     m.NODAL_VELOCITY_Y);
  }
}

// One time level of the result files.
void detailed_output(Model& m, Units& units, Int nstep, Real time, std::span<const Real> heads) {
  ResultUnits ru = result_units(units);
  WRITE_DETAILED_OUTPUT(ru, m.IPRT, nstep, time, mesh_of(m), heads, derived_values_of(m));
}

}  // namespace

// Must run before CHECK_MESH, which receives the NODAL_STORAGE and ELEMENTS_PER_NODE arrays
// cleared here. The new heads start as a copy of the initial ones, and zero previous fluxes match
// the zero rates set by START_FLUX_ACCOUNTING.
void INIT_TIME_LOOP(Model& m) {
  TimeLoopState& loop = m.TIME_LOOP;
  m.SOLVER_CONTROL.ITERATION_COUNT = 0;
  loop.TOTAL_ITERATIONS = 0;
  start_first_step(loop);
  loop.NEXT_OUTPUT_INDEX = 1;
  loop.NONCONVERGED_COUNT = 0;
  ZERO_INTEGERS(m.N, m.ELEMENTS_PER_NODE);
  ZERO_REALS(m.N, m.NODAL_STORAGE);
  COPY_REALS(m.N, m.HEAD_NEW, m.HEAD_OLD);
  ZERO_REALS(m.NP, m.PREV_DIRICHLET_FLUX);
}

// Does everything that comes before the first step and returns the planned number of steps for the
// progress line. The order matters: input is read, then checked against the limits, then arrays
// are sized; the matrix pattern comes before all that is built from it. The initial state is
// written as step 0.
Int start_run(Model& m, Units& units, BalanceSums& sums) {
  OutputUnit& listing = units.listing;
  TimeLoopState& loop = m.TIME_LOOP;
  // Opens the timer for the whole run; run_model closes it just before the report.
  CPU_TIMER(m.TOTAL_CPU, 1);
  READ_MODEL(m, units);
  READ_EXTENSION(m, units);
  switch_to_steady_state(loop, m.TETAF);
  CHECK_CAPACITY(m, listing);
  SET_STRESS_PERIODS(m, units);
  const Int planned_steps = CHECK_MODEL(m, listing);
  CHECK_EXTENSION(m, listing);
  INDEX_HEAD_DEPENDENT_GROUPS(m.HEAD_DEPENDENT);
  INDEX_UNCONFINED_ZONES(m);
  size_run_arrays(m);

  BUILD_PATTERN(mesh_of(m), m.N1, listing, m.ROW_START, m.COLUMN_INDEX, m.NTERM, m.LIMITS.TERMS);
  CHKPIC(pattern_of(m), listing);
  // Needs the finished pattern, as it is built from the mesh and the pattern together.
  BUILD_TERM_INDEX(mesh_of(m), pattern_of(m), m.TERM_INDEX);
  // The schedule first: the lists its build makes and frees are gone before
  // the matrix arrays and the solver's work vectors take their place.
  if (m.TEAM == nullptr) {
    build_solver_schedule(pattern_of(m), m.SOLVER_SCHEDULE);
  } else {
    build_solver_schedule(pattern_of(m), m.SOLVER_SCHEDULE, ProductForm::CHOSEN_FROM_PATTERN, m.TEAM->size());
    // The plan is made from the schedule, which was built for the same number of threads just
    // above.
    build_thread_plan(m.SOLVER_SCHEDULE, *m.TEAM);
  }
  // Waits until BUILD_PATTERN has set NTERM, the number of matrix terms.
  size_matrix_arrays(m);
  write_record(listing, NTERM_LINE, {m.NTERM});

  loop.TIME = 0.0;
  START_BOUNDARY_SERIES(m.DIRICHLET_SERIES, dirichlet_nodes(m), units.dirichlet, listing, m.IPRT1, loop.TIME,
                        loop.DELTAT);
  START_BOUNDARY_SERIES(m.NEUMANN_SERIES, neumann_nodes(m), units.neumann, listing, m.IPRT1, loop.TIME,
                        loop.DELTAT);
  if (m.EXTENSION.PRESENT) START_EXTENSION(m, units);
  for (int k = 1; k <= 6; ++k) m.PHASE_CPU[k] = 0.0f;
  INIT_TIME_LOOP(m);
  m.CONVERGENCE = ConvergenceTally{};
  START_FLUX_ACCOUNTING(units.flux_log, sums);
  CHECK_MESH(mesh_of(m), m.SPECIFIC_STORAGE, listing, m.NODAL_STORAGE, m.ELEMENTS_PER_NODE);
  if (m.IRAD == 1) ELEMENT_MEAN(m.NT, m.ELEMENT_NODES, m.X, m.ELEMENT_CENTROID_X);  // the radial form's radii
  AREBAS(mesh_of(m), listing, geometry_arrays_of(m));
  // HEAD_OLD holds the initial heads, so the result files open with a record for step 0 at time 0.
  derive_element_values(m, m.HEAD_OLD);
  detailed_output(m, units, 0, 0.0, m.HEAD_OLD);
  BUILD_STORAGE_TEMPLATE(m.STORAGE_TEMPLATE, m.LUMP);
  write_balance_log_header(units.balance_log);
  if (m.EXTENSION.PRESENT) START_EXTENSION_ACCOUNTING(m, sums.EXTENSION, units.extension_budget);
  // Marks the start-up output as a complete step 0, so that a failure in the first step has a
  // whole state to fall back on.
  mark_step_end(units, 0);
  return planned_steps;
}

void run_model(Model& m, Units& units) {
  OutputUnit& listing = units.listing;
  TimeLoopState& loop = m.TIME_LOOP;
  m.FILE_LIST_FLAG = OPEN_FILES(units, m.EXTENSION);
  // The file list can lead to an extension that asks for the larger limits, as the command-line
  // option does; either way they must be in place before start_run checks the capacity.
  if (m.EXTENSION.LARGE_CAPACITY) m.LIMITS = LARGE_CAPACITY;
  BalanceSums sums;
  const Int planned_steps = start_run(m, units, sums);
  const SeriesNodes dirichlet = dirichlet_nodes(m);
  const SeriesNodes neumann = neumann_nodes(m);

  // The time loop.
  stop_signal = 0;
  // Installed only now, so a signal during start-up still ends the process in the default way.
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  ProgressLine progress(planned_steps, loop.NSTEP == -1, loop.TMAX);
  CpuTime step_cpu = 0.0f;
  for (;;) {
    write_record(listing, STEP_HEADER, {loop.NSTEP, loop.DELTAT, loop.TIME});
    write_record(units.step_log, STEP_LOG_LINE, {loop.NSTEP, loop.DELTAT, loop.TIME});
    CPU_TIMER(step_cpu, 1);
    UPDATE_BOUNDARY_SERIES(m.DIRICHLET_SERIES, dirichlet, units.dirichlet, listing, m.IPRT, loop.TIME);
    UPDATE_BOUNDARY_SERIES(m.NEUMANN_SERIES, neumann, units.neumann, listing, m.IPRT, loop.TIME);
    if (m.EXTENSION.PRESENT) UPDATE_EXTENSION(m, units);
    write_record(listing, CONVERGENCE_HEADER);
    ASSEMBLE_AND_SOLVE_STEP(m, listing);
    if (m.UNCONFINED.ACTIVE) {
      const UnconfinedLayers& u = m.UNCONFINED;
      write_record(units.step_log, PICARD_STEP_LOG_LINE, {u.LAST_OUTER_ITERATIONS, u.LARGEST_CHANGE, u.DRY_COUNT});
    }
    const SolverControl& solve = m.SOLVER_CONTROL;
    tally_convergence(m.CONVERGENCE, loop.NSTEP, solve.ITERATION_COUNT, solve.ITMXCG, solve.RESIDUAL_NORM,
                      solve.TOLCG);
    // Mode 2 replaces the start mark with the elapsed time, which is then added to the running
    // total.
    CPU_TIMER(step_cpu, 2);
    m.SOLVE_CPU = m.SOLVE_CPU + step_cpu;

    // Lies outside both timers, so its time appears as overhead in the report.
    derive_element_values(m, m.HEAD_NEW);

    CPU_TIMER(step_cpu, 1);
    // Also copies HEAD_NEW into HEAD_OLD at its end, so nothing below may rely on the heads of the
    // previous step.
    balance_step(m, sums, listing, units.balance_log, units.flux_log, &units.extension_budget);
    CPU_TIMER(step_cpu, 2);
    m.BALANCE_CPU = m.BALANCE_CPU + step_cpu;

    if (m.NR > 0) WRITE_PARTIAL_OUTPUT(listing, m.NR, m.OUTPUT_NODES, m.HEAD_NEW);
    // The index is tested before it is used on OUTPUT_TIMES. At most one output time is served per
    // step: with times 10 and 11 and steps ending at 12 and 14, the first is written at 12 and the
    // second at 14.
    if (m.NPRT > 0 && loop.NEXT_OUTPUT_INDEX <= m.NPRT && loop.TIME >= m.OUTPUT_TIMES[loop.NEXT_OUTPUT_INDEX]) {
      loop.NEXT_OUTPUT_INDEX = loop.NEXT_OUTPUT_INDEX + 1;
      detailed_output(m, units, loop.NSTEP, loop.TIME, m.HEAD_NEW);
    }
    // Follows the last record of the step, because the mark stands for a step whose output is
    // whole.
    mark_step_end(units, loop.NSTEP);
    progress.update(m.CONVERGENCE, unsettled_steps(m), loop.TIME);
    // Tested after the mark, so a stopped run keeps the complete step. The status follows the
    // shell convention: SIGINT, 2, gives 130 and SIGTERM, 15, gives 143.
    if (stop_signal != 0) {
      progress.finish();
      const int sig = stop_signal;
      throw RunStop{128 + sig, std::string("aqx2d: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                                   " after step " + std::to_string(loop.NSTEP)};
    }
    // Moves the loop state on to the next step, or returns true when the step just done was the
    // last.
    if (step_control(loop)) break;
  }
  // Forced, so that the final counts show even if the last update was under 200 ms ago.
  progress.update(m.CONVERGENCE, unsettled_steps(m), loop.TIME, true);
  progress.finish();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  // Termination.
  detailed_output(m, units, loop.NSTEP, loop.TIME, m.HEAD_NEW);
  if (!is_steady_state(loop.DELTAT)) write_cumulative_balance(listing, sums);
  // Closed before the report, which takes its percentages from this total.
  CPU_TIMER(m.TOTAL_CPU, 2);
  write_run_report(listing, m);
  CLOSE_FILES(units, m.FILE_LIST_FLAG);
}

// Turns every outcome into an exit status and at most one message on stderr. The status starts at
// 0, is set by a RunStop or by lack of memory, may be raised by a failure on closing, and becomes
// 3 only for a completed run that has a warning.
int RUN_SIMULATION(const RunOptions& options) {
  int status = 0;
  bool completed = false;  // the run reached its planned end (not the mesh-only run)
  std::string message;
  std::unique_ptr<Model> m;
  std::unique_ptr<Units> units;
  std::unique_ptr<ThreadTeam> team;
  // Under a file size limit a write beyond it must fail with EFBIG, so that
  // the run ends as on a full disk (status 2, every file cut back to its last
  // whole step); by default SIGXFSZ would kill the process mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    m = std::make_unique<Model>();
    if (options.LARGE_CAPACITY) m->LIMITS = LARGE_CAPACITY;
    if (options.THREADS > 0) {
      team = std::make_unique<ThreadTeam>(options.THREADS);
      // The model holds a plain pointer; team keeps ownership and has to outlive run_model.
      m->TEAM = team.get();
    }
    units = std::make_unique<Units>();
    run_model(*m, *units);
    // Reached only when run_model returns, so a RunStop with status 0 ends without the convergence
    // warnings.
    completed = true;
  } catch (const RunStop& stop) {
    status = stop.status;
    message = stop.message;
  } catch (const std::bad_alloc&) {
    status = 2;
    message = "aqx2d: out of memory";
  }
  // Repeated here because an exception skips the resets at the end of run_model.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // Stays empty if memory ran out before the units were made; there is then nothing to close.
  if (units) {
    try {
      close_all_units(*units);
    } catch (const RunStop& stop) {
      // A failure on closing replaces success or a model error, but not an earlier input/output
      // failure or a stop by signal, whose message tells more about the cause.
      if (status == 0 || status == 1) {
        status = stop.status;
        message = stop.message;
      }
    }
  }
  if (completed && status == 0) {
    // Head-dependent entries that follow the head hold the steady-state heads as Dirichlet nodes do.
    Int anchors = m->NP;
    for (Int k = 1; k <= m->HEAD_DEPENDENT.NHD; ++k) {
      // Only entries with a positive conductance count, since one with zero conductance exchanges
      // no water and cannot fix the head level.
      if (m->HEAD_DEPENDENT.STATE[k] == STATE_HEAD && m->HEAD_DEPENDENT.CONDUCTANCE[k] > 0.0) anchors = anchors + 1;
    }
    message = convergence_warning(m->CONVERGENCE, m->SOLVER_CONTROL.ITMXCG, m->TIME_LOOP.NSTEP == -1, anchors);
    // Takes the message so far and returns the one to keep, as does the next call, so the order of
    // the three calls matters.
    message = outer_iteration_warning(m->OUTER, m->CONVERGENCE.STEPS_SOLVED, m->TIME_LOOP.NSTEP == -1, message);
    message = picard_warning(m->UNCONFINED, m->CONVERGENCE.STEPS_SOLVED, m->TIME_LOOP.NSTEP == -1, message);
    if (!message.empty()) status = 3;
  }
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

}  // namespace aqx2d
