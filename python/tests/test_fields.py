"""Fixed-column fields read back from their written form."""

import math
import struct

import pytest

from aqx2d_tools.formats.fields import FieldError, parse_int, parse_real, split_columns, split_repeated
from conftest import DATA


def _reference_rows(kind):
    with open(DATA / "output-fields.tsv", encoding="ascii") as f:
        next(f)
        for line in f:
            fmt, k, value, text = line.rstrip("\n").split("\t")
            if k == kind:
                yield fmt, value, text[1:-1]


def _decimals(fmt):
    return int(fmt.rsplit(".", 1)[1])


def test_real_fields_read_back_within_half_a_unit_of_their_last_digit():
    """Every rendering of the reference table (zeros, subnormals, powers of ten,
    three-digit exponents, NaN, infinities) reads back to the value it shows."""
    checked = 0
    for fmt, hexbits, text in _reference_rows("R"):
        value = struct.unpack(">d", bytes.fromhex(hexbits))[0]
        got = parse_real(text)
        if math.isnan(value):
            assert math.isnan(got), (fmt, text)
        elif math.isinf(value):
            assert got == value, (fmt, text)
        elif set(text.strip()) == {"*"}:
            assert math.isnan(got)
        else:
            assert math.copysign(1.0, got) == math.copysign(1.0, value), (fmt, text)
            if got == 0.0:
                assert abs(value) < 1e-300 or value == 0.0, (fmt, text)
                continue
            if math.isinf(got):  # the rounded decimal lies beyond the largest double
                assert abs(value) > 1.79e308, (fmt, text)
                continue
            exponent = math.floor(math.log10(abs(got)))
            half_unit = 0.5 * 10.0 ** (exponent - _decimals(fmt))
            assert abs(got - value) <= half_unit * (1 + 1e-9) + 5e-324, (fmt, text, value)
        checked += 1
    assert checked > 1000  # the table was found and read


def test_integer_fields_read_back_and_asterisks_give_none():
    for fmt, value, text in _reference_rows("I"):
        got = parse_int(text)
        if set(text) == {"*"}:
            assert got is None
            assert len(str(abs(int(value)))) + (int(value) < 0) > int(fmt[1:])
        else:
            assert got == int(value), (fmt, text)


@pytest.mark.parametrize("text, expected", [
    ("   1.000000+100", 1e100),        # three-digit exponent without its letter
    ("   9.999990-100", 9.99999e-100),
    ("  -2.459768+157", -2.459768e157),
    ("   1.5D+03", 1500.0),
    ("  1.2300E-04", 1.23e-4),
    ("         1.", 1.0),
    ("        .5", 0.5),
])
def test_real_field_forms(text, expected):
    assert parse_real(text) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("text", ["***************", "*", "   ******"])
def test_asterisk_real_field_is_nan(text):
    assert math.isnan(parse_real(text))


@pytest.mark.parametrize("text", ["", "     ", "1.0.0", "E+05", "abc", "1.0E", "1-2-3", "--1.0"])
def test_malformed_real_field_is_an_error(text):
    with pytest.raises(FieldError):
        parse_real(text)


@pytest.mark.parametrize("text", ["", "  ", "1.5", "1E2", "12a"])
def test_malformed_integer_field_is_an_error(text):
    with pytest.raises(FieldError):
        parse_int(text)


def test_split_columns_takes_spans_and_refuses_a_short_record():
    assert split_columns("     1  5.0000E-01xx", [(0, 6), (6, 18)]) == ["     1", "  5.0000E-01"]
    with pytest.raises(FieldError):
        split_columns("     1  5.00", [(0, 6), (6, 18)])


def test_split_repeated_cuts_fifteen_column_fields_including_a_short_last_line():
    line = "   1.000000E+00***************  -2.000000E+00"
    assert split_repeated(line, 15) == ["   1.000000E+00", "***************", "  -2.000000E+00"]
    assert split_repeated("   \r\n", 15) == []
