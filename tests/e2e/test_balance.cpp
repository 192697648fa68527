// The water balance of whole runs on the unit triangle, where the heads, the
// Dirichlet fluxes and every volume can be worked out by hand: the flux
// tables, balance lines and cumulative lines on the listing, the two
// per-step logs, and the heads that the time weighting and the storage form
// give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace {

using namespace aqx2d::testing;

// One step's balance as the listing shows it.
struct StepBalance {
  double curr_in, curr_out, prev_in, prev_out;   // Dirichlet sums (Neumann ones are 0)
  double vol_in, vol_out, storage, error, relative;
  double cum_in, cum_out;
};

std::string flux_row(const char* label, double a, double b, double c, double d) {
  return std::string(label) + "  " + e(a, 15, 6) + "  " + e(b, 15, 6) + "  " + e(c, 15, 6) + "  " + e(d, 15, 6);
}

std::vector<std::string> balance_block(double cin, double cout, double pin, double pout, double nin, double nout,
                                       double pnin, double pnout, double vin, double vout, double vnin,
                                       double vnout, double total_in, double total_out, const std::string& tail) {
  return {"",
          "  BOUNDARY CONDITION INFLOWS AND OUTFLOWS",
          "             DIRICH. INFLOW  DIRICH. OUTFLOW   NEUMANN INFLOW  NEUMANN OUTFLOW",
          flux_row(" CURR FLUX", cin, cout, nin, nout),
          flux_row(" PREV FLUX", pin, pout, pnin, pnout),
          flux_row(" VOLUME   ", vin, vout, vnin, vnout),
          "",
          "  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%",
          " " + e(total_in, 12, 5) + "  " + e(total_out, 12, 5) + tail};
}

// All three nodes of the unit triangle are Dirichlet nodes whose heads rise
// as h = t from an initial 0, in steps of 1. Unit conductivity; specific
// storage 6 with the lumped form makes the storage matrix the identity
// (area 0.5 * 6 / 3 = 1 per node) and each node's area share times its
// storage 1, so the storage change is 3 per step. The conductance matrix
// annihilates a uniform head, so the residual at each node is the storage
// term alone, 1, and the recovered flux is (1 - (1 - TETAF) * previous) / TETAF.
TEST(RunBalance, DirichletFluxesAndVolumesOfRisingHeads) {
  struct Case {
    double tetaf;
    std::vector<StepBalance> steps;
    double cum_abs, cum_rel;
  };
  const Case cases[] = {
      // TETAF = 1: flux 1 at each node in every step; the first step's volume
      // has no previous flux, so half of the storage is missing from it.
      {1.0,
       {{3, 0, 0, 0, 1.5, 0, 3, -1.5, -100.0, 1.5, 0},
        {3, 0, 3, 0, 3.0, 0, 3, 0.0, 0.0, 4.5, 0},
        {3, 0, 3, 0, 3.0, 0, 3, 0.0, 0.0, 7.5, 0}},
       1.5, 20.0},
      // TETAF = 0.5: the recovered fluxes swing 2, 0, 2 per node; every
      // trapezoid of the step volume closes the balance.
      {0.5,
       {{6, 0, 0, 0, 3.0, 0, 3, 0.0, 0.0, 3.0, 0},
        {0, 0, 6, 0, 3.0, 0, 3, 0.0, 0.0, 6.0, 0},
        {6, 0, 0, 0, 3.0, 0, 3, 0.0, 0.0, 9.0, 0}},
       0.0, 0.0},
      // TETAF = 0: no recovery; only storage enters, and with no inflow the
      // relative errors are written as 0.0.
      {0.0,
       {{0, 0, 0, 0, 0.0, 0, 3, -3.0, 0.0, 0.0, 0},
        {0, 0, 0, 0, 0.0, 0, 3, -3.0, 0.0, 0.0, 0},
        {0, 0, 0, 0, 0.0, 0, 3, -3.0, 0.0, 0.0, 0}},
       9.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TETAF = " + num(c.tetaf));
    ModelDir d;
    ModelFiles f;
    f.params = Params{.TETAF = c.tetaf, .LUMP = 1, .DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 3.0};
    f.mesh = unit_triangle();
    f.zones = {{1.0, 1.0, 6.0}};
    f.heads = uniform_text(0.0);
    f.dirichlet = Series{{1, 2, 3}, {{0.0, {0, 0, 0}}, {10.0, {10, 10, 10}}}, ""};
    f.neumann = Series{{}, {{0.0, {}}}, ""};
    write_model(d, f);
    const auto run = d.run();
    ASSERT_EQ(run.status, 0) << run.err;

    const auto listing = lines_of(d.read("listing.out"));
    const auto balance_log = lines_of(d.read("balance.out"));
    const auto flux_log = lines_of(d.read("flux.out"));
    ASSERT_EQ(balance_log.size(), 4u);
    ASSERT_EQ(flux_log.size(), 4u);
    int at = 0;
    for (int s = 0; s < 3; ++s) {
      const StepBalance& b = c.steps[s];
      at = find_line(listing, "  ITER    RESIDUAL    REAL RESIDUAL", at) + 2;  // past the solver line
      ASSERT_GT(at, 1);
      auto expected = balance_block(b.curr_in, b.curr_out, b.prev_in, b.prev_out, 0, 0, 0, 0, b.vol_in, b.vol_out,
                                    0, 0, b.vol_in, b.vol_out,
                                    "  " + e(b.storage, 12, 5) + " | " + blanks(4) + e(b.error, 12, 5) + blanks(8) +
                                        e(b.relative, 12, 5));
      expected.insert(expected.end(), {"", " DIRICHLET NODES: CUM. IN. VOL. CUM. OUT. VOL.",
                                       blanks(16) + e(b.cum_in, 14, 4) + e(b.cum_out, 14, 4)});
      expect_block(listing, at, expected, 0.0, "step " + std::to_string(s + 1));

      const std::string step = i(s + 1, 6);
      EXPECT_EQ(balance_log[s + 1].substr(0, 30), step + e(1.0, 12, 4) + e(s + 1.0, 12, 4));
      EXPECT_EQ(balance_log[s + 1].substr(41), e(b.error, 12, 4) + e(b.relative, 12, 4));
      EXPECT_EQ(flux_log[s + 1], step + e(1.0, 11, 3) + e(s + 1.0, 11, 3) + blanks(11) +
                                     e(b.curr_out + b.curr_in, 13, 5) + blanks(11) + e(0.0, 13, 5));
    }
    // The cumulative lines stand just before the run report.
    const int report = int(listing.size()) - int(run_report_lines(3, -1).size());
    expect_block(listing, report - 4,
                 {"", "", "  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE ERROR : " + e(c.cum_abs, 12, 5),
                  "  CUMULATIVE (TOTAL) RELATIVE MASS BALANCE ERROR : " + e(c.cum_rel, 12, 5) + " %"},
                 0.0, "cumulative lines");
    expect_block(listing, report, run_report_lines(3, -1), 0.0, "run report");
  }
}

// The unit triangle with no Dirichlet node and a constant flux of 3 into
// node 1; specific storage 6, steps of 1. The first step applies half the
// flux. With lumped storage M = I, so (I + TETAF K) h1 = 1.5 e1 gives
// h = (0.9, 0.3, 0.3) for TETAF = 1; the consistent M = (1/4)[2 1 1; 1 2 1;
// 1 1 2] and the other weights follow the same way (worked in the table).
// The conductance matrix sums to zero over each column and every storage
// matrix column sums to 1, so the storage change equals the flux applied in
// the step: 1.5, then 3.
TEST(RunBalance, FirstStepHalvesTheNeumannFluxWhateverTheWeightAndStorageForm) {
  struct Case {
    double tetaf;
    int lump;
    double h1[3];  // heads after step 1
    double h2[3];  // heads after step 2
  };
  const Case cases[] = {
      {1.0, 1, {0.9, 0.3, 0.3}, {2.46, 1.02, 1.02}},
      {1.0, 0, {15.0 / 14, 3.0 / 14, 3.0 / 14}, {267.0 / 98, 87.0 / 98, 87.0 / 98}},
      {0.5, 1, {15.0 / 14, 3.0 / 14, 3.0 / 14}, {267.0 / 98, 87.0 / 98, 87.0 / 98}},
      {0.0, 1, {1.5, 0.0, 0.0}, {3.0, 0.75, 0.75}},
      {0.0, 0, {4.5, -1.5, -1.5}, {-10.5, 7.5, 7.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TETAF = " + num(c.tetaf) + ", LUMP = " + std::to_string(c.lump));
    ModelDir d;
    ModelFiles f;
    f.params = Params{.TETAF = c.tetaf,
                      .LUMP = c.lump,
                      .DELTAT = 1.0,
                      .DTMAX = 1.0,
                      .TMAX = 2.0,
                      .IPRT = 1,
                      .OUTPUT_TIMES = {1.0, 2.0}};
    f.mesh = unit_triangle();
    f.zones = {{1.0, 1.0, 6.0}};
    f.heads = uniform_text(0.0);
    f.dirichlet = Series{{}, {{0.0, {}}}, ""};
    f.neumann = Series{{1}, {{0.0, {3.0}}}, ""};
    write_model(d, f);
    const auto run = d.run();
    ASSERT_EQ(run.status, 0) << run.err;

    const auto heads = lines_of(d.read("heads.out"));
    ASSERT_EQ(heads.size(), 16u);
    const double x[3] = {0, 1, 0}, y[3] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(heads[5 + k], e(x[k], 15, 6) + e(y[k], 15, 6) + e(c.h1[k], 15, 6)) << "step 1, node " << k + 1;
      EXPECT_EQ(heads[9 + k], e(x[k], 15, 6) + e(y[k], 15, 6) + e(c.h2[k], 15, 6)) << "step 2, node " << k + 1;
    }

    const auto listing = lines_of(d.read("listing.out"));
    const std::string noise = "????????????";
    int at = find_line(listing, "  ITER    RESIDUAL    REAL RESIDUAL") + 2;
    expect_block(listing, at,
                 balance_block(0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1.5, 0, 1.5, 0,
                               "   1.50000E+00 |     " + noise + "        " + noise),
                 1e-9, "step 1");
    at = find_line(listing, "  ITER    RESIDUAL    REAL RESIDUAL", at) + 2;
    expect_block(listing, at,
                 balance_block(0, 0, 0, 0, 3, 0, 3, 0, 0, 0, 3, 0, 3, 0,
                               "   3.00000E+00 |     " + noise + "        " + noise),
                 1e-9, "step 2");
    const auto flux_log = lines_of(d.read("flux.out"));
    ASSERT_EQ(flux_log.size(), 3u);
    EXPECT_EQ(flux_log[1].substr(28), blanks(11) + e(0.0, 13, 5) + blanks(11) + e(3.0, 13, 5));
  }
}

}  // namespace
