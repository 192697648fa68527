// The file set: the file list "aqx2d.fnames", its formatted read, and the
// opening and closing of the logical units of a run.
#include "io/file_set.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/run_stop.hpp"
#include "io/extension_input.hpp"

namespace aqx2d {

namespace {

constexpr const char* FILE_LIST_NAME = "aqx2d.fnames";
constexpr const char* EXTENSION_LIST_NAME = "aqx2d.ext";
constexpr int NAME_WIDTH = 30;

// Input units in list order (names 1 to 7).
std::array<InputUnit*, 7> input_units(Units& u) {
  return {&u.run_parameters, &u.mesh, &u.dirichlet, &u.neumann, &u.zones, &u.initial_heads, &u.thickness};
}
constexpr std::array<int, 7> INPUT_NUMBERS{5, 8, 9, 10, 11, 12, 13};

// Output units in list order (names 8 to 16).
std::array<OutputUnit*, 9> output_units(Units& u) {
  return {&u.listing,          &u.grid_copy,     &u.balance_log,        &u.flux_log, &u.nodal_heads,
          &u.nodal_velocities, &u.element_heads, &u.element_velocities, &u.spare};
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
// ---------------------------------------------------------------------------
// The formatted read of the file list

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes one record of the unit into `field`, keeping its first `width`
// characters (a carriage return before the line end is not one of them).
// Returns false at the end of the file.
bool take_record(InputUnit& unit, int width, std::string& field) {
  field.clear();
  if (unit.peek() < 0) return false;
  for (;;) {
    const int c = unit.get();
    if (c < 0 || c == '\n') break;
    if (int(field.size()) < width) field.push_back(char(c));
  }
  return true;
}

std::string without_trailing_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

Int read_formatted_integer(InputUnit& unit, int width) {
  const long line = unit.line();
  std::string field;
  if (!take_record(unit, width, field)) io_failure(unit.unit(), unit.name(), unit.last_line(), "end of file during read");
  bool negative = false, sign = false, digit = false, too_big = false;
  std::uint64_t v = 0;
  for (const char c : field) {
    if (c == ' ' || c == '\t') continue;
    if ((c == '+' || c == '-') && !sign && !digit) {
      sign = true;
      negative = c == '-';
      continue;
    }
    if (!is_digit(c)) io_failure(unit.unit(), unit.name(), line, "expected an integer", excerpt(without_trailing_blanks(field)));
    digit = true;
    if (!too_big) {
      v = v * 10 + std::uint64_t(c - '0');
      too_big = v > 2147483648ULL;
    }
  }
  if (sign && !digit) io_failure(unit.unit(), unit.name(), line, "expected an integer", excerpt(without_trailing_blanks(field)));
  if (too_big || (!negative && v > 2147483647ULL))
    io_failure(unit.unit(), unit.name(), line, "integer out of range", excerpt(without_trailing_blanks(field)));
  return negative ? Int(-std::int64_t(v)) : Int(v);
}

std::string read_formatted_name(InputUnit& unit, int width) {
  const long line = unit.line();
  std::string field;
  if (!take_record(unit, width, field))
    io_failure(unit.unit(), unit.name(), unit.last_line(), "end of file: the file list is too short");
  std::string name = without_trailing_blanks(std::move(field));
  // A NUL would cut the name where the file is opened, and other control
  // characters make a name no one meant.
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) io_failure(unit.unit(), unit.name(), line, "a file name holds a control character", name);
  }
  return name;
}

Units::Units() {
  for (OutputUnit* u : output_units(*this)) outputs.add(*u);
  outputs.add(step_log);
  outputs.add(extension_budget);
}

Int OPEN_FILES(Units& units, ExtensionSettings& extension) {
  units.file_list.open(1, FILE_LIST_NAME);
  const Int flag = read_formatted_integer(units.file_list, 6);
  std::array<std::string, 17> names;
  for (int k = 0; k < 16; ++k) names[k] = read_formatted_name(units.file_list, NAME_WIDTH);
  if (flag == 0) names[16] = read_formatted_name(units.file_list, NAME_WIDTH);

  std::string step_log = names[16];
  if (flag != 0) {
    const char* env = std::getenv("FORT4");  // an empty value counts as not set
    step_log = (env != nullptr && env[0] != '\0') ? std::string(env) : std::string("fort.4");
  }

  extension = ExtensionSettings{};
  struct stat extension_stat {};
  if (stat(EXTENSION_LIST_NAME, &extension_stat) == 0) {
    units.extension_list.open(2, EXTENSION_LIST_NAME);
    READ_EXTENSION_LIST(units.extension_list, extension);
  }

  // Refuse a set in which one output would overwrite an input or another
  // output. Inputs come first, then outputs; a name the extension leaves
  // empty takes part in no comparison.
  struct Named {
    int unit;
    const std::string* name;
  };
  constexpr int INPUTS = 11;
  constexpr int ALL = INPUTS + 11;
  std::array<Named, ALL> all{};
  for (int k = 0; k < 7; ++k) all[k] = {INPUT_NUMBERS[k], &names[k]};
  const std::string extension_name = extension.PRESENT ? EXTENSION_LIST_NAME : "";
  all[7] = {2, &extension_name};
  all[8] = {14, &extension.HEAD_DEPENDENT_FILE};
  all[9] = {16, &extension.RECHARGE_FILE};
  all[10] = {18, &extension.BOTTOM_FILE};
  for (int k = 0; k < 9; ++k) all[INPUTS + k] = {OUTPUT_NUMBERS[k], &names[7 + k]};
  all[INPUTS + 9] = {4, &step_log};
  all[INPUTS + 10] = {37, &extension.BUDGET_FILE};
  for (int o = INPUTS; o < ALL; ++o) {
    for (int p = 0; p < o; ++p) {
      if (same_file(*all[o].name, *all[p].name)) {
        const char* role = p < INPUTS ? "an input file" : "another output unit";
        io_failure(all[o].unit, *all[o].name, 0,
                   "the file is also named for unit " + std::to_string(all[p].unit) + " (" + role +
                       "); refusing to overwrite it");
      }
    }
  }

  auto in = input_units(units);
  for (int k = 0; k < 7; ++k) in[k]->open(INPUT_NUMBERS[k], names[k]);
  if (!extension.HEAD_DEPENDENT_FILE.empty()) units.head_dependent.open(14, extension.HEAD_DEPENDENT_FILE);
  if (!extension.RECHARGE_FILE.empty()) units.recharge.open(16, extension.RECHARGE_FILE);
  if (!extension.BOTTOM_FILE.empty()) units.bottom.open(18, extension.BOTTOM_FILE);
  auto out = output_units(units);
  for (int k = 0; k < 9; ++k) out[k]->open(OUTPUT_NUMBERS[k], names[7 + k]);
  if (!extension.BUDGET_FILE.empty()) units.extension_budget.open(37, extension.BUDGET_FILE);
  if (flag == 0) {
    units.step_log.open(4, step_log);
  } else {
    units.step_log.open_at_first_record(4, step_log);
  }
  return flag;
}

void CLOSE_FILES(Units& units, Int FILE_LIST_FLAG) {
  units.outputs.drain();  // a failure now still finds every file open to cut back
  units.run_parameters.close();
  units.listing.close();
  units.mesh.close();
  units.dirichlet.close();
  units.zones.close();
  units.thickness.close();
  units.grid_copy.close();
  if (FILE_LIST_FLAG == 0) units.step_log.close();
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
  guard(units.file_list);
  for (InputUnit* u : input_units(units)) guard(*u);
  guard(units.extension_list);
  guard(units.head_dependent);
  guard(units.recharge);
  guard(units.bottom);
  for (OutputUnit* u : output_units(units)) guard(*u);
  guard(units.step_log);
  guard(units.extension_budget);
  if (failed) throw first;
}

void mark_step_end(Units& units, Int NSTEP) { units.outputs.mark_step(NSTEP); }

}  // namespace aqx2d
