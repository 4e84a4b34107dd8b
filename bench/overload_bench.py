#!/usr/bin/env python3
"""Overload benchmark: loads far past the structure's limit, as a kN/N slip
makes them. The generated building frame of building_model.py at 2 x 10 bays
and 10 storeys (363 nodes) with four load cases (Dead, Live, Wind X, Wind Z:
the model's own, the notional load left out) and four combinations (ULS
gravity, ULS with wind along X and along Z, SLS with wind along X), every
load multiplied by --factor (1000 by default), solved to second order with
the default method (the corotational correction where it applies).

What is printed: the wall and CPU time of `calculate_from_json` with the
machine's load average (on a shared machine the wall time follows the share
of the cores the run gets), and per load case and combination its solve
time, iterations, whether it converged, its method, its error codes and its
largest node translation and turn; then whether every set either converged
or carries an error that says why.

    ZELK_MAX_PARALLEL_SOLVES=1 OPENBLAS_NUM_THREADS=1 taskset -c 3 \\
        python3 bench/overload_bench.py [--factor 1000] [--nx 2 --ny 10 --ns 10]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from building_model import building_frame, engine_document  # noqa: E402

import zelk_calculations as zc  # noqa: E402

COMBINATIONS = (
    ("ULS gravity", "ULS", (("Dead", 1.35), ("Live", 1.5))),
    ("ULS wind X", "ULS", (("Dead", 1.35), ("Live", 1.05), ("Wind X", 1.5))),
    ("ULS wind Z", "ULS", (("Dead", 1.35), ("Live", 1.05), ("Wind Z", 1.5))),
    ("SLS", "SLS", (("Dead", 1.0), ("Live", 1.0), ("Wind X", 0.6))),
)


def overloaded_document(nx: int, ny: int, ns: int, factor: float) -> dict:
    model = building_frame(nx, ny, ns, 1)
    model["cases"] = [c for c in model["cases"] if c["name"] != "Notional"]
    for case in model["cases"]:
        case["name"] = {"WindX": "Wind X", "WindZ": "Wind Z"}.get(case["name"], case["name"])
    model["combos"] = [{"name": name, "limit_state": state, "factors": list(factors)}
                       for name, state, factors in COMBINATIONS]
    doc = engine_document(model, "all")
    for case in doc["analysis"]["load_cases"]:
        for load in case["nodal_loads"] + case["distributed_loads"]:
            load["magnitude"] *= factor
            if "end_magnitude" in load:
                load["end_magnitude"] *= factor
    doc["analysis"]["options"]["order"] = "Nonlinear"
    doc["analysis"]["options"]["result_filter"] = ["node_displacements"]
    return doc


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--nx", type=int, default=2)
    ap.add_argument("--ny", type=int, default=10)
    ap.add_argument("--ns", type=int, default=10)
    ap.add_argument("--factor", type=float, default=1000.0, help="every load multiplied by this")
    args = ap.parse_args()

    doc = overloaded_document(args.nx, args.ny, args.ns, args.factor)
    text = json.dumps(doc)
    print(f"{len(doc['model']['nodes'])} nodes, {len(doc['model']['members'])} members, 4 load cases and 4 "
          f"combinations, every load x {args.factor:g}")
    cpu = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    out = json.loads(zc.calculate_from_json(text))["results"]
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    used = after.ru_utime + after.ru_stime - cpu.ru_utime - cpu.ru_stime
    print(f"second order: {wall:.2f} s wall, {used:.2f} s CPU (load average {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} CPUs)")
    told = True
    for failure in out.get("load_case_failures", []) + out.get("solve_failures", []):
        print("  failure", failure.get("name"), failure["error"][:160])
        told = False
    for kind in ("loadcases", "loadcombinations"):
        for name, rs in out.get(kind, {}).items():
            diag = rs["solver_diagnostics"]
            errors = [e["code"] for e in rs["errors_and_warnings"]["errors"]]
            nodes = rs.get("displacement_nodes", {}).values()
            moved = max((max(abs(d["dx"]), abs(d["dy"]), abs(d["dz"])) for d in nodes), default=0.0)
            turned = max((max(abs(d["rx"]), abs(d["ry"]), abs(d["rz"])) for d in nodes), default=0.0)
            print(f"  {name:12s} {diag.get('solve_time_ms', 0) / 1e3:6.2f} s, {diag.get('iterations'):4d} "
                  f"iterations, converged {str(diag['converged']):5s} {diag['analysis_method']:12s} errors "
                  f"{errors}; moved {moved:.3g} m, turned {turned:.3g} rad")
            told = told and (diag["converged"] != bool(errors))
    print("every set converged or carries an error that says why" if told else "SOME SET ENDS UNTOLD")
    return 0 if told else 1


if __name__ == "__main__":
    sys.exit(main())
