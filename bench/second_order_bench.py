#!/usr/bin/env python3
"""Second-order benchmark: the generated building frame of pipeline_bench.py
(default 20 x 20 bays, 10 storeys: 4,851 nodes, 12,810 members, 5 load cases,
20 combinations) solved first order and then second order (P-Delta), each in a
fresh interpreter so that the peak resident size is the call's own.

What is printed:
  * the first-order and the second-order `calculate_from_json` wall time and
    peak RSS, at the ZELK_MAX_PARALLEL_SOLVES of the environment (8 when
    unset);
  * Newton iterations per solved load case and combination (from the result
    sets' solver diagnostics) and their averages, and the sets that failed or
    did not converge;
  * the targets: second order within (average iterations + 2) x the first
    order's time, peak memory within 2 x the first order's;
  * with `--method COROTATIONAL`: the same frame solved with P_DELTA too
    (time, peak RSS, iterations), and the corotational correction's own
    iterations per set: the corotational solve runs the P-Delta Newton solve
    and then the correction, so the difference of the two counts is the
    correction's;
  * with `--semi-rigid`: every other beam joined to its columns by
    moment-rotation connectors (about the beam's strong axis, yielding past
    the diagram); the first-order run then has linear springs of the
    connectors' initial stiffness there, as a Linear analysis takes no curve.
    A tall frame may not carry every ULS combination then: at 8 x 8 bays and
    10 storeys four of the twenty lie above the load at which the yielded
    connectors let the frame sway away. Those end unconverged with
    `second_order_instability`, at the limit their load steps locate (the
    last equilibrium reported) or past their critical load, and their
    failing steps, whose tangents are no longer positive definite and go to
    the LU, take most of the time;
  * with `--driver PATH` (the `zelk_second_order_bench` target): the time of
    the load-case and the combination stages and, per solve, factorisations
    and stale solves.

    PYTHONPATH=build/rel python3 bench/second_order_bench.py \\
        --driver build/rel/zelk_second_order_bench
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pipeline_bench import BEAM_SECTION, building_frame, run_child, mib  # noqa: E402

# kN m: rotation (rad), moment (kNm). Initial stiffness 6e4 kNm/rad.
CONNECTOR_DIAGRAM = [[0.0, 0.0], [0.001, 60.0], [0.004, 120.0], [0.02, 150.0]]


def with_connectors(doc: dict, curved: bool) -> None:
    """Every other beam on connectors at both ends: the diagram (curved) or a
    linear spring of its initial stiffness."""
    hinge = {"id": 1, "hinge_type": "SemiRigid"}
    if curved:
        hinge["moment_rotation_mz"] = {"points": CONNECTOR_DIAGRAM, "symmetric": True, "start": "Continuous",
                                       "end": "Yielding"}
    else:
        hinge["rotational_release_mz"] = CONNECTOR_DIAGRAM[1][1] / CONNECTOR_DIAGRAM[1][0]
    doc["model"]["member_hinges"] = [hinge]
    beams = [m for m in doc["model"]["members"] if m["section"] == BEAM_SECTION["id"]]
    for m in beams[::2]:
        m["start_hinge"] = m["end_hinge"] = 1


def iterations(path: str) -> tuple[list, list, list]:
    """Newton iterations per solved load case and per solved combination of one run, and the sets that
    failed or were solved but not converged (a combination above what the frame can carry fails: that
    is the finding, not the end of the benchmark)."""
    import zelk_calculations as zc

    with open(path, encoding="utf-8") as f:
        out = json.loads(zc.calculate_from_json(f.read()))
    results = out["results"]
    unsolved = [f"{f.get('name')} (failed)" for f in
                results.get("load_case_failures", []) + results.get("solve_failures", [])]
    for group in ("loadcases", "loadcombinations"):
        for name, rs in results.get(group, {}).items():
            if not rs["solver_diagnostics"].get("converged", True):
                codes = [e["code"] for e in rs["errors_and_warnings"]["errors"]]
                unsolved.append(f"{name} (not converged: {', '.join(codes) or 'no error'})")
    per = lambda group: [rs["solver_diagnostics"].get("iterations", 0) for rs in results.get(group, {}).values()]
    return per("loadcases"), per("loadcombinations"), unsolved


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bays", type=int, default=20)
    parser.add_argument("--storeys", type=int, default=10)
    parser.add_argument("--method", default="P_DELTA", help="nonlinear_method (P_DELTA, COROTATIONAL, or none)")
    parser.add_argument("--driver", help="path of the zelk_second_order_bench executable")
    parser.add_argument("--imperfect", type=int, default=0,
                        help="the last N combinations with a sway imperfection of 1/200 along +Z (each solved on "
                             "its own geometry)")
    parser.add_argument("--semi-rigid", action="store_true",
                        help="every other beam on moment-rotation connectors at both ends")
    parser.add_argument("--second-only", action="store_true",
                        help="only the second-order call: its time and peak (no first-order run, no iteration count)")
    parser.add_argument("--result-filter", metavar="BLOCKS",
                        help="comma-separated result blocks the documents keep (result_filter; default: all): "
                             "with few, the peak memory is the solves' rather than the returned text's")
    args = parser.parse_args()

    first = building_frame(args.bays, args.bays, args.storeys)
    if args.imperfect:
        ids = [c["id"] for c in first["analysis"]["load_combinations"]][-args.imperfect:]
        first["analysis"]["imperfection_cases"] = [{
            "imperfection_case_id": 1, "load_combinations": ids, "translation_imperfections": [],
            "sway_imperfections": [{"magnitude": 1 / 200, "axis": [1, 0, 0], "height_direction": [0, 1, 0],
                                    "reference_point": [0, 0, 0]}]}]
    if args.result_filter is not None:
        first["analysis"]["options"]["result_filter"] = [b for b in args.result_filter.split(",") if b]
    second = json.loads(json.dumps(first))
    if args.semi_rigid:
        with_connectors(first, curved=False)
        with_connectors(second, curved=True)
    second["analysis"]["options"]["order"] = "Nonlinear"
    if args.method.lower() != "none":
        second["analysis"]["options"]["nonlinear_method"] = args.method
    print(f"frame {args.bays} x {args.bays} bays, {args.storeys} storeys: {len(first['model']['nodes'])} nodes, "
          f"{len(first['model']['members'])} members, 5 load cases, 20 combinations "
          f"({args.imperfect} with an imperfection); "
          f"{'half the beam-column joints semi-rigid; ' if args.semi_rigid else ''}"
          f"ZELK_MAX_PARALLEL_SOLVES={os.environ.get('ZELK_MAX_PARALLEL_SOLVES', 'unset (8)')}; "
          f"{len(os.sched_getaffinity(0))} processors usable")

    corotational = args.method.upper() == "COROTATIONAL"
    docs = [("first", first), ("second", second)]
    if corotational:
        pdelta = json.loads(json.dumps(second))
        pdelta["analysis"]["options"]["nonlinear_method"] = "P_DELTA"
        docs.append(("pdelta", pdelta))
    with tempfile.TemporaryDirectory(prefix="zelk_second_order_bench_") as tmp:
        paths = {}
        for name, doc in docs:
            paths[name] = os.path.join(tmp, f"{name}.json")
            with open(paths[name], "w", encoding="utf-8") as f:
                json.dump(doc, f, separators=(",", ":"))
        del first, second, docs

        if args.second_only:
            two = run_child("calculate_from_json", paths["second"], 1)
            print(f"second order  {two['times'][0]:8.2f} s   peak RSS {mib(two['maxrss_kb'])}   ({args.method})")
            return
        one = run_child("calculate_from_json", paths["first"], 1)
        two = run_child("calculate_from_json", paths["second"], 1)
        t1, t2 = one["times"][0], two["times"][0]
        print(f"first order   {t1:8.2f} s   peak RSS {mib(one['maxrss_kb'])}")
        print(f"second order  {t2:8.2f} s   peak RSS {mib(two['maxrss_kb'])}   ({args.method})")

        lc, combos, unsolved = iterations(paths["second"])
        average = sum(lc + combos) / max(1, len(lc + combos))
        print(f"Newton iterations: load cases {lc}, combinations {combos}; average {average:.1f}; "
              f"total {sum(lc + combos)}")
        if corotational:
            three = run_child("calculate_from_json", paths["pdelta"], 1)
            print(f"P-Delta alone {three['times'][0]:8.2f} s   peak RSS {mib(three['maxrss_kb'])}")
            p_lc, p_combos, p_unsolved = iterations(paths["pdelta"])
            print(f"P-Delta Newton iterations: load cases {p_lc}, combinations {p_combos}; total {sum(p_lc + p_combos)}"
                  f"; failed or not converged: {'; '.join(p_unsolved) if p_unsolved else 'none'}")
            own = [c - p for c, p in zip(lc + combos, p_lc + p_combos)]
            print(f"corotational correction's own iterations: load cases {own[:len(lc)]}, combinations "
                  f"{own[len(lc):]}; total {sum(own)} (P-Delta {sum(p_lc + p_combos)}, together {sum(lc + combos)})")
        print(f"failed or not converged: {'; '.join(unsolved) if unsolved else 'none'}")
        print(f"time target:   {t2:.2f} s against ({average:.1f} + 2) x {t1:.2f} s = {(average + 2) * t1:.2f} s "
              f"-> {'met' if t2 <= (average + 2) * t1 else 'NOT met'} (ratio {t2 / t1:.1f})")
        print(f"memory target: {mib(two['maxrss_kb']).strip()} against 2 x {mib(one['maxrss_kb']).strip()} -> "
              f"{'met' if two['maxrss_kb'] <= 2 * one['maxrss_kb'] else 'NOT met'}")

        if args.driver:
            proc = subprocess.run([args.driver, paths["second"], "5"], capture_output=True, text=True)
            if proc.returncode != 0:
                raise SystemExit(f"driver failed:\n{proc.stderr}")
            d = json.loads(proc.stdout.strip().splitlines()[-1])
            print(f"driver (debug lines on): run_analysis {d['run_analysis_s']:.2f} s: load cases "
                  f"{d['load_cases_s']:.2f} s, combinations and finish {d['combinations_s']:.2f} s; "
                  f"peak RSS {mib(d['maxrss_kb']).strip()}")
            for i, s in enumerate(d["solves"]):
                kind = "load case" if i < 5 else "combination"
                print(f"  {kind:11s} {s['total_ms'] / 1e3:7.2f} s  {s['factorisations']:4d} factorisations "
                      f"{s['stale_solves']:4d} stale solves  K_e {s['Ke_ms'] / 1e3:6.2f} s  K_g {s['Kg_ms'] / 1e3:6.2f} s  "
                      f"cholesky {s['cholesky_ms'] / 1e3:6.2f} s  f_int {s['fint_ms'] / 1e3:6.2f} s "
                      f"({s['fint_calls']} calls)  line search {s['linesearch_ms'] / 1e3:6.2f} s")


if __name__ == "__main__":
    main()
