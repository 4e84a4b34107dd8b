#!/usr/bin/env python3
"""Rigid members solved as stiff members against rigid links, by chain length.

A cantilever of one steel member followed by a chain of rigid members without
a section of their own (each borrows its neighbour's), clamped at the root and
loaded at the tip. For each length the whole `calculate_from_json` call is
timed under `rigid_strategy` RigidMember and LinearMpc, best of --repeat runs;
the time per rigid member shows whether the cost grows linearly.

    PYTHONPATH=build/rel python3 bench/rigid_chain_bench.py
    PYTHONPATH=build/rel python3 bench/rigid_chain_bench.py --lengths 10000,100000
"""

from __future__ import annotations

import argparse
import json
import os
import time

FIXED = {"condition_type": "Fixed"}


def chain_document(rigid: int, strategy: str) -> str:
    nodes = [{"id": i + 1, "X": float(i), "Y": 0.0, "Z": 0.0} for i in range(rigid + 2)]
    nodes[0]["nodal_support"] = 1
    members = [{"id": 1, "start_node_id": 1, "end_node_id": 2, "section": 1, "rotation_angle": 0, "weight": 0,
                "member_type": "Normal"}]
    members += [{"id": i, "start_node_id": i, "end_node_id": i + 1, "rotation_angle": 0, "weight": 0,
                 "member_type": "Rigid"} for i in range(2, rigid + 2)]
    doc = {
        "settings": {"general_info": {"project_name": "chain", "author": "bench", "version": "1"}, "unit_settings": {}},
        "model": {
            "nodes": nodes, "member_sets": [], "members": members,
            "materials": [{"id": 1, "name": "S355", "e_mod": 2.1e11, "g_mod": 8.1e10, "density": 7850,
                           "yield_stress": 3.55e8}],
            "sections": [{"id": 1, "name": "C", "material": 1, "i_y": 2.5e-4, "i_z": 8.6e-5, "j": 1.9e-6,
                          "area": 1.5e-2}],
            "nodal_supports": [{"id": 1, **{k: FIXED for k in ("X", "Y", "Z", "RX", "RY", "RZ")}}],
        },
        "analysis": {
            "options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D",
                        "rigid_strategy": strategy, "order": "Linear"},
            "load_cases": [{"id": 1, "name": "Tip", "nodal_loads": [
                {"id": 1, "node": rigid + 2, "magnitude": 1000, "direction": [0, 1, 0], "load_type": "force"}]}],
            "load_combinations": [],
        },
    }
    return json.dumps(doc)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lengths", default="10000,20000,40000,100000", help="rigid members per chain, comma list")
    ap.add_argument("--repeat", type=int, default=2, help="runs per figure, the best kept (default 2)")
    args = ap.parse_args()
    import zelk_calculations as zc

    one, five, _ = os.getloadavg()
    print("load average %.1f / %.1f on %d logical processors" % (one, five, os.cpu_count()))
    print("%10s %14s %12s %16s" % ("rigid", "RigidMember s", "LinearMpc s", "RigidMember us/m"))
    for n in (int(v) for v in args.lengths.split(",") if v.strip()):
        row = []
        for strategy in ("RigidMember", "LinearMpc"):
            text = chain_document(n, strategy)
            best = None
            for _ in range(max(1, args.repeat)):
                t0 = time.perf_counter()
                out = zc.calculate_from_json(text)
                elapsed = time.perf_counter() - t0
                if '"results"' not in out:
                    raise SystemExit("%s chain of %d: no results: %s" % (strategy, n, out[:300]))
                best = elapsed if best is None else min(best, elapsed)
            row.append(best)
        print("%10d %14.3f %12.3f %16.1f" % (n, row[0], row[1], 1e6 * row[0] / n))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
