// Output units: sequential text files written record by record, buffered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/types.hpp"

namespace aqx2d {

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
  bool failed_ = false;   // a write failed: the rest of the buffer is dropped
  bool regular_ = false;  // a regular file, which can be cut back
  std::string buffer_;    // the records put and not yet in the file
  std::string record_;
  OutputGroup* group_ = nullptr;
  std::int64_t written_ = 0;     // bytes in the file
  std::int64_t record_end_ = 0;  // end of the last whole record in the file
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

}  // namespace aqx2d
