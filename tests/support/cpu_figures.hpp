// The run report's CPU figures masked, so that two runs of one model compare
// equal however long they took.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

namespace aqx2d::testing {

// Replaces columns first..last (1-based) by '#' when they hold an F field's
// characters; anything else is left for the comparison to show.
inline void mask_columns(std::string& line, std::size_t first, std::size_t last) {
  if (line.size() < last) return;
  for (std::size_t c = first - 1; c < last; ++c) {
    const char ch = line[c];
    if (!(ch == ' ' || ch == '.' || ch == '*' || (ch >= '0' && ch <= '9'))) return;
  }
  for (std::size_t c = first - 1; c < last; ++c) line[c] = '#';
}

// The CPU figures of the run report: the seconds (columns 42-49) and their
// percentages (60-65) of every "TOT CPU FOR" line and of the phase sum, and
// the CPU per step. The total's own 100.00 is a constant and stays.
inline std::string mask_cpu_figures(const std::string& listing) {
  std::string out;
  std::istringstream in(listing);
  std::string line;
  bool after_rule = false;
  while (std::getline(in, line)) {
    const bool phase_sum = after_rule && line.rfind(std::string(41, ' '), 0) == 0;
    after_rule = line == "                                         ---------         -------";
    if (line.rfind("  TOT CPU FOR THE SIMULATION           = ", 0) == 0) {
      mask_columns(line, 42, 49);
    } else if (line.rfind("  TOT CPU FOR ", 0) == 0 || phase_sum) {
      mask_columns(line, 42, 49);
      mask_columns(line, 60, 65);
    } else if (line.rfind("  AVG TOT CPU PER TIME STEP            = ", 0) == 0) {
      mask_columns(line, 42, 49);
    }
    out += line;
    out += '\n';
  }
  if (!listing.empty() && listing.back() != '\n') out.pop_back();  // keep a missing last line feed missing
  return out;
}

}  // namespace aqx2d::testing
