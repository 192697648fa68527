// The formatted write: the walk of a field list over the values of one write,
// producing the records it lays out on an output unit or into a string.
#include "io/formatted_write.hpp"

#include <stdexcept>
#include <string>

#include "io/field_rendering.hpp"

namespace aqx2d {

namespace {

[[noreturn]] void wrong_kind(const char* field) {
  throw std::logic_error(std::string("a value of the wrong kind for an ") + field + " field");
}

// Receives each finished record (without its line end).
struct RecordSink {
  void (*put)(void* context, std::string& record) = nullptr;
  void* context = nullptr;
};

// Holds the state of one write, so each write needs a fresh one. The position in the values, the
// scale factor and the owed blanks all carry across nested groups and reversions.
class Walker {
 public:
  Walker(std::string& record, RecordSink sink, const ValueSource& values)
      : record_(record), sink_(sink), values_(values) {}

  // The whole write: begins the first record, walks, reverts while values
  // remain, ends the last record.
  void run(const FieldList& list) {
    // A write that threw midway leaves a partial record in the reused buffer.
    record_.clear();
    const auto& items = list.items();
    // The first walk happens even without values, so literal text ahead of the first data field is
    // still written.
    bool going = walk(items, 0);
    // Reversion needs both a list walked to its end and values left. With I5,I5 and five values
    // the records take 2, 2 and 1; with four values the loop stops after the second, and no blank
    // record follows.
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
    // Blanks still owed are dropped, so I5,3X gives a record of 5 characters, not 8.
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
          // Stays in force for later groups and reversions until another scale item. For 1234.0 in
          // E10.3, scale 0 gives " 0.123E+04" and scale 1 gives " 1.234E+03".
          scale_ = item.scale;
          break;
        case FieldItem::Kind::Group:
          for (int r = 0; r < item.repeat; ++r) {
            // Running out of values must end every enclosing level, or text after the group would
            // still be written.
            if (!walk(item.items, 0)) return false;
          }
          break;
        default:
          for (int r = 0; r < item.repeat; ++r) {
            // Tested before the blanks are settled: I3,2X,I3 with one value ends at column 3.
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
        // Kinds are never converted, so an integer given to an F or E field throws too. Records
        // already ended by this write have gone to the sink by then.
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
        // Width 0 takes the value's own length, neither padded nor cut.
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

// The source only points into the caller's list, so it must not be kept beyond the call that
// received it.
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

void write_record(OutputUnit& unit, const FieldList& list, const ValueSource& values) {
  // The record is built in the unit's own buffer, so producing a value must not itself write to
  // the same unit.
  Walker walker(unit.record_buffer(), RecordSink{put_into_unit, &unit}, values);
  walker.run(list);
}

void write_record(OutputUnit& unit, const FieldList& list, std::initializer_list<Value> values) {
  write_record(unit, list, source_of(values));
}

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
