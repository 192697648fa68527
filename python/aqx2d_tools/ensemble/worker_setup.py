"""What a worker process of a local cluster does as it starts (Dask runs
this module's ``dask_setup`` in every worker of the cluster).

The worker leaves the process group of the command: a Ctrl-C at the
terminal or a SIGTERM to the job reaches the client, which closes its
workers itself, and a worker must neither print an interruption of its own
nor die half-way through a close. Its output goes to the null device, so
that the noise of a cluster going down (failed heartbeats, closed streams)
never reaches the user's terminal; what a run says reaches the user through
its record. A worker whose client dies ends by itself (Dask's nanny pipe).
"""

from __future__ import annotations

import os
import signal
from typing import Any

GROUP_SIGNALS = {signal.SIGINT, signal.SIGTERM}


def dask_setup(worker: Any) -> None:
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        os.dup2(null, 2)
    finally:
        os.close(null)
    os.setpgid(0, 0)
    # The worker started with these signals blocked (see
    # cluster._loop_without_interrupts). One that came meanwhile was meant
    # for the command, not for this worker: it is dropped, then the signals
    # are open again, so that the simulator starts with a plain mask.
    handlers = {sig: signal.signal(sig, signal.SIG_IGN) for sig in GROUP_SIGNALS}
    signal.pthread_sigmask(signal.SIG_UNBLOCK, GROUP_SIGNALS)
    for sig, handler in handlers.items():
        signal.signal(sig, handler)
