#!/usr/bin/python3
"""Compares the final heads of heads.out with the exact recharge mound.

    h(x) = H0 + (HL - H0) x / L + R x (L - x) / (2 T)

Run it in this directory after the model has run. Only the standard library
is used.
"""

L, T, R, H0, HL = 2000.0, 200.0, 0.001, 50.0, 45.0


def main():
    with open("heads.out") as f:
        lines = f.read().splitlines()
    starts = [k for k, line in enumerate(lines) if line.endswith("NSTEP   TIME")]
    final = lines[starts[-1] + 1:]
    worst, at = 0.0, None
    for line in final:
        x, y, h = (float(line[j:j + 15]) for j in (0, 15, 30))
        exact = H0 + (HL - H0) * x / L + R * x * (L - x) / (2.0 * T)
        if abs(h - exact) > worst:
            worst, at = abs(h - exact), (x, y, h, exact)
    print(f"{len(final)} nodes; largest |h - exact| = {worst:.3e} m", end="")
    print(f" at x = {at[0]:g}, y = {at[1]:g} (h = {at[2]:.6f}, exact {at[3]:.6f})" if at else "")
    divide = L / 2.0 + T * (HL - H0) / (R * L)
    print(f"water divide at x = {divide:g} m, highest head {H0 + (HL - H0) * divide / L + R * divide * (L - divide) / (2 * T):.4f} m")


if __name__ == "__main__":
    main()
