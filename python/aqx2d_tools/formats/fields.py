"""Fixed-column fields of the simulator's written records.

A real field such as E15.6 is right-justified in its columns; an exponent of
three digits drops the letter (``1.000000+100``), a value too wide for its
field is written as asterisks, which reads back as NaN here.
"""

import math
import re

_REAL = re.compile(
    r"""^([+-]?(?:\d+\.?\d*|\.\d+))     # mantissa
        (?:[EeDd]([+-]?\d+)|([+-]\d+))?$  # exponent with or without its letter
    """,
    re.VERBOSE,
)
_SPECIAL = {
    "nan": math.nan,
    "+nan": math.nan,
    "-nan": math.nan,
    "inf": math.inf,
    "+inf": math.inf,
    "infinity": math.inf,
    "+infinity": math.inf,
    "-inf": -math.inf,
    "-infinity": -math.inf,
}


class FieldError(ValueError):
    """A field whose text is not a number of its kind."""


def parse_real(text):
    """Value of one real field; asterisks give NaN, blanks are an error."""
    s = text.strip()
    if not s:
        raise FieldError("blank field where a number belongs")
    if set(s) == {"*"}:
        return math.nan
    m = _REAL.match(s)
    if m:
        exponent = m.group(2) if m.group(2) is not None else m.group(3)
        return float(m.group(1) + ("e" + exponent if exponent is not None else ""))
    special = _SPECIAL.get(s.lower())
    if special is not None:
        return special
    raise FieldError(f"{s!r} is not a real number")


def parse_int(text):
    """Value of one integer field; asterisks give None, blanks are an error."""
    s = text.strip()
    if not s:
        raise FieldError("blank field where an integer belongs")
    if set(s) == {"*"}:
        return None
    if re.fullmatch(r"[+-]?\d+", s):
        return int(s)
    raise FieldError(f"{s!r} is not an integer")


def split_columns(line, spans):
    """Cut a record into fields at the (first, end) column spans, 0-based.

    The record must reach the end of the last span.
    """
    body = line.rstrip("\r\n")
    last = spans[-1][1]
    if len(body) < last:
        raise FieldError(f"record has {len(body)} columns, {last} expected")
    return [body[a:b] for a, b in spans]


def split_repeated(line, width):
    """Cut a record into as many fields of one width as it holds."""
    body = line.rstrip("\r\n")
    if len(body.rstrip()) == 0:
        return []
    n = (len(body) + width - 1) // width
    return [body[k * width:(k + 1) * width] for k in range(n)]
