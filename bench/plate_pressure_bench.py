#!/usr/bin/env python3
"""Plate pressure benchmark: a slab of explicit quads under one pressure per
element against the same slab under the same load as nodal forces.

The slab is a square of N x N explicit plate quads (no plate surface), 10 m
x 10 m, 0.2 m of concrete, its edges simply supported (`--edges simple`,
the default: the edge nodes held along z) or clamped (`--edges clamped`),
the in-plane motion held at one corner and along the edges as needed. Two
documents of one load case each:

  * `pressure`: one `plate_pressures` record per element (Element target),
    10 kPa down, the only form of a pressure on explicit plate elements;
  * `nodal`: the same load as nodal forces, a quarter of each element's
    load at each of its corners, summed per node.

Each document is solved by `calculate_from_json` in a fresh interpreter,
`--repeat` times (3 by default); the script prints for every size the
median wall time of each form, their ratio, and the centre deflection of
each (they agree to rounding: the element's nodal forces are the same).

    PYTHONPATH=build/release python3 bench/plate_pressure_bench.py [--sizes 200 283] [--edges clamped]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

SIDE = 10.0  # m
THICKNESS = 0.2  # m
PRESSURE = 10.0  # kPa
CONCRETE = {"id": 1, "name": "C30/37", "e_mod": 3.3e7, "g_mod": 1.375e7, "density": 0, "yield_stress": 30000}


def slab_document(n: int, edges: str, form: str) -> dict:
    """The n x n slab in m, kN and kPa, loaded by pressures or nodal forces (`form`)."""
    h = SIDE / n
    node = lambda i, j: j * (n + 1) + i + 1  # noqa: E731
    nodes = []
    for j in range(n + 1):
        for i in range(n + 1):
            on_edge = i in (0, n) or j in (0, n)
            support = None
            if on_edge:
                support = 2 if edges == "clamped" else 1
            if i == 0 and j == 0:
                support = 3 if edges == "clamped" else 4
            nodes.append({"id": node(i, j), "X": i * h, "Y": j * h, "Z": 0.0, "nodal_support": support})
    elements = [{"id": j * n + i + 1, "node_ids": [node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)],
                 "material": 1, "thickness": THICKNESS, "theory": "Auto", "behavior": "Shell"}
                for j in range(n) for i in range(n)]
    fixed, free = {"condition_type": "Fixed"}, {"condition_type": "Free"}
    simple = {"X": free, "Y": free, "Z": fixed, "RX": free, "RY": free, "RZ": free}
    clamped = {"X": free, "Y": free, "Z": fixed, "RX": fixed, "RY": fixed, "RZ": free}
    supports = [{"id": 1, **simple}, {"id": 2, **clamped},
                {"id": 3, **clamped, "X": fixed, "Y": fixed, "RZ": fixed},
                {"id": 4, **simple, "X": fixed, "Y": fixed, "RZ": fixed}]
    # In-plane: one more node held across, so that the slab cannot spin.
    nodes[n]["nodal_support"] = 5
    supports.append({"id": 5, **(clamped if edges == "clamped" else simple), "Y": fixed})

    case = {"id": 1, "name": "Imposed"}
    if form == "pressure":
        case["plate_pressures"] = [{"id": e["id"], "target": {"kind": "Element", "plate_element_id": e["id"]},
                                    "magnitude": PRESSURE, "direction": [0, 0, -1]} for e in elements]
    else:
        share = PRESSURE * h * h / 4
        force = {}
        for e in elements:
            for k in e["node_ids"]:
                force[k] = force.get(k, 0.0) + share
        case["nodal_loads"] = [{"id": k, "node": k, "magnitude": f, "direction": [0, 0, -1], "load_type": "force"}
                               for k, f in sorted(force.items())]
    return {
        "settings": {"general_info": {"project_name": "Plate pressure benchmark", "author": "bench", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "kN", "densityUnit": "kg/m3",
                                       "pressureUnit": "kPa"}},
        "model": {"nodes": nodes, "members": [], "member_sets": [], "materials": [CONCRETE], "sections": [],
                  "nodal_supports": supports, "plate_elements": elements},
        "analysis": {
            "options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D", "order": "Linear",
                        "rigid_strategy": "LinearMpc"},
            "load_cases": [case],
            "load_combinations": [],
        },
    }


def run_module(path: str, centre: int) -> tuple[float, float]:
    """calculate_from_json in a fresh interpreter: wall time and the centre node's uz."""
    code = (
        "import json, sys, time, zelk_calculations as z\n"
        "text = open(sys.argv[1]).read()\n"
        "t = time.perf_counter(); out = z.calculate_from_json(text); t = time.perf_counter() - t\n"
        "r = json.loads(out)['results']['loadcases']\n"
        "(s,) = r.values()\n"
        "d = s['displacement_nodes'][sys.argv[2]]\n"
        "print(t, repr(d['dz'] if isinstance(d, dict) else d[2]))\n"
    )
    out = subprocess.run([sys.executable, "-c", code, path, str(centre)], check=True, capture_output=True, text=True)
    seconds, uz = out.stdout.split()
    return float(seconds), float(uz)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[200, 283],
                        help="quads along a side (200: 40,000 quads; 283: 80,089)")
    parser.add_argument("--edges", choices=["simple", "clamped"], default="simple")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each document (the median is printed)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        for n in args.sizes:
            row = {"quads": n * n, "edges": args.edges}
            centre = (n // 2) * (n + 1) + n // 2 + 1
            for form in ("pressure", "nodal"):
                path = os.path.join(folder, f"slab_{n}_{form}.json")
                with open(path, "w") as f:
                    json.dump(slab_document(n, args.edges, form), f)
                runs = [run_module(path, centre) for _ in range(args.repeat)]
                row[f"{form}_s"] = round(statistics.median(t for t, _ in runs), 3)
                row[f"{form}_centre_uz_m"] = runs[0][1]
            row["ratio"] = round(row["pressure_s"] / row["nodal_s"], 3)
            print(json.dumps(row), flush=True)


if __name__ == "__main__":
    main()
