// The convergence tally of a run's solves and the warning a completed run
// gives when its heads may be wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/driver.hpp"

namespace {

using namespace aqx2d;

// Checks the wording of run warnings from hand-made results, without running a solver. One table
// feeds solves in step order through tally_convergence and compares the text convergence_warning
// builds from the tally. The other hands finished outer-iteration tallies to
// outer_iteration_warning, together with the solves' warning it may have to extend. In both, an
// empty string means there is nothing to warn about.
constexpr Real NaN = std::numeric_limits<Real>::quiet_NaN();

// One solve as the tally sees it; NSTEP is -1 for the steady-state solve.
struct Solve {
  Int NSTEP;
  Int ITERATION_COUNT;
  Real RESIDUAL_NORM;
};

// NP is the number of Dirichlet nodes. It matters to the warning in the steady-state rows, where 0
// leaves the heads without a unique solution even if the residual is tiny; a transient row with NP
// = 0 gives no warning.
struct Case {
  const char* what;
  Int ITMXCG;
  Real TOLCG;
  bool steady_state;
  Int NP;
  std::vector<Solve> solves;
  const char* warning;
};

TEST(ConvergenceWarning, NamesTheCountTheFirstStepAndTheLargestResidual) {
  // Convergence is judged by the residual and not by the iteration count: a solve that uses all 3
  // iterations but ends at 5e-11, or exactly at 1e-10, counts as converged. A NaN fails the test
  // and outranks any number as the largest residual. In that row one solve stopped after 1 of 100
  // iterations, so the text no longer says the steps ended at ITMXCG. Residuals are rounded to two
  // digits, 7.26e-7 becoming 7.3E-07.
  const Case cases[] = {
      {"every solve reached TOLCG", 3, 1e-10, false, 1, {{1, 2, 1e-11}, {2, 3, 5e-11}}, ""},
      {"a residual exactly at TOLCG has converged", 3, 1e-10, false, 1, {{1, 3, 1e-10}}, ""},
      {"every solve at the limit", 3, 1e-10, false, 1, {{1, 3, 3.5e-2}, {2, 3, 1e-3}, {3, 3, 2e-2}},
       "aqx2d: 3 of 3 steps ended at ITMXCG = 3 iterations without reaching TOLCG "
       "(first: step 1, largest residual 3.5E-02); the heads may be wrong"},
      {"the first unconverged step is not the first step; the largest comes last", 50, 1e-10, false, 1,
       {{1, 12, 1e-12}, {2, 50, 2e-9}, {3, 14, 1e-11}, {4, 50, 7.26e-7}},
       "aqx2d: 2 of 4 steps ended at ITMXCG = 50 iterations without reaching TOLCG "
       "(first: step 2, largest residual 7.3E-07); the heads may be wrong"},
      {"a NaN stops the iteration early and is the largest", 100, 1e-10, false, 1,
       {{1, 100, 4e-3}, {2, 1, NaN}, {3, 100, 9e-1}},
       "aqx2d: 3 of 3 steps ended without reaching TOLCG (first: step 1, largest residual NaN); "
       "the heads may be wrong"},
      {"an infinite residual", 100, 1e-10, false, 1, {{1, 100, std::numeric_limits<Real>::infinity()}},
       "aqx2d: 1 of 1 steps ended at ITMXCG = 100 iterations without reaching TOLCG "
       "(first: step 1, largest residual Infinity); the heads may be wrong"},
      {"one iteration allowed", 1, 1e-10, false, 1, {{1, 1, 2e-1}},
       "aqx2d: 1 of 1 steps ended at ITMXCG = 1 iteration without reaching TOLCG "
       "(first: step 1, largest residual 2.0E-01); the heads may be wrong"},
      {"no iteration allowed still makes one", 0, 1e-10, false, 1, {{1, 1, 2e-1}},
       "aqx2d: 1 of 1 steps ended after 1 iteration (ITMXCG = 0) without reaching TOLCG "
       "(first: step 1, largest residual 2.0E-01); the heads may be wrong"},
      {"a transient run without Dirichlet nodes has unique heads", 3, 1e-10, false, 0, {{1, 2, 1e-12}}, ""},
      {"steady state, converged", 3, 1e-10, true, 2, {{-1, 2, 1e-12}}, ""},
      {"steady state at the limit", 3, 1e-10, true, 2, {{-1, 3, 4.5e-4}},
       "aqx2d: the steady-state solve ended at ITMXCG = 3 iterations without reaching TOLCG "
       "(residual 4.5E-04); the heads may be wrong"},
      {"steady state without Dirichlet nodes", 100, 1e-10, true, 0, {{-1, 3, 1e-17}},
       "aqx2d: the steady-state solve has no unique solution: the model has no Dirichlet node; "
       "the heads may be wrong"},
      {"steady state without Dirichlet nodes, at the limit", 3, 1e-10, true, 0, {{-1, 3, 2e-3}},
       "aqx2d: the steady-state solve ended at ITMXCG = 3 iterations without reaching TOLCG "
       "(residual 2.0E-03) and has no unique solution: the model has no Dirichlet node; the heads may be wrong"},
  };
  for (const Case& c : cases) {
    // A fresh tally for each row, since counts, first step and largest residual build up over the
    // calls.
    ConvergenceTally tally;
    // The solves go in by step order, as the tally has to remember the first unconverged one: step
    // 2 in the row with steps 2 and 4 at the limit.
    for (const Solve& s : c.solves) tally_convergence(tally, s.NSTEP, s.ITERATION_COUNT, c.ITMXCG, s.RESIDUAL_NORM, c.TOLCG);
    // Converged solves are counted too; this is the total in wording such as "2 of 4 steps".
    EXPECT_EQ(tally.STEPS_SOLVED, Int(c.solves.size())) << c.what;
    EXPECT_EQ(convergence_warning(tally, c.ITMXCG, c.steady_state, c.NP), c.warning) << c.what;
  }
}

}  // namespace

namespace {

// Steps that ended at the outer-iteration limit with rivers or drains still
// switching: their own wording, alone or after the solves' warning in one line.
TEST(OuterIterationWarning, NamesTheStepsTheLimitAndTheFirstStep) {
  // The field solves is the warning already produced for the linear solves, empty if there was
  // none; warning is the complete line expected after the outer iterations have been considered.
  struct OuterCase {
    const char* what;
    aqx2d::OuterIterationTally outer;
    aqx2d::Int steps;
    bool steady_state;
    std::string solves;
    std::string warning;
  };
  // Reused as input and as expected output, so the row without steps at the limit proves that the
  // text comes back unchanged.
  const std::string solves = "aqx2d: 1 of 26 steps ended at ITMXCG = 3 iterations without reaching TOLCG "
                             "(first: step 2, largest residual 3.5E-02); the heads may be wrong";
  // Fields left out of a tally keep their defaults, so the first two rows have no step at the
  // limit. When both warnings apply, the program prefix appears once and the closing remark about
  // the heads moves to the very end, after the outer-iteration part. A limit of 1 takes the
  // singular "iteration". The steady-state row gives its first step as -1, and the text leaves the
  // step number out.
  const OuterCase cases[] = {
      {"no step at the limit", {.STEPS = 26, .TOTAL_OUTER_ITERATIONS = 60, .LIMIT = 20}, 26, false, "", ""},
      {"no step at the limit keeps the solves' line", {.STEPS = 26, .LIMIT = 20}, 26, false, solves, solves},
      {"four steps at the limit",
       {.STEPS = 26, .STEPS_AT_LIMIT = 4, .FIRST_STEP_AT_LIMIT = 7, .LIMIT = 20},
       26,
       false,
       "",
       "aqx2d: 4 of 26 steps ended with river or drain nodes still switching after 20 outer iterations "
       "(first: step 7); the heads may be wrong"},
      {"a limit of one",
       {.STEPS = 3, .STEPS_AT_LIMIT = 1, .FIRST_STEP_AT_LIMIT = 1, .LIMIT = 1},
       3,
       false,
       "",
       "aqx2d: 1 of 3 steps ended with river or drain nodes still switching after 1 outer iteration "
       "(first: step 1); the heads may be wrong"},
      {"the steady-state solve",
       {.STEPS = 1, .STEPS_AT_LIMIT = 1, .FIRST_STEP_AT_LIMIT = -1, .LIMIT = 5},
       1,
       true,
       "",
       "aqx2d: the steady-state solve ended with river or drain nodes still switching after 5 outer iterations; "
       "the heads may be wrong"},
      {"both in one line",
       {.STEPS = 26, .STEPS_AT_LIMIT = 2, .FIRST_STEP_AT_LIMIT = 9, .LIMIT = 20},
       26,
       false,
       solves,
       "aqx2d: 1 of 26 steps ended at ITMXCG = 3 iterations without reaching TOLCG "
       "(first: step 2, largest residual 3.5E-02); 2 of 26 steps ended with river or drain nodes still switching "
       "after 20 outer iterations (first: step 9); the heads may be wrong"},
  };
  for (const OuterCase& c : cases) {
    // The steps argument equals outer.STEPS in each row, so a new row should keep the two in
    // agreement.
    EXPECT_EQ(aqx2d::outer_iteration_warning(c.outer, c.steps, c.steady_state, c.solves), c.warning) << c.what;
  }
}

}  // namespace
