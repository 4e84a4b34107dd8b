#!/usr/bin/env python3
"""Limit-load benchmark: the generated building frame of building_model.py
(default 8 x 8 bays, 11 storeys: 972 nodes, 10 combinations) with every
combination's factors scaled to a multiple of the first combination's critical
load factor (default 1.25), solved to second order with the load cases left
out. A load past the structure's limit has no equilibrium: what is measured is
how long the engine takes to say so.

What is printed: the critical load factor of combination 1 (a linear buckling
run, not timed), the wall time of the second-order `calculate_from_json`, and
per combination its solve time, iterations, whether it converged and its error
codes (a combination past its limit ends in `second_order_instability`). The
CPU time and the machine's load average are printed with the wall time: on a
shared machine the wall time follows the share of the cores the run gets.

    PYTHONPATH=build/rel python3 bench/limit_load_bench.py --times 1.25

`--zones Z` joins every beam to its columns through Rigid members Z metres
long (rigid links the solve eliminates): the limit of the path reduced by the
rigid-link transformation, e.g. `--nx 2 --ny 2 --ns 11 --zones 0.2 --times
1000` (372 nodes, loads a thousand times too large).
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from building_model import building_frame, engine_document, with_rigid_joint_zones  # noqa: E402

import zelk_calculations as zc  # noqa: E402


def critical_factor(doc: dict) -> float:
    """The lowest critical load factor of combination 1, from a linear buckling run."""
    d = json.loads(json.dumps(doc))
    d["analysis"]["options"]["order"] = "Linear"
    d["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCombination": 1}}
    out = json.loads(zc.calculate_from_json(json.dumps(d)))["results"]["buckling"]
    return min(m["critical_load_factor"] for m in out["modes"])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nx", type=int, default=8)
    parser.add_argument("--ny", type=int, default=8)
    parser.add_argument("--ns", type=int, default=11)
    parser.add_argument("--combos", type=int, default=10)
    parser.add_argument("--times", type=float, default=1.25, help="load as a multiple of the critical one")
    parser.add_argument("--method", default="P_DELTA", help="nonlinear_method")
    parser.add_argument("--zones", type=float, default=0.0, help="rigid joint zones this long (m); 0: none")
    args = parser.parse_args()

    model = building_frame(args.nx, args.ny, args.ns, args.combos)
    doc = engine_document(model, "filter")
    if args.zones > 0.0:
        with_rigid_joint_zones(doc, args.zones)
    alpha = critical_factor(doc)
    scale = args.times * alpha
    options = doc["analysis"]["options"]
    options.update(order="Nonlinear", nonlinear_method=args.method, solve_loadcases=False)
    for c in doc["analysis"]["load_combinations"]:
        for f in c["load_case_factors"]:
            f["factor"] *= scale
    print(f"{len(doc['model']['nodes'])} nodes, {len(doc['model']['members'])} members; combination 1: critical factor "
          f"{alpha:.3f}, factors scaled by {scale:.3f} ({args.times} x critical)")

    cpu = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    out = json.loads(zc.calculate_from_json(json.dumps(doc)))["results"]
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    used = after.ru_utime + after.ru_stime - cpu.ru_utime - cpu.ru_stime
    print(f"second order: {wall:.2f} s wall, {used:.2f} s CPU (load average {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} CPUs)")
    for failure in out.get("solve_failures", []):
        print("  solve failure", failure["name"], failure["error"][:160])
    for name, rs in out.get("loadcombinations", {}).items():
        diag = rs["solver_diagnostics"]
        codes = [e["code"] for e in rs["errors_and_warnings"]["errors"]]
        print(f"  {name}: {diag.get('solve_time_ms', 0) / 1e3:.2f} s, {diag.get('iterations')} iterations, "
              f"converged {diag.get('converged')}, errors {codes}")


if __name__ == "__main__":
    main()
