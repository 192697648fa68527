// The free-format read. Every value the model files hold is converted here,
// and every input error is reported here.
#include "io/free_format.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/run_stop.hpp"

namespace aqx2d {

namespace {

// Classes of the characters of a free-format record.
enum : unsigned char { TOKEN = 0, BLANK = 1, COMMA = 2, SLASH = 3, NEWLINE = 4, CR = 5 };

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  t[' '] = BLANK;
  t['\t'] = BLANK;
  t[','] = COMMA;
  t['/'] = SLASH;
  t['\n'] = NEWLINE;
  t['\r'] = CR;
  return t;
}
constexpr std::array<unsigned char, 256> CLASS = make_classes();

inline unsigned char class_of(char c) { return CLASS[static_cast<unsigned char>(c)]; }
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// Word-at-a-time scans of eight characters: a byte's high bit marks it.
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
constexpr bool WORD_SCAN = std::endian::native == std::endian::little;

inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
// Marks exactly the bytes that are not zero.
inline std::uint64_t nonzero_bytes(std::uint64_t t) { return (((t & ~HIGHS) + ~HIGHS) | t) & HIGHS; }
// Marks the bytes equal to c; only the lowest mark is exact.
inline std::uint64_t equal_bytes(std::uint64_t x, unsigned char c) {
  const std::uint64_t t = x ^ (ONES * c);
  return (t - ONES) & ~t & HIGHS;
}
// Marks the bytes below c (c <= 128); only the lowest mark is exact.
inline std::uint64_t below_bytes(std::uint64_t x, unsigned char c) { return (x - ONES * c) & ~x & HIGHS; }
inline std::size_t lowest_byte(std::uint64_t marks) { return std::size_t(std::countr_zero(marks)) >> 3; }

// The first position at or after p in d[0..n) that is not a blank or a tab (n when none).
inline std::size_t skip_blanks(const char* d, std::size_t p, std::size_t n) {
  if constexpr (WORD_SCAN) {
    for (; p + 8 <= n; p += 8) {
      const std::uint64_t x = load8(d + p);
      const std::uint64_t other = nonzero_bytes(x ^ (ONES * ' ')) & nonzero_bytes(x ^ (ONES * '\t'));
      if (other != 0) return p + lowest_byte(other);
    }
  }
  while (p < n && class_of(d[p]) == BLANK) ++p;
  return p;
}

// The first position at or after p in d[0..n) whose character is not a token
// character (n when none).
inline std::size_t token_end(const char* d, std::size_t p, std::size_t n) {
  if constexpr (WORD_SCAN) {
    for (; p + 8 <= n; p += 8) {
      const std::uint64_t x = load8(d + p);
      // every separator is below '!', a comma or a slash; other control characters are token characters
      const std::uint64_t stop = below_bytes(x, '!') | equal_bytes(x, ',') | equal_bytes(x, '/');
      if (stop != 0) {
        p += lowest_byte(stop);
        if (class_of(d[p]) != TOKEN) return p;
        ++p;
        break;
      }
    }
  }
  while (p < n && class_of(d[p]) == TOKEN) ++p;
  return p;
}

enum class Conversion { Ok, Invalid, OutOfRange };

// An optionally signed string of decimal digits, in 32-bit range, into out.
Conversion convert_integer(std::string_view s, Int& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return Conversion::Invalid;
  std::uint64_t v = 0;
  bool too_big = false;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return Conversion::Invalid;
    if (!too_big) {
      v = v * 10 + std::uint64_t(s[i] - '0');
      too_big = v > 2147483648ULL;
    }
  }
  if (too_big || (!negative && v > 2147483647ULL)) return Conversion::OutOfRange;
  out = negative ? Int(-std::int64_t(v)) : Int(v);
  return Conversion::Ok;
}

// An optionally signed number with or without a decimal point and with an
// optional exponent (E, e, D or d, optionally signed), correctly rounded into
// out. `scratch` holds a rewritten copy when the text needs one.
Conversion convert_real(std::string_view s, Real& out, std::string& scratch) {
  {
    // Most texts convert as they stand; a non-finite result ("inf", "nan")
    // or any other outcome takes the full check below.
    Real v;
    const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v)) {
      out = v;
      return Conversion::Ok;
    }
  }
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool plus = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) plus = s[i++] == '+';
  std::size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return Conversion::Invalid;
  std::size_t exponent_at = std::string_view::npos;
  if (i < n) {
    const char c = s[i];
    if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return Conversion::Invalid;
    exponent_at = i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0 || i != n) return Conversion::Invalid;
  }
  const bool d_exponent = exponent_at != std::string_view::npos && (s[exponent_at] == 'D' || s[exponent_at] == 'd');
  const char* first = s.data();
  const char* last = s.data() + n;
  if (plus || d_exponent) {  // the conversion takes neither a plus sign nor a D exponent
    const std::size_t skip = plus ? 1 : 0;
    scratch.assign(s.substr(skip));
    if (d_exponent) scratch[exponent_at - skip] = 'E';
    first = scratch.data();
    last = first + scratch.size();
  }
  Real v = 0.0;
  const std::from_chars_result r = std::from_chars(first, last, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the largest double, or below half the smallest subnormal: strtod
    // tells which and rounds an underflow correctly.
    if (first != scratch.data()) scratch.assign(first, last);
    const Real u = std::strtod(scratch.c_str(), nullptr);
    if (std::isinf(u)) return Conversion::OutOfRange;
    out = u;
    return Conversion::Ok;
  }
  if (r.ec != std::errc() || r.ptr != last) return Conversion::Invalid;
  out = v;
  return Conversion::Ok;
}

}  // namespace

FreeFormatRead::FreeFormatRead(InputUnit& unit) : unit_(unit) {}

bool FreeFormatRead::next(Int& v) { return quick(v) || take(&v, nullptr); }
bool FreeFormatRead::next(Real& v) { return quick(v) || take(nullptr, &v); }

// Enough characters ahead for the quick paths to run without bounds checks
// on blanks and short values.
constexpr std::size_t QUICK_AHEAD = 64;
constexpr std::size_t NO_QUICK = std::size_t(-1);

// Skips blanks and line feeds while at least 16 characters stay ahead;
// returns the position of the next other character, or NO_QUICK to leave the
// work to the full path (the line feeds skipped so far stay taken).
inline std::size_t FreeFormatRead::quick_start() {
  InputUnit& u = unit_;
  const char* d = u.data_;
  std::size_t p = skip_blanks(d, u.pos_, u.len_);
  while (u.len_ - p >= 16 && d[p] == '\n') {
    if (!taken_) comma_joins_ = true;  // an empty first record: its end is a separator
    ++u.line_;
    u.pos_ = p + 1;
    p = skip_blanks(d, p + 1, u.len_);
  }
  return u.len_ - p >= 16 ? p : NO_QUICK;
}

// An optionally signed integer of at most nine digits, converted while it is
// scanned; anything else is left to the full path.
bool FreeFormatRead::quick(Int& v) {
  InputUnit& u = unit_;
  if (repeat_left_ != 0 || finished_ || slash_ || hit_end_ || u.len_ - u.pos_ < QUICK_AHEAD) return false;
  const char* d = u.data_;
  std::size_t p = quick_start();
  if (p == NO_QUICK) return false;
  const bool negative = d[p] == '-';
  std::size_t q = p + (d[p] == '-' || d[p] == '+');
  const std::size_t first = q;
  std::int64_t value = 0;
  while (is_digit(d[q]) && q - first < 9) value = value * 10 + (d[q++] - '0');
  const unsigned char k = class_of(d[q]);
  if (q == first || k == TOKEN || k == CR) return false;
  v = Int(negative ? -value : value);
  u.pos_ = q;
  taken_ = true;
  comma_joins_ = true;
  return true;
}

// A real that converts as it stands; anything else is left to the full path.
bool FreeFormatRead::quick(Real& v) {
  InputUnit& u = unit_;
  if (repeat_left_ != 0 || finished_ || slash_ || hit_end_ || u.len_ - u.pos_ < QUICK_AHEAD) return false;
  const char* d = u.data_;
  const std::size_t p = quick_start();
  if (p == NO_QUICK || class_of(d[p]) != TOKEN) return false;
  Real x;
  const std::from_chars_result r = std::from_chars(d + p, d + u.len_, x);
  if (r.ec != std::errc() || r.ptr == d + u.len_ || !std::isfinite(x)) return false;
  const unsigned char k = class_of(*r.ptr);
  if (k == TOKEN || k == CR) return false;  // the value goes on (a D exponent, a typing error)
  v = x;
  u.pos_ = std::size_t(r.ptr - d);
  taken_ = true;
  comma_joins_ = true;
  return true;
}

void FreeFormatRead::fail(const char* what, std::string_view text, long line) {
  io_failure(unit_.unit(), unit_.name(), line, what, excerpt(text));
}

void FreeFormatRead::fail_end() { io_failure(unit_.unit(), unit_.name(), unit_.last_line(), "end of file during read"); }

// Skips blanks and line ends up to the next item of the read. A comma right
// after a value is that value's separator, and so is a comma after the end
// of a record that began the read with nothing (blanks and record ends around
// a comma are part of the separator); any other comma stands for a null
// value. A token is left in `text` (valid until the unit is read again).
FreeFormatRead::Item FreeFormatRead::next_item(std::string_view& text) {
  InputUnit& u = unit_;
  for (;;) {
    if (u.pos_ >= u.len_ && !u.fill()) {
      if (eof_ok_ && !taken_) return Item::End;
      fail_end();
    }
    const char* d = u.data_;
    const std::size_t n = u.len_;
    const std::size_t p = skip_blanks(d, u.pos_, n);
    u.pos_ = p;
    if (p == n) continue;
    const unsigned char k = class_of(d[p]);
    if (k == NEWLINE) {
      u.pos_ = p + 1;
      ++u.line_;
      if (!taken_) comma_joins_ = true;
      continue;
    }
    if (k == COMMA) {
      u.pos_ = p + 1;
      taken_ = true;
      if (comma_joins_) {
        comma_joins_ = false;
        continue;
      }
      return Item::Null;
    }
    if (k == SLASH) {
      u.pos_ = p + 1;
      taken_ = true;
      return Item::Slash;
    }
    if (k == CR && u.peek() == '\n') {  // a carriage return before a line end belongs to the line end
      u.get();
      if (!taken_) comma_joins_ = true;
      continue;
    }
    break;
  }

  // A token: the characters up to the next separator.
  taken_ = true;
  comma_joins_ = true;
  const char* d = u.data_;
  const std::size_t n = u.len_;
  const std::size_t p = u.pos_;
  const std::size_t q = token_end(d, p, n);
  if (q < n && (class_of(d[q]) != CR || (q + 1 < n && d[q + 1] == '\n'))) {
    text = std::string_view(d + p, q - p);
    u.pos_ = q;
    return Item::Token;
  }
  // The token runs to the end of the buffer or holds a lone carriage return:
  // take it character by character.
  token_.clear();
  for (;;) {
    const int c = u.peek();
    if (c < 0) break;
    const unsigned char kc = CLASS[static_cast<unsigned char>(c)];
    if (kc != TOKEN && kc != CR) break;
    token_.push_back(char(c));
    u.get();
  }
  text = token_;
  return Item::Token;
}

// Converts the text of one value for an integer (iv) or a real (rv) variable;
// a text that is not a finite number of the variable's form ends the run,
// naming `whole` (the token the text comes from).
void FreeFormatRead::convert(std::string_view text, std::string_view whole, long line, Int* iv, Real* rv) {
  const Conversion c = iv != nullptr ? convert_integer(text, *iv) : convert_real(text, *rv, number_);
  if (c == Conversion::Ok) return;
  if (iv != nullptr) fail(c == Conversion::Invalid ? "expected an integer" : "integer out of range", whole, line);
  fail(c == Conversion::Invalid ? "expected a real number" : "real number out of range", whole, line);
}

// Takes the next value of the read into *iv or *rv: from a pending repeat,
// or from the next item of the records. Returns false, leaving the variable
// unchanged, for a null value, after a slash and at a tolerated end of file.
bool FreeFormatRead::take(Int* iv, Real* rv) {
  if (finished_ || slash_ || hit_end_) return false;
  if (repeat_left_ > 0) {
    --repeat_left_;
    if (repeat_null_) return false;
    const std::string_view whole(repeat_text_);
    convert(whole.substr(repeat_value_), whole, repeat_line_, iv, rv);
    return true;
  }
  std::string_view text;
  switch (next_item(text)) {
    case Item::Token:
      break;
    case Item::Null:
      return false;
    case Item::Slash:
      slash_ = true;
      return false;
    case Item::End:
      hit_end_ = true;
      return false;
  }
  // A plain value converts at once (an integer or real never holds a '*').
  if (iv != nullptr ? convert_integer(text, *iv) == Conversion::Ok : convert_real(text, *rv, number_) == Conversion::Ok)
    return true;
  const long line = unit_.line();
  const std::size_t star = text.find('*');
  if (star == std::string_view::npos) convert(text, text, line, iv, rv);  // ends the run
  // r*c supplies c r times, r* supplies r null values.
  Int count = 0;
  const std::string_view r = text.substr(0, star);
  if (r.empty() || r[0] == '+' || r[0] == '-' || convert_integer(r, count) != Conversion::Ok || count == 0)
    fail("invalid repeat count", text, line);
  repeat_left_ = count - 1;
  repeat_null_ = star + 1 == text.size();
  if (repeat_null_) return false;
  if (repeat_left_ > 0) {
    repeat_text_.assign(text);
    repeat_value_ = star + 1;
    repeat_line_ = line;
  }
  convert(text.substr(star + 1), text, line, iv, rv);
  return true;
}

bool FreeFormatRead::next(std::string& v) {
  if (finished_ || slash_ || hit_end_) return false;
  if (repeat_left_ > 0) fail("a repeat count does not apply to a word", repeat_text_, repeat_line_);
  InputUnit& u = unit_;
  for (;;) {
    const int c = u.peek();
    if (c < 0) {
      if (eof_ok_ && !taken_) {
        hit_end_ = true;
        return false;
      }
      fail_end();
    }
    if (c == ' ' || c == '\t') {
      u.get();
      continue;
    }
    if (c == '\n') {
      u.get();
      if (!taken_) comma_joins_ = true;
      continue;
    }
    if (c == ',') {
      u.get();
      taken_ = true;
      if (comma_joins_) {
        comma_joins_ = false;
        continue;
      }
      return false;
    }
    break;
  }
  taken_ = true;
  comma_joins_ = true;
  const long line = u.line();
  token_.clear();
  if (u.peek() == '\'') {
    u.get();
    for (;;) {
      const int c = u.peek();
      if (c < 0 || c == '\n') fail("a word begun by an apostrophe does not end on its line", "'" + token_, line);
      u.get();
      if (c == '\'') {
        if (u.peek() != '\'') break;
        u.get();
      }
      token_.push_back(char(c));
    }
    v = token_;
    return true;
  }
  for (;;) {
    const int c = u.peek();
    if (c < 0 || c == ' ' || c == '\t' || c == '\n' || c == ',') break;
    token_.push_back(char(c));
    u.get();
  }
  if (token_ == "/") {
    slash_ = true;
    return false;
  }
  v = token_;
  return true;
}

bool FreeFormatRead::record_ends() {
  InputUnit& u = unit_;
  for (;;) {
    const int c = u.peek();
    if (c == ' ' || c == '\t') {
      u.get();
      continue;
    }
    return c < 0 || c == '\n';
  }
}

// Ends the read: skips the rest of its last record, through the line end. A
// read that has taken nothing consumes one whole record.
void FreeFormatRead::finish() {
  if (finished_) return;
  finished_ = true;
  if (hit_end_) return;
  InputUnit& u = unit_;
  if (!taken_ && u.peek() < 0) {
    if (eof_ok_) {
      hit_end_ = true;
      return;
    }
    fail_end();
  }
  for (;;) {
    if (u.pos_ >= u.len_ && !u.fill()) return;
    const char* at = u.data_ + u.pos_;
    const void* end = std::memchr(at, '\n', u.len_ - u.pos_);
    if (end != nullptr) {
      u.pos_ = std::size_t(static_cast<const char*>(end) - u.data_) + 1;
      ++u.line_;
      return;
    }
    u.pos_ = u.len_;
  }
}

}  // namespace aqx2d
