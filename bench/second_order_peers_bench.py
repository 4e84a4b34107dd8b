#!/usr/bin/env python3
"""Second order beside OpenSeesPy on the benchmark building, combinations only.

Both programs solve the building of bench/building_model.py (default 8 x 8
bays, 11 storeys: 972 nodes, 10 combinations) to second order, combination by
combination, no load case solved on its own, each twice, so that like is set
beside like:

  * pairing "simplified": the engine's `pdelta_formulation` SIMPLIFIED (the
    chords turn, P-Delta; the members stay straight between their ends)
    beside OpenSees with one element per member, whose PDelta transformation
    does the same;
  * pairing "consistent": the engine's default formulation, CONSISTENT (the
    members' own bending under their axial force too, P-delta), beside
    OpenSees with every column divided into --column-elements elements (8 by
    default: with 4, OpenSees was 2-3.5 % short of its own converged drift on
    the 5 x 5 x 26 building; the drifts come closer as the square of the
    division).

  * the engine: one `calculate_from_json` with order Nonlinear, the method
    asked (P_DELTA or COROTATIONAL) and the pairing's formulation,
    `solve_loadcases` false, `tolerance` --tolerance, the node displacements
    kept (result filter); timed from the input text to the displacements
    read, with the Newton iterations of each combination (its solver
    diagnostics);
  * OpenSeesPy: elasticBeamColumn elements on the PDelta or Corotational
    transformation; per combination its loads in one pattern that replaces
    the last one's, the domain reset, the analysis built afresh (constraints
    Plain, numberer RCM, the system), the whole load in one LoadControl step solved by Newton to the same
    relative residual as the engine (RelativeNormUnbalance --tolerance: the
    unbalance over the first one, which is the combination's load; at most
    50 iterations); timed from the model built to every combination's
    displacements read, with the iterations of each (testIter). Every listed
    system is timed (SparseSYM, Mumps and UmfPack by default), the fastest
    is the peer's figure.

Each run of a program is a fresh interpreter of its own (this script again),
which builds the model, solves it and reads its peak resident size (VmHWM):
the memory column is the whole process's peak, the interpreter, numpy and the
model's Python data included on both sides. The engine's run reads it twice:
once holding the text the call returned (the peak of a caller that keeps the
answer as it comes), and once more at the end, after `json.loads` made Python
objects of every record of it (a str and objects the peer never makes). With --repeat N every program
runs N times, the programs alternating, and each one's median run (by time,
with its peak) is kept.

Printed per pairing: both times, their ratio, both peaks, the median and
largest iterations per combination, and how far the two programs' top-floor
drifts agree (largest difference over the largest drift of each
combination); then a summary of the engine beside the fastest OpenSees
system. Run it on one core (the engine then runs one thread, Mumps and BLAS
too) for comparable figures:

    ZELK_MAX_PARALLEL_SOLVES=1 OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 \
        taskset -c 3 python3 bench/second_order_peers_bench.py
    ... --method COROTATIONAL
    ... --pairings consistent --column-elements 16
    ... --nx 5 --ny 5 --ns 26                               (the tall building, 972 nodes)
    ... --nx 20 --ny 20 --ns 10 --systems SparseSYM     (4,851 nodes)
    ... --shape podium                  (20 x 20 x 3: 1,764 nodes)
    ... --shape core                    (4 x 4 x 40 with a braced core: 1,025 nodes)

`--shape` names one of the building shapes of building_model.SHAPES (block
8 x 8 x 11, the default; tall 5 x 5 x 26; podium; core, whose central 2 x 2
bays carry X-braces of HEB 240 rigidly joined in every storey of their four
faces) in place of --nx, --ny and --ns.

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
from peers_bench import last_message, opensees_frame  # noqa: E402

now = time.perf_counter

MAX_ITERATIONS = 50
DEFAULT_COLUMN_ELEMENTS = 8
# pairing -> the engine's pdelta_formulation: SIMPLIFIED turns the chords only (P-Delta), as OpenSees does
# with one element per member; CONSISTENT follows the bending inside the members too (P-delta), as
# OpenSees does with the columns divided
PAIRINGS = {"simplified": "SIMPLIFIED", "consistent": "CONSISTENT"}
TRANSFORMATION = {"P_DELTA": "PDelta", "COROTATIONAL": "Corotational"}


def engine_text(model, method, formulation, tolerance):
    doc = building_model.engine_document(model, "filter")
    options = doc["analysis"]["options"]
    options["order"] = "Nonlinear"
    options["nonlinear_method"] = method
    options["pdelta_formulation"] = formulation
    options["tolerance"] = tolerance
    options["solve_loadcases"] = False
    return json.dumps(doc, separators=(",", ":"))


def top_drifts(model, displacements):
    """Per combination: the top floor's largest horizontal displacement."""
    nx, ny, ns = model["size"]
    per_floor = (nx + 1) * (ny + 1)
    top = slice(ns * per_floor, (ns + 1) * per_floor)
    return {name: float(np.hypot(u[top, 0], u[top, 2]).max()) for name, u in displacements.items()}


def run_engine(model, method, formulation, tolerance):
    import zelk_calculations as zc

    n_nodes = len(model["nodes"])
    keys = [str(k) for k in range(1, n_nodes + 1)]
    t0 = now()
    text = zc.calculate_from_json(engine_text(model, method, formulation, tolerance))
    # The peak a caller that holds the returned text sees, before parsing it.
    held_kib = peak_resident_kib()
    out = json.loads(text)
    del text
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
    return t1 - t0, sets, iterations, failures + unconverged, held_kib


def combination_loads(model, combo):
    """The combination's nodal loads and its member loads summed per member, in global axes."""
    by_name = {c["name"]: c for c in model["cases"]}
    nodal, udl = {}, {}
    for name, factor in combo["factors"]:
        for target, entries in ((nodal, by_name[name]["nodal"]), (udl, by_name[name]["udl"])):
            for key, vec in entries:
                acc = target.setdefault(key, [0.0, 0.0, 0.0])
                for a in range(3):
                    acc[a] += factor * vec[a]
    return nodal, udl


def run_opensees(model, method, system, column_elements, tolerance):
    """Every combination from zero in one LoadControl step, Newton to the engine's relative residual
    (RelativeNormUnbalance: the unbalance over the first one, the combination's load). Each combination's
    pattern replaces the last one's, the domain is reset and the analysis built afresh: kept from one
    combination to the next it takes as long and its peak grows with every combination (161 MiB against
    72 MiB after the ten of the 8 x 8 x 11 building)."""
    import openseespy.opensees as ops

    n_nodes = len(model["nodes"])
    t0 = now()
    axes = opensees_frame(ops, model, "PDelta" if method == "P_DELTA" else "Corotational", column_elements)
    ops.timeSeries("Linear", 1)
    sets, iterations = {}, {}
    for c, combo in enumerate(model["combos"], 1):
        if c > 1:
            ops.remove("loadPattern", c - 1)
        ops.reset()
        ops.pattern("Plain", c, 1)
        nodal, udl = combination_loads(model, combo)
        for node, (fx, fy, fz) in nodal.items():
            ops.load(node, fx, fy, fz, 0.0, 0.0, 0.0)
        groups = {}
        for member, q in udl.items():
            x, y, z = axes[member - 1][0]
            w = tuple(round(sum(a * b for a, b in zip(q, v)), 9) for v in (y, z, x))
            groups.setdefault(w, []).append(member)
        for (wy, wz, wx), tags in groups.items():
            ops.eleLoad("-ele", *tags, "-type", "-beamUniform", wy, wz, wx)
        ops.wipeAnalysis()
        ops.constraints("Plain")
        ops.numberer("RCM")
        ops.system(system)
        ops.test("RelativeNormUnbalance", tolerance, MAX_ITERATIONS)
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


def frame(args):
    """The building of the arguments: a named shape, or --nx, --ny, --ns (--large)."""
    if args.shape:
        nx, ny, ns, braced = building_model.SHAPES[args.shape]
        return building_model.building_frame(nx, ny, ns, args.combos, braced)
    return building_model.building_frame(*building_model.size_from_arguments(args), args.combos)


def child_main(args):
    """One program on the model in this fresh process; one JSON line out. `args.child` is
    "engine:FORMULATION" or "opensees:SYSTEM:ELEMENTS_PER_COLUMN"."""
    model = frame(args)
    what = args.child.split(":")
    held_kib = None
    if what[0] == "engine":
        t, sets, iterations, unsolved, held_kib = run_engine(model, args.method, what[1], args.tolerance)
    else:
        t, sets, iterations = run_opensees(model, args.method, what[1], int(what[2]), args.tolerance)
        unsolved = []
    print(json.dumps({"seconds": t, "iterations": iterations, "drifts": top_drifts(model, sets),
                      "unsolved": unsolved, "peak_kib": peak_resident_kib(), "held_peak_kib": held_kib}))


def run_child(what):
    """`child_main` in a fresh interpreter with this run's arguments."""
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), *sys.argv[1:], "--child", what],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(last_message(proc.stderr, proc.returncode))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def iteration_line(iterations):
    values = list(iterations.values())
    return "median %g, largest %d (%s)" % (statistics.median(values), max(values), " ".join(map(str, values)))


def drift_disagreement(a, b):
    """Largest difference of the two programs' top-floor drifts over the combination's drift."""
    return max(abs(a[n] - b[n]) / max(abs(b[n]), 1e-30) for n in a)


def run_pairing(args, pairing, systems):
    """The engine with the pairing's formulation beside OpenSees with each system; returns the row of the
    summary, or None when no OpenSees system solved."""
    formulation, elements = PAIRINGS[pairing], (1 if pairing == "simplified" else args.column_elements)
    print("\n%s: the engine's %s formulation beside OpenSees %s, %s"
          % (pairing, formulation, TRANSFORMATION[args.method],
             "one element per member" if elements == 1 else "%d elements per column" % elements))
    programs = ["engine:%s" % formulation] + ["opensees:%s:%d" % (system, elements) for system in systems]
    runs, failed = {}, {}
    for _ in range(max(1, args.repeat)):
        for program in programs:
            if program in failed or (args.engine_only and program != programs[0]):
                continue
            try:
                r = run_child(program)
            except Exception as exc:  # one system failing must not hide the others
                failed[program] = str(exc).splitlines()[0] if str(exc) else type(exc).__name__
                continue
            runs.setdefault(program, []).append(r)
    # each program's median run by time (the lower middle one of an even count)
    best = {p: sorted(rs, key=lambda r: r["seconds"])[(len(rs) - 1) // 2] for p, rs in runs.items()}
    if programs[0] in failed:
        raise RuntimeError("the engine failed: %s" % failed[programs[0]])
    engine = best[programs[0]]
    drifts, unsolved = engine["drifts"], engine["unsolved"]
    print("  engine                 %8.3f s   peak %6.1f MiB   iterations: %s"
          % (engine["seconds"], engine["peak_kib"] / 1024, iteration_line(engine["iterations"])))
    print("  engine, the returned text held (before json.loads): peak %6.1f MiB" % (engine["held_peak_kib"] / 1024))
    if unsolved:
        print("  engine: failed or not converged: %s" % ", ".join(unsolved))
    if args.engine_only:
        return {"pairing": pairing, "engine": engine, "unsolved": unsolved}
    peers = []
    for system, program in zip(systems, programs[1:]):
        if program in failed:
            print("  opensees[%s] failed: %s" % (system, failed[program]))
            continue
        r = best[program]
        peers.append((system, r))
        print("  opensees[%-11s]  %8.3f s   peak %6.1f MiB   iterations: %s; top drifts agree within %.2f %%"
              % (system, r["seconds"], r["peak_kib"] / 1024, iteration_line(r["iterations"]),
                 100.0 * drift_disagreement(drifts, r["drifts"])))
    if not peers:
        return None
    fastest_system, fastest = min(peers, key=lambda p: p[1]["seconds"])
    leanest_system, leanest = min(peers, key=lambda p: p[1]["peak_kib"])
    print("  fastest OpenSees system: %s, %.3f s: %.2f x the engine's time"
          % (fastest_system, fastest["seconds"], fastest["seconds"] / engine["seconds"]))
    print("  leanest OpenSees system: %s, peak %.1f MiB: the engine's peak is %.2f x its"
          % (leanest_system, leanest["peak_kib"] / 1024, engine["peak_kib"] / leanest["peak_kib"]))
    return {"pairing": pairing, "engine": engine, "unsolved": unsolved, "fastest": (fastest_system, fastest),
            "leanest": (leanest_system, leanest),
            "disagreement": max(drift_disagreement(drifts, r["drifts"]) for _, r in peers)}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    building_model.add_size_arguments(ap, default=(8, 8, 11), combos=10)
    ap.add_argument("--shape", choices=sorted(building_model.SHAPES),
                    help="a named building shape in place of --nx, --ny, --ns")
    ap.add_argument("--method", default="P_DELTA", choices=("P_DELTA", "COROTATIONAL"))
    ap.add_argument("--pairings", default="simplified,consistent",
                    help="comma list of simplified (the engine's SIMPLIFIED formulation beside one element "
                         "per member) and consistent (its CONSISTENT formulation beside divided columns); "
                         "default both")
    ap.add_argument("--column-elements", type=int, default=DEFAULT_COLUMN_ELEMENTS,
                    help="OpenSees elements per column beside the CONSISTENT formulation (default %d)"
                         % DEFAULT_COLUMN_ELEMENTS)
    ap.add_argument("--tolerance", type=float, default=1e-6,
                    help="relative residual both programs converge to (default 1e-6)")
    ap.add_argument("--systems", default="SparseSYM,Mumps,UmfPack",
                    help="OpenSees systems to time, comma list (default SparseSYM,Mumps,UmfPack)")
    ap.add_argument("--repeat", type=int, default=1,
                    help="runs per program, each in a fresh process, the programs alternating; the median "
                         "kept (default 1)")
    ap.add_argument("--engine-only", action="store_true", help="leave the peer out")
    ap.add_argument("--json", metavar="PATH", help="write the engine's time, iterations and drifts")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child_main(args)
        return 0
    pairings = [p.strip() for p in args.pairings.split(",") if p.strip()]
    unknown = [p for p in pairings if p not in PAIRINGS]
    if unknown:
        ap.error("unknown pairing(s): %s" % ", ".join(unknown))
    if args.column_elements < 1:
        ap.error("--column-elements must be at least 1")
    systems = [s.strip() for s in args.systems.split(",") if s.strip()]

    model = frame(args)
    print(building_model.size_line(model) + "; second order (%s), combinations only" % args.method)
    del model
    one, five, _ = os.getloadavg()
    print("load average %.1f / %.1f; %d processors usable; ZELK_MAX_PARALLEL_SOLVES=%s"
          % (one, five, len(os.sched_getaffinity(0)), os.environ.get("ZELK_MAX_PARALLEL_SOLVES", "unset")))
    print("both converge to a relative residual of %g: the engine's tolerance; OpenSees RelativeNormUnbalance, "
          "Newton, one LoadControl step, numberer RCM" % args.tolerance)

    rows = [run_pairing(args, pairing, systems) for pairing in pairings]
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({r["pairing"]: {k: r["engine"][k]
                                      for k in ("seconds", "peak_kib", "held_peak_kib", "iterations", "drifts")}
                       for r in rows if r}, f, indent=1)
    unsolved = any(r and r["unsolved"] for r in rows)
    if not args.engine_only:
        print("\nsummary (time and peak of the engine; of the fastest OpenSees system):")
        for r in rows:
            if r is None:
                continue
            system, fastest = r["fastest"]
            print("  %-10s engine %7.3f s %6.1f MiB (%.1f held); OpenSees %-9s %7.3f s %6.1f MiB: %.2f x the "
                  "time, %.2f x the memory; drifts within %.2f %%"
                  % (r["pairing"], r["engine"]["seconds"], r["engine"]["peak_kib"] / 1024,
                     r["engine"]["held_peak_kib"] / 1024, system, fastest["seconds"],
                     fastest["peak_kib"] / 1024, fastest["seconds"] / r["engine"]["seconds"],
                     fastest["peak_kib"] / r["engine"]["peak_kib"], 100.0 * r["disagreement"]))
    one, five, _ = os.getloadavg()
    print("load average after: %.1f / %.1f" % (one, five))
    return 1 if unsolved or None in rows else 0


if __name__ == "__main__":
    sys.exit(main())
