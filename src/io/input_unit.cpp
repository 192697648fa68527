// Input units: sequential text files read forward through a fixed buffer, so
// that a line of any length streams through without being held whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/run_stop.hpp"
#include "io/input_unit.hpp"

namespace aqx2d {

namespace {

constexpr unsigned char BOM[3] = {0xEF, 0xBB, 0xBF};

// Number of leading bytes of data[0..n) that match the byte-order mark.
std::size_t bom_prefix(const char* data, std::size_t n) {
  std::size_t k = 0;
  while (k < n && k < 3 && static_cast<unsigned char>(data[k]) == BOM[k]) ++k;
  return k;
}

}  // namespace

InputUnit::~InputUnit() { close(); }

// Connects the unit to an existing file, positioned at its first line; a file
// that is missing, unreadable or a directory ends the run.
void InputUnit::open(int unit, const std::string& name) {
  close();
  unit_ = unit;
  name_ = name;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    io_failure(unit, name, 0, std::string("cannot open the input file: ") + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    io_failure(unit, name, 0, "cannot open the input file: is a directory");
  }
  fd_ = fd;
  if (!buf_) buf_ = std::make_unique<char[]>(BUFFER_SIZE);
  data_ = buf_.get();
  pos_ = len_ = 0;
  eof_ = false;
  bom_checked_ = false;
  content_ = false;
  last_raw_ = '\n';
  line_ = 1;
  open_ = true;
}

// Connects the unit to the characters of `text`, as if they were a file.
void InputUnit::open_text(int unit, const std::string& name, std::string text) {
  close();
  unit_ = unit;
  name_ = name;
  text_ = std::move(text);
  pos_ = bom_prefix(text_.data(), text_.size()) == 3 ? 3 : 0;
  if (text_.size() > pos_ && text_.back() != '\n') text_.push_back('\n');  // a last line without its end
  data_ = text_.data();
  len_ = text_.size();
  eof_ = true;
  bom_checked_ = true;
  content_ = len_ > pos_;
  line_ = 1;
  open_ = true;
}

void InputUnit::open_same_source(InputUnit& other) const {
  if (fd_ < 0 && open_) {
    other.open_text(unit_, name_, text_);
  } else {
    other.open(unit_, name_);
  }
}

void InputUnit::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_ = false;
  text_.clear();
  text_.shrink_to_fit();
  buf_.reset();
  data_ = nullptr;
  pos_ = len_ = 0;
  eof_ = false;
}

// Keeps the characters not yet taken at the front of the buffer and reads
// more behind them; returns false when the source has nothing more to give.
// At the end of a source whose last line has no line feed, one is supplied.
bool InputUnit::fill() {
  if (eof_ || fd_ < 0) return false;
  char* buf = buf_.get();
  const std::size_t keep = len_ - pos_;
  if (keep > 0 && pos_ > 0) std::memmove(buf, buf + pos_, keep);
  pos_ = 0;
  len_ = keep;
  while (len_ < BUFFER_SIZE) {
    const ssize_t got = ::read(fd_, buf + len_, BUFFER_SIZE - len_);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      io_failure(unit_, name_, line_, std::string("read failed: ") + std::strerror(error));
    }
    if (got == 0) {
      eof_ = true;
      if (!bom_checked_) {  // a file shorter than the mark
        bom_checked_ = true;
        content_ = len_ > pos_;
      }
      if (content_ && last_raw_ != '\n') buf[len_++] = '\n';  // there is room: the buffer is not full
      last_raw_ = '\n';
      break;
    }
    const std::size_t from = len_;
    len_ += std::size_t(got);
    last_raw_ = buf[len_ - 1];
    if (!bom_checked_) {
      const std::size_t k = bom_prefix(buf, len_);
      if (k == len_ && k < 3) continue;  // too few bytes yet to tell
      bom_checked_ = true;
      if (k == 3) pos_ = 3;
      content_ = len_ > pos_;
      if (!content_) continue;  // nothing but the mark so far
      break;
    }
    content_ = content_ || len_ > from;
    break;
  }
  return len_ > keep + pos_;
}

// The next character when the fast path of peek cannot tell: the buffer is
// empty, or a carriage return stands at its position (dropped before a line feed).
int InputUnit::peek_slow() {
  for (;;) {
    if (pos_ < len_) {
      const char c = data_[pos_];
      if (c != '\r') return static_cast<unsigned char>(c);
      if (pos_ + 1 < len_) {
        if (data_[pos_ + 1] != '\n') return '\r';
        ++pos_;  // the carriage return belongs to the line end
        return '\n';
      }
      if (!fill()) return '\r';
      continue;
    }
    if (!fill()) return -1;
  }
}

}  // namespace aqx2d
