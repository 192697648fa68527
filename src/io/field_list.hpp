// The field notation of the record layouts: a list of items parsed once from
// its text, then walked by the formatted write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aqx2d {

// Widest field, and most decimals, a field list may ask for; keeps every
// rendering inside a fixed stack buffer.
constexpr int MAX_FIELD_WIDTH = 400;

// One item of a parsed field list.
struct FieldItem {
  enum class Kind : std::uint8_t { Text, Skip, Slash, Scale, Integer, Fixed, Exponent, Chars, Group };
  Kind kind = Kind::Text;
  int repeat = 1;                // repeat count of a data field or a group
  int width = 0;                 // w of Iw, Fw.d, Ew.d, Aw, wX
  int decimals = 0;              // d of Fw.d, Ew.d
  int scale = 0;                 // the factor of a scale item (1 for 1P)
  std::string text;              // literal text
  std::vector<FieldItem> items;  // the items of a group
};

// A field list in the notation of the record layouts, parsed once:
// literal texts in double quotes, wX, /, 1P, Iw, Fw.d, Ew.d, Aw, repeat
// counts and nested groups n(...), separated by commas (a slash needs no
// comma around it). The list may or may not carry its outer parentheses.
// Throws std::invalid_argument on a malformed list.
class FieldList {
 public:
  explicit FieldList(std::string_view notation);
  const std::vector<FieldItem>& items() const { return items_; }
  // Index into items() of the last group standing directly in the list, or -1.
  int reversion_group() const { return reversion_; }
  // Whether the part of the list a reversion walks (from the reversion group,
  // or the whole list) holds a data field; without one, leftover values are
  // dropped instead of looping.
  bool reversion_has_data() const { return reversion_has_data_; }

 private:
  std::vector<FieldItem> items_;
  int reversion_ = -1;
  bool reversion_has_data_ = false;
};

}  // namespace aqx2d
