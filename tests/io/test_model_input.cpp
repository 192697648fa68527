// The model input and its echo, run as a user runs the program: a tiny square
// model of two triangles in a scratch directory, the listing compared line
// for line with hand-written records.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/model_dir.hpp"

namespace {

using aqx2d::testing::lines_of;
using aqx2d::testing::ModelDir;
using aqx2d::testing::standard_file_list;

// Default input for a run of the program, one member for each piece of text that varies. A test
// builds the default, overwrites the members it is about and then calls write(), so a change made
// after write() has no effect on the files. The expected records below repeat these defaults, so a
// new default here means new text in PARAMETER_ECHO_IPRT1_2, SUMMARY and the tests.
struct SquareModel {
  int iprt1 = 2;
  // The first number chooses between one uniform value (0) and a list of values (1); the second is
  // the echo flag, which matters for lists. Here every node gets 10.0. The thickness text has the
  // same form, but its list holds one value per triangle.
  std::string heads = "0 0\n10.0\n";
  std::string thickness = "0 0\n1.0\n";
  // The count, that many node numbers, a record with a single 0.0, then one value per node. The
  // count reappears in the NP lines of the listing, including the one in SUMMARY.
  std::string dirichlet = "2\n1 2\n0.0\n10.0 10.0\n";
  std::string neumann = "0\n0.0\n\n";
  std::string params_tail = "1 0\n0\n";  // IPRT NPRT (times), NR (nodes)
  // NZONE and N1, then N and NT, then three nodes and a zone for each triangle, then one
  // coordinate pair per node. The two triangles share the diagonal from node 1 to node 3.
  std::string mesh = "1 4\n4 2\n1 2 3 1\n1 3 4 1\n0.0 0.0\n1.0 0.0\n1.0 1.0\n0.0 1.0\n";
  std::string zones = "1.0 1.0 1.0E-4\n";

  // With flag 0 the file list names a step log; with flag 1 it leaves that name out, which the
  // FORT4 test at the end relies on.
  void write(const ModelDir& d, int flag = 0) const {
    d.write("aqx2d.fnames", standard_file_list(flag));
    d.write("params.dat", std::to_string(iprt1) + "\n1.0 1 0\n100 1.0E-10\n1.0 10.0 2.0\n0.0 1.0\n" + params_tail);
    d.write("mesh.dat", mesh);
    d.write("dirichlet.dat", dirichlet);
    d.write("neumann.dat", neumann);
    d.write("zones.dat", zones);
    d.write("heads.dat", heads);
    d.write("thickness.dat", thickness);
  }
};

// The listing's first lines must be exactly `expected`.
void expect_listing_starts_with(const std::string& listing, const std::vector<std::string>& expected) {
  // Only a prefix is compared, so records after the expected ones pass unnoticed; a caller that
  // needs the whole listing must also compare the sizes, as the mesh-only test does.
  const auto got = lines_of(listing);
  // Guards the indexing below. A fatal failure leaves just this helper, and the calling test
  // carries on after it.
  ASSERT_GE(got.size(), expected.size()) << listing;
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(got[k], expected[k]) << "line " << k + 1;
}

// The echo of the default parameters and mesh sizes at level 2. The comparison is exact, so
// trailing blanks inside the strings, such as the one after "nodal pot. head", belong to the
// records and must stay. The listing's order is not the input's order: IPRT, NPRT and NR are read
// last from params.dat but shown before TETAF.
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

// The level changes the first record alone, so the other records serve for all levels. The vector
// is taken by value, which leaves the shared constant untouched.
std::vector<std::string> with_level(std::vector<std::string> lines, int level) {
  std::string field = std::to_string(level);
  // Right-justifies the number: "-1" has two characters and gets four blanks in front. The level
  // must print in at most six characters, because the unsigned subtraction would wrap around for a
  // longer one.
  field.insert(0, 6 - field.size(), ' ');  // I6
  lines[0] = "     IPRT1  (FOR OUTPUT OF DATA)             = " + field;
  return lines;
}

// Works on its own copy of the first list, so the shared constants can be passed in and the calls
// chained to build a listing block by block.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Appears at levels 0 and 1 as well, where no zone row follows it; the rows are expected from
// level 2 on.
const std::vector<std::string> ZONE_HEADING = {
    "",
    "",
    "   SATURATED HYDRAULIC CONDUCTIVITY, SPECIFIC STORAGE, AND THICKNESS VALUES",
    "   MAT.TYPE  X-PERM       Y-PERM       STORAGE      THICKNESS",
};

// Fits the default mesh with two Dirichlet nodes only. The 9 terms equal the 4 nodes plus the 5
// edges 1-2, 2-3, 1-3, 3-4 and 1-4, which is the count when each symmetric pair of matrix terms is
// taken once.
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
  // The single zone row carries the three numbers of zones.dat. A count of 0 Neumann nodes gives
  // the NQ line but no title and no list, so the thickness line comes next.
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
  // A negative level behaves like 0, yet the first record still shows the number as given.
  for (int level : {0, -1}) {
    ModelDir d;
    SquareModel model;
    model.iprt1 = level;
    model.write(d);
    const auto run = d.run();
    EXPECT_EQ(run.status, 0) << run.err;
    auto expected = concat(with_level(PARAMETER_ECHO_IPRT1_2, level), ZONE_HEADING);
    // At this level the uniform head and thickness lines and the Dirichlet node list are all
    // absent, so SUMMARY follows the NQ line directly.
    expected = concat(expected, {"", "     NP (# OF DIRICHLET NODES)               =      2", "",
                                 "     NQ   (# OF NEUMANN NODES)               =      0"});
    expected = concat(expected, SUMMARY);
    expect_listing_starts_with(d.read("listing.out"), expected);
  }
}

TEST(ModelEcho, LevelOneListsNodesHeadsAndThicknesses) {
  ModelDir d;
  SquareModel model;
  model.iprt1 = 1;
  model.heads = "1 1\n10.0 10.0\n9.0 9.0 99.0\n";  // one read over two lines; the rest of its line skipped
  model.thickness = "1 1\n2.0 2.5\n";
  // Three nodes read over two lines, with node 4 given twice. The echo must keep the order and the
  // duplicate: 4, 3, 4.
  model.neumann = "3\n4\n3 4\n0.0\n0.0 0.0 0.0\n";
  model.write(d);
  const auto run = d.run();
  EXPECT_EQ(run.status, 0) << run.err;
  auto expected = concat(with_level(PARAMETER_ECHO_IPRT1_2, 1),
                         {"", "  INITIAL POTENTIAL HEADS",
                          "     1    1.000E+01     2    1.000E+01     3    9.000E+00     4    9.000E+00"});
  expected = concat(expected, ZONE_HEADING);
  // Starts with the blank before the NP line: at level 1 the zone heading has no row under it.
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
  model.iprt1 = 4;  // echoes as level 2
  // A list of values with echo flag 0. Neither the list nor the uniform line is then expected,
  // although the level is high enough for both, so the zone heading comes straight after the
  // parameters.
  model.heads = "1 0\n10.0 10.0 9.0 9.0\n";
  model.thickness = "1 0\n2.0 2.5\n";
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
  model.iprt1 = 1;
  // More entries than the mesh has nodes, which works because nodes may repeat. At ten to a line,
  // 23 entries make two full lines and a third with 3.
  std::string nodes = "23\n";
  std::string values;
  for (int k = 0; k < 23; ++k) {
    // Alternating nodes make both full lines start with 1 and end with 2, and leave 1, 2, 1 for
    // the last line.
    nodes += (k % 2 == 0 ? "1 " : "2 ");
    values += "1.0 ";
  }
  model.dirichlet = nodes + "\n0.0\n" + values + "\n";
  model.write(d);
  d.run();
  const auto lines = lines_of(d.read("listing.out"));
  std::size_t k = 0;
  while (k < lines.size() && lines[k] != "     DIRICHLET NODES") ++k;
  // Also catches a missing title: the search then stops at lines.size(), and the condition fails
  // before any line is indexed.
  ASSERT_LT(k + 3, lines.size());
  EXPECT_EQ(lines[k + 1], "       1      2      1      2      1      2      1      2      1      2");
  EXPECT_EQ(lines[k + 2], "       1      2      1      2      1      2      1      2      1      2");
  EXPECT_EQ(lines[k + 3], "       1      2      1");
}

// The records of a pair list as the layout 4(I6,2X,1P,E11.3) lays them out
// (C's %11.3E has the same shape for two-digit exponents).
std::vector<std::string> pair_lines(int count, const std::function<double(int)>& value) {
  // Entries are numbered from 1, four pairs to a record, and a last record that is not full is
  // kept. For 100001 entries that gives 25000 full records and one with a single pair.
  std::vector<std::string> lines;
  std::string line;
  for (int k = 1; k <= count; ++k) {
    char pair[40];
    std::snprintf(pair, sizeof pair, "%6d  %11.3E", k, value(k));
    line += pair;
    if (k % 4 == 0) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The records of a node list as 1X,10I7 lays them out.
std::vector<std::string> node_lines(int count, const std::function<int(int)>& node) {
  std::vector<std::string> lines;
  // The blank is the 1X that opens each record, so it is put back after each full one.
  std::string line = " ";
  for (int k = 1; k <= count; ++k) {
    char field[16];
    std::snprintf(field, sizeof field, "%7d", node(k));
    line += field;
    if (k % 10 == 0) {
      lines.push_back(line);
      line = " ";
    }
  }
  // A line of size 1 holds just the opening blank. This keeps a count that is a multiple of ten
  // from adding an empty record at the end.
  if (line.size() > 1) lines.push_back(line);
  return lines;
}

// A list one entry beyond its capacity is read, but its last entry is not
// stored; the echo still lists every value the file gives, the unstored one
// included, and the capacity message follows the echo.
TEST(ModelEcho, ListsOneBeyondTheirCapacityShowEveryValueBeforeTheCapacityMessage) {
  // One list to overfill: the change to the default model, the title to search for, the records
  // expected under it and the last record of the listing.
  struct Case {
    const char* what;
    std::function<void(SquareModel&)> change;
    std::string title;
    std::vector<std::string> list;
    std::string capacity_record;
  };
  const Case cases[] = {
      {"initial heads of 100001 nodes",
       [](SquareModel& m) {
         // The form r*c stands for r copies of c. 100001 nodes need 200002 coordinates.
         m.mesh = "1 1\n100001 2\n1 2 3 1\n1 3 4 1\n200002*0.0\n";
         // The last two values differ from the rest and from each other: 6.5 is entry 100000, the
         // last one that fits, and 7.25 is entry 100001. An echo that lost or repeated an entry at
         // the limit would show.
         m.heads = "1 1\n99999*5.0 6.5 7.25\n";
       },
       "  INITIAL POTENTIAL HEADS",
       pair_lines(100001, [](int k) { return k < 100000 ? 5.0 : k == 100000 ? 6.5 : 7.25; }),
       " N. NODI MESH 3D= 100001  MAX. CONSENTITO= 100000"},
      {"thickness of 700001 triangles",
       [](SquareModel& m) {
         // Each of the 700001 triangles takes four integers, three nodes and a zone, hence 2800004
         // ones.
         m.mesh = "1 4\n4 700001\n2800004*1\n0.0 0.0\n1.0 0.0\n1.0 1.0\n0.0 1.0\n";
         m.thickness = "1 1\n699999*2.5 3.5 4.75\n";
       },
       "  LAYER THICKNESS",
       pair_lines(700001, [](int k) { return k < 700000 ? 2.5 : k == 700000 ? 3.5 : 4.75; }),
       " N. TRIANGOLI = 700001  MAX. CONSENTITO= 700000"},
      {"10001 Dirichlet nodes",
       [](SquareModel& m) { m.dirichlet = "10001\n9999*3 4 2\n0.0\n10001*1.0\n"; },
       "     DIRICHLET NODES", node_lines(10001, [](int k) { return k < 10000 ? 3 : k == 10000 ? 4 : 2; }),
       " NODI  DIRICH. NONATM. =10001  MAX. CONSENTITO=10000"},
      {"10001 Neumann nodes",
       [](SquareModel& m) { m.neumann = "10001\n9999*3 1 4\n0.0\n10001*0.0\n"; },
       "     NEUMANN NODES", node_lines(10001, [](int k) { return k < 10000 ? 3 : k == 10000 ? 1 : 4; }),
       " NODI  NEUMANN NONATM. =10001  MAX. CONSENTITO=10000"},
  };
  for (const Case& c : cases) {
    ModelDir d;
    SquareModel model;
    model.iprt1 = 1;
    c.change(model);
    model.write(d);
    // The text is put in front of the program's command. It bounds the run time and removes an
    // inherited FORT4, so the surroundings of the test do not affect the run.
    const auto run = d.run("timeout 120 env -u FORT4");
    // Status 1 is a model the program refuses; a failed read ends with 2, as the cases of the next
    // test show.
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
    const auto lines = lines_of(d.read("listing.out"));
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != c.title) ++at;
    ASSERT_LT(at, lines.size()) << c.what << ": no list title";
    ASSERT_EQ(lines[at - 1], "") << c.what;
    ASSERT_GE(lines.size(), at + 1 + c.list.size()) << c.what << ": the list is cut short";
    int wrong = 0;
    for (std::size_t k = 0; k < c.list.size(); ++k) {
      // The counter goes up at every mismatch, but only the first three are printed, since the
      // longest list has 175001 records. The check after the loop reports the total.
      if (lines[at + 1 + k] != c.list[k] && ++wrong <= 3) {
        ADD_FAILURE() << c.what << ", list line " << k + 1 << ":\n  got      [" << lines[at + 1 + k]
                      << "]\n  expected [" << c.list[k] << "]";
      }
    }
    EXPECT_EQ(wrong, 0) << c.what;
    // The index of the record just past the list. It must be blank, which shows that the list has
    // no records beyond the expected ones.
    const std::size_t after = at + 1 + c.list.size();
    ASSERT_LT(after, lines.size()) << c.what;
    EXPECT_EQ(lines[after], "") << c.what << ": the list goes on";
    // The echo ends with the model summary; the capacity record comes after it.
    EXPECT_EQ(lines.back(), c.capacity_record) << c.what;
    // Compared as a prefix, because the number at its end depends on the case. With the NP line
    // second to last, the NTERM line of SUMMARY is not written for a refused model.
    EXPECT_EQ(lines[lines.size() - 2].rfind("     NP    (TOTAL # OF DIRICHLET NODES)      =", 0), 0u) << c.what;
  }
}

// A negative NP, NQ or NR: the count is echoed, a node list is titled (only
// a count of 0 leaves the title out) over an empty list, the read of no
// values still takes its record, and the model check refuses the count.
TEST(ModelEcho, NegativeNodeCountsAreEchoedTakeTheirRecordAndAreRefused) {
  struct Case {
    const char* what;
    std::function<void(SquareModel&)> change;
    // Also decides where the ending is looked for: with 1 it is the whole last record of the
    // listing, with 2 the beginning of stderr.
    int status;
    std::vector<std::string> echo;  // a block the listing holds (empty: none)
    std::string ending;             // the last record of the listing, or the start of stderr
  };
  const Case cases[] = {
      {"NP = -3",
       [](SquareModel& m) { m.dirichlet = "-3\n1 2\n0.0\n"; },
       1,
       {"", "     NP (# OF DIRICHLET NODES)               =     -3", "", "     DIRICHLET NODES", "", "",
        "     NQ   (# OF NEUMANN NODES)               =      0"},
       " INVALID COUNT    NP =         -3"},
      {"NQ = -1",
       [](SquareModel& m) { m.neumann = "-1\n4\n0.0\n"; },
       1,
       {"", "     NQ   (# OF NEUMANN NODES)               =     -1", "", "     NEUMANN NODES", ""},
       " INVALID COUNT    NQ =         -1"},
      {"NR = -2", [](SquareModel& m) { m.params_tail = "1 0\n-2\n5 6\n"; }, 1,
       {"     NR     (# OF NODES FOR PARTIAL OUTPUT)  =     -2"}, " INVALID COUNT    NR =         -2"},
      // The read of no values needs a record: at the end of the file it fails.
      {"NP = -3 on the last line of its file", [](SquareModel& m) { m.dirichlet = "-3\n"; }, 2, {},
       "aqx2d: unit 9 (dirichlet.dat) line 1: end of file during read"},
      {"NR = -2 on the last line of its file", [](SquareModel& m) { m.params_tail = "1 0\n-2\n"; }, 2, {},
       "aqx2d: unit 5 (params.dat) line 7: end of file during read"},
  };
  for (const Case& c : cases) {
    ModelDir d;
    SquareModel model;
    model.iprt1 = 1;
    c.change(model);
    model.write(d);
    const auto run = d.run("timeout 60 env -u FORT4");
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    const auto lines = lines_of(d.read("listing.out"));
    if (c.status == 2) {
      EXPECT_EQ(run.err.rfind(c.ending, 0), 0u) << c.what << ": " << run.err;
      // The echo block is left empty for these cases, so the code below, which reads echo[0], must
      // not be reached.
      continue;
    }
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(), c.ending) << c.what;
    // Blank records occur all over the listing, so a block that opens with one is found by its
    // second record, and the index then steps back to include the blank. For NP = -3 the search is
    // for the NP line; for NR = -2 it is for the block's first record.
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != c.echo[c.echo[0].empty() ? 1 : 0]) ++at;
    ASSERT_LT(at, lines.size()) << c.what << ": no count echo";
    if (c.echo[0].empty()) --at;
    ASSERT_LE(at + c.echo.size(), lines.size()) << c.what;
    for (std::size_t k = 0; k < c.echo.size(); ++k) EXPECT_EQ(lines[at + k], c.echo[k]) << c.what << ", line " << k;
  }
}

TEST(MeshOnlyRun, WritesTheGridCopyAndTheEndLineAndReadsNothingMore) {
  ModelDir d;
  SquareModel model;
  model.iprt1 = 3;
  // Words where numbers belong: with exit status 0 and nothing on stderr, the run cannot have
  // tried to read heads from this file.
  model.heads = "this file is never read\n";
  model.write(d);
  const auto run = d.run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The nodes with their coordinates, then the triangles with their number, three nodes and zone,
  // all as given in mesh.dat.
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
  // Together with the prefix check this compares the whole listing: nothing may follow the end
  // line.
  EXPECT_EQ(lines_of(listing).size(), expected.size());
  EXPECT_EQ(d.read("steps.out"), "\n\n   IPRT1=3: END OF RUN\n");
  // The remaining output files are created even though the run stops early, and they stay empty.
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
    model.iprt1 = 3;
    // Flag 1 leaves the step log without a name, so its records go to the default file, fort.4.
    model.write(d, 1);
    EXPECT_EQ(d.run().status, 0);
    EXPECT_EQ(d.read("fort.4"), "\n\n   IPRT1=3: END OF RUN\n");
  }
  {
    ModelDir d;
    SquareModel model;
    model.iprt1 = 3;
    model.write(d, 1);
    EXPECT_EQ(d.run("FORT4=named.log").status, 0);
    // The variable replaces the default name; the log is not written to both files.
    EXPECT_FALSE(d.exists("fort.4"));
    EXPECT_EQ(d.read("named.log"), "\n\n   IPRT1=3: END OF RUN\n");
  }
  {
    ModelDir d;  // an empty FORT4 counts as not set
    SquareModel model;
    model.iprt1 = 3;
    model.write(d, 1);
    EXPECT_EQ(d.run("FORT4=").status, 0);
    EXPECT_EQ(d.read("fort.4"), "\n\n   IPRT1=3: END OF RUN\n");
  }
}

}  // namespace
