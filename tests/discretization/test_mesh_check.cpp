// The mesh check: nodal mean of the specific storage, triangles per node, and
// the messages for nodes in no triangle.
#include <gtest/gtest.h>

#include <vector>

#include "discretization/discretization.hpp"
#include "discretization/mesh_fixture.hpp"

namespace aqx2d {
namespace {

// Feeds CHECK_MESH small element lists and looks at the mean storage and the triangle count it
// leaves for each node. The check helper sizes both arrays and passes them through the caller's
// Checked object, so they remain readable when the routine ends the run and nothing is returned. A
// sound mesh must leave the listing empty; a node in no triangle must be reported, but only after
// the scan has reached the last node.
struct Checked {
  std::vector<Real> nodal_storage;
  std::vector<Int> elements_per_node;
};

Checked check(Int N, const std::vector<Int>& en, const std::vector<Real>& storage, OutputUnit& listing,
              Checked& out) {
  out.nodal_storage.assign(std::size_t(N) + 1, 0.0);
  out.elements_per_node.assign(std::size_t(N) + 1, 0);
  // A triangle takes four entries after the spare slot 0, its three nodes and then its zone, hence
  // the division by 4. The coordinates stay empty because this check works from the connectivity
  // alone.
  CHECK_MESH({N, Int((en.size() - 1) / 4), en, {}, {}}, storage, listing, out.nodal_storage, out.elements_per_node);
  return out;
}

TEST(CheckMesh, AveragesZoneStorageOverTheTrianglesOfEachNode) {
  // Node 1 is shared by three triangles of zones 1, 2, 3.
  std::vector<Int> en{0, 1, 2, 3, 1, 1, 3, 4, 2, 4, 5, 1, 3};
  const std::vector<Real> storage{0.0, 1.0e-4, 1.0e-4, 4.0e-4};
  OutputUnit listing;
  listing.open_in_memory(6);
  Checked c;
  check(5, en, storage, listing, c);
  EXPECT_EQ(listing.memory(), "");
  EXPECT_EQ(c.elements_per_node, (std::vector<Int>{0, 3, 1, 2, 2, 1}));
  // The mean is taken over triangles, not over distinct values: (1e-4 + 1e-4 + 4e-4) / 3 = 2e-4.
  EXPECT_DOUBLE_EQ(c.nodal_storage[1], 2.0e-4);
  EXPECT_DOUBLE_EQ(c.nodal_storage[2], 1.0e-4);
  EXPECT_DOUBLE_EQ(c.nodal_storage[3], 1.0e-4);
  // Node 4 lies in the triangles of zones 2 and 3, which gives (1e-4 + 4e-4) / 2 = 2.5e-4.
  EXPECT_DOUBLE_EQ(c.nodal_storage[4], 2.5e-4);
  EXPECT_DOUBLE_EQ(c.nodal_storage[5], 4.0e-4);
  EXPECT_EQ(c.nodal_storage[0], 0.0);
}

TEST(CheckMesh, EveryUnconnectedNodeIsNamedInOrderBeforeTheRunEnds) {
  struct Case {
    const char* name;
    Int N;
    std::vector<Int> en;
    const char* listing;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"nodes 7 and 12 of 13", 13,
       std::vector<Int>{0, 1, 2, 3, 1, 3, 4, 5, 1, 5, 6, 8, 1, 8, 9, 10, 1, 10, 11, 13, 1},
       "\n ERROR IN MESH CONSTRUCTION:    NODE       7 IS NOT CONNECTED TO ANY ELEMENTS\n"
       "\n ERROR IN MESH CONSTRUCTION:    NODE      12 IS NOT CONNECTED TO ANY ELEMENTS\n",
       "aqx2d: 2 nodes are not connected to any element (first: node 7)"},
      {"the last node", 4, std::vector<Int>{0, 1, 2, 3, 1},
       "\n ERROR IN MESH CONSTRUCTION:    NODE       4 IS NOT CONNECTED TO ANY ELEMENTS\n",
       "aqx2d: node 4 is not connected to any element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked out;
    // With a single zone, the mean is 3.0e-5 for a connected node however many triangles share it.
    const std::vector<Real> storage{0.0, 3.0e-5};
    const auto r = testing::run_expecting_stop([&](OutputUnit& listing) { check(c.N, c.en, storage, listing, out); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.listing, c.listing);
    EXPECT_EQ(r.message, c.message);
    // The scan went on to the last node: connected nodes after the first
    // unconnected one were averaged too.
    for (Int n = 1; n <= c.N; ++n) {
      // A count of zero marks a node in no triangle, for which there is no mean to compare.
      if (out.elements_per_node[std::size_t(n)] != 0) {
        EXPECT_DOUBLE_EQ(out.nodal_storage[std::size_t(n)], 3.0e-5);
      }
    }
  }
}

}  // namespace
}  // namespace aqx2d
