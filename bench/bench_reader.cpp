// Reading a mesh file of 100 000 nodes and 200 000 triangles: the project's
// free-format reader against a list-directed read compiled with gfortran -O2
// (bench/fortran_read.f90, run as a subprocess that times its own reads).
// Prints the ratio of the two times; the reader should be 5 times faster or more.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/free_format.hpp"

namespace {

constexpr aqx2d::Int NODES = 100000;
constexpr aqx2d::Int TRIANGLES = 200000;

struct Checksums {
  std::int64_t integers = 0;
  std::uint64_t real_bits = 0;  // bits of the in-order sum of the reals
};

std::filesystem::path work_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "aqx2d-bench-XXXXXX").string();
    return std::filesystem::path(mkdtemp(pattern.data()));
  }();
  return dir;
}

// Writes the mesh file once: NZONE N1, N NT, four integers per triangle line,
// two reals per node line, in the widths a mesh generator typically writes.
const std::string& mesh_file() {
  static const std::string name = [] {
    const std::string path = (work_dir() / "mesh.dat").string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "%d %d\n%d %d\n", 4, 12, NODES, TRIANGLES);
    std::uint64_t s = 12345;
    auto next = [&s] {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      return s >> 11;
    };
    for (aqx2d::Int e = 1; e <= TRIANGLES; ++e)
      std::fprintf(f, "%8d%8d%8d%5d\n", int(1 + next() % NODES), int(1 + next() % NODES), int(1 + next() % NODES),
                   int(1 + next() % 4));
    for (aqx2d::Int i = 1; i <= NODES; ++i)
      std::fprintf(f, "  %.15E  %.15E\n", double(next()) * 0x1p-53 * 25000.0, double(next()) * 0x1p-53 * -8000.0);
    std::fclose(f);
    return path;
  }();
  return name;
}

// The project's read of the mesh file into 1-based arrays.
Checksums read_with_project_reader(const std::string& path) {
  aqx2d::InputUnit in;
  in.open(8, path);
  aqx2d::Int nzone = 0, n1 = 0, n = 0, nt = 0;
  aqx2d::read_free(in, nzone, n1);
  aqx2d::read_free(in, n, nt);
  std::vector<aqx2d::Int> element_nodes(4 * std::size_t(nt) + 1, 0);
  std::vector<aqx2d::Real> xy(2 * std::size_t(n) + 1, 0.0);
  {
    aqx2d::FreeFormatRead r(in);
    for (std::size_t k = 1; k <= 4 * std::size_t(nt); ++k) r.next(element_nodes[k]);
    r.finish();
  }
  {
    aqx2d::FreeFormatRead r(in);
    for (std::size_t k = 1; k <= 2 * std::size_t(n); ++k) r.next(xy[k]);
    r.finish();
  }
  Checksums c;
  for (std::size_t k = 1; k < element_nodes.size(); ++k) c.integers += element_nodes[k];
  double sum = 0.0;
  for (std::size_t k = 1; k < xy.size(); ++k) sum += xy[k];
  c.real_bits = std::bit_cast<std::uint64_t>(sum);
  return c;
}

// The list-directed program, compiled once next to the mesh file.
std::string fortran_program() {
  static const std::string exe = [] {
    if (const char* given = std::getenv("AQX2D_FORTRAN_READ")) return std::string(given);
    const std::string source = (std::filesystem::path(__FILE__).parent_path() / "fortran_read.f90").string();
    const std::string out = (work_dir() / "fortran_read").string();
    const std::string cmd = "gfortran -O2 -o '" + out + "' '" + source + "' -J '" + work_dir().string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return out;
  }();
  return exe;
}

// Runs the program on the mesh file; returns the seconds of its reads.
double read_with_fortran(const std::string& exe, const std::string& path, Checksums& c) {
  const std::string cmd = "'" + exe + "' '" + path + "'";
  std::FILE* p = popen(cmd.c_str(), "r");
  double seconds = -1.0;
  char bits[32] = {};
  if (p == nullptr || std::fscanf(p, "%lf %" SCNd64 " %31s", &seconds, &c.integers, bits) != 3) seconds = -1.0;
  if (p != nullptr) pclose(p);
  c.real_bits = std::strtoull(bits, nullptr, 16);
  return seconds;
}

Checksums project_sums, fortran_sums;

void BM_ProjectReader(benchmark::State& state) {
  const std::string& path = mesh_file();
  for (auto _ : state) {
    project_sums = read_with_project_reader(path);
    benchmark::DoNotOptimize(project_sums);
  }
  state.SetItemsProcessed(state.iterations() * (4 * std::int64_t(TRIANGLES) + 2 * std::int64_t(NODES)));
}
BENCHMARK(BM_ProjectReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FortranListDirected(benchmark::State& state) {
  const std::string& path = mesh_file();
  const std::string exe = fortran_program();
  if (exe.empty()) {
    state.SkipWithError("gfortran is not available");
    return;
  }
  for (auto _ : state) {
    const double seconds = read_with_fortran(exe, path, fortran_sums);
    if (seconds < 0.0) {
      state.SkipWithError("the list-directed program failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * (4 * std::int64_t(TRIANGLES) + 2 * std::int64_t(NODES)));
}
BENCHMARK(BM_FortranListDirected)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// Keeps the time per iteration of every benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        seconds[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds["BM_ProjectReader"];
  const double theirs = reporter.seconds["BM_FortranListDirected"];
  int status = 0;
  if (ours > 0.0 && theirs > 0.0) {
    const bool same = project_sums.integers == fortran_sums.integers && project_sums.real_bits == fortran_sums.real_bits;
    std::printf("same values read: %s\n", same ? "yes" : "NO");
    std::printf("list-directed / project reader time ratio: %.2f (required: 5 or more)\n", theirs / ours);
    if (!same || theirs / ours < 5.0) status = 1;
  }
  std::filesystem::remove_all(work_dir());
  benchmark::Shutdown();
  return status;
}
