"""Result files and per-step logs of the hand-written run (tests/data/small_run)."""

import gc
import math
from pathlib import Path

import numpy as np
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats import results
from aqx2d_tools.formats.fields import parse_real
from aqx2d_tools.formats.results import (_line_node_blocks, read_balance_log, read_element_heads,
                                         read_element_velocities, read_flux_log, read_nodal_heads,
                                         read_nodal_velocities, read_node_table, read_step_log)

N, NT = 9, 7
NAN = math.nan


def _same(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def test_nodal_heads_blocks_with_three_digit_exponent_and_asterisks(small_run):
    levels = read_nodal_heads(small_run / "heads.out", N)
    assert [(lv.nstep, lv.time, lv.line) for lv in levels] == [(0, 0.0, 1), (3, 2.5, 11), (3, 2.5, 21)]
    assert levels[0].data[:, 2].tolist() == [1, 1, 2, 3, 4, 2.5, 3.5, 4.5, 5.5]
    assert _same(levels[1].data[:, 2], [0, 2.5, 2, 3, 4, 2.5, -1.25e-3, 1e100, NAN])
    assert levels[1].data[:, 0].tolist() == [0, 1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5]


def test_element_heads_wrap_five_per_line(small_run):
    levels = read_element_heads(small_run / "elem_heads.out", NT)
    assert len(levels) == 3
    assert levels[0].data[:, 0].tolist() == [1, 2, 3, 4, 5, 6, 7]
    assert _same(levels[1].data[:, 0], [-1, -2, -3, -4, -5, 9.99999e-100, NAN])


def test_nodal_velocities_one_node_per_line(small_run):
    levels = read_nodal_velocities(small_run / "nodal_vel.out", N)
    assert [lv.nstep for lv in levels] == [0, 3, 3]
    expected = np.array([[1 + i / 10, -(1 + i / 10)] for i in range(1, 10)])
    assert np.allclose(levels[1].data, expected, rtol=1e-15, atol=0)


def test_element_velocities_x_block_then_y_block_each_on_its_own_lines(small_run):
    levels = read_element_velocities(small_run / "elem_vel.out", NT)
    assert [(lv.nstep, lv.time) for lv in levels] == [(None, 0.0), (None, 2.5), (None, 2.5)]
    assert levels[1].data[:, 0].tolist() == [11, 12, 13, 14, 15, 16, 17]
    assert levels[1].data[:, 1].tolist() == [-11, -12, -13, -14, -15, -16, -17]


@pytest.mark.parametrize("reader, count, fname, message", [
    (read_nodal_heads, 10, "heads.out", "has 9 node lines, the mesh has 10 nodes"),
    (read_nodal_heads, 8, "heads.out", "has 9 node lines, the mesh has 8 nodes"),
    (read_nodal_velocities, 8, "nodal_vel.out", "the mesh has 8 nodes"),
    (read_element_heads, 8, "elem_heads.out", "holds 7 element heads, the mesh has 8 triangles"),
    (read_element_heads, 6, "elem_heads.out", "holds 7 element heads, the mesh has 6 triangles"),
    (read_element_heads, 5, "elem_heads.out", "line 3: more lines than 5 element heads need"),
    (read_element_heads, 11, "elem_heads.out", "2 lines of element heads, 3 expected for 11"),
    (read_element_velocities, 6, "elem_vel.out", "holds 7 x velocities, the mesh has 6 triangles"),
    (read_element_velocities, 5, "elem_vel.out", "holds 2 y velocities, the mesh has 5 triangles"),
    (read_element_velocities, 4, "elem_vel.out", "holds 5 x velocities, the mesh has 4 triangles"),
])
def test_blocks_that_do_not_fit_the_mesh_are_refused(small_run, reader, count, fname, message):
    with pytest.raises(ToolError, match=message):
        reader(small_run / fname, count)


@pytest.mark.parametrize("fname, text, message", [
    ("heads.out", "   1.000000E+00   2.000000E+00   3.000000E+00\n", "line 1: values before the first block header"),
    ("heads.out", "     0  0.0000E+00     NSTEP   TIME\n   1.000000E+00   2.0000x0E+00   3.000000E+00\n",
     r"line 2: '2.0000x0E\+00' is not a real number"),
    ("heads.out", "     0  0.0000E+00     NSTEP   TIME\n   1.000000E+00   2.000000E+00\n", "line 2: 2 fields, 3 expected"),
    ("heads.out", "     x  0.0000E+00     NSTEP   TIME\n", "line 1: bad block header"),
])
def test_malformed_result_records_name_file_and_line(tmp_path, fname, text, message):
    (tmp_path / fname).write_text(text)
    with pytest.raises(ToolError, match=message):
        read_nodal_heads(tmp_path / fname, 1)


def test_empty_result_file_has_no_levels(tmp_path):
    (tmp_path / "e.out").write_text("")
    assert read_nodal_heads(tmp_path / "e.out", 4) == []
    assert read_element_velocities(tmp_path / "e.out", 4) == []


def test_balance_log_columns_with_nan_infinity_and_three_digit_exponent(small_run):
    log = read_balance_log(small_run / "balance.log")
    assert log["nstep"].tolist() == [1, 2, 3]
    assert log["deltat"].tolist() == [0.5, 0.75, 1.25]
    assert log["time"].tolist() == [0.5, 1.25, 2.5]
    assert log["iterations"].tolist() == [7, 12, 123]
    assert log["abs_error"].tolist() == [-3.0819e-12, 2.2405e-14, 1e-100]
    assert _same(log["rel_error"], [-100.0, NAN, math.inf])


def test_flux_log_takes_the_net_fluxes_under_their_columns(small_run):
    log = read_flux_log(small_run / "flux.log")
    assert log["time"].tolist() == [0.5, 1.25, 2.5]
    assert log["dirichlet_flux"].tolist() == [1.54094e-2, 6.07383e-3, -3.60238e-123]
    assert log["neumann_flux"].tolist() == [-0.5, -0.5, 0.0]


def test_step_log_with_an_overflowing_step_number(small_run):
    log = read_step_log(small_run / "fort.4")
    assert _same(log["nstep"], [1, 2, NAN])
    assert log["deltat"].tolist() == [0.5, 0.75, 1.25]
    assert log["time"].tolist() == [0.5, 1.25, 2.5]


def test_step_log_passes_over_the_end_line_of_an_echo_only_run(tmp_path):
    (tmp_path / "s.log").write_text("\n\n   IPRT1=3: END OF RUN\n")
    assert read_step_log(tmp_path / "s.log")["time"].tolist() == []


def test_log_record_cut_short_is_refused(tmp_path):
    (tmp_path / "b.log").write_text(" NSTEP      DELTAT        TIME   LIN ITER  ABS MB ERR  REL MB ERR\n"
                                    "     1  5.0000E-01  5.0000E-01          7\n")
    with pytest.raises(ToolError, match="line 2: not a record of this log"):
        read_balance_log(tmp_path / "b.log")


@pytest.mark.parametrize("line_end", ["\n", "\r\n"])
def test_nodal_heads_of_fixed_width_read_the_same_whichever_way(tmp_path, line_end):
    # "\n" lines take the one-pass reading of the fixed layout, "\r\n" the line-by-line one
    rows = [[(0.0, 0.0, 1.5), (1.0, 0.0, -2.25e-3), (0.5, 1.0, 1.0e30)], [(0.0, 0.0, 7.0), (1.0, 0.0, 8.0), (0.5, 1.0, 9.0)]]
    text = ""
    for (nstep, t), block in zip([(0, 0.0), (12, 3.5e4)], rows):
        text += f"{nstep:6d}{t:12.4E}     NSTEP   TIME{line_end}"
        text += "".join(f"{x:15.6E}{y:15.6E}{h:15.6E}{line_end}" for x, y, h in block)
    path = tmp_path / "heads.out"
    path.write_bytes(text.encode("ascii"))
    levels = read_nodal_heads(path, 3)
    assert [(lv.nstep, lv.time, lv.line) for lv in levels] == [(0, 0.0, 1), (12, 3.5e4, 5)]
    assert levels[0].data.tolist() == [list(r) for r in rows[0]] and levels[1].data[:, 2].tolist() == [7, 8, 9]


def test_the_fixed_width_table_converts_every_field_to_the_bits_of_its_text(tmp_path):
    # Values of every sign and many exponents, written as 1P,E15.6 is: each field of the
    # table, converted whole or column by column, must be the correctly rounded double of
    # its text (Python's float), and the line-by-line reading must agree bit for bit.
    rng = np.random.default_rng(16)
    values = rng.standard_normal((3, 40, 3)) * 10.0 ** rng.integers(-60, 60, (3, 40, 3)).astype(float)
    values[0, :5, 2] = [0.0, -0.0, 1.0, -9.999999e99, 1.0e-99]
    text = ""
    for k, block in enumerate(values):
        text += f"{k:6d}{float(k):12.4E}     NSTEP   TIME\n" + "".join(
            "".join(f"{v:15.6E}" for v in row) + "\n" for row in block)
    path = tmp_path / "heads.out"
    path.write_bytes(text.encode("ascii"))
    fields = [[[line[15 * c:15 * c + 15] for c in range(3)] for line in chunk.split("\n")[1:41]]
              for chunk in text.split("     NSTEP   TIME")[1:]]
    expected = np.array([[[parse_real(f) for f in row] for row in block] for block in fields])

    def bits(a):
        return np.asarray(a, dtype=np.float64).view(np.uint64)

    table = read_node_table(path, 40, 3)
    assert table is not None and table.nstep == [0, 1, 2] and table.time == [0.0, 1.0, 2.0]
    whole = np.array([lv.data for lv in table.levels()])
    assert np.array_equal(bits(whole), bits(expected))
    nodes = [39, 0, 7, 7]
    assert np.array_equal(bits(table.column(1, 2, nodes)), bits(expected[1, nodes, 2]))
    by_line = np.array([lv.data for lv in _line_node_blocks(path, 40, 3, "node")])
    assert np.array_equal(bits(by_line), bits(expected))


# The reading in blocks against the line-by-line one and against each field's own text.

GOLDEN = Path(__file__).resolve().parents[2] / "tests" / "golden"


def _bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def _same_levels(bulk, by_line):
    assert [(lv.nstep, lv.time, lv.line) for lv in bulk] == [(lv.nstep, lv.time, lv.line) for lv in by_line]
    for a, b in zip(bulk, by_line):
        assert a.data.shape == b.data.shape and np.array_equal(_bits(a.data), _bits(b.data))


def _golden_counts(expected):
    """N from the lines of the first block of the heads, NT from the fields of the first element block."""
    heads = (expected / "heads.out").read_text().splitlines()
    n = next((k for k, line in enumerate(heads[1:]) if line.endswith("NSTEP   TIME")), len(heads) - 1)
    elements = (expected / "element_heads.out").read_text().splitlines()
    nt = 0
    for line in elements[1:]:
        if line.endswith("NSTEP   TIME"):
            break
        nt += len(line) // 15
    return n, nt


READERS = {  # file name: (opener, line reader, count "n" or "nt")
    "heads.out": (results.open_nodal_heads, lambda p, c: results._line_node_blocks(p, c, 3, "node"), 0),
    "velocities.out": (results.open_nodal_velocities, lambda p, c: results._line_node_blocks(p, c, 2, "node"), 0),
    "element_heads.out": (results.open_element_heads, results._line_element_heads, 1),
    "element_velocities.out": (results.open_element_velocities, results._line_element_velocities, 1),
}


@pytest.mark.parametrize("case", sorted(p.name for p in GOLDEN.iterdir() if (p / "expected" / "heads.out").exists()
                                        and (p / "expected" / "heads.out").stat().st_size))
def test_golden_results_read_in_blocks_give_the_bits_of_the_line_reading(case):
    expected = GOLDEN / case / "expected"
    counts = _golden_counts(expected)
    for name, (opener, by_line, which) in READERS.items():
        path = expected / name
        if not path.exists() or not path.stat().st_size:
            continue
        opened = opener(path, counts[which])
        assert opened.regular, name
        _same_levels(opened.levels(), by_line(path, counts[which]))


# Fields of every shape the simulator writes in 1P,E15.6: plain values whose
# power of ten is held exactly and those beyond it, three-digit exponents,
# asterisks, the non-finite words, zeros of both signs.
ODD_FIELDS = ["   1.234567E+00", "  -9.999999E+99", "   1.000000-100", "  -2.500000+123", "***************",
              "            NaN", "       Infinity", "      -Infinity", "  -0.000000E+00", "   0.000000E+00",
              "   4.940656-324", "   1.797693+308", "   1.000000E-23", "   9.999999E+28", "   1.000000E+22",
              "   1.000000E-16", "   5.000000E-01", "  -1.000000E+17"]


def _fields(k, count):
    return [ODD_FIELDS[(k * 7 + i) % len(ODD_FIELDS)] for i in range(count)]


def _write_results(directory, n, nt, levels, line_end="\n"):
    """The four result files as the run writes them, their fields taken round the odd ones."""
    def wrapped(values):
        return "".join("".join(values[i:i + 5]) + line_end for i in range(0, len(values), 5))

    text = {name: "" for name in READERS}
    for k in range(levels):
        head = f"{k:6d}{0.5 * k:12.4E}     NSTEP   TIME{line_end}"
        f3, f2, fe = _fields(k, 3 * n), _fields(k + 1, 2 * n), _fields(k + 2, 3 * nt)
        text["heads.out"] += head + "".join("".join(f3[3 * i:3 * i + 3]) + line_end for i in range(n))
        text["velocities.out"] += head + "".join("".join(f2[2 * i:2 * i + 2]) + line_end for i in range(n))
        text["element_heads.out"] += head + wrapped(fe[:nt])
        text["element_velocities.out"] += f"{0.5 * k:15.6E}       TIME{line_end}" + wrapped(fe[nt:2 * nt]) + wrapped(
            fe[2 * nt:])
    for name, body in text.items():
        (directory / name).write_bytes(body.encode("ascii"))


@pytest.mark.parametrize("n, nt", [(7, 11), (4, 10), (3, 1)])  # last element lines short, full, of one value
def test_odd_fields_read_in_blocks_give_the_bits_of_their_text_and_of_the_line_reading(tmp_path, n, nt):
    _write_results(tmp_path, n, nt, levels=3)
    for name, (opener, by_line, which) in READERS.items():
        count = (n, nt)[which]
        opened = opener(tmp_path / name, count)
        assert opened.regular, name
        bulk = opened.levels()
        _same_levels(bulk, by_line(tmp_path / name, count))
        for k, level in enumerate(bulk):
            fields = {"heads.out": _fields(k, 3 * n), "velocities.out": _fields(k + 1, 2 * n)}.get(name)
            if fields is None:
                fe = _fields(k + 2, 3 * nt)
                fields = fe[:nt] if name == "element_heads.out" else [v for pair in zip(fe[nt:2 * nt], fe[2 * nt:])
                                                                       for v in pair]
            assert np.array_equal(_bits(level.data.ravel()), _bits([parse_real(f) for f in fields])), (name, k)


@pytest.mark.parametrize("damage", ["crlf", "blank line", "tab in a field"])
def test_files_of_another_shape_are_read_line_by_line_with_the_same_values(tmp_path, damage):
    _write_results(tmp_path, 5, 6, levels=2, line_end="\r\n" if damage == "crlf" else "\n")
    reference = {name: by_line(tmp_path / name, (5, 6)[which]) for name, (_, by_line, which) in READERS.items()}
    path = tmp_path / "heads.out"
    text = path.read_bytes().decode("ascii")
    if damage == "blank line":
        text = text.replace("\n", "\n\n", 3)
    elif damage == "tab in a field":
        text = text.replace("   1.234567E+00", "\t  1.234567E+00", 1)
    path.write_bytes(text.encode("ascii"))
    opened = results.open_nodal_heads(path, 5)
    if damage != "tab in a field":  # the tab is found only when its level is converted
        assert not opened.regular
    _same_levels(opened.levels(), results._line_node_blocks(path, 5, 3, "node"))
    assert not opened.regular
    for name, (opener, _, which) in READERS.items():
        if name != "heads.out":
            _same_levels(opener(tmp_path / name, (5, 6)[which]).levels(), reference[name])


def test_a_line_cut_short_is_named_as_the_line_reading_names_it(tmp_path):
    _write_results(tmp_path, 5, 6, levels=2)
    path = tmp_path / "heads.out"
    lines = path.read_bytes().split(b"\n")
    lines[8] = lines[8][:30]  # the second level's second node: two fields
    path.write_bytes(b"\n".join(lines))
    with pytest.raises(ToolError, match="line 9: 2 fields, 3 expected"):
        results.read_nodal_heads(path, 5)


def test_a_level_read_lazily_is_converted_when_asked_for_and_errors_name_its_line(tmp_path):
    _write_results(tmp_path, 4, 3, levels=3)
    path = tmp_path / "heads.out"
    lazy = results.open_nodal_heads(path, 4).lazy_levels()
    assert [(lv.nstep, lv.time, lv.line) for lv in lazy] == [(0, 0.0, 1), (1, 0.5, 6), (2, 1.0, 11)]
    data = path.read_bytes()
    path.write_bytes(data[:-16] + b"   1.0000x0E+00\n")  # the last field of the last level, same size
    assert lazy[0].data[:, 0].tolist() == [parse_real(f) for f in _fields(0, 12)[0::3]]
    with pytest.raises(ToolError, match=r"line 15: '1.0000x0E\+00' is not a real number"):
        lazy[2].data


# The reading in blocks converts a few thousand lines at a time by whole-array
# operations on the bytes when every field of them has the shape " -d.ddddddE+xx"
# with its power of ten held exactly, and the lines of any other field by their text.

def _outcome(read):
    """('error', message) or ('values', bits of every level) of a reading."""
    try:
        return "values", [_bits(lv.data).tolist() for lv in read()]
    except ToolError as err:
        return "error", str(err)


def test_each_byte_of_a_field_changed_reads_as_the_line_reading_reads_it(tmp_path):
    # one field of three nodes changed at each of its fifteen columns to text next to
    # what that column may hold: the bulk reading must neither take a field the
    # line-by-line reading refuses nor give another double for one it takes
    rows = ["   1.250000E+00  -3.000000E-02   4.567891E+05", "   0.000000E+00   9.999999E+28  -7.000000E-16",
            "  -1.000000E+22   2.500000E-01   1.000001E+00"]
    outcomes = set()
    for column in range(15):
        for byte in " !+-.,/019:*EDeN(":
            line = rows[1][:15 + column] + byte + rows[1][16 + column:]
            if line == rows[1]:
                continue
            path = tmp_path / f"heads_{column}_{ord(byte)}.out"
            path.write_bytes(("     1  1.0000E+00     NSTEP   TIME\n" + "\n".join([rows[0], line, rows[2]]) + "\n").encode())
            bulk = _outcome(lambda: results.open_nodal_heads(path, 3).levels())
            by_line = _outcome(lambda: _line_node_blocks(path, 3, 3, "node"))
            assert bulk == by_line, (column, byte)
            outcomes.add(bulk[0])
    assert outcomes == {"error", "values"}


def test_lines_of_many_blocks_of_conversion_give_the_bits_of_their_text(tmp_path):
    # more lines than one conversion takes, values of both signs over every exponent whose
    # power of ten is held exactly and a few beyond; one line of asterisks sends its
    # lines to the field-by-field conversion while those before and after are not
    n = 2 * results._ROWS + 3
    rng = np.random.default_rng(22)
    exponents = rng.integers(-16, 29, (n, 3))
    exponents[::997] = 99
    values = rng.uniform(1.0, 10.0, (n, 3)) * 10.0 ** exponents.astype(float) * rng.choice([-1.0, 1.0], (n, 3))
    values[5] = [0.0, -0.0, 1.0]
    fields = [[f"{v:15.6E}" for v in row] for row in values]
    fields[results._ROWS + 10][1] = "*" * 15
    text = "     0  0.0000E+00     NSTEP   TIME\n" + "".join("".join(row) + "\n" for row in fields)
    path = tmp_path / "heads.out"
    path.write_bytes(text.encode("ascii"))
    expected = [[parse_real(f) for f in row] for row in fields]
    opened = results.open_nodal_heads(path, n)
    level = opened.level(0)
    assert opened.regular
    assert np.array_equal(_bits(level.data), _bits(expected))
    assert np.array_equal(_bits(opened.column(0, 2)), _bits([row[2] for row in expected]))
    assert np.array_equal(_bits(opened.column(0, 1)), _bits([row[1] for row in expected]))


def test_files_read_in_turn_into_one_array_each_give_their_own_values(tmp_path):
    # the result files share the array their blocks are read into: a level of one file
    # asked for again after another file's block must be read again, not taken from the
    # array; the array goes with the files
    _write_results(tmp_path, 6, 9, levels=2)
    opened = [results.open_nodal_heads(tmp_path / "heads.out", 6),
              results.open_nodal_velocities(tmp_path / "velocities.out", 6),
              results.open_element_velocities(tmp_path / "element_velocities.out", 9)]
    expected = [[_bits(lv.data) for lv in read(tmp_path / name)] for name, read in (
        ("heads.out", lambda p: _line_node_blocks(p, 6, 3, "node")),
        ("velocities.out", lambda p: _line_node_blocks(p, 6, 2, "node")),
        ("element_velocities.out", lambda p: results._line_element_velocities(p, 9)))]
    for k in (1, 0, 1):
        for column in (0, 1):
            for i in (0, 1):
                assert np.array_equal(_bits(opened[i].column(k, column)), expected[i][k][:, column])
        assert np.array_equal(_bits(opened[2].level(k).data), expected[2][k])
    del opened
    gc.collect()
    assert results._BLOCK.bytes() is None
