#!/usr/bin/env python3
"""Modal and buckling analyses asked for many modes, beside scipy's eigsh on the same frames cut fine.

Steel frames drawn one member per column and beam (HEA 300 columns, IPE 300 beams, bases fixed), each case
asked for a count of modes or critical load factors:

  frame180      5 x 5 bays of 10 m, 4 storeys of 3.5 m (180 nodes): 100 modes, consistent mass
  building176   3 x 3 bays of 10 m, 10 storeys (176 nodes): 100 modes consistent, 50 lumped
  buckling176   the same building, 1 MN down on every joint above the base: 100 critical load factors
  buckling726   5 x 10 bays of 6 m, 10 storeys (726 nodes), loaded so: 100 critical load factors
  frame12       2 x 1 bays of 6 m, one storey of 3.5 m (12 nodes), 1 MN down on every top joint: 300
                critical load factors, and every one (2^31)

Per case, each side in a fresh interpreter, one core (`taskset -c CORE`, one BLAS thread), the two
alternating, best of `--repeat`:

  * the engine: the document built from the plain data (no static result sets), `calculate_from_json`,
    `json.loads` and the values read;
  * scipy: the same frame with every member cut into `--pieces` (12) Euler-Bernoulli elements, K with M
    (consistent or lumped) or with -K_g at the first-order axial forces of the load, assembled in numpy,
    and eigsh shift-invert about zero on one SuperLU factor of K (ordering COLAMD) for the same count
    (every factor of frame12 is no eigsh count: scipy's dense eigh there, on the same pencil).

Printed: wall and CPU seconds of each side, the counts returned, and the largest relative difference of the
engine's values from scipy's over the lowest of them both give (scipy's model cut into twelve is itself
about 1e-4 high on a beam's own modes at these counts).

    PYTHONPATH=build/release python3 bench/eigen_counts_bench.py --core 7
    python3 bench/eigen_counts_bench.py --cases frame180,frame12 --repeat 3
"""

from __future__ import annotations

import argparse
import json
import math
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import buckling_peers_bench  # noqa: E402

E, G, RHO = 210e9, 81e9, 7850.0
# area, i_y, i_z, j: a column along Y bends out of the X-Y plane about i_z, a beam along X or Z about i_y
# across gravity.
HEA_300 = (1.125e-2, 1.826e-4, 6.31e-5, 8.517e-7)
IPE_300 = (5.381e-3, 8.356e-5, 6.038e-6, 2.012e-7)
LOAD = 1.0e6

CASES = {
    "frame180": {"frame": (5, 5, 4, 10.0), "kind": "modal", "counts": [100], "mass": "Consistent"},
    "building176": {"frame": (3, 3, 10, 10.0), "kind": "modal", "counts": [100, 50],
                    "mass": ["Consistent", "Lumped"]},
    "buckling176": {"frame": (3, 3, 10, 10.0), "kind": "buckling", "counts": [100]},
    "buckling726": {"frame": (5, 10, 10, 6.0), "kind": "buckling", "counts": [100]},
    "frame12": {"frame": (2, 1, 1, 6.0), "kind": "buckling", "counts": [300, 2 ** 31]},
}


def cpu_seconds() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def space_frame(bays_x, bays_z, storeys, bay, storey=3.5):
    """nodes {id: (x, y, z)}, members [(a, b, section)], the base nodes."""
    nodes, at = {}, {}
    for k in range(storeys + 1):
        for j in range(bays_z + 1):
            for i in range(bays_x + 1):
                at[i, j, k] = len(nodes) + 1
                nodes[at[i, j, k]] = (i * bay, k * storey, j * bay)
    members = []
    for k in range(storeys):
        for j in range(bays_z + 1):
            for i in range(bays_x + 1):
                members.append((at[i, j, k], at[i, j, k + 1], "column"))
    for k in range(1, storeys + 1):
        for j in range(bays_z + 1):
            for i in range(bays_x + 1):
                if i < bays_x:
                    members.append((at[i, j, k], at[i + 1, j, k], "beam"))
                if j < bays_z:
                    members.append((at[i, j, k], at[i, j + 1, k], "beam"))
    base = [n for n, (x, y, z) in nodes.items() if y == 0.0]
    return nodes, members, base


# --- the engine ----------------------------------------------------------------------------------


def engine_document(nodes, members, base, kind, count, mass):
    fixed = {"condition_type": "Fixed"}
    sections = {"column": HEA_300, "beam": IPE_300}
    doc = {
        "settings": {"general_info": {"project_name": "eigen counts", "author": "bench", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "N", "pressureUnit": "Pa",
                                       "densityUnit": "kg/m3"}},
        "model": {
            "nodes": [{"id": n, "X": x, "Y": y, "Z": z, **({"nodal_support": 1} if n in base else {})}
                      for n, (x, y, z) in nodes.items()],
            "members": [{"id": i + 1, "start_node_id": a, "end_node_id": b, "section": 1 if s == "column" else 2,
                         "rotation_angle": 0, "weight": 0, "member_type": "Normal"}
                        for i, (a, b, s) in enumerate(members)],
            "member_sets": [],
            "materials": [{"id": 1, "name": "S355", "e_mod": E, "g_mod": G, "density": RHO, "yield_stress": 355e6}],
            "sections": [{"id": k + 1, "name": name, "material": 1, "area": v[0], "i_y": v[1], "i_z": v[2],
                          "j": v[3]} for k, (name, v) in enumerate(sections.items())],
            "nodal_supports": [{"id": 1, **{a: fixed for a in ("X", "Y", "Z", "RX", "RY", "RZ")}}],
            "member_hinges": [], "nodal_masses": []},
        "analysis": {"options": {"solve_loadcases": False, "tolerance": 1e-6, "dimensionality": "3D",
                                 "order": "Linear", "rigid_strategy": "LinearMpc"},
                     "load_cases": [], "load_combinations": []},
    }
    if kind == "modal":
        doc["analysis"]["modal"] = {"num_modes": count, "mass_formulation": mass}
    else:
        loads = [{"id": k + 1, "node": n, "magnitude": LOAD, "direction": [0, -1, 0], "load_type": "force"}
                 for k, n in enumerate(n for n in nodes if n not in base)]
        doc["analysis"]["load_cases"] = [{"id": 1, "name": "Load", "nodal_loads": loads}]
        doc["analysis"]["buckling"] = {"num_modes": count, "reference": {"LoadCase": 1}}
    return doc


def engine_child(case, count, mass):
    import zelk_calculations as zc

    spec = CASES[case]
    nodes, members, base = space_frame(*spec["frame"])
    w0, c0 = time.perf_counter(), cpu_seconds()
    text = json.dumps(engine_document(nodes, members, base, spec["kind"], count, mass))
    out = json.loads(zc.calculate_from_json(text))["results"]
    if spec["kind"] == "modal":
        block = out["modal"]
        values = [m["natural_frequency"] for m in block["modes"]]
    else:
        block = out["buckling"]
        values = [m["critical_load_factor"] for m in block["modes"]]
    return {"wall": time.perf_counter() - w0, "cpu": cpu_seconds() - c0, "values": values,
            "warnings": [w["code"] for w in block["warnings"]]}


# --- scipy ---------------------------------------------------------------------------------------


def local_axes(np, a, b):
    d = np.subtract(b, a)
    x = d / np.linalg.norm(d)
    ref = np.array([0.0, 0.0, 1.0]) if abs(x[1]) > 0.9999 else np.array([0.0, 1.0, 0.0])
    z = np.cross(x, ref)
    z /= np.linalg.norm(z)
    return np.vstack([x, np.cross(z, x), z])


def element_matrices(np, L, section, n=0.0):
    """Stiffness, consistent and lumped mass, and geometric stiffness at axial force n (tension positive) of a
    12-DOF Euler-Bernoulli element in its axes (DOFs u, v, w, rx, ry, rz per end)."""
    area, iy, iz, j = section
    k, mc, ml, g = (np.zeros((12, 12)) for _ in range(4))
    for a, b, v in ((0, 0, E * area / L), (3, 3, G * j / L)):
        k[np.ix_([a, a + 6], [b, b + 6])] += v * np.array([[1, -1], [-1, 1]])
    for t, r, ei, s in ((1, 5, E * iz, 1.0), (2, 4, E * iy, -1.0)):
        idx = [t, r, t + 6, r + 6]
        kb = ei / L ** 3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                                     [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
        mb = RHO * area * L / 420 * np.array([[156, 22 * L, 54, -13 * L], [22 * L, 4 * L * L, 13 * L, -3 * L * L],
                                              [54, 13 * L, 156, -22 * L], [-13 * L, -3 * L * L, -22 * L, 4 * L * L]])
        gb = n / (30 * L) * np.array([[36, 3 * L, -36, 3 * L], [3 * L, 4 * L * L, -3 * L, -L * L],
                                      [-36, -3 * L, 36, -3 * L], [3 * L, -L * L, -3 * L, 4 * L * L]])
        flip = np.diag([1.0, s, 1.0, s])
        k[np.ix_(idx, idx)] += flip @ kb @ flip
        mc[np.ix_(idx, idx)] += flip @ mb @ flip
        g[np.ix_(idx, idx)] += flip @ gb @ flip
    rod = np.array([[2.0, 1.0], [1.0, 2.0]]) / 6.0
    mc[np.ix_([0, 6], [0, 6])] += RHO * area * L * rod
    mc[np.ix_([3, 9], [3, 9])] += RHO * (iy + iz) * L * rod
    for d in (0, 1, 2, 6, 7, 8):
        ml[d, d] = RHO * area * L / 2
    for d in (3, 9):
        ml[d, d] = RHO * (iy + iz) * L / 2
    return k, mc, ml, g


def scipy_child(case, count, mass, pieces):
    import numpy as np
    import scipy.linalg
    import scipy.sparse as sp
    from scipy.sparse.linalg import LinearOperator, eigsh, splu

    spec = CASES[case]
    nodes, members, base = space_frame(*spec["frame"])
    sections = {"column": HEA_300, "beam": IPE_300}
    w0, c0 = time.perf_counter(), cpu_seconds()
    # Every member cut into `pieces`.
    fine_nodes, fine = dict(nodes), []
    for a, b, s in members:
        ids = [a]
        for i in range(1, pieces):
            fine_nodes[len(fine_nodes) + 1] = tuple(np.add(nodes[a], np.subtract(nodes[b], nodes[a]) * i / pieces))
            ids.append(len(fine_nodes))
        ids.append(b)
        fine += [(ids[i], ids[i + 1], s) for i in range(pieces)]
    index = {n: i for i, n in enumerate(sorted(fine_nodes))}
    ndof = 6 * len(index)
    free = np.ones(ndof, bool)
    for n in base:
        free[6 * index[n]:6 * index[n] + 6] = False
    place = np.full(ndof, -1)
    place[free] = np.arange(int(free.sum()))
    blocks = []
    for a, b, s in fine:
        t = np.kron(np.eye(4), local_axes(np, fine_nodes[a], fine_nodes[b]))
        dofs = np.r_[6 * index[a]:6 * index[a] + 6, 6 * index[b]:6 * index[b] + 6]
        L = math.dist(fine_nodes[a], fine_nodes[b])
        blocks.append((t, dofs, L, sections[s]))

    def assemble(matrix_of):
        rows, cols, vals = [], [], []
        for t, dofs, L, section in blocks:
            m = t.T @ matrix_of(L, section, t, dofs) @ t
            r, c = np.meshgrid(place[dofs], place[dofs], indexing="ij")
            keep = (r >= 0) & (c >= 0)
            rows.append(r[keep])
            cols.append(c[keep])
            vals.append(m[keep])
        nf = int(free.sum())
        return sp.csc_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), (nf, nf))

    k = assemble(lambda L, s, t, d: element_matrices(np, L, s)[0])
    lu = splu(k, permc_spec="COLAMD")
    if spec["kind"] == "modal":
        other = assemble(lambda L, s, t, d: element_matrices(np, L, s)[1 if mass == "Consistent" else 2])
    else:
        f = np.zeros(ndof)
        for n in nodes:
            if n not in base:
                f[6 * index[n] + 1] -= LOAD
        u = np.zeros(ndof)
        u[free] = lu.solve(f[free])

        def geometric(L, s, t, d):
            local = t @ u[d]
            return -element_matrices(np, L, s, E * s[0] / L * (local[6] - local[0]))[3]

        other = assemble(geometric)
    nf = k.shape[0]
    if count >= nf - 1:
        # Every value: no eigsh count; the dense pencil, other x = theta K x.
        theta = scipy.linalg.eigh(other.toarray(), k.toarray(), eigvals_only=True)
        positive = 1.0 / theta[theta > 1e-12 * np.max(np.abs(theta))]
        values = np.sort(positive)[:count]
    else:
        op = LinearOperator(k.shape, matvec=lu.solve, dtype=float)
        theta = eigsh(other, k=count, M=k, Minv=op, which="LA", return_eigenvectors=False)
        values = np.sort(1.0 / theta[theta > 0.0])
    if spec["kind"] == "modal":
        values = np.sqrt(values) / (2 * math.pi)
    return {"wall": time.perf_counter() - w0, "cpu": cpu_seconds() - c0, "values": [float(v) for v in values],
            "free_dofs": nf}


# --- the driver ----------------------------------------------------------------------------------


def run(side, case, count, mass, args):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    cmd = ["taskset", "-c", str(args.core), sys.executable, os.path.abspath(__file__), "--child", side,
           "--child-case", case, "--child-count", str(count), "--child-mass", mass, "--pieces", str(args.pieces)]
    return buckling_peers_bench.child_json(cmd, env, f"{side} {case}")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cases", default=",".join(CASES), help="cases to run (default all)")
    ap.add_argument("--repeat", type=int, default=1, help="runs of each side, alternating (best shown)")
    ap.add_argument("--core", type=int, default=2, help="the core both sides run on")
    ap.add_argument("--pieces", type=int, default=12, help="elements per member of scipy's model")
    ap.add_argument("--no-scipy", action="store_true", help="the engine alone")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    ap.add_argument("--child-case", help=argparse.SUPPRESS)
    ap.add_argument("--child-count", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--child-mass", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child = engine_child if args.child == "engine" else scipy_child
        extra = () if args.child == "engine" else (args.pieces,)
        print(json.dumps(child(args.child_case, args.child_count, args.child_mass, *extra)))
        return
    for case in args.cases.split(","):
        spec = CASES[case]
        masses = spec.get("mass", "-")
        masses = masses if isinstance(masses, list) else [masses] * len(spec["counts"])
        for count, mass in zip(spec["counts"], masses):
            engine, peer = [], []
            for _ in range(args.repeat):
                engine.append(run("engine", case, count, mass, args))
                if not args.no_scipy:
                    peer.append(run("scipy", case, count, mass, args))
            e = min(engine, key=lambda r: r["wall"])
            line = f"{case:12s} {count:>10d} {mass:10s} engine {e['wall']:6.2f} s wall {e['cpu']:6.2f} s cpu, " \
                   f"{len(e['values'])} values"
            if peer:
                p = min(peer, key=lambda r: r["wall"])
                shared = min(len(e["values"]), len(p["values"]))
                worst = max(abs(a / b - 1.0) for a, b in zip(e["values"][:shared], p["values"][:shared]))
                line += f"; scipy ({p['free_dofs']} free DOFs) {p['wall']:6.2f} s wall {p['cpu']:6.2f} s cpu, " \
                        f"{len(p['values'])} values; largest difference over the lowest {shared}: {worst:.2e}"
            print(line, flush=True)
            print(f"{'':12s} warnings: {', '.join(e['warnings']) or 'none'}", flush=True)


if __name__ == "__main__":
    main()
