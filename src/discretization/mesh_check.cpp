// The mesh check: triangles per node, the nodal mean of the specific storage,
// and the end of the run for nodes that belong to no triangle.
#include <cstddef>
#include <string>

#include "discretization/discretization.hpp"
#include "common/run_stop.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

// Averages the specific storage of the triangles around each node and ends the run if a node
// belongs to none. One pass over the triangles gathers sums and counts, a second over the nodes
// divides them or reports. Every unconnected node is listed before the exception is thrown.
const FieldList UNCONNECTED_NODE_RECORD(
    R"~(/)~"
    R"~(" ERROR IN MESH CONSTRUCTION:    NODE ",I7," IS NOT CONNECTED TO ANY ELEMENTS")~");

void CHECK_MESH(const MeshView& mesh, std::span<const Real> SPECIFIC_STORAGE, OutputUnit& listing,
                std::span<Real> NODAL_STORAGE, std::span<Int> ELEMENTS_PER_NODE) {
  const Int N = mesh.N;
  const Int NT = mesh.NT;
  const auto ELEMENT_NODES = mesh.ELEMENT_NODES;

  for (Int e = 1; e <= NT; ++e) {
    const Real storage = SPECIFIC_STORAGE[ELEMENT_NODES[en_index(4, e)]];
    for (Int k = 1; k <= 3; ++k) {
      const Int n = ELEMENT_NODES[en_index(k, e)];
      // Sums and counts add to what the arrays already hold, so both must arrive zeroed.
      NODAL_STORAGE[n] = NODAL_STORAGE[n] + storage;
      ELEMENTS_PER_NODE[n] = ELEMENTS_PER_NODE[n] + 1;
    }
  }

  Int unconnected = 0;
  Int first_unconnected = 0;
  for (Int n = 1; n <= N; ++n) {
    if (ELEMENTS_PER_NODE[n] != 0) {
      // The mean is not weighted by area: storages 2, 4 and 6 give 4 whatever the triangle sizes.
      NODAL_STORAGE[n] = NODAL_STORAGE[n] / Real(ELEMENTS_PER_NODE[n]);
    } else {
      write_record(listing, UNCONNECTED_NODE_RECORD, {n});
      if (unconnected == 0) first_unconnected = n;
      ++unconnected;
    }
  }
  if (unconnected == 1) {
    throw RunStop{1, "aqx2d: node " + std::to_string(first_unconnected) + " is not connected to any element"};
  }
  if (unconnected > 1) {
    throw RunStop{1, "aqx2d: " + std::to_string(unconnected) + " nodes are not connected to any element (first: node " +
                         std::to_string(first_unconnected) + ")"};
  }
}

}  // namespace aqx2d
