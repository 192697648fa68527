// The model input and its echo, run as a user runs the program: a tiny square
// model of two triangles in a scratch directory, the listing compared line
// for line with hand-written records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/model_builder.hpp"
#include "support/model_dir.hpp"

namespace aqx2d::testing {
namespace {

// The square of two triangles with two Dirichlet nodes, from the model
// builder; a test lays a file out by hand where its layout is what it reads.
struct SquareModel {
  ModelFiles files = square();
  std::map<std::string, std::string> by_hand;  // file name -> text

  static ModelFiles square() {
    ModelFiles f;
    f.params = Params{.IPRT1 = 2, .ITMXCG = 100, .TOLCG = 1.0E-10, .DELTAT = 1.0, .DTMAX = 10.0, .TMAX = 2.0, .IPRT = 1};
    f.mesh.N1 = 4;
    f.mesh.node(0.0, 0.0);
    f.mesh.node(1.0, 0.0);
    f.mesh.node(1.0, 1.0);
    f.mesh.node(0.0, 1.0);
    f.mesh.triangles = {{1, 2, 3, 1}, {1, 3, 4, 1}};
    f.dirichlet = Series{{1, 2}, {{0.0, {10.0, 10.0}}}, ""};
    f.neumann = Series{{}, {{0.0, {}}}, ""};
    f.zones = {{1.0, 1.0, 1.0E-4}};
    f.heads = uniform_text(10.0);
    f.thickness = uniform_text(1.0);
    return f;
  }
  void write(const ModelDir& d, int flag = 0) const {
    auto texts = model_texts(files);
    for (const auto& [name, text] : by_hand) texts[name] = text;
    write_model(d, texts, standard_file_list(flag));
  }
};

// The listing's first lines must be exactly `expected`.
void expect_listing_starts_with(const std::string& listing, const std::vector<std::string>& expected) {
  const auto got = lines_of(listing);
  ASSERT_GE(got.size(), expected.size()) << listing;
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(got[k], expected[k]) << "line " << k + 1;
}

const std::vector<std::string> PARAMETER_ECHO_IPRT1_2 = {
    "     IPRT1  (FOR OUTPUT OF DATA)             =      2",
    "       =0 prints parameters only (default)",
    "       =1 prints par. + b.c. + geom. char.",
    "       =2 prints par. + b.c. + geom. char.",
    "          + grid info",
    "       =3 prints par. + b.c. + geom. char.",
    "          + grid info + X, Y, coordinate",
    "          and then stops",
    "     IPRT   (FOR DETAILED NODAL OUTPUT)      =      1",
    "       =0 don't print nodal pot. head ",
    "          and vel. values",
    "       =1 print only nodal pot. heads",
    "       =2 print nodal and el. pot. heads",
    "       =3 print nodal pot. head and vel.",
    "       =4 print el. pot. head and vel.",
    "     NPRT   (# OF TIME VALUES FOR DET OUTPUT)=      0",
    "     NR     (# OF NODES FOR PARTIAL OUTPUT)  =      0",
    "     TETAF  (EG: 1 BACKWARD EULER, 0.5 C-N)  =     1.00000E+00",
    "     LUMP   (MASS LUMPING IF NONZERO)        =      1",
    "",
    "     IRAD   (RADIAL FLOW IF NONZERO)         =      0",
    "     ITMXCG (MAX ITER FOR CG LINEAR SOLVERS) =    100",
    "     TOLCG  (TOLER. FOR CG LINEAR SOLVERS)   =     1.00000E-10",
    "",
    "     DELTAT (INITIAL TIME STEP SIZE)         =     1.00000E+00",
    "     DTMAX  (MAXIMUM TIME STEP SIZE)         =     1.00000E+01",
    "     TMAX   (TIME AT END OF SIMULATION)      =     2.00000E+00",
    "     DTMAGA (MAG. FACTOR FOR DELTAT, ADD.)   =     0.00000E+00",
    "     DTMAGM (MAG. FACTOR FOR DELTAT, MULT.)  =     1.00000E+00",
    "",
    "     N      (NUM. NODI RETICOLO)             =      4",
    "     NT     (NUM. TRIANGOLI RETICOLO   )     =      2",
    "     NZONE  (NUMERO ZONE (MATERIAL TYPES))   =      1",
    "     N1     (NUM. MAX CONTATTI NODALI)       =      4",
};

std::vector<std::string> with_level(std::vector<std::string> lines, int level) {
  std::string field = std::to_string(level);
  field.insert(0, 6 - field.size(), ' ');  // I6
  lines[0] = "     IPRT1  (FOR OUTPUT OF DATA)             = " + field;
  return lines;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> ZONE_HEADING = {
    "",
    "",
    "   SATURATED HYDRAULIC CONDUCTIVITY, SPECIFIC STORAGE, AND THICKNESS VALUES",
    "   MAT.TYPE  X-PERM       Y-PERM       STORAGE      THICKNESS",
};

const std::vector<std::string> SUMMARY = {
    "",
    "     N     (# OF NODES)                      =      4",
    "     NT    (# OF TRIANGLES)                  =      2",
    "     NP    (TOTAL # OF DIRICHLET NODES)      =      2",
    "     NTERM (# OF NONZERO TERMS IN SYS. MAT.) =      9",
};

TEST(ModelEcho, LevelTwoShowsUniformValuesAndZoneRows) {
  ModelDir d;
  SquareModel model;
  model.write(d);
  const auto run = d.run();
  EXPECT_EQ(run.status, 0) << run.err;
  auto expected = concat(PARAMETER_ECHO_IPRT1_2, {"", "     INITIAL POTENTIAL HEAD (UNIFORM)        =     1.00000E+01"});
  expected = concat(expected, ZONE_HEADING);
  expected = concat(expected, {
                                  "        1    1.00000E+00  1.00000E+00  1.00000E-04",
                                  "",
                                  "     NP (# OF DIRICHLET NODES)               =      2",
                                  "",
                                  "     DIRICHLET NODES",
                                  "       1      2",
                                  "",
                                  "     NQ   (# OF NEUMANN NODES)               =      0",
                                  "",
                                  "     LAYER THICKNESS (UNIFORM)               =     1.00000E+00",
                              });
  expected = concat(expected, SUMMARY);
  expect_listing_starts_with(d.read("listing.out"), expected);
}

TEST(ModelEcho, LevelZeroShowsParametersCountsAndHeadingOnly) {
  for (int level : {0, -1}) {
    ModelDir d;
    SquareModel model;
    model.files.params.IPRT1 = level;
    model.write(d);
    const auto run = d.run();
    EXPECT_EQ(run.status, 0) << run.err;
    auto expected = concat(with_level(PARAMETER_ECHO_IPRT1_2, level), ZONE_HEADING);
    expected = concat(expected, {"", "     NP (# OF DIRICHLET NODES)               =      2", "",
                                 "     NQ   (# OF NEUMANN NODES)               =      0"});
    expected = concat(expected, SUMMARY);
    expect_listing_starts_with(d.read("listing.out"), expected);
  }
}

TEST(ModelEcho, LevelOneListsNodesHeadsAndThicknesses) {
  ModelDir d;
  SquareModel model;
  model.files.params.IPRT1 = 1;
  model.files.heads = "1 1\n10.0 10.0\n9.0 9.0 99.0\n";  // one read over two lines; the rest of its line skipped
  model.files.thickness = "1 1\n2.0 2.5\n";
  model.by_hand["neumann.dat"] = "3\n4\n3 4\n0.0\n0.0 0.0 0.0\n";  // the count on a line of its own
  model.write(d);
  const auto run = d.run();
  EXPECT_EQ(run.status, 0) << run.err;
  auto expected = concat(with_level(PARAMETER_ECHO_IPRT1_2, 1),
                         {"", "  INITIAL POTENTIAL HEADS",
                          "     1    1.000E+01     2    1.000E+01     3    9.000E+00     4    9.000E+00"});
  expected = concat(expected, ZONE_HEADING);
  expected = concat(expected, {
                                  "",
                                  "     NP (# OF DIRICHLET NODES)               =      2",
                                  "",
                                  "     DIRICHLET NODES",
                                  "       1      2",
                                  "",
                                  "     NQ   (# OF NEUMANN NODES)               =      3",
                                  "",
                                  "     NEUMANN NODES",
                                  "       4      3      4",
                                  "",
                                  "  LAYER THICKNESS",
                                  "     1    2.000E+00     2    2.500E+00",
                              });
  expected = concat(expected, SUMMARY);
  expect_listing_starts_with(d.read("listing.out"), expected);
}

TEST(ModelEcho, PerNodeListsAreSilentWithoutTheirEchoFlag) {
  ModelDir d;
  SquareModel model;
  model.files.params.IPRT1 = 4;  // echoes as level 2
  model.files.heads = "1 0\n10.0 10.0 9.0 9.0\n";
  model.files.thickness = "1 0\n2.0 2.5\n";
  model.write(d);
  const auto run = d.run();
  EXPECT_EQ(run.status, 0) << run.err;
  auto expected = concat(with_level(PARAMETER_ECHO_IPRT1_2, 4), ZONE_HEADING);
  expected = concat(expected, {"        1    1.00000E+00  1.00000E+00  1.00000E-04", "",
                               "     NP (# OF DIRICHLET NODES)               =      2", "", "     DIRICHLET NODES",
                               "       1      2", "", "     NQ   (# OF NEUMANN NODES)               =      0"});
  expected = concat(expected, SUMMARY);
  expect_listing_starts_with(d.read("listing.out"), expected);
}

TEST(ModelEcho, TwentyThreeNodesTakeThreeLinesEachWithTheBlankColumn) {
  ModelDir d;
  SquareModel model;
  model.files.params.IPRT1 = 1;
  Series& dirichlet = model.files.dirichlet;
  dirichlet.nodes.clear();
  for (int k = 0; k < 23; ++k) dirichlet.nodes.push_back(k % 2 == 0 ? 1 : 2);
  dirichlet.records = {{0.0, std::vector<double>(23, 1.0)}};
  model.write(d);
  d.run();
  const auto lines = lines_of(d.read("listing.out"));
  std::size_t k = 0;
  while (k < lines.size() && lines[k] != "     DIRICHLET NODES") ++k;
  ASSERT_LT(k + 3, lines.size());
  EXPECT_EQ(lines[k + 1], "       1      2      1      2      1      2      1      2      1      2");
  EXPECT_EQ(lines[k + 2], "       1      2      1      2      1      2      1      2      1      2");
  EXPECT_EQ(lines[k + 3], "       1      2      1");
}

TEST(MeshOnlyRun, WritesTheGridCopyAndTheEndLineAndReadsNothingMore) {
  ModelDir d;
  SquareModel model;
  model.files.params.IPRT1 = 3;
  model.files.heads = "this file is never read\n";
  model.write(d);
  const auto run = d.run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(d.read("grid.out"),
            "      1   0.000000E+00   0.000000E+00\n"
            "      2   1.000000E+00   0.000000E+00\n"
            "      3   1.000000E+00   1.000000E+00\n"
            "      4   0.000000E+00   1.000000E+00\n"
            "         1         1         2         3         1\n"
            "         2         1         3         4         1\n");
  auto expected = with_level(PARAMETER_ECHO_IPRT1_2, 3);
  expected = concat(expected, {"", "", "   IPRT1=3: END OF RUN"});
  const auto listing = d.read("listing.out");
  expect_listing_starts_with(listing, expected);
  EXPECT_EQ(lines_of(listing).size(), expected.size());
  EXPECT_EQ(d.read("steps.out"), "\n\n   IPRT1=3: END OF RUN\n");
  for (const char* name : {"balance.out", "flux.out", "heads.out", "velocities.out", "element_heads.out",
                           "element_velocities.out", "spare.out"}) {
    EXPECT_TRUE(d.exists(name)) << name;
    EXPECT_EQ(d.read(name), "") << name;
  }
}

TEST(MeshOnlyRun, WithoutAStepLogNameTheEndLineGoesToFort4OrTheFort4Variable) {
  {
    ModelDir d;
    SquareModel model;
    model.files.params.IPRT1 = 3;
    model.write(d, 1);
    EXPECT_EQ(d.run().status, 0);
    EXPECT_EQ(d.read("fort.4"), "\n\n   IPRT1=3: END OF RUN\n");
  }
  {
    ModelDir d;
    SquareModel model;
    model.files.params.IPRT1 = 3;
    model.write(d, 1);
    EXPECT_EQ(d.run("FORT4=named.log").status, 0);
    EXPECT_FALSE(d.exists("fort.4"));
    EXPECT_EQ(d.read("named.log"), "\n\n   IPRT1=3: END OF RUN\n");
  }
  {
    ModelDir d;  // an empty FORT4 counts as not set
    SquareModel model;
    model.files.params.IPRT1 = 3;
    model.write(d, 1);
    EXPECT_EQ(d.run("FORT4=").status, 0);
    EXPECT_EQ(d.read("fort.4"), "\n\n   IPRT1=3: END OF RUN\n");
  }
}

}  // namespace
}  // namespace aqx2d::testing
