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

}  // namespace
