// Unconfined layers against the exact solutions of Dupuit's approximation:
// the strip with recharge on three meshes, the same strip in the potential
// K h^2 / 2, the well of Dupuit-Thiem, a mound that drains until a band of
// nodes dries and rewets under recharge, and the refusals of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/unconfined_support.hpp"

namespace {

using namespace aqx2d::testing;
using aqx2d::Model;

// The steady strip of length 100 between h1 = 10 and h2 = 8 over a flat
// bottom, K = 10, with recharge R; the layer (thickness 50) stays unconfined.
struct StripCase {
  int columns = 1000;
  double R = 0.1;
  double K = 10.0;
  double L = 100.0;
  double h1 = 10.0;
  double h2 = 8.0;
};

struct StripResult {
  int status = 0;
  double largest_error = 0.0;  // over the nodes, against the exact heads
  double mound = 0.0;          // the exact mound above the higher end
  int outer = 0;               // solves of the steady step
  std::vector<double> heads;   // along the lower row
};

ModelFiles strip_files(const GridStrip& g, double K, double h0) {
  ModelFiles f;
  f.params = Params{.IPRT1 = 0, .ITMXCG = 4000, .TOLCG = 1e-13, .DELTAT = 1.0e10, .IPRT = 1};
  f.mesh = g.mesh();
  f.zones = {{K, K, 1.0e-4}};
  f.heads = uniform_text(h0);
  f.thickness = uniform_text(50.0);
  f.neumann = Series{{}, {{0.0, {}}}, ""};
  return f;
}

Series end_heads(const GridStrip& g, double h1, double h2) {
  Series s;
  s.nodes = g.end_nodes();
  std::vector<double> v;
  for (int r = 0; r < g.rows; ++r) v.push_back(h1);
  for (int r = 0; r < g.rows; ++r) v.push_back(h2);
  s.records = {{0.0, v}};
  return s;
}

StripResult run_strip(const StripCase& c) {
  const GridStrip g{.columns = c.columns, .rows = 2, .L = c.L, .W = 1.0};
  ModelDir d;
  ExtendedModel x;
  x.files = strip_files(g, c.K, c.h1);
  x.files.dirichlet = end_heads(g, c.h1, c.h2);
  x.recharge = recharge_text({{0.0, {c.R}}});
  write_unconfined_model(d, x, UnconfinedKeywords{});
  const InProcessRun run = run_in_process(d);
  StripResult r;
  r.status = run.status;
  if (run.status != 0) return r;
  const Model& m = *run.model;
  double top = 0.0;
  for (int col = 0; col < g.columns; ++col) {
    const double exact = dupuit_strip(g.x(col), c.L, c.h1, c.h2, c.R, c.K);
    top = std::max(top, exact);
    for (int row = 0; row < g.rows; ++row) {
      r.largest_error = std::max(r.largest_error, std::fabs(m.HEAD_NEW[g.node(col, row)] - exact));
    }
    r.heads.push_back(m.HEAD_NEW[g.node(col, 0)]);
  }
  r.mound = top - std::max(c.h1, c.h2);
  r.outer = m.UNCONFINED.LAST_OUTER_ITERATIONS;
  return r;
}

// The strip on 2,000 nodes within 0.5 % of the mound, and the error falling
// under refinement (250, 500 and 1,000 columns); the rates are printed.
TEST(DupuitStrip, NodalErrorWithinHalfAPercentOfTheMoundAndFallingUnderRefinement) {
  std::vector<double> errors;
  for (const int columns : {250, 500, 1000}) {
    const StripResult r = run_strip(StripCase{.columns = columns});
    ASSERT_EQ(r.status, 0) << columns << " columns";
    errors.push_back(r.largest_error);
    std::printf("Dupuit strip, %5d columns (%5d nodes): largest nodal error %.3e (%.4f %% of the mound %.4f)\n",
                columns, 2 * columns, r.largest_error, 100.0 * r.largest_error / r.mound, r.mound);
    if (columns == 1000) {
      EXPECT_LE(r.largest_error, 0.005 * r.mound);
    }
  }
  for (std::size_t k = 1; k < errors.size(); ++k) {
    EXPECT_LT(errors[k], errors[k - 1]) << "refinement " << k;
    std::printf("Dupuit strip: observed order %.2f\n", std::log(errors[k - 1] / errors[k]) / std::log(2.0));
  }
}

// The same strip in the potential Phi = K h^2 / 2, a confined and linear
// model (transmissivity 1, Phi fixed at K h^2 / 2 at the ends, the same
// recharge): its heads sqrt(2 Phi / K) and those of the Picard loop agree
// to far less than the discretization error allows.
TEST(DupuitStrip, PicardLoopAgreesWithTheLinearProblemInThePotential) {
  const StripCase c{.columns = 500};
  const GridStrip g{.columns = c.columns, .rows = 2, .L = c.L, .W = 1.0};
  ModelDir d;
  ExtendedModel x;
  x.files = strip_files(g, 1.0, 0.5 * c.K * c.h1 * c.h1);
  x.files.thickness = uniform_text(1.0);
  x.files.dirichlet = end_heads(g, 0.5 * c.K * c.h1 * c.h1, 0.5 * c.K * c.h2 * c.h2);
  x.recharge = recharge_text({{0.0, {c.R}}});
  write_extended_model(d, x);
  const InProcessRun potential = run_in_process(d);
  ASSERT_EQ(potential.status, 0) << potential.message;
  const StripResult r = run_strip(c);
  ASSERT_EQ(r.status, 0);
  double largest = 0.0;
  for (int col = 0; col < g.columns; ++col) {
    const double h = std::sqrt(2.0 * potential.model->HEAD_NEW[g.node(col, 0)] / c.K);
    largest = std::max(largest, std::fabs(h - r.heads[std::size_t(col)]));
  }
  std::printf("Dupuit strip, %d columns: largest difference from the potential's heads %.3e\n", c.columns, largest);
  EXPECT_LE(largest, 1.0e-4 * r.mound);
}

// The Picard loop settles within 30 outer iterations for R L^2 / (K h1^2)
// up to 1, from heads that start at h1 everywhere and from heads far below
// the solution (half of h2).
TEST(DupuitStrip, PicardLoopSettlesWithinThirtyOuterIterations) {
  for (const double ratio : {0.1, 0.5, 1.0}) {
    for (const bool low_start : {false, true}) {
      StripCase c{.columns = 200};
      c.R = ratio * c.K * c.h1 * c.h1 / (c.L * c.L);
      const GridStrip g{.columns = c.columns, .rows = 2, .L = c.L, .W = 1.0};
      ModelDir d;
      ExtendedModel x;
      x.files = strip_files(g, c.K, low_start ? 0.5 * c.h2 : c.h1);
      x.files.dirichlet = end_heads(g, c.h1, c.h2);
      x.recharge = recharge_text({{0.0, {c.R}}});
      UnconfinedKeywords keywords;
      keywords.head_tol = "1.0E-8";
      write_unconfined_model(d, x, keywords);
      const InProcessRun run = run_in_process(d);
      ASSERT_EQ(run.status, 0) << run.message;
      const int outer = run.model->UNCONFINED.LAST_OUTER_ITERATIONS;
      std::printf("R L^2 / (K h1^2) = %.1f, start %s: %d outer iterations\n", ratio, low_start ? "low" : "at h1",
                  outer);
      EXPECT_LE(outer, 30) << "ratio " << ratio;
      EXPECT_LT(run.model->UNCONFINED.LARGEST_CHANGE, 1.0e-8);
      EXPECT_EQ(run.model->UNCONFINED.UNSETTLED_STEPS, 0);
    }
  }
}

// What the model check refuses (status 1, the records at the end of the
// listing) and the read faults of the keyword lines and the bottom file
// (status 2), on a small transient strip: 5 columns, heads 10, the first
// column fixed at 10.
TEST(UnconfinedInput, RefusalsAndReadFaults) {
  const GridStrip g{.columns = 5, .rows = 2, .L = 4.0, .W = 1.0};
  auto model = [&](int irad) {
    ExtendedModel x;
    x.files.params = Params{.IPRT1 = 0, .TETAF = 0.5, .IRAD = irad, .DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 2.0};
    x.files.mesh = g.mesh();
    x.files.zones = {{1.0, 1.0, 1.0e-4}};
    x.files.heads = uniform_text(10.0);
    x.files.thickness = uniform_text(20.0);
    x.files.dirichlet = Series{{g.node(0, 0), g.node(0, 1)}, {{0.0, {10.0, 10.0}}}, ""};
    x.files.neumann = Series{{}, {{0.0, {}}}, ""};
    x.budget = false;
    return x;
  };
  // Bottoms 0 but for the nodes given.
  auto bottoms = [&](const std::vector<std::pair<int, double>>& raised) {
    std::vector<double> b(std::size_t(2 * g.columns), 0.0);
    for (const auto& [node, value] : raised) b[std::size_t(node - 1)] = value;
    std::string text;
    for (double v : b) text += num(v) + "\n";
    return text;
  };
  struct Refusal {
    const char* what;
    int irad;
    std::string ext;
    std::string bottom_file;
    std::vector<std::string> records;
  };
  const std::string rest = "bottom 0.0\nmin_thick 0.01\n";
  const std::vector<Refusal> refusals = {
      {"the radial form", 1, "unconfined 1 0.2\n" + rest, "",
       {" UNCONFINED ZONES IN THE RADIAL FORM (IRAD = 1): THE WATER TABLE OF AN R-Z SECTION IS NOT A LAYER'S THICKNESS"}},
      {"a zone that does not exist, a zone twice, yields not above 0", 0, "unconfined 2 0.2 1 0.0 1 -0.1\n" + rest, "",
       {" UNCONFINED ZONE           2 OUT OF RANGE 1..NZONE",
        " UNCONFINED ZONE       1 SPECIFIC YIELD   0.0000E+00 IS NOT POSITIVE",
        " UNCONFINED ZONE       1 GIVEN TWICE",
        " UNCONFINED ZONE       1 SPECIFIC YIELD  -1.0000E-01 IS NOT POSITIVE"}},
      {"a minimum thickness, a tolerance, a limit and a factor out of range", 0,
       "unconfined 1 0.2\nbottom 0.0\nmin_thick 0.0\nhead_tol -1e-6\nmax_outer 0\n"
       "relaxation 1.5\n",
       "",
       {" MINIMUM SATURATED THICKNESS   0.0000E+00 IS NOT POSITIVE", " HEAD TOLERANCE  -1.0000E-06 IS NOT POSITIVE",
        " INVALID MAXIMUM OF OUTER ITERATIONS MAX_OUTER =          0 (AT LEAST 1)",
        " RELAXATION FACTOR   1.5000E+00 OUT OF RANGE (0, 1]"}},
      {"the bottom and the minimum thickness missing", 0, "unconfined 1 0.2\n", "",
       {" UNCONFINED ZONES NEED THE KEYWORD bottom", " UNCONFINED ZONES NEED THE KEYWORD min_thick"}},
      {"keywords of unconfined layers without unconfined zones", 0, rest + "relaxation 0.5\n", "",
       {" KEYWORD bottom WITHOUT UNCONFINED ZONES", " KEYWORD min_thick WITHOUT UNCONFINED ZONES",
        " KEYWORD head_tol, max_outer or relaxation WITHOUT UNCONFINED ZONES"}},
      {"a Dirichlet node whose bottom stands above its initial head", 0,
       "unconfined 1 0.2\nbottom bottom.dat\nmin_thick 0.01\n", bottoms({{6, 10.5}}),
       {" DIRICHLET NODE       6 OF AN UNCONFINED ZONE: BOTTOM   1.0500E+01 ABOVE ITS INITIAL HEAD   1.0000E+01",
        "       1 NODES OF UNCONFINED ZONES START BELOW THEIR BOTTOM; FIRST NODE       6: HEAD   1.0000E+01, "
        "BOTTOM   1.0500E+01"}},
      {"three nodes below their bottom at the start, one at it", 0,
       "unconfined 1 0.2\nbottom bottom.dat\nmin_thick 0.01\n",
       bottoms({{3, 10.0}, {4, 12.0}, {8, 11.0}, {10, 10.25}}),
       {"       3 NODES OF UNCONFINED ZONES START BELOW THEIR BOTTOM; FIRST NODE       4: HEAD   1.0000E+01, "
        "BOTTOM   1.2000E+01"}},
  };
  for (const Refusal& c : refusals) {
    ModelDir d;
    write_extended_model(d, model(c.irad));
    d.write("aqx2d.ext", c.ext);
    if (!c.bottom_file.empty()) d.write("bottom.dat", c.bottom_file);
    const RunResult run = d.run();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, "aqx2d: the extension input is invalid (see the listing)\n") << c.what;
    const auto listing = lines_of(d.read("listing.out"));
    ASSERT_GE(listing.size(), c.records.size()) << c.what;
    expect_block(listing, int(listing.size() - c.records.size()), c.records, 0.0, c.what);
  }

  struct Fault {
    const char* what;
    std::string ext;
    std::string bottom_file;
    std::string message;
  };
  const std::vector<Fault> faults = {
      {"a bottom that is not a number", "unconfined 1 0.2\nbottom bottom.dat\nmin_thick 0.01\n",
       "0\n0\n0.O\n0 0 0 0 0 0 0\n", "aqx2d: unit 18 (bottom.dat) line 3: expected a real number, found \"0.O\""},
      {"a bottom file cut short", "unconfined 1 0.2\nbottom bottom.dat\nmin_thick 0.01\n", "0 0 0\n0 0\n",
       "aqx2d: unit 18 (bottom.dat) line 2: end of file during read"},
      {"a bottom file that does not exist", "unconfined 1 0.2\nbottom nowhere.dat\nmin_thick 0.01\n", "",
       "re:aqx2d: unit 18 \\(nowhere.dat\\).*"},
      {"a zone without its yield", "unconfined 1\n" + rest,
       "", "aqx2d: unit 2 (aqx2d.ext) line 1: the keyword needs its value on its own line, found \"unconfined\""},
      {"a minimum thickness that is not a number", "unconfined 1 0.2\nbottom 0\nmin_thick thin\n", "",
       "aqx2d: unit 2 (aqx2d.ext) line 3: expected a real number, found \"thin\""},
  };
  for (const Fault& f : faults) {
    ModelDir d;
    write_extended_model(d, model(0));
    d.write("aqx2d.ext", f.ext);
    if (!f.bottom_file.empty()) d.write("bottom.dat", f.bottom_file);
    const RunResult run = d.run();
    EXPECT_EQ(run.status, 2) << f.what;
    ASSERT_FALSE(run.err.empty()) << f.what;
    EXPECT_TRUE(line_matches(run.err.substr(0, run.err.size() - 1), f.message, 0.0)) << f.what;
  }
}

// A mound (heads 2.3 over a bottom bump 2 exp(-((x - 50) / 25)^2), a
// recharge of 1E-4) drains to both ends, general heads of large conductance
// at 0.5, until a band of nodes on the bump dries; then the end heads rise
// to 3.5 and the band rewets. Backward Euler, whose head-dependent volumes
// are weighted as the scheme weights them, so the balance of every step
// closes to the solver's and the head tolerance: no water is created by
// drying or rewetting. (The solver stops at a residual of 1E-14 of a
// right-hand side that the end nodes' C s make about 1E4 times the volumes
// of a step, hence the bound of 1E-8 of those volumes.)
TEST(DryNodes, DrainageDriesABandAndRisingEndsRewetItWithTheBalanceClosedAtEveryStep) {
  const GridStrip g{.columns = 101, .rows = 2, .L = 100.0, .W = 1.0};
  std::string bottom;
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.columns; ++c) bottom += num(2.0 * std::exp(-std::pow((g.x(c) - 50.0) / 25.0, 2))) + "\n";
  }
  ModelDir d;
  ExtendedModel x;
  x.files.params = Params{.IPRT1 = 0, .TETAF = 1.0, .LUMP = 1, .ITMXCG = 2000, .TOLCG = 1e-14, .DELTAT = 1.0,
                          .DTMAX = 1.0, .TMAX = 1000.0, .DTMAGA = 0.0, .DTMAGM = 1.0, .IPRT = 1};
  x.files.mesh = g.mesh();
  x.files.zones = {{2.0, 2.0, 1.0e-4}};
  x.files.heads = uniform_text(2.3);
  x.files.thickness = uniform_text(30.0);
  x.files.dirichlet = Series{{}, {{0.0, {}}}, ""};
  x.files.neumann = Series{{}, {{0.0, {}}}, ""};
  std::vector<Exchange> ends;
  for (const int n : g.end_nodes()) ends.push_back({n, 1, 1, 100.0, 0.0});
  x.head_dependent = head_dependent_text(
      5, ends, {{0.0, std::vector<double>(4, 0.5)}, {400.0, std::vector<double>(4, 0.5)},
                {500.0, std::vector<double>(4, 3.5)}});
  x.recharge = recharge_text({{0.0, {1.0e-4}}});
  d.write("bottom.dat", bottom);
  UnconfinedKeywords keywords;
  keywords.bottom = "bottom.dat";
  keywords.head_tol = "1.0E-10";
  keywords.max_outer = "60";
  write_unconfined_model(d, x, keywords);
  const RunResult run = d.run();
  ASSERT_EQ(run.status, 0) << run.err;

  // The balance line of every step: total in, total out, storage change, error.
  const auto listing = lines_of(d.read("listing.out"));
  const std::string title = "  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%";
  int steps = 0;
  double worst = 0.0;
  for (int k = find_line(listing, title); k >= 0; k = find_line(listing, title, k + 1)) {
    const std::vector<double> v = numbers_of(listing[std::size_t(k + 1)]);
    ASSERT_EQ(v.size(), 5u) << listing[std::size_t(k + 1)];
    const double gross = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
    EXPECT_LE(std::fabs(v[3]), 1.0e-8 * gross) << "step " << steps + 1 << ": " << listing[std::size_t(k + 1)];
    worst = std::max(worst, std::fabs(v[3]) / gross);
    ++steps;
  }
  ASSERT_GT(steps, 20);

  // The dry nodes of every step, from the budget log's column, and the same
  // counts in the listing's Picard lines and the step log.
  const auto budget = lines_of(d.read("budget.out"));
  ASSERT_EQ(int(budget.size()), steps + 1);
  EXPECT_EQ(budget[0].substr(0, 88),
            "            TIME   NSTEP           OUTER          MAX_DH       DRY_NODES         RECH_IN");
  std::vector<int> dry;
  std::vector<double> time;
  for (std::size_t k = 1; k < budget.size(); ++k) {
    const std::vector<double> v = numbers_of(budget[k]);
    time.push_back(v[0]);
    dry.push_back(int(v[4]));
    EXPECT_LE(v[2], 60.0);
    EXPECT_LT(v[3], 1.0e-10) << "step " << k << " settled";
  }
  const int most = *std::max_element(dry.begin(), dry.end());
  std::size_t first_dry = 0;
  while (first_dry < dry.size() && dry[first_dry] == 0) ++first_dry;
  std::printf("drainage: %d steps, most dry nodes %d (first at t = %.2f), at the end %d; worst balance %.2e\n", steps,
              most, first_dry < time.size() ? time[first_dry] : -1.0, dry.back(), worst);
  EXPECT_GE(most, 10) << "a band of nodes dries";
  EXPECT_LT(time[first_dry], 400.0) << "while the ends are held at 0.5";
  EXPECT_EQ(dry.back(), 0) << "the ends at 3.5 rewet every node";
  int picard_lines = 0;
  for (const std::string& line : listing) {
    if (line.rfind("     PICARD: ", 0) == 0) {
      const std::vector<double> v = numbers_of(line.substr(13));
      ASSERT_FALSE(v.empty());
      ++picard_lines;
    }
  }
  EXPECT_EQ(picard_lines, steps);
  const auto step_log = lines_of(d.read("steps.out"));
  int log_lines = 0;
  for (const std::string& line : step_log) {
    if (line.rfind("      OUTER ITERATIONS ", 0) != 0) continue;
    const std::vector<double> v = numbers_of(line);
    ASSERT_EQ(v.size(), 3u) << line;
    EXPECT_EQ(int(v[2]), dry[std::size_t(log_lines)]) << line;
    ++log_lines;
  }
  EXPECT_EQ(log_lines, steps);
}

// Dupuit-Thiem: a well pumping Q at the centre of a disc of radius 1,000
// held at h2 = 20 on its rim (K = 10, bottom 0, steady), Q chosen for a
// drawdown of 5, a quarter of the saturated thickness, at r = 1. On a web
// of 60 rings from r = 0.1 and 64 sectors (3,841 nodes) the heads are
// within 0.5 % of the drawdown from r = 1 (ten times the first ring) out
// (0.34 %; with 32 sectors the polygons of the rings alone cost 0.6 %).
TEST(DupuitThiem, WellInAnUnconfinedDiscWithinHalfAPercentWhereTheMeshResolvesR) {
  const Disc disc{.rings = 60, .sectors = 64, .r1 = 0.1, .r2 = 1000.0};
  const double K = 10.0, h2 = 20.0;
  const double Q = (h2 * h2 - 15.0 * 15.0) * M_PI * K / std::log(disc.r2 / 1.0);
  ModelDir d;
  ExtendedModel x;
  x.files.params = Params{.IPRT1 = 0, .ITMXCG = 4000, .TOLCG = 1e-13, .DELTAT = 1.0e10, .IPRT = 1};
  x.files.mesh = disc.mesh();
  x.files.zones = {{K, K, 1.0e-4}};
  x.files.heads = uniform_text(h2);
  x.files.thickness = uniform_text(40.0);
  Series rim;
  for (int s = 0; s < disc.sectors; ++s) rim.nodes.push_back(disc.node(disc.rings, s));
  rim.records = {{0.0, std::vector<double>(std::size_t(disc.sectors), h2)}};
  x.files.dirichlet = rim;
  x.files.neumann = Series{{1}, {{0.0, {-Q}}}, ""};
  UnconfinedKeywords keywords;
  keywords.head_tol = "1.0E-9";
  write_unconfined_model(d, x, keywords);
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  const Model& m = *run.model;
  double worst = 0.0;
  for (int k = 1; k < disc.rings; ++k) {
    const double r = disc.radius(k);
    if (r < 1.0) continue;
    const double exact = dupuit_thiem(r, disc.r2, h2, Q, K);
    for (int s = 0; s < disc.sectors; ++s) {
      const double error = std::fabs(m.HEAD_NEW[disc.node(k, s)] - exact) / (h2 - exact);
      worst = std::max(worst, error);
      EXPECT_LE(error, 0.005) << "r = " << r << ", sector " << s;
    }
  }
  std::printf("Dupuit-Thiem: largest error %.3f %% of the drawdown for r >= 1, %d outer iterations\n", 100.0 * worst,
              m.UNCONFINED.LAST_OUTER_ITERATIONS);
  EXPECT_LE(m.UNCONFINED.LAST_OUTER_ITERATIONS, 30);
}

// A convertible layer whose water table stands above its top everywhere is
// the confined layer of that thickness: the strip with the top at 5 under
// heads of 8 to 10.5 gives the confined run's heads (thickness 5), steady
// and, with a well, transient, where it stores with the zone's storage
// coefficient above the top.
TEST(ConvertibleLayer, AboveItsTopTheLayerIsConfinedAtItsThickness) {
  const GridStrip g{.columns = 101, .rows = 2, .L = 100.0, .W = 1.0};
  for (const bool transient : {false, true}) {
    auto files = [&](double thickness) {
      ExtendedModel x;
      x.files = strip_files(g, 10.0, 10.0);
      if (transient) {
        x.files.params = Params{.IPRT1 = 0, .TETAF = 1.0, .LUMP = 1, .ITMXCG = 4000, .TOLCG = 1e-14, .DELTAT = 0.5,
                                .DTMAX = 2.0, .TMAX = 20.0, .DTMAGA = 0.0, .DTMAGM = 1.2, .IPRT = 1};
        x.files.neumann = Series{{g.node(50, 0)}, {{0.0, {-0.5}}}, ""};
      }
      x.files.zones = {{10.0, 10.0, 2.0e-3}};
      x.files.thickness = uniform_text(thickness);
      x.files.dirichlet = end_heads(g, 10.0, 8.0);
      x.recharge = recharge_text({{0.0, {0.1}}});
      return x;
    };
    ModelDir confined_dir;
    write_extended_model(confined_dir, files(5.0));
    const InProcessRun confined = run_in_process(confined_dir);
    ASSERT_EQ(confined.status, 0) << confined.message;
    ModelDir d;
    UnconfinedKeywords keywords;
    keywords.head_tol = "1.0E-12";
    write_unconfined_model(d, files(5.0), keywords);
    const InProcessRun run = run_in_process(d);
    ASSERT_EQ(run.status, 0) << run.message;
    double lowest = 1e30, largest = 0.0;
    for (int n = 1; n <= run.model->N; ++n) {
      lowest = std::min(lowest, run.model->HEAD_NEW[n]);
      largest = std::max(largest, std::fabs(run.model->HEAD_NEW[n] - confined.model->HEAD_NEW[n]));
    }
    EXPECT_GT(lowest, 5.0) << "the water table stays above the top";
    EXPECT_LE(largest, 1.0e-10) << (transient ? "transient" : "steady");
    EXPECT_LE(run.model->UNCONFINED.LAST_OUTER_ITERATIONS, 3) << "a linear step: the later solves only confirm";
  }
}

// Steps that do not settle end the run with status 3 and their own line on
// stderr: the steady strip and a transient one, given a single outer iteration.
TEST(UnsettledSteps, EndTheRunWithStatus3AndTheirOwnLine) {
  const GridStrip g{.columns = 51, .rows = 2, .L = 100.0, .W = 1.0};
  for (const bool transient : {false, true}) {
    ModelDir d;
    ExtendedModel x;
    x.files = strip_files(g, 10.0, 10.0);
    if (transient) {
      x.files.params = Params{.IPRT1 = 0, .TETAF = 1.0, .ITMXCG = 400, .TOLCG = 1e-14, .DELTAT = 1.0, .DTMAX = 1.0,
                              .TMAX = 3.0, .IPRT = 1};
    }
    x.files.dirichlet = end_heads(g, 10.0, 8.0);
    x.recharge = recharge_text({{0.0, {0.1}}});
    UnconfinedKeywords keywords;
    keywords.max_outer = "1";
    keywords.head_tol = "1.0E-6";
    write_unconfined_model(d, x, keywords);
    const RunResult run = d.run();
    EXPECT_EQ(run.status, 3);
    const std::string expected =
        transient ? "re:aqx2d: 3 of 3 steps did not settle within 1 outer iteration \\(first: step 1, last head "
                    "change [0-9.]+E[-+][0-9]+, head tolerance 1\\.0E-06\\); the heads may be wrong"
                  : "re:aqx2d: the steady-state solve did not settle within 1 outer iteration \\(last head change "
                    "[0-9.]+E[-+][0-9]+, head tolerance 1\\.0E-06\\); the heads may be wrong";
    ASSERT_FALSE(run.err.empty());
    EXPECT_TRUE(line_matches(run.err.substr(0, run.err.size() - 1), expected, 0.0)) << run.err;
  }
}

// The records of an unconfined model: the echo of its zones and bottoms
// after the keyword lines, the Picard lines of every step in the listing,
// the step log's line and the budget log's columns; a model without the
// keyword writes none of them.
TEST(UnconfinedRecords, EchoPicardLinesStepLogAndBudgetColumns) {
  const GridStrip g{.columns = 3, .rows = 2, .L = 2.0, .W = 1.0};
  ModelDir d;
  ExtendedModel x;
  x.files.params = Params{.IPRT1 = 2, .TETAF = 1.0, .ITMXCG = 100, .TOLCG = 1e-14, .DELTAT = 1.0, .DTMAX = 1.0,
                          .TMAX = 2.0, .IPRT = 1};
  x.files.mesh = g.mesh();
  x.files.zones = {{1.0, 1.0, 1.0e-4}};
  x.files.heads = uniform_text(3.0);
  x.files.thickness = uniform_text(10.0);
  x.files.dirichlet = Series{{1, 4}, {{0.0, {3.0, 3.0}}}, ""};
  x.files.neumann = Series{{3}, {{0.0, {-0.2}}}, ""};
  d.write("bottom.dat", "0.5 0.25 0\n1.5 2.5 0.125\n");
  UnconfinedKeywords keywords;
  keywords.zones = {{1, 0.25}};
  keywords.bottom = "bottom.dat";
  keywords.head_tol = "1.0E-8";
  write_unconfined_model(d, x, keywords);
  ASSERT_EQ(d.run().status, 0);
  const auto listing = lines_of(d.read("listing.out"));
  const int echo = find_line(listing, "     EXTENSION INPUT (aqx2d.ext)");
  ASSERT_GT(echo, 0);
  expect_block(listing, echo,
               {"     EXTENSION INPUT (aqx2d.ext)", "           budget budget.out",
                "       unconfined 1 2.50000E-01", "           bottom bottom.dat",
                "        min_thick 1.00000E-02", "         head_tol 1.00000E-08",
                "        max_outer 30", "", "     UNCONFINED ZONES", "    ZONE  SPECIFIC YIELD",
                "       1     2.50000E-01", "", "     BOTTOM ELEVATION OF THE NODES",
                "       1  5.00000E-01       2  2.50000E-01       3  0.00000E+00       4  1.50000E+00",
                "       5  2.50000E+00       6  1.25000E-01"},
               0.0, "echo");
  int picard = 0, outer = 0;
  for (const std::string& line : listing) {
    if (line_matches(line, "re:     OUTER ITERATION +[0-9]+: LARGEST HEAD CHANGE [ 0-9.E+-]{12},       0 RIVER OR "
                           "DRAIN NODES CHANGE STATE", 0.0)) {
      ++outer;
    }
    if (line_matches(line, "re:     PICARD: +[0-9]+ OUTER ITERATIONS, LARGEST HEAD CHANGE [ 0-9.E+-]{12}, +[0-9]+ DRY "
                           "NODES", 0.0)) {
      ++picard;
    }
  }
  EXPECT_EQ(picard, 2);
  EXPECT_GE(outer, 4);
  const auto steps = lines_of(d.read("steps.out"));
  int step_lines = 0;
  for (const std::string& line : steps) {
    if (line_matches(line, "re:      OUTER ITERATIONS +[0-9]+    LARGEST HEAD CHANGE [ 0-9.E+-]{12}    DRY NODES +[0-9]+",
                     0.0)) {
      ++step_lines;
    }
  }
  EXPECT_EQ(step_lines, 2);
  EXPECT_EQ(lines_of(d.read("budget.out"))[0].substr(0, 88),
            "            TIME   NSTEP           OUTER          MAX_DH       DRY_NODES         RECH_IN");

  // Without the keyword: none of these records.
  ModelDir plain;
  write_extended_model(plain, x);
  ASSERT_EQ(plain.run().status, 0);
  const std::string text = plain.read("listing.out");
  EXPECT_EQ(text.find("PICARD"), std::string::npos);
  EXPECT_EQ(text.find("UNCONFINED"), std::string::npos);
  EXPECT_EQ(plain.read("steps.out").find("OUTER ITERATIONS"), std::string::npos);
  EXPECT_EQ(lines_of(plain.read("budget.out"))[0].substr(0, 40), "            TIME   NSTEP         RECH_IN");
}

// Rivers and drains share the Picard loop: the Dupuit strip drained at
// x = L instead of held there (a drain at 8 of conductance 1E3 at both end
// nodes, which the recharge keeps running) gives the heads of the strip
// whose h2 is the drained end's head, and the head-dependent file's MAXOUT
// of 3 does not cut the loop short: the larger limit, max_outer 30, bounds it.
TEST(DupuitStrip, DrainsShareThePicardLoop) {
  const StripCase c{.columns = 200};
  const GridStrip g{.columns = c.columns, .rows = 2, .L = c.L, .W = 1.0};
  ModelDir d;
  ExtendedModel x;
  x.files = strip_files(g, c.K, c.h1);
  x.files.dirichlet = Series{{g.node(0, 0), g.node(0, 1)}, {{0.0, {c.h1, c.h1}}}, ""};
  x.recharge = recharge_text({{0.0, {c.R}}});
  x.head_dependent = head_dependent_text(
      3, {{g.node(c.columns - 1, 0), 3, 1, 1.0e3, 0.0}, {g.node(c.columns - 1, 1), 3, 1, 1.0e3, 0.0}}, c.h2);
  write_unconfined_model(d, x, UnconfinedKeywords{});
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  const Model& m = *run.model;
  EXPECT_GT(m.UNCONFINED.LAST_OUTER_ITERATIONS, 3);
  EXPECT_EQ(m.UNCONFINED.MAX_OUTER_ITERATIONS, 30);
  const double h_end = 0.5 * (m.HEAD_NEW[g.node(c.columns - 1, 0)] + m.HEAD_NEW[g.node(c.columns - 1, 1)]);
  EXPECT_GT(h_end, c.h2) << "the drain runs";
  double largest = 0.0;
  for (int col = 0; col < g.columns; ++col) {
    const double exact = dupuit_strip(g.x(col), c.L, c.h1, h_end, c.R, c.K);
    for (int row = 0; row < 2; ++row) largest = std::max(largest, std::fabs(m.HEAD_NEW[g.node(col, row)] - exact));
  }
  EXPECT_LE(largest, 1.0e-5);
  double drained = 0.0;
  for (int k = 1; k <= m.HEAD_DEPENDENT.NHD; ++k) drained += m.HEAD_DEPENDENT.FLUX[k];
  double dirichlet = 0.0;
  for (int k = 1; k <= m.NP; ++k) dirichlet += m.DIRICHLET_FLUX[k];
  EXPECT_NEAR(drained + dirichlet, -c.R * c.L, 1e-9 * c.R * c.L) << "the ends take all the recharge";
  EXPECT_NEAR(drained, 2.0e3 * (c.h2 - h_end), 1e-9);
  EXPECT_LT(drained, 0.0);
}

}  // namespace
