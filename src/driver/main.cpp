// The aqx2d command: runs the model of the current directory (or of DIR).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.hpp"

namespace {

const char* const USAGE = "usage: aqx2d [DIR] | --help | --version\n";

// The version is joined in at compile time as an adjacent literal, so AQX2D_VERSION must expand to
// a string literal.
const char* const HELP =
    "aqx2d " AQX2D_VERSION
    ": transient two-dimensional saturated groundwater flow on linear triangles\n"
    "\n"
    "usage: aqx2d [DIR]\n"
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
    "Exit status: 0 planned end (normal, or the echo-only run); 1 model error\n"
    "(the listing holds the message); 2 input/output failure (message on stderr);\n"
    "3 the run completed but its heads may be wrong: some solves ended without\n"
    "reaching TOLCG within ITMXCG iterations, or a steady-state model has no\n"
    "Dirichlet node (no unique solution); one line on stderr says which, and the\n"
    "records are those of the run as it went; 130/143 stopped by SIGINT/SIGTERM.\n";

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name too, so more than 2 means more than one argument. With no
  // argument the run starts in the current directory.
  if (argc > 2) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (argc == 2) {
    const std::string arg = argv[1];
    if (arg == "--help" || arg == "-h") {
      std::fputs(HELP, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fputs("aqx2d " AQX2D_VERSION "\n", stdout);
      return 0;
    }
    // Tested after the known options, so whatever else starts with a dash is refused; a directory
    // named "-x" can be given as "./-x". An empty argument passes this test and goes on to chdir,
    // which fails on an empty path.
    if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "aqx2d: unknown option \"%s\"\n", arg.c_str());
      std::fputs(USAGE, stderr);
      return 2;
    }
    // Changing directory first makes relative file names resolve there. errno is read while the
    // arguments of fprintf are evaluated, before that call can change it.
    if (chdir(arg.c_str()) != 0) {
      std::fprintf(stderr, "aqx2d: cannot enter the model directory \"%s\": %s\n", arg.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  return aqx2d::RUN_SIMULATION();
}
