"""The local cluster is private to the user who starts it, and every way out
of an ensemble is clean: SIGTERM while the cluster starts, a scheduler that
dies under the job. Real processes throughout; the listening sockets are
read from /proc."""

import ipaddress
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import aqx2d_binary_or_skip
from ensemble_support import (TIMES_OPTION, external_cluster, misbehaving_simulator, read_table, rows_in,
                              start_command, stop, tool_env, wait_for, write_case)

PROG = "aqx2d-ensemble"


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    return write_case(tmp_path_factory.mktemp("case"))


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


def _args(case, out, n=12):
    return [case["model"], case["params"], case["wells"], "--out", out, "--n", n, "--seed", 5,
            "--times", TIMES_OPTION, "--no-figures"]


def _process_tree(root: int) -> list:
    """root and every process descended from it."""
    parent = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parent[int(entry)] = int(fields[1])
            except OSError:
                pass
    tree, grew = {root}, True
    while grew:
        more = {p for p, pp in parent.items() if pp in tree} - tree
        tree |= more
        grew = bool(more)
    return sorted(tree)


def _address(hex_text: str) -> str:
    """An address of /proc/net/tcp or tcp6: 32-bit words in host (little-endian) order."""
    raw = bytes.fromhex(hex_text)
    words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
    return str(ipaddress.ip_address(words))


def listening_sockets(root: int) -> list:
    """(pid, address, port) of every listening TCP socket of the process tree of root."""
    listening = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[3] == "0A":  # LISTEN
                    host, port = cols[1].split(":")
                    listening[cols[9]] = (_address(host), int(port, 16))
    found = []
    for pid in _process_tree(root):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:[") and target[8:-1] in listening:
                found.append((pid,) + listening[target[8:-1]])
    return found


# A stranger on the same machine: connect to the address, with no
# credentials and with credentials of its own, and try to run something there.
PROBE = r"""
import sys
from distributed import Client
from distributed.security import Security
address = sys.argv[1]
for how, security in (("tcp", None), ("tls", Security.temporary())):
    try:
        with Client(f"{how}://{address}", security=security, timeout=3) as c:
            print(how, "ran", c.submit(sum, [1, 2]).result(timeout=10))
    except Exception as err:
        print(how, "refused", type(err).__name__)
"""


def _probe(*addresses: str) -> list:
    """What the probe got from each address (probes side by side)."""
    procs = [subprocess.Popen([sys.executable, "-c", PROBE, a], stdout=subprocess.PIPE, text=True, env=tool_env())
             for a in addresses]
    return [p.communicate(timeout=120)[0].split("\n")[:-1] for p in procs]


def test_the_local_cluster_listens_on_the_loopback_only_and_refuses_strangers(case, exe, tmp_path):
    # The probe is a real check: it can use a cluster that is open to all.
    with external_cluster(tmp_path, workers=1) as open_address:
        assert _probe(open_address[len("tcp://"):])[0][0] == "tcp ran 3"

    # the runs after the first two wait until the probes are done: the cluster is still there to be probed
    probed = tmp_path / "probed"
    slow = misbehaving_simulator(tmp_path, exe, sleep=2.0, hold_after=2, until=probed)
    out = tmp_path / "out"
    proc = start_command("ensemble", *_args(case, out), "--workers", 2, "--exe", slow)
    try:
        wait_for(lambda: rows_in(out / "realizations.csv") >= 1, 120, "a finished realization", proc)
        sockets = listening_sockets(proc.pid)
        # the scheduler, two nannies and their workers, each with its HTTP server
        assert len({pid for pid, _, _ in sockets}) == 3, sockets
        assert len(sockets) >= 8, sockets
        assert [s for s in sockets if s[1] != "127.0.0.1"] == []
        for (_, _, port), answers in zip(sockets, _probe(*(f"{h}:{p}" for _, h, p in sockets))):
            assert len(answers) == 2 and all(" refused " in a for a in answers), (port, answers)
        assert proc.poll() is None
        probed.write_text("", encoding="utf-8")
        _, err = proc.communicate(timeout=240)
    finally:
        stop(proc)
    assert proc.returncode == 0, err
    assert rows_in(out / "realizations.csv") == 12


def test_a_dashboard_is_served_on_the_loopback_only_when_asked(case, exe, tmp_path):
    proc = start_command("ensemble", *_args(case, tmp_path / "out", n=2), "--workers", 1, "--exe", exe,
                         "--dashboard")
    try:
        _, err = proc.communicate(timeout=240)
    finally:
        stop(proc)
    assert proc.returncode == 0, err
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("aqx2d: the dashboard of the local cluster is at "
                                                   "http://127.0.0.1:"), err


@pytest.mark.parametrize("sig, status", [(signal.SIGTERM, 143), (signal.SIGINT, 130)])
@pytest.mark.parametrize("delay", [0.5, 0.8, 1.0, 1.2, 1.5, 3.0])
def test_a_signal_while_the_local_cluster_starts_ends_the_command_within_seconds(case, exe, tmp_path, delay, sig,
                                                                                 status):
    slow = misbehaving_simulator(tmp_path, exe, sleep=0.5)  # still running after the longest delay
    proc = start_command("ensemble", *_args(case, tmp_path / "out"), "--workers", 4, "--exe", slow)
    try:
        time.sleep(delay)
        os.killpg(proc.pid, sig)  # as a batch system stops a job, or a Ctrl-C at the terminal
        start = time.monotonic()
        _, err = proc.communicate(timeout=60)
        took = time.monotonic() - start
    finally:
        stop(proc, grace=1)
    assert took < 15, err
    assert proc.returncode in (status, -sig), err
    assert "Traceback" not in err and "distributed." not in err, err
    for line in err.splitlines():
        assert line.startswith(f"{PROG}: "), err
    # nothing of the job is left running
    wait_for(lambda: _process_tree(proc.pid) == [proc.pid] or not os.path.exists(f"/proc/{proc.pid}"), 10,
             "the workers to end")


def test_a_scheduler_that_dies_under_an_ensemble_ends_it_with_one_line(case, exe, tmp_path):
    # the runs after the first four wait until the scheduler is killed: the ensemble is still going then
    killed = tmp_path / "killed"
    slow = misbehaving_simulator(tmp_path, exe, sleep=0.5, hold_after=4, until=killed)
    out = tmp_path / "out"
    with external_cluster(tmp_path, workers=2) as address:
        port = int(address.rsplit(":", 1)[1])
        proc = start_command("ensemble", *_args(case, out, n=40), "--scheduler", address, "--exe", slow)
        try:
            wait_for(lambda: rows_in(out / "realizations.csv") >= 2, 120, "two finished realizations", proc)
            # the scheduler is the process of this test's cluster that listens on its port
            owners = [pid for pid, _, p in listening_sockets(os.getpid()) if p == port]
            assert len(set(owners)) == 1, owners
            os.kill(owners[0], signal.SIGKILL)
            killed.write_text("", encoding="utf-8")
            start = time.monotonic()
            _, err = proc.communicate(timeout=120)
            took = time.monotonic() - start
        finally:
            stop(proc)
    assert proc.returncode == 1, err
    lines = err.splitlines()
    assert len(lines) == 1, err
    finished = rows_in(out / "realizations.csv")
    assert 2 <= finished < 40
    assert lines[0] == (f"{PROG}: the scheduler at {address} went away after {finished} of 40 realizations; "
                        "run again with --resume"), err
    assert took < 60
    rows = read_table(out / "realizations.csv")[1:]
    assert all(row[1] == "ok" and len(row) == 7 for row in rows), rows
