// The model check: what the run could not compute is refused before it starts.
#pragma once

#include "common/model.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

// Refuses a model that the run could not compute: counts below their lower
// bounds, node and zone numbers out of range, repeated nodes, and a step
// control that never reaches TMAX. Writes one record per fault on the
// listing and ends the run (status 1). Returns the number of steps the run
// will take, found by the dry run of the step control (1 in steady state).
Int CHECK_MODEL(const Model& m, OutputUnit& listing);

// Refuses an extension input the run could not compute: a negative count of
// head-dependent entries, an outer-iteration limit below 1, an entry whose
// node is out of range, whose kind does not exist, whose group is outside
// 1..MAX_GROUP_NUMBER or whose conductance is negative, and a recharge file
// in the radial form. One record per fault on the listing, then the run ends
// (status 1). Does nothing for a model without the extension input.
void CHECK_EXTENSION(const Model& m, OutputUnit& listing);

}  // namespace aqx2d
