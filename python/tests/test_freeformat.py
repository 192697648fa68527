"""Free-format reads of the model input, against reference renderings."""

import struct

import pytest

from aqx2d_tools.cli import ToolError
from aqx2d_tools.freeformat import FreeFormatReader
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
