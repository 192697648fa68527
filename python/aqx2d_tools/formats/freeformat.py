"""The free-format reads of the model input files, exactly as the simulator reads them.

A file is a sequence of records (lines; a carriage return before the line
end belongs to the line end, a byte-order mark at the start is no part of the
text, a last line without its end is still a line). Every read begins at the
start of the next record and takes its values in order:

- values are separated by a comma, by blanks (spaces and tabs) or by the end
  of a record; blanks and record ends around a comma belong to the separator,
  and a read that still needs values goes on over the following records;
- a comma after a value is that value's separator, and so is a comma after
  the end of an empty record that began the read (the record end and the
  comma are one separator); any other comma stands for a null value, which
  leaves its variable unchanged, and ``r*`` supplies r null values;
- ``r*value`` supplies the value r times (r a positive integer without sign);
- a slash ends the read at once, leaving the variables not yet filled;
- an integer is an optionally signed string of digits in 32-bit range, a real
  an optionally signed number with or without a decimal point and with an
  optional exponent after ``E`` or ``D``, finite once converted;
- when the read has its values, the rest of its last record is skipped, so a
  note may follow the values; a read of no values still takes one record.

A value that is not a number of its kind, or an end of file inside a read,
is refused with the file, the line, what was expected and what was found.
"""

from __future__ import annotations

import math
import re
from typing import List, Optional, Sequence, Union

import numpy as np

from ..errors import ToolError

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

_INT_TEXT = re.compile(r"[+-]?[0-9]+")
_REAL_TEXT = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][+-]?[0-9]+)?")
# A value given plainly or as r*value (r a positive integer without sign).
_RUN_TEXT = re.compile(r"(?:([0-9]+)\*)?([^*]+)")
_BLANK_SEPARATED = re.compile(r"[^ \t]+")  # blanks are spaces and tabs, nothing else
# One item of a record from a position: blanks, then a comma, a slash or a token.
_ITEM = re.compile(r"[ \t]*(?:(,)|(/)|([^ \t,/]+))")
# Characters outside every plain blank-separated integer or real.
_NOT_PLAIN_INT = re.compile(r"[^0-9+\- \t\n]")
_NOT_PLAIN_REAL = re.compile(r"[^0-9+\-.eEdD \t\n]")
_BOM = "\xef\xbb\xbf"  # the UTF-8 byte-order mark, read as Latin-1
_QUICK_FROM = 16  # reads of this many values or more try the whole-block way first

SHOWN_LIMIT = 120


def shown(text: str) -> str:
    """The text of an offending value in a message: carriage returns left out,
    cut after 120 characters, bytes that do not print as \\xNN."""
    kept = text.replace("\r", "")
    if len(kept) > SHOWN_LIMIT:
        kept = kept[:SHOWN_LIMIT] + "..."
    return "".join(c if " " <= c < "\x7f" else f"\\x{ord(c):02X}" for c in kept)


def _int_value(token: str) -> Optional[int]:
    """The integer of a token, None when it is not one (in form or in range)."""
    if _INT_TEXT.fullmatch(token):
        v = int(token)
        if INT32_MIN <= v <= INT32_MAX:
            return v
    return None


def _real_value(token: str) -> Optional[float]:
    """The real of a token, None when it is not one (in form, or not finite)."""
    if _REAL_TEXT.fullmatch(token):
        v = float(token.replace("D", "E").replace("d", "E"))
        if math.isfinite(v):
            return v
    return None


class FreeFormatReader:
    """Reads one model input file read by read, as the simulator does.

    ``name`` is the file's role in messages (``mesh file (unit 8)``). The
    position is the number of the record where the next read starts
    (``next_line``, from 0); copies of a reader read on independently.
    """

    def __init__(self, path, name: Optional[str] = None, text: Optional[str] = None):
        self.path = str(path)
        self.name = name or "file"
        if text is None:
            text = _read_text(self.path, self.name)
        if text.startswith(_BOM):
            text = text[len(_BOM):]
        if text and not text.endswith("\n"):
            text += "\n"  # a last line without its end
        if "\r" in text:
            text = text.replace("\r\n", "\n")  # one carriage return before a line end belongs to it
        self.text = text
        codes = np.frombuffer(text.encode("latin-1"), dtype=np.uint8)
        ends = np.flatnonzero(codes == 10)
        self._line_end = ends  # offset of the line feed of each line
        self._line_start = np.concatenate([[0], ends[:-1] + 1]).astype(np.int64) if len(ends) else ends
        self._codes = codes
        self._tokens = None  # (starts, ends) of the blank-separated tokens, made on the first long read
        self.next_line = 0

    # -- position -----------------------------------------------------------

    @property
    def line_count(self) -> int:
        """The number of records of the file."""
        return len(self._line_end)

    def at_end(self) -> bool:
        """True when no record is left for a read."""
        return self.next_line >= self.line_count

    def rest(self) -> str:
        """The text from the record where the next read starts to the end."""
        if self.at_end():
            return ""
        return self.text[int(self._line_start[self.next_line]):]

    def _line(self, k: int) -> str:
        return self.text[int(self._line_start[k]):int(self._line_end[k])]

    def _where(self, line_index: int) -> str:
        if line_index < 0:
            return f"{self.name} {self.path}"
        return f"{self.name} {self.path}, line {line_index + 1}"

    # -- reads ----------------------------------------------------------------

    def read(self, kinds: str, what: str = "values", start: Optional[Sequence] = None,
             end_ok: bool = False) -> Optional[list]:
        """One read of len(kinds) values; kinds is a string of 'i' and 'r'.

        Returns the list of values; a variable that a null value or a slash
        left unset keeps its entry of ``start`` (None without it). With
        ``end_ok``, an end of file met before anything of the read returns
        None (the end of a boundary series). Raises ToolError on a value that
        is not a number of its kind and at an end of file inside the read.
        """
        values = list(start) if start is not None else [None] * len(kinds)
        return self._read_items(kinds, values, what, end_ok)

    def read_array(self, count: int, kind: str, what: str = "values",
                   start: Optional[np.ndarray] = None) -> np.ndarray:
        """One read of ``count`` integers (kind 'i') or reals ('r') as an array.

        A variable left unset by a null value or a slash keeps its entry of
        ``start`` (zeros without it), as the simulator's storage does.
        """
        dtype = np.int64 if kind == "i" else np.float64
        if count >= _QUICK_FROM:
            quick = self._quick(count, kind)
            if quick is not None:
                return quick
        first = np.zeros(count, dtype=dtype) if start is None else np.asarray(start, dtype=dtype)
        values = self._read_items(kind * count, first.tolist(), what, False)
        return np.array(values, dtype=dtype)

    def read_block(self, count: int, what: str = "values", start: Optional[np.ndarray] = None) -> np.ndarray:
        """One read of ``count`` reals as a block: their array, or an array of
        one value when the read is a single ``count*value``. ``start`` (a
        block) gives the entries a null value or a slash leaves unchanged."""
        if count >= _QUICK_FROM:
            quick = self._quick(count, "r")
            if quick is not None:
                return quick
        runs = self._quick_runs(count)
        if runs is not None:
            repeats, values = runs
            return values if len(values) == 1 and count > 1 else np.repeat(values, repeats)
        first = None if start is None else np.broadcast_to(np.asarray(start, dtype=np.float64), (count,)).copy()
        return self.read_array(count, "r", what, start=first)

    def _quick_runs(self, count: int) -> Optional[tuple]:
        """A read of reals given plainly or as ``r*value`` only (no null value,
        comma or slash) as (repeat counts, values), or None when it holds
        anything else (the item-by-item way then reads it)."""
        repeats, values = [], []
        taken, line = 0, self.next_line
        while taken < count and line < self.line_count:
            text = self.text[int(self._line_start[line]):int(self._line_end[line])]
            line += 1
            for token in _BLANK_SEPARATED.findall(text):
                m = _RUN_TEXT.fullmatch(token)
                if m is None:
                    return None
                r = int(m.group(1)) if m.group(1) is not None else 1
                v = _real_value(m.group(2))
                if r < 1 or v is None:
                    return None
                r = min(r, count - taken)
                repeats.append(r)
                values.append(v)
                taken += r
                if taken == count:
                    break  # the rest of the record is skipped
        if taken < count:
            return None
        self.next_line = line
        return np.array(repeats, dtype=np.int64), np.array(values, dtype=np.float64)

    def read_ints(self, count: int, what: str = "integers") -> List[int]:
        """One read of ``count`` integers that must all be set."""
        return self._complete(self.read("i" * count, what), what)

    def read_reals(self, count: int, what: str = "reals") -> List[float]:
        """One read of ``count`` reals that must all be set."""
        return self._complete(self.read("r" * count, what), what)

    def _complete(self, values, what):
        if any(v is None for v in values):
            k = values.index(None)
            raise ToolError(f"{self._where(self.next_line - 1)}: value {k + 1} of {what} is missing")
        return values

    # -- the two ways of reading ---------------------------------------------

    def _quick(self, count: int, kind: str) -> Optional[np.ndarray]:
        """A read of plain blank-separated values as one block, or None when the
        block holds anything else (the item-by-item way then reads it)."""
        if self.at_end():
            return None
        if self._tokens is None:
            c = self._codes
            sep = (c == 32) | (c == 9) | (c == 10)
            before = np.concatenate([[True], sep[:-1]])
            after = np.concatenate([sep[1:], [True]])
            self._tokens = (np.flatnonzero(~sep & before), np.flatnonzero(~sep & after) + 1)
        starts, ends = self._tokens
        offset = int(self._line_start[self.next_line])
        first = int(np.searchsorted(starts, offset))
        if first + count > len(starts):
            return None
        stop = int(ends[first + count - 1])
        chunk = self.text[offset:stop]
        if (_NOT_PLAIN_INT if kind == "i" else _NOT_PLAIN_REAL).search(chunk):
            return None
        tokens = chunk.split()
        try:
            if kind == "i":
                values = np.array(tokens, dtype=np.int64)
                if len(values) and (values.min() < INT32_MIN or values.max() > INT32_MAX):
                    return None
            else:
                if "D" in chunk or "d" in chunk:
                    tokens = chunk.replace("D", "E").replace("d", "E").split()
                values = np.array(tokens, dtype=np.float64)
                if not np.all(np.isfinite(values)):
                    return None
        except (ValueError, OverflowError):
            return None
        if len(values) != count:
            return None
        self.next_line = int(np.searchsorted(self._line_end, stop - 1)) + 1
        return values

    def begin(self, what: str = "values", end_ok: bool = False, count: Optional[int] = None) -> "FreeFormatRead":
        """Start one read whose values are taken one by one (``next``) and
        which ends with ``finish``; for reads whose length depends on a value
        read within them. ``count``, when known, goes into messages."""
        return FreeFormatRead(self, what, end_ok, count)

    def _read_items(self, kinds: str, values: list, what: str, end_ok: bool) -> Optional[list]:
        rd = FreeFormatRead(self, what, end_ok, len(kinds))
        for k, kind in enumerate(kinds):
            values[k] = rd.next(kind, values[k])
        return values if rd.finish() else None

    def _convert(self, token: str, kind: str, whole: str, line_index: int, what: str):
        if kind == "i":
            v = _int_value(token)
            if v is None:
                out_of_range = _INT_TEXT.fullmatch(token) is not None
                self._fail(line_index, "integer out of range" if out_of_range else "expected an integer", whole, what)
            return v
        v = _real_value(token)
        if v is None:
            out_of_range = _REAL_TEXT.fullmatch(token) is not None
            self._fail(line_index, "real number out of range" if out_of_range else "expected a real number",
                       whole, what)
        return v

    def _fail(self, line_index: int, expected: str, found: str, what: str):
        raise ToolError(f'{self._where(line_index)}: {expected} ({what}), found "{shown(found)}"')

    def _fail_end(self, what: str, filled: int, count: Optional[int]):
        where = self._where(self.line_count - 1)
        if count is None:
            raise ToolError(f"{where}: the file ends while reading {what} ({filled} read)")
        if count:
            raise ToolError(f"{where}: the file ends while reading {what} ({filled} of {count} read)")
        raise ToolError(f"{where}: the file ends where a record of {what} belongs")


class FreeFormatRead:
    """One free-format read of a reader: begins at the start of the reader's
    next record, takes values one by one, and on ``finish`` leaves the reader
    at the record after its last one."""

    def __init__(self, reader: FreeFormatReader, what: str, end_ok: bool, count: Optional[int]):
        self.reader = reader
        self.what = what
        self.end_ok = end_ok  # an end of file before anything of the read is the end of a series
        self.count = count
        self.li = reader.next_line
        self.line = reader._line(self.li) if self.li < reader.line_count else None
        self.pos = 0
        self.filled = 0
        self.taken = False  # a value or a separator of this read has been taken
        # a separator is open that a comma joins: after a value, or after the
        # end of a record before anything of the read was taken
        self.comma_joins = False
        self.repeat_left = 0
        self.repeat_value: Optional[str] = None
        self.repeat_whole = ""
        self.repeat_line = 0
        self.stopped = False  # a slash ended the read
        self.hit_end = False

    def next(self, kind: str, current: Union[int, float, None]) -> Union[int, float, None]:
        """The next value for a variable of ``kind`` ('i' or 'r') that holds
        ``current``: ``current`` itself for a null value, after a slash and at
        a tolerated end of file."""
        r = self.reader
        self.filled += 1
        if self.stopped or self.hit_end:
            return current
        if self.repeat_left > 0:
            self.repeat_left -= 1
            if self.repeat_value is None:
                return current
            return r._convert(self.repeat_value, kind, self.repeat_whole, self.repeat_line, self.what)
        while True:
            if self.line is None:
                if self.end_ok and not self.taken:
                    self.hit_end = True
                    return current
                r._fail_end(self.what, self.filled - 1, self.count)
            m = _ITEM.match(self.line, self.pos)
            if m is None:  # nothing but blanks left on this record
                if not self.taken:
                    self.comma_joins = True  # an empty first record: its end is a separator
                self.li += 1
                self.line = r._line(self.li) if self.li < r.line_count else None
                self.pos = 0
                continue
            self.pos = m.end()
            self.taken = True
            if m.group(1) is not None:  # a comma
                if self.comma_joins:
                    self.comma_joins = False
                    continue
                return current  # a null value
            if m.group(2) is not None:  # a slash ends the read
                self.stopped = True
                return current
            break
        token = m.group(3)
        self.comma_joins = True
        v = _int_value(token) if kind == "i" else _real_value(token)
        if v is not None:
            return v
        star = token.find("*")
        if star < 0:
            r._convert(token, kind, token, self.li, self.what)  # raises
        count = token[:star]
        n = _int_value(count) if count and count[0] not in "+-" else None
        if not n:
            r._fail(self.li, "invalid repeat count", token, self.what)
        self.repeat_left = n - 1
        self.repeat_value = token[star + 1:] or None  # r* alone: r null values
        self.repeat_whole, self.repeat_line = token, self.li
        if self.repeat_value is None:
            return current
        return r._convert(self.repeat_value, kind, token, self.li, self.what)

    def finish(self) -> bool:
        """End the read, skipping the rest of its last record. False when the
        read met the end of the file before anything (allowed by ``end_ok``)."""
        r = self.reader
        if self.hit_end:
            return False
        if not self.taken and self.line is None:  # even a read of no values needs a record
            if self.end_ok:
                self.hit_end = True
                return False
            r._fail_end(self.what, 0, self.count)
        r.next_line = self.li + 1
        return True


def _read_text(path: str, name: str) -> str:
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        raise ToolError(f"{name} {path}: no such file") from None
    except IsADirectoryError:
        raise ToolError(f"{name} {path}: is a directory, not a file") from None
    except OSError as err:
        raise ToolError(f"{name} {path}: cannot read it ({err.strerror})") from None
