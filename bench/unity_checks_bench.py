#!/usr/bin/env python3
"""Unity-check benchmark: a generic moment check and a deflection check on
every member of the generated building frame of pipeline_bench.py (default
20 x 20 bays, 10 storeys: 12,810 members, 20 combinations), with the
rendered report templates and the HTML report.

    moment      |Mz| along the member (ends, quarter points and the stations
                where the peak can lie) against Wel,z fy; the frame's
                floor loads bend its members about local z
    deflection  |deflection relative to the chord| against L / 250

With `--checks ec3` the checks are instead the EN 1993-1-1 steel member
checks (one Ec3Steel definition over all 20 combinations, Annex B, or Annex
A with `--annex A`) on every member: cross-section, flexural and
torsional-flexural buckling, lateral-torsional buckling and interaction,
with the sections' steel values (moduli, warping constant, shear areas,
class and buckling curves) added to both documents.

What is printed, per frame size:
  * `calculate_from_json` of the frame without checks and with them, each in
    a fresh interpreter (wall time and peak resident size), and the
    difference: what the checks and the report add to a call;
  * `render_reports_from_json` of the solved text (fresh interpreter);
  * with `--driver PATH` (the `zelk_unity_bench` target), the stage itself
    timed from C++ on the solved document: the analysis basis, the checks
    with both reports, the renderer alone, render_reports_from_json;
  * the time of the check stage per member and combination, which stays
    flat when the work is linear in members x combinations.

    PYTHONPATH=build/rel python3 bench/unity_checks_bench.py \\
        --driver build/rel/zelk_unity_bench --scales 0.25,0.5,1
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline_bench as frame  # noqa: E402


def quantity(name, source):
    return {"name": name, "source": {"Quantity": source}}


UNITY_CHECKS = [
    {"id": "M", "name": "Bending about z", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
     "spec": {"Generic": {"variables": [
         quantity("M", {"MemberForce": {"component": "Mz"}}),
         quantity("W", {"Section": {"property": "WelZ"}}),
         quantity("fy", {"Material": {"property": "Fy"}})],
         "demand": "M", "capacity": "W * fy"}},
     "report_template": "<p>M<sub>Ed</sub> = {{M}}, u = {{= Utilization}}</p>"},
    {"id": "D", "name": "Deflection L/250", "applies_to": {"type": "AllMembers"}, "limit_state": "SLS",
     "spec": {"Generic": {"variables": [
         quantity("d", {"MemberDeflection": {"component": "Magnitude"}}),
         quantity("L", {"Geometry": {"property": "Length"}})],
         "demand": "d", "capacity": "L / 250"}}},
]

# Elastic moduli about local z (m3) of the frame's HEB 300 and IPE 400.
WEL_Z = {1: 5.71e-4, 2: 1.46e-4}

# The steel values of the HEB 300 and the IPE 400 (m, rolled, S355 class 1).
STEEL_VALUES = {
    1: {"wel_y": 1.678e-3, "wpl_y": 1.869e-3, "wpl_z": 8.70e-4, "i_w": 1.688e-6, "a_sy": 4.743e-3,
        "a_sz": 1.14e-2, "ec3": {"section_class": 1, "buckling_curve_y": "B", "buckling_curve_z": "C",
                                 "buckling_curve_lt": "A"}},
    2: {"wel_y": 1.156e-3, "wpl_y": 1.307e-3, "wpl_z": 2.29e-4, "i_w": 4.90e-7, "a_sy": 4.269e-3,
        "a_sz": 4.86e-3, "ec3": {"section_class": 1, "buckling_curve_y": "A", "buckling_curve_z": "B",
                                 "buckling_curve_lt": "B"}},
}


def ec3_checks(annex: str) -> list:
    return [{"id": "EC3", "name": "EN 1993-1-1 members", "applies_to": {"type": "AllMembers"},
             "spec": {"Ec3Steel": {"gamma_m0": 1.0, "gamma_m1": 1.0, "interaction_method": f"Annex{annex}"}}}]


def document(bays_x: int, bays_z: int, storeys: int, with_checks: bool, checks: str = "generic",
             annex: str = "B") -> dict:
    doc = frame.building_frame(bays_x, bays_z, storeys)
    for section in doc["model"]["sections"]:
        section["wel_z"] = WEL_Z[section["id"]]
        if checks == "ec3":
            section.update(STEEL_VALUES[section["id"]])
    if with_checks:
        doc["analysis"]["unity_checks"] = ec3_checks(annex) if checks == "ec3" else UNITY_CHECKS
        doc["analysis"]["options"].update(render_unity_reports=True, include_report_html=True)
    return doc


def child_main(mode: str, path: str) -> None:
    import zelk_calculations as zc

    with open(path, encoding="utf-8") as f:
        text = f.read()
    t0 = time.perf_counter()
    if mode == "calculate":
        out = zc.calculate_from_json(text)
    elif mode == "render":
        out = zc.render_reports_from_json(text)
    else:
        raise SystemExit(f"unknown mode {mode}")
    elapsed = time.perf_counter() - t0
    if mode == "calculate" and path.endswith(".checks.json"):
        with open(path + ".solved", "w", encoding="utf-8") as f:
            f.write(out)
    print(json.dumps({"time": elapsed, "out_bytes": len(out),
                      "maxrss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


def run_child(mode: str, path: str) -> dict:
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", mode, path],
                          capture_output=True, text=True, env=os.environ.copy())
    if proc.returncode != 0:
        raise SystemExit(f"{mode} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def mib(kb: int) -> str:
    return f"{kb / 1024:7.1f} MiB"


def measure(scale: float, args, tmp: str) -> None:
    bx, bz = frame.scaled_bays(args.bays, args.bays, scale)
    plain = document(bx, bz, args.storeys, False, args.checks, args.annex)
    members = len(plain["model"]["members"])
    combos = len(plain["analysis"]["load_combinations"])
    print(f"\nframe {bx} x {bz} bays, {args.storeys} storeys: {members} members, {combos} combinations")

    base = os.path.join(tmp, f"frame_{scale}")
    with open(base + ".plain.json", "w", encoding="utf-8") as f:
        json.dump(plain, f, separators=(",", ":"))
    del plain
    with open(base + ".checks.json", "w", encoding="utf-8") as f:
        json.dump(document(bx, bz, args.storeys, True, args.checks, args.annex), f, separators=(",", ":"))

    if not args.skip_python:
        without = run_child("calculate", base + ".plain.json")
        with_checks = run_child("calculate", base + ".checks.json")
        render = run_child("render", base + ".checks.json.solved")
        print(f"  calculate_from_json, no checks     {without['time']:8.3f} s   peak {mib(without['maxrss_kb'])}   "
              f"output {without['out_bytes'] / 1e6:7.1f} MB")
        print(f"  calculate_from_json, with checks   {with_checks['time']:8.3f} s   peak "
              f"{mib(with_checks['maxrss_kb'])}   output {with_checks['out_bytes'] / 1e6:7.1f} MB")
        print(f"  added by the checks and reports    {with_checks['time'] - without['time']:8.3f} s   peak "
              f"{mib(with_checks['maxrss_kb'] - without['maxrss_kb'])}")
        print(f"  render_reports_from_json           {render['time']:8.3f} s   peak {mib(render['maxrss_kb'])}")
        with open(base + ".checks.json.solved", encoding="utf-8") as f:
            solved = json.load(f)
        counts: dict[str, int] = {}
        for check in solved["results"]["unity_check_results"]:
            for r in check["per_entity"]:
                counts[r["status"]] = counts.get(r["status"], 0) + 1
        del solved
        print("  entity statuses                    " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    if args.driver:
        d = frame.run_driver(args.driver, base + ".checks.json", args.repeat)
        s = d["stages"]
        print(f"  engine stages (zelk_unity_bench, best of {args.repeat}; pool of {d['threads']} threads; "
              f"{d['entity_results']} entity results, report {d['report_mb']:.1f} MB):")
        for key, label in (("run_analysis", "run_analysis (solve + checks)"), ("basis", "analysis basis"),
                           ("unity_checks", "unity checks + both reports"), ("render_reports", "render reports only"),
                           ("render_reports_from_json", "render_reports_from_json")):
            print(f"    {label:32s} {s[key]:8.3f} s")
        per = s["unity_checks"] / (d["members"] * d["combinations"]) * 1e6
        print(f"    check stage per member x combination: {per:.2f} us   (driver peak {mib(d['maxrss_kb'])})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bays", type=int, default=20)
    parser.add_argument("--storeys", type=int, default=10)
    parser.add_argument("--scales", default="1", help="comma-separated node-count scales, e.g. 0.25,0.5,1")
    parser.add_argument("--repeat", type=int, default=3, help="repeats of each driver stage (best is shown)")
    parser.add_argument("--driver", help="path of the zelk_unity_bench executable")
    parser.add_argument("--skip-python", action="store_true", help="only the driver's stage times")
    parser.add_argument("--checks", choices=("generic", "ec3"), default="generic",
                        help="generic moment and deflection checks, or the EN 1993-1-1 member checks")
    parser.add_argument("--annex", choices=("A", "B"), default="B", help="interaction method of --checks ec3")
    parser.add_argument("--child", nargs=2, metavar=("MODE", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child_main(*args.child)
        return
    print(f"machine: {os.cpu_count()} logical processors, {len(os.sched_getaffinity(0))} usable by this process")
    with tempfile.TemporaryDirectory(prefix="zelk_unity_bench_") as tmp:
        for scale in (float(s) for s in args.scales.split(",")):
            measure(scale, args, tmp)


if __name__ == "__main__":
    main()
