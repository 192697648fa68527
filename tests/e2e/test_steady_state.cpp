// A steady-state run of a strip between two fixed heads, with two zones in
// series: every record of every file against the exact piecewise-linear
// solution worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace {

using namespace aqx2d::testing;

// Four unit cells along x; cells 1-2 are zone 1 (K = 1, thickness 1),
// cells 3-4 zone 2 (K = 1.5, thickness 2), so the transmissivities are 1 and
// 3. Heads 10 at x = 0 (nodes 1, 6) and 0 at x = 4 (nodes 5, 10). Flux
// continuity, 1 * g1 = 3 * g2 with 2 g1 + 2 g2 = 10, gives g1 = 3.75 and
// g2 = 1.25: heads 10, 6.25, 2.5, 1.25, 0 at x = 0..4 on both rows, a flow of
// 3.75 through the unit width, shared equally by the two nodes of each end.
ModelFiles two_zone_strip() {
  ModelFiles f;
  f.params = Params{.IPRT1 = 2,
                    .TETAF = 0.5,  // the steady run uses 1.0; the echo keeps the input
                    .LUMP = 0,
                    .DELTAT = 1.0e10,
                    .DTMAX = 100.0,
                    .TMAX = 50.0,
                    .DTMAGM = 1.5,
                    .IPRT = 4,
                    .OUTPUT_TIMES = {1.0},
                    .OUTPUT_NODES = {2, 3, 9}};
  f.mesh = strip(4, {1, 1, 2, 2});
  f.mesh.N1 = 6;
  f.zones = {{1.0, 1.0, 1.0e-4}, {1.5, 1.5, 2.0e-4}};
  f.thickness = per_item_text({1, 1, 1, 1, 2, 2, 2, 2}, 1);
  f.heads = uniform_text(5.0);
  f.dirichlet = Series{{1, 6, 5, 10}, {{0.0, {10.0, 10.0, 0.0, 0.0}}}, ""};
  f.neumann = Series{{}, {{0.0, {}}}, ""};
  return f;
}

const std::string SOLVER_LINE =
    "re: [ 0-9]{4}(  [ -][0-9]\\.[0-9]{6}E[-+][0-9]{2}){2}  <<SYMMETRIC SOLVER>>";
const std::string NOISE12 = "????????????";

std::vector<std::string> echo_of_two_zone_strip() {
  return {
      "     IPRT1  (FOR OUTPUT OF DATA)             =      2",
      "       =0 prints parameters only (default)",
      "       =1 prints par. + b.c. + geom. char.",
      "       =2 prints par. + b.c. + geom. char.",
      "          + grid info",
      "       =3 prints par. + b.c. + geom. char.",
      "          + grid info + X, Y, coordinate",
      "          and then stops",
      "     IPRT   (FOR DETAILED NODAL OUTPUT)      =      4",
      "       =0 don't print nodal pot. head ",
      "          and vel. values",
      "       =1 print only nodal pot. heads",
      "       =2 print nodal and el. pot. heads",
      "       =3 print nodal pot. head and vel.",
      "       =4 print el. pot. head and vel.",
      "     NPRT   (# OF TIME VALUES FOR DET OUTPUT)=      1",
      "     NR     (# OF NODES FOR PARTIAL OUTPUT)  =      3",
      "     TETAF  (EG: 1 BACKWARD EULER, 0.5 C-N)  =     5.00000E-01",
      "     LUMP   (MASS LUMPING IF NONZERO)        =      0",
      "",
      "     IRAD   (RADIAL FLOW IF NONZERO)         =      0",
      "     ITMXCG (MAX ITER FOR CG LINEAR SOLVERS) =    200",
      "     TOLCG  (TOLER. FOR CG LINEAR SOLVERS)   =     1.00000E-14",
      "",
      "     DELTAT (INITIAL TIME STEP SIZE)         =     1.00000E+10",
      "     DTMAX  (MAXIMUM TIME STEP SIZE)         =     1.00000E+02",
      "     TMAX   (TIME AT END OF SIMULATION)      =     5.00000E+01",
      "     DTMAGA (MAG. FACTOR FOR DELTAT, ADD.)   =     0.00000E+00",
      "     DTMAGM (MAG. FACTOR FOR DELTAT, MULT.)  =     1.50000E+00",
      "",
      "     N      (NUM. NODI RETICOLO)             =     10",
      "     NT     (NUM. TRIANGOLI RETICOLO   )     =      8",
      "     NZONE  (NUMERO ZONE (MATERIAL TYPES))   =      2",
      "     N1     (NUM. MAX CONTATTI NODALI)       =      6",
      "",
      "     INITIAL POTENTIAL HEAD (UNIFORM)        =     5.00000E+00",
      "",
      "",
      "   SATURATED HYDRAULIC CONDUCTIVITY, SPECIFIC STORAGE, AND THICKNESS VALUES",
      "   MAT.TYPE  X-PERM       Y-PERM       STORAGE      THICKNESS",
      "        1    1.00000E+00  1.00000E+00  1.00000E-04",
      "        2    1.50000E+00  1.50000E+00  2.00000E-04",
      "",
      "     NP (# OF DIRICHLET NODES)               =      4",
      "",
      "     DIRICHLET NODES",
      "       1      6      5     10",
      "",
      "     NQ   (# OF NEUMANN NODES)               =      0",
      "",
      "  LAYER THICKNESS",
      "     1    1.000E+00     2    1.000E+00     3    1.000E+00     4    1.000E+00",
      "     5    2.000E+00     6    2.000E+00     7    2.000E+00     8    2.000E+00",
      "",
      "     N     (# OF NODES)                      =     10",
      "     NT    (# OF TRIANGLES)                  =      8",
      "     NP    (TOTAL # OF DIRICHLET NODES)      =      4",
  };
}

TEST(RunSteadyState, EveryRecordOfTheListingMatchesTheHandSolution) {
  ModelDir d;
  write_model(d, two_zone_strip());
  const auto run = d.run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<std::string> expected = echo_of_two_zone_strip();
  const std::string titles = "     #  NODE  BC VALUE        #  NODE  BC VALUE        #  NODE  BC VALUE    ";
  const std::vector<std::string> dirichlet_table = {
      "     1     1   1.00000E+01    2     6   1.00000E+01    3     5   0.00000E+00",
      "    4    10   0.00000E+00"};  // the table's reversion restarts inside the group: no leading blank
  const std::vector<std::string> rest = {
      // The pattern: 10 diagonal terms and one term for each of the 17 mesh edges.
      "     NTERM (# OF NONZERO TERMS IN SYS. MAT.) =     27",
      "",
      "  DIRICHLET BCs AT BEGINNING OF SIMULATION",
      titles,
      dirichlet_table[0],
      dirichlet_table[1],
      "",
      "  NEUMANN   BCs AT BEGINNING OF SIMULATION",
      titles,
      "",
      "",
      "      PASSO TEMPORALE N.    -1    DELTAT =   1.7000E+38    TEMPO =   1.7000E+38",
      "",
      "  DIRICHLET BCs AT TIME  0.170E+39",
      titles,
      dirichlet_table[0],
      dirichlet_table[1],
      "",
      "  NEUMANN   BCs AT TIME  0.170E+39",
      titles,
      "",
      "",
      "     CARATTERISTICHE DI CONVERGENZA LINEARE",
      "  ITER    RESIDUAL    REAL RESIDUAL",
      SOLVER_LINE,
      "",
      "  BOUNDARY CONDITION INFLOWS AND OUTFLOWS",
      "             DIRICH. INFLOW  DIRICH. OUTFLOW   NEUMANN INFLOW  NEUMANN OUTFLOW",
      " CURR FLUX     3.750000E+00    -3.750000E+00     0.000000E+00     0.000000E+00",
      " PREV FLUX     0.000000E+00     0.000000E+00     0.000000E+00     0.000000E+00",
      " VOLUME        3.750000E+00    -3.750000E+00     0.000000E+00     0.000000E+00",
      "",
      "  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%",
      "  3.75000E+00  -3.75000E+00   0.00000E+00 |     " + NOISE12 + "        " + NOISE12,
      "",
      " DIRICHLET NODES: CUM. IN. VOL. CUM. OUT. VOL.",
      "                    3.7500E+00   -3.7500E+00",
      "",
      "",
      " PARTIAL OUTPUT",
      "  NODE  POTENTIAL  NODE  POTENTIAL ",
      "     2  6.250E+00     3  2.500E+00",
      "     9  1.250E+00",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  // A steady run has no cumulative error lines; the report counts it as one step.
  const auto report = run_report_lines(1, -1);
  expected.insert(expected.end(), report.begin(), report.end());
  const auto listing = lines_of(d.read("listing.out"));
  expect_file(listing, expected, 1e-12, "listing");

  // The iteration count is the same in the solver line, the balance log and the report.
  const int solver = find_line(listing, "  ITER    RESIDUAL    REAL RESIDUAL") + 1;
  ASSERT_GT(solver, 0);
  const int iterations = std::stoi(listing[solver].substr(1, 4));
  EXPECT_GE(iterations, 1);
  EXPECT_EQ(listing[listing.size() - 3], "  TOTAL NUMBER OF LINEAR ITERATIONS    = " + i(iterations, 8));

  expect_file(lines_of(d.read("balance.out")),
              {" NSTEP      DELTAT        TIME   LIN ITER  ABS MB ERR  REL MB ERR",
               "    -1  1.7000E+38  1.7000E+38" + i(iterations, 11) + "????????????????????????"},
              1e-12, "balance log");
  expect_file(lines_of(d.read("flux.out")),
              {" NSTEP   DELTAT      TIME  POT. FLUX  ACT. FLUX  OVL. FLUX  RET. FLUX  SEEP FLUX",
               "    -1  1.700E+38  1.700E+38           ?????????????             0.00000E+00"},
              1e-12, "flux log");
  expect_file(lines_of(d.read("steps.out")),
              {"      PASSO TEMPORALE N.    -1    DELTAT =   1.7000E+38    TEMPO =   1.7000E+38"}, 0.0, "step log");
  EXPECT_EQ(d.read("grid.out"), "");
  EXPECT_EQ(d.read("spare.out"), "");
}

TEST(RunSteadyState, ResultFilesHoldTheInitialStepAndFinalBlocks) {
  ModelDir d;
  write_model(d, two_zone_strip());
  ASSERT_EQ(d.run().status, 0);

  const std::vector<double> xs = {0, 1, 2, 3, 4};
  const std::vector<double> exact = {10.0, 6.25, 2.5, 1.25, 0.0};
  auto node_block = [&](const std::string& header, bool initial) {
    std::vector<std::string> b = {header};
    for (double y : {0.0, 1.0}) {
      for (int c = 0; c < 5; ++c) b.push_back(e(xs[c], 15, 6) + e(y, 15, 6) + e(initial ? 5.0 : exact[c], 15, 6));
    }
    return b;
  };
  std::vector<std::string> heads;
  for (const auto& [header, initial] : {std::pair{"     0  0.0000E+00     NSTEP   TIME", true},
                                        std::pair{"    -1  1.7000E+38     NSTEP   TIME", false},
                                        std::pair{"    -1  1.7000E+38     NSTEP   TIME", false}}) {
    const auto b = node_block(header, initial);
    heads.insert(heads.end(), b.begin(), b.end());
  }
  expect_file(lines_of(d.read("heads.out")), heads, 0.0, "nodal heads");

  // Element heads: (h_c + 2 h_c+1)/3 and (2 h_c + h_c+1)/3 for the two triangles of cell c.
  const std::vector<std::string> element_heads_block = {
      "   7.500000E+00   8.750000E+00   3.750000E+00   5.000000E+00   1.666667E+00",
      "   2.083333E+00   4.166667E-01   8.333333E-01"};
  const std::string uniform5 = "   5.000000E+00   5.000000E+00   5.000000E+00   5.000000E+00   5.000000E+00";
  expect_file(lines_of(d.read("element_heads.out")),
              {"     0  0.0000E+00     NSTEP   TIME", uniform5, "   5.000000E+00   5.000000E+00   5.000000E+00",
               "    -1  1.7000E+38     NSTEP   TIME", element_heads_block[0], element_heads_block[1],
               "    -1  1.7000E+38     NSTEP   TIME", element_heads_block[0], element_heads_block[1]},
              0.0, "element heads");

  // Velocities: -K dh/dx is 3.75 in zone 1 and 1.5 * 1.25 = 1.875 in zone 2;
  // no y gradient (rounding residues only). A uniform head gives a zero
  // gradient that the negative factor -1/AREA of a counterclockwise triangle
  // turns into -0.0; the nodal sums start from +0.0 and stay +0.0.
  const std::string Q15 = "???????????????";
  const std::string Z = "  -0.000000E+00";
  std::vector<std::string> velocities = {"     0  0.0000E+00     NSTEP   TIME"};
  for (int n = 0; n < 10; ++n) velocities.push_back("   0.000000E+00   0.000000E+00");
  const std::vector<double> nodal_vx = {3.75, 3.75, 2.5, 1.875, 1.875, 3.75, 3.75, 3.125, 1.875, 1.875};
  for (int copy = 0; copy < 2; ++copy) {
    velocities.push_back("    -1  1.7000E+38     NSTEP   TIME");
    for (double v : nodal_vx) velocities.push_back(e(v, 15, 6) + Q15);
  }
  expect_file(lines_of(d.read("velocities.out")), velocities, 1e-9, "nodal velocities");

  const std::string vx1 = e(3.75, 15, 6), vx2 = e(1.875, 15, 6);
  std::vector<std::string> element_velocities = {"   0.000000E+00       TIME", Z + Z + Z + Z + Z, Z + Z + Z,
                                                 Z + Z + Z + Z + Z, Z + Z + Z};
  for (int copy = 0; copy < 2; ++copy) {
    const std::vector<std::string> block = {"   1.700000E+38       TIME", vx1 + vx1 + vx1 + vx1 + vx2, vx2 + vx2 + vx2,
                                            Q15 + Q15 + Q15 + Q15 + Q15, Q15 + Q15 + Q15};
    element_velocities.insert(element_velocities.end(), block.begin(), block.end());
  }
  expect_file(lines_of(d.read("element_velocities.out")), element_velocities, 1e-9, "element velocities");
}

// The unit triangle with a flux of 2 into node 1 and nodes 2 and 3 held at 0:
// the steady system is K11 h1 = 2 with K11 = 1, so h1 = 2, and the fluxes at
// nodes 2 and 3 are K21 h1 = K31 h1 = -1. A steady run adds the whole flux
// (no first-step halving), whatever the step number would be.
TEST(RunSteadyState, NeumannFluxEntersWholeAndLeavesThroughTheDirichletNodes) {
  ModelDir d;
  ModelFiles f;
  f.params = Params{.DELTAT = 2.0e10, .DTMAX = 1.0, .TMAX = 1.0, .OUTPUT_TIMES = {}, .OUTPUT_NODES = {1}};
  f.mesh = unit_triangle();
  f.zones = {{1.0, 1.0, 1.0e-3}};
  f.dirichlet = Series{{2, 3}, {{5.0, {0.0, 0.0}}, {7.0, {3.0, 3.0}}}, ""};  // steady: the last record's values
  f.neumann = Series{{1}, {{0.0, {2.0}}}, ""};
  f.dirichlet.records[1].second = {0.0, 0.0};
  write_model(d, f);
  ASSERT_EQ(d.run().status, 0);
  const auto listing = lines_of(d.read("listing.out"));
  const int table = find_line(listing, "  BOUNDARY CONDITION INFLOWS AND OUTFLOWS");
  expect_block(listing, table,
               {"  BOUNDARY CONDITION INFLOWS AND OUTFLOWS",
                "             DIRICH. INFLOW  DIRICH. OUTFLOW   NEUMANN INFLOW  NEUMANN OUTFLOW",
                " CURR FLUX     0.000000E+00    -2.000000E+00     2.000000E+00     0.000000E+00",
                " PREV FLUX     0.000000E+00     0.000000E+00     0.000000E+00     0.000000E+00",
                " VOLUME        0.000000E+00    -2.000000E+00     2.000000E+00     0.000000E+00",
                "",
                "  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%",
                "  2.00000E+00  -2.00000E+00   0.00000E+00 |     " + NOISE12 + "        " + NOISE12},
               1e-12, "steady balance");
  const int partial = find_line(listing, " PARTIAL OUTPUT");
  expect_block(listing, partial, {" PARTIAL OUTPUT", "  NODE  POTENTIAL  NODE  POTENTIAL ", "     1  2.000E+00"});
  for (const auto& line : listing) {
    EXPECT_EQ(line.find("CUMULATIVE (TOTAL)"), std::string::npos) << "a steady run has no cumulative lines";
  }
}

}  // namespace
