// The field notation of the record layouts and its parse into a list of items.
#include "io/field_list.hpp"

#include <stdexcept>
#include <string>

namespace aqx2d {

namespace {

constexpr int MAX_REPEAT = 100000000;
// Deepest nesting of groups a field list may have; keeps the recursive parse,
// walk and release of a list within a small stack.
constexpr int MAX_NESTING = 32;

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

}  // namespace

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

}  // namespace aqx2d
