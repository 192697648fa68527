// The command line: no argument runs the current directory, DIR runs DIR as
// if started there, --help and --version answer with status 0, anything else
// is refused with a usage line and status 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/model_dir.hpp"

namespace {

using aqx2d::testing::ModelDir;
using aqx2d::testing::standard_file_list;

struct Output {
  int status;
  std::string out;
};

Output run_command(const std::string& args) {
  const std::string cmd = std::string("'") + AQX2D_BINARY + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int raw = pclose(p);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

TEST(CommandLine, HelpVersionAndRefusals) {
  const Output help = run_command("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("aqx2d.fnames"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);

  const Output version = run_command("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("aqx2d ", 0), 0u) << version.out;

  for (const char* bad : {"--frobnicate", "-x", "a b"}) {
    const Output r = run_command(bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.out.find("usage: aqx2d"), std::string::npos) << bad << ": " << r.out;
  }
  const Output missing = run_command("/nonexistent/model/dir");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.out.find("/nonexistent/model/dir"), std::string::npos);
}

TEST(CommandLine, ADirectoryArgumentRunsTheModelThere) {
  ModelDir d;
  d.write("aqx2d.fnames", standard_file_list(0));
  d.write("params.dat", "3\n1.0 1 0\n100 1.0E-10\n1.0 10.0 2.0\n0.0 1.0\n1 0\n0\n");
  d.write("mesh.dat", "1 4\n3 1\n1 2 3 1\n0.0 0.0\n1.0 0.0\n0.0 1.0\n");
  for (const char* name : {"dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat", "thickness.dat"}) {
    d.write(name, "0\n");
  }
  const Output r = run_command("'" + d.path().string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");  // stderr is not a terminal: no progress line
  EXPECT_TRUE(d.exists("listing.out"));
  EXPECT_EQ(d.read("steps.out"), "\n\n   IPRT1=3: END OF RUN\n");
}

}  // namespace
