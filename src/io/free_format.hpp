// The free-format read: every value the system reads from its model files
// comes through here, so every input error message comes from one place.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/types.hpp"
#include "io/input_unit.hpp"

namespace aqx2d {

// One free-format read: begins at the start of the next record, takes values
// one by one, and on `finish` skips the rest of its last record. A value may be
// null (the variable keeps its value) and a slash ends the read early.
// Values that are not finite numbers of the free-format form end the run as
// input errors naming the unit, file, line and text.
class FreeFormatRead {
 public:
  explicit FreeFormatRead(InputUnit& unit);
  ~FreeFormatRead() = default;

  // Reads the next value into v; returns false when the value was null or the
  // read was ended by a slash (v unchanged). End of file ends the run with an
  // end-of-file error, unless allow_end_before_first_value() was called and
  // nothing of the read has been taken yet, in which case `hit_end()` turns
  // true and v is unchanged.
  bool next(Int& v);
  bool next(Real& v);
  // Reads the next value as a word into v: the characters up to a blank, a
  // comma or the line end (a slash inside a word belongs to it; a slash alone
  // ends the read), or the characters between apostrophes, two apostrophes
  // standing for one. Null values, the slash and the end of file behave as
  // for numbers; a repeat count does not apply to words.
  bool next(std::string& v);
  // Skips the blanks of the current record; true when the record ends there
  // (its line end or the end of the file), before any further value.
  bool record_ends();
  // Ends the read: skips the rest of the current record. A read of zero
  // values still consumes one record.
  void finish();

  // For the boundary series: an end of file met before the first value is
  // reported by hit_end() instead of ending the run.
  void allow_end_before_first_value() { eof_ok_ = true; }
  bool hit_end() const { return hit_end_; }

 private:
  enum class Item { Token, Null, Slash, End };
  // Moves to the next item of the read; for a token, leaves its text in `text`.
  Item next_item(std::string_view& text);
  // Takes the next value for an integer (iv) or a real (rv) variable.
  bool take(Int* iv, Real* rv);
  // The common case in one pass: blanks, then a plain value inside the buffer
  // ended by a blank, comma, slash or line feed. False (nothing taken) otherwise.
  bool quick(Int& v);
  bool quick(Real& v);
  std::size_t quick_start();
  // Converts `text` into *iv or *rv; an invalid value ends the run, naming `whole`.
  void convert(std::string_view text, std::string_view whole, long line, Int* iv, Real* rv);
  [[noreturn]] void fail(const char* what, std::string_view text, long line);
  [[noreturn]] void fail_end();

  InputUnit& unit_;
  Int repeat_left_ = 0;          // values an r*c or r* form still supplies
  bool repeat_null_ = false;     // the pending repeat is r* (nulls)
  std::string repeat_text_;      // the whole r*c token
  std::size_t repeat_value_ = 0; // where c starts in repeat_text_
  long repeat_line_ = 0;
  bool slash_ = false;
  bool taken_ = false;           // a value or a separator of this read has been taken
  bool comma_joins_ = false;     // a separator is open that a comma joins: after a value, or after the
                                 // end of a record before anything of the read was taken
  bool eof_ok_ = false;
  bool hit_end_ = false;
  bool finished_ = false;
  std::string token_;            // a token that does not lie whole in the unit's buffer
  std::string number_;           // a real rewritten for the conversion (D exponent, + sign)
};

// One free-format read of a few scalars: read_free(unit, a, b, c) reads a, b
// and c (Int or Real) in one read and skips the rest of its last record.
template <class... T>
void read_free(InputUnit& unit, T&... v) {
  FreeFormatRead r(unit);
  (r.next(v), ...);
  r.finish();
}

}  // namespace aqx2d
