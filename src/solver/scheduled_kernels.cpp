// The kernels of the optimized solver path and the conjugate gradient built
// from them: the substitutions through the level schedule, the symmetric
// product in row order or by grouped rows, and the vector passes, fused
// wherever every sum keeps its order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "solver/real_pair.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

namespace {

// Runs of fewer terms than this get a loop of fixed length; longer and wide
// runs a loop of the run's length.
constexpr Int FIXED_LENGTHS = 16;

// ---- The substitutions -------------------------------------------------------

enum class SweepMode {
  FORWARD,          // y(i) := (IN(i) - sum) / U(i,i)
  FORWARD_UPDATE,   // R(i) := R(i) - alpha Q(i), then y(i) := (R(i) - sum) / U(i,i)
  BACKWARD,         // y(i) := (y(i) - sum) / U(i,i), in place
};

struct SweepArgs {
  const TriangularSweep* sweep;
  Real* y;
  const Real* in;  // FORWARD
  Real* r;         // FORWARD_UPDATE
  const Real* q;   // FORWARD_UPDATE
  Real alpha;      // FORWARD_UPDATE
};

// The right-hand side of row i for the sweep, after the update of R(i) when
// the sweep makes it.
template <SweepMode M>
inline Real sweep_input(Int i, Real* __restrict y, const Real* __restrict in, Real* __restrict r,
                        const Real* __restrict q, Real alpha) {
  if constexpr (M == SweepMode::FORWARD) {
    return in[i];
  } else if constexpr (M == SweepMode::FORWARD_UPDATE) {
    const Real ri = r[i] - alpha * q[i];
    r[i] = ri;
    return ri;
  } else {
    return y[i];
  }
}

// The same for rows i and k side by side.
template <SweepMode M>
inline RealPair sweep_input_pair(Int i, Int k, Real* __restrict y, const Real* __restrict in, Real* __restrict r,
                                 const Real* __restrict q, Real alpha) {
  if constexpr (M == SweepMode::FORWARD) {
    return RealPair{in[i], in[k]};
  } else if constexpr (M == SweepMode::FORWARD_UPDATE) {
    const RealPair rr = RealPair{r[i], r[k]} - alpha * RealPair{q[i], q[k]};
    r[i] = rr[0];
    r[k] = rr[1];
    return rr;
  } else {
    return RealPair{y[i], y[k]};
  }
}

// The visits of one run of L terms each, their columns as offsets per term
// or, SHARED, one list for every row; the sum of a row starts at 0.0 and
// takes its terms in their stored order. The rows of a run do not wait for
// each other: two at a time, side by side, their terms alternating in TERM.
template <Int L, bool SHARED, SweepMode M>
void sweep_run(const ScheduleRun& run, const SweepArgs& a) {
  const TriangularSweep& s = *a.sweep;
  const Int* __restrict row = s.ROW.data() + run.FIRST;
  const Real* __restrict diagonal = s.DIAGONAL.data() + run.FIRST;
  const Real* __restrict term = s.TERM.data() + run.TERM;
  const ColumnOffset* __restrict offset = s.OFFSET.data() + run.COLUMN;
  Real* __restrict y = a.y;
  const Real alpha = a.alpha;
  // With shared offsets, y moved by each offset: y[i + o] is at[l][i].
  const Real* at[L > 0 ? L : 1];
  if constexpr (SHARED)
    for (Int l = 0; l < L; ++l) at[l] = y + offset[l];
  Int v = 0;
  for (; v + 1 < run.COUNT; v += 2, term += 2 * L) {
    const std::ptrdiff_t i = row[v];
    const std::ptrdiff_t k = row[v + 1];
    RealPair sum = {0.0, 0.0};
#pragma GCC unroll 16
    for (Int l = 0; l < L; ++l) {
      const RealPair yik = SHARED ? RealPair{at[l][i], at[l][k]} : RealPair{y[i + offset[l]], y[k + offset[L + l]]};
      sum += load_pair(term + 2 * l) * yik;
    }
    if constexpr (!SHARED) offset += 2 * L;
    const RealPair out =
        (sweep_input_pair<M>(Int(i), Int(k), y, a.in, a.r, a.q, alpha) - sum) / load_pair(diagonal + v);
    y[i] = out[0];
    y[k] = out[1];
  }
  if (v < run.COUNT) {
    const std::ptrdiff_t i = row[v];
    Real sum = 0.0;
#pragma GCC unroll 16
    for (Int l = 0; l < L; ++l) sum += term[l] * (SHARED ? at[l][i] : y[i + offset[l]]);
    y[i] = (sweep_input<M>(Int(i), y, a.in, a.r, a.q, alpha) - sum) / diagonal[v];
  }
}

// The position of term l of visit u (from 0) of a run of `count` visits of
// L terms laid out in pairs.
inline Int paired_term(Int u, Int l, Int L, Int count) {
  const Int first = u - u % 2;
  return first + 1 < count ? first * L + 2 * l + u % 2 : u * L + l;
}

// A run of any length and any way of giving its columns, row by row.
template <SweepMode M>
void sweep_run_any(const ScheduleRun& run, const SweepArgs& a) {
  const TriangularSweep& s = *a.sweep;
  const Int* __restrict row = s.ROW.data() + run.FIRST;
  const Real* __restrict diagonal = s.DIAGONAL.data() + run.FIRST;
  const Real* __restrict term = s.TERM.data() + run.TERM;
  const ColumnOffset* __restrict offset = s.OFFSET.data() + run.COLUMN;
  const Int* __restrict column = s.WIDE_COLUMN.data() + run.COLUMN;
  Real* __restrict y = a.y;
  const Int L = run.LENGTH;
  const Int step = run.COLUMNS == RunColumns::SHARED_OFFSETS ? 0 : L;
  for (Int v = 0; v < run.COUNT; ++v, offset += step, column += step) {
    const Int i = row[v];
    Real sum = 0.0;
    for (Int l = 0; l < L; ++l) {
      const Int j = run.COLUMNS == RunColumns::NUMBERS ? column[l] : i + offset[l];
      sum += term[paired_term(v, l, L, run.COUNT)] * y[j];
    }
    y[i] = (sweep_input<M>(i, y, a.in, a.r, a.q, a.alpha) - sum) / diagonal[v];
  }
}

using SweepKernel = void (*)(const ScheduleRun&, const SweepArgs&);

template <SweepMode M, bool SHARED, Int... L>
constexpr std::array<SweepKernel, sizeof...(L)> sweep_kernels(std::integer_sequence<Int, L...>) {
  return {&sweep_run<L, SHARED, M>...};
}

// One run of a substitution, by the kernel of its length and columns.
template <SweepMode M>
inline void sweep_one_run(const ScheduleRun& run, const SweepArgs& a) {
  static constexpr std::array<SweepKernel, FIXED_LENGTHS> per_term =
      sweep_kernels<M, false>(std::make_integer_sequence<Int, FIXED_LENGTHS>{});
  static constexpr std::array<SweepKernel, FIXED_LENGTHS> shared =
      sweep_kernels<M, true>(std::make_integer_sequence<Int, FIXED_LENGTHS>{});
  if (run.LENGTH >= FIXED_LENGTHS || run.COLUMNS == RunColumns::NUMBERS) {
    sweep_run_any<M>(run, a);
  } else if (run.COLUMNS == RunColumns::SHARED_OFFSETS) {
    shared[std::size_t(run.LENGTH)](run, a);
  } else {
    per_term[std::size_t(run.LENGTH)](run, a);
  }
}

template <SweepMode M>
void run_sweep(const SweepArgs& a) {
  for (const ScheduleRun& run : a.sweep->RUNS) sweep_one_run<M>(run, a);
}

// ---- The product in row order ----------------------------------------------

struct RowOrderArgs {
  const ProductPlan* plan;
  const Int* row_start;  // ROW_START, for the runs of mixed lengths
  const Real* a;         // LHS
  const Real* p;         // the vector multiplied
  Real* q;               // the product, cleared beforehand
  const Real* r;         // the residual, for P.R
};

// Row i of a run with L terms besides the diagonal: Q(i) := Q(i) (the terms
// the rows above have added) + the diagonal term + the row's terms, each of
// which also adds into Q(j); then P.R and P.Q take row i. `o` gives the
// row's offsets; `a` points at its diagonal term.
template <Int L>
inline void row_order_row(Int i, const Real* __restrict a, const Int* o, const Real* __restrict p,
                          Real* __restrict q, const Real* __restrict r, Real& sum_pr, Real& sum_pq) {
  const Real pi = p[i];
  Real qi = q[i] + a[0] * pi;
#pragma GCC unroll 16
  for (Int l = 0; l < L; ++l) {
    qi += a[1 + l] * p[i + o[l]];
    q[i + o[l]] += a[1 + l] * pi;
  }
  q[i] = qi;
  sum_pr += pi * r[i];
  sum_pq += pi * qi;
}

// Rows of one run with L terms besides the diagonal, their offsets per row
// or, SHARED, one list for every row.
template <Int L, bool SHARED>
void row_order_run(const ScheduleRun& run, const RowOrderArgs& g, Real& pr, Real& pq) {
  const Real* __restrict a = g.a + run.TERM;
  const ColumnOffset* __restrict offset = g.plan->OFFSET.data() + run.COLUMN;
  Int o[L > 0 ? L : 1];
  if constexpr (SHARED)
    for (Int l = 0; l < L; ++l) o[l] = offset[l];
  Real sum_pr = pr;
  Real sum_pq = pq;
  const Int end = run.FIRST + run.COUNT;
  for (Int i = run.FIRST; i < end; ++i, a += L + 1) {
    if constexpr (!SHARED) {
      for (Int l = 0; l < L; ++l) o[l] = offset[l];
      offset += L;
    }
    row_order_row<L>(i, a, o, g.p, g.q, g.r, sum_pr, sum_pq);
  }
  pr = sum_pr;
  pq = sum_pq;
}

// True for the rows of a triangulated grid numbered row by row: three terms
// at offsets 1, m and m + 1 (m >= 4), shared by the run.
bool grid_run(const ScheduleRun& run, const ProductPlan& plan) {
  if (run.COLUMNS != RunColumns::SHARED_OFFSETS || run.LENGTH != 3) return false;
  const ColumnOffset* o = plan.OFFSET.data() + run.COLUMN;
  return o[0] == 1 && o[1] >= 4 && o[2] == o[1] + 1;
}

// A run of grid rows, two rows (i, i + 1) at a time, side by side. Row i + 1
// takes row i's term at offset 1 before its own, as the rows above come
// first. Row i + m + 1 takes row i's term at offset m + 1, then row i + 1's
// at offset m; row i + m + 2 takes row i + 1's term at offset m + 1 here and
// row i + 2's at offset m with the next pair, its sum held in a register
// between the two: every sum in its order, no value stored and read back
// within a pair.
void row_order_run_grid(const ScheduleRun& run, const RowOrderArgs& g, Real& pr, Real& pq) {
  const Real* __restrict a = g.a + run.TERM;
  const Int m = g.plan->OFFSET[std::size_t(run.COLUMN) + 1];
  const Real* __restrict p = g.p;
  Real* __restrict q = g.q;
  const Real* __restrict r = g.r;
  Real sum_pr = pr;
  Real sum_pq = pq;
  const Int end = run.FIRST + run.COUNT;
  Int i = run.FIRST;
  Real held = q[i + m];  // Q(i + m) with the terms of the rows above row i
  for (; i + 1 < end; i += 2, a += 8) {
    const Real* __restrict b = a + 4;
    const RealPair pik = load_pair(p + i);
    const RealPair a1 = RealPair{a[1], b[1]};
    const RealPair am = RealPair{a[2], b[2]};
    const RealPair am1 = RealPair{a[3], b[3]};
    RealPair qik = RealPair{q[i], q[i + 1] + a[1] * pik[0]} + RealPair{a[0], b[0]} * pik;
    qik += a1 * load_pair(p + i + 1);
    qik += am * load_pair(p + i + m);
    qik += am1 * load_pair(p + i + m + 1);
    store_pair(q + i, qik);
    const RealPair pr_ik = pik * load_pair(r + i);
    const RealPair pq_ik = pik * qik;
    sum_pr += pr_ik[0];
    sum_pr += pr_ik[1];
    sum_pq += pq_ik[0];
    sum_pq += pq_ik[1];
    const RealPair add1 = a1 * pik;
    const RealPair addm = am * pik;
    const RealPair addm1 = am1 * pik;
    q[i + m] = held + addm[0];
    q[i + m + 1] = (q[i + m + 1] + addm1[0]) + addm[1];
    held = q[i + m + 2] + addm1[1];
    q[i + 2] += add1[1];
  }
  q[i + m] = held;
  if (i < end) {
    const Int o[3] = {1, m, m + 1};
    row_order_row<3>(i, a, o, p, q, r, sum_pr, sum_pq);
  }
  pr = sum_pr;
  pq = sum_pq;
}

// A run of any length and any way of giving its columns.
void row_order_run_any(const ScheduleRun& run, const RowOrderArgs& g, Real& pr, Real& pq) {
  const Int L = run.LENGTH;
  const Real* __restrict a = g.a + run.TERM;
  const ColumnOffset* __restrict offset = g.plan->OFFSET.data() + run.COLUMN;
  const Int* __restrict column = g.plan->WIDE_COLUMN.data() + run.COLUMN;
  const Int step = run.COLUMNS == RunColumns::SHARED_OFFSETS ? 0 : L;
  const Real* __restrict p = g.p;
  Real* __restrict q = g.q;
  const Real* __restrict r = g.r;
  Real sum_pr = pr;
  Real sum_pq = pq;
  const Int end = run.FIRST + run.COUNT;
  for (Int i = run.FIRST; i < end; ++i, a += L + 1, offset += step, column += step) {
    const Real pi = p[i];
    Real qi = q[i] + a[0] * pi;
    for (Int l = 0; l < L; ++l) {
      const Int j = run.COLUMNS == RunColumns::NUMBERS ? column[l] : i + offset[l];
      qi += a[1 + l] * p[j];
      q[j] += a[1 + l] * pi;
    }
    q[i] = qi;
    sum_pr += pi * r[i];
    sum_pq += pi * qi;
  }
  pr = sum_pr;
  pq = sum_pq;
}

// A run of pairs: rows FIRST + 2m with L1 terms besides the diagonal and
// FIRST + 2m + 1 with L2, each pair's offsets from the one list of the run,
// each row as row_order_row takes it. When the first row's first term is its
// neighbour's (offset 1), what it adds into the second row is held in a
// register until the second row takes it: the same sum, no value stored and
// read back within a pair. An odd last row is a first row of its own.
template <Int L1, Int L2>
void row_order_pairs(const ScheduleRun& run, const RowOrderArgs& g, Real& pr, Real& pq) {
  const Real* __restrict a = g.a + run.TERM;
  const ColumnOffset* __restrict offset = g.plan->OFFSET.data() + run.COLUMN + 1;
  Int o1[L1 > 0 ? L1 : 1];
  Int o2[L2 > 0 ? L2 : 1];
  for (Int l = 0; l < L1; ++l) o1[l] = offset[l];
  for (Int l = 0; l < L2; ++l) o2[l] = offset[L1 + l];
  const Real* __restrict p = g.p;
  Real* __restrict q = g.q;
  const Real* __restrict r = g.r;
  Real sum_pr = pr;
  Real sum_pq = pq;
  const Int end = run.FIRST + run.COUNT;
  Int i = run.FIRST;
  if (L1 > 0 && o1[0] == 1) {
    for (; i + 1 < end; i += 2, a += L1 + L2 + 2) {
      const Real pi = p[i];
      Real qi = q[i] + a[0] * pi;
      qi += a[1] * p[i + 1];
      const Real carry = a[1] * pi;
#pragma GCC unroll 8
      for (Int l = 1; l < L1; ++l) {
        qi += a[1 + l] * p[i + o1[l]];
        q[i + o1[l]] += a[1 + l] * pi;
      }
      q[i] = qi;
      sum_pr += pi * r[i];
      sum_pq += pi * qi;
      const Real* __restrict b = a + L1 + 1;
      const Int k = i + 1;
      const Real pk = p[k];
      Real qk = (q[k] + carry) + b[0] * pk;
#pragma GCC unroll 8
      for (Int l = 0; l < L2; ++l) {
        qk += b[1 + l] * p[k + o2[l]];
        q[k + o2[l]] += b[1 + l] * pk;
      }
      q[k] = qk;
      sum_pr += pk * r[k];
      sum_pq += pk * qk;
    }
  } else {
    for (; i + 1 < end; i += 2, a += L1 + L2 + 2) {
      row_order_row<L1>(i, a, o1, p, q, r, sum_pr, sum_pq);
      row_order_row<L2>(i + 1, a + L1 + 1, o2, p, q, r, sum_pr, sum_pq);
    }
  }
  if (i < end) row_order_row<L1>(i, a, o1, p, q, r, sum_pr, sum_pq);
  pr = sum_pr;
  pq = sum_pq;
}

// The masks of slot l of a row of n terms, where l >= n: the term's offset
// (all bits 0 there) and its product (made -0.0 there: the and with KEEP,
// then the or with FILL). x + -0.0 is x, -0.0 and NaN included, so that the
// sum a slot beyond the row adds to stays as it was. KEEP and FILL hold each
// mask twice, the width of a pair.
struct alignas(16) SlotMasks {
  std::uint64_t KEEP[MIXED_LENGTHS][2];
  std::uint64_t FILL[MIXED_LENGTHS][2];
  std::ptrdiff_t OFFSET[MIXED_LENGTHS];
};

struct AllSlotMasks {
  SlotMasks OF_LENGTH[MIXED_LENGTHS];
};

constexpr AllSlotMasks slot_masks() {
  AllSlotMasks m{};
  for (Int n = 0; n < MIXED_LENGTHS; ++n)
    for (Int l = 0; l < MIXED_LENGTHS; ++l) {
      m.OF_LENGTH[n].OFFSET[l] = l < n ? ~std::ptrdiff_t(0) : 0;
      for (Int h = 0; h < 2; ++h) {
        m.OF_LENGTH[n].KEEP[l][h] = l < n ? ~std::uint64_t(0) : 0;
        m.OF_LENGTH[n].FILL[l][h] = l < n ? 0 : std::uint64_t(1) << 63;
      }
    }
  return m;
}

alignas(64) constexpr AllSlotMasks SLOT_MASKS = slot_masks();

// a * b where slot l is taken (m: the masks of the row's length), else -0.0.
inline Real term_of_slot(const Real* a, const Real* b, const SlotMasks& m, Int l) {
#if defined(__SSE2__)
  const __m128d t = _mm_mul_sd(_mm_load_sd(a), _mm_load_sd(b));
  const __m128d kept = _mm_and_pd(t, _mm_load_pd(reinterpret_cast<const double*>(m.KEEP[l])));
  return _mm_cvtsd_f64(_mm_or_pd(kept, _mm_load_pd(reinterpret_cast<const double*>(m.FILL[l]))));
#else
  Real t = *a * *b;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &t, sizeof bits);
  bits = (bits & m.KEEP[l][0]) | m.FILL[l][0];
  std::memcpy(&t, &bits, sizeof t);
  return t;
#endif
}

// Rows from..end-1 of a run of mixed lengths, LO to HI terms besides the
// diagonal each (the length of row i from ROW_START, its diagonal at
// ROW_START(i), its offsets following those of the rows before it), each
// as row_order_row takes it, through HI slots without a branch: slots below
// LO as they are; a slot l >= LO beyond the row's length reads the terms
// and offsets that follow and P(i), adds -0.0 to Q(i)'s sum and adds into
// Q(i) itself (offset 0), which the row's sum overwrites after its slots.
// Q is not declared restricted here: Q(i) is written by those slots and by
// the row's own store.
template <Int LO, Int HI>
void row_order_mixed(const ScheduleRun& run, Int from, Int end, const RowOrderArgs& g, Real& pr, Real& pq) {
  const Int* __restrict row_start = g.row_start;
  const Real* __restrict lhs = g.a;
  // Row i's offsets at offset + first + ROW_START(i) - i.
  const ColumnOffset* __restrict offset = g.plan->OFFSET.data();
  const std::ptrdiff_t first = std::ptrdiff_t(run.COLUMN) + 1 - (run.TERM - run.FIRST);
  const Real* __restrict p = g.p;
  Real* q = g.q;
  const Real* __restrict r = g.r;
  Real sum_pr = pr;
  Real sum_pq = pq;
  std::ptrdiff_t d = row_start[from];
  for (std::ptrdiff_t i = from; i < end; ++i) {
    const std::ptrdiff_t e = row_start[i + 1];
    const std::ptrdiff_t n = e - d - 1;
    const Real* __restrict a = lhs + d;
    const ColumnOffset* __restrict o = offset + (first + d - i);
    const SlotMasks& masks = SLOT_MASKS.OF_LENGTH[n];
    const Real* __restrict pp = p + i;
    Real* qq = q + i;
    const Real pi = pp[0];
    Real qi = qq[0] + a[0] * pi;
#pragma GCC unroll 8
    for (Int l = 0; l < LO; ++l) {
      const std::ptrdiff_t ol = o[l];
      qi += a[1 + l] * pp[ol];
      qq[ol] += a[1 + l] * pi;
    }
#pragma GCC unroll 8
    for (Int l = LO; l < HI; ++l) {
      const std::ptrdiff_t ol = std::ptrdiff_t(o[l]) & masks.OFFSET[l];
      qi += term_of_slot(a + 1 + l, pp + ol, masks, l);
      qq[ol] += a[1 + l] * pi;
    }
    qq[0] = qi;
    sum_pr += pi * r[i];
    sum_pq += pi * qi;
    d = e;
  }
  pr = sum_pr;
  pq = sum_pq;
}

using MixedKernel = void (*)(const ScheduleRun&, Int, Int, const RowOrderArgs&, Real&, Real&);

template <Int LO, Int... HI>
constexpr std::array<MixedKernel, sizeof...(HI)> mixed_kernels_of(std::integer_sequence<Int, HI...>) {
  return {(HI > LO ? &row_order_mixed<LO, (HI > LO ? HI : LO + 1)> : nullptr)...};
}

template <Int... LO>
constexpr std::array<std::array<MixedKernel, MIXED_LENGTHS>, sizeof...(LO)> mixed_kernels(
    std::integer_sequence<Int, LO...>) {
  return {mixed_kernels_of<LO>(std::make_integer_sequence<Int, MIXED_LENGTHS>{})...};
}

// Rows from..end-1 of a run of mixed lengths, by the kernel of its shortest
// and longest rows.
inline void row_order_mixed_rows(const ScheduleRun& run, Int from, Int end, const RowOrderArgs& g, Real& pr,
                                 Real& pq) {
  static constexpr std::array<std::array<MixedKernel, MIXED_LENGTHS>, MIXED_LENGTHS> mixed =
      mixed_kernels(std::make_integer_sequence<Int, MIXED_LENGTHS>{});
  mixed[std::size_t(g.plan->OFFSET[std::size_t(run.COLUMN)])][std::size_t(run.LENGTH)](run, from, end, g, pr, pq);
}

using RowOrderKernel = void (*)(const ScheduleRun&, const RowOrderArgs&, Real&, Real&);

template <Int L1, Int... L2>
constexpr std::array<RowOrderKernel, sizeof...(L2)> pair_kernels_of(std::integer_sequence<Int, L2...>) {
  return {&row_order_pairs<L1, L2>...};
}

template <Int... L1>
constexpr std::array<std::array<RowOrderKernel, PAIR_LENGTHS>, sizeof...(L1)> pair_kernels(
    std::integer_sequence<Int, L1...>) {
  return {pair_kernels_of<L1>(std::make_integer_sequence<Int, PAIR_LENGTHS>{})...};
}

template <bool SHARED, Int... L>
constexpr std::array<RowOrderKernel, sizeof...(L)> row_order_kernels(std::integer_sequence<Int, L...>) {
  return {&row_order_run<L, SHARED>...};
}

inline void run_row_order(const ScheduleRun& run, const RowOrderArgs& g, Real& pr, Real& pq) {
  static constexpr std::array<RowOrderKernel, FIXED_LENGTHS> per_term =
      row_order_kernels<false>(std::make_integer_sequence<Int, FIXED_LENGTHS>{});
  static constexpr std::array<RowOrderKernel, FIXED_LENGTHS> shared =
      row_order_kernels<true>(std::make_integer_sequence<Int, FIXED_LENGTHS>{});
  static constexpr std::array<std::array<RowOrderKernel, PAIR_LENGTHS>, PAIR_LENGTHS> paired =
      pair_kernels(std::make_integer_sequence<Int, PAIR_LENGTHS>{});
  if (run.COLUMNS == RunColumns::MIXED_OFFSETS) {
    row_order_mixed_rows(run, run.FIRST, run.FIRST + run.COUNT, g, pr, pq);
  } else if (run.COLUMNS == RunColumns::PAIRED_OFFSETS) {
    paired[std::size_t(run.LENGTH)][std::size_t(g.plan->OFFSET[std::size_t(run.COLUMN)])](run, g, pr, pq);
  } else if (run.LENGTH >= FIXED_LENGTHS || run.COLUMNS == RunColumns::NUMBERS) {
    row_order_run_any(run, g, pr, pq);
  } else if (grid_run(run, *g.plan)) {
    row_order_run_grid(run, g, pr, pq);
  } else if (run.COLUMNS == RunColumns::SHARED_OFFSETS) {
    shared[std::size_t(run.LENGTH)](run, g, pr, pq);
  } else {
    per_term[std::size_t(run.LENGTH)](run, g, pr, pq);
  }
}

// Rows from..to ahead of the product: when `fold`, the end of the previous
// iteration, x := x + alpha P and P := beta P + Z; then Q := 0.
void prepare_rows(Int from, Int to, bool fold, Real alpha, Real beta, Real* __restrict x, Real* __restrict p,
                  const Real* __restrict z, Real* __restrict q) {
  Int i = from;
  if (fold) {
    for (; i + 1 <= to; i += 2) {
      const RealPair pi = load_pair(p + i);
      store_pair(x + i, load_pair(x + i) + alpha * pi);
      store_pair(p + i, beta * pi + load_pair(z + i));
      store_pair(q + i, RealPair{0.0, 0.0});
    }
    for (; i <= to; ++i) {
      x[i] = x[i] + alpha * p[i];
      p[i] = beta * p[i] + z[i];
      q[i] = 0.0;
    }
  } else {
    for (; i <= to; ++i) q[i] = 0.0;
  }
}

// Rows prepared ahead of the product at a time, at least.
constexpr Int PREPARE_CHUNK = 256;

// Q := LHS P in row order, with P.R and P.Q. Row i reads P and adds into Q up
// to REACH rows ahead: those rows are prepared (the folded end of the
// previous iteration, Q cleared) before it runs.
void row_order_product(const ProductPlan& plan, const MatrixPattern& pattern, std::span<const Real> LHS, bool fold,
                       Real alpha, Real beta, std::span<Real> HEAD_NEW, const SolverWork& work, Real& pr, Real& pq) {
  const Int N = pattern.N;
  Real* x = HEAD_NEW.data();
  Real* p = work.P.data();
  const Real* z = work.Z.data();
  Real* q = work.Q.data();
  const RowOrderArgs g{&plan, pattern.ROW_START.data(), LHS.data(), p, q, work.R.data()};
  Int ready = 0;
  for (const ScheduleRun& run : plan.RUNS) {
    const Int need = std::min(N, run.FIRST + run.COUNT - 1 + plan.REACH);
    if (need > ready) {
      const Int upto = std::min(N, std::max(need, ready + PREPARE_CHUNK));
      prepare_rows(ready + 1, upto, fold, alpha, beta, x, p, z, q);
      ready = upto;
    }
    run_row_order(run, g, pr, pq);
  }
}

// ---- The product by grouped rows -------------------------------------------

// P.R and P.Q, rows ascending from 0.0, taken behind the grouped product:
// rows NEXT..END - 1 are whole. The kernels take a row of them for every row
// of the product, so that the chain of additions, which waits for each sum
// before the next, runs beside the product's work instead of after it.
struct SumsBehind {
  const Real* p = nullptr;
  const Real* q = nullptr;
  const Real* r = nullptr;
  Int NEXT = 1;
  Int END = 1;
  Real PR = 0.0;
  Real PQ = 0.0;
  void finish(Int end) {
    Real pr = PR;
    Real pq = PQ;
    for (Int i = NEXT; i < end; ++i) {
      pr += p[i] * r[i];
      pq += p[i] * q[i];
    }
    NEXT = std::max(NEXT, end);
    PR = pr;
    PQ = pq;
  }
};

struct GroupedArgs {
  const ProductPlan* plan;
  const Real* p;
  Real* q;
  SumsBehind* sums;  // none: the product alone
};

// Rows of one run with L terms each: Q(i) := the sum of the row's terms
// times P, from 0.0, columns ascending; two rows at a time, side by side,
// their terms alternating in TERM.
template <Int L, bool SHARED>
void grouped_run(const ScheduleRun& run, const GroupedArgs& g) {
  const ProductPlan& plan = *g.plan;
  const Int* __restrict row = plan.ROW.data() + run.FIRST;
  const Real* __restrict term = plan.TERM.data() + run.TERM;
  const ColumnOffset* __restrict offset = plan.OFFSET.data() + run.COLUMN;
  const Real* __restrict p = g.p;
  Real* __restrict q = g.q;
  Int shared[L];
  if constexpr (SHARED)
    for (Int l = 0; l < L; ++l) shared[l] = offset[l];
  SumsBehind none;
  SumsBehind& behind = g.sums != nullptr ? *g.sums : none;
  const Real* __restrict r = behind.r;
  Int next = behind.NEXT;
  const Int behind_end = std::min(behind.END, next + run.COUNT - run.COUNT % 2);
  Real pr = behind.PR;
  Real pq = behind.PQ;
  Int v = 0;
  for (; v + 1 < run.COUNT; v += 2, term += 2 * L) {
    const Int i = row[v];
    const Int k = row[v + 1];
    RealPair sum = {0.0, 0.0};
#pragma GCC unroll 16
    for (Int l = 0; l < L; ++l) {
      const Int oi = SHARED ? shared[l] : offset[l];
      const Int ok = SHARED ? shared[l] : offset[L + l];
      sum += load_pair(term + 2 * l) * RealPair{p[i + oi], p[k + ok]};
    }
    if constexpr (!SHARED) offset += 2 * L;
    q[i] = sum[0];
    q[k] = sum[1];
    if (next < behind_end) {
      pr += p[next] * r[next];
      pq += p[next] * q[next];
      ++next;
      if (next < behind_end) {
        pr += p[next] * r[next];
        pq += p[next] * q[next];
        ++next;
      }
    }
  }
  behind.NEXT = next;
  behind.PR = pr;
  behind.PQ = pq;
  if (v < run.COUNT) {
    const Int i = row[v];
    Real sum = 0.0;
#pragma GCC unroll 16
    for (Int l = 0; l < L; ++l) sum += term[l] * p[i + (SHARED ? shared[l] : offset[l])];
    q[i] = sum;
  }
}

// A run of any length and any way of giving its columns, row by row.
void grouped_run_any(const ScheduleRun& run, const GroupedArgs& g) {
  const ProductPlan& plan = *g.plan;
  const Int L = run.LENGTH;
  const Int* __restrict row = plan.ROW.data() + run.FIRST;
  const Real* __restrict term = plan.TERM.data() + run.TERM;
  const ColumnOffset* __restrict offset = plan.OFFSET.data() + run.COLUMN;
  const Int* __restrict column = plan.WIDE_COLUMN.data() + run.COLUMN;
  const Int step = run.COLUMNS == RunColumns::SHARED_OFFSETS ? 0 : L;
  const Real* __restrict p = g.p;
  Real* __restrict q = g.q;
  for (Int v = 0; v < run.COUNT; ++v, offset += step, column += step) {
    const Int i = row[v];
    Real sum = 0.0;
    for (Int l = 0; l < L; ++l) {
      const Int j = run.COLUMNS == RunColumns::NUMBERS ? column[l] : i + offset[l];
      sum += term[paired_term(v, l, L, run.COUNT)] * p[j];
    }
    q[i] = sum;
  }
}

using GroupedKernel = void (*)(const ScheduleRun&, const GroupedArgs&);

template <bool SHARED, Int... L>
constexpr std::array<GroupedKernel, sizeof...(L)> grouped_kernels(std::integer_sequence<Int, L...>) {
  return {&grouped_run<L + 1, SHARED>...};
}

// One run of the grouped product, by the kernel of its length and columns.
inline void grouped_one_run(const ScheduleRun& run, const GroupedArgs& g) {
  // A whole row holds at least its diagonal: entry L - 1 runs L terms.
  static constexpr std::array<GroupedKernel, FIXED_LENGTHS> per_term =
      grouped_kernels<false>(std::make_integer_sequence<Int, FIXED_LENGTHS>{});
  static constexpr std::array<GroupedKernel, FIXED_LENGTHS> shared =
      grouped_kernels<true>(std::make_integer_sequence<Int, FIXED_LENGTHS>{});
  if (run.LENGTH > FIXED_LENGTHS || run.COLUMNS == RunColumns::NUMBERS) {
    grouped_run_any(run, g);
  } else if (run.COLUMNS == RunColumns::SHARED_OFFSETS) {
    shared[std::size_t(run.LENGTH - 1)](run, g);
  } else {
    per_term[std::size_t(run.LENGTH - 1)](run, g);
  }
}

// Q := LHS P by grouped rows (the terms loaded into the plan).
void grouped_product(const ProductPlan& plan, const Real* p, Real* q) {
  const GroupedArgs g{&plan, p, q, nullptr};
  for (const ScheduleRun& run : plan.RUNS) grouped_one_run(run, g);
}

// The same with P.R and P.Q, rows ascending from 0.0: the rows come in blocks
// of GROUPED_BLOCK_ROWS, each block's runs after the blocks before it, and
// the sums take the rows of the blocks already whole while the product runs.
void grouped_product_with_sums(const ProductPlan& plan, Int N, const Real* p, Real* q, const Real* r, Real& pr,
                               Real& pq) {
  SumsBehind sums;
  sums.p = p;
  sums.q = q;
  sums.r = r;
  const GroupedArgs g{&plan, p, q, &sums};
  Int block = 0;
  for (const ScheduleRun& run : plan.RUNS) {
    const Int b = (plan.ROW[std::size_t(run.FIRST)] - 1) / GROUPED_BLOCK_ROWS;
    if (b != block) {
      sums.END = std::min(N, b * GROUPED_BLOCK_ROWS) + 1;
      block = b;
    }
    grouped_one_run(run, g);
  }
  sums.finish(N + 1);
  pr = sums.PR;
  pq = sums.PQ;
}

// ---- Element-wise passes -----------------------------------------------------

// x := x + alpha P over rows 1..N.
void update_solution(Int N, Real alpha, Real* __restrict x, const Real* __restrict p) {
  Int i = 1;
  for (; i + 1 <= N; i += 2) store_pair(x + i, load_pair(x + i) + alpha * load_pair(p + i));
  for (; i <= N; ++i) x[i] = x[i] + alpha * p[i];
}

// x := x + alpha P, then P := beta P + Z, over rows 1..N.
void update_solution_and_direction(Int N, Real alpha, Real beta, Real* __restrict x, Real* __restrict p,
                                   const Real* __restrict z) {
  Int i = 1;
  for (; i + 1 <= N; i += 2) {
    const RealPair pi = load_pair(p + i);
    store_pair(x + i, load_pair(x + i) + alpha * pi);
    store_pair(p + i, beta * pi + load_pair(z + i));
  }
  for (; i <= N; ++i) {
    x[i] = x[i] + alpha * p[i];
    p[i] = beta * p[i] + z[i];
  }
}

// The product pass of one iteration: when `fold`, first the end of the
// previous one (x := x + alpha P, P := beta P + Z); then Q := LHS P with
// pr := P.R and pq := P.Q, rows ascending from 0.0.
void product_pass(const SolverSchedule& schedule, const LinearSystem& system, bool fold, Real alpha, Real beta,
                  std::span<Real> HEAD_NEW, const SolverWork& work, Real& pr, Real& pq) {
  const ProductPlan& plan = schedule.PRODUCT;
  const Int N = schedule.N;
  pr = 0.0;
  pq = 0.0;
  if (plan.FORM == ProductForm::ROW_ORDER) {
    row_order_product(plan, system.pattern, system.LHS, fold, alpha, beta, HEAD_NEW, work, pr, pq);
    return;
  }
  Real* x = HEAD_NEW.data();
  Real* p = work.P.data();
  const Real* z = work.Z.data();
  Real* q = work.Q.data();
  const Real* r = work.R.data();
  if (fold) update_solution_and_direction(N, alpha, beta, x, p, z);
  grouped_product_with_sums(plan, N, p, q, r, pr, pq);
}

// The masked sum of squares of R, rows ascending from 0.0 (a Dirichlet row
// adds 0.0 * 0.0, as in R_MASKED).
Real masked_sum_of_squares(Int N, const unsigned char* kept, const Real* r) {
  Real rr = 0.0;
  for (Int i = 1; i <= N; ++i) {
    const Real m = kept[i] ? r[i] : 0.0;
    rr += m * m;
  }
  return rr;
}

}  // namespace

void apply_preconditioner_scheduled(std::span<Real> OUT, std::span<const Real> IN, const SolverSchedule& schedule) {
  // OUT(i) is written before any read.
  run_sweep<SweepMode::FORWARD>({&schedule.FORWARD, OUT.data(), IN.data(), nullptr, nullptr, 0.0});
  run_sweep<SweepMode::BACKWARD>({&schedule.BACKWARD, OUT.data(), nullptr, nullptr, nullptr, 0.0});
}

void symmetric_product_scheduled(const SolverSchedule& schedule, const LinearSystem& system, std::span<const Real> v,
                                 std::span<Real> y) {
  const Int N = schedule.N;
  Real* q = y.data();
  const Real* p = v.data();
  if (schedule.PRODUCT.FORM == ProductForm::ROW_ORDER) {
    for (Int i = 1; i <= N; ++i) q[i] = 0.0;
    const RowOrderArgs g{&schedule.PRODUCT, system.pattern.ROW_START.data(), system.LHS.data(), p, q, p};
    Real pr = 0.0;
    Real pq = 0.0;
    for (const ScheduleRun& run : schedule.PRODUCT.RUNS) run_row_order(run, g, pr, pq);
  } else {
    grouped_product(schedule.PRODUCT, p, q);
  }
}

void conjugate_gradient_scheduled(const LinearSystem& system, SolverControl& control, std::span<Real> HEAD_NEW,
                                  const SolverWork& work, SolverSchedule& schedule) {
  // Four passes: the product with P.R and P.Q, into which the end of the
  // previous iteration (x and the new direction) is folded; the forward
  // substitution, which updates R as it reads it; the backward substitution;
  // Q.Z with the masked R.R (a Dirichlet row adds 0.0 * 0.0, as in R_MASKED).
  // Every value takes the operations of CONJUGATE_GRADIENT in their order; x
  // gets its last update when the iteration stops.
  const Int N = system.pattern.N;
  const Int ITMXCG = control.ITMXCG;
  const Real TOLCG = control.TOLCG;
  unsigned char* kept = schedule.KEPT_ROW.data();
  for (Int i = 1; i <= N; ++i) kept[i] = 1;
  for (Int i = 1; i <= system.NP; ++i) kept[system.DIRICHLET_NODES[i]] = 0;

  Real* x = HEAD_NEW.data();
  Real* z = work.Z.data();
  Real* q = work.Q.data();
  Real* r = work.R.data();
  Real* p = work.P.data();

  Int ITERATION_COUNT = 1;
  Real RESIDUAL_NORM = 0.0;
  Real BNORM2 = 0.0;
  start_conjugate_gradient(system, HEAD_NEW, work.Z, work.R, BNORM2);
  apply_preconditioner_scheduled(work.P, work.R, schedule);

  Real alpha = 0.0;
  Real beta = 0.0;
  bool fold = false;
  for (;;) {
    Real pr = 0.0;
    Real pq = 0.0;
    product_pass(schedule, system, fold, alpha, beta, HEAD_NEW, work, pr, pq);
    if (pq == 0.0) {  // no step: the norm of the residual as it stands
      RESIDUAL_NORM = iteration_residual_norm(masked_sum_of_squares(N, kept, r), BNORM2, N);
      break;
    }
    alpha = pr / pq;
    run_sweep<SweepMode::FORWARD_UPDATE>({&schedule.FORWARD, z, nullptr, r, q, alpha});
    run_sweep<SweepMode::BACKWARD>({&schedule.BACKWARD, z, nullptr, nullptr, nullptr, 0.0});
    Real qz = 0.0;
    Real rr = 0.0;
    for (Int i = 1; i <= N; ++i) {
      qz += q[i] * z[i];
      const Real m = kept[i] ? r[i] : 0.0;
      rr += m * m;
    }
    RESIDUAL_NORM = iteration_residual_norm(rr, BNORM2, N);
    if (!(RESIDUAL_NORM > TOLCG && ITERATION_COUNT < ITMXCG)) {
      update_solution(N, alpha, x, p);
      break;
    }
    beta = -(qz / pq);
    fold = true;
    ++ITERATION_COUNT;
  }
  control.ITERATION_COUNT = ITERATION_COUNT;
  control.RESIDUAL_NORM = RESIDUAL_NORM;
}

// ---- Shared among threads ----------------------------------------------------

namespace {

// Visits first..first+count-1 of a run (first - run.FIRST even where the run
// lays out pairs), with `terms` terms a visit in its term array.
inline ScheduleRun part_of_run(const ScheduleRun& run, Int first, Int count, Int terms) {
  ScheduleRun part = run;
  const Int u = first - run.FIRST;
  part.FIRST = first;
  part.COUNT = count;
  part.TERM = run.TERM + u * terms;
  if (run.COLUMNS != RunColumns::SHARED_OFFSETS) part.COLUMN = run.COLUMN + u * run.LENGTH;
  return part;
}

// Member t's share of one substitution: its blocks (t, t + K, ...) in
// visiting order, each level after the marks it waits for, its own mark told
// after the levels others wait for. Marks start above `base`.
template <SweepMode M>
void sweep_share(const TriangularSweep& sweep, const SweepShares& shares, ThreadTeam& team, Int t, Int K,
                 std::int64_t base, const SweepArgs& a) {
  const Int* wait_start = shares.WAIT_START.data();
  const Int* wait_thread = shares.WAIT_THREAD.data();
  const Int* wait_level = shares.WAIT_LEVEL.data();
  const unsigned char* publish = shares.PUBLISH.data();
  const Int blocks = Int(sweep.BLOCK_LEVEL.size()) - 1;
  std::int64_t seen[ThreadTeam::MAX_SIZE];  // the marks seen of the others: a mark below one needs no wait
  for (Int d = 0; d < K; ++d) seen[d] = 0;
  for (Int b = t; b < blocks; b += K) {
    for (Int l = sweep.BLOCK_LEVEL[std::size_t(b)]; l < sweep.BLOCK_LEVEL[std::size_t(b) + 1]; ++l) {
      for (Int w = wait_start[l]; w < wait_start[l + 1]; ++w) {
        const Int d = wait_thread[w];
        const std::int64_t mark = base + wait_level[w];
        if (seen[d] < mark) seen[d] = team.wait_progress(d, mark);
      }
      for (Int k = sweep.LEVEL_RUN[l]; k < sweep.LEVEL_RUN[l + 1]; ++k) sweep_one_run<M>(sweep.RUNS[std::size_t(k)], a);
      if (publish[l]) team.set_progress(t, base + l + 1);
    }
  }
}

// The rows of block b.
inline Int block_first(const ThreadPlan& plan, Int b) { return 1 + b * plan.BLOCK_ROWS; }
inline Int block_last(const ThreadPlan& plan, Int b, Int N) { return std::min(N, (b + 1) * plan.BLOCK_ROWS); }

// Rows from..end-1 of a run of pairs: a second row of a pair it begins
// with and a first row it ends with each as a run of one row, the whole
// pairs between as a run of pairs.
void row_order_pairs_part(const ProductPlan& plan, const ScheduleRun& run, Int from, Int end, const RowOrderArgs& g,
                          Real& pr, Real& pq) {
  const Int L1 = run.LENGTH;
  const Int L2 = plan.OFFSET[std::size_t(run.COLUMN)];
  auto term = [&](Int i) { return run.TERM + (i - run.FIRST) / 2 * (L1 + L2 + 2) + (i - run.FIRST) % 2 * (L1 + 1); };
  Int i = from;
  if (i < end && (i - run.FIRST) % 2 == 1) {
    run_row_order({i, 1, L2, term(i), RunColumns::OFFSETS, run.COLUMN + 1 + L1}, g, pr, pq);
    ++i;
  }
  const Int pairs_end = i + ((end - i) & ~1);
  if (pairs_end > i) {
    ScheduleRun part = run;
    part.FIRST = i;
    part.COUNT = pairs_end - i;
    part.TERM = term(i);
    run_row_order(part, g, pr, pq);
  }
  if (pairs_end < end) run_row_order({pairs_end, 1, L1, term(pairs_end), RunColumns::OFFSETS, run.COLUMN + 1}, g, pr, pq);
}

// Rows prepared ahead of the product of a block: from READY + 1 up to at
// most TO, each as prepare_rows makes it (the folded end of the previous
// iteration, Q cleared).
struct AheadOfProduct {
  Int READY = 0;
  Int TO = 0;
  bool fold = false;
  Real alpha = 0.0;
  Real beta = 0.0;
  Real* x = nullptr;
  Real* p = nullptr;
  const Real* z = nullptr;
  Real* q = nullptr;
  void upto(Int need) {
    need = std::min(need, TO);
    if (need <= READY) return;
    const Int end = std::min(TO, std::max(need, READY + PREPARE_CHUNK));
    prepare_rows(READY + 1, end, fold, alpha, beta, x, p, z, q);
    READY = end;
  }
};

// The product in row order over rows first..last, their terms added into
// rows at most REACH ahead, each row's P.R added to pr and its P.Q to pq in
// row order; the rows each run part reads and adds into prepared beforehand
// by `ahead`. The runs from `start` on (the first that reaches the rows, or
// one before it) take the rows; `start` is left at the run that takes the
// last row.
void row_order_rows(const ProductPlan& plan, Int first, Int last, const RowOrderArgs& g, AheadOfProduct& ahead,
                    std::size_t& start, Real& pr, Real& pq) {
  std::size_t k = start;
  while (k < plan.RUNS.size() && plan.RUNS[k].FIRST + plan.RUNS[k].COUNT - 1 < first) ++k;
  const std::size_t runs = plan.RUNS.size();
  const Int reach = plan.REACH;
  for (; k < runs && plan.RUNS[k].FIRST <= last; ++k) {
    const ScheduleRun& run = plan.RUNS[k];
    const Int from = std::max(first, run.FIRST);
    const Int end = std::min(last + 1, run.FIRST + run.COUNT);
    if (end - 1 + reach > ahead.READY) ahead.upto(end - 1 + reach);
    if (from == run.FIRST && end == run.FIRST + run.COUNT) {  // the whole run
      run_row_order(run, g, pr, pq);
    } else if (run.COLUMNS == RunColumns::PAIRED_OFFSETS) {
      row_order_pairs_part(plan, run, from, end, g, pr, pq);
    } else if (run.COLUMNS == RunColumns::MIXED_OFFSETS) {
      row_order_mixed_rows(run, from, end, g, pr, pq);
    } else {
      run_row_order(part_of_run(run, from, end - from, run.LENGTH + 1), g, pr, pq);
    }
    if (end == last + 1) break;  // the run goes on past the rows, or ends with them
  }
  start = k;
}

// Sum of a[i] * b[i] over rows first..last, ascending from 0.0.
inline Real block_dot(Int first, Int last, const Real* __restrict a, const Real* __restrict b) {
  Real s = 0.0;
  for (Int i = first; i <= last; ++i) s += a[i] * b[i];
  return s;
}

// The blocks' sums added in block order, from 0.0.
inline Real sum_of_blocks(const Real* sums, Int blocks) {
  Real s = 0.0;
  for (Int b = 0; b < blocks; ++b) s += sums[b];
  return s;
}

}  // namespace

void conjugate_gradient_threaded(const LinearSystem& system, SolverControl& control, std::span<Real> HEAD_NEW,
                                 const SolverWork& work, SolverSchedule& schedule) {
  const Int N = schedule.N;
  const Int NP = system.NP;
  const Int ITMXCG = control.ITMXCG;
  const Real TOLCG = control.TOLCG;
  ThreadPlan& plan = schedule.THREADED;
  ThreadTeam& team = *plan.TEAM;
  const Int K = plan.THREADS;
  const Int B = plan.BLOCKS;
  unsigned char* kept = schedule.KEPT_ROW.data();
  for (Int i = 1; i <= N; ++i) kept[i] = 1;
  for (Int i = 1; i <= NP; ++i) kept[system.DIRICHLET_NODES[i]] = 0;

  Real* x = HEAD_NEW.data();
  Real* z = work.Z.data();
  Real* q = work.Q.data();
  Real* r = work.R.data();
  Real* p = work.P.data();
  const Real* lhs = system.LHS.data();
  Real* sum_pr = plan.SUMS.data();
  Real* sum_pq = sum_pr + B;
  Real* sum_qz = sum_pq + B;
  Real* sum_rr = sum_qz + B;
  const Int reach = std::max(1, schedule.PRODUCT.REACH);

  Real BNORM2 = 0.0;
  start_conjugate_gradient(system, HEAD_NEW, work.Z, work.R, BNORM2);
  apply_preconditioner_scheduled(work.P, work.R, schedule);

  Int ITERATION_COUNT = 1;
  Real RESIDUAL_NORM = 0.0;
  const std::int64_t first_mark = plan.MARK;
  std::int64_t last_mark = first_mark;
  auto task = [&](Int t) {
    const Int b0 = Int(std::int64_t(B) * t / K);
    const Int b1 = Int(std::int64_t(B) * (t + 1) / K);
    // The member whose range of blocks holds block b.
    auto block_member = [&](Int b) {
      Int d = Int((std::int64_t(b) * K) / B);
      while (d + 1 < K && std::int64_t(B) * (d + 1) / K <= b) ++d;
      while (d > 0 && std::int64_t(B) * d / K > b) --d;
      return d;
    };
    auto wait_for = [&](Int d, std::int64_t mark) {
      if (d != t) team.wait_progress(d, mark);
    };
    const ProductPlan& product = schedule.PRODUCT;
    std::int64_t base = first_mark;
    Real alpha = 0.0;
    Real beta = 0.0;
    bool fold = false;
    Int iteration = 1;
    Real norm = 0.0;
    for (;;) {
      // Q := LHS P, with P.R and P.Q of each block; the end of the previous
      // iteration folded in ahead of the product.
      if (product.FORM == ProductForm::ROW_ORDER) {
        // Every odd block runs after the even blocks on either side of it:
        // a row takes the terms of the rows of its own block above it, then,
        // in an even block's head (its first REACH rows), those of the odd
        // block above. Block 0 and the odd blocks are whole as they run, and
        // their P.Q is taken with the product; an even block's P.Q is that
        // of its rows below the head plus its head's, taken after the odd
        // block above. Each block prepares its rows ahead of its product,
        // an even block also the head of the block below it, which it adds
        // into before that block runs. A member runs its even blocks in turn,
        // each followed by the odd block above it, its last block first when
        // that is even; an odd block at either end of its range waits until
        // the member of the even block beside it has run its blocks at the
        // ends of its range.
        AheadOfProduct ahead{0, 0, fold, alpha, beta, x, p, z, q};
        const RowOrderArgs g{&product, system.pattern.ROW_START.data(), lhs, p, q, r};
        auto run_even = [&](Int b) {
          const Int first = block_first(plan, b);
          const Int last = block_last(plan, b, N);
          ahead.READY = first - 1;
          ahead.TO = std::min(N, last + reach);
          Real pr = 0.0;
          Real pq = 0.0;
          Real head = 0.0;
          const Int rest = b == 0 ? first : std::min(last + 1, first + reach);
          std::size_t k = std::size_t(plan.BLOCK_RUN[std::size_t(b)]);
          if (rest > first) row_order_rows(product, first, rest - 1, g, ahead, k, pr, head);
          if (rest <= last) row_order_rows(product, rest, last, g, ahead, k, pr, pq);
          sum_pr[b] = pr;
          sum_pq[b] = pq;
        };
        auto run_odd = [&](Int b) {
          if (b == b0) wait_for(block_member(b - 1), base + 1);
          if (b + 1 == b1 && b1 < B) wait_for(block_member(b + 1), base + 1);
          const Int first = block_first(plan, b);
          const Int last = block_last(plan, b, N);
          ahead.READY = std::min(last, first - 1 + reach);
          ahead.TO = last;
          Real pr = 0.0;
          Real pq = 0.0;
          std::size_t k = std::size_t(plan.BLOCK_RUN[std::size_t(b)]);
          row_order_rows(product, first, last, g, ahead, k, pr, pq);
          sum_pr[b] = pr;
          sum_pq[b] = pq;
          if (b + 1 < B) {  // the head of the even block below, whole now
            const Int below = block_first(plan, b + 1);
            const Real head = block_dot(below, std::min(block_last(plan, b + 1, N), below + reach - 1), p, q);
            sum_pq[b + 1] = head + sum_pq[b + 1];
          }
        };
        const Int end = b1 - 1;
        if (end >= b0 && end % 2 == 0) run_even(end);
        if (b0 > end || b0 % 2 == 1 || b0 == end) team.set_progress(t, base + 1);
        for (Int b = b0 + b0 % 2; b <= end; b += 2) {
          if (b != end) run_even(b);
          if (b == b0) team.set_progress(t, base + 1);
          if (b - 1 >= b0) run_odd(b - 1);
        }
        if (end >= b0 && end % 2 == 1) run_odd(end);
        base += 1;
      } else {
        for (Int b = b0; b < b1; ++b) {
          const Int first = block_first(plan, b);
          const Int last = block_last(plan, b, N);
          if (fold) {
            for (Int i = first; i <= last; ++i) {
              x[i] = x[i] + alpha * p[i];
              p[i] = beta * p[i] + z[i];
            }
          }
          sum_pr[b] = block_dot(first, last, p, r);
        }
        team.barrier();
        const GroupedArgs g{&product, p, q, nullptr};
        const Int from = plan.PRODUCT_SHARE[std::size_t(t)];
        const Int to = plan.PRODUCT_SHARE[std::size_t(t) + 1];
        for (const ScheduleRun& run : product.RUNS) {
          const Int first = std::max(from, run.FIRST);
          const Int end = std::min(to, run.FIRST + run.COUNT);
          if (first < end) grouped_one_run(part_of_run(run, first, end - first, run.LENGTH), g);
        }
        team.barrier();
        for (Int b = b0; b < b1; ++b) sum_pq[b] = block_dot(block_first(plan, b), block_last(plan, b, N), p, q);
      }
      team.barrier();
      const Real pr = sum_of_blocks(sum_pr, B);
      const Real pq = sum_of_blocks(sum_pq, B);
      if (pq == 0.0) {  // no step: the norm of the residual as it stands
        for (Int b = b0; b < b1; ++b) {
          const Int last = block_last(plan, b, N);
          Real rr = 0.0;
          for (Int i = block_first(plan, b); i <= last; ++i) {
            const Real m = kept[i] ? r[i] : 0.0;
            rr += m * m;
          }
          sum_rr[b] = rr;
        }
        team.barrier();
        norm = iteration_residual_norm(sum_of_blocks(sum_rr, B), BNORM2, N);
        break;
      }
      alpha = pr / pq;
      sweep_share<SweepMode::FORWARD_UPDATE>(schedule.FORWARD, plan.FORWARD, team, t, K, base,
                                             {&schedule.FORWARD, z, nullptr, r, q, alpha});
      base += schedule.FORWARD.LEVELS + 1;
      team.barrier();
      sweep_share<SweepMode::BACKWARD>(schedule.BACKWARD, plan.BACKWARD, team, t, K, base,
                                       {&schedule.BACKWARD, z, nullptr, nullptr, nullptr, 0.0});
      base += schedule.BACKWARD.LEVELS + 1;
      team.barrier();
      for (Int b = b0; b < b1; ++b) {
        const Int first = block_first(plan, b);
        const Int last = block_last(plan, b, N);
        Real qz = 0.0;
        Real rr = 0.0;
        for (Int i = first; i <= last; ++i) {
          qz += q[i] * z[i];
          const Real m = kept[i] ? r[i] : 0.0;
          rr += m * m;
        }
        sum_qz[b] = qz;
        sum_rr[b] = rr;
      }
      team.barrier();
      const Real qz = sum_of_blocks(sum_qz, B);
      norm = iteration_residual_norm(sum_of_blocks(sum_rr, B), BNORM2, N);
      if (!(norm > TOLCG && iteration < ITMXCG)) {
        for (Int b = b0; b < b1; ++b) {
          const Int last = block_last(plan, b, N);
          for (Int i = block_first(plan, b); i <= last; ++i) x[i] = x[i] + alpha * p[i];
        }
        break;
      }
      beta = -(qz / pq);
      fold = true;
      ++iteration;
    }
    if (t == 0) {
      ITERATION_COUNT = iteration;
      RESIDUAL_NORM = norm;
      last_mark = base;
    }
  };
  team.run(task);
  plan.MARK = last_mark;
  control.ITERATION_COUNT = ITERATION_COUNT;
  control.RESIDUAL_NORM = RESIDUAL_NORM;
}

}  // namespace aqx2d
