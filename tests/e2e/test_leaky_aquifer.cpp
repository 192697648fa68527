// A well pumping a confined aquifer under a leaky layer: general-head nodes
// at every node with C = (K'/b') times the nodal area, against the steady
// drawdown of de Glee, s = Q / (2 pi T) K0(r / B), and the transient one of
// Hantush and Jacob, s = Q / (4 pi T) W(u, r / B), u = r^2 S / (4 T t).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/extension_support.hpp"

namespace {

using namespace aqx2d::testing;

constexpr double PI = 3.14159265358979323846;
constexpr double T = 1.0;          // K = 1, thickness 1
constexpr double LEAKANCE = 0.01;  // K' / b'
constexpr double Q = 1.0;          // the well's rate
constexpr double S = 0.01;         // storage coefficient
const double B = std::sqrt(T / LEAKANCE);  // 10

// Hantush and Jacob's well function by the substitution y = u e^x:
// W(u, beta) = integral over x >= 0 of exp(-u e^x - beta^2 / (4 u e^x)), Simpson's rule.
double well_function(double u, double beta) {
  const double end = std::log(60.0 / u) + 1.0;
  const int n = 20000;
  const double h = end / n;
  auto f = [&](double x) {
    const double y = u * std::exp(x);
    return std::exp(-y - beta * beta / (4.0 * y));
  };
  double sum = f(0.0) + f(end);
  for (int k = 1; k < n; ++k) sum += (k % 2 == 1 ? 4.0 : 2.0) * f(k * h);
  return sum * h / 3.0;
}

// A web of rings about the well at node 1: RINGS rings of SECTORS nodes,
// radii from 0.05 growing by 1.15 (out to about 300 = 30 B).
constexpr int RINGS = 62;
constexpr int SECTORS = 32;
double radius(int ring) { return 0.05 * std::pow(1.15, ring - 1); }
int node(int ring, int sector) { return 1 + (ring - 1) * SECTORS + (sector - 1) % SECTORS + 1; }

struct Web {
  Mesh mesh;
  std::vector<double> nodal_area;  // 1-based
};

Web web() {
  Web w;
  w.mesh.N1 = SECTORS + 4;
  w.mesh.node(0.0, 0.0);
  for (int k = 1; k <= RINGS; ++k) {
    for (int j = 1; j <= SECTORS; ++j) {
      const double a = 2.0 * PI * (j - 1) / SECTORS;
      w.mesh.node(radius(k) * std::cos(a), radius(k) * std::sin(a));
    }
  }
  for (int j = 1; j <= SECTORS; ++j) w.mesh.triangles.push_back({1, node(1, j), node(1, j + 1), 1});
  for (int k = 1; k < RINGS; ++k) {
    for (int j = 1; j <= SECTORS; ++j) {
      w.mesh.triangles.push_back({node(k, j), node(k + 1, j), node(k + 1, j + 1), 1});
      w.mesh.triangles.push_back({node(k, j), node(k + 1, j + 1), node(k, j + 1), 1});
    }
  }
  w.nodal_area.assign(std::size_t(w.mesh.N()) + 1, 0.0);
  for (const auto& t : w.mesh.triangles) {
    const double x1 = w.mesh.x[t[0] - 1], y1 = w.mesh.y[t[0] - 1];
    const double x2 = w.mesh.x[t[1] - 1], y2 = w.mesh.y[t[1] - 1];
    const double x3 = w.mesh.x[t[2] - 1], y3 = w.mesh.y[t[2] - 1];
    const double area = 0.5 * std::fabs((x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1));
    for (int k = 0; k < 3; ++k) w.nodal_area[std::size_t(t[k])] += area / 3.0;
  }
  return w;
}

// The model: heads 0, the outer ring held at 0, the well at node 1, the
// leaky layer's general heads (reference 0) at every other node.
ExtendedModel leaky_model(const Web& w, const Params& p) {
  ExtendedModel x;
  x.files.params = p;
  x.files.mesh = w.mesh;
  x.files.zones = {{1.0, 1.0, S}};
  Series outer;
  std::vector<double> zeros;
  for (int j = 1; j <= SECTORS; ++j) {
    outer.nodes.push_back(node(RINGS, j));
    zeros.push_back(0.0);
  }
  outer.records = {{0.0, zeros}};
  x.files.dirichlet = outer;
  x.files.neumann = Series{{1}, {{0.0, {-Q}}}, ""};
  std::vector<Exchange> leaky;
  for (int n = 1; n < node(RINGS, 1); ++n) leaky.push_back({n, 1, 1, LEAKANCE * w.nodal_area[std::size_t(n)], 0.0});
  x.head_dependent = head_dependent_text(1, leaky, 0.0);
  x.budget = false;
  return x;
}

// The rings whose drawdown is compared: r from 0.5 to 20 (r / B from 0.05 to 2).
std::vector<int> compared_rings() {
  std::vector<int> rings;
  for (int k = 1; k <= RINGS; ++k) {
    if (radius(k) >= 0.5 && radius(k) <= 20.0) rings.push_back(k);
  }
  return rings;
}

TEST(LeakyAquifer, SteadyDrawdownIsDeGlees) {
  const Web w = web();
  ModelDir d;
  write_extended_model(d, leaky_model(w, Params{.ITMXCG = 2000, .TOLCG = 1e-13, .DELTAT = 1.0e10}));
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  double worst = 0.0;
  for (int k : compared_rings()) {
    const double exact = Q / (2.0 * PI * T) * std::cyl_bessel_k(0.0, radius(k) / B);
    for (int j = 1; j <= SECTORS; j += 7) {
      const double drawdown = -run.model->HEAD_NEW[std::size_t(node(k, j))];
      EXPECT_NEAR(drawdown, exact, 0.02 * exact) << "r = " << radius(k);
      worst = std::max(worst, std::fabs(drawdown - exact) / exact);
    }
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
  // The leaky layer gives back all that the well takes but what the far ring supplies.
  double leakage = 0.0;
  for (int k = 1; k <= run.model->HEAD_DEPENDENT.NHD; ++k) leakage += run.model->HEAD_DEPENDENT.FLUX[k];
  double far = 0.0;
  for (int k = 1; k <= run.model->NP; ++k) far += run.model->DIRICHLET_FLUX[k];
  EXPECT_NEAR(leakage + far, Q, 1e-9);
  EXPECT_LT(far, 1e-6) << "30 B away the aquifer no longer feels the well";
}

TEST(LeakyAquifer, TransientDrawdownIsHantushJacobs) {
  const Web w = web();
  ModelDir d;
  Params p{.TETAF = 0.5, .LUMP = 1, .ITMXCG = 2000, .TOLCG = 1e-13, .DELTAT = 1.0e-4, .DTMAX = 10.0, .TMAX = 200.0,
           .DTMAGM = 1.1, .IPRT = 1, .OUTPUT_TIMES = {0.01, 0.1, 1.0}};
  write_extended_model(d, leaky_model(w, p));
  const InProcessRun run = run_in_process(d);
  ASSERT_EQ(run.status, 0) << run.message;
  // The heads file: per level a line "NSTEP TIME ...", then x, y, h of every node.
  const auto lines = lines_of(d.read("heads.out"));
  const int N = w.mesh.N();
  int levels = 0;
  double worst = 0.0;
  for (std::size_t at = 0; at + std::size_t(N) < lines.size(); at += std::size_t(N) + 1) {
    const double t = numbers_of(lines[at])[1];
    if (t == 0.0) continue;  // the initial heads
    ++levels;
    for (int k : compared_rings()) {
      const double r = radius(k);
      const double u = r * r * S / (4.0 * T * t);
      if (u > 1.0) continue;  // the cone has not reached r yet: drawdowns too small to compare by ratio
      const double exact = Q / (4.0 * PI * T) * well_function(u, r / B);
      const double drawdown = -numbers_of(lines[at + std::size_t(node(k, 1))])[2];
      EXPECT_NEAR(drawdown, exact, 0.02 * exact) << "t = " << t << ", r = " << r;
      worst = std::max(worst, std::fabs(drawdown - exact) / exact);
    }
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
  EXPECT_EQ(levels, 4) << "three output times and the end";
}

}  // namespace
