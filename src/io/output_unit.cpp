// Output units: buffered sequential text files written record by record, and
// the stop of a run on an input/output failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/field_list.hpp"

namespace aqx2d {

namespace {

// Bytes gathered before they go to the file.
constexpr std::size_t UNIT_BUFFER = 64 * 1024;

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

// Ends the run as an input/output failure with a message naming the unit and
// the file, the line and the offending text when known.
namespace {
// Text shown in a message: printable bytes as they are, others as \xNN, so
// that the message stays one line of plain text whatever the file held.
std::string shown(std::string_view text) {
  static const char* const HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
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

OutputUnit::~OutputUnit() {
  // Best effort, never throws: what cannot be written now is lost.
  if (state_ == State::File && fd_ >= 0) {
    if (!failed_) {
      const char* p = buffer_.data();
      std::size_t left = buffer_.size();
      while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
      }
    }
    ::close(fd_);
  }
}

// Creates (or empties) the file at once; a unit already open is closed first.
void OutputUnit::open(int unit, const std::string& name) {
  close();
  unit_ = unit;
  name_ = name;
  failed_ = false;
  written_ = record_end_ = 0;
  buffer_.clear();
  buffer_.reserve(UNIT_BUFFER + 512);
  create_file();
}

// Remembers the name; the file is created when the first record is put.
void OutputUnit::open_at_first_record(int unit, const std::string& name) {
  close();
  unit_ = unit;
  name_ = name;
  failed_ = false;
  written_ = record_end_ = 0;
  buffer_.clear();
  state_ = State::Pending;
}

// Keeps every record in buffer_ (see memory()).
void OutputUnit::open_in_memory(int unit) {
  close();
  unit_ = unit;
  name_ = "(memory)";
  failed_ = false;
  buffer_.clear();
  state_ = State::Memory;
}

// Opens the named file for writing from its start; failure ends the run.
void OutputUnit::create_file() {
  int fd;
  do {
    fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    state_ = State::Closed;
    io_failure(unit_, name_, 0, "cannot create the output file: " + error_text(error));
  }
  fd_ = fd;
  struct stat st {};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  state_ = State::File;
}

// Appends one record and its line feed; the buffer goes to the file when full.
void OutputUnit::put_record(std::string_view text) {
  switch (state_) {
    case State::Closed:
      throw std::logic_error("a record put on unit " + std::to_string(unit_) + " that is not open");
    case State::Pending:
      if (buffer_.capacity() < UNIT_BUFFER) buffer_.reserve(UNIT_BUFFER + 512);
      create_file();
      break;
    default:
      break;
  }
  if (failed_) return;  // the run is already ending on this unit's failure
  buffer_.append(text);
  buffer_.push_back('\n');
  if (state_ == State::File && buffer_.size() >= UNIT_BUFFER) drain();
}

// Writes the whole buffer to the file (through the group, which writes every
// unit's, when the unit has one); a failing write ends the run, and the rest
// of the buffer is dropped so that closing the unit does not fail again.
void OutputUnit::drain() {
  if (state_ != State::File || failed_) return;
  if (group_ != nullptr) return group_->drain();
  const int error = write_buffer(buffer_.size());
  if (error != 0) {
    failed_ = true;
    buffer_.clear();
    io_failure(unit_, name_, 0, "write failed: " + error_text(error));
  }
}

// Retries interrupted and partial writes; a write that takes nothing counts
// as a full device.
int OutputUnit::write_buffer(std::size_t bytes) {
  std::size_t done = 0;
  int error = 0;
  while (done < bytes) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += std::size_t(n);
  }
  if (done > 0) {
    const void* line_end = ::memrchr(buffer_.data(), '\n', done);
    if (line_end != nullptr) {
      record_end_ = written_ + (static_cast<const char*>(line_end) - buffer_.data()) + 1;
    }
    written_ += std::int64_t(done);
    if (done == buffer_.size()) {
      buffer_.clear();
    } else {
      buffer_.erase(0, done);
    }
  }
  return error;
}

void OutputUnit::cut_back(std::int64_t end) {
  if (state_ != State::File || fd_ < 0 || !regular_ || written_ <= end) return;
  int r;
  do {
    r = ::ftruncate(fd_, off_t(end));
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    written_ = end;
    record_end_ = std::min(record_end_, end);
  }
}

// ---------------------------------------------------------------------------
// The group of a run's output units

void OutputGroup::add(OutputUnit& unit) {
  if (count_ == MAX_UNITS) throw std::logic_error("too many units in one output group");
  units_[std::size_t(count_++)] = &unit;
  unit.group_ = this;
}

void OutputGroup::mark_step(Int step) {
  if (failed_) return;
  const std::size_t slot = std::size_t(marks_ % STEP_HISTORY);
  step_[slot] = step;
  for (int k = 0; k < count_; ++k) step_end_[slot][std::size_t(k)] = units_[k]->put_so_far();
  ++marks_;
  if (!kept_) drain();
}

// The smallest buffers go first: should the device fill, the failing write is
// most likely the last and largest one, and the others already hold their
// records of the last step.
void OutputGroup::drain() {
  if (failed_) return;
  std::array<OutputUnit*, MAX_UNITS> order = units_;
  for (int k = 1; k < count_; ++k) {
    for (int j = k; j > 0 && order[j]->buffer_.size() < order[j - 1]->buffer_.size(); --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  for (int k = 0; k < count_; ++k) {
    OutputUnit& u = *order[k];
    if (u.state_ != OutputUnit::State::File || u.failed_ || u.buffer_.empty()) continue;
    const int error = u.write_buffer(u.buffer_.size());
    if (error != 0) fail(u, error);
  }
  if (marks_ > 0) {
    const std::size_t slot = std::size_t((marks_ - 1) % STEP_HISTORY);
    kept_step_ = step_[slot];
    kept_end_ = step_end_[slot];
    kept_ = true;
  }
}

namespace {
std::string files_end_after(Int step) {
  if (step == 0) return "the files end before the first step";
  if (step == -1) return "the files end after the steady-state step";
  return "the files end after step " + std::to_string(step);
}
}  // namespace

// Cuts every file back to the latest step that all of them hold, drops every
// buffer and ends the run.
void OutputGroup::fail(OutputUnit& failing, int error) {
  failed_ = true;
  std::string where = files_end_after(0);
  if (marks_ == 0) {
    // During the start-up each file keeps the whole records it can hold.
    for (int k = 0; k < count_; ++k) {
      OutputUnit& u = *units_[k];
      if (u.state_ == OutputUnit::State::File && !u.failed_ && &u != &failing) u.write_buffer(u.buffer_.size());
      u.cut_back(u.record_end_);
    }
  } else {
    // What lies beyond the last marked step goes first, which frees room for
    // what some files still lack of it.
    const std::size_t last = std::size_t((marks_ - 1) % STEP_HISTORY);
    for (int k = 0; k < count_; ++k) units_[k]->cut_back(step_end_[last][std::size_t(k)]);
    for (int k = 0; k < count_; ++k) {
      OutputUnit& u = *units_[k];
      const std::int64_t end = step_end_[last][std::size_t(k)];
      if (u.state_ == OutputUnit::State::File && !u.failed_ && u.written_ < end) {
        u.write_buffer(std::size_t(end - u.written_));
      }
    }
    // The latest remembered step that every file holds whole (a device,
    // which holds nothing and cannot be cut back, does not count).
    auto held = [&](const std::array<std::int64_t, MAX_UNITS>& ends) {
      for (int k = 0; k < count_; ++k) {
        const OutputUnit& u = *units_[k];
        if (u.state_ == OutputUnit::State::File && !u.regular_) continue;
        if (u.written_ < ends[std::size_t(k)]) return false;
      }
      return true;
    };
    const std::array<std::int64_t, MAX_UNITS>* ends = nullptr;
    for (std::int64_t m = marks_ - 1; m >= 0 && m >= marks_ - STEP_HISTORY; --m) {
      const std::size_t slot = std::size_t(m % STEP_HISTORY);
      if (held(step_end_[slot])) {
        ends = &step_end_[slot];
        where = files_end_after(step_[slot]);
        break;
      }
    }
    if (ends == nullptr && kept_ && held(kept_end_)) {
      ends = &kept_end_;
      where = files_end_after(kept_step_);
    }
    for (int k = 0; k < count_; ++k) {
      OutputUnit& u = *units_[k];
      u.cut_back(ends != nullptr ? (*ends)[std::size_t(k)] : u.record_end_);
    }
  }
  for (int k = 0; k < count_; ++k) {
    units_[k]->failed_ = true;
    units_[k]->buffer_.clear();
  }
  io_failure(failing.unit_, failing.name_, 0, "write failed: " + error_text(error) + "; " + where);
}

void OutputUnit::flush() { drain(); }

// Drains and closes the file; harmless on a closed, never-opened or failed
// unit. An in-memory unit keeps its records for memory().
void OutputUnit::close() {
  if (state_ == State::File) {
    const int fd = fd_;
    auto release = [&] {
      fd_ = -1;
      state_ = State::Closed;
      buffer_.clear();
    };
    try {
      drain();
    } catch (...) {
      ::close(fd);
      release();
      throw;
    }
    release();
    if (::close(fd) != 0 && errno != EINTR && !failed_) {
      const int error = errno;
      failed_ = true;
      io_failure(unit_, name_, 0, "write failed: " + error_text(error));
    }
    return;
  }
  if (state_ == State::Pending) buffer_.clear();
  state_ = State::Closed;
}

}  // namespace aqx2d
