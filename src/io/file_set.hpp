// The file set: the file list "aqx2d.fnames", its formatted read and the
// logical units of a run.
#pragma once

#include <string>

#include "common/model.hpp"
#include "common/types.hpp"
#include "io/input_unit.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// Every unit of the run, by its role; the comment gives its number. The
// output units form one group, which keeps their files in step (see OutputGroup).
struct Units {
  Units();
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  InputUnit file_list;            // unit 1: "aqx2d.fnames"
  InputUnit run_parameters;       // unit 5
  InputUnit mesh;                 // unit 8: counts, triangles, coordinates
  InputUnit dirichlet;            // unit 9: Dirichlet nodes, then their series
  InputUnit neumann;              // unit 10: Neumann nodes, then their series
  InputUnit zones;                // unit 11: conductivities and storage per zone
  InputUnit initial_heads;        // unit 12
  InputUnit thickness;            // unit 13: layer thickness
  InputUnit extension_list;       // unit 2: "aqx2d.ext", when the run directory holds it
  InputUnit head_dependent;       // unit 14: head-dependent boundary nodes, then their series
  InputUnit recharge;             // unit 16: the recharge series
  InputUnit bottom;               // unit 18: the bottom elevation of every node (unconfined layers)
  OutputUnit listing;             // unit 6
  OutputUnit grid_copy;           // unit 15: the mesh of an echo-only run
  OutputUnit balance_log;         // unit 21: the mass balance of every step
  OutputUnit flux_log;            // unit 36: the net boundary fluxes of every step
  OutputUnit nodal_heads;         // unit 40
  OutputUnit nodal_velocities;    // unit 41
  OutputUnit element_heads;       // unit 42
  OutputUnit element_velocities;  // unit 51
  OutputUnit spare;               // unit 52: created, never written
  OutputUnit step_log;            // unit 4: one line per step
  OutputUnit extension_budget;    // unit 37: the extension budget log, when aqx2d.ext names one
  OutputGroup outputs;            // every output unit above
};

// Reads the file list in the current directory and, when the directory holds
// it, the extension input "aqx2d.ext" into `extension`; opens every unit;
// returns FILE_LIST_FLAG. Any failure ends the run as an input/output
// failure, before any output file is created when the fault lies in a list
// or an input file.
Int OPEN_FILES(Units& units, ExtensionSettings& extension);

// Closes units 5, 6, 8, 9, 11, 13 and 15, and unit 4 when FILE_LIST_FLAG is 0,
// after every output unit has written its records.
void CLOSE_FILES(Units& units, Int FILE_LIST_FLAG);

// Closes (and flushes) every unit still open.
void close_all_units(Units& units);

// The records put so far on the output units complete step NSTEP (0: the
// start-up records): a write failure from now on cuts every file back to the
// end of a step that all of them hold.
void mark_step_end(Units& units, Int NSTEP);

// The formatted read of the file list: one record, its first `width` columns,
// as Iw (blanks and tabs count as nothing, all blanks = 0) or as Aw (a
// shorter record padded with blanks; trailing blanks are not part of the
// returned name). End of file ends the run, and so does a name that holds a
// control character (a NUL, a tab, an escape: below 0x20, or 0x7F).
Int read_formatted_integer(InputUnit& unit, int width);
std::string read_formatted_name(InputUnit& unit, int width);


}  // namespace aqx2d
