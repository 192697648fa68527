// Stress periods (aqx2d.ext: periods yes) on a valley-like model: a river
// held at 10 along the west edge and a well that pumps 500 until day 30,
// switched off inside a step of the run without the option. With the option
// the steps end at the switch-off and at the output times, the growth goes
// on after each cut, the balance closes to round-off, and the levels carry
// the asked times; without it the run is what it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "e2e/extension_support.hpp"

namespace {

using namespace aqx2d::testing;

// 11 x 5 nodes 500 apart (a 5 km valley, 2 km wide); the river is the west
// column, the well node 30 (column 8 of the middle row). Steps of 0.1 grow
// by 1.2 to 0.5; the well's series steps from -500 to 0 at day 30.
ModelFiles valley(double tetaf) {
  ModelFiles f;
  f.params = Params{.TETAF = tetaf, .LUMP = 1, .ITMXCG = 500, .TOLCG = 1.0e-14, .DELTAT = 0.1, .DTMAX = 0.5,
                    .TMAX = 60.0, .DTMAGA = 0.0, .DTMAGM = 1.2, .IPRT = 1, .OUTPUT_TIMES = {1.0, 2.0, 5.0, 30.0}};
  f.mesh.N1 = 12;
  const int nx = 11, ny = 5;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) f.mesh.node(500.0 * i, 500.0 * j);
  }
  auto id = [&](int i, int j) { return j * nx + i + 1; };
  for (int j = 0; j + 1 < ny; ++j) {
    for (int i = 0; i + 1 < nx; ++i) {
      f.mesh.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), 1});
      f.mesh.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1), 1});
    }
  }
  std::vector<int> river;
  for (int j = 0; j < ny; ++j) river.push_back(id(0, j));
  const std::vector<double> ten(river.size(), 10.0);
  f.dirichlet = Series{river, {{0.0, ten}, {1000.0, ten}}, ""};
  f.neumann = Series{{id(7, 2)}, {{0.0, {-500.0}}, {30.0, {-500.0}}, {30.0, {0.0}}, {1000.0, {0.0}}}, ""};
  f.zones = {{10.0, 10.0, 0.001}};
  f.heads = uniform_text(10.0);
  f.thickness = uniform_text(20.0);
  return f;
}

struct LoggedStep {
  int nstep;
  double deltat, time, abs_error;
};

// The balance log's steps: I6, 2(1P,E12.4), I11, 2(1P,E12.4).
std::vector<LoggedStep> balance_steps(const std::string& text) {
  std::vector<LoggedStep> steps;
  const auto lines = lines_of(text);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    steps.push_back({std::stoi(l.substr(0, 6)), std::stod(l.substr(6, 12)), std::stod(l.substr(18, 12)),
                     std::stod(l.substr(41, 12))});
  }
  return steps;
}

// The sum over the steps of the Neumann outflow volumes of the listing's flux tables.
double pumped_volume(const std::vector<std::string>& listing) {
  double sum = 0.0;
  for (const std::string& l : listing) {
    if (l.rfind(" VOLUME   ", 0) == 0) sum += std::stod(l.substr(l.size() - 15));
  }
  return sum;
}

std::string step_log_line(int n, double deltat, double time) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "      PASSO TEMPORALE N. %5d    DELTAT = %12.4E    TEMPO = %12.4E", n, deltat, time);
  return buf;
}

TEST(StressPeriods, TheSwitchOffClosesTheBalanceAndTheLevelsCarryTheAskedTimes) {
  for (const double tetaf : {1.0, 0.5}) {
    SCOPED_TRACE("TETAF = " + num(tetaf));
    ModelDir d;
    write_model(d, valley(tetaf));
    d.write("aqx2d.ext", "periods yes\n");
    const auto run = d.run();
    ASSERT_EQ(run.status, 0) << run.err;

    // Every step's error is round-off against the volumes it moves (the well
    // takes 500 DELTAT while it pumps), and so is the run's.
    const auto steps = balance_steps(d.read("balance.out"));
    for (const LoggedStep& s : steps) EXPECT_LE(std::fabs(s.abs_error), 1.0e-9 * 500.0 * s.deltat) << s.nstep;
    const auto listing = lines_of(d.read("listing.out"));
    int cumulative_lines = 0;
    for (const std::string& l : listing) {
      if (l.rfind("  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE ERROR : ", 0) == 0) {
        EXPECT_LE(std::stod(l.substr(51)), 1.0e-9 * 500.0 * 30.0);
        ++cumulative_lines;
      }
    }
    EXPECT_EQ(cumulative_lines, 1);
    // The well pumped for 30 days exactly, at half its rate in the first step
    // (as the system applies it there): 500 * 30 - 500 * 0.1 / 2 = 14975
    // (to the listing's 7 digits per step).
    EXPECT_NEAR(pumped_volume(listing), -14975.0, 1.0e-3);

    // The steps: 0.1 growing by 1.2 (hand: 0.1, 0.12, 0.144, 0.1728, 0.20736,
    // 0.248832, then 0.2985984 from 0.992992 would pass 1: cut to 0.007008);
    // the step after the cut grows from 0.2985984 to 0.35831808, not from the cut size.
    const auto log = lines_of(d.read("steps.out"));
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(log[5], step_log_line(6, 0.248832, 0.992992));
    EXPECT_EQ(log[6], step_log_line(7, 1.0 - 0.992992, 1.0));
    EXPECT_EQ(log[7], step_log_line(8, 0.35831808, 1.35831808));
    // A step ends at the switch-off, the next is a whole DTMAX.
    int at30 = -1;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (steps[k].time == 30.0) at30 = int(k);
    }
    ASSERT_GE(at30, 0);
    EXPECT_EQ(steps[std::size_t(at30) + 1].deltat, 0.5);

    // The levels: the initial one, the four asked times, the end.
    std::vector<double> level_times;
    for (const std::string& l : lines_of(d.read("heads.out"))) {
      if (l.size() > 6 && l.find("NSTEP   TIME") != std::string::npos) level_times.push_back(std::stod(l.substr(6, 12)));
    }
    EXPECT_EQ(level_times, (std::vector<double>{0.0, 1.0, 2.0, 5.0, 30.0, 60.0}));
  }
}

TEST(StressPeriods, WithoutTheOptionTheSwitchOffStepKeepsItsError) {
  // TETAF 0.5 leaves the Neumann term alone in the error: the step from
  // 29.5799 to 30.0799 holds -500 at its start and 0 at its end, so the
  // trapezoid takes (-500 + 0) / 2 * 0.5 = -125 that the solve never took.
  for (const char* ext : {"", "periods no\n"}) {
    SCOPED_TRACE(ext);
    ModelDir d;
    write_model(d, valley(0.5));
    if (*ext != '\0') d.write("aqx2d.ext", ext);
    const auto run = d.run();
    ASSERT_EQ(run.status, 0) << run.err;
    const auto steps = balance_steps(d.read("balance.out"));
    int worst = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (std::fabs(steps[k].abs_error) > std::fabs(steps[std::size_t(worst)].abs_error)) worst = int(k);
    }
    EXPECT_EQ(steps[std::size_t(worst)].abs_error, -125.0);
    EXPECT_EQ(steps[std::size_t(worst)].time, 30.08);  // 3.0080E+01 in the log
    // the level asked at 30 is written at the end of that step
    EXPECT_NE(d.read("heads.out").find("  3.0080E+01     NSTEP   TIME"), std::string::npos);
  }
}

TEST(StressPeriods, TheExtensionSeriesCutTheStepsToo) {
  // Recharge switched on at 12.3 and the stage of a general-head entry on the
  // east edge raised at 20.7: both end a step, and the balance with the
  // recharge and the exchange in it closes to round-off.
  ModelDir d;
  ModelFiles f = valley(1.0);
  f.params.TMAX = 25.0;
  f.params.OUTPUT_TIMES = {};
  write_model(d, f);
  d.write("hd.dat", head_dependent_text(1, {{.node = 33, .kind = 1, .group = 1, .conductance = 10.0}},
                                        {{0.0, {10.0}}, {20.7, {10.0}}, {20.7, {12.0}}}));
  d.write("rch.dat", recharge_text({{0.0, {0.0}}, {12.3, {0.0}}, {12.3, {1.0e-4}}, {100.0, {1.0e-4}}}));
  d.write("aqx2d.ext", "boundaries hd.dat\nrecharge rch.dat\nperiods yes\n");
  const auto run = d.run();
  ASSERT_EQ(run.status, 0) << run.err;
  const auto steps = balance_steps(d.read("balance.out"));
  std::vector<double> times;
  for (const LoggedStep& s : steps) {
    times.push_back(s.time);
    EXPECT_LE(std::fabs(s.abs_error), 1.0e-9 * 1500.0 * s.deltat) << s.nstep;
  }
  EXPECT_NE(std::find(times.begin(), times.end(), 12.3), times.end());
  EXPECT_NE(std::find(times.begin(), times.end(), 20.7), times.end());
  EXPECT_EQ(times.back(), 25.0);
}

TEST(StressPeriods, TheKeywordTakesYesOrNo) {
  struct Case {
    const char* line;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"PERIODS Yes\n", 0, ""},
      {"periods maybe\n", 2, "aqx2d: unit 2 (aqx2d.ext) line 1: the keyword takes yes or no, found \"maybe\"\n"},
      {"periods\n", 2, "aqx2d: unit 2 (aqx2d.ext) line 1: the keyword needs its value on its own line, found \"periods\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ModelDir d;
    ModelFiles f = valley(1.0);
    f.params.TMAX = 2.0;
    write_model(d, f);
    d.write("aqx2d.ext", c.line);
    const auto run = d.run();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.message);
  }
}

}  // namespace
