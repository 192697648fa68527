"""The names file "aqx2d.names.json" of a model directory: what the drawing
called its zones and boundary groups.

aqx2d-mesh writes it; the simulator ignores it; a model without it simply has
no names. Zone numbers and node numbers are the model's, counted from 1.
"""

import json
import os
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from .errors import ToolError

NAMES_FILE = "aqx2d.names.json"
NAMES_FORMAT = "aqx2d-names 1"
GROUP_KINDS = ("dirichlet", "neumann")


@dataclass
class NamedGroup:
    """A boundary group as drawn: its name, its kind and the model's nodes in it."""

    name: str
    kind: str  # "dirichlet" or "neumann"
    nodes: np.ndarray  # node numbers from 1


@dataclass
class Names:
    """Zone names by zone number and the named boundary groups, in model order."""

    zones: dict = field(default_factory=dict)  # zone number -> name
    groups: list = field(default_factory=list)  # [NamedGroup]

    def zone_label(self, number: int) -> str:
        """`zone 2: clay` when the zone has a name, else `zone 2`."""
        name = self.zones.get(int(number))
        return f"zone {number}: {name}" if name else f"zone {number}"


def write_names(directory: str, names: Names) -> str:
    """Write DIRECTORY/aqx2d.names.json; returns its path."""
    doc = {
        "format": NAMES_FORMAT,
        "zones": [{"number": int(k), "name": str(v)} for k, v in sorted(names.zones.items())],
        "groups": [{"name": g.name, "kind": g.kind, "nodes": [int(n) for n in g.nodes]} for g in names.groups],
    }
    path = os.path.join(directory, NAMES_FILE)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)
        f.write("\n")
    return path


def read_names(directory: str) -> Optional[Names]:
    """The names of DIRECTORY/aqx2d.names.json, or None when the file is absent."""
    path = os.path.join(directory, NAMES_FILE)
    if not os.path.exists(path):
        return None
    try:
        with open(path, "r", encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as err:
        raise ToolError(f"{path}: not a readable names file ({err})") from None
    if not isinstance(doc, dict) or doc.get("format") != NAMES_FORMAT:
        raise ToolError(f"{path}: not a names file of format {NAMES_FORMAT!r}")
    try:
        zones = {int(z["number"]): str(z["name"]) for z in doc.get("zones", [])}
        groups = []
        for g in doc.get("groups", []):
            kind = str(g["kind"])
            if kind not in GROUP_KINDS:
                raise ValueError(f"group kind {kind!r} is neither dirichlet nor neumann")
            groups.append(NamedGroup(name=str(g["name"]), kind=kind,
                                     nodes=np.array([int(n) for n in g["nodes"]], dtype=np.int64)))
    except (KeyError, TypeError, ValueError) as err:
        raise ToolError(f"{path}: bad entry ({err})") from None
    return Names(zones=zones, groups=groups)
