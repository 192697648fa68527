// The stop of a run: what every routine that ends the run throws, and the
// helpers that build the message of an input/output failure.
#pragma once

#include <string>
#include <string_view>

namespace aqx2d {

// The one stop of a run: thrown by any routine that ends the run, caught by
// the entry, which closes the units. status 0: planned end; 1: model error;
// 2: input/output failure; 128 + signal: stopped by a signal. `message` is
// the line for stderr (empty for a planned end).
struct RunStop {
  int status = 0;
  std::string message;
};

// Throws RunStop{2, "aqx2d: unit U (FILE) line L: WHAT, found \"TEXT\""};
// line <= 0 and an empty text leave those parts out. Unprintable bytes of
// the file name, WHAT and TEXT show as \xNN, so the message stays one line.
[[noreturn]] void io_failure(int unit, const std::string& file, long line, const std::string& what,
                             std::string_view text = {});

// An offending input text as a message shows it: carriage returns left out,
// a text longer than 120 characters cut and ended by "...".
std::string excerpt(std::string_view text);

}  // namespace aqx2d
