"""The free-format reads of the model input files.

Values are separated by commas, blanks or line ends (blanks around a comma
belong to the separator); ``r*value`` repeats a value, an empty value (two
commas, or ``r*`` alone) leaves its variable unset, a slash ends the read.
Every read starts on a new line and skips what is left of its last line.
"""

import math
import re

from .cli import ToolError

_INT = re.compile(r"[+-]?\d+")
_REAL = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][+-]?\d+)?")
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


class FreeFormatReader:
    """Reads one model input file read by read, as the simulator does.

    ``name`` is the file's role in messages (``mesh file``).
    """

    def __init__(self, path, name=None):
        self.path = str(path)
        self.name = name or "file"
        with open(self.path, "r", encoding="latin-1", newline=None) as f:
            self.lines = f.read().split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()  # a final line end does not start a record
        self.next_line = 0  # index of the record where the next read starts

    def at_end(self):
        return self.next_line >= len(self.lines)

    def _where(self, line_index):
        return f"{self.name} {self.path}, line {line_index + 1}"

    def read(self, kinds, what="values"):
        """One read of len(kinds) values; kinds is a string of 'i' and 'r'.

        Returns the list of values, None where a null value or a slash left a
        variable unset. Raises ToolError at the end of the file or on a value
        that is not a number of its kind.
        """
        count = len(kinds)
        values = [None] * count
        filled = 0
        after_comma = True  # a comma at the start of a read stands for a null value
        line_index = self.next_line
        while True:
            if line_index >= len(self.lines):
                raise ToolError(
                    f"{self.name} {self.path}: the file ends while reading {what} "
                    f"({filled} of {count} read)"
                )
            text = self.lines[line_index].replace("\r", "")
            pos, end = 0, len(text)
            stop = False
            if not any(c in text for c in ",/*"):
                tokens = text.split()  # the common case: blank-separated numbers
                for token in tokens[:count - filled]:
                    values[filled] = self._convert(token, kinds[filled], line_index, what)
                    filled += 1
                if tokens:
                    after_comma = False
                pos = end
            while pos < end and filled < count:
                ch = text[pos]
                if ch in " \t":
                    pos += 1
                    continue
                if ch == ",":
                    if after_comma:
                        filled += 1  # null value: the variable keeps its value
                    after_comma = True
                    pos += 1
                    continue
                if ch == "/":
                    stop = True
                    break
                start = pos
                while pos < end and text[pos] not in " \t,/":
                    pos += 1
                token = text[start:pos]
                after_comma = False
                filled = self._take(token, kinds, values, filled, line_index, what)
            if stop or filled >= count:
                break
            line_index += 1
        self.next_line = line_index + 1
        return values

    def _take(self, token, kinds, values, filled, line_index, what):
        """Store one token (possibly r*value) from position filled on."""
        repeat = 1
        star = token.find("*")
        if star >= 0:
            head, token = token[:star], token[star + 1:]
            if not re.fullmatch(r"\d+", head) or int(head) == 0:
                raise ToolError(f"{self._where(line_index)}: bad repeat count in {head + '*' + token!r}")
            repeat = int(head)
        for _ in range(repeat):
            if filled >= len(kinds):
                break
            if token:
                values[filled] = self._convert(token, kinds[filled], line_index, what)
            filled += 1
        return filled

    def _convert(self, token, kind, line_index, what):
        if kind == "i":
            if _INT.fullmatch(token):
                v = int(token)
                if _INT32_MIN <= v <= _INT32_MAX:
                    return v
            raise ToolError(f"{self._where(line_index)}: {token!r} is not an integer ({what})")
        if _REAL.fullmatch(token):
            v = float(token.replace("D", "e").replace("d", "e"))
            if math.isfinite(v):
                return v
        raise ToolError(f"{self._where(line_index)}: {token!r} is not a real number ({what})")

    def read_ints(self, count, what="integers"):
        return self._complete(self.read("i" * count, what), what)

    def read_reals(self, count, what="reals"):
        return self._complete(self.read("r" * count, what), what)

    def _complete(self, values, what):
        """The values of a read that must set every variable."""
        if any(v is None for v in values):
            k = values.index(None)
            raise ToolError(
                f"{self.name} {self.path}, near line {self.next_line}: value {k + 1} of {what} is missing"
            )
        return values
