// Models with the extension input for the tests: the texts of aqx2d.ext, of
// the head-dependent file and of the recharge file, and a whole run in this
// process (in the model directory), which leaves the run's model, at full
// precision, for the test to read.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/run_stop.hpp"
#include "driver/driver.hpp"
#include "e2e/e2e_support.hpp"

namespace aqx2d::testing {

// One entry of the head-dependent file.
struct Exchange {
  int node = 0;
  int kind = 1;  // 1 general head, 2 river, 3 drain
  int group = 1;
  double conductance = 0.0;
  double bottom = 0.0;
};

// The head-dependent file: the count and limit, the entries, then the series
// of reference heads as (time, values) records.
inline std::string head_dependent_text(int max_outer, const std::vector<Exchange>& entries,
                                       const std::vector<std::pair<double, std::vector<double>>>& records) {
  std::ostringstream o;
  o << entries.size() << " " << max_outer << "\n";
  for (const Exchange& x : entries) {
    o << x.node << " " << x.kind << " " << x.group << " " << num(x.conductance) << " " << num(x.bottom) << "\n";
  }
  for (const auto& [t, values] : records) {
    o << num(t) << "\n";
    for (double v : values) o << num(v) << " ";
    o << "\n";
  }
  return o.str();
}

// The same reference head for every entry, held from time 0.
inline std::string head_dependent_text(int max_outer, const std::vector<Exchange>& entries, double reference) {
  return head_dependent_text(max_outer, entries, {{0.0, std::vector<double>(entries.size(), reference)}});
}

// The recharge file: (time, rate per zone) records.
inline std::string recharge_text(const std::vector<std::pair<double, std::vector<double>>>& records) {
  std::ostringstream o;
  for (const auto& [t, values] : records) {
    o << num(t) << "\n";
    for (double v : values) o << num(v) << " ";
    o << "\n";
  }
  return o.str();
}

// A model with its extension files: aqx2d.ext names hd.dat, recharge.dat and
// budget.out for the texts that are not empty.
struct ExtendedModel {
  ModelFiles files;
  std::string head_dependent;  // "" leaves the keyword out
  std::string recharge;
  bool budget = true;
};

inline void write_extended_model(const ModelDir& d, const ExtendedModel& x) {
  write_model(d, x.files);
  std::string ext;
  if (!x.head_dependent.empty()) {
    ext += "boundaries hd.dat\n";
    d.write("hd.dat", x.head_dependent);
  }
  if (!x.recharge.empty()) {
    ext += "recharge recharge.dat\n";
    d.write("recharge.dat", x.recharge);
  }
  if (x.budget) ext += "budget budget.out\n";
  d.write("aqx2d.ext", ext);
}

// A whole run in this process, in the model directory; the run's model
// stays for the test to read.
struct InProcessRun {
  int status = 0;
  std::string message;
  std::unique_ptr<Model> model = std::make_unique<Model>();
};

inline InProcessRun run_in_process(const ModelDir& d) {
  InProcessRun r;
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(d.path());
  {
    auto units = std::make_unique<Units>();
    try {
      run_model(*r.model, *units);
    } catch (const RunStop& stop) {
      r.status = stop.status;
      r.message = stop.message;
    }
    try {
      close_all_units(*units);
    } catch (const RunStop& stop) {
      if (r.status == 0) r.status = stop.status;
    }
  }
  std::filesystem::current_path(back);
  return r;
}

// The numbers of a line of text, in order.
inline std::vector<double> numbers_of(const std::string& line) {
  std::vector<double> v;
  std::istringstream s(line);
  std::string word;
  while (s >> word) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') v.push_back(x);
  }
  return v;
}

}  // namespace aqx2d::testing
