// Numerical trouble never ends a run, but never hides either: a model whose
// solve overflows into NaN still writes every record of every step, and the
// balance, the logs and the partial output show NaN rather than a plausible
// number; a model with a negative conductivity reports its bad pivots and its
// unconverged solves. Both runs end with status 3 and say why on stderr.
#include <gtest/gtest.h>

#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/small_model.hpp"

namespace aqx2d::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void expect_whole_records(const ModelDir& d) {
  for (const std::string& name : output_files()) {
    const std::string text = d.read(name);
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n') << name;
    }
  }
  EXPECT_EQ(count_lines(d.read("steps.out")), 9);
  EXPECT_EQ(count_lines(d.read("balance.out")), 10);
  EXPECT_EQ(count_lines(d.read("flux.out")), 10);
  EXPECT_NE(d.read("listing.out").find("TOTAL NUMBER OF TIME STEPS           =        9"), std::string::npos);
}

struct OverflowCase {
  const char* name;
  const char* file;
  const char* text;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class OverflowingModel : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(OverflowingModel, ShowsNaNInEveryBalanceRecord) {
  const OverflowCase c = GetParam();
  ModelDir d;
  auto files = small_model();
  files[c.file] = c.text;
  write_model(d, files);
  const RunResult r = d.run();
  ASSERT_EQ(r.status, 3) << r.err;
  // A NaN residual stops the iteration at once, so the solves do not reach ITMXCG.
  EXPECT_EQ(r.err,
            "aqx2d: 9 of 9 steps ended without reaching TOLCG (first: step 1, largest residual NaN); "
            "the heads may be wrong\n");
  expect_whole_records(d);

  // Balance log: NSTEP DELTAT TIME LIN-ITER ABS REL, the errors NaN.
  const auto balance = lines_of(d.read("balance.out"));
  for (std::size_t k = 1; k < balance.size(); ++k) {
    const auto w = words_of(balance[k]);
    ASSERT_EQ(w.size(), 6u) << balance[k];
    EXPECT_EQ(w[4], "NaN") << balance[k];
    EXPECT_EQ(w[5], "NaN") << balance[k];
  }
  // Flux log: the net Dirichlet flux is NaN.
  const auto flux = lines_of(d.read("flux.out"));
  for (std::size_t k = 1; k < flux.size(); ++k) EXPECT_EQ(words_of(flux[k]).at(3), "NaN") << flux[k];

  // The listing: each step's balance line shows the errors as NaN, the
  // cumulative lines too, and the partial output the NaN heads.
  const auto listing = lines_of(d.read("listing.out"));
  int balance_lines = 0, cumulative_lines = 0, partial_lines = 0;
  for (std::size_t k = 0; k < listing.size(); ++k) {
    if (listing[k].find("TOTAL I VOL") != std::string::npos) {
      ASSERT_LT(k + 1, listing.size());
      const std::string errors = listing[k + 1].substr(listing[k + 1].find('|') + 1);
      EXPECT_EQ(words_of(errors), (std::vector<std::string>{"NaN", "NaN"})) << listing[k + 1];
      ++balance_lines;
    }
    if (listing[k].find("CUMULATIVE (TOTAL)") != std::string::npos) {
      EXPECT_NE(listing[k].find("ERROR :          NaN"), std::string::npos) << listing[k];
      ++cumulative_lines;
    }
    if (listing[k].find("NODE  POTENTIAL") != std::string::npos) {
      ASSERT_LT(k + 1, listing.size());
      EXPECT_EQ(words_of(listing[k + 1]), (std::vector<std::string>{"5", "NaN", "6", "NaN"}));
      ++partial_lines;
    }
  }
  EXPECT_EQ(balance_lines, 9);
  EXPECT_EQ(cumulative_lines, 2);
  EXPECT_EQ(partial_lines, 9);

  // The final heads of the free nodes are NaN too.
  const auto heads = lines_of(d.read("heads.out"));
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(words_of(heads.back()).at(2), "NaN") << heads.back();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OverflowingModel,
    ::testing::Values(OverflowCase{"Thickness", "thickness.dat", "0 0\n1.0E308\n"},
                      OverflowCase{"Conductivity", "zones.dat", "1.0E308 1.0E308 0.01\n"},
                      OverflowCase{"Storage", "zones.dat", "1.0 1.0 1.0E308\n"},
                      OverflowCase{"NeumannFlux", "neumann.dat", "1\n9\n0.0\n1.0E308\n100.0\n1.0E308\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NegativeConductivity, ReportsBadPivotsAndUnconvergedSolvesAndRunsToTheEnd) {
  ModelDir d;
  auto files = small_model();
  files["zones.dat"] = "-1.0 1.0 0.01\n";
  write_model(d, files);
  const RunResult r = d.run();
  ASSERT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err.rfind("aqx2d: 9 of 9 steps ended at ITMXCG = 100 iterations without reaching TOLCG "
                        "(first: step 1, largest residual ",
                        0),
            0u)
      << r.err;
  expect_whole_records(d);
  const std::string listing = d.read("listing.out");
  EXPECT_NE(listing.find(" ELEMENTO DIAGONALE DI L NULLO,I,J ="), std::string::npos);
  // Every solve stops at ITMXCG = 100 iterations, and the log says so.
  const auto balance = lines_of(d.read("balance.out"));
  for (std::size_t k = 1; k < balance.size(); ++k) EXPECT_EQ(words_of(balance[k]).at(3), "100") << balance[k];
  EXPECT_EQ(listing.find("NaN"), std::string::npos);
}

}  // namespace
}  // namespace aqx2d::testing
