// The aqx2d command: runs the model of the current directory (or of DIR).
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.hpp"

namespace {

// Turns the command line into a RunOptions and a working directory, then hands over to
// RUN_SIMULATION, whose return value becomes the exit status. Arguments are read once from left to
// right: an option fills the options, a bare word is kept as the model directory, and the first
// argument that cannot be accepted ends the command through refuse with status 2. The directory is
// entered only after the whole line has been accepted, so a refused command has opened no model
// file.
const char* const USAGE = "usage: aqx2d [--capacity large] [--threads K] [DIR] | --help | --version\n";

// AQX2D_VERSION is joined to its neighbours as a string literal, so the macro must expand to one.
// The limits and exit codes quoted here are plain text: a change to the thread range in main, or
// to the statuses RUN_SIMULATION returns, has to be repeated here by hand.
const char* const HELP =
    "aqx2d " AQX2D_VERSION
    ": transient two-dimensional saturated groundwater flow on linear triangles\n"
    "\n"
    "usage: aqx2d [--capacity large] [--threads K] [DIR]\n"
    "       aqx2d --help | --version\n"
    "\n"
    "Runs the model of the current directory, or of DIR as if started there.\n"
    "The directory holds the file list \"aqx2d.fnames\": a flag line, then the\n"
    "names of the run parameters, mesh, Dirichlet nodes, Neumann nodes, zones,\n"
    "initial heads and thickness (read), and of the listing, grid copy, balance\n"
    "log, flux log, nodal heads, nodal velocities, element heads, element\n"
    "velocities and a spare file (written); with flag 0 an 18th line names the\n"
    "step log (otherwise FORT4 or fort.4). All outputs go where the list says.\n"
    "\n"
    "Options:\n"
    "  --capacity large  raise the capacity limits for a large model: 4000000\n"
    "                    nodes, 8000000 triangles, N x N1 up to 60000000,\n"
    "                    24000000 matrix terms, 99999 Dirichlet and 99999\n"
    "                    Neumann nodes, 4000000 head-dependent entries (zones,\n"
    "                    output times and output nodes keep 340, 100 and\n"
    "                    100); the capacity records name these limits. A\n"
    "                    model at all of them takes about 2.8 GB.\n"
    "                    The line \"capacity large\" of aqx2d.ext does the same.\n"
    "  --threads K       share the solver's substitutions and product, the\n"
    "                    assembly's element loops and the sums of each step\n"
    "                    among K threads (1 to 256). Every sum is taken over\n"
    "                    fixed blocks in a fixed order, so the results are the\n"
    "                    same for every K, 1 included; they differ from a run\n"
    "                    without the option at round-off level (the sums are\n"
    "                    grouped otherwise). For one large model; an ensemble\n"
    "                    runs faster with one single-threaded run per core.\n"
    "\n"
    "Exit status: 0 planned end (normal, or the echo-only run); 1 model error\n"
    "(the listing holds the message); 2 input/output failure (message on stderr);\n"
    "3 the run completed but its heads may be wrong: some solves ended without\n"
    "reaching TOLCG within ITMXCG iterations, or a steady-state model has no\n"
    "Dirichlet node (no unique solution); one line on stderr says which, and the\n"
    "records are those of the run as it went; 130/143 stopped by SIGINT/SIGTERM.\n";

// Refuses the command line with its reason and the usage.
int refuse(const std::string& reason) {
  // Returns the status as well as printing, so that main can leave with one return statement; 2 is
  // also the status of a failed chdir.
  std::fprintf(stderr, "aqx2d: %s\n", reason.c_str());
  std::fputs(USAGE, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Every large array from its own mapping, returned whole when freed: the
  // lists the start-up builds and frees then leave no resident heap behind.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  aqx2d::RunOptions options;
  const char* dir = nullptr;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // Acts at once: arguments further right are not looked at, while a fault further left has
    // already been refused.
    if (arg == "--help" || arg == "-h") {
      std::fputs(HELP, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fputs("aqx2d " AQX2D_VERSION "\n", stdout);
      return 0;
    }
    if (arg == "--capacity" || arg == "--threads") {
      if (k + 1 >= argc) return refuse("option \"" + arg + "\" needs a value");
      // Steps k past the value, so that the loop does not take it for a model directory.
      const std::string value = argv[++k];
      if (arg == "--capacity") {
        if (value != "large") return refuse("--capacity takes \"large\", found \"" + value + "\"");
        options.LARGE_CAPACITY = true;
      } else {
        // A whole decimal number from 1 to 256, nothing else.
        long count = 0;
        // Three characters hold every value up to 256 and keep strtol far from overflow. Only
        // digits pass, so "+4" is refused, "008" gives 8, and "0" or "300" pass here but fail the
        // range test below.
        bool whole = !value.empty() && value.size() <= 3;
        for (const char ch : value) whole = whole && ch >= '0' && ch <= '9';
        if (whole) count = std::strtol(value.c_str(), nullptr, 10);
        if (!whole || count < 1 || count > 256) {
          return refuse("--threads takes a number of threads from 1 to 256, found \"" + value + "\"");
        }
        options.THREADS = aqx2d::Int(count);
      }
      continue;
    }
    // An empty argument gets past this test and is kept as a directory name, on which chdir then
    // fails.
    if (!arg.empty() && arg[0] == '-') return refuse("unknown option \"" + arg + "\"");
    if (dir != nullptr) return refuse("more than one model directory (\"" + std::string(dir) + "\", \"" + arg + "\")");
    dir = argv[k];
  }
  // Must come before RUN_SIMULATION, because relative file names opened from then on resolve
  // against the new directory.
  if (dir != nullptr && chdir(dir) != 0) {
    std::fprintf(stderr, "aqx2d: cannot enter the model directory \"%s\": %s\n", dir, std::strerror(errno));
    return 2;
  }
  return aqx2d::RUN_SIMULATION(options);
}
