// The single fields of a record: Iw, Fw.d, Ew.d under a scale factor, and Aw,
// each rendered into exactly w columns, asterisks when the value does not fit.
#include "io/field_rendering.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "io/field_list.hpp"

namespace aqx2d {

namespace {

// Room for the 309 digits of the largest double and the decimals.
constexpr std::size_t FIELD_BUFFER = 1024;

// The digits of a zero mantissa (constant-initialized, usable from any
// static initializer).
struct ZeroDigits {
  char c[MAX_FIELD_WIDTH + 2];
};
constexpr ZeroDigits make_zero_digits() {
  ZeroDigits z{};
  for (char& ch : z.c) ch = '0';
  return z;
}
constexpr ZeroDigits ZERO_DIGITS = make_zero_digits();

void check_width(int width, int decimals) {
  if (width < 1 || width > MAX_FIELD_WIDTH || decimals < 0 || decimals > MAX_FIELD_WIDTH) {
    throw std::invalid_argument("field width or decimals out of range");
  }
}

void put_asterisks(std::string& out, int width) { out.append(std::size_t(width), '*'); }

// Right-justifies `len` characters of `body` in `width` columns.
void put_justified(std::string& out, const char* body, int len, int width) {
  out.append(std::size_t(width - len), ' ');
  out.append(body, std::size_t(len));
}

// NaN and the infinities in any real field: "NaN", "Infinity" or "Inf" with
// its sign, right-justified, asterisks when even the short form does not fit.
void put_nonfinite(std::string& out, double value, int width) {
  if (std::isnan(value)) {
    if (width < 3) return put_asterisks(out, width);
    return put_justified(out, "NaN", 3, width);
  }
  if (std::signbit(value)) {
    if (width >= 9) return put_justified(out, "-Infinity", 9, width);
    if (width >= 4) return put_justified(out, "-Inf", 4, width);
    return put_asterisks(out, width);
  }
  if (width >= 8) return put_justified(out, "Infinity", 8, width);
  if (width >= 3) return put_justified(out, "Inf", 3, width);
  put_asterisks(out, width);
}

// Splits a std::to_chars scientific text D[.DDD]e±XX held at text[0..end)
// in place: the digits end up contiguous at text + 1, their count in `count`;
// returns the exponent.
int split_scientific(char* text, const char* end, int& count) {
  const char* p = end;
  int e = 0;
  int place = 1;
  while (p[-1] != '+' && p[-1] != '-') {
    e += (p[-1] - '0') * place;
    place *= 10;
    --p;
  }
  const bool minus = p[-1] == '-';
  const char* letter = p - 2;  // the 'e'
  count = letter == text + 1 ? 1 : int(letter - text) - 1;
  text[1] = text[0];  // over the point
  return minus ? -e : e;
}

// The first `count` significant decimal digits of a > 0, rounded to nearest
// from its exact binary value, ties to even: leaves them at `digits` (inside
// `buffer`, FIELD_BUFFER bytes) and returns the exponent e of D.DDD x 10^e.
// Fast path: for a normal double and at most 15 digits, the grid of
// count-digit decimals is coarser than the doubles, so the shortest
// round-trip text rounds to the same digits as the exact value, except when
// its dropped part is exactly one 5 (then the exact value decides).
int significant_digits(double a, int count, char* buffer, const char*& digits) {
  int n = 0;
  if (count <= 15 && a >= std::numeric_limits<double>::min()) {
    const auto r = std::to_chars(buffer, buffer + 32, a, std::chars_format::scientific);
    int e = split_scientific(buffer, r.ptr, n);
    char* d = buffer + 1;
    digits = d;
    if (n <= count) {
      std::memset(d + n, '0', std::size_t(count - n));
      return e;
    }
    if (!(n == count + 1 && d[count] == '5')) {
      if (d[count] >= '5') {  // more than half: round up, carrying
        int i = count - 1;
        while (i >= 0 && d[i] == '9') d[i--] = '0';
        if (i < 0) {
          d[0] = '1';
          ++e;
        } else {
          ++d[i];
        }
      }
      return e;
    }
  }
  const auto r = std::to_chars(buffer, buffer + FIELD_BUFFER, a, std::chars_format::scientific, count - 1);
  digits = buffer + 1;
  return split_scientific(buffer, r.ptr, n);
}

}  // namespace

void put_integer(std::string& out, std::int64_t value, int width) {
  check_width(width, 0);
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, value);
  const int len = int(r.ptr - text);
  if (len > width) return put_asterisks(out, width);
  put_justified(out, text, len, width);
}

void put_fixed(std::string& out, double value, int width, int decimals) {
  check_width(width, decimals);
  if (!std::isfinite(value)) return put_nonfinite(out, value, width);
  const bool negative = std::signbit(value);
  const double a = std::fabs(value);
  char text[FIELD_BUFFER];  // room for the 309 digits of the largest double and the decimals
  char* body = text + 1;
  const auto r = std::to_chars(body, text + sizeof text - 1, a, std::chars_format::fixed, decimals);
  char* end = r.ptr;
  if (decimals == 0) *end++ = '.';
  int len = int(end - body);
  if (body[0] == '0' && len > 1 && len + int(negative) > width) {
    ++body;  // no room for the zero before the point
    --len;
  }
  if (negative) {
    *--body = '-';
    ++len;
  }
  if (len > width) return put_asterisks(out, width);
  put_justified(out, body, len, width);
}

void put_exponent(std::string& out, double value, int width, int decimals, int scale) {
  check_width(width, decimals);
  if (!std::isfinite(value)) return put_nonfinite(out, value, width);
  const int d = decimals;
  const int k = scale;
  if (k <= -d || k > d + 1) return put_asterisks(out, width);  // no digit left to show
  const int count = k <= 0 ? d + k : d + 1;
  const bool negative = std::signbit(value);
  const double a = std::fabs(value);

  char buffer[FIELD_BUFFER];
  const char* digits = ZERO_DIGITS.c;
  int exponent = 0;
  if (a != 0.0) exponent = significant_digits(a, count, buffer, digits) + 1 - k;
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude > 999) return put_asterisks(out, width);

  // sign, zero, point, zeros or digits, then four exponent characters
  int zero = k <= 0 ? 1 : 0;
  int len = int(negative) + zero + 1 + (k <= 0 ? -k : 0) + count + 4;
  if (len > width && zero == 1) {
    zero = 0;  // one column short: the zero before the point goes
    --len;
  }
  if (len > width) return put_asterisks(out, width);

  const std::size_t base = out.size();
  out.append(std::size_t(width), ' ');
  char* q = out.data() + base + (width - len);
  if (negative) *q++ = '-';
  if (k <= 0) {
    if (zero) *q++ = '0';
    *q++ = '.';
    for (int i = 0; i < -k; ++i) *q++ = '0';
    std::memcpy(q, digits, std::size_t(count));
    q += count;
  } else {
    std::memcpy(q, digits, std::size_t(k));
    q += k;
    *q++ = '.';
    std::memcpy(q, digits + k, std::size_t(count - k));
    q += count - k;
  }
  if (magnitude <= 99) {
    *q++ = 'E';
    *q++ = exponent < 0 ? '-' : '+';
  } else {
    *q++ = exponent < 0 ? '-' : '+';
    *q++ = char('0' + magnitude / 100);
  }
  *q++ = char('0' + magnitude / 10 % 10);
  *q = char('0' + magnitude % 10);
}

void put_chars(std::string& out, std::string_view value, int width) {
  if (width < 0) throw std::invalid_argument("negative field width");
  if (value.size() >= std::size_t(width)) {
    out.append(value.substr(0, std::size_t(width)));
  } else {
    put_justified(out, value.data(), int(value.size()), width);
  }
}

}  // namespace aqx2d
