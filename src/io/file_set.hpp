// The file set: the file list "aqx2d.fnames", its formatted read and the
// logical units of a run.
#pragma once

#include <string>

#include "common/types.hpp"
#include "io/input_unit.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// Every unit of the run, by its number.
struct Units {
  InputUnit u1;   // the file list
  InputUnit u5;   // run parameters
  InputUnit u8;   // mesh
  InputUnit u9;   // Dirichlet nodes and series
  InputUnit u10;  // Neumann nodes and series
  InputUnit u11;  // material zones
  InputUnit u12;  // initial heads
  InputUnit u13;  // layer thickness
  OutputUnit u6;  // listing
  OutputUnit u15; // grid copy of a mesh-only run
  OutputUnit u21; // balance log
  OutputUnit u36; // flux log
  OutputUnit u40; // nodal heads
  OutputUnit u41; // nodal velocities
  OutputUnit u42; // element heads
  OutputUnit u51; // element velocities
  OutputUnit u52; // created, never written
  OutputUnit u4;  // step log
};

// Reads the file list in the current directory and opens every unit; returns
// FILE_LIST_FLAG. Any failure ends the run as an input/output failure, before
// any output file is created when the fault lies in the list or an input file.
Int OPEN_FILES(Units& units);

// Closes units 5, 6, 8, 9, 11, 13 and 15, and unit 4 when FILE_LIST_FLAG is 0.
void CLOSE_FILES(Units& units, Int FILE_LIST_FLAG);

// Closes (and flushes) every unit still open.
void close_all_units(Units& units);

// The formatted read of the file list: one record, as Iw (blanks count as
// nothing, all blanks = 0) or as Aw (padded with blanks; trailing blanks are
// not part of the returned name). End of file ends the run.
Int read_formatted_integer(InputUnit& unit, int width);
std::string read_formatted_name(InputUnit& unit, int width);


}  // namespace aqx2d
