// The model input: the run parameters, mesh, initial heads, zones, node lists
// and thickness read in their fixed order, with the echo on the listing.
#include "io/model_input.hpp"

#include <algorithm>

#include "common/run_stop.hpp"
#include "io/formatted_write.hpp"
#include "io/free_format.hpp"

namespace aqx2d {

namespace {

// Parameter echo, five writes.
const FieldList P1_ECHO(
    R"~(5X,"IPRT1  (FOR OUTPUT OF DATA)             = ",I6,/,)~"
    R"~(5X,"  =0 prints parameters only (default)",/,)~"
    R"~(5X,"  =1 prints par. + b.c. + geom. char.",/,)~"
    R"~(5X,"  =2 prints par. + b.c. + geom. char.",/,)~"
    R"~(5X,"     + grid info",/,)~"
    R"~(5X,"  =3 prints par. + b.c. + geom. char.",/,)~"
    R"~(5X,"     + grid info + X, Y, coordinate",/,)~"
    R"~(5X,"     and then stops",/,)~"
    R"~(5X,"IPRT   (FOR DETAILED NODAL OUTPUT)      = ",I6,/,)~"
    R"~(5X,"  =0 don't print nodal pot. head ",/,)~"
    R"~(5X,"     and vel. values",/,)~"
    R"~(5X,"  =1 print only nodal pot. heads",/,)~"
    R"~(5X,"  =2 print nodal and el. pot. heads",/,)~"
    R"~(5X,"  =3 print nodal pot. head and vel.",/,)~"
    R"~(5X,"  =4 print el. pot. head and vel.",/,)~"
    R"~(5X,"NPRT   (# OF TIME VALUES FOR DET OUTPUT)= ",I6,/,)~"
    R"~(5X,"NR     (# OF NODES FOR PARTIAL OUTPUT)  = ",I6)~");
const FieldList P2_ECHO(
    R"~(5X,"TETAF  (EG: 1 BACKWARD EULER, 0.5 C-N)  = ",1P,E15.5,/,)~"
    R"~(5X,"LUMP   (MASS LUMPING IF NONZERO)        = ",I6,/,/,)~"
    R"~(5X,"IRAD   (RADIAL FLOW IF NONZERO)         = ",I6)~");
const FieldList P3_ECHO(
    R"~(5X,"ITMXCG (MAX ITER FOR CG LINEAR SOLVERS) = ",I6,/,)~"
    R"~(5X,"TOLCG  (TOLER. FOR CG LINEAR SOLVERS)   = ",1P,E15.5)~");
const FieldList P4_ECHO(
    R"~(/,5X,"DELTAT (INITIAL TIME STEP SIZE)         = ",1P,E15.5,/,)~"
    R"~(5X,"DTMAX  (MAXIMUM TIME STEP SIZE)         = ",1P,E15.5,/,)~"
    R"~(5X,"TMAX   (TIME AT END OF SIMULATION)      = ",1P,E15.5)~");
const FieldList P5_ECHO(
    R"~(5X,"DTMAGA (MAG. FACTOR FOR DELTAT, ADD.)   = ",1P,E15.5,/,)~"
    R"~(5X,"DTMAGM (MAG. FACTOR FOR DELTAT, MULT.)  = ",1P,E15.5)~");

const FieldList MESH_SIZE_ECHO(
    R"~(/,5X,"N      (NUM. NODI RETICOLO)             = ",I6,/,)~"
    R"~(5X,"NT     (NUM. TRIANGOLI RETICOLO   )     = ",I6,/,)~"
    R"~(5X,"NZONE  (NUMERO ZONE (MATERIAL TYPES))   = ",I6,/,)~"
    R"~(5X,"N1     (NUM. MAX CONTATTI NODALI)       = ",I6)~");

// Grid copy of a mesh-only run (unit 15) and its end line (units 6 and 4).
const FieldList GRID_NODE(R"~(I7,2(1P,E15.6))~");
const FieldList GRID_TRIANGLE(R"~(5I10)~");
const FieldList MESH_ONLY_END(R"~(/,/,1X,"  IPRT1=3: END OF RUN")~");

const FieldList UNIFORM_HEAD_ECHO(R"~(/,5X,"INITIAL POTENTIAL HEAD (UNIFORM)        = ",1P,E15.5)~");
const FieldList HEAD_LIST(R"~(/1X," INITIAL POTENTIAL HEADS"/(4(I6,2X,1P,E11.3)))~");

const FieldList ZONE_HEADING(
    R"~(/,/,3X,"SATURATED HYDRAULIC CONDUCTIVITY, SPECIFIC STORAGE, AND ","THICKNESS VALUES",/,)~"
    R"~(1X,"  MAT.TYPE  X-PERM       Y-PERM       STORAGE      THICKNESS")~");
const FieldList ZONE_ROW(R"~(1X,I8,2X,4(1P,E13.5))~");

const FieldList NP_ECHO(R"~(/,5X,"NP (# OF DIRICHLET NODES)               = ",I6)~");
const FieldList DIRICHLET_LIST_TITLE(R"~(/,5X,"DIRICHLET NODES")~");
const FieldList NQ_ECHO(R"~(/,5X,"NQ   (# OF NEUMANN NODES)               = ",I6)~");
const FieldList NEUMANN_LIST_TITLE(R"~(/,5X,"NEUMANN NODES")~");
const FieldList NODE_LIST(R"~(1X,10I7)~");

const FieldList UNIFORM_THICKNESS_ECHO(R"~(/,5X,"LAYER THICKNESS (UNIFORM)               = ",1P,E15.5)~");
const FieldList THICKNESS_LIST(R"~(/1X," LAYER THICKNESS"/(4(I6,2X,1P,E11.3)))~");

const FieldList MODEL_SUMMARY(
    R"~(/,5X,"N     (# OF NODES)                      = ",I6,/,)~"
    R"~(5X,"NT    (# OF TRIANGLES)                  = ",I6,/,)~"
    R"~(5X,"NP    (TOTAL # OF DIRICHLET NODES)      = ",I6)~");

// Reads `count` values of one read into v[1..count], growing v as each value
// arrives, so that storage never runs ahead of the values in the file. Values
// beyond `limit`, the capacity of the array, are read but not stored: such a
// model is refused by the capacity check, and a repeat count (r*value) must
// not make a few bytes of input fill memory.
template <class T>
void read_growing(FreeFormatRead& r, std::vector<T>& v, std::int64_t count, std::int64_t limit) {
  v.assign(1, T{});
  for (std::int64_t k = 1; k <= count; ++k) {
    if (k <= limit) {
      v.push_back(T{});
      r.next(v.back());
    } else {
      T discarded{};
      r.next(discarded);
    }
  }
}

template <class T>
void read_list(InputUnit& in, std::vector<T>& v, std::int64_t count, std::int64_t limit) {
  FreeFormatRead r(in);
  read_growing(r, v, count, limit);
  r.finish();
}

// The entries of a list for its echo: those stored, then, beyond the
// capacity, the values the read still holds, taken one by one as the echo
// asks for them (in order), so that the echo shows every value of the file
// as it would if all were stored. An entry left null or cut off by a slash
// is 0, as a stored one would be.
template <class T>
class ListEntries {
 public:
  ListEntries(const std::vector<T>& stored, FreeFormatRead& read) : stored_(stored), read_(read) {}
  T at(std::int64_t index) const {
    if (index < std::int64_t(stored_.size())) return stored_[std::size_t(index)];
    T value{};
    read_.next(value);
    return value;
  }

 private:
  const std::vector<T>& stored_;
  FreeFormatRead& read_;
};

// The number of entries of a list that storage holds (all of them for a
// model within its capacity).
Int stored(Int count, const std::vector<Real>& v) { return std::min<Int>(count, Int(v.size()) - 1); }

// The pairs (k, values(k)), k = 1..count, four per line.
void write_pair_list(OutputUnit& out, const FieldList& layout, const ListEntries<Real>& values, Int count) {
  write_sequence(out, layout, 2 * std::size_t(std::max(count, 0)), [&](std::size_t k) -> Value {
    const Int index = Int(k / 2) + 1;
    if (k % 2 == 0) return Value(index);
    return Value(values.at(index));
  });
}

void write_node_list(OutputUnit& out, const ListEntries<Int>& nodes, Int count) {
  write_sequence(out, NODE_LIST, std::size_t(std::max(count, 0)),
                 [&](std::size_t k) -> Value { return Value(nodes.at(std::int64_t(k) + 1)); });
}

// The flag pair (per entry?, echo?), then one value for every entry or one
// value per entry, with the uniform line (IPRT1 >= 2) or the list (IPRT1 >= 1).
void read_uniform_or_per_entry(InputUnit& in, OutputUnit& listing, Int iprt1, Int count, Int limit,
                               std::vector<Real>& v, const FieldList& uniform_echo, const FieldList& list_layout) {
  Int per_entry = 0;
  Int echo = 0;
  read_free(in, per_entry, echo);
  if (per_entry == 0) {
    v.assign(2, 0.0);
    read_free(in, v[1]);
    if (iprt1 >= 2) write_record(listing, uniform_echo, {v[1]});
    v.resize(std::size_t(std::clamp(count, 1, limit)) + 1, v[1]);
    return;
  }
  FreeFormatRead r(in);
  read_growing(r, v, std::min(count, limit), limit);
  const ListEntries<Real> entries(v, r);
  if (echo != 0 && iprt1 >= 1) {
    write_pair_list(listing, list_layout, entries, count);
  } else {
    for (std::int64_t k = std::int64_t(limit) + 1; k <= count; ++k) entries.at(k);
  }
  r.finish();
}

// The count, its echo, then the node numbers (no read when the count is 0,
// a read of no values when it is negative) and their list (IPRT1 >= 1).
void read_node_list(InputUnit& in, OutputUnit& listing, Int iprt1, Int& count, Int limit, std::vector<Int>& nodes,
                    const FieldList& count_echo, const FieldList& title) {
  read_free(in, count);
  write_record(listing, count_echo, {count});
  nodes.assign(1, 0);
  if (count == 0) return;
  FreeFormatRead r(in);
  read_growing(r, nodes, std::min(count, limit), limit);
  const ListEntries<Int> entries(nodes, r);
  if (iprt1 >= 1) {
    write_record(listing, title);
    write_node_list(listing, entries, count);
  } else {
    for (std::int64_t k = std::int64_t(limit) + 1; k <= count; ++k) entries.at(k);
  }
  r.finish();
}

}  // namespace

void READ_MODEL(Model& m, Units& units) {
  OutputUnit& listing = units.listing;

  // Unit 5: run parameters.
  read_free(units.run_parameters, m.IPRT1);
  read_free(units.run_parameters, m.TETAF, m.LUMP, m.IRAD);
  SolverControl& solver = m.SOLVER_CONTROL;
  TimeLoopState& steps = m.TIME_LOOP;
  read_free(units.run_parameters, solver.ITMXCG, solver.TOLCG);
  read_free(units.run_parameters, steps.DELTAT, steps.DTMAX, steps.TMAX);
  read_free(units.run_parameters, steps.DTMAGA, steps.DTMAGM);
  {
    FreeFormatRead r(units.run_parameters);
    r.next(m.IPRT);
    r.next(m.NPRT);
    read_growing(r, m.OUTPUT_TIMES, m.NPRT, m.LIMITS.OUTPUT_TIMES);
    r.finish();
  }
  read_free(units.run_parameters, m.NR);
  if (m.NR != 0) read_list(units.run_parameters, m.OUTPUT_NODES, m.NR, m.LIMITS.OUTPUT_NODES);

  write_record(listing, P1_ECHO, {m.IPRT1, m.IPRT, m.NPRT, m.NR});
  write_record(listing, P2_ECHO, {m.TETAF, m.LUMP, m.IRAD});
  write_record(listing, P3_ECHO, {solver.ITMXCG, solver.TOLCG});
  write_record(listing, P4_ECHO, {steps.DELTAT, steps.DTMAX, steps.TMAX});
  write_record(listing, P5_ECHO, {steps.DTMAGA, steps.DTMAGM});

  // Unit 8: mesh.
  read_free(units.mesh, m.NZONE, m.N1);
  read_free(units.mesh, m.N, m.NT);
  write_record(listing, MESH_SIZE_ECHO, {m.N, m.NT, m.NZONE, m.N1});
  read_list(units.mesh, m.ELEMENT_NODES, 4 * std::int64_t(m.NT), 4 * std::int64_t(m.LIMITS.TRIANGLES));
  {
    // x and y alternate in one read.
    FreeFormatRead r(units.mesh);
    m.X.assign(1, 0.0);
    m.Y.assign(1, 0.0);
    Real discarded = 0.0;
    for (Int i = 1; i <= m.N; ++i) {
      if (i <= m.LIMITS.NODES) {
        m.X.push_back(0.0);
        m.Y.push_back(0.0);
        r.next(m.X.back());
        r.next(m.Y.back());
      } else {
        r.next(discarded);
        r.next(discarded);
      }
    }
    r.finish();
  }

  if (m.IPRT1 == 3) {
    // A mesh beyond the capacity limits is copied as far as it is stored.
    for (Int i = 1; i <= stored(m.N, m.X); ++i) write_record(units.grid_copy, GRID_NODE, {i, m.X[i], m.Y[i]});
    const Int triangles = std::min<Int>(m.NT, Int((m.ELEMENT_NODES.size() - 1) / 4));
    for (Int e = 1; e <= triangles; ++e) {
      write_record(units.grid_copy, GRID_TRIANGLE,
                   {e, m.ELEMENT_NODES[en_index(1, e)], m.ELEMENT_NODES[en_index(2, e)],
                    m.ELEMENT_NODES[en_index(3, e)], m.ELEMENT_NODES[en_index(4, e)]});
    }
    write_record(listing, MESH_ONLY_END);
    write_record(units.step_log, MESH_ONLY_END);
    CLOSE_FILES(units, m.FILE_LIST_FLAG);
    throw RunStop{0, ""};
  }

  // Unit 12: initial heads (N coordinates have been read, so N is bounded by the file).
  read_uniform_or_per_entry(units.initial_heads, listing, m.IPRT1, m.N, m.LIMITS.NODES, m.HEAD_OLD, UNIFORM_HEAD_ECHO, HEAD_LIST);

  // Unit 11: material zones.
  write_record(listing, ZONE_HEADING);
  m.CONDUCTIVITY_X.assign(1, 0.0);
  m.CONDUCTIVITY_Y.assign(1, 0.0);
  m.SPECIFIC_STORAGE.assign(1, 0.0);
  for (Int z = 1; z <= m.NZONE; ++z) {
    m.CONDUCTIVITY_X.push_back(0.0);
    m.CONDUCTIVITY_Y.push_back(0.0);
    m.SPECIFIC_STORAGE.push_back(0.0);
    read_free(units.zones, m.CONDUCTIVITY_X.back(), m.CONDUCTIVITY_Y.back(), m.SPECIFIC_STORAGE.back());
    if (m.IPRT1 >= 2) {
      write_record(listing, ZONE_ROW, {z, m.CONDUCTIVITY_X[z], m.CONDUCTIVITY_Y[z], m.SPECIFIC_STORAGE[z]});
    }
  }

  // Unit 9: Dirichlet nodes; unit 10: Neumann nodes. The series that follow
  // them are read later, from where these reads stop.
  read_node_list(units.dirichlet, listing, m.IPRT1, m.NP, m.LIMITS.DIRICHLET, m.DIRICHLET_NODES, NP_ECHO, DIRICHLET_LIST_TITLE);
  read_node_list(units.neumann, listing, m.IPRT1, m.NQ, m.LIMITS.NEUMANN, m.NEUMANN_NODES, NQ_ECHO, NEUMANN_LIST_TITLE);

  // Unit 13: layer thickness (NT triangles have been read, so NT is bounded by the file).
  read_uniform_or_per_entry(units.thickness, listing, m.IPRT1, m.NT, m.LIMITS.TRIANGLES, m.THICKNESS, UNIFORM_THICKNESS_ECHO, THICKNESS_LIST);

  write_record(listing, MODEL_SUMMARY, {m.N, m.NT, m.NP});
}

}  // namespace aqx2d
