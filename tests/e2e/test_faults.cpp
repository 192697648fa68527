// Faults of the environment met by a whole run of the command: output that
// cannot be written, input files that are not model files, a coordinate block
// on one enormous line, and model files written on Windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/small_model.hpp"
#include "support/cpu_figures.hpp"

namespace aqx2d::testing {
namespace {

// The standard file list with list entry `entry` (1 = first name) replaced.
std::string file_list_with(int entry, const std::string& name) {
  std::vector<std::string> lines;
  const std::string list = standard_file_list();
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = list.find('\n', start);
    lines.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  lines.at(std::size_t(entry)) = name;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A message for stderr: one line of printable text.
void expect_one_clear_line(const std::string& err) {
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n') << err;
  EXPECT_EQ(count_lines(err), 1) << err;
  std::size_t k = 0;
  while (k + 1 < err.size() && static_cast<unsigned char>(err[k]) >= 0x20 && static_cast<unsigned char>(err[k]) < 0x7F) ++k;
  std::string shown;
  for (const char ch : err) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      shown += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  EXPECT_EQ(k + 1, err.size()) << "byte " << int(static_cast<unsigned char>(err[k])) << " at column " << k + 1
                               << " of: " << shown;
}

// ---------------------------------------------------------------------------
// Every write to /dev/full fails: the unit that writes there ends the run as
// an input/output failure naming itself and the file; a unit that writes
// nothing in this run does not notice.

struct FullDeviceCase {
  int entry;  // position of the name in the file list
  int unit;
  bool written;  // whether the small model writes anything on the unit
};

void PrintTo(const FullDeviceCase& c, std::ostream* os) { *os << "unit " << c.unit; }

class OutputOnFullDevice : public ::testing::TestWithParam<FullDeviceCase> {};

TEST_P(OutputOnFullDevice, EndsWithStatusTwoNamingTheUnitAndTheFile) {
  const FullDeviceCase c = GetParam();
  ModelDir d;
  write_model(d, small_model(), file_list_with(c.entry, "/dev/full"));
  const RunResult r = d.run("timeout 60 env -u FORT4");
  if (!c.written) {
    EXPECT_EQ(r.status, 0) << r.err;
    return;
  }
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("unit " + std::to_string(c.unit) + " (/dev/full)"), std::string::npos) << r.err;
  // The message says where the other files end.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("; the files end (after step [0-9]+|before the first step)\n$")))
      << r.err;
  expect_one_clear_line(r.err);
  if (c.unit != 6) {
    // The listing is still closed properly: whole records up to the failure.
    const std::string listing = d.read("listing.out");
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.back(), '\n');
  }
}

INSTANTIATE_TEST_SUITE_P(Units, OutputOnFullDevice,
                         ::testing::Values(FullDeviceCase{8, 6, true}, FullDeviceCase{9, 15, false},
                                           FullDeviceCase{10, 21, true}, FullDeviceCase{11, 36, true},
                                           FullDeviceCase{12, 40, true}, FullDeviceCase{13, 41, true},
                                           FullDeviceCase{14, 42, true}, FullDeviceCase{15, 51, true},
                                           FullDeviceCase{16, 52, false}, FullDeviceCase{17, 4, true}),
                         [](const auto& info) { return "unit" + std::to_string(info.param.unit); });

// The step log on a failing device, named in the file list (flag 0) or by
// FORT4 (flag 1). Its records are written with the others' at the end, and
// the write fails there: the files end after the last step, each holding
// exactly what it held at the end of that step. The balance and flux logs
// are then whole, the listing and the result files lose what the run writes
// after its last step (the final detailed output, the cumulative balance and
// the run report).
TEST(StepLogOnAFullDevice, EveryOtherFileEndsWithTheLastStep) {
  ModelDir full;
  write_model(full, small_model());
  ASSERT_EQ(full.run().status, 0);
  const long steps = count_lines(full.read("steps.out"));
  ASSERT_GT(steps, 1);
  const std::string full_listing = full.read("listing.out");
  const std::size_t last_step = full_listing.rfind("      PASSO TEMPORALE N.");
  ASSERT_NE(last_step, std::string::npos);

  struct Case {
    const char* name;
    std::string list, env;
  };
  const Case cases[] = {{"in the file list", file_list_with(17, "/dev/full"), "env -u FORT4"},
                        {"by FORT4", standard_file_list(1), "env FORT4=/dev/full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDir d;
    write_model(d, small_model(), c.list);
    const RunResult r = d.run("timeout 60 " + c.env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "aqx2d: unit 4 (/dev/full): write failed: No space left on device; the files end after step " +
                         std::to_string(steps) + "\n");
    for (const std::string& name : output_files()) {
      if (name == "steps.out") continue;
      const std::string text = d.read(name);
      const std::string whole = full.read(name);
      ASSERT_LE(text.size(), whole.size()) << name;
      EXPECT_EQ(whole.compare(0, text.size(), text), 0) << name << " is not the start of the complete file";
      if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n') << name;
      }
    }
    EXPECT_FALSE(d.exists("steps.out"));
    EXPECT_EQ(d.read("balance.out"), full.read("balance.out"));
    EXPECT_EQ(d.read("flux.out"), full.read("flux.out"));
    // The listing holds the last step's records and nothing written after them:
    // the complete listing goes on with the final detailed output.
    const std::string listing = d.read("listing.out");
    EXPECT_EQ(count_of(listing, "PASSO TEMPORALE N."), steps);
    EXPECT_GT(listing.size(), last_step);
    EXPECT_LT(listing.size(), full_listing.size());
    EXPECT_EQ(listing.find("TOT CPU FOR THE SIMULATION"), std::string::npos);
    EXPECT_EQ(listing.find("CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE"), std::string::npos);
    // Each result file loses exactly the final detailed output, its last block
    // (a block begins with its line of the time level, which ends in TIME).
    for (const char* name : {"heads.out", "velocities.out", "element_heads.out", "element_velocities.out"}) {
      const std::string whole = full.read(name);
      const std::size_t final_block = whole.rfind("TIME\n");
      ASSERT_NE(final_block, std::string::npos) << name;
      EXPECT_EQ(d.read(name), whole.substr(0, whole.rfind('\n', final_block) + 1)) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// An input that is a directory, an empty file or binary garbage: a clear
// one-line message naming the unit and the file, and status 2.

enum class BadInput { Directory, Empty, Garbage };

struct BadInputCase {
  const char* file;
  int unit;
  BadInput kind;
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
  const char* kinds[] = {"a directory", "empty", "garbage"};
  *os << c.file << " " << kinds[int(c.kind)];
}

std::string garbage() {
  std::string g;
  unsigned state = 12345u;
  for (int k = 0; k < 600; ++k) {
    state = state * 1103515245u + 12345u;
    g.push_back(char((state >> 16) & 0xFF));
  }
  g.replace(5, 4, "\x1b[2J");  // a terminal escape among the bytes
  return g;
}

class BadInputFile : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputFile, EndsWithAClearMessageAndStatusTwo) {
  const BadInputCase c = GetParam();
  ModelDir d;
  auto files = small_model();
  files.erase(c.file);
  write_model(d, files);
  std::filesystem::remove(d.file(c.file));
  switch (c.kind) {
    case BadInput::Directory:
      std::filesystem::create_directory(d.file(c.file));
      break;
    case BadInput::Empty:
      d.write(c.file, "");
      break;
    case BadInput::Garbage:
      d.write(c.file, garbage());
      break;
  }
  const RunResult r = d.run("timeout 60 env -u FORT4");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind("aqx2d: unit " + std::to_string(c.unit) + " (" + c.file + ")", 0), 0u) << r.err;
  expect_one_clear_line(r.err);
  if (c.kind == BadInput::Directory) {
    // Inputs are opened before any output file is created.
    EXPECT_FALSE(d.exists("listing.out"));
  }
}

std::vector<BadInputCase> bad_input_cases() {
  std::vector<BadInputCase> cases;
  const std::vector<std::pair<const char*, int>> inputs = {{"aqx2d.fnames", 1}, {"params.dat", 5},
                                                           {"mesh.dat", 8},     {"dirichlet.dat", 9},
                                                           {"neumann.dat", 10}, {"zones.dat", 11},
                                                           {"heads.dat", 12},   {"thickness.dat", 13}};
  for (const auto& [file, unit] : inputs) {
    for (BadInput kind : {BadInput::Directory, BadInput::Empty, BadInput::Garbage}) cases.push_back({file, unit, kind});
  }
  return cases;
}

std::string bad_input_name(const ::testing::TestParamInfo<BadInputCase>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  const char* kinds[] = {"Directory", "Empty", "Garbage"};
  return name + "_" + kinds[int(info.param.kind)];
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputFile, ::testing::ValuesIn(bad_input_cases()), bad_input_name);

// ---------------------------------------------------------------------------
// All coordinates on one line of about 20 MB: read as the same model, with no
// more memory than the same model with one node per line plus a small buffer.

// A grid of side x side nodes and its triangles, the coordinates laid out by
// `coordinates`; the left column held at 10, one pumping node.
std::map<std::string, std::string> grid_model(int side, const std::string& coordinates) {
  const int n = side * side;
  const int nt = 2 * (side - 1) * (side - 1);
  std::string mesh = "1 8\n" + std::to_string(n) + " " + std::to_string(nt) + "\n";
  for (int r = 0; r < side - 1; ++r) {
    for (int c = 0; c < side - 1; ++c) {
      const int a = r * side + c + 1, b = a + 1, e = a + side, f = e + 1;
      mesh += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(f) + " 1\n";
      mesh += std::to_string(a) + " " + std::to_string(f) + " " + std::to_string(e) + " 1\n";
    }
  }
  mesh += coordinates;
  ModelFiles f = small_model_files();
  f.params = Params{.IPRT1 = 0, .ITMXCG = 500, .TOLCG = 1.0E-10, .DELTAT = 0.5, .DTMAX = 1.0, .TMAX = 1.0, .IPRT = 1};
  f.dirichlet = Series{};
  for (int r = 0; r < side; ++r) f.dirichlet.nodes.push_back(r * side + 1);
  const std::vector<double> values(std::size_t(side), 10.0);
  f.dirichlet.records = {{0.0, values}, {100.0, values}};
  f.neumann = Series{{n}, {{0.0, {-0.5}}, {100.0, {-0.5}}}, ""};
  auto files = model_texts(f);
  files["mesh.dat"] = mesh;  // laid out by hand: the coordinates are what the tests vary
  return files;
}

// The coordinates of the grid, one node per line, or all on one line with
// each value written with `zeros` trailing zeros and followed by `blanks` blanks.
std::string grid_coordinates(int side, bool one_line, int zeros, int blanks) {
  std::string s;
  const std::string tail = std::string(std::size_t(zeros), '0') + std::string(std::size_t(blanks), ' ');
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const std::string x = std::to_string(c) + ".5", y = std::to_string(r) + ".25";
      if (one_line) {
        s += x + tail + y + tail;
      } else {
        s += x + " " + y + "\n";
      }
    }
  }
  return s + "\n";
}

TEST(LongCoordinateLine, ReadsTheSameModelStreamingThroughASmallBuffer) {
  constexpr int SIDE = 40;  // 1600 nodes, 3200 values on the line
  ModelDir compact, long_line;
  write_model(compact, grid_model(SIDE, grid_coordinates(SIDE, false, 0, 0)));
  const std::string line = grid_coordinates(SIDE, true, 700, 5800);  // about 20 MB
  ASSERT_GT(line.size(), 20'000'000u);
  write_model(long_line, grid_model(SIDE, line));

  const ChildResult a = run_measured(compact);
  const ChildResult b = run_measured(long_line);
  ASSERT_EQ(a.status, 0) << compact.read(".stderr");
  ASSERT_EQ(b.status, 0) << long_line.read(".stderr");
  for (const auto& name : {"heads.out", "balance.out", "flux.out", "steps.out"}) {
    EXPECT_EQ(long_line.read(name), compact.read(name)) << name;
  }
  // Holding the line, or even a fifth of it, would show here.
  EXPECT_LT(b.max_rss_kb - a.max_rss_kb, 4 * 1024) << "compact " << a.max_rss_kb << " kB, long line "
                                                    << b.max_rss_kb << " kB";
}

// ---------------------------------------------------------------------------
// A repeat count lets a few bytes stand for millions of values. A triangle
// count far above the capacity, with its values given that way, is refused by
// the capacity check without first storing what no run could hold.

TEST(RepeatedValuesBeyondCapacity, AreRefusedWithoutStoringThem) {
  ModelDir d;
  auto files = small_model();
  files["mesh.dat"] = "1 4\n3 10000000\n40000000*1\n0.0 0.0 1.0 0.0 0.0 1.0\n";  // 10 million triangles in 11 bytes
  write_model(d, files);
  const ChildResult r = run_measured(d);
  EXPECT_EQ(r.status, 1) << d.read(".stderr");
  EXPECT_NE(d.read("listing.out").find(" N. TRIANGOLI ="), std::string::npos);
  // Storage at the capacity limits (700000 triangles) takes about 11 MB for
  // the triangles; the 40 million values as read would take 160 MB or more.
  EXPECT_LT(r.max_rss_kb, 80 * 1024);
}

// ---------------------------------------------------------------------------
// Model files written on Windows read as the same model: every output is the
// same, byte for byte, except the CPU-time figures of the run report.

struct WindowsCase {
  const char* name;
  bool crlf;
  bool no_final_line_end;
  bool byte_order_mark;
};

void PrintTo(const WindowsCase& c, std::ostream* os) { *os << c.name; }

std::string windows_text(std::string text, const WindowsCase& c) {
  if (c.crlf) {
    std::string out;
    for (const char ch : text) {
      if (ch == '\n') out += '\r';
      out += ch;
    }
    text = out;
  }
  if (c.no_final_line_end) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  if (c.byte_order_mark) text = "\xEF\xBB\xBF" + text;
  return text;
}


class WindowsFiles : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsFiles, ReadAsTheSameModel) {
  const WindowsCase c = GetParam();
  ModelDir unix_dir, windows_dir;
  auto files = small_model();
  write_model(unix_dir, files);
  for (auto& [name, text] : files) text = windows_text(text, c);
  write_model(windows_dir, files, windows_text(standard_file_list(), c));

  const RunResult a = unix_dir.run();
  const RunResult b = windows_dir.run();
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  for (const std::string& name : output_files()) {
    if (name == "listing.out") {
      EXPECT_EQ(mask_cpu_figures(windows_dir.read(name)), mask_cpu_figures(unix_dir.read(name)));
    } else {
      EXPECT_EQ(windows_dir.read(name), unix_dir.read(name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, WindowsFiles,
                         ::testing::Values(WindowsCase{"CrLf", true, false, false},
                                           WindowsCase{"NoFinalLineEnd", false, true, false},
                                           WindowsCase{"ByteOrderMark", false, false, true},
                                           WindowsCase{"AllThree", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace aqx2d::testing
