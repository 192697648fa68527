// Output units: sequential text files written record by record, buffered.
#pragma once

#include <string>
#include <string_view>

namespace aqx2d {

// A sequential text file written record by record, buffered. Every failure to
// create or write the file ends the run as an input/output failure naming the
// unit and the file. Records end with a line feed.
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
  int unit() const { return unit_; }                  // the unit number, for messages
  const std::string& name() const { return name_; }  // the file name, for messages

  // Appends one whole record (the text without its line end).
  void put_record(std::string_view text);
  // Writes what is buffered to the file.
  void flush();
  // Flushes and closes; harmless on a unit that is not open.
  void close();
  // The records written so far, with their line ends (in-memory units only).
  const std::string& memory() const { return buffer_; }
  // The unit's own record buffer, reused by the formatted write so that a
  // record costs no allocation in steady use.
  std::string& record_buffer() { return record_; }

 private:
  void create_file();
  void drain();
  enum class State { Closed, Pending, File, Memory };
  State state_ = State::Closed;
  int unit_ = 0;
  std::string name_;
  int fd_ = -1;
  bool failed_ = false;  // a write failed: the rest of the buffer is dropped
  std::string buffer_;
  std::string record_;
};

}  // namespace aqx2d
