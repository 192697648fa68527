// The linear solver: incomplete Cholesky without fill-in and the
// preconditioned conjugate gradient, on the upper-triangle pattern (diagonal
// first in every row, columns ascending). 1-based arrays, see common/model.hpp.
#pragma once

#include <span>

#include "common/model.hpp"
#include "io/records.hpp"

namespace aqx2d {

// FACTOR := U with U^T U ~ LHS on the pattern of LHS; non-positive pivots are
// reported on `unit` and replaced.
void INCOMPLETE_CHOLESKY(OutputUnit& unit, std::span<const Int> COLUMN_INDEX, std::span<const Int> ROW_START,
                         std::span<const Real> LHS, std::span<Real> FACTOR, Int N, Int NTERM);

// OUT := (U^T U)^-1 IN. OUT and IN are distinct.
void APPLY_PRECONDITIONER(std::span<Real> OUT, std::span<const Real> IN, Int N, std::span<const Int> ROW_START,
                          std::span<const Int> COLUMN_INDEX, std::span<const Real> FACTOR);

// y := LHS v on the upper-triangle storage.
void SYMMETRIC_PRODUCT(Int N, std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                       std::span<const Real> LHS, std::span<const Real> v, std::span<Real> y);

void CONJUGATE_GRADIENT(Int N, std::span<Real> HEAD_NEW, std::span<Real> Z, std::span<Real> R_MASKED,
                        std::span<Real> Q, std::span<Real> R, std::span<Real> P, std::span<const Int> ROW_START,
                        std::span<const Int> COLUMN_INDEX, std::span<const Real> LHS, std::span<const Real> FACTOR,
                        Int NTERM, std::span<const Real> RHS, Real TOLCG, Int ITMXCG, Int NP,
                        std::span<const Int> DIRICHLET_NODES, Int& ITERATION_COUNT, Real& RESIDUAL_NORM);

void COMPUTE_REAL_RESIDUAL(std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                           std::span<const Real> LHS, std::span<const Real> RHS, std::span<const Real> HEAD_NEW,
                           std::span<Real> W, Int N, Int NP, std::span<const Int> DIRICHLET_NODES,
                           Real& REAL_RESIDUAL_NORM, Real SMALL_NUMBER);

// Factorizes, solves from the preconditioned right-hand side, recomputes the
// residual and writes the solver record on `unit`. PCG_WORK holds 5 N + 1
// entries (five 1-based vectors laid at offsets 0, N, 2N, 3N, 4N).
void SYMMETRIC_SOLVER(OutputUnit& unit, Int N, Int NTERM, Int NP, Int& ITERATION_COUNT, Int ITMXCG, Real TOLCG,
                      Real SMALL_NUMBER, std::span<const Int> DIRICHLET_NODES, std::span<const Int> COLUMN_INDEX,
                      std::span<const Int> ROW_START, std::span<Real> HEAD_NEW, std::span<const Real> RHS,
                      std::span<const Real> LHS, std::span<Real> FACTOR, std::span<Real> PCG_WORK);

}  // namespace aqx2d
