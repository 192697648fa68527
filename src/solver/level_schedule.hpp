// The level schedule of the triangular solves, built once from the pattern.
#pragma once

#include <vector>

#include "common/types.hpp"

namespace aqx2d {

// The triangular solves are bound by the chain from one row to the next. A
// schedule, built once from the pattern, visits the rows level by level (a row
// comes after every row it waits for, rows of one level follow each other) and
// holds the factor rearranged in that visiting order. The forward substitution
// gathers each row's terms from the rows above it, in ascending source row and
// from 0.0, which are the additions the scatter of APPLY_PRECONDITIONER makes,
// in its order: every value agrees bit for bit with the straightforward kernels.
struct SolverSchedule {
  Int N = 0;      // rows of the pattern it was built from; 0: no schedule, the straightforward kernels run
  Int NTERM = 0;  // terms of that pattern
  // Visit v = 1..N of the forward substitution occupies FORWARD_START(v) ..
  // FORWARD_START(v+1)-1: first the row i itself (FORWARD_SOURCE) with U(i,i),
  // then the terms U(r,i) of the rows r < i coupled with i, r ascending.
  std::vector<Int> FORWARD_START;     // N + 2: where each visit's terms begin
  std::vector<Int> FORWARD_SOURCE;    // NTERM + 1: the row each term comes from
  std::vector<Int> FORWARD_POSITION;  // NTERM + 1: the term's position in FACTOR
  std::vector<Real> FORWARD_FACTOR;   // NTERM + 1: the factor in visiting order, loaded after each factorization
  // Visit v of the backward substitution: the row i (BACKWARD_COLUMN) with
  // U(i,i), then its off-diagonal terms from the last to the first.
  std::vector<Int> BACKWARD_START;     // N + 2: where each visit's terms begin
  std::vector<Int> BACKWARD_COLUMN;    // NTERM + 1: the column each term multiplies
  std::vector<Int> BACKWARD_POSITION;  // NTERM + 1: the term's position in FACTOR
  std::vector<Real> BACKWARD_FACTOR;   // NTERM + 1: the factor in visiting order
  Int FORWARD_LEVELS = 0;              // levels of the forward substitution (its longest chain)
  Int BACKWARD_LEVELS = 0;             // levels of the backward substitution
  // 1 for the rows that count in the residual norms, 0 for the Dirichlet
  // rows; set at each solve.
  std::vector<unsigned char> KEPT_ROW;  // N + 1
};

}  // namespace aqx2d
