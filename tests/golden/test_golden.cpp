// Whole runs compared byte for byte with their stored outputs: the shipped
// examples and small models that each take one path through the program
// (both time weights, both storage forms, radial, steady state, zones,
// Dirichlet and Neumann series, a balance with no Dirichlet node). A change
// that only regroups a sum shows here in the last digit of a residual or a
// balance. Only the CPU figures of the run report are masked.
//
// With AQX2D_GOLDEN_REGENERATE=1 the test stores what the runs write instead
// of comparing (tests/golden/regenerate.sh); that is a deliberate step whose
// diff is reviewed like any other change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cpu_figures.hpp"
#include "support/model_dir.hpp"

namespace aqx2d::testing {
namespace {

namespace fs = std::filesystem;

const fs::path GOLDEN_DIR = fs::path(AQX2D_TEST_DIR) / "golden";
const fs::path REPOSITORY = fs::path(AQX2D_TEST_DIR).parent_path();

// A file above this size is stored as its SHA-256 digest, in NAME.sha256.
constexpr std::uintmax_t LARGEST_STORED_FILE = 400000;
const std::string DIGEST_SUFFIX = ".sha256";

struct GoldenCase {
  std::string name;
  fs::path inputs;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// The cases of MANIFEST: one "NAME INPUT-DIRECTORY" per line, the directory
// relative to the repository; '#' starts a comment.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  std::ifstream in(GOLDEN_DIR / "MANIFEST");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    GoldenCase c;
    std::string inputs;
    if (words >> c.name >> inputs) {
      c.inputs = REPOSITORY / inputs;
      cases.push_back(c);
    }
  }
  return cases;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// SHA-256 of a file, in hexadecimal, as sha256sum prints it.
std::string sha256_of(const fs::path& p) {
  const std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "";
  char buf[65] = {};
  const std::size_t got = std::fread(buf, 1, 64, pipe);
  pclose(pipe);
  return std::string(buf, got);
}

// The names of the file list, after its flag line: the seven inputs, then
// the listing and the other outputs.
std::vector<std::string> file_list_names(const fs::path& file_list) {
  std::ifstream in(file_list);
  std::vector<std::string> names;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    names.push_back(line);
  }
  return names;
}

// The first line at which two texts differ, for the failure message.
std::string first_difference(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> e = lines_of(expected), a = lines_of(actual);
  for (std::size_t k = 0; k < std::max(e.size(), a.size()); ++k) {
    const std::string el = k < e.size() ? e[k] : "<end of file>";
    const std::string al = k < a.size() ? a[k] : "<end of file>";
    if (el != al) {
      return "line " + std::to_string(k + 1) + "\n  expected: [" + el + "]\n  got:      [" + al + "]";
    }
  }
  return "the line ends differ";
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputsMatchByteForByte) {
  const GoldenCase& c = GetParam();
  ASSERT_TRUE(fs::is_directory(c.inputs)) << c.inputs;
  // The file list and the seven inputs it names; the outputs of an earlier
  // run in place stay behind.
  const std::vector<std::string> names = file_list_names(c.inputs / "aqx2d.fnames");
  ASSERT_GE(names.size(), 8u);
  ModelDir d;
  std::set<std::string> inputs = {"aqx2d.fnames"};
  inputs.insert(names.begin(), names.begin() + 7);
  for (const std::string& name : inputs) fs::copy_file(c.inputs / name, d.file(name));
  const RunResult r = d.run("timeout 300 env -u FORT4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string listing = names[7];
  std::set<std::string> outputs;
  for (const auto& entry : fs::directory_iterator(d.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && inputs.count(name) == 0) outputs.insert(name);
  }
  auto stored_text = [&](const std::string& name) {
    const std::string text = read_file(d.file(name));
    return name == listing ? mask_cpu_figures(text) : text;
  };

  const fs::path expected_dir = GOLDEN_DIR / c.name / "expected";
  const char* regenerate = std::getenv("AQX2D_GOLDEN_REGENERATE");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    fs::remove_all(expected_dir);
    fs::create_directories(expected_dir);
    for (const std::string& name : outputs) {
      if (fs::file_size(d.file(name)) > LARGEST_STORED_FILE) {
        write_file(expected_dir / (name + DIGEST_SUFFIX), sha256_of(d.file(name)) + "  " + name + "\n");
      } else {
        write_file(expected_dir / name, stored_text(name));
      }
    }
    GTEST_SKIP() << "stored the outputs of " << c.name;
  }

  ASSERT_TRUE(fs::is_directory(expected_dir)) << "no stored outputs for " << c.name << " (run regenerate.sh)";
  std::set<std::string> expected;
  for (const auto& entry : fs::directory_iterator(expected_dir)) {
    std::string name = entry.path().filename().string();
    if (name.size() > DIGEST_SUFFIX.size() && name.ends_with(DIGEST_SUFFIX)) {
      name.resize(name.size() - DIGEST_SUFFIX.size());
    }
    expected.insert(name);
  }
  EXPECT_EQ(outputs, expected) << "the run wrote other files than the stored ones";

  for (const std::string& name : expected) {
    if (outputs.count(name) == 0) continue;
    const fs::path digest_file = expected_dir / (name + DIGEST_SUFFIX);
    if (fs::exists(digest_file)) {
      const std::string want = read_file(digest_file).substr(0, 64);
      EXPECT_EQ(sha256_of(d.file(name)), want) << c.name << "/" << name << ": digest differs";
      continue;
    }
    const std::string want = read_file(expected_dir / name);
    const std::string got = stored_text(name);
    EXPECT_TRUE(got == want) << c.name << "/" << name << " differs at " << first_difference(want, got);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// The mask covers the CPU figures and nothing else: a listing's report with
// its figures replaced, every other character as it was.
TEST(GoldenMask, MasksOnlyTheCpuFiguresOfTheReport) {
  const std::string report =
      "  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE ERROR :  4.99857E+02\n"
      "\n"
      "  TOT CPU FOR THE SIMULATION           =     0.03 SECONDS  100.00 %\n"
      "  TOT CPU FOR ASS & SOLN OF LINEAR SYS =     0.03 SECONDS   89.44 %\n"
      "  TOT CPU FOR LINEAR SOLVER & RESIDUAL = ******** SECONDS   77.57 %\n"
      "                                         ---------         -------\n"
      "                                             0.03 SECONDS   85.59 %\n"
      "  TOTAL NUMBER OF TIME STEPS           =      163\n"
      "  TOTAL NUMBER OF LINEAR ITERATIONS    =     3731\n"
      "  AVG LINEAR ITERATIONS PER TIME STEP  =    22.89\n"
      "  AVG TOT CPU PER TIME STEP            =     0.00 SECONDS\n";
  const std::string masked =
      "  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE ERROR :  4.99857E+02\n"
      "\n"
      "  TOT CPU FOR THE SIMULATION           = ######## SECONDS  100.00 %\n"
      "  TOT CPU FOR ASS & SOLN OF LINEAR SYS = ######## SECONDS  ###### %\n"
      "  TOT CPU FOR LINEAR SOLVER & RESIDUAL = ######## SECONDS  ###### %\n"
      "                                         ---------         -------\n"
      "                                         ######## SECONDS  ###### %\n"
      "  TOTAL NUMBER OF TIME STEPS           =      163\n"
      "  TOTAL NUMBER OF LINEAR ITERATIONS    =     3731\n"
      "  AVG LINEAR ITERATIONS PER TIME STEP  =    22.89\n"
      "  AVG TOT CPU PER TIME STEP            = ######## SECONDS\n";
  EXPECT_EQ(mask_cpu_figures(report), masked);
}

}  // namespace
}  // namespace aqx2d::testing
