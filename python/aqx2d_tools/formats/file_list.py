"""The file list "aqx2d.fnames" of a model directory: which file is which unit."""

import os
from dataclasses import dataclass, field

from ..errors import ToolError
from ..units import LISTED_UNITS, STEP_LOG, UNIT_ROLES

FILE_LIST_NAME = "aqx2d.fnames"

NAME_WIDTH = 30  # the columns of a name in the list


@dataclass
class FileSet:
    """Paths of the units of one model directory."""

    directory: str
    flag: int
    names: dict = field(default_factory=dict)  # unit -> name as listed

    def path(self, unit: int) -> str:
        """The path of a unit's file."""
        return os.path.join(self.directory, self.names[unit])

    def role(self, unit: int) -> str:
        """What a unit's file is, for messages."""
        return f"{UNIT_ROLES[unit]} file (unit {unit})"


def parse_flag(text: str) -> int:
    """The flag of line 1, an I6 field: blanks count as nothing, all blank is 0,
    one sign before the digits."""
    field = text[:6]
    digits = field.replace(" ", "").replace("\t", "")
    sign = digits[:1] if digits[:1] in ("+", "-") else ""
    body = digits[len(sign):]
    if digits == "":
        return 0
    if not body or not all("0" <= c <= "9" for c in body):
        raise ToolError(f"first line {field.rstrip()!r} is not an integer flag")
    v = int(digits)
    if not -(2**31) <= v <= 2**31 - 1:
        raise ToolError(f"first line {field.rstrip()!r}: the flag is out of range")
    return v


def list_lines(text: str) -> list:
    """The records of a file as the simulator reads them: a carriage return
    before a line end belongs to it, a byte-order mark is no part of the text."""
    if text.startswith("\xef\xbb\xbf"):
        text = text[3:]
    if text.endswith("\n"):
        text = text[:-1]
    if not text:
        return []
    return [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]


def read_file_list(directory) -> FileSet:
    """Read DIRECTORY/aqx2d.fnames; names are relative to DIRECTORY."""
    if not os.path.isdir(directory):
        raise ToolError(f"{directory}: no such model directory")
    list_path = os.path.join(directory, FILE_LIST_NAME)
    if not os.path.isfile(list_path):
        raise ToolError(f"{list_path}: no file list here (is {directory} a model directory?)")
    with open(list_path, "r", encoding="latin-1", newline="") as f:
        lines = list_lines(f.read())
    if not lines:
        raise ToolError(f"{list_path}: empty file list")
    try:
        flag = parse_flag(lines[0])
    except ToolError as err:
        raise ToolError(f"{list_path}: {err}") from None
    units = list(LISTED_UNITS) + ([STEP_LOG] if flag == 0 else [])
    needed = 1 + len(units)
    if len(lines) < needed:
        raise ToolError(f"{list_path}: {len(lines)} lines, the file list needs {needed}")
    names = {}
    for k, unit in enumerate(units):
        name = lines[1 + k][:NAME_WIDTH].rstrip(" ")
        if not name:
            raise ToolError(f"{list_path}, line {k + 2}: no file name for the {UNIT_ROLES[unit]} file")
        names[unit] = name
    if flag != 0:
        names[STEP_LOG] = os.environ.get("FORT4") or "fort.4"
    return FileSet(directory=directory, flag=flag, names=names)
