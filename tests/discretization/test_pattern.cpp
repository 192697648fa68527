// The matrix pattern: its build from the triangles, the row overflow and
// term limit, the consistency check and the element term positions.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "discretization/discretization.hpp"
#include "discretization/mesh_fixture.hpp"

namespace aqx2d {
namespace {

using testing::element_nodes;
using testing::run_expecting_stop;

// Row r holds terms row_start[r] up to but not including row_start[r + 1], counted from 1. Only
// the first nterm entries of column_index belong to the pattern; the array is usually longer
// because it is sized by slots.
struct Pattern {
  std::vector<Int> row_start;
  std::vector<Int> column_index;
  Int nterm = 0;
};

// Builds the pattern in arrays sized as the driver sizes them.
Pattern build(Int N, const std::vector<Int>& en, Int N1, OutputUnit& listing, Int term_limit = MAX_TERMS) {
  Pattern p;
  // Entries 0..N+1: the padding, one start for each row, and the end of the last row.
  p.row_start.assign(std::size_t(N) + 2, 0);
  // Every row gets N1 slots. A negative N1 is clamped to 0 because the cast to an unsigned size
  // would otherwise turn it into a huge allocation before BUILD_PATTERN could refuse it.
  p.column_index.assign(std::size_t(N) * std::size_t(N1 < 0 ? 0 : N1) + 1, 0);
  // A padding entry is followed by four entries for each triangle, of which the first three are
  // nodes.
  const Int NT = Int((en.size() - 1) / 4);
  BUILD_PATTERN({N, NT, en, {}, {}}, N1, listing, p.row_start, p.column_index, p.nterm, term_limit);
  return p;
}

// The pattern as rows of columns, straight from the definition: the diagonal
// and every larger node sharing a triangle, ascending.
std::vector<std::vector<Int>> reference_rows(Int N, const std::vector<Int>& en) {
  // Sets keep the columns ascending and drop duplicates, so an edge shared by two triangles counts
  // once. This gives an answer that does not depend on the insertion and shifting inside
  // BUILD_PATTERN.
  std::vector<std::set<Int>> rows(std::size_t(N) + 1);
  // The diagonal goes in without looking at the triangles, so a node that belongs to none still
  // has a row of one term.
  for (Int r = 1; r <= N; ++r) rows[std::size_t(r)].insert(r);
  for (std::size_t base = 1; base + 3 < en.size(); base += 4) {
    for (std::size_t a = 0; a < 3; ++a) {
      for (std::size_t b = 0; b < 3; ++b) {
        const Int i = en[base + a];
        const Int j = en[base + b];
        // Only the upper triangle is stored: for the pair (3, 1) nothing is added to row 3, and
        // the same edge met as (1, 3) adds column 3 to row 1.
        if (j > i) rows[std::size_t(i)].insert(j);
      }
    }
  }
  std::vector<std::vector<Int>> out(std::size_t(N) + 1);
  for (Int r = 1; r <= N; ++r) out[std::size_t(r)].assign(rows[std::size_t(r)].begin(), rows[std::size_t(r)].end());
  return out;
}

std::vector<std::vector<Int>> rows_of(const Pattern& p, Int N) {
  // Slot 0 stays an empty row, as in reference_rows, so that the two results can be compared
  // whole.
  std::vector<std::vector<Int>> out(std::size_t(N) + 1);
  for (Int r = 1; r <= N; ++r) {
    for (Int k = p.row_start[std::size_t(r)]; k < p.row_start[std::size_t(r) + 1]; ++k) {
      out[std::size_t(r)].push_back(p.column_index[std::size_t(k)]);
    }
  }
  return out;
}

struct BuildCase {
  const char* name;
  Int N;
  Int N1;
  std::vector<Int> en;
  std::vector<Int> row_start;     // entries 1..N+1
  std::vector<Int> column_index;  // entries 1..NTERM
};

TEST(BuildPattern, HandWorkedPatterns) {
  // In the first case triangles (1, 2, 3) and (1, 3, 4) give row 1 the columns 1 2 3 4, row 2 the
  // columns 2 3, row 3 the columns 3 4 and row 4 just 4. The rows have 4, 2, 2 and 1 terms, hence
  // the starts 1, 5, 7, 9 and the end 10. The full-row case requires the search for an existing
  // column to come before the overflow check.
  const std::vector<BuildCase> cases = {
      {"two triangles", 4, 4, element_nodes({{1, 2, 3}, {1, 3, 4}}), {1, 5, 7, 9, 10}, {1, 2, 3, 4, 2, 3, 3, 4, 4}},
      {"two triangles, nodes listed in other orders", 4, 4, element_nodes({{3, 1, 2}, {4, 3, 1}}),
       {1, 5, 7, 9, 10}, {1, 2, 3, 4, 2, 3, 3, 4, 4}},
      {"two triangles in the other order (insertion shifts 2 in front of 3 and 4)", 4, 4,
       element_nodes({{1, 3, 4}, {2, 1, 3}}), {1, 5, 7, 9, 10}, {1, 2, 3, 4, 2, 3, 3, 4, 4}},
      {"more slots than needed", 4, 9, element_nodes({{1, 2, 3}, {1, 3, 4}}), {1, 5, 7, 9, 10},
       {1, 2, 3, 4, 2, 3, 3, 4, 4}},
      {"a node in no triangle keeps its diagonal", 5, 4, element_nodes({{1, 2, 4}}), {1, 4, 6, 7, 8, 9},
       {1, 2, 4, 2, 4, 3, 4, 5}},
      {"a full row accepts a column it already holds", 3, 3, element_nodes({{1, 2, 3}, {3, 2, 1}}), {1, 4, 6, 7},
       {1, 2, 3, 2, 3, 3}},
      {"insertion in the middle of a row", 6, 5, element_nodes({{1, 5, 6}, {1, 2, 3}}), {1, 6, 8, 9, 10, 12, 13},
       {1, 2, 3, 5, 6, 2, 3, 3, 4, 5, 6, 6}},
      {"no triangles", 3, 1, element_nodes({}), {1, 2, 3, 4}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputUnit listing;
    listing.open_in_memory(6);
    const Pattern p = build(c.N, c.en, c.N1, listing);
    EXPECT_EQ(p.nterm, Int(c.column_index.size()));
    EXPECT_EQ(std::vector<Int>(p.row_start.begin() + 1, p.row_start.begin() + c.N + 2), c.row_start);
    // Only the first nterm entries are compared; what the build leaves in the unused slots behind
    // them is not part of the result.
    EXPECT_EQ(std::vector<Int>(p.column_index.begin() + 1, p.column_index.begin() + 1 + p.nterm), c.column_index);
    EXPECT_EQ(listing.memory(), "");
  }
}

TEST(BuildPattern, MatchesTheDefinitionOnShuffledGrids) {
  struct Grid {
    Int nx, ny, N1;
    unsigned seed;
  };
  for (const Grid g : {Grid{3, 3, 9, 1u}, Grid{7, 5, 12, 2u}, Grid{12, 9, 40, 3u}, Grid{20, 2, 30, 4u}}) {
    SCOPED_TRACE(::testing::Message() << g.nx << " x " << g.ny << " seed " << g.seed);
    const auto mesh = testing::grid_mesh(g.nx, g.ny, 1.0, 1.0, 0.0, true, g.seed);
    OutputUnit listing;
    listing.open_in_memory(6);
    const Pattern p = build(mesh.N, mesh.ELEMENT_NODES, g.N1, listing);
    EXPECT_EQ(rows_of(p, mesh.N), reference_rows(mesh.N, mesh.ELEMENT_NODES));
    EXPECT_EQ(p.row_start[1], 1);
    // The end of the last row is one past the last term, the same relation that CHKPIC checks with
    // code 2000.
    EXPECT_EQ(p.row_start[std::size_t(mesh.N) + 1], p.nterm + 1);
    EXPECT_EQ(CHKPIC({mesh.N, p.nterm, RowStarts(p.row_start), ColumnIndices(p.column_index)}, listing), 0);
    EXPECT_EQ(listing.memory(), "");
  }
}

struct OverflowCase {
  const char* name;
  Int N;
  Int N1;
  std::vector<Int> en;
  const char* record;
  const char* message;
};

TEST(BuildPattern, RowOverflowEndsTheRun) {
  // The record and the message name the row that ran out of slots and the triangle being added. In
  // the middle-row case, row 2 is full with 2 3 4 when triangle (5, 2, 1) brings column 5, while
  // row 1 still fits its 1 2 5. With N1 below 1 not even the diagonals fit, so the triangle is
  // reported as 0. In the last case triangle 4 would overflow row 1 too, but the run has ended at
  // triangle 2.
  const std::vector<OverflowCase> cases = {
      {"row 1 needs four terms at triangle 2", 4, 3, element_nodes({{1, 2, 3}, {1, 3, 4}}),
       " RIGA =      1 TRIANGOLO =      2  AUMENTARE N1 \n",
       "aqx2d: matrix row 1 needs more than N1 = 3 terms (triangle 2)"},
      {"the shift finds no free slot", 4, 3, element_nodes({{1, 3, 4}, {1, 2, 3}}),
       " RIGA =      1 TRIANGOLO =      2  AUMENTARE N1 \n",
       "aqx2d: matrix row 1 needs more than N1 = 3 terms (triangle 2)"},
      {"overflow in the middle row of the triangle", 5, 3, element_nodes({{2, 3, 4}, {5, 2, 1}}),
       " RIGA =      2 TRIANGOLO =      2  AUMENTARE N1 \n",
       "aqx2d: matrix row 2 needs more than N1 = 3 terms (triangle 2)"},
      {"two slots cannot hold a triangle's first row", 3, 2, element_nodes({{1, 2, 3}}),
       " RIGA =      1 TRIANGOLO =      1  AUMENTARE N1 \n",
       "aqx2d: matrix row 1 needs more than N1 = 2 terms (triangle 1)"},
      {"one slot holds only the diagonal", 3, 1, element_nodes({{1, 2, 3}}),
       " RIGA =      1 TRIANGOLO =      1  AUMENTARE N1 \n",
       "aqx2d: matrix row 1 needs more than N1 = 1 terms (triangle 1)"},
      {"no slot at all, before any triangle", 3, 0, element_nodes({{1, 2, 3}}),
       " RIGA =      1 TRIANGOLO =      0  AUMENTARE N1 \n",
       "aqx2d: matrix row 1 needs more than N1 = 0 terms (triangle 0)"},
      {"a negative N1, before any triangle", 3, -2, element_nodes({{1, 2, 3}}),
       " RIGA =      1 TRIANGOLO =      0  AUMENTARE N1 \n",
       "aqx2d: matrix row 1 needs more than N1 = -2 terms (triangle 0)"},
      {"later triangles are not examined", 6, 3, element_nodes({{1, 2, 3}, {1, 2, 4}, {4, 5, 6}, {1, 5, 6}}),
       " RIGA =      1 TRIANGOLO =      2  AUMENTARE N1 \n",
       "aqx2d: matrix row 1 needs more than N1 = 3 terms (triangle 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda drops the returned pattern, as the build is expected to stop before it returns
    // one.
    const auto r = run_expecting_stop([&](OutputUnit& listing) { build(c.N, c.en, c.N1, listing); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.listing, c.record);
    EXPECT_EQ(r.message, c.message);
  }
}

// A chain of triangles (i, i+1, i+2) over nodes 1..m gives 3m - 3 terms; each
// extra node in no triangle adds its diagonal.
std::vector<Int> chain(Int m) {
  // Nodes 1 to m - 2 each hold three terms, node m - 1 two and node m one, which makes 3(m - 2) +
  // 3 = 3m - 3. No row exceeds three terms, so N1 = 3 is enough and the term limit is met without
  // a row overflow.
  std::vector<Int> en{0};
  en.reserve(4 * std::size_t(m));
  for (Int i = 1; i + 2 <= m; ++i) en.insert(en.end(), {i, i + 1, i + 2, 1});
  return en;
}

TEST(BuildPattern, TermLimit) {
  const Int m = 833334;  // 3m - 3 = 2499999
  const auto en = chain(m);
  {
    OutputUnit listing;
    listing.open_in_memory(6);
    // One node outside the chain adds its diagonal: 2499999 + 1 = 2500000, exactly at the limit
    // and still accepted.
    const Pattern p = build(m + 1, en, 3, listing);
    EXPECT_EQ(p.nterm, 2500000);
    EXPECT_EQ(listing.memory(), "");
  }
  // A second extra node makes 2500001 terms, the smallest count that must be refused.
  const auto r = run_expecting_stop([&](OutputUnit& listing) { build(m + 2, en, 3, listing); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.listing, " N. TERM. NON NULLI MAT. = 2500001  MAX. CONSENTITO= 2500000\n");
  EXPECT_EQ(r.message, "aqx2d: the matrix pattern has 2500001 terms, more than the 2500000 allowed");
}

// The large capacity's term limit: 24,000,000 terms pass, one more is refused
// with the raised limit in the record.
TEST(BuildPattern, TermLimitOfTheLargeCapacity) {
  const Int m = 8000001;  // 3m - 3 = 24,000,000
  const auto en = chain(m);
  {
    OutputUnit listing;
    listing.open_in_memory(6);
    // The chain alone reaches this limit, so no extra node is needed. The limit has to be passed
    // in, since the default MAX_TERMS would refuse the mesh.
    const Pattern p = build(m, en, 3, listing, LARGE_CAPACITY.TERMS);
    EXPECT_EQ(p.nterm, 24000000);
    EXPECT_EQ(listing.memory(), "");
  }
  const auto r = run_expecting_stop([&](OutputUnit& listing) { build(m + 1, en, 3, listing, LARGE_CAPACITY.TERMS); });
  EXPECT_TRUE(r.stopped);
  // Eight digits fill the whole number field, so no blank follows the equals sign as it does for
  // 2500001.
  EXPECT_EQ(r.listing, " N. TERM. NON NULLI MAT. =24000001  MAX. CONSENTITO=24000000\n");
  EXPECT_EQ(r.message, "aqx2d: the matrix pattern has 24000001 terms, more than the 24000000 allowed");
}

struct ChkpicCase {
  const char* name;
  Int N;
  Int NTERM;
  std::vector<Int> row_start;     // entries 1..N+1
  std::vector<Int> column_index;  // entries 1..NTERM
  Int code;
};

TEST(Chkpic, CodesOnHandMadePatterns) {
  // Each code names the first fault found. Fewer than two nodes give 1000, a last row start other
  // than NTERM + 1 gives 2000 (4 against 5 here), and a row start that decreases gives 7000.
  // Within a row, columns that do not strictly ascend (6000) come before a column below the
  // diagonal (4000), and that before a column beyond N (5000). Rows are taken in order, so a 5000
  // in row 1 wins over a 4000 in row 2.
  const std::vector<ChkpicCase> cases = {
      {"consistent", 4, 9, {1, 5, 7, 9, 10}, {1, 2, 3, 4, 2, 3, 3, 4, 4}, 0},
      {"a single node", 1, 1, {1, 2}, {1}, 1000},
      {"no nodes", 0, 0, {1}, {}, 1000},
      {"last row start disagrees with NTERM", 3, 4, {1, 3, 4, 4}, {1, 2, 2, 3}, 2000},
      {"next row starts before this one", 3, 3, {1, 3, 2, 4}, {1, 2, 3}, 7000},
      {"an empty row is no fault", 3, 3, {1, 3, 3, 4}, {1, 2, 3}, 0},
      {"columns out of order", 3, 5, {1, 4, 5, 6}, {1, 3, 2, 2, 3}, 6000},
      {"a column repeated", 3, 5, {1, 4, 5, 6}, {1, 2, 2, 2, 3}, 6000},
      {"a term below the diagonal", 3, 5, {1, 3, 5, 6}, {1, 2, 1, 3, 3}, 4000},
      {"a column beyond the last node", 3, 5, {1, 3, 5, 6}, {1, 2, 2, 4, 3}, 5000},
      {"one-term row beyond the last node", 2, 2, {1, 2, 3}, {1, 3}, 5000},
      {"out of order is found before below the diagonal", 3, 4, {1, 2, 4, 5}, {1, 1, 0, 3}, 6000},
      {"below the diagonal is found before beyond the last node", 3, 4, {1, 2, 4, 5}, {1, 1, 5, 3}, 4000},
      {"the first faulty row decides", 3, 5, {1, 3, 5, 6}, {1, 4, 1, 3, 3}, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases list their entries from 1, so the padding of slot 0 is put in front.
    std::vector<Int> rs{0};
    rs.insert(rs.end(), c.row_start.begin(), c.row_start.end());
    std::vector<Int> ci{0};
    ci.insert(ci.end(), c.column_index.begin(), c.column_index.end());
    OutputUnit listing;
    listing.open_in_memory(6);
    EXPECT_EQ(CHKPIC({c.N, c.NTERM, RowStarts(rs), ColumnIndices(ci)}, listing), c.code);
    // A consistent pattern writes nothing; a fault writes an empty line and then the code.
    const std::string expected =
        c.code == 0 ? "" : "\n     ROUTINE CHKPIC  CODICE DI ERRORE =  " + std::to_string(c.code) + "\n";
    EXPECT_EQ(listing.memory(), expected);
  }
}

TEST(BuildTermIndex, TriangleListedAsFiveTwoNine) {
  // Alone in a 9-node mesh, (5, 2, 9) gives rows 2: [2 5 9] at 2..4,
  // 5: [5 9] at 7..8, 9: [9] at 12.
  const auto en = element_nodes({{5, 2, 9}});
  OutputUnit listing;
  listing.open_in_memory(6);
  const Pattern p = build(9, en, 3, listing);
  // The positions expected below are read off these row starts, so the test ends here if they
  // differ.
  ASSERT_EQ(std::vector<Int>(p.row_start.begin() + 1, p.row_start.begin() + 11),
            (std::vector<Int>{1, 2, 5, 6, 7, 9, 10, 11, 12, 13}));
  constexpr Int UNSET = -7;
  // Three off-diagonal pairs and the padding make four entries. UNSET is negative and so can't be
  // mistaken for a term position.
  std::vector<Int> ti(4, UNSET);  // the three pairs of the one triangle
  BUILD_TERM_INDEX({9, 1, en, {}, {}}, {9, p.nterm, RowStarts(p.row_start), ColumnIndices(p.column_index)}, ti);
  // The table has no entries for the diagonals; the row starts and the element nodes are passed
  // along because a row's diagonal is its first term.
  auto at = [&](Int i, Int j) { return term_index_of(ti, RowStarts(p.row_start), en, i, j, 1); };
  EXPECT_EQ(at(1, 1), 7);   // diagonal of row 5
  // Local node 1 is node 5 and local node 3 is node 9. Row 5 starts at 7 with its diagonal, so
  // column 9 is at 8.
  EXPECT_EQ(at(1, 3), 8);   // row 5, column 9
  // Local nodes 2 and 1 are nodes 2 and 5. The smaller node picks the row: row 2 starts at 2 and
  // holds 2 5 9, which puts column 5 at 3.
  EXPECT_EQ(at(2, 1), 3);   // row 2, column 5
  EXPECT_EQ(at(2, 2), 2);   // diagonal of row 2
  EXPECT_EQ(at(2, 3), 4);   // row 2, column 9
  EXPECT_EQ(at(3, 3), 12);  // diagonal of row 9
  // One entry for each pair of local nodes, the pair's upper-triangle term
  // in either order, and nothing written outside them.
  EXPECT_EQ(ti[ti_index(1, 2, 1)], 3);
  EXPECT_EQ(ti[ti_index(1, 3, 1)], 8);
  EXPECT_EQ(ti[ti_index(2, 3, 1)], 4);
  EXPECT_EQ(ti[0], UNSET);
}

TEST(BuildTermIndex, EveryPairPointsIntoItsRowAndColumn) {
  const auto mesh = testing::grid_mesh(9, 7, 1.0, 1.0, 0.0, true, 11u);
  OutputUnit listing;
  listing.open_in_memory(6);
  const Pattern p = build(mesh.N, mesh.ELEMENT_NODES, 20, listing);
  constexpr Int UNSET = -7;
  std::vector<Int> ti(3 * std::size_t(mesh.NT) + 1, UNSET);
  BUILD_TERM_INDEX(mesh.view(), {mesh.N, p.nterm, RowStarts(p.row_start), ColumnIndices(p.column_index)}, ti);
  EXPECT_EQ(ti[0], UNSET);
  for (Int e = 1; e <= mesh.NT; ++e) {
    for (Int i = 1; i <= 3; ++i) {
      for (Int j = 1; j <= 3; ++j) {
        const Int row = mesh.ELEMENT_NODES[en_index(i, e)];
        const Int col = mesh.ELEMENT_NODES[en_index(j, e)];
        // Pairs whose row node is the larger one lie below the diagonal and have no term of their
        // own.
        if (col < row) continue;
        const Int k = term_index_of(ti, RowStarts(p.row_start), mesh.ELEMENT_NODES, i, j, e);
        // The range is asserted before k is used as an index, because an entry left at UNSET would
        // read outside column_index.
        ASSERT_GE(k, p.row_start[std::size_t(row)]);
        ASSERT_LT(k, p.row_start[std::size_t(row) + 1]);
        EXPECT_EQ(p.column_index[std::size_t(k)], col);
      }
    }
  }
}

}  // namespace
}  // namespace aqx2d
