// Shared pieces of the end-to-end tests: small meshes whose solutions are
// known by hand, and comparisons of written records against expected text.
// The models themselves come from support/model_builder.hpp.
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

#include "support/model_builder.hpp"
#include "support/model_dir.hpp"

namespace aqx2d::testing {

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
