// Boundary-condition time series: reading forward, interpolation, the end of
// a series and the echo on the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_stop.hpp"
#include "io/free_format.hpp"
#include "results/results.hpp"

namespace aqx2d {
namespace {

constexpr Real STEADY_DELTAT = 1.7E+38;

// One series of COUNT nodes read from `text`, with its listing in memory.
struct SeriesFixture {
  InputUnit in;
  OutputUnit listing;
  BoundarySeries series{.NAME = "DIRICHLET"};
  Int count;
  std::vector<Int> nodes;
  std::vector<Real> values;

  SeriesFixture(const std::string& text, Int count_, std::vector<Int> node_list = {})
      : count(count_), values(std::size_t(count_) + 1, 0.0) {
    in.open_text(9, "series.txt", text);
    listing.open_in_memory(6);
    series.VALUES_BEFORE.assign(std::size_t(count) + 1, 0.0);
    series.VALUES_AFTER.assign(std::size_t(count) + 1, 0.0);
    nodes.assign(std::size_t(count) + 1, 0);
    for (Int i = 1; i <= count; ++i) nodes[i] = node_list.empty() ? 10 * i : node_list[std::size_t(i) - 1];
  }
  void start(Real delta_t, Int echo = 0, Real time = 0.0) {
    START_BOUNDARY_SERIES(series, {count, nodes, values}, in, listing, echo, time, delta_t);
  }
  void update(Real time, Int echo = 0) {
    UPDATE_BOUNDARY_SERIES(series, {count, nodes, values}, in, listing, echo, time);
  }
};

// Values of a one-node series at start-up (transient, DELTAT 1.0) and after
// updates at the given step times.
struct InterpolationCase {
  const char* what;
  const char* file;
  Real start_value;
  std::vector<Real> step_times;
  std::vector<Real> step_values;
  Int ended_after;  // SERIES_ENDED after the last step
};

TEST(BoundarySeries, ValuesFollowTheRecordsLinearly) {
  const std::vector<InterpolationCase> cases = {
      {"records at 0 and 10", "0.0\n0.0\n10.0\n10.0\n", 0.0, {2.5, 5.0}, {2.5, 5.0}, 0},
      {"first record after time 0 rises from zero", "10.0\n10.0\n", 0.0, {2.5}, {2.5}, 0},
      {"a step passing two records uses the last two", "0\n0\n1\n10\n2\n30\n4\n50\n", 0.0, {3.0, 4.0}, {40.0, 50.0},
       0},
      {"a single record at 0 is frozen at the first step", "0.0\n7.5\n", 7.5, {1.0, 2.0}, {7.5, 7.5}, 1},
      {"end of file freezes the last record", "0\n1\n2\n3\n", 1.0, {1.0, 3.0, 10.0}, {2.0, 3.0, 3.0}, 1},
      {"records before time 0 are passed at start-up", "-10\n0\n10\n20\n", 10.0, {5.0}, {15.0}, 0},
      {"the end marker ends the series; later lines are never read",
       "0\n1\n2\n3\n1.0E10\nnot a number\nnor this\n", 1.0, {2.0, 5.0, 1.0E12}, {3.0, 3.0, 3.0}, 1},
      {"a time above the marker also ends it", "0\n1\n2\n3\n5.0E10\n???\n", 1.0, {4.0}, {3.0}, 1},
      {"a blank line before a time record is passed over", "0\n4\n\n2\n8\n", 4.0, {1.0}, {6.0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeriesFixture f(c.file, 1);
    f.start(1.0);
    EXPECT_EQ(f.values[1], c.start_value);
    for (std::size_t s = 0; s < c.step_times.size(); ++s) {
      f.update(c.step_times[s]);
      EXPECT_EQ(f.values[1], c.step_values[s]) << "step at " << c.step_times[s];
    }
    EXPECT_EQ(f.series.SERIES_ENDED, c.ended_after);
  }
}

TEST(BoundarySeries, SeveralNodesAreInterpolatedInListOrder) {
  SeriesFixture g("0.0\n1.0 -2.0\n4.0\n4.0\n2.0\n", 2);  // the second value record spans two lines
  g.start(1.0);
  EXPECT_EQ(g.values[1], 1.0);
  EXPECT_EQ(g.values[2], -2.0);
  g.update(1.0);  // a quarter of the way: 1 + 0.75, -2 + 1
  EXPECT_EQ(g.values[1], 1.75);
  EXPECT_EQ(g.values[2], -1.0);
  EXPECT_EQ(g.series.TIME_BEFORE, 0.0);
  EXPECT_EQ(g.series.TIME_AFTER, 4.0);
}

TEST(BoundarySeries, AllRecordsBeforeTimeZeroEndTheSeriesAtStartUp) {
  SeriesFixture f("-10\n5\n-5\n7\n", 1);
  f.start(1.0);
  EXPECT_EQ(f.series.SERIES_ENDED, 1);
  EXPECT_EQ(f.values[1], 7.0);
  f.update(1.0);
  EXPECT_EQ(f.values[1], 7.0);
}

TEST(BoundarySeries, StartUpIgnoresTheEndMarker) {
  // At start-up a time of 1.0E10 is an ordinary record: the values at 0 lie
  // between -5 and 1.0E10.
  SeriesFixture f("-5\n1\n1.0E10\n2\n", 1);
  f.start(1.0);
  EXPECT_EQ(f.series.SERIES_ENDED, 0);
  EXPECT_EQ(f.series.TIME_BEFORE, -5.0);
  EXPECT_EQ(f.series.TIME_AFTER, 1.0E10);
  EXPECT_DOUBLE_EQ(f.values[1], 1.0 + 5.0 / (1.0E10 + 5.0));
}

TEST(BoundarySeries, InterpolationIsTheWrittenFormula) {
  // D*((VA - VB)*R) + VB with R = 1/(TA - TB): records at 0 (value 0.1) and
  // 0.3 (value 2.0) at time 0.2. Other ways of writing the same line give a
  // result one bit higher.
  SeriesFixture f("0\n0.1\n0.3\n2.0\n", 1);
  f.start(1.0);
  f.update(0.2);
  EXPECT_EQ(f.values[1], 1.3666666666666667);
  EXPECT_NE(f.values[1], 0.1 + (2.0 - 0.1) * 0.2 / 0.3);
}

TEST(BoundarySeries, SteadyStateTakesTheFirstTimeAsZeroAndRunsThroughTheSeries) {
  struct Case {
    const char* what;
    const char* file;
    Real last_value;
  };
  const std::vector<Case> cases = {
      {"up to the end of the file", "5\n1\n10\n2\n20\n3\n", 3.0},
      {"up to the end marker", "5\n1\n10\n2\n1.0E10\n9\n30\n4\n", 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeriesFixture f(c.file, 1);
    f.start(STEADY_DELTAT);
    EXPECT_EQ(f.series.TIME_AFTER, 0.0);
    EXPECT_EQ(f.values[1], 1.0);  // the first record's values, not a ramp from 0
    f.update(STEADY_DELTAT);
    EXPECT_EQ(f.values[1], c.last_value);
    EXPECT_EQ(f.series.SERIES_ENDED, 1);
  }
}

TEST(BoundarySeries, SteadyStateStartDoesNotAdvancePastNegativeTimes) {
  // The first record's time becomes 0.0 and nothing else is read at start-up.
  SeriesFixture f("-10\n4\n-5\n6\n", 1);
  f.start(STEADY_DELTAT);
  EXPECT_EQ(f.series.SERIES_ENDED, 0);
  EXPECT_EQ(f.values[1], 4.0);
}

TEST(BoundarySeries, EmptySeriesStillReadsOneLineAfterEachTime) {
  // The lines after the times hold text that is not a number: they are
  // consumed unread by the reads of zero values.
  SeriesFixture f("0.0\nignored\n5.0\nalso ignored\n", 0);
  f.start(1.0);
  f.update(2.0);
  EXPECT_EQ(f.series.SERIES_ENDED, 0);
  EXPECT_EQ(f.series.TIME_AFTER, 5.0);
  f.update(6.0);
  EXPECT_EQ(f.series.SERIES_ENDED, 1);
}

TEST(BoundarySeries, MissingFirstRecordsStopTheRun) {
  const std::vector<std::pair<const char*, Int>> cases = {
      {"", 0},           // no time line
      {"", 2},           // no time line
      {"0.0\n", 2},      // no value record
      {"0.0\n1.0\n", 2}, // value record cut short by the end of the file
      {"zero\n1\n", 1},  // malformed time
  };
  for (const auto& [text, count] : cases) {
    SCOPED_TRACE(std::string("file: ") + text);
    SeriesFixture f(text, count);
    EXPECT_THROW(f.start(1.0), RunStop);
  }
}

TEST(BoundarySeries, EndOfFileInsideAValueRecordDuringTheRunStopsTheRun) {
  SeriesFixture f("0\n1 2\n5\n3\n", 2);
  f.start(1.0);
  EXPECT_THROW(f.update(2.0), RunStop);
}

// ---- Echo ----------------------------------------------------------------------

const std::string TITLES = " " + std::string("    #  NODE  BC VALUE    ") + "    #  NODE  BC VALUE    " +
                           "    #  NODE  BC VALUE    ";

TEST(BoundarySeriesEcho, StartEchoOnlyFromLevelOne) {
  for (Int level : {0, 1, 2}) {
    SeriesFixture f("0.0\n2.5\n", 1, {17});
    f.start(1.0, level);
    const std::string expected =
        level >= 1 ? "\n  DIRICHLET BCs AT BEGINNING OF SIMULATION\n" + TITLES + "\n     1    17   2.50000E+00\n"
                   : "";
    EXPECT_EQ(f.listing.memory(), expected) << "level " << level;
  }
}

TEST(BoundarySeriesEcho, StepEchoFromLevelTwoUntilTheSeriesHasEnded) {
  for (Int level : {0, 1, 2, 3}) {
    SeriesFixture f("0\n1\n2\n3\n", 1, {4});
    f.start(1.0, 0);
    f.update(1.0, level);  // interpolated: 2.0
    f.update(2.5, level);  // the step at which the series ends: 3.0
    f.update(3.0, level);  // ended: no echo
    const std::string expected =
        level >= 2 ? "\n  DIRICHLET BCs AT TIME  0.100E+01\n" + TITLES + "\n     1     4   2.00000E+00\n" +
                         "\n  DIRICHLET BCs AT TIME  0.250E+01\n" + TITLES + "\n     1     4   3.00000E+00\n"
                   : "";
    EXPECT_EQ(f.listing.memory(), expected) << "level " << level;
  }
}

TEST(BoundarySeriesEcho, NeumannNameKeepsItsTwoBlanks) {
  InputUnit in;
  in.open_text(10, "neumann.txt", "0\n-1.25\n");
  OutputUnit listing;
  listing.open_in_memory(6);
  BoundarySeries series{.NAME = "NEUMANN  "};
  series.VALUES_BEFORE.assign(2, 0.0);
  series.VALUES_AFTER.assign(2, 0.0);
  std::vector<Int> nodes{0, 1234567};
  std::vector<Real> values(2, 0.0);
  START_BOUNDARY_SERIES(series, {1, nodes, values}, in, listing, 1, 0.0, 1.0);
  UPDATE_BOUNDARY_SERIES(series, {1, nodes, values}, in, listing, 2, 1.0E-3);
  // the node number is too wide for I6
  EXPECT_EQ(listing.memory(), "\n  NEUMANN   BCs AT BEGINNING OF SIMULATION\n" + TITLES +
                                  "\n     1******  -1.25000E+00\n"
                                  "\n  NEUMANN   BCs AT TIME  0.100E-02\n" +
                                  TITLES + "\n     1******  -1.25000E+00\n");
}

TEST(BoundarySeriesEcho, TableHoldsThreeTriplesPerLine) {
  // Continuation lines restart at the repeated group, so only the first line
  // begins with the single blank.
  const std::string t1 = "    1   101   1.00000E+00";
  const std::string t2 = "    2   102  -2.00000E+00";
  const std::string t3 = "    3   103   3.00000E-01";
  const std::string t4 = "    4   104   4.00000E+10";
  const std::string t5 = "    5   105   0.00000E+00";
  const std::string t6 = "    6   106  -6.00000E-05";
  const std::string t7 = "    7   107   7.00000E+00";
  struct Case {
    Int count;
    const char* file;
    std::string table;
  };
  const std::vector<Case> cases = {
      {0, "0\n\n", "\n"},
      {1, "0\n1\n", " " + t1 + "\n"},
      {3, "0\n1 -2 0.3\n", " " + t1 + t2 + t3 + "\n"},
      {4, "0\n1 -2 0.3 4E10\n", " " + t1 + t2 + t3 + "\n" + t4 + "\n"},
      {7, "0\n1 -2 0.3 4E10 0 -6E-5 7\n", " " + t1 + t2 + t3 + "\n" + t4 + t5 + t6 + "\n" + t7 + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<Int> nodes;
    for (Int i = 1; i <= c.count; ++i) nodes.push_back(100 + i);
    SeriesFixture f(c.file, c.count, nodes);
    f.start(1.0, 1);
    EXPECT_EQ(f.listing.memory(), "\n  DIRICHLET BCs AT BEGINNING OF SIMULATION\n" + TITLES + "\n" + c.table);
  }
}

}  // namespace
}  // namespace aqx2d

namespace aqx2d {
namespace {

// The record times a run up to TMAX reaches, read from a second reading of
// the file from where the series stands (here after a node list of two
// lines), without moving the series' own unit.
TEST(SeriesRecordTimes, TheTimesTheRunReachesInFileOrder) {
  struct Case {
    const char* what;
    std::string records;  // after the node list
    Int count;
    Real tmax;
    std::vector<Real> times;  // TIMES(1..)
  };
  const std::vector<Case> cases = {
      {"every record up to the end of the file", "0\n1\n2.5\n2\n4\n3\n", 1, 10.0, {0.0, 2.5, 4.0}},
      {"the list ends with the first time at or after TMAX", "0\n1\n2\n2\n5\n3\n7\n4\n", 1, 5.0, {0.0, 2.0, 5.0}},
      {"an end marker after the start-up ends the list", "0\n1\n3\n2\n1.0E10\n9\n4\n", 1, 100.0, {0.0, 3.0}},
      // the start-up reads on to the first record at or after 0.0 and takes
      // a time of 1.0E10 there as a record
      {"negative times, then a start-up record of 1.0E10", "-2\n1\n1.0E10\n2\n", 1, 1.0E11, {-2.0, 1.0E10}},
      {"values over several lines and a null time", "0\n1 2\n3\n1.5\n4\n5 6\n,\n7 8 9\n", 3, 10.0,
       {0.0, 1.5, 1.5}},
      {"a record that does not read ends the list before it", "0\n1\n2\n2\n3\nx\n4\n4\n", 1, 10.0, {0.0, 2.0}},
      {"a file that ends after the node list has no times", "", 1, 10.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputUnit in;
    in.open_text(9, "series.txt", "2\n10 20\n" + c.records);
    Int NP = 0;
    {
      FreeFormatRead r(in);
      r.next(NP);
      r.finish();
      FreeFormatRead nodes(in);
      Int a = 0, b = 0;
      nodes.next(a);
      nodes.next(b);
      nodes.finish();
    }
    const long line = in.line();
    std::vector<Real> times;
    Int count_read = -1;
    SERIES_RECORD_TIMES(in, c.count, c.tmax, times, count_read);
    EXPECT_EQ(count_read, Int(c.times.size()));
    EXPECT_EQ(std::vector<Real>(times.begin() + 1, times.end()), c.times);
    EXPECT_EQ(in.line(), line);  // the series' own unit has not moved
  }
}

}  // namespace
}  // namespace aqx2d
