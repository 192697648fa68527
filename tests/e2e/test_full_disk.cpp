// Output that stops fitting during the run (a full file system, or a file
// size limit): the run ends with status 2 naming the unit and the file, and
// every output file, the failing one included, is cut back to the end of the
// same step, which the message names, as an interrupted run's does.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/small_model.hpp"

namespace aqx2d::testing {
namespace {

// 300 steps of 0.01 on the small model, detailed output at 1.0 and 2.0 and
// partial output at every step: a listing of about 380 kB.
std::map<std::string, std::string> long_model() {
  ModelFiles f = small_model_files();
  f.params.DELTAT = 0.01;
  f.params.DTMAX = 0.01;
  f.params.TMAX = 3.0;
  f.params.DTMAGM = 1.0;
  return model_texts(f);
}

// The step after which the message says the files end (0: before the first).
int step_named(const std::string& err) {
  std::smatch m;
  if (std::regex_search(err, m, std::regex("; the files end after step ([0-9]+)\n$"))) return std::stoi(m[1]);
  if (std::regex_search(err, std::regex("; the files end before the first step\n$"))) return 0;
  ADD_FAILURE() << "the message names no step: " << err;
  return -1;
}

std::string step_header(int step) {
  std::string n = std::to_string(step);
  return "      PASSO TEMPORALE N. " + std::string(5 - n.size(), ' ') + n;
}

// Every output file of `cut` is the start of the same file of the complete
// run `full`, and ends where the records of step `step` end.
void expect_files_end_after(const ModelDir& cut, const ModelDir& full, int step,
                            const std::vector<std::string>& devices = {}) {
  for (const std::string& name : output_files()) {
    if (std::find(devices.begin(), devices.end(), name) != devices.end()) continue;
    const std::string text = cut.read(name);
    const std::string whole = full.read(name);
    ASSERT_LE(text.size(), whole.size()) << name;
    EXPECT_TRUE(whole.compare(0, text.size(), text) == 0) << name << " is not the start of the complete file";
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n') << name;
    }
    if (name == "steps.out") {
      EXPECT_EQ(count_lines(text), step) << name;
    } else if (name == "balance.out" || name == "flux.out") {
      EXPECT_EQ(count_lines(text), step + 1) << name;  // the header, then one line a step
    } else if (name == "listing.out") {
      EXPECT_EQ(count_of(text, "PASSO TEMPORALE N."), step);
      // What the complete listing holds next is the next step.
      EXPECT_EQ(whole.substr(text.size(), 1 + step_header(step + 1).size()), "\n" + step_header(step + 1));
    } else if (name == "heads.out") {
      // Every detailed output of the steps up to `step`, as the complete file numbers them.
      int blocks = 0;
      for (const std::string& line : lines_of(whole)) {
        if (line.find("NSTEP   TIME") != std::string::npos && std::stoi(line.substr(0, 6)) <= step) ++blocks;
      }
      EXPECT_EQ(count_of(text, "NSTEP   TIME"), blocks) << name;
    }
  }
}

// Runs the command in `d` with every file it writes limited to `limit` bytes,
// at most 60 s. SIGXFSZ keeps its default disposition, which kills the
// process at the first write beyond the limit: as a shell's `ulimit -f`
// leaves it. The command itself must ignore it, so that the write fails with
// EFBIG instead.
void limit_file_size(rlim_t limit) {
  signal(SIGXFSZ, SIG_DFL);
  const rlimit r{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(123);
  alarm(60);
}

ChildResult run_with_file_size_limit(const ModelDir& d, rlim_t limit) {
  return wait_command(start_command(d, limit_file_size, limit));
}

struct LimitCase {
  const char* name;
  rlim_t limit;
  int list_entry;            // a file list entry sent to /dev/null (0: none)
  const char* unit_and_file;  // as the message names them
  bool some_steps;           // whether any step fits
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, CutsEveryFileBackToTheSameStep) {
  const LimitCase c = GetParam();
  ModelDir full, cut;
  write_model(full, long_model());
  ASSERT_EQ(full.run("timeout 60 env -u FORT4").status, 0);

  std::vector<std::string> devices;
  std::string list = standard_file_list();
  if (c.list_entry > 0) {
    const auto lines = lines_of(list);
    devices.push_back(lines.at(std::size_t(c.list_entry)));
    list.clear();
    for (std::size_t k = 0; k < lines.size(); ++k) list += (int(k) == c.list_entry ? "/dev/null" : lines[k]) + "\n";
  }
  write_model(cut, long_model(), list);
  const ChildResult r = run_with_file_size_limit(cut, c.limit);
  const std::string err = cut.read(".stderr");
  EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 2) << err;
  EXPECT_EQ(err.rfind(std::string("aqx2d: unit ") + c.unit_and_file + ": write failed: File too large; ", 0), 0u)
      << err;
  EXPECT_EQ(count_lines(err), 1) << err;
  const int step = step_named(err);
  if (c.some_steps) {
    EXPECT_GT(step, 0) << err;
    EXPECT_LT(step, 300) << err;
  } else {
    EXPECT_EQ(step, 0) << err;
  }
  if (step > 0) {
    expect_files_end_after(cut, full, step, devices);
  } else {
    // Before the first step: each file keeps whole records of the start-up.
    for (const std::string& name : output_files()) {
      const std::string text = cut.read(name);
      EXPECT_TRUE(full.read(name).compare(0, text.size(), text) == 0) << name;
      if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n') << name;
      }
    }
    EXPECT_EQ(cut.read("steps.out"), "");
    EXPECT_EQ(count_of(cut.read("listing.out"), "PASSO TEMPORALE N."), 0);
    EXPECT_LE(cut.read("listing.out").size(), c.limit);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(LimitCase{"ListingInTheMiddleOfTheRun", 100000, 0, "6 (listing.out)", true},
                      // The start-up records of the listing take 2,410 bytes.
                      LimitCase{"ListingDuringTheStartUp", 1500, 0, "6 (listing.out)", false},
                      // With the listing on a device the flux log is the largest file.
                      LimitCase{"FluxLogWithTheListingOnADevice", 12000, 8, "36 (flux.out)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A real full file system: the model directory on a tmpfs of 96 kB, far less
// than the run writes.
TEST(FullFileSystem, CutsEveryFileBackToTheSameStep) {
  ModelDir full, cut;
  write_model(full, long_model());
  ASSERT_EQ(full.run("timeout 60 env -u FORT4").status, 0);
  if (mount("tmpfs", cut.path().c_str(), "tmpfs", 0, "size=96k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "); it needs root or CAP_SYS_ADMIN, and the file size limit tests cover the same paths";
  }
  struct Unmount {
    const ModelDir& d;
    ~Unmount() { umount2(d.path().c_str(), MNT_DETACH); }
  } unmount{cut};
  write_model(cut, long_model());
  const ChildResult r = run_measured(cut);
  const std::string err = cut.read(".stderr");
  EXPECT_EQ(r.status, 2) << err;
  EXPECT_NE(err.find("write failed: No space left on device; the files end after step "), std::string::npos) << err;
  EXPECT_EQ(count_lines(err), 1) << err;
  const int step = step_named(err);
  EXPECT_GT(step, 0) << err;
  EXPECT_LT(step, 300) << err;
  if (step > 0) expect_files_end_after(cut, full, step);
}

}  // namespace
}  // namespace aqx2d::testing
