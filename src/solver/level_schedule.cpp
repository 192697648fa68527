// The level schedule of the triangular solves: its build from the pattern,
// the scheduled substitutions and the conjugate gradient that runs them.
#include <algorithm>
#include <numeric>

#include "solver/solver.hpp"

namespace aqx2d {

namespace {

// True when every row starts with its diagonal and its columns ascend
// strictly within i..N, the rows following each other from position 1 to NTERM.
bool pattern_is_schedulable(Int N, Int NTERM, std::span<const Int> ROW_START, std::span<const Int> COLUMN_INDEX) {
  if (N < 1 || NTERM < N) return false;
  if (ROW_START.size() < std::size_t(N) + 2 || COLUMN_INDEX.size() < std::size_t(NTERM) + 1) return false;
  if (ROW_START[1] != 1 || ROW_START[N + 1] != NTERM + 1) return false;
  for (Int i = 1; i <= N; ++i) {
    const Int d = ROW_START[i];
    const Int e = ROW_START[i + 1];
    if (e <= d || e > NTERM + 1 || COLUMN_INDEX[d] != i) return false;
    for (Int k = d + 1; k < e; ++k) {
      if (COLUMN_INDEX[k] <= COLUMN_INDEX[k - 1] || COLUMN_INDEX[k] > N) return false;
    }
  }
  return true;
}

// order(1..N) := the rows sorted by level(1..N) ascending; within a level by
// their number of terms `length`, then by row (a loop over a row's terms then
// ends alike from one row to the next, which its branch predicts). Returns the
// number of levels.
Int order_by_level(Int N, const std::vector<Int>& level, const std::vector<Int>& length, std::vector<Int>& order) {
  order.resize(std::size_t(N) + 1);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin() + 1, order.end(), [&](Int a, Int b) {
    if (level[a] != level[b]) return level[a] < level[b];
    if (length[a] != length[b]) return length[a] < length[b];
    return a < b;
  });
  return level[order[N]];
}

}  // namespace

// Levels: a row's forward level is one more than the highest forward level of
// the rows above it that it couples with; its backward level one more than the
// highest backward level of its columns. Each substitution visits the rows by
// ascending level, which runs every row after all the rows it reads.
void build_solver_schedule(const MatrixPattern& pattern, SolverSchedule& schedule) {
  const auto [N, NTERM, ROW_START, COLUMN_INDEX] = pattern;
  schedule = SolverSchedule{};
  if (!pattern_is_schedulable(N, NTERM, ROW_START, COLUMN_INDEX)) return;
  const std::size_t n = std::size_t(N);
  const std::size_t nterm = std::size_t(NTERM);

  // Forward: the lower couplings of every row, source rows ascending.
  std::vector<Int> level(n + 1, 1);
  std::vector<Int> lower_start(n + 2, 0);
  for (Int i = 1; i <= N; ++i) {
    for (Int k = ROW_START[i] + 1; k < ROW_START[i + 1]; ++k) {
      const Int j = COLUMN_INDEX[k];
      level[j] = std::max(level[j], level[i] + 1);
      ++lower_start[j + 1];
    }
  }
  lower_start[1] = 1;
  for (Int i = 1; i <= N; ++i) lower_start[i + 1] += lower_start[i];
  std::vector<Int> lower_source(nterm + 1, 0);
  std::vector<Int> lower_position(nterm + 1, 0);
  {
    std::vector<Int> next(lower_start.begin(), lower_start.end());
    for (Int i = 1; i <= N; ++i) {
      for (Int k = ROW_START[i] + 1; k < ROW_START[i + 1]; ++k) {
        const Int t = next[COLUMN_INDEX[k]]++;
        lower_source[t] = i;
        lower_position[t] = k;
      }
    }
  }
  std::vector<Int> length(n + 1, 0);
  for (Int i = 1; i <= N; ++i) length[i] = lower_start[i + 1] - lower_start[i];
  std::vector<Int> order;
  schedule.FORWARD_LEVELS = order_by_level(N, level, length, order);
  schedule.FORWARD_START.assign(n + 2, 0);
  schedule.FORWARD_SOURCE.assign(nterm + 1, 0);
  schedule.FORWARD_POSITION.assign(nterm + 1, 0);
  schedule.FORWARD_FACTOR.assign(nterm + 1, 0.0);
  Int t = 1;
  for (Int v = 1; v <= N; ++v) {
    const Int i = order[v];
    schedule.FORWARD_START[v] = t;
    schedule.FORWARD_SOURCE[t] = i;
    schedule.FORWARD_POSITION[t] = ROW_START[i];
    ++t;
    for (Int s = lower_start[i]; s < lower_start[i + 1]; ++s, ++t) {
      schedule.FORWARD_SOURCE[t] = lower_source[s];
      schedule.FORWARD_POSITION[t] = lower_position[s];
    }
  }
  schedule.FORWARD_START[n + 1] = t;

  // Backward: each row's own terms, last to first.
  for (Int i = N; i >= 1; --i) {
    Int l = 1;
    for (Int k = ROW_START[i] + 1; k < ROW_START[i + 1]; ++k) l = std::max(l, level[COLUMN_INDEX[k]] + 1);
    level[i] = l;
  }
  for (Int i = 1; i <= N; ++i) length[i] = ROW_START[i + 1] - ROW_START[i] - 1;
  schedule.BACKWARD_LEVELS = order_by_level(N, level, length, order);
  schedule.BACKWARD_START.assign(n + 2, 0);
  schedule.BACKWARD_COLUMN.assign(nterm + 1, 0);
  schedule.BACKWARD_POSITION.assign(nterm + 1, 0);
  schedule.BACKWARD_FACTOR.assign(nterm + 1, 0.0);
  t = 1;
  for (Int v = 1; v <= N; ++v) {
    const Int i = order[v];
    schedule.BACKWARD_START[v] = t;
    schedule.BACKWARD_COLUMN[t] = i;
    schedule.BACKWARD_POSITION[t] = ROW_START[i];
    ++t;
    for (Int k = ROW_START[i + 1] - 1; k >= ROW_START[i] + 1; --k, ++t) {
      schedule.BACKWARD_COLUMN[t] = COLUMN_INDEX[k];
      schedule.BACKWARD_POSITION[t] = k;
    }
  }
  schedule.BACKWARD_START[n + 1] = t;

  schedule.KEPT_ROW.assign(n + 1, 1);
  schedule.N = N;
  schedule.NTERM = NTERM;
}

// FORWARD_FACTOR and BACKWARD_FACTOR := FACTOR in the visiting orders.
void load_schedule_factor(SolverSchedule& schedule, std::span<const Real> FACTOR) {
  const Int nterm = schedule.NTERM;
  const Int* fp = schedule.FORWARD_POSITION.data();
  const Int* bp = schedule.BACKWARD_POSITION.data();
  Real* ff = schedule.FORWARD_FACTOR.data();
  Real* bf = schedule.BACKWARD_FACTOR.data();
  for (Int t = 1; t <= nterm; ++t) ff[t] = FACTOR[fp[t]];
  for (Int t = 1; t <= nterm; ++t) bf[t] = FACTOR[bp[t]];
}

namespace {

// OUT(i) := (IN(i) - sum of U(r,i) OUT(r)) / U(i,i) in forward visiting order.
// The sum runs over ascending r from 0.0: the additions the scatter of
// APPLY_PRECONDITIONER makes into OUT(i), in its order.
inline void forward_sweep(const SolverSchedule& schedule, Real* out, const Real* in) {
  const Int N = schedule.N;
  const Int* fs = schedule.FORWARD_START.data();
  const Int* src = schedule.FORWARD_SOURCE.data();
  const Real* ff = schedule.FORWARD_FACTOR.data();
  for (Int v = 1; v <= N; ++v) {
    const Int t0 = fs[v];
    const Int i = src[t0];
    Real acc = 0.0;
    for (Int t = t0 + 1; t < fs[v + 1]; ++t) acc += ff[t] * out[src[t]];
    out[i] = (in[i] - acc) / ff[t0];
  }
}

// OUT(i) := (OUT(i) - sum of U(i,j) OUT(j), j from the last column down) / U(i,i)
// in backward visiting order.
inline void backward_sweep(const SolverSchedule& schedule, Real* out) {
  const Int N = schedule.N;
  const Int* bs = schedule.BACKWARD_START.data();
  const Int* col = schedule.BACKWARD_COLUMN.data();
  const Real* bf = schedule.BACKWARD_FACTOR.data();
  for (Int v = 1; v <= N; ++v) {
    const Int t0 = bs[v];
    const Int i = col[t0];
    Real s = 0.0;
    for (Int t = t0 + 1; t < bs[v + 1]; ++t) s += bf[t] * out[col[t]];
    out[i] = (out[i] - s) / bf[t0];
  }
}

}  // namespace

// OUT := (U^T U)^-1 IN through the schedule; OUT(i) is written before any read.
void apply_preconditioner_scheduled(std::span<Real> OUT, std::span<const Real> IN, const SolverSchedule& schedule) {
  forward_sweep(schedule, OUT.data(), IN.data());
  backward_sweep(schedule, OUT.data());
}

// The iteration of CONJUGATE_GRADIENT through the scheduled substitutions,
// with passes fused where that keeps every value's operations and their
// order: Q := LHS P with pr and pq (Q(i) is complete once row i is done); qz
// with the masked rr (a Dirichlet row adds 0.0 * 0.0, as in R_MASKED); the new
// direction with the clearing of Q for the next product.
void conjugate_gradient_scheduled(const LinearSystem& system, SolverControl& control, std::span<Real> HEAD_NEW,
                                  const SolverWork& work, SolverSchedule& schedule) {
  const auto [N, NTERM, ROW_START, COLUMN_INDEX] = system.pattern;
  const auto [pattern, LHS, RHS, NP, DIRICHLET_NODES] = system;
  const Int ITMXCG = control.ITMXCG;
  const Real TOLCG = control.TOLCG;
  const std::span<Real> Z = work.Z, Q = work.Q, R = work.R, P = work.P;
  unsigned char* kept = schedule.KEPT_ROW.data();
  for (Int i = 1; i <= N; ++i) kept[i] = 1;
  for (Int i = 1; i <= NP; ++i) kept[DIRICHLET_NODES[i]] = 0;

  Real* x = HEAD_NEW.data();
  Real* z = Z.data();
  Real* q = Q.data();
  Real* r = R.data();
  Real* p = P.data();
  const Int* rs = system.pattern.ROW_START.data();
  const Int* ci = system.pattern.COLUMN_INDEX.data();
  const Real* a = system.LHS.data();

  Int ITERATION_COUNT = 1;
  Real RESIDUAL_NORM = 0.0;
  Real BNORM2 = 0.0;
  start_conjugate_gradient(system, HEAD_NEW, Z, R, BNORM2);
  apply_preconditioner_scheduled(P, R, schedule);

  for (Int i = 1; i <= N; ++i) q[i] = 0.0;
  for (;;) {
    Real pr = 0.0;
    Real pq = 0.0;
    for (Int i = 1; i <= N; ++i) {
      const Int d = rs[i];
      const Int e = rs[i + 1];
      const Real pi = p[i];
      Real qi = q[i] + a[d] * pi;  // the rows above have added their terms already
      for (Int k = d + 1; k < e; ++k) {
        const Int j = ci[k];
        qi += a[k] * p[j];
        q[j] += a[k] * pi;
      }
      q[i] = qi;
      pr += pi * r[i];
      pq += pi * qi;
    }
    if (pq == 0.0) {  // no step: the norm of the residual as it stands
      Real rr = 0.0;
      for (Int i = 1; i <= N; ++i) {
        const Real m = kept[i] ? r[i] : 0.0;
        rr += m * m;
      }
      RESIDUAL_NORM = iteration_residual_norm(rr, BNORM2, N);
      break;
    }
    const Real alpha = pr / pq;
    for (Int i = 1; i <= N; ++i) {
      r[i] = r[i] - alpha * q[i];
      x[i] = x[i] + alpha * p[i];
    }
    forward_sweep(schedule, z, r);
    backward_sweep(schedule, z);
    Real qz = 0.0;
    Real rr = 0.0;
    for (Int i = 1; i <= N; ++i) {
      qz += q[i] * z[i];
      const Real m = kept[i] ? r[i] : 0.0;
      rr += m * m;
    }
    RESIDUAL_NORM = iteration_residual_norm(rr, BNORM2, N);
    if (!(RESIDUAL_NORM > TOLCG && ITERATION_COUNT < ITMXCG)) break;
    const Real beta = -(qz / pq);
    for (Int i = 1; i <= N; ++i) {
      p[i] = beta * p[i] + z[i];
      q[i] = 0.0;  // the next product scatters into a cleared Q
    }
    ++ITERATION_COUNT;
  }
  control.ITERATION_COUNT = ITERATION_COUNT;
  control.RESIDUAL_NORM = RESIDUAL_NORM;
}

}  // namespace aqx2d
