// The linear solver: incomplete Cholesky without fill-in and the
// preconditioned conjugate gradient, on the upper-triangle pattern (diagonal
// first in every row, columns ascending). 1-based arrays, see common/model.hpp.
#pragma once

#include <span>
#include <vector>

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

// The start shared by both iterations: Z := RHS with the Dirichlet rows
// zeroed, BNORM2 := its sum of squares, R := RHS - LHS x in place.
void start_conjugate_gradient(Int N, std::span<const Real> HEAD_NEW, std::span<Real> Z, std::span<Real> R,
                              std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                              std::span<const Real> LHS, std::span<const Real> RHS, Int NP,
                              std::span<const Int> DIRICHLET_NODES, Real& BNORM2);

// sqrt(rr / BNORM2), or sqrt(rr / N) when BNORM2 is not greater than zero.
Real iteration_residual_norm(Real rr, Real BNORM2, Int N);

// SolverSchedule (the level schedule of a pattern) is plain data kept in the
// model, see common/model.hpp.


// Builds the schedule of a pattern (diagonal first, columns ascending and
// within 1..N in every row). A pattern that breaks these rules leaves an empty
// schedule (N = 0).
void build_solver_schedule(Int N, Int NTERM, std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                           SolverSchedule& schedule);

// Copies FACTOR into the schedule's visiting order.
void load_schedule_factor(SolverSchedule& schedule, std::span<const Real> FACTOR);

// OUT := (U^T U)^-1 IN with the factor loaded in the schedule; the same values
// as APPLY_PRECONDITIONER.
void apply_preconditioner_scheduled(std::span<Real> OUT, std::span<const Real> IN, const SolverSchedule& schedule);

// CONJUGATE_GRADIENT with the scheduled preconditioner (factor loaded) and
// fused vector passes; the same values in HEAD_NEW and RESIDUAL_NORM. The
// work vector R_MASKED is left unused.
void conjugate_gradient_scheduled(Int N, std::span<Real> HEAD_NEW, std::span<Real> Z, std::span<Real> R_MASKED,
                                  std::span<Real> Q, std::span<Real> R, std::span<Real> P,
                                  std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                                  std::span<const Real> LHS, std::span<const Real> FACTOR, Int NTERM,
                                  std::span<const Real> RHS, Real TOLCG, Int ITMXCG, Int NP,
                                  std::span<const Int> DIRICHLET_NODES, Int& ITERATION_COUNT, Real& RESIDUAL_NORM,
                                  SolverSchedule& schedule);

// SYMMETRIC_SOLVER running the scheduled kernels when `schedule` was built,
// once, from this pattern (same N and NTERM), the straightforward ones
// otherwise (no schedule, or an empty one). Same records and values either way.
// When RESIDUAL_NORM is given it receives the iteration's final residual norm,
// the one compared with TOLCG.
void SYMMETRIC_SOLVER(OutputUnit& unit, Int N, Int NTERM, Int NP, Int& ITERATION_COUNT, Int ITMXCG, Real TOLCG,
                      Real SMALL_NUMBER, std::span<const Int> DIRICHLET_NODES, std::span<const Int> COLUMN_INDEX,
                      std::span<const Int> ROW_START, std::span<Real> HEAD_NEW, std::span<const Real> RHS,
                      std::span<const Real> LHS, std::span<Real> FACTOR, std::span<Real> PCG_WORK,
                      SolverSchedule* schedule, Real* RESIDUAL_NORM = nullptr);

}  // namespace aqx2d
