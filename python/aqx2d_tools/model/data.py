"""The parts of a model as data, apart from their file text: the mesh, the
run parameters, the boundary series, the named groups and the file list,
with the simulator's capacity limits.

Arrays are numpy arrays indexed from 0; the numbers stored in them (triangle
corners, node lists, zones) are the simulator's, counted from 1.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Dict, List, Optional, Union

import numpy as np

from ..units import DEFAULT_NAMES, FILE_LIST_ORDER
from .steps import STEADY_STATE_THRESHOLD

# Capacity limits of the simulator; each count may reach its limit.
MAX_NODES = 100000
MAX_TRIANGLES = 700000
MAX_ZONES = 340
MAX_OUTPUT_TIMES = 100
MAX_OUTPUT_NODES = 100
MAX_PATTERN = 3000000  # N x N1
MAX_DIRICHLET = 10000
MAX_NEUMANN = 10000
MAX_HEAD_DEPENDENT = 100000  # entries of the head-dependent file
MAX_GROUP = 99999  # the largest group number of a head-dependent entry

# The limits of a run with the large capacity (aqx2d --capacity large); the
# zones, output times and output nodes keep theirs.
LARGE_LIMITS = {"N": 4000000, "NT": 8000000, "N x N1": 60000000, "NP": 99999, "NQ": 99999}

KINDS = ("dirichlet", "neumann")

# Run parameters by name, with their kind: (i)nteger or (r)eal.
PARAMETERS = {
    "iprt1": "i", "tetaf": "r", "lump": "i", "irad": "i", "itmxcg": "i", "tolcg": "r", "deltat": "r",
    "dtmax": "r", "tmax": "r", "dtmaga": "r", "dtmagm": "r", "iprt": "i",
}


@dataclass
class Mesh:
    """Nodes, triangles and the zone of each triangle (unit 8)."""

    nzone: int
    n1: int  # slots per matrix row reserved while the pattern is built
    x: np.ndarray  # (N,) node coordinates
    y: np.ndarray
    triangles: np.ndarray  # (NT, 3) node numbers from 1
    zones: np.ndarray  # (NT,) zone numbers from 1

    @property
    def n(self) -> int:
        """N, the number of nodes."""
        return len(self.x)

    @property
    def nt(self) -> int:
        """NT, the number of triangles."""
        return len(self.zones)

    def corners(self) -> np.ndarray:
        """Triangle corners as 0-based node indices."""
        return self.triangles - 1


@dataclass
class RunParameters:
    """The run parameters (unit 5), named as the listing's echo names them."""

    iprt1: int = 0
    tetaf: float = 1.0
    lump: int = 1
    irad: int = 0
    itmxcg: int = 1000
    tolcg: float = 1e-12
    deltat: float = 1.0
    dtmax: float = 1.0
    tmax: float = 1.0
    dtmaga: float = 0.0
    dtmagm: float = 1.0
    iprt: int = 1
    output_times: np.ndarray = field(default_factory=lambda: np.zeros(0))
    output_nodes: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=np.int64))

    @property
    def steady(self) -> bool:
        """True for a single steady-state solve (DELTAT of 1.0E10 or more)."""
        return self.deltat >= STEADY_STATE_THRESHOLD

    @property
    def nprt(self) -> int:
        """NPRT, the number of output times."""
        return len(self.output_times)

    @property
    def nr(self) -> int:
        """NR, the number of partial-output nodes."""
        return len(self.output_nodes)


class BoundarySeries:
    """The nodes of one boundary kind and their time series (unit 9 or 10).

    A record is held as a block: the values of its nodes in node-list order,
    or one value when every node of the record takes it (a record of
    ``10000*10.0`` keeps one number). ``values`` is the table of every record
    (K x COUNT), made when an edit or an observation asks for it; from then
    on the series is held as that table. ``tail`` is the text after the last
    record taken, kept as it stands: from a time of 1.0E10 or more on (the
    series ends there), or records the run never reaches.
    """

    def __init__(self, kind: str, nodes: np.ndarray, times: np.ndarray, values: Optional[np.ndarray] = None,
                 tail: str = "", blocks: Optional[List[np.ndarray]] = None):
        self.kind = kind  # "dirichlet" or "neumann"
        self.nodes = nodes  # (COUNT,) node numbers from 1
        self.times = times  # (K,)
        self.tail = tail
        self._table: Optional[np.ndarray] = None
        self._blocks: List[np.ndarray] = []
        if values is not None:
            self._table = np.asarray(values, dtype=np.float64)
        else:
            self._blocks = list(blocks or [])

    @property
    def count(self) -> int:
        """NP or NQ, the number of nodes of the list."""
        return len(self.nodes)

    @property
    def values(self) -> np.ndarray:
        """The (K, COUNT) table of the records' values (held from now on)."""
        if self._table is None:
            table = np.empty((len(self._blocks), self.count), dtype=np.float64)
            for k, block in enumerate(self._blocks):
                table[k] = block
            self._table, self._blocks = table, []
        return self._table

    @values.setter
    def values(self, table: np.ndarray) -> None:
        self._table, self._blocks = np.asarray(table, dtype=np.float64), []

    @property
    def records(self) -> int:
        """K, the number of records taken."""
        return len(self._table) if self._table is not None else len(self._blocks)

    def blocks(self) -> List[np.ndarray]:
        """Each record's values: COUNT of them, or one for every node."""
        if self._table is not None:
            return list(self._table)
        return list(self._blocks)

    def nbytes(self) -> int:
        """The memory its values take."""
        return self._table.nbytes if self._table is not None else sum(b.nbytes for b in self._blocks)

    def copy(self) -> "BoundarySeries":
        """A copy whose values (not its node list) may be edited apart."""
        if self._table is not None:
            return BoundarySeries(self.kind, self.nodes, self.times, values=self._table.copy(), tail=self.tail)
        return BoundarySeries(self.kind, self.nodes, self.times, tail=self.tail, blocks=list(self._blocks))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, BoundarySeries):
            return NotImplemented
        return (self.kind == other.kind and self.tail == other.tail and np.array_equal(self.nodes, other.nodes)
                and np.array_equal(self.times, other.times) and self.records == other.records
                and all(np.array_equal(np.broadcast_to(a, (self.count,)), np.broadcast_to(b, (self.count,)))
                        for a, b in zip(self.blocks(), other.blocks())))

    def __repr__(self) -> str:
        return f"BoundarySeries(kind={self.kind!r}, count={self.count}, records={self.records})"


@dataclass
class Group:
    """A named set of boundary nodes (from the names file)."""

    name: str
    kind: str  # "dirichlet" or "neumann"
    nodes: np.ndarray  # node numbers from 1


@dataclass
class FileList:
    """The file list: its flag and the name of each unit as listed."""

    flag: int = 0
    names: Dict[int, str] = field(default_factory=lambda: {u: DEFAULT_NAMES[u] for u in FILE_LIST_ORDER})


def _defaults_or(names: Optional[Dict[int, str]]) -> FileList:
    return FileList(0, dict(names or {u: DEFAULT_NAMES[u] for u in FILE_LIST_ORDER}))


# Kinds of head-dependent entries by their number in the file, and back.
HEAD_DEPENDENT_KINDS = {1: "ghb", 2: "river", 3: "drain"}
KIND_NUMBERS = {name: number for number, name in HEAD_DEPENDENT_KINDS.items()}


@dataclass
class HeadDependent:
    """The head-dependent boundaries (unit 14): one entry per node and kind,
    with the time series of the entries' reference heads (river stage, drain
    elevation, far-field head).

    ``values[k]`` holds the reference heads of record k in entry order;
    ``tail`` is kept as ``BoundarySeries.tail`` is.
    """

    maxout: int  # the most solves of one step while rivers or drains switch
    nodes: np.ndarray  # (NHD,) node numbers from 1
    kinds: np.ndarray  # (NHD,) 1 general head, 2 river, 3 drain
    groups: np.ndarray  # (NHD,) group numbers 1..99999
    conductance: np.ndarray  # (NHD,) area per time
    bottom: np.ndarray  # (NHD,) river bed bottom (read for every kind)
    times: np.ndarray  # (K,)
    values: np.ndarray  # (K, NHD)
    tail: str = ""

    @property
    def count(self) -> int:
        """NHD, the number of entries."""
        return len(self.nodes)


@dataclass
class Recharge:
    """The areal recharge (unit 16): a series of one rate per zone (length
    per time, positive into the aquifer)."""

    times: np.ndarray  # (K,)
    values: np.ndarray  # (K, NZONE)
    tail: str = ""


@dataclass
class Extension:
    """The optional extension input (aqx2d.ext) and the files it names.

    ``names`` holds the names the keyword lines give the files (by unit:
    head-dependent, recharge, bottoms, and the budget log); ``keywords``
    the keywords in the order of their lines, so that a written extension
    keeps its order. ``group_names`` names head-dependent groups by number
    (kept in the names file beside the zone names).
    """

    boundaries: Optional[HeadDependent] = None
    recharge: Optional[Recharge] = None
    budget: bool = False  # the extension budget log is written
    periods: Optional[bool] = None  # stress periods: steps end at the series' record times
    unconfined: Dict[int, float] = field(default_factory=dict)  # zone -> specific yield
    bottom: Union[None, float, np.ndarray] = None  # one value for every node, or N values (unit 18)
    minimum_thickness: Optional[float] = None
    head_tolerance: Optional[float] = None
    outer_iterations: Optional[int] = None
    relaxation: Optional[float] = None
    capacity: Optional[str] = None
    names: Dict[int, str] = field(default_factory=dict)
    keywords: List[str] = field(default_factory=list)
    group_names: Dict[int, str] = field(default_factory=dict)

