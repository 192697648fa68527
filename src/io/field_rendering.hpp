// The single fields of a record, each appended to `out` in exactly `width`
// columns; a value that does not fit gives asterisks. The formatted write
// uses them; tests and benchmarks call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace aqx2d {

// Iw: the integer right-justified.
void put_integer(std::string& out, std::int64_t value, int width);
// Fw.d: rounded to d decimals from the exact binary value, ties to even; the
// sign of any negative value (-0.0 included) kept.
void put_fixed(std::string& out, double value, int width, int decimals);
// Ew.d under scale factor `scale` (0 by default, 1 after 1P).
void put_exponent(std::string& out, double value, int width, int decimals, int scale);
// Aw: the first w characters, or the value right-justified when shorter.
void put_chars(std::string& out, std::string_view value, int width);

}  // namespace aqx2d
