// The closing CPU-time report of a run: totals, the phases of the assembly
// and solve, the step and iteration counts and the averages per step.
#include "driver/driver.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

namespace {

// TIME as a percentage of TOTAL, in 32-bit reals; 0.0 when TOTAL is 0.0.
CpuTime percent_of_total(CpuTime TIME, CpuTime TOTAL) {
  if (TOTAL == 0.0f) return 0.0f;
  // A total of zero is possible when a short run ends within one tick of the CPU clock, hence the
  // test before this division.
  return TIME / TOTAL * 100.0f;
}

}  // namespace

// Each line takes a time and its percentage, so the value list must supply pairs in the order of
// the lines.
const FieldList REPORT_TOTALS(
    R"~(//,)~"
    R"~(1X," TOT CPU FOR THE SIMULATION           = ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR ASS & SOLN OF LINEAR SYS = ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR DIR B-FLX, MASS BAL, & HG= ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR OVERHEAD (SEE CODE DESC.)= ",F8.2," SECONDS  ",F6.2," %")~");
const FieldList REPORT_PHASES(
    R"~(/,)~"
    R"~(1X," TOT CPU FOR INIT. OF SYSTEM MATRICES = ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR LOCAL SYSTEM ASSEMBLY    = ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR RHS CALCULATION W/O BC'S = ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR GLOBAL LHS SYSTEM MATRIX = ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR BC CONTRIBUTIONS TO RHS  = ",F8.2," SECONDS  ",F6.2," %",/,)~"
    R"~(1X," TOT CPU FOR LINEAR SOLVER & RESIDUAL = ",F8.2," SECONDS  ",F6.2," %")~");
const FieldList REPORT_PHASE_SUM(R"~(41X,"---------",9X,"-------",/,41X,F8.2," SECONDS  ",F6.2," %")~");
const FieldList REPORT_COUNTS(
    R"~(/,)~"
    R"~(1X," TOTAL NUMBER OF TIME STEPS           = ",I8,/,)~"
    R"~(1X," TOTAL NUMBER OF LINEAR ITERATIONS    = ",I8,/,)~"
    R"~(1X," AVG LINEAR ITERATIONS PER TIME STEP  = ",F8.2,/,)~"
    R"~(1X," AVG TOT CPU PER TIME STEP            = ",F8.2," SECONDS")~");

// Expects TOTAL_CPU to hold elapsed time already: run_model closes that timer just before the
// call. The percentages all refer to this total.
void write_run_report(OutputUnit& listing, const Model& m) {
  const CpuTime TOTAL_CPU = m.TOTAL_CPU;
  // A steady-state run carries the step number -1; counting it as one step keeps the averages
  // below positive.
  const Int steps = m.TIME_LOOP.NSTEP == -1 ? 1 : m.TIME_LOOP.NSTEP;
  const Int TOTAL_ITERATIONS = m.TIME_LOOP.TOTAL_ITERATIONS;
  const CpuTime AVG_ITERATIONS = CpuTime(TOTAL_ITERATIONS) / CpuTime(steps);
  const CpuTime AVG_STEP_CPU = TOTAL_CPU / CpuTime(steps);
  // Overhead is whatever neither timer covered, such as start-up and result files, so the three
  // parts add up to the total: 10 s in all with 7 s of solving and 1 s of balance leave 2 s.
  const CpuTime OVERHEAD_CPU = TOTAL_CPU - m.SOLVE_CPU - m.BALANCE_CPU;
  CpuTime PHASE_SUM = 0.0f;
  // PHASE_CPU is used from index 1 to 6, one entry per line of the phase table.
  for (int k = 1; k <= 6; ++k) PHASE_SUM = PHASE_SUM + m.PHASE_CPU[k];

  write_record(listing, REPORT_TOTALS,
               {TOTAL_CPU, 100.0f, m.SOLVE_CPU, percent_of_total(m.SOLVE_CPU, TOTAL_CPU), m.BALANCE_CPU,
                percent_of_total(m.BALANCE_CPU, TOTAL_CPU), OVERHEAD_CPU,
                percent_of_total(OVERHEAD_CPU, TOTAL_CPU)});
  write_record(listing, REPORT_PHASES,
               {m.PHASE_CPU[1], percent_of_total(m.PHASE_CPU[1], TOTAL_CPU), m.PHASE_CPU[2],
                percent_of_total(m.PHASE_CPU[2], TOTAL_CPU), m.PHASE_CPU[3],
                percent_of_total(m.PHASE_CPU[3], TOTAL_CPU), m.PHASE_CPU[4],
                percent_of_total(m.PHASE_CPU[4], TOTAL_CPU), m.PHASE_CPU[5],
                percent_of_total(m.PHASE_CPU[5], TOTAL_CPU), m.PHASE_CPU[6],
                percent_of_total(m.PHASE_CPU[6], TOTAL_CPU)});
  // The sum need not equal SOLVE_CPU, because that timer in run_model also spans the boundary
  // updates and some records.
  write_record(listing, REPORT_PHASE_SUM, {PHASE_SUM, percent_of_total(PHASE_SUM, TOTAL_CPU)});
  write_record(listing, REPORT_COUNTS, {steps, TOTAL_ITERATIONS, AVG_ITERATIONS, AVG_STEP_CPU});
}

}  // namespace aqx2d
