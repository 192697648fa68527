// What the bytes of one scheduled conjugate-gradient iteration cost on their
// own: the arrays the iteration reads and writes on a triangulated grid
// numbered row by row (the matrix's four terms a row, each substitution's copy
// of the factor with its visiting order, the five work vectors and the rows
// kept in the norms), passed over in the iteration's four passes, but every
// pass in row order with no sum waiting for another. It is the floor under the
// scheduled iteration on the same mesh: what remains above it is the order
// the substitutions must visit the rows in and the work of the sums.
//
// Beside the time: ns per node, and the bytes over the time (each array
// counted once per pass that reads or writes it, twice when it does both).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Real = double;

struct StreamedIteration {
  std::size_t n = 0;
  std::size_t m = 0;  // the grid's row
  std::vector<Real> lhs, forward_term, forward_diagonal, backward_term, backward_diagonal;
  std::vector<std::int32_t> forward_row, backward_row;
  std::vector<Real> x, p, z, q, r;
  std::vector<unsigned char> kept;

  explicit StreamedIteration(std::size_t nodes) : n(nodes), m(std::size_t(std::ceil(std::sqrt(double(nodes))))) {
    const std::size_t pad = m + 2;  // the grid terms' reach either side
    lhs.assign(4 * n, 0.25);
    forward_term.assign(3 * n, 0.125);
    backward_term.assign(3 * n, 0.125);
    forward_diagonal.assign(n, 2.0);
    backward_diagonal.assign(n, 2.0);
    forward_row.resize(n);
    backward_row.resize(n);
    for (std::size_t i = 0; i < n; ++i) forward_row[i] = std::int32_t(i);
    for (std::size_t i = 0; i < n; ++i) backward_row[i] = std::int32_t(n - 1 - i);
    for (auto* v : {&x, &p, &z, &q, &r}) v->assign(n + 2 * pad, 1.0);
    kept.assign(n, 1);
  }

  // The four passes; returns the sums so that nothing is left out. LEAST: the
  // fewest bytes these values allow, no visiting orders, R.R taken in the
  // product, where R is read anyway, and no rows kept.
  template <bool LEAST>
  Real iterate(Real alpha, Real beta) {
    const std::size_t o = m + 2;
    Real* __restrict xs = x.data() + o;
    Real* __restrict ps = p.data() + o;
    Real* __restrict zs = z.data() + o;
    Real* __restrict qs = q.data() + o;
    Real* __restrict rs = r.data() + o;
    const Real* __restrict a = lhs.data();
    Real pr = 0.0, pq = 0.0, qz = 0.0, rr = 0.0;
    // The product with the folded end of the previous iteration, P.R and P.Q.
    for (std::size_t i = 0; i < n; ++i) {
      xs[i] = xs[i] + alpha * ps[i];
      ps[i] = beta * ps[i] + zs[i];
      const Real qi = a[4 * i] * ps[i] + a[4 * i + 1] * ps[i + 1] + a[4 * i + 2] * ps[i + m] + a[4 * i + 3] * ps[i + m + 1];
      qs[i] = qi;
      pr += ps[i] * rs[i];
      pq += ps[i] * qi;
      if constexpr (LEAST) rr += rs[i] * rs[i];
    }
    // The forward substitution, updating R as it reads it.
    {
      const std::int32_t* __restrict row = forward_row.data();
      const Real* __restrict t = forward_term.data();
      const Real* __restrict d = forward_diagonal.data();
      for (std::size_t v = 0; v < n; ++v) {
        const std::ptrdiff_t i = LEAST ? std::ptrdiff_t(v) : row[v];
        const Real ri = rs[i] - alpha * qs[i];
        rs[i] = ri;
        const Real sum = t[3 * v] * rs[i - 1] + t[3 * v + 1] * rs[i - std::ptrdiff_t(m)] + t[3 * v + 2] * rs[i - std::ptrdiff_t(m) - 1];
        zs[i] = (ri - sum) / d[v];
      }
    }
    // The backward substitution, in place, rows descending.
    {
      const std::int32_t* __restrict row = backward_row.data();
      const Real* __restrict t = backward_term.data();
      const Real* __restrict d = backward_diagonal.data();
      for (std::size_t v = 0; v < n; ++v) {
        const std::ptrdiff_t i = LEAST ? std::ptrdiff_t(n - 1 - v) : row[v];
        const Real sum = t[3 * v] * rs[i + 1] + t[3 * v + 1] * rs[i + std::ptrdiff_t(m)] + t[3 * v + 2] * rs[i + std::ptrdiff_t(m) + 1];
        zs[i] = (zs[i] - sum) / d[v];
      }
    }
    // Q.Z and the masked R.R.
    for (std::size_t i = 0; i < n; ++i) {
      qz += qs[i] * zs[i];
      if constexpr (!LEAST) {
        const Real k = kept[i] ? rs[i] : 0.0;
        rr += k * k;
      }
    }
    return pr + pq + qz + rr;
  }

  double bytes(bool least) const {
    const double N = double(n);
    const double order = least ? 0.0 : 4.0 * N;
    const double product = 32.0 * N + 8.0 * N * (2 + 2 + 1 + 1 + 1);           // LHS; x, p read and written; z, q, r
    const double forward = 24.0 * N + order + 8.0 * N + 8.0 * N * (2 + 1 + 1);  // terms, order, diagonal; R both ways, Q, Z
    const double backward = 24.0 * N + order + 8.0 * N + 8.0 * N * 2;
    const double norms = least ? 8.0 * N * 2 : 8.0 * N * 3 + N;
    return product + forward + backward + norms;
  }
};

// Args: nodes; 0 the scheduled iteration's arrays, 1 the least bytes.
void BM_StreamedIteration(benchmark::State& state) {
  StreamedIteration it(std::size_t(state.range(0)));
  const bool least = state.range(1) == 1;
  Real s = 0.0;
  for (auto _ : state) {
    s += least ? it.iterate<true>(1.0e-3, 0.5) : it.iterate<false>(1.0e-3, 0.5);
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  const double nodes = double(it.n);
  state.counters["ns_per_node"] =
      benchmark::Counter(nodes * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bandwidth"] = benchmark::Counter(it.bytes(least) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = it.bytes(least) / 1e6;
}

}  // namespace

BENCHMARK(BM_StreamedIteration)->ArgsProduct({{100489, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
