// A run interrupted by SIGINT or SIGTERM during its time loop finishes the
// step under way, leaves every file with whole records up to that step, and
// ends with status 128 + the signal number, writing nothing more on the
// listing (no final output, no cumulative balance, no run report).
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include "e2e/small_model.hpp"

namespace aqx2d::testing {
namespace {

struct SignalCase {
  const char* name;
  int signal;
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class InterruptedRun : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptedRun, StopsAfterAWholeStepWithEveryFileComplete) {
  const SignalCase c = GetParam();
  ModelDir d;
  ModelFiles f = small_model_files();
  // Constant steps of 0.01 up to 10000: a million steps, far more than the
  // run can take before the signal comes.
  f.params.DELTAT = 0.01;
  f.params.DTMAX = 0.01;
  f.params.TMAX = 10000.0;
  f.params.DTMAGM = 1.0;
  f.params.IPRT = 1;
  f.params.OUTPUT_TIMES = {};
  write_model(d, f);

  const pid_t pid = start_command(d);
  // The listing reaches the disk in blocks; three of them mean the loop runs.
  const bool stepping = wait_for_size(d, "listing.out", 3 * 64 * 1024);
  ASSERT_EQ(kill(pid, c.signal), 0);
  const ChildResult r = wait_command(pid);
  ASSERT_TRUE(stepping) << "the listing never grew";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status);

  const std::string listing = d.read("listing.out");
  const std::string steps = d.read("steps.out");
  const std::string balance = d.read("balance.out");
  const std::string flux = d.read("flux.out");
  const long completed = count_lines(steps);
  ASSERT_GT(completed, 0);
  EXPECT_LT(completed, 1000000);
  EXPECT_EQ(count_lines(balance), completed + 1);  // after the header
  EXPECT_EQ(count_lines(flux), completed + 1);
  EXPECT_EQ(count_of(listing, "PASSO TEMPORALE N."), completed);
  EXPECT_EQ(count_of(listing, "\n PARTIAL OUTPUT\n"), completed);  // the last step wrote its partial output
  for (const std::string& name : output_files()) {
    const std::string text = d.read(name);
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n') << name;
    }
  }
  // The listing ends with the last step's partial output, a line of two pairs.
  const std::size_t last_title = listing.rfind("PARTIAL OUTPUT");
  ASSERT_NE(last_title, std::string::npos);
  EXPECT_EQ(count_lines(listing.substr(last_title)), 3);
  EXPECT_EQ(listing.find("CUMULATIVE (TOTAL)"), std::string::npos);
  EXPECT_EQ(listing.find("TOT CPU"), std::string::npos);
  // Only the initial block of the detailed output: the final one is not written.
  EXPECT_EQ(count_of(d.read("heads.out"), "NSTEP   TIME"), 1);

  const std::string err = d.read(".stderr");
  EXPECT_NE(err.find(std::string("stopped by ") + c.name + " after step " + std::to_string(completed)),
            std::string::npos)
      << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT, 130}, SignalCase{"SIGTERM", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace aqx2d::testing
