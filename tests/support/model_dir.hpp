// A scratch model directory for end-to-end tests: write the input files, run
// the aqx2d command in it as a user would, and read back what it wrote.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace aqx2d::testing {

struct RunResult {
  int status = -1;
  std::string err;  // what the run wrote on stderr
};

class ModelDir {
 public:
  ModelDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "aqx2d-test-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~ModelDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ModelDir(const ModelDir&) = delete;
  ModelDir& operator=(const ModelDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  // Runs `aqx2d` with the directory as working directory; `env` is a prefix
  // such as "FORT4=steps.log" or "env -u FORT4", `options` the command's
  // options (such as "--threads 2").
  RunResult run(const std::string& env = "env -u FORT4", const std::string& options = "") const {
    const std::string err = (dir_ / ".stderr").string();
    const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" + AQX2D_BINARY + "' " + options + " 2> '" +
                            err + "'";
    const int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = read(".stderr");
    std::filesystem::remove(err);
    return r;
  }

 private:
  std::filesystem::path dir_;
};

// The lines of a text file, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The standard file list: the seven inputs, the nine outputs and, with flag 0,
// the step log.
inline std::string standard_file_list(int flag = 0) {
  std::string s = flag == 0 ? "     0\n" : "     1\n";
  for (const char* name : {"params.dat", "mesh.dat", "dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat",
                           "thickness.dat", "listing.out", "grid.out", "balance.out", "flux.out", "heads.out",
                           "velocities.out", "element_heads.out", "element_velocities.out", "spare.out"}) {
    s += std::string(name) + "\n";
  }
  if (flag == 0) s += "steps.out\n";
  return s;
}

}  // namespace aqx2d::testing
