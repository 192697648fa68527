// Fuzz target of the free-format reader and the formatted read of the file
// list. The first bytes choose the reads (how many, how many values each,
// integer or real per value); the rest is the text read. The same reads run
// over the text in memory, over the text as a file, and over the file with
// blanks in front of it that push its content across the unit's buffer
// boundary; all three must give the same values and the same stop. A value
// reported as read must be a finite number.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_scratch.hpp"
#include "common/run_stop.hpp"
#include "io/file_set.hpp"
#include "io/free_format.hpp"

namespace {

using aqx2d::FreeFormatRead;
using aqx2d::InputUnit;
using aqx2d::Int;
using aqx2d::Real;
using aqx2d::RunStop;

struct Read {
  int count = 0;
  unsigned types = 0;  // bit k % 8 set: value k is a real
};

struct Pattern {
  std::vector<Read> reads;
  bool end_allowed = false;  // the boundary series' tolerated end of file
  bool file_list = false;    // an I6 record and an A30 record come first
};

// Everything a sequence of reads gave, as text, for comparison.
std::string run_reads(InputUnit& unit, const Pattern& p) {
  std::string log;
  try {
    if (p.file_list) {
      log += "I6=" + std::to_string(aqx2d::read_formatted_integer(unit, 6)) + ";";
      log += "A30=" + aqx2d::read_formatted_name(unit, 30) + ";";
    }
    for (const Read& read : p.reads) {
      FreeFormatRead r(unit);
      if (p.end_allowed) r.allow_end_before_first_value();
      for (int k = 0; k < read.count; ++k) {
        if ((read.types >> (k % 8)) & 1u) {
          Real v = -7.25;
          const bool got = r.next(v);
          if (got && !std::isfinite(v)) __builtin_trap();  // the reader promises finite values
          if (!got && v != -7.25) __builtin_trap();        // a null leaves the variable alone
          std::uint64_t bits;
          std::memcpy(&bits, &v, sizeof bits);
          log += got ? "R" + std::to_string(bits) + "," : "-,";
        } else {
          Int v = -77;
          const bool got = r.next(v);
          if (!got && v != -77) __builtin_trap();
          log += got ? "I" + std::to_string(v) + "," : "-,";
        }
      }
      r.finish();
      log += r.hit_end() ? "E;" : ";";
      if (r.hit_end()) break;
    }
  } catch (const RunStop& stop) {
    if (stop.status != 2) __builtin_trap();  // a read fails only as an input failure
    log += "STOP:" + stop.message;
  }
  return log;
}

Pattern pattern_from(const std::uint8_t*& data, std::size_t& size) {
  Pattern p;
  if (size == 0) return p;
  const std::uint8_t head = *data++;
  --size;
  const int reads = (head & 7) + 1;
  p.end_allowed = (head & 8) != 0;
  p.file_list = (head & 16) != 0;
  for (int k = 0; k < reads && size >= 2; ++k) {
    Read r;
    r.count = data[0] & 15;
    r.types = data[1];
    data += 2;
    size -= 2;
    p.reads.push_back(r);
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Pattern p = pattern_from(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);

  InputUnit memory;
  memory.open_text(9, "fuzz.dat", text);
  const std::string from_memory = run_reads(memory, p);

  const std::string path = aqx2d_fuzz::scratch_dir() + "/fuzz.dat";
  aqx2d_fuzz::write_file(path, text);
  InputUnit file;
  try {
    file.open(9, path);
  } catch (const RunStop&) {
    __builtin_trap();
  }
  std::string from_file = run_reads(file, p);
  // The messages name the file: compare them under the in-memory name.
  if (auto at = from_file.find(path); at != std::string::npos) from_file.replace(at, path.size(), "fuzz.dat");
  if (from_file != from_memory) __builtin_trap();

  // Blanks in front of the first line (after a byte-order mark) move the text
  // across the end of the unit's first buffer without changing any value,
  // unless the first read is the file list, whose columns they would move, or
  // the text is empty (blanks would make a line of it).
  const bool bom = text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
  if (!p.file_list && text.size() > (bom ? 3u : 0u) && text.size() < 60000) {
    std::string padded = text.substr(0, bom ? 3 : 0);
    const std::size_t shift = size == 0 ? 0 : data[size / 2] % 64;
    padded.append(65536 - shift - padded.size() - (text.size() / 2 > 4096 ? 4096 : text.size() / 2), ' ');
    padded.append(text, bom ? 3 : 0);
    aqx2d_fuzz::write_file(path, padded);
    InputUnit shifted;
    shifted.open(9, path);
    std::string from_shifted = run_reads(shifted, p);
    if (auto at = from_shifted.find(path); at != std::string::npos) from_shifted.replace(at, path.size(), "fuzz.dat");
    if (from_shifted != from_memory) __builtin_trap();
  }
  return 0;
}
