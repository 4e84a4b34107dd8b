#!/usr/bin/env python3
"""Second order beside OpenSeesPy on the benchmark building, combinations only.

Both programs solve the building of bench/building_model.py (default 8 x 8
bays, 11 storeys: 972 nodes, 10 combinations) to second order, combination by
combination, no load case solved on its own:

  * the engine: one `calculate_from_json` with order Nonlinear and the method
    asked (P_DELTA or COROTATIONAL), `solve_loadcases` false, the node
    displacements kept (result filter); timed from the input text to the
    displacements read, with the Newton iterations of each combination (its
    solver diagnostics);
  * OpenSeesPy: one elasticBeamColumn per member on the PDelta or Corotational
    transformation, the combination's loads in one pattern, the whole load in
    one LoadControl step solved by Newton (NormDispIncr 1e-8, at most 50
    iterations), the domain reset between combinations; timed from the model
    built to every combination's displacements read, with the iterations of
    each (testIter). Every listed system is timed, the fastest is the peer's
    figure.

Each program runs in a fresh interpreter of its own (this script again), which
builds the model, solves it and reads its peak resident size (VmHWM): the
memory column is the whole process's peak, the interpreter, numpy and the
model's Python data included on both sides.

Printed: both times, their ratio, both peaks, the median and largest
iterations per combination, and how far the two programs' top-floor drifts
agree (largest difference over the largest drift of each combination). Run
it on one core (the engine then runs one thread) for comparable figures:

    ZELK_MAX_PARALLEL_SOLVES=1 OPENBLAS_NUM_THREADS=1 taskset -c 3 \
        python3 bench/second_order_peers_bench.py --method P_DELTA
    ... --method COROTATIONAL
    ... --nx 20 --ny 20 --ns 10 --systems UmfPack     (4,851 nodes)

With `--engine-only` the peer is left out (`--json PATH` writes the engine's
iterations and drifts, so that two builds can be compared). Needs
`pip install openseespy numpy`.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import building_model  # noqa: E402
from peers_bench import best_of, opensees_frame  # noqa: E402

now = time.perf_counter


def engine_text(model, method):
    doc = building_model.engine_document(model, "filter")
    options = doc["analysis"]["options"]
    options["order"] = "Nonlinear"
    options["nonlinear_method"] = method
    options["solve_loadcases"] = False
    return json.dumps(doc, separators=(",", ":"))


def top_drifts(model, displacements):
    """Per combination: the top floor's largest horizontal displacement."""
    nx, ny, ns = model["size"]
    per_floor = (nx + 1) * (ny + 1)
    top = slice(ns * per_floor, (ns + 1) * per_floor)
    return {name: float(np.hypot(u[top, 0], u[top, 2]).max()) for name, u in displacements.items()}


def run_engine(model, method):
    import zelk_calculations as zc

    n_nodes = len(model["nodes"])
    keys = [str(k) for k in range(1, n_nodes + 1)]
    t0 = now()
    out = json.loads(zc.calculate_from_json(engine_text(model, method)))
    results = out["results"]
    failures = [f.get("name") for f in results.get("solve_failures", [])]
    sets, iterations, unconverged = {}, {}, []
    for name, rs in (results.get("loadcombinations") or {}).items():
        dn = rs["displacement_nodes"]
        sets[name] = np.array([[d["dx"], d["dy"], d["dz"], d["rx"], d["ry"], d["rz"]] for d in map(dn.__getitem__, keys)])
        diag = rs["solver_diagnostics"]
        iterations[name] = diag.get("iterations", 0)
        if not diag.get("converged", False):
            unconverged.append(name)
    t1 = now()
    return t1 - t0, sets, iterations, failures + unconverged


def run_opensees(model, method, system):
    import openseespy.opensees as ops

    cases, combos = model["cases"], model["combos"]
    by_name = {c["name"]: c for c in cases}
    n_nodes = len(model["nodes"])
    t0 = now()
    axes = opensees_frame(ops, model, "PDelta" if method == "P_DELTA" else "Corotational")
    ops.timeSeries("Linear", 1)
    sets, iterations = {}, {}
    for c, combo in enumerate(combos, 1):
        ops.reset()
        ops.wipeAnalysis()
        if c > 1:
            ops.remove("loadPattern", c - 1)
        ops.pattern("Plain", c, 1)
        nodal, udl = {}, {}
        for name, factor in combo["factors"]:
            for node, f in by_name[name]["nodal"]:
                acc = nodal.setdefault(node, [0.0, 0.0, 0.0])
                for a in range(3):
                    acc[a] += factor * f[a]
            for member, q in by_name[name]["udl"]:
                acc = udl.setdefault(member, [0.0, 0.0, 0.0])
                for a in range(3):
                    acc[a] += factor * q[a]
        for node, (fx, fy, fz) in nodal.items():
            ops.load(node, fx, fy, fz, 0.0, 0.0, 0.0)
        groups = {}
        for member, q in udl.items():
            x, y, z = axes[member - 1][0]
            w = tuple(round(sum(a * b for a, b in zip(q, v)), 9) for v in (y, z, x))
            groups.setdefault(w, []).append(member)
        for (wy, wz, wx), tags in groups.items():
            ops.eleLoad("-ele", *tags, "-type", "-beamUniform", wy, wz, wx)
        ops.constraints("Plain")
        ops.numberer("RCM")
        ops.system(system)
        ops.test("NormDispIncr", 1e-8, 50)
        ops.algorithm("Newton")
        ops.integrator("LoadControl", 1.0)
        ops.analysis("Static")
        if ops.analyze(1) != 0:
            raise RuntimeError("OpenSees: analyze failed for %r" % combo["name"])
        iterations[combo["name"]] = ops.testIter()
        sets[combo["name"]] = np.array([ops.nodeDisp(n) for n in range(1, n_nodes + 1)])
    t1 = now()
    ops.wipe()
    return t1 - t0, sets, iterations


def peak_resident_kib():
    """The process's peak resident size in KiB (VmHWM starts afresh with the
    process; ru_maxrss would carry the parent's)."""
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def child_main(args, program):
    """One program on the model in this fresh process; one JSON line out."""
    model = building_model.building_frame(*building_model.size_from_arguments(args), args.combos)
    if program == "engine":
        t, sets, iterations, unsolved = best_of(lambda: run_engine(model, args.method), args.repeat)
    else:
        t, sets, iterations = best_of(lambda: run_opensees(model, args.method, program), args.repeat)
        unsolved = []
    print(json.dumps({"seconds": t, "iterations": iterations, "drifts": top_drifts(model, sets),
                      "unsolved": unsolved, "peak_kib": peak_resident_kib()}))


def run_child(program):
    """`child_main` in a fresh interpreter with this run's arguments."""
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), *sys.argv[1:], "--child", program],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError((proc.stderr.strip().splitlines() or ["exit %d" % proc.returncode])[-1])
    return json.loads(proc.stdout.strip().splitlines()[-1])


def iteration_line(iterations):
    values = list(iterations.values())
    return "median %g, largest %d (%s)" % (statistics.median(values), max(values), " ".join(map(str, values)))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    building_model.add_size_arguments(ap, default=(8, 8, 11), combos=10)
    ap.add_argument("--method", default="P_DELTA", choices=("P_DELTA", "COROTATIONAL"))
    ap.add_argument("--systems", default="UmfPack,BandGeneral",
                    help="OpenSees systems to time, comma list (default UmfPack,BandGeneral)")
    ap.add_argument("--repeat", type=int, default=1, help="runs per program, the fastest kept (default 1)")
    ap.add_argument("--engine-only", action="store_true", help="leave the peer out")
    ap.add_argument("--json", metavar="PATH", help="write the engine's time, iterations and drifts")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child_main(args, args.child)
        return 0

    model = building_model.building_frame(*building_model.size_from_arguments(args), args.combos)
    print(building_model.size_line(model) + "; second order (%s), combinations only" % args.method)
    del model
    one, five, _ = os.getloadavg()
    print("load average %.1f / %.1f; %d processors usable; ZELK_MAX_PARALLEL_SOLVES=%s"
          % (one, five, len(os.sched_getaffinity(0)), os.environ.get("ZELK_MAX_PARALLEL_SOLVES", "unset")))

    engine = run_child("engine")
    drifts, iterations, unsolved = engine["drifts"], engine["iterations"], engine["unsolved"]
    print("engine                 %8.3f s   peak %6.1f MiB   iterations: %s"
          % (engine["seconds"], engine["peak_kib"] / 1024, iteration_line(iterations)))
    if unsolved:
        print("engine: failed or not converged: %s" % ", ".join(unsolved))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"seconds": engine["seconds"], "peak_kib": engine["peak_kib"], "iterations": iterations,
                       "drifts": drifts}, f, indent=1)
    if args.engine_only:
        return 0 if not unsolved else 1

    peers = []
    for system in [s.strip() for s in args.systems.split(",") if s.strip()]:
        try:
            r = run_child(system)
        except Exception as exc:  # one system failing must not hide the others
            print("opensees[%s] failed: %s" % (system, str(exc).splitlines()[0] if str(exc) else type(exc).__name__))
            continue
        peer_drifts = r["drifts"]
        worst = max(abs(drifts[n] - peer_drifts[n]) / max(abs(peer_drifts[n]), 1e-30) for n in drifts)
        peers.append((system, r))
        print("opensees[%-11s]  %8.3f s   peak %6.1f MiB   iterations: %s; top drifts agree within %.2f %%"
              % (system, r["seconds"], r["peak_kib"] / 1024, iteration_line(r["iterations"]), 100.0 * worst))
    if not peers:
        return 1
    system, fastest = min(peers, key=lambda p: p[1]["seconds"])
    print("\nfastest OpenSees system: %s, %.3f s; the engine is %.2f x its speed"
          % (system, fastest["seconds"], fastest["seconds"] / engine["seconds"]))
    system, leanest = min(peers, key=lambda p: p[1]["peak_kib"])
    print("leanest OpenSees system: %s, peak %.1f MiB; the engine's peak is %.2f x its"
          % (system, leanest["peak_kib"] / 1024, engine["peak_kib"] / leanest["peak_kib"]))
    one, five, _ = os.getloadavg()
    print("load average after: %.1f / %.1f" % (one, five))
    return 0 if not unsolved else 1

if __name__ == "__main__":
    sys.exit(main())
