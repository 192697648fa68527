// The command's run options: --capacity large raises the capacity limits (and
// only with it does a model past them run), --threads K shares a run among K
// threads with the same records for every K; a value they do not take is
// refused with the usage and status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

  // The keyword of the extension input does the same, and the echo shows it.
  d.write("aqx2d.ext", "capacity large\n");
  const RunResult keyword = d.run();
  EXPECT_EQ(keyword.status, 0) << keyword.err;
  EXPECT_EQ(d.read("listing.out").find("MAX. CONSENTITO"), std::string::npos);
  EXPECT_NE(d.read("listing.out").find("\n         capacity large\n"), std::string::npos);
  d.write("aqx2d.ext", "capacity standard\n");
  EXPECT_EQ(d.run().status, 1);
  EXPECT_NE(d.read("listing.out").find(" N. NODI MESH 3D= 100502  MAX. CONSENTITO= 100000\n"), std::string::npos);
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

// A transient model of 9,000 nodes (a 100 x 90 grid in two zones, its
// matrix rows in three blocks of the threads' sums), held on its west edge,
// pumped near the middle, every result file written at two output times.
ModelFiles pumped_grid() {
  ModelFiles f;
  const int nx = 100, ny = 90;
  f.params = Params{.IPRT1 = 1, .TETAF = 0.5, .LUMP = 0, .ITMXCG = 500, .TOLCG = 1.0E-12, .DELTAT = 0.5,
                    .DTMAX = 4.0, .TMAX = 12.0, .DTMAGA = 0.0, .DTMAGM = 1.5, .IPRT = 4,
                    .OUTPUT_TIMES = {2.0, 8.0}, .OUTPUT_NODES = {4550, 8999}};
  Mesh& m = f.mesh;
  m.N1 = 6;
  m.NZONE = 2;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) m.node(10.0 * i, 10.0 * j);
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      const int a = j * nx + i + 1, b = a + 1, c = a + nx + 1, d = a + nx;
      const int zone = i < 40 ? 1 : 2;
      m.triangles.push_back({a, b, c, zone});
      m.triangles.push_back({a, c, d, zone});
    }
  std::vector<int> west;
  for (int j = 0; j < ny; ++j) west.push_back(j * nx + 1);
  f.dirichlet = Series{west, {{0.0, std::vector<double>(ny, 20.0)}, {100.0, std::vector<double>(ny, 21.0)}}, ""};
  f.neumann = Series{{45 * nx + 50, 20 * nx + 80}, {{0.0, {-2.0, -0.5}}, {100.0, {-2.0, -0.5}}}, ""};
  f.zones = {{5.0, 5.0, 1.0E-3}, {0.5, 0.2, 1.0E-4}};
  f.heads = uniform_text(20.0);
  return f;
}

// The numbers of a result file, in order.
std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') v.push_back(x);
  }
  return v;
}

// The same model with the extension input: rivers on its east edge that
// fall dry and switch (outer iterations), recharge on both zones, the budget log.
void add_extension(const ModelDir& d) {
  const int nx = 100, ny = 90;
  std::string hd = std::to_string(ny) + " 6\n";
  for (int j = 0; j < ny; ++j) hd += std::to_string(j * nx + nx) + " 2 " + std::to_string(1 + j / 30) + " 0.5 19.9\n";
  std::string stages;
  for (int j = 0; j < ny; ++j) stages += j % 3 == 0 ? "19.5 " : "20.4 ";
  hd += "0.0\n" + stages + "\n100.0\n" + stages + "\n";
  d.write("hd.dat", hd);
  d.write("r.dat", "0.0\n1e-4 3e-4\n100.0\n1e-4 3e-4\n");
  d.write("aqx2d.ext", "boundaries hd.dat\nrecharge r.dat\nbudget budget.out\n");
}

TEST(Threads, EveryNumberOfThreadsWritesTheSameFiles) {
  for (const bool extension : {false, true}) {
    SCOPED_TRACE(extension ? "with the extension input" : "without the extension input");
    const ModelFiles model = pumped_grid();
    ModelDir ordinary;
    write_model(ordinary, model);
    if (extension) add_extension(ordinary);
    ASSERT_EQ(ordinary.run().status, 0);
    std::vector<std::string> names = output_files();
    if (extension) names.push_back("budget.out");
    std::map<std::string, std::string> first;
    for (const char* threads : {"1", "2", "3", "8"}) {
      ModelDir d;
      write_model(d, model);
      if (extension) add_extension(d);
      const RunResult r = d.run("env -u FORT4", std::string("--threads ") + threads);
      ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
      EXPECT_EQ(r.err, "");
      for (const std::string& name : names) {
        const std::string text = name == "listing.out" ? mask_cpu_figures(d.read(name)) : d.read(name);
        if (first.count(name) == 0) {
          first[name] = text;
        } else {
          EXPECT_EQ(text, first[name]) << threads << " threads: " << name;
        }
      }
    }
    // Against the ordinary run: the same records, the values to round-off.
    for (const char* name : {"heads.out", "balance.out", "element_heads.out"}) {
      const std::vector<double> a = numbers_of(ordinary.read(name));
      const std::vector<double> b = numbers_of(first[name]);
      ASSERT_EQ(a.size(), b.size()) << name;
      for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_NEAR(a[k], b[k], 1e-9 + 1e-5 * std::abs(a[k])) << name << " value " << k;
      }
    }
    EXPECT_EQ(lines_of(ordinary.read("listing.out")).size(), lines_of(first["listing.out"]).size());
    if (extension) {
      EXPECT_NE(first["listing.out"].find("OUTER"), std::string::npos) << "the rivers switch";
    }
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
