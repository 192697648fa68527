// The step of a model with unconfined zones: the Picard loop over the
// saturated thickness, shared with the switches of rivers and drains.
#include <span>

#include "common/helpers.hpp"
#include "common/step_control.hpp"
#include "discretization/discretization.hpp"
#include "io/formatted_write.hpp"
#include "solver/solver.hpp"

namespace aqx2d {

namespace {
// Solves a time step whose matrices depend on the heads being sought, by Picard iteration. The
// old-level right-hand side is built once from matrices assembled at HEAD_OLD; each pass then uses
// matrices assembled at u.ITERATE, adds storage, exchange and boundary terms, solves into HEAD_NEW
// and relaxes the result. The heads are compared with u.ITERATE before they replace it for the
// next pass. The loop ends when heads and states have settled, or at the iteration limit.
const FieldList PICARD_ITERATION_LINE(
    R"~(1X,"    OUTER ITERATION ",I4,": LARGEST HEAD CHANGE ",1P,E12.5,", ",I7," RIVER OR DRAIN NODES CHANGE STATE")~");
const FieldList PICARD_SUMMARY(
    R"~(1X,"    PICARD: ",I4," OUTER ITERATIONS, LARGEST HEAD CHANGE ",1P,E12.5,", ",I7," DRY NODES")~");

// The element matrices with the saturated thickness of the latest iterate,
// into STIFF and STORAGE_MATRIX; their CPU time goes to phases 1 and 2.
void assemble_at_iterate(Model& m, const UnconfinedMesh& layer) {
  CpuTime phase = 0.0f;
  UnconfinedLayers& u = m.UNCONFINED;
  const std::span<Real> STIFF(m.STIFF);
  const std::span<Real> STORAGE_MATRIX(m.STORAGE_MATRIX);
  CPU_TIMER(phase, 1);
  SATURATED_THICKNESS(layer, u.ITERATE, u.SATURATED_THICKNESS);
  // Both matrices are rebuilt from zero, which discards the exchange terms of the previous pass;
  // this loop therefore needs no saved exchange diagonals.
  ZERO_REALS(m.NTERM, STIFF);
  ZERO_REALS(m.NTERM, STORAGE_MATRIX);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[1] = m.PHASE_CPU[1] + phase;
  CPU_TIMER(phase, 1);
  ASSEMBLE_ELEMENT_MATRICES(mesh_of(m), m.IRAD, geometry_of(m), unconfined_materials_of(m), m.STORAGE_TEMPLATE,
                            STIFF, STORAGE_MATRIX);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[2] = m.PHASE_CPU[2] + phase;
}
}  // namespace

void ASSEMBLE_AND_SOLVE_UNCONFINED_STEP(Model& m, OutputUnit& listing) {
  CpuTime phase = 0.0f;
  TimeLoopState& loop = m.TIME_LOOP;
  SolverControl& control = m.SOLVER_CONTROL;
  UnconfinedLayers& u = m.UNCONFINED;
  HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  const std::span<Real> STIFF(m.STIFF);
  const std::span<Real> STORAGE_MATRIX(m.STORAGE_MATRIX);
  const MatrixPattern pattern = pattern_of(m);
  const BoundaryConditions bc = boundary_conditions_of(m);
  const UnconfinedMesh layer = unconfined_mesh_of(m);
  const bool transient = !is_steady_state(loop.DELTAT);

  // The old time level, with the saturated thickness of HEAD_OLD.
  COPY_REALS(m.N, u.ITERATE, m.HEAD_OLD);
  COPY_REALS(m.N, m.HEAD_NEW, m.HEAD_OLD);
  assemble_at_iterate(m, layer);

  CPU_TIMER(phase, 1);
  // Kept in its own array because later passes reassemble the matrices at other heads, while the
  // old-level part must stay tied to HEAD_OLD.
  BUILD_RHS_WITHOUT_BC(pattern, loop.DELTAT, m.TETAF, m.HEAD_OLD, STIFF, STORAGE_MATRIX, u.OLD_LEVEL_RHS);
  if (m.RECHARGE.ACTIVE) ADD_NODAL_RECHARGE(m.N, loop.NSTEP, m.RECHARGE.NODAL_RECHARGE, u.OLD_LEVEL_RHS);
  CPU_TIMER(phase, 2);
  m.PHASE_CPU[3] = m.PHASE_CPU[3] + phase;
  // Without switching, these states, chosen from the old heads, hold for the whole step.
  EXCHANGE_STATES(hd, m.HEAD_OLD, hd.STATE);

  Int outer = 0;
  Int changes = 0;
  Real largest = 0.0;
  for (;;) {
    outer = outer + 1;
    // The first pass uses the assembly made before the loop, since the iterate still equals
    // HEAD_OLD.
    if (outer > 1) assemble_at_iterate(m, layer);

    CPU_TIMER(phase, 1);
    BUILD_GLOBAL_LHS(m.NTERM, m.TETAF, loop.DELTAT, STIFF, STORAGE_MATRIX);
    // Starting again from the old-level copy keeps storage and exchange terms from piling up over
    // the passes.
    COPY_REALS(m.N, m.RHS, u.OLD_LEVEL_RHS);
    if (transient) {
      UNCONFINED_STORAGE_TERMS(layer, u.ITERATE, m.HEAD_OLD, u.NODE_CAPACITY, u.OLD_VOLUME);
      ADD_UNCONFINED_STORAGE(pattern, loop.DELTAT, u.ITERATE, u.NODE_CAPACITY, u.OLD_VOLUME, STIFF, m.RHS);
    }
    CPU_TIMER(phase, 2);
    m.PHASE_CPU[4] = m.PHASE_CPU[4] + phase;

    CPU_TIMER(phase, 1);
    ADD_EXCHANGE_TERMS(hd, m.TETAF, pattern, STIFF, m.RHS);
    COPY_REALS(m.N, m.RHS_WITHOUT_BC, m.RHS);
    APPLY_BOUNDARY_CONDITIONS(bc, loop.NSTEP, pattern, STIFF, m.RHS, m.DIRICHLET_SAVED_DIAGONAL, BIG_NUMBER);
    CPU_TIMER(phase, 2);
    m.PHASE_CPU[5] = m.PHASE_CPU[5] + phase;

    CPU_TIMER(phase, 1);
    const LinearSystem system{pattern, STIFF, m.RHS, m.NP, m.DIRICHLET_NODES};
    SYMMETRIC_SOLVER(listing, system, control, u.FACTOR, m.HEAD_NEW, solver_work(m.PCG_WORK, m.N),
                     &m.SOLVER_SCHEDULE, true, outer > 1);
    COUNT_SOLVE(loop, control);
    RELAX_ITERATE(m.N, u.RELAXATION, u.ITERATE, m.HEAD_NEW);
    // Steady-state steps skip this call, as they skip the storage terms, and the zero leaves the
    // stopping test to head change and states.
    const Int off_side = transient ? STOP_AT_THE_BOTTOM(layer, u.ITERATE, m.HEAD_NEW, u.DRY) : 0;
    RESTORE_DIRICHLET_ROWS(bc, pattern, m.DIRICHLET_SAVED_DIAGONAL, STIFF, m.HEAD_NEW);
    CPU_TIMER(phase, 2);
    m.PHASE_CPU[6] = m.PHASE_CPU[6] + phase;

    // Measured after relaxation and the restored Dirichlet rows, and before the iterate is
    // overwritten; after that copy the difference would be zero.
    largest = LARGEST_HEAD_CHANGE(m.N, m.HEAD_NEW, u.ITERATE);
    changes = 0;
    if (hd.SWITCHING) {
      COPY_INTEGERS(hd.NHD, hd.NEXT_STATE, hd.STATE);
      EXCHANGE_STATES(hd, m.HEAD_NEW, hd.NEXT_STATE);
      changes = COUNT_STATE_CHANGES(hd.NHD, hd.STATE, hd.NEXT_STATE);
    }
    write_record(listing, PICARD_ITERATION_LINE, {outer, largest, changes});
    COPY_REALS(m.N, u.ITERATE, m.HEAD_NEW);
    // All three conditions must hold in the same pass. The comparison is strict, so with a
    // tolerance of 0.001 a change of exactly 0.001 asks for another pass.
    if (largest < u.HEAD_TOLERANCE && changes == 0 && off_side == 0) break;
    if (outer >= u.MAX_OUTER_ITERATIONS) {
      // At the limit the step keeps its latest heads and the run goes on; only the first such step
      // has its number and head change recorded, later ones are just counted.
      if (u.UNSETTLED_STEPS == 0) {
        u.FIRST_UNSETTLED_STEP = loop.NSTEP;
        u.FIRST_UNSETTLED_CHANGE = largest;
      }
      u.UNSETTLED_STEPS = u.UNSETTLED_STEPS + 1;
      break;
    }
    // Not reached on the final pass, so the fluxes below use the states of the last solve rather
    // than those its heads suggest.
    if (hd.SWITCHING) COPY_INTEGERS(hd.NHD, hd.STATE, hd.NEXT_STATE);
  }
  m.OUTER.STEPS = m.OUTER.STEPS + 1;
  m.OUTER.TOTAL_OUTER_ITERATIONS = m.OUTER.TOTAL_OUTER_ITERATIONS + outer;
  u.TOTAL_OUTER_ITERATIONS = u.TOTAL_OUTER_ITERATIONS + outer;
  u.LAST_OUTER_ITERATIONS = outer;
  u.LARGEST_CHANGE = largest;
  u.DRY_COUNT = MARK_DRY_NODES(layer, m.HEAD_NEW, u.DRY);
  EXCHANGE_FLUXES(hd, hd.STATE, m.HEAD_NEW, hd.FLUX);
  write_record(listing, PICARD_SUMMARY, {outer, largest, u.DRY_COUNT});
}

}  // namespace aqx2d
