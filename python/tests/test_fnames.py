"""The file list of a model directory."""

import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats.file_list import read_file_list
from aqx2d_tools.units import LISTED_UNITS

NAMES = [f"file{u}.txt" for u in LISTED_UNITS]


def _write(tmp_path, first, names, extra=()):
    (tmp_path / "aqx2d.fnames").write_text("\n".join([first, *names, *extra]) + "\n")


@pytest.mark.parametrize("first, flag", [("     0", 0), ("      ", 0), ("", 0), ("    -3", -3), ("  1 2 ", 12)])
def test_flag_is_an_i6_field_whose_blanks_count_as_nothing(tmp_path, first, flag):
    _write(tmp_path, first, NAMES, ["steps.txt"])
    assert read_file_list(tmp_path).flag == flag


def test_names_take_the_list_order_and_flag_zero_names_the_step_log(tmp_path):
    _write(tmp_path, "     0", NAMES, ["steps.txt"])
    fs = read_file_list(tmp_path)
    assert [fs.names[u] for u in LISTED_UNITS] == NAMES
    assert fs.names[40] == "file40.txt" and fs.names[8] == "file8.txt"
    assert fs.names[4] == "steps.txt"
    assert fs.path(8) == str(tmp_path / "file8.txt")


@pytest.mark.parametrize("fort4, expected", [(None, "fort.4"), ("mylog.txt", "mylog.txt")])
def test_nonzero_flag_leaves_the_step_log_to_fort4_or_its_default(tmp_path, monkeypatch, fort4, expected):
    if fort4 is None:
        monkeypatch.delenv("FORT4", raising=False)
    else:
        monkeypatch.setenv("FORT4", fort4)
    _write(tmp_path, "     1", NAMES)
    assert read_file_list(tmp_path).names[4] == expected


def test_name_is_cut_at_thirty_columns_and_loses_trailing_blanks(tmp_path):
    names = list(NAMES)
    names[1] = "m" * 29 + "XYZ"  # 32 characters
    names[2] = "dir.bc      "
    _write(tmp_path, "     1", names)
    fs = read_file_list(tmp_path)
    assert fs.names[8] == "m" * 29 + "X"
    assert fs.names[9] == "dir.bc"


@pytest.mark.parametrize("first, count, message", [
    ("     0", 16, "17 lines, the file list needs 18"),   # flag 0 needs the step-log name
    ("     1", 15, "16 lines, the file list needs 17"),
])
def test_short_list_is_refused_with_its_count(tmp_path, first, count, message):
    _write(tmp_path, first, NAMES[:count])
    with pytest.raises(ToolError, match=message):
        read_file_list(tmp_path)


@pytest.mark.parametrize("setup, message", [
    ("nodir", "no such model directory"),
    ("nolist", "no file list here"),
    ("badflag", "not an integer flag"),
])
def test_missing_directory_list_or_bad_flag(tmp_path, setup, message):
    target = tmp_path / "model"
    if setup != "nodir":
        target.mkdir()
    if setup == "badflag":
        _write(target, "  x   ", NAMES, ["steps.txt"])
    with pytest.raises(ToolError, match=message):
        read_file_list(target)
