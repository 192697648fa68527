// The formatted write: one call lays the values out by a field list and puts
// the records it produces on an output unit. Every record of every file goes
// through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/types.hpp"
#include "io/field_list.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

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

// Walks the field list over the values and writes the records it produces to
// the unit. The records are built in the unit's own record buffer, so steady
// use allocates nothing. A data field given a value of the wrong kind throws
// std::logic_error.
void write_record(OutputUnit& unit, const FieldList& list, std::initializer_list<Value> values = {});
void write_record(OutputUnit& unit, const FieldList& list, const ValueSource& values);

// The same walk into a string, every record followed by '\n'.
std::string format_records(const FieldList& list, std::initializer_list<Value> values = {});
std::string format_records(const FieldList& list, const ValueSource& values);

// One write of `count` values taken from value_at(k), k = 0..count-1.
template <class F>
void write_sequence(OutputUnit& unit, const FieldList& list, std::size_t count, const F& value_at) {
  ValueSource src;
  src.count = count;
  src.context = &value_at;
  src.at = [](const void* c, std::size_t k) -> Value { return (*static_cast<const F*>(c))(k); };
  write_record(unit, list, src);
}

}  // namespace aqx2d
