#!/usr/bin/env python3
"""The engine's whole call next to the floor of a linear calculation.

The floor (zelk_floor_bench) is what any engine must spend on the benchmark
building: CHOLMOD's factorisation of the engine's own stiffness matrix with
the best of its orderings, one solve of all load cases and combinations as a
block, and writing the solved document as text. Beside it, in a fresh
interpreter, `calculate_from_json` on the same document: wall time and peak
resident size (less the interpreter and the input text held before the call).

Both run on 1, 4 and 8 cores (`taskset`, cores 0..k-1); the figures are the
best of --repeat runs. The machine's load average is printed before and
after: other work on the machine slows threaded runs most.

    python3 bench/floor_bench.py --build build/rel                # default size
    python3 bench/floor_bench.py --build build/rel --large --cores 1,4,8

`--build` names the build directory holding the module and the
zelk_floor_bench target (cmake --build DIR --target zelk_floor_bench).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import building_model  # noqa: E402
from pipeline_bench import peak_resident_kb  # noqa: E402


def child_main(path: str, repeat: int) -> None:
    import zelk_calculations as zc

    with open(path, encoding="utf-8") as f:
        text = f.read()
    before = peak_resident_kb()
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = zc.calculate_from_json(text)
        elapsed = time.perf_counter() - t0
        size = len(out)
        del out
        best = elapsed if best is None else min(best, elapsed)
    peak = peak_resident_kb()
    print(json.dumps({"seconds": best, "out_bytes": size, "maxrss_kb": peak, "maxrss_before_kb": before}))


def on_cores(cores: int) -> list[str]:
    return ["taskset", "-c", "0" if cores == 1 else f"0-{cores - 1}"]


def run_json(command: list[str], env=None) -> dict:
    proc = subprocess.run(command, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def load_line() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.1f} / {five:.1f} / {fifteen:.1f} on {os.cpu_count()} logical processors"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    building_model.add_size_arguments(ap)
    ap.add_argument("--build", help="build directory with the module and zelk_floor_bench (required)")
    ap.add_argument("--floor-driver", help="zelk_floor_bench to use instead of the one in --build")
    ap.add_argument("--cores", default="1,4,8", help="comma list of core counts (default 1,4,8)")
    ap.add_argument("--repeat", type=int, default=2, help="runs per figure, the best kept (default 2)")
    ap.add_argument("--skip-floor", action="store_true", help="only the engine's call")
    ap.add_argument("--blas-threads", default="1,cores",
                    help="BLAS threads of the floor's factorisation, the fastest kept: comma list, 'cores' for "
                         "the run's core count (default 1,cores)")
    ap.add_argument("--child", metavar="PATH", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child_main(args.child, args.repeat)
        return 0

    if not args.build:
        ap.error("--build is required")
    build = os.path.abspath(args.build)
    driver = os.path.abspath(args.floor_driver) if args.floor_driver else os.path.join(build, "zelk_floor_bench")
    if not args.skip_floor and not os.path.exists(driver):
        raise SystemExit(f"{driver} is missing: cmake --build {args.build} --target zelk_floor_bench")
    env = dict(os.environ, PYTHONPATH=build + os.pathsep + os.environ.get("PYTHONPATH", ""))
    cores = [int(c) for c in args.cores.split(",") if c.strip()]

    model = building_model.building_frame(*building_model.size_from_arguments(args), args.combos)
    nodes = len(model["nodes"])
    print(building_model.size_line(model))
    print("before: " + load_line())
    rows = []
    with tempfile.TemporaryDirectory(prefix="zelk_floor_") as tmp:
        path = os.path.join(tmp, "building.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(building_model.engine_text(model))
        for k in cores:
            floor = None
            if not args.skip_floor:
                threads = sorted({k if t.strip() == "cores" else min(k, int(t)) for t in args.blas_threads.split(",")})
                floor = run_json(on_cores(k) + [driver, path, str(args.repeat)] + [str(t) for t in threads])
            call = run_json(on_cores(k) + [sys.executable, os.path.abspath(__file__), "--child", path,
                                           "--repeat", str(args.repeat)], env)
            rows.append((k, floor, call))
    print("after:  " + load_line())

    print()
    if not args.skip_floor:
        f = rows[0][1]
        print(f"matrix: {f['dofs']} DOFs, {f['nnz']} stored entries, {f['rhs']} right-hand sides; "
              f"orderings (GFLOP of the factorisation): "
              + ", ".join(f"{name} {o['gflop']:.1f}" for name, o in f["orderings"].items())
              + f"; best {f['best']}")
    print(f"{'cores':>5} {'analyse':>8} {'factor':>8} {'solve':>7} {'write':>7} {'floor':>8} "
          f"{'call':>8} {'call/floor':>10} {'peak MB':>8} {'KB/node':>8}")
    for k, floor, call in rows:
        peak_kb = call["maxrss_kb"] - call["maxrss_before_kb"]
        line = f"{k:5d} "
        if floor:
            line += (f"{floor['analyse']:8.3f} {floor['factorise']:8.3f} {floor['solve']:7.3f} "
                     f"{floor['write']:7.3f} {floor['floor']:8.3f} ")
        else:
            line += " " * 44
        line += f"{call['seconds']:8.3f} "
        line += f"{call['seconds'] / floor['floor']:10.2f} " if floor else " " * 11
        line += f"{peak_kb / 1024:8.1f} {peak_kb / nodes:8.1f}"
        print(line)
    if not args.skip_floor:
        print("factorisation by BLAS threads: " + "; ".join(
            f"{k} cores: " + ", ".join(f"{t} threads {s:.3f} s" for t, s in floor["factorise_by_blas_threads"].items())
            for k, floor, _ in rows))
    if len(rows) > 1:
        base = rows[0][2]["seconds"]
        print("call speed-up against %d core%s: " % (rows[0][0], "" if rows[0][0] == 1 else "s")
              + ", ".join(f"{k} cores {base / call['seconds']:.2f}x" for k, _, call in rows[1:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
