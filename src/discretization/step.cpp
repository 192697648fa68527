// One time step: assembly, boundary conditions and the linear solve, each of
// the six phases timed into PHASE_CPU.
#include <span>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"
#include "io/formatted_write.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

namespace {
// Advances the model by one time step: assembles the stiffness and storage matrices, forms the
// right-hand side, merges the matrices into STIFF, applies exchange and boundary conditions and
// solves for HEAD_NEW. Models with unconfined zones go to their own step function. When rivers or
// drains may switch, the exchange, boundary and solve phases repeat until the states agree with
// the computed heads or the iteration limit is reached. The arrays are reused in place, so the
// order of the phases matters.
const FieldList OUTER_ITERATION_LINE(R"~(1X,"    OUTER ITERATION ",I4,": ",I7," RIVER OR DRAIN NODES CHANGE STATE")~");
}  // namespace

// Runs after each linear solve, so one time step can add several times to the totals, while
// CONVERGENCE_FLAG describes only the latest solve.
void COUNT_SOLVE(TimeLoopState& loop, const SolverControl& control) {
  loop.TOTAL_ITERATIONS = loop.TOTAL_ITERATIONS + control.ITERATION_COUNT;
  if (control.ITERATION_COUNT < control.ITMXCG) {
    loop.CONVERGENCE_FLAG = 0;
  } else {
    loop.CONVERGENCE_FLAG = -1;  // a solve that used every allowed iteration counts as not converged
    loop.NONCONVERGED_COUNT = loop.NONCONVERGED_COUNT + 1;
  }
}

void ASSEMBLE_AND_SOLVE_STEP(Model& m, OutputUnit& listing) {
  if (m.UNCONFINED.ACTIVE) {
    ASSEMBLE_AND_SOLVE_UNCONFINED_STEP(m, listing);
    return;
  }
  CpuTime phase = 0.0f;
  TimeLoopState& loop = m.TIME_LOOP;
  SolverControl& control = m.SOLVER_CONTROL;
  const std::span<Real> STIFF(m.STIFF);
  const std::span<Real> STORAGE_MATRIX(m.STORAGE_MATRIX);
  const MatrixPattern pattern = pattern_of(m);
  const BoundaryConditions bc = boundary_conditions_of(m);

  CPU_TIMER(phase, 1);
  ZERO_REALS(m.NTERM, STIFF);
  ZERO_REALS(m.NTERM, STORAGE_MATRIX);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[1] = m.PHASE_CPU[1] + phase;

  CPU_TIMER(phase, 1);
  if (m.TEAM == nullptr) {
    ASSEMBLE_ELEMENT_MATRICES(mesh_of(m), m.IRAD, geometry_of(m), materials_of(m), m.STORAGE_TEMPLATE, STIFF,
                              STORAGE_MATRIX);
  } else {
    // Each thread the terms of its rows, from every element at them.
    const Int K = m.TEAM->size();
    auto task = [&](Int t) {
      // The row ranges join without gap or overlap: N = 10 and K = 4 give 1-2, 3-5, 6-7 and 8-10.
      // The products are formed in 64 bits so that N * t cannot overflow Int.
      ASSEMBLE_ELEMENT_MATRICES(mesh_of(m), m.IRAD, geometry_of(m), materials_of(m), m.STORAGE_TEMPLATE, STIFF,
                                STORAGE_MATRIX, Int(1 + std::int64_t(m.N) * t / K),
                                Int(std::int64_t(m.N) * (t + 1) / K));
    };
    m.TEAM->run(task);
  }
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[2] = m.PHASE_CPU[2] + phase;

  CPU_TIMER(phase, 1);
  // Needs the separate stiffness and storage matrices, so it must come before BUILD_GLOBAL_LHS
  // merges them.
  BUILD_RHS_WITHOUT_BC(pattern, loop.DELTAT, m.TETAF, m.HEAD_OLD, STIFF, STORAGE_MATRIX, m.RHS);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[3] = m.PHASE_CPU[3] + phase;

  CPU_TIMER(phase, 1);
  BUILD_GLOBAL_LHS(m.NTERM, m.TETAF, loop.DELTAT, STIFF, STORAGE_MATRIX);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[4] = m.PHASE_CPU[4] + phase;

  const bool extension = m.EXTENSION.PRESENT;
  HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  if (extension) {
    CPU_TIMER(phase, 1);
    if (m.RECHARGE.ACTIVE) ADD_NODAL_RECHARGE(m.N, loop.NSTEP, m.RECHARGE.NODAL_RECHARGE, m.RHS);
    // The snapshot includes recharge but no exchange terms, which makes it the starting point for
    // every later pass.
    if (hd.SWITCHING) COPY_REALS(m.N, hd.BASE_RHS, m.RHS);
    SAVE_EXCHANGE_DIAGONALS(hd, pattern, STIFF, hd.SAVED_DIAGONAL);
    EXCHANGE_STATES(hd, m.HEAD_OLD, hd.STATE);
    CPU_TIMER(phase, 2);
    m.PHASE_CPU[5] = m.PHASE_CPU[5] + phase;
  }

  // The outer loop: one solve unless rivers or drains switch.
  Int outer = 0;
  for (;;) {
    outer = outer + 1;
    CPU_TIMER(phase, 1);
    if (extension) {
      if (outer > 1) {
        COPY_REALS(m.N, m.RHS, hd.BASE_RHS);
        // Takes the previous pass's conductances off the diagonals; without this they would be
        // added again on each pass.
        RESTORE_EXCHANGE_DIAGONALS(hd, pattern, hd.SAVED_DIAGONAL, STIFF);
      }
      ADD_EXCHANGE_TERMS(hd, m.TETAF, pattern, STIFF, m.RHS);
    }
    COPY_REALS(m.N, m.RHS_WITHOUT_BC, m.RHS);
    APPLY_BOUNDARY_CONDITIONS(bc, loop.NSTEP, pattern, STIFF, m.RHS, m.DIRICHLET_SAVED_DIAGONAL, BIG_NUMBER);
    CPU_TIMER(phase, 2);
    m.PHASE_CPU[5] = m.PHASE_CPU[5] + phase;

    CPU_TIMER(phase, 1);
    const LinearSystem system{pattern, STIFF, m.RHS, m.NP, m.DIRICHLET_NODES};
    // STORAGE_MATRIX can serve as the solver's array here because its storage values are already
    // merged into STIFF and the next step zeroes it before assembly.
    SYMMETRIC_SOLVER(listing, system, control, STORAGE_MATRIX, m.HEAD_NEW, solver_work(m.PCG_WORK, m.N),
                     &m.SOLVER_SCHEDULE);
    COUNT_SOLVE(loop, control);
    RESTORE_DIRICHLET_ROWS(bc, pattern, m.DIRICHLET_SAVED_DIAGONAL, STIFF, m.HEAD_NEW);
    CPU_TIMER(phase, 2);
    m.PHASE_CPU[6] = m.PHASE_CPU[6] + phase;

    if (!extension || !hd.SWITCHING) break;
    COPY_INTEGERS(hd.NHD, hd.NEXT_STATE, hd.STATE);
    EXCHANGE_STATES(hd, m.HEAD_NEW, hd.NEXT_STATE);
    const Int changes = COUNT_STATE_CHANGES(hd.NHD, hd.STATE, hd.NEXT_STATE);
    write_record(listing, OUTER_ITERATION_LINE, {outer, changes});
    // Unchanged states mean the heads just solved agree with the states that produced them.
    if (changes == 0) break;
    if (outer >= hd.MAX_OUTER_ITERATIONS) {
      if (m.OUTER.STEPS_AT_LIMIT == 0) m.OUTER.FIRST_STEP_AT_LIMIT = loop.NSTEP;
      m.OUTER.STEPS_AT_LIMIT = m.OUTER.STEPS_AT_LIMIT + 1;
      break;
    }
    // Skipped on both exits above, so STATE still holds what the last solve used and
    // EXCHANGE_FLUXES matches that solve.
    COPY_INTEGERS(hd.NHD, hd.STATE, hd.NEXT_STATE);
  }
  if (extension) {
    if (hd.SWITCHING) {
      m.OUTER.STEPS = m.OUTER.STEPS + 1;
      m.OUTER.TOTAL_OUTER_ITERATIONS = m.OUTER.TOTAL_OUTER_ITERATIONS + outer;
    }
    EXCHANGE_FLUXES(hd, hd.STATE, m.HEAD_NEW, hd.FLUX);
  }
}

}  // namespace aqx2d
