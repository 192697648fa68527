// The text of the progress line that a run keeps on a terminal's stderr.
#include <algorithm>
#include <cstdio>

#include "driver/driver.hpp"

namespace aqx2d {

// Builds the progress text in the caller's buffer, which must hold PROGRESS_TEXT_CAPACITY
// characters, and returns its length. The time left is the mean CPU time per finished step times
// the steps still planned: 4 s for 8 steps with 12 to go gives 6 s. Blanks that cover an earlier
// line count in the length, so the caller can hand the result back as previous_length.
int progress_text(char* text, const ProgressFigures& f, int previous_length) {
  const int capacity = PROGRESS_TEXT_CAPACITY;
  // Held at 0 if more steps have run than were planned, so the estimate never turns negative.
  const Int still_to_run = std::max<Int>(f.PLANNED_STEPS - f.STEPS_DONE, 0);
  const double per_step = f.STEPS_DONE > 0 ? double(f.LOOP_CPU) / double(f.STEPS_DONE) : 0.0;
  const double left = per_step * double(still_to_run);
  int n = 0;
  // snprintf returns the length it wanted, not what fitted, and a negative value on failure; the
  // clamp keeps n on a valid index with room for the final null.
  auto put = [&](int written) { n = std::min(n + std::max(written, 0), capacity - 1); };
  if (f.STEADY_STATE) {
    put(std::snprintf(text + n, std::size_t(capacity - n), "aqx2d: steady-state step %d of %d", int(f.STEPS_DONE),
                      int(f.PLANNED_STEPS)));
  } else {
    put(std::snprintf(text + n, std::size_t(capacity - n), "aqx2d: step %d of %d  time %.4g of %.4g",
                      int(f.STEPS_DONE), int(f.PLANNED_STEPS), f.TIME, f.TMAX));
  }
  put(std::snprintf(text + n, std::size_t(capacity - n), left < 10.0 ? "  cpu %.1f s  about %.1f s left"
                                                                     : "  cpu %.1f s  about %.0f s left",
                    double(f.LOOP_CPU), left));
  if (f.UNCONVERGED_STEPS > 0) {
    put(std::snprintf(text + n, std::size_t(capacity - n), "  %d of %d steps not converged",
                      int(f.UNCONVERGED_STEPS), int(f.STEPS_DONE)));
  }
  if (f.UNSETTLED_STEPS > 0) {
    put(std::snprintf(text + n, std::size_t(capacity - n), "  %d of %d steps not settled", int(f.UNSETTLED_STEPS),
                      int(f.STEPS_DONE)));
  }
  while (n < previous_length && n < capacity - 1) text[n++] = ' ';  // covers a longer earlier line
  text[n] = '\0';
  return n;
}

}  // namespace aqx2d
