// Text records, output side: the stop of a run, field lists, the formatted
// write and the output units. Every record of every file is written here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/model.hpp"

namespace aqx2d {

// The one stop of a run: thrown by any routine that ends the run, caught by
// the entry, which closes the units. status 0: planned end; 1: model error;
// 2: input/output failure. `message` is the line for stderr (empty for a
// planned end).
struct RunStop {
  int status = 0;
  std::string message;
};

// Throws RunStop{2, "aqx2d: unit U (FILE) line L: WHAT, found \"TEXT\""}.
// line <= 0 and empty text leave those parts out.
[[noreturn]] void io_failure(int unit, const std::string& file, long line, const std::string& what,
                             std::string_view text = {});

// ---------------------------------------------------------------------------
// Field lists

// One item of a parsed field list.
struct FieldItem {
  enum class Kind : std::uint8_t { Text, Skip, Slash, Scale, Integer, Fixed, Exponent, Chars, Group };
  Kind kind = Kind::Text;
  int repeat = 1;      // repeat count of a data field or a group
  int width = 0;       // w of Iw, Fw.d, Ew.d, Aw, wX
  int decimals = 0;    // d of Fw.d, Ew.d
  int scale = 0;       // the factor of a scale item (1 for 1P)
  std::string text;    // literal text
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

// One value of a formatted write.
struct Value {
  enum class Kind : std::uint8_t { Integer, Real, Text };
  Kind kind;
  std::int64_t i = 0;
  double r = 0.0;
  std::string_view s;
  Value(Int v) : kind(Kind::Integer), i(v) {}
  Value(std::int64_t v) : kind(Kind::Integer), i(v) {}
  Value(double v) : kind(Kind::Real), r(v) {}
  Value(float v) : kind(Kind::Real), r(double(v)) {}
  Value(std::string_view v) : kind(Kind::Text), s(v) {}
  Value(const std::string& v) : kind(Kind::Text), s(v) {}  // the string must outlive the write
  Value(const char* v) : kind(Kind::Text), s(v) {}
};

// Values produced on demand, so that a write of a whole array builds no list.
struct ValueSource {
  std::size_t count = 0;
  Value (*at)(const void* context, std::size_t k) = nullptr;  // k = 0..count-1
  const void* context = nullptr;
};

// ---------------------------------------------------------------------------
// Output units

class OutputGroup;

// A sequential text file written record by record, buffered. Every failure to
// create or write the file ends the run as an input/output failure naming the
// unit and the file. Records end with a line feed. A unit may belong to an
// OutputGroup, which then does all its writing.
class OutputUnit {
 public:
  OutputUnit() = default;
  ~OutputUnit();
  OutputUnit(const OutputUnit&) = delete;
  OutputUnit& operator=(const OutputUnit&) = delete;

  // Creates (or empties) the file now.
  void open(int unit, const std::string& name);
  // Names the file but creates it only at the first record (unit 4 without a name).
  void open_at_first_record(int unit, const std::string& name);
  // Keeps the records in memory (tests).
  void open_in_memory(int unit);

  bool is_open() const { return state_ != State::Closed; }
  int unit() const { return unit_; }
  const std::string& name() const { return name_; }

  // Appends one whole record (the text without its line end).
  void put_record(std::string_view text);
  void flush();
  void close();
  // The records written so far, with their line ends (in-memory units only).
  const std::string& memory() const { return buffer_; }
  // The unit's own record buffer, reused by the formatted write so that a
  // record costs no allocation in steady use.
  std::string& record_buffer() { return record_; }

 private:
  friend class OutputGroup;
  void create_file();
  void drain();
  // Writes the first `bytes` of the buffer to the file and takes them out of
  // the buffer; returns 0, or the error of a write that failed (the bytes
  // written before it are taken out all the same).
  int write_buffer(std::size_t bytes);
  // Cuts the file back to its first `end` bytes when it holds more (regular files only).
  void cut_back(std::int64_t end);
  std::int64_t put_so_far() const { return written_ + std::int64_t(buffer_.size()); }
  enum class State { Closed, Pending, File, Memory };
  State state_ = State::Closed;
  int unit_ = 0;
  std::string name_;
  int fd_ = -1;
  bool failed_ = false;  // a write failed: the rest of the buffer is dropped
  bool regular_ = false;  // a regular file, which can be cut back
  std::string buffer_;    // the records put and not yet in the file
  std::string record_;
  OutputGroup* group_ = nullptr;
  std::int64_t written_ = 0;      // bytes in the file
  std::int64_t record_end_ = 0;   // end of the last whole record in the file
};

// The output units of one run, kept in step with each other. When one unit's
// buffer is full, every unit writes its buffer, the smallest first. When a
// write fails, every file, the failing one included, is cut back to the end
// of the latest step that all of them hold whole (the group remembers where
// each file's records of the last STEP_HISTORY steps end), and the run ends
// with a message that names the failing unit and file and says after which
// step the files end. Before the first step is marked, each file keeps its
// whole records.
class OutputGroup {
 public:
  OutputGroup() = default;
  OutputGroup(const OutputGroup&) = delete;
  OutputGroup& operator=(const OutputGroup&) = delete;

  static constexpr int MAX_UNITS = 16;
  static constexpr int STEP_HISTORY = 2048;  // more steps than one buffer of any unit holds
  // Takes the unit into the group (at most MAX_UNITS units).
  void add(OutputUnit& unit);
  // The records put so far complete step `step` (0: the start-up records;
  // -1: the steady-state step). The first mark writes every buffer at once,
  // so that a step all files hold exists from then on.
  void mark_step(Int step);
  // Writes every unit's buffer to its file.
  void drain();

 private:
  friend class OutputUnit;
  [[noreturn]] void fail(OutputUnit& failing, int error);
  std::array<OutputUnit*, MAX_UNITS> units_{};
  int count_ = 0;
  bool failed_ = false;
  // The marked steps, newest at marks_ - 1 (modulo STEP_HISTORY), and where
  // each unit's records of each of them end.
  std::int64_t marks_ = 0;
  std::array<Int, STEP_HISTORY> step_{};
  std::array<std::array<std::int64_t, MAX_UNITS>, STEP_HISTORY> step_end_{};
  // A step that every file held at a drain of them all, and where it ends in each.
  bool kept_ = false;
  Int kept_step_ = 0;
  std::array<std::int64_t, MAX_UNITS> kept_end_{};
};

// The formatted write: walks the field list over the values and writes the
// records it produces to the unit. The records are built in the unit's own
// record buffer, so steady use allocates nothing. A data field given a value
// of the wrong kind throws std::logic_error.
void write_record(OutputUnit& unit, const FieldList& list, std::initializer_list<Value> values = {});
void write_record(OutputUnit& unit, const FieldList& list, const ValueSource& values);

// The same walk into a string, every record followed by '\n' (tests, and the
// writer's core).
std::string format_records(const FieldList& list, std::initializer_list<Value> values = {});
std::string format_records(const FieldList& list, const ValueSource& values);

// A source over an indexable callable: value_at(k) for k = 0..count-1.
template <class F>
void write_sequence(OutputUnit& unit, const FieldList& list, std::size_t count, const F& value_at) {
  ValueSource src;
  src.count = count;
  src.context = &value_at;
  src.at = [](const void* c, std::size_t k) -> Value { return (*static_cast<const F*>(c))(k); };
  write_record(unit, list, src);
}

// Single-field renderings, exposed for tests and benchmarks. Each appends the
// field's w characters to `out`.
void put_integer(std::string& out, std::int64_t value, int width);
void put_fixed(std::string& out, double value, int width, int decimals);
void put_exponent(std::string& out, double value, int width, int decimals, int scale);
void put_chars(std::string& out, std::string_view value, int width);

}  // namespace aqx2d
