// The step control as a run shows it: the step headers on the listing and
// the step log, the step columns of the two per-step logs, and the schedule
// of the detailed output blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace {

using namespace aqx2d::testing;

// One expected step, or one expected output block. The detailed-output test compares only nstep
// and time, so it leaves deltat at 0 in its block tables.
struct Step {
  int nstep;
  double deltat;
  double time;
};

// Builds the whole header line, blanks included. The tests compare it for equality and also use it
// as a search key, so a change of spacing in the program's output must be repeated here.
std::string step_header(const Step& s) {
  return "      PASSO TEMPORALE N. " + i(s.nstep, 5) + "    DELTAT = " + e(s.deltat, 12, 4) +
         "    TEMPO = " + e(s.time, 12, 4);
}

// The unit triangle with node 1 free and nodes 2 and 3 held at 0.
ModelFiles stepping_model(const Params& p) {
  ModelFiles f;
  f.params = p;
  f.mesh = unit_triangle();
  f.zones = {{1.0, 1.0, 1.0}};
  // The last check of the detailed-output test expects this 1.0 in the first block of heads.out;
  // change both together.
  f.heads = uniform_text(1.0);
  f.dirichlet = Series{{2, 3}, {{0.0, {0.0, 0.0}}}, ""};
  f.neumann = Series{{}, {{0.0, {}}}, ""};
  return f;
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // With a start position of 0, rfind can match only at the beginning of the line, so the prefix
    // is not found further along it.
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

TEST(RunTimeStepping, StepsGrowAreClippedAndEndAtTmax) {
  struct Case {
    const char* what;
    double deltat, dtmax, tmax, dtmaga, dtmagm;
    std::vector<Step> steps;  // worked out by hand from the step control
  };
  // The second case, traced: 0.1 * 2 + 0.05 = 0.25, then 0.55, then 1.15 clipped to 1.0, and again
  // 1.0. That reaches 2.9, so the last step is the remaining 0.1. In the two tolerance cases 0.001
  // * DELTAT is 0.0003, which lies between the gaps of 0.0002 and 0.0004.
  const Case cases[] = {
      {"the first step is clipped to DTMAX", 5.0, 0.5, 1.5, 0.0, 2.0, {{1, 0.5, 0.5}, {2, 0.5, 1.0}, {3, 0.5, 1.5}}},
      {"steps grow by DTMAGM and DTMAGA, are clipped to DTMAX and the last ends at TMAX",
       0.1, 1.0, 3.0, 0.05, 2.0,
       {{1, 0.1, 0.1}, {2, 0.25, 0.35}, {3, 0.55, 0.9}, {4, 1.0, 1.9}, {5, 1.0, 2.9}, {6, 0.1, 3.0}}},
      {"constant steps: the step that would pass TMAX is shortened", 0.3, 1.0, 1.0, 0.0, 1.0,
       {{1, 0.3, 0.3}, {2, 0.3, 0.6}, {3, 0.3, 0.9}, {4, 0.1, 1.0}}},
      {"a step ending 0.0002 below TMAX (within 0.001 * DELTAT) is the last", 0.3, 1.0, 0.9002, 0.0, 1.0,
       {{1, 0.3, 0.3}, {2, 0.3, 0.6}, {3, 0.3, 0.9}}},
      {"0.0004 below TMAX is outside the tolerance: a short step follows", 0.3, 1.0, 0.9004, 0.0, 1.0,
       {{1, 0.3, 0.3}, {2, 0.3, 0.6}, {3, 0.3, 0.9}, {4, 0.0004, 0.9004}}},
      {"a first step ending 0.0005 beyond TMAX is the only one (the first step is not clipped to TMAX)", 1.0, 1.0,
       0.9995, 0.0, 1.0, {{1, 1.0, 1.0}}},
  };
  for (const Case& c : cases) {
    ModelDir d;
    // Parameters not named here keep the defaults of Params. Designated initializers must follow
    // the order in which Params declares its fields.
    write_model(d, stepping_model(Params{.DELTAT = c.deltat,
                                         .DTMAX = c.dtmax,
                                         .TMAX = c.tmax,
                                         .DTMAGA = c.dtmaga,
                                         .DTMAGM = c.dtmagm}));
    const auto run = d.run();
    // A failed ASSERT leaves the whole test, so the later cases do not run; a failed EXPECT lets
    // the loop go on.
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;

    std::vector<std::string> headers, balance, flux;
    for (const Step& s : c.steps) {
      headers.push_back(step_header(s));
      balance.push_back(i(s.nstep, 6) + e(s.deltat, 12, 4) + e(s.time, 12, 4));
      flux.push_back(i(s.nstep, 6) + e(s.deltat, 11, 3) + e(s.time, 11, 3));
    }
    const auto listing = lines_of(d.read("listing.out"));
    // Comparing whole vectors checks the number and order of the steps as well as their text.
    EXPECT_EQ(lines_starting(listing, "      PASSO TEMPORALE N."), headers) << c.what;
    // Each header on the listing follows an empty line.
    for (int k = 1; k < int(listing.size()); ++k) {
      if (listing[k].rfind("      PASSO TEMPORALE N.", 0) == 0) {
        EXPECT_EQ(listing[k - 1], "") << c.what;
      }
    }
    EXPECT_EQ(lines_of(d.read("steps.out")), headers) << c.what << ": the step log has one line per step";

    const auto balance_log = lines_of(d.read("balance.out"));
    const auto flux_log = lines_of(d.read("flux.out"));
    // The extra line is the column title. The sizes are asserted because the loop below indexes
    // both logs by step.
    ASSERT_EQ(balance_log.size(), c.steps.size() + 1) << c.what;
    ASSERT_EQ(flux_log.size(), c.steps.size() + 1) << c.what;
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      // Only the step columns are compared: 6 + 12 + 12 = 30 characters here and 6 + 11 + 11 = 28
      // in the flux log. The figures after them depend on the solution.
      EXPECT_EQ(balance_log[k + 1].substr(0, 30), balance[k]) << c.what;
      EXPECT_EQ(flux_log[k + 1].substr(0, 28), flux[k]) << c.what;
    }
    // Counted from the end of the listing, where the step total stands directly above the
    // iteration total.
    EXPECT_EQ(listing[listing.size() - 4], "  TOTAL NUMBER OF TIME STEPS           = " + i(int(c.steps.size()), 8))
        << c.what;
    // A transient run closes with the two cumulative lines before the report.
    EXPECT_EQ(lines_starting(listing, "  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE ERROR : ").size(), 1u)
        << c.what;
  }
}

// A step that grows to 1.0E10 or more is taken as steady in the balance and
// ends the run after it, without the cumulative lines.
TEST(RunTimeStepping, AStepGrownToTheSteadyThresholdEndsTheRun) {
  ModelDir d;
  // The first step of 1.0 is transient and the second grows to 1.0E11. TMAX is ten times further
  // on, so a third step would follow if the threshold did not end the run.
  write_model(d, stepping_model(Params{.DELTAT = 1.0, .DTMAX = 1.0e12, .TMAX = 1.0e12, .DTMAGM = 1.0e11}));
  ASSERT_EQ(d.run().status, 0);
  const auto listing = lines_of(d.read("listing.out"));
  EXPECT_EQ(lines_starting(listing, "      PASSO TEMPORALE N."),
            (std::vector<std::string>{step_header({1, 1.0, 1.0}), step_header({2, 1.0e11, 1.0e11 + 1.0})}));
  EXPECT_TRUE(lines_starting(listing, "  CUMULATIVE").empty());
  // The second step's storage change is taken as 0.0.
  const int second = find_line(listing, step_header({2, 1.0e11, 1.0e11 + 1.0}));
  // Both steps print this title, so the search starts at the second step's header; otherwise the
  // first step's balance would be read.
  const int balance = find_line(listing, "  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%",
                                second);
  ASSERT_GT(balance, 0);
  // Characters 29 to 40, counted from 0, hold the storage change. The leading blank is the place
  // of the sign, so a negative zero would fail.
  EXPECT_EQ(listing[balance + 1].substr(29, 12), " 0.00000E+00");
}

TEST(RunTimeStepping, DetailedOutputTakesAtMostOneOutputTimePerStep) {
  struct Case {
    const char* what;
    double deltat, tmax, dtmaga;
    std::vector<double> times;
    std::vector<Step> blocks;  // NSTEP and TIME of each block of the nodal-head file
  };
  // In the third case step 1 takes 0.0 and step 2 takes 0.2, though both times had passed at step
  // 1. Step 3 ends at 3.0, before 3.5, and writes nothing; step 4 takes 3.5. The final block is
  // written as well, which is why step 4 appears twice. In the fourth case 1.0 waits behind 3.0
  // until step 4.
  const Case cases[] = {
      {"no output times: the initial and the final block", 1.0, 4.0, 0.0, {}, {{0, 0, 0.0}, {4, 0, 4.0}}},
      {"an output time equal to a step's end is written at that step", 1.0, 4.0, 0.0, {1.0, 1.5},
       {{0, 0, 0.0}, {1, 0, 1.0}, {2, 0, 2.0}, {4, 0, 4.0}}},
      {"times passed together are taken one per step; a time beyond the end is never reached", 1.0, 4.0, 0.0,
       {0.0, 0.2, 3.5, 9.0}, {{0, 0, 0.0}, {1, 0, 1.0}, {2, 0, 2.0}, {4, 0, 4.0}, {4, 0, 4.0}}},
      {"times are used in the order read", 1.0, 4.0, 0.0, {3.0, 1.0},
       {{0, 0, 0.0}, {3, 0, 3.0}, {4, 0, 4.0}, {4, 0, 4.0}}},
      // Steps ending at 0.8, 2.0 and 3.0: 1.0 is written at 2.0 and 1.5 at 3.0.
      {"steps ending at 0.8, 2.0, 3.0 with output times 1.0 and 1.5", 0.8, 3.0, 0.4, {1.0, 1.5},
       {{0, 0, 0.0}, {2, 0, 2.0}, {3, 0, 3.0}, {3, 0, 3.0}}},
  };
  for (const Case& c : cases) {
    ModelDir d;
    // DTMAX is larger than every step in the table, so only DELTAT, DTMAGA and TMAX shape the
    // steps.
    write_model(d, stepping_model(Params{.DELTAT = c.deltat,
                                         .DTMAX = 10.0,
                                         .TMAX = c.tmax,
                                         .DTMAGA = c.dtmaga,
                                         .DTMAGM = 1.0,
                                         .IPRT = 1,
                                         .OUTPUT_TIMES = c.times}));
    ASSERT_EQ(d.run().status, 0) << c.what;
    const auto heads = lines_of(d.read("heads.out"));
    ASSERT_EQ(heads.size(), 4 * c.blocks.size()) << c.what << ": a header and three node lines per block";
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      EXPECT_EQ(heads[4 * b], i(c.blocks[b].nstep, 6) + e(c.blocks[b].time, 12, 4) + "     NSTEP   TIME") << c.what;
    }
    EXPECT_EQ(heads[1], e(0.0, 15, 6) + e(0.0, 15, 6) + e(1.0, 15, 6)) << c.what << ": initial heads as read";
  }
}

}  // namespace
