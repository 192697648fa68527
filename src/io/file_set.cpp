#include "io/file_set.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace aqx2d {

namespace {

constexpr const char* FILE_LIST_NAME = "aqx2d.fnames";
constexpr int NAME_WIDTH = 30;

// Input units in list order (names 1 to 7).
std::array<InputUnit*, 7> input_units(Units& u) { return {&u.u5, &u.u8, &u.u9, &u.u10, &u.u11, &u.u12, &u.u13}; }
constexpr std::array<int, 7> INPUT_NUMBERS{5, 8, 9, 10, 11, 12, 13};

// Output units in list order (names 8 to 16).
std::array<OutputUnit*, 9> output_units(Units& u) {
  return {&u.u6, &u.u15, &u.u21, &u.u36, &u.u40, &u.u41, &u.u42, &u.u51, &u.u52};
}
constexpr std::array<int, 9> OUTPUT_NUMBERS{6, 15, 21, 36, 40, 41, 42, 51, 52};

// Two names that reach the same regular file (an output file of two units, or
// an input file overwritten by an output unit). Devices such as /dev/null may
// be shared.
bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;  // an empty name fails at its open
  struct stat sa {}, sb {};
  const bool ea = stat(a.c_str(), &sa) == 0;
  const bool eb = stat(b.c_str(), &sb) == 0;
  if (ea && eb) return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  namespace fs = std::filesystem;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

}  // namespace

Units::Units() {
  for (OutputUnit* u : output_units(*this)) outputs.add(*u);
  outputs.add(u4);
}

Int OPEN_FILES(Units& units) {
  units.u1.open(1, FILE_LIST_NAME);
  const Int flag = read_formatted_integer(units.u1, 6);
  std::array<std::string, 17> names;
  for (int k = 0; k < 16; ++k) names[k] = read_formatted_name(units.u1, NAME_WIDTH);
  if (flag == 0) names[16] = read_formatted_name(units.u1, NAME_WIDTH);

  std::string step_log = names[16];
  if (flag != 0) {
    const char* env = std::getenv("FORT4");  // an empty value counts as not set
    step_log = (env != nullptr && env[0] != '\0') ? std::string(env) : std::string("fort.4");
  }

  // Refuse a set in which one output would overwrite an input or another output.
  struct Named {
    int unit;
    const std::string* name;
  };
  std::array<Named, 17> all{};
  for (int k = 0; k < 7; ++k) all[k] = {INPUT_NUMBERS[k], &names[k]};
  for (int k = 0; k < 9; ++k) all[7 + k] = {OUTPUT_NUMBERS[k], &names[7 + k]};
  all[16] = {4, &step_log};
  for (int o = 7; o < 17; ++o) {
    for (int p = 0; p < o; ++p) {
      if (same_file(*all[o].name, *all[p].name)) {
        const char* role = p < 7 ? "an input file" : "another output unit";
        io_failure(all[o].unit, *all[o].name, 0,
                   "the file is also named for unit " + std::to_string(all[p].unit) + " (" + role +
                       "); refusing to overwrite it");
      }
    }
  }

  auto in = input_units(units);
  for (int k = 0; k < 7; ++k) in[k]->open(INPUT_NUMBERS[k], names[k]);
  auto out = output_units(units);
  for (int k = 0; k < 9; ++k) out[k]->open(OUTPUT_NUMBERS[k], names[7 + k]);
  if (flag == 0) {
    units.u4.open(4, step_log);
  } else {
    units.u4.open_at_first_record(4, step_log);
  }
  return flag;
}

void CLOSE_FILES(Units& units, Int FILE_LIST_FLAG) {
  units.outputs.drain();  // a failure now still finds every file open to cut back
  units.u5.close();
  units.u6.close();
  units.u8.close();
  units.u9.close();
  units.u11.close();
  units.u13.close();
  units.u15.close();
  if (FILE_LIST_FLAG == 0) units.u4.close();
}

void close_all_units(Units& units) {
  // Every unit is closed even if one of them fails; the first failure is reported.
  RunStop first{};
  bool failed = false;
  auto guard = [&](auto& unit) {
    try {
      unit.close();
    } catch (const RunStop& stop) {
      if (!failed) first = stop;
      failed = true;
    }
  };
  try {
    units.outputs.drain();
  } catch (const RunStop& stop) {
    first = stop;
    failed = true;
  }
  guard(units.u1);
  for (InputUnit* u : input_units(units)) guard(*u);
  for (OutputUnit* u : output_units(units)) guard(*u);
  guard(units.u4);
  if (failed) throw first;
}

void mark_step_end(Units& units, Int NSTEP) { units.outputs.mark_step(NSTEP); }

}  // namespace aqx2d
