#!/usr/bin/env python3
"""Eigen analyses asked to a tolerance no iteration can meet, with no limit to
speak of: the time until the call answers.

The models: the generated building frame of bench/pipeline_bench.py
(`--bays` x `--bays` bays, `--storeys` storeys), modal (20 modes, consistent
mass: the block Lanczos) and buckling (10 modes about the Dead load case),
and a 300-element cantilever with 12 modes (the subspace iteration where the
block is narrow beside the model). Each is run with `tolerance` 5e-324 (the
least double above 0: validation refuses 0), 1e-300, 1e-16 and the default, and `max_iterations` 2147483647, one call per run in
a fresh interpreter, killed after `--timeout` seconds. Printed: the seconds
to the answer and the warnings the analysis gave (the stagnation stop names
the relative change or residual it reached).

    taskset -c 2 python3 bench/eigen_limits_bench.py
"""

from __future__ import annotations

import argparse
import copy
import json
import os
import subprocess
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eigen_bench as eb  # noqa: E402
import pipeline_bench as pb  # noqa: E402

NO_LIMIT = 2147483647
TOLERANCES = (5e-324, 1e-300, 1e-16, None)

CALL = textwrap.dedent("""
    import json, sys, time
    import zelk_calculations as zc
    text = sys.stdin.read()
    start = time.perf_counter()
    out = json.loads(zc.calculate_from_json(text))
    seconds = time.perf_counter() - start
    results = out["results"]
    key = "modal" if "modal" in results and results["modal"] else "buckling"
    block = results[key]
    print(json.dumps({"seconds": seconds, "modes": len(block.get("modes", [])),
                      "warnings": [w["code"] + ": " + w["message"] for w in block.get("warnings", [])]}))
""")


def runs(bays: int, storeys: int) -> dict:
    frame = pb.building_frame(bays, bays, storeys)
    frame["analysis"]["options"]["solve_loadcases"] = False
    frame["analysis"]["load_combinations"] = []
    modal = copy.deepcopy(frame)
    modal["analysis"]["modal"] = {"num_modes": 20, "mass_formulation": "Consistent"}
    buckling = copy.deepcopy(frame)
    buckling["analysis"]["buckling"] = {"num_modes": 10, "reference": {"LoadCase": pb.DEAD}}
    return {"frame modal": (modal, "modal"), "frame buckling": (buckling, "buckling"),
            "cantilever modal": (eb.cantilever_all_modes(300, 12), "modal")}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bays", type=int, default=6)
    parser.add_argument("--storeys", type=int, default=6)
    parser.add_argument("--timeout", type=float, default=600.0)
    args = parser.parse_args()
    for name, (doc, key) in runs(args.bays, args.storeys).items():
        print(f"== {name}")
        for tolerance in TOLERANCES:
            asked = copy.deepcopy(doc)
            settings = asked["analysis"][key]
            settings["max_iterations"] = NO_LIMIT
            if tolerance is not None:
                settings["tolerance"] = tolerance
            label = "default" if tolerance is None else f"{tolerance:g}"
            try:
                child = subprocess.run([sys.executable, "-c", CALL], input=json.dumps(asked), capture_output=True,
                                       text=True, timeout=args.timeout)
            except subprocess.TimeoutExpired:
                print(f"  tolerance {label:>8}: no answer within {args.timeout:.0f} s")
                continue
            if child.returncode != 0:
                print(f"  tolerance {label:>8}: failed: {child.stderr.strip()[-300:]}")
                continue
            r = json.loads(child.stdout)
            print(f"  tolerance {label:>8}: {r['seconds']:8.2f} s, {r['modes']} modes")
            for w in r["warnings"]:
                print(f"      {w}")


if __name__ == "__main__":
    main()
