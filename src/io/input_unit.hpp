// Input units: sequential text files read forward through a fixed buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace aqx2d {

// A sequential text file read forward in chunks (a line of any length streams
// through a fixed buffer). Knows its unit, file name and current line for
// error messages. A carriage return before a line end belongs to the line end.
class InputUnit {
 public:
  InputUnit() = default;
  ~InputUnit();
  InputUnit(const InputUnit&) = delete;
  InputUnit& operator=(const InputUnit&) = delete;

  // Opens an existing file; a missing or unreadable file ends the run.
  void open(int unit, const std::string& name);
  // Reads from a string (tests).
  void open_text(int unit, const std::string& name, std::string text);
  bool is_open() const { return open_; }
  // Releases the file; harmless on a unit that is not open.
  void close();
  // Opens `other` on this unit's source (the same file, or the same text),
  // at its first line, under the same unit number and name.
  void open_same_source(InputUnit& other) const;

  int unit() const { return unit_; }                   // the unit number, for messages
  const std::string& name() const { return name_; }   // the file name, for messages
  long line() const { return line_; }  // number of the line being read (1-based)
  // The line an end-of-file message names: the last line of the file.
  long last_line() const { return line_ - 1; }

  // Low-level access for the readers: the next character, or -1 at the end
  // of the file; '\n' ends every line (also a last line without its end).
  int peek() {
    if (pos_ < len_ && data_[pos_] != '\r') return static_cast<unsigned char>(data_[pos_]);
    return peek_slow();
  }
  int get() {
    const int c = peek();
    if (c >= 0) {
      ++pos_;
      if (c == '\n') ++line_;
    }
    return c;
  }
  bool at_end() { return peek() < 0; }  // nothing left to read

 private:
  friend class FreeFormatRead;
  static constexpr std::size_t BUFFER_SIZE = 64 * 1024;
  int peek_slow();
  bool fill();
  int unit_ = 0;
  std::string name_;
  int fd_ = -1;
  bool open_ = false;
  std::string text_;              // in-memory source
  std::unique_ptr<char[]> buf_;
  const char* data_ = nullptr;    // buf_ or text_: the characters at hand
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;              // nothing more to fill from the source
  bool bom_checked_ = false;      // the start of the source has been looked at
  bool content_ = false;          // the source holds something besides a byte-order mark
  char last_raw_ = '\n';          // last character taken from the source
  long line_ = 1;
};

}  // namespace aqx2d
