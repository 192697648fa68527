// The capacity limits: every count of the model against its limit.
#include "io/capacity.hpp"

#include <cstdint>

#include "common/run_stop.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

namespace {

// Each record takes two values, the count and then its limit, in the order check passes them
// below.
const FieldList OUTPUT_TIMES_LIMIT(R"~(" N. OUTPUT TEMP. =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList TRIANGLES_LIMIT(R"~(" N. TRIANGOLI =",I7,2X,"MAX. CONSENTITO=",I7)~");
const FieldList ZONES_LIMIT(R"~(" N.ZONE =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList OUTPUT_NODES_LIMIT(R"~(" N.NODI OUTPUT =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList PATTERN_LIMIT(R"~(" DIM. DI JA =",I10,2X,"MAX. CONSENTITO=",I10)~");
const FieldList DIRICHLET_LIMIT(R"~(" NODI  DIRICH. NONATM. =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList NEUMANN_LIMIT(R"~(" NODI  NEUMANN NONATM. =",I5,2X,"MAX. CONSENTITO=",I5)~");
const FieldList HEAD_DEPENDENT_LIMIT(R"~(" NODI  HEAD-DEP. =",I7,2X,"MAX. CONSENTITO=",I7)~");
const FieldList NODES_LIMIT(R"~(" N. NODI MESH 3D=",I7,2X,"MAX. CONSENTITO=",I7)~");

}  // namespace

void CHECK_CAPACITY(const Model& m, OutputUnit& listing) {
  bool error = false;
  // Both values are taken in 64 bits, so the plain counts and the product N x N1 go through one
  // test. A count equal to its limit passes; only a larger one is written.
  auto check = [&](std::int64_t count, std::int64_t limit, const FieldList& record) {
    if (count > limit) {
      write_record(listing, record, {count, limit});
      error = true;
    }
  };
  const CapacityLimits& limits = m.LIMITS;
  check(m.NPRT, limits.OUTPUT_TIMES, OUTPUT_TIMES_LIMIT);
  check(m.NT, limits.TRIANGLES, TRIANGLES_LIMIT);
  check(m.NZONE, limits.ZONES, ZONES_LIMIT);
  check(m.NR, limits.OUTPUT_NODES, OUTPUT_NODES_LIMIT);
  // With N = 100000 and N1 = 30000 the product is 3000000000, beyond a 32-bit integer.
  check(std::int64_t(m.N) * std::int64_t(m.N1), limits.PATTERN, PATTERN_LIMIT);  // formed in 64 bits: never wraps
  check(m.NP, limits.DIRICHLET, DIRICHLET_LIMIT);
  check(m.NQ, limits.NEUMANN, NEUMANN_LIMIT);
  check(m.N, limits.NODES, NODES_LIMIT);
  // NHD is the count the file declares, not the number of entries stored, so entries dropped
  // beyond the limit are still noticed here.
  check(m.HEAD_DEPENDENT.NHD, limits.HEAD_DEPENDENT, HEAD_DEPENDENT_LIMIT);
  // Thrown after the last check, so one run lists every excess.
  if (error) throw RunStop{1, "aqx2d: the model exceeds the capacity limits (see the listing)"};
}

}  // namespace aqx2d
