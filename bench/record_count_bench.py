#!/usr/bin/env python3
"""Record-count benchmark: a small frame with many load cases and
combinations through `calculate_from_json`, to see that the work grows
linearly with the number of records (every record looked up by id or name
through a map, never by a search of a list).

The frame is a two-storey portal of one bay (6 nodes, 6 members, the two
bases clamped). Each load case holds one nodal load and one distributed
load; each combination (`--combination-share` of the cases, default a
quarter) factors two of them. The result filter keeps the reactions only, so
the output stays small beside the work of the records.

`--path` picks the schedule: `batched` (one factorisation for every solve),
`cached` (a tension-only brace: combinations on a shared factorisation in
parallel jobs), `per-job` (a base that only pushes up: one solve state per
job), `second-order` (every case and combination to second order). `--checks`
adds a generic unity check over every combination, `--requests` a result
request for one member's forces in every combination.

For each count given (`--cases`, default 10000,20000,40000), one call in a
fresh interpreter (so that the counts do not share a warm heap), timed by
the wall clock; printed: the count, the seconds, the microseconds per load
case, and the ratio of each time to the first one's, beside the ratio of the
counts. Linear work keeps the two ratios alike; a search per record makes
the time ratio the square of the count ratio.

Run with the module installed (or PYTHONPATH pointing at the build):

    taskset -c 2 python3 bench/record_count_bench.py --cases 10000,40000
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import textwrap


def document(cases: int, combinations: int, path: str = "batched", checks: bool = False,
             requests: bool = False) -> dict:
    nodes = [{"id": 1, "X": 0, "Y": 0, "Z": 0, "nodal_support": 1},
             {"id": 2, "X": 6, "Y": 0, "Z": 0, "nodal_support": 1},
             {"id": 3, "X": 0, "Y": 3.5, "Z": 0}, {"id": 4, "X": 6, "Y": 3.5, "Z": 0},
             {"id": 5, "X": 0, "Y": 7, "Z": 0}, {"id": 6, "X": 6, "Y": 7, "Z": 0}]
    ends = [(1, 3, 1), (2, 4, 1), (3, 4, 2), (3, 5, 1), (4, 6, 1), (5, 6, 2)]
    if path == "cached":
        ends.append((1, 4, 2))  # the brace
    members = [{"id": k + 1, "start_node_id": a, "end_node_id": b, "section": s, "rotation_angle": 0, "weight": 0,
                "member_type": "Tension" if k == 6 else "Normal"} for k, (a, b, s) in enumerate(ends)]
    fixed = {"condition_type": "Fixed"}
    supports = [{"id": 1, **{axis: fixed for axis in ("X", "Y", "Z", "RX", "RY", "RZ")}}]
    if path == "per-job":
        supports.append({**supports[0], "id": 2, "Y": {"condition_type": "PositiveOnly"}})
        nodes[1]["nodal_support"] = 2
    load_cases = []
    for c in range(cases):
        node = 3 + c % 4
        beam = 3 if c % 2 == 0 else 6
        load_cases.append({
            "id": c + 1, "name": f"LC {c + 1}",
            "nodal_loads": [{"id": 1, "node": node, "magnitude": 1.0 + c % 7, "direction": [1, 0, 0],
                             "load_type": "force"}],
            "distributed_loads": [{"id": 1, "member": beam, "magnitude": -2.0, "direction": [0, 1, 0],
                                   "start_frac": 0, "end_frac": 1, "end_magnitude": -2.0}],
        })
    load_combinations = [
        {"id": k + 1, "name": f"CO {k + 1}", "check": "ULS", "limit_state": "ULS",
         "load_case_factors": [{"load_case_id": 1 + (7 * k) % cases, "factor": 1.35},
                               {"load_case_id": 1 + (7 * k + 3) % cases, "factor": 1.5}]}
        for k in range(combinations)]
    doc = {
        "settings": {"general_info": {"project_name": "records", "author": "bench", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "kN", "pressureUnit": "kPa"}},
        "model": {
            "nodes": nodes, "members": members, "member_sets": [],
            "materials": [{"id": 1, "name": "S355", "e_mod": 2.1e8, "g_mod": 8.1e7, "density": 7850,
                           "yield_stress": 355000}],
            "sections": [{"id": 1, "name": "HEB 300", "material": 1, "i_y": 2.517e-4, "i_z": 8.563e-5,
                          "j": 1.854e-6, "area": 1.491e-2},
                         {"id": 2, "name": "IPE 400", "material": 1, "i_y": 2.313e-4, "i_z": 1.318e-5,
                          "j": 5.108e-7, "area": 8.446e-3}],
            "nodal_supports": supports,
        },
        "analysis": {
            "options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D",
                        "order": "Nonlinear" if path == "second-order" else "Linear",
                        "rigid_strategy": "RigidMember" if path == "per-job" else "LinearMpc",
                        "result_filter": ["reactions"]},
            "load_cases": load_cases,
            "load_combinations": load_combinations,
        },
    }
    analysis = doc["analysis"]
    if checks:
        analysis["unity_checks"] = [{
            "id": "axial", "name": "Axial", "applies_to": {"type": "AllMembers"},
            "spec": {"Generic": {"variables": [{"name": "N", "source": {"Quantity": {"MemberForce": {"component": "N"}}}}],
                                 "demand": "abs(N)", "capacity": "1000"}}}]
    if requests:
        del analysis["options"]["result_filter"]
        analysis["options"]["result_requests"] = [{"block": "local_end_forces",
                                                   "members": [{"type": "Members", "ids": [3]}]}]
    return doc


CALL = textwrap.dedent("""
    import sys, time
    import zelk_calculations as zc
    text = sys.stdin.read()
    start = time.perf_counter()
    zc.calculate_from_json(text)
    print(time.perf_counter() - start)
""")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", default="10000,20000,40000", help="load-case counts, comma separated")
    parser.add_argument("--combination-share", type=float, default=0.25,
                        help="combinations per load case (default 0.25)")
    parser.add_argument("--path", choices=("batched", "cached", "per-job", "second-order"), default="batched")
    parser.add_argument("--checks", action="store_true", help="a unity check over every combination")
    parser.add_argument("--requests", action="store_true", help="a result request over every combination")
    args = parser.parse_args()
    counts = [int(c) for c in args.cases.split(",")]
    first = None
    print(f"{'cases':>8} {'combos':>8} {'seconds':>9} {'us/case':>8} {'time ratio':>10} {'count ratio':>11}")
    for count in counts:
        combos = int(count * args.combination_share)
        text = json.dumps(document(count, combos, args.path, args.checks, args.requests))
        out = subprocess.run([sys.executable, "-c", CALL], input=text, capture_output=True, text=True, check=True)
        seconds = float(out.stdout)
        first = first or (seconds, count)
        print(f"{count:>8} {combos:>8} {seconds:>9.3f} {1e6 * seconds / count:>8.1f} "
              f"{seconds / first[0]:>10.2f} {count / first[1]:>11.2f}")


if __name__ == "__main__":
    main()
