// Fuzz target of a whole run. The input holds the seven input files of a
// model (run parameters, mesh, Dirichlet nodes and series, Neumann nodes and
// series, zones, initial heads, thickness) separated by '|'; they are written
// into a scratch directory with a fixed file list and the model is run there.
// An input with more parts holds the extension too: the head-dependent file
// and the recharge file, which an aqx2d.ext naming both and a budget log
// brings into the run (an empty part leaves its keyword out).
// Models beyond a small size (200 nodes, 400 triangles, 50 steps, ...) are
// skipped before the run, so that each execution stays fast. A run may end
// in any planned way (status 0, 1 or 2); any other exception, a sanitizer
// report or a crash is a finding. A run that ends normally must leave whole
// records: every file ends with a line feed, and the step log holds one line
// per record of the balance log and of the flux log. Every run, however it
// ends, closes every file it opened.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "fuzz_scratch.hpp"
#include "common/run_stop.hpp"
#include "common/step_control.hpp"
#include "io/free_format.hpp"

namespace {

using aqx2d::FreeFormatRead;
using aqx2d::InputUnit;
using aqx2d::Int;
using aqx2d::Real;
using aqx2d::RunStop;

constexpr std::array<const char*, 7> INPUTS{"params.dat", "mesh.dat",  "dirichlet.dat", "neumann.dat",
                                            "zones.dat",  "heads.dat", "thickness.dat"};
constexpr std::array<const char*, 10> OUTPUTS{"listing.out",    "grid.out",          "balance.out",
                                              "flux.out",       "heads.out",         "velocities.out",
                                              "element_heads.out", "element_velocities.out", "spare.out",
                                              "steps.out"};

constexpr Int MAX_NODES = 200;
constexpr Int MAX_TRIANGLES = 400;
constexpr Int MAX_ZONES = 50;
constexpr Int MAX_ROW = 100;     // N1
constexpr Int MAX_BOUNDARY = 200;
constexpr Int MAX_ITERATIONS = 2000;
constexpr Int MAX_STEPS = 50;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long lines_of(const std::string& s) {
  long n = 0;
  for (const char c : s) n += c == '\n';
  return n;
}

// Reads the counts of the model as the run will, and tells whether the model
// is small enough to run here. A read that fails makes the run fail at the
// same point, before anything large is read, so such a model is run.
bool small_enough(const std::array<std::string, 9>& files) {
  Int IPRT1 = 0, LUMP = 0, IRAD = 0, ITMXCG = 0, IPRT = 0, NPRT = 0, NR = 0;
  Real TETAF = 0, TOLCG = 0;
  aqx2d::TimeLoopState steps;
  try {
    InputUnit u5;
    u5.open_text(5, "params", files[0]);
    aqx2d::read_free(u5, IPRT1);
    aqx2d::read_free(u5, TETAF, LUMP, IRAD);
    aqx2d::read_free(u5, ITMXCG, TOLCG);
    aqx2d::read_free(u5, steps.DELTAT, steps.DTMAX, steps.TMAX);
    aqx2d::read_free(u5, steps.DTMAGA, steps.DTMAGM);
    FreeFormatRead r(u5);
    r.next(IPRT);
    r.next(NPRT);
    if (NPRT > 100) return false;
    for (Int k = 0; k < NPRT; ++k) {
      Real t = 0;
      r.next(t);
    }
    r.finish();
    aqx2d::read_free(u5, NR);
    if (NR > 100) return false;
  } catch (const RunStop&) {
    return NPRT <= 100;
  }
  if (ITMXCG > MAX_ITERATIONS) return false;

  // The number of steps, by the run's own step control; steps that never
  // reach TMAX are refused by the model check before the first one.
  if (IPRT1 != 3 && !aqx2d::is_steady_state(steps.DELTAT)) {
    aqx2d::switch_to_steady_state(steps, TETAF);
    aqx2d::start_first_step(steps);
    if (!aqx2d::dry_run_reaches_end(steps, MAX_STEPS) && steps.NSTEP > MAX_STEPS) return false;
  }

  Int NZONE = 0, N1 = 0, N = 0, NT = 0;
  try {
    InputUnit u8;
    u8.open_text(8, "mesh", files[1]);
    aqx2d::read_free(u8, NZONE, N1);
    aqx2d::read_free(u8, N, NT);
  } catch (const RunStop&) {
    return true;
  }
  if (N > MAX_NODES || NT > MAX_TRIANGLES || NZONE > MAX_ZONES || N1 > MAX_ROW) return false;
  for (int k : {2, 3}) {
    Int count = 0;
    try {
      InputUnit u;
      u.open_text(9, "nodes", files[k]);
      aqx2d::read_free(u, count);
    } catch (const RunStop&) {
      return true;
    }
    if (count > MAX_BOUNDARY) return false;
  }
  if (!files[7].empty()) {
    Int count = 0, outer = 0;
    try {
      InputUnit u;
      u.open_text(14, "hd", files[7]);
      aqx2d::read_free(u, count, outer);
    } catch (const RunStop&) {
      return true;
    }
    if (count > MAX_BOUNDARY || outer > 50) return false;
  }
  return true;
}

// The scratch directory, opened, with the file list written once.
int scratch_fd() {
  static const int fd = [] {
    const std::string& dir = aqx2d_fuzz::scratch_dir();
    std::string list = "     0\n";
    for (const char* name : INPUTS) list += std::string(name) + "\n";
    for (const char* name : OUTPUTS) list += std::string(name) + "\n";
    aqx2d_fuzz::write_file(dir + "/aqx2d.fnames", list);
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) __builtin_trap();
    return d;
  }();
  return fd;
}

// The run works in the scratch directory; the fuzzer's own paths (corpus,
// artifacts) are relative to the directory it was started in.
struct InScratchDirectory {
  int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  InScratchDirectory() {
    if (home < 0 || fchdir(scratch_fd()) != 0) __builtin_trap();
  }
  ~InScratchDirectory() {
    if (fchdir(home) != 0) __builtin_trap();
    close(home);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::string, 9> files;  // the seven inputs, then the head-dependent and recharge files
  bool extension = false;
  {
    std::size_t k = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '|') {
        if (++k == files.size()) break;
        if (k == 7) extension = true;
        continue;
      }
      files[k].push_back(char(data[i]));
    }
  }
  if (!small_enough(files)) return 0;
  scratch_fd();
  const int probe_before = dup(0);  // the lowest free descriptor: a file left open shows
  close(probe_before);
  InScratchDirectory in_scratch;
  for (std::size_t k = 0; k < INPUTS.size(); ++k) aqx2d_fuzz::write_file(INPUTS[k], files[k]);
  unlink("aqx2d.ext");
  unlink("budget.out");
  if (extension) {
    std::string list = "budget budget.out\n";
    if (!files[7].empty()) {
      aqx2d_fuzz::write_file("hd.dat", files[7]);
      list += "boundaries hd.dat\n";
    }
    if (!files[8].empty()) {
      aqx2d_fuzz::write_file("recharge.dat", files[8]);
      list += "recharge recharge.dat\n";
    }
    aqx2d_fuzz::write_file("aqx2d.ext", list);
  }

  struct sigaction old_int {}, old_term {};
  sigaction(SIGINT, nullptr, &old_int);
  sigaction(SIGTERM, nullptr, &old_term);
  int status = 0;
  Int iprt1 = 0;
  {
    auto m = std::make_unique<aqx2d::Model>();
    auto units = std::make_unique<aqx2d::Units>();
    try {
      aqx2d::run_model(*m, *units);
    } catch (const RunStop& stop) {
      status = stop.status;
      if (status < 0 || status > 2) __builtin_trap();
    }
    try {
      aqx2d::close_all_units(*units);
    } catch (const RunStop& stop) {
      if (status == 0) status = stop.status;
    }
    iprt1 = m->IPRT1;
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  const int probe_after = dup(0);
  close(probe_after);
  if (probe_after != probe_before + 1) __builtin_trap();  // + 1: the home directory, held until the end

  if (status == 0) {
    for (const char* name : OUTPUTS) {
      const std::string s = read_file(name);
      if (!s.empty() && s.back() != '\n') __builtin_trap();
    }
    if (iprt1 != 3) {
      const long steps = lines_of(read_file("steps.out"));
      if (steps < 1) __builtin_trap();
      if (lines_of(read_file("balance.out")) != steps + 1) __builtin_trap();
      if (lines_of(read_file("flux.out")) != steps + 1) __builtin_trap();
      if (extension && lines_of(read_file("budget.out")) != steps + 1) __builtin_trap();
    }
  }
  return 0;
}
