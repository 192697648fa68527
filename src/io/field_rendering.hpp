// The single fields of a record, each appended to `out` in exactly `width`
// columns; a value that does not fit gives asterisks. The formatted write
// uses them; tests and benchmarks call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace aqx2d {

// Iw: the integer right-justified, asterisks when it does not fit.
void put_integer(std::string& out, std::int64_t value, int width);
// Fw.d: rounded to d decimals (to nearest, ties to even, from the exact
// binary value); the sign of any negative value, -0.0 included, is kept; the
// zero before the point goes only when the field is too narrow for it.
void put_fixed(std::string& out, double value, int width, int decimals);
// Ew.d under scale factor `scale` k (0 by default, 1 after 1P): k <= 0 gives
// 0.[-k zeros][d+k digits], k > 0 gives k digits, the point and d-k+1
// digits; then E, sign and two exponent digits, or sign and three digits
// without the letter. The leading zero of the k <= 0 form goes only when the
// field is one column short.
void put_exponent(std::string& out, double value, int width, int decimals, int scale);
// Aw: the first w characters, or the value right-justified when shorter.
void put_chars(std::string& out, std::string_view value, int width);

}  // namespace aqx2d
