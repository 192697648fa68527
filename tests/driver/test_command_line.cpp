// The command line: no argument runs the current directory, DIR runs DIR as
// if started there, --help and --version answer with status 0, anything else
// is refused with a usage line and status 2. On a terminal a run keeps one
// progress line on stderr, and nothing else changes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "e2e/small_model.hpp"
#include "support/cpu_figures.hpp"
#include "support/model_dir.hpp"

namespace {

using aqx2d::testing::ModelDir;
using aqx2d::testing::output_files;
using aqx2d::testing::ModelFiles;
using aqx2d::testing::model_texts;
using aqx2d::testing::small_model;
using aqx2d::testing::small_model_files;
using aqx2d::testing::standard_file_list;
using aqx2d::testing::write_model;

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

// Runs the command in `dir` with stdin, stdout and stderr on a
// pseudo-terminal (at most 60 s); returns its status and what the terminal got.
Output run_on_terminal(const std::string& dir) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {-1, "forkpty failed"};
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    unsetenv("FORT4");
    execl(AQX2D_BINARY, AQX2D_BINARY, static_cast<char*>(nullptr));
    _exit(122);
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the child has closed the terminal
    text.append(buf, std::size_t(n));
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  close(master);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

// The small model of nine steps, converged (status 0) or with too few
// iterations for its TOLCG (status 3, the steps counted on the line).
TEST(ProgressLine, OnATerminalCountsThePlannedStepsAndCoversEarlierText) {
  struct Case {
    const char* what;
    int itmxcg;
    int status;
    const char* unconverged;  // the tail of the last frame
    const char* after;        // what follows the line
  };
  const Case cases[] = {
      {"converged", 100, 0, "", ""},
      {"too few iterations", 3, 3, "  9 of 9 steps not converged",
       "aqx2d: 9 of 9 steps ended at ITMXCG = 3 iterations without reaching TOLCG"},
  };
  for (const Case& c : cases) {
    ModelFiles model = small_model_files();
    model.params.ITMXCG = c.itmxcg;
    const auto files = model_texts(model);
    ModelDir tty, plain;
    write_model(tty, files);
    write_model(plain, files);
    const Output r = run_on_terminal(tty.path().string());
    ASSERT_EQ(r.status, c.status) << c.what << ": " << r.out;

    // The terminal turns each line feed into CR LF.
    std::string text = std::regex_replace(r.out, std::regex("\r\n"), "\n");
    const std::size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << c.what << ": the progress line never ends";
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < end;) {
      ASSERT_EQ(text[at], '\r') << c.what << ": each frame starts with a carriage return: " << text;
      const std::size_t next = std::min(text.find('\r', at + 1), end);
      frames.push_back(text.substr(at + 1, next - at - 1));
      at = next;
    }
    ASSERT_GE(frames.size(), 2u) << c.what;  // the first step's and the last step's
    const std::regex frame(R"(aqx2d: step ([0-9]+) of 9  time [0-9.e+-]+ of 5  cpu [0-9.]+ s  about [0-9.]+ s left.*)");
    for (std::size_t k = 0; k < frames.size(); ++k) {
      EXPECT_TRUE(std::regex_match(frames[k], frame)) << c.what << ": " << frames[k];
      // Every frame covers the whole of the one before it.
      if (k > 0) {
        EXPECT_GE(frames[k].size(), frames[k - 1].size()) << c.what << ": " << frames[k];
      }
    }
    EXPECT_EQ(frames.front().rfind("aqx2d: step 1 of 9  time 0.1 of 5", 0), 0u) << frames.front();
    std::string last = frames.back();
    while (!last.empty() && last.back() == ' ') last.pop_back();
    EXPECT_EQ(last.rfind("aqx2d: step 9 of 9  time 5 of 5  cpu ", 0), 0u) << last;
    EXPECT_EQ(last.substr(last.size() - std::string(c.unconverged).size()), c.unconverged) << last;
    EXPECT_NE(last.find("about 0.0 s left"), std::string::npos) << last;
    EXPECT_EQ(text.substr(end + 1).rfind(c.after, 0), 0u) << c.what << ": " << text.substr(end + 1);

    // The same run without a terminal writes the same files.
    const auto p = plain.run("timeout 60 env -u FORT4");
    EXPECT_EQ(p.status, c.status) << p.err;
    for (const std::string& name : output_files()) {
      EXPECT_EQ(aqx2d::testing::mask_cpu_figures(tty.read(name)), aqx2d::testing::mask_cpu_figures(plain.read(name))) << c.what << ": " << name;
    }
  }
}

TEST(CommandLine, HelpVersionAndRefusals) {
  const Output help = run_command("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("aqx2d.fnames"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_NE(help.out.find("3 the run completed but its heads may be wrong"), std::string::npos) << help.out;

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
