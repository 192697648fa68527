// The field-list parser, the single-field renderings and the formatted write.
#include "io/field_list.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace aqx2d {

namespace {

// Widest field, and most decimals, a field list may ask for. Keeps every
// rendering inside a fixed stack buffer.
constexpr int MAX_FIELD_WIDTH = 400;
constexpr int MAX_REPEAT = 100000000;
// Deepest nesting of groups a field list may have; keeps the recursive parse,
// walk and release of a list within a small stack.
constexpr int MAX_NESTING = 32;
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

[[noreturn]] void wrong_kind(const char* field) {
  throw std::logic_error(std::string("a value of the wrong kind for an ") + field + " field");
}

// ---------------------------------------------------------------------------
// Parser of the field notation.

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::vector<FieldItem> parse_all() {
    std::vector<FieldItem> items = parse_items(false);
    if (p_ != s_.size()) fail("unexpected text");
    return items;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::invalid_argument(std::string("field list \"") + std::string(s_) + "\": " + what + " at column " +
                                std::to_string(p_ + 1));
  }
  bool at_end() const { return p_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[p_]; }
  static char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  void skip_blanks() {
    while (!at_end() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  // An unsigned decimal number; fails when there is none.
  int number(int limit) {
    if (!is_digit(peek())) fail("expected a number");
    long v = 0;
    while (is_digit(peek())) {
      v = v * 10 + (s_[p_] - '0');
      if (v > limit) fail("number too large");
      ++p_;
    }
    return int(v);
  }

  // The items up to the closing parenthesis of a group (consumed) or, at the
  // top, up to the end of the text.
  std::vector<FieldItem> parse_items(bool nested) {
    std::vector<FieldItem> items;
    bool after_comma = false;     // a comma was the last thing seen
    bool need_separator = false;  // an item that needs a comma or slash after it was last
    for (;;) {
      skip_blanks();
      if (at_end() || peek() == ')') {
        if (after_comma) fail("an item is missing after the comma");
        if (nested) {
          if (at_end()) fail("missing closing parenthesis");
          if (items.empty()) fail("empty group");
          ++p_;
        }
        return items;
      }
      const char c = peek();
      if (c == ',') {
        if (after_comma || items.empty()) fail("an item is missing before the comma");
        ++p_;
        after_comma = true;
        need_separator = false;
        continue;
      }
      if (c == '/') {
        ++p_;
        FieldItem slash;
        slash.kind = FieldItem::Kind::Slash;
        items.push_back(std::move(slash));
        after_comma = false;
        need_separator = false;
        continue;
      }
      if (need_separator) fail("expected a comma");
      items.push_back(parse_item());
      after_comma = false;
      // A scale item may be followed directly by its field (1PE15.6).
      need_separator = items.back().kind != FieldItem::Kind::Scale;
    }
  }

  // The items of a group whose opening parenthesis has just been passed.
  std::vector<FieldItem> group_items() {
    if (++depth_ > MAX_NESTING) fail("groups nested too deeply");
    std::vector<FieldItem> items = parse_items(true);
    --depth_;
    return items;
  }

  FieldItem parse_item() {
    FieldItem item;
    const char c = peek();
    if (c == '"' || c == '\'') {
      item.kind = FieldItem::Kind::Text;
      item.text = quoted(c);
      return item;
    }
    if (c == '(') {
      ++p_;
      item.kind = FieldItem::Kind::Group;
      item.items = group_items();
      return item;
    }
    if (is_digit(c) || c == '-' || c == '+') {
      bool negative = false;
      bool signed_number = false;
      if (c == '-' || c == '+') {
        negative = c == '-';
        signed_number = true;
        ++p_;
        skip_blanks();
      }
      const int n = number(MAX_REPEAT);
      skip_blanks();
      const char k = upper(peek());
      if (k == 'P') {
        ++p_;
        item.kind = FieldItem::Kind::Scale;
        item.scale = negative ? -n : n;
        return item;
      }
      if (signed_number) fail("a sign stands only before a scale factor");
      if (n < 1) fail("a count must be at least 1");
      if (k == 'X') {
        ++p_;
        if (n > MAX_FIELD_WIDTH) fail("blank count too large");
        item.kind = FieldItem::Kind::Skip;
        item.width = n;
        return item;
      }
      if (k == '(') {
        ++p_;
        item.kind = FieldItem::Kind::Group;
        item.repeat = n;
        item.items = group_items();
        return item;
      }
      item = data_field();
      item.repeat = n;
      return item;
    }
    return data_field();
  }

  FieldItem data_field() {
    FieldItem item;
    const char k = upper(peek());
    ++p_;
    switch (k) {
      case 'I':
        item.kind = FieldItem::Kind::Integer;
        item.width = number(MAX_FIELD_WIDTH);
        break;
      case 'F':
      case 'E':
        item.kind = k == 'F' ? FieldItem::Kind::Fixed : FieldItem::Kind::Exponent;
        item.width = number(MAX_FIELD_WIDTH);
        if (peek() != '.') fail("expected the decimals after a point");
        ++p_;
        item.decimals = number(MAX_FIELD_WIDTH);
        break;
      case 'A':
        item.kind = FieldItem::Kind::Chars;
        item.width = is_digit(peek()) ? number(MAX_FIELD_WIDTH) : 0;  // A alone: the value's length
        return item;
      default:
        --p_;
        fail("unknown item");
    }
    if (item.width < 1) fail("a field width must be at least 1");
    return item;
  }

  // A literal text; a doubled quote inside stands for one quote.
  std::string quoted(char quote) {
    std::string text;
    ++p_;
    for (;;) {
      if (at_end()) fail("unterminated literal text");
      const char c = s_[p_++];
      if (c == quote) {
        if (peek() == quote) {
          text.push_back(quote);
          ++p_;
          continue;
        }
        return text;
      }
      text.push_back(c);
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;  // groups open at the current position
};

// Position just after the parenthesis that closes the one at `open`, or npos;
// literal texts are skipped.
std::size_t matching_close(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t p = open; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '"' || c == '\'') {
      const std::size_t end = s.find(c, p + 1);
      if (end == std::string_view::npos) return std::string_view::npos;
      p = end;  // a doubled quote is two adjacent literals here, which is the same skip
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return p + 1;
    }
  }
  return std::string_view::npos;
}

bool holds_data(const std::vector<FieldItem>& items, std::size_t from) {
  for (std::size_t i = from; i < items.size(); ++i) {
    switch (items[i].kind) {
      case FieldItem::Kind::Integer:
      case FieldItem::Kind::Fixed:
      case FieldItem::Kind::Exponent:
      case FieldItem::Kind::Chars:
        return true;
      case FieldItem::Kind::Group:
        if (holds_data(items[i].items, 0)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The walk of a field list over a value source.

// Receives each finished record (without its line end).
struct RecordSink {
  void (*put)(void* context, std::string& record) = nullptr;
  void* context = nullptr;
};

class Walker {
 public:
  Walker(std::string& record, RecordSink sink, const ValueSource& values)
      : record_(record), sink_(sink), values_(values) {}

  // The whole write: begins the first record, walks, reverts while values
  // remain, ends the last record.
  void run(const FieldList& list) {
    record_.clear();
    const auto& items = list.items();
    bool going = walk(items, 0);
    while (going && next_ < values_.count) {
      if (!list.reversion_has_data()) break;  // no field would ever take the values left
      end_record();
      const int from = list.reversion_group();
      going = walk(items, from < 0 ? 0 : std::size_t(from));
    }
    end_record();
  }

 private:
  void end_record() {
    pending_ = 0;
    sink_.put(sink_.context, record_);
    record_.clear();
  }
  void settle_blanks() {
    if (pending_ > 0) {
      record_.append(std::size_t(pending_), ' ');
      pending_ = 0;
    }
  }

  // Walks items[from..]; false when the values ran out at a data field.
  bool walk(const std::vector<FieldItem>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size(); ++i) {
      const FieldItem& item = items[i];
      switch (item.kind) {
        case FieldItem::Kind::Text:
          settle_blanks();
          record_.append(item.text);
          break;
        case FieldItem::Kind::Skip:
          pending_ += item.width;  // a position: blanks only if something follows
          break;
        case FieldItem::Kind::Slash:
          end_record();
          break;
        case FieldItem::Kind::Scale:
          scale_ = item.scale;
          break;
        case FieldItem::Kind::Group:
          for (int r = 0; r < item.repeat; ++r) {
            if (!walk(item.items, 0)) return false;
          }
          break;
        default:
          for (int r = 0; r < item.repeat; ++r) {
            if (next_ >= values_.count) return false;
            const Value v = values_.at(values_.context, next_++);
            settle_blanks();
            put_value(item, v);
          }
          break;
      }
    }
    return true;
  }

  void put_value(const FieldItem& item, const Value& v) {
    switch (item.kind) {
      case FieldItem::Kind::Integer:
        if (v.kind != Value::Kind::Integer) wrong_kind("I");
        put_integer(record_, v.i, item.width);
        break;
      case FieldItem::Kind::Fixed:
        if (v.kind != Value::Kind::Real) wrong_kind("F");
        put_fixed(record_, v.r, item.width, item.decimals);
        break;
      case FieldItem::Kind::Exponent:
        if (v.kind != Value::Kind::Real) wrong_kind("E");
        put_exponent(record_, v.r, item.width, item.decimals, scale_);
        break;
      default:
        if (v.kind != Value::Kind::Text) wrong_kind("A");
        put_chars(record_, v.s, item.width == 0 ? int(v.s.size()) : item.width);
        break;
    }
  }

  std::string& record_;
  RecordSink sink_;
  const ValueSource& values_;
  std::size_t next_ = 0;
  int scale_ = 0;
  int pending_ = 0;
};

ValueSource source_of(std::initializer_list<Value> values) {
  ValueSource src;
  src.count = values.size();
  src.context = values.begin();
  src.at = [](const void* c, std::size_t k) -> Value { return static_cast<const Value*>(c)[k]; };
  return src;
}

void put_into_unit(void* context, std::string& record) { static_cast<OutputUnit*>(context)->put_record(record); }

void put_into_string(void* context, std::string& record) {
  std::string& out = *static_cast<std::string*>(context);
  out.append(record);
  out.push_back('\n');
}

}  // namespace

// ---------------------------------------------------------------------------

// Parses the notation once; the outer parentheses, when the whole text is
// enclosed in one pair, are dropped. Leaves the reversion point for the walk.
FieldList::FieldList(std::string_view notation) {
  std::string_view s = notation;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '(' && matching_close(s, 0) == s.size()) {
    s = s.substr(1, s.size() - 2);
  }
  items_ = Parser(s).parse_all();
  for (std::size_t i = items_.size(); i-- > 0;) {
    if (items_[i].kind == FieldItem::Kind::Group) {
      reversion_ = int(i);
      break;
    }
  }
  reversion_has_data_ = holds_data(items_, reversion_ < 0 ? 0 : std::size_t(reversion_));
}

// Iw: the integer right-justified, asterisks when it does not fit.
void put_integer(std::string& out, std::int64_t value, int width) {
  check_width(width, 0);
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, value);
  const int len = int(r.ptr - text);
  if (len > width) return put_asterisks(out, width);
  put_justified(out, text, len, width);
}

// Fw.d: rounded to d decimals (to nearest, ties to even, from the exact
// binary value); the sign of any negative value, -0.0 included, is kept; the
// zero before the point goes only when the field is too narrow for it.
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

// Ew.d under scale factor k: k <= 0 gives 0.[-k zeros][d+k digits], k > 0
// gives k digits, the point and d-k+1 digits; then E, sign and two exponent
// digits, or sign and three digits without the letter. The leading zero of
// the k <= 0 form goes only when the field is one column short.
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

// Aw: the first w characters, or the value right-justified when shorter.
void put_chars(std::string& out, std::string_view value, int width) {
  if (width < 0) throw std::invalid_argument("negative field width");
  if (value.size() >= std::size_t(width)) {
    out.append(value.substr(0, std::size_t(width)));
  } else {
    put_justified(out, value.data(), int(value.size()), width);
  }
}

// The formatted write onto a unit, through the unit's record buffer.
void write_record(OutputUnit& unit, const FieldList& list, const ValueSource& values) {
  Walker walker(unit.record_buffer(), RecordSink{put_into_unit, &unit}, values);
  walker.run(list);
}

void write_record(OutputUnit& unit, const FieldList& list, std::initializer_list<Value> values) {
  write_record(unit, list, source_of(values));
}

// The formatted write into a string, each record followed by '\n'.
std::string format_records(const FieldList& list, const ValueSource& values) {
  std::string out;
  std::string record;
  Walker walker(record, RecordSink{put_into_string, &out}, values);
  walker.run(list);
  return out;
}

std::string format_records(const FieldList& list, std::initializer_list<Value> values) {
  return format_records(list, source_of(values));
}

}  // namespace aqx2d
