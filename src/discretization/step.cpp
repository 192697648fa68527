// One time step: assembly, boundary conditions and the linear solve, each of
// the six phases timed into PHASE_CPU.
#include <span>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

// Builds and solves the system of the step from HEAD_OLD and the step's
// boundary values; leaves HEAD_NEW, LHS in STIFF, RHS (with the boundary
// terms), RHS_WITHOUT_BC, the iteration counts, the final residual norm and
// the convergence flag.
// STORAGE_MATRIX holds the factor at return. Allocates nothing.
void ASSEMBLE_AND_SOLVE_STEP(Model& m, OutputUnit& listing) {
  CpuTime phase = 0.0f;
  const std::span<Real> STIFF(m.STIFF);
  const std::span<Real> STORAGE_MATRIX(m.STORAGE_MATRIX);

  CPU_TIMER(phase, 1);
  ZERO_REALS(m.NTERM, STIFF);
  ZERO_REALS(m.NTERM, STORAGE_MATRIX);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[1] = m.PHASE_CPU[1] + phase;

  CPU_TIMER(phase, 1);
  ASSEMBLE_ELEMENT_MATRICES(m.NT, m.IRAD, m.ELEMENT_NODES, m.TERM_INDEX, m.STORAGE_TEMPLATE, STIFF, STORAGE_MATRIX,
                            m.ELEMENT_CENTROID_X, m.CONDUCTIVITY_X, m.CONDUCTIVITY_Y, m.SPECIFIC_STORAGE,
                            m.THICKNESS, m.AREA, m.INVERSE_AREA, m.BASIS_B, m.BASIS_C);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[2] = m.PHASE_CPU[2] + phase;

  CPU_TIMER(phase, 1);
  BUILD_RHS_WITHOUT_BC(m.N, m.COLUMN_INDEX, m.ROW_START, m.DELTAT, m.TETAF, m.HEAD_OLD, STIFF, STORAGE_MATRIX,
                       m.RHS);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[3] = m.PHASE_CPU[3] + phase;

  CPU_TIMER(phase, 1);
  BUILD_GLOBAL_LHS(m.NTERM, m.TETAF, m.DELTAT, STIFF, STORAGE_MATRIX);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[4] = m.PHASE_CPU[4] + phase;

  CPU_TIMER(phase, 1);
  COPY_REALS(m.N, m.RHS_WITHOUT_BC, m.RHS);
  APPLY_BOUNDARY_CONDITIONS(m.NP, m.NQ, m.NSTEP, m.DIRICHLET_NODES, m.NEUMANN_NODES, m.DIRICHLET_SAVED_DIAGONAL,
                            m.DIRICHLET_VALUES, m.NEUMANN_VALUES, m.ROW_START, STIFF, m.RHS, BIG_NUMBER);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[5] = m.PHASE_CPU[5] + phase;

  CPU_TIMER(phase, 1);
  SYMMETRIC_SOLVER(listing, m.N, m.NTERM, m.NP, m.ITERATION_COUNT, m.ITMXCG, m.TOLCG, SMALL_NUMBER,
                   m.DIRICHLET_NODES, m.COLUMN_INDEX, m.ROW_START, m.HEAD_NEW, m.RHS, STIFF, STORAGE_MATRIX,
                   m.PCG_WORK, &m.SOLVER_SCHEDULE, &m.RESIDUAL_NORM);
  m.TOTAL_ITERATIONS = m.TOTAL_ITERATIONS + m.ITERATION_COUNT;
  if (m.ITERATION_COUNT < m.ITMXCG) {
    m.CONVERGENCE_FLAG = 0;
  } else {
    m.CONVERGENCE_FLAG = -1;  // a solve that used every allowed iteration counts as not converged
    m.NONCONVERGED_COUNT = m.NONCONVERGED_COUNT + 1;
  }
  RESTORE_DIRICHLET_ROWS(m.NP, m.ROW_START, m.DIRICHLET_NODES, m.DIRICHLET_VALUES, m.DIRICHLET_SAVED_DIAGONAL,
                         STIFF, m.HEAD_NEW);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[6] = m.PHASE_CPU[6] + phase;
}

}  // namespace aqx2d
