// The storage template, the element matrices scattered into the pattern, the
// right-hand side without boundary conditions and the global left-hand side.
#include <cmath>
#include <cstddef>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"

namespace aqx2d {

namespace {
// Both ends are inclusive, so the default range 1 to the largest Int takes in every node.
inline bool in_rows(Int node, Int FIRST_ROW, Int LAST_ROW) { return node >= FIRST_ROW && node <= LAST_ROW; }
}  // namespace

// Either form's nine entries sum to 1 (consistent: 3/6 + 6/12; lumped: 3/3), so LUMP changes how a
// triangle's storage is shared among its nodes, not its total.
void BUILD_STORAGE_TEMPLATE(std::array<Real, 10>& STORAGE_TEMPLATE, Int LUMP) {
  const Real diagonal = LUMP == 0 ? 1.0 / 6.0 : 1.0 / 3.0;
  const Real off_diagonal = LUMP == 0 ? 1.0 / 12.0 : 0.0;
  for (Int i = 1; i <= 3; ++i) {
    STORAGE_TEMPLATE[st_index(i, i)] = diagonal;
    for (Int j = i + 1; j <= 3; ++j) STORAGE_TEMPLATE[st_index(i, j)] = off_diagonal;
  }
  // The lower half is needed too: the assembly reads entry (i, j) with i > j whenever local node i
  // has the smaller node number.
  for (Int i = 1; i <= 3; ++i) {
    for (Int j = i + 1; j <= 3; ++j) STORAGE_TEMPLATE[st_index(j, i)] = STORAGE_TEMPLATE[st_index(i, j)];
  }
}

void ASSEMBLE_ELEMENT_MATRICES(const MeshView& mesh, Int IRAD, const ElementGeometry& geometry,
                               const Materials& materials, const std::array<Real, 10>& STORAGE_TEMPLATE,
                               std::span<Real> STIFF, std::span<Real> STORAGE_MATRIX, Int FIRST_ROW, Int LAST_ROW) {
  const Int NT = mesh.NT;
  const auto ELEMENT_NODES = mesh.ELEMENT_NODES;
  const auto AREA = geometry.AREA;
  const auto INVERSE_AREA = geometry.INVERSE_AREA;
  const auto BASIS_B = geometry.BASIS_B;
  const auto BASIS_C = geometry.BASIS_C;
  const auto TERM_INDEX = geometry.TERM_INDEX;
  const auto ROW_START = geometry.ROW_START;
  const auto ELEMENT_CENTROID_X = geometry.ELEMENT_CENTROID_X;
  const auto CONDUCTIVITY_X = materials.CONDUCTIVITY_X;
  const auto CONDUCTIVITY_Y = materials.CONDUCTIVITY_Y;
  const auto SPECIFIC_STORAGE = materials.SPECIFIC_STORAGE;
  const auto THICKNESS = materials.THICKNESS;
  // atan(1) is pi/4, so eight times it is 2 pi.
  const Real w = 8.0 * std::atan(1.0);  // 2 pi of the axisymmetric weight
  Real tmpl[4][4];
  for (Int i = 1; i <= 3; ++i) {
    for (Int j = 1; j <= 3; ++j) tmpl[i][j] = STORAGE_TEMPLATE[st_index(i, j)];
  }
  for (Int e = 1; e <= NT; ++e) {
    // A triangle whose nodes fall in several row ranges is visited once for each range, and each
    // call adds only the terms of its own rows.
    if (!(in_rows(ELEMENT_NODES[en_index(1, e)], FIRST_ROW, LAST_ROW) ||
          in_rows(ELEMENT_NODES[en_index(2, e)], FIRST_ROW, LAST_ROW) ||
          in_rows(ELEMENT_NODES[en_index(3, e)], FIRST_ROW, LAST_ROW)))
      continue;  // no term of the element in the rows
    const Int z = ELEMENT_NODES[en_index(4, e)];
    // The coefficients are half coordinate differences, so a gradient is b / A; the product of two
    // gradients integrated over the area A leaves a single factor 1 / A.
    const Real t = INVERSE_AREA[e] * THICKNESS[e];
    const Real s = AREA[e] * SPECIFIC_STORAGE[z];
    Real cx;
    Real cy;
    Real cs;
    // The radial form weights the whole triangle by the circumference at its centroid, 2 pi r,
    // taking r as constant within it.
    if (IRAD == 1) {
      const Real r = ELEMENT_CENTROID_X[e];
      cx = ((t * CONDUCTIVITY_X[z]) * w) * r;
      cy = (w * (t * CONDUCTIVITY_Y[z])) * r;
      cs = (w * s) * r;
    } else {
      cx = t * CONDUCTIVITY_X[z];
      cy = t * CONDUCTIVITY_Y[z];
      cs = s;
    }
    // The element's data in locals: the stores into STIFF and STORAGE_MATRIX
    // then force no reloads.
    const Int node[4] = {0, ELEMENT_NODES[en_index(1, e)], ELEMENT_NODES[en_index(2, e)],
                         ELEMENT_NODES[en_index(3, e)]};
    const Real B[4] = {0.0, BASIS_B[b_index(1, e)], BASIS_B[b_index(2, e)], BASIS_B[b_index(3, e)]};
    const Real C[4] = {0.0, BASIS_C[b_index(1, e)], BASIS_C[b_index(2, e)], BASIS_C[b_index(3, e)]};
    // TERM_INDEX(i, j, e) (term_index_of): the diagonal first in row node(i)
    // for i = j, else the pair's entry ti[5 - i - j].
    const Int* ti = &TERM_INDEX[ti_index(2, 3, e)];
    for (Int i = 1; i <= 3; ++i) {
      if (!in_rows(node[i], FIRST_ROW, LAST_ROW)) continue;  // its terms lie in another thread's rows
      const Real bi = cx * B[i];
      const Real ci = cy * C[i];
      for (Int j = 1; j <= 3; ++j) {
        // The loops meet each pair in both orders and keep the one whose row is the smaller node.
        // With nodes 7, 3, 9 the pair (7, 3) is added only when i stands at node 3, so testing
        // node(i) alone decides which row range owns the term.
        if (node[j] < node[i]) continue;  // the pair belongs to the term (node(j), node(i))
        // For the pair (1, 2) this reads ti[2], the triangle's third entry; (1, 3) reads ti[1] and
        // (2, 3) reads ti[0].
        const Int k = i == j ? ROW_START[std::size_t(node[i])] : ti[5 - i - j];
        STIFF[k] = STIFF[k] + (bi * B[j] + ci * C[j]);
        STORAGE_MATRIX[k] = STORAGE_MATRIX[k] + cs * tmpl[i][j];
      }
    }
  }
}

// Needs STIFF as assembled, so it must run before BUILD_GLOBAL_LHS overwrites that array.
void BUILD_RHS_WITHOUT_BC(const MatrixPattern& pattern, Real DELTAT, Real TETAF, std::span<const Real> HEAD_OLD,
                          std::span<const Real> STIFF, std::span<const Real> STORAGE_MATRIX, std::span<Real> RHS) {
  const Int N = pattern.N;
  const auto ROW_START = pattern.ROW_START;
  const auto COLUMN_INDEX = pattern.COLUMN_INDEX;
  // All rows must be cleared first, because row i also adds into the later rows j.
  ZERO_REALS(N, RHS);
  const Real a = 1.0 / DELTAT;
  const Real b = 1.0 - TETAF;
  for (Int i = 1; i <= N; ++i) {
    const Int first = ROW_START[i];
    const Int end = ROW_START[std::size_t(i) + 1];
    for (Int k = first; k < end; ++k) {
      const Int j = COLUMN_INDEX[k];
      // With TETAF 1 the factor b is 0 and only the storage term carries the old heads over.
      const Real c = a * STORAGE_MATRIX[k] - b * STIFF[k];
      RHS[i] = RHS[i] + c * HEAD_OLD[j];
      // The diagonal comes first in its row and has no mirror image; without this test it would
      // count twice.
      if (k != first) RHS[j] = RHS[j] + c * HEAD_OLD[i];  // the implied lower-triangle term
    }
  }
}

void BUILD_GLOBAL_LHS(Int NTERM, Real TETAF, Real DELTAT, std::span<Real> STIFF,
                      std::span<const Real> STORAGE_MATRIX) {
  const Real reciprocal = 1.0 / DELTAT;
  // A second call would scale the sum again, so STIFF has to be assembled afresh before the next
  // one.
  for (Int k = 1; k <= NTERM; ++k) STIFF[k] = TETAF * STIFF[k] + reciprocal * STORAGE_MATRIX[k];
}

}  // namespace aqx2d
