// The linear solver: incomplete Cholesky without fill-in and the
// preconditioned conjugate gradient, on the upper-triangle pattern (diagonal
// first in every row, columns ascending), straightforward or through the
// level schedule. 1-based arrays, see common/types.hpp.
#pragma once

#include <span>

#include "common/model.hpp"
#include "common/views.hpp"
#include "io/output_unit.hpp"
#include "solver/level_schedule.hpp"
#include "solver/thread_team.hpp"

namespace aqx2d {

// The five work vectors of the iteration, each N + 1 entries (1-based), cut
// from PCG_WORK at offsets 0, N, 2N, 3N and 4N; or, from a PCG_WORK of 4 N + 1
// entries, which the scheduled solve takes, Z, Q, R and P at 0, N, 2N and 3N
// and R_MASKED empty.
struct SolverWork {
  std::span<Real> Z;         // the preconditioned residual; scratch of the real residual
  std::span<Real> R_MASKED;  // the residual with the Dirichlet rows zeroed
  std::span<Real> Q;         // LHS times the direction
  std::span<Real> R;         // the residual
  std::span<Real> P;         // the search direction
};

// The work vectors in PCG_WORK: all five from 5 N + 1 entries or more, all
// but R_MASKED from fewer.
SolverWork solver_work(std::span<Real> PCG_WORK, Int N);

// FACTOR := U, upper triangular on the pattern of LHS, with U^T U ~ LHS (no
// fill-in). A pivot that is not greater than zero (NaN included) writes two
// records on `unit` and is replaced by the square of the previous row's
// diagonal factor (1.0 for the first row).
void INCOMPLETE_CHOLESKY(OutputUnit& unit, const MatrixPattern& pattern, std::span<const Real> LHS,
                         std::span<Real> FACTOR);

// OUT := (U^T U)^-1 IN. OUT and IN are distinct.
void APPLY_PRECONDITIONER(std::span<Real> OUT, std::span<const Real> IN, const MatrixPattern& pattern,
                          std::span<const Real> FACTOR);

// y := LHS v on the upper-triangle storage.
void SYMMETRIC_PRODUCT(const MatrixPattern& pattern, std::span<const Real> LHS, std::span<const Real> v,
                       std::span<Real> y);

// Preconditioned conjugate gradient from the guess in HEAD_NEW, within
// control.ITMXCG iterations and control.TOLCG. Leaves the solution in
// HEAD_NEW, the iterations done in control.ITERATION_COUNT and the masked
// relative norm of the recursive residual in control.RESIDUAL_NORM. A
// direction with P.Q exactly zero ends the iteration without a step.
void CONJUGATE_GRADIENT(const LinearSystem& system, std::span<const Real> FACTOR, SolverControl& control,
                        std::span<Real> HEAD_NEW, const SolverWork& work);

// REAL_RESIDUAL_NORM := |RHS - LHS x| / |RHS| over the rows that are not
// Dirichlet rows, or the root mean square of the residual over all N rows
// when that right-hand side is not above ZERO_THRESHOLD (SMALL_NUMBER in the
// solver). W is scratch.
void COMPUTE_REAL_RESIDUAL(const LinearSystem& system, std::span<const Real> HEAD_NEW, std::span<Real> W,
                           Real ZERO_THRESHOLD, Real& REAL_RESIDUAL_NORM);

// Solves LHS HEAD_NEW = RHS: factorizes LHS into FACTOR, starts from the
// preconditioned right-hand side (or, with WARM_START, from the heads
// HEAD_NEW holds on entry), iterates, recomputes the residual and writes the
// solver record on `unit`. With KEEP_FACTOR the factor of the previous call
// (same pattern and schedule, FACTOR untouched since) preconditions this
// LHS as it stands, without a new factorization. Runs the scheduled kernels
// when `schedule` was built from this pattern (same N and NTERM), the
// straightforward ones otherwise, which need R_MASKED in `work`; same records
// and values either way.
// Leaves the whole outcome in `control`; the solve has converged when its
// final residual norm is at or below TOLCG.
void SYMMETRIC_SOLVER(OutputUnit& unit, const LinearSystem& system, SolverControl& control, std::span<Real> FACTOR,
                      std::span<Real> HEAD_NEW, const SolverWork& work, SolverSchedule* schedule = nullptr,
                      bool WARM_START = false, bool KEEP_FACTOR = false);

// The start shared by both iterations: Z := RHS with the Dirichlet rows
// zeroed, BNORM2 := its sum of squares, R := RHS - LHS x.
void start_conjugate_gradient(const LinearSystem& system, std::span<const Real> HEAD_NEW, std::span<Real> Z,
                              std::span<Real> R, Real& BNORM2);

// The relative residual norm of the iteration, sqrt(rr / BNORM2), or the root
// mean square of the residual, sqrt(rr / N), when the masked right-hand side
// vanishes (BNORM2 not greater than zero).
Real iteration_residual_norm(Real rr, Real BNORM2, Int N);

// ---- The level schedule ------------------------------------------------------

// Builds the schedule of a pattern (diagonal first, columns ascending and
// within 1..N in every row), with the product in the given form or, by
// default, in the form the pattern suits (row order for runs of equal rows,
// and for every pattern of more than GROUPED_ROWS_MAX_TERMS terms in whole
// rows, whose grouped copy would not pay). A pattern that breaks these rules
// leaves an empty schedule (N = 0).
// For a team of `threads` threads (0: none) the levels are counted over the
// whole pattern, then visited block by block of consecutive rows (blocks of
// LEVEL_BLOCK_REACHES reaches, or fewer, down to MIN_BLOCK_REACHES, where
// that gives each thread THREAD_BLOCKS of them): a block's levels follow
// those of the block before, and its first levels read only the first
// levels of that block, so that the threads that hold them run side by side.
void build_solver_schedule(const MatrixPattern& pattern, SolverSchedule& schedule,
                           ProductForm form = ProductForm::CHOSEN_FROM_PATTERN, Int threads = 0);

// Adds to a built schedule the shares of the team's threads (THREADED): the
// blocks of the sums, for each substitution the marks every level waits for
// and the levels after which a thread tells its mark, the grouped product's
// shares.
void build_thread_plan(SolverSchedule& schedule, ThreadTeam& team);

// Copies FACTOR (on the pattern the schedule was built from) into the
// schedule's visiting orders: the diagonal and the other terms of both
// substitutions.
void load_schedule_factor(SolverSchedule& schedule, const MatrixPattern& pattern, std::span<const Real> FACTOR);

// Copies LHS into the schedule's product where its form keeps a copy: the
// whole rows of the grouped product; nothing in row order, which reads LHS
// in place.
void load_schedule_matrix(SolverSchedule& schedule, std::span<const Real> LHS);

// OUT := (U^T U)^-1 IN with the factor loaded in the schedule; the same values
// as APPLY_PRECONDITIONER.
void apply_preconditioner_scheduled(std::span<Real> OUT, std::span<const Real> IN, const SolverSchedule& schedule);

// y := LHS v through the schedule's product (LHS loaded); the same values as
// SYMMETRIC_PRODUCT.
void symmetric_product_scheduled(const SolverSchedule& schedule, const LinearSystem& system, std::span<const Real> v,
                                 std::span<Real> y);

// CONJUGATE_GRADIENT through the schedule (factor and LHS loaded) with fused
// vector passes; the same values in HEAD_NEW and `control`. The work vector
// R_MASKED is left unused.
void conjugate_gradient_scheduled(const LinearSystem& system, SolverControl& control, std::span<Real> HEAD_NEW,
                                  const SolverWork& work, SolverSchedule& schedule);

// CONJUGATE_GRADIENT through the schedule shared among the threads of
// schedule.THREADED: the same operations, except that every sum (P.R, P.Q,
// Q.Z, R.R) is taken block by block and the blocks' sums added in block
// order (the P.Q of an even block as that of its head, the REACH rows the
// block above adds into, plus that of the rest), and each row's product sums
// the terms of its own block's rows above it before those of the block above
// when its block is even: the values are the same for every number of
// threads and differ from CONJUGATE_GRADIENT at round-off level.
void conjugate_gradient_threaded(const LinearSystem& system, SolverControl& control, std::span<Real> HEAD_NEW,
                                 const SolverWork& work, SolverSchedule& schedule);

}  // namespace aqx2d
