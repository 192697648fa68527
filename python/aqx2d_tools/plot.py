"""aqx2d-plot: PNG figures of a run.

A head map (filled contours, mesh outline, zone borders, boundary nodes) for
each time level of the nodal heads file, and the per-step logs: mass-balance
error, net Dirichlet and Neumann fluxes, step size and solver iterations.
"""

import argparse
import os
import sys

import numpy as np

from . import __version__
from .cli import Progress, ToolError, note, run_command
from .fnames import read_file_list
from .model import read_mesh, read_node_list
from .results import read_balance_log, read_flux_log, read_nodal_heads, read_step_log
from .vtk import check_coordinates, distinct_levels

PROG = "aqx2d-plot"


def build_parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Draw PNG figures of the aqx2d run in DIR: head contours at each time level "
        "of the nodal heads file (head_NNNN.png), the mass-balance error (balance.png), the net "
        "boundary fluxes (fluxes.png) and the step size and solver iterations (steps.png).",
        epilog="Exit status 2 on bad input.",
    )
    p.add_argument("directory", metavar="DIR", help="model directory holding aqx2d.fnames")
    p.add_argument("-o", "--output", metavar="OUTDIR", help="directory for the figures (default: DIR/plots)")
    p.add_argument("--levels", type=int, default=20, help="number of contour bands (default %(default)s)")
    p.add_argument("--every", type=int, default=1, metavar="K",
                   help="draw every K-th time level only; the last is always drawn")
    p.add_argument("--mesh", action="store_true", help="draw every triangle edge, not just the outline")
    p.add_argument("--no-heads", action="store_true", help="draw the per-step logs only")
    p.add_argument("--dpi", type=int, default=100, help="resolution (default %(default)s)")
    p.add_argument("--progress", action="store_true",
                   help="report progress on stderr even when it is not a terminal")
    p.add_argument("--observations", metavar="FILE",
                   help="observations CSV of aqx2d-obs: hydrographs.png and observed_vs_simulated.png")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def edges_of(corners):
    """Unique edges (sorted node pairs, 0-based) with the triangles beside them."""
    t = np.asarray(corners, dtype=np.int64)
    e = np.concatenate([t[:, [0, 1]], t[:, [1, 2]], t[:, [2, 0]]])
    owner = np.tile(np.arange(len(t)), 3)
    e = np.sort(e, axis=1)
    order = np.lexsort((e[:, 1], e[:, 0]))
    return e[order], owner[order]


def outline_and_borders(corners, zones):
    """Boundary edges (on one triangle) and zone borders (between two zones)."""
    e, owner = edges_of(corners)
    same_as_next = np.all(e[1:] == e[:-1], axis=1)
    first = np.ones(len(e), dtype=bool)
    first[1:] = ~same_as_next
    starts = np.nonzero(first)[0]
    counts = np.diff(np.append(starts, len(e)))
    boundary = e[starts[counts == 1]]
    pairs = starts[counts == 2]
    border = pairs[zones[owner[pairs]] != zones[owner[pairs + 1]]]
    return boundary, e[border]


def _segments(x, y, edges):
    return np.stack([np.column_stack([x[edges[:, 0]], y[edges[:, 0]]]),
                     np.column_stack([x[edges[:, 1]], y[edges[:, 1]]])], axis=1)


def head_figures(outdir, mesh, levels, dirichlet, neumann, args, bar):
    import matplotlib.pyplot as plt
    from matplotlib.collections import LineCollection
    from matplotlib.tri import Triangulation

    corners = mesh.corners()
    tri = Triangulation(mesh.x, mesh.y, corners)
    heads = np.array([lev.data[:, 2] for lev in levels])
    finite = heads[np.isfinite(heads)]
    if finite.size == 0:
        raise ToolError("no finite head in the nodal heads file")
    lo, hi = float(finite.min()), float(finite.max())
    if hi - lo <= 1e-12 * max(abs(lo), abs(hi), 1.0):
        lo, hi = lo - 0.5, hi + 0.5  # a uniform field still gets a colour scale
    from matplotlib.ticker import MaxNLocator

    bands = MaxNLocator(nbins=max(args.levels, 2)).tick_values(lo, hi)  # round values, one scale for all maps
    boundary, borders = outline_and_borders(corners, mesh.zones)
    xext, yext = float(np.ptp(mesh.x)) or 1.0, float(np.ptp(mesh.y)) or 1.0
    height = min(max(6.0 * yext / xext + 1.5, 3.5), 9.0)  # follow the domain's shape
    written = []
    for k, lev in levels_to_draw(levels, args.every):
        fig, ax = plt.subplots(figsize=(8, height), layout="constrained")
        h = lev.data[:, 2]
        bad = ~np.isfinite(h)
        tri.set_mask(bad[corners].any(axis=1) if bad.any() else None)
        cs = ax.tricontourf(tri, np.where(bad, lo, h), levels=bands, cmap="viridis", extend="both")
        fig.colorbar(cs, ax=ax, label="head", shrink=0.9)
        if args.mesh:
            ax.triplot(tri, color="white", lw=0.3, alpha=0.6)
        ax.add_collection(LineCollection(_segments(mesh.x, mesh.y, boundary), colors="black", linewidths=1.2))
        if len(borders):
            ax.add_collection(LineCollection(_segments(mesh.x, mesh.y, borders), colors="0.3",
                                             linewidths=0.8, linestyles="dashed"))
        if len(dirichlet):
            ax.plot(mesh.x[dirichlet - 1], mesh.y[dirichlet - 1], "s", ms=4, mfc="none", mec="tab:blue",
                    label="Dirichlet nodes")
        if len(neumann):
            ax.plot(mesh.x[neumann - 1], mesh.y[neumann - 1], "o", ms=5, mfc="tab:red", mec="black",
                    label="Neumann nodes")
        if len(dirichlet) or len(neumann):
            ax.legend(loc="upper right", fontsize="small", framealpha=0.8)
        ax.set_aspect("equal")
        ax.set_xlabel("x")
        ax.set_ylabel("y")
        ax.set_title(f"head at TIME {lev.time:.4E} (NSTEP {lev.nstep})")
        tri.set_mask(None)
        path = os.path.join(outdir, f"head_{k:04d}.png")
        fig.savefig(path, dpi=args.dpi)
        plt.close(fig)
        written.append(path)
        bar.step(f"TIME {lev.time:.4E}")
    return written


def levels_to_draw(levels, every):
    every = max(every, 1)
    picks = [k for k in range(len(levels)) if k % every == 0]
    if levels and picks[-1] != len(levels) - 1:
        picks.append(len(levels) - 1)
    return [(k, levels[k]) for k in picks]


def _step_axes(ax, time, bottom=True):
    ax.grid(True, alpha=0.3)
    if bottom:
        ax.set_xlabel("time")
    if len(time) == 1:
        ax.margins(x=0.5)


def log_figures(outdir, balance, flux, steps, dpi):
    import matplotlib.pyplot as plt

    written = []
    if balance is not None and len(balance["time"]):
        t = balance["time"]
        fig, (a1, a2) = plt.subplots(2, 1, figsize=(8, 6), sharex=True)
        a1.plot(t, balance["abs_error"], "o-", ms=3, color="tab:blue")
        a1.set_ylabel("absolute error (volume)")
        a1.set_title("mass-balance error per step")
        a2.plot(t, balance["rel_error"], "o-", ms=3, color="tab:orange")
        a2.set_ylabel("relative error (%)")
        for a in (a1, a2):
            _step_axes(a, t, bottom=a is a2)
            a.axhline(0.0, color="0.5", lw=0.8)
        fig.tight_layout()
        written.append(_save(fig, outdir, "balance.png", dpi))
    if flux is not None and len(flux["time"]):
        t = flux["time"]
        fig, ax = plt.subplots(figsize=(8, 5))
        ax.plot(t, flux["dirichlet_flux"], "o-", ms=3, label="net Dirichlet flux")
        ax.plot(t, flux["neumann_flux"], "s-", ms=3, label="net Neumann flux")
        ax.plot(t, flux["dirichlet_flux"] + flux["neumann_flux"], "--", color="0.3",
                label="sum of both (negative: storage supplies the rest)")
        ax.axhline(0.0, color="0.5", lw=0.8)
        ax.set_ylabel("flux (positive: into the domain)")
        ax.set_title("net boundary fluxes")
        ax.legend(fontsize="small")
        _step_axes(ax, t)
        fig.tight_layout()
        written.append(_save(fig, outdir, "fluxes.png", dpi))
    if steps is not None and len(steps["time"]):
        t = steps["time"]
        fig, axes = plt.subplots(2 if "iterations" in steps else 1, 1, figsize=(8, 6), sharex=True, squeeze=False)
        a1 = axes[0, 0]
        a1.plot(t, steps["deltat"], "o-", ms=3, color="tab:green")
        dt = steps["deltat"][np.isfinite(steps["deltat"])]
        if len(dt) and dt.min() > 0 and dt.max() / dt.min() > 100:
            a1.set_yscale("log")
        a1.set_ylabel("step size DELTAT")
        a1.set_title("time steps")
        _step_axes(a1, t, bottom="iterations" not in steps)
        if "iterations" in steps:
            a2 = axes[1, 0]
            a2.plot(t, steps["iterations"], "o-", ms=3, color="tab:purple")
            a2.set_ylabel("solver iterations")
            _step_axes(a2, t)
        fig.tight_layout()
        written.append(_save(fig, outdir, "steps.png", dpi))
    return written


def _save(fig, outdir, name, dpi):
    import matplotlib.pyplot as plt

    path = os.path.join(outdir, name)
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return path


def _read_if_present(path, reader):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    return reader(path)


def make_plots(args):
    import matplotlib

    matplotlib.use("Agg")
    if args.levels < 1 or args.every < 1 or args.dpi < 10:
        raise ToolError("--levels and --every must be at least 1, --dpi at least 10")
    fs = read_file_list(args.directory)
    mesh = read_mesh(fs.path(8), fs.role(8))
    outdir = args.output or os.path.join(args.directory, "plots")
    os.makedirs(outdir, exist_ok=True)
    written = []
    if not args.no_heads:
        path = fs.path(40)
        if not os.path.exists(path):
            raise ToolError(f"{path}: no nodal heads file; run aqx2d in {args.directory} first")
        levels = read_nodal_heads(path, mesh.n)
        if not levels:
            note(PROG, f"{path} holds no time levels (IPRT 0); no head maps")
        else:
            check_coordinates(path, mesh, levels)
            levels = [levels[k] for k in distinct_levels(levels)]
            dirichlet = read_node_list(fs.path(9), fs.role(9), "NP")
            neumann = read_node_list(fs.path(10), fs.role(10), "NQ")
            for name, nodes in (("Dirichlet", dirichlet), ("Neumann", neumann)):
                if len(nodes) and (nodes.min() < 1 or nodes.max() > mesh.n):
                    raise ToolError(f"{name} node list names a node outside 1..{mesh.n}")
            bar = Progress(PROG, "head map", len(levels_to_draw(levels, args.every)), forced=args.progress)
            written += head_figures(outdir, mesh, levels, dirichlet, neumann, args, bar)
            bar.finish()
    balance = _read_if_present(fs.path(21), read_balance_log)
    flux = _read_if_present(fs.path(36), read_flux_log)
    steps = balance
    if steps is None or not len(steps["time"]):
        steps = _read_if_present(fs.path(4), read_step_log)
    if balance is None and flux is None and steps is None:
        note(PROG, "no per-step logs in this run; no log figures")
    written += log_figures(outdir, balance, flux, steps, args.dpi)
    if args.observations:
        from .hydrographs import plot_observations
        from .observations import read_observations

        written += plot_observations(read_observations(args.observations), outdir, args.dpi)
    return outdir, written


def _body(argv):
    args = build_parser().parse_args(argv)
    outdir, written = make_plots(args)
    print(f"{PROG}: wrote {len(written)} figures to {outdir}")


def main(argv=None):
    return run_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
