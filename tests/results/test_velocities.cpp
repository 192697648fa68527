// Element velocities from the head gradient, and their plain means at the nodes.
#include <gtest/gtest.h>

#include <vector>

#include "results/results.hpp"

namespace aqx2d {
namespace {

// One triangle with its geometry worked out by hand: b_i = (y_j - y_k)/2,
// c_i = (x_k - x_j)/2 over the cyclic triples, the unsigned inverse area and
// the orientation sign.
struct OneTriangle {
  std::vector<Int> nodes;  // ELEMENT_NODES with the zone
  std::vector<Real> b, c, inverse_area;
  std::vector<Int> sign;
};

// The unit right triangle (0,0), (1,0), (0,1), counterclockwise, in zone `zone`.
OneTriangle counterclockwise(Int zone) {
  return {{0, 1, 2, 3, zone}, {0, -0.5, 0.5, 0.0}, {0, -0.5, 0.0, 0.5}, {0, 2.0}, {0, 1}};
}
// The same triangle listed clockwise: (0,0), (0,1), (1,0).
OneTriangle clockwise(Int zone) {
  return {{0, 1, 2, 3, zone}, {0, 0.5, 0.0, -0.5}, {0, 0.5, -0.5, 0.0}, {0, 2.0}, {0, -1}};
}

TEST(ElementVelocities, DarcyVelocityOfOneTriangle) {
  // Zone 1 is a decoy; the triangle lies in zone 2 with KX = 2, KY = 3.
  const std::vector<Real> kx{0, 100.0, 2.0}, ky{0, 200.0, 3.0};
  struct Case {
    const char* what;
    OneTriangle t;
    std::vector<Real> heads;  // at the local nodes in listing order
    Real vx, vy;
  };
  const std::vector<Case> cases = {
      {"head rising in x, counterclockwise", counterclockwise(2), {0, 0.0, 1.0, 0.0}, -2.0, 0.0},
      {"head rising in x, clockwise", clockwise(2), {0, 0.0, 0.0, 1.0}, -2.0, 0.0},
      {"h = 3x + 5y, counterclockwise", counterclockwise(2), {0, 0.0, 3.0, 5.0}, -6.0, -15.0},
      {"h = 3x + 5y, clockwise", clockwise(2), {0, 0.0, 5.0, 3.0}, -6.0, -15.0},
      {"h = 4 - y, flow towards +y", counterclockwise(2), {0, 4.0, 4.0, 3.0}, 0.0, 3.0},
      {"uniform head", clockwise(2), {0, 7.25, 7.25, 7.25}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Real> vx{0, 99.0}, vy{0, 99.0};
    ELEMENT_VELOCITIES({3, 1, c.t.nodes, {}, {}}, {{}, c.t.inverse_area, c.t.sign, c.t.b, c.t.c, {}, {}, {}},
                       {kx, ky, {}, {}}, c.heads, vx, vy);
    EXPECT_EQ(vx[1], c.vx);
    EXPECT_EQ(vy[1], c.vy);
  }
}

TEST(ElementVelocities, EachTriangleUsesItsOwnNodesAndZone) {
  // Two unit triangles sharing the edge 2-3: (0,0),(1,0),(0,1) in zone 1 and
  // (1,0),(1,1),(0,1) in zone 2, with h = x + 2y at the four nodes.
  //   triangle 2: b = ((1-1)/2, (1-0)/2, (0-1)/2) = (0, 0.5, -0.5)
  //               c = ((0-1)/2, (1-0)/2, (1-1)/2) = (-0.5, 0.5, 0)
  const std::vector<Int> nodes{0, 1, 2, 3, 1, 2, 4, 3, 2};
  const std::vector<Real> b{0, -0.5, 0.5, 0.0, 0.0, 0.5, -0.5};
  const std::vector<Real> c{0, -0.5, 0.0, 0.5, -0.5, 0.5, 0.0};
  const std::vector<Real> inverse_area{0, 2.0, 2.0};
  const std::vector<Int> sign{0, 1, 1};
  const std::vector<Real> heads{0, 0.0, 1.0, 2.0, 3.0};
  const std::vector<Real> kx{0, 1.0, 10.0}, ky{0, 2.0, 20.0};
  std::vector<Real> vx(3, 0.0), vy(3, 0.0);
  ELEMENT_VELOCITIES({4, 2, nodes, {}, {}}, {{}, inverse_area, sign, b, c, {}, {}, {}}, {kx, ky, {}, {}}, heads, vx, vy);
  EXPECT_EQ(vx[1], -1.0);
  EXPECT_EQ(vy[1], -4.0);
  EXPECT_EQ(vx[2], -10.0);
  EXPECT_EQ(vy[2], -40.0);
}

TEST(NodalVelocities, PlainMeanOverTheTrianglesAtEachNode) {
  // Triangles (1,2,3) and (2,4,3): nodes 2 and 3 are shared, 1 and 4 are not.
  // The outputs start with stale values that must not survive.
  const std::vector<Int> nodes{0, 1, 2, 3, 1, 2, 4, 3, 1};
  const std::vector<Int> per_node{0, 1, 2, 2, 1};
  const std::vector<Real> evx{0, 1.0, 3.0}, evy{0, 10.0, -20.0};
  std::vector<Real> nvx{0, 5, 5, 5, 5}, nvy{0, 5, 5, 5, 5};
  NODAL_VELOCITIES({4, 2, nodes, {}, {}}, per_node, evx, evy, nvx, nvy);
  EXPECT_EQ(nvx, (std::vector<Real>{0, 1.0, 2.0, 2.0, 3.0}));
  EXPECT_EQ(nvy, (std::vector<Real>{0, 10.0, -5.0, -5.0, -20.0}));
}

TEST(NodalVelocities, SumsInTriangleOrderThenOneDivision) {
  // Node 1 lies in three triangles with 0.1, 0.2 and 0.3: (0.1 + 0.2) + 0.3
  // divided by 3 is 0.20000000000000004; the reverse order of the sum gives
  // 0.19999999999999998 and a mean of thirds 0.2.
  const std::vector<Int> nodes{0, 1, 2, 3, 1, 1, 3, 4, 1, 1, 4, 2, 1};
  const std::vector<Int> per_node{0, 3, 2, 2, 2};
  const std::vector<Real> evx{0, 0.1, 0.2, 0.3}, evy{0, 0.0, 0.0, 0.0};
  std::vector<Real> nvx(5, 0.0), nvy(5, 0.0);
  NODAL_VELOCITIES({4, 3, nodes, {}, {}}, per_node, evx, evy, nvx, nvy);
  EXPECT_EQ(nvx[1], ((0.1 + 0.2) + 0.3) / 3.0);
  EXPECT_EQ(nvx[1], 0.20000000000000004);
  EXPECT_EQ(nvx[2], (0.1 + 0.3) / 2.0);
}

}  // namespace
}  // namespace aqx2d
