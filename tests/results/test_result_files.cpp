// The blocks of the result files and the partial output, column for column.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "results/results.hpp"

namespace aqx2d {
namespace {

// Checks the text of the result files and of the partial output against literal strings, so a
// shifted column or a changed digit fails. Four in-memory units stand in for the files, and one
// fixed set of mesh, head and velocity values is written to them at a chosen output level, step
// and time. Each expected block is a header followed by data records, which lets a test swap the
// header and reuse the body. The partial output tests need only a listing, a node list and a head
// array.
struct MemoryUnits {
  OutputUnit u40, u41, u42, u51;
  ResultUnits units{u40, u41, u42, u51};
  MemoryUnits() {
    u40.open_in_memory(40);
    u41.open_in_memory(41);
    u42.open_in_memory(42);
    u51.open_in_memory(51);
  }
};

// Two nodes and seven triangles.
struct Level {
  // Entry 0 is padding, as the arrays are 1-based. The triangle values follow their index, so a
  // skipped or swapped entry shows in the text.
  std::vector<Real> x{0, 1.0, 0.5}, y{0, 2.0, -1.0}, heads{0, 0.5, 10.0};
  std::vector<Real> element_heads{0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<Real> nvx{0, 0.25, -0.125}, nvy{0, 1.0E-3, 0.0};
  std::vector<Real> evx{0, -1, -2, -3, -4, -5, -6, -7};
  std::vector<Real> evy{0, 10, 20, 30, 40, 50, 60, 70};
  void write(MemoryUnits& u, Int iprt, Int nstep, Real time) const {
    WRITE_DETAILED_OUTPUT(u.units, iprt, nstep, time, {2, 7, {}, x, y}, heads, {element_heads, evx, evy, nvx, nvy});
  }
};

// After the header, one record per node holds x, y and head.
const std::string NODE_BLOCK =
    "     3  2.5000E+00     NSTEP   TIME\n"
    "   1.000000E+00   2.000000E+00   5.000000E-01\n"
    "   5.000000E-01  -1.000000E+00   1.000000E+01\n";
// Heads run five to a line, so seven triangles give a line of five and one of two.
const std::string ELEMENT_HEAD_BLOCK =
    "     3  2.5000E+00     NSTEP   TIME\n"
    "   1.000000E+00   2.000000E+00   3.000000E+00   4.000000E+00   5.000000E+00\n"
    "   6.000000E+00   7.000000E+00\n";
const std::string NODAL_VELOCITY_BLOCK =
    "     3  2.5000E+00     NSTEP   TIME\n"
    "   2.500000E-01   1.000000E-03\n"
    "  -1.250000E-01   0.000000E+00\n";
// The header has a time but no step number. All x components precede the y components, which start
// on a new line.
const std::string ELEMENT_VELOCITY_BLOCK =
    "   2.500000E+00       TIME\n"
    "  -1.000000E+00  -2.000000E+00  -3.000000E+00  -4.000000E+00  -5.000000E+00\n"
    "  -6.000000E+00  -7.000000E+00\n"
    "   1.000000E+01   2.000000E+01   3.000000E+01   4.000000E+01   5.000000E+01\n"
    "   6.000000E+01   7.000000E+01\n";

TEST(DetailedOutput, IprtSelectsTheFilesCumulatively) {
  const Level level;
  // -1 and 5 lie outside the steps that add a file: nothing is written below 1, and 5 gives the
  // same as 4. Unit 42 joins at 2, before unit 41 at 3.
  for (Int iprt : {-1, 0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(iprt);
    MemoryUnits u;
    level.write(u, iprt, 3, 2.5);
    EXPECT_EQ(u.u40.memory(), iprt >= 1 ? NODE_BLOCK : "");
    EXPECT_EQ(u.u42.memory(), iprt >= 2 ? ELEMENT_HEAD_BLOCK : "");
    EXPECT_EQ(u.u41.memory(), iprt >= 3 ? NODAL_VELOCITY_BLOCK : "");
    EXPECT_EQ(u.u51.memory(), iprt >= 4 ? ELEMENT_VELOCITY_BLOCK : "");
  }
}

TEST(DetailedOutput, SuccessiveLevelsFollowEachOther) {
  // The steady-state step: NSTEP -1 at TIME 1.7E+38, after the initial block.
  const Level level;
  MemoryUnits u;
  level.write(u, 4, 0, 0.0);
  level.write(u, 4, -1, 1.7E+38);
  // Cuts the block after its first newline, leaving the records without the step 3 header.
  const std::string body40 = NODE_BLOCK.substr(NODE_BLOCK.find('\n') + 1);
  EXPECT_EQ(u.u40.memory(), "     0  0.0000E+00     NSTEP   TIME\n" + body40 +
                                "    -1  1.7000E+38     NSTEP   TIME\n" + body40);
  const std::string body51 = ELEMENT_VELOCITY_BLOCK.substr(ELEMENT_VELOCITY_BLOCK.find('\n') + 1);
  EXPECT_EQ(u.u51.memory(), "   0.000000E+00       TIME\n" + body51 + "   1.700000E+38       TIME\n" + body51);
}

TEST(DetailedOutput, OneRecordPerNodeWhateverTheCount) {
  // Six nodes on unit 40 stay six records of three fields, never merged into
  // lines of five.
  std::vector<Real> x{0, 1, 2, 3, 4, 5, 6}, y(7, 0.0), h(7, 1.0);
  MemoryUnits u;
  // At level 1 only unit 40 is written, so the velocity arrays can stay empty.
  WRITE_DETAILED_OUTPUT(u.units, 1, 1, 1.0, {6, 0, {}, x, y}, h, {});
  const std::string& out = u.u40.memory();
  // One header and six records; 18 values packed in fives would give only five lines.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
  EXPECT_NE(out.find("\n   6.000000E+00   0.000000E+00   1.000000E+00\n"), std::string::npos);
}

// ---- Partial output ----------------------------------------------------------

const std::string PARTIAL_HEADER = "\n\n PARTIAL OUTPUT\n  NODE  POTENTIAL  NODE  POTENTIAL \n";

TEST(PartialOutput, PairsTwoPerLineAndNoTrailingBlank) {
  std::vector<Real> heads{0, 0.0, 1.5, 0.0, 0.0, -22.5, 0.0, 100.0};  // N = 7
  struct Case {
    std::vector<Int> nodes;
    std::string lines;
  };
  // An odd count ends its last line after one pair, and a node listed twice is printed twice.
  const std::vector<Case> cases = {
      {{2}, "     2  1.500E+00\n"},
      {{2, 5}, "     2  1.500E+00     5 -2.250E+01\n"},
      {{2, 5, 7}, "     2  1.500E+00     5 -2.250E+01\n     7  1.000E+02\n"},
      {{2, 5, 7, 2}, "     2  1.500E+00     5 -2.250E+01\n     7  1.000E+02     2  1.500E+00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodes.size());
    OutputUnit listing;
    listing.open_in_memory(6);
    // The leading 0 fills the unused entry and is not counted in the number passed.
    std::vector<Int> nodes{0};
    nodes.insert(nodes.end(), c.nodes.begin(), c.nodes.end());
    WRITE_PARTIAL_OUTPUT(listing, Int(c.nodes.size()), nodes, heads);
    EXPECT_EQ(listing.memory(), PARTIAL_HEADER + c.lines);
  }
}

TEST(PartialOutput, NodeOutsideTheMeshShowsNoHead) {
  std::vector<Real> heads{0, 1.0, 2.0, 3.0};  // N = 3
  // After the unused entry the list is 0, 4, 3, 123456, and only 3 lies in 1 to 3. The six digits
  // of 123456 overflow the five-column field, hence the asterisks.
  std::vector<Int> nodes{0, 0, 4, 3, 123456};
  OutputUnit listing;
  listing.open_in_memory(6);
  WRITE_PARTIAL_OUTPUT(listing, 4, nodes, heads);
  EXPECT_EQ(listing.memory(), PARTIAL_HEADER +
                                  "     0        NaN     4        NaN\n"
                                  "     3  3.000E+00 *****        NaN\n");
}

}  // namespace
}  // namespace aqx2d
