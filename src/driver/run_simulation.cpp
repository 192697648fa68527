/*
 * Runs a model from its input files to the closing report and turns the outcome into an exit
 * status. RUN_SIMULATION owns the Model and the Units and calls run_model, which reads and checks
 * the input, builds the matrix pattern and the mesh geometry, then repeats boundary update, solve,
 * balance and output until the step control ends the loop. The steps share their state through the
 * Model. Early ends travel as RunStop exceptions to RUN_SIMULATION, which closes the units and
 * prints the message. SIGINT and SIGTERM only set a flag, read once a step's records are written.
 */
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"
#include "driver/driver.hpp"
#include "io/model_input.hpp"
#include "results/results.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

namespace {

const FieldList NTERM_LINE(R"~(5X,"NTERM (# OF NONZERO TERMS IN SYS. MAT.) = ",I6)~");
const FieldList STEP_HEADER(
    R"~(/,1X,5X,"PASSO TEMPORALE N. ",I5,"    DELTAT = ",1P,E12.4,"    TEMPO = ",1P,E12.4)~");
const FieldList STEP_LOG_LINE(R"~(1X,5X,"PASSO TEMPORALE N. ",I5,"    DELTAT = ",1P,E12.4,"    TEMPO = ",1P,E12.4)~");
const FieldList CONVERGENCE_HEADER(
    R"~(/,1X,"    CARATTERISTICHE DI CONVERGENZA LINEARE",/,1X," ITER    RESIDUAL    REAL RESIDUAL")~");

constexpr const char* DIRICHLET_NAME = "DIRICHLET";
// Padded with two blanks to the nine characters of DIRICHLET_NAME, so both names have the same
// length.
constexpr const char* NEUMANN_NAME = "NEUMANN  ";

// A signal that asks the run to stop after the step under way.
volatile std::sig_atomic_t stop_signal = 0;
// Only stores the number: a write to a volatile sig_atomic_t is among the few things a signal
// handler may do.
extern "C" void request_stop(int sig) { stop_signal = sig; }

// One line on a terminal's stderr, kept up to date during the time loop;
// each update overwrites the last one in place.
class ProgressLine {
 public:
  // When stderr is not a terminal active_ stays false, and update and finish then write nothing,
  // which keeps redirected output free of carriage returns.
  ProgressLine(Int planned_steps, bool steady_state, Real tmax)
      : active_(isatty(STDERR_FILENO) == 1) {
    figures_.PLANNED_STEPS = planned_steps;
    figures_.STEADY_STATE = steady_state;
    figures_.TMAX = tmax;
    CPU_TIMER(cpu_start_, 1);
  }
  // Also runs when an exception leaves run_model, so the message printed afterwards starts on a
  // line of its own.
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(const ConvergenceTally& tally, Real time, bool force = false) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most once in 200 ms unless forced. The first update passes because shown_ is
    // still false, when last_ holds no real time yet.
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    // The timer call with 2 replaces its argument by the elapsed time, so it works on a copy and
    // cpu_start_ keeps the start for later updates.
    CpuTime cpu = cpu_start_;
    CPU_TIMER(cpu, 2);
    figures_.STEPS_DONE = tally.STEPS_SOLVED;
    figures_.UNCONVERGED_STEPS = tally.UNCONVERGED_STEPS;
    figures_.TIME = time;
    figures_.LOOP_CPU = cpu;
    char text[PROGRESS_TEXT_CAPACITY];
    length_ = progress_text(text, figures_, length_);
    std::fputc('\r', stderr);
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  void finish() {
    if (active_ && shown_) std::fputs("\n", stderr);
    // Clearing shown_ makes a second call, such as the destructor's, print no further newline.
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

ResultUnits result_units(Units& u) { return ResultUnits{u.u40, u.u41, u.u42, u.u51}; }

// Element heads and velocities of a head field, as IPRT asks.
void derive_element_values(Model& m, std::span<const Real> heads) {
  // The levels nest: 2 gives the element heads, 3 or more adds the velocities. The nodal
  // velocities are formed from the element ones, so those must be computed first.
  if (m.IPRT >= 2) ELEMENT_MEAN(m.NT, m.ELEMENT_NODES, heads, m.ELEMENT_HEADS);
  if (m.IPRT >= 3) {
    ELEMENT_VELOCITIES(m.NT, m.ELEMENT_NODES, heads, m.CONDUCTIVITY_X, m.CONDUCTIVITY_Y, m.ELEMENT_VELOCITY_X,
                       m.ELEMENT_VELOCITY_Y, m.BASIS_B, m.BASIS_C, m.INVERSE_AREA, m.AREA_SIGN);
    NODAL_VELOCITIES(m.N, m.NT, m.ELEMENTS_PER_NODE, m.ELEMENT_NODES, m.ELEMENT_VELOCITY_X, m.ELEMENT_VELOCITY_Y,
                     m.NODAL_VELOCITY_X, m.NODAL_VELOCITY_Y);
  }
}

// Writes the derived arrays as they stand, so derive_element_values must have run on the same
// heads before.
void detailed_output(Model& m, Units& units, Int nstep, Real time, std::span<const Real> heads) {
  ResultUnits ru = result_units(units);
  WRITE_DETAILED_OUTPUT(ru, m.IPRT, m.N, nstep, time, m.X, m.Y, heads, m.ELEMENT_HEADS, m.NODAL_VELOCITY_X,
                        m.NODAL_VELOCITY_Y, m.NT, m.ELEMENT_VELOCITY_X, m.ELEMENT_VELOCITY_Y);
}

}  // namespace

// Sets the counters and arrays to their state before the first step. TIME is the end of the step
// under way, so with DELTAT 5 and DTMAX 2 the run starts with DELTAT 2, TIME 2 and NSTEP 1. An
// NSTEP of -1 is kept, as it marks a steady-state run.
void INIT_TIME_LOOP(Int& ITERATION_COUNT, Int& TOTAL_ITERATIONS, Int& NSTEP, Real& DELTAT, Real& DTMAX, Real& TIME,
                    Int& NEXT_OUTPUT_INDEX, Int& NONCONVERGED_COUNT, Int N, std::span<Int> ELEMENTS_PER_NODE,
                    std::span<Real> NODAL_STORAGE, std::span<Real> HEAD_NEW, std::span<const Real> HEAD_OLD, Int NP,
                    std::span<Real> PREV_DIRICHLET_FLUX) {
  ITERATION_COUNT = 0;
  TOTAL_ITERATIONS = 0;
  if (NSTEP != -1) NSTEP = 1;
  if (DELTAT > DTMAX) DELTAT = DTMAX;
  TIME = DELTAT;
  NEXT_OUTPUT_INDEX = 1;
  NONCONVERGED_COUNT = 0;
  ZERO_INTEGERS(N, ELEMENTS_PER_NODE);
  ZERO_REALS(N, NODAL_STORAGE);
  COPY_REALS(N, HEAD_NEW, HEAD_OLD);
  ZERO_REALS(NP, PREV_DIRICHLET_FLUX);
}

void run_model(Model& m, Units& units) {
  OutputUnit& listing = units.u6;

  // Start-up.
  m.FILE_LIST_FLAG = OPEN_FILES(units);
  CPU_TIMER(m.TOTAL_CPU, 1);
  READ_MODEL(m, units);
  m.NSTEP = 0;
  // A steady-state model is run as one huge step. TETAF 1.0 removes the old level's share from the
  // recovered Dirichlet fluxes, and raising DTMAX too keeps the next line from cutting DELTAT
  // back.
  if (m.DELTAT >= STEADY_STATE_THRESHOLD) {
    m.TMAX = 0.0;
    m.TETAF = 1.0;
    m.DELTAT = BIG_NUMBER;
    m.DTMAX = BIG_NUMBER;
    m.NSTEP = -1;
  }
  if (m.DELTAT > m.DTMAX) m.DELTAT = m.DTMAX;
  CHECK_CAPACITY(m.N, m.NT, m.NZONE, m.NPRT, m.NR, m.N1, m.NP, m.NQ, listing);
  // Must pass before the pattern is built, since node numbers serve as array indices from there
  // on.
  const Int planned_steps = CHECK_MODEL(m, listing);
  size_run_arrays(m);

  BUILD_PATTERN(m.N, m.NT, m.ELEMENT_NODES, m.N1, listing, m.ROW_START, m.COLUMN_INDEX, m.NTERM);
  CHKPIC(m.N, m.NTERM, m.ROW_START, m.COLUMN_INDEX, listing);
  BUILD_TERM_INDEX(m.NT, m.ELEMENT_NODES, m.ROW_START, m.COLUMN_INDEX, m.TERM_INDEX);
  // Has to wait for BUILD_PATTERN, which sets NTERM, the number of matrix terms.
  size_matrix_arrays(m);
  build_solver_schedule(m.N, m.NTERM, m.ROW_START, m.COLUMN_INDEX, m.SOLVER_SCHEDULE);
  write_record(listing, NTERM_LINE, {m.NTERM});

  // The boundary series start from time 0.0; INIT_TIME_LOOP then moves TIME to the end of the
  // first step.
  m.TIME = 0.0;
  START_BOUNDARY_SERIES(DIRICHLET_NAME, units.u9, listing, m.IPRT1, m.NP, m.DIRICHLET_SERIES, m.TIME, m.DELTAT,
                        m.DIRICHLET_NODES, m.DIRICHLET_VALUES);
  START_BOUNDARY_SERIES(NEUMANN_NAME, units.u10, listing, m.IPRT1, m.NQ, m.NEUMANN_SERIES, m.TIME, m.DELTAT,
                        m.NEUMANN_NODES, m.NEUMANN_VALUES);
  for (int k = 1; k <= 6; ++k) m.PHASE_CPU[k] = 0.0f;
  INIT_TIME_LOOP(m.ITERATION_COUNT, m.TOTAL_ITERATIONS, m.NSTEP, m.DELTAT, m.DTMAX, m.TIME, m.NEXT_OUTPUT_INDEX,
                 m.NONCONVERGED_COUNT, m.N, m.ELEMENTS_PER_NODE, m.NODAL_STORAGE, m.HEAD_NEW, m.HEAD_OLD, m.NP,
                 m.PREV_DIRICHLET_FLUX);
  m.CONVERGENCE = ConvergenceTally{};
  BalanceSums sums;
  START_FLUX_ACCOUNTING(units.u36, sums);
  CHECK_MESH(m.N, m.NT, m.ELEMENT_NODES, m.SPECIFIC_STORAGE, listing, m.NODAL_STORAGE, m.ELEMENTS_PER_NODE);
  ELEMENT_MEAN(m.NT, m.ELEMENT_NODES, m.X, m.ELEMENT_CENTROID_X);
  AREBAS(m.N, m.NT, m.ELEMENT_NODES, m.X, m.Y, listing, m.AREA, m.INVERSE_AREA, m.AREA_SIGN, m.BASIS_B, m.BASIS_C,
         m.NODE_AREA);
  // The initial heads are written as step 0 at time 0.0, before anything is solved.
  derive_element_values(m, m.HEAD_OLD);
  detailed_output(m, units, 0, 0.0, m.HEAD_OLD);
  BUILD_STORAGE_TEMPLATE(m.STORAGE_TEMPLATE, m.LUMP);
  write_balance_log_header(units.u21);
  mark_step_end(units, 0);

  // The time loop.
  stop_signal = 0;
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  ProgressLine progress(planned_steps, m.NSTEP == -1, m.TMAX);
  CpuTime step_cpu = 0.0f;
  for (;;) {
    write_record(listing, STEP_HEADER, {m.NSTEP, m.DELTAT, m.TIME});
    write_record(units.u4, STEP_LOG_LINE, {m.NSTEP, m.DELTAT, m.TIME});
    CPU_TIMER(step_cpu, 1);
    UPDATE_BOUNDARY_SERIES(DIRICHLET_NAME, units.u9, listing, m.IPRT, m.NP, m.DIRICHLET_SERIES, m.TIME,
                           m.DIRICHLET_NODES, m.DIRICHLET_VALUES);
    UPDATE_BOUNDARY_SERIES(NEUMANN_NAME, units.u10, listing, m.IPRT, m.NQ, m.NEUMANN_SERIES, m.TIME,
                           m.NEUMANN_NODES, m.NEUMANN_VALUES);
    write_record(listing, CONVERGENCE_HEADER);
    ASSEMBLE_AND_SOLVE_STEP(m, listing);
    tally_convergence(m.CONVERGENCE, m.NSTEP, m.ITERATION_COUNT, m.ITMXCG, m.RESIDUAL_NORM, m.TOLCG);
    CPU_TIMER(step_cpu, 2);
    m.SOLVE_CPU = m.SOLVE_CPU + step_cpu;

    // Runs outside both step timers, so its CPU time ends up in the overhead figure of the closing
    // report.
    derive_element_values(m, m.HEAD_NEW);

    CPU_TIMER(step_cpu, 1);
    // Copies HEAD_NEW over HEAD_OLD at its end, so whatever needs the heads of the previous step
    // must come before this call.
    balance_step(m, sums, listing, units.u21, units.u36);
    CPU_TIMER(step_cpu, 2);
    m.BALANCE_CPU = m.BALANCE_CPU + step_cpu;

    if (m.NR > 0) WRITE_PARTIAL_OUTPUT(listing, m.NR, m.OUTPUT_NODES, m.HEAD_NEW);
    // The index is tested before OUTPUT_TIMES is read, which keeps the access within NPRT. It
    // advances by at most one per step: if a step ending at 2.0 passes the times 1.0 and 1.5, the
    // second is served by the next step, if there is one.
    if (m.NPRT > 0 && m.NEXT_OUTPUT_INDEX <= m.NPRT && m.TIME >= m.OUTPUT_TIMES[m.NEXT_OUTPUT_INDEX]) {
      m.NEXT_OUTPUT_INDEX = m.NEXT_OUTPUT_INDEX + 1;
      detailed_output(m, units, m.NSTEP, m.TIME, m.HEAD_NEW);
    }
    mark_step_end(units, m.NSTEP);
    progress.update(m.CONVERGENCE, m.TIME);
    if (stop_signal != 0) {
      progress.finish();
      const int sig = stop_signal;
      // The status follows the shell convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143.
      throw RunStop{128 + sig, std::string("aqx2d: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                                   " after step " + std::to_string(m.NSTEP)};
    }
    if (step_control(m.DELTAT, m.TIME, m.NSTEP, m.DTMAX, m.TMAX, m.DTMAGA, m.DTMAGM)) break;
  }
  // Forced, so that the final figures appear even within 200 ms of the last redraw.
  progress.update(m.CONVERGENCE, m.TIME, true);
  progress.finish();
  // From here a signal ends the process at once, as no later step would read the flag.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  // Termination.
  detailed_output(m, units, m.NSTEP, m.TIME, m.HEAD_NEW);
  if (m.DELTAT < STEADY_STATE_THRESHOLD) write_cumulative_balance(listing, sums);
  // Stopped before the report, which takes its percentages from TOTAL_CPU.
  CPU_TIMER(m.TOTAL_CPU, 2);
  write_run_report(listing, m);
  CLOSE_FILES(units, m.FILE_LIST_FLAG);
}

int RUN_SIMULATION() {
  int status = 0;
  bool completed = false;  // the run reached its planned end (not the mesh-only run)
  std::string message;
  // Declared outside the try block so that the units can still be closed and the model's
  // convergence tally read after it.
  std::unique_ptr<Model> m;
  std::unique_ptr<Units> units;
  try {
    m = std::make_unique<Model>();
    units = std::make_unique<Units>();
    run_model(*m, *units);
    completed = true;
  } catch (const RunStop& stop) {
    // A RunStop can carry status 0; completed then stays false and no convergence warning is made.
    status = stop.status;
    message = stop.message;
  } catch (const std::bad_alloc&) {
    status = 2;
    message = "aqx2d: out of memory";
  }
  // Needed again here because an exception may have left run_model with the handlers still
  // installed.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (units) {
    try {
      close_all_units(*units);
    } catch (const RunStop& stop) {
      // A failure on closing outranks success and a model error, but does not hide an earlier
      // input/output failure or a stop by signal.
      if (status == 0 || status == 1) {
        status = stop.status;
        message = stop.message;
      }
    }
  }
  if (completed && status == 0) {
    message = convergence_warning(m->CONVERGENCE, m->ITMXCG, m->NSTEP == -1, m->NP);
    if (!message.empty()) status = 3;
  }
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

}  // namespace aqx2d
