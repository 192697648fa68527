// A run whose solves do not reach TOLCG, or a steady-state model without a
// Dirichlet node, runs to its end exactly as any other run and writes the
// same records; only its exit status (3) and one line on stderr tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/small_model.hpp"
#include "support/cpu_figures.hpp"

namespace aqx2d::testing {
namespace {

// The small model's run parameters with the solver limits replaced. Its nine
// steps (0.1 growing by 1.5 up to DTMAX = 1, clipped to end at TMAX = 5) each
// take five iterations to fall below 1.0E-10.
std::string params_with_solver(int itmxcg, double tolcg) {
  Params p = small_model_files().params;
  p.ITMXCG = itmxcg;
  p.TOLCG = tolcg;
  return params_text(p);
}

// The iteration count and the residual of every solver line of a listing.
struct SolverLine {
  int iterations;
  double residual;
};
std::vector<SolverLine> solver_lines(const std::string& listing) {
  std::vector<SolverLine> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<<SYMMETRIC SOLVER>>") == std::string::npos) continue;
    std::istringstream words(line);
    SolverLine s{};
    words >> s.iterations >> s.residual;
    out.push_back(s);
  }
  return out;
}

// A file as the two runs may both write it: the TOLCG echo left out, the
// CPU-time figures of the run report masked.
std::string comparable(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.find("TOLCG  (TOLER.") != std::string::npos) continue;
    out += line + "\n";
  }
  return mask_cpu_figures(out);
}

TEST(UnconvergedSolves, TooFewIterationsEndWithStatusThreeAndOneLine) {
  ModelDir d;
  auto files = small_model();
  files["params.dat"] = params_with_solver(3, 1.0E-10);
  write_model(d, files);
  const RunResult r = d.run("timeout 60 env -u FORT4");
  EXPECT_EQ(r.status, 3) << r.err;

  const auto lines = solver_lines(d.read("listing.out"));
  ASSERT_EQ(lines.size(), 9u);
  double largest = 0.0;
  for (const SolverLine& s : lines) {
    EXPECT_EQ(s.iterations, 3);
    largest = std::max(largest, s.residual);
  }
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1E", largest);
  EXPECT_EQ(r.err, std::string("aqx2d: 9 of 9 steps ended at ITMXCG = 3 iterations without reaching TOLCG "
                               "(first: step 1, largest residual ") +
                       shown + "); the heads may be wrong\n");
  // The run went to its end: every step, the final output, the run report.
  EXPECT_EQ(count_lines(d.read("steps.out")), 9);
  EXPECT_EQ(count_of(d.read("heads.out"), "NSTEP   TIME"), 4);  // initial, 1.0, 2.0, final
  EXPECT_NE(d.read("listing.out").find("TOTAL NUMBER OF TIME STEPS           =        9"), std::string::npos);
}

// Five iterations per step either way: with TOLCG = 1.0E-20 no solve counts
// as converged, with 1.0E-10 every one does. The arithmetic is the same, so
// every record must be too; only the exit status and stderr differ.
TEST(UnconvergedSolves, ChangeNoRecordOfTheRun) {
  ModelDir unconverged, converged;
  auto files = small_model();
  files["params.dat"] = params_with_solver(5, 1.0E-20);
  write_model(unconverged, files);
  files["params.dat"] = params_with_solver(5, 1.0E-10);
  write_model(converged, files);

  const RunResult a = unconverged.run("timeout 60 env -u FORT4");
  const RunResult b = converged.run("timeout 60 env -u FORT4");
  EXPECT_EQ(a.status, 3) << a.err;
  EXPECT_EQ(a.err.rfind("aqx2d: 9 of 9 steps ended at ITMXCG = 5 iterations without reaching TOLCG", 0), 0u) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");

  const auto a_lines = solver_lines(unconverged.read("listing.out"));
  const auto b_lines = solver_lines(converged.read("listing.out"));
  ASSERT_EQ(a_lines.size(), 9u);
  ASSERT_EQ(b_lines.size(), 9u);
  for (std::size_t k = 0; k < 9; ++k) {
    ASSERT_EQ(a_lines[k].iterations, 5) << "step " << k + 1;
    ASSERT_EQ(b_lines[k].iterations, 5) << "step " << k + 1 << ": the two runs no longer make the same iterations";
  }
  for (const std::string& name : output_files()) {
    EXPECT_EQ(comparable(unconverged.read(name)), comparable(converged.read(name))) << name;
  }
  EXPECT_NE(unconverged.read("listing.out").find("TOTAL NUMBER OF LINEAR ITERATIONS    =       45"), std::string::npos);
}

// Without a Dirichlet node the steady-state heads are fixed only up to a
// constant: the solve converges, yet the run warns.
TEST(UnconvergedSolves, SteadyStateWithoutDirichletNodesNamesTheCause) {
  ModelDir d;
  ModelFiles f = small_model_files();
  f.params.DELTAT = 1.0E10;
  f.params.OUTPUT_TIMES = {};
  f.dirichlet = Series{{}, {{0.0, {}}, {100.0, {}}}, ""};
  f.neumann = Series{{9, 1}, {{0.0, {-0.5, 0.5}}, {100.0, {-0.5, 0.5}}}, ""};  // what leaves at 9 enters at 1
  write_model(d, f);
  const RunResult r = d.run("timeout 60 env -u FORT4");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err,
            "aqx2d: the steady-state solve has no unique solution: the model has no Dirichlet node; "
            "the heads may be wrong\n");
  const auto lines = solver_lines(d.read("listing.out"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].iterations, 100);  // the solve itself converged
  EXPECT_EQ(d.read("steps.out").find("PASSO TEMPORALE N.    -1"), 6u);
  EXPECT_EQ(count_of(d.read("heads.out"), "NSTEP   TIME"), 2);  // initial and final
  EXPECT_NE(d.read("listing.out").find("TOTAL NUMBER OF TIME STEPS           =        1"), std::string::npos);

  // The same model held at node 1 has unique heads and ends with status 0.
  ModelDir held;
  f.dirichlet = Series{{1}, {{0.0, {10.0}}, {100.0, {10.0}}}, ""};
  write_model(held, f);
  const RunResult h = held.run("timeout 60 env -u FORT4");
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.err, "");
}

}  // namespace
}  // namespace aqx2d::testing
