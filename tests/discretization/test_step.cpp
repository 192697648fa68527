// One whole step: assembly, boundary conditions, solve and bookkeeping, on
// small meshes with known or directly computed solutions, each set up by the
// run's own start-up.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"
#include "discretization/mesh_fixture.hpp"
#include "driver/driver.hpp"
#include "support/memory_units.hpp"
#include "support/model_builder.hpp"

namespace aqx2d {
namespace {

using testing::Dense;
using testing::dense_solve;
using testing::TriMesh;

// Sets up models on generated grids, runs ASSEMBLE_AND_SOLVE_STEP once on each and compares the
// heads, matrix, right-hand side and counters with a linear profile, a dense reference system or
// preset tallies. Conditions carries the boundary lists into make_model, which passes them through
// the text of model files; the tests then overwrite time-step, weighting and counter fields on the
// returned Model before the call. Lists here are 1-based: entry 0 is a placeholder, so a default
// Conditions means no boundary nodes.
struct Conditions {
  std::vector<Int> dirichlet_nodes{0};
  std::vector<Real> dirichlet_values{0.0};
  std::vector<Int> neumann_nodes{0};
  std::vector<Real> neumann_values{0.0};
};

// A model over `mesh` as the start-up of a run leaves it before the first
// step: the model files written by the model builder, read and set up by the
// run's own start-up (the boundary values are those of the series at time 0).
Model make_model(const TriMesh& mesh, const std::vector<Real>& kx, const std::vector<Real>& ky,
                 const std::vector<Real>& ss, const std::vector<Real>& thickness, const Conditions& bc, Int lump,
                 Int irad = 0) {
  testing::ModelFiles f;
  // The tight TOLCG keeps the iterative solver's error well below the 1e-9 allowed on heads, so a
  // failed comparison points at the assembly. LUMP and IRAD have to be given here because start-up
  // reads them; the time-step values are replaced by the tests afterwards.
  f.params = testing::Params{.LUMP = lump, .IRAD = irad, .ITMXCG = 1000, .TOLCG = 1e-14, .DELTAT = 1.0, .DTMAX = 1.0, .TMAX = 1.0};
  f.mesh.N1 = 20;
  f.mesh.NZONE = Int(kx.size()) - 1;
  for (Int n = 1; n <= mesh.N; ++n) f.mesh.node(mesh.X[std::size_t(n)], mesh.Y[std::size_t(n)]);
  for (Int e = 1; e <= mesh.NT; ++e) {
    // The fourth entry of a triangle is its zone number, which selects the row of kx, ky and ss.
    f.mesh.triangles.push_back({mesh.ELEMENT_NODES[en_index(1, e)], mesh.ELEMENT_NODES[en_index(2, e)],
                                mesh.ELEMENT_NODES[en_index(3, e)], mesh.ELEMENT_NODES[en_index(4, e)]});
  }
  // Drops the placeholder at entry 0 and makes one record at time 0. The input must hold at least
  // that placeholder, since begin() + 1 is invalid on an empty vector; a list of just the
  // placeholder gives an empty series.
  auto series = [](const std::vector<Int>& nodes, const std::vector<Real>& values) {
    return testing::Series{std::vector<int>(nodes.begin() + 1, nodes.end()),
                           {{0.0, std::vector<double>(values.begin() + 1, values.end())}}, ""};
  };
  f.dirichlet = series(bc.dirichlet_nodes, bc.dirichlet_values);
  f.neumann = series(bc.neumann_nodes, bc.neumann_values);
  f.zones.clear();
  for (std::size_t z = 1; z < kx.size(); ++z) f.zones.push_back({kx[z], ky[z], ss[z]});
  f.heads = testing::uniform_text(0.0);
  f.thickness = testing::per_item_text(std::vector<double>(thickness.begin() + 1, thickness.end()));
  Model m;
  Units units;
  testing::open_in_memory(units, testing::model_texts(f));
  BalanceSums sums;
  start_run(m, units, sums);
  return m;
}

// Finds the position of entry (i, j) in the compressed rows, where a symmetric matrix keeps its
// upper triangle. The indices are swapped first, so (5, 2) is looked up as column 5 of row 2. A
// result of 0 means the pair is not in the pattern, which works because positions are counted from
// 1.
Int stored(const Model& m, Int i, Int j) {
  if (i > j) std::swap(i, j);
  for (Int k = m.ROW_START[std::size_t(i)]; k < m.ROW_START[std::size_t(i) + 1]; ++k) {
    if (m.COLUMN_INDEX[std::size_t(k)] == j) return k;
  }
  return 0;
}

TEST(AssembleAndSolveStep, SteadyStripBetweenTwoHeadsIsLinearInX) {
  struct Case {
    const char* name;
    bool shuffle;
    Real jitter;
    Real kx, ky;
  };
  // With heads fixed at both ends and no flow across the long sides, the solution has no slope in
  // y, so neither ky nor the node positions may change it. The second case tests this with ky 28
  // times kx on an irregular mesh.
  for (const Case c : {Case{"regular, isotropic", false, 0.0, 1.0, 1.0},
                       Case{"shuffled and jittered, anisotropic", true, 0.3, 2.5e-3, 7.0e-2}}) {
    SCOPED_TRACE(c.name);
    const Int nx = 21;
    TriMesh mesh = testing::grid_mesh(nx, 3, 0.5, 0.4, c.jitter, c.shuffle, 17u);
    // The boundary nodes sit exactly on the rectangle x = 0, L and y = 0, 0.8
    // (no flow across the long sides); only the interior nodes move.
    const Real length = 0.5 * (nx - 1);
    Conditions bc;
    for (Int n = 1; n <= mesh.N; ++n) {
      Real& y = mesh.Y[std::size_t(n)];
      if (y < 0.2) y = 0.0;
      if (y > 0.6) y = 0.8;
      const Real x = mesh.X[std::size_t(n)];
      // Half a column spacing (0.25 of 0.5) picks out the end columns even after jitter, whatever
      // the node numbering. Snapping them to 0 and 10 makes the linear profile exact on the
      // boundary.
      if (x < 0.25) {
        mesh.X[std::size_t(n)] = 0.0;
        bc.dirichlet_nodes.push_back(n);
        bc.dirichlet_values.push_back(10.0);
      } else if (x > length - 0.25) {
        mesh.X[std::size_t(n)] = length;
        bc.dirichlet_nodes.push_back(n);
        bc.dirichlet_values.push_back(-2.0);
      }
    }
    // Three nodes at either end plus the placeholder.
    ASSERT_EQ(bc.dirichlet_nodes.size(), 7u);
    std::vector<Real> thickness(std::size_t(mesh.NT) + 1, 3.0);
    Model m = make_model(mesh, {0.0, c.kx}, {0.0, c.ky}, {0.0, 1.0e-4}, thickness, bc, 0);
    // A huge time step makes the storage term S / DELTAT negligible, and a weight of 1 takes the
    // old heads out of the conductance term. The old head of 4.0 set below must therefore leave no
    // trace in the result.
    m.TIME_LOOP.DELTAT = BIG_NUMBER;
    m.TETAF = 1.0;
    m.TIME_LOOP.NSTEP = -1;
    for (Int n = 1; n <= m.N; ++n) m.HEAD_OLD[std::size_t(n)] = 4.0;
    // Nonzero starting values show that the step adds to the iteration total and the phase times
    // instead of overwriting them.
    m.TIME_LOOP.TOTAL_ITERATIONS = 5;
    m.PHASE_CPU.fill(1.0f);
    OutputUnit listing;
    listing.open_in_memory(6);
    ASSEMBLE_AND_SOLVE_STEP(m, listing);
    for (Int n = 1; n <= m.N; ++n) {
      // Falls from 10 at x = 0 to -2 at x = 10; halfway, at x = 5, it is 4.
      const Real exact = 10.0 - 12.0 * m.X[std::size_t(n)] / length;
      EXPECT_NEAR(m.HEAD_NEW[std::size_t(n)], exact, 1e-9) << "node " << n;
    }
    for (std::size_t i = 1; i < bc.dirichlet_nodes.size(); ++i) {
      EXPECT_EQ(m.HEAD_NEW[std::size_t(bc.dirichlet_nodes[i])], bc.dirichlet_values[i]);
    }
    EXPECT_GE(m.SOLVER_CONTROL.ITERATION_COUNT, 1);
    EXPECT_EQ(m.TIME_LOOP.TOTAL_ITERATIONS, 5 + m.SOLVER_CONTROL.ITERATION_COUNT);
    EXPECT_EQ(m.TIME_LOOP.CONVERGENCE_FLAG, 0);
    EXPECT_EQ(m.TIME_LOOP.NONCONVERGED_COUNT, 0);
    for (Int p = 1; p <= 6; ++p) EXPECT_GE(m.PHASE_CPU[std::size_t(p)], 1.0f) << "phase " << p;
    // One solver record on the listing.
    const std::string& text = listing.memory();
    EXPECT_NE(text.find("  <<SYMMETRIC SOLVER>>\n"), std::string::npos);
    // First and last occurrence coincide, so the record was written exactly once.
    EXPECT_EQ(text.find("<<SYMMETRIC SOLVER>>"), text.rfind("<<SYMMETRIC SOLVER>>"));
  }
}

TEST(AssembleAndSolveStep, TransientStepAgreesWithADirectSolve) {
  struct Case {
    const char* name;
    Int nstep;
    Real tetaf;
    Int lump;
    Int irad;
    // Not simply TETAF: the third case has weight 0.7 but takes the full Neumann value.
    Real neumann_share;  // part of the Neumann value entering the step
  };
  const std::vector<Case> cases = {
      {"first step, Crank-Nicolson, consistent", 1, 0.5, 0, 0, 0.5},
      {"second step, backward Euler, lumped", 2, 1.0, 1, 0, 1.0},
      {"later step, weight 0.7, radial", 9, 0.7, 0, 1, 1.0},
  };
  TriMesh mesh = testing::grid_mesh(7, 6, 1.0, 0.6, 0.25, true, 33u, 2);
  for (Int n = 1; n <= mesh.N; ++n) mesh.X[std::size_t(n)] += 0.5;
  // Thicknesses and old heads come from one seeded stream, so changing the order or number of
  // draws changes the data of all three cases.
  std::mt19937 rng(6);
  std::uniform_real_distribution<Real> u(1.0, 3.0);
  std::vector<Real> thickness{0.0};
  for (Int e = 1; e <= mesh.NT; ++e) thickness.push_back(u(rng));
  const std::vector<Real> kx{0.0, 1.5, 0.2}, ky{0.0, 0.5, 0.9}, ss{0.0, 0.3, 0.05};
  Conditions bc;
  bc.dirichlet_nodes = {0, 3, 17, 40};
  bc.dirichlet_values = {0.0, 1.0, 0.0, -2.5};
  // Node 8 is listed twice and its values must add up: 0.75 + 0.5 = 1.25 before the share is
  // applied. Node 17 is also a Dirichlet node, so its 4.0 must give way to the fixed head 0.
  bc.neumann_nodes = {0, 8, 29, 8, 17};
  bc.neumann_values = {0.0, 0.75, -1.25, 0.5, 4.0};
  std::vector<Real> head_old(std::size_t(mesh.N) + 1, 0.0);
  for (Int n = 1; n <= mesh.N; ++n) head_old[std::size_t(n)] = u(rng);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = make_model(mesh, kx, ky, ss, thickness, bc, c.lump, c.irad);  // the radial form from the start
    m.TIME_LOOP.DELTAT = 0.7;
    m.TETAF = c.tetaf;
    m.TIME_LOOP.NSTEP = c.nstep;
    m.HEAD_OLD = head_old;
    OutputUnit listing;
    listing.open_in_memory(6);
    ASSEMBLE_AND_SOLVE_STEP(m, listing);

    Dense k(mesh.N), s(mesh.N);
    testing::reference_matrices(mesh, {kx, ky, ss, thickness}, c.lump != 0, c.irad == 1, k, s);
    Dense a(mesh.N);
    std::vector<Real> b(std::size_t(mesh.N) + 1, 0.0);
    for (Int i = 1; i <= mesh.N; ++i) {
      for (Int j = 1; j <= mesh.N; ++j) {
        // The time-weighted system is (S / DELTAT + TETAF K) h_new = (S / DELTAT - (1 - TETAF) K)
        // h_old. With TETAF = 1 the old heads enter through storage alone; with 0.5, K is split
        // equally between both sides.
        a(i, j) = s(i, j) / m.TIME_LOOP.DELTAT + c.tetaf * k(i, j);
        b[std::size_t(i)] += (s(i, j) / m.TIME_LOOP.DELTAT - (1.0 - c.tetaf) * k(i, j)) * head_old[std::size_t(j)];
      }
    }
    // Before the boundary conditions: the unconstrained system, as kept for the balance.
    for (Int i = 1; i <= mesh.N; ++i) {
      EXPECT_NEAR(m.RHS_WITHOUT_BC[std::size_t(i)], b[std::size_t(i)], 1e-12) << "row " << i;
      // Starting at j = i is enough because the matrix is symmetric; pairs outside the stored
      // pattern are skipped.
      for (Int j = i; j <= mesh.N; ++j) {
        const Int pos = stored(m, i, j);
        if (pos != 0) {
          EXPECT_NEAR(m.STIFF[std::size_t(pos)], a(i, j), 1e-12) << i << "," << j;
        }
      }
    }
    for (std::size_t q = 1; q < bc.neumann_nodes.size(); ++q) {
      b[std::size_t(bc.neumann_nodes[q])] += c.neumann_share * bc.neumann_values[q];
    }
    // Has to follow the Neumann loop, so that a fixed head replaces any flux already added to its
    // row. Turning the row into an identity row leaves the dense matrix unsymmetric, unlike the
    // system the step itself stores.
    for (std::size_t d = 1; d < bc.dirichlet_nodes.size(); ++d) {
      const Int n = bc.dirichlet_nodes[d];
      for (Int j = 1; j <= mesh.N; ++j) a(n, j) = n == j ? 1.0 : 0.0;
      b[std::size_t(n)] = bc.dirichlet_values[d];
    }
    const std::vector<Real> x = dense_solve(a, b);
    for (Int n = 1; n <= mesh.N; ++n) EXPECT_NEAR(m.HEAD_NEW[std::size_t(n)], x[std::size_t(n)], 1e-9) << "node " << n;
    for (std::size_t d = 1; d < bc.dirichlet_nodes.size(); ++d) {
      EXPECT_EQ(m.HEAD_NEW[std::size_t(bc.dirichlet_nodes[d])], bc.dirichlet_values[d]);
    }
    EXPECT_EQ(m.TIME_LOOP.CONVERGENCE_FLAG, 0);
  }
}

TEST(AssembleAndSolveStep, IterationLimitReachedCountsAsNotConverged) {
  struct Case {
    Int itmxcg;
    Int flag_before;
    Int flag_after;
    Int nonconverged_after;
  };
  const TriMesh mesh = testing::grid_mesh(6, 6, 1.0, 1.0, 0.2, true, 3u);
  Conditions bc;
  bc.dirichlet_nodes = {0, 1, 36};
  bc.dirichlet_values = {0.0, 5.0, -5.0};
  const std::vector<Real> thickness(std::size_t(mesh.NT) + 1, 1.0);
  // Starting from a count of 2, a solve stopped by the limit sets the flag to -1 and raises the
  // count to 3. A limit of 0 behaves like 1, as one iteration is still made. The last case starts
  // with the flag at -1 and must clear it without touching the count.
  for (const Case c : {Case{1, 0, -1, 3}, Case{0, 0, -1, 3}, Case{1000, -1, 0, 2}}) {
    SCOPED_TRACE(::testing::Message() << "ITMXCG " << c.itmxcg);
    Model m = make_model(mesh, {0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0e-3}, thickness, bc, 0);
    // Set after start-up, which ran with the limit of 1000 from make_model.
    m.SOLVER_CONTROL.ITMXCG = c.itmxcg;
    m.TIME_LOOP.DELTAT = 10.0;
    m.TETAF = 1.0;
    m.TIME_LOOP.NSTEP = 4;
    m.TIME_LOOP.TOTAL_ITERATIONS = 40;
    m.TIME_LOOP.NONCONVERGED_COUNT = 2;
    m.TIME_LOOP.CONVERGENCE_FLAG = c.flag_before;
    OutputUnit listing;
    listing.open_in_memory(6);
    ASSEMBLE_AND_SOLVE_STEP(m, listing);
    if (c.itmxcg <= 1) {
      EXPECT_EQ(m.SOLVER_CONTROL.ITERATION_COUNT, 1);
    } else {
      EXPECT_LT(m.SOLVER_CONTROL.ITERATION_COUNT, c.itmxcg);
    }
    EXPECT_EQ(m.TIME_LOOP.TOTAL_ITERATIONS, 40 + m.SOLVER_CONTROL.ITERATION_COUNT);
    EXPECT_EQ(m.TIME_LOOP.CONVERGENCE_FLAG, c.flag_after);
    EXPECT_EQ(m.TIME_LOOP.NONCONVERGED_COUNT, c.nonconverged_after);
    // Fixed heads must be exact even when the solver was cut off after one iteration.
    EXPECT_EQ(m.HEAD_NEW[1], 5.0);
    EXPECT_EQ(m.HEAD_NEW[36], -5.0);
  }
}

}  // namespace
}  // namespace aqx2d
