// The convergence of the run's solves: the tally kept step by step and the
// warning a completed run gives when its heads may be wrong.
#include <cmath>
#include <cstdio>
#include <string>

#include "driver/driver.hpp"

namespace aqx2d {

namespace {

std::string residual_text(Real r) {
  // NaN and infinity are spelled out before the number format sees them; the sign of an infinity
  // is dropped. Ordinary values keep two digits, so 0.00123 gives 1.2E-03.
  if (std::isnan(r)) return "NaN";
  if (std::isinf(r)) return "Infinity";
  char text[32];
  std::snprintf(text, sizeof text, "%.1E", r);
  return text;
}

// "ended at ITMXCG = 3 iterations without reaching TOLCG", or the plainer
// form when some of the solves stopped before the limit (a NaN stops at once).
std::string how_it_ended(const ConvergenceTally& tally, Int ITMXCG) {
  if (!tally.ALL_AT_ITERATION_LIMIT) return "ended without reaching TOLCG";
  // A limit below 1 is worded as one iteration done, with the limit given in parentheses.
  if (ITMXCG < 1) return "ended after 1 iteration (ITMXCG = " + std::to_string(ITMXCG) + ") without reaching TOLCG";
  return "ended at ITMXCG = " + std::to_string(ITMXCG) + (ITMXCG == 1 ? " iteration" : " iterations") +
         " without reaching TOLCG";
}

}  // namespace

void tally_convergence(ConvergenceTally& tally, Int NSTEP, Int ITERATION_COUNT, Int ITMXCG, Real RESIDUAL_NORM,
                       Real TOLCG) {
  // Counted before the early return, so that STEPS_SOLVED holds the converged steps too and can
  // serve as the total in "2 of 10 steps".
  tally.STEPS_SOLVED = tally.STEPS_SOLVED + 1;
  if (solve_converged(RESIDUAL_NORM, TOLCG)) return;
  // This has to come before the increment: a count of 0 is what identifies the first unconverged
  // step.
  if (tally.UNCONVERGED_STEPS == 0) tally.FIRST_UNCONVERGED_STEP = NSTEP;
  tally.UNCONVERGED_STEPS = tally.UNCONVERGED_STEPS + 1;
  // The first unconverged residual is taken whatever the field held before. A NaN replaces any
  // number and is then kept, since the branch below refuses to compare against it: 0.5, NaN, 2.0
  // ends as NaN.
  if (std::isnan(RESIDUAL_NORM) || tally.UNCONVERGED_STEPS == 1) {
    tally.LARGEST_RESIDUAL = RESIDUAL_NORM;
  } else if (!std::isnan(tally.LARGEST_RESIDUAL) && RESIDUAL_NORM > tally.LARGEST_RESIDUAL) {
    tally.LARGEST_RESIDUAL = RESIDUAL_NORM;
  }
  // One unconverged solve that stopped early clears the flag, and nothing here sets it again.
  // Converged steps have already returned and do not affect it.
  if (ITERATION_COUNT < ITMXCG) tally.ALL_AT_ITERATION_LIMIT = false;
}

std::string convergence_warning(const ConvergenceTally& tally, Int ITMXCG, bool steady_state, Int NP) {
  // Without a Dirichlet node a steady-state solution is fixed only up to a constant, so this warns
  // even when the solve converged.
  const bool floating = steady_state && NP == 0;
  if (tally.UNCONVERGED_STEPS == 0 && !floating) return "";
  std::string text = "aqx2d: ";
  if (steady_state) {
    text += "the steady-state solve ";
    if (tally.UNCONVERGED_STEPS > 0) {
      // A steady-state run has a single solve, so the largest residual is simply its residual and
      // no step count is given.
      text += how_it_ended(tally, ITMXCG) + " (residual " + residual_text(tally.LARGEST_RESIDUAL) + ")";
      if (floating) text += " and ";
    }
    if (floating) text += "has no unique solution: the model has no Dirichlet node";
  } else {
    text += std::to_string(tally.UNCONVERGED_STEPS) + " of " + std::to_string(tally.STEPS_SOLVED) + " steps " +
            how_it_ended(tally, ITMXCG) + " (first: step " + std::to_string(tally.FIRST_UNCONVERGED_STEP) +
            ", largest residual " + residual_text(tally.LARGEST_RESIDUAL) + ")";
  }
  // The two warnings below cut this ending off by its length and put it back after their own text,
  // so the wording must stay the same in all three functions.
  return text + "; the heads may be wrong";
}

std::string outer_iteration_warning(const OuterIterationTally& outer, Int STEPS_SOLVED, bool steady_state,
                                    const std::string& solves) {
  if (outer.STEPS_AT_LIMIT == 0) return solves;
  const std::string limit = " river or drain nodes still switching after " + std::to_string(outer.LIMIT) +
                            (outer.LIMIT == 1 ? " outer iteration" : " outer iterations");
  std::string text;
  if (steady_state) {
    text = "the steady-state solve ended with" + limit;
  } else {
    text = std::to_string(outer.STEPS_AT_LIMIT) + " of " + std::to_string(STEPS_SOLVED) + " steps ended with" +
           limit + " (first: step " + std::to_string(outer.FIRST_STEP_AT_LIMIT) + ")";
  }
  const std::string tail = "; the heads may be wrong";
  if (solves.empty()) return "aqx2d: " + text + tail;
  // Needs `solves` to end with the tail. "aqx2d: A; the heads may be wrong" joined with B becomes
  // "aqx2d: A; B; the heads may be wrong", with one prefix and one ending.
  return solves.substr(0, solves.size() - tail.size()) + "; " + text + tail;
}

std::string picard_warning(const UnconfinedLayers& unconfined, Int STEPS_SOLVED, bool steady_state,
                           const std::string& earlier) {
  if (unconfined.UNSETTLED_STEPS == 0) return earlier;
  const Int limit = unconfined.MAX_OUTER_ITERATIONS;
  const std::string within = " within " + std::to_string(limit) + (limit == 1 ? " outer iteration" : " outer iterations");
  // The head change quoted is that of the first unsettled step, not the largest of the run.
  const std::string change = "last head change " + residual_text(unconfined.FIRST_UNSETTLED_CHANGE) +
                             ", head tolerance " + residual_text(unconfined.HEAD_TOLERANCE);
  std::string text;
  if (steady_state) {
    text = "the steady-state solve did not settle" + within + " (" + change + ")";
  } else {
    text = std::to_string(unconfined.UNSETTLED_STEPS) + " of " + std::to_string(STEPS_SOLVED) +
           " steps did not settle" + within + " (first: step " + std::to_string(unconfined.FIRST_UNSETTLED_STEP) +
           ", " + change + ")";
  }
  const std::string tail = "; the heads may be wrong";
  if (earlier.empty()) return "aqx2d: " + text + tail;
  // `earlier` may already join two warnings, but it still has a single tail, so one cut is enough.
  return earlier.substr(0, earlier.size() - tail.size()) + "; " + text + tail;
}

}  // namespace aqx2d
