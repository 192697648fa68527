// Output units: buffered sequential text files written record by record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/run_stop.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

namespace {

// Bytes gathered before they go to the file.
constexpr std::size_t UNIT_BUFFER = 64 * 1024;

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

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

// Writes the whole buffer to the file (retrying interrupted and partial
// writes) and empties it; a failing write ends the run, and the rest of the
// buffer is dropped so that closing the unit does not fail again.
void OutputUnit::drain() {
  if (state_ != State::File || failed_) return;
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      failed_ = true;
      buffer_.clear();
      io_failure(unit_, name_, 0, "write failed: " + error_text(error));
    }
    p += n;
    left -= std::size_t(n);
  }
  buffer_.clear();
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
