// The units of a run over in-memory texts: the seven input files of the
// standard file list read from strings, every output unit kept in memory.
#pragma once

#include <map>
#include <string>

#include "io/file_set.hpp"

namespace aqx2d::testing {

inline void open_in_memory(Units& u, const std::map<std::string, std::string>& inputs) {
  u.run_parameters.open_text(5, "params.dat", inputs.at("params.dat"));
  u.mesh.open_text(8, "mesh.dat", inputs.at("mesh.dat"));
  u.dirichlet.open_text(9, "dirichlet.dat", inputs.at("dirichlet.dat"));
  u.neumann.open_text(10, "neumann.dat", inputs.at("neumann.dat"));
  u.zones.open_text(11, "zones.dat", inputs.at("zones.dat"));
  u.initial_heads.open_text(12, "heads.dat", inputs.at("heads.dat"));
  u.thickness.open_text(13, "thickness.dat", inputs.at("thickness.dat"));
  for (auto [unit, number] : {std::pair<OutputUnit*, int>{&u.listing, 6}, {&u.grid_copy, 15}, {&u.balance_log, 21},
                              {&u.flux_log, 36}, {&u.nodal_heads, 40}, {&u.nodal_velocities, 41},
                              {&u.element_heads, 42}, {&u.element_velocities, 51}, {&u.spare, 52},
                              {&u.step_log, 4}}) {
    unit->open_in_memory(number);
  }
}

}  // namespace aqx2d::testing
