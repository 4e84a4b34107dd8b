#!/usr/bin/env python3
"""A structured slab through the engine and through OpenSeesPy's ShellMITC4.

One square slab (10 m x 10 m, 0.2 m, E = 30 GPa, nu = 0.2) in the global XZ
plane, pinned at its four corners, under a uniform pressure of 5 kPa, meshed
into n x n quads: by the engine's structured mesher from the four corners
(`mesh.method` "Structured"), and node by node for OpenSees (ShellMITC4,
ElasticMembranePlateSection, numberer RCM, Linear algorithm, one analysis
step). OpenSees runs with each listed system (default SparseSYM, Mumps and
UmfPack) and its fastest is set beside the engine. Each run
is a fresh process, so its peak resident size (VmHWM) is its own; the time is
the whole run: the model built, solved and the centre deflection read back;
each program's best of --repeat runs, alternating, is kept.
The two centre deflections are printed beside each other (different elements
on one mesh: they agree to a few per mille, not to round-off).

    OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 ZELK_MAX_PARALLEL_SOLVES=1 taskset -c 3 \
        python3 bench/plate_peers_bench.py --quads 10000 40000

Needs `pip install openseespy`.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import time

SPAN = 10.0
THICKNESS = 0.2
E = 30e9
NU = 0.2
PRESSURE = 5e3


def engine_document(n: int) -> str:
    corners = [(0.0, 0.0), (SPAN, 0.0), (SPAN, SPAN), (0.0, SPAN)]
    nodes = [{"id": i + 1, "X": x, "Y": 0.0, "Z": z, "nodal_support": 1} for i, (x, z) in enumerate(corners)]
    fixed, free = {"condition_type": "Fixed"}, {"condition_type": "Free"}
    doc = {
        "settings": {"general_info": {"project_name": "Slab", "author": "bench", "version": "1"}, "unit_settings": {"lengthUnit": "m", "forceUnit": "N", "pressureUnit": "Pa"}},
        "model": {
            "nodes": nodes, "members": [], "member_sets": [], "sections": [],
            "materials": [{"id": 1, "name": "C30", "e_mod": E, "g_mod": E / (2 * (1 + NU)), "density": 0.0,
                           "yield_stress": 30e6}],
            "nodal_supports": [{"id": 1, "X": fixed, "Y": fixed, "Z": fixed, "RX": free, "RY": free, "RZ": free}],
            "plate_surfaces": [{"id": 1, "name": "Slab", "boundary_node_ids": [1, 2, 3, 4], "material": 1,
                                "thickness": THICKNESS, "theory": "Mindlin",
                                "mesh": {"method": "Structured", "element_shape": "Quad",
                                         "divisions": {"u": n, "v": n}}}],
        },
        "analysis": {
            "options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D", "order": "Linear",
                        "rigid_strategy": "LinearMpc", "result_filter": ["node_displacements"]},
            "load_cases": [{"id": 1, "name": "Imposed", "plate_pressures": [
                {"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": PRESSURE,
                 "direction": [0, -1, 0]}]}],
        },
    }
    return json.dumps(doc)


def run_engine(n: int) -> float:
    """The centre deflection: the largest one of the slab, which only its mesh
    nodes carry (the document keeps its four corners)."""
    import zelk_calculations

    out = json.loads(zelk_calculations.calculate_from_json(engine_document(n)))
    nodes = out["results"]["loadcases"]["Imposed"]["displacement_nodes"]
    return min(d["dy"] for d in nodes.values())


def run_opensees(n: int, system: str) -> float:
    import openseespy.opensees as ops

    ops.wipe()
    ops.model("basic", "-ndm", 3, "-ndf", 6)
    h = SPAN / n
    tag = lambda i, j: i * (n + 1) + j + 1  # noqa: E731
    for i in range(n + 1):
        for j in range(n + 1):
            ops.node(tag(i, j), i * h, 0.0, j * h)
    for i, j in ((0, 0), (n, 0), (n, n), (0, n)):
        ops.fix(tag(i, j), 1, 1, 1, 0, 0, 0)
    ops.section("ElasticMembranePlateSection", 1, E, NU, THICKNESS, 0.0)
    e = 1
    for i in range(n):
        for j in range(n):
            ops.element("ShellMITC4", e, tag(i, j), tag(i, j + 1), tag(i + 1, j + 1), tag(i + 1, j), 1)
            e += 1
    ops.timeSeries("Constant", 1)
    ops.pattern("Plain", 1, 1)
    for i in range(n + 1):
        for j in range(n + 1):
            share = (1.0 if 0 < i < n else 0.5) * (1.0 if 0 < j < n else 0.5)
            ops.load(tag(i, j), 0.0, -PRESSURE * h * h * share, 0.0, 0.0, 0.0, 0.0)
    ops.constraints("Plain")
    ops.numberer("RCM")
    ops.system(system)
    ops.test("NormDispIncr", 1e-8, 2)
    ops.algorithm("Linear")
    ops.integrator("LoadControl", 1.0)
    ops.analysis("Static")
    if ops.analyze(1) != 0:
        raise RuntimeError("OpenSees failed")
    return ops.nodeDisp(tag(n // 2, n // 2), 2)


def child(args) -> None:
    start = time.perf_counter()
    w = run_engine(args.n) if args.program == "engine" else run_opensees(args.n, args.program)
    elapsed = time.perf_counter() - start
    peak = 0
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) // 1024
    print(json.dumps({"time": elapsed, "peak_mib": peak, "w": w}))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quads", type=int, nargs="+", default=[10000, 40000])
    ap.add_argument("--systems", default="SparseSYM,Mumps,UmfPack",
                    help="OpenSees systems, comma list, each timed (default SparseSYM,Mumps,UmfPack)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--child", nargs=2, metavar=("PROGRAM", "N"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        args.program, args.n = args.child[0], int(args.child[1])
        child(args)
        return 0
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from peers_bench import last_message  # here, not at the top: the children stay without numpy

    for quads in args.quads:
        n = int(round(math.sqrt(quads)))
        programs = ["engine"] + [s.strip() for s in args.systems.split(",") if s.strip()]
        best, failed = {}, {}
        for _ in range(args.repeat):  # alternating, fresh processes
            for program in programs:
                if program in failed:
                    continue
                out = subprocess.run([sys.executable, __file__, "--child", program, str(n)],
                                     capture_output=True, text=True)
                if out.returncode != 0:  # one system failing must not hide the others
                    failed[program] = last_message(out.stderr, out.returncode)
                    continue
                result = json.loads(out.stdout.strip().splitlines()[-1])
                if program not in best or result["time"] < best[program]["time"]:
                    best[program] = result
        print(f"{n} x {n} = {n * n} quads")
        for program, why in failed.items():
            print(f"  {program} failed: {why}")
        if "engine" in failed:
            return 1
        programs = [p for p in programs if p not in failed]
        for program in programs:
            r = best[program]
            label = "engine" if program == "engine" else f"OpenSees ShellMITC4 ({program})"
            print(f"  {label:36s} {r['time']:8.2f} s {r['peak_mib']:7d} MiB   centre w = {r['w']:.6e} m")
        for program in programs[1:]:
            print(f"  speed engine / {program}: {best[program]['time'] / best['engine']['time']:.2f} x, "
                  f"memory {best['engine']['peak_mib'] / best[program]['peak_mib']:.2f} x")
        if len(programs) > 2:
            fastest = min(programs[1:], key=lambda p: best[p]["time"])
            print(f"  fastest OpenSees system {fastest}: {best[fastest]['time'] / best['engine']['time']:.2f} x "
                  f"the engine's time, {best[fastest]['peak_mib'] / best['engine']['peak_mib']:.2f} x its memory")
    return 0


if __name__ == "__main__":
    sys.exit(main())
