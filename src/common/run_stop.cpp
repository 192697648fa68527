// The message of an input/output failure and the stop that carries it.
#include "common/run_stop.hpp"

#include <utility>

namespace aqx2d {

namespace {

// Printable bytes as they are, others as \xNN.
std::string shown(std::string_view text) {
  static const char* const HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where plain char is signed, a byte from 0x80 up would be negative, and c >> 4 would index
    // before the start of HEX.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      // High four bits first, so a tab (0x09) comes out as \x09.
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

}  // namespace

void io_failure(int unit, const std::string& file, long line, const std::string& what, std::string_view text) {
  std::string message = "aqx2d: unit " + std::to_string(unit) + " (" + shown(file) + ")";
  if (line > 0) message += " line " + std::to_string(line);
  message += ": " + shown(what);
  if (!text.empty()) {
    message += ", found \"";
    message += shown(text);
    message += "\"";
  }
  throw RunStop{2, std::move(message)};
}

std::string excerpt(std::string_view text) {
  constexpr std::size_t LIMIT = 120;
  std::string out;
  for (const char c : text) {
    if (c == '\r') continue;
    // Tested after the carriage-return skip and before the append: exactly 120 kept characters
    // stay whole, and only a 121st brings the dots, making 123 in all.
    if (out.size() == LIMIT) {
      out += "...";
      break;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace aqx2d
