"""Result files and per-step logs written by a run.

Detailed output (units 40, 41, 42, 51) comes in blocks, one per time level,
each starting with a header line; the values follow in node or triangle order
in 15-column fields. They are read in blocks (open_nodal_heads and its
siblings: the header lines located first, a level's fields converted together
when it is asked for), line by line when a file has another shape. The logs
(units 21, 36, 4) hold one fixed-column record per step. A field of asterisks
(a value too wide for it) reads as NaN.
"""

import math
import os
import threading
import weakref
from dataclasses import dataclass
from typing import Callable, Optional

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


def _line_element_heads(path, nt):
    """Unit 42 read line by line."""
    levels = []
    for line, nstep, time, rows in _split_blocks(path, _read_lines(path), "step"):
        values, rest = _wrapped_values(path, rows, nt, line, "element heads")
        if rest:
            _fail(path, rest[0][0], f"more lines than {nt} element heads need; the file does not match the mesh")
        levels.append(Level(nstep, time, line, values.reshape(nt, 1)))
    return levels


def _line_element_velocities(path, nt):
    """Unit 51 read line by line."""
    levels = []
    for line, _nstep, time, rows in _split_blocks(path, _read_lines(path), "time"):
        vx, rest = _wrapped_values(path, rows, nt, line, "x velocities")
        vy, rest = _wrapped_values(path, rest, nt, line, "y velocities")
        if rest:
            _fail(path, rest[0][0],
                  f"more lines than 2 x {nt} element velocities need; the file does not match the mesh")
        levels.append(Level(None, time, line, np.column_stack([vx, vy])))
    return levels


# The bulk reading. A file as the simulator writes it has blocks of one size:
# the header line and the value lines each of their fixed width. The headers
# are read first at those offsets; a level's values are read when asked for,
# as one block of bytes whose fields are converted in arrays. A file of any
# other shape (blank lines, CR LF line ends, a record cut short) or with a
# field these arrays do not convert is read line by line instead, which also
# names the line of an error: both readings give the same doubles.

_MANTISSA_COLUMNS = [3, 5, 6, 7, 8, 9, 10]  # the digits of " -d.ddddddE+xx", 1P,E15.6
_DIGIT_COLUMNS = _MANTISSA_COLUMNS + [13, 14]
_MANTISSA_WEIGHTS = np.array([1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0])
_POW10 = np.array([float(f"1e{k}") for k in range(23)])  # the powers of ten that are doubles exactly
_OTHER_TEXT = frozenset(" 0123456789.+-EeDd*NaInfity")  # the text a field of another shape may hold
_STEP_HEADER = STEP_HEADER_TEXT.encode("ascii")
_TIME_HEADER = TIME_HEADER_TEXT.encode("ascii")


class _Irregular(ValueError):
    """The file, or one of its fields, needs the line-by-line reading."""


def _other_field(raw: np.ndarray) -> float:
    """A field not of the 1P,E15.6 shape (asterisks, a three-digit exponent,
    NaN, an exponent beyond the powers of ten held exactly) read as the line
    by line reading reads it."""
    text = raw.tobytes().decode("latin-1")
    if not set(text) <= _OTHER_TEXT:
        raise _Irregular(text)
    try:
        return parse_real(text)
    except FieldError:
        raise _Irregular(text) from None


def _convert_chunk(f: np.ndarray, out: np.ndarray) -> None:
    """The doubles of the (m, 15) bytes of m fields into `out`.

    A field " -d.ddddddE+xx" is the integer of its seven digits times a power
    of ten: with the power held exactly as a double (|exponent - 6| <= 22),
    one multiplication or division rounds the exact value once, which is the
    correctly rounded double of the text, as float() gives it. Any other
    field goes to the reading of its text.
    """
    d = f - np.uint8(48)  # a digit becomes 0..9, any other byte more (uint8 wraps)
    ok = (f[:, 0] == 32) & (f[:, 1] == 32) & ((f[:, 2] == 32) | (f[:, 2] == 45)) & (f[:, 4] == 46)
    ok &= (f[:, 11] == 69) & ((f[:, 12] == 43) | (f[:, 12] == 45))
    ok &= (d[:, _DIGIT_COLUMNS] <= 9).all(axis=1)
    e = d[:, 13].astype(np.int64) * 10 + d[:, 14]
    e = np.where(f[:, 12] == 45, -e, e) - 6
    ok &= np.abs(e) <= 22
    mantissa = d[:, _MANTISSA_COLUMNS] @ _MANTISSA_WEIGHTS  # whole numbers below 10**7: exact
    power = _POW10[np.minimum(np.abs(e), 22)]
    value = np.where(e >= 0, mantissa * power, mantissa / power)
    np.copyto(out, np.where(f[:, 2] == 45, -value, value))
    for i in np.flatnonzero(~ok):
        out[i] = _other_field(f[i])


# The lines of a block are converted a few thousand at a time, all their
# fields together, by whole-array operations on the bytes. XOR with the line
# as the fields "   0.000000E+00" and the newline would be leaves each digit
# its value and zero wherever the text is that of the template. Lines with a
# byte beyond what its column may hold (a digit above 9, a fixed character
# changed, a sign byte far from both its signs) go to _convert_chunk whole,
# as do those that end with a NaN below. The seven digits are read as one
# 64-bit word at the first digit, the "." squeezed out, and combined in three
# multiplications (two digits, four, eight at a time): the integer, exact in a
# double. The exponent's sign and two digits, read as one 32-bit word, index
# the power of ten to multiply by and the one to divide by, so that the
# integer is rounded once, as _convert_chunk rounds it; both are NaN where the
# power is not held exactly or the sign is neither "+" nor "-". The sign
# before the digits indexes +1, -1 and NaN.

_ROWS = 4096  # lines converted at a time
_TEMPLATE = np.frombuffer(b"   0.000000E+00", dtype=np.uint8)
_TEMPLATE_SPAN = np.frombuffer(bytes([0, 0, 13, 9, 0, 9, 9, 9, 9, 9, 9, 0, 6, 9, 9]), dtype=np.uint8)
_SIGNS = np.full(256, np.nan)  # by the sign byte XOR blank: blank, "-"
_SIGNS[0], _SIGNS[ord("-") ^ ord(" ")] = 1.0, -1.0
_EXP_SIGN = ord("-") ^ ord("+")  # the exponent's sign XOR "+"


def _power_tables():
    """(multiply, divide) by the exponent's sign XOR "+" + 256 x its first digit + 4096 x its second."""
    multiply, divide = np.full(10 * 4096, np.nan), np.full(10 * 4096, np.nan)
    for sign, x in ((1, 0), (-1, _EXP_SIGN)):
        for a in range(10):
            for b in range(10):
                e = sign * (10 * a + b) - 6
                if abs(e) <= 22:
                    k = x + 256 * a + 4096 * b
                    multiply[k], divide[k] = (_POW10[e], 1.0) if e >= 0 else (1.0, _POW10[-e])
    return multiply, divide


_MULTIPLY, _DIVIDE = _power_tables()
_U64 = np.uint64


class _RowForm:
    """The conversion of the fields `columns` of up to `rows` lines of `per_line` fields, with its work arrays."""

    def __init__(self, per_line: int, columns: range, rows: int):
        width = FIELD * per_line + 1
        row = np.concatenate([np.tile(_TEMPLATE, per_line), [10]]).astype(np.uint8)
        span = np.concatenate([np.tile(_TEMPLATE_SPAN, per_line), [0]]).astype(np.uint8)
        count = len(columns)
        self.width, self.first, self.count, self.rows = width, FIELD * columns.start, count, rows
        self.template = np.tile(row, (rows, 1))
        self.span = np.tile(span, (rows, 1))
        self.x = np.empty((rows, width), dtype=np.uint8)
        self.beyond = np.empty((rows, width), dtype=bool)
        self.word = np.empty((rows, count), dtype=np.uint64)
        self.part = np.empty((rows, count), dtype=np.uint64)
        self.exponent = np.empty((rows, count), dtype=np.uint32)
        self.value = np.empty((rows, count))
        self.factor = np.empty((rows, count))

    def _fields(self, n: int, offset: int, dtype) -> np.ndarray:
        """The words of `dtype` at `offset` in each converted field of the first n rows of x."""
        return np.ndarray((n, self.count), dtype=dtype, buffer=self.x, offset=self.first + offset,
                          strides=(self.width, FIELD))

    def convert(self, lines: np.ndarray, out: np.ndarray) -> bool:
        """The fields of (n <= rows, width) bytes into `out` (n x count, in line
        order); False, `out` undefined, when a line is not of the template."""
        n = len(lines)
        x = np.bitwise_xor(lines, self.template[:n], out=self.x[:n])
        if np.greater(x, self.span[:n], out=self.beyond[:n]).any():
            return False
        z, t = self.word[:n], self.part[:n]
        np.copyto(z, self._fields(n, 3, "<u8"))  # d0 0 d1 d2 d3 d4 d5 d6, the "." gone to 0
        np.bitwise_and(z, _U64(0xFF), out=t)
        t *= _U64(255)
        z += t  # d0 d0 d1 ... d6 - d0 + 256 d0: 0 d0 d1 ... d6, an eight-digit number
        np.right_shift(z, _U64(8), out=t)
        z *= _U64(10)
        z += t  # pairs of digits, in bytes 0, 2, 4, 6
        np.right_shift(z, _U64(16), out=t)
        t &= _U64(0x000000FF000000FF)
        t *= _U64(1 + (10000 << 32))
        z &= _U64(0x000000FF000000FF)
        z *= _U64(100 + (1000000 << 32))
        z += t
        z >>= _U64(32)  # the seven digits as an integer
        value, factor = self.value[:n], self.factor[:n]
        np.copyto(value, z)
        e = self.exponent[:n]
        np.copyto(e, self._fields(n, 12, "<u4"))  # sign, digit, digit, the next field's blank or the newline
        k = e.astype(np.intp)
        k -= (k >> 16) * (65536 - 4096)
        np.take(_MULTIPLY, k, out=factor, mode="clip")
        value *= factor
        np.take(_DIVIDE, k, out=factor, mode="clip")
        value /= factor
        np.take(_SIGNS, self._fields(n, 2, "u1"), out=factor, mode="clip")
        dest = out.reshape(n, self.count)
        np.multiply(value, factor, out=dest)
        return not np.isnan(dest).any()


_FORMS = threading.local()  # each thread's _RowForm of each shape, for their work arrays


def _convert_rows(lines: np.ndarray, per_line: int, columns: range) -> np.ndarray:
    """The values of the fields `columns` of (count, 15 per_line + 1) bytes of
    lines of `per_line` fields, in line order."""
    forms = _FORMS.__dict__.setdefault("forms", {})
    form = forms.get((per_line, columns))
    if form is None or form.rows < min(len(lines), _ROWS):  # the lines a file's last line leaves, or more
        form = forms[(per_line, columns)] = _RowForm(per_line, columns, min(len(lines), _ROWS))
    out = np.empty(len(lines) * len(columns))
    step = len(columns)
    for a in range(0, len(lines), _ROWS):
        part = lines[a:a + _ROWS]
        dest = out[a * step:(a + len(part)) * step]
        if not form.convert(part, dest):
            _convert_chunk(np.ascontiguousarray(part[:, FIELD * columns.start:FIELD * columns.stop]).reshape(-1, FIELD),
                           dest)
    return out


def _convert_lines(lines: np.ndarray, width: int) -> np.ndarray:
    """The values of (count, width + 1) bytes of lines of width // 15 fields,
    each line ended by its newline, in line order."""
    if len(lines) and not np.all(lines[:, width] == 10):
        raise _Irregular("a line of another width")
    return _convert_rows(lines, width // FIELD, range(width // FIELD))


@dataclass(frozen=True)
class _Layout:
    """The shape of one kind of result file: the header line and, per block,
    its runs of values, each written `per_line` to a line from a new line."""

    header: str  # "step" (I6,1P,E12.4 then the text) or "time" (1P,E15.6 then the text)
    runs: tuple  # (values, per_line) of each run of a block
    shape: tuple  # the shape of a level's array, (rows, columns): the runs side by side when more than one

    @property
    def header_bytes(self) -> int:
        return 36 if self.header == "step" else 27

    def run_bytes(self, values: int, per_line: int) -> int:
        full, rest = divmod(values, per_line)
        return full * (FIELD * per_line + 1) + (FIELD * rest + 1 if rest else 0)

    @property
    def block_bytes(self) -> int:
        return self.header_bytes + sum(self.run_bytes(v, p) for v, p in self.runs)

    @property
    def block_lines(self) -> int:
        return 1 + sum(-(-v // p) for v, p in self.runs)

    def parse_header(self, raw: bytes) -> tuple:
        """(nstep, time) of a header line, newline included."""
        if raw[-1:] != b"\n":
            raise _Irregular("header")
        try:
            if self.header == "step":
                if raw[18:35] != _STEP_HEADER:
                    raise _Irregular("header")
                text = raw[:18].decode("ascii")
                return parse_int(text[0:6]), parse_real(text[6:18])
            if raw[15:26] != _TIME_HEADER:
                raise _Irregular("header")
            return None, parse_real(raw[:15].decode("ascii"))
        except (FieldError, UnicodeDecodeError):
            raise _Irregular("header") from None

    def values(self, block: np.ndarray) -> np.ndarray:
        """The array of a level from the bytes of its value lines."""
        parts, at = [], 0
        for values, per_line in self.runs:
            full, rest = divmod(values, per_line)
            width = FIELD * per_line
            end = at + full * (width + 1)
            head = _convert_lines(block[at:end].reshape(full, width + 1), width)
            at = end
            if rest:
                end = at + FIELD * rest + 1
                head = np.concatenate([head, _convert_lines(block[at:end].reshape(1, -1), FIELD * rest)])
                at = end
            parts.append(head)
        if len(parts) == 1:
            return parts[0].reshape(self.shape)
        return np.column_stack(parts)


class _Block(threading.local):
    """The array each thread reads the blocks of every result file into, and
    the (file, level) whose bytes it holds. The files that read into the array
    keep it; the thread's reference does not, so that it goes with them."""

    def __init__(self):
        self.bytes = lambda: None  # a weak reference to the array
        self.holds = None


_BLOCK = _Block()


class LazyLevel:
    """One time level of a result file whose values are read from the file
    each time `data` is asked for (none is kept); `check`, when given, is
    called with the level each time. A check that reads only the columns
    `check_columns` of the level lets column() pass over it."""

    def __init__(self, source: "ResultFile", index: int, check: Optional[Callable] = None,
                 check_columns: Optional[range] = None):
        self.source = source
        self.index = index
        self.nstep, self.time, self.line = source.headers[index]
        self.check = check
        self.check_columns = check_columns

    def column(self, column: int) -> np.ndarray:
        """One column (from 0) of the level, read now, the others left
        unconverted where the file allows. With a check, the level passes it
        without conversion when its checked columns are byte for byte those of
        a level that passed; otherwise the level is read whole and checked."""
        source = self.source
        columns = self.check_columns
        if source.regular and len(source._layout.runs) == 1 and (self.check is None or columns is not None):
            try:
                if self.check is None or source.same_columns(self.index, columns):
                    return source.column(self.index, column)
            except (_Irregular, OSError):
                pass
        data = self.data
        if self.check is not None and columns is not None and source.regular:
            try:
                source.keep_columns(self.index, columns)
            except (_Irregular, OSError):
                pass
        return data[:, column]

    @property
    def data(self) -> np.ndarray:
        """The values of the level, read now."""
        level = self.source.level(self.index)
        if self.check is not None:
            self.check(level)
        return level.data


class ResultFile:
    """The levels of one result file, located by their header lines; a level's
    values are converted when it is asked for."""

    def __init__(self, path, layout: _Layout, line_reader: Callable):
        self.path = path
        self._layout = layout
        self._line_reader = line_reader
        self._by_line = None  # the levels of the line-by-line reading, once it is needed
        self._kept = None  # (columns, their bytes) of a level, for same_columns
        self._token = object()  # this file, for the thread's block array
        self._array = None  # the thread's block array, kept while this file is
        try:
            self.headers = self._index()
        except (_Irregular, OSError):
            self._read_by_line()

    def _read_by_line(self):
        self._by_line = self._line_reader(self.path)
        self.headers = [(lev.nstep, lev.time, lev.line) for lev in self._by_line]

    @property
    def regular(self) -> bool:
        """True while the file is read in blocks (no line has needed the line-by-line reading)."""
        return self._by_line is None

    def _index(self) -> list:
        layout = self._layout
        stride = layout.block_bytes
        with open(self.path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            if size % stride:
                raise _Irregular("size")
            headers = []
            for k in range(size // stride):
                f.seek(k * stride)
                nstep, time = layout.parse_header(f.read(layout.header_bytes))
                headers.append((nstep, time, 1 + k * layout.block_lines))
        return headers

    def __len__(self) -> int:
        return len(self.headers)

    def _block_bytes(self, k: int) -> np.ndarray:
        """The bytes of the value lines of level k, in the thread's block array;
        they stay at hand until a block of another level or file is read."""
        shared = _BLOCK
        layout = self._layout
        size = layout.block_bytes - layout.header_bytes
        array = shared.bytes()
        if array is not None and shared.holds == (self._token, k):
            return array[:size]
        shared.holds = None
        if array is None or len(array) < size:
            array = np.empty(size, dtype=np.uint8)
            shared.bytes = weakref.ref(array)
        self._array = array
        block = array[:size]
        with open(self.path, "rb", buffering=0) as f:
            f.seek(k * layout.block_bytes + layout.header_bytes)
            got = 0
            while got < size:
                more = f.readinto(block[got:])
                if not more:
                    break
                got += more
        if got != size:
            raise _Irregular("the file changed")
        shared.holds = (self._token, k)
        return block

    def level(self, k: int) -> Level:
        """Level k (from 0) with its values."""
        if self._by_line is None:
            try:
                nstep, time, line = self.headers[k]
                data = self._layout.values(self._block_bytes(k))
                _BLOCK.holds = None  # read again when asked for again
                return Level(nstep, time, line, data)
            except (_Irregular, OSError):
                self._read_by_line()
        return self._by_line[k]

    def levels(self) -> list:
        """Every level with its values."""
        return [self.level(k) for k in range(len(self))]

    def lazy_levels(self, check: Optional[Callable] = None, check_columns: Optional[range] = None) -> list:
        """Every level, its values read from the file each time they are asked for
        (LazyLevel: `check` called on each, reading only `check_columns` when given)."""
        return [LazyLevel(self, k, check, check_columns) for k in range(len(self))]

    def column(self, k: int, column: int, nodes=slice(None)) -> np.ndarray:
        """The values of one column (from 0) of level k, of the given rows
        (from 0), converted alone; the block stays at hand for the next call
        on the same level. Only for a file of one run of values per block
        (units 40 and 41) read in blocks."""
        values, per_line = self._layout.runs[0]
        width = FIELD * per_line
        lines = self._block_bytes(k)[:(values // per_line) * (width + 1)].reshape(-1, width + 1)
        picked = lines[nodes]
        if picked.ndim == 1:
            picked = picked[None, :]
        if len(picked) and not np.all(picked[:, width] == 10):
            raise _Irregular("a line of another width")
        return _convert_rows(picked, per_line, range(column, column + 1))

    def same_columns(self, k: int, columns: range) -> bool:
        """True when the fields of `columns` of level k are, byte for byte, those
        kept by keep_columns. Only for a file as column() reads it."""
        if self._kept is None or self._kept[0] != columns:
            return False
        return bool(np.array_equal(self._column_bytes(k, columns), self._kept[1]))

    def keep_columns(self, k: int, columns: range) -> None:
        """Keep the bytes of the fields of `columns` of level k, for same_columns."""
        self._kept = (columns, self._column_bytes(k, columns).copy())

    def _column_bytes(self, k: int, columns: range) -> np.ndarray:
        values, per_line = self._layout.runs[0]
        lines = self._block_bytes(k)[:(values // per_line) * (FIELD * per_line + 1)]
        return lines.reshape(-1, FIELD * per_line + 1)[:, FIELD * columns.start:FIELD * columns.stop]


def _node_layout(count: int, columns: int) -> _Layout:
    return _Layout("step", ((count * columns, columns),), (count, columns))


def open_nodal_heads(path, n: int) -> ResultFile:
    """Unit 40, its levels located: each an (N, 3) array of x, y and head."""
    return ResultFile(path, _node_layout(n, 3), lambda p: _line_node_blocks(p, n, 3, "node"))


def open_nodal_velocities(path, n: int) -> ResultFile:
    """Unit 41, its levels located: each an (N, 2) array of the nodal velocity."""
    return ResultFile(path, _node_layout(n, 2), lambda p: _line_node_blocks(p, n, 2, "node"))


def open_element_heads(path, nt: int) -> ResultFile:
    """Unit 42, its levels located: each an (NT, 1) array of element heads."""
    return ResultFile(path, _Layout("step", ((nt, PER_LINE),), (nt, 1)), lambda p: _line_element_heads(p, nt))


def open_element_velocities(path, nt: int) -> ResultFile:
    """Unit 51, its levels located: each an (NT, 2) array of the element velocity."""
    return ResultFile(path, _Layout("time", ((nt, PER_LINE), (nt, PER_LINE)), (nt, 2)),
                      lambda p: _line_element_velocities(p, nt))


def read_nodal_heads(path, n):
    """Unit 40: per level, an (N, 3) array of x, y and head."""
    return open_nodal_heads(path, n).levels()


def read_nodal_velocities(path, n):
    """Unit 41: per level, an (N, 2) array of the nodal velocity."""
    return open_nodal_velocities(path, n).levels()


def read_element_heads(path, nt):
    """Unit 42: per level, an (NT, 1) array of element heads."""
    return open_element_heads(path, nt).levels()


def read_element_velocities(path, nt):
    """Unit 51: per level, an (NT, 2) array of the element velocity."""
    return open_element_velocities(path, nt).levels()


@dataclass
class NodeTable:
    """The levels of unit 40 or 41 read in blocks: the step and time of each
    level, and its fields converted where they are asked for."""

    nstep: list  # per level
    time: list  # per level
    columns: int
    file: ResultFile

    def column(self, level: int, column: int, nodes=slice(None)) -> np.ndarray:
        """The values of one column (0-based) at one level, of the given nodes (0-based)."""
        return self.file.column(level, column, nodes)

    def levels(self) -> list:
        """Every level with all its values, as the line-by-line reading gives them."""
        return self.file.levels()


def read_node_table(path, count: int, columns: int) -> Optional[NodeTable]:
    """The levels of a unit-40 or unit-41 file when every block has its fixed
    width (the header 35 columns, each node 15 per field); None otherwise (or
    when the file cannot be read), for the line-by-line reading. The fields
    are converted when asked for: one that is not a number raises ValueError."""
    def refuse(_path):
        raise _Irregular("not in blocks")

    try:
        file = ResultFile(path, _node_layout(count, columns), refuse)
    except _Irregular:
        return None
    return NodeTable(nstep=[h[0] for h in file.headers], time=[h[1] for h in file.headers], columns=columns,
                     file=file)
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
