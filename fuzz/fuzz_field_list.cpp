// Fuzz target of the field-list writer. The input is a field list (up to the
// first NUL byte) and a list of values. A malformed list must be refused with
// std::invalid_argument; an accepted one is written over the values, into a
// string and onto an in-memory unit, which must agree (a value of the wrong
// kind for its field is refused with std::logic_error). Every value is also
// rendered alone as Iw, Fw.d and Ew.d: the field must hold exactly w
// characters and, unless it is all asterisks, read back as the value to within
// the rounding its digits allow.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/field_rendering.hpp"
#include "io/formatted_write.hpp"

namespace {

using aqx2d::FieldItem;
using aqx2d::FieldList;
using aqx2d::Value;

// Characters one walk of the items can write, at most (saturating).
double walk_cost(const std::vector<FieldItem>& items) {
  double cost = 0.0;
  for (const FieldItem& item : items) {
    switch (item.kind) {
      case FieldItem::Kind::Text:
        cost += double(item.text.size());
        break;
      case FieldItem::Kind::Group:
        cost += double(item.repeat) * (walk_cost(item.items) + 1.0);
        break;
      case FieldItem::Kind::Chars:
        cost += double(item.repeat) * double(item.width == 0 ? 64 : item.width);
        break;
      default:
        cost += double(item.repeat) * double(item.width + 1);
        break;
    }
    if (cost > 1e12) return 1e12;
  }
  return cost;
}

struct Values {
  std::vector<std::string> texts;  // owners of the text values
  std::vector<Value> values;
};

Values values_from(const std::uint8_t* p, std::size_t n) {
  Values v;
  v.texts.reserve(64);
  while (n > 0 && v.values.size() < 64) {
    const std::uint8_t kind = *p++ % 3;
    --n;
    if (kind == 2) {
      const std::size_t len = n == 0 ? 0 : std::min<std::size_t>(*p % 40, n - 1);
      if (n > 0) ++p, --n;
      v.texts.emplace_back(reinterpret_cast<const char*>(p), len);
      v.values.emplace_back(std::string_view(v.texts.back()));
      p += len;
      n -= len;
      continue;
    }
    std::uint64_t bits = 0;
    const std::size_t take = std::min<std::size_t>(8, n);
    std::memcpy(&bits, p, take);
    p += take;
    n -= take;
    if (kind == 0) {
      v.values.emplace_back(std::int64_t(bits));
    } else {
      double r;
      std::memcpy(&r, &bits, sizeof r);
      v.values.emplace_back(r);
    }
  }
  return v;
}

bool all_asterisks(const std::string& s) { return s.find_first_not_of('*') == std::string::npos; }

// The number an E or F field shows; an exponent of three digits stands
// without its letter (1.234-100). Read in extended precision, so that a
// rounding beyond the largest double (2.+308) still reads as a number.
long double read_back(std::string s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (s.compare(first, std::string::npos, ".") == 0) return 0.0L;  // F fields of a zero too narrow for its digit
  if (s.compare(first, std::string::npos, "-.") == 0) return -0.0L;
  for (std::size_t i = s.size(); i-- > 1;) {
    if ((s[i] == '+' || s[i] == '-') && ((s[i - 1] >= '0' && s[i - 1] <= '9') || s[i - 1] == '.')) {
      s.insert(i, 1, 'E');
      break;
    }
    if (s[i] == 'E') break;
  }
  char* end = nullptr;
  const long double v = std::strtold(s.c_str(), &end);
  while (*end == ' ') ++end;
  if (*end != '\0') __builtin_trap();  // the field is not a number
  return v;
}

void check_single_fields(const Value& v, std::uint8_t shape) {
  const int width = 1 + shape % 48;
  const int decimals = (shape / 48) % 8 + (width > 8 ? width - 8 : 0) * ((shape & 1) != 0);
  std::string out;
  if (v.kind == Value::Kind::Integer) {
    aqx2d::put_integer(out, v.i, width);
    if (int(out.size()) != width) __builtin_trap();
    if (!all_asterisks(out)) {
      if (std::strtoll(out.c_str(), nullptr, 10) != v.i) __builtin_trap();
    } else if (std::to_string(v.i).size() <= std::size_t(width)) {
      __builtin_trap();  // it would have fitted
    }
    return;
  }
  if (v.kind != Value::Kind::Real) return;
  const double x = v.r;
  aqx2d::put_fixed(out, x, width, decimals);
  if (int(out.size()) != width) __builtin_trap();
  if (std::isfinite(x) && !all_asterisks(out)) {
    const long double back = read_back(out);
    const long double tolerance = 0.5L * std::pow(10.0L, -decimals) * (1.0L + 1e-12L) + std::fabs(x) * 0x1p-51L;
    if (!(std::fabs(back - x) <= tolerance)) __builtin_trap();
  }
  for (int scale = 0; scale <= 1; ++scale) {
    out.clear();
    aqx2d::put_exponent(out, x, width, decimals, scale);
    if (int(out.size()) != width) __builtin_trap();
    if (std::isfinite(x) && x != 0.0 && !all_asterisks(out)) {
      const long double back = read_back(out);
      const int digits = scale == 0 ? decimals : decimals + 1;
      const long double spacing = std::pow(10.0L, std::floor(std::log10(std::fabs((long double)x))) - digits + 1);
      const long double tolerance = 0.5L * spacing * (1.0L + 1e-9L) + std::fabs(x) * 0x1p-51L;
      if (!(std::fabs(back - x) <= tolerance)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const void* nul = std::memchr(data, 0, size);
  const std::size_t notation_size = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - data) : size;
  const std::string notation(reinterpret_cast<const char*>(data), notation_size);
  const std::size_t rest = nul ? size - notation_size - 1 : 0;
  const std::uint8_t* rest_data = data + (size - rest);
  Values v = values_from(rest_data, rest);

  for (std::size_t k = 0; k < v.values.size(); ++k) check_single_fields(v.values[k], rest_data[k % (rest ? rest : 1)]);

  try {
    const FieldList list(notation);
    // Lists whose output would be huge are valid but too slow to write here.
    if (double(v.values.size() + 1) * walk_cost(list.items()) > 2e6) return 0;
    std::string text;
    bool refused = false;
    try {
      aqx2d::ValueSource src;
      src.count = v.values.size();
      src.context = v.values.data();
      src.at = [](const void* c, std::size_t k) -> Value { return static_cast<const Value*>(c)[k]; };
      text = aqx2d::format_records(list, src);
      aqx2d::OutputUnit unit;
      unit.open_in_memory(6);
      aqx2d::write_record(unit, list, src);
      if (unit.memory() != text) __builtin_trap();
    } catch (const std::invalid_argument&) {
      __builtin_trap();  // an accepted list must be writable
    } catch (const std::logic_error&) {
      refused = true;  // a value of the wrong kind
    }
    (void)refused;
  } catch (const std::invalid_argument&) {
    // A malformed list, refused as it should be.
  }
  return 0;
}
