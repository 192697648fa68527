// Boundary data and results: the boundary-condition time series, element
// heads and velocities, the result files and the partial output.
// 1-based arrays, see common/types.hpp.
#pragma once

#include <span>
#include <vector>

#include "common/model.hpp"
#include "common/views.hpp"
#include "io/input_unit.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// ---- Boundary-condition time series -----------------------------------------

// The nodes of a boundary list and the values a series leaves for them.
struct SeriesNodes {
  Int COUNT = 0;               // NP or NQ: values per record of the series
  std::span<const Int> NODES;  // the node list, for the echo
  std::span<Real> VALUES;      // the values at the current time, in list order
};

// Starts a series at TIME (the start of the run) from `in`: the implicit
// record (0.0, all 0.0) before the first file record, the first record (its
// time taken as 0.0 in steady state, which DELTAT tells), then records read
// until one lies at or after TIME. Leaves VALUES at TIME and, with
// ECHO_LEVEL >= 1, echoes them under the series' NAME.
void START_BOUNDARY_SERIES(BoundarySeries& series, const SeriesNodes& nodes, InputUnit& in, OutputUnit& listing,
                           Int ECHO_LEVEL, Real TIME, Real DELTAT);

// Brings a started series to TIME: reads records until one lies at or after
// TIME, ending the series at the end of the file or at a time of 1.0E10 or
// more; with ECHO_LEVEL >= 2 echoes the values. An ended series is left as
// it is: VALUES keep their last values.
void UPDATE_BOUNDARY_SERIES(BoundarySeries& series, const SeriesNodes& nodes, InputUnit& in, OutputUnit& listing,
                            Int ECHO_LEVEL, Real TIME);

// The times of the records of a series that a run up to TMAX reaches, in the
// order the series reads them, into TIMES(1..COUNT_READ): read from a second
// reading of the source of `in`, from the line where `in` stands (the first
// record), by the rules of START_BOUNDARY_SERIES for the records up to the
// first at or after time 0.0 and of UPDATE_BOUNDARY_SERIES after it; the list
// ends at the end of the file, before a time of 1.0E10 or more, or with the
// first time at or after TMAX. A fault in the file ends the list where it
// lies (the run meets it there, if it gets so far). COUNT: values per record.
void SERIES_RECORD_TIMES(const InputUnit& in, Int COUNT, Real TMAX, std::vector<Real>& TIMES, Int& COUNT_READ);

// ---- Element heads and velocities -------------------------------------------

// ELEMENT_VELOCITY_X(e), ELEMENT_VELOCITY_Y(e) := -K times the gradient of
// the linear head field (the nodal HEADS) over triangle e, with the
// conductivities of its zone.
void ELEMENT_VELOCITIES(const MeshView& mesh, const ElementGeometry& geometry, const Materials& materials,
                        std::span<const Real> HEADS, std::span<Real> ELEMENT_VELOCITY_X,
                        std::span<Real> ELEMENT_VELOCITY_Y);

// NODAL_VELOCITY_X(n), NODAL_VELOCITY_Y(n) := the plain (unweighted) mean of
// the velocities of the ELEMENTS_PER_NODE(n) triangles that hold node n.
void NODAL_VELOCITIES(const MeshView& mesh, std::span<const Int> ELEMENTS_PER_NODE,
                      std::span<const Real> ELEMENT_VELOCITY_X, std::span<const Real> ELEMENT_VELOCITY_Y,
                      std::span<Real> NODAL_VELOCITY_X, std::span<Real> NODAL_VELOCITY_Y);

// ---- Result files --------------------------------------------------------------

// The four result units, any of which may be unused by IPRT.
struct ResultUnits {
  OutputUnit& nodal_heads;         // unit 40
  OutputUnit& nodal_velocities;    // unit 41
  OutputUnit& element_heads;       // unit 42
  OutputUnit& element_velocities;  // unit 51
};

// The values of one time level beyond the heads, as the result files show them.
struct DerivedValues {
  std::span<const Real> ELEMENT_HEADS;
  std::span<const Real> ELEMENT_VELOCITY_X;
  std::span<const Real> ELEMENT_VELOCITY_Y;
  std::span<const Real> NODAL_VELOCITY_X;
  std::span<const Real> NODAL_VELOCITY_Y;
};

inline DerivedValues derived_values_of(const Model& m) {
  return {m.ELEMENT_HEADS, m.ELEMENT_VELOCITY_X, m.ELEMENT_VELOCITY_Y, m.NODAL_VELOCITY_X, m.NODAL_VELOCITY_Y};
}

// One time level, one block per selected unit as IPRT selects: coordinates
// and HEADS of the nodes on unit 40 (IPRT >= 1), element heads on 42 (>= 2),
// nodal velocity pairs on 41 (>= 3), element velocities on 51 (>= 4);
// unselected arrays are not read.
void WRITE_DETAILED_OUTPUT(ResultUnits& units, Int IPRT, Int NSTEP, Real TIME, const MeshView& mesh,
                           std::span<const Real> HEADS, const DerivedValues& derived);

// The partial-output block on the listing: title, column titles, then the
// pairs (node, head) at OUTPUT_NODES(1..NR), two per line. A node number
// outside the heads array is written with NaN as its head, since there is no
// head to show.
void WRITE_PARTIAL_OUTPUT(OutputUnit& listing, Int NR, std::span<const Int> OUTPUT_NODES,
                          std::span<const Real> HEAD_NEW);

}  // namespace aqx2d
