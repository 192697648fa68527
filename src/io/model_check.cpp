// The model check: counts, node and zone numbers, repeated nodes and the
// reach of the step control, each fault on a record of its own.
#include "io/model_check.hpp"

#include <algorithm>
#include <vector>

#include "common/step_control.hpp"
#include "common/run_stop.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

namespace {

// Each layout fixes the number, order and type of the values its write_record call must pass. The
// name field is five characters wide, which is why CHECK_MODEL pads its count names, as in "
// N".
const FieldList INVALID_COUNT(R"~(1X,"INVALID COUNT ",A5," =",I11)~");
const FieldList ELEMENT_NODE_RANGE(R"~(1X,"ELEMENT ",I7," NODE NUMBER ",I11," OUT OF RANGE 1..N")~");
const FieldList ELEMENT_NODE_TWICE(R"~(1X,"ELEMENT ",I7," LISTS NODE ",I7," TWICE")~");
const FieldList ELEMENT_ZONE_RANGE(R"~(1X,"ELEMENT ",I7," ZONE NUMBER ",I11," OUT OF RANGE 1..NZONE")~");
const FieldList DIRICHLET_RANGE(R"~(1X,"DIRICHLET NODE ",I11," (ENTRY ",I6,") OUT OF RANGE 1..N")~");
const FieldList DIRICHLET_TWICE(R"~(1X,"DIRICHLET NODE ",I7," LISTED TWICE (ENTRIES ",I6," AND ",I6,")")~");
const FieldList NEUMANN_RANGE(R"~(1X,"NEUMANN NODE ",I11," (ENTRY ",I6,") OUT OF RANGE 1..N")~");
const FieldList OUTPUT_NODE_RANGE(R"~(1X,"OUTPUT NODE ",I11," (ENTRY ",I6,") OUT OF RANGE 1..N")~");
const FieldList STEP_CONTROL_NEVER_ENDS(
    R"~(/,1X,"TIME STEP CONTROL NEVER REACHES TMAX: STEP ",I8,"    DELTAT = ",1P,E12.4,"    TEMPO = ",1P,E12.4)~");

const FieldList HEAD_DEPENDENT_COUNT(R"~(1X,"INVALID COUNT    NHD =",I11)~");
const FieldList OUTER_LIMIT(R"~(1X,"INVALID MAXIMUM OF OUTER ITERATIONS MAXOUT =",I11," (AT LEAST 1)")~");
const FieldList HEAD_DEPENDENT_NODE_RANGE(R"~(1X,"HEAD-DEPENDENT NODE ",I11," (ENTRY ",I6,") OUT OF RANGE 1..N")~");
const FieldList HEAD_DEPENDENT_KIND(
    R"~(1X,"HEAD-DEPENDENT ENTRY ",I6," KIND ",I11," DOES NOT EXIST (1 GENERAL HEAD, 2 RIVER, 3 DRAIN)")~");
// The upper bound is a field rather than text, so the message follows MAX_GROUP_NUMBER if that
// constant changes.
const FieldList HEAD_DEPENDENT_GROUP(R"~(1X,"HEAD-DEPENDENT ENTRY ",I6," GROUP ",I11," OUT OF RANGE 1..",I5)~");
const FieldList HEAD_DEPENDENT_CONDUCTANCE(R"~(1X,"HEAD-DEPENDENT ENTRY ",I6," CONDUCTANCE ",1P,E12.4," IS NEGATIVE")~");
const FieldList RADIAL_RECHARGE(
    R"~(1X,"RECHARGE FILE IN THE RADIAL FORM (IRAD = 1): RECHARGE HAS NO MEANING AS AN AREAL FLUX THERE")~");

const FieldList RADIAL_UNCONFINED(
    R"~(1X,"UNCONFINED ZONES IN THE RADIAL FORM (IRAD = 1): THE WATER TABLE OF AN R-Z SECTION IS NOT A LAYER'S THICKNESS")~");
const FieldList UNCONFINED_ZONE_RANGE(R"~(1X,"UNCONFINED ZONE ",I11," OUT OF RANGE 1..NZONE")~");
const FieldList UNCONFINED_ZONE_TWICE(R"~(1X,"UNCONFINED ZONE ",I7," GIVEN TWICE")~");
const FieldList SPECIFIC_YIELD_NOT_POSITIVE(R"~(1X,"UNCONFINED ZONE ",I7," SPECIFIC YIELD ",1P,E12.4," IS NOT POSITIVE")~");
const FieldList UNCONFINED_KEYWORD_MISSING(R"~(1X,"UNCONFINED ZONES NEED THE KEYWORD ",A)~");
const FieldList UNCONFINED_KEYWORD_ALONE(R"~(1X,"KEYWORD ",A," WITHOUT UNCONFINED ZONES")~");
const FieldList MINIMUM_THICKNESS_NOT_POSITIVE(R"~(1X,"MINIMUM SATURATED THICKNESS ",1P,E12.4," IS NOT POSITIVE")~");
const FieldList HEAD_TOLERANCE_NOT_POSITIVE(R"~(1X,"HEAD TOLERANCE ",1P,E12.4," IS NOT POSITIVE")~");
const FieldList PICARD_LIMIT(R"~(1X,"INVALID MAXIMUM OF OUTER ITERATIONS MAX_OUTER =",I11," (AT LEAST 1)")~");
const FieldList RELAXATION_RANGE(R"~(1X,"RELAXATION FACTOR ",1P,E12.4," OUT OF RANGE (0, 1]")~");
const FieldList DIRICHLET_BELOW_BOTTOM(
    R"~(1X,"DIRICHLET NODE ",I7," OF AN UNCONFINED ZONE: BOTTOM ",1P,E12.4," ABOVE ITS INITIAL HEAD ",1P,E12.4)~");
// This layout sums up many nodes in one record; the two adjacent literals join into a single
// layout.
const FieldList NODES_BELOW_BOTTOM(
    R"~(1X,I7," NODES OF UNCONFINED ZONES START BELOW THEIR BOTTOM; FIRST NODE ",I7,": HEAD ",1P,E12.4,)~"
    R"~(", BOTTOM ",1P,E12.4)~");

// A deliberate limit on the number of steps of one run.
constexpr Int MAX_STEPS = 10000000;

// Both ends count as inside. With hi = 0 and lo = 1 nothing passes, so a model with NZONE = 0 has
// every zone number refused.
bool in_range(Int v, Int lo, Int hi) { return v >= lo && v <= hi; }

// The keywords of unconfined layers, their values, and the initial heads
// against the bottoms at the nodes of unconfined triangles; true when some
// record was written.
bool check_unconfined_layers(const Model& m, OutputUnit& listing) {
  const ExtensionSettings& e = m.EXTENSION;
  bool bad = false;
  // Without unconfined zones the values themselves are not examined; a keyword that was given
  // anyway is the only fault looked for.
  if (e.UNCONFINED_ZONES.empty()) {
    auto alone = [&](bool given, const char* keyword) {
      if (!given) return;
      write_record(listing, UNCONFINED_KEYWORD_ALONE, {keyword});
      bad = true;
    };
    alone(e.BOTTOM_GIVEN, "bottom");
    alone(e.MINIMUM_THICKNESS_GIVEN, "min_thick");
    // One flag covers these three keywords, so the record names them together and cannot tell
    // which was given.
    alone(e.PICARD_GIVEN, "head_tol, max_outer or relaxation");
    return bad;
  }
  if (m.IRAD == 1) {
    write_record(listing, RADIAL_UNCONFINED);
    bad = true;
  }
  // Indexed directly by zone number, with slot 0 unused. The max keeps a negative NZONE from
  // turning into a huge size.
  std::vector<char> unconfined(std::size_t(std::max(m.NZONE, 0)) + 1, 0);
  for (std::size_t k = 0; k < e.UNCONFINED_ZONES.size(); ++k) {
    const Int z = e.UNCONFINED_ZONES[k];
    // The range test must come first, because the next branch uses z as an index.
    if (!in_range(z, 1, m.NZONE)) {
      write_record(listing, UNCONFINED_ZONE_RANGE, {z});
      bad = true;
    } else if (unconfined[std::size_t(z)] != 0) {
      write_record(listing, UNCONFINED_ZONE_TWICE, {z});
      bad = true;
    } else {
      unconfined[std::size_t(z)] = 1;
    }
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values. SPECIFIC_YIELDS runs parallel to UNCONFINED_ZONES and needs an entry for each k,
    // even where the zone number was refused.
    if (!(e.SPECIFIC_YIELDS[k] > 0.0)) {
      write_record(listing, SPECIFIC_YIELD_NOT_POSITIVE, {z, e.SPECIFIC_YIELDS[k]});
      bad = true;
    }
  }
  if (!e.BOTTOM_GIVEN) {
    write_record(listing, UNCONFINED_KEYWORD_MISSING, {"bottom"});
    bad = true;
  }
  // The value is judged only if the keyword was given, so a missing keyword yields one record and
  // not two.
  if (!e.MINIMUM_THICKNESS_GIVEN) {
    write_record(listing, UNCONFINED_KEYWORD_MISSING, {"min_thick"});
    bad = true;
  } else if (!(e.MINIMUM_THICKNESS > 0.0)) {
    write_record(listing, MINIMUM_THICKNESS_NOT_POSITIVE, {e.MINIMUM_THICKNESS});
    bad = true;
  }
  // Tolerance, iteration limit and relaxation are tested whether or not their keyword was given,
  // so any defaults must pass these tests too.
  if (!(e.HEAD_TOLERANCE > 0.0)) {
    write_record(listing, HEAD_TOLERANCE_NOT_POSITIVE, {e.HEAD_TOLERANCE});
    bad = true;
  }
  if (e.OUTER_ITERATIONS < 1) {
    write_record(listing, PICARD_LIMIT, {e.OUTER_ITERATIONS});
    bad = true;
  }
  // The interval is open at 0 and closed at 1: a factor of 1 passes, while 0, 1.2 and NaN are
  // refused.
  if (!(e.RELAXATION > 0.0 && e.RELAXATION <= 1.0)) {
    write_record(listing, RELAXATION_RANGE, {e.RELAXATION});
    bad = true;
  }
  // The comparison of heads with bottoms runs only on settings that passed everything above, since
  // it reads BOTTOM for the nodes of the listed zones.
  if (bad || !e.BOTTOM_GIVEN) return bad;

  // The heads at the start, at the nodes of unconfined triangles.
  const std::vector<Real>& BOTTOM = m.UNCONFINED.BOTTOM;
  // From here mesh and Dirichlet numbers serve as indexes without a range test, so CHECK_MODEL
  // must already have accepted the model.
  std::vector<char> node_unconfined(std::size_t(m.N) + 1, 0);
  for (Int t = 1; t <= m.NT; ++t) {
    if (unconfined[std::size_t(m.ELEMENT_NODES[en_index(4, t)])] == 0) continue;
    // One unconfined triangle is enough to mark a node, even if its other triangles lie in
    // confined zones.
    for (Int k = 1; k <= 3; ++k) node_unconfined[std::size_t(m.ELEMENT_NODES[en_index(k, t)])] = 1;
  }
  for (Int k = 1; k <= m.NP; ++k) {
    const Int n = m.DIRICHLET_NODES[k];
    // A head equal to the bottom is accepted. A node refused here is also counted in the loop over
    // all nodes below.
    if (node_unconfined[std::size_t(n)] != 0 && BOTTOM[n] > m.HEAD_OLD[n]) {
      write_record(listing, DIRICHLET_BELOW_BOTTOM, {n, BOTTOM[n], m.HEAD_OLD[n]});
      bad = true;
    }
  }
  // The nodes are counted and only the first is kept, so a large mesh does not flood the listing:
  // if nodes 4, 9 and 12 start too low, the single record shows 3 nodes and first node 4.
  Int below = 0, first = 0;
  for (Int n = 1; n <= m.N; ++n) {
    if (node_unconfined[std::size_t(n)] == 0 || !(m.HEAD_OLD[n] < BOTTOM[n])) continue;
    if (below == 0) first = n;
    below = below + 1;
  }
  if (below > 0) {
    write_record(listing, NODES_BELOW_BOTTOM, {below, first, m.HEAD_OLD[first], BOTTOM[first]});
    bad = true;
  }
  return bad;
}

}  // namespace

// Works in stages, each ending the run before the next could use bad numbers: counts bound the
// loops and size the arrays, node and zone numbers come next, and the step control is tried last.
// Within the first two stages faults are gathered, so one run lists them together.
Int CHECK_MODEL(const Model& m, OutputUnit& listing) {
  // 1. Counts.
  bool bad_count = false;
  auto count = [&](const char* name, Int value, Int lowest) {
    if (value < lowest) {
      write_record(listing, INVALID_COUNT, {name, value});
      bad_count = true;
    }
  };
  // N alone must be at least 1; the other counts may be zero, which leaves their loops empty.
  count("    N", m.N, 1);
  count("   NT", m.NT, 0);
  count("NZONE", m.NZONE, 0);
  count("   NP", m.NP, 0);
  count("   NQ", m.NQ, 0);
  count(" NPRT", m.NPRT, 0);
  count("   NR", m.NR, 0);
  if (bad_count) throw RunStop{1, "aqx2d: the model has invalid counts (see the listing)"};

  bool bad = false;
  // 2. Triangles.
  for (Int e = 1; e <= m.NT; ++e) {
    bool nodes_in_range = true;
    Int nodes[3];
    for (Int k = 1; k <= 3; ++k) {
      nodes[k - 1] = m.ELEMENT_NODES[en_index(k, e)];
      if (!in_range(nodes[k - 1], 1, m.N)) {
        write_record(listing, ELEMENT_NODE_RANGE, {e, nodes[k - 1]});
        nodes_in_range = false;
        bad = true;
      }
    }
    // Repeats are sought only among valid numbers. Nodes 0, 0, 5 give two range records and no
    // record of a repeat.
    if (nodes_in_range) {
      Int repeated = 0;
      // The first node is compared with both others, then the remaining pair: 3, 8, 8 falls
      // through to the second test and reports 8. A triangle 7, 7, 7 gives one record. Zero can
      // mean "none" because valid nodes start at 1.
      if (nodes[0] == nodes[1] || nodes[0] == nodes[2]) {
        repeated = nodes[0];
      } else if (nodes[1] == nodes[2]) {
        repeated = nodes[1];
      }
      if (repeated != 0) {
        write_record(listing, ELEMENT_NODE_TWICE, {e, repeated});
        bad = true;
      }
    }
    const Int zone = m.ELEMENT_NODES[en_index(4, e)];
    // The fourth number of a triangle is its zone, tested even if its nodes were refused.
    if (!in_range(zone, 1, m.NZONE)) {
      write_record(listing, ELEMENT_ZONE_RANGE, {e, zone});
      bad = true;
    }
  }

  // 3. Dirichlet entries: in range and each node once.
  std::vector<Int> first_entry(std::size_t(m.N) + 1, 0);
  for (Int i = 1; i <= m.NP; ++i) {
    const Int node = m.DIRICHLET_NODES[i];
    // Comes before the lookup in first_entry, which has room for nodes 1..N only.
    if (!in_range(node, 1, m.N)) {
      write_record(listing, DIRICHLET_RANGE, {node, i});
      bad = true;
    } else if (first_entry[node] != 0) {
      // The first entry stays remembered, so a node at entries 2, 5 and 9 gives two records,
      // naming 2 and 5, then 2 and 9.
      write_record(listing, DIRICHLET_TWICE, {node, first_entry[node], i});
      bad = true;
    } else {
      first_entry[node] = i;
    }
  }

  // 4. Neumann and partial-output entries in range (a Neumann node may repeat).
  for (Int i = 1; i <= m.NQ; ++i) {
    if (!in_range(m.NEUMANN_NODES[i], 1, m.N)) {
      write_record(listing, NEUMANN_RANGE, {m.NEUMANN_NODES[i], i});
      bad = true;
    }
  }
  for (Int i = 1; i <= m.NR; ++i) {
    if (!in_range(m.OUTPUT_NODES[i], 1, m.N)) {
      write_record(listing, OUTPUT_NODE_RANGE, {m.OUTPUT_NODES[i], i});
      bad = true;
    }
  }
  // Past this throw the node and zone numbers tested above can be used as indexes.
  if (bad) throw RunStop{1, "aqx2d: the model refers to nodes or zones that do not exist (see the listing)"};

  // 5. The step control of a transient run must reach TMAX.
  if (is_steady_state(m.TIME_LOOP.DELTAT)) return 1;
  TimeLoopState loop = m.TIME_LOOP;  // a copy: the run's own steps start later
  start_first_step(loop);
  // MAX_STEPS bounds the trial, so a step size that stops making progress cannot hold the check up
  // forever. The record shows the state the copy had reached.
  if (!dry_run_reaches_end(loop, MAX_STEPS)) {
    write_record(listing, STEP_CONTROL_NEVER_ENDS, {loop.NSTEP, loop.DELTAT, loop.TIME});
    throw RunStop{1, "aqx2d: the time step control never reaches TMAX (see the listing)"};
  }
  return loop.NSTEP;
}

// Gathers faults from all parts of the extension input and throws once at the end. CHECK_MODEL
// must have passed first, because the unconfined check indexes by mesh numbers.
void CHECK_EXTENSION(const Model& m, OutputUnit& listing) {
  if (!m.EXTENSION.PRESENT) return;
  const HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  bool bad = false;
  if (!m.EXTENSION.HEAD_DEPENDENT_FILE.empty()) {
    // A negative count is recorded and needs no early exit, as the entry loop then does not run.
    if (hd.NHD < 0) {
      write_record(listing, HEAD_DEPENDENT_COUNT, {hd.NHD});
      bad = true;
    }
    if (hd.MAX_OUTER_ITERATIONS < 1) {
      write_record(listing, OUTER_LIMIT, {hd.MAX_OUTER_ITERATIONS});
      bad = true;
    }
    // Entries are numbered from 1 in parallel arrays. The four tests are independent, so one entry
    // can produce up to four records.
    for (Int k = 1; k <= hd.NHD; ++k) {
      if (!in_range(hd.NODES[k], 1, m.N)) {
        write_record(listing, HEAD_DEPENDENT_NODE_RANGE, {hd.NODES[k], k});
        bad = true;
      }
      if (!in_range(hd.KIND[k], 1, KIND_COUNT)) {
        write_record(listing, HEAD_DEPENDENT_KIND, {k, hd.KIND[k]});
        bad = true;
      }
      if (!in_range(hd.GROUP[k], 1, MAX_GROUP_NUMBER)) {
        write_record(listing, HEAD_DEPENDENT_GROUP, {k, hd.GROUP[k], MAX_GROUP_NUMBER});
        bad = true;
      }
      // A conductance of zero is accepted.
      if (hd.CONDUCTANCE[k] < 0.0) {
        write_record(listing, HEAD_DEPENDENT_CONDUCTANCE, {k, hd.CONDUCTANCE[k]});
        bad = true;
      }
    }
  }
  if (m.RECHARGE.ACTIVE && m.IRAD == 1) {
    write_record(listing, RADIAL_RECHARGE);
    bad = true;
  }
  // Called even when faults were already found, so that its records reach the listing before the
  // run ends.
  if (check_unconfined_layers(m, listing)) bad = true;
  if (bad) throw RunStop{1, "aqx2d: the extension input is invalid (see the listing)"};
}

}  // namespace aqx2d
