// The schedule of the optimized solver path, built once from the pattern: the
// level schedule of the triangular solves and the plan of the symmetric
// product.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.hpp"

namespace aqx2d {

// A column stored as its distance from the row, for the rows whose terms all
// lie within OFFSET_LIMIT of it; the other rows keep full column numbers.
using ColumnOffset = std::int16_t;
constexpr Int OFFSET_LIMIT = 32767;

// How a run gives the columns of its terms.
enum class RunColumns : Int {
  OFFSETS = 0,         // each term's offset from its row, in OFFSET
  SHARED_OFFSETS = 1,  // one list of LENGTH offsets in OFFSET for every row of the run
  NUMBERS = 2,         // column numbers in WIDE_COLUMN, for rows whose span does not fit 16 bits
  PAIRED_OFFSETS = 3,  // the product in row order only: rows in pairs, the first of each pair with LENGTH
                       // terms, the second with OFFSET(COLUMN); then one list of the first row's offsets
                       // and the second's for every pair of the run
  MIXED_OFFSETS = 4,   // the product in row order only: rows of OFFSET(COLUMN) to LENGTH terms each, their
                       // lengths in ROW_START; then each term's offset from its row, rows following each other
};

// The rows of a pair of a run of PAIRED_OFFSETS have fewer terms than this
// each.
constexpr Int PAIR_LENGTHS = 8;

// The rows of a run of MIXED_OFFSETS have fewer terms than this each.
constexpr Int MIXED_LENGTHS = 8;

// Consecutive visits whose rows have the same number of terms, run by one
// loop of that fixed length.
struct ScheduleRun {
  Int FIRST = 0;   // first visit (the first row, for the product in row order)
  Int COUNT = 0;   // visits
  Int LENGTH = 0;  // terms of each visit
  Int TERM = 0;    // the first visit's first term in the term arrays (in LHS, for the product in row order)
  RunColumns COLUMNS = RunColumns::OFFSETS;
  Int COLUMN = 0;  // where the run's columns start in OFFSET or WIDE_COLUMN
};

// One substitution. Visit v solves row ROW(v): its diagonal factor is
// DIAGONAL(v), its other terms follow each other in TERM in the order their
// sum takes them, their columns given by the run (OFFSET, WIDE_COLUMN). The
// rows of a run belong to one level; the terms of its visits 2m and 2m + 1
// alternate in TERM (an odd last visit keeps its own together). DIAGONAL and
// TERM are copies of the factor, 12 bytes for each term besides the
// diagonals and 8 for each row, in each substitution: read in the visiting
// order, two rows side by side, they make the substitutions about twice as
// fast as reading the factor in place (bench_solver). The diagonal of a visit
// is U(i,i) at ROW_START(i) of the pattern, and the backward substitution's
// terms are the row's own from the last to the first; the forward
// substitution's terms, U(r,i) of the rows r above, are the factor's rows r
// in order, each term U(r,j) handed to the next place of row j's visit,
// which TERM_CURSOR keeps while the load runs.
struct TriangularSweep {
  std::vector<Int> ROW;                // N + 1
  std::vector<Real> DIAGONAL;          // N + 1: loaded after each factorization
  std::vector<Int> TERM_CURSOR;        // FORWARD: N + 1, by row: twice the place of its next term in TERM, plus 1
                                       // when its terms alternate with its pair's (set by each load); BACKWARD: empty
  std::vector<Real> TERM;              // NTERM - N + 1: loaded after each factorization
  std::vector<ColumnOffset> OFFSET;    // 1 + the offsets of the runs
  std::vector<Int> WIDE_COLUMN;        // 1 + the column numbers of the wide runs
  std::vector<ScheduleRun> RUNS;
  Int LEVELS = 0;                      // levels of the substitution
  std::vector<Int> LEVEL_RUN;          // LEVELS + 1: the first run of each level (from 0), then the number of runs
  std::vector<Int> BLOCK_LEVEL;        // blocks + 1: the first level (from 0) of each block of rows, in visiting
                                       // order, then LEVELS
};

// How the threads of a run share one substitution: the blocks of rows whose
// levels the schedule counts together go to the threads in turn (block b to
// thread b mod K), each thread running its blocks in visiting order, level by
// level. A row reads rows of its own block and of the block before it (the
// forward substitution the block of rows above, the backward one the block
// below), so a thread runs a level once the thread of the block before has
// passed the highest level of that block the level reads: the waits of each
// level, as marks (level + 1). A thread tells the others how far it has come
// after the levels some other thread waits for (PUBLISH).
struct SweepShares {
  std::vector<Int> WAIT_START;        // LEVELS + 1: where the waits of each level begin in WAIT_THREAD, WAIT_LEVEL
  std::vector<Int> WAIT_THREAD;
  std::vector<Int> WAIT_LEVEL;
  std::vector<unsigned char> PUBLISH;  // LEVELS: 1 where a wait of another thread ends after the level
};

// What a run with K threads adds to the schedule. The rows fall into BLOCKS
// blocks of BLOCK_ROWS consecutive rows, a number that depends on the
// pattern alone: every sum of a solve (P.R, P.Q, Q.Z, R.R) is taken block by
// block, each from 0.0 over its rows ascending, and the blocks' sums are
// added in block order, so that the result is the same for every K. The
// product in row order runs every odd block after the even blocks on either
// side of it (a row adds into rows at most REACH <= BLOCK_ROWS ahead, so only
// into the head of the block below); each thread runs a range of
// consecutive blocks, those at its ends first where a neighbour waits for
// them.
class ThreadTeam;

struct ThreadPlan {
  ThreadTeam* TEAM = nullptr;  // the run's threads; none: the solve runs on one thread in the order of the schedule
  Int THREADS = 0;       // K; 0: the run has no threads
  Int BLOCK_ROWS = 0;
  Int BLOCKS = 0;
  SweepShares FORWARD;
  SweepShares BACKWARD;
  std::vector<Int> PRODUCT_SHARE;  // K + 1: the grouped product's visits of each thread
  std::vector<Int> BLOCK_RUN;      // BLOCKS: in row order, the first run of the product that reaches each block
  std::vector<Real> SUMS;          // 4 x BLOCKS: each block's P.R, P.Q, Q.Z, R.R
  std::int64_t MARK = 0;           // the progress mark the last substitution reached
};

// The product by grouped rows groups the rows block by block of this many
// consecutive rows, so that P.R and P.Q take the rows of the blocks already
// done while it runs.
constexpr Int GROUPED_BLOCK_ROWS = 1024;

// How the symmetric product runs.
enum class ProductForm : Int {
  CHOSEN_FROM_PATTERN = 0,  // the build picks one of the two below
  ROW_ORDER = 1,            // rows in order, each off-diagonal term applied to (i, j) and to (j, i)
  GROUPED_ROWS = 2,         // whole symmetric rows, grouped by their number of terms
};

// The plan of the symmetric product. ROW_ORDER reads LHS in place: runs of
// consecutive rows with the same number of off-diagonal terms (LENGTH), each
// row's diagonal at TERM + (LENGTH + 1) (i - FIRST), its other columns given
// by the run; or runs of consecutive pairs of rows of two lengths in turn
// (PAIRED_OFFSETS, as on a grid whose cells alternate their diagonal), the
// pair's first diagonal at TERM + (LENGTH + OFFSET(COLUMN) + 2) (i - FIRST) / 2;
// or runs of consecutive rows whose lengths change from row to row
// (MIXED_OFFSETS, as on a Delaunay mesh), each row's diagonal at ROW_START(i)
// and its offsets at OFFSET(COLUMN + 1 + ROW_START(i) - i - (TERM - FIRST)),
// TERM being ROW_START(FIRST); OFFSET ends with MIXED_LENGTHS zeros, which the
// slots beyond the last row of such a run read. GROUPED_ROWS holds every row whole (the terms of the rows above,
// the diagonal, the terms of the row itself, columns ascending), rows of equal
// length in runs within each block of GROUPED_BLOCK_ROWS rows, the blocks in
// order, with LHS copied into TERM at each solve, the terms of visits 2m and
// 2m + 1 of a run alternating.
struct ProductPlan {
  ProductForm FORM = ProductForm::ROW_ORDER;
  Int REACH = 0;                     // ROW_ORDER: the largest column - row of any term
  std::vector<Int> ROW;              // GROUPED_ROWS: N + 1
  std::vector<Int> TERM_POSITION;    // GROUPED_ROWS: 2 NTERM - N + 1, where each term sits in LHS
  std::vector<Real> TERM;            // GROUPED_ROWS: 2 NTERM - N + 1, loaded at each solve
  std::vector<ColumnOffset> OFFSET;  // 1 + the offsets of the runs
  std::vector<Int> WIDE_COLUMN;      // 1 + the column numbers of the wide runs
  std::vector<ScheduleRun> RUNS;
};

// The triangular solves are bound by the chain from one row to the next. The
// schedule visits the rows level by level (a row comes after every row it
// waits for, rows of one level follow each other, grouped by length; levels
// counted block by block of consecutive rows on the patterns of the product
// in row order, over the whole pattern on those of the grouped product) and
// holds the factor rearranged
// in that visiting order. The forward
// substitution gathers each row's terms from the rows above it, in ascending
// source row and from 0.0, which are the additions the scatter of
// APPLY_PRECONDITIONER makes, in its order; the product keeps the order of
// SYMMETRIC_PRODUCT in each row: every value agrees bit for bit with the
// straightforward kernels.
struct SolverSchedule {
  Int N = 0;      // rows of the pattern it was built from; 0: no schedule, the straightforward kernels run
  Int NTERM = 0;  // terms of that pattern
  TriangularSweep FORWARD;   // the terms U(r,i) of the rows r above, r ascending
  TriangularSweep BACKWARD;  // the terms U(i,j) of the row, from the last to the first
  ProductPlan PRODUCT;
  ThreadPlan THREADED;       // the shares of a run with threads
  // 1 for the rows that count in the residual norms, 0 for the Dirichlet
  // rows; set at each solve.
  std::vector<unsigned char> KEPT_ROW;  // N + 1
};

}  // namespace aqx2d
