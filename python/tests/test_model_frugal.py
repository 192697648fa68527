"""The library reads a model as frugally as the simulator: a series record
of one repeated value is held as one value, a series is read only as far as
the run reaches, and a model whose series file holds 22,000 records of
`10000*10.0` reads within a memory limit the whole table would not fit in.
What goes wrong says so in one line, with a file's control characters shown
escaped; a file name with a control character is not written."""

import os
import subprocess
import sys

import numpy as np
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats.freeformat import FreeFormatReader
from aqx2d_tools.model import Model
from aqx2d_tools.units import LISTING

from conftest import run_tool
from ensemble_support import tool_env
from synthetic import rectangle_model

RECORDS = 22000  # at times 0, 10, 20, ...; the run ends at 2e5, record 20001
NODES = 10000


@pytest.fixture(scope="module")
def big_series(tmp_path_factory):
    """The 101 x 100-node rectangle with 10000 Dirichlet nodes and a series
    file of 22,000 records of 10000*10.0 (478 kB); the table of every
    record would take 1.76 GB."""
    root = tmp_path_factory.mktemp("big") / "model"
    rectangle_model(nx=101, ny=100).write(root)
    lines = [str(NODES)]
    lines += [" ".join(str(k) for k in range(i, i + 10)) for i in range(1, NODES + 1, 10)]
    for k in range(RECORDS):
        lines += [repr(10.0 * k), f"{NODES}*10.0"]
    (root / "dirichlet.bc").write_text("\n".join(lines) + "\n", encoding="ascii")
    assert 430_000 < os.path.getsize(root / "dirichlet.bc") < 500_000
    return root


# In a child process under a 1 GiB address-space limit.
UNDER_LIMIT = r"""
import os, resource, sys
limit = 1 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
from aqx2d_tools.model import Model
m = Model.read(sys.argv[1])
s = m.dirichlet
print(s.records, s.nbytes(), s.times[-1], s.tail.split("\n", 1)[0])
m.write(sys.argv[2])
print(Model.read(sys.argv[2]).dirichlet == s, os.path.getsize(os.path.join(sys.argv[2], "dirichlet.bc")))
"""


def test_a_series_of_repeated_values_reads_under_a_memory_limit_and_only_as_far_as_the_run(big_series, tmp_path):
    env = tool_env({"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"})
    r = subprocess.run([sys.executable, "-c", UNDER_LIMIT, str(big_series), str(tmp_path / "copy")],
                       capture_output=True, text=True, env=env, timeout=300)
    assert r.returncode == 0, r.stderr
    first, second = r.stdout.splitlines()
    records, nbytes, last, tail = first.split()
    # the run ends at 2e5: the record at 2e5 is the last one it reads, the rest stays text
    assert int(records) == 20001 and float(last) == 2.0e5 and tail == "200010.0"
    assert int(nbytes) == 20001 * 8  # one value a record
    # written back as it was read, one value per record; it reads back the same
    same, size = second.split()
    assert same == "True" and int(size) < 2 * os.path.getsize(big_series / "dirichlet.bc")
    text = (tmp_path / "copy" / "dirichlet.bc").read_text()
    assert "\n200000.0\n10000*10.0\n200010.0\n10000*10.0\n" in text


# (text of one read of COUNT reals, the block before it, the values, held as one value)
BLOCKS = [
    ("4*2.5\n", None, [2.5] * 4, True),
    ("4*2.5 a note after the values\n", None, [2.5] * 4, True),
    ("2*1.0 2*3.0\n", None, [1.0, 1.0, 3.0, 3.0], False),
    ("3*1.0\n7.0\n", None, [1.0, 1.0, 1.0, 7.0], False),
    ("\n\n4*1D2\n", None, [100.0] * 4, True),
    ("6*2.0\n", None, [2.0] * 4, True),  # a repeat beyond the count: the read has its values
    ("1.0 3*\n", [9.0, 8.0, 7.0, 6.0], [1.0, 8.0, 7.0, 6.0], False),  # null values keep the record before
    ("5.0,,/\n", [9.0], [5.0, 9.0, 9.0, 9.0], False),  # a block of one value before: each entry kept
    ("1.0\t2.0\t3.0\t4.0\n", None, [1.0, 2.0, 3.0, 4.0], False),
]


@pytest.mark.parametrize("text, before, expected, compact", BLOCKS)
def test_a_record_is_held_as_one_value_only_when_it_is_one_repeated_value(text, before, expected, compact):
    r = FreeFormatReader("series.bc", "series file", text=text + "next\n")
    start = None if before is None else np.array(before)
    block = r.read_block(4, "the values", start=start)
    assert np.array_equal(np.broadcast_to(block, (4,)), expected)
    assert (block.shape == (1,)) == compact
    assert r.rest() == "next\n"


@pytest.mark.parametrize("text", ["0*2.5\n", "4*x\n", "-4*2.5\n", "4*2.5e999\n", "2*1.0\r2.0 3.0\n"])
def test_a_record_the_quick_way_cannot_take_is_refused_as_the_plain_way_refuses_it(text):
    quick = FreeFormatReader("series.bc", "series file", text=text)
    plain = FreeFormatReader("series.bc", "series file", text=text)
    with pytest.raises(ToolError) as got:
        quick.read_block(4, "the values")
    with pytest.raises(ToolError) as want:
        plain.read_array(4, "r", "the values")
    assert str(got.value) == str(want.value)


# Reads the model, then asks for the table of every record: 1.76 GB under a 1 GiB limit.
OUT_OF_MEMORY = r"""
import resource, sys
limit = 1 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
from aqx2d_tools.commands.common import run_command
from aqx2d_tools.model import Model
sys.exit(run_command("aqx2d-test", lambda argv: Model.read(sys.argv[1]).scale_series("dirichlet", 2.0)))
"""


def test_memory_that_runs_out_is_one_line(big_series):
    env = tool_env({"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"})
    r = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, str(big_series)], capture_output=True, text=True,
                       env=env, timeout=300)
    assert r.returncode == 2, r.stderr
    assert r.stderr.splitlines() == ["aqx2d-test: out of memory: what the command needs does not fit in the memory "
                                     "this process may use"]


def test_a_file_name_with_control_characters_is_shown_escaped_and_never_written(tmp_path):
    m = rectangle_model()
    m.write(tmp_path / "m")
    fnames = tmp_path / "m" / "aqx2d.fnames"
    fnames.write_text(fnames.read_text().replace("heads.ini", "heads\x1b[2Jred.ini"), encoding="latin-1")
    r = run_tool("plot", tmp_path / "m")
    assert r.returncode == 2
    assert "\x1b" not in r.stderr and "heads\\x1B[2Jred.ini: no such file" in r.stderr, r.stderr

    for name in ("heads\nlisting.out", "heads\x1b[31m.out", "tab\there.out"):
        bad = m.copy()
        bad.files.names[LISTING] = name
        with pytest.raises(ToolError, match=r"the file name .* holds a control character"):
            bad.write(tmp_path / "bad")
        assert not (tmp_path / "bad").exists()
