#!/usr/bin/env python3
"""Linear buckling of the benchmark building: the engine beside scipy's eigsh.

Both sides solve the critical load factors of the Dead load case (10 modes by
default) of the building of bench/building_model.py, from the same plain model
data, each in a fresh interpreter, the two alternating, best of `--repeat`:

  * the engine: the input text built from the model (buckling about the Dead
    case, no static result sets), `calculate_from_json`, `json.loads` and the
    critical load factors read;
  * scipy: the elastic stiffness K assembled in numpy (one 12 x 12
    Euler-Bernoulli frame element per member, the engine's member axes), the
    Dead load's equivalent nodal loads, K factorised once by SuperLU
    (`splu`, ordering `--ordering`, MMD_AT_PLUS_A by default: the fastest of
    SuperLU's orderings on this frame), the reference displacements solved on
    that factor, the members' axial forces, the consistent geometric stiffness
    K_g assembled from them, and eigsh on -K_g x = theta K x with the same
    factor as K's inverse (shift-invert about zero: theta = 1 / lambda, the
    load factors nearest zero, as the engine's window takes them), to the
    engine's tolerance.

By default every run is on one core (`taskset -c CORE`, one BLAS and OpenMP
thread); `--cores all` lets both use the machine. Printed per size: wall and
CPU seconds (user + system) of the timed part of each side, the best of the
repeats, the ratio eigsh / engine (above 1: the engine is ahead) of the best
and of the median wall times, and how far apart the critical load factors
are (largest relative difference).

    PYTHONPATH=build/rel python3 bench/buckling_peers_bench.py
    python3 bench/buckling_peers_bench.py --sizes 10x10x40,15x15x40 --repeat 3 --core 3
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import building_model as bm  # noqa: E402

DEAD = "Dead"


def cpu_seconds() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


# --- the engine ----------------------------------------------------------------------------------


def engine_child(model: dict, modes: int) -> dict:
    import zelk_calculations as zc

    w0, c0 = time.perf_counter(), cpu_seconds()
    doc = bm.engine_document(model, "filter")
    doc["analysis"]["options"]["solve_loadcases"] = False
    doc["analysis"]["load_combinations"] = []
    dead = next(c["id"] for c in doc["analysis"]["load_cases"] if c["name"] == DEAD)
    doc["analysis"]["buckling"] = {"num_modes": modes, "reference": {"LoadCase": dead}}
    out = json.loads(zc.calculate_from_json(json.dumps(doc, separators=(",", ":"))))
    buckling = out["results"]["buckling"]
    factors = [m["critical_load_factor"] for m in buckling["modes"]]
    return {"wall": time.perf_counter() - w0, "cpu": cpu_seconds() - c0, "factors": factors,
            "warnings": [w["code"] for w in buckling.get("warnings", [])]}


# --- scipy -----------------------------------------------------------------------------------------


def frame_axes(np, coords, members):
    """Each member's local x, y, z rows (members x 3 x 3), the engine's axes at rotation angle 0."""
    d = coords[members[:, 1] - 1] - coords[members[:, 0] - 1]
    length = np.linalg.norm(d, axis=1)
    x = d / length[:, None]
    vertical = np.abs(x[:, 1]) > 0.9999
    ref = np.where(vertical[:, None], np.array([0.0, 0.0, 1.0]), np.array([0.0, 1.0, 0.0]))
    z = np.cross(x, ref)
    z /= np.linalg.norm(z, axis=1)[:, None]
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1), length


def transformations(np, axes):
    """The 12 x 12 rotations of the members' end DOFs: four copies of each 3 x 3 rotation."""
    t = np.zeros((len(axes), 12, 12))
    for b in range(4):
        t[:, 3 * b:3 * b + 3, 3 * b:3 * b + 3] = axes
    return t


def local_stiffness(np, length, area, iy, iz, j):
    """Euler-Bernoulli frame element, DOFs (u, v, w, rx, ry, rz) at each end."""
    m = len(length)
    k = np.zeros((m, 12, 12))
    L, L2, L3 = length, length ** 2, length ** 3

    def put(a, b, v):
        k[:, a, b] += v
        if a != b:
            k[:, b, a] += v

    ea, gj = bm.E * area / L, bm.G * j / L
    for a, b, s in ((0, 0, 1), (6, 6, 1), (0, 6, -1)):
        put(a, b, s * ea)
    for a, b, s in ((3, 3, 1), (9, 9, 1), (3, 9, -1)):
        put(a, b, s * gj)
    # x-y plane (v, rz): bending about local z
    ez = bm.E * iz
    put(1, 1, 12 * ez / L3), put(7, 7, 12 * ez / L3), put(1, 7, -12 * ez / L3)
    put(1, 5, 6 * ez / L2), put(1, 11, 6 * ez / L2), put(7, 5, -6 * ez / L2), put(7, 11, -6 * ez / L2)
    put(5, 5, 4 * ez / L), put(11, 11, 4 * ez / L), put(5, 11, 2 * ez / L)
    # x-z plane (w, ry): bending about local y, rotations with the opposite sign
    ey = bm.E * iy
    put(2, 2, 12 * ey / L3), put(8, 8, 12 * ey / L3), put(2, 8, -12 * ey / L3)
    put(2, 4, -6 * ey / L2), put(2, 10, -6 * ey / L2), put(8, 4, 6 * ey / L2), put(8, 10, 6 * ey / L2)
    put(4, 4, 4 * ey / L), put(10, 10, 4 * ey / L), put(4, 10, 2 * ey / L)
    return k


def local_geometric_stiffness(np, length, n):
    """The consistent geometric stiffness under the axial force n (tension positive), no twist term."""
    m = len(length)
    k = np.zeros((m, 12, 12))
    npl, L = n / length, length

    def put(a, b, v):
        k[:, a, b] += v
        if a != b:
            k[:, b, a] += v

    put(0, 0, npl), put(6, 6, npl), put(0, 6, -npl)
    for t, r, s in ((1, 5, 1.0), (2, 4, -1.0)):
        put(t, t, 1.2 * npl), put(t + 6, t + 6, 1.2 * npl), put(t, t + 6, -1.2 * npl)
        put(t, r, s * 0.1 * n), put(t, r + 6, s * 0.1 * n), put(t + 6, r, -s * 0.1 * n), put(t + 6, r + 6, -s * 0.1 * n)
        put(r, r, 2.0 * n * L / 15.0), put(r + 6, r + 6, 2.0 * n * L / 15.0), put(r, r + 6, -n * L / 30.0)
    return k


def scatter(np, sp, blocks, dofs, place, size):
    """The sum of the members' 12 x 12 blocks on the free DOFs (`place`: a DOF's free index, or -1)."""
    rows = np.repeat(place[dofs], 12, axis=1).ravel()
    cols = np.tile(place[dofs], (1, 12)).ravel()
    keep = (rows >= 0) & (cols >= 0)
    return sp.csc_matrix((blocks.ravel()[keep], (rows[keep], cols[keep])), shape=(size, size))


def scipy_child(model: dict, modes: int, ordering: str, tolerance: float) -> dict:
    import numpy as np
    import scipy.sparse as sp
    from scipy.sparse.linalg import LinearOperator, eigsh, splu

    w0, c0 = time.perf_counter(), cpu_seconds()
    coords = np.asarray(model["nodes"], dtype=float)
    members = np.asarray([(i, j) for i, j, _ in model["members"]], dtype=np.int64)
    kinds = [bm.SECTIONS[bm.SECTION_OF[kind]] for _, _, kind in model["members"]]
    area, iy, iz, tj = (np.array([s[key] for s in kinds]) for key in ("area", "i_y", "i_z", "j"))
    axes, length = frame_axes(np, coords, members)
    t = transformations(np, axes)
    nodes = np.concatenate([6 * (members[:, :1] - 1) + np.arange(6), 6 * (members[:, 1:] - 1) + np.arange(6)], axis=1)
    ndof = 6 * len(coords)
    held = np.zeros(ndof, dtype=bool)
    for node in model["fixed"]:
        held[6 * (node - 1):6 * node] = True
    free = np.flatnonzero(~held)
    place = np.full(ndof, -1, dtype=np.int64)
    place[free] = np.arange(len(free))
    tt = t.transpose(0, 2, 1)
    kf = scatter(np, sp, tt @ local_stiffness(np, length, area, iy, iz, tj) @ t, nodes, place, len(free))

    # The Dead load: a uniform load on each beam, as the fixed-end forces' equivalent nodal loads.
    case = next(c for c in model["cases"] if c["name"] == DEAD)
    loaded = np.array([m for m, _ in case["udl"]], dtype=np.int64) - 1
    q = np.einsum("mij,mj->mi", axes[loaded], np.asarray([v for _, v in case["udl"]], dtype=float))
    L = length[loaded]
    f_local = np.zeros((len(loaded), 12))
    f_local[:, [0, 6]] = (q[:, 0] * L / 2.0)[:, None]
    f_local[:, [1, 7]] = (q[:, 1] * L / 2.0)[:, None]
    f_local[:, [2, 8]] = (q[:, 2] * L / 2.0)[:, None]
    f_local[:, 5], f_local[:, 11] = q[:, 1] * L ** 2 / 12.0, -q[:, 1] * L ** 2 / 12.0
    f_local[:, 4], f_local[:, 10] = -q[:, 2] * L ** 2 / 12.0, q[:, 2] * L ** 2 / 12.0
    f = np.zeros(ndof)
    np.add.at(f, nodes[loaded].ravel(), (tt[loaded] @ f_local[:, :, None])[:, :, 0].ravel())

    lu = splu(kf, permc_spec=ordering)
    u = np.zeros(ndof)
    u[free] = lu.solve(f[free])
    ue = u[nodes]
    stretch = np.einsum("mi,mi->m", axes[:, 0], ue[:, 6:9] - ue[:, 0:3])
    axial = bm.E * area / length * stretch
    bf = scatter(np, sp, tt @ local_geometric_stiffness(np, length, -axial) @ t, nodes, place, len(free))

    k_inv = LinearOperator(kf.shape, matvec=lu.solve, dtype=np.float64)
    theta, _ = eigsh(bf, k=modes, M=kf, Minv=k_inv, which="LM", tol=tolerance)
    factors = np.sort(1.0 / theta)
    return {"wall": time.perf_counter() - w0, "cpu": cpu_seconds() - c0,
            "factors": [float(v) for v in factors if v > 0.0], "negative": int(np.sum(factors <= 0.0)),
            "free_dofs": int(len(free))}


# --- the driver ------------------------------------------------------------------------------------


def parse_size(text: str) -> tuple[int, int, int]:
    nx, ny, ns = (int(v) for v in text.lower().split("x"))
    return nx, ny, ns


def child(args) -> None:
    model = bm.building_frame(*parse_size(args.child_size), 1)
    if args.child == "engine":
        out = engine_child(model, args.modes)
    else:
        out = scipy_child(model, args.modes, args.ordering, args.tolerance)
    print(json.dumps(out))


def run(side: str, size: str, args) -> dict:
    env = os.environ.copy()
    prefix = []
    if args.cores != "all":
        for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
            env[name] = "1"
        prefix = ["taskset", "-c", str(args.core)]
    cmd = prefix + [sys.executable, os.path.abspath(__file__), "--child", side, "--child-size", size,
                    "--modes", str(args.modes), "--ordering", args.ordering, "--tolerance", repr(args.tolerance)]
    return child_json(cmd, env, side)


def child_json(cmd, env, label):
    """The last line a child run prints, read as JSON; the run ends naming `label` where the child failed."""
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise SystemExit(f"{label} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="10x10x40,15x15x40",
                    help="buildings as BAYSxBAYSxSTOREYS (default 10x10x40: 4,961 nodes; 15x15x40: 10,496)")
    ap.add_argument("--modes", type=int, default=10, help="critical load factors asked for (default 10)")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each side, alternating (best shown)")
    ap.add_argument("--ordering", default="MMD_AT_PLUS_A", help="SuperLU's column ordering (permc_spec)")
    ap.add_argument("--tolerance", type=float, default=1e-6, help="eigsh's tolerance (the engine's default)")
    ap.add_argument("--cores", default="1", choices=("1", "all"), help="one core (default) or the whole machine")
    ap.add_argument("--core", type=int, default=0, help="the core of the one-core runs (default 0)")
    ap.add_argument("--child", choices=("engine", "scipy"), help=argparse.SUPPRESS)
    ap.add_argument("--child-size", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args)
        return

    for size in args.sizes.split(","):
        model = bm.building_frame(*parse_size(size), 1)
        print(f"== {bm.size_line(model)}; {args.modes} modes of {DEAD}, "
              f"{'one core' if args.cores == '1' else 'all cores'}, best of {args.repeat}")
        runs = {"engine": [], "scipy": []}
        for _ in range(args.repeat):
            for side in runs:
                runs[side].append(run(side, size, args))
        best = {side: min(r, key=lambda v: v["wall"]) for side, r in runs.items()}
        for side, r in runs.items():
            walls = " ".join(f"{v['wall']:.2f}" for v in r)
            cpus = " ".join(f"{v['cpu']:.2f}" for v in r)
            label = "engine" if side == "engine" else f"eigsh (SuperLU {args.ordering})"
            print(f"  {label:32s} wall {best[side]['wall']:7.2f} s  cpu {min(v['cpu'] for v in r):7.2f} s"
                  f"   (runs: wall {walls}; cpu {cpus})")
        e, s = best["engine"], best["scipy"]
        count = min(len(e["factors"]), len(s["factors"]))
        worst = max(abs(a - b) / abs(b) for a, b in zip(e["factors"][:count], s["factors"][:count]))
        median = {side: statistics.median(v["wall"] for v in r) for side, r in runs.items()}
        print(f"  eigsh / engine: wall {s['wall'] / e['wall']:.2f}, cpu "
              f"{min(v['cpu'] for v in runs['scipy']) / min(v['cpu'] for v in runs['engine']):.2f}; "
              f"median wall {median['scipy']:.2f} s / {median['engine']:.2f} s = "
              f"{median['scipy'] / median['engine']:.2f}")
        print(f"  alpha_cr {e['factors'][0]:.6g} .. {e['factors'][count - 1]:.6g}; {count} factors agree to {worst:.1e}"
              f" (eigsh: {s['negative']} negative among its {args.modes}; engine warnings: {e['warnings'] or 'none'})")


if __name__ == "__main__":
    main()
