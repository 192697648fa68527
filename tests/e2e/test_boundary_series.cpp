// Boundary-condition series as a run shows them: the start-up and step
// echoes on the listing, with the values interpolated in time, the end of a
// series at the end of its file or at the end marker, and the heads that the
// prescribed values give.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace {

using namespace aqx2d::testing;

// Ew.d without a scale factor: 0.ddd and the exponent, right-justified.
std::string e_unscaled(double v, int w, int d) {
  if (v == 0.0) return blanks(w - (d + 6)) + "0." + std::string(std::size_t(d), '0') + "E+00";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", d - 1, std::fabs(v));  // d.ddE+xx: the d digits, one below our exponent
  const std::string s = buf;
  const std::string digits = s.substr(0, 1) + s.substr(2, std::size_t(d - 1));
  const int exponent = std::stoi(s.substr(s.find('E') + 1)) + 1;
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  const std::string text = std::string(v < 0 ? "-" : "") + "0." + digits + exp;
  return blanks(w - int(text.size())) + text;
}

const std::string TITLES = "     #  NODE  BC VALUE        #  NODE  BC VALUE        #  NODE  BC VALUE    ";

std::string table_row(int node, double value) { return "     1" + i(node, 6) + " " + e(value, 13, 5); }

// The echo lines of one series on the listing: the start-up value, then the
// (time, value) of every step echo, in order.
struct Echoes {
  std::optional<double> start;
  std::vector<std::pair<double, double>> steps;
};

Echoes echoes_in(const std::vector<std::string>& listing, const std::string& name, int node) {
  Echoes out;
  for (int k = 0; k + 3 < int(listing.size()); ++k) {
    const std::string& line = listing[k];
    if (line == "  " + name + " BCs AT BEGINNING OF SIMULATION") {
      EXPECT_EQ(listing[k - 1], "");
      EXPECT_EQ(listing[k + 1], TITLES);
      const std::string row = listing[k + 2];
      EXPECT_EQ(row.substr(0, 13), table_row(node, 0.0).substr(0, 13)) << row;
      out.start = std::stod(row.substr(13));
    } else if (line.rfind("  " + name + " BCs AT TIME ", 0) == 0) {
      EXPECT_EQ(listing[k - 1], "");
      EXPECT_EQ(listing[k + 1], TITLES);
      const std::string row = listing[k + 2];
      EXPECT_EQ(row.substr(0, 13), table_row(node, 0.0).substr(0, 13)) << row;
      out.steps.emplace_back(std::stod(line.substr(line.size() - 10)), std::stod(row.substr(13)));
      // The echoed time and value are written exactly as their fields define.
      EXPECT_EQ(line, "  " + name + " BCs AT TIME " + e_unscaled(out.steps.back().first, 10, 3));
      EXPECT_EQ(row, table_row(node, out.steps.back().second));
    }
  }
  return out;
}

TEST(RunBoundarySeries, ValuesAreInterpolatedAtTheEndOfEachStepAndFreezeAtTheEnd) {
  using Records = std::vector<std::pair<double, std::vector<double>>>;
  struct Case {
    const char* what;
    Records records;
    std::string tail;
    double deltat, tmax;
    double start;                                  // the start-up value
    std::vector<std::pair<double, double>> steps;  // (time, value) of each step echo
    double final_head;                             // head of the Dirichlet node at the end
  };
  const Case cases[] = {
      {"records at 0 and 10 with values 0 and 10, steps ending at 2.5 and 5",
       {{0.0, {0.0}}, {10.0, {10.0}}}, "", 2.5, 5.0, 0.0, {{2.5, 2.5}, {5.0, 5.0}}, 5.0},
      {"a first record at time 10: the values rise from 0", {{10.0, {10.0}}}, "", 2.5, 5.0, 0.0,
       {{2.5, 2.5}, {5.0, 5.0}}, 5.0},
      {"a step passing two records interpolates between the last two",
       {{0.0, {0.0}}, {1.0, {4.0}}, {2.0, {2.0}}, {3.0, {6.0}}}, "", 2.5, 5.0, 0.0,
       {{2.5, 4.0}, {5.0, 6.0}}, 6.0},
      {"the end of the file freezes the values; the step that meets it still echoes",
       {{0.0, {1.0}}, {2.0, {3.0}}}, "", 1.0, 4.0, 1.0, {{1.0, 2.0}, {2.0, 3.0}, {3.0, 3.0}}, 3.0},
      {"a time of 1.0E10 ends the series; nothing after it is read",
       {{0.0, {1.0}}, {2.0, {3.0}}}, "1.0E10\nnot a number\n", 1.0, 4.0, 1.0,
       {{1.0, 2.0}, {2.0, 3.0}, {3.0, 3.0}}, 3.0},
      {"records before time 0 are passed at start-up and 0 is interpolated",
       {{-2.0, {0.0}}, {2.0, {4.0}}, {6.0, {4.0}}}, "", 1.0, 2.0, 2.0, {{1.0, 3.0}, {2.0, 4.0}}, 4.0},
      {"all records before time 0: the series ends at start-up and never echoes again",
       {{-3.0, {2.0}}, {-1.0, {4.0}}}, "", 1.0, 2.0, 4.0, {}, 4.0},
      {"a single record at time 0", {{0.0, {5.0}}}, "", 1.0, 2.0, 5.0, {{1.0, 5.0}}, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelDir d;
    ModelFiles f;
    f.params = Params{.IPRT1 = 1, .DELTAT = c.deltat, .DTMAX = c.deltat, .TMAX = c.tmax, .IPRT = 2};
    f.mesh = unit_triangle();
    f.zones = {{1.0, 1.0, 1.0}};
    f.dirichlet = Series{{1}, c.records, c.tail};
    f.neumann = Series{{2}, c.records, c.tail};  // the same series as fluxes at node 2
    write_model(d, f);
    const auto run = d.run();
    ASSERT_EQ(run.status, 0) << run.err;
    const auto listing = lines_of(d.read("listing.out"));
    for (const auto& [name, node] : {std::pair{std::string("DIRICHLET"), 1}, std::pair{std::string("NEUMANN  "), 2}}) {
      SCOPED_TRACE(name);
      const Echoes got = echoes_in(listing, name, node);
      ASSERT_TRUE(got.start.has_value());
      EXPECT_EQ(*got.start, c.start);
      EXPECT_EQ(got.steps, c.steps);
    }
    // The Dirichlet node ends at its prescribed value exactly.
    const auto heads = lines_of(d.read("heads.out"));
    ASSERT_EQ(heads.size(), 8u);
    EXPECT_EQ(heads[5], e(0.0, 15, 6) + e(0.0, 15, 6) + e(c.final_head, 15, 6));
  }
}

TEST(RunBoundarySeries, EchoLevelsSelectTheStartAndStepEchoes) {
  struct Case {
    int iprt1, iprt;
    bool start, steps;
  };
  const Case cases[] = {{0, 1, false, false}, {1, 1, true, false}, {0, 2, false, true}, {2, 4, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("IPRT1 = " + std::to_string(c.iprt1) + ", IPRT = " + std::to_string(c.iprt));
    ModelDir d;
    ModelFiles f;
    f.params = Params{.IPRT1 = c.iprt1, .DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 2.0, .IPRT = c.iprt};
    f.mesh = unit_triangle();
    f.zones = {{1.0, 1.0, 1.0}};
    f.dirichlet = Series{{1}, {{0.0, {1.0}}, {5.0, {6.0}}}, ""};
    f.neumann = Series{{2}, {{0.0, {1.0}}, {5.0, {6.0}}}, ""};
    write_model(d, f);
    ASSERT_EQ(d.run().status, 0);
    const auto listing = lines_of(d.read("listing.out"));
    for (const char* name : {"DIRICHLET", "NEUMANN  "}) {
      const Echoes got = echoes_in(listing, name, std::string(name) == "DIRICHLET" ? 1 : 2);
      EXPECT_EQ(got.start.has_value(), c.start) << name;
      if (c.start) {
        EXPECT_EQ(*got.start, 1.0) << name;
      }
      EXPECT_EQ(got.steps, (c.steps ? std::vector<std::pair<double, double>>{{1.0, 2.0}, {2.0, 3.0}}
                                    : std::vector<std::pair<double, double>>{}))
          << name;
    }
  }
}

TEST(RunBoundarySeries, AnEmptySeriesNeedsItsTimeLineAndEchoesAnEmptyTable) {
  // NP = 0: the file holds the count, a time line and an empty value line.
  {
    ModelDir d;
    ModelFiles f;
    f.params = Params{.IPRT1 = 1, .DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 1.0, .IPRT = 2};
    f.mesh = unit_triangle();
    f.zones = {{1.0, 1.0, 1.0}};
    f.dirichlet = Series{{}, {{0.0, {}}}, ""};
    f.neumann = Series{{1}, {{0.0, {1.0}}}, ""};
    write_model(d, f);
    ASSERT_EQ(d.run().status, 0);
    const auto listing = lines_of(d.read("listing.out"));
    const int start = find_line(listing, "  DIRICHLET BCs AT BEGINNING OF SIMULATION");
    expect_block(listing, start - 1, {"", "  DIRICHLET BCs AT BEGINNING OF SIMULATION", TITLES, ""});
    const int step = find_line(listing, "  DIRICHLET BCs AT TIME  0.100E+01");
    expect_block(listing, step - 1, {"", "  DIRICHLET BCs AT TIME  0.100E+01", TITLES, ""});
  }
  // Without the time line the run stops at start-up with an input error.
  {
    ModelDir d;
    ModelFiles f;
    f.params = Params{.DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 1.0};
    f.mesh = unit_triangle();
    f.zones = {{1.0, 1.0, 1.0}};
    f.dirichlet = Series{{}, {}, ""};
    f.neumann = Series{{1}, {{0.0, {1.0}}}, ""};
    write_model(d, f);
    const auto run = d.run();
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unit 9 (dirichlet.dat)"), std::string::npos) << run.err;
    EXPECT_EQ(d.read("steps.out"), "");
  }
}

// tests/data/blank_record_then_comma_eof: the Neumann series of one node is
// its count, the time 0.0, then an empty line, a line holding a comma and a
// line holding 5.0, and the file ends. The end of the empty record and the
// comma are one separator, so 5.0 is the node's value, and the end of the
// file where the next time belongs ends the series: every one of the ten
// steps of 1.0 has 5.0 as its Neumann flux.
TEST(RunBoundarySeries, AnEmptyRecordAndACommaAfterItAreOneSeparator) {
  const std::filesystem::path source = std::filesystem::path(AQX2D_TEST_DIR) / "data" / "blank_record_then_comma_eof";
  ModelDir d;
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    d.write(entry.path().filename().string(), text.str());
  }
  ASSERT_EQ(d.read("neu.bc"), "1\n2\n0.0\n\n,\n5.0\n");
  const auto run = d.run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto flux_log = lines_of(d.read("flux.log"));
  ASSERT_EQ(flux_log.size(), 11u);  // the header, then one line a step
  for (int s = 1; s <= 10; ++s) {
    EXPECT_EQ(flux_log[std::size_t(s)].substr(flux_log[std::size_t(s)].size() - 24), blanks(11) + e(5.0, 13, 5))
        << "step " << s;
  }
}

}  // namespace
