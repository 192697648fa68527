// The extension's series and balance: the reference heads and recharge
// brought to each step, the budget columns of recharge and head-dependent
// flows, their table on the listing and the extension budget log.
#include <algorithm>
#include <string>

#include "common/helpers.hpp"
#include "discretization/discretization.hpp"
#include "driver/driver.hpp"
#include "io/formatted_write.hpp"
#include "results/results.hpp"

namespace aqx2d {

namespace {

SeriesNodes reference_nodes(Model& m) {
  HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  return {hd.NHD, hd.NODES, hd.REFERENCE};
}
SeriesNodes recharge_zones(Model& m) { return {m.NZONE, m.RECHARGE.ZONE_NUMBERS, m.RECHARGE.RATES}; }

bool has_head_dependent(const Model& m) { return !m.EXTENSION.HEAD_DEPENDENT_FILE.empty(); }

// The in and out columns of an entry of this kind.
Int in_column(Int kind) { return kind == KIND_RIVER ? RIVER_IN : kind == KIND_DRAIN ? DRAIN_OUT : GENERAL_HEAD_IN; }
Int out_column(Int kind) {
  return kind == KIND_RIVER ? RIVER_OUT : kind == KIND_DRAIN ? DRAIN_OUT : GENERAL_HEAD_OUT;
}

// Each group adds an in and an out column after the seven fixed ones, so two groups make 7 + 2 * 2
// = 11.
Int column_count(const HeadDependentBoundaries& hd) { return GROUP_COLUMNS + 2 * hd.NGROUP; }

// The rates of every column from the recharge of the nodes and the exchange of the entries.
void column_rates(const Model& m, std::span<const Real> FLUX, std::vector<Real>& RATE) {
  // The fill keeps the size, so RATE must already have its columns from
  // START_EXTENSION_ACCOUNTING.
  std::fill(RATE.begin(), RATE.end(), 0.0);
  if (m.RECHARGE.ACTIVE) {
    for (Int i = 1; i <= m.N; ++i) {
      const Real r = m.RECHARGE.NODAL_RECHARGE[i];
      if (r > 0.0) {
        RATE[RECHARGE_IN] = RATE[RECHARGE_IN] + r;
      } else {
        RATE[RECHARGE_OUT] = RATE[RECHARGE_OUT] + r;
      }
    }
  }
  const HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  for (Int k = 1; k <= hd.NHD; ++k) {
    const Real q = FLUX[k];
    // GROUP_INDEX counts from 1 and is the position in GROUP_NUMBERS, not the number the user
    // gave. Index 2 leads to column 7 + 2 * 1 = 9 for inflow and 10 for outflow.
    const std::size_t group = std::size_t(GROUP_COLUMNS + 2 * (hd.GROUP_INDEX[k] - 1));
    if (q > 0.0) {
      // Every exchange is entered twice, once under its kind and once under its group. Totals must
      // therefore use one of the two sets, not both.
      RATE[std::size_t(in_column(hd.KIND[k]))] = RATE[std::size_t(in_column(hd.KIND[k]))] + q;
      RATE[group] = RATE[group] + q;
    } else {
      RATE[std::size_t(out_column(hd.KIND[k]))] = RATE[std::size_t(out_column(hd.KIND[k]))] + q;
      RATE[group + 1] = RATE[group + 1] + q;
    }
  }
}

// Each of the three rows takes seven values, matching the fixed columns; the groups appear only in
// the budget log.
const FieldList EXTENSION_TABLE(
    R"~(/,)~"
    R"~("  EXTENSION INFLOWS AND OUTFLOWS",/,)~"
    R"~("                RECHARGE IN     RECHARGE OUT      GEN.HEAD IN     GEN.HEAD OUT",)~"
    R"~("         RIVER IN        RIVER OUT        DRAIN OUT",/,)~"
    R"~(1X,"CURR FLUX",7(2X,1P,E15.6),/,)~"
    R"~(1X,"PREV FLUX",7(2X,1P,E15.6),/,)~"
    R"~(1X,"VOLUME   ",7(2X,1P,E15.6))~");
// The field widths match those of the records below, 16 and 8 and then 16 throughout, so names
// stand over their values. The unconfined record's three extra fields are 16 wide for the same
// reason.
const FieldList BUDGET_HEADER(R"~(A16,A8,500000A16)~");
const FieldList BUDGET_RECORD(R"~(1P,E16.8,I8,500000(1P,E16.8))~");
const FieldList UNCONFINED_BUDGET_RECORD(R"~(1P,E16.8,I8,I16,1P,E16.8,I16,500000(1P,E16.8))~");

}  // namespace

void START_EXTENSION(Model& m, Units& units) {
  OutputUnit& listing = units.listing;
  TimeLoopState& loop = m.TIME_LOOP;
  HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  if (has_head_dependent(m)) {
    START_BOUNDARY_SERIES(hd.SERIES, reference_nodes(m), units.head_dependent, listing, m.IPRT1, loop.TIME,
                          loop.DELTAT);
  }
  if (m.RECHARGE.ACTIVE) {
    START_BOUNDARY_SERIES(m.RECHARGE.SERIES, recharge_zones(m), units.recharge, listing, m.IPRT1, loop.TIME,
                          loop.DELTAT);
  }
  // Node numbers start at 1, hence the extra element. The table spares a search through the
  // Dirichlet list for each entry.
  std::vector<char> dirichlet(std::size_t(m.N) + 1, 0);
  for (Int i = 1; i <= m.NP; ++i) dirichlet[std::size_t(m.DIRICHLET_NODES[i])] = 1;
  for (Int k = 1; k <= hd.NHD; ++k) {
    // The Dirichlet mark must stand before EXCHANGE_STATES runs, and the states must be final
    // before the fluxes are computed from them.
    hd.STATE[k] = dirichlet[std::size_t(hd.NODES[k])] != 0 ? STATE_DIRICHLET : STATE_HEAD;
  }
  EXCHANGE_STATES(hd, m.HEAD_OLD, hd.STATE);
  COPY_INTEGERS(hd.NHD, hd.NEXT_STATE, hd.STATE);
  EXCHANGE_FLUXES(hd, hd.STATE, m.HEAD_OLD, hd.PREV_FLUX);
  // The limit is copied into the tally because outer_iteration_warning reads it from there at the
  // end of the run.
  m.OUTER.LIMIT = hd.MAX_OUTER_ITERATIONS;
}

void UPDATE_EXTENSION(Model& m, Units& units) {
  OutputUnit& listing = units.listing;
  const TimeLoopState& loop = m.TIME_LOOP;
  if (has_head_dependent(m)) {
    UPDATE_BOUNDARY_SERIES(m.HEAD_DEPENDENT.SERIES, reference_nodes(m), units.head_dependent, listing, m.IPRT,
                           loop.TIME);
  }
  if (m.RECHARGE.ACTIVE) {
    UPDATE_BOUNDARY_SERIES(m.RECHARGE.SERIES, recharge_zones(m), units.recharge, listing, m.IPRT, loop.TIME);
    // Must follow the series update, since it spreads the zone rates just brought to this time
    // over the nodes.
    NODAL_RECHARGE_RATES(mesh_of(m), m.AREA, m.RECHARGE.RATES, m.RECHARGE.NODAL_RECHARGE);
  }
}

void START_EXTENSION_ACCOUNTING(const Model& m, ExtensionSums& sums, OutputUnit& extension_budget) {
  const HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  const std::size_t columns = std::size_t(column_count(hd));
  sums.RATE.assign(columns, 0.0);
  sums.PREV_RATE.assign(columns, 0.0);
  sums.VOLUME.assign(columns, 0.0);
  sums.CUMULATIVE_VOLUME.assign(columns, 0.0);
  // Reads PREV_FLUX, so START_EXTENSION has to come first. The recharge columns it fills are reset
  // just below: recharge starts from a rate of 0.0, while the head-dependent flows start from
  // their initial exchange.
  column_rates(m, hd.PREV_FLUX, sums.PREV_RATE);
  sums.PREV_RATE[RECHARGE_IN] = 0.0;
  sums.PREV_RATE[RECHARGE_OUT] = 0.0;

  std::vector<std::string> rates{"RECH_IN", "RECH_OUT", "GHB_IN", "GHB_OUT", "RIV_IN", "RIV_OUT", "DRN_OUT"};
  for (Int g = 1; g <= hd.NGROUP; ++g) {
    rates.push_back("G" + std::to_string(hd.GROUP_NUMBERS[g]) + "_IN");
    rates.push_back("G" + std::to_string(hd.GROUP_NUMBERS[g]) + "_OUT");
  }
  // The order of the names is the order in which close_extension_step writes its values; a column
  // added here needs its place there and in the record format.
  sums.NAMES = {"TIME", "NSTEP"};
  if (m.UNCONFINED.ACTIVE) {
    sums.NAMES.push_back("OUTER");
    sums.NAMES.push_back("MAX_DH");
    sums.NAMES.push_back("DRY_NODES");
  }
  for (const std::string& name : rates) sums.NAMES.push_back(name);
  // The V_ columns hold the volumes accumulated since the start of the run, not those of the step.
  for (const std::string& name : rates) sums.NAMES.push_back("V_" + name);
  if (extension_budget.is_open()) {
    write_sequence(extension_budget, BUDGET_HEADER, sums.NAMES.size(),
                   [&](std::size_t k) -> Value { return Value(sums.NAMES[k]); });
  }
}

void EXTENSION_BALANCE(const Model& m, Real HALF_STEP, ExtensionSums& sums) {
  const TimeLoopState& loop = m.TIME_LOOP;
  column_rates(m, m.HEAD_DEPENDENT.FLUX, sums.RATE);
  const bool steady = is_steady_state(loop.DELTAT);
  for (std::size_t c = 0; c < sums.RATE.size(); ++c) {
    // Step 1 is left out and stays trapezoidal, rising from the zero starting rate. With a rate of
    // 4, DELTAT = 2 and HALF_STEP = 1, step 1 gives (0 + 4) * 1 = 4, and a later step at that rate
    // gives 8.
    if ((c == RECHARGE_IN || c == RECHARGE_OUT) && loop.PERIODS.ACTIVE && loop.NSTEP != 1) {
      sums.VOLUME[c] = sums.RATE[c] * loop.DELTAT;  // with stress periods: the step's rate over the whole step
    } else if (c == RECHARGE_IN || c == RECHARGE_OUT) {
      sums.VOLUME[c] = (sums.PREV_RATE[c] + sums.RATE[c]) * HALF_STEP;
    } else if (steady) {
      sums.VOLUME[c] = sums.RATE[c];
    } else {
      // Weighted with TETAF, not trapezoidal. With DELTAT = 10, TETAF = 0.5 and rates of -1 before
      // and -3 now, the volume is 10 * (-1.5 - 0.5) = -20.
      sums.VOLUME[c] = loop.DELTAT * (m.TETAF * sums.RATE[c] + (1.0 - m.TETAF) * sums.PREV_RATE[c]);
    }
  }
  // The group columns are left out because they repeat the flows already counted by kind.
  sums.INFLOW_VOLUME = sums.VOLUME[RECHARGE_IN] + sums.VOLUME[GENERAL_HEAD_IN] + sums.VOLUME[RIVER_IN];
  sums.OUTFLOW_VOLUME = sums.VOLUME[RECHARGE_OUT] + sums.VOLUME[GENERAL_HEAD_OUT] + sums.VOLUME[RIVER_OUT] +
                        sums.VOLUME[DRAIN_OUT];
}

void write_extension_table(OutputUnit& listing, const ExtensionSums& sums) {
  write_record(listing, EXTENSION_TABLE,
               {sums.RATE[0], sums.RATE[1], sums.RATE[2], sums.RATE[3], sums.RATE[4], sums.RATE[5], sums.RATE[6],
                sums.PREV_RATE[0], sums.PREV_RATE[1], sums.PREV_RATE[2], sums.PREV_RATE[3], sums.PREV_RATE[4],
                sums.PREV_RATE[5], sums.PREV_RATE[6], sums.VOLUME[0], sums.VOLUME[1], sums.VOLUME[2],
                sums.VOLUME[3], sums.VOLUME[4], sums.VOLUME[5], sums.VOLUME[6]});
}

void close_extension_step(Model& m, ExtensionSums& sums, OutputUnit* extension_budget) {
  // Has to run after EXTENSION_BALANCE and the listing table, both of which still need the rates
  // at the start of the step.
  for (std::size_t c = 0; c < sums.RATE.size(); ++c) {
    sums.CUMULATIVE_VOLUME[c] = sums.CUMULATIVE_VOLUME[c] + sums.VOLUME[c];
    sums.PREV_RATE[c] = sums.RATE[c];
  }
  HeadDependentBoundaries& hd = m.HEAD_DEPENDENT;
  COPY_REALS(hd.NHD, hd.PREV_FLUX, hd.FLUX);
  // The return comes after the carry-over, so the sums and PREV_FLUX advance even when no budget
  // log is open.
  if (extension_budget == nullptr || !extension_budget->is_open()) return;
  const std::size_t columns = sums.RATE.size();
  const TimeLoopState& loop = m.TIME_LOOP;
  const UnconfinedLayers& u = m.UNCONFINED;
  if (u.ACTIVE) {
    // The count is the five leading values plus a rate and a cumulative volume per column, equal
    // to the number of header names. With 11 columns that is 27 values.
    write_sequence(*extension_budget, UNCONFINED_BUDGET_RECORD, 5 + 2 * columns, [&](std::size_t k) -> Value {
      if (k == 0) return Value(loop.TIME);
      if (k == 1) return Value(loop.NSTEP);
      if (k == 2) return Value(u.LAST_OUTER_ITERATIONS);
      if (k == 3) return Value(u.LARGEST_CHANGE);
      if (k == 4) return Value(u.DRY_COUNT);
      // Past the leading values, the first `columns` positions are rates and the rest volumes.
      // With 11 columns, k = 16 gives c = 11, the first cumulative volume.
      const std::size_t c = k - 5;
      return c < columns ? Value(sums.RATE[c]) : Value(sums.CUMULATIVE_VOLUME[c - columns]);
    });
    return;
  }
  write_sequence(*extension_budget, BUDGET_RECORD, 2 + 2 * columns, [&](std::size_t k) -> Value {
    if (k == 0) return Value(loop.TIME);
    if (k == 1) return Value(loop.NSTEP);
    const std::size_t c = k - 2;
    return c < columns ? Value(sums.RATE[c]) : Value(sums.CUMULATIVE_VOLUME[c - columns]);
  });
}

}  // namespace aqx2d
