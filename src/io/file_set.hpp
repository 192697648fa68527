// The file set: the file list "aqx2d.fnames" and the logical units of a run.
#pragma once

#include <string>

#include "common/model.hpp"
#include "io/records.hpp"

namespace aqx2d {

// Every unit of the run, by its number. The output units form one group,
// which keeps their files in step (see OutputGroup).
struct Units {
  Units();
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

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
  OutputGroup outputs;
};

// Reads the file list in the current directory and opens every unit; returns
// FILE_LIST_FLAG. Any failure ends the run as an input/output failure, before
// any output file is created when the fault lies in the list or an input file.
Int OPEN_FILES(Units& units);

// Closes units 5, 6, 8, 9, 11, 13 and 15, and unit 4 when FILE_LIST_FLAG is 0,
// after every output unit has written its records.
void CLOSE_FILES(Units& units, Int FILE_LIST_FLAG);

// Closes (and flushes) every unit still open.
void close_all_units(Units& units);

// The records put so far on the output units complete step NSTEP (0: the
// start-up records): a write failure from now on cuts every file back to the
// end of a step that all of them hold.
void mark_step_end(Units& units, Int NSTEP);

}  // namespace aqx2d
