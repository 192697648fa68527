// The terms of unconfined layers on two triangles worked out by hand: an
// unconfined one (zone 1: SY = 0.2, storage coefficient 0.01 above its top,
// layer thickness 2) and a confined one (zone 2: storage 0.05), each of area
// 0.5, so that a node's share of either is 0.5 / 3.
#include <gtest/gtest.h>

#include <vector>

#include "common/views.hpp"
#include "discretization/discretization.hpp"

namespace aqx2d {
namespace {

// Nodes 1 (0,0), 2 (1,0), 3 (0,1), 4 (1,1); triangle 1 = (1, 2, 3) in zone 1,
// triangle 2 = (2, 4, 3) in zone 2; node 4 belongs to the confined triangle only.
struct TwoTriangles {
  std::vector<Int> ELEMENT_NODES{0, 1, 2, 3, 1, 2, 4, 3, 2};
  std::vector<Real> X{0.0, 0.0, 1.0, 0.0, 1.0};
  std::vector<Real> Y{0.0, 0.0, 0.0, 1.0, 1.0};
  std::vector<Real> AREA{0.0, 0.5, 0.5};
  std::vector<Real> THICKNESS{0.0, 2.0, 3.0};
  std::vector<Real> SPECIFIC_YIELD{0.0, 0.2, 0.0};
  std::vector<Real> SPECIFIC_STORAGE{0.0, 0.01, 0.05};
  std::vector<Real> BOTTOM{0.0, 0.0, 1.0, 0.5, 0.0};
  UnconfinedMesh layer() const {
    return {MeshView{4, 2, ELEMENT_NODES, X, Y}, AREA, THICKNESS, SPECIFIC_YIELD, SPECIFIC_STORAGE, BOTTOM, 0.1};
  }
};

constexpr double SHARE = 0.5 / 3.0;

TEST(UnconfinedTerms, SaturatedThicknessIsTheMeanOfTheClampedNodeThicknesses) {
  const TwoTriangles t;
  // Node 1 stands 1.5 above its bottom, node 2 0.05 (below the minimum 0.1), node 3 2.5 (above the top 2).
  const std::vector<Real> heads{0.0, 1.5, 1.05, 3.0, 7.0};
  std::vector<Real> saturated(3, -1.0);
  SATURATED_THICKNESS(t.layer(), heads, saturated);
  EXPECT_DOUBLE_EQ(saturated[1], (1.5 + 0.1 + 2.0) / 3.0);
  EXPECT_EQ(saturated[2], 3.0) << "a confined triangle keeps its thickness";
}

TEST(UnconfinedTerms, StoredWaterItsChangeAndItsSlopeAtTheIterate) {
  const TwoTriangles t;
  const std::vector<Real> old_heads{0.0, 1.0, 0.9, 2.0, 4.0};
  const std::vector<Real> iterate{0.0, 1.5, 1.05, 3.0, 5.0};
  std::vector<Real> capacity(5, -1.0), change(5, -1.0);
  UNCONFINED_STORAGE_TERMS(t.layer(), iterate, old_heads, capacity, change);
  // Node 1: 0.2 (1.5 - 1.0); node 2 was dry (0.9 below its bottom 1): 0.2 x 0.05 now;
  // node 3: 0.2 x 2 + 0.01 x 0.5 above the top, against 0.2 x 1.5; node 4: no unconfined triangle.
  EXPECT_NEAR(change[1], SHARE * 0.1, 1e-15);
  EXPECT_NEAR(change[2], SHARE * 0.01, 1e-15);
  EXPECT_NEAR(change[3], SHARE * 0.105, 1e-15);
  EXPECT_EQ(change[4], 0.0);
  EXPECT_NEAR(capacity[1], SHARE * 0.2, 1e-15);
  EXPECT_NEAR(capacity[2], SHARE * 0.2, 1e-15);
  EXPECT_NEAR(capacity[3], SHARE * 0.01, 1e-15) << "above the top the slope is the storage coefficient";
  EXPECT_EQ(capacity[4], 0.0);
  // Below its bottom a node stores nothing and its slope is 0.
  const std::vector<Real> drier{0.0, 1.5, 0.8, 3.0, 5.0};
  UNCONFINED_STORAGE_TERMS(t.layer(), drier, old_heads, capacity, change);
  EXPECT_EQ(change[2], 0.0);
  EXPECT_EQ(capacity[2], 0.0);

  // The balance's storage change adds the confined triangle's 0.05 times the head changes of its nodes.
  EXPECT_NEAR(UNCONFINED_STORAGE_CHANGE(t.layer(), iterate, old_heads),
              SHARE * (0.1 + 0.01 + 0.105) + SHARE * 0.05 * ((1.05 - 0.9) + (5.0 - 4.0) + (3.0 - 2.0)), 1e-15);
}

TEST(UnconfinedTerms, StorageInTheSystemReleasesExactlyTheChangeOnceSettled) {
  // One row of a system of four: the diagonal gains CAPACITY / DELTAT and the right-hand side
  // (CAPACITY ITERATE - CHANGE) / DELTAT, so that at HEADS = ITERATE the row holds CHANGE / DELTAT.
  const std::vector<Int> row_start{0, 1, 2, 3, 4, 5};
  const std::vector<Int> columns{0, 1, 2, 3, 4};
  const MatrixPattern pattern{4, 4, RowStarts(row_start), ColumnIndices(columns)};
  std::vector<Real> lhs{0.0, 1.0, 1.0, 1.0, 1.0}, rhs{0.0, 0.0, 0.0, 0.0, 0.0};
  const std::vector<Real> iterate{0.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<Real> capacity{0.0, 0.5, 0.0, 0.25, 0.0};
  const std::vector<Real> change{0.0, 0.125, -0.5, 0.0, 0.0};
  ADD_UNCONFINED_STORAGE(pattern, 2.0, iterate, capacity, change, lhs, rhs);
  EXPECT_EQ(lhs[1], 1.25);
  EXPECT_EQ(rhs[1], (0.5 * 2.0 - 0.125) / 2.0);
  EXPECT_EQ(lhs[2], 1.0);
  EXPECT_EQ(rhs[2], 0.25) << "a node that dried releases its water with no slope";
  EXPECT_EQ(lhs[3], 1.125);
  EXPECT_EQ(rhs[3], 0.5);
  EXPECT_EQ(lhs[4], 1.0);
  EXPECT_EQ(rhs[4], 0.0);
}

TEST(UnconfinedTerms, DryNodesAndTheStopAtTheBottom) {
  const TwoTriangles t;
  std::vector<Int> dry(5, -1);
  // Node 2 at its bottom (1.0) is dry; node 4 is far below the 0 of the BOTTOM array but in no unconfined triangle.
  EXPECT_EQ(MARK_DRY_NODES(t.layer(), std::vector<Real>{0.0, 1.5, 1.0, 0.6, -9.0}, dry), 1);
  EXPECT_EQ(dry, (std::vector<Int>{-1, 0, 1, 0, 0})) << "entry 0 is not a node";

  // Node 2 crosses its bottom downwards and node 3 upwards: both stop there; node 1 stays wet, node 4 is
  // not a node of an unconfined triangle.
  const std::vector<Real> iterate{0.0, 1.5, 1.05, 0.4, 1.0};
  std::vector<Real> heads{0.0, 0.5, 0.95, 0.6, -1.0};
  EXPECT_EQ(STOP_AT_THE_BOTTOM(t.layer(), iterate, heads, dry), 2);
  EXPECT_EQ(heads, (std::vector<Real>{0.0, 0.5, 1.0, 0.5, -1.0}));
  // From the bottom itself a node may go down (it counts as off the side its storage assumed) or up.
  std::vector<Real> from_bottom{0.0, 0.5, 0.9, 0.7, -1.0};
  EXPECT_EQ(STOP_AT_THE_BOTTOM(t.layer(), std::vector<Real>{0.0, 0.5, 1.0, 0.5, 1.0}, from_bottom, dry), 1);
  EXPECT_EQ(from_bottom, (std::vector<Real>{0.0, 0.5, 0.9, 0.7, -1.0}));
}

TEST(UnconfinedTerms, LargestHeadChangeAndRelaxation) {
  const std::vector<Real> iterate{0.0, 1.0, 2.0, 3.0};
  std::vector<Real> heads{0.0, 1.5, 1.0, 3.25};
  EXPECT_EQ(LARGEST_HEAD_CHANGE(3, heads, iterate), 1.0);
  RELAX_ITERATE(3, 0.5, iterate, heads);
  EXPECT_EQ(heads, (std::vector<Real>{0.0, 1.25, 1.5, 3.125}));
  RELAX_ITERATE(3, 1.0, iterate, heads);
  EXPECT_EQ(heads, (std::vector<Real>{0.0, 1.25, 1.5, 3.125})) << "a factor of 1 leaves the heads as solved";
}

}  // namespace
}  // namespace aqx2d
