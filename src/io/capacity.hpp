// The capacity limits of a run, checked once after the model is read.
#pragma once

#include "common/types.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// Compares the counts with their limits (common/types.hpp), writing one
// record per count above its limit, then ends the run (status 1) if any was.
void CHECK_CAPACITY(Int N, Int NT, Int NZONE, Int NPRT, Int NR, Int N1, Int NP, Int NQ, OutputUnit& listing);

}  // namespace aqx2d
