// The result files of a time level (units 40, 41, 42, 51) and the partial
// output of the heads at the chosen nodes on the listing.
#include <cstddef>
#include <limits>

#include "results/results.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

// Writes one time level's heads and velocities to the four result units, and a short node and head
// table to the listing. The FieldList constants fix each record's layout. Longer arrays go through
// write_sequence, whose callback turns a 0-based position k into a 1-based array index. The IPRT
// levels are cumulative: 2 writes nodal and element heads but no velocities.
const FieldList STEP_HEADER(R"~(I6,1P,E12.4,"     NSTEP   TIME")~");
const FieldList TIME_HEADER(R"~(1P,E15.6,"       TIME")~");
const FieldList FIVE_REALS(R"~(5(1P,E15.6))~");
const FieldList TWO_REALS(R"~(2(1P,E15.6))~");

void WRITE_DETAILED_OUTPUT(ResultUnits& units, Int IPRT, Int NSTEP, Real TIME, const MeshView& mesh,
                           std::span<const Real> HEADS, const DerivedValues& derived) {
  const Int N = mesh.N;
  const Int NT = mesh.NT;
  const auto X = mesh.X;
  const auto Y = mesh.Y;
  // Counts are clamped at zero before the conversion, since a negative Int would become a huge
  // std::size_t.
  const std::size_t n = N > 0 ? std::size_t(N) : 0;
  const std::size_t nt = NT > 0 ? std::size_t(NT) : 0;

  if (IPRT >= 1) {
    write_record(units.nodal_heads, STEP_HEADER, {NSTEP, TIME});
    // One record per node, so a line holds three values although the format has room for five.
    for (Int i = 1; i <= N; ++i) write_record(units.nodal_heads, FIVE_REALS, {X[i], Y[i], HEADS[i]});
  }
  if (IPRT >= 2) {
    write_record(units.element_heads, STEP_HEADER, {NSTEP, TIME});
    write_sequence(units.element_heads, FIVE_REALS, nt,
                   [&](std::size_t k) -> Value { return Value(derived.ELEMENT_HEADS[k + 1]); });
  }
  if (IPRT >= 3) {
    write_record(units.nodal_velocities, STEP_HEADER, {NSTEP, TIME});
    write_sequence(units.nodal_velocities, TWO_REALS, 2 * n, [&](std::size_t k) -> Value {
      // k runs through pairs: 0 and 1 give x and y of node 1, 2 and 3 those of node 2.
      const std::size_t i = k / 2 + 1;
      return Value(k % 2 == 0 ? derived.NODAL_VELOCITY_X[i] : derived.NODAL_VELOCITY_Y[i]);
    });
  }
  if (IPRT >= 4) {
    write_record(units.element_velocities, TIME_HEADER, {TIME});
    write_sequence(units.element_velocities, FIVE_REALS, nt,
                   [&](std::size_t k) -> Value { return Value(derived.ELEMENT_VELOCITY_X[k + 1]); });
    // A separate write, so the y components start on a new line even when the x components end in
    // a partly filled one.
    write_sequence(units.element_velocities, FIVE_REALS, nt,
                   [&](std::size_t k) -> Value { return Value(derived.ELEMENT_VELOCITY_Y[k + 1]); });
  }
}

const FieldList PARTIAL_HEADER(R"~(//,1X,"PARTIAL OUTPUT",/,1X,2(" NODE  POTENTIAL "))~");
const FieldList PARTIAL_PAIRS(R"~(2(1X,I5,(1P,E11.3)))~");

void WRITE_PARTIAL_OUTPUT(OutputUnit& listing, Int NR, std::span<const Int> OUTPUT_NODES,
                          std::span<const Real> HEAD_NEW) {
  write_record(listing, PARTIAL_HEADER);
  const std::size_t nr = NR > 0 ? std::size_t(NR) : 0;
  write_sequence(listing, PARTIAL_PAIRS, 2 * nr, [&](std::size_t k) -> Value {
    const Int node = OUTPUT_NODES[k / 2 + 1];
    if (k % 2 == 0) return Value(node);
    // Element 0 is unused, so the size is one more than the last node: with size 11, nodes 1 to 10
    // pass and 11 gives NaN.
    if (node >= 1 && std::size_t(node) < HEAD_NEW.size()) return Value(HEAD_NEW[std::size_t(node)]);
    return Value(std::numeric_limits<Real>::quiet_NaN());
  });
}

}  // namespace aqx2d
