"""The optional extension input ``aqx2d.ext`` and the files it names: the
keyword lines, the head-dependent boundaries (unit 14), the recharge (unit
16), the bottom elevations (unit 18), and the extension budget log it asks
for (unit 37), each reader beside its writer.

The keyword file holds one feature a line: a keyword (matched without regard
to case), then its value. A word ends at a blank, a comma or the line end; a
name with blanks or commas stands between apostrophes, two apostrophes for
one. Blank lines are skipped; what follows the value on its line is not read.
The files it names are read with the simulator's free-format reads.
"""

from __future__ import annotations

import json
import os
import re
from typing import Callable, Dict, List, Optional, Tuple

import numpy as np

from ..errors import ToolError
from ..model.data import MAX_HEAD_DEPENDENT, Extension, HeadDependent, Recharge
from ..units import BOTTOMS, EXTENSION, EXTENSION_BUDGET_LOG, HEAD_DEPENDENT, RECHARGE, UNIT_ROLES
from .freeformat import FreeFormatReader, shown
from .model_input import _lines, _read_series, real

EXTENSION_NAME = "aqx2d.ext"

# The keywords, each with the unit of the file it names (None: a value).
FILE_KEYWORDS = {"boundaries": HEAD_DEPENDENT, "recharge": RECHARGE, "budget": EXTENSION_BUDGET_LOG}
VALUE_KEYWORDS = ("periods", "unconfined", "bottom", "min_thick", "head_tol", "max_outer", "relaxation", "capacity")
# The Extension field of each keyword whose name differs from it.
ATTRIBUTES = {"min_thick": "minimum_thickness", "head_tol": "head_tolerance", "max_outer": "outer_iterations"}
KEYWORDS = tuple(FILE_KEYWORDS) + VALUE_KEYWORDS
# The keyword file and the files its lines may name.
FILE_UNITS = (EXTENSION, HEAD_DEPENDENT, RECHARGE, BOTTOMS, EXTENSION_BUDGET_LOG)
# The order a written extension gives keywords it did not read.
WRITE_ORDER = ("boundaries", "recharge", "budget", "periods", "unconfined", "bottom", "min_thick", "head_tol",
               "max_outer", "relaxation", "capacity")
UNCONFINED_ONLY = ("bottom", "min_thick", "head_tol", "max_outer", "relaxation")

_WORD = re.compile(r"[ \t]*(?:'((?:[^']|'')*)'|([^ \t,']+))[ \t]*,?")
_NUMBER = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][+-]?[0-9]+)?")


def role(unit: int) -> str:
    """What a unit's file is, for messages."""
    return f"{UNIT_ROLES[unit]} file (unit {unit})"


def _words(line: str) -> List[Tuple[str, bool]]:
    """The words of a keyword line, each with whether it stood between apostrophes."""
    out, pos = [], 0
    while pos < len(line.rstrip(" \t")):
        m = _WORD.match(line, pos)
        if m is None or m.end() == pos:
            break
        if m.group(1) is not None:
            out.append((m.group(1).replace("''", "'"), True))
        else:
            out.append((m.group(2), False))
        pos = m.end()
    return out


def _number(word: str, where: str, what: str, integer: bool = False) -> float:
    if not _NUMBER.fullmatch(word) or (integer and not re.fullmatch(r"[+-]?[0-9]+", word)):
        raise ToolError(f"{where}: {what} must be {'an integer' if integer else 'a number'}, found {shown(word)!r}")
    return int(word) if integer else float(word.replace("D", "E").replace("d", "E"))


def read_keywords(path: str) -> Tuple[Extension, Dict[str, int]]:
    """The keyword lines: an Extension holding the values and the file names
    (no file read yet), and the line of each keyword."""
    name = role(EXTENSION)
    text = FreeFormatReader(path, name).text
    ext = Extension()
    lines: Dict[str, int] = {}
    for k, line in enumerate(text.split("\n")[:-1] if text else [], start=1):
        words = _words(line)
        if not words:
            continue
        where = f"{name} {path}, line {k}"
        keyword = words[0][0].lower()
        if keyword not in KEYWORDS or words[0][1]:
            raise ToolError(f"{where}: unknown keyword, found {shown(words[0][0])!r} "
                            f"(the keywords are {', '.join(KEYWORDS)})")
        if keyword in lines:
            raise ToolError(f"{where}: keyword {keyword} given twice (first on line {lines[keyword]})")
        if len(words) < 2:
            raise ToolError(f"{where}: keyword {keyword} without its value")
        lines[keyword] = k
        ext.keywords.append(keyword)
        value, quoted = words[1]
        if keyword in FILE_KEYWORDS:
            ext.names[FILE_KEYWORDS[keyword]] = value
            ext.budget = ext.budget or keyword == "budget"
        elif keyword == "periods":
            if value.lower() not in ("yes", "no"):
                raise ToolError(f"{where}: periods takes yes or no, found {shown(value)!r}")
            ext.periods = value.lower() == "yes"
        elif keyword == "unconfined":
            pairs = words[1:]
            if len(pairs) % 2:
                raise ToolError(f"{where}: unconfined takes pairs ZONE SY, found {len(pairs)} words")
            for z, sy in zip(pairs[0::2], pairs[1::2]):
                zone = _number(z[0], where, "the zone", integer=True)
                if zone in ext.unconfined:
                    raise ToolError(f"{where}: zone {zone} given twice")
                ext.unconfined[zone] = _number(sy[0], where, f"the specific yield of zone {zone}")
        elif keyword == "bottom":
            if not quoted and _NUMBER.fullmatch(value):
                ext.bottom = _number(value, where, "the bottom")
            else:
                ext.names[BOTTOMS] = value
        elif keyword == "max_outer":
            ext.outer_iterations = _number(value, where, keyword, integer=True)
        elif keyword == "capacity":
            ext.capacity = value.lower()
        else:
            setattr(ext, ATTRIBUTES.get(keyword, keyword), _number(value, where, keyword))
    if not ext.unconfined and any(key in lines for key in UNCONFINED_ONLY):
        first = min((lines[key], key) for key in UNCONFINED_ONLY if key in lines)
        raise ToolError(f"{name} {path}, line {first[0]}: {first[1]} without unconfined")
    return ext, lines


def read_extension(directory: str, n: int, nzone: int,
                   run_end: Callable[[], Optional[float]]) -> Optional[Extension]:
    """The extension of a run directory with the files it names, or None
    when the directory has no aqx2d.ext. ``run_end`` gives the time of the
    run's last step, as for the Dirichlet series."""
    path = os.path.join(directory, EXTENSION_NAME)
    if not os.path.exists(path):
        return None
    ext, _ = read_keywords(path)
    if HEAD_DEPENDENT in ext.names:
        ext.boundaries = read_head_dependent(os.path.join(directory, ext.names[HEAD_DEPENDENT]), run_end)
    if RECHARGE in ext.names:
        ext.recharge = read_recharge(os.path.join(directory, ext.names[RECHARGE]), nzone, run_end)
    if BOTTOMS in ext.names:
        r = FreeFormatReader(os.path.join(directory, ext.names[BOTTOMS]), role(BOTTOMS))
        ext.bottom = r.read_array(n, "r", "the bottom of each node")
    return ext


def read_head_dependent(path: str, run_end: Callable[[], Optional[float]]) -> HeadDependent:
    """The head-dependent file: NHD MAXOUT, NHD entries NODE KIND GROUP C
    BOTTOM, then the series of the reference heads."""
    r = FreeFormatReader(path, role(HEAD_DEPENDENT))
    nhd, maxout = r.read("ii", "NHD, MAXOUT", [0, 0])
    if nhd < 0 or nhd > MAX_HEAD_DEPENDENT:
        raise ToolError(f"{r.name} {r.path}, line {r.next_line}: NHD = {nhd}; the simulator takes 0..{MAX_HEAD_DEPENDENT}")
    entries = [r.read("iiirr", f"NODE, KIND, GROUP, C, BOTTOM of entry {k + 1}", [0, 0, 0, 0.0, 0.0])
               for k in range(nhd)]
    s = _read_series(r, "head-dependent", np.zeros(nhd, dtype=np.int64), run_end)
    cols = list(zip(*entries)) if entries else [(), (), (), (), ()]
    ints = [np.array(c, dtype=np.int64) for c in cols[:3]]
    reals = [np.array(c, dtype=np.float64) for c in cols[3:]]
    return HeadDependent(maxout=maxout, nodes=ints[0], kinds=ints[1], groups=ints[2], conductance=reals[0],
                         bottom=reals[1], times=s.times, values=s.values, tail=s.tail)


def read_recharge(path: str, nzone: int, run_end: Callable[[], Optional[float]]) -> Recharge:
    """The recharge file: a series of one rate per zone."""
    s = _read_series(FreeFormatReader(path, role(RECHARGE)), "recharge", np.zeros(nzone, dtype=np.int64), run_end)
    return Recharge(times=s.times, values=s.values, tail=s.tail)


def read_group_names(path: str) -> Dict[int, str]:
    """The names of the head-dependent groups in the names file (its
    "boundary_groups": number and name each), by group number."""
    with open(path, "r", encoding="utf-8") as f:
        data = json.load(f)
    out: Dict[int, str] = {}
    for k, g in enumerate(data.get("boundary_groups", []) if isinstance(data, dict) else []):
        if not (isinstance(g, dict) and isinstance(g.get("number"), int) and isinstance(g.get("name"), str)):
            raise ToolError(f"names file {path}: boundary group entry {k + 1} needs an integer \"number\" "
                            "and a \"name\"")
        out[g["number"]] = g["name"]
    return out


# ---------------------------------------------------------------------------
# Writing


def _word(text: str) -> str:
    """A file name as a keyword line's word: between apostrophes when it holds
    a blank, a comma or an apostrophe, or reads as a number."""
    if text and not re.search(r"[ \t,']", text) and not _NUMBER.fullmatch(text):
        return text
    return "'" + text.replace("'", "''") + "'"


def _records_text(times: np.ndarray, values: np.ndarray) -> List[str]:
    lines: List[str] = []
    for t, v in zip(times.tolist(), values.tolist()):
        lines.append(real(t))
        lines += _lines(v, 5, real) or [""]
    return lines


def head_dependent_text(hd: HeadDependent) -> str:
    """The unit-14 file: the counts, one entry a line, then the series."""
    lines = [f"{hd.count} {hd.maxout}        NHD MAXOUT: entries, most solves of one step"]
    rows = [f"{a} {b} {c} {real(d)} {real(e)}" for a, b, c, d, e in
            zip(hd.nodes.tolist(), hd.kinds.tolist(), hd.groups.tolist(), hd.conductance.tolist(), hd.bottom.tolist())]
    if rows:
        rows[0] += "        NODE KIND GROUP C BOTTOM (kind 1 general head, 2 river, 3 drain)"
    lines += rows
    lines += _records_text(hd.times, hd.values)
    return "\n".join(lines) + "\n" + hd.tail


def recharge_text(rc: Recharge) -> str:
    """The unit-16 file: each record as a time line and the rates of the zones."""
    return "\n".join(_records_text(rc.times, rc.values)) + "\n" + rc.tail


def bottom_text(bottom: np.ndarray) -> str:
    """The unit-18 file: one bottom elevation a line, node by node."""
    return "".join(real(v) + "\n" for v in bottom.tolist())


def _keyword_line(ext: Extension, keyword: str, names: Dict[int, str]) -> Optional[str]:
    if keyword in FILE_KEYWORDS:
        unit = FILE_KEYWORDS[keyword]
        wanted = {"boundaries": ext.boundaries is not None, "recharge": ext.recharge is not None,
                  "budget": ext.budget}[keyword]
        return f"{keyword} {_word(names[unit])}" if wanted else None
    if keyword == "periods":
        return None if ext.periods is None else f"periods {'yes' if ext.periods else 'no'}"
    if keyword == "unconfined":
        return (None if not ext.unconfined else
                "unconfined " + "  ".join(f"{z} {real(sy)}" for z, sy in ext.unconfined.items()))
    if keyword == "bottom":
        if ext.bottom is None:
            return None
        return f"bottom {_word(names[BOTTOMS])}" if np.ndim(ext.bottom) else f"bottom {real(ext.bottom)}"
    value = getattr(ext, ATTRIBUTES.get(keyword, keyword))
    if value is None:
        return None
    return f"{keyword} {value}" if isinstance(value, (int, str)) else f"{keyword} {real(value)}"


def extension_texts(ext: Extension, names: Dict[int, str]) -> Dict[int, str]:
    """The text of the keyword file and of each file it names, by unit;
    ``names`` gives the name of each file (by unit) the lines name."""
    order = [k for k in ext.keywords if k in KEYWORDS]
    order += [k for k in WRITE_ORDER if k not in order]
    lines = [line for line in (_keyword_line(ext, k, names) for k in order) if line is not None]
    texts = {EXTENSION: "".join(line + "\n" for line in lines)}
    if ext.boundaries is not None:
        texts[HEAD_DEPENDENT] = head_dependent_text(ext.boundaries)
    if ext.recharge is not None:
        texts[RECHARGE] = recharge_text(ext.recharge)
    if ext.bottom is not None and np.ndim(ext.bottom):
        texts[BOTTOMS] = bottom_text(np.asarray(ext.bottom, dtype=np.float64))
    return texts


# ---------------------------------------------------------------------------
# The extension budget log (unit 37)


def budget_log_name(directory: str) -> Optional[str]:
    """The path of the extension budget log a run directory's aqx2d.ext asks
    for, None when it asks for none (or has no aqx2d.ext)."""
    path = os.path.join(directory, EXTENSION_NAME)
    if not os.path.exists(path):
        return None
    ext, _ = read_keywords(path)
    return os.path.join(directory, ext.names[EXTENSION_BUDGET_LOG]) if ext.budget else None


def read_budget_log(path: str) -> Dict[str, np.ndarray]:
    """The extension budget log: a header of column names (A16, A8, then A16
    each) and one line per step (TIME E16.8, NSTEP I8, then E16.8 each), as
    columns by name: TIME, NSTEP, the rates and the V_ volumes."""
    what = f"{role(EXTENSION_BUDGET_LOG)} {path}"
    try:
        with open(path, "r", encoding="latin-1") as f:
            lines = [line.rstrip("\r\n") for line in f]
    except OSError as err:
        raise ToolError(f"{what}: cannot read it ({err.strerror})") from None
    if not lines:
        raise ToolError(f"{what}: empty; expected a header of column names")

    def fields(line: str) -> List[str]:
        out = [line[0:16], line[16:24]]
        out += [line[k:k + 16] for k in range(24, len(line), 16)]
        return [f.strip() for f in out]

    names = fields(lines[0])
    if names[:2] != ["TIME", "NSTEP"]:
        raise ToolError(f"{what}, line 1: expected the columns TIME NSTEP first, found {shown(lines[0][:24])!r}")
    rows = []
    for k, line in enumerate(lines[1:], start=2):
        if not line.strip():
            continue
        cells = fields(line)
        if len(cells) != len(names):
            raise ToolError(f"{what}, line {k}: {len(cells)} fields, the header names {len(names)}")
        try:
            rows.append([float(c) for c in cells])
        except ValueError:
            bad = next(c for c in cells if not _NUMBER.fullmatch(c))
            raise ToolError(f"{what}, line {k}: a field is not a number, found {shown(bad)!r}") from None
    data = np.array(rows, dtype=np.float64).reshape(len(rows), len(names))
    out = {name: data[:, j] for j, name in enumerate(names)}
    out["NSTEP"] = out["NSTEP"].astype(np.int64)
    return out
