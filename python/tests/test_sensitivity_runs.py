"""aqx2d-sensitivity on the synthetic aquifer with a local cluster: the
tables of both methods, a parameter of a zone that no triangle holds (so no
observation sees it), an interrupted analysis resumed, and bad input."""

import math

import pytest

from conftest import aqx2d_binary_or_skip
from ensemble_support import K_CLAY, K_SAND, RIVER, command, parameters_text, read_table, write_case

TIMES = "5000.0,60000.0,200000.0"
# the clay's conductivity without a distribution (uniform in log10 k between its bounds), and a
# conductivity of a zone that no triangle holds
PARAMS = parameters_text(K_SAND, {**K_CLAY, "lower": 1e-5, "upper": 1e-3, "distribution": None, "mean": None,
                                  "sd": None}, RIVER,
                         {**K_SAND, "name": "k_unseen", "zone": "unused", "value": 1e-3, "lower": 1e-4, "upper": 1e-2})
ZONES = (("sand", 2e-3, 2e-3), ("clay", 1e-4, 2e-3), ("silt", 5e-4, 2e-3), ("unused", 1e-3, 2e-3))


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    root = tmp_path_factory.mktemp("case")
    c = write_case(root, zones=ZONES)
    c["params"].write_text(PARAMS, encoding="utf-8")
    return c


def _run(case, exe, out, *args, timeout=300):
    return command("sensitivity", case["model"], case["params"], case["wells"], "--out", out, "--times", TIMES,
                   "--workers", 2, "--exe", exe, *args, timeout=timeout)


def _rows(path):
    table = read_table(path)
    return table[0], table[1:]


def test_sobol_gives_an_unseen_zone_zero_indices_and_ranks_the_rest(case, exe, tmp_path):
    r = _run(case, exe, tmp_path / "out", "--method", "sobol", "--n", 32, "--seed", 3)
    assert r.returncode == 0, r.stderr
    assert "192 runs (0 failed)" in r.stdout  # N (k + 2) = 32 x 6
    header, rows = _rows(tmp_path / "out" / "sobol.csv")
    assert header == ["parameter", "observation", "S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"]
    wells = [w for w in ("w_near_river", "w_clay", "w_north", "w_east", "w_well")]
    labels = [f"{w}@{t}" for w in wells for t in TIMES.split(",")]
    fluxes = [f"{n}@{t}" for n in ("dirichlet_inflow", "dirichlet_outflow", "neumann_inflow", "neumann_outflow")
              for t in TIMES.split(",")]
    assert [row[:2] for row in rows] == [[p, o] for p in ("k_sand", "k_clay", "river", "k_unseen")
                                         for o in labels + fluxes + ["all"]]
    got = {(row[0], row[1]): [float(v) for v in row[2:]] for row in rows}
    for o in labels + ["all"]:
        s1, s1_low, s1_high, st, st_low, st_high = got[("k_unseen", o)]
        assert st == 0.0 and st_low == 0.0 and st_high == 0.0, o
        assert s1_low <= 0.0 <= s1_high, o
    # the pumping rate is fixed: its flux sum does not vary, so it has no indices
    assert all(math.isnan(v) for v in got[("k_sand", "neumann_outflow@200000.0")])
    st_all = {p: got[(p, "all")][3] for p in ("k_sand", "k_clay", "river")}
    assert st_all["k_sand"] > max(st_all["k_clay"], st_all["river"])
    assert (tmp_path / "out" / "sobol_bars.png").stat().st_size > 0


def test_morris_resumed_after_an_interruption_gives_the_same_table(case, exe, tmp_path):
    full, part = tmp_path / "full", tmp_path / "part"
    r = _run(case, exe, full, "--method", "morris", "--n", 6, "--seed", 5, "--no-figures")
    assert r.returncode == 0, r.stderr
    r = _run(case, exe, part, "--method", "morris", "--n", 6, "--seed", 5, "--no-figures")
    assert r.returncode == 0, r.stderr
    journal = part / "runs" / "runs.csv"
    lines = journal.read_text(encoding="utf-8").splitlines(keepends=True)
    assert len(lines) == 1 + 6 * 5
    journal.write_text("".join(lines[:12]) + lines[12][: len(lines[12]) // 2], encoding="utf-8")  # cut mid-row
    (part / "morris.csv").unlink()
    again = _run(case, exe, part, "--method", "morris", "--n", 6, "--seed", 5, "--no-figures", "--resume")
    assert again.returncode == 0, again.stderr
    assert "resuming: 11 of 30 runs already finished" in again.stderr
    assert read_table(part / "morris.csv") == read_table(full / "morris.csv")
    header, rows = _rows(full / "morris.csv")
    assert header == ["parameter", "observation", "mu_star", "mu", "sigma"]
    unseen = [row for row in rows if row[0] == "k_unseen"]
    assert unseen and all(float(v) == 0.0 for row in unseen for v in row[2:])
    refused = _run(case, exe, part, "--method", "morris", "--n", 6, "--seed", 5, "--no-figures")
    assert refused.returncode == 2 and "--resume" in refused.stderr
    other = _run(case, exe, part, "--method", "morris", "--n", 6, "--seed", 6, "--no-figures", "--resume")
    assert other.returncode == 2 and "another design" in other.stderr


@pytest.mark.parametrize("args, expected", [
    (("--method", "sobol", "--n", "12"), "power of 2"),
    (("--method", "morris", "--n", "1"), "at least 2 trajectories"),
    (("--method", "morris", "--levels", "3"), "--levels 3"),
])
def test_bad_options_are_refused_with_one_line_and_status_2(case, tmp_path, args, expected):
    r = command("sensitivity", case["model"], case["params"], case["wells"], "--out", tmp_path / "out",
                "--times", TIMES, *args)
    assert r.returncode == 2
    assert expected in r.stderr and len(r.stderr.strip().splitlines()) == 1
    assert not (tmp_path / "out").exists()
