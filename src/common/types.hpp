// The number types of the system, the array convention every routine follows
// and the constants of the run.
//
// Array convention: a 1-D array of n values is a std::vector of n + 1 entries
// indexed 1..n; entry 0 is unused and stays 0. A multi-dimensional array is
// stored flat, column-major, with the same 1-based flat index a column-major
// layout gives:
//   ELEMENT_NODES(k, e)  -> ELEMENT_NODES[k + 4*(e-1)]          k = 1..4
//   BASIS_B(i, e)        -> BASIS_B[i + 3*(e-1)]                i = 1..3
//   TERM_INDEX(i, j, e)  -> TERM_INDEX[i + 3*(j-1) + 9*(e-1)]
//   STORAGE_TEMPLATE(i, j) -> STORAGE_TEMPLATE[i + 3*(j-1)]
// Node, triangle and zone numbers are 1-based values, as read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aqx2d {

using Int = std::int32_t;  // every integer of the model
using Real = double;       // every model real
using CpuTime = float;     // CPU times and the run report's figures

// Flat 1-based index helpers for the column-major arrays above.
constexpr std::size_t en_index(Int k, Int e) { return std::size_t(k) + 4 * (std::size_t(e) - 1); }
constexpr std::size_t b_index(Int i, Int e) { return std::size_t(i) + 3 * (std::size_t(e) - 1); }
constexpr std::size_t ti_index(Int i, Int j, Int e) {
  return std::size_t(i) + 3 * (std::size_t(j) - 1) + 9 * (std::size_t(e) - 1);
}
constexpr std::size_t st_index(Int i, Int j) { return std::size_t(i) + 3 * (std::size_t(j) - 1); }

// Capacity limits; each count is allowed up to and including its limit.
constexpr Int MAX_NODES = 100000;
constexpr Int MAX_TRIANGLES = 700000;
constexpr Int MAX_ZONES = 340;
constexpr Int MAX_OUTPUT_TIMES = 100;
constexpr Int MAX_OUTPUT_NODES = 100;
constexpr std::int64_t MAX_PATTERN = 3000000;  // N x N1, the pattern's work area
constexpr Int MAX_TERMS = 2500000;             // NTERM
constexpr Int MAX_DIRICHLET = 10000;
constexpr Int MAX_NEUMANN = 10000;
constexpr Int MAX_HEAD_DEPENDENT = 100000;  // head-dependent boundary entries
constexpr Int MAX_GROUP_NUMBER = 99999;     // the largest group number of a head-dependent entry

// Constants of the run.
constexpr Real STEADY_STATE_THRESHOLD = 1.0E10;  // a DELTAT at or above it means steady state
constexpr Real BIG_NUMBER = 1.7E+38;             // steady step size and DTMAX; the Dirichlet penalty
constexpr Real SMALL_NUMBER = 1.7E-38;           // below it a right-hand side counts as zero
constexpr Real END_TOLERANCE = 0.001;            // a step ending within this share of DELTAT of TMAX is the last

}  // namespace aqx2d
