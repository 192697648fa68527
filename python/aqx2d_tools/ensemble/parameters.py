"""Parameters of ensembles and calibrations: the TOML file that names them,
their transforms and distributions, Latin hypercube draws and the file of
realizations.

One ``[[parameter]]`` table per parameter::

    [[parameter]]
    name = "k_sand"          # column name in every table written
    set = "k"                # kx, ky, k (both), ss, dirichlet, neumann, head0, conductance, recharge, sy
    zone = "sand"            # kx/ky/k/ss: a zone number or a recorded zone name
    value = 1e-3             # initial value
    lower = 1e-5             # bounds (calibration; uniform draws; truncation)
    upper = 1e-1
    transform = "log"        # log (log10) or none: the space the fit works in
    distribution = "loguniform"  # uniform, loguniform, normal, lognormal

``dirichlet`` and ``neumann`` parameters multiply the series values of a
``group`` (a recorded boundary group name) or of ``nodes = [..]``; ``head0``
adds its value to every initial head. ``sy`` is the specific yield of an unconfined zone. ``conductance`` multiplies the
conductances of a head-dependent ``group`` (its recorded name or its
number); ``recharge`` is the recharge rate of a ``zone``, or of every zone
without one. ``normal`` takes ``mean`` and ``sd``,
``lognormal`` the ``mean`` and ``sd`` of the log10 of the value.
"""

from __future__ import annotations

import csv
import math
import tomllib
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

from ..errors import ToolError

SETS = ("kx", "ky", "k", "ss", "dirichlet", "neumann", "head0", "conductance", "recharge", "sy")
ZONE_SETS = ("kx", "ky", "k", "ss", "sy")
SERIES_SETS = ("dirichlet", "neumann")
TRANSFORMS = ("log", "none")
DISTRIBUTIONS = ("uniform", "loguniform", "normal", "lognormal")
KEYS = ("name", "set", "zone", "group", "nodes", "value", "lower", "upper", "transform",
        "distribution", "mean", "sd")
# Column names of the tables written beside the parameters' own columns.
RESERVED_NAMES = ("realization", "status", "exit", "message", "iteration", "objective", "runs", "name")


@dataclass(frozen=True)
class Parameter:
    """One ``[[parameter]]`` table as read; ``table`` is its position from 1."""

    name: str
    set: str
    value: float
    transform: str = "none"
    zone: int | str | None = None
    group: int | str | None = None
    nodes: Optional[tuple[int, ...]] = None
    lower: Optional[float] = None
    upper: Optional[float] = None
    distribution: Optional[str] = None
    mean: Optional[float] = None
    sd: Optional[float] = None
    table: int = 0
    source: str = "parameters"

    @property
    def where(self) -> str:
        """The table in messages: ``P.toml: [[parameter]] 2 ("k_sand")``."""
        return f'{self.source}: [[parameter]] {self.table} ("{self.name}")'

    def fail(self, key: str, text: str) -> ToolError:
        return ToolError(f'{self.where}, key "{key}": {text}')

    def transformed(self, value: float) -> float:
        """The value in the space the fit works in (log10 for ``log``)."""
        return math.log10(value) if self.transform == "log" else float(value)

    def untransformed(self, q: float) -> float:
        """The model value of a transformed value."""
        return 10.0 ** q if self.transform == "log" else float(q)

    def transformed_bounds(self) -> tuple[float, float]:
        """Bounds in the fit's space; a missing bound is infinite."""
        lo = -math.inf if self.lower is None or (self.transform == "log" and self.lower == 0.0) \
            else self.transformed(self.lower)
        hi = math.inf if self.upper is None else self.transformed(self.upper)
        return lo, hi


def format_value(x: float) -> str:
    """Shortest text that reads back as the same double."""
    return repr(float(x))


def _number(where: str, key: str, raw, required: bool = False) -> Optional[float]:
    if raw is None:
        if required:
            raise ToolError(f'{where}, key "{key}": missing; a number is required')
        return None
    if isinstance(raw, bool) or not isinstance(raw, (int, float)):
        raise ToolError(f'{where}, key "{key}": expected a number, found {_shown(raw)}')
    value = float(raw)
    if not math.isfinite(value):
        raise ToolError(f'{where}, key "{key}": expected a finite number, found {raw}')
    return value


def _shown(raw) -> str:
    if isinstance(raw, str):
        return f'the text "{raw}"'
    if isinstance(raw, bool):
        return f"the boolean {str(raw).lower()}"
    if isinstance(raw, dict):
        return "a table"
    if isinstance(raw, list):
        return "an array"
    return repr(raw)


def _choice(where: str, key: str, raw, choices: Sequence[str], default: Optional[str] = None) -> Optional[str]:
    if raw is None:
        if default is None:
            raise ToolError(f'{where}, key "{key}": missing; one of {", ".join(choices)}')
        return default
    if not isinstance(raw, str) or raw not in choices:
        raise ToolError(f'{where}, key "{key}": expected one of {", ".join(choices)}, found {_shown(raw)}')
    return raw


def _one_table(t: dict, k: int, source: str) -> Parameter:
    raw_name = t.get("name")
    where = f"{source}: [[parameter]] {k}"
    if not isinstance(raw_name, str):
        what = "missing" if raw_name is None else f"expected a text, found {_shown(raw_name)}"
        raise ToolError(f'{where}, key "name": {what}')
    name = raw_name
    if not name.strip() or name != name.strip() or any(not c.isprintable() for c in name):
        raise ToolError(f'{where}, key "name": "{name}" is not a usable column name '
                        "(empty, blanks at its ends or an unprintable character)")
    if name in RESERVED_NAMES:
        raise ToolError(f'{where}, key "name": "{name}" is the name of a column of the tables written; '
                        "choose another")
    where = f'{where} ("{name}")'
    for key in t:
        if key not in KEYS:
            raise ToolError(f'{where}, key "{key}": unknown key; the keys are {", ".join(KEYS)}')
    kind = _choice(where, "set", t.get("set"), SETS)
    value = _number(where, "value", t.get("value"), required=True)
    lower = _number(where, "lower", t.get("lower"))
    upper = _number(where, "upper", t.get("upper"))
    transform = _choice(where, "transform", t.get("transform"), TRANSFORMS, default="none")
    distribution = None
    if t.get("distribution") is not None:
        distribution = _choice(where, "distribution", t.get("distribution"), DISTRIBUTIONS)
    mean = _number(where, "mean", t.get("mean"))
    sd = _number(where, "sd", t.get("sd"))

    zone = group = nodes = None
    raw_zone, raw_group, raw_nodes = t.get("zone"), t.get("group"), t.get("nodes")
    if kind in ZONE_SETS:
        if raw_zone is None:
            raise ToolError(f'{where}, key "zone": missing; set = "{kind}" needs a zone number or name')
        if isinstance(raw_zone, bool) or not isinstance(raw_zone, (int, str)):
            raise ToolError(f'{where}, key "zone": expected a zone number or name, found {_shown(raw_zone)}')
        if isinstance(raw_zone, int) and raw_zone < 1:
            raise ToolError(f'{where}, key "zone": zone numbers start at 1, found {raw_zone}')
        if isinstance(raw_zone, str) and not raw_zone:
            raise ToolError(f'{where}, key "zone": an empty zone name')
        zone = raw_zone
    elif kind == "recharge" and raw_zone is not None:
        if isinstance(raw_zone, bool) or not isinstance(raw_zone, (int, str)) or raw_zone in ("", 0) or (
                isinstance(raw_zone, int) and raw_zone < 1):
            raise ToolError(f'{where}, key "zone": expected a zone number (from 1) or name, found {_shown(raw_zone)}')
        zone = raw_zone
    elif raw_zone is not None:
        raise ToolError(f'{where}, key "zone": only for set = kx, ky, k, ss, sy or recharge, not "{kind}"')
    if kind == "conductance":
        if raw_nodes is not None:
            raise ToolError(f'{where}, key "nodes": only for set = dirichlet or neumann, not "{kind}"')
        if (isinstance(raw_group, bool) or not isinstance(raw_group, (int, str)) or raw_group == ""
                or (isinstance(raw_group, int) and raw_group < 1)):
            what = "missing" if raw_group is None else f"expected a group name or number (from 1), found {_shown(raw_group)}"
            raise ToolError(f'{where}, key "group": {what}; set = "conductance" multiplies the conductances '
                            "of one head-dependent group")
        group = raw_group
        if value < 0.0 or (lower is not None and lower < 0.0):
            raise ToolError(f'{where}, key "value": a conductance factor must not be negative')
    elif kind in SERIES_SETS:
        if (raw_group is None) == (raw_nodes is None):
            raise ToolError(f'{where}, key "group": set = "{kind}" needs either a group name '
                            "or a list of nodes (not both)")
        if raw_group is not None:
            if not isinstance(raw_group, str) or not raw_group:
                raise ToolError(f'{where}, key "group": expected a group name, found {_shown(raw_group)}')
            group = raw_group
        else:
            if (not isinstance(raw_nodes, list) or not raw_nodes
                    or any(isinstance(v, bool) or not isinstance(v, int) for v in raw_nodes)):
                raise ToolError(f'{where}, key "nodes": expected a non-empty array of node numbers, '
                                f"found {_shown(raw_nodes)}")
            bad = [v for v in raw_nodes if v < 1]
            if bad:
                raise ToolError(f'{where}, key "nodes": node numbers start at 1, found {bad[0]}')
            if len(set(raw_nodes)) != len(raw_nodes):
                twice = next(v for v in raw_nodes if raw_nodes.count(v) > 1)
                raise ToolError(f'{where}, key "nodes": node {twice} is listed twice')
            nodes = tuple(raw_nodes)
    else:
        for key, raw in (("group", raw_group), ("nodes", raw_nodes)):
            if raw is not None:
                raise ToolError(f'{where}, key "{key}": only for set = dirichlet or neumann, not "{kind}"')

    if lower is not None and upper is not None and not lower < upper:
        raise ToolError(f'{where}, key "upper": {format_value(upper)} is not above lower = {format_value(lower)}')
    if lower is not None and value < lower:
        raise ToolError(f'{where}, key "value": {format_value(value)} is below lower = {format_value(lower)}')
    if upper is not None and value > upper:
        raise ToolError(f'{where}, key "value": {format_value(value)} is above upper = {format_value(upper)}')
    if kind in ("kx", "ky", "k") and value <= 0.0:
        raise ToolError(f'{where}, key "value": a conductivity must be positive, found {format_value(value)}')
    if kind == "sy" and value <= 0.0:
        raise ToolError(f'{where}, key "value": a specific yield must be positive, found {format_value(value)}')
    if kind == "ss" and value < 0.0:
        raise ToolError(f'{where}, key "value": a storage must not be negative, found {format_value(value)}')
    if kind in ZONE_SETS and lower is not None and lower < 0.0:
        raise ToolError(f'{where}, key "lower": a {"storage" if kind == "ss" else "conductivity"} '
                        f"bound must not be negative, found {format_value(lower)}")
    if transform == "log":
        if value <= 0.0:
            raise ToolError(f'{where}, key "value": transform = "log" needs a positive value, '
                            f"found {format_value(value)}")
        if lower is not None and lower < 0.0:
            raise ToolError(f'{where}, key "lower": transform = "log" needs a bound of 0 or more, '
                            f"found {format_value(lower)}")

    if distribution in ("normal", "lognormal"):
        if mean is None:
            raise ToolError(f'{where}, key "mean": missing; distribution = "{distribution}" needs mean and sd')
        if sd is None:
            raise ToolError(f'{where}, key "sd": missing; distribution = "{distribution}" needs mean and sd')
        if sd <= 0.0:
            raise ToolError(f'{where}, key "sd": must be positive, found {format_value(sd)}')
    else:
        for key, v in (("mean", mean), ("sd", sd)):
            if v is not None:
                raise ToolError(f'{where}, key "{key}": only for distribution = normal or lognormal')
    if distribution in ("uniform", "loguniform"):
        for key, v in (("lower", lower), ("upper", upper)):
            if v is None:
                raise ToolError(f'{where}, key "{key}": missing; distribution = "{distribution}" '
                                "draws between lower and upper")
        if distribution == "loguniform" and lower <= 0.0:
            raise ToolError(f'{where}, key "lower": distribution = "loguniform" needs a positive bound, '
                            f"found {format_value(lower)}")
    return Parameter(name=name, set=kind, value=value, transform=transform, zone=zone, group=group,
                     nodes=nodes, lower=lower, upper=upper, distribution=distribution, mean=mean, sd=sd,
                     table=k, source=source)


def parse_parameters(text: str, source: str = "parameters") -> list[Parameter]:
    """The parameters of a TOML text; ``source`` names it in messages."""
    try:
        doc = tomllib.loads(text)
    except tomllib.TOMLDecodeError as err:
        raise ToolError(f"{source}: not a valid TOML file: {err}") from None
    for key in doc:
        if key != "parameter":
            raise ToolError(f'{source}: key "{key}": unknown; the file holds [[parameter]] tables only')
    tables = doc.get("parameter")
    if tables is None:
        raise ToolError(f"{source}: no [[parameter]] table")
    if not isinstance(tables, list) or not all(isinstance(t, dict) for t in tables):
        raise ToolError(f'{source}: key "parameter": write each parameter as a [[parameter]] table')
    params = [_one_table(t, k, source) for k, t in enumerate(tables, start=1)]
    seen: dict[str, Parameter] = {}
    for p in params:
        if p.name in seen:
            raise p.fail("name", f'"{p.name}" is also the name of [[parameter]] {seen[p.name].table}')
        seen[p.name] = p
    heads = [p for p in params if p.set == "head0"]
    if len(heads) > 1:
        raise heads[1].fail("set", f'a second head0 parameter (the first is "{heads[0].name}")')
    return params


def read_parameters(path: str) -> list[Parameter]:
    """Read a parameters file (TOML, UTF-8)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        raise ToolError(f"{path}: no such parameters file") from None
    except OSError as err:
        raise ToolError(f"{path}: cannot read it ({err.strerror})") from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise ToolError(f"{path}: not a UTF-8 text file") from None
    return parse_parameters(text, str(path))


def check_sampling(params: Sequence[Parameter]) -> None:
    """Every parameter needs a distribution before it can be drawn."""
    for p in params:
        if p.distribution is None:
            raise p.fail("distribution", "missing; drawing realizations needs one of " + ", ".join(DISTRIBUTIONS))


def _normal_ppf(u: np.ndarray, mean: float, sd: float, lower: Optional[float], upper: Optional[float]):
    """Quantiles of a normal distribution, truncated to [lower, upper] when given."""
    # scipy.stats waits until it is needed: it is slow to import
    from scipy.stats import norm

    a = norm.cdf(lower, mean, sd) if lower is not None else 0.0
    b = norm.cdf(upper, mean, sd) if upper is not None else 1.0
    if not b > a:
        return np.full_like(u, lower if lower is not None else upper)
    x = norm.ppf(a + u * (b - a), mean, sd)
    if lower is not None:
        x = np.maximum(x, lower)
    if upper is not None:
        x = np.minimum(x, upper)
    return x


def draw_values(p: Parameter, u: np.ndarray) -> np.ndarray:
    """Values of the parameter at the probabilities u (in the open unit interval)."""
    if p.distribution == "uniform":
        return p.lower + u * (p.upper - p.lower)
    if p.distribution == "loguniform":
        a, b = math.log10(p.lower), math.log10(p.upper)
        return 10.0 ** (a + u * (b - a))
    if p.distribution == "normal":
        return _normal_ppf(u, p.mean, p.sd, p.lower, p.upper)
    if p.distribution == "lognormal":
        lo = math.log10(p.lower) if p.lower is not None and p.lower > 0.0 else None
        hi = math.log10(p.upper) if p.upper is not None else None
        v = 10.0 ** _normal_ppf(u, p.mean, p.sd, lo, hi)
        # 10 ** log10(bound) may miss the bound by a rounding
        if lo is not None:
            v = np.maximum(v, p.lower)
        if hi is not None:
            v = np.minimum(v, p.upper)
        return v
    raise p.fail("distribution", "missing")


def latin_hypercube(params: Sequence[Parameter], n: int, seed: Optional[int]) -> np.ndarray:
    """n realizations (rows) of the parameters (columns) by Latin hypercube."""
    # scipy.stats waits until it is needed: it is slow to import
    from scipy.stats import qmc

    check_sampling(params)
    if n < 1:
        raise ToolError(f"--n {n}: at least one realization")
    u = qmc.LatinHypercube(d=len(params), seed=seed).random(n)
    tiny = np.finfo(float).tiny
    u = np.clip(u, tiny, np.nextafter(1.0, 0.0))  # the quantile of 0 or 1 is infinite
    return np.column_stack([draw_values(p, u[:, j]) for j, p in enumerate(params)])


def read_realizations(path: str, params: Sequence[Parameter]) -> tuple[list[int], np.ndarray]:
    """Realization numbers and values (rows) from a CSV with a column per parameter.

    A ``realization`` column numbers the rows (otherwise 1, 2, ...); the
    columns ``status``, ``exit`` and ``message`` of a realizations table are
    passed over, so such a table can be read back.
    """
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f))
    except FileNotFoundError:
        raise ToolError(f"{path}: no such realizations file") from None
    except OSError as err:
        raise ToolError(f"{path}: cannot read it ({err.strerror})") from None
    except (UnicodeDecodeError, csv.Error) as err:
        raise ToolError(f"{path}: not a CSV text file ({err})") from None
    if not rows:
        raise ToolError(f"{path}: empty; expected a header line with the parameter names")
    header = [h.strip() for h in rows[0]]
    names = [p.name for p in params]
    for h in header:
        if h not in names and h not in ("realization", "status", "exit", "message"):
            raise ToolError(f'{path}, line 1: column "{h}" is not a parameter of the parameters file '
                            f"({', '.join(names)})")
    for nm in names:
        if nm not in header:
            raise ToolError(f'{path}, line 1: no column for parameter "{nm}"')
    if len(set(header)) != len(header):
        raise ToolError(f"{path}, line 1: a column name appears twice")
    cols = [header.index(nm) for nm in names]
    rcol = header.index("realization") if "realization" in header else None
    numbers: list[int] = []
    values = []
    for line, row in enumerate(rows[1:], start=2):
        if not any(c.strip() for c in row):
            continue
        if len(row) != len(header):
            raise ToolError(f"{path}, line {line}: {len(row)} fields, the header has {len(header)}")
        if rcol is not None:
            text = row[rcol].strip()
            try:
                number = int(text)
            except ValueError:
                raise ToolError(f'{path}, line {line}: realization "{text}" is not a whole number') from None
            if number < 1:
                raise ToolError(f"{path}, line {line}: realization {number}; numbers start at 1")
        else:
            number = len(numbers) + 1
        vals = []
        for p, c in zip(params, cols):
            text = row[c].strip()
            try:
                v = float(text)
            except ValueError:
                raise ToolError(f'{path}, line {line}: "{text}" in column "{p.name}" is not a number') from None
            if not math.isfinite(v):
                raise ToolError(f'{path}, line {line}: "{text}" in column "{p.name}" is not a finite number')
            if p.set in ("kx", "ky", "k") and v <= 0.0:
                raise ToolError(f'{path}, line {line}: column "{p.name}": a conductivity must be positive, '
                                f'found "{text}"')
            if p.transform == "log" and v <= 0.0:
                raise ToolError(f'{path}, line {line}: column "{p.name}": the parameter has transform = "log" '
                                f'and needs a positive value, found "{text}"')
            vals.append(v)
        if number in numbers:
            raise ToolError(f"{path}, line {line}: realization {number} appears twice")
        numbers.append(number)
        values.append(vals)
    if not numbers:
        raise ToolError(f"{path}: no realization below the header")
    return numbers, np.array(values, dtype=float).reshape(len(numbers), len(params))
