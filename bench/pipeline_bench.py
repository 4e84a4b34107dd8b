#!/usr/bin/env python3
"""Whole-call benchmark: a generated multi-storey building frame through
`calculate_from_json`.

The frame is a rectangular grid of bays in plan (X and Z, 6 m and 5 m) with
storeys of 3.5 m along Y (the vertical axis): a column on every grid line,
beams along X and along Z at every floor, every column base clamped. Two
sections (HEB 300 columns, IPE 400 beams), five load cases and twenty
factored combinations:

    Dead       distributed member load on every beam
    Live       vertical nodal load on every floor node
    Wind X     nodal loads on the X = 0 facade, growing with height
    Wind Z     nodal loads on the Z = 0 facade (the other plan direction)
    Notional   horizontal nodal load along X on every floor node

Default: 20 x 20 bays, 10 storeys (4,851 nodes, 12,810 members).
`--scale S` changes the number of bays in plan so that the node count is
about S times that of the chosen size (the storeys stay).
`--combinations N` repeats the twenty combinations with other factors until
there are N of them. `--path` picks the schedule the combinations take:
`batched` (the frame above: one factorisation for every solve), `cached`
(the columns of the first bay become tension-only ties: a factorisation
shared by parallel combination jobs), `per-job` (one column base rests on a
support that only pushes: one solve state per parallel job, in slices of
`ZELK_MAX_PARALLEL_SOLVES`). `--result-filter` gives the document a result
filter (say `reactions,node_displacements`, which empties every member block).

What is printed:
  * the document's size (nodes, members, loads, bytes);
  * per call, in a fresh interpreter for each measurement so that the peak
    resident size (VmHWM) is the call's own plus the interpreter and the
    input/output text: `calculate_from_json` wall time, `calculate_to_file`
    wall time, and `load_zelk_from_file` (read and write back without
    solving);
  * with `--driver PATH` (the `zelk_pipeline_bench` target), the engine's own
    stages timed from C++: parse, validate, prepare, load-case solve
    (assembly / factorisation + solve / recovery), combination solve, finish,
    write.

Run with PYTHONPATH pointing at the build directory that holds the module:

    PYTHONPATH=build/rel python3 bench/pipeline_bench.py \
        --driver build/rel/zelk_pipeline_bench
    taskset -c 0,1 python3 bench/pipeline_bench.py --scale 2
"""

from __future__ import annotations

import argparse
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

BAY_X = 6.0
BAY_Z = 5.0
STOREY = 3.5

# Sections in metres; moduli and strengths in kPa (the document uses kN, m,
# kPa, so the working copy is scaled to SI on the way in).
MATERIAL = {"id": 1, "name": "S355", "e_mod": 2.1e8, "g_mod": 8.1e7, "density": 7850, "yield_stress": 355000}
COLUMN_SECTION = {"id": 1, "name": "HEB 300", "material": 1, "h": 0.3, "b": 0.3,
                  "i_y": 2.517e-4, "i_z": 8.563e-5, "j": 1.854e-6, "area": 1.491e-2}
BEAM_SECTION = {"id": 2, "name": "IPE 400", "material": 1, "h": 0.4, "b": 0.18,
                "i_y": 2.313e-4, "i_z": 1.318e-5, "j": 5.108e-7, "area": 8.446e-3}

DEAD, LIVE, WIND_X, WIND_Z, NOTIONAL = 1, 2, 3, 4, 5


def combinations(count: int = 20):
    """`count` factored combinations: (name, check, [(case, factor), ...]);
    past the first twenty the list repeats with every factor scaled."""
    combos = [("ULS 1.35G+1.5Q", "ULS", [(DEAD, 1.35), (LIVE, 1.5)])]
    for wind, wname in ((WIND_X, "Wx"), (WIND_Z, "Wz")):
        for sign, sname in ((1.0, "+"), (-1.0, "-")):
            combos.append((f"ULS 1.35G+1.5Q{sname}0.9{wname}", "ULS",
                           [(DEAD, 1.35), (LIVE, 1.5), (wind, 0.9 * sign)]))
            combos.append((f"ULS 1.35G+1.05Q{sname}1.5{wname}", "ULS",
                           [(DEAD, 1.35), (LIVE, 1.05), (wind, 1.5 * sign)]))
            combos.append((f"ULS 1.0G{sname}1.5{wname}", "ULS", [(DEAD, 1.0), (wind, 1.5 * sign)]))
    combos.append(("ULS 1.35G+1.5Q+N", "ULS", [(DEAD, 1.35), (LIVE, 1.5), (NOTIONAL, 1.0)]))
    combos.append(("ULS 1.2G+1.2Q+1.2N", "ULS", [(DEAD, 1.2), (LIVE, 1.2), (NOTIONAL, 1.2)]))
    combos.append(("SLS G+Q", "SLS", [(DEAD, 1.0), (LIVE, 1.0)]))
    combos.append(("SLS G+Q+0.6Wx", "SLS", [(DEAD, 1.0), (LIVE, 1.0), (WIND_X, 0.6)]))
    combos.append(("SLS G+Q+0.6Wz", "SLS", [(DEAD, 1.0), (LIVE, 1.0), (WIND_Z, 0.6)]))
    combos.append(("SLS G+0.5Q+Wx", "SLS", [(DEAD, 1.0), (LIVE, 0.5), (WIND_X, 1.0)]))
    combos.append(("SLS G+0.5Q+Wz", "SLS", [(DEAD, 1.0), (LIVE, 0.5), (WIND_Z, 1.0)]))
    assert len(combos) == 20
    base = list(combos)
    while len(combos) < count:
        round_ = len(combos) // len(base)
        name, check, factors = base[len(combos) % len(base)]
        scale = 1.0 + 0.05 * round_
        combos.append((f"{name} x{scale:.2f}", check, [(c, f * scale) for c, f in factors]))
    return combos[:count]


def building_frame(bays_x: int, bays_z: int, storeys: int, n_combinations: int = 20, path: str = "batched") -> dict:
    nx, nz, ny = bays_x + 1, bays_z + 1, storeys + 1

    def node_id(i, j, k):  # i along X, j along Z, k storey level
        return 1 + i + nx * (j + nz * k)

    nodes = []
    for k in range(ny):
        for j in range(nz):
            for i in range(nx):
                node = {"id": node_id(i, j, k), "X": BAY_X * i, "Y": STOREY * k, "Z": BAY_Z * j}
                if k == 0:
                    node["nodal_support"] = 2 if path == "per-job" and i == nx - 1 and j == nz - 1 else 1
                nodes.append(node)

    members = []
    beams = []

    def member(a, b, section, kind="Normal"):
        members.append({"id": len(members) + 1, "start_node_id": a, "end_node_id": b, "section": section,
                        "rotation_angle": 0, "weight": 0, "member_type": kind})
        return len(members)

    for k in range(storeys):
        for j in range(nz):
            for i in range(nx):
                tie = path == "cached" and i == 0 and j == 0
                member(node_id(i, j, k), node_id(i, j, k + 1), COLUMN_SECTION["id"], "Tension" if tie else "Normal")
    for k in range(1, ny):
        for j in range(nz):
            for i in range(bays_x):
                beams.append(member(node_id(i, j, k), node_id(i + 1, j, k), BEAM_SECTION["id"]))
        for j in range(bays_z):
            for i in range(nx):
                beams.append(member(node_id(i, j, k), node_id(i, j + 1, k), BEAM_SECTION["id"]))

    fixed = {"condition_type": "Fixed"}
    support = {"id": 1, **{axis: fixed for axis in ("X", "Y", "Z", "RX", "RY", "RZ")}}
    supports = [support]
    if path == "per-job":
        supports.append({**support, "id": 2, "Y": {"condition_type": "PositiveOnly"}})

    def nodal(loads, node, magnitude, direction):
        loads.append({"id": len(loads) + 1, "node": node, "magnitude": magnitude, "direction": direction,
                      "load_type": "force"})

    dead = [{"id": n + 1, "member": m, "magnitude": -12.0, "direction": [0, 1, 0], "start_frac": 0,
             "end_frac": 1, "end_magnitude": -12.0} for n, m in enumerate(beams)]
    live, wind_x, wind_z, notional = [], [], [], []
    for k in range(1, ny):
        height_factor = 0.7 + 0.3 * k / storeys
        for j in range(nz):
            for i in range(nx):
                nodal(live, node_id(i, j, k), -45.0, [0, 1, 0])
                nodal(notional, node_id(i, j, k), 1.2, [1, 0, 0])
        for j in range(nz):
            nodal(wind_x, node_id(0, j, k), 14.0 * height_factor, [1, 0, 0])
        for i in range(nx):
            nodal(wind_z, node_id(i, 0, k), 16.0 * height_factor, [0, 0, 1])

    load_cases = [
        {"id": DEAD, "name": "Dead", "distributed_loads": dead},
        {"id": LIVE, "name": "Live", "nodal_loads": live},
        {"id": WIND_X, "name": "Wind X", "nodal_loads": wind_x},
        {"id": WIND_Z, "name": "Wind Z", "nodal_loads": wind_z},
        {"id": NOTIONAL, "name": "Notional", "nodal_loads": notional},
    ]
    load_combinations = [
        {"id": n + 1, "name": name, "check": check, "limit_state": check,
         "load_case_factors": [{"load_case_id": c, "factor": f} for c, f in factors]}
        for n, (name, check, factors) in enumerate(combinations(n_combinations))
    ]
    return {
        "settings": {
            "general_info": {"project_name": f"Building frame {bays_x}x{bays_z}x{storeys}", "author": "bench",
                             "version": "1"},
            "unit_settings": {"lengthUnit": "m", "forceUnit": "kN", "pressureUnit": "kPa"},
        },
        "model": {
            "nodes": nodes,
            "members": members,
            "member_sets": [],
            "materials": [MATERIAL],
            "sections": [COLUMN_SECTION, BEAM_SECTION],
            "nodal_supports": supports,
        },
        "analysis": {
            "options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D", "order": "Linear",
                        "rigid_strategy": "RigidMember" if path == "per-job" else "LinearMpc"},
            "load_cases": load_cases,
            "load_combinations": load_combinations,
        },
    }


def scaled_bays(bays_x: int, bays_z: int, scale: float) -> tuple[int, int]:
    """Bays in plan giving about `scale` times the node count (storeys kept)."""
    if scale == 1.0:
        return bays_x, bays_z
    f = math.sqrt(scale)
    return max(1, round((bays_x + 1) * f) - 1), max(1, round((bays_z + 1) * f) - 1)


# --- measurement in a child interpreter -------------------------------------------


def child_main(mode: str, path: str, repeat: int) -> None:
    import zelk_calculations as zc

    with open(path, encoding="utf-8") as f:
        text = f.read()
    out_path = path + ".out.json"
    rss_before = peak_resident_kb()
    times = []
    out_bytes = 0
    str_bytes = 0
    for _ in range(repeat):
        t0 = time.perf_counter()
        if mode == "calculate_from_json":
            out = zc.calculate_from_json(text)
            out_bytes = len(out)
            # A str holding one character past U+00FF takes two bytes for
            # every character: worth seeing for an output of a gigabyte.
            str_bytes = sys.getsizeof(out)
            del out
        elif mode == "calculate_to_file":
            zc.calculate_to_file(text, out_path)
            out_bytes = os.path.getsize(out_path)
        elif mode == "load_zelk_from_file":
            out = zc.load_zelk_from_file(path)
            out_bytes = len(out)
            del out
        else:
            raise SystemExit(f"unknown mode {mode}")
        times.append(time.perf_counter() - t0)
    if os.path.exists(out_path):
        os.remove(out_path)
    peak = peak_resident_kb()
    print(json.dumps({"times": times, "out_bytes": out_bytes, "str_bytes": str_bytes, "maxrss_kb": peak,
                      "maxrss_before_kb": rss_before}))


def peak_resident_kb() -> int:
    """The process's peak resident size in KiB. Linux's VmHWM starts afresh
    with the program: ru_maxrss keeps the peak of the process that started
    it (here the parent, which holds the whole model), so a call's peak
    measured on it comes out as large as the parent's."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def run_child(mode: str, path: str, repeat: int) -> dict:
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", mode, path, "--repeat", str(repeat)],
                          capture_output=True, text=True, env=os.environ.copy())
    if proc.returncode != 0:
        raise SystemExit(f"{mode} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def run_driver(driver: str, path: str, repeat: int) -> dict:
    proc = subprocess.run([driver, path, str(repeat)], capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"driver failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def fmt_s(values) -> str:
    values = sorted(values)
    if len(values) == 1:
        return f"{values[0]:8.3f} s"
    return f"{values[0]:8.3f} s (min)  {values[len(values) // 2]:8.3f} s (median)"


def mib(kb: int) -> str:
    return f"{kb / 1024:8.1f} MiB"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bays", default="20", help="bays in plan: N or NXxNZ (default 20)")
    parser.add_argument("--storeys", type=int, default=10)
    parser.add_argument("--scale", type=float, default=1.0, help="node count relative to --bays/--storeys")
    parser.add_argument("--combinations", type=int, default=20, help="number of load combinations (default 20)")
    parser.add_argument("--path", choices=("batched", "cached", "per-job"), default="batched",
                        help="the combination schedule the model makes the engine take (default batched)")
    parser.add_argument("--repeat", type=int, default=1, help="calls per measurement (one interpreter each)")
    parser.add_argument("--driver", help="path of the zelk_pipeline_bench executable (stage times)")
    parser.add_argument("--result-filter", metavar="BLOCKS",
                        help="comma-separated result blocks the document keeps (result_filter; default: all)")
    parser.add_argument("--keep", help="also write the generated document to this path")
    parser.add_argument("--skip-python", action="store_true", help="only the driver's stage times")
    parser.add_argument("--child", nargs=2, metavar=("MODE", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        child_main(args.child[0], args.child[1], args.repeat)
        return

    if "x" in args.bays.lower():
        bx, bz = (int(v) for v in args.bays.lower().split("x"))
    else:
        bx = bz = int(args.bays)
    bx, bz = scaled_bays(bx, bz, args.scale)

    t0 = time.perf_counter()
    doc = building_frame(bx, bz, args.storeys, args.combinations, args.path)
    if args.result_filter is not None:
        doc["analysis"]["options"]["result_filter"] = [b for b in args.result_filter.split(",") if b]
    text = json.dumps(doc, separators=(",", ":"))
    gen_time = time.perf_counter() - t0
    n_nodes = len(doc["model"]["nodes"])
    n_members = len(doc["model"]["members"])
    n_loads = sum(len(lc.get("nodal_loads", [])) + len(lc.get("distributed_loads", []))
                  for lc in doc["analysis"]["load_cases"])
    del doc

    print(f"frame {bx} x {bz} bays, {args.storeys} storeys: {n_nodes} nodes, {n_members} members, "
          f"{n_loads} loads in 5 load cases, {args.combinations} combinations ({args.path} path); "
          f"document {len(text) / 1e6:.2f} MB (generated in {gen_time:.2f} s)")
    print(f"machine: {os.cpu_count()} logical processors, {len(os.sched_getaffinity(0))} usable by this process")

    with tempfile.TemporaryDirectory(prefix="zelk_pipeline_bench_") as tmp:
        path = os.path.join(tmp, "frame.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        if args.keep:
            with open(args.keep, "w", encoding="utf-8") as f:
                f.write(text)
        del text

        if not args.skip_python:
            calc = run_child("calculate_from_json", path, args.repeat)
            print(f"calculate_from_json      {fmt_s(calc['times'])}   peak RSS {mib(calc['maxrss_kb'])} "
                  f"(before the call {mib(calc['maxrss_before_kb']).strip()})")
            print(f"  returned str: {calc['out_bytes'] / 1e6:.1f} M characters, {calc['str_bytes'] / 1e6:.1f} MB "
                  f"in memory")
            to_file = run_child("calculate_to_file", path, args.repeat)
            print(f"calculate_to_file        {fmt_s(to_file['times'])}   peak RSS {mib(to_file['maxrss_kb'])}")
            load = run_child("load_zelk_from_file", path, args.repeat)
            print(f"load_zelk_from_file      {fmt_s(load['times'])}   peak RSS {mib(load['maxrss_kb'])} "
                  f"(read + write back, no solve)")

        if args.driver:
            d = run_driver(args.driver, path, args.repeat)
            print(f"engine stages (zelk_pipeline_bench, best of {args.repeat}; pool of {d['threads']} threads):")
            for name, label in (("parse", "parse"), ("validate", "validate"), ("prepare", "prepare"),
                                ("load_cases", "solve: load cases"), ("lc_assembly", "  assembly"),
                                ("lc_factor_solve", "  factorisation + solve"), ("lc_recovery", "  recovery + store"),
                                ("combinations", "solve: combinations"),
                                ("combo_recovery", "  recovery + store"), ("finish", "finish (derived)"),
                                ("write", "write (text)"), ("write_file", "write (file)"),
                                ("run_analysis", "run_analysis whole"),
                                ("call_recovery", "  recovery + store (filtered)"), ("calculate", "parse..write whole")):
                if name in d["stages"]:
                    print(f"  {label:26s} {d['stages'][name]:8.3f} s")
            for name, label in (("lc_loop_solves", "load cases"), ("combo_loop_solves", "combinations")):
                if d["stages"].get(name, 0) > 0:
                    print(f"  first-order solves one by one ({label}): {d['stages'][name]:.0f} active-set passes")
            print(f"  free working copy          {d['stages']['free_working_copy']:8.3f} s")
            print(f"  free solved document       {d['stages']['free_solved']:8.3f} s")
            print(f"  output {d['stages']['output_mb']:.1f} MB; resident after: " + ", ".join(
                f"{k} {v:.0f} MiB" for k, v in d["rss_mib_after"].items()))
            print(f"  peak RSS of the driver     {mib(d['maxrss_kb'])}")


if __name__ == "__main__":
    main()
