// Shared pieces of the end-to-end tests: the input files of a model built from
// parts, small meshes whose solutions are known by hand, and comparisons of
// written records against expected text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/model_dir.hpp"

namespace aqx2d::testing {

// The run parameters of unit 5, with the defaults of a short transient run.
struct Params {
  int IPRT1 = 0;
  double TETAF = 1.0;
  int LUMP = 1;
  int IRAD = 0;
  int ITMXCG = 200;
  double TOLCG = 1.0e-14;
  double DELTAT = 1.0;
  double DTMAX = 1.0;
  double TMAX = 2.0;
  double DTMAGA = 0.0;
  double DTMAGM = 1.0;
  int IPRT = 0;
  std::vector<double> OUTPUT_TIMES = {};
  std::vector<int> OUTPUT_NODES = {};
};

// A number as free-format input: the shortest text that reads back as the same double.
inline std::string num(double v) {
  char buf[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

inline std::string params_text(const Params& p) {
  std::ostringstream s;
  s << p.IPRT1 << "\n"
    << num(p.TETAF) << " " << p.LUMP << " " << p.IRAD << "\n"
    << p.ITMXCG << " " << num(p.TOLCG) << "\n"
    << num(p.DELTAT) << " " << num(p.DTMAX) << " " << num(p.TMAX) << "\n"
    << num(p.DTMAGA) << " " << num(p.DTMAGM) << "\n"
    << p.IPRT << " " << p.OUTPUT_TIMES.size();
  for (double t : p.OUTPUT_TIMES) s << " " << num(t);
  s << "\n" << p.OUTPUT_NODES.size() << "\n";
  if (!p.OUTPUT_NODES.empty()) {
    for (int n : p.OUTPUT_NODES) s << n << " ";
    s << "\n";
  }
  return s.str();
}

// A mesh as unit 8 holds it: coordinates per node, three nodes and a zone per triangle.
struct Mesh {
  int N1 = 10;
  int NZONE = 1;
  std::vector<double> x, y;
  std::vector<std::array<int, 4>> triangles;

  int N() const { return int(x.size()); }
  int NT() const { return int(triangles.size()); }
  int node(double xi, double yi) {
    x.push_back(xi);
    y.push_back(yi);
    return N();
  }
};

inline std::string mesh_text(const Mesh& m) {
  std::ostringstream s;
  s << m.NZONE << " " << m.N1 << "\n" << m.N() << " " << m.NT() << "\n";
  for (const auto& t : m.triangles) s << t[0] << " " << t[1] << " " << t[2] << " " << t[3] << "\n";
  for (int i = 0; i < m.N(); ++i) s << num(m.x[i]) << " " << num(m.y[i]) << "\n";
  return s.str();
}

// The unit right triangle: node 1 at (0,0), node 2 at (1,0), node 3 at (0,1).
// With unit conductivity and thickness its conductance matrix is
//   [ 1.0 -0.5 -0.5 ; -0.5 0.5 0.0 ; -0.5 0.0 0.5 ],
// its area 0.5 and each node's area share 0.5/3.
inline Mesh unit_triangle() {
  Mesh m;
  m.node(0.0, 0.0);
  m.node(1.0, 0.0);
  m.node(0.0, 1.0);
  m.triangles.push_back({1, 2, 3, 1});
  return m;
}

// A strip of unit cells along x, two rows of nodes: bottom node c at (c-1, 0)
// for c = 1..cells+1, top node at (c-1, 1) numbered cells+1 after it; cell c
// is cut into (c, c+1, top(c+1)) and (c, top(c+1), top(c)), both
// counterclockwise. `zone_of_cell` gives each cell's zone.
inline Mesh strip(int cells, const std::vector<int>& zone_of_cell = {}) {
  Mesh m;
  for (int c = 0; c <= cells; ++c) m.node(c, 0.0);
  for (int c = 0; c <= cells; ++c) m.node(c, 1.0);
  const int top = cells + 1;
  for (int c = 1; c <= cells; ++c) {
    const int z = zone_of_cell.empty() ? 1 : zone_of_cell[c - 1];
    m.triangles.push_back({c, c + 1, c + 1 + top, z});
    m.triangles.push_back({c, c + 1 + top, c + top, z});
  }
  for (int z : zone_of_cell) m.NZONE = std::max(m.NZONE, z);
  return m;
}

// A boundary node file: the count, the nodes, then the series given as
// (time, values) records written one record to a pair of lines.
struct Series {
  std::vector<int> nodes;
  std::vector<std::pair<double, std::vector<double>>> records;
  std::string tail;  // text after the last record (an end marker, lines never read)
};

inline std::string series_text(const Series& s) {
  std::ostringstream o;
  o << s.nodes.size() << "\n";
  if (!s.nodes.empty()) {
    for (int n : s.nodes) o << n << " ";
    o << "\n";
  }
  for (const auto& [t, values] : s.records) {
    o << num(t) << "\n";
    for (double v : values) o << num(v) << " ";
    o << "\n";
  }
  o << s.tail;
  return o.str();
}

// Zone rows of unit 11: Kx, Ky, Ss per zone.
inline std::string zones_text(const std::vector<std::array<double, 3>>& zones) {
  std::ostringstream o;
  for (const auto& z : zones) o << num(z[0]) << " " << num(z[1]) << " " << num(z[2]) << "\n";
  return o.str();
}

inline std::string uniform_text(double v) { return "0 0\n" + num(v) + "\n"; }

inline std::string per_item_text(const std::vector<double>& values, int echo = 0) {
  std::ostringstream o;
  o << "1 " << echo << "\n";
  for (double v : values) o << num(v) << "\n";
  return o.str();
}

// All seven input files of a model and the file list.
struct ModelFiles {
  Params params;
  Mesh mesh;
  Series dirichlet;
  Series neumann;
  std::vector<std::array<double, 3>> zones{{1.0, 1.0, 0.0}};
  std::string heads = uniform_text(0.0);
  std::string thickness = uniform_text(1.0);
};

inline void write_model(const ModelDir& d, const ModelFiles& f) {
  d.write("aqx2d.fnames", standard_file_list(0));
  d.write("params.dat", params_text(f.params));
  d.write("mesh.dat", mesh_text(f.mesh));
  d.write("dirichlet.dat", series_text(f.dirichlet));
  d.write("neumann.dat", series_text(f.neumann));
  d.write("zones.dat", zones_text(f.zones));
  d.write("heads.dat", f.heads);
  d.write("thickness.dat", f.thickness);
}

// Index of the first line at or after `from` that equals `line`, or -1.
inline int find_line(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
  for (int i = from; i < int(lines.size()); ++i) {
    if (lines[i] == line) return i;
  }
  return -1;
}

inline int count_lines(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const auto& l : lines) n += l == line ? 1 : 0;
  return n;
}

// One expected line. Plain text must match column for column, except that a
// run of '?' stands for a number of that width whose magnitude is at most
// `noise` (a rounding residue such as a balance error); a run may cover
// several adjacent fields. A line that starts
// with "re:" is a regular expression for the whole line.
inline ::testing::AssertionResult line_matches(const std::string& actual, const std::string& expected,
                                               double noise) {
  if (expected.rfind("re:", 0) == 0) {
    if (std::regex_match(actual, std::regex(expected.substr(3)))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  line: [" << actual << "]\n  does not match /" << expected.substr(3)
                                         << "/";
  }
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << "\n  got:      [" << actual << "]\n  expected: [" << expected << "]"
                                         << (why.empty() ? "" : "\n  " + why);
  };
  if (actual.size() != expected.size()) return fail("lengths differ");
  for (std::size_t i = 0; i < expected.size();) {
    if (expected[i] != '?') {
      if (actual[i] != expected[i]) return fail("column " + std::to_string(i + 1) + " differs");
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < expected.size() && expected[j] == '?') ++j;
    // The run may cover several adjacent fields: read numbers until it is used up.
    const std::string field = actual.substr(i, j - i);
    const char* p = field.c_str();
    int numbers = 0;
    while (*p != '\0') {
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      if (end == p) break;
      if (!(std::fabs(v) <= noise)) return fail("the field " + field + " holds a value larger than " + std::to_string(noise));
      ++numbers;
      p = end;
    }
    while (*p == ' ') ++p;
    if (numbers == 0 || *p != '\0') {
      return fail("columns " + std::to_string(i + 1) + "-" + std::to_string(j) + " hold no numbers");
    }
    i = j;
  }
  return ::testing::AssertionSuccess();
}

// Compares lines[at], lines[at+1], ... with `expected`.
inline void expect_block(const std::vector<std::string>& lines, int at, const std::vector<std::string>& expected,
                         double noise = 1e-9, const std::string& what = "") {
  ASSERT_GE(at, 0) << what << ": block not found";
  ASSERT_LE(at + int(expected.size()), int(lines.size())) << what << ": the file ends inside the block";
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_TRUE(line_matches(lines[at + k], expected[k], noise)) << what << ", line " << at + k + 1;
  }
}

// Compares a whole file with `expected`, line count included.
inline void expect_file(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                        double noise = 1e-9, const std::string& what = "") {
  EXPECT_EQ(lines.size(), expected.size()) << what << ": number of lines";
  const std::size_t n = std::min(lines.size(), expected.size());
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_TRUE(line_matches(lines[k], expected[k], noise)) << what << ", line " << k + 1;
  }
}

// Field texts, for building expected records from values computed in a test.
// `e(v, w, d)` is 1P,Ew.d; `i(v, w)` is Iw. Only values whose exponent has two
// digits are written this way.
inline std::string e(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", d, v);
  std::string s = buf;
  if (s.size() > std::size_t(w)) return std::string(std::size_t(w), '*');
  return std::string(std::size_t(w) - s.size(), ' ') + s;
}
inline std::string i(long long v, int w) {
  std::string s = std::to_string(v);
  if (s.size() > std::size_t(w)) return std::string(std::size_t(w), '*');
  return std::string(std::size_t(w) - s.size(), ' ') + s;
}
inline std::string blanks(int n) { return std::string(std::size_t(n), ' '); }

// The lines of the CPU report that close every listing: figures vary, the
// layout does not.
inline std::vector<std::string> run_report_lines(int steps, int iterations) {
  const std::string f8 = "[ 0-9.*]{8}", f6 = "[ 0-9.*]{6}";
  auto row = [&](const std::string& label) { return "re:  " + label + " " + f8 + " SECONDS  " + f6 + " %"; };
  return {"",
          "",
          row("TOT CPU FOR THE SIMULATION           ="),
          row("TOT CPU FOR ASS & SOLN OF LINEAR SYS ="),
          row("TOT CPU FOR DIR B-FLX, MASS BAL, & HG="),
          row("TOT CPU FOR OVERHEAD \\(SEE CODE DESC\\.\\)="),
          "",
          row("TOT CPU FOR INIT\\. OF SYSTEM MATRICES ="),
          row("TOT CPU FOR LOCAL SYSTEM ASSEMBLY    ="),
          row("TOT CPU FOR RHS CALCULATION W/O BC'S ="),
          row("TOT CPU FOR GLOBAL LHS SYSTEM MATRIX ="),
          row("TOT CPU FOR BC CONTRIBUTIONS TO RHS  ="),
          row("TOT CPU FOR LINEAR SOLVER & RESIDUAL ="),
          "                                         ---------         -------",
          "re:" + blanks(41) + f8 + " SECONDS  " + f6 + " %",
          "",
          "  TOTAL NUMBER OF TIME STEPS           = " + i(steps, 8),
          iterations < 0 ? "re:  TOTAL NUMBER OF LINEAR ITERATIONS    = [ 0-9]{8}"
                         : "  TOTAL NUMBER OF LINEAR ITERATIONS    = " + i(iterations, 8),
          "re:  AVG LINEAR ITERATIONS PER TIME STEP  = " + f8,
          "re:  AVG TOT CPU PER TIME STEP            = " + f8 + " SECONDS"};
}

}  // namespace aqx2d::testing
