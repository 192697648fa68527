// The formatted write against a compiled Fortran formatted write of the same
// values with the same layout: 1,000,000 reals as 5(1P,E15.6) into a file.
// The Fortran side (fortran_write.f90 beside this file) is compiled with
// gfortran -O2 at start-up and timed from its own open to its close, as the
// C++ side is. At the end the speed-up and whether both files are identical
// are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "io/field_rendering.hpp"
#include "io/formatted_write.hpp"

namespace {

namespace fs = std::filesystem;
using aqx2d::FieldList;
using aqx2d::OutputUnit;
using aqx2d::Value;

constexpr std::size_t COUNT = 1000000;

// Holds what the benchmarks share: the scratch directory, the reals in memory and as a raw file,
// the compiled Fortran program and the best times. Construction order matters, since the directory
// must exist before anything is written into it.
struct Setup {
  fs::path dir;
  std::vector<double> values;
  fs::path values_file;
  fs::path fortran_binary;  // empty when gfortran is not available
  // Infinity means no timed run has finished; main prints the comparison only when both bests are
  // finite.
  double best_ours = std::numeric_limits<double>::infinity();
  double best_fortran = std::numeric_limits<double>::infinity();

  Setup() {
    dir = fs::temp_directory_path() / ("aqx2d-bench-writer-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Reals of every sign and of magnitudes 1e-30..1e30, from a fixed LCG.
    std::uint64_t state = 20261222;
    auto next = [&] {
      // The product wraps modulo 2^64. The shift keeps the upper 53 bits, which a double holds
      // exactly and which match the 2^53 divisor below.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return state >> 11;
    };
    values.resize(COUNT);
    for (double& v : values) {
      // The quotient lies in [0, 1), so the mantissa runs from 1 up to but not including 10.
      const double mantissa = 1.0 + 9.0 * double(next()) / double(1ULL << 53);
      // The remainder is 0 to 60: 0 gives exponent -30, 60 gives 30.
      const int exponent = int(next() % 61) - 30;
      v = mantissa * std::pow(10.0, exponent) * ((next() & 1) ? -1.0 : 1.0);
    }
    values_file = dir / "values.bin";
    // The temporary stream closes at the end of this statement, so all 8,000,000 bytes are handed
    // over before a Fortran run reads them.
    std::ofstream(values_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(double)));

    const fs::path source = fs::path(__FILE__).parent_path() / "fortran_write.f90";
    const fs::path binary = dir / "fortran_write";
    const std::string compile = "gfortran -O2 -o '" + binary.string() + "' '" + source.string() + "' 2>&1";
    // A failed compile leaves the path empty, which makes the Fortran benchmark skip itself.
    if (std::system(compile.c_str()) == 0) fortran_binary = binary;
  }
  ~Setup() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }
};

// Built on the first call and destroyed after main returns, so both output files still exist when
// main compares them.
Setup& setup() {
  static Setup s;
  return s;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_WriteRecordToFile(benchmark::State& state) {
  Setup& s = setup();
  // Parsed once, outside the timed span.
  static const FieldList ROWS("5(1P,E15.6)");
  const std::string out = (s.dir / "ours.txt").string();
  const std::vector<double>& values = s.values;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    OutputUnit unit;
    unit.open(40, out);
    aqx2d::write_sequence(unit, ROWS, values.size(), [&](std::size_t k) -> Value { return values[k]; });
    // Closing stays inside the timed span, so output still held back by the unit is counted too.
    unit.close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    // The minimum is kept because interference from the rest of the system only adds time.
    if (seconds < s.best_ours) s.best_ours = seconds;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(values.size()));
}
BENCHMARK(BM_WriteRecordToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FortranFormattedWrite(benchmark::State& state) {
  Setup& s = setup();
  if (s.fortran_binary.empty()) {
    state.SkipWithError("gfortran is not available");
    return;
  }
  const fs::path out = s.dir / "fortran.txt";
  const std::string command =
      "'" + s.fortran_binary.string() + "' '" + s.values_file.string() + "' " + std::to_string(COUNT) + " '" +
      out.string() + "'";
  for (auto _ : state) {
    // The program prints its own seconds, which are read from the pipe, so process start-up does
    // not enter the result.
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0.0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe) ::pclose(pipe);
      state.SkipWithError("the Fortran program failed");
      return;
    }
    ::pclose(pipe);
    state.SetIterationTime(seconds);
    if (seconds < s.best_fortran) s.best_fortran = seconds;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(COUNT));
}
BENCHMARK(BM_FortranFormattedWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Single fields, for profiling the renderings.
void BM_PutExponent(benchmark::State& state) {
  const std::vector<double>& values = setup().values;
  std::string out;
  // Room beyond the 15 characters of a field; clear() keeps the capacity, so the loop measures
  // rendering rather than allocation.
  out.reserve(64);
  std::size_t k = 0;
  for (auto _ : state) {
    out.clear();
    aqx2d::put_exponent(out, values[k], 15, 6, 1);
    benchmark::DoNotOptimize(out.data());
    k = (k + 1) % values.size();
  }
}
BENCHMARK(BM_PutExponent);

void BM_PutFixed(benchmark::State& state) {
  std::string out;
  out.reserve(64);
  double v = 0.0;
  for (auto _ : state) {
    out.clear();
    aqx2d::put_fixed(out, v, 8, 2);
    benchmark::DoNotOptimize(out.data());
    v += 0.37;
    // Wrapping here keeps each value within F8.2: 9999.00 takes seven of the eight columns.
    if (v > 9999.0) v = 0.0;
  }
}
BENCHMARK(BM_PutFixed);

void BM_PutInteger(benchmark::State& state) {
  std::string out;
  out.reserve(64);
  std::int64_t i = 0;
  for (auto _ : state) {
    out.clear();
    aqx2d::put_integer(out, i, 7);
    benchmark::DoNotOptimize(out.data());
    // 7919 shares no factor with 1000000, so every integer from 0 to 999999 comes up before one
    // repeats, mixing lengths of one to six digits.
    i = (i + 7919) % 1000000;
  }
}
BENCHMARK(BM_PutInteger);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Setup& s = setup();
  if (std::isfinite(s.best_ours) && std::isfinite(s.best_fortran)) {
    // Each iteration rewrites its file, so this compares the last output of either side byte for
    // byte.
    const bool identical = file_text(s.dir / "ours.txt") == file_text(s.dir / "fortran.txt");
    std::printf("best write of %zu reals: ours %.4f s, gfortran %.4f s, speed-up %.2fx, files %s\n", COUNT,
                s.best_ours, s.best_fortran, s.best_fortran / s.best_ours, identical ? "identical" : "DIFFERENT");
  }
  return 0;
}
