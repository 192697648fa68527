/*
 * Checks a model's counts and references before the run arrays are sized, and stops the run with a
 * RunStop of status 1 when they do not hold. CHECK_CAPACITY compares counts with fixed upper
 * limits; CHECK_MODEL then tests lower limits, node and zone numbers and, for a transient model,
 * whether the time stepping ends. Faults of one group are all listed before the throw, so a single
 * run can show several. The groups run in order because the later ones loop and index by values
 * that the earlier ones have tested.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/helpers.hpp"
#include "io/model_input.hpp"
#include "io/records.hpp"

namespace aqx2d {

namespace {

const FieldList OUTPUT_TIMES_LIMIT(R"~(" N. OUTPUT TEMP. =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList TRIANGLES_LIMIT(R"~(" N. TRIANGOLI =",I7,2X,"MAX. CONSENTITO=",I7)~");
const FieldList ZONES_LIMIT(R"~(" N.ZONE =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList OUTPUT_NODES_LIMIT(R"~(" N.NODI OUTPUT =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList PATTERN_LIMIT(R"~(" DIM. DI JA =",I10,2X,"MAX. CONSENTITO=",I10)~");
const FieldList DIRICHLET_LIMIT(R"~(" NODI  DIRICH. NONATM. =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList NEUMANN_LIMIT(R"~(" NODI  NEUMANN NONATM. =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList NODES_LIMIT(R"~(" N. NODI MESH 3D=",I7,2X,"MAX. CONSENTITO=",I7)~");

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

// A deliberate limit on the number of steps of one run.
constexpr Int MAX_STEPS = 10000000;

// Both ends are included. With hi 0 no positive number passes, so any triangle fails its zone test
// when NZONE is 0.
bool in_range(Int v, Int lo, Int hi) { return v >= lo && v <= hi; }

// Runs the step control without solving anything. Returns true when the
// steps reach TMAX, leaving the number of the last step in nstep; otherwise
// leaves the offending step in nstep, dt, time.
bool step_control_reaches_end(const Model& m, Int& nstep, Real& dt, Real& time) {
  // Works on local copies with the same starting values as INIT_TIME_LOOP, so the steps counted
  // here are those the time loop will take.
  Real DELTAT = m.DELTAT;
  if (DELTAT > m.DTMAX) DELTAT = m.DTMAX;
  Real TIME = DELTAT;
  Int NSTEP = 1;
  Real previous = 0.0;
  for (;;) {
    // The negated comparisons are also true for NaN, which a plain DELTAT <= 0.0 would let
    // through. TIME must grow strictly, which fails when DELTAT is too small to change it in
    // floating point. Step 10000000 is still accepted, the one after it is not.
    if (!(DELTAT > 0.0) || !(TIME > previous) || NSTEP > MAX_STEPS) {
      nstep = NSTEP;
      dt = DELTAT;
      time = TIME;
      return false;
    }
    previous = TIME;
    // The time loop calls this same function, so a change to the stepping rule reaches both.
    if (step_control(DELTAT, TIME, NSTEP, m.DTMAX, m.TMAX, m.DTMAGA, m.DTMAGM)) {
      nstep = NSTEP;
      return true;
    }
  }
}

}  // namespace

void CHECK_CAPACITY(Int N, Int NT, Int NZONE, Int NPRT, Int NR, Int N1, Int NP, Int NQ, OutputUnit& listing) {
  bool error = false;
  // A count equal to its limit passes. A fault only sets the flag, so the remaining counts are
  // still tested and listed.
  auto check = [&](std::int64_t count, std::int64_t limit, const FieldList& record) {
    if (count > limit) {
      write_record(listing, record, {count, limit});
      error = true;
    }
  };
  check(NPRT, MAX_OUTPUT_TIMES, OUTPUT_TIMES_LIMIT);
  check(NT, MAX_TRIANGLES, TRIANGLES_LIMIT);
  check(NZONE, MAX_ZONES, ZONES_LIMIT);
  check(NR, MAX_OUTPUT_NODES, OUTPUT_NODES_LIMIT);
  check(std::int64_t(N) * std::int64_t(N1), MAX_PATTERN, PATTERN_LIMIT);  // formed in 64 bits: never wraps
  check(NP, MAX_DIRICHLET, DIRICHLET_LIMIT);
  check(NQ, MAX_NEUMANN, NEUMANN_LIMIT);
  check(N, MAX_NODES, NODES_LIMIT);
  if (error) throw RunStop{1, "aqx2d: the model exceeds the capacity limits (see the listing)"};
}

// Returns the number of steps the run will take, which the progress line shows as its total; a
// steady-state model gives 1.
Int CHECK_MODEL(const Model& m, OutputUnit& listing) {
  // 1. Counts.
  bool bad_count = false;
  auto count = [&](const char* name, Int value, Int lowest) {
    if (value < lowest) {
      write_record(listing, INVALID_COUNT, {name, value});
      bad_count = true;
    }
  };
  // The names are padded on the left to the five characters of the A5 field. At least one node is
  // required, while the other counts may be 0.
  count("    N", m.N, 1);
  count("   NT", m.NT, 0);
  count("NZONE", m.NZONE, 0);
  count("   NP", m.NP, 0);
  count("   NQ", m.NQ, 0);
  count(" NPRT", m.NPRT, 0);
  count("   NR", m.NR, 0);
  // Thrown before the loops below, as a negative N converted to std::size_t would give first_entry
  // an enormous size.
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
    // Repeats are sought only among valid numbers, so a triangle with a bad node gets no second
    // message about its nodes.
    if (nodes_in_range) {
      Int repeated = 0;
      // Three equal nodes are reported once, by this branch. Nodes 5, 8, 5 give 5 here, and 4, 7,
      // 7 give 7 in the next one.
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
    // The fourth entry of an element is its zone; it is tested even when the nodes were bad.
    const Int zone = m.ELEMENT_NODES[en_index(4, e)];
    if (!in_range(zone, 1, m.NZONE)) {
      write_record(listing, ELEMENT_ZONE_RANGE, {e, zone});
      bad = true;
    }
  }

  // 3. Dirichlet entries: in range and each node once.
  std::vector<Int> first_entry(std::size_t(m.N) + 1, 0);
  for (Int i = 1; i <= m.NP; ++i) {
    const Int node = m.DIRICHLET_NODES[i];
    // The range test comes first because node then indexes first_entry. There 0 means not yet
    // seen, which works because entries count from 1. Node 12 at entries 3, 9 and 11 is reported
    // as 3 and 9, then as 3 and 11, since the first entry is kept.
    if (!in_range(node, 1, m.N)) {
      write_record(listing, DIRICHLET_RANGE, {node, i});
      bad = true;
    } else if (first_entry[node] != 0) {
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
  if (bad) throw RunStop{1, "aqx2d: the model refers to nodes or zones that do not exist (see the listing)"};

  // 5. The step control of a transient run must reach TMAX.
  if (m.DELTAT >= STEADY_STATE_THRESHOLD) return 1;
  Int nstep = 0;
  Real dt = 0.0, time = 0.0;
  // Tried only after the other tests have passed, as it may run through millions of steps.
  if (!step_control_reaches_end(m, nstep, dt, time)) {
    write_record(listing, STEP_CONTROL_NEVER_ENDS, {nstep, dt, time});
    throw RunStop{1, "aqx2d: the time step control never reaches TMAX (see the listing)"};
  }
  return nstep;
}

}  // namespace aqx2d
