// The boundary-condition time series: two bracketing records per series,
// read forward from the series file, and the values interpolated between them.
#include <cstddef>
#include <vector>

#include "common/run_stop.hpp"

#include "results/results.hpp"
#include "io/formatted_write.hpp"
#include "io/free_format.hpp"

namespace aqx2d {

namespace {

// Reads one time record into T. When `end_allowed`, an end of file met before
// the value is reported by returning false (T unchanged); otherwise it ends the run.
bool read_time_record(InputUnit& in, Real& T, bool end_allowed) {
  FreeFormatRead r(in);
  if (end_allowed) r.allow_end_before_first_value();
  r.next(T);
  if (r.hit_end()) return false;
  r.finish();
  return true;
}

// Reads one value record of COUNT values into VALUES(1..COUNT); a record of
// zero values still consumes one line.
void read_value_record(InputUnit& in, Int COUNT, std::span<Real> VALUES) {
  FreeFormatRead r(in);
  for (Int i = 1; i <= COUNT; ++i) r.next(VALUES[i]);
  r.finish();
}

// Moves the later record into the earlier one.
void shift_records(Int COUNT, BoundarySeries& series) {
  series.TIME_BEFORE = series.TIME_AFTER;
  for (Int i = 1; i <= COUNT; ++i) series.VALUES_BEFORE[i] = series.VALUES_AFTER[i];
}

// VALUES(1..COUNT) at TIME, linear between the two records, or the later
// record's values when the records do not bracket an interval.
void interpolate(Int COUNT, const BoundarySeries& series, Real TIME, std::span<Real> VALUES) {
  if (series.TIME_AFTER > series.TIME_BEFORE) {
    const Real R = 1.0 / (series.TIME_AFTER - series.TIME_BEFORE);
    const Real D = TIME - series.TIME_BEFORE;
    for (Int i = 1; i <= COUNT; ++i) {
      VALUES[i] = D * ((series.VALUES_AFTER[i] - series.VALUES_BEFORE[i]) * R) + series.VALUES_BEFORE[i];
    }
  } else {
    for (Int i = 1; i <= COUNT; ++i) VALUES[i] = series.VALUES_AFTER[i];
  }
}

const FieldList START_ECHO_HEADER(R"~(/,2X,A9," BCs AT BEGINNING OF SIMULATION",/,1X,3("    #  NODE  BC VALUE    "))~");
const FieldList STEP_ECHO_HEADER(R"~(/,2X,A9," BCs AT TIME ",E10.3,/,1X,3("    #  NODE  BC VALUE    "))~");
const FieldList ECHO_TABLE(R"~((1X,3(I5,I6,1X,1P,E13.5)))~");

// The echo table: one write of the triples (i, NODES(i), VALUES(i)), three per line.
void write_echo_table(OutputUnit& listing, Int COUNT, std::span<const Int> NODES, std::span<const Real> VALUES) {
  const std::size_t count = COUNT > 0 ? std::size_t(COUNT) * 3 : 0;
  write_sequence(listing, ECHO_TABLE, count, [&](std::size_t k) -> Value {
    const Int i = Int(k / 3) + 1;
    switch (k % 3) {
      case 0: return Value(i);
      case 1: return Value(NODES[i]);
      default: return Value(VALUES[i]);
    }
  });
}

}  // namespace

void START_BOUNDARY_SERIES(BoundarySeries& series, const SeriesNodes& nodes, InputUnit& in, OutputUnit& listing,
                           Int ECHO_LEVEL, Real TIME, Real DELTAT) {
  const Int COUNT = nodes.COUNT;
  const std::size_t size = std::size_t(COUNT > 0 ? COUNT : 0) + 1;
  if (series.VALUES_BEFORE.size() < size) series.VALUES_BEFORE.resize(size, 0.0);
  if (series.VALUES_AFTER.size() < size) series.VALUES_AFTER.resize(size, 0.0);

  series.SERIES_ENDED = 0;
  series.TIME_BEFORE = 0.0;
  for (Int i = 1; i <= COUNT; ++i) series.VALUES_BEFORE[i] = 0.0;

  Real T = series.TIME_AFTER;
  read_time_record(in, T, false);
  if (DELTAT >= STEADY_STATE_THRESHOLD) T = 0.0;
  series.TIME_AFTER = T;
  read_value_record(in, COUNT, series.VALUES_AFTER);

  if (DELTAT < STEADY_STATE_THRESHOLD) {
    while (TIME > series.TIME_AFTER) {
      shift_records(COUNT, series);
      if (!read_time_record(in, T, true)) {
        series.SERIES_ENDED = 1;
        break;
      }
      series.TIME_AFTER = T;
      read_value_record(in, COUNT, series.VALUES_AFTER);
    }
  }

  interpolate(COUNT, series, TIME, nodes.VALUES);

  if (ECHO_LEVEL >= 1) {
    write_record(listing, START_ECHO_HEADER, {series.NAME});
    write_echo_table(listing, COUNT, nodes.NODES, nodes.VALUES);
  }
}

void UPDATE_BOUNDARY_SERIES(BoundarySeries& series, const SeriesNodes& nodes, InputUnit& in, OutputUnit& listing,
                            Int ECHO_LEVEL, Real TIME) {
  const Int COUNT = nodes.COUNT;
  if (series.SERIES_ENDED != 0) return;

  Real T = series.TIME_AFTER;
  while (TIME > series.TIME_AFTER) {
    shift_records(COUNT, series);
    if (!read_time_record(in, T, true) || T >= STEADY_STATE_THRESHOLD) {
      series.SERIES_ENDED = 1;
      break;
    }
    series.TIME_AFTER = T;
    read_value_record(in, COUNT, series.VALUES_AFTER);
  }

  interpolate(COUNT, series, TIME, nodes.VALUES);

  if (ECHO_LEVEL >= 2) {
    write_record(listing, STEP_ECHO_HEADER, {series.NAME, TIME});
    write_echo_table(listing, COUNT, nodes.NODES, nodes.VALUES);
  }
}

void SERIES_RECORD_TIMES(const InputUnit& in, Int COUNT, Real TMAX, std::vector<Real>& TIMES, Int& COUNT_READ) {
  TIMES.assign(1, 0.0);
  COUNT_READ = 0;
  InputUnit scan;
  in.open_same_source(scan);
  for (long line = 1; line < in.line();) {
    const int c = scan.get();
    if (c < 0) return;
    if (c == '\n') ++line;
  }
  std::vector<Real> values(std::size_t(COUNT > 0 ? COUNT : 0) + 1, 0.0);
  try {
    Real T = 0.0;
    bool start_up = true;  // the records START_BOUNDARY_SERIES reads: up to the first at or after 0.0
    for (bool first = true;; first = false) {
      if (!read_time_record(scan, T, !first)) return;
      if (!start_up && T >= STEADY_STATE_THRESHOLD) return;
      read_value_record(scan, COUNT, values);
      TIMES.push_back(T);
      COUNT_READ = COUNT_READ + 1;
      if (!(0.0 > T)) start_up = false;
      if (!start_up && T >= TMAX) return;
    }
  } catch (const RunStop&) {
    // the list ends before the fault; a run that reaches it stops there
  }
}

}  // namespace aqx2d
