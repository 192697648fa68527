// The incomplete Cholesky factor without fill-in, its pivot replacement with
// the two records, and the preconditioner's two substitutions.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "solver/solver_fixture.hpp"

namespace aqx2d {
namespace {

using testing::Dense;
using testing::SparseSystem;

std::vector<Real> factorize(const SparseSystem& s, OutputUnit& unit) {
  std::vector<Real> factor(std::size_t(s.NTERM) + 1, -7.0);  // stale storage: the routine clears it
  INCOMPLETE_CHOLESKY(unit, s.pattern(), s.LHS, factor);
  return factor;
}

std::vector<Real> factorize(const SparseSystem& s) {
  OutputUnit unit;
  unit.open_in_memory(6);
  std::vector<Real> factor = factorize(s, unit);
  EXPECT_EQ(unit.memory(), "");
  return factor;
}

// The factor by the row-by-row formula, restricted to the pattern:
// U(i,i) = sqrt(A(i,i) - sum U(m,i)^2), U(i,j) = (A(i,j) - sum U(m,i) U(m,j)) / U(i,i),
// the sums over the rows m < i (ascending, from 0.0) that hold both terms.
// Positive pivots only.
std::vector<Real> row_formula_factor(const SparseSystem& s) {
  const Int n = s.N;
  Dense U(n);
  Dense in(n);  // 1 where the pattern holds (i, j)
  for (Int i = 1; i <= n; ++i)
    for (Int k = s.ROW_START[i]; k < s.ROW_START[i + 1]; ++k) in(i, s.COLUMN_INDEX[k]) = 1.0;
  for (Int i = 1; i <= n; ++i) {
    for (Int j = i; j <= n; ++j) {
      if (in(i, j) == 0.0) continue;
      double sum = 0.0;
      for (Int m = 1; m < i; ++m)
        if (in(m, i) != 0.0 && in(m, j) != 0.0) sum += U(m, i) * U(m, j);
      const double a = s.at(i, j);
      U(i, j) = j == i ? std::sqrt(a - sum) : (a - sum) / U(i, i);
    }
  }
  std::vector<Real> f(std::size_t(s.NTERM) + 1, 0.0);
  for (Int i = 1; i <= n; ++i)
    for (Int k = s.ROW_START[i]; k < s.ROW_START[i + 1]; ++k) f[k] = U(i, s.COLUMN_INDEX[k]);
  return f;
}

// (U^T U)(i, j), 1-based, from the factor on the pattern.
Dense product_of_factor(const SparseSystem& s, const std::vector<Real>& f) {
  Dense U(s.N);
  for (Int i = 1; i <= s.N; ++i)
    for (Int k = s.ROW_START[i]; k < s.ROW_START[i + 1]; ++k) U(i, s.COLUMN_INDEX[k]) = f[k];
  Dense P(s.N);
  for (Int i = 1; i <= s.N; ++i)
    for (Int j = 1; j <= s.N; ++j)
      for (Int m = 1; m <= s.N; ++m) P(i, j) += U(m, i) * U(m, j);
  return P;
}

// ---------------------------------------------------------------------------

TEST(IncompleteCholesky, DiagonalMatrixGivesSquareRoots) {
  SparseSystem s = testing::build_system(3, {}, [](Int i, Int) { return std::vector<Real>{0, 4.0, 9.0, 2.25}[i]; });
  const std::vector<Real> f = factorize(s);
  EXPECT_EQ(f, (std::vector<Real>{-7.0, 2.0, 3.0, 1.5}));  // entry 0 untouched
}

TEST(IncompleteCholesky, SingleNode) {
  SparseSystem s = testing::build_system(1, {}, [](Int, Int) { return 6.25; });
  const std::vector<Real> f = factorize(s);
  EXPECT_EQ(f[1], 2.5);
  std::vector<Real> in{0.0, 5.0}, out{0.0, 0.0};
  APPLY_PRECONDITIONER(out, in, s.pattern(), f);
  EXPECT_DOUBLE_EQ(out[1], 5.0 / 6.25);
}

// Hand-computed factors of small patterns, one with a product that has no
// place in the pattern (dropped) and one where the same place exists.
TEST(IncompleteCholesky, HandComputedFactors) {
  const double r = std::sqrt(3.75);
  struct Case {
    const char* name;
    std::vector<std::pair<Int, Int>> edges;
    std::vector<Real> expected;  // FACTOR(1..NTERM)
  };
  const std::vector<Case> cases = {
      // Row 1 couples with 2 and 3; U(1,2) U(1,3) = 0.25 would land on (2,3): dropped.
      {"dropped", {{1, 2}, {1, 3}}, {0, 2.0, 0.5, 0.5, r, r}},
      // The same matrix with (2,3) stored (value 0): the product enters it.
      {"kept", {{1, 2}, {1, 3}, {2, 3}}, {0, 2.0, 0.5, 0.5, r, -0.25 / r, std::sqrt(3.75 - (0.25 / r) * (0.25 / r))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseSystem s = testing::build_system(3, c.edges, [](Int i, Int j) {
      if (i == j) return 4.0;
      return i == 1 ? 1.0 : 0.0;
    });
    const std::vector<Real> f = factorize(s);
    ASSERT_EQ(f.size(), c.expected.size());
    for (std::size_t k = 1; k < f.size(); ++k) EXPECT_DOUBLE_EQ(f[k], c.expected[k]) << "term " << k;
  }
  // The dropped product shows as the only difference between U^T U and LHS.
  SparseSystem s = testing::build_system(3, {{1, 2}, {1, 3}}, [](Int i, Int j) { return i == j ? 4.0 : 1.0; });
  const Dense P = product_of_factor(s, factorize(s));
  EXPECT_DOUBLE_EQ(P(2, 3), 0.25);
  EXPECT_DOUBLE_EQ(P(1, 1), 4.0);
  EXPECT_DOUBLE_EQ(P(2, 2), 4.0);
}

// A chain has no fill-in: U^T U reproduces LHS and the preconditioner
// inverts it.
TEST(IncompleteCholesky, ChainIsFactorizedExactly) {
  const SparseSystem s = testing::chain(8, 4.0, -1.5);
  const std::vector<Real> f = factorize(s);
  const Dense P = product_of_factor(s, f);
  const Dense A = s.dense();
  for (Int i = 1; i <= s.N; ++i)
    for (Int j = 1; j <= s.N; ++j) EXPECT_NEAR(P(i, j), A(i, j), 1e-14) << i << "," << j;

  std::vector<Real> v{0.0, 1.0, -2.0, 3.0, 0.5, 0.0, 7.0, -1.0, 2.0};
  std::vector<Real> Av(v.size(), 0.0), out(v.size(), 0.0);
  SYMMETRIC_PRODUCT(s.pattern(), s.LHS, v, Av);
  APPLY_PRECONDITIONER(out, Av, s.pattern(), f);
  for (Int i = 1; i <= s.N; ++i) EXPECT_NEAR(out[i], v[i], 1e-13) << i;
}

// On random patterns (fill dropped everywhere) the factor equals, bit for
// bit, the row-by-row formula with its sums in ascending row order.
TEST(IncompleteCholesky, MatchesRowFormulaOnRandomPatterns) {
  std::mt19937 rng(11);
  struct Case {
    Int nx, ny;
    bool shuffle;
  };
  for (const Case c : {Case{5, 4, false}, Case{6, 5, true}, Case{3, 9, true}}) {
    const SparseSystem s = testing::random_spd(c.nx * c.ny, testing::random_mesh_edges(c.nx, c.ny, c.shuffle, rng), rng);
    const std::vector<Real> f = factorize(s);
    const std::vector<Real> g = row_formula_factor(s);
    EXPECT_TRUE(testing::same_bits(f, g, s.NTERM)) << c.nx << "x" << c.ny;
  }
  for (double p : {0.15, 0.5, 1.0}) {
    const SparseSystem s = testing::random_spd(17, testing::random_edges(17, p, rng), rng);
    EXPECT_TRUE(testing::same_bits(factorize(s), row_formula_factor(s), s.NTERM)) << p;
  }
}

// Pivots that are not greater than zero: the two records, column for column,
// and the replacement by the square of the previous diagonal factor (1.0 in
// the first row).
TEST(IncompleteCholesky, NonPositivePivotsAreReportedAndReplaced) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Real a11, a12, a22;
    std::string records;  // empty: no record expected
    Real u11, u22;
  };
  const std::string L1 = " ELEMENTO DIAGONALE DI L NULLO,I,J =";
  const std::string L2 = " ELEMENTO DIAGONALE PRECEDENTE =  ";
  const std::vector<Case> cases = {
      {"zero in row 2", 4.0, 2.0, 1.0, L1 + "    2       0.00000E+00\n" + L2 + "  0.20000000E+01\n", 2.0, 2.0},
      {"negative in row 2", 4.0, 2.0, 0.5, L1 + "    2      -0.50000E+00\n" + L2 + "  0.20000000E+01\n", 2.0, 2.0},
      {"zero in row 1", 0.0, 0.0, 4.0, L1 + "    1       0.00000E+00\n" + L2 + "  0.10000000E+01\n", 1.0, 2.0},
      {"negative in row 1", -3.0, 0.0, 4.0, L1 + "    1      -0.30000E+01\n" + L2 + "  0.10000000E+01\n", 1.0, 2.0},
      {"minus zero in row 1", -0.0, 0.0, 9.0, L1 + "    1      -0.00000E+00\n" + L2 + "  0.10000000E+01\n", 1.0, 3.0},
      {"tiny but positive", 1e-300, 0.0, 4.0, "", std::sqrt(1e-300), 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseSystem s = testing::build_system(2, {{1, 2}}, [&](Int i, Int j) { return i != j ? c.a12 : i == 1 ? c.a11 : c.a22; });
    OutputUnit unit;
    unit.open_in_memory(6);
    const std::vector<Real> f = factorize(s, unit);
    EXPECT_EQ(unit.memory(), c.records);
    EXPECT_EQ(f[1], c.u11);
    EXPECT_EQ(f[3], c.u22);
  }
  {
    SCOPED_TRACE("not a number in row 2");
    SparseSystem s = testing::build_system(2, {}, [&](Int i, Int) { return i == 1 ? 6.25 : nan; });
    OutputUnit unit;
    unit.open_in_memory(6);
    const std::vector<Real> f = factorize(s, unit);
    const std::vector<std::string> rec = testing::records_of(unit);
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].substr(0, L1.size() + 5), L1 + "    2");
    EXPECT_EQ(rec[1], L2 + "  0.25000000E+01");
    EXPECT_EQ(f[2], 2.5);
  }
}

// A replaced pivot feeds the rest of the factorization like any other.
TEST(IncompleteCholesky, ReplacedPivotIsUsedDownstream) {
  // Chain 1-2-3: row 2's pivot is 1 - 1 = 0, replaced by U(1,1)^2 = 4.
  SparseSystem s = testing::build_system(3, {{1, 2}, {2, 3}}, [](Int i, Int j) {
    if (i == j) return std::vector<Real>{0, 4.0, 1.0, 5.0}[i];
    return i == 1 ? 2.0 : 2.0;
  });
  OutputUnit unit;
  unit.open_in_memory(6);
  const std::vector<Real> f = factorize(s, unit);
  EXPECT_EQ(testing::records_of(unit).size(), 2u);
  // FACTOR: U11 = 2, U12 = 1, U22 = 2, U23 = 2 / 2 = 1, U33 = sqrt(5 - 1) = 2.
  EXPECT_EQ(f, (std::vector<Real>{-7.0, 2.0, 1.0, 2.0, 1.0, 2.0}));
}

// The substitutions: forward sums U(r,i) OUT(r) over ascending r, backward
// sums U(i,j) OUT(j) from the last column down, each from 0.0; compared bit
// for bit with dense substitutions that add in those orders.
TEST(ApplyPreconditioner, MatchesDenseSubstitutionsInTheirOrder) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (bool shuffle : {false, true}) {
    const SparseSystem s = testing::random_spd(30, testing::random_mesh_edges(6, 5, shuffle, rng), rng);
    const std::vector<Real> f = factorize(s);
    Dense U(s.N);
    for (Int i = 1; i <= s.N; ++i)
      for (Int k = s.ROW_START[i]; k < s.ROW_START[i + 1]; ++k) U(i, s.COLUMN_INDEX[k]) = f[k];
    std::vector<Real> in(std::size_t(s.N) + 1, 0.0);
    for (Int i = 1; i <= s.N; ++i) in[i] = u(rng);
    std::vector<Real> y(in.size(), 0.0);
    for (Int i = 1; i <= s.N; ++i) {
      double acc = 0.0;
      for (Int r = 1; r < i; ++r)
        if (U(r, i) != 0.0) acc += U(r, i) * y[r];
      y[i] = (in[i] - acc) / U(i, i);
    }
    for (Int i = s.N; i >= 1; --i) {
      double acc = 0.0;
      for (Int j = s.N; j > i; --j)
        if (U(i, j) != 0.0) acc += U(i, j) * y[j];
      y[i] = (y[i] - acc) / U(i, i);
    }
    std::vector<Real> out(in.size(), 99.0);
    APPLY_PRECONDITIONER(out, in, s.pattern(), f);
    EXPECT_TRUE(testing::same_bits(out, y, s.N)) << shuffle;
    EXPECT_EQ(out[0], 99.0);
  }
}

TEST(ApplyPreconditioner, DiagonalFactorDividesByTheDiagonal) {
  SparseSystem s = testing::build_system(3, {}, [](Int i, Int) { return std::vector<Real>{0, 4.0, 16.0, 0.25}[i]; });
  const std::vector<Real> f = factorize(s);
  std::vector<Real> in{0.0, 8.0, 32.0, 1.0}, out(4, 0.0);
  APPLY_PRECONDITIONER(out, in, s.pattern(), f);
  EXPECT_EQ(out, (std::vector<Real>{0.0, 2.0, 2.0, 4.0}));
}

}  // namespace
}  // namespace aqx2d
