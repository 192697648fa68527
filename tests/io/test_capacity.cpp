// Capacity limits and the model check: the records they write, their order,
// and the end of the run they cause.
#include <gtest/gtest.h>

#include <string>

#include "common/run_stop.hpp"
#include "io/capacity.hpp"
#include "io/model_check.hpp"

namespace {

using namespace aqx2d;

// Feeds counts and small models to two input checks and compares what they write to an in-memory
// listing, together with whether they ended the run. Each helper opens a fresh listing, calls its
// check, turns a RunStop into a flag and hands back the text, so no case sees another's records.
// The capacity cases change a set of counts that passes; the model cases start from a valid
// two-triangle square and alter it.
struct Counts {
  Int N = 4, NT = 2, NZONE = 1, NPRT = 0, NR = 0, N1 = 4, NP = 0, NQ = 0;
};

// The records CHECK_CAPACITY writes and whether it ended the run.
std::string capacity_records(const Counts& c, bool& stopped, const CapacityLimits& limits = STANDARD_CAPACITY) {
  OutputUnit listing;
  listing.open_in_memory(6);
  stopped = false;
  try {
    Model m;
    m.LIMITS = limits;
    m.N = c.N;
    m.NT = c.NT;
    m.NZONE = c.NZONE;
    m.NPRT = c.NPRT;
    m.NR = c.NR;
    m.N1 = c.N1;
    m.NP = c.NP;
    m.NQ = c.NQ;
    CHECK_CAPACITY(m, listing);
  } catch (const RunStop& stop) {
    stopped = true;
    EXPECT_EQ(stop.status, 1);
    EXPECT_FALSE(stop.message.empty());
  }
  return listing.memory();
}

// Each row breaks one limit while the other counts stay allowed, so exactly one record may appear.
// In the first product row N = 100000 is itself still accepted, but 100000 x 31 = 3,100,000
// exceeds 3,000,000.
TEST(CheckCapacity, EachLimitAndItsRecord) {
  struct Case {
    const char* what;
    Counts counts;
    const char* record;
  };
  auto with = [](auto change) {
    Counts c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"NPRT", with([](Counts& c) { c.NPRT = 101; }), " N. OUTPUT TEMP. =  101  MAX. CONSENTITO=  100\n"},
      {"NT", with([](Counts& c) { c.NT = 800000; }), " N. TRIANGOLI = 800000  MAX. CONSENTITO= 700000\n"},
      {"NZONE", with([](Counts& c) { c.NZONE = 341; }), " N.ZONE =  341  MAX. CONSENTITO=  340\n"},
      {"NR", with([](Counts& c) { c.NR = 101; }), " N.NODI OUTPUT =  101  MAX. CONSENTITO=  100\n"},
      {"N x N1", with([](Counts& c) { c.N = 100000; c.N1 = 31; }),
       " DIM. DI JA =   3100000  MAX. CONSENTITO=   3000000\n"},
      {"NP", with([](Counts& c) { c.NP = 10001; }), " NODI  DIRICH. NONATM. =10001  MAX. CONSENTITO=10000\n"},
      {"NQ", with([](Counts& c) { c.NQ = 10001; }), " NODI  NEUMANN NONATM. =10001  MAX. CONSENTITO=10000\n"},
      {"N", with([](Counts& c) { c.N = 100001; c.N1 = 1; }), " N. NODI MESH 3D= 100001  MAX. CONSENTITO= 100000\n"},
      // The product is formed in 64 bits: 5,000,000,000 never wraps into an accepted value.
      {"N x N1 wide", with([](Counts& c) { c.N = 100000; c.N1 = 50000; }),
       " DIM. DI JA =5000000000  MAX. CONSENTITO=   3000000\n"},
  };
  for (const Case& c : cases) {
    bool stopped = false;
    EXPECT_EQ(capacity_records(c.counts, stopped), c.record) << c.what;
    EXPECT_TRUE(stopped) << c.what;
  }
}

// The limits are inclusive: 100000 x 30 gives exactly 3,000,000 and passes.
TEST(CheckCapacity, LimitsThemselvesAndZeroCountsPass) {
  const Counts passing[] = {
      {100000, 700000, 340, 100, 100, 30, 10000, 10000},  // every limit exactly
      {1, 0, 0, 0, 0, 0, 0, 0},
      {-5, -1, -1, -1, -1, -1, -1, -1},  // no lower bound here; the model check refuses these
  };
  for (const Counts& c : passing) {
    bool stopped = true;
    EXPECT_EQ(capacity_records(c, stopped), "");
    EXPECT_FALSE(stopped);
  }
}

// The large capacity: every raised limit passes exactly and refuses one more,
// and the record names the raised limit; the limits it keeps stay as they are.
TEST(CheckCapacity, TheLargeCapacityNamesItsOwnLimits) {
  const Counts at_limits{4000000, 8000000, 340, 100, 100, 15, 99999, 99999};  // N x N1 = 60,000,000
  bool stopped = true;
  EXPECT_EQ(capacity_records(at_limits, stopped, LARGE_CAPACITY), "");
  EXPECT_FALSE(stopped);

  Counts over = at_limits;
  over.N = 4000001;
  over.N1 = 1;
  over.NT = 8000001;
  over.NP = 100000;  // wider than its field, as any count can be
  over.NQ = 100000;
  over.NZONE = 341;
  EXPECT_EQ(capacity_records(over, stopped, LARGE_CAPACITY),
            " N. TRIANGOLI =8000001  MAX. CONSENTITO=8000000\n"
            " N.ZONE =  341  MAX. CONSENTITO=  340\n"
            " NODI  DIRICH. NONATM. =*****  MAX. CONSENTITO=99999\n"
            " NODI  NEUMANN NONATM. =*****  MAX. CONSENTITO=99999\n"
            " N. NODI MESH 3D=4000001  MAX. CONSENTITO=4000000\n");
  EXPECT_TRUE(stopped);

  Counts wide = at_limits;
  wide.N1 = 16;  // 64,000,000 slots
  EXPECT_EQ(capacity_records(wide, stopped, LARGE_CAPACITY), " DIM. DI JA =  64000000  MAX. CONSENTITO=  60000000\n");
  EXPECT_TRUE(stopped);

  // The ordinary limits are those of an ordinary run still.
  EXPECT_EQ(capacity_records(Counts{100001, 2, 1, 0, 0, 1, 0, 0}, stopped),
            " N. NODI MESH 3D= 100001  MAX. CONSENTITO= 100000\n");
  EXPECT_TRUE(stopped);
}

// The run ends only after all the limits have been compared, so four broken limits give four
// records. The product, 100001 x 31 = 3,100,031, is reported before N itself.
TEST(CheckCapacity, SeveralRecordsInTheTablesOrder) {
  Counts c;
  c.N = 100001;
  c.N1 = 31;
  c.NPRT = 101;
  c.NT = 800000;
  bool stopped = false;
  EXPECT_EQ(capacity_records(c, stopped),
            " N. OUTPUT TEMP. =  101  MAX. CONSENTITO=  100\n"
            " N. TRIANGOLI = 800000  MAX. CONSENTITO= 700000\n"
            " DIM. DI JA =   3100031  MAX. CONSENTITO=   3000000\n"
            " N. NODI MESH 3D= 100001  MAX. CONSENTITO= 100000\n");
  EXPECT_TRUE(stopped);
}

// A valid little model: the square of two triangles with one Dirichlet node.
Model square_model() {
  Model m;
  m.N = 4;
  m.NT = 2;
  m.NZONE = 1;
  m.N1 = 4;
  m.ELEMENT_NODES = {0, 1, 2, 3, 1, 1, 3, 4, 1};
  m.NP = 1;
  m.DIRICHLET_NODES = {0, 1};
  m.TIME_LOOP.DELTAT = 1.0;
  m.TIME_LOOP.DTMAX = 10.0;
  m.TIME_LOOP.TMAX = 2.0;
  m.TIME_LOOP.DTMAGM = 1.0;
  return m;
}

// The step count is stored only when the check returns; after a stop, *steps keeps the caller's
// value.
std::string model_check_records(const Model& m, bool& stopped, Int* steps = nullptr) {
  OutputUnit listing;
  listing.open_in_memory(6);
  stopped = false;
  try {
    const Int planned = CHECK_MODEL(m, listing);
    if (steps != nullptr) *steps = planned;
  } catch (const RunStop& stop) {
    stopped = true;
    EXPECT_EQ(stop.status, 1);
  }
  return listing.memory();
}

TEST(CheckModel, AValidModelPasses) {
  bool stopped = true;
  EXPECT_EQ(model_check_records(square_model(), stopped), "");
  EXPECT_FALSE(stopped);
}

TEST(CheckModel, TheDryRunCountsTheStepsOfStressPeriods) {
  // steps of 1 to TMAX 4; cut times 0.5 and 2.25 add a step each: 0.5, 1.5,
  // 2.25, 3.25, 4 (the last clipped); the model's own loop is left as it was
  Model m = square_model();
  m.TIME_LOOP.TMAX = 4.0;
  m.TIME_LOOP.DTMAX = 1.0;
  m.TIME_LOOP.PERIODS.ACTIVE = true;
  CutTimeList list;
  list.TIMES = {0.0, 0.5, 2.25};
  list.COUNT = 2;
  m.TIME_LOOP.PERIODS.LISTS.push_back(list);
  bool stopped = true;
  Int steps = 0;
  EXPECT_EQ(model_check_records(m, stopped, &steps), "");
  EXPECT_FALSE(stopped);
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(m.TIME_LOOP.PERIODS.LISTS[0].NEXT, 1);
  m.TIME_LOOP.PERIODS.ACTIVE = false;
  EXPECT_EQ(model_check_records(m, stopped, &steps), "");
  EXPECT_EQ(steps, 4);
}

// Bad counts do not stop the check one at a time: all three are recorded before the run ends.
TEST(CheckModel, InvalidCountsAreReportedTogetherAndEndTheRun) {
  Model m = square_model();
  m.N = 0;
  m.NQ = -3;
  m.NR = -1;
  m.ELEMENT_NODES = {0, 9, 9, 9, 9, 9, 9, 9, 9};  // not examined once a count is invalid
  bool stopped = false;
  EXPECT_EQ(model_check_records(m, stopped),
            " INVALID COUNT     N =          0\n"
            " INVALID COUNT    NQ =         -3\n"
            " INVALID COUNT    NR =         -1\n");
  EXPECT_TRUE(stopped);
}

// Records follow the elements in order, nodes before zone, then the Dirichlet, Neumann and output
// lists. N stays 4, so node 5 is out of range, while NZONE = 2 makes zone 2 of element 3 valid.
// Entry numbers in the messages do not count the filler at index 0.
TEST(CheckModel, TrianglesAndNodeListsOutOfRangeOrRepeated) {
  Model m = square_model();
  m.NT = 3;
  m.NZONE = 2;
  m.ELEMENT_NODES = {0, 1, 2, 3, 1, 0, 3, 5, 3, 4, 2, 4, 2};  // 2: nodes 0 and 5, zone 3; 3: node 4 twice
  m.NP = 3;
  m.DIRICHLET_NODES = {0, 2, 7, 2};
  m.NQ = 3;
  m.NEUMANN_NODES = {0, 4, 4, -1};  // a Neumann node may repeat
  m.NR = 1;
  m.OUTPUT_NODES = {0, 100000};
  bool stopped = false;
  EXPECT_EQ(model_check_records(m, stopped),
            " ELEMENT       2 NODE NUMBER           0 OUT OF RANGE 1..N\n"
            " ELEMENT       2 NODE NUMBER           5 OUT OF RANGE 1..N\n"
            " ELEMENT       2 ZONE NUMBER           3 OUT OF RANGE 1..NZONE\n"
            " ELEMENT       3 LISTS NODE       4 TWICE\n"
            " DIRICHLET NODE           7 (ENTRY      2) OUT OF RANGE 1..N\n"
            " DIRICHLET NODE       2 LISTED TWICE (ENTRIES      1 AND      3)\n"
            " NEUMANN NODE          -1 (ENTRY      3) OUT OF RANGE 1..N\n"
            " OUTPUT NODE      100000 (ENTRY      1) OUT OF RANGE 1..N\n");
  EXPECT_TRUE(stopped);
}

TEST(CheckModel, StepControlThatNeverReachesTmax) {
  struct Case {
    const char* what;
    Real DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM;
    const char* record;  // empty: accepted
    Int steps;           // the steps of an accepted run
  };
  const Case cases[] = {
      {"constant steps reach TMAX", 1.0, 10.0, 2.0, 0.0, 1.0, "", 2},
      // 0.1 x 1.5^k: twelve steps to 25.75, seven of DTMAX = 10 to 95.75, one clipped to 100.
      {"growing steps reach TMAX", 0.1, 10.0, 100.0, 0.0, 1.5, "", 20},
      {"a first step ending within 0.001 DELTAT of TMAX", 2.001, 10.0, 2.0, 0.0, 1.0, "", 1},
      {"zero first step", 0.0, 10.0, 2.0, 0.0, 1.0,
       "\n TIME STEP CONTROL NEVER REACHES TMAX: STEP        1    DELTAT =   0.0000E+00    TEMPO =   0.0000E+00\n", 0},
      {"TMAX before the first time level", 5.0, 10.0, 2.0, 0.0, 1.0,
       "\n TIME STEP CONTROL NEVER REACHES TMAX: STEP        2    DELTAT =  -3.0000E+00    TEMPO =   2.0000E+00\n", 0},
      {"shrinking steps", 1.0, 10.0, 100.0, 0.0, 0.5, nullptr, 0},
      // Steps of 1, 10, ..., 1.0E10: the eleventh reaches the steady-state size.
      {"a step reaching the steady-state size ends the run", 1.0, 1.0E20, 1.0E30, 0.0, 10.0, "", 11},
  };
  for (const Case& c : cases) {
    Model m = square_model();
    m.TIME_LOOP.DELTAT = c.DELTAT;
    m.TIME_LOOP.DTMAX = c.DTMAX;
    m.TIME_LOOP.TMAX = c.TMAX;
    m.TIME_LOOP.DTMAGA = c.DTMAGA;
    m.TIME_LOOP.DTMAGM = c.DTMAGM;
    bool stopped = false;
    Int steps = -99;
    const std::string records = model_check_records(m, stopped, &steps);
    if (c.record == nullptr) {
      EXPECT_TRUE(stopped) << c.what;
      EXPECT_NE(records.find("TIME STEP CONTROL NEVER REACHES TMAX"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(records, c.record) << c.what;
      EXPECT_EQ(stopped, records.size() > 0) << c.what;
      if (!stopped) {
        EXPECT_EQ(steps, c.steps) << c.what;
      }
    }
  }
}

TEST(CheckModel, SteadyStateSkipsTheStepControl) {
  Model m = square_model();
  m.TIME_LOOP.DELTAT = BIG_NUMBER;  // after the steady-state switch
  m.TIME_LOOP.DTMAX = BIG_NUMBER;
  m.TIME_LOOP.TMAX = 0.0;
  bool stopped = true;
  Int steps = 0;
  EXPECT_EQ(model_check_records(m, stopped, &steps), "");
  EXPECT_FALSE(stopped);
  EXPECT_EQ(steps, 1);
}

}  // namespace
