#!/usr/bin/env python3
"""The engine against OpenSeesPy on the benchmark building, end to end.

Both solve the same building (bench/building_model.py): five load cases and
the combinations, every node's six displacements of every load case and
combination held in Python at the end. Timed for the engine: the input text
built from the model, `calculate_from_json`, the caller's `json.loads` and
reading the displacements; by default the document asks for the displacements
as result requests (one flat list per group of result sets), `--output filter`
keeps the per-node maps instead, `--output all` every result block. For OpenSeesPy: the model built through its
Python API (one elasticBeamColumn per member, the engine's member axes
through vecxz), one pattern per load case, the stiffness factorised once
(Path series, algorithm Linear -factorOnce, numberer RCM), every node's
displacements read per case, the combinations superposed in numpy. Every
listed OpenSees system is timed; the fastest is the peer's figure.

Agreement: per result set, the largest difference of any translation
(rotation) over the largest translation (rotation) of the set.

    PYTHONPATH=build/rel python3 bench/peers_bench.py
    PYTHONPATH=build/rel python3 bench/peers_bench.py --large --systems UmfPack,Mumps

Exit status 1 when the programs disagree by more than --rtol (1e-8) or one
failed. Needs `pip install openseespy numpy`.
"""

from __future__ import annotations

import argparse
import gc
import math
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import building_model  # noqa: E402

now = time.perf_counter


def run_engine(model, output):
    import json

    import zelk_calculations as zc

    set_names = [c["name"] for c in model["cases"]] + [c["name"] for c in model["combos"]]
    n_nodes = len(model["nodes"])
    t0 = now()
    text = building_model.engine_text(model, output)
    t1 = now()
    out = zc.calculate_from_json(text)
    t2 = now()
    doc = json.loads(out)
    t3 = now()
    results = doc["results"]
    sets = {}
    if output == "requests":
        for sel in results["selections"]:
            if sel["ids"] != list(range(1, n_nodes + 1)):
                raise RuntimeError("selection of group %s does not hold every node" % sel["group"])
            values = np.asarray(sel["values"], dtype=float).reshape(len(sel["result_sets"]), n_nodes, 6)
            sets.update(zip(sel["result_sets"], values))
    else:
        keys = [str(k) for k in range(1, n_nodes + 1)]
        for group in ("loadcases", "loadcombinations"):
            for name, rs in (results.get(group) or {}).items():
                dn = rs["displacement_nodes"]
                sets[name] = np.array([[d["dx"], d["dy"], d["dz"], d["rx"], d["ry"], d["rz"]]
                                       for d in map(dn.__getitem__, keys)])
    t4 = now()
    missing = [n for n in set_names if n not in sets]
    if missing:
        raise RuntimeError("result sets missing from the engine's output: %s" % missing[:3])
    phases = [("input text", t1 - t0), ("calculate_from_json", t2 - t1), ("json.loads", t3 - t2),
              ("read", t4 - t3)]
    return t4 - t0, phases, sets


def member_axes(p0, p1):
    """Local x, y, z of a member with rotation angle 0, as the engine builds them."""
    d = [p1[k] - p0[k] for k in range(3)]
    length = math.sqrt(sum(c * c for c in d))
    x = [c / length for c in d]
    ref = (0.0, 0.0, 1.0) if abs(x[1]) > 0.9999 else (0.0, 1.0, 0.0)
    z = [x[1] * ref[2] - x[2] * ref[1], x[2] * ref[0] - x[0] * ref[2], x[0] * ref[1] - x[1] * ref[0]]
    nz = math.sqrt(sum(c * c for c in z))
    z = [c / nz for c in z]
    y = [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]]
    return x, y, z


def opensees_frame(ops, model, transform, column_elements=1):
    """Builds the building's nodes, supports and elastic members in OpenSees, each member's axes turned by a
    geometric transformation of the given kind; returns (axes, transformation tag) per member. With
    `column_elements` above one every column is that many elements on equally spaced nodes of its own (tags
    after the model's nodes; element tags after the members'), so that a P-Delta transformation, which
    rotates only the chord, also follows the column's bending between its ends (P-delta)."""
    nodes, members = model["nodes"], model["members"]
    ops.wipe()
    ops.model("basic", "-ndm", 3, "-ndf", 6)
    for k, (x, y, z) in enumerate(nodes, 1):
        ops.node(k, x, y, z)
    for k in model["fixed"]:
        ops.fix(k, 1, 1, 1, 1, 1, 1)
    transf, axes = {}, []
    for i, j, _ in members:
        ax = member_axes(nodes[i - 1], nodes[j - 1])
        key = tuple(round(c, 12) for c in ax[2])
        if key not in transf:
            transf[key] = len(transf) + 1
            ops.geomTransf(transform, transf[key], *ax[2])
        axes.append((ax, transf[key]))
    next_node, next_element = len(nodes) + 1, len(members) + 1
    for e, (i, j, kind) in enumerate(members, 1):
        s = building_model.SECTIONS[building_model.SECTION_OF[kind]]
        properties = (s["area"], building_model.E, building_model.G, s["j"], s["i_y"], s["i_z"], axes[e - 1][1])
        if kind != "col" or column_elements == 1:
            ops.element("elasticBeamColumn", e, i, j, *properties)
            continue
        (xi, yi, zi), (xj, yj, zj) = nodes[i - 1], nodes[j - 1]
        chain = [i]
        for k in range(1, column_elements):
            t = k / column_elements
            ops.node(next_node, xi + t * (xj - xi), yi + t * (yj - yi), zi + t * (zj - zi))
            chain.append(next_node)
            next_node += 1
        chain.append(j)
        # the member's own tag on its first piece, so loads on the member (none on columns here) keep theirs
        tags = [e] + list(range(next_element, next_element + column_elements - 1))
        next_element += column_elements - 1
        for tag, a, b in zip(tags, chain, chain[1:]):
            ops.element("elasticBeamColumn", tag, a, b, *properties)
    return axes


def run_opensees(model, system):
    import openseespy.opensees as ops

    nodes, cases, combos = model["nodes"], model["cases"], model["combos"]
    n_nodes, n_cases = len(nodes), len(cases)
    case_index = {c["name"]: k for k, c in enumerate(cases)}
    t0 = now()
    axes = opensees_frame(ops, model, "Linear")
    times = [float(t) for t in range(n_cases + 1)]
    for k, case in enumerate(cases, 1):
        ops.timeSeries("Path", k, "-time", *times, "-values", *[1.0 if t == k else 0.0 for t in range(n_cases + 1)])
        ops.pattern("Plain", k, k)
        for node, (fx, fy, fz) in case["nodal"]:
            ops.load(node, fx, fy, fz, 0.0, 0.0, 0.0)
        groups = {}
        for member, q in case["udl"]:
            x, y, z = axes[member - 1][0]
            w = (sum(a * b for a, b in zip(q, y)), sum(a * b for a, b in zip(q, z)), sum(a * b for a, b in zip(q, x)))
            groups.setdefault(w, []).append(member)
        for (wy, wz, wx), tags in groups.items():
            ops.eleLoad("-ele", *tags, "-type", "-beamUniform", wy, wz, wx)
    ops.constraints("Plain")
    ops.numberer("RCM")
    ops.system(system)
    ops.algorithm("Linear", "-factorOnce")
    ops.integrator("LoadControl", 1.0)
    ops.analysis("Static")
    t1 = now()
    u = np.empty((n_cases, n_nodes, 6))
    for k, case in enumerate(cases):
        if ops.analyze(1) != 0:
            raise RuntimeError("OpenSees: analyze failed for load case %r" % case["name"])
        u[k] = [ops.nodeDisp(n) for n in range(1, n_nodes + 1)]
    t2 = now()
    factors = np.zeros((len(combos), n_cases))
    for c, combo in enumerate(combos):
        for name, f in combo["factors"]:
            factors[c, case_index[name]] = f
    uc = np.tensordot(factors, u, axes=(1, 0))
    sets = {case["name"]: u[k] for k, case in enumerate(cases)}
    sets.update({combo["name"]: uc[c] for c, combo in enumerate(combos)})
    t3 = now()
    ops.wipe()
    return t3 - t0, [("build", t1 - t0), ("analyse + read", t2 - t1), ("combine", t3 - t2)], sets


def last_message(stderr, returncode):
    """The line that says why a child process failed: its last line of stderr beside OpenSees' sign-off."""
    lines = [line for line in stderr.strip().splitlines() if line.strip() and "Terminating" not in line]
    return lines[-1] if lines else "exit %d" % returncode


def best_of(job, repeat):
    best = None
    for _ in range(max(1, repeat)):
        gc.collect()
        r = job()
        if best is None or r[0] < best[0]:
            best = r
    return best


def disagreement(a_sets, b_sets):
    """Largest relative difference of translations and of rotations over all sets."""
    worst_t = worst_r = 0.0
    for name, a in a_sets.items():
        b = b_sets[name]
        if not (np.isfinite(a).all() and np.isfinite(b).all()):
            return math.inf, math.inf
        d = np.abs(a - b)
        st, sr = np.abs(a[:, :3]).max(), np.abs(a[:, 3:]).max()
        worst_t = max(worst_t, d[:, :3].max() / st if st > 0 else 0.0)
        worst_r = max(worst_r, d[:, 3:].max() / sr if sr > 0 else 0.0)
    return worst_t, worst_r


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    building_model.add_size_arguments(ap)
    ap.add_argument("--systems", default="UmfPack,SparseSYM,Mumps",
                    help="OpenSees systems to time, comma list (default UmfPack,SparseSYM,Mumps)")
    ap.add_argument("--repeat", type=int, default=2, help="runs per program, the fastest kept (default 2)")
    ap.add_argument("--rtol", type=float, default=1e-8, help="agreement required (default 1e-8)")
    ap.add_argument("--output", default="requests", choices=("requests", "filter", "all"),
                    help="what the engine returns: the displacements as flat result requests (default), the "
                         "displacement maps kept by the result filter, or every result block")
    args = ap.parse_args()

    model = building_model.building_frame(*building_model.size_from_arguments(args), args.combos)
    print(building_model.size_line(model))
    one, five, _ = os.getloadavg()
    print("load average %.1f / %.1f on %d logical processors" % (one, five, os.cpu_count()))

    engine = best_of(lambda: run_engine(model, args.output), args.repeat)
    print("engine (%-8s)      %8.3f s   (%s)" % (args.output, engine[0], ", ".join("%s %.3f s" % p for p in engine[1])))
    peers, failed = [], False
    for system in [s.strip() for s in args.systems.split(",") if s.strip()]:
        try:
            r = best_of(lambda: run_opensees(model, system), args.repeat)
        except Exception as exc:  # one system failing must not hide the others
            print("opensees[%s] failed: %s" % (system, str(exc).splitlines()[0] if str(exc) else type(exc).__name__))
            failed = True
            continue
        t, rr = disagreement(engine[2], r[2])
        peers.append((system, r, t, rr))
        print("opensees[%-10s]   %8.3f s   (%s); agreement: translations %.1e, rotations %.1e"
              % (system, r[0], ", ".join("%s %.3f s" % p for p in r[1]), t, rr))
    if not peers:
        return 1
    system, fastest, t, rr = min(peers, key=lambda p: p[1][0])
    agree = max(t, rr) <= args.rtol
    print("\nfastest OpenSees system: %s, %.3f s; the engine is %.2f x faster; results agree to %.1e (%s %.0e)"
          % (system, fastest[0], fastest[0] / engine[0], max(t, rr), "within" if agree else "NOT within",
             args.rtol))
    one, five, _ = os.getloadavg()
    print("load average after: %.1f / %.1f" % (one, five))
    return 0 if agree and not failed and all(max(p[2], p[3]) <= args.rtol for p in peers) else 1


if __name__ == "__main__":
    sys.exit(main())
