// The model input with its echo, the capacity limits and the model check.
#pragma once

#include "common/model.hpp"
#include "io/file_set.hpp"

namespace aqx2d {

// Reads the whole model except the boundary series from units 5, 8, 12, 11,
// 9, 10 and 13, echoing it on unit 6. Input arrays grow as their values are
// read. With IPRT1 = 3 writes the grid copy on unit 15 and the end line on
// units 6 and 4, and ends the run (a planned end, RunStop status 0).
void READ_MODEL(Model& m, Units& units);

// Compares the counts with their limits, writing one record per count above
// its limit, then ends the run (status 1) if any was.
void CHECK_CAPACITY(Int N, Int NT, Int NZONE, Int NPRT, Int NR, Int N1, Int NP, Int NQ, OutputUnit& listing);

// Refuses a model that the run could not compute: counts below their lower
// bounds, node and zone numbers out of range, repeated nodes, and a step
// control that never reaches TMAX. Writes one record per fault on the
// listing and ends the run (status 1). Returns the number of steps the run
// will take, found by the dry run of the step control (1 in steady state).
Int CHECK_MODEL(const Model& m, OutputUnit& listing);

}  // namespace aqx2d
