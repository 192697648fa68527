// The model input with its echo on the listing.
#pragma once

#include "common/model.hpp"
#include "io/file_set.hpp"

namespace aqx2d {

// Reads the whole model except the boundary series from units 5, 8, 12, 11,
// 9, 10 and 13, echoing it on unit 6. Input arrays grow as their values are
// read. With IPRT1 = 3 writes the grid copy on unit 15 and the end line on
// units 6 and 4, and ends the run (a planned end, RunStop status 0).
void READ_MODEL(Model& m, Units& units);

}  // namespace aqx2d
