"""The units a figure is labelled in: the model's length and time units, and
the unit its times are shown in."""

from dataclasses import dataclass
from typing import Optional

import numpy as np

from ..errors import ToolError

# Seconds in each time unit that times can be shown in (a year of 365.25 days).
TIME_UNITS = {"s": 1.0, "min": 60.0, "h": 3600.0, "d": 86400.0, "wk": 604800.0, "yr": 31557600.0}


@dataclass
class Units:
    """The model's units, and the unit its times are shown in: lengths and
    the values of a map are never converted, times are when a display unit
    differs from the model's."""

    length: str = "m"
    time: str = "s"
    display: Optional[str] = None  # None: the model's time unit

    @property
    def shown(self) -> str:
        """The unit times are shown in."""
        return self.display or self.time

    @property
    def factor(self) -> float:
        """A model time times this is the time shown."""
        if not self.display or self.display == self.time:
            return 1.0
        return TIME_UNITS[self.time] / TIME_UNITS[self.display]

    def times(self, t):
        """Model times as shown."""
        f = self.factor
        return t if f == 1.0 else np.asarray(t, dtype=float) * f

    @property
    def volume(self) -> str:
        """The unit of a volume."""
        return f"{self.length}³"

    @property
    def rate(self) -> str:
        """The unit of a flux: volume per time."""
        return f"{self.length}³/{self.time}"


def plot_units(length_unit: str, time_unit: str, display_time_unit: Optional[str] = None) -> Units:
    """The units of the options: --time-unit MODEL or MODEL:SHOWN, or
    --display-time-unit SHOWN; a conversion needs both among TIME_UNITS."""
    model, _, shown = time_unit.partition(":")
    if shown and display_time_unit and shown.strip() != display_time_unit.strip():
        raise ToolError(f"--time-unit {time_unit} and --display-time-unit {display_time_unit}: two display units")
    shown = (shown or display_time_unit or "").strip() or None
    for label, unit in (("--length-unit", length_unit), ("--time-unit", model)):
        if not unit.strip() or any(c in unit for c in "$\n:"):
            raise ToolError(f"{label} {unit!r}: give a plain unit name such as m, ft, s or d")
    units = Units(length=length_unit.strip(), time=model.strip(), display=shown)
    if shown and shown != units.time:
        known = ", ".join(TIME_UNITS)
        for what, unit in (("the display unit", shown), ("the model's time unit", units.time)):
            if unit not in TIME_UNITS:
                raise ToolError(f"{what} {unit!r}: times convert between {known} only")
    return units
