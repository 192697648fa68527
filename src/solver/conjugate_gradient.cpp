// The preconditioned conjugate gradient, its start, the product with the
// symmetric matrix, the real residual and the solver that runs them.
#include <cmath>

#include "solver/solver.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

namespace {

// Sum of v(i)^2 over i = 1..N, ascending from +0.0.
Real sum_of_squares(Int N, std::span<const Real> v) {
  Real s = 0.0;
  for (Int i = 1; i <= N; ++i) s += v[i] * v[i];
  return s;
}

// v(DIRICHLET_NODES(i)) := 0.0 for i = 1..NP.
void zero_dirichlet_rows(Int NP, std::span<const Int> DIRICHLET_NODES, std::span<Real> v) {
  for (Int i = 1; i <= NP; ++i) v[DIRICHLET_NODES[i]] = 0.0;
}

}  // namespace

// Takes the squared residual norm and scales it by the squared norm of the right-hand side, or by
// N when that is zero. For rr = 4, BNORM2 = 16 gives 0.5, while BNORM2 = 0 with N = 4 gives 1.
Real iteration_residual_norm(Real rr, Real BNORM2, Int N) {
  return BNORM2 > 0.0 ? std::sqrt(rr / BNORM2) : std::sqrt(rr / N);
}

// Cuts one flat array into 1-based vectors of n + 1 elements, placed n apart. Neighbours share one
// element: the last of one is the unused element 0 of the next, so five vectors fit in 5n + 1.
// CONJUGATE_GRADIENT uses all five; the shorter layout leaves the second empty and needs 4n + 1.
SolverWork solver_work(std::span<Real> PCG_WORK, Int N) {
  const std::size_t n = std::size_t(N);
  if (PCG_WORK.size() < 5 * n + 1) {  // the scheduled solve's four
    return {PCG_WORK.subspan(0 * n, n + 1), {}, PCG_WORK.subspan(1 * n, n + 1), PCG_WORK.subspan(2 * n, n + 1),
            PCG_WORK.subspan(3 * n, n + 1)};
  }
  return {PCG_WORK.subspan(0 * n, n + 1), PCG_WORK.subspan(1 * n, n + 1), PCG_WORK.subspan(2 * n, n + 1),
          PCG_WORK.subspan(3 * n, n + 1), PCG_WORK.subspan(4 * n, n + 1)};
}

void start_conjugate_gradient(const LinearSystem& system, std::span<const Real> HEAD_NEW, std::span<Real> Z,
                              std::span<Real> R, Real& BNORM2) {
  const Int N = system.pattern.N;
  const auto ROW_START = system.pattern.ROW_START;
  const auto COLUMN_INDEX = system.pattern.COLUMN_INDEX;
  const auto LHS = system.LHS;
  const auto RHS = system.RHS;
  std::span<const Real> x = HEAD_NEW;
  for (Int i = 1; i <= N; ++i) {
    // Z is only scratch here, masked to get BNORM2 without the Dirichlet rows; R keeps its full
    // right-hand side.
    Z[i] = RHS[i];
    R[i] = RHS[i];
  }
  zero_dirichlet_rows(system.NP, system.DIRICHLET_NODES, Z);
  BNORM2 = sum_of_squares(N, Z);
  // R in place: each off-diagonal term subtracted from row i, then from row j.
  for (Int i = 1; i <= N; ++i) {
    // A row's diagonal is stored first, at ROW_START(i), and each off-diagonal term is stored once
    // for both triangles.
    const Int d = ROW_START[i];
    for (Int k = d; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      R[i] -= LHS[k] * x[j];
      if (k != d) R[j] -= LHS[k] * x[i];
    }
  }
}

void SYMMETRIC_PRODUCT(const MatrixPattern& pattern, std::span<const Real> LHS, std::span<const Real> v,
                       std::span<Real> y) {
  // Each off-diagonal term applied to (i, j) and to (j, i).
  const Int N = pattern.N;
  const auto ROW_START = pattern.ROW_START;
  const auto COLUMN_INDEX = pattern.COLUMN_INDEX;
  // Cleared in full beforehand, because a row also receives terms while other rows are being
  // processed. For the same reason y must not share storage with v.
  for (Int i = 1; i <= N; ++i) y[i] = 0.0;
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    for (Int k = d; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      y[i] += LHS[k] * v[j];
      // The diagonal is skipped here, or it would count twice. With diagonal 4 and 3, off-diagonal
      // 1 and v = (1, 2), y becomes (6, 7).
      if (k != d) y[j] += LHS[k] * v[i];
    }
  }
}

void CONJUGATE_GRADIENT(const LinearSystem& system, std::span<const Real> FACTOR, SolverControl& control,
                        std::span<Real> HEAD_NEW, const SolverWork& work) {
  const MatrixPattern& pattern = system.pattern;
  const auto LHS = system.LHS;
  const Int N = pattern.N;
  const Int ITMXCG = control.ITMXCG;
  const Real TOLCG = control.TOLCG;
  const std::span<Real> Z = work.Z, R_MASKED = work.R_MASKED, Q = work.Q, R = work.R, P = work.P;
  std::span<Real> x = HEAD_NEW;
  Int ITERATION_COUNT = 1;
  Real RESIDUAL_NORM = 0.0;
  Real BNORM2 = 0.0;
  start_conjugate_gradient(system, x, Z, R, BNORM2);
  // The first search direction is the preconditioned starting residual.
  APPLY_PRECONDITIONER(P, R, pattern, FACTOR);

  for (;;) {
    SYMMETRIC_PRODUCT(pattern, LHS, P, Q);
    Real pr = 0.0;
    Real pq = 0.0;
    for (Int i = 1; i <= N; ++i) {
      pr += P[i] * R[i];
      pq += P[i] * Q[i];
    }
    // This happens, for example, when the starting residual is zero. The residual norm is still
    // computed below before the loop ends.
    const bool no_step = pq == 0.0;  // nothing to divide by: x stays
    if (!no_step) {
      const Real alpha = pr / pq;
      for (Int i = 1; i <= N; ++i) {
        // R is updated by recurrence, which saves a second matrix product but can drift from the
        // true residual by rounding.
        R[i] = R[i] - alpha * Q[i];
        x[i] = x[i] + alpha * P[i];
      }
      APPLY_PRECONDITIONER(Z, R, pattern, FACTOR);
      Real qz = 0.0;
      for (Int i = 1; i <= N; ++i) qz += Q[i] * Z[i];
      // Chosen so that the new P has a zero product with Q, the matrix times the old P: beta * pq
      // + qz = 0. For qz = -2 and pq = 4, beta is 0.5.
      const Real beta = -(qz / pq);
      for (Int i = 1; i <= N; ++i) P[i] = beta * P[i] + Z[i];
    }
    // Masking works on a copy, since the recurrence and the preconditioner need R with its
    // Dirichlet rows intact.
    for (Int i = 1; i <= N; ++i) R_MASKED[i] = R[i];
    zero_dirichlet_rows(system.NP, system.DIRICHLET_NODES, R_MASKED);
    const Real rr = sum_of_squares(N, R_MASKED);
    RESIDUAL_NORM = iteration_residual_norm(rr, BNORM2, N);
    // The negated test also stops on a NaN norm. The count starts at 1, so at least one pass runs,
    // and with ITMXCG = 50 the last pass is number 50.
    if (no_step || !(RESIDUAL_NORM > TOLCG && ITERATION_COUNT < ITMXCG)) break;
    ++ITERATION_COUNT;
  }
  control.ITERATION_COUNT = ITERATION_COUNT;
  control.RESIDUAL_NORM = RESIDUAL_NORM;
}

void COMPUTE_REAL_RESIDUAL(const LinearSystem& system, std::span<const Real> HEAD_NEW, std::span<Real> W,
                           Real ZERO_THRESHOLD, Real& REAL_RESIDUAL_NORM) {
  const Int N = system.pattern.N;
  const auto ROW_START = system.pattern.ROW_START;
  const auto COLUMN_INDEX = system.pattern.COLUMN_INDEX;
  const auto LHS = system.LHS;
  const auto RHS = system.RHS;
  for (Int i = 1; i <= N; ++i) W[i] = RHS[i];
  zero_dirichlet_rows(system.NP, system.DIRICHLET_NODES, W);
  // Must be taken before W is turned into the residual in place.
  const Real B2 = sum_of_squares(N, W);
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    for (Int k = d; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      if (k != d) W[j] -= LHS[k] * HEAD_NEW[i];
      W[i] -= LHS[k] * HEAD_NEW[j];
    }
  }
  // The subtraction has put terms back into the Dirichlet rows, so they are cleared again.
  zero_dirichlet_rows(system.NP, system.DIRICHLET_NODES, W);
  const Real rr = sum_of_squares(N, W);
  REAL_RESIDUAL_NORM = B2 > ZERO_THRESHOLD ? std::sqrt(rr / B2) : std::sqrt(rr / N);
}

const FieldList SOLVER_RECORD(R"~(1X,I4,2(1P,E15.6),"  <<SYMMETRIC SOLVER>>")~");

// Factors the matrix, sets the starting heads, iterates and then measures the residual afresh.
// KEEP_FACTOR relies on FACTOR, and on the schedule's loaded copy when one is used, from an
// earlier call. Without WARM_START the incoming HEAD_NEW is overwritten by the preconditioned
// right-hand side.
void SYMMETRIC_SOLVER(OutputUnit& unit, const LinearSystem& system, SolverControl& control, std::span<Real> FACTOR,
                      std::span<Real> HEAD_NEW, const SolverWork& work, SolverSchedule* schedule,
                      bool WARM_START, bool KEEP_FACTOR) {
  const MatrixPattern& pattern = system.pattern;
  const Int N = pattern.N;
  if (!KEEP_FACTOR) INCOMPLETE_CHOLESKY(unit, pattern, system.LHS, FACTOR);
  // A schedule is used only if its row and term counts match this matrix; otherwise the plain
  // iteration runs.
  if (schedule != nullptr && schedule->N == N && schedule->NTERM == pattern.NTERM && N > 0) {
    if (!KEEP_FACTOR) load_schedule_factor(*schedule, pattern, FACTOR);
    // Loaded even when the factor is kept, so the iteration works with the current LHS.
    load_schedule_matrix(*schedule, system.LHS);
    if (!WARM_START) apply_preconditioner_scheduled(HEAD_NEW, system.RHS, *schedule);
    if (schedule->THREADED.THREADS > 0) {
      conjugate_gradient_threaded(system, control, HEAD_NEW, work, *schedule);
    } else {
      conjugate_gradient_scheduled(system, control, HEAD_NEW, work, *schedule);
    }
  } else {
    if (!WARM_START) APPLY_PRECONDITIONER(HEAD_NEW, system.RHS, pattern, FACTOR);
    CONJUGATE_GRADIENT(system, FACTOR, control, HEAD_NEW, work);
  }
  // work.Z can be overwritten now that the iteration is over.
  COMPUTE_REAL_RESIDUAL(system, HEAD_NEW, work.Z, SMALL_NUMBER, control.REAL_RESIDUAL_NORM);
  // Convergence is judged by the iteration's own norm; the recomputed one is only reported.
  control.CONVERGED = solve_converged(control.RESIDUAL_NORM, control.TOLCG);
  write_record(unit, SOLVER_RECORD, {control.ITERATION_COUNT, control.RESIDUAL_NORM, control.REAL_RESIDUAL_NORM});
}

}  // namespace aqx2d
