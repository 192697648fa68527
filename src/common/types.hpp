// The number types of the system, the array convention every routine follows
// and the constants of the run.
//
// Array convention: a 1-D array of n values is a std::vector of n + 1 entries
// indexed 1..n; entry 0 is unused and stays 0. A multi-dimensional array is
// stored flat, column-major, with the same 1-based flat index a column-major
// layout gives:
//   ELEMENT_NODES(k, e)  -> ELEMENT_NODES[k + 4*(e-1)]          k = 1..4
//   BASIS_B(i, e)        -> BASIS_B[i + 3*(e-1)]                i = 1..3
//   TERM_INDEX(i, j, e)  -> TERM_INDEX[(6-i-j) + 3*(e-1)]     i != j, one entry per
//                           pair of local nodes (numbered by the third node);
//                           the diagonal (i = j) is ROW_START(node(i)), not stored:
//                           see term_index_of (common/views.hpp)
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
// The entry of the pair of local nodes i != j (in either order) of triangle e.
constexpr std::size_t ti_index(Int i, Int j, Int e) {
  return std::size_t(6 - i - j) + 3 * (std::size_t(e) - 1);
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

// The limits of one run, checked once after the model is read and applied
// while it is read (values beyond a limit are read but not stored).
struct CapacityLimits {
  Int NODES;             // N
  Int TRIANGLES;         // NT
  Int ZONES;             // NZONE
  Int OUTPUT_TIMES;      // NPRT
  Int OUTPUT_NODES;      // NR
  std::int64_t PATTERN;  // N x N1, the pattern's work area
  Int TERMS;             // NTERM
  Int DIRICHLET;         // NP
  Int NEUMANN;           // NQ
  Int HEAD_DEPENDENT;    // NHD, the head-dependent boundary entries of the extension input
};

// The limits of an ordinary run.
constexpr CapacityLimits STANDARD_CAPACITY{MAX_NODES,    MAX_TRIANGLES, MAX_ZONES, MAX_OUTPUT_TIMES,
                                           MAX_OUTPUT_NODES, MAX_PATTERN, MAX_TERMS, MAX_DIRICHLET,
                                           MAX_NEUMANN, MAX_HEAD_DEPENDENT};

// The limits of a run with the large capacity (`--capacity large`, or the
// keyword `capacity large` of the extension input): a model
// at every one of them takes about 2.8 GB, well within a machine of 24 GB.
// A triangle costs about 130 bytes (100 when the result files hold no
// element values) and a node about 300 (a little more while the pattern is
// built), the 24 million terms about 0.6 GB with the solver's
// copies. Each limit fits the field its capacity record prints it in (nodes
// and triangles 7 digits, the node lists 5, the head-dependent entries 7,
// as many as the nodes); the zones, output times and
// output nodes keep the ordinary limits, which no model's size calls for.
constexpr CapacityLimits LARGE_CAPACITY{4000000, 8000000,  MAX_ZONES, MAX_OUTPUT_TIMES, MAX_OUTPUT_NODES,
                                        60000000, 24000000, 99999,     99999,            4000000};

// Constants of the run.
constexpr Real STEADY_STATE_THRESHOLD = 1.0E10;  // a DELTAT at or above it means steady state
constexpr Real BIG_NUMBER = 1.7E+38;             // steady step size and DTMAX; the Dirichlet penalty
constexpr Real SMALL_NUMBER = 1.7E-38;           // below it a right-hand side counts as zero
constexpr Real END_TOLERANCE = 0.001;            // a step ending within this share of DELTAT of TMAX is the last

}  // namespace aqx2d
