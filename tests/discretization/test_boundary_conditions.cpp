// The Dirichlet penalty with its exact restoration, and the Neumann fluxes.
#include <gtest/gtest.h>

#include <vector>

#include "discretization/discretization.hpp"

namespace aqx2d {
namespace {

// A 4-node system on the pattern 1 2 3 4 | 2 3 | 3 4 | 4 with distinct values.
struct Fixture {
  // Arrays count from 1, with slot 0 as padding. Each row opens with its diagonal, so the
  // diagonals sit at terms 1, 5, 7 and 9 and hold 4.5, 3.5, 2.25 and 1.75; the closing 10 is one
  // past the last term.
  std::vector<Int> row_start{0, 1, 5, 7, 9, 10};
  std::vector<Real> lhs{0.0, 4.5, -1.25, -0.75, -2.0, 3.5, -0.5, 2.25, -0.125, 1.75};
  std::vector<Real> rhs{0.0, 0.1, 0.2, 0.3, 0.4};
  std::vector<Real> head{0.0, 11.0, 12.0, 13.0, 14.0};
  MatrixPattern pattern() const { return {4, 9, RowStarts(row_start), {}}; }  // the boundary rows need the row starts only
};

BoundaryConditions conditions(const std::vector<Int>& dn, const std::vector<Real>& dv, const std::vector<Int>& nn,
                              const std::vector<Real>& nv) {
  // Slot 0 of each list is padding, so the count is the size less one: {0} means no nodes, while
  // an empty vector would give -1.
  return {Int(dn.size()) - 1, dn, dv, Int(nn.size()) - 1, nn, nv};
}

void apply(Fixture& f, Int nstep, const std::vector<Int>& dn, const std::vector<Real>& dv, std::vector<Real>& saved,
           const std::vector<Int>& nn, const std::vector<Real>& nv) {
  // One slot for each Dirichlet entry plus the padding; a slot still at -1.0 afterwards was not
  // written.
  saved.assign(dn.size(), -1.0);
  APPLY_BOUNDARY_CONDITIONS(conditions(dn, dv, nn, nv), nstep, f.pattern(), f.lhs, f.rhs, saved, BIG_NUMBER);
}

TEST(ApplyBoundaryConditions, DirichletPenaltyOnTheDiagonalOnly) {
  Fixture f;
  const Fixture before;
  std::vector<Real> saved;
  // Node 3 is listed before node 1, and the saved diagonals follow the list, not the node order:
  // 2.25 from lhs[7] lands in slot 1 and 4.5 from lhs[1] in slot 2.
  apply(f, 3, {0, 3, 1}, {0.0, 2.0, 0.0}, saved, {0}, {0.0});
  EXPECT_DOUBLE_EQ(f.rhs[3], 2.0 * 1.7e29);
  EXPECT_EQ(f.rhs[1], 0.0);  // a zero head gives a zero right-hand side
  EXPECT_EQ(f.rhs[2], before.rhs[2]);
  EXPECT_EQ(f.rhs[4], before.rhs[4]);
  EXPECT_DOUBLE_EQ(f.lhs[7], 1.7e29);
  EXPECT_DOUBLE_EQ(f.lhs[1], 1.7e29);
  // The diagonals began as 4.5 and 2.25 yet end up equal. Near 1.7e29 neighbouring doubles lie
  // about 3.5e13 apart, so subtracting the penalty could not bring the old value back; it has to
  // be saved beforehand.
  EXPECT_EQ(f.lhs[1], f.lhs[7]);
  EXPECT_EQ(saved, (std::vector<Real>{-1.0, 2.25, 4.5}));
  for (std::size_t k : {2u, 3u, 4u, 5u, 6u, 8u, 9u}) EXPECT_EQ(f.lhs[k], before.lhs[k]) << "term " << k;
}

TEST(ApplyBoundaryConditions, NeumannFluxIsHalvedInTheFirstStepOnly) {
  struct Case {
    Int nstep;
    Real added;
  };
  // The flux is 2.0, and only NSTEP equal to 1 halves it. Steps 0 and -1 take the full value, so a
  // condition such as NSTEP <= 1 would fail here.
  for (const Case c : {Case{1, 1.0}, Case{2, 2.0}, Case{-1, 2.0}, Case{0, 2.0}, Case{17, 2.0}}) {
    SCOPED_TRACE(::testing::Message() << "NSTEP " << c.nstep);
    Fixture f;
    const Fixture before;
    std::vector<Real> saved;
    apply(f, c.nstep, {0}, {0.0}, saved, {0, 2}, {0.0, 2.0});
    EXPECT_EQ(f.rhs[2], before.rhs[2] + c.added);
    EXPECT_EQ(f.lhs, before.lhs);
  }
}

TEST(ApplyBoundaryConditions, NodeListedTwiceAmongNeumannNodesGetsBothValues) {
  Fixture f;
  std::vector<Real> saved;
  apply(f, 2, {0}, {0.0}, saved, {0, 4, 1, 4}, {0.0, 1.5, -3.0, 0.25});
  // The expected sum is grouped in list order, as the comparison is exact.
  EXPECT_EQ(f.rhs[4], (0.4 + 1.5) + 0.25);
  EXPECT_EQ(f.rhs[1], 0.1 + -3.0);
}

TEST(ApplyBoundaryConditions, NothingToApplyLeavesTheSystemUntouched) {
  Fixture f;
  const Fixture before;
  std::vector<Real> saved;
  apply(f, 1, {0}, {0.0}, saved, {0}, {0.0});
  RESTORE_DIRICHLET_ROWS(conditions({0}, {0.0}, {0}, {0.0}), f.pattern(), saved, f.lhs, f.head);
  EXPECT_EQ(f.lhs, before.lhs);
  EXPECT_EQ(f.rhs, before.rhs);
  EXPECT_EQ(f.head, before.head);
}

TEST(RestoreDirichletRows, GivesBackTheMatrixExactlyAndTheHeadsExactly) {
  struct Case {
    const char* name;
    std::vector<Int> dirichlet_nodes;
    std::vector<Real> dirichlet_values;
    std::vector<Int> neumann_nodes;
    std::vector<Real> neumann_values;
    std::vector<Real> heads;  // expected HEAD_NEW(1..4) after the restoration
  };
  const std::vector<Case> cases = {
      {"two nodes", {0, 4, 2}, {0.0, 0.3, -7.5}, {0}, {0.0}, {0.0, 11.0, -7.5, 13.0, 0.3}},
      {"a zero head", {0, 1}, {0.0, 0.0}, {0}, {0.0}, {0.0, 0.0, 12.0, 13.0, 14.0}},
      {"a node with both conditions", {0, 3}, {0.0, 1.0 / 3.0}, {0, 3}, {0.0, 5.0},
       {0.0, 11.0, 12.0, 1.0 / 3.0, 14.0}},
      {"every node", {0, 1, 2, 3, 4}, {0.0, 0.1, 0.2, 0.3, 0.4}, {0}, {0.0}, {0.0, 0.1, 0.2, 0.3, 0.4}},
      // A repeated node: the diagonal its first entry saved comes back.
      {"a node listed twice", {0, 2, 2}, {0.0, 6.0, 6.0}, {0}, {0.0}, {0.0, 11.0, 6.0, 13.0, 14.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const Fixture before;
    std::vector<Real> saved;
    apply(f, 2, c.dirichlet_nodes, c.dirichlet_values, saved, c.neumann_nodes, c.neumann_values);
    // If the penalty had changed nothing, the equality after the restoration would prove nothing.
    EXPECT_NE(f.lhs, before.lhs);
    const std::vector<Real> penalised_rhs = f.rhs;
    RESTORE_DIRICHLET_ROWS(conditions(c.dirichlet_nodes, c.dirichlet_values, c.neumann_nodes, c.neumann_values),
                           f.pattern(), saved, f.lhs, f.head);
    EXPECT_EQ(f.lhs, before.lhs);  // term by term, exactly
    // Listed nodes hold their prescribed head to the last bit, and the others keep the fixture's
    // 11.0 to 14.0.
    EXPECT_EQ(f.head, c.heads);
    EXPECT_EQ(f.rhs, penalised_rhs);  // the right-hand side keeps the penalty
  }
}

}  // namespace
}  // namespace aqx2d
