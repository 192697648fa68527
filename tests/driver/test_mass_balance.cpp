// The water balance of a step: Dirichlet flux recovery, storage change, the
// sign split, the trapezoidal volumes and the records on units 6, 21 and 36.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "driver/driver.hpp"

namespace aqx2d {
namespace {

// A 3-node system on the pattern of one triangle (upper triangle, diagonal
// first): row 1 holds (1,1) (1,2) (1,3), row 2 (2,2) (2,3), row 3 (3,3).
//   LHS = | 4 -1 -2 |   HEAD_NEW = (1, 2, 3)   LHS * HEAD_NEW = (-4, 2, 11)
//         |-1  3 -1 |   RHS_WITHOUT_BC = (1, 0.5, 2)
//         |-2 -1  5 |   residual = (-5, 1.5, 9)
// Dirichlet nodes 3 and 1; Neumann values 0.25, 0.0, -0.5.
// Storage: NODE_AREA * NODAL_STORAGE = (0.25, 0.25, 2), HEAD_OLD = (0, 2, 1),
// so the storage change is 0.25*1 + 0.25*0 + 2*2 = 4.25.
struct BalanceFixture {
  Model m;
  // Running state from one step to the next: the previous flux sums and the cumulative totals. A
  // new fixture starts them at zero, which is why the first step prints a PREV FLUX row of zeros.
  BalanceSums sums;
  OutputUnit listing, balance_log, flux_log;

  BalanceFixture() {
    m.N = 3;
    // All arrays count from 1, with slot 0 as filler. Row i occupies entries ROW_START[i] to
    // ROW_START[i+1]-1, so row 1 is entries 1 to 3, and the closing 7 is one past the last of the
    // six entries. STIFF and COLUMN_INDEX must keep the same entry order.
    m.ROW_START = {0, 1, 4, 6, 7};
    m.COLUMN_INDEX = {0, 1, 2, 3, 2, 3, 3};
    m.STIFF = {0, 4.0, -1.0, -2.0, 3.0, -1.0, 5.0};
    m.HEAD_NEW = {0, 1.0, 2.0, 3.0};
    m.HEAD_OLD = {0, 0.0, 2.0, 1.0};
    m.RHS_WITHOUT_BC = {0, 1.0, 0.5, 2.0};
    m.PCG_WORK.assign(16, 0.0);
    m.NODE_AREA = {0, 0.5, 1.0, 2.0};
    m.NODAL_STORAGE = {0, 0.5, 0.25, 1.0};
    m.NP = 2;
    // The flux arrays follow the order of this list, not the node numbers: entry 1 belongs to node
    // 3 and entry 2 to node 1. That is why the recovered fluxes read 9, -5 although the residual
    // at node 1 is the -5.
    m.DIRICHLET_NODES = {0, 3, 1};
    m.DIRICHLET_FLUX = {0, 0.0, 0.0};
    m.PREV_DIRICHLET_FLUX = {0, 0.0, 0.0};
    m.NQ = 3;
    m.NEUMANN_VALUES = {0, 0.25, 0.0, -0.5};
    // With a weight of 1 the flux of the old time level drops out of the recovery, so the
    // recovered flux is the residual itself.
    m.TETAF = 1.0;
    m.TIME_LOOP.DELTAT = 4.0;
    m.TIME_LOOP.TIME = 4.0;
    m.TIME_LOOP.NSTEP = 1;
    // No solver runs here. The 7 is planted so that it can be recognised in the LIN ITER column of
    // the balance log.
    m.SOLVER_CONTROL.ITERATION_COUNT = 7;
    listing.open_in_memory(6);
    balance_log.open_in_memory(21);
    flux_log.open_in_memory(36);
  }
  // Leaves NSTEP and TIME as they are, while balance_step itself moves the heads and fluxes to the
  // old level. A test of a second step must therefore set the step number and time before calling
  // again.
  void step() { balance_step(m, sums, listing, balance_log, flux_log); }
};

// The fixed lines of the records, and the blanks of the wX items.
const std::string FLUX_TABLE_HEAD =
    "\n"
    "  BOUNDARY CONDITION INFLOWS AND OUTFLOWS\n"
    "             DIRICH. INFLOW  DIRICH. OUTFLOW   NEUMANN INFLOW  NEUMANN OUTFLOW\n";
const std::string BALANCE_HEAD =
    "\n  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%\n";
const std::string CUMULATIVE_HEAD = "\n DIRICHLET NODES: CUM. IN. VOL. CUM. OUT. VOL.\n";
// Stands for columns of the flux log that are left blank for this model; the record still keeps
// their width.
const std::string BLANKS_11(11, ' ');
const std::string BLANKS_16(16, ' ');

TEST(MassBalance, FirstTransientStepHalvesTheVolumes) {
  BalanceFixture f;
  f.step();
  // fluxes: Dirichlet 9 (node 3, in) and -5 (node 1, out); Neumann 0.25 in,
  // 0.0 and -0.5 out. HALF_STEP = 2, previous sums 0: volumes 18, -10, 0.5, -1.
  // TOTAL in 18.5, out -11; error -11 + 18.5 - 4.25 = 3.25, 17.567...%.
  const std::string expected =
      FLUX_TABLE_HEAD +
      " CURR FLUX     9.000000E+00    -5.000000E+00     2.500000E-01    -5.000000E-01\n"
      " PREV FLUX     0.000000E+00     0.000000E+00     0.000000E+00     0.000000E+00\n"
      " VOLUME        1.800000E+01    -1.000000E+01     5.000000E-01    -1.000000E+00\n" +
      BALANCE_HEAD + " " + " 1.85000E+01" + "  " + "-1.10000E+01" + "  " + " 4.25000E+00" + " | " + "    " +
      " 3.25000E+00" + "        " + " 1.75676E+01" + "\n" + CUMULATIVE_HEAD + BLANKS_16 + "    1.8500E+01" +
      "   -1.1000E+01" + "\n";
  // The whole text is compared, so a shifted column or a changed blank fails here as surely as a
  // wrong figure.
  EXPECT_EQ(f.listing.memory(), expected);
  EXPECT_EQ(f.balance_log.memory(), "     1  4.0000E+00  4.0000E+00          7  3.2500E+00  1.7568E+01\n");
  // The flux log holds net sums, not the split ones: 9 - 5 = 4 for the Dirichlet nodes and 0.25 -
  // 0.5 = -0.25 for the Neumann values.
  EXPECT_EQ(f.flux_log.memory(),
            "     1  4.000E+00  4.000E+00" + BLANKS_11 + "  4.00000E+00" + BLANKS_11 + " -2.50000E-01\n");

  // the time-level shift
  EXPECT_EQ(f.m.HEAD_OLD, f.m.HEAD_NEW);
  // The fluxes per node are kept as well as their sums: the sums feed the next step's volumes, the
  // node values feed the next recovery when TETAF is below 1.
  EXPECT_EQ(f.m.PREV_DIRICHLET_FLUX, (std::vector<Real>{0, 9.0, -5.0}));
  EXPECT_EQ(f.sums.PREV_DIRICHLET_INFLOW, 9.0);
  EXPECT_EQ(f.sums.PREV_DIRICHLET_OUTFLOW, -5.0);
  EXPECT_EQ(f.sums.PREV_NEUMANN_INFLOW, 0.25);
  EXPECT_EQ(f.sums.PREV_NEUMANN_OUTFLOW, -0.5);
  // Exact comparison is possible because the fixture's inputs and these results are all binary
  // fractions, so no rounding enters.
  EXPECT_EQ(f.sums.CUMULATIVE_ABS_ERROR, 3.25);
  EXPECT_EQ(f.sums.CUMULATIVE_INFLOW_VOLUME, 18.5);
  EXPECT_EQ(f.sums.CUMULATIVE_OUTFLOW_VOLUME, -11.0);
}

TEST(MassBalance, SecondStepUsesThePreviousSumsAndCumulates) {
  BalanceFixture f;
  f.step();
  f.m.TIME_LOOP.NSTEP = 2;
  f.m.TIME_LOOP.TIME = 8.0;
  // A fresh listing isolates the text of the second step. The two logs are passed on from the
  // fixture, so they must show both records one after the other.
  OutputUnit listing;
  listing.open_in_memory(6);
  balance_step(f.m, f.sums, listing, f.balance_log, f.flux_log);
  // volumes (9+9)*2 = 36, -20, 1, -2; no storage change (heads shifted);
  // error -22 + 37 = 15, 40.54...%; a negative error adds its magnitude.
  const std::string expected =
      FLUX_TABLE_HEAD +
      " CURR FLUX     9.000000E+00    -5.000000E+00     2.500000E-01    -5.000000E-01\n"
      " PREV FLUX     9.000000E+00    -5.000000E+00     2.500000E-01    -5.000000E-01\n"
      " VOLUME        3.600000E+01    -2.000000E+01     1.000000E+00    -2.000000E+00\n" +
      BALANCE_HEAD + "  3.70000E+01  -2.20000E+01   0.00000E+00 |      1.50000E+01         4.05405E+01\n" +
      CUMULATIVE_HEAD + BLANKS_16 + "    5.5500E+01   -3.3000E+01\n";
  EXPECT_EQ(listing.memory(), expected);
  EXPECT_EQ(f.balance_log.memory(),
            "     1  4.0000E+00  4.0000E+00          7  3.2500E+00  1.7568E+01\n"
            "     2  4.0000E+00  8.0000E+00          7  1.5000E+01  4.0541E+01\n");
  // The first step's 3.25 plus this step's 15.
  EXPECT_EQ(f.sums.CUMULATIVE_ABS_ERROR, 18.25);

  OutputUnit end;
  end.open_in_memory(6);
  write_cumulative_balance(end, f.sums);
  // 18.25 * 100 / 55.5 = 32.8828...
  EXPECT_EQ(end.memory(),
            "\n\n"
            "  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE ERROR :  1.82500E+01\n"
            "  CUMULATIVE (TOTAL) RELATIVE MASS BALANCE ERROR :  3.28829E+01 %\n");
}

TEST(MassBalance, NegativeErrorsCountByMagnitude) {
  BalanceFixture f;
  // out -10 - 10 = -20, in 18.5, storage 4.25: error -5.75
  f.m.NEUMANN_VALUES = {0, 0.25, 0.0, -5.0};
  // The -5.0 gives a Neumann volume of -5 * 2 = -10, which tips the balance below zero. The log
  // must keep the minus sign while the cumulative error takes the magnitude, and the two checks
  // below separate these.
  f.step();
  EXPECT_EQ(f.sums.CUMULATIVE_ABS_ERROR, 5.75);
  EXPECT_NE(f.balance_log.memory().find(" -5.7500E+00"), std::string::npos) << f.balance_log.memory();
}

TEST(MassBalance, SteadyStateUsesTheFluxesAsVolumesAndNoStorage) {
  BalanceFixture f;
  f.m.TIME_LOOP.DELTAT = 1.7E+38;
  f.m.TIME_LOOP.TIME = 1.7E+38;
  // Printed as it stands in the step column. The steady treatment does not hinge on it: the
  // threshold test below gets the same treatment with NSTEP still 1, from DELTAT alone.
  f.m.TIME_LOOP.NSTEP = -1;
  f.step();
  // HALF_STEP 1 and STORAGE_CHANGE 0 although the heads changed: the error is
  // the net boundary flux 3.75, 375/9.25 = 40.54...% of the inflow.
  const std::string& out = f.listing.memory();
  EXPECT_NE(out.find(" VOLUME        9.000000E+00    -5.000000E+00     2.500000E-01    -5.000000E-01\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  9.25000E+00  -5.50000E+00   0.00000E+00 |      3.75000E+00         4.05405E+01\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(f.balance_log.memory(), "    -1  1.7000E+38  1.7000E+38          7  3.7500E+00  4.0541E+01\n");
  EXPECT_EQ(f.flux_log.memory(),
            "    -1  1.700E+38  1.700E+38" + BLANKS_11 + "  4.00000E+00" + BLANKS_11 + " -2.50000E-01\n");
}

TEST(MassBalance, StepAtTheSteadyThresholdIsSteady) {
  // A transient step grown to 1.0E10 counts as steady in the balance.
  BalanceFixture f;
  // Taken as steady, the volume is the flux itself, 9. A transient step of this length would print
  // 9 * 0.5E10 = 4.5E10.
  f.m.TIME_LOOP.DELTAT = 1.0E10;
  f.step();
  EXPECT_NE(f.listing.memory().find(" VOLUME        9.000000E+00"), std::string::npos);
  BalanceFixture g;
  // Just below the threshold the trapezoidal rule still holds: HALF_STEP is 4.995E9 and the volume
  // (0 + 9) * 4.995E9 = 4.4955E10. Together the two runs pin the limit from both sides, with
  // 1.0E10 itself on the steady side.
  g.m.TIME_LOOP.DELTAT = 9.99E9;
  g.step();
  EXPECT_NE(g.listing.memory().find(" VOLUME        4.495500E+10"), std::string::npos) << g.listing.memory();
}

TEST(MassBalance, ThetaZeroKeepsTheDirichletColumnsAtZero) {
  BalanceFixture f;
  f.m.TETAF = 0.0;
  // A marker value, since the recovery uses this workspace for its residual. With the fixture's
  // zeros, a routine that merely cleared the workspace would go unnoticed.
  f.m.PCG_WORK.assign(16, -3.0);
  f.step();
  // no recovery: the fluxes keep their start value 0.0 and the workspace is untouched
  EXPECT_EQ(f.m.DIRICHLET_FLUX, (std::vector<Real>{0, 0.0, 0.0}));
  EXPECT_EQ(f.m.PCG_WORK, std::vector<Real>(16, -3.0));
  // Neumann volumes 0.5 and -1 against the storage change 4.25: -4.75, -950%
  const std::string& out = f.listing.memory();
  EXPECT_NE(out.find(" CURR FLUX     0.000000E+00     0.000000E+00     2.500000E-01    -5.000000E-01\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  5.00000E-01  -1.00000E+00   4.25000E+00 |     -4.75000E+00        -9.50000E+02\n"),
            std::string::npos)
      << out;
}

TEST(MassBalance, NoInflowGivesARelativeErrorOfZero) {
  BalanceFixture f;
  f.m.NP = 0;
  f.m.NQ = 1;
  f.m.NEUMANN_VALUES = {0, -1.0};
  // Equal heads remove the storage term, so the error is the outflow volume alone: -1 * 2 = -2.
  f.m.HEAD_OLD = f.m.HEAD_NEW;
  f.step();
  EXPECT_NE(f.listing.memory().find("\n  0.00000E+00  -2.00000E+00   0.00000E+00 |     -2.00000E+00         0.00000E+00\n"),
            std::string::npos)
      << f.listing.memory();
  EXPECT_EQ(f.balance_log.memory(), "     1  4.0000E+00  4.0000E+00          7 -2.0000E+00  0.0000E+00\n");
  OutputUnit end;
  end.open_in_memory(6);
  // The cumulative report faces the same zero divisor, the total inflow volume, and must also
  // print 0 rather than an infinity or NaN.
  write_cumulative_balance(end, f.sums);
  EXPECT_EQ(end.memory(),
            "\n\n"
            "  CUMULATIVE (TOTAL) ABSOLUTE MASS BALANCE ERROR :  2.00000E+00\n"
            "  CUMULATIVE (TOTAL) RELATIVE MASS BALANCE ERROR :  0.00000E+00 %\n");
}

TEST(MassBalance, NaNInputStaysNaNWithoutInflow) {
  BalanceFixture f;
  f.m.NP = 0;
  f.m.NQ = 1;
  f.m.NEUMANN_VALUES = {0, std::numeric_limits<Real>::quiet_NaN()};
  f.step();
  // NaN compares unequal even to itself, so EXPECT_EQ cannot be used. The record below must show
  // NaN in the relative column too: the rule that no inflow gives 0 must not hide a broken input.
  EXPECT_TRUE(std::isnan(f.sums.CUMULATIVE_ABS_ERROR));
  EXPECT_EQ(f.balance_log.memory(), "     1  4.0000E+00  4.0000E+00          7         NaN         NaN\n");
}

TEST(MassBalance, NoBoundaryNodesGiveZeroSums) {
  BalanceFixture f;
  f.m.NP = 0;
  f.m.NQ = 0;
  f.step();
  EXPECT_NE(f.listing.memory().find(" CURR FLUX     0.000000E+00     0.000000E+00     0.000000E+00     0.000000E+00\n"),
            std::string::npos);
  // Empty boundaries print as 0.00000E+00, unlike the unused columns, which stay blank.
  EXPECT_EQ(f.flux_log.memory(),
            "     1  4.000E+00  4.000E+00" + BLANKS_11 + "  0.00000E+00" + BLANKS_11 + "  0.00000E+00\n");
}

// A step whose balance nearly cancels, with fluxes and storage that binary
// fractions do not hold exactly: the error is the residue of the order
// TOTAL_OUTFLOW_VOLUME + TOTAL_INFLOW_VOLUME - STORAGE_CHANGE, written out
// by hand below from the Neumann values 0.1, -0.3, 0.3 and the storage of two
// nodes; another grouping leaves another residue.
TEST(MassBalance, ErrorIsTheResidueOfTheBalanceOrder) {
  Model m;
  m.N = 2;
  // A purely diagonal matrix with one entry per row; the flux figures of this test come from the
  // Neumann values alone.
  m.ROW_START = {0, 1, 2, 3};
  m.COLUMN_INDEX = {0, 1, 2};
  m.STIFF = {0, 1.0, 1.0};
  m.RHS_WITHOUT_BC = {0, 0.0, 0.0};
  m.PCG_WORK.assign(11, 0.0);
  m.NODE_AREA = {0, 0.1, 0.1};
  m.NODAL_STORAGE = {0, 0.1, 0.7};
  m.HEAD_OLD = {0, 0.0, 0.0};
  m.HEAD_NEW = {0, 0.3, 0.1};
  m.NQ = 3;
  m.NEUMANN_VALUES = {0, 0.1, -0.3, 0.3};
  m.TETAF = 1.0;
  // In exact arithmetic the step balances: inflow 0.4 * 0.1 = 0.04, outflow -0.03, storage 0.01 *
  // 0.3 + 0.07 * 0.1 = 0.01. Whatever is left over is rounding.
  m.TIME_LOOP.DELTAT = 0.2;
  m.TIME_LOOP.TIME = 0.2;
  m.TIME_LOOP.NSTEP = 1;
  m.SOLVER_CONTROL.ITERATION_COUNT = 4;
  BalanceSums sums;
  OutputUnit listing, balance_log, flux_log;
  listing.open_in_memory(6);
  balance_log.open_in_memory(21);
  flux_log.open_in_memory(36);
  balance_step(m, sums, listing, balance_log, flux_log);

  // The expressions below keep the zero start values and the zero previous and Dirichlet terms, so
  // that they follow the accumulation operation by operation. Regrouping or simplifying them can
  // change the last bits and with them the expected residue.
  const Real half_step = 0.2 * 0.5;
  const Real neumann_inflow = (0.0 + 0.1) + 0.3;
  const Real neumann_outflow = 0.0 + -0.3;
  const Real total_inflow = (0.0 + neumann_inflow) * half_step + (0.0 + 0.0) * half_step;
  const Real total_outflow = (0.0 + neumann_outflow) * half_step + (0.0 + 0.0) * half_step;
  const Real storage_change = (0.0 + 0.1 * 0.1 * (0.3 - 0.0)) + 0.1 * 0.7 * (0.1 - 0.0);
  const Real error = total_outflow + total_inflow - storage_change;
  const Real relative = error * 100.0 / total_inflow;
  // These three guard the test itself. If the residue were zero, or the same under another
  // grouping, the comparisons below could no longer tell one order of summation from another.
  ASSERT_NE(error, 0.0);
  ASSERT_NE(error, total_inflow - storage_change + total_outflow);
  ASSERT_NE(error, total_outflow + (total_inflow - storage_change));

  auto e = [](Real v, int w, int d) {  // 1P,Ew.d for a two-digit exponent
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*.*E", w, d, v);
    return std::string(buf);
  };
  EXPECT_EQ(balance_log.memory(),
            "     1" + e(0.2, 12, 4) + e(0.2, 12, 4) + "          4" + e(error, 12, 4) + e(relative, 12, 4) + "\n");
  const std::string balance_line = " " + e(total_inflow, 12, 5) + "  " + e(total_outflow, 12, 5) + "  " +
                                   e(storage_change, 12, 5) + " | " + "    " + e(error, 12, 5) + "        " +
                                   e(relative, 12, 5) + "\n";
  // Searched for rather than compared in full, because the layout around this line is already
  // fixed by the first test.
  EXPECT_NE(listing.memory().find(balance_line), std::string::npos) << listing.memory() << balance_line;
  EXPECT_EQ(sums.CUMULATIVE_ABS_ERROR, std::fabs(error));
}

// ---- The routines on their own -------------------------------------------------

TEST(RecoverDirichletFluxes, ResidualAtTheDirichletNodesScaledToTheNewLevel) {
  struct Case {
    Real tetaf;
    std::vector<Real> prev;
    std::vector<Real> flux;
  };
  // The expected flux is (residual - (1 - tetaf) * prev) / tetaf. In the last case the old level
  // accounts for the entire residual: (9 - 0.5 * 18) / 0.5 = 0, and likewise (-5 + 0.5 * 10) / 0.5
  // = 0.
  const std::vector<Case> cases = {
      {1.0, {0, 7.0, 7.0}, {0, 9.0, -5.0}},      // the old level plays no part
      {0.5, {0, 0.0, 0.0}, {0, 18.0, -10.0}},    // first step
      {0.5, {0, 2.0, 4.0}, {0, 16.0, -14.0}},    // (9 - 0.5*2)/0.5, (-5 - 0.5*4)/0.5
      {0.5, {0, 18.0, -10.0}, {0, 0.0, 0.0}},    // steady fluxes reproduce themselves
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tetaf);
    BalanceFixture f;
    std::vector<Real> residual{0, 11.0, 12.0, 13.0};  // stale content is cleared
    // The matrix and right-hand side must be those without the boundary conditions, since the
    // imbalance left at a Dirichlet node is the flux being sought. The literals 3, 6 and 2 are the
    // fixture's nodes, stored entries and Dirichlet nodes.
    const LinearSystem unconstrained{{3, 6, RowStarts(f.m.ROW_START), ColumnIndices(f.m.COLUMN_INDEX)},
                                     f.m.STIFF, f.m.RHS_WITHOUT_BC, 2, f.m.DIRICHLET_NODES};
    RECOVER_DIRICHLET_FLUXES(unconstrained, c.tetaf, f.m.HEAD_NEW, c.prev, f.m.DIRICHLET_FLUX, residual);
    // The residual covers every node, node 2 included, and needs the mirrored lower triangle: row
    // 3 gives -2*1 - 1*2 + 5*3 = 11, less 2 is 9.
    EXPECT_EQ(residual, (std::vector<Real>{0, -5.0, 1.5, 9.0}));
    EXPECT_EQ(f.m.DIRICHLET_FLUX, c.flux);
  }
}

TEST(StorageChangeVolume, NodalAreaTimesStorageTimesHeadChange) {
  struct Case {
    const char* what;
    std::vector<Real> area, storage, head_new, head_old;
    Real change;
  };
  const std::vector<Case> cases = {
      {"three nodes", {0, 0.5, 1.0, 2.0}, {0, 0.5, 0.25, 1.0}, {0, 1, 2, 3}, {0, 0, 2, 1}, 4.25},
      {"falling heads release storage", {0, 1.0, 1.0}, {0, 0.5, 0.5}, {0, 1, 1}, {0, 3, 2}, -1.5},
      // (0.2*0.1)*0.7 = 0.014000000000000002, while 0.2*(0.1*0.7) = 0.013999999999999999
      {"products from the left", {0, 0.2}, {0, 0.1}, {0, 0.7}, {0, 0.0}, 0.014000000000000002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A stale start value: the routine must set the result, not add to it.
    Real change = 99.0;
    // One less than the array size, because slot 0 holds no node.
    STORAGE_CHANGE_VOLUME(c.head_new, c.head_old, Int(c.area.size()) - 1, change, c.area, c.storage);
    EXPECT_EQ(change, c.change);
  }
}

TEST(SplitBoundaryFluxes, PositiveValuesAreInflowAllOthersOutflow) {
  const std::vector<Real> dirichlet{0, 3.0, -1.0, 0.0, 2.0, -0.5};
  const std::vector<Real> neumann{0, -4.0, 0.0, 0.125};
  // Dirichlet: 3 + 2 = 5 in, -1 - 0.5 = -1.5 out. A zero flux adds nothing to either side.
  const BoundaryFluxSums both = SPLIT_BOUNDARY_FLUXES(5, 3, dirichlet, neumann);
  EXPECT_EQ(both.DIRICHLET_INFLOW, 5.0);
  EXPECT_EQ(both.DIRICHLET_OUTFLOW, -1.5);
  EXPECT_EQ(both.NEUMANN_INFLOW, 0.125);
  EXPECT_EQ(both.NEUMANN_OUTFLOW, -4.0);
  // The counts decide what is read, not the array sizes: with 0 and 0 the values still in the
  // arrays must not reach the sums.
  const BoundaryFluxSums none = SPLIT_BOUNDARY_FLUXES(0, 0, dirichlet, neumann);
  EXPECT_EQ(none.DIRICHLET_INFLOW, 0.0);
  EXPECT_EQ(none.DIRICHLET_OUTFLOW, 0.0);
  EXPECT_EQ(none.NEUMANN_INFLOW, 0.0);
  EXPECT_EQ(none.NEUMANN_OUTFLOW, 0.0);
}

TEST(BalanceHeaders, FluxLogAndBalanceLogHeaders) {
  OutputUnit flux_log, balance_log;
  flux_log.open_in_memory(36);
  balance_log.open_in_memory(21);
  // Every figure starts nonzero and different, so a total that is not reset shows up in the loop
  // at the end.
  BalanceSums sums{1, 2, 3, 4, 5, 6, 7, {}};
  // Does two jobs, writing the flux log's header and zeroing the sums. It belongs before the first
  // step, as a later call would wipe the totals gathered so far.
  START_FLUX_ACCOUNTING(flux_log, sums);
  write_balance_log_header(balance_log);
  EXPECT_EQ(flux_log.memory(), " NSTEP   DELTAT      TIME  POT. FLUX  ACT. FLUX  OVL. FLUX  RET. FLUX  SEEP FLUX\n");
  EXPECT_EQ(balance_log.memory(), " NSTEP      DELTAT        TIME   LIN ITER  ABS MB ERR  REL MB ERR\n");
  for (Real v : {sums.PREV_DIRICHLET_INFLOW, sums.PREV_DIRICHLET_OUTFLOW, sums.PREV_NEUMANN_INFLOW,
                 sums.PREV_NEUMANN_OUTFLOW, sums.CUMULATIVE_ABS_ERROR, sums.CUMULATIVE_INFLOW_VOLUME,
                 sums.CUMULATIVE_OUTFLOW_VOLUME}) {
    EXPECT_EQ(v, 0.0);
  }
}

}  // namespace
}  // namespace aqx2d
