// The result files of whole runs: which files each IPRT level fills, and
// every line of their blocks for a seven-triangle strip whose heads are all
// prescribed by a linear field, so that element heads and velocities are
// exact by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace {

using namespace aqx2d::testing;

// Nodes 1, 3, 5, 7, 9 at x = 0..4 on y = 0 and nodes 2, 4, 6, 8 at x = 0.5,
// 1.5, 2.5, 3.5 on y = 1 (node i at x = (i-1)/2). Seven triangles, the fourth
// listed clockwise; triangles 1-4 in zone 1 (Kx 1.5), 5-7 in zone 2 (Kx 3).
// Every node is a Dirichlet node with h = 10 - 2x = 11 - i, so the gradient
// is (-2, 0) everywhere and the x velocity -Kx * (-2) is 3 in zone 1 and 6
// in zone 2.
ModelFiles seven_triangles(int iprt) {
  ModelFiles f;
  f.params = Params{.DELTAT = 1.0e10, .DTMAX = 1.0, .TMAX = 1.0, .IPRT = iprt, .OUTPUT_TIMES = {5.0}};
  for (int n = 1; n <= 9; ++n) f.mesh.node(0.5 * (n - 1), n % 2 == 1 ? 0.0 : 1.0);
  f.mesh.triangles = {{1, 3, 2, 1}, {3, 4, 2, 1}, {3, 5, 4, 1}, {5, 4, 6, 1},
                      {5, 7, 6, 2}, {7, 8, 6, 2}, {7, 9, 8, 2}};
  f.mesh.NZONE = 2;
  f.zones = {{1.5, 0.5, 1.0e-3}, {3.0, 1.0, 1.0e-3}};
  f.heads = uniform_text(5.0);
  std::vector<double> h;
  for (int n = 1; n <= 9; ++n) h.push_back(11.0 - n);
  f.dirichlet = Series{{1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0.0, h}}, ""};
  f.neumann = Series{{}, {{0.0, {}}}, ""};
  return f;
}

std::string fields(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += e(x, 15, 6);
  return s;
}

const std::string START = "     0  0.0000E+00     NSTEP   TIME";
const std::string STEADY = "    -1  1.7000E+38     NSTEP   TIME";

std::vector<std::string> expected_heads() {
  std::vector<std::string> out;
  for (const auto& [header, initial] : {std::pair{START, true}, std::pair{STEADY, false}, std::pair{STEADY, false}}) {
    out.push_back(header);
    for (int n = 1; n <= 9; ++n) out.push_back(fields({0.5 * (n - 1), n % 2 == 1 ? 0.0 : 1.0, initial ? 5.0 : 11.0 - n}));
  }
  return out;
}

// Five values a line, the last line holding the remaining two.
std::vector<std::string> expected_element_heads() {
  return {START,  fields({5, 5, 5, 5, 5}), fields({5, 5}), STEADY, fields({9, 8, 7, 6, 5}), fields({4, 3}),
          STEADY, fields({9, 8, 7, 6, 5}), fields({4, 3})};
}

// Nodal means of the element x velocities over the triangles at each node:
// nodes 1-4 touch zone 1 only, node 5 two zone-1 and one zone-2 triangle,
// node 6 one and two, nodes 7-9 zone 2 only. No y gradient: the nodal sums
// start from +0.0 and stay +0.0.
std::vector<std::string> expected_nodal_velocities() {
  std::vector<std::string> out = {START};
  for (int n = 1; n <= 9; ++n) out.push_back(fields({0.0, 0.0}));
  const double vx[9] = {3, 3, 3, 3, 4, 5, 6, 6, 6};
  for (int copy = 0; copy < 2; ++copy) {
    out.push_back(STEADY);
    for (double v : vx) out.push_back(fields({v, 0.0}));
  }
  return out;
}

// A zero gradient times the factor -(sign / area) is -0.0 for the
// counterclockwise triangles and +0.0 for the clockwise fourth one.
std::vector<std::string> expected_element_velocities() {
  const double z = 0.0, mz = -0.0;
  return {"   0.000000E+00       TIME", fields({mz, mz, mz, z, mz}), fields({mz, mz}),
          fields({mz, mz, mz, z, mz}), fields({mz, mz}),
          "   1.700000E+38       TIME", fields({3, 3, 3, 3, 6}),    fields({6, 6}),
          fields({mz, mz, mz, z, mz}), fields({mz, mz}),
          "   1.700000E+38       TIME", fields({3, 3, 3, 3, 6}),    fields({6, 6}),
          fields({mz, mz, mz, z, mz}), fields({mz, mz})};
}

TEST(RunResultFiles, EachIprtLevelFillsItsFilesCumulatively) {
  for (int iprt = 0; iprt <= 5; ++iprt) {
    SCOPED_TRACE("IPRT = " + std::to_string(iprt));
    ModelDir d;
    write_model(d, seven_triangles(iprt));
    const auto run = d.run();
    ASSERT_EQ(run.status, 0) << run.err;
    auto check = [&](const char* file, int level, const std::vector<std::string>& expected) {
      if (iprt >= level) {
        expect_file(lines_of(d.read(file)), expected, 0.0, file);
      } else {
        EXPECT_EQ(d.read(file), "") << file;
      }
    };
    check("heads.out", 1, expected_heads());
    check("element_heads.out", 2, expected_element_heads());
    check("velocities.out", 3, expected_nodal_velocities());
    check("element_velocities.out", 4, expected_element_velocities());
    EXPECT_EQ(d.read("grid.out"), "");
    EXPECT_EQ(d.read("spare.out"), "");
  }
}

// The partial output of three nodes: two empty lines, the title, the column
// titles, a line of two pairs and a line of one, at every step and never for
// the initial state.
TEST(RunResultFiles, PartialOutputOfThreeNodesAtEveryStep) {
  ModelDir d;
  ModelFiles f = seven_triangles(0);
  f.params = Params{.DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 3.0, .OUTPUT_NODES = {9, 2, 5}};
  write_model(d, f);
  ASSERT_EQ(d.run().status, 0);
  const auto listing = lines_of(d.read("listing.out"));
  const std::vector<std::string> block = {"", "", " PARTIAL OUTPUT", "  NODE  POTENTIAL  NODE  POTENTIAL ",
                                          "     9  2.000E+00     2  9.000E+00", "     5  6.000E+00"};
  int at = 0, blocks = 0;
  while ((at = find_line(listing, " PARTIAL OUTPUT", at + 1)) > 0) {
    expect_block(listing, at - 2, block, 0.0, "partial output " + std::to_string(++blocks));
    // It follows the step's cumulative volumes.
    EXPECT_EQ(listing[at - 4], " DIRICHLET NODES: CUM. IN. VOL. CUM. OUT. VOL.");
  }
  EXPECT_EQ(blocks, 3);
}

}  // namespace
