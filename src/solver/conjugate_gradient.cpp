#include <cmath>

#include "solver/solver.hpp"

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

// The relative residual norm of the iteration, or the root mean square of the
// residual when the masked right-hand side vanishes.
Real iteration_residual_norm(Real rr, Real BNORM2, Int N) {
  return BNORM2 > 0.0 ? std::sqrt(rr / BNORM2) : std::sqrt(rr / N);
}

// Z := RHS masked, BNORM2 := sum of its squares, R := RHS - LHS x in place
// (each off-diagonal term subtracted from row i, then from row j).
void start_conjugate_gradient(Int N, std::span<const Real> HEAD_NEW, std::span<Real> Z, std::span<Real> R,
                              std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                              std::span<const Real> LHS, std::span<const Real> RHS, Int NP,
                              std::span<const Int> DIRICHLET_NODES, Real& BNORM2) {
  std::span<const Real> x = HEAD_NEW;
  for (Int i = 1; i <= N; ++i) {
    Z[i] = RHS[i];
    R[i] = RHS[i];
  }
  zero_dirichlet_rows(NP, DIRICHLET_NODES, Z);
  BNORM2 = sum_of_squares(N, Z);
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    for (Int k = d; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      R[i] -= LHS[k] * x[j];
      if (k != d) R[j] -= LHS[k] * x[i];
    }
  }
}

// y := LHS v, each off-diagonal term applied to (i, j) and to (j, i).
void SYMMETRIC_PRODUCT(Int N, std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                       std::span<const Real> LHS, std::span<const Real> v, std::span<Real> y) {
  for (Int i = 1; i <= N; ++i) y[i] = 0.0;
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    for (Int k = d; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      y[i] += LHS[k] * v[j];
      if (k != d) y[j] += LHS[k] * v[i];
    }
  }
}

// Preconditioned conjugate gradient from the guess in HEAD_NEW. Leaves the
// solution in HEAD_NEW, the iterations done in ITERATION_COUNT and the masked
// relative norm of the recursive residual in RESIDUAL_NORM. A direction with
// P.Q exactly zero ends the iteration without a step.
void CONJUGATE_GRADIENT(Int N, std::span<Real> HEAD_NEW, std::span<Real> Z, std::span<Real> R_MASKED,
                        std::span<Real> Q, std::span<Real> R, std::span<Real> P, std::span<const Int> ROW_START,
                        std::span<const Int> COLUMN_INDEX, std::span<const Real> LHS, std::span<const Real> FACTOR,
                        Int /*NTERM*/, std::span<const Real> RHS, Real TOLCG, Int ITMXCG, Int NP,
                        std::span<const Int> DIRICHLET_NODES, Int& ITERATION_COUNT, Real& RESIDUAL_NORM) {
  std::span<Real> x = HEAD_NEW;
  ITERATION_COUNT = 1;
  Real BNORM2 = 0.0;
  start_conjugate_gradient(N, x, Z, R, ROW_START, COLUMN_INDEX, LHS, RHS, NP, DIRICHLET_NODES, BNORM2);
  APPLY_PRECONDITIONER(P, R, N, ROW_START, COLUMN_INDEX, FACTOR);

  for (;;) {
    SYMMETRIC_PRODUCT(N, ROW_START, COLUMN_INDEX, LHS, P, Q);
    Real pr = 0.0;
    Real pq = 0.0;
    for (Int i = 1; i <= N; ++i) {
      pr += P[i] * R[i];
      pq += P[i] * Q[i];
    }
    const bool no_step = pq == 0.0;  // nothing to divide by: x stays
    if (!no_step) {
      const Real alpha = pr / pq;
      for (Int i = 1; i <= N; ++i) {
        R[i] = R[i] - alpha * Q[i];
        x[i] = x[i] + alpha * P[i];
      }
      APPLY_PRECONDITIONER(Z, R, N, ROW_START, COLUMN_INDEX, FACTOR);
      Real qz = 0.0;
      for (Int i = 1; i <= N; ++i) qz += Q[i] * Z[i];
      const Real beta = -(qz / pq);
      for (Int i = 1; i <= N; ++i) P[i] = beta * P[i] + Z[i];
    }
    for (Int i = 1; i <= N; ++i) R_MASKED[i] = R[i];
    zero_dirichlet_rows(NP, DIRICHLET_NODES, R_MASKED);
    const Real rr = sum_of_squares(N, R_MASKED);
    RESIDUAL_NORM = iteration_residual_norm(rr, BNORM2, N);
    if (no_step || !(RESIDUAL_NORM > TOLCG && ITERATION_COUNT < ITMXCG)) return;
    ++ITERATION_COUNT;
  }
}

// REAL_RESIDUAL_NORM := |RHS - LHS x| / |RHS| over the rows that are not
// Dirichlet rows, or the root mean square of the residual over all N rows when
// that right-hand side is not above SMALL_NUMBER. W is scratch.
void COMPUTE_REAL_RESIDUAL(std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX,
                           std::span<const Real> LHS, std::span<const Real> RHS, std::span<const Real> HEAD_NEW,
                           std::span<Real> W, Int N, Int NP, std::span<const Int> DIRICHLET_NODES,
                           Real& REAL_RESIDUAL_NORM, Real SMALL_NUMBER) {
  for (Int i = 1; i <= N; ++i) W[i] = RHS[i];
  zero_dirichlet_rows(NP, DIRICHLET_NODES, W);
  const Real B2 = sum_of_squares(N, W);
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    for (Int k = d; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      if (k != d) W[j] -= LHS[k] * HEAD_NEW[i];
      W[i] -= LHS[k] * HEAD_NEW[j];
    }
  }
  zero_dirichlet_rows(NP, DIRICHLET_NODES, W);
  const Real rr = sum_of_squares(N, W);
  REAL_RESIDUAL_NORM = B2 > SMALL_NUMBER ? std::sqrt(rr / B2) : std::sqrt(rr / N);
}

// Solves LHS HEAD_NEW = RHS: factorizes LHS into FACTOR, starts from the
// preconditioned right-hand side, iterates, recomputes the residual and writes
// the solver record on `unit`.
void SYMMETRIC_SOLVER(OutputUnit& unit, Int N, Int NTERM, Int NP, Int& ITERATION_COUNT, Int ITMXCG, Real TOLCG,
                      Real SMALL_NUMBER, std::span<const Int> DIRICHLET_NODES, std::span<const Int> COLUMN_INDEX,
                      std::span<const Int> ROW_START, std::span<Real> HEAD_NEW, std::span<const Real> RHS,
                      std::span<const Real> LHS, std::span<Real> FACTOR, std::span<Real> PCG_WORK) {
  SYMMETRIC_SOLVER(unit, N, NTERM, NP, ITERATION_COUNT, ITMXCG, TOLCG, SMALL_NUMBER, DIRICHLET_NODES, COLUMN_INDEX,
                   ROW_START, HEAD_NEW, RHS, LHS, FACTOR, PCG_WORK, nullptr);
}

// The same solve, through the level-scheduled kernels when `schedule` fits
// the pattern.
void SYMMETRIC_SOLVER(OutputUnit& unit, Int N, Int NTERM, Int NP, Int& ITERATION_COUNT, Int ITMXCG, Real TOLCG,
                      Real SMALL_NUMBER, std::span<const Int> DIRICHLET_NODES, std::span<const Int> COLUMN_INDEX,
                      std::span<const Int> ROW_START, std::span<Real> HEAD_NEW, std::span<const Real> RHS,
                      std::span<const Real> LHS, std::span<Real> FACTOR, std::span<Real> PCG_WORK,
                      SolverSchedule* schedule, Real* RESIDUAL_NORM_OUT) {
  static const FieldList SOLVER_RECORD(R"(1X,I4,2(1P,E15.6),"  <<SYMMETRIC SOLVER>>")");

  const std::size_t n = std::size_t(N);
  std::span<Real> Z = PCG_WORK.subspan(0 * n, n + 1);
  std::span<Real> R_MASKED = PCG_WORK.subspan(1 * n, n + 1);
  std::span<Real> Q = PCG_WORK.subspan(2 * n, n + 1);
  std::span<Real> R = PCG_WORK.subspan(3 * n, n + 1);
  std::span<Real> P = PCG_WORK.subspan(4 * n, n + 1);

  INCOMPLETE_CHOLESKY(unit, COLUMN_INDEX, ROW_START, LHS, FACTOR, N, NTERM);
  Real RESIDUAL_NORM = 0.0;
  if (schedule != nullptr && schedule->N == N && schedule->NTERM == NTERM && N > 0) {
    load_schedule_factor(*schedule, FACTOR);
    apply_preconditioner_scheduled(HEAD_NEW, RHS, *schedule);
    conjugate_gradient_scheduled(N, HEAD_NEW, Z, R_MASKED, Q, R, P, ROW_START, COLUMN_INDEX, LHS, FACTOR, NTERM,
                                 RHS, TOLCG, ITMXCG, NP, DIRICHLET_NODES, ITERATION_COUNT, RESIDUAL_NORM,
                                 *schedule);
  } else {
    APPLY_PRECONDITIONER(HEAD_NEW, RHS, N, ROW_START, COLUMN_INDEX, FACTOR);
    CONJUGATE_GRADIENT(N, HEAD_NEW, Z, R_MASKED, Q, R, P, ROW_START, COLUMN_INDEX, LHS, FACTOR, NTERM, RHS, TOLCG,
                       ITMXCG, NP, DIRICHLET_NODES, ITERATION_COUNT, RESIDUAL_NORM);
  }
  Real REAL_RESIDUAL_NORM = 0.0;
  COMPUTE_REAL_RESIDUAL(ROW_START, COLUMN_INDEX, LHS, RHS, HEAD_NEW, Z, N, NP, DIRICHLET_NODES, REAL_RESIDUAL_NORM,
                        SMALL_NUMBER);
  write_record(unit, SOLVER_RECORD, {ITERATION_COUNT, RESIDUAL_NORM, REAL_RESIDUAL_NORM});
  if (RESIDUAL_NORM_OUT != nullptr) *RESIDUAL_NORM_OUT = RESIDUAL_NORM;
}

}  // namespace aqx2d
