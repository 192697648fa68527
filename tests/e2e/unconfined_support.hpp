// Models with unconfined zones for the tests: rectangular strips and discs
// of triangles, the keyword lines of aqx2d.ext for them, and the exact
// solutions of Dupuit's approximation they are compared with.
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/extension_support.hpp"

namespace aqx2d::testing {

// A strip of `columns` columns of nodes over 0..L along x and `rows` rows
// over 0..W: node (c, r) is r * columns + c + 1; each cell is cut into
// (a, b, c) and (a, c, d) counterclockwise, a at its lower left.
struct GridStrip {
  int columns = 0;
  int rows = 2;
  double L = 0.0;
  double W = 1.0;
  int node(int c, int r) const { return r * columns + c + 1; }
  double x(int c) const { return L * c / (columns - 1); }
  Mesh mesh() const {
    Mesh m;
    m.N1 = 10;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) m.node(x(c), W * r / (rows - 1));
    }
    for (int r = 0; r + 1 < rows; ++r) {
      for (int c = 0; c + 1 < columns; ++c) {
        m.triangles.push_back({node(c, r), node(c + 1, r), node(c + 1, r + 1), 1});
        m.triangles.push_back({node(c, r), node(c + 1, r + 1), node(c, r + 1), 1});
      }
    }
    return m;
  }
  // Every node of the first and of the last column.
  std::vector<int> end_nodes() const {
    std::vector<int> v;
    for (int r = 0; r < rows; ++r) v.push_back(node(0, r));
    for (int r = 0; r < rows; ++r) v.push_back(node(columns - 1, r));
    return v;
  }
};

// A disc of `rings` rings of `sectors` nodes, radii growing geometrically
// from r1 to r2, about a centre node 1 at (0, 0): ring k (1..rings) holds
// nodes 2 + (k - 1) sectors .. 1 + k sectors; the centre's fan and each pair
// of rings cut into counterclockwise triangles.
struct Disc {
  int rings = 0;
  int sectors = 0;
  double r1 = 0.0;
  double r2 = 0.0;
  double radius(int k) const { return r1 * std::pow(r2 / r1, double(k - 1) / (rings - 1)); }
  int node(int k, int s) const { return 2 + (k - 1) * sectors + (s % sectors); }
  Mesh mesh() const {
    Mesh m;
    m.N1 = sectors + 2;
    m.node(0.0, 0.0);
    for (int k = 1; k <= rings; ++k) {
      for (int s = 0; s < sectors; ++s) {
        const double a = 2.0 * M_PI * s / sectors;
        m.node(radius(k) * std::cos(a), radius(k) * std::sin(a));
      }
    }
    for (int s = 0; s < sectors; ++s) m.triangles.push_back({1, node(1, s), node(1, s + 1), 1});
    for (int k = 1; k < rings; ++k) {
      for (int s = 0; s < sectors; ++s) {
        m.triangles.push_back({node(k, s), node(k + 1, s), node(k + 1, s + 1), 1});
        m.triangles.push_back({node(k, s), node(k + 1, s + 1), node(k, s + 1), 1});
      }
    }
    return m;
  }
};

// The Dupuit strip with recharge R between the heads h1 at x = 0 and h2 at
// x = L over a flat bottom at 0: h^2 = h1^2 + (h2^2 - h1^2) x / L + R x (L - x) / K.
inline double dupuit_strip(double x, double L, double h1, double h2, double R, double K) {
  return std::sqrt(h1 * h1 + (h2 * h2 - h1 * h1) * x / L + R * x * (L - x) / K);
}

// Dupuit-Thiem: h(r)^2 = h2^2 - Q / (pi K) ln(r2 / r) around a well pumping Q.
inline double dupuit_thiem(double r, double r2, double h2, double Q, double K) {
  return std::sqrt(h2 * h2 - Q / (M_PI * K) * std::log(r2 / r));
}

// The keyword lines of an unconfined model.
struct UnconfinedKeywords {
  std::vector<std::pair<int, double>> zones{{1, 0.2}};
  std::string bottom = "0.0";
  std::string min_thick = "0.01";
  std::string head_tol = "1.0E-9";
  std::string max_outer = "30";
  std::string relaxation;  // "" leaves the keyword out
};

inline std::string unconfined_lines(const UnconfinedKeywords& k) {
  std::ostringstream o;
  o << "unconfined";
  for (const auto& [zone, sy] : k.zones) o << " " << zone << " " << num(sy);
  o << "\n";
  if (!k.bottom.empty()) o << "bottom " << k.bottom << "\n";
  if (!k.min_thick.empty()) o << "min_thick " << k.min_thick << "\n";
  if (!k.head_tol.empty()) o << "head_tol " << k.head_tol << "\n";
  if (!k.max_outer.empty()) o << "max_outer " << k.max_outer << "\n";
  if (!k.relaxation.empty()) o << "relaxation " << k.relaxation << "\n";
  return o.str();
}

// Writes an extended model, then appends the unconfined keyword lines to its aqx2d.ext.
inline void write_unconfined_model(const ModelDir& d, const ExtendedModel& x, const UnconfinedKeywords& k) {
  write_extended_model(d, x);
  d.write("aqx2d.ext", d.read("aqx2d.ext") + unconfined_lines(k));
}

}  // namespace aqx2d::testing
