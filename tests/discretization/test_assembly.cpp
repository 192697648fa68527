// The storage template, element matrices scattered into the pattern, the
// right-hand side without boundary conditions and the global left-hand side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "discretization/discretization.hpp"
#include "discretization/mesh_fixture.hpp"

namespace aqx2d {
namespace {

using testing::Dense;
using testing::Discretized;
using testing::TriMesh;

TEST(StorageTemplate, ConsistentAndLumped) {
  struct Case {
    Int lump;
    Real diagonal;
    Real off_diagonal;
  };
  for (const Case c : {Case{0, 1.0 / 6.0, 1.0 / 12.0}, Case{1, 1.0 / 3.0, 0.0}, Case{5, 1.0 / 3.0, 0.0},
                       Case{-2, 1.0 / 3.0, 0.0}}) {
    SCOPED_TRACE(::testing::Message() << "LUMP = " << c.lump);
    std::array<Real, 10> t;
    t.fill(-9.0);
    BUILD_STORAGE_TEMPLATE(t, c.lump);
    Real sum = 0.0;
    for (Int i = 1; i <= 3; ++i) {
      for (Int j = 1; j <= 3; ++j) {
        EXPECT_EQ(t[st_index(i, j)], i == j ? c.diagonal : c.off_diagonal) << i << "," << j;
        sum += t[st_index(i, j)];
      }
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
  EXPECT_EQ(1.0 / 6.0, 0.16666666666666666);
  EXPECT_EQ(1.0 / 12.0, 0.083333333333333333);
  EXPECT_EQ(1.0 / 3.0, 0.3333333333333333);
}

// Zone data and a template for the assembly of a mesh.
struct Material {
  std::vector<Real> kx{0.0}, ky{0.0}, ss{0.0}, thickness{0.0};
  std::array<Real, 10> storage_template{};
};

void assemble(const TriMesh& m, const Discretized& d, const Material& mat, Int irad, std::vector<Real>& stiff,
              std::vector<Real>& storage) {
  stiff.assign(std::size_t(d.NTERM) + 1, 0.0);
  storage.assign(std::size_t(d.NTERM) + 1, 0.0);
  ASSEMBLE_ELEMENT_MATRICES(m.view(), irad, d.geometry(), {mat.kx, mat.ky, mat.ss, mat.thickness},
                            mat.storage_template, stiff, storage);
}

TEST(AssembleElementMatrices, SingleRightTriangle) {
  // The right-angle corner at (0,0), the others at (1,0) and (0,1), under
  // several numberings and listings: expected terms named by corner.
  struct Case {
    const char* name;
    Int corner, along_x, along_y;  // node numbers of the three corners
    std::array<Int, 3> listed;
  };
  const std::vector<Case> cases = {
      {"counterclockwise, corner is node 1", 1, 2, 3, {1, 2, 3}},
      {"clockwise, corner is node 1", 1, 2, 3, {1, 3, 2}},
      {"corner is node 3, listed 3 1 2", 3, 1, 2, {3, 1, 2}},
      {"corner is node 2, listed 1 2 3", 2, 3, 1, {1, 2, 3}},
      {"corner is node 3, listed 2 1 3", 3, 2, 1, {2, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh m;
    m.N = 3;
    m.X.assign(4, 0.0);
    m.Y.assign(4, 0.0);
    m.X[std::size_t(c.along_x)] = 1.0;
    m.Y[std::size_t(c.along_y)] = 1.0;
    m.add_triangle(c.listed[0], c.listed[1], c.listed[2]);
    const Discretized d = testing::discretize(m, 3);
    Material mat;
    mat.kx = {0.0, 1.0};
    mat.ky = {0.0, 1.0};
    mat.ss = {0.0, 2.0};
    mat.thickness = {0.0, 1.0};
    BUILD_STORAGE_TEMPLATE(mat.storage_template, 0);
    std::vector<Real> stiff, storage;
    assemble(m, d, mat, 0, stiff, storage);
    auto at = [&](const std::vector<Real>& a, Int i, Int j) { return a[std::size_t(d.position(std::min(i, j), std::max(i, j)))]; };
    EXPECT_EQ(at(stiff, c.corner, c.corner), 1.0);
    EXPECT_EQ(at(stiff, c.along_x, c.along_x), 0.5);
    EXPECT_EQ(at(stiff, c.along_y, c.along_y), 0.5);
    EXPECT_EQ(at(stiff, c.corner, c.along_x), -0.5);
    EXPECT_EQ(at(stiff, c.corner, c.along_y), -0.5);
    EXPECT_EQ(at(stiff, c.along_x, c.along_y), 0.0);
    // Storage: specific storage 2 times area 0.5 times the consistent template.
    for (Int i = 1; i <= 3; ++i) {
      for (Int j = i; j <= 3; ++j) EXPECT_EQ(at(storage, i, j), i == j ? 1.0 / 6.0 : 1.0 / 12.0) << i << "," << j;
    }
    EXPECT_EQ(stiff[0], 0.0);
    EXPECT_EQ(storage[0], 0.0);
  }
}

TEST(AssembleElementMatrices, ThicknessScalesConductanceButNotStorage) {
  TriMesh m;
  m.N = 3;
  m.X = {0.0, 0.0, 2.0, 0.0};
  m.Y = {0.0, 0.0, 0.0, 2.0};
  m.add_triangle(1, 2, 3);
  const Discretized d = testing::discretize(m, 3);
  Material mat;
  mat.kx = {0.0, 1.0};
  mat.ky = {0.0, 4.0};
  mat.ss = {0.0, 0.5};
  mat.thickness = {0.0, 3.0};
  BUILD_STORAGE_TEMPLATE(mat.storage_template, 1);
  std::vector<Real> stiff, storage;
  assemble(m, d, mat, 0, stiff, storage);
  // Gradients (-1/2, -1/2), (1/2, 0), (0, 1/2); area 2; thickness 3.
  EXPECT_EQ(stiff[std::size_t(d.position(1, 1))], 3.0 * 2.0 * (0.25 + 4.0 * 0.25));
  EXPECT_EQ(stiff[std::size_t(d.position(2, 2))], 3.0 * 2.0 * 0.25);
  EXPECT_EQ(stiff[std::size_t(d.position(3, 3))], 3.0 * 2.0 * 4.0 * 0.25);
  EXPECT_EQ(stiff[std::size_t(d.position(1, 2))], -3.0 * 2.0 * 0.25);
  EXPECT_EQ(stiff[std::size_t(d.position(1, 3))], -3.0 * 2.0 * 4.0 * 0.25);
  // Lumped: 0.5 * 2 / 3 on each diagonal, nothing off it.
  EXPECT_DOUBLE_EQ(storage[std::size_t(d.position(1, 1))], 1.0 / 3.0);
  EXPECT_EQ(storage[std::size_t(d.position(1, 2))], 0.0);
  EXPECT_EQ(storage[std::size_t(d.position(2, 3))], 0.0);
}

TEST(AssembleElementMatrices, AgreesWithDirectIntegration) {
  struct Case {
    const char* name;
    Int irad;
    Int lump;
    bool radial;
  };
  const std::vector<Case> cases = {
      {"plane, consistent", 0, 0, false}, {"plane, lumped", 0, 1, false}, {"IRAD 2 is plane", 2, 0, false},
      {"IRAD -1 is plane", -1, 3, false}, {"radial, consistent", 1, 0, true}, {"radial, lumped", 1, 5, true},
  };
  TriMesh m = testing::grid_mesh(9, 7, 1.3, 0.8, 0.3, true, 21u, 3);
  for (Int n = 1; n <= m.N; ++n) m.X[std::size_t(n)] += 0.7;  // radii stay positive
  const Discretized d = testing::discretize(m, 20);
  Material mat;
  mat.kx = {0.0, 1.0e-3, 2.5, 40.0};
  mat.ky = {0.0, 3.0e-4, 0.5, 90.0};
  mat.ss = {0.0, 1.0e-4, 2.0e-5, 7.0e-3};
  std::mt19937 rng(4);
  std::uniform_real_distribution<Real> u(0.5, 4.0);
  for (Int e = 1; e <= m.NT; ++e) mat.thickness.push_back(u(rng));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BUILD_STORAGE_TEMPLATE(mat.storage_template, c.lump);
    std::vector<Real> stiff, storage;
    assemble(m, d, mat, c.irad, stiff, storage);
    Dense ref_stiff(m.N), ref_storage(m.N);
    testing::reference_matrices(m, {mat.kx, mat.ky, mat.ss, mat.thickness}, c.lump != 0, c.radial, ref_stiff, ref_storage);
    Real stiff_scale = 0.0, storage_scale = 0.0;
    for (Int i = 1; i <= m.N; ++i) {
      stiff_scale = std::max(stiff_scale, std::fabs(ref_stiff(i, i)));
      storage_scale = std::max(storage_scale, std::fabs(ref_storage(i, i)));
    }
    for (Int i = 1; i <= m.N; ++i) {
      for (Int j = i; j <= m.N; ++j) {
        const Int k = d.position(i, j);
        if (k == 0) {
          EXPECT_EQ(ref_stiff(i, j), 0.0);
          continue;
        }
        EXPECT_NEAR(stiff[std::size_t(k)], ref_stiff(i, j), 1e-12 * stiff_scale) << i << "," << j;
        EXPECT_NEAR(storage[std::size_t(k)], ref_storage(i, j), 1e-12 * storage_scale) << i << "," << j;
      }
    }
  }
}

// Two triangles sharing the edge 2-3, listed (1, 2, 3) and (3, 2, 4), with
// data that binary fractions do not hold exactly: every term must come out
// as the assembly's own order of operations gives it, bit for bit. The
// expected values write that order out by hand: per element t = (1/A) T,
// cx = t Kx, cy = t Ky (radial: ((t Kx) w) r, (w (t Ky)) r, (w s) r), and
// term(i, j) = (cx Bi) Bj + (cy Ci) Cj with i the local row of the smaller
// node, added to 0.0 element by element.
TEST(AssembleElementMatrices, SharedEdgeTermsInTheAssemblyOrder) {
  const std::vector<Int> element_nodes{0, 1, 2, 3, 1, 3, 2, 4, 2};
  const Real A1 = 0.7, A2 = 0.3;
  const std::vector<Real> area{0.0, A1, A2};
  const std::vector<Real> inverse_area{0.0, 1.0 / A1, 1.0 / A2};
  const std::vector<Real> thickness{0.0, 0.3, 0.7};
  const std::vector<Real> kx{0.0, 0.7, 0.1}, ky{0.0, 0.1, 0.3}, ss{0.0, 0.3, 0.7};
  // BASIS_B(i, e), BASIS_C(i, e) for the local nodes i = 1..3 of each triangle.
  const Real b1[4] = {0.0, 0.1, -0.3, 0.2}, c1[4] = {0.0, -0.3, 0.7, -0.4};
  const Real b2[4] = {0.0, 0.1, -0.7, 0.6}, c2[4] = {0.0, -0.3, 0.1, 0.2};
  const std::vector<Real> basis_b{0.0, b1[1], b1[2], b1[3], b2[1], b2[2], b2[3]};
  const std::vector<Real> basis_c{0.0, c1[1], c1[2], c1[3], c2[1], c2[2], c2[3]};
  const std::vector<Real> centroid_x{0.0, 0.7, 1.1};
  std::vector<Int> row_start(6, 0), column_index(4 * 4 + 1, 0), term_index(7, 0);
  Int nterm = 0;
  OutputUnit listing;
  listing.open_in_memory(6);
  const MeshView mesh{4, 2, element_nodes, {}, {}};
  BUILD_PATTERN(mesh, 4, listing, row_start, column_index, nterm);
  BUILD_TERM_INDEX(mesh, {4, nterm, RowStarts(row_start), ColumnIndices(column_index)}, term_index);
  std::array<Real, 10> storage_template{};
  BUILD_STORAGE_TEMPLATE(storage_template, 0);
  const Real w = 8.0 * std::atan(1.0);

  for (const Int irad : {0, 1}) {
    SCOPED_TRACE(irad == 1 ? "radial" : "plane");
    const Real t1 = inverse_area[1] * thickness[1], t2 = inverse_area[2] * thickness[2];
    const Real s1 = A1 * ss[1], s2 = A2 * ss[2];
    const Real r1 = centroid_x[1], r2 = centroid_x[2];
    const Real cx1 = irad == 1 ? ((t1 * kx[1]) * w) * r1 : t1 * kx[1];
    const Real cy1 = irad == 1 ? (w * (t1 * ky[1])) * r1 : t1 * ky[1];
    const Real cs1 = irad == 1 ? (w * s1) * r1 : s1;
    const Real cx2 = irad == 1 ? ((t2 * kx[2]) * w) * r2 : t2 * kx[2];
    const Real cy2 = irad == 1 ? (w * (t2 * ky[2])) * r2 : t2 * ky[2];
    const Real cs2 = irad == 1 ? (w * s2) * r2 : s2;
    auto k1 = [&](int i, int j) { return (cx1 * b1[i]) * b1[j] + (cy1 * c1[i]) * c1[j]; };
    auto k2 = [&](int i, int j) { return (cx2 * b2[i]) * b2[j] + (cy2 * c2[i]) * c2[j]; };
    const Real diagonal = 1.0 / 6.0, off_diagonal = 1.0 / 12.0;
    // Global term (row, column) <- element 1 local (i, j), then element 2 local (i, j).
    // Element 1: nodes 1, 2, 3 are locals 1, 2, 3. Element 2: node 3 is local 1,
    // node 2 local 2, node 4 local 3, so the pair (2, 3) is its local (2, 1).
    struct Term {
      Int row, column;
      Real stiff, storage;
    };
    const std::vector<Term> expected = {
        {1, 1, 0.0 + k1(1, 1), 0.0 + cs1 * diagonal},
        {1, 2, 0.0 + k1(1, 2), 0.0 + cs1 * off_diagonal},
        {1, 3, 0.0 + k1(1, 3), 0.0 + cs1 * off_diagonal},
        {2, 2, (0.0 + k1(2, 2)) + k2(2, 2), (0.0 + cs1 * diagonal) + cs2 * diagonal},
        {2, 3, (0.0 + k1(2, 3)) + k2(2, 1), (0.0 + cs1 * off_diagonal) + cs2 * off_diagonal},
        {2, 4, 0.0 + k2(2, 3), 0.0 + cs2 * off_diagonal},
        {3, 3, (0.0 + k1(3, 3)) + k2(1, 1), (0.0 + cs1 * diagonal) + cs2 * diagonal},
        {3, 4, 0.0 + k2(1, 3), 0.0 + cs2 * off_diagonal},
        {4, 4, 0.0 + k2(3, 3), 0.0 + cs2 * diagonal},
    };
    // The data tell the order apart: adding the two products of a term one by
    // one, or a term's products in the other local order, gives other bits.
    auto regrouped = [](Real acc, Real cx, Real cy, const Real* b, const Real* c, int i, int j) {
      return (acc + (cx * b[i]) * b[j]) + (cy * c[i]) * c[j];
    };
    Int differing = 0;
    differing += expected[3].stiff != regrouped(regrouped(0.0, cx1, cy1, b1, c1, 2, 2), cx2, cy2, b2, c2, 2, 2);
    differing += expected[4].stiff != regrouped(regrouped(0.0, cx1, cy1, b1, c1, 2, 3), cx2, cy2, b2, c2, 2, 1);
    differing += expected[6].stiff != regrouped(regrouped(0.0, cx1, cy1, b1, c1, 3, 3), cx2, cy2, b2, c2, 1, 1);
    ASSERT_GE(differing, 2);
    auto transposed1 = [&](int i, int j) { return k1(i, j) != k1(j, i); };
    auto transposed2 = [&](int i, int j) { return k2(i, j) != k2(j, i); };
    ASSERT_TRUE(transposed1(1, 2) || transposed1(1, 3) || transposed1(2, 3) || transposed2(2, 1) ||
                transposed2(2, 3) || transposed2(1, 3));

    std::vector<Real> stiff(std::size_t(nterm) + 1, 0.0), storage(std::size_t(nterm) + 1, 0.0);
    const ElementGeometry geometry{area, inverse_area, {}, basis_b, basis_c, term_index, RowStarts(row_start),
                                   centroid_x};
    ASSEMBLE_ELEMENT_MATRICES(mesh, irad, geometry, {kx, ky, ss, thickness}, storage_template, stiff, storage);
    ASSERT_EQ(nterm, Int(expected.size()));
    for (const Term& t : expected) {
      Int k = row_start[std::size_t(t.row)];
      while (column_index[std::size_t(k)] != t.column) ++k;
      EXPECT_EQ(stiff[std::size_t(k)], t.stiff) << "STIFF(" << t.row << "," << t.column << ")";
      EXPECT_EQ(storage[std::size_t(k)], t.storage) << "STORAGE_MATRIX(" << t.row << "," << t.column << ")";
    }
  }
}

// A random symmetric pair of matrices on the pattern of a small mesh.
struct RandomSystem {
  TriMesh mesh = testing::grid_mesh(6, 5, 1.0, 1.0, 0.0, true, 8u);
  Discretized d = testing::discretize(mesh, 16);
  std::vector<Real> stiff, storage, head;
  RandomSystem() {
    std::mt19937 rng(12);
    std::uniform_real_distribution<Real> u(-2.0, 2.0);
    stiff.assign(std::size_t(d.NTERM) + 1, 0.0);
    storage.assign(std::size_t(d.NTERM) + 1, 0.0);
    head.assign(std::size_t(mesh.N) + 1, 0.0);
    for (Int k = 1; k <= d.NTERM; ++k) {
      stiff[std::size_t(k)] = u(rng);
      storage[std::size_t(k)] = u(rng);
    }
    for (Int n = 1; n <= mesh.N; ++n) head[std::size_t(n)] = u(rng) + 10.0;
  }
  // Full symmetric value of a matrix at (i, j), 0 off the pattern.
  Real full(const std::vector<Real>& a, Int i, Int j) const {
    const Int k = d.position(std::min(i, j), std::max(i, j));
    return k == 0 ? 0.0 : a[std::size_t(k)];
  }
};

TEST(BuildRhsWithoutBc, IsTheSymmetricProductWithTheOldHeads) {
  const RandomSystem s;
  struct Case {
    Real tetaf;
    Real deltat;
  };
  for (const Case c : {Case{1.0, 0.25}, Case{0.5, 3.0}, Case{0.0, 1.0}, Case{0.3, 1.0e6}, Case{1.0, BIG_NUMBER}}) {
    SCOPED_TRACE(::testing::Message() << "TETAF " << c.tetaf << " DELTAT " << c.deltat);
    const Int N = s.mesh.N;
    std::vector<Real> rhs(std::size_t(N) + 1, 123.0);
    rhs[0] = 0.0;
    BUILD_RHS_WITHOUT_BC(s.d.pattern(), c.deltat, c.tetaf, s.head, s.stiff, s.storage, rhs);
    for (Int i = 1; i <= N; ++i) {
      Real expected = 0.0;
      Real scale = 0.0;
      for (Int j = 1; j <= N; ++j) {
        const Real term = (s.full(s.storage, i, j) / c.deltat - (1.0 - c.tetaf) * s.full(s.stiff, i, j)) *
                          s.head[std::size_t(j)];
        expected += term;
        scale += std::fabs(term);
      }
      EXPECT_NEAR(rhs[std::size_t(i)], expected, 1e-13 * scale + 1e-300) << "row " << i;
    }
    EXPECT_EQ(rhs[0], 0.0);
  }
}

TEST(BuildRhsWithoutBc, NoTermsGiveZero) {
  // Two rows with nothing stored off the diagonal and zero matrices.
  const std::vector<Int> row_start{0, 1, 2, 3};
  const std::vector<Int> column_index{0, 1, 2};
  const std::vector<Real> zero{0.0, 0.0, 0.0};
  const std::vector<Real> head{0.0, 5.0, -3.0};
  std::vector<Real> rhs{0.0, 7.0, 7.0};
  BUILD_RHS_WITHOUT_BC({2, 2, RowStarts(row_start), ColumnIndices(column_index)}, 1.0, 0.5, head, zero, zero, rhs);
  EXPECT_EQ(rhs, (std::vector<Real>{0.0, 0.0, 0.0}));
}

TEST(BuildGlobalLhs, WeightsConductanceAndStorage) {
  struct Case {
    Real tetaf;
    Real deltat;
    std::vector<Real> lhs;
  };
  const std::vector<Real> stiff{0.0, 2.0, -1.0, 0.5};
  const std::vector<Real> storage{0.0, 4.0, 1.0, -2.0};
  const std::vector<Case> cases = {
      {1.0, 0.5, {0.0, 10.0, 1.0, -3.5}},
      {0.5, 2.0, {0.0, 3.0, 0.0, -0.75}},
      {0.0, 4.0, {0.0, 1.0, 0.25, -0.5}},
      {1.0, BIG_NUMBER, {0.0, 2.0, -1.0, 0.5}},  // steady state: the storage vanishes against the conductance
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TETAF " << c.tetaf << " DELTAT " << c.deltat);
    std::vector<Real> lhs = stiff;
    lhs.push_back(99.0);  // beyond NTERM: untouched
    BUILD_GLOBAL_LHS(3, c.tetaf, c.deltat, lhs, storage);
    EXPECT_EQ(std::vector<Real>(lhs.begin(), lhs.begin() + 4), c.lhs);
    EXPECT_EQ(lhs[4], 99.0);
  }
}

}  // namespace
}  // namespace aqx2d
