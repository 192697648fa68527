// The balance with every term of the extension, worked out by hand for two
// steps: a unit square of two triangles whose zone conducts nothing, so that
// each node is a reservoir of its own, S A (h1 - h0) / DELTAT = TETAF q1 +
// (1 - TETAF) q0 + its recharge, which a line of arithmetic solves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/extension_support.hpp"

namespace {

using namespace aqx2d::testing;

// Nodes 1 (0,0), 2 (1,0), 3 (1,1), 4 (0,1); triangles (1,2,3) and (1,3,4),
// areas 1/2, so the nodal areas are 1/3, 1/6, 1/3, 1/6. S = 0.5, lumped:
// the nodal storages M = S A are 1/6, 1/12, 1/6, 1/12. Recharge 0.3 gives
// the nodes 0.1, 0.05, 0.1, 0.05 (0.3 in all), half of it in step 1.
// Crank-Nicolson, DELTAT = 1, two steps.
//   node 1: general head, C = 0.2, s = 5, group 1, h0 = 1
//   node 2: river, C = 0.01, stage 3, bottom 1, group 2, h0 = 0 (below the bottom)
//   node 3: drain, C = 5, elevation 2, group 2, h0 = 2.05 (above the drain)
//   node 4: recharge only, h0 = 0
struct Reservoir {
  double M, r;
};
const Reservoir NODE[5] = {{0, 0}, {1.0 / 6, 0.1}, {1.0 / 12, 0.05}, {1.0 / 6, 0.1}, {1.0 / 12, 0.05}};
constexpr double THETA = 0.5;

// One node's new head with the exchange C (s - h) taken at the new level
// (C = 0 for none), a fixed exchange q_fixed beside it, the old exchange q0
// and the share f of the recharge.
double solve(int n, double h0, double C, double s, double q_fixed, double q0, double f) {
  return (NODE[n].M * h0 + THETA * C * s + THETA * q_fixed + (1 - THETA) * q0 + f * NODE[n].r) /
         (NODE[n].M + THETA * C);
}

ExtendedModel all_four_kinds() {
  ExtendedModel x;
  ModelFiles& f = x.files;
  f.params = Params{.IPRT1 = 1, .TETAF = THETA, .LUMP = 1, .ITMXCG = 50, .TOLCG = 1e-15, .DELTAT = 1.0,
                    .DTMAX = 1.0, .TMAX = 2.0, .IPRT = 1};
  f.mesh.node(0.0, 0.0);
  f.mesh.node(1.0, 0.0);
  f.mesh.node(1.0, 1.0);
  f.mesh.node(0.0, 1.0);
  f.mesh.triangles = {{1, 2, 3, 1}, {1, 3, 4, 1}};
  f.zones = {{0.0, 0.0, 0.5}};
  f.heads = per_item_text({1.0, 0.0, 2.05, 0.0});
  f.dirichlet = Series{{}, {{0.0, {}}}, ""};
  f.neumann = Series{{}, {{0.0, {}}}, ""};
  x.head_dependent = head_dependent_text(
      5, {{1, 1, 1, 0.2, 0.0}, {2, 2, 2, 0.01, 1.0}, {3, 3, 2, 5.0, 0.0}}, {{0.0, {5.0, 3.0, 2.0}}});
  x.recharge = recharge_text({{0.0, {0.3}}});
  return x;
}

void expect_numbers(const std::string& line, const std::vector<double>& expected, double relative,
                    const std::string& what) {
  const std::vector<double> got = numbers_of(line);
  ASSERT_EQ(got.size(), expected.size()) << what << ": [" << line << "]";
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(got[k], expected[k], relative * std::fabs(expected[k]) + 1e-13) << what << ", value " << k + 1;
  }
}

TEST(ExtensionBudget, TwoStepsWithAllFourKindsByHand) {
  // Step 1. The drain's first solve, as a head-following drain, ends at
  // 1.975, below it: solved again as dry, 1.6. The river stays below its bottom.
  const double q0[4] = {0, 0.2 * (5 - 1.0), 0.01 * (3 - 1), 5 * (2 - 2.05)};
  const double h1[5] = {0, solve(1, 1.0, 0.2, 5, 0, q0[1], 0.5), solve(2, 0.0, 0, 0, 0.02, q0[2], 0.5),
                        solve(3, 2.05, 0, 0, 0, q0[3], 0.5), solve(4, 0.0, 0, 0, 0, 0, 0.5)};
  ASSERT_LT(solve(3, 2.05, 5, 2, 0, q0[3], 0.5), 2.0);
  ASSERT_LT(h1[3], 2.0);
  ASSERT_LT(h1[2], 1.0);
  const double q1[4] = {0, 0.2 * (5 - h1[1]), 0.02, 0.0};
  // Step 2. Both switch: the river rises above its bottom (dry guess 1.38),
  // the drain above its elevation (dry guess 2.2); solved again, both hold.
  const double h2[5] = {0, solve(1, h1[1], 0.2, 5, 0, q1[1], 1), solve(2, h1[2], 0.01, 3, 0, q1[2], 1),
                        solve(3, h1[3], 5, 2, 0, q1[3], 1), solve(4, h1[4], 0, 0, 0, 0, 1)};
  ASSERT_GT(solve(2, h1[2], 0, 0, 0.02, q1[2], 1), 1.0);
  ASSERT_GT(h2[2], 1.0);
  ASSERT_GT(solve(3, h1[3], 0, 0, 0, q1[3], 1), 2.0);
  ASSERT_GT(h2[3], 2.0);
  const double q2[4] = {0, 0.2 * (5 - h2[1]), 0.01 * (3 - h2[2]), 5 * (2 - h2[3])};
  ASSERT_LT(q2[1], 0.0) << "the general head takes water out in step 2";

  ModelDir d;
  write_extended_model(d, all_four_kinds());
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  for (int n = 1; n <= 4; ++n) EXPECT_NEAR(run.model->HEAD_NEW[n], h2[n], 1e-13) << "node " << n;
  EXPECT_EQ(run.model->OUTER.STEPS, 2);
  EXPECT_EQ(run.model->OUTER.TOTAL_OUTER_ITERATIONS, 4);

  // Rates (in, out) per column and step, the volumes of each step.
  const double storage1 = NODE[1].M * (h1[1] - 1) + NODE[2].M * h1[2] + NODE[3].M * (h1[3] - 2.05) + NODE[4].M * h1[4];
  const double storage2 = NODE[1].M * (h2[1] - h1[1]) + NODE[2].M * (h2[2] - h1[2]) + NODE[3].M * (h2[3] - h1[3]) +
                          NODE[4].M * (h2[4] - h1[4]);
  struct Step {
    std::vector<double> rate, prev, volume;
    double storage;
  };
  // RECH_IN RECH_OUT GHB_IN GHB_OUT RIV_IN RIV_OUT DRN_OUT
  const Step steps[2] = {
      {{0.3, 0, q1[1], 0, q1[2], 0, 0},
       {0, 0, q0[1], 0, q0[2], 0, q0[3]},
       {0.15, 0, THETA * q1[1] + (1 - THETA) * q0[1], 0, q1[2], 0, (1 - THETA) * q0[3]},
       storage1},
      {{0.3, 0, 0, q2[1], q2[2], 0, q2[3]},
       {0.3, 0, q1[1], 0, q1[2], 0, 0},
       {0.3, 0, (1 - THETA) * q1[1], THETA * q2[1], THETA * q2[2] + (1 - THETA) * q1[2], 0, THETA * q2[3]},
       storage2},
  };
  const auto listing = lines_of(d.read("listing.out"));
  int at = 0;
  for (int s = 0; s < 2; ++s) {
    const std::string what = "step " + std::to_string(s + 1);
    at = find_line(listing, "  EXTENSION INFLOWS AND OUTFLOWS", at + 1);
    ASSERT_GT(at, 0) << what;
    expect_numbers(listing[at + 2], steps[s].rate, 1e-6, what + ", CURR FLUX");
    expect_numbers(listing[at + 3], steps[s].prev, 1e-6, what + ", PREV FLUX");
    expect_numbers(listing[at + 4], steps[s].volume, 1e-6, what + ", VOLUME");
    double in = 0, out = 0;
    for (int c : {0, 2, 4}) in += steps[s].volume[std::size_t(c)];
    for (int c : {1, 3, 5, 6}) out += steps[s].volume[std::size_t(c)];
    // TOTAL I VOL, TOTAL O VOL, STOR CHNG VOL | ABS ERR, REL ERR%
    const std::vector<double> balance = numbers_of(listing[std::size_t(at + 7)]);
    ASSERT_EQ(balance.size(), 5u) << listing[std::size_t(at + 7)];
    EXPECT_NEAR(balance[0], in, 1e-5 * in) << what;
    EXPECT_NEAR(balance[1], out, 1e-5 * std::fabs(out)) << what;
    EXPECT_NEAR(balance[2], steps[s].storage, 1e-5 * steps[s].storage) << what;
    EXPECT_LT(std::fabs(balance[3]), 1e-14) << what << ": the balance closes";
  }
  EXPECT_EQ(count_lines(listing, "     OUTER ITERATION    1:       1 RIVER OR DRAIN NODES CHANGE STATE"), 1);
  EXPECT_EQ(count_lines(listing, "     OUTER ITERATION    1:       2 RIVER OR DRAIN NODES CHANGE STATE"), 1);
  EXPECT_EQ(count_lines(listing, "     OUTER ITERATION    2:       0 RIVER OR DRAIN NODES CHANGE STATE"), 2);

  // The budget log: TIME NSTEP, the seven kind columns and G1, G2 in and
  // out, then their cumulative volumes.
  const auto budget = lines_of(d.read("budget.out"));
  ASSERT_EQ(budget.size(), 3u);
  std::vector<double> cumulative(11, 0.0);
  for (int s = 0; s < 2; ++s) {
    const Step& st = steps[s];
    // G1 is the general head alone; G2 the river and the drain together.
    const std::vector<double> group_rates = {st.rate[2], st.rate[3], st.rate[4], st.rate[5] + st.rate[6]};
    const std::vector<double> group_volumes = {st.volume[2], st.volume[3], st.volume[4], st.volume[5] + st.volume[6]};
    std::vector<double> row = {double(s + 1), double(s + 1)};
    for (double v : st.rate) row.push_back(v);
    for (double v : group_rates) row.push_back(v);
    for (int c = 0; c < 7; ++c) cumulative[std::size_t(c)] += st.volume[std::size_t(c)];
    for (int c = 0; c < 4; ++c) cumulative[std::size_t(7 + c)] += group_volumes[std::size_t(c)];
    for (double v : cumulative) row.push_back(v);
    expect_numbers(budget[std::size_t(s + 1)], row, 1e-8, "budget log, step " + std::to_string(s + 1));
  }

  // The flux log: the net head-dependent flux and the net recharge after the Dirichlet and Neumann ones.
  const auto flux = lines_of(d.read("flux.out"));
  ASSERT_EQ(flux.size(), 3u);
  expect_numbers(flux[1], {1, 1, 1, 0, 0, q1[1] + q1[2] + q1[3], 0.3}, 1e-5, "flux log, step 1");
  expect_numbers(flux[2], {2, 1, 2, 0, 0, q2[1] + q2[2] + q2[3], 0.3}, 1e-5, "flux log, step 2");
}

// A model without aqx2d.ext writes none of the extension's records, and a
// model with an empty one adds only its echo title.
TEST(ExtensionBudget, RecordsOnlyForModelsThatUseThem) {
  ModelDir plain, empty;
  ExtendedModel x = all_four_kinds();
  x.files.zones = {{1.0, 1.0, 0.5}};
  x.files.dirichlet = Series{{1}, {{0.0, {1.0}}}, ""};
  write_model(plain, x.files);
  write_model(empty, x.files);
  empty.write("aqx2d.ext", "\n");
  ASSERT_EQ(plain.run().status, 0);
  ASSERT_EQ(empty.run().status, 0);
  const auto a = lines_of(plain.read("listing.out"));
  const auto b = lines_of(empty.read("listing.out"));
  EXPECT_EQ(find_line(a, "     EXTENSION INPUT (aqx2d.ext)"), -1);
  EXPECT_EQ(find_line(a, "  EXTENSION INFLOWS AND OUTFLOWS"), -1);
  EXPECT_GT(find_line(b, "     EXTENSION INPUT (aqx2d.ext)"), 0);
  EXPECT_FALSE(plain.exists("budget.out"));
  EXPECT_EQ(numbers_of(lines_of(plain.read("flux.out"))[1]).size(), 5u);
  EXPECT_EQ(numbers_of(lines_of(empty.read("flux.out"))[1]).size(), 7u);
}

}  // namespace
