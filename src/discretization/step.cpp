// One time step: assembly, boundary conditions and the linear solve, each of
// the six phases timed into PHASE_CPU.
#include <span>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

void ASSEMBLE_AND_SOLVE_STEP(Model& m, OutputUnit& listing) {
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
      ASSEMBLE_ELEMENT_MATRICES(mesh_of(m), m.IRAD, geometry_of(m), materials_of(m), m.STORAGE_TEMPLATE, STIFF,
                                STORAGE_MATRIX, Int(1 + std::int64_t(m.N) * t / K),
                                Int(std::int64_t(m.N) * (t + 1) / K));
    };
    m.TEAM->run(task);
  }
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[2] = m.PHASE_CPU[2] + phase;

  CPU_TIMER(phase, 1);
  BUILD_RHS_WITHOUT_BC(pattern, loop.DELTAT, m.TETAF, m.HEAD_OLD, STIFF, STORAGE_MATRIX, m.RHS);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[3] = m.PHASE_CPU[3] + phase;

  CPU_TIMER(phase, 1);
  BUILD_GLOBAL_LHS(m.NTERM, m.TETAF, loop.DELTAT, STIFF, STORAGE_MATRIX);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[4] = m.PHASE_CPU[4] + phase;

  CPU_TIMER(phase, 1);
  COPY_REALS(m.N, m.RHS_WITHOUT_BC, m.RHS);
  APPLY_BOUNDARY_CONDITIONS(bc, loop.NSTEP, pattern, STIFF, m.RHS, m.DIRICHLET_SAVED_DIAGONAL, BIG_NUMBER);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[5] = m.PHASE_CPU[5] + phase;

  CPU_TIMER(phase, 1);
  const LinearSystem system{pattern, STIFF, m.RHS, m.NP, m.DIRICHLET_NODES};
  SYMMETRIC_SOLVER(listing, system, control, STORAGE_MATRIX, m.HEAD_NEW, solver_work(m.PCG_WORK, m.N),
                   &m.SOLVER_SCHEDULE);
  loop.TOTAL_ITERATIONS = loop.TOTAL_ITERATIONS + control.ITERATION_COUNT;
  if (control.ITERATION_COUNT < control.ITMXCG) {
    loop.CONVERGENCE_FLAG = 0;
  } else {
    loop.CONVERGENCE_FLAG = -1;  // a solve that used every allowed iteration counts as not converged
    loop.NONCONVERGED_COUNT = loop.NONCONVERGED_COUNT + 1;
  }
  RESTORE_DIRICHLET_ROWS(bc, pattern, m.DIRICHLET_SAVED_DIAGONAL, STIFF, m.HEAD_NEW);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[6] = m.PHASE_CPU[6] + phase;
}

}  // namespace aqx2d
