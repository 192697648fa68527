// Radial flow to a well: a transient run against the Theis solution and a
// steady run against the Thiem solution, on a one-layer mesh whose x is the
// radius. The tolerances are the discretization errors measured on this
// mesh and these steps, with a margin; a wrong radial factor, a lost flux
// or a wrong storage term misses them by far more.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace {

using namespace aqx2d::testing;

constexpr double K = 10.0, B = 10.0, SS = 1.0e-5, Q = 500.0;  // T = K B = 100, S = SS B = 1e-4
constexpr double T = K * B, S = SS * B;
constexpr double RW = 0.1;
constexpr int PER_DECADE = 24;

// Theis's well function W(u) = E1(u) by its series, for u up to about 1.
double well_function(double u) {
  double sum = -0.57721566490153286 - std::log(u);
  double term = 1.0;
  for (int n = 1; n <= 60; ++n) {
    term *= -u / n;          // (-u)^n / n!
    sum -= term / n;         // + (-1)^(n+1) u^n / (n n!)
  }
  return sum;
}

double radius(int k) { return RW * std::pow(10.0, double(k) / PER_DECADE); }

// The radial strip from RW to RW * 10^decades, depth 0..B, the well flux -Q
// shared by the two well-face nodes, the far nodes held at 0.
ModelFiles radial_model(int decades, const Params& p) {
  ModelFiles f;
  f.params = p;
  f.params.IRAD = 1;
  const int cells = decades * PER_DECADE;
  for (double y : {0.0, B}) {
    for (int k = 0; k <= cells; ++k) f.mesh.node(radius(k), y);
  }
  const int top = cells + 1;
  for (int c = 1; c <= cells; ++c) {
    f.mesh.triangles.push_back({c, c + 1, c + 1 + top, 1});
    f.mesh.triangles.push_back({c, c + 1 + top, c + top, 1});
  }
  f.mesh.N1 = 6;
  f.zones = {{K, K, SS}};
  f.heads = uniform_text(0.0);
  f.dirichlet = Series{{cells + 1, 2 * (cells + 1)}, {{0.0, {0.0, 0.0}}}, ""};
  f.neumann = Series{{1, top + 1}, {{0.0, {-Q / 2, -Q / 2}}}, ""};
  return f;
}

// One block of the nodal-head file.
struct Level {
  int nstep;
  double time;
  std::vector<double> head;  // by node, from index 0
};

std::vector<Level> head_levels(const std::vector<std::string>& lines, int nodes) {
  std::vector<Level> out;
  for (std::size_t k = 0; k + nodes < lines.size() + 1; k += std::size_t(nodes) + 1) {
    Level l{std::stoi(lines[k].substr(0, 6)), std::stod(lines[k].substr(6, 12)), {}};
    for (int n = 1; n <= nodes; ++n) {
      std::string h = lines[k + std::size_t(n)].substr(30, 15);
      // Three-digit exponents stand without the letter E: -4.6-101.
      const std::size_t sign = h.find_last_of("+-");
      if (sign != std::string::npos && sign > 0 && h[sign - 1] != 'E' && h[sign - 1] != ' ') h.insert(sign, "E");
      l.head.push_back(std::stod(h));
    }
    out.push_back(l);
  }
  return out;
}

TEST(RunRadialFlow, DrawdownsFollowTheisWithinTheDiscretizationError) {
  ModelDir d;
  const int decades = 6;
  write_model(d, radial_model(decades, Params{.TETAF = 0.5,
                                              .LUMP = 0,
                                              .TOLCG = 1.0e-12,
                                              .DELTAT = 1.0e-5,
                                              .DTMAX = 0.01,
                                              .TMAX = 1.0,
                                              .DTMAGM = 1.1,
                                              .IPRT = 1,
                                              .OUTPUT_TIMES = {0.001, 0.01, 0.1, 1.0}}));
  const auto run = d.run();
  ASSERT_EQ(run.status, 0) << run.err;
  const int nodes = 2 * (decades * PER_DECADE + 1);
  const auto levels = head_levels(lines_of(d.read("heads.out")), nodes);
  ASSERT_EQ(levels.size(), 6u);

  // The centroid radius of the two triangles of a cell differs, so the heads
  // at the bottom and the top of the aquifer differ near the well (by 1.5% at
  // r = 1 m); their mean, what a fully screened observation well sees, was
  // measured within 0.55% of Theis wherever u <= 1.
  int compared = 0;
  for (std::size_t b = 1; b + 1 < levels.size(); ++b) {
    const Level& l = levels[b];
    for (int k : {24, 36, 48, 60, 72, 84}) {  // r = 1, 3.16, 10, 31.6, 100, 316 m
      const double r = radius(k);
      const double u = r * r * S / (4.0 * T * l.time);
      if (u > 1.0) continue;
      const double theis = Q / (4.0 * std::numbers::pi * T) * well_function(u);
      const double simulated = -0.5 * (l.head[std::size_t(k)] + l.head[std::size_t(k + nodes / 2)]);
      EXPECT_NEAR(simulated, theis, 0.0075 * theis) << "r = " << r << ", t = " << l.time << ", u = " << u;
      ++compared;
    }
  }
  EXPECT_GE(compared, 18);
}

// Steady flow to the well from a circle of radius R = 1000 m held at 0:
// Thiem's s(r) = Q / (2 pi T) ln(R / r).
TEST(RunRadialFlow, SteadyDrawdownsFollowThiem) {
  ModelDir d;
  const int decades = 4;
  write_model(d, radial_model(decades, Params{.DELTAT = 1.0e10, .DTMAX = 1.0, .TMAX = 1.0, .IPRT = 1}));
  ASSERT_EQ(d.run().status, 0);
  const int nodes = 2 * (decades * PER_DECADE + 1);
  const auto levels = head_levels(lines_of(d.read("heads.out")), nodes);
  ASSERT_EQ(levels.size(), 2u);
  const double R = radius(decades * PER_DECADE);
  // Measured 0.077% below Thiem at every radius: the centroid radius of a
  // cell slightly overstates its conductance against the exact 2 pi K /
  // ln(r2 / r1).
  for (int k : {24, 36, 48, 60, 72}) {
    const double r = radius(k);
    const double thiem = Q / (2.0 * std::numbers::pi * T) * std::log(R / r);
    const double simulated = -0.5 * (levels[1].head[std::size_t(k)] + levels[1].head[std::size_t(k + nodes / 2)]);
    EXPECT_NEAR(simulated, thiem, 0.002 * thiem) << "r = " << r;
  }
  // The well face gives up its whole discharge to the far circle.
  const auto listing = lines_of(d.read("listing.out"));
  const int table = find_line(listing, "  BOUNDARY CONDITION INFLOWS AND OUTFLOWS");
  ASSERT_GT(table, 0);
  EXPECT_EQ(listing[table + 2], " CURR FLUX     5.000000E+02     0.000000E+00     0.000000E+00    -5.000000E+02");
}

}  // namespace
