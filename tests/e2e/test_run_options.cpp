// The command's run options: --capacity large raises the capacity limits (and
// only with it does a model past them run), --threads K shares a run among K
// threads with the same records for every K; a value they do not take is
// refused with the usage and status 2.
#include <gtest/gtest.h>

#include <string>

#include "e2e/small_model.hpp"
#include "support/cpu_figures.hpp"
#include "support/model_builder.hpp"
#include "support/model_dir.hpp"

namespace {

using namespace aqx2d::testing;

// A strip of `cells` unit cells (2 x (cells + 1) nodes), a steady-state run
// whose heads start at their solution (10 everywhere, held at both ends), so
// that the one solve ends at once.
ModelFiles flat_strip(int cells) {
  ModelFiles f;
  f.params = Params{.IPRT1 = 0, .TETAF = 1.0, .LUMP = 1, .ITMXCG = 10, .TOLCG = 1.0, .DELTAT = 1.0E10,
                    .DTMAX = 1.0E10, .TMAX = 1.0E10, .IPRT = 1};
  Mesh& m = f.mesh;
  m.N1 = 4;
  for (int c = 0; c <= cells; ++c) m.node(c, 0.0);
  for (int c = 0; c <= cells; ++c) m.node(c, 1.0);
  const int top = cells + 1;
  for (int c = 1; c <= cells; ++c) {
    m.triangles.push_back({c, c + 1, c + 1 + top, 1});
    m.triangles.push_back({c, c + 1 + top, c + top, 1});
  }
  f.dirichlet = Series{{1, 2 * top}, {{0.0, {10.0, 10.0}}, {1.0E20, {10.0, 10.0}}}, ""};
  f.neumann = Series{{}, {{0.0, {}}, {1.0E20, {}}}, ""};
  f.heads = uniform_text(10.0);
  return f;
}

TEST(LargeCapacity, AModelPastTheOrdinaryLimitsRunsOnlyWithIt) {
  ModelDir d;
  write_model(d, flat_strip(50250));  // 100,502 nodes
  const RunResult ordinary = d.run();
  EXPECT_EQ(ordinary.status, 1) << ordinary.err;
  EXPECT_NE(d.read("listing.out").find(" N. NODI MESH 3D= 100502  MAX. CONSENTITO= 100000\n"), std::string::npos);
  EXPECT_EQ(ordinary.err, "aqx2d: the model exceeds the capacity limits (see the listing)\n");

  const RunResult large = d.run("env -u FORT4", "--capacity large");
  EXPECT_EQ(large.status, 0) << large.err;
  const std::string listing = d.read("listing.out");
  EXPECT_EQ(listing.find("MAX. CONSENTITO"), std::string::npos);
  EXPECT_NE(listing.find("TOT CPU FOR THE SIMULATION"), std::string::npos);  // the run went to its end
  // The initial level holds every node's head of 10.
  EXPECT_GE(count_of(d.read("heads.out"), "1.000000E+01"), 100502L);
}

TEST(LargeCapacity, ItsRecordsNameTheRaisedLimits) {
  // 4,000,001 nodes in a few bytes: a repeat count stands for every coordinate.
  ModelDir d;
  ModelFiles f = flat_strip(1);
  std::map<std::string, std::string> texts = model_texts(f);
  texts["mesh.dat"] = "1 4\n4000001 8000001\n32000004*1\n8000002*0.0\n";
  texts["dirichlet.dat"] = "0\n0.0\n\n";
  write_model(d, texts);
  for (const char* options : {"--capacity large", "--capacity large --threads 2"}) {
    const RunResult r = d.run("env -u FORT4", options);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string listing = d.read("listing.out");
    EXPECT_NE(listing.find(" N. TRIANGOLI =8000001  MAX. CONSENTITO=8000000\n"
                           " N. NODI MESH 3D=4000001  MAX. CONSENTITO=4000000\n"),
              std::string::npos)
        << options << ": " << listing.substr(listing.size() > 400 ? listing.size() - 400 : 0);
  }
}

TEST(RunOptions, ValuesTheyDoNotTakeAreRefused) {
  ModelDir d;
  write_model(d, small_model());
  struct Case {
    const char* options;
    const char* line;  // the first line on stderr
  };
  const Case cases[] = {
      {"--capacity small", "aqx2d: --capacity takes \"large\", found \"small\"\n"},
      {"--capacity", "aqx2d: option \"--capacity\" needs a value\n"},
      {"--threads 0", "aqx2d: --threads takes a number of threads from 1 to 256, found \"0\"\n"},
      {"--threads 257", "aqx2d: --threads takes a number of threads from 1 to 256, found \"257\"\n"},
      {"--threads 2x", "aqx2d: --threads takes a number of threads from 1 to 256, found \"2x\"\n"},
      {"--threads -1", "aqx2d: --threads takes a number of threads from 1 to 256, found \"-1\"\n"},
      {"--threads", "aqx2d: option \"--threads\" needs a value\n"},
      {". .", "aqx2d: more than one model directory (\".\", \".\")\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = d.run("env -u FORT4", c.options);
    EXPECT_EQ(r.status, 2) << c.options;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.line) << c.options;
    EXPECT_NE(r.err.find("usage: aqx2d [--capacity large] [--threads K] [DIR]"), std::string::npos) << c.options;
    EXPECT_FALSE(d.exists("listing.out")) << c.options << ": a refused command line runs nothing";
  }
}

}  // namespace
