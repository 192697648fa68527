"""Localization of ensemble updates: the Gaspari-Cohn taper over distances."""

from __future__ import annotations

import numpy as np


def gaspari_cohn(distance: np.ndarray, length: float) -> np.ndarray:
    """The Gaspari-Cohn fifth-order taper at each distance: 1 at 0, falling
    smoothly to 0 at ``length`` and 0 beyond (half-width ``length / 2``)."""
    if not length > 0.0:
        raise ValueError(f"the taper length must be positive, found {length}")
    r = np.abs(np.asarray(distance, dtype=float)) / (0.5 * length)
    taper = np.zeros_like(r)
    inner = r <= 1.0
    outer = (r > 1.0) & (r < 2.0)
    x = r[inner]
    taper[inner] = (((-0.25 * x + 0.5) * x + 0.625) * x - 5.0 / 3.0) * x * x + 1.0
    x = r[outer]
    taper[outer] = ((((x / 12.0 - 0.5) * x + 0.625) * x + 5.0 / 3.0) * x - 5.0) * x + 4.0 \
        - 2.0 / (3.0 * x)
    return taper


def localizer_from_distances(parameter_points: np.ndarray, observation_points: np.ndarray,
                             length: float) -> np.ndarray:
    """Taper of every parameter (row, one point each) against every
    observation (column) from the plane distance between their points."""
    p = np.asarray(parameter_points, dtype=float).reshape(-1, 2)
    o = np.asarray(observation_points, dtype=float).reshape(-1, 2)
    d = np.hypot(p[:, None, 0] - o[None, :, 0], p[:, None, 1] - o[None, :, 1])
    return gaspari_cohn(d, length)
