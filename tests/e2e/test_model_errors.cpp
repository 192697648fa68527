// Model errors found while the run starts: a node outside every triangle, a
// triangle of zero area and a pattern row longer than N1. Each ends the run
// with status 1, its records at the end of the listing, after what the
// start-up wrote before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace {

using namespace aqx2d::testing;

const std::string TITLES = "     #  NODE  BC VALUE        #  NODE  BC VALUE        #  NODE  BC VALUE    ";
const std::string FLUX_HEADER = " NSTEP   DELTAT      TIME  POT. FLUX  ACT. FLUX  OVL. FLUX  RET. FLUX  SEEP FLUX";

// Nodes take their numbers from the order of the `node` calls, starting at 1, and the triangles
// refer to them by those numbers; the fourth value of a triangle is its zone. Only node 1 has a
// prescribed head, which gives the single Dirichlet line in the echo.
ModelFiles four_nodes(const std::vector<std::array<int, 4>>& triangles, int n1) {
  ModelFiles f;
  // IPRT = 4 asks for every detailed output file checked below, so their being empty shows that
  // the run stopped before its initial output.
  f.params = Params{.IPRT1 = 1, .DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 2.0, .IPRT = 4};
  f.mesh.node(0.0, 0.0);
  f.mesh.node(1.0, 0.0);
  f.mesh.node(0.0, 1.0);
  f.mesh.node(2.0, 0.0);
  f.mesh.triangles = triangles;
  f.mesh.N1 = n1;
  f.zones = {{1.0, 1.0, 1.0}};
  f.dirichlet = Series{{1}, {{0.0, {1.0}}}, ""};
  f.neumann = Series{{}, {{0.0, {}}}, ""};
  return f;
}

// `nterm` counts one diagonal term per node, connected or not, and one term per distinct triangle
// edge. One triangle among four nodes gives 4 + 3 = 7.
std::vector<std::string> startup_after_echo(int nterm) {
  return {"     NTERM (# OF NONZERO TERMS IN SYS. MAT.) = " + i(nterm, 6),
          "",
          "  DIRICHLET BCs AT BEGINNING OF SIMULATION",
          TITLES,
          "     1     1   1.00000E+00",
          "",
          "  NEUMANN   BCs AT BEGINNING OF SIMULATION",
          TITLES,
          ""};
}

// `tail` is everything the listing holds after the last line of the input summary. `flux_log` is
// the whole flux file: the header alone once the boundary echo is done, or empty if the run ends
// earlier.
void expect_stopped_run(const ModelDir& d, const RunResult& run, const std::vector<std::string>& tail,
                        const std::string& flux_log, const std::string& what) {
  EXPECT_EQ(run.status, 1) << what;
  // An empty stderr would satisfy the one-line check that follows, since both sides wrap to npos;
  // this prefix check is what catches it.
  EXPECT_EQ(run.err.rfind("aqx2d: ", 0), 0u) << what << ": " << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": one line on stderr";
  const auto listing = lines_of(d.read("listing.out"));
  const int summary = find_line(listing, "     NP    (TOTAL # OF DIRICHLET NODES)      =      1");
  ASSERT_GT(summary, 0) << what;
  // The exact line count rules out extra output after the message, which comparing the block alone
  // might not show.
  EXPECT_EQ(int(listing.size()), summary + 1 + int(tail.size())) << what << ": nothing after the message";
  expect_block(listing, summary + 1, tail, 0.0, what);
  EXPECT_EQ(d.read("flux.out"), flux_log) << what;
  for (const char* file : {"balance.out", "steps.out", "heads.out", "velocities.out", "element_heads.out",
                           "element_velocities.out"}) {
    EXPECT_EQ(d.read(file), "") << what << ": " << file;
  }
}

TEST(RunModelErrors, NodesOutsideEveryTriangleEndTheRunAfterTheBoundaryEcho) {
  {
    ModelDir d;
    write_model(d, four_nodes({{1, 2, 3, 1}}, 3));
    auto tail = startup_after_echo(7);
    tail.insert(tail.end(), {"", " ERROR IN MESH CONSTRUCTION:    NODE       4 IS NOT CONNECTED TO ANY ELEMENTS"});
    expect_stopped_run(d, d.run(), tail, FLUX_HEADER + "\n", "node 4 unconnected");
  }
  {
    // Nodes 2 and 4 are both unconnected: one message each, in node order.
    ModelDir d;
    // The triangles name nodes 5 and 6, added just below. Six nodes and five distinct edges, with
    // 1-5 shared, give NTERM = 11.
    ModelFiles f = four_nodes({{1, 3, 5, 1}, {1, 5, 6, 1}}, 4);
    f.mesh.node(1.0, 1.0);
    f.mesh.node(1.0, 2.0);
    write_model(d, f);
    auto tail = startup_after_echo(11);
    tail.insert(tail.end(), {"", " ERROR IN MESH CONSTRUCTION:    NODE       2 IS NOT CONNECTED TO ANY ELEMENTS", "",
                             " ERROR IN MESH CONSTRUCTION:    NODE       4 IS NOT CONNECTED TO ANY ELEMENTS"});
    expect_stopped_run(d, d.run(), tail, FLUX_HEADER + "\n", "nodes 2 and 4 unconnected");
  }
}

TEST(RunModelErrors, AZeroAreaTriangleEndsTheRunNamingItsNodes) {
  ModelDir d;
  // Triangle 2 runs along y = 0 through (0,0), (2,0) and (1,0).
  write_model(d, four_nodes({{1, 2, 3, 1}, {1, 4, 2, 1}}, 4));
  auto tail = startup_after_echo(9);
  // The message keeps the node order of the mesh file, 1 4 2, not sorted order.
  tail.insert(tail.end(), {"", " ERROR IN SUBROUTINE AREBAS: ZERO AREA CALCULATED",
                           "    AT ELEMENT      2  NODE NUMBERS:     1     4     2"});
  expect_stopped_run(d, d.run(), tail, FLUX_HEADER + "\n", "zero area");
}

TEST(RunModelErrors, APatternRowLongerThanN1EndsTheRunBeforeTheNtermLine) {
  // Triangles (1,2,3) and (1,3,4): row 1 needs four terms.
  const std::vector<std::array<int, 4>> triangles = {{1, 2, 3, 1}, {1, 3, 4, 1}};
  {
    ModelDir d;
    write_model(d, four_nodes(triangles, 3));
    // Triangle 1 fills row 1 with nodes 1, 2 and 3; node 4 from triangle 2 no longer fits, so the
    // message names triangle 2. The flux header is not yet written.
    expect_stopped_run(d, d.run(), {" RIGA =      1 TRIANGOLO =      2  AUMENTARE N1 "}, "", "N1 = 3");
  }
  {
    // The same mesh with N1 = 4 runs to the end: a row of exactly N1 terms is accepted.
    ModelDir d;
    write_model(d, four_nodes(triangles, 4));
    const auto run = d.run();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto listing = lines_of(d.read("listing.out"));
    EXPECT_GT(find_line(listing, "     NTERM (# OF NONZERO TERMS IN SYS. MAT.) =      9"), 0);
  }
}

// A refused model whose listing cannot be written: the model error's records
// do not reach the listing, so the run is an output failure (status 2) that
// says so, not a model error whose message is nowhere. The other files keep
// what the same refusal with a writable listing leaves in them.
TEST(RunModelErrors, ARefusalWhoseListingCannotBeWrittenIsAnOutputFailure) {
  const struct {
    const char* what;
    ModelFiles model;
  } cases[] = {{"node 4 unconnected", four_nodes({{1, 2, 3, 1}}, 3)},
               {"zero area", four_nodes({{1, 2, 3, 1}, {1, 4, 2, 1}}, 4)},
               {"N1 = 3", four_nodes({{1, 2, 3, 1}, {1, 3, 4, 1}}, 3)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelDir refused, unwritable;
    write_model(refused, c.model);
    ASSERT_EQ(refused.run().status, 1);
    std::string list = standard_file_list();
    list.replace(list.find("listing.out"), 11, "/dev/full");
    write_model(unwritable, model_texts(c.model), list);
    const auto run = unwritable.run();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "aqx2d: unit 6 (/dev/full): write failed: No space left on device; the files end before the first step\n");
    for (const char* file : {"grid.out", "balance.out", "flux.out", "heads.out", "velocities.out", "element_heads.out",
                             "element_velocities.out", "spare.out", "steps.out"}) {
      EXPECT_EQ(unwritable.read(file), refused.read(file)) << file;
    }
  }
}

}  // namespace
