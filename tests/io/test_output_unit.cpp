// Output units: when the file comes into being, what it holds, and how a
// failing file ends the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/run_stop.hpp"
#include "io/formatted_write.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {
namespace {

namespace fs = std::filesystem;

class OutputUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterized test's name holds a '/': one directory, not two.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    dir_ = fs::temp_directory_path() / ("aqx2d-output-unit-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

// The message a RunStop carries, with its status checked.
template <class F>
std::string stop_message(F action, int status = 2) {
  try {
    action();
  } catch (const RunStop& stop) {
    EXPECT_EQ(stop.status, status);
    return stop.message;
  }
  ADD_FAILURE() << "no RunStop";
  return {};
}

TEST(IoFailure, MessageNamesUnitFileLineAndText) {
  const struct {
    int unit;
    const char* file;
    long line;
    const char* what;
    const char* text;
    const char* expected;
  } cases[] = {
      {8, "mesh.dat", 12, "expected an integer", "1.5", "aqx2d: unit 8 (mesh.dat) line 12: expected an integer, found \"1.5\""},
      {8, "mesh.dat", 0, "expected an integer", "1.5", "aqx2d: unit 8 (mesh.dat): expected an integer, found \"1.5\""},
      {5, "run.dat", 3, "end of file", "", "aqx2d: unit 5 (run.dat) line 3: end of file"},
      {21, "bal.out", -1, "write failed: No space left on device", "", "aqx2d: unit 21 (bal.out): write failed: No space left on device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stop_message([&] { io_failure(c.unit, c.file, c.line, c.what, c.text); }), c.expected);
  }
}

TEST_F(OutputUnitTest, LazyUnitCreatesItsFileAtTheFirstRecord) {
  const std::string file = path("fort.4");
  OutputUnit unit;
  unit.open_at_first_record(4, file);
  EXPECT_TRUE(unit.is_open());
  EXPECT_FALSE(fs::exists(file));
  unit.flush();
  EXPECT_FALSE(fs::exists(file));
  unit.put_record("  1 STEP");
  EXPECT_TRUE(fs::exists(file));
  unit.put_record("");
  unit.close();
  EXPECT_FALSE(unit.is_open());
  EXPECT_EQ(contents(file), "  1 STEP\n\n");
}

TEST_F(OutputUnitTest, LazyUnitWithoutRecordsLeavesNoFile) {
  const std::string file = path("never");
  {
    OutputUnit unit;
    unit.open_at_first_record(4, file);
    unit.close();
  }
  {
    OutputUnit unit;
    unit.open_at_first_record(4, file);
  }  // destroyed while still open
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(OutputUnitTest, OpenEmptiesAnExistingLongerFileAtOnce) {
  const std::string file = path("listing.out");
  std::ofstream(file) << std::string(100000, 'x') << "\nold tail\n";
  OutputUnit unit;
  unit.open(6, file);
  EXPECT_EQ(fs::file_size(file), 0u);
  unit.put_record("new");
  unit.close();
  EXPECT_EQ(contents(file), "new\n");
}

// Many records pass through several buffer drains; the destructor drains the
// rest of an unclosed unit.
TEST_F(OutputUnitTest, EveryRecordArrivesInOrder) {
  const std::string file = path("heads.out");
  std::string expected;
  {
    OutputUnit unit;
    unit.open(40, file);
    static const FieldList ROW("I7,2(1P,E15.6)");
    for (int i = 1; i <= 20000; ++i) {
      write_record(unit, ROW, {i, 0.5 * i, -0.25});
      std::string row(7, ' ');
      const std::string n = std::to_string(i);
      row.replace(7 - n.size(), n.size(), n);
      expected += row;
      char e[32];
      std::snprintf(e, sizeof e, "%15.6E%15.6E", 0.5 * i, -0.25);  // C's %E has the same shape for 2-digit exponents
      expected += e;
      expected += '\n';
    }
  }
  EXPECT_EQ(contents(file), expected);
}

TEST_F(OutputUnitTest, CreationFailureEndsTheRun) {
  const std::string file = path("missing-dir/out.dat");
  OutputUnit unit;
  EXPECT_EQ(stop_message([&] { unit.open(40, file); }),
            "aqx2d: unit 40 (" + file + "): cannot create the output file: No such file or directory");
  EXPECT_FALSE(unit.is_open());
  unit.close();

  OutputUnit lazy;
  lazy.open_at_first_record(4, file);
  EXPECT_EQ(stop_message([&] { lazy.put_record("x"); }),
            "aqx2d: unit 4 (" + file + "): cannot create the output file: No such file or directory");
}

TEST_F(OutputUnitTest, WriteFailureEndsTheRunOnceAndCloseIsQuiet) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    OutputUnit unit;
    unit.open(21, "/dev/full");
    unit.put_record("one record");
    EXPECT_EQ(stop_message([&] { unit.flush(); }), "aqx2d: unit 21 (/dev/full): write failed: No space left on device");
    unit.put_record("dropped");
    EXPECT_NO_THROW(unit.flush());
    EXPECT_NO_THROW(unit.close());
    EXPECT_NO_THROW(unit.close());
  }
  {
    // the failure met while records are put, when the buffer fills
    OutputUnit unit;
    unit.open(36, "/dev/full");
    const std::string record(1000, 'r');
    const std::string message = stop_message([&] {
      for (int i = 0; i < 1000; ++i) unit.put_record(record);
    });
    EXPECT_EQ(message, "aqx2d: unit 36 (/dev/full): write failed: No space left on device");
  }  // destroyed without close: no second error
  {
    // the failure met at close
    OutputUnit unit;
    unit.open(51, "/dev/full");
    unit.put_record("x");
    EXPECT_EQ(stop_message([&] { unit.close(); }), "aqx2d: unit 51 (/dev/full): write failed: No space left on device");
    EXPECT_FALSE(unit.is_open());
    EXPECT_NO_THROW(unit.close());
  }
  {
    // destroyed with a buffer it cannot write: quietly lost
    OutputUnit unit;
    unit.open(52, "/dev/full");
    unit.put_record("x");
  }
}

// ---------------------------------------------------------------------------
// A group of units whose files may grow to `limit` bytes each (RLIMIT_FSIZE,
// with SIGXFSZ ignored, so that a write beyond it fails with EFBIG after
// writing what fits): the failing write cuts every file back to the latest
// step that all of them hold whole.

// Record r of step s on unit u: 99 characters and the line feed.
std::string group_record(int u, int s, int r) {
  char head[64];
  std::snprintf(head, sizeof head, "unit %d step %05d record %03d ", u, s, r);
  std::string text = head;
  text.resize(99, char('a' + u));
  return text;
}

// What unit u holds after steps 1..s, with `per_step` records a step.
std::string group_file(int u, int s, int per_step) {
  std::string text;
  for (int step = 1; step <= s; ++step) {
    for (int r = 1; r <= per_step; ++r) text += group_record(u, step, r) + "\n";
  }
  return text;
}

struct GroupCase {
  const char* what;
  rlim_t limit;
  int steps;
  std::array<int, 3> per_step;  // records of 100 bytes a step on each unit
  bool marked;                  // a start-up mark, then each step's end marked
  const char* message;          // the end of the run's message (a regular expression)
  int held_steps;               // with marks: the steps every file holds at the end
};

// In a child process: the steps of the case on a group of three units under
// the file size limit; ends the process with the run's status, its message on stderr.
[[noreturn]] void run_group(const GroupCase& c, const std::string (&names)[3]) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{c.limit, c.limit};
  setrlimit(RLIMIT_FSIZE, &limit);
  OutputGroup group;
  OutputUnit units[3];
  try {
    for (int u = 0; u < 3; ++u) {
      units[u].open(40 + u, names[u]);
      group.add(units[u]);
    }
    if (c.marked) group.mark_step(0);
    for (int s = 1; s <= c.steps; ++s) {
      for (int u = 0; u < 3; ++u) {
        for (int r = 1; r <= c.per_step[std::size_t(u)]; ++r) units[u].put_record(group_record(u, s, r));
      }
      if (c.marked) group.mark_step(s);
    }
    group.drain();
  } catch (const RunStop& stop) {
    std::fprintf(stderr, "%s\n", stop.message.c_str());
    std::exit(stop.status);
  }
  std::exit(0);
}

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.what; }

class OutputGroupFailure : public OutputUnitTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(OutputGroupFailure, CutsEveryFileBackToTheLatestStepAllOfThemHold) {
  const GroupCase c = GetParam();
  const std::string names[3] = {path("big.out"), path("small.out"), path("tiny.out")};
  EXPECT_EXIT(run_group(c, names), ::testing::ExitedWithCode(2), c.message);
  for (int u = 0; u < 3; ++u) {
    const std::string all = group_file(u, c.steps, c.per_step[std::size_t(u)]);
    // Without marks each file keeps the whole records that fit.
    const std::string expected = c.marked ? group_file(u, c.held_steps, c.per_step[std::size_t(u)])
                                          : all.substr(0, std::min<std::size_t>(all.size(), c.limit / 100 * 100));
    const std::string text = contents(names[u]);
    EXPECT_EQ(text.size(), expected.size()) << c.what << ", unit " << 40 + u;
    EXPECT_TRUE(text == expected) << c.what << ", unit " << 40 + u;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OutputGroupFailure,
    ::testing::Values(
        // The big unit fills its buffer in step 66 and again in step 132; the
        // second time its write stops at 70,000 bytes, the end of its step 70.
        GroupCase{"a full buffer", 70000, 200, {10, 1, 1}, true,
                  "unit 40 \\(.*big.out\\): write failed: File too large; the files end after step 70\n", 70},
        GroupCase{"inside a step", 70050, 200, {10, 1, 1}, true,
                  "unit 40 \\(.*big.out\\): write failed: File too large; the files end after step 70\n", 70},
        // At the last drain, with the buffers of steps 132 to 160.
        GroupCase{"at the final drain", 150000, 160, {10, 2, 1}, true,
                  "unit 40 \\(.*big.out\\): write failed: File too large; the files end after step 150\n", 150},
        // The smallest buffer goes first and fails first; each file then
        // takes what fits of its records, and the big unit's 2,000 bytes end
        // its step 2.
        GroupCase{"every unit at its limit", 2000, 200, {10, 2, 1}, true,
                  "unit 42 \\(.*tiny.out\\): write failed: File too large; the files end after step 2\n", 2},
        // No step marked yet.
        GroupCase{"before the first mark", 1000, 100, {10, 1, 1}, false,
                  "unit 41 \\(.*small.out\\): write failed: File too large; the files end before the first step\n",
                  0}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(OutputUnit, InMemoryUnitKeepsRecordsWithLineFeeds) {
  OutputUnit unit;
  unit.open_in_memory(6);
  EXPECT_TRUE(unit.is_open());
  EXPECT_EQ(unit.unit(), 6);
  unit.put_record("first");
  write_record(unit, FieldList(R"(//5X,"NTERM = ",I6)"), {1234});
  unit.flush();
  EXPECT_EQ(unit.memory(), "first\n\n\n     NTERM =   1234\n");
  unit.close();
  EXPECT_EQ(unit.memory(), "first\n\n\n     NTERM =   1234\n");
}

TEST(OutputUnit, ClosedUnitsAreHarmlessToCloseButRefuseRecords) {
  OutputUnit never;
  EXPECT_FALSE(never.is_open());
  EXPECT_NO_THROW(never.close());
  EXPECT_NO_THROW(never.close());
  EXPECT_THROW(never.put_record("x"), std::logic_error);
}

}  // namespace
}  // namespace aqx2d
