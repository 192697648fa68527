// The capacity limits of a run, checked once after the model is read.
#pragma once

#include "common/model.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// Compares the counts N, NT, NZONE, NPRT, NR, N x N1, NP, NQ and NHD of the
// model with their limits m.LIMITS (common/types.hpp), writing one record per count above
// its limit, then ends the run (status 1) if any was.
void CHECK_CAPACITY(const Model& m, OutputUnit& listing);

}  // namespace aqx2d
