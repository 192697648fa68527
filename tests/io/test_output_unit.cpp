// Output units: when the file comes into being, what it holds, and how a
// failing file ends the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
    dir_ = fs::temp_directory_path() /
           ("aqx2d-output-unit-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
