// The extension input: the keyword lines of "aqx2d.ext" and the files they
// name (the head-dependent boundaries), with their echo on the listing.
#pragma once

#include "common/model.hpp"
#include "io/input_unit.hpp"
#include "io/output_unit.hpp"

namespace aqx2d {

struct Units;

// Reads the keyword lines of the extension input on `in` into `extension`
// (PRESENT set, every line kept for the echo). Each line is one keyword, then
// its value on the same line; the keywords are those of the table in
// extension_input.cpp, matched without regard to case. An unknown or repeated
// keyword, or a value missing from its line, ends the run as an input error
// naming the line (status 2).
void READ_EXTENSION_LIST(InputUnit& in, ExtensionSettings& extension);

// After the model input: echoes the keyword lines on the listing and reads
// the head of the head-dependent file (its count and outer-iteration limit,
// then one record per entry), echoing it as IPRT1 asks, and says for every
// entry at a Dirichlet node that the prescribed head holds there. The series
// of the file is read later, from where this read stops. Entries beyond
// the run's limit (m.LIMITS.HEAD_DEPENDENT) are read but not stored (the capacity check refuses
// the model). Does nothing for a model without the extension input.
void READ_EXTENSION(Model& m, Units& units);

// The groups of the head-dependent entries (GROUP_NUMBERS ascending,
// GROUP_INDEX of each entry) and whether any entry switches (a river or a
// drain). Run after the model check, before the arrays are sized.
void INDEX_HEAD_DEPENDENT_GROUPS(HeadDependentBoundaries& hd);

// For a model with unconfined zones: each zone's specific yield (0.0 when
// confined), the zones' storage for the assembly (0.0 for an unconfined
// zone, whose storage the step adds at the nodes), and the Picard loop's
// limits, its outer-iteration limit the larger of max_outer and
// MAXOUT. Run after the model check. Does nothing without unconfined zones.
void INDEX_UNCONFINED_ZONES(Model& m);

}  // namespace aqx2d
