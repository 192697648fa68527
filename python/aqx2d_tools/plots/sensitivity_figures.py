"""Figures of a sensitivity analysis: bars of Morris's mu* (with sigma) and
the mu*-sigma plane, or bars of the first-order and total Sobol indices with
their intervals, all for the observation ``all``."""

from __future__ import annotations

import os
from typing import Any, Sequence

import numpy as np


def _pyplot():
    # matplotlib waits until a figure is drawn: it is slow to import
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _width(count: int) -> tuple:
    """A bar chart's size: wider with more bars, up to a page."""
    return (min(max(4.0, 0.5 * count + 2.0), 12.0), 4.5)


def morris_figures(out: str, names: Sequence[str], together: Any, dpi: int = 100) -> list:
    """morris_bars.png and morris_mu_sigma.png; returns the paths."""
    plt = _pyplot()
    mu_star, sigma = together.mu_star[:, 0], together.sigma[:, 0]
    order = np.argsort(-mu_star)
    fig, ax = plt.subplots(figsize=_width(len(names)), layout="constrained")
    x = np.arange(len(names))
    ax.bar(x, mu_star[order], color="tab:blue", label="mu*")
    ax.plot(x, sigma[order], "_", color="k", ms=8, mew=2, label="sigma")
    ax.set_xticks(x, [names[i] for i in order], rotation=90 if len(names) > 20 else 45,
                  ha="center" if len(names) > 20 else "right", fontsize="small" if len(names) > 20 else None)
    ax.set_ylabel("mu* of all observations (weighted norm)")
    ax.set_title("Morris elementary effects")
    ax.legend(fontsize="small")
    bars = os.path.join(out, "morris_bars.png")
    fig.savefig(bars, dpi=dpi)
    plt.close(fig)
    fig, ax = plt.subplots(figsize=(5, 5), layout="constrained")
    ax.plot(mu_star, sigma, "o", color="tab:blue")
    for i, name in enumerate(names):
        ax.annotate(name, (mu_star[i], sigma[i]), textcoords="offset points", xytext=(4, 4), fontsize="small")
    top = max(float(np.max(mu_star)), float(np.max(sigma)), 1e-300)
    ax.plot([0, top], [0, top], ":", color="grey", lw=1)
    ax.set_xlabel("mu*")
    ax.set_ylabel("sigma")
    ax.set_title("Morris: mu* against sigma, all observations")
    ax.grid(True, alpha=0.3)
    plane = os.path.join(out, "morris_mu_sigma.png")
    fig.savefig(plane, dpi=dpi)
    plt.close(fig)
    return [bars, plane]


def sobol_figures(out: str, names: Sequence[str], res: Any, dpi: int = 100) -> list:
    """sobol_bars.png: S1 and ST of ``all`` (the last column) with their intervals."""
    plt = _pyplot()
    j = res.s1.shape[1] - 1
    x = np.arange(len(names))
    fig, ax = plt.subplots(figsize=_width(len(names)), layout="constrained")
    for off, est, lo, hi, label, color in ((-0.2, res.s1, res.s1_low, res.s1_high, "S1", "tab:blue"),
                                           (0.2, res.st, res.st_low, res.st_high, "ST", "tab:orange")):
        e = est[:, j]
        ax.bar(x + off, e, width=0.4, color=color, label=label)
        ax.errorbar(x + off, e, yerr=[np.maximum(e - lo[:, j], 0), np.maximum(hi[:, j] - e, 0)], fmt="none",
                    ecolor="k", capsize=3)
    ax.set_xticks(x, names, rotation=90 if len(names) > 20 else 45, ha="center" if len(names) > 20 else "right",
                  fontsize="small" if len(names) > 20 else None)
    ax.set_ylabel("index of all observations")
    ax.set_title("Sobol indices with 95 % bootstrap intervals")
    ax.axhline(0.0, color="grey", lw=0.8)
    ax.legend(fontsize="small")
    path = os.path.join(out, "sobol_bars.png")
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return [path]
