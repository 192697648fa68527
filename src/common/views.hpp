// Views over the model's arrays that travel together from room to room: the
// mesh, the matrix pattern, the element geometry, the materials, the
// boundary conditions of a step and a linear system on the pattern. They hold spans and counts, never copies of
// the arrays, and are made from the model where a routine is called.
#pragma once

#include <span>

#include "common/model.hpp"
#include "common/types.hpp"

namespace aqx2d {

// The triangles and the coordinates of their nodes.
struct MeshView {
  Int N = 0;                           // number of nodes
  Int NT = 0;                          // number of triangles
  std::span<const Int> ELEMENT_NODES;  // ELEMENT_NODES(1..4, e): three nodes, then the zone
  std::span<const Real> X;             // node x coordinates
  std::span<const Real> Y;             // node y coordinates
};

// Read-only 1-based indices of one kind of the pattern. The row starts and
// the columns are distinct types, so that passing one for the other does not
// compile; each is made from its array by name (RowStarts(m.ROW_START)).
template <class Kind>
class PatternIndices {
 public:
  PatternIndices() = default;
  template <class Array>
  explicit PatternIndices(const Array& values) : values_(values) {}
  Int operator[](std::size_t i) const { return values_[i]; }
  std::size_t size() const { return values_.size(); }
  const Int* data() const { return values_.data(); }

 private:
  std::span<const Int> values_;
};
using RowStarts = PatternIndices<struct RowStartKind>;
using ColumnIndices = PatternIndices<struct ColumnIndexKind>;

// The upper triangle of the symmetric system matrix, diagonal first in every
// row and the other columns ascending.
struct MatrixPattern {
  Int N = 0;                   // number of rows
  Int NTERM = 0;               // number of stored terms
  RowStarts ROW_START;         // N + 1: row i holds terms ROW_START(i) .. ROW_START(i+1)-1
  ColumnIndices COLUMN_INDEX;  // NTERM: the column of each term
};

// What the element loops read about each triangle.
struct ElementGeometry {
  std::span<const Real> AREA;                // area
  std::span<const Real> INVERSE_AREA;        // 1.0 / AREA
  std::span<const Int> AREA_SIGN;            // 1 counterclockwise, -1 clockwise
  std::span<const Real> BASIS_B;             // BASIS_B(i, e), the x part of local node i's gradient
  std::span<const Real> BASIS_C;             // BASIS_C(i, e), the y part of local node i's gradient
  std::span<const Int> TERM_INDEX;           // TERM_INDEX(i, j, e), i != j: the pattern position of local pair (i, j)
  RowStarts ROW_START;                       // the diagonal positions TERM_INDEX(i, i, e), which it does not store
  std::span<const Real> ELEMENT_CENTROID_X;  // the centroid's x, the radius of the radial form (IRAD 1 only)
};

// TERM_INDEX(i, j, e) for a local pair with node(j) >= node(i): the position
// of the term (node(i), node(j)) in the pattern. The diagonal terms (i = j)
// are the first of their rows, ROW_START(node(i)); TERM_INDEX holds the
// three pairs of distinct local nodes only (common/types.hpp), the position
// of the pair's upper-triangle term whichever of its two orders is asked.
inline Int term_index_of(std::span<const Int> TERM_INDEX, RowStarts ROW_START, std::span<const Int> ELEMENT_NODES,
                         Int i, Int j, Int e) {
  if (i == j) return ROW_START[std::size_t(ELEMENT_NODES[en_index(i, e)])];
  return TERM_INDEX[ti_index(i, j, e)];
}

// The geometry AREBAS computes, as the arrays it fills.
struct GeometryArrays {
  std::span<Real> AREA;
  std::span<Real> INVERSE_AREA;
  std::span<Int> AREA_SIGN;
  std::span<Real> BASIS_B;
  std::span<Real> BASIS_C;
  std::span<Real> NODE_AREA;  // per node: a third of the area of each triangle at it
};

// The aquifer's properties: per zone, and the thickness per triangle.
struct Materials {
  std::span<const Real> CONDUCTIVITY_X;    // per zone
  std::span<const Real> CONDUCTIVITY_Y;    // per zone
  std::span<const Real> SPECIFIC_STORAGE;  // per zone
  std::span<const Real> THICKNESS;         // per triangle
};

// The boundary conditions of the current step, in list order.
struct BoundaryConditions {
  Int NP = 0;                             // Dirichlet nodes
  std::span<const Int> DIRICHLET_NODES;
  std::span<const Real> DIRICHLET_VALUES;  // prescribed heads
  Int NQ = 0;                             // Neumann nodes
  std::span<const Int> NEUMANN_NODES;
  std::span<const Real> NEUMANN_VALUES;    // prescribed fluxes
};

// One symmetric system: LHS on the pattern, RHS, and the Dirichlet rows,
// which the residual norms leave out.
struct LinearSystem {
  MatrixPattern pattern;
  std::span<const Real> LHS;              // NTERM terms on the pattern
  std::span<const Real> RHS;              // N values
  Int NP = 0;                             // number of Dirichlet rows
  std::span<const Int> DIRICHLET_NODES;   // NP rows held by the penalty
};

// What the terms of unconfined layers read: the mesh, the triangles' areas
// and full thicknesses, the zones' yields and storage, the nodes' bottoms.
struct UnconfinedMesh {
  MeshView mesh;
  std::span<const Real> AREA;              // per triangle
  std::span<const Real> THICKNESS;         // per triangle: the layer's full thickness above the bottom
  std::span<const Real> SPECIFIC_YIELD;    // per zone: 0.0 for a confined zone
  std::span<const Real> SPECIFIC_STORAGE;  // per zone: the storage coefficient, above the top
  std::span<const Real> BOTTOM;            // per node
  Real MINIMUM_THICKNESS = 0.0;            // the least thickness a conductance uses
};

inline MeshView mesh_of(const Model& m) { return {m.N, m.NT, m.ELEMENT_NODES, m.X, m.Y}; }
inline MatrixPattern pattern_of(const Model& m) {
  return {m.N, m.NTERM, RowStarts(m.ROW_START), ColumnIndices(m.COLUMN_INDEX)};
}
inline ElementGeometry geometry_of(const Model& m) {
  return {m.AREA,       m.INVERSE_AREA, m.AREA_SIGN, m.BASIS_B, m.BASIS_C, m.TERM_INDEX, RowStarts(m.ROW_START),
          m.ELEMENT_CENTROID_X};
}
inline GeometryArrays geometry_arrays_of(Model& m) {
  return {m.AREA, m.INVERSE_AREA, m.AREA_SIGN, m.BASIS_B, m.BASIS_C, m.NODE_AREA};
}
inline Materials materials_of(const Model& m) {
  return {m.CONDUCTIVITY_X, m.CONDUCTIVITY_Y, m.SPECIFIC_STORAGE, m.THICKNESS};
}
inline UnconfinedMesh unconfined_mesh_of(const Model& m) {
  const UnconfinedLayers& u = m.UNCONFINED;
  return {mesh_of(m), m.AREA, m.THICKNESS, u.SPECIFIC_YIELD, m.SPECIFIC_STORAGE, u.BOTTOM, u.MINIMUM_THICKNESS};
}
// The materials of the assembly in a model with unconfined zones: the
// saturated thickness per triangle, no storage in the unconfined zones.
inline Materials unconfined_materials_of(const Model& m) {
  const UnconfinedLayers& u = m.UNCONFINED;
  return {m.CONDUCTIVITY_X, m.CONDUCTIVITY_Y, u.CONFINED_STORAGE, u.SATURATED_THICKNESS};
}
inline BoundaryConditions boundary_conditions_of(const Model& m) {
  return {m.NP, m.DIRICHLET_NODES, m.DIRICHLET_VALUES, m.NQ, m.NEUMANN_NODES, m.NEUMANN_VALUES};
}

}  // namespace aqx2d
