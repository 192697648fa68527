"""The library reads what the simulator reads: minimal models on which the
two once disagreed (data/library-vs-simulator/, each with a DESCRIPTION).

For each, the simulator's exit status decides: 0, and the library reads
and checks the model, and a copy it writes runs to the same heads; 1 (a
model error), and check() refuses it; 2 (an input or output failure), and
Model.read refuses it at the simulator's file and line.
"""

import shutil
import subprocess

import pytest

from aqx2d_tools import Model, ToolError
from aqx2d_tools.units import LISTING

from conftest import DATA, aqx2d_binary_or_skip

CASES = DATA / "library-vs-simulator"

# case: (the simulator's exit status, what the library's refusal says)
EXPECTED = {
    "series_unread_record_refused": (0, None),   # records after the first at or after the end are never read
    "startup_marker_not_an_end": (2, "line 6: expected a real number (the values of series record 2)"),
    "echo_only_nzone_341": (0, None),            # the echo-only run ends before the capacity check
    "zero_area_false_refusal": (0, None),        # the simulator's area is -5.6e-17, not 0
    "zero_area_missed_by_check": (1, "triangle 1 has zero area"),  # its area is exactly 0.0
    "output_in_missing_dir": (2, "nodir/listing.out: cannot create the output file: its directory"),
    # an empty record, then a record holding a comma: one separator, so 5.0 is the
    # Neumann value and the end of the file where a time belongs ends the series
    "blank_record_then_comma_eof": (0, None),
}


def run_sim(exe, directory):
    return subprocess.run([exe], cwd=directory, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("case", sorted(EXPECTED))
def test_the_library_refuses_exactly_what_the_simulator_refuses(case, tmp_path):
    exe = aqx2d_binary_or_skip()
    status, refusal = EXPECTED[case]
    here = tmp_path / case
    shutil.copytree(CASES / case, here)
    sim = run_sim(exe, here)
    assert sim.returncode == status, sim.stderr  # the case still shows what it was made for
    if status == 2:
        with pytest.raises(ToolError) as err:
            Model.read(CASES / case)
        assert refusal in str(err.value)
        return
    model = Model.read(CASES / case)
    if status == 1:
        with pytest.raises(ToolError, match=refusal):
            model.check()
        return
    model.check()
    copy = tmp_path / "copy"
    model.write(copy)
    again = run_sim(exe, copy)
    assert again.returncode == 0, again.stderr
    heads = [p.name for p in here.iterdir() if p.name in ("heads.out", "flux.log")]
    for name in heads:
        assert (copy / name).read_bytes() == (here / name).read_bytes()


def test_an_empty_record_and_a_comma_after_it_are_one_separator():
    # neu.bc: the count 1, node 2, the time 0.0, an empty line, a line holding a
    # comma, a line holding 5.0, and the file ends
    model = Model.read(CASES / "blank_record_then_comma_eof")
    series = model.neumann
    assert series.nodes.tolist() == [2]
    assert series.times.tolist() == [0.0]
    assert series.values.tolist() == [[5.0]]


def test_a_written_model_creates_no_directory_for_its_outputs(tmp_path):
    model = Model.read(CASES / "zero_area_false_refusal")
    model.files.names[LISTING] = "nodir/listing.out"
    model.write(tmp_path / "copy")
    assert not (tmp_path / "copy" / "nodir").exists()
    with pytest.raises(ToolError, match="cannot create the output file"):
        Model.read(tmp_path / "copy")
