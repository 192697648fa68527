// The closing CPU-time report: 32-bit figures, percentages of the total,
// the counts and averages, fields too narrow for their values.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver/driver.hpp"

namespace aqx2d {
namespace {

// The report with its 26 fields filled in: total, 100.00, solve, %, balance,
// %, overhead, %; six phases with their %; phase sum, %; steps, iterations,
// average iterations, average CPU per step.
std::string report(const std::vector<std::string>& f) {
  // Each label is 40 characters wide, padded before the equals sign. With the blank added in front
  // of it below, the seconds field starts after 41 columns.
  const char* totals[4] = {" TOT CPU FOR THE SIMULATION           = ", " TOT CPU FOR ASS & SOLN OF LINEAR SYS = ",
                           " TOT CPU FOR DIR B-FLX, MASS BAL, & HG= ", " TOT CPU FOR OVERHEAD (SEE CODE DESC.)= "};
  const char* phases[6] = {" TOT CPU FOR INIT. OF SYSTEM MATRICES = ", " TOT CPU FOR LOCAL SYSTEM ASSEMBLY    = ",
                           " TOT CPU FOR RHS CALCULATION W/O BC'S = ", " TOT CPU FOR GLOBAL LHS SYSTEM MATRIX = ",
                           " TOT CPU FOR BC CONTRIBUTIONS TO RHS  = ", " TOT CPU FOR LINEAR SOLVER & RESIDUAL = "};
  std::string out = "\n\n";
  // Even indices hold seconds and the odd ones after them the percentages, so k = 2 reads f[4] and
  // f[5].
  for (int k = 0; k < 4; ++k) out += std::string(" ") + totals[k] + f[2 * k] + " SECONDS  " + f[2 * k + 1] + " %\n";
  out += "\n";
  // The phases continue the pairs from index 8; k = 5 takes f[18] and f[19], which leaves f[20]
  // and f[21] for the sum.
  for (int k = 0; k < 6; ++k)
    out += std::string(" ") + phases[k] + f[8 + 2 * k] + " SECONDS  " + f[9 + 2 * k] + " %\n";
  // 41 blanks put the phase sum under the seconds column. The second rule starts after 41 + 9 + 9
  // = 59 columns, as does the percentage after an 8-wide field and the 10 characters of " SECONDS
  // ".
  const std::string indent(41, ' ');
  out += indent + "---------" + std::string(9, ' ') + "-------\n";
  out += indent + f[20] + " SECONDS  " + f[21] + " %\n";
  out += "\n";
  out += "  TOTAL NUMBER OF TIME STEPS           = " + f[22] + "\n";
  out += "  TOTAL NUMBER OF LINEAR ITERATIONS    = " + f[23] + "\n";
  out += "  AVG LINEAR ITERATIONS PER TIME STEP  = " + f[24] + "\n";
  out += "  AVG TOT CPU PER TIME STEP            = " + f[25] + " SECONDS\n";
  return out;
}

// One run's raw figures and the field texts expected from them. The fields must number 26, already
// padded to their widths, because report() indexes them without a bounds check.
struct ReportCase {
  const char* what;
  CpuTime total, solve, balance;
  std::array<CpuTime, 6> phase;
  Int nstep, iterations;
  std::vector<std::string> fields;
};

TEST(RunReport, RecordsColumnForColumn) {
  // Overhead is expected as total less solve less balance, so 10 - 6 - 1.5 gives 2.50 in the first
  // case and 0 - 0.5 - 0.25 gives -0.75 in the zero-total case. The first average depends on
  // precision: 2.025 lies just above the tie as a 32-bit value and prints 2.03, but just below it
  // in 64 bits, which would print 2.02. In the last case 100000.00 needs nine characters and
  // overflows F8.2, while 50000.00 fits exactly.
  const std::vector<ReportCase> cases = {
      {"an ordinary run; 81 iterations over 40 steps average 2.025 in 32 bits, printed 2.03",
       10.0f, 6.0f, 1.5f, {0.25f, 2.0f, 0.5f, 0.75f, 0.5f, 2.0f}, 40, 81,
       {"   10.00", "100.00", "    6.00", " 60.00", "    1.50", " 15.00", "    2.50", " 25.00",
        "    0.25", "  2.50", "    2.00", " 20.00", "    0.50", "  5.00", "    0.75", "  7.50", "    0.50", "  5.00",
        "    2.00", " 20.00", "    6.00", " 60.00", "      40", "      81", "    2.03", "    0.25"}},
      {"percentages divided and scaled in 32 bits: 4.01/8.69*100 is 46.1449966, not 46.1450005",
       8.69f, 4.01f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 4.01f}, 1, 1,
       {"    8.69", "100.00", "    4.01", " 46.14", "    0.00", "  0.00", "    4.68", " 53.86",
        "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00",
        "    4.01", " 46.14", "    4.01", " 46.14", "       1", "       1", "    1.00", "    8.69"}},
      {"a total CPU of 0.0 gives 0.00 everywhere but the total's 100.00", 0.0f, 0.5f, 0.25f,
       {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f}, 3, 10,
       {"    0.00", "100.00", "    0.50", "  0.00", "    0.25", "  0.00", "   -0.75", "  0.00",
        "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00",
        "    0.50", "  0.00", "    0.50", "  0.00", "       3", "      10", "    3.33", "    0.00"}},
      {"a steady-state run counts as one step", 3.0f, 1.5f, 0.75f, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.5f}, -1, 12,
       {"    3.00", "100.00", "    1.50", " 50.00", "    0.75", " 25.00", "    0.75", " 25.00",
        "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00",
        "    1.50", " 50.00", "    1.50", " 50.00", "       1", "      12", "   12.00", "    3.00"}},
      {"values too wide for F8.2, F6.2 and I8 fill their fields with asterisks", 100000.0f, 99999.99f, 0.0f,
       {1.0e6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 2, 123456789,
       {"********", "100.00", "99999.99", "100.00", "    0.00", "  0.00", "    0.01", "  0.00",
        "********", "******", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00", "    0.00", "  0.00",
        "    0.00", "  0.00", "********", "******", "       2", "********", "********", "50000.00"}},
  };
  for (const auto& c : cases) {
    // Names the failing case, since the assertion below is shared by all of them.
    SCOPED_TRACE(c.what);
    Model m;
    m.TOTAL_CPU = c.total;
    m.SOLVE_CPU = c.solve;
    m.BALANCE_CPU = c.balance;
    // PHASE_CPU is filled from index 1 and the case's array from 0, hence the shift.
    for (int k = 1; k <= 6; ++k) m.PHASE_CPU[k] = c.phase[k - 1];
    // The steady-state case passes -1 here and still expects a step count of 1 and averages
    // divided by 1.
    m.TIME_LOOP.NSTEP = c.nstep;
    m.TIME_LOOP.TOTAL_ITERATIONS = c.iterations;
    // A new unit for each case keeps the text of earlier reports out of the comparison.
    OutputUnit listing;
    listing.open_in_memory(6);
    write_run_report(listing, m);
    // The whole text is compared at once, so blank lines, padding and the final line end count
    // too.
    EXPECT_EQ(listing.memory(), report(c.fields));
  }
}

}  // namespace
}  // namespace aqx2d
