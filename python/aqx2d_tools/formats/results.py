"""Result files and per-step logs written by a run.

Detailed output (units 40, 41, 42, 51) comes in blocks, one per time level,
each starting with a header line; the values follow in node or triangle order
in 15-column fields. The logs (units 21, 36, 4) hold one fixed-column record
per step. A field of asterisks (a value too wide for it) reads as NaN.
"""

import math
from dataclasses import dataclass
from typing import Optional

import numpy as np

from ..errors import ToolError
from .fields import FieldError, parse_int, parse_real, split_columns, split_repeated

FIELD = 15  # width of every value field of the detailed output
PER_LINE = 5  # values per line of the element blocks
STEP_HEADER_TEXT = "     NSTEP   TIME"  # after I6,1P,E12.4 on units 40, 41, 42
TIME_HEADER_TEXT = "       TIME"  # after 1P,E15.6 on unit 51


@dataclass
class Level:
    """One time level of a result file."""

    nstep: Optional[int]  # None on unit 51, whose header has the time only
    time: float
    line: int  # line number of the header, from 1
    data: np.ndarray  # (count, columns) values of the block


def _read_lines(path):
    try:
        with open(path, "r", encoding="latin-1") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        raise ToolError(f"{path}: no such file") from None
    except OSError as err:
        raise ToolError(f"{path}: cannot read it ({err.strerror})") from None


def _fail(path, line, text):
    raise ToolError(f"{path}, line {line}: {text}")


def _reals(path, line_no, fields):
    try:
        return [parse_real(f) for f in fields]
    except FieldError as err:
        _fail(path, line_no, str(err))


def _fast_values(rows, widths):
    """Values of full-width rows by a plain split, or None when a row needs the
    field-by-field reading (asterisks, a three-digit exponent, an odd width).

    A 1P,E15.6 field always begins with blanks, so its values never touch.
    """
    if len(rows) != len(widths) or any(len(body) != w for (_, body), w in zip(rows, widths)):
        return None
    tokens = " ".join(body for _, body in rows).split()
    if len(tokens) * FIELD != sum(widths):
        return None
    try:
        return np.array(tokens, dtype=np.float64)
    except ValueError:
        return None


def _split_blocks(path, lines, header_kind):
    """Group lines into (header_line_no, nstep, time, [(line_no, text), ...])."""
    blocks = []
    for k, text in enumerate(lines, start=1):
        body = text.rstrip("\r")
        if header_kind == "step" and body.endswith(STEP_HEADER_TEXT.strip()) and len(body) >= 18:
            try:
                nstep = parse_int(body[0:6])
                time = parse_real(body[6:18])
            except FieldError as err:
                _fail(path, k, f"bad block header: {err}")
            blocks.append((k, nstep, time, []))
        elif header_kind == "time" and body.endswith(TIME_HEADER_TEXT.strip()) and len(body) >= 15:
            try:
                time = parse_real(body[0:15])
            except FieldError as err:
                _fail(path, k, f"bad block header: {err}")
            blocks.append((k, None, time, []))
        elif not body.strip():
            continue
        elif not blocks:
            _fail(path, k, "values before the first block header; not a result file of this kind")
        else:
            blocks[-1][3].append((k, body))
    return blocks


@dataclass
class NodeTable:
    """The blocks of unit 40 or 41 as written, every line of its fixed width:
    the step and time of each level and the bytes of its node lines, whose
    fields are converted only where they are asked for."""

    nstep: list  # per level
    time: list  # per level
    rows: np.ndarray  # (levels, count, FIELD * columns + 1) bytes of the node lines, newline last
    columns: int

    def column(self, level: int, column: int, nodes=slice(None)) -> np.ndarray:
        """The values of one column (0-based) at one level, of the given nodes (0-based)."""
        first = column * FIELD
        return np.ascontiguousarray(self.rows[level, nodes, first:first + FIELD]).view(f"S{FIELD}").astype(
            np.float64).ravel()

    def levels(self) -> list:
        """Every level with all its values, as the line-by-line reading gives them."""
        count = self.rows.shape[1]
        fields = np.ascontiguousarray(self.rows[:, :, :FIELD * self.columns]).view(f"S{FIELD}")
        values = fields.astype(np.float64).reshape(len(self.rows), count, self.columns)
        return [Level(self.nstep[k], self.time[k], 1 + k * (count + 1), values[k]) for k in range(len(self.rows))]


def read_node_table(path, count: int, columns: int) -> Optional[NodeTable]:
    """The blocks of a unit-40 or unit-41 file in one read when every line has
    its fixed width (the header 35 columns, each node 15 per field) and no
    field holds asterisks; None otherwise (or when the file cannot be read),
    for the line-by-line reading. The fields are not checked here: converting
    one that is not a number raises ValueError."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    width = FIELD * columns
    stride = 36 + count * (width + 1)
    if not data or len(data) % stride or b"\r" in data or b"*" in data:
        return None
    blocks = np.frombuffer(data, dtype=np.uint8).reshape(-1, stride)
    heads = blocks[:, :36]
    rows = blocks[:, 36:].reshape(len(blocks), count, width + 1)
    if not (np.all(heads[:, 35] == 10) and np.all(rows[:, :, width] == 10)):
        return None
    if any(bytes(h[18:35]) != STEP_HEADER_TEXT.encode() for h in heads):
        return None
    nstep, time = [], []
    try:
        for h in heads:
            text = bytes(h[:18]).decode("ascii")
            nstep.append(int(text[:6]))
            time.append(float(text[6:18]))
    except (ValueError, UnicodeDecodeError):
        return None
    return NodeTable(nstep=nstep, time=time, rows=rows, columns=columns)


def _fixed_node_blocks(path, count, columns):
    """The blocks of units 40 and 41 from their fixed-width table; None when
    the file needs the line-by-line reading."""
    table = read_node_table(path, count, columns)
    if table is None:
        return None
    try:
        return table.levels()
    except ValueError:
        return None


def _node_blocks(path, count, columns, what):
    """Blocks of one line per node with `columns` fields (units 40 and 41)."""
    fixed = _fixed_node_blocks(path, count, columns)
    if fixed is not None:
        return fixed
    return _line_node_blocks(path, count, columns, what)


def _line_node_blocks(path, count, columns, what):
    """The blocks of units 40 and 41 read line by line, field by field where a
    line is not a plain row of numbers."""
    levels = []
    for line, nstep, time, rows in _split_blocks(path, _read_lines(path), "step"):
        if len(rows) != count:
            raise ToolError(
                f"{path}: the block at line {line} (NSTEP {nstep}, TIME {time:.4E}) has "
                f"{len(rows)} {what} lines, the mesh has {count} nodes; the file does not match the mesh"
            )
        fast = _fast_values(rows, [FIELD * columns] * count)
        if fast is not None:
            levels.append(Level(nstep, time, line, fast.reshape(count, columns)))
            continue
        data = np.empty((count, columns))
        for i, (k, body) in enumerate(rows):
            fields = split_repeated(body, FIELD)
            if len(fields) != columns:
                _fail(path, k, f"{len(fields)} fields, {columns} expected")
            data[i] = _reals(path, k, fields)
        levels.append(Level(nstep, time, line, data))
    return levels


def _wrapped_values(path, rows, count, line, what):
    """`count` values written five per line from the first of `rows`."""
    need = -(-count // PER_LINE)
    if len(rows) < need:
        raise ToolError(
            f"{path}: the block at line {line} holds {len(rows)} lines of {what}, "
            f"{need} expected for {count} triangles; the file does not match the mesh"
        )
    widths = [FIELD * PER_LINE] * (need - 1) + [FIELD * (count - PER_LINE * (need - 1))]
    fast = _fast_values(rows[:need], widths)
    if fast is not None:
        return fast, rows[need:]
    values = []
    for k, body in rows[:need]:
        values.extend(_reals(path, k, split_repeated(body, FIELD)))
    if len(values) != count:
        raise ToolError(
            f"{path}: the block at line {line} holds {len(values)} {what}, the mesh has "
            f"{count} triangles; the file does not match the mesh"
        )
    return np.array(values), rows[need:]


def read_nodal_heads(path, n):
    """Unit 40: per level, an (N, 3) array of x, y and head."""
    return _node_blocks(path, n, 3, "node")


def read_nodal_velocities(path, n):
    """Unit 41: per level, an (N, 2) array of the nodal velocity."""
    return _node_blocks(path, n, 2, "node")


def read_element_heads(path, nt):
    """Unit 42: per level, an (NT, 1) array of element heads."""
    levels = []
    for line, nstep, time, rows in _split_blocks(path, _read_lines(path), "step"):
        values, rest = _wrapped_values(path, rows, nt, line, "element heads")
        if rest:
            _fail(path, rest[0][0], f"more lines than {nt} element heads need; the file does not match the mesh")
        levels.append(Level(nstep, time, line, values.reshape(nt, 1)))
    return levels


def read_element_velocities(path, nt):
    """Unit 51: per level, an (NT, 2) array of the element velocity."""
    levels = []
    for line, _nstep, time, rows in _split_blocks(path, _read_lines(path), "time"):
        vx, rest = _wrapped_values(path, rows, nt, line, "x velocities")
        vy, rest = _wrapped_values(path, rest, nt, line, "y velocities")
        if rest:
            _fail(path, rest[0][0],
                  f"more lines than 2 x {nt} element velocities need; the file does not match the mesh")
        levels.append(Level(None, time, line, np.column_stack([vx, vy])))
    return levels


# Per-step logs: (first column, end column, kind) of each value, 0-based.
BALANCE_LOG_COLUMNS = (
    ("nstep", 0, 6, "i"),
    ("deltat", 6, 18, "r"),
    ("time", 18, 30, "r"),
    ("iterations", 30, 41, "i"),
    ("abs_error", 41, 53, "r"),
    ("rel_error", 53, 65, "r"),
)
FLUX_LOG_COLUMNS = (
    ("nstep", 0, 6, "i"),
    ("deltat", 6, 17, "r"),
    ("time", 17, 28, "r"),
    ("dirichlet_flux", 39, 52, "r"),
    ("neumann_flux", 63, 76, "r"),
)
STEP_LOG_COLUMNS = (
    ("nstep", 25, 30, "i"),
    ("deltat", 43, 55, "r"),
    ("time", 67, 79, "r"),
)
BALANCE_LOG_HEADER = " NSTEP      DELTAT        TIME   LIN ITER"
FLUX_LOG_HEADER = " NSTEP   DELTAT      TIME  POT. FLUX"
STEP_LOG_MARK = "PASSO TEMPORALE N. "


def _log(path, columns, header=None, mark=None):
    """Columns of a per-step log as float arrays (NaN for asterisks)."""
    spans = [(a, b) for _, a, b, _ in columns]
    out = {name: [] for name, _, _, _ in columns}
    for k, text in enumerate(_read_lines(path), start=1):
        if not text.strip():
            continue
        if header is not None and text.startswith(header):
            continue
        if mark is not None and mark not in text:
            continue
        try:
            fields = split_columns(text, spans)
            for (name, _, _, kind), f in zip(columns, fields):
                v = parse_int(f) if kind == "i" else parse_real(f)
                out[name].append(math.nan if v is None else float(v))
        except FieldError as err:
            _fail(path, k, f"not a record of this log: {err}")
    return {name: np.array(v, dtype=float) for name, v in out.items()}


def read_balance_log(path):
    """Unit 21: nstep, deltat, time, iterations, abs_error, rel_error per step."""
    return _log(path, BALANCE_LOG_COLUMNS, header=BALANCE_LOG_HEADER)


def read_flux_log(path):
    """Unit 36: nstep, deltat, time, dirichlet_flux, neumann_flux (net) per step."""
    return _log(path, FLUX_LOG_COLUMNS, header=FLUX_LOG_HEADER)


def read_step_log(path):
    """Unit 4: nstep, deltat, time per step (other lines are passed over)."""
    return _log(path, STEP_LOG_COLUMNS, mark=STEP_LOG_MARK)


# The flux table of the listing (unit 6): per step, the sums of the positive
# and of the other Dirichlet fluxes and Neumann values, each 2X,1P,E15.6
# after " CURR FLUX".
FLUX_TABLE_MARK = " CURR FLUX"
FLUX_TABLE_COLUMNS = ("dirichlet_inflow", "dirichlet_outflow", "neumann_inflow", "neumann_outflow")


def read_flux_table(path):
    """Unit 6: the current inflow and outflow sums of every step's flux table."""
    spans = [(12 + 17 * k, 27 + 17 * k) for k in range(4)]
    out = {name: [] for name in FLUX_TABLE_COLUMNS}
    extension_table = False  # the extension's table has rows of the same names
    for k, text in enumerate(_read_lines(path), start=1):
        if text.startswith("  EXTENSION INFLOWS AND OUTFLOWS") or text.startswith("  BOUNDARY CONDITION INFLOWS"):
            extension_table = text.startswith("  EXTENSION")
        if not text.startswith(FLUX_TABLE_MARK) or extension_table:
            continue
        try:
            for name, f in zip(FLUX_TABLE_COLUMNS, split_columns(text, spans)):
                out[name].append(parse_real(f))
        except FieldError as err:
            _fail(path, k, f"not a flux-table record: {err}")
    return {name: np.array(v, dtype=float) for name, v in out.items()}


# The listing's balance line of each step, under its title line, and the step
# header it belongs to (the same fields as the step log's record).
LISTING_BALANCE_TITLE = "  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%"
LISTING_BALANCE_COLUMNS = (
    ("inflow_volume", 1, 13, "r"),
    ("outflow_volume", 15, 27, "r"),
    ("storage_change", 29, 41, "r"),
    ("abs_error", 48, 60, "r"),
    ("rel_error", 68, 80, "r"),
)


def read_listing_balance(path):
    """Unit 6: per step, nstep, deltat, time and the balance line's volumes.

    inflow_volume and outflow_volume are the step's boundary volumes in and out
    (out negative), storage_change the volume taken into storage (negative when
    storage releases water), abs_error their sum minus the storage change and
    rel_error its percentage of the inflow, as the listing prints them.
    """
    names = [c[0] for c in STEP_LOG_COLUMNS] + [c[0] for c in LISTING_BALANCE_COLUMNS]
    out = {name: [] for name in names}
    step = None
    lines = _read_lines(path)
    k = 0
    while k < len(lines):
        text = lines[k].rstrip("\r")
        k += 1
        try:
            if STEP_LOG_MARK in text and text.startswith(" " * 6 + STEP_LOG_MARK):
                fields = split_columns(text, [(a, b) for _, a, b, _ in STEP_LOG_COLUMNS])
                step = [parse_int(fields[0]), parse_real(fields[1]), parse_real(fields[2])]
            elif text.rstrip() == LISTING_BALANCE_TITLE and k < len(lines):
                fields = split_columns(lines[k], [(a, b) for _, a, b, _ in LISTING_BALANCE_COLUMNS])
                values = [parse_real(f) for f in fields]
                k += 1
                head = step if step is not None else [None, math.nan, math.nan]
                for name, v in zip(names, head + values):
                    out[name].append(math.nan if v is None else float(v))
                step = None
        except FieldError as err:
            _fail(path, k, f"not a record of the listing: {err}")
    return {name: np.array(v, dtype=float) for name, v in out.items()}


def percent_discrepancy(balance):
    """Per step and over the run, 100 (IN - OUT) / ((IN + OUT) / 2) from the
    listing's balance volumes.

    IN is the boundary inflow plus the water released from storage, OUT the
    boundary outflow plus the water taken into storage, both as positive
    volumes; IN - OUT is then the listing's absolute error, taken as printed.
    Returns (inflow, outflow, per-step percent, whole-run percent); a step with
    nothing in or out gives NaN.
    """
    storage = balance["storage_change"]
    inflow = balance["inflow_volume"] + np.maximum(-storage, 0.0)
    outflow = -balance["outflow_volume"] + np.maximum(storage, 0.0)
    error = balance["abs_error"]
    with np.errstate(divide="ignore", invalid="ignore"):
        per_step = np.where(inflow + outflow > 0, 100.0 * error / ((inflow + outflow) / 2.0), np.nan)
    total = float(np.sum(inflow) + np.sum(outflow))
    whole = 100.0 * float(np.sum(error)) / (total / 2.0) if total > 0 else math.nan
    return inflow, outflow, per_step, whole
