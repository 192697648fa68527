// Boundary data and results: the boundary-condition time series, element
// heads and velocities, the result files and the partial output.
// 1-based arrays, see common/model.hpp.
#pragma once

#include <span>
#include <string_view>

#include "common/model.hpp"
#include "io/input_unit.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// ---- Boundary-condition time series -----------------------------------------

// NAME is "DIRICHLET" or "NEUMANN  "; `series` holds TIME_BEFORE, TIME_AFTER,
// VALUES_BEFORE, VALUES_AFTER (COUNT + 1 entries each) and SERIES_ENDED.
// Reads the first records of the series from `in` and leaves VALUES at TIME.
void START_BOUNDARY_SERIES(std::string_view NAME, InputUnit& in, OutputUnit& listing, Int ECHO_LEVEL, Int COUNT,
                           BoundarySeries& series, Real TIME, Real DELTAT, std::span<const Int> NODES,
                           std::span<Real> VALUES);

void UPDATE_BOUNDARY_SERIES(std::string_view NAME, InputUnit& in, OutputUnit& listing, Int ECHO_LEVEL, Int COUNT,
                            BoundarySeries& series, Real TIME, std::span<const Int> NODES,
                            std::span<Real> VALUES);

// ---- Element heads and velocities -------------------------------------------

void ELEMENT_VELOCITIES(Int NT, std::span<const Int> ELEMENT_NODES, std::span<const Real> HEADS,
                        std::span<const Real> CONDUCTIVITY_X, std::span<const Real> CONDUCTIVITY_Y,
                        std::span<Real> ELEMENT_VELOCITY_X, std::span<Real> ELEMENT_VELOCITY_Y,
                        std::span<const Real> BASIS_B, std::span<const Real> BASIS_C,
                        std::span<const Real> INVERSE_AREA, std::span<const Int> AREA_SIGN);

void NODAL_VELOCITIES(Int N, Int NT, std::span<const Int> ELEMENTS_PER_NODE, std::span<const Int> ELEMENT_NODES,
                      std::span<const Real> ELEMENT_VELOCITY_X, std::span<const Real> ELEMENT_VELOCITY_Y,
                      std::span<Real> NODAL_VELOCITY_X, std::span<Real> NODAL_VELOCITY_Y);

// ---- Result files --------------------------------------------------------------

// The four result units, any of which may be unused by IPRT.
struct ResultUnits {
  OutputUnit& nodal_heads;          // unit 40
  OutputUnit& nodal_velocities;     // unit 41
  OutputUnit& element_heads;        // unit 42
  OutputUnit& element_velocities;   // unit 51
};

// One time level on units 40, 42, 41, 51 as IPRT selects; unselected arrays are not read.
void WRITE_DETAILED_OUTPUT(ResultUnits& units, Int IPRT, Int N, Int NSTEP, Real TIME, std::span<const Real> X,
                           std::span<const Real> Y, std::span<const Real> HEADS,
                           std::span<const Real> ELEMENT_HEADS, std::span<const Real> NODAL_VELOCITY_X,
                           std::span<const Real> NODAL_VELOCITY_Y, Int NT,
                           std::span<const Real> ELEMENT_VELOCITY_X, std::span<const Real> ELEMENT_VELOCITY_Y);

// The partial-output block on the listing.
void WRITE_PARTIAL_OUTPUT(OutputUnit& listing, Int NR, std::span<const Int> OUTPUT_NODES,
                          std::span<const Real> HEAD_NEW);

}  // namespace aqx2d
