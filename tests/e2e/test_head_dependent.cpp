// Head-dependent boundaries and recharge against exact solutions on a strip
// of unit cells (heads uniform across the strip, so the 1-D solutions hold
// at the nodes), the outer loop of the switching kinds, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/extension_support.hpp"

namespace {

using namespace aqx2d::testing;
using aqx2d::Model;

constexpr int CELLS = 10;
constexpr double L = CELLS;  // length of the strip; its width is 1
int bottom_node(int c) { return c + 1; }          // at x = c
int top_node(int c) { return CELLS + 2 + c; }     // at x = c

// A steady strip of transmissivity K (thickness 1), heads `h0` at first.
ModelFiles steady_strip(double K, double h0) {
  ModelFiles f;
  f.params = Params{.IPRT1 = 1, .ITMXCG = 400, .TOLCG = 1e-14, .DELTAT = 1.0e10, .IPRT = 1};
  f.mesh = strip(CELLS);
  f.zones = {{K, K, 1.0e-3}};
  f.heads = uniform_text(h0);
  f.neumann = Series{{}, {{0.0, {}}}, ""};
  return f;
}

Series fixed_heads_at(const std::vector<int>& columns, const std::vector<double>& heads) {
  Series s;
  std::vector<double> values;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    s.nodes.push_back(bottom_node(columns[k]));
    s.nodes.push_back(top_node(columns[k]));
    values.push_back(heads[k]);
    values.push_back(heads[k]);
  }
  s.records = {{0.0, values}};
  return s;
}

double total_flux(const Model& m) {
  double q = 0.0;
  for (int k = 1; k <= m.HEAD_DEPENDENT.NHD; ++k) q += m.HEAD_DEPENDENT.FLUX[k];
  return q;
}

void expect_heads(const Model& m, double (*exact)(double), double tolerance, const std::string& what) {
  for (int c = 0; c <= CELLS; ++c) {
    EXPECT_NEAR(m.HEAD_NEW[bottom_node(c)], exact(c), tolerance) << what << ", x = " << c;
    EXPECT_NEAR(m.HEAD_NEW[top_node(c)], exact(c), tolerance) << what << ", x = " << c << " (top row)";
  }
}

// (a) Between a fixed head h0 = 10 at x = 0 and a river of stage 14 at
// x = L (conductance 0.25 at each of its two nodes, bed bottom far below),
// T = 2: the river feeds Q = C (s - h_L) = T (h_L - h0) / L through the unit
// width, so h_L = (C s + T h0 / L) / (C + T / L) with C = 0.5 in all.
TEST(ExactSolutions, StripBetweenAFixedHeadAndARiver) {
  ModelDir d;
  ExtendedModel x;
  x.files = steady_strip(2.0, 10.0);
  x.files.dirichlet = fixed_heads_at({0}, {10.0});
  x.head_dependent = head_dependent_text(
      5, {{bottom_node(CELLS), 2, 1, 0.25, -100.0}, {top_node(CELLS), 2, 1, 0.25, -100.0}}, 14.0);
  write_extended_model(d, x);
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  static const double h_L = (0.5 * 14.0 + 2.0 * 10.0 / L) / (0.5 + 2.0 / L);
  expect_heads(*run.model, [](double xc) { return 10.0 + (h_L - 10.0) * xc / L; }, 1e-10 * h_L, "linear profile");
  EXPECT_NEAR(total_flux(*run.model), 0.5 * (14.0 - h_L), 1e-11);
  EXPECT_NEAR(run.model->DIRICHLET_FLUX[1] + run.model->DIRICHLET_FLUX[2], -0.5 * (14.0 - h_L), 1e-11);
  EXPECT_EQ(run.model->OUTER.TOTAL_OUTER_ITERATIONS, 1) << "a river above its bottom throughout: one solve";
}

// (b) Recharge R on the strip between two fixed heads h0: the mound
// h(x) = h0 + R x (L - x) / (2 T), exact at the nodes of the regular strip;
// the ends take R L / 2 each.
TEST(ExactSolutions, RechargeMoundBetweenTwoFixedHeads) {
  for (const double K : {1.0, 0.25}) {
    ModelDir d;
    ExtendedModel x;
    x.files = steady_strip(K, 5.0);
    x.files.dirichlet = fixed_heads_at({0, CELLS}, {5.0, 5.0});
    x.recharge = recharge_text({{0.0, {0.01}}});
    write_extended_model(d, x);
    const InProcessRun run = run_in_process(d);
    ASSERT_EQ(run.status, 0) << run.message;
    const Model& m = *run.model;
    for (int c = 0; c <= CELLS; ++c) {
      const double exact = 5.0 + 0.01 * c * (L - c) / (2.0 * K);
      EXPECT_NEAR(m.HEAD_NEW[bottom_node(c)], exact, 1e-11) << "K = " << K << ", x = " << c;
      EXPECT_NEAR(m.HEAD_NEW[top_node(c)], exact, 1e-11) << "K = " << K << ", x = " << c;
    }
    double dirichlet = 0.0;
    for (int k = 1; k <= m.NP; ++k) dirichlet += m.DIRICHLET_FLUX[k];
    EXPECT_NEAR(dirichlet, -0.01 * L, 1e-12) << "the ends take all the recharge";
  }
}

// (e) A losing river whose aquifer head falls below its bottom: stage 5,
// bottom 3, C = 0.1 at each of two nodes, T = 5, h0 = 0 at x = 0. Without
// the cap h_L would be (0.2 * 5) / (0.2 + 0.5) = 1.43, below the bottom, so
// the river loses its largest rate Q = 0.2 (5 - 3) = 0.4 and h_L = Q L / T = 0.8.
TEST(ExactSolutions, LosingRiverBelowItsBottomIsCapped) {
  ModelDir d;
  ExtendedModel x;
  x.files = steady_strip(5.0, 4.0);  // the heads start above the bottom
  x.files.dirichlet = fixed_heads_at({0}, {0.0});
  x.head_dependent =
      head_dependent_text(5, {{bottom_node(CELLS), 2, 1, 0.1, 3.0}, {top_node(CELLS), 2, 1, 0.1, 3.0}}, 5.0);
  write_extended_model(d, x);
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  const Model& m = *run.model;
  expect_heads(m, [](double xc) { return 0.8 * xc / L; }, 1e-11, "linear profile under a capped river");
  EXPECT_EQ(m.HEAD_DEPENDENT.FLUX[1], 0.1 * (5.0 - 3.0));
  EXPECT_EQ(m.HEAD_DEPENDENT.FLUX[2], 0.1 * (5.0 - 3.0));
  EXPECT_EQ(m.OUTER.TOTAL_OUTER_ITERATIONS, 2) << "one solve above the bottom, one capped";
  const auto listing = lines_of(d.read("listing.out"));
  EXPECT_GE(find_line(listing, "     OUTER ITERATION    1:       2 RIVER OR DRAIN NODES CHANGE STATE"), 0);
  EXPECT_GE(find_line(listing, "     OUTER ITERATION    2:       0 RIVER OR DRAIN NODES CHANGE STATE"), 0);
}

// (d) A drain at x = 0 (elevation 2, C = 0.5 at each of two nodes) is the
// only outlet of a strip recharged at R = 0.01: in steady state it takes all
// the recharge, R L = 0.1, and its nodes stand at 2 + 0.1 / 1.0 on average.
// Filling from heads below the drain, it takes nothing until its nodes rise
// above 2, while the strip stores all the recharge.
TEST(ExactSolutions, DrainTakesTheRechargeOnlyOnceTheHeadStandsAboveIt) {
  const std::vector<Exchange> drain = {{bottom_node(0), 3, 7, 0.5, 0.0}, {top_node(0), 3, 7, 0.5, 0.0}};
  {
    ModelDir d;
    ExtendedModel x;
    x.files = steady_strip(1.0, 3.0);
    x.files.dirichlet = Series{{}, {{0.0, {}}}, ""};
    x.head_dependent = head_dependent_text(5, drain, 2.0);
    x.recharge = recharge_text({{0.0, {0.01}}});
    write_extended_model(d, x);
    const InProcessRun run = run_in_process(d);
    ASSERT_EQ(run.status, 0) << run.message;
    const Model& m = *run.model;
    EXPECT_NEAR(total_flux(m), -0.01 * L, 1e-13);
    EXPECT_NEAR(0.5 * (m.HEAD_NEW[bottom_node(0)] + m.HEAD_NEW[top_node(0)]), 2.0 + 0.1 / 1.0, 1e-3);
    EXPECT_GT(m.HEAD_NEW[bottom_node(0)], 2.0);
    EXPECT_GT(m.HEAD_NEW[top_node(0)], 2.0);
  }
  {
    // Storage 0.1, lumped: the strip rises by R / S = 0.1 per unit time (half
    // of it in the first step, as the Neumann fluxes enter) until the drain
    // nodes pass 2 (after about 20), then the drain takes more and more of
    // the recharge.
    ModelDir d;
    ExtendedModel x;
    x.files = steady_strip(1.0, 0.0);
    x.files.params.DELTAT = 1.0;
    x.files.params.DTMAX = 1.0;
    x.files.params.TMAX = 60.0;
    x.files.params.LUMP = 1;
    x.files.zones = {{1.0, 1.0, 0.1}};
    x.files.dirichlet = Series{{}, {{0.0, {}}}, ""};
    x.head_dependent = head_dependent_text(5, drain, 2.0);
    x.recharge = recharge_text({{0.0, {0.01}}});
    write_extended_model(d, x);
    const InProcessRun run = run_in_process(d);
    ASSERT_EQ(run.status, 0) << run.message;
    const auto budget = lines_of(d.read("budget.out"));
    ASSERT_EQ(budget.size(), 61u);
    // Columns: TIME NSTEP RECH_IN RECH_OUT GHB_IN GHB_OUT RIV_IN RIV_OUT DRN_OUT G7_IN G7_OUT, then volumes.
    int dry_steps = 0;
    for (int s = 1; s <= 60; ++s) {
      const std::vector<double> v = numbers_of(budget[std::size_t(s)]);
      const double t = v[0];
      const double stored_head = 0.1 * (t - 0.5);  // the recharge volume taken so far over S and the area
      if (stored_head < 2.0 - 1e-9) {
        ++dry_steps;
        EXPECT_EQ(v[8], 0.0) << "t = " << t << ": below the drain nothing leaves";
      } else if (t >= 25.0) {
        EXPECT_LT(v[8], 0.0) << "t = " << t << ": above the drain water leaves";
      }
      EXPECT_NEAR(v[11], 0.01 * L * (t - 0.5), 1e-12) << "cumulative recharge, t = " << t;
    }
    EXPECT_EQ(dry_steps, 20);
    const std::vector<double> last = numbers_of(budget.back());
    EXPECT_LT(last[8], -0.05) << "by t = 60 the drain takes most of the recharge";
    EXPECT_GT(last[8], -0.1) << "but never more than reaches it";
  }
}

// A general-head boundary of very large conductance at the far end stands
// for a Dirichlet node there: the same heads, the same flux, and the
// balance closes as the Dirichlet model's does (Crank-Nicolson, lumped).
// Both far-end series rise from the initial head 1 to 3 at time 10.
TEST(HeadDependent, LargeConductanceGeneralHeadActsAsADirichletNode) {
  auto transient = [](ModelFiles f) {
    f.params.DELTAT = 0.5;
    f.params.DTMAX = 2.0;
    f.params.TMAX = 20.0;
    f.params.DTMAGM = 1.3;
    f.params.TETAF = 0.5;
    f.params.LUMP = 1;
    f.zones = {{1.0, 1.0, 0.2}};
    return f;
  };
  ModelDir with_dirichlet, with_ghb;
  ModelFiles dirichlet = transient(steady_strip(1.0, 1.0));
  dirichlet.dirichlet = fixed_heads_at({0, CELLS}, {1.0, 1.0});
  dirichlet.dirichlet.records.push_back({10.0, {1.0, 1.0, 3.0, 3.0}});
  write_model(with_dirichlet, dirichlet);
  ExtendedModel ghb;
  ghb.files = transient(steady_strip(1.0, 1.0));
  ghb.files.dirichlet = fixed_heads_at({0}, {1.0});
  ghb.head_dependent = head_dependent_text(
      1, {{bottom_node(CELLS), 1, 1, 1.0e6, 0.0}, {top_node(CELLS), 1, 1, 1.0e6, 0.0}},
      {{0.0, {1.0, 1.0}}, {10.0, {3.0, 3.0}}});
  write_extended_model(with_ghb, ghb);
  const InProcessRun a = run_in_process(with_dirichlet);
  const InProcessRun b = run_in_process(with_ghb);
  ASSERT_EQ(a.status, 0) << a.message;
  ASSERT_EQ(b.status, 0) << b.message;
  for (int n = 1; n <= a.model->N; ++n) EXPECT_NEAR(b.model->HEAD_NEW[n], a.model->HEAD_NEW[n], 2e-6) << n;  // the penalty-sized diagonal bounds the solve
  EXPECT_NEAR(total_flux(*b.model), a.model->DIRICHLET_FLUX[3] + a.model->DIRICHLET_FLUX[4], 1e-5);
  EXPECT_EQ(b.model->OUTER.STEPS, 0) << "general heads alone need no outer loop";
  // Every step's relative balance error, the last field of each balance-log line.
  const auto log_a = lines_of(with_dirichlet.read("balance.out"));
  const auto log_b = lines_of(with_ghb.read("balance.out"));
  ASSERT_EQ(log_a.size(), log_b.size());
  for (std::size_t k = 1; k < log_a.size(); ++k) {
    const double ea = numbers_of(log_a[k]).back(), eb = numbers_of(log_b[k]).back();
    EXPECT_LT(std::fabs(ea), 1e-8) << log_a[k];
    // The exchange C (s - h) carries the solve's head error times C = 1E6:
    // the balance closes to the solver's tolerance scaled by it, not better.
    EXPECT_LT(std::fabs(eb), 1e-4) << log_b[k];
  }
}

// The solves of a step: one per step with general heads only; a river whose
// state the heads change at the limit of one outer iteration makes the run
// end with status 3 and its own line on stderr.
TEST(HeadDependent, SwitchingAtTheOuterLimitEndsWithStatus3) {
  ModelDir d;
  ExtendedModel x;
  x.files = steady_strip(5.0, 4.0);
  x.files.params.DELTAT = 1.0;
  x.files.params.DTMAX = 1.0;
  x.files.params.TMAX = 3.0;
  x.files.zones = {{5.0, 5.0, 1.0e-6}};
  x.files.dirichlet = fixed_heads_at({0}, {0.0});
  x.head_dependent =
      head_dependent_text(1, {{bottom_node(CELLS), 2, 1, 0.1, 3.0}, {top_node(CELLS), 2, 1, 0.1, 3.0}}, 5.0);
  write_extended_model(d, x);
  const RunResult run = d.run();
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "aqx2d: 1 of 3 steps ended with river or drain nodes still switching after 1 outer iteration "
            "(first: step 1); the heads may be wrong\n");
  EXPECT_EQ(count_lines(lines_of(d.read("listing.out")),
                        "     OUTER ITERATION    1:       2 RIVER OR DRAIN NODES CHANGE STATE"),
            1);
}

// Refusals of the model check: each fault on a record of its own in the
// listing, status 1 and one line on stderr; the files are read first, so a
// fault in reading them is an input failure naming the unit and the line.
TEST(HeadDependent, ModelCheckRefusesWhatTheRunCouldNotCompute) {
  struct Case {
    const char* what;
    std::string head_dependent;
    bool recharge;
    int irad;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"node, kind, group and conductance",
       head_dependent_text(3, {{0, 1, 1, 1.0, 0.0}, {5, 4, 100000, -2.0, 0.0}, {23, 0, 1, 1.0, 0.0}}, 1.0),
       false,
       0,
       {" HEAD-DEPENDENT NODE           0 (ENTRY      1) OUT OF RANGE 1..N",
        " HEAD-DEPENDENT ENTRY      2 KIND           4 DOES NOT EXIST (1 GENERAL HEAD, 2 RIVER, 3 DRAIN)",
        " HEAD-DEPENDENT ENTRY      2 GROUP      100000 OUT OF RANGE 1..99999",
        " HEAD-DEPENDENT ENTRY      2 CONDUCTANCE  -2.0000E+00 IS NEGATIVE",
        " HEAD-DEPENDENT NODE          23 (ENTRY      3) OUT OF RANGE 1..N",
        " HEAD-DEPENDENT ENTRY      3 KIND           0 DOES NOT EXIST (1 GENERAL HEAD, 2 RIVER, 3 DRAIN)"}},
      {"outer limit", head_dependent_text(0, {{2, 1, 1, 1.0, 0.0}}, 1.0), false, 0,
       {" INVALID MAXIMUM OF OUTER ITERATIONS MAXOUT =          0 (AT LEAST 1)"}},
      {"recharge in the radial form", "", true, 1,
       {" RECHARGE FILE IN THE RADIAL FORM (IRAD = 1): RECHARGE HAS NO MEANING AS AN AREAL FLUX THERE"}},
  };
  for (const Case& c : cases) {
    ModelDir d;
    ExtendedModel x;
    x.files = steady_strip(1.0, 0.0);
    x.files.params.IRAD = c.irad;
    x.files.dirichlet = fixed_heads_at({0}, {0.0});
    x.head_dependent = c.head_dependent;
    if (c.recharge) x.recharge = recharge_text({{0.0, {0.01}}});
    write_extended_model(d, x);
    const RunResult run = d.run();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, "aqx2d: the extension input is invalid (see the listing)\n") << c.what;
    const auto listing = lines_of(d.read("listing.out"));
    ASSERT_GE(listing.size(), c.records.size()) << c.what;
    expect_block(listing, int(listing.size() - c.records.size()), c.records, 0.0, c.what);
  }
  struct Fault {
    const char* what;
    std::string head_dependent;
    std::string recharge;
    std::string message;
  };
  const std::vector<Fault> faults = {
      {"a conductance that is not a number", "1 5\n2 1 1 x1.0 0.0\n0.0\n1.0\n", "",
       "aqx2d: unit 14 (hd.dat) line 2: expected a real number, found \"x1.0\""},
      {"a series cut short", "1 5\n2 1 1 1.0 0.0\n0.0\n", "",
       "aqx2d: unit 14 (hd.dat) line 3: end of file during read"},
      {"a recharge rate that is not a number", "", "0.0\n0.0l\n",
       "aqx2d: unit 16 (recharge.dat) line 2: expected a real number, found \"0.0l\""},
  };
  for (const Fault& f : faults) {
    ModelDir d;
    ExtendedModel x;
    x.files = steady_strip(1.0, 0.0);
    x.files.dirichlet = fixed_heads_at({0}, {0.0});
    x.head_dependent = f.head_dependent;
    x.recharge = f.recharge;
    write_extended_model(d, x);
    const RunResult run = d.run();
    EXPECT_EQ(run.status, 2) << f.what;
    EXPECT_EQ(run.err, f.message + "\n") << f.what;
  }
}

// The listing's echo of the extension: after the model echo, the keyword
// lines, the entries (IPRT1 >= 1) and the precedence of a Dirichlet node; a
// run without aqx2d.ext says nothing of it.
TEST(HeadDependent, ListingEchoesTheExtensionAfterTheModel) {
  ModelDir d;
  ExtendedModel x;
  x.files = steady_strip(1.0, 0.0);
  x.files.dirichlet = fixed_heads_at({0}, {5.0});
  x.head_dependent = head_dependent_text(4, {{bottom_node(0), 1, 3, 2.5, 0.0}, {bottom_node(CELLS), 3, 12, 0.5, 1.0}},
                                         1.0);
  write_extended_model(d, x);
  ASSERT_EQ(d.run().status, 0);
  const auto listing = lines_of(d.read("listing.out"));
  const int summary = find_line(listing, "     NP    (TOTAL # OF DIRICHLET NODES)      =      2");
  ASSERT_GT(summary, 0);
  expect_block(listing, summary + 1,
               {"",
                "     EXTENSION INPUT (aqx2d.ext)",
                "       boundaries hd.dat",
                "           budget budget.out",
                "",
                "     NHD    (# OF HEAD-DEPENDENT NODES)      =      2",
                "     MAXOUT (MAX OUTER ITERATIONS PER STEP)  =      4",
                "",
                "     HEAD-DEPENDENT NODES (KIND 1 GENERAL HEAD, 2 RIVER, 3 DRAIN)",
                "   ENTRY   NODE  KIND  GROUP  CONDUCTANCE       BOTTOM",
                "       1      1     1      3  2.50000E+00  0.00000E+00",
                "       2     11     3     12  5.00000E-01  1.00000E+00",
                "     HEAD-DEPENDENT NODE       1 (ENTRY      1) IS A DIRICHLET NODE: ITS PRESCRIBED HEAD HOLDS"},
               0.0, "echo");
  EXPECT_EQ(lines_of(d.read("budget.out"))[0],
            "            TIME   NSTEP         RECH_IN        RECH_OUT          GHB_IN         GHB_OUT"
            "          RIV_IN         RIV_OUT         DRN_OUT           G3_IN          G3_OUT          G12_IN"
            "         G12_OUT       V_RECH_IN      V_RECH_OUT        V_GHB_IN       V_GHB_OUT        V_RIV_IN"
            "       V_RIV_OUT       V_DRN_OUT         V_G3_IN        V_G3_OUT        V_G12_IN       V_G12_OUT");
  // The entry at the Dirichlet node (group 3) exchanges nothing; the drain (group 12) does.
  const std::vector<double> row = numbers_of(lines_of(d.read("budget.out"))[1]);
  EXPECT_EQ(row[9], 0.0);
  EXPECT_EQ(row[10], 0.0);
  EXPECT_LT(row[12], 0.0);
}

}  // namespace

namespace {

// More head-dependent entries than the capacity holds: the capacity check
// refuses the model on its own record, before the model check.
TEST(HeadDependent, CapacityCheckRefusesTooManyEntries) {
  ModelDir d;
  ExtendedModel x;
  x.files = steady_strip(1.0, 0.0);
  x.files.dirichlet = fixed_heads_at({0}, {0.0});
  std::string hd = "100001 5\n";
  for (int k = 0; k < 100001; ++k) hd += "2 1 1 1.0 0.0\n";
  x.head_dependent = hd + "0.0\n100001*1.0\n";
  write_extended_model(d, x);
  const RunResult run = d.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "aqx2d: the model exceeds the capacity limits (see the listing)\n");
  EXPECT_EQ(lines_of(d.read("listing.out")).back(), " NODI  HEAD-DEP. = 100001  MAX. CONSENTITO= 100000");
}

}  // namespace

namespace {

// The two series follow the Dirichlet series' rules: linear between records,
// the last values held after an end record (a time of 1.0E10), the values
// echoed under their names at every step with IPRT >= 2.
TEST(HeadDependent, SeriesInterpolateAndHoldAsTheDirichletSeries) {
  ModelDir d;
  ExtendedModel x;
  x.files = steady_strip(1.0, 1.0);
  x.files.params.DELTAT = 2.5;
  x.files.params.DTMAX = 2.5;
  x.files.params.TMAX = 20.0;
  x.files.params.IPRT = 2;
  x.files.dirichlet = fixed_heads_at({0}, {1.0});
  x.head_dependent = head_dependent_text(1, {{bottom_node(CELLS), 1, 1, 0.5, 0.0}},
                                         {{0.0, {1.0}}, {10.0, {3.0}}, {1.0e10, {99.0}}});
  x.recharge = recharge_text({{0.0, {0.0}}, {10.0, {0.01}}, {1.0e10, {99.0}}});
  write_extended_model(d, x);
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  const auto budget = lines_of(d.read("budget.out"));
  ASSERT_EQ(budget.size(), 9u);
  for (int s = 1; s <= 8; ++s) {
    const double t = 2.5 * s;
    EXPECT_NEAR(numbers_of(budget[std::size_t(s)])[2], 0.01 * std::min(t, 10.0) / 10.0 * L, 1e-15) << "t = " << t;
  }
  EXPECT_EQ(run.model->HEAD_DEPENDENT.REFERENCE[1], 3.0);
  const auto listing = lines_of(d.read("listing.out"));
  EXPECT_EQ(count_lines(listing, "  HEAD DEP. BCs AT TIME  0.500E+01"), 1);
  EXPECT_EQ(count_lines(listing, "  RECHARGE  BCs AT TIME  0.500E+01"), 1);
  const int at = find_line(listing, "  HEAD DEP. BCs AT TIME  0.500E+01");
  ASSERT_GT(at, 0);
  EXPECT_EQ(listing[std::size_t(at + 2)], "     1    11   2.00000E+00");
  const int r = find_line(listing, "  RECHARGE  BCs AT TIME  0.750E+01");
  ASSERT_GT(r, 0);
  EXPECT_EQ(listing[std::size_t(r + 2)], "     1     1   7.50000E-03");
}

}  // namespace

namespace {

// Each zone recharges at its own rate: cells 1-5 at 0.01, cells 6-10 at 0.03
// between heads 5 at both ends, T = 1. With h'' = -R(x), h(0) = h(L) = 5,
// the slope at x = 0 is a = 3.75 R1 + 1.25 R2 = 0.075: the west end takes
// 0.075 of the recharge 0.2, the east end the other 0.125.
TEST(HeadDependent, EachZoneRechargesAtItsOwnRate) {
  ModelDir d;
  ExtendedModel x;
  x.files = steady_strip(1.0, 5.0);
  x.files.mesh = strip(CELLS, {1, 1, 1, 1, 1, 2, 2, 2, 2, 2});
  x.files.zones = {{1.0, 1.0, 0.1}, {1.0, 1.0, 0.1}};
  x.files.dirichlet = fixed_heads_at({0, CELLS}, {5.0, 5.0});
  x.recharge = recharge_text({{0.0, {0.01, 0.03}}});
  write_extended_model(d, x);
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  const Model& m = *run.model;
  EXPECT_NEAR(numbers_of(lines_of(d.read("budget.out"))[1])[2], 0.2, 1e-15);
  EXPECT_NEAR(m.DIRICHLET_FLUX[1] + m.DIRICHLET_FLUX[2], -0.075, 1e-12);
  EXPECT_NEAR(m.DIRICHLET_FLUX[3] + m.DIRICHLET_FLUX[4], -0.125, 1e-12);
  for (int c = 0; c <= CELLS; ++c) {
    const double exact = c <= 5 ? 5.0 + 0.075 * c - 0.01 * c * c / 2
                                : 5.0 + 0.375 - 0.125 + (0.075 - 0.05) * (c - 5) - 0.03 * (c - 5) * (c - 5) / 2;
    EXPECT_NEAR(0.5 * (m.HEAD_NEW[bottom_node(c)] + m.HEAD_NEW[top_node(c)]), exact, 1e-11) << "x = " << c;
  }
}

}  // namespace
