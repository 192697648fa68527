// The stress periods of a run: the times at which its steps must end, from
// the boundary series and the output times, for the step control.
#include <algorithm>

#include "driver/driver.hpp"
#include "results/results.hpp"

namespace aqx2d {

void SET_STRESS_PERIODS(Model& m, Units& units) {
  TimeLoopState& loop = m.TIME_LOOP;
  if (!m.EXTENSION.STRESS_PERIODS || is_steady_state(loop.DELTAT)) return;
  StressPeriods& periods = loop.PERIODS;
  periods.ACTIVE = true;
  periods.LISTS.clear();
  auto add_series = [&](const InputUnit& in, Int COUNT) {
    CutTimeList list;
    SERIES_RECORD_TIMES(in, std::max<Int>(COUNT, 0), loop.TMAX, list.TIMES, list.COUNT);
    periods.LISTS.push_back(std::move(list));
  };
  add_series(units.dirichlet, m.NP);
  add_series(units.neumann, m.NQ);
  if (!m.EXTENSION.HEAD_DEPENDENT_FILE.empty()) add_series(units.head_dependent, m.HEAD_DEPENDENT.NHD);
  if (m.RECHARGE.ACTIVE) add_series(units.recharge, m.NZONE);
  CutTimeList outputs;
  outputs.COUNT = std::min<Int>(std::max<Int>(m.NPRT, 0), Int(m.OUTPUT_TIMES.size()) - 1);
  outputs.TIMES.assign(m.OUTPUT_TIMES.begin(), m.OUTPUT_TIMES.begin() + outputs.COUNT + 1);
  periods.LISTS.push_back(std::move(outputs));
}

}  // namespace aqx2d
