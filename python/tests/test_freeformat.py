"""Free-format reads of the model input, against reference renderings."""

import math
import struct

import numpy as np
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats.freeformat import FreeFormatReader
from conftest import DATA

UNSET_INT, UNSET_REAL = -777, -777.5  # start values of the reference variables


def _cases():
    cases, case = [], None
    with open(DATA / "free-format-reads.txt", encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if line == "=== CASE":
                case = {"values": []}
                cases.append(case)
                continue
            key, _, rest = line.partition(" ")
            if key == "INPUT":
                case["input"] = rest.replace("\\n", "\n").replace("\\t", "\t").replace("\\r", "\r")
            elif key in ("SECTION", "PATTERN"):
                case[key.lower()] = rest
            elif key == "STATUS":
                case["status"] = int(rest)
            elif key == "I":
                case["values"].append(int(rest))
            elif key == "R":
                case["values"].append(struct.unpack(">d", bytes.fromhex(rest.split()[0]))[0])
            elif key == "NEXT":
                case["next"] = None if rest.startswith("status") else int(rest)
    return cases


CASES = _cases()
# Accepted by the reference beyond the rules; here they must be input errors,
# since none is a finite number of the rules' form.
REFUSED_BEYOND_RULES = {"NaN\n42\n", "Infinity\n42\n", "1e400\n", "1.5+3\n42\n", "1;2\n42\n"}


def _reader(tmp_path, text):
    path = tmp_path / "input.txt"
    path.write_bytes(text.encode("ascii"))
    return FreeFormatReader(path, "test file")


def _accepted(case):
    return case["status"] == 0 and case["input"] not in REFUSED_BEYOND_RULES


@pytest.mark.parametrize("case", [c for c in CASES if _accepted(c)], ids=lambda c: repr(c["input"]))
def test_read_takes_the_reference_values_and_stops_where_the_reference_stops(tmp_path, case):
    r = _reader(tmp_path, case["input"])
    kinds = case["pattern"].lower()
    got = r.read(kinds)
    expected = [None if v in (UNSET_INT, UNSET_REAL) else v for v in case["values"]]
    assert got == expected
    for g, e in zip(got, expected):  # same sign of zero, same type
        assert type(g) is type(e)
    if case["next"] is None:
        with pytest.raises(ToolError, match="ends"):
            r.read_ints(1)
    else:
        assert r.read_ints(1) == [case["next"]]


@pytest.mark.parametrize("case", [c for c in CASES if not _accepted(c)], ids=lambda c: repr(c["input"]))
def test_bad_value_or_end_of_file_is_an_error_naming_the_file(tmp_path, case):
    r = _reader(tmp_path, case["input"])
    with pytest.raises(ToolError, match="test file .*input.txt"):
        r.read(case["pattern"].lower())


def test_each_read_starts_on_a_new_line_and_counts_lines_in_messages(tmp_path):
    r = _reader(tmp_path, "3 4 99\n1,2\n\n7 x\n")
    assert r.read_ints(2) == [3, 4]
    assert r.read_ints(1) == [1]
    with pytest.raises(ToolError, match=r'line 4: expected an integer \(integers\), found "x"'):
        r.read_ints(2)


def test_read_that_must_set_every_value_refuses_a_null(tmp_path):
    r = _reader(tmp_path, "1,,3\n")
    with pytest.raises(ToolError, match="value 2 of .* is missing"):
        r.read_ints(3, "the triple")


def test_every_refused_form_is_a_reference_case():
    inputs = {c["input"] for c in CASES}
    assert REFUSED_BEYOND_RULES <= inputs


# ---------------------------------------------------------------------------
# The forms beyond the reference reads, as the simulator's reader takes them:
# (pattern, input, expected values with None for "left unset", next integer).

FORMS = [
    # a comma first on the next line still belongs to the value before it
    ("ii", "1\n,2\n42\n", [1, 2], 42),
    ("ii", "1 ,\r\n,2\r\n42\n", [1, None], 42),
    ("ii", "5,\n\n,\n42\n", [5, None], 42),
    # the end of an empty first record and a comma after it are one
    # separator, as a value's end and its comma are: no null value
    ("i", "\n,5\n42\n", [5], 42),
    ("i", "  \n\n , 5\n42\n", [5], 42),
    ("i", "\r\n,5\r\n42\n", [5], 42),
    ("ii", "\n,,5\n42\n", [None, 5], 42),
    ("ii", "\n,5,\n,7\n42\n", [5, None], 42),
    ("iii", ",,3\n42\n", [None, None, 3], 42),
    ("iii", "1 , , 3\n42\n", [1, None, 3], 42),
    ("ii", "  ,5\n42\n", [None, 5], 42),
    ("rr", "1,\t2\n42\n", [1.0, 2.0], 42),
    ("ii", "1\n\n\n2\n42\n", [1, 2], 42),
    ("i", "  \t 9\n42\n", [9], 42),
    ("ii", "1\r\n2\r\n42\r\n", [1, 2], 42),
    ("i", "7\n42", [7], 42),
    ("i", "\xef\xbb\xbf7\n42\n", [7], 42),  # a byte-order mark is no part of the text
    # repeats: the rest of an r*c is dropped at the end of the read
    ("iii", "3*\n42\n", [None, None, None], 42),
    ("iii", "1 2\n3*9\n42\n", [1, 2, 9], 42),
    ("iii", "2*5/\n42\n", [5, 5, None], 42),
    ("ir", "2*7\n42\n", [7, 7.0], 42),
    ("ri", "2*7\n42\n", [7.0, 7], 42),
    ("rrr", "1 2*, 4\n42\n", [1.0, None, None], 42),
    ("ii", "1*3 4\n42\n", [3, 4], 42),
    # a slash ends the read wherever it stands
    ("iii", "1/2\n42\n", [1, None, None], 42),
    ("i", "/\n42\n", [None], 42),
    ("ii", "1,/,2\n42\n", [1, None], 42),
    ("r", "1,2\n42\n", [1.0], 42),
    # a read of no values consumes one record
    ("", "1 2 3\n42\n", [], 42),
    ("", "\n42\n", [], 42),
    # value forms
    ("r", "1d0\n42\n", [1.0], 42),
    ("r", "+.5D+1\n42\n", [5.0], 42),
    ("r", "-5.E-1\n42\n", [-0.5], 42),
    ("r", "2.5e-0003\n42\n", [2.5e-3], 42),
    ("r", "-0\n42\n", [-0.0], 42),
    ("r", "7\n42\n", [7.0], 42),
    ("r", "1e-400\n42\n", [0.0], 42),  # below every subnormal: zero
    ("r", "4.9406564584124654e-324\n42\n", [5e-324], 42),
    ("i", "+5\n42\n", [5], 42),
    ("i", "007\n42\n", [7], 42),
    ("i", "-0000000002147483648\n42\n", [-2147483648], 42),
]


@pytest.mark.parametrize("kinds, text, expected, following", FORMS, ids=lambda v: repr(v))
def test_separators_nulls_repeats_slashes_and_value_forms(tmp_path, kinds, text, expected, following):
    path = tmp_path / "t.dat"
    path.write_bytes(text.encode("latin-1"))
    r = FreeFormatReader(path, "test file")
    got = r.read(kinds)
    assert got == expected
    assert [type(v) for v in got] == [type(v) for v in expected]
    assert [math.copysign(1, v) for v in got if isinstance(v, float)] == \
        [math.copysign(1, v) for v in expected if isinstance(v, float)]
    assert r.read_ints(1) == [following]


# (pattern, input, the message after the file's name)
REFUSALS = [
    ("i", "12a\n", 'line 1: expected an integer (v), found "12a"'),
    ("i", "+\n", 'line 1: expected an integer (v), found "+"'),
    ("i", "--1\n", 'line 1: expected an integer (v), found "--1"'),
    ("i", "2147483648\n", 'line 1: integer out of range (v), found "2147483648"'),
    ("i", "-2147483649\n", 'line 1: integer out of range (v), found "-2147483649"'),
    ("i", "1.5\n", 'line 1: expected an integer (v), found "1.5"'),
    ("r", "1E\n", 'line 1: expected a real number (v), found "1E"'),
    ("r", "1.5E+\n", 'line 1: expected a real number (v), found "1.5E+"'),
    ("r", ".\n", 'line 1: expected a real number (v), found "."'),
    ("r", "e5\n", 'line 1: expected a real number (v), found "e5"'),
    ("r", "1e5.0\n", 'line 1: expected a real number (v), found "1e5.0"'),
    ("r", "1.0e+-3\n", 'line 1: expected a real number (v), found "1.0e+-3"'),
    ("r", "0x10\n", 'line 1: expected a real number (v), found "0x10"'),
    ("r", "inf\n", 'line 1: expected a real number (v), found "inf"'),
    ("r", "1_0\n", 'line 1: expected a real number (v), found "1_0"'),
    ("r", "1.8e308\n", 'line 1: real number out of range (v), found "1.8e308"'),
    ("r", "-1D999\n", 'line 1: real number out of range (v), found "-1D999"'),
    ("rr", "1.5 2.5q\n", 'line 1: expected a real number (v), found "2.5q"'),
    ("r", "2*abc\n", 'line 1: expected a real number (v), found "2*abc"'),
    ("ri", "\n\n2*1.5\n", 'line 3: expected an integer (v), found "2*1.5"'),
    ("i", "-2*5\n", 'line 1: invalid repeat count (v), found "-2*5"'),
    ("i", "*5\n", 'line 1: invalid repeat count (v), found "*5"'),
    ("i", "0*5\n", 'line 1: invalid repeat count (v), found "0*5"'),
    ("i", "99999999999*1\n", 'line 1: invalid repeat count (v), found "99999999999*1"'),
    ("iii", "1\n\n2\nx\n", 'line 4: expected an integer (v), found "x"'),
    ("ii", "7 12\r3\r\n", 'line 1: expected an integer (v), found "123"'),  # a lone carriage return is no separator
    ("i", "\xa05\n", 'line 1: expected an integer (v), found "\\xA05"'),  # only spaces and tabs are blanks
    ("i", "x" * 130 + "\n", 'line 1: expected an integer (v), found "' + "x" * 120 + '..."'),
    ("iii", "1\n2\n", "line 2: the file ends while reading v (2 of 3 read)"),
    ("i", "\n\n", "line 2: the file ends while reading v (0 of 1 read)"),
    ("rr", "1,\n", "line 1: the file ends while reading v (1 of 2 read)"),
]


@pytest.mark.parametrize("kinds, text, message", REFUSALS, ids=lambda v: repr(v))
def test_refusals_name_the_line_what_was_expected_and_what_was_found(tmp_path, kinds, text, message):
    path = tmp_path / "dir.dat"
    path.write_bytes(text.encode("latin-1"))
    with pytest.raises(ToolError) as err:
        FreeFormatReader(path, "Dirichlet file").read(kinds, "v")
    assert str(err.value) == f"Dirichlet file {path}, {message}"


def test_an_empty_file_ends_every_read_even_one_of_no_values(tmp_path):
    for text in ("", "\xef\xbb\xbf"):
        path = tmp_path / "e.dat"
        path.write_bytes(text.encode("latin-1"))
        for kinds in ("i", ""):
            with pytest.raises(ToolError, match=r"e\.dat: the file ends"):
                FreeFormatReader(path, "f").read(kinds, "v")


@pytest.mark.parametrize("text", ["", "\n", "  \n\t\n", "\r\n \r\n", "\n" * 120])
def test_end_of_file_before_anything_of_a_read_may_end_a_series(tmp_path, text):
    path = tmp_path / "s.dat"
    path.write_bytes(text.encode("latin-1"))
    assert FreeFormatReader(path, "f").read("r", "t", end_ok=True) is None


@pytest.mark.parametrize("text", ["5\n", ",\n", "\n5 \n"])
def test_end_of_file_after_a_value_or_separator_is_still_an_error(tmp_path, text):
    path = tmp_path / "s.dat"
    path.write_bytes(text.encode("latin-1"))
    with pytest.raises(ToolError, match="the file ends"):
        FreeFormatReader(path, "f").read("rr", "t", end_ok=True)


# Long reads go as one block when their text is plain; any other form, or a
# bad value, falls back to the item-by-item way. Both must give the same.
def _long_case(kind, sep, n=40, wrap=7):
    values = [(k * 37) % 1000 - 500 for k in range(n)]
    texts = [str(v) if kind == "i" else f"{v}.{k % 10}D{k % 3 - 1}" for k, v in enumerate(values)]
    lines = [sep.join(texts[i:i + wrap]) for i in range(0, n, wrap)]
    expected = values if kind == "i" else [float(t.replace("D", "E")) for t in texts]
    return "\n".join(lines) + "   note, with / and * after the values\n42\n", expected


@pytest.mark.parametrize("kind, sep", [("i", " "), ("i", "\t "), ("i", ", "), ("r", " "), ("r", " ,"),
                                       ("r", "  ")])
def test_a_long_read_gives_the_same_values_whatever_the_separators(tmp_path, kind, sep):
    text, expected = _long_case(kind, sep)
    for line_end in ("\n", "\r\n"):
        path = tmp_path / "long.dat"
        path.write_bytes(text.replace("\n", line_end).encode("latin-1"))
        r = FreeFormatReader(path, "f")
        got = r.read_array(len(expected), kind, "v")
        assert got.tolist() == expected
        assert r.read_ints(1) == [42]


@pytest.mark.parametrize("text, message", [
    (" ".join(["1"] * 30) + " 1.5\n", 'line 1: expected an integer (v), found "1.5"'),
    ("\n".join(["1 2 3"] * 5) + "\n4 99999999999 5\n" + " 6" * 20 + "\n",
     'line 6: integer out of range (v), found "99999999999"'),
    (" ".join(["1"] * 20) + "\n", "line 1: the file ends while reading v (20 of 31 read)"),
])
def test_a_long_read_refuses_what_a_short_one_refuses(tmp_path, text, message):
    path = tmp_path / "long.dat"
    path.write_bytes(text.encode("latin-1"))
    with pytest.raises(ToolError) as err:
        FreeFormatReader(path, "f").read_array(31, "i", "v")
    assert str(err.value) == f"f {path}, {message}"


def test_a_long_read_keeps_the_start_values_for_nulls_and_after_a_slash(tmp_path):
    path = tmp_path / "long.dat"
    path.write_bytes(("1 2 ,, 5 " + " ".join(["6"] * 20) + " 3*7 /\n42\n").encode("latin-1"))
    start = np.full(30, -1)
    r = FreeFormatReader(path, "f")
    got = r.read_array(30, "i", "v", start=start)
    assert got.tolist() == [1, 2, -1, 5] + [6] * 20 + [7, 7, 7] + [-1, -1, -1]
    assert r.read_ints(1) == [42]
