// A small model for end-to-end tests of faults, and the means to run the
// command as a child process and watch it: exit status or signal, peak
// memory (from wait4), and a run that can be signalled while it steps.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/model_builder.hpp"
#include "support/model_dir.hpp"

namespace aqx2d::testing {

// A 3 x 3 node grid (8 triangles, one zone): heads held at 10 on the left
// column, a pumping flux of -0.5 at the far corner, nine growing steps to
// TMAX = 5 with detailed and partial output.
inline ModelFiles small_model_files() {
  ModelFiles f;
  f.params = Params{.IPRT1 = 1, .TETAF = 1.0, .LUMP = 1, .ITMXCG = 100, .TOLCG = 1.0E-10, .DELTAT = 0.1,
                    .DTMAX = 1.0, .TMAX = 5.0, .DTMAGA = 0.0, .DTMAGM = 1.5, .IPRT = 4,
                    .OUTPUT_TIMES = {1.0, 2.0}, .OUTPUT_NODES = {5, 6}};
  f.mesh.N1 = 8;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) f.mesh.node(col, row);
  }
  f.mesh.triangles = {{1, 2, 5, 1}, {1, 5, 4, 1}, {2, 3, 6, 1}, {2, 6, 5, 1},
                      {4, 5, 8, 1}, {4, 8, 7, 1}, {5, 6, 9, 1}, {5, 9, 8, 1}};
  f.dirichlet = Series{{1, 4, 7}, {{0.0, {10.0, 10.0, 10.0}}, {100.0, {10.0, 10.0, 10.0}}}, ""};
  f.neumann = Series{{9}, {{0.0, {-0.5}}, {100.0, {-0.5}}}, ""};
  f.zones = {{1.0, 1.0, 0.01}};
  f.heads = uniform_text(10.0);
  f.thickness = uniform_text(1.0);
  return f;
}

// Its seven input files by name, for tests that replace one of them.
inline std::map<std::string, std::string> small_model() { return model_texts(small_model_files()); }

// The output files of the standard file list, the step log included.
inline const std::vector<std::string>& output_files() {
  static const std::vector<std::string> names = {
      "listing.out", "grid.out",          "balance.out",           "flux.out",  "heads.out",
      "velocities.out", "element_heads.out", "element_velocities.out", "spare.out", "steps.out"};
  return names;
}

inline long count_lines(const std::string& s) {
  long n = 0;
  for (const char c : s) n += c == '\n';
  return n;
}

inline long count_of(const std::string& s, const std::string& what) {
  long n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// A finished child: its exit status (or -1) or the signal that ended it, and
// its peak resident memory.
struct ChildResult {
  int status = -1;
  int signal = 0;
  long max_rss_kb = 0;
};

// Starts the command in `dir` with stderr into dir/.stderr; returns its pid.
// `in_child`, when given, runs in the child just before the command starts
// (limits, signal dispositions).
inline pid_t start_command(const ModelDir& d, void (*in_child)(rlim_t) = nullptr, rlim_t arg = 0) {
  const std::string dir = d.path().string();
  const std::string err = (d.path() / ".stderr").string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (freopen(err.c_str(), "w", stderr) == nullptr) _exit(121);
    unsetenv("FORT4");
    if (in_child != nullptr) in_child(arg);
    execl(AQX2D_BINARY, AQX2D_BINARY, static_cast<char*>(nullptr));
    _exit(122);
  }
  return pid;
}

inline ChildResult wait_command(pid_t pid) {
  ChildResult r;
  int raw = 0;
  rusage usage{};
  if (wait4(pid, &raw, 0, &usage) != pid) return r;
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

// Runs the command to its end and measures it.
inline ChildResult run_measured(const ModelDir& d) { return wait_command(start_command(d)); }

inline long file_size(const ModelDir& d, const std::string& name) {
  struct stat st {};
  return stat(d.file(name).c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Waits (at most `limit`) until the file has reached `bytes`; false on time-out.
inline bool wait_for_size(const ModelDir& d, const std::string& name, long bytes,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (file_size(d, name) >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace aqx2d::testing
