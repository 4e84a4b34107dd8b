#!/usr/bin/env python3
"""Plate benchmark: a flat slab on a grid of columns through the engine.

The slab is 40 m x 40 m, 0.25 m of concrete, made of 5 x 5 plate surfaces
(one per 8 m bay, sharing their edges) whose corners sit on 3.5 m columns
clamped at their feet. The surfaces are meshed by the constrained Delaunay
mesher at a target size (default 0.25 m, about 50,000 triangles); one load
case carries the self-weight, a second an imposed 3 kPa plate pressure on
every surface, and a combination 1.35 / 1.5 joins them.

For each size (`--sizes`, as factors of the element count: 0.5, 1 and 2 by
default, the target size scaled by 1/sqrt(factor)) the script runs, each in a
fresh process so that the peak resident size is the run's own:

  * with `--driver PATH` (the `zelk_plate_bench` target) the stages timed
    from C++: mesh, assembly, factorisation + solve, plate recovery, and the
    element and node counts;
  * `calculate_from_json` as a whole: wall time and peak resident size.

Meshing and recovery should grow linearly with the element count.

With `--irregular [TARGET_SIZE]` the driver runs one slab over a polygon of 40
corners with three openings, meshed into about 80,000 elements (the time of
meshing an irregular outline).

With `--interior` the same slab is one plate surface over the whole floor,
its 16 inner column tops standing inside it and beams along every grid line
between the column tops (60 beams, 40 of them inside the slab): the meshing
of what stands in a slab, at the same sizes and element counts.

With `--locking` the driver runs its thin-plate locking study instead: the
simply supported square plate on a 32 x 32 mesh at span / thickness 10, 100
and 1000, centre deflection against the Kirchhoff series, with and without
the shear stabilisation of the Mindlin element.

    PYTHONPATH=build/rel python3 bench/plate_bench.py --driver build/rel/zelk_plate_bench
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

SPAN = 40.0
BAYS = 5
STOREY = 3.5
THICKNESS = 0.25
# The target size at which the irregular outline makes about 80,000 elements.
IRREGULAR_TARGET_SIZE = 0.28

CONCRETE = {"id": 1, "name": "C30/37", "e_mod": 3.3e7, "g_mod": 1.375e7, "density": 2500, "yield_stress": 30000}
COLUMN = {"id": 1, "name": "400x400", "material": 1, "h": 0.4, "b": 0.4,
          "i_y": 2.133e-3, "i_z": 2.133e-3, "j": 3.6e-3, "area": 0.16}


def slab_document(target_size: float) -> dict:
    """The slab on its columns, in m, kN and kPa."""
    bay = SPAN / BAYS
    nodes, members, surfaces = [], [], []
    top = {}
    node_id = 1
    for j in range(BAYS + 1):
        for i in range(BAYS + 1):
            nodes.append({"id": node_id, "X": i * bay, "Y": j * bay, "Z": 0.0, "nodal_support": 1})
            nodes.append({"id": node_id + 1, "X": i * bay, "Y": j * bay, "Z": STOREY})
            members.append({"id": len(members) + 1, "start_node_id": node_id, "end_node_id": node_id + 1,
                            "section": 1, "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
            top[(i, j)] = node_id + 1
            node_id += 2
    for j in range(BAYS):
        for i in range(BAYS):
            surfaces.append({
                "id": len(surfaces) + 1,
                "boundary_node_ids": [top[(i, j)], top[(i + 1, j)], top[(i + 1, j + 1)], top[(i, j + 1)]],
                "material": 1, "thickness": THICKNESS, "mesh": {"target_size": target_size},
            })
    fixed = {"condition_type": "Fixed"}
    return {
        "settings": {"general_info": {"project_name": "Plate benchmark", "author": "bench", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "kN", "densityUnit": "kg/m3",
                                       "pressureUnit": "kPa"}},
        "model": {
            "nodes": nodes, "members": members, "member_sets": [], "materials": [CONCRETE],
            "sections": [COLUMN],
            "nodal_supports": [{"id": 1, "X": fixed, "Y": fixed, "Z": fixed, "RX": fixed, "RY": fixed,
                                "RZ": fixed}],
            "plate_surfaces": surfaces,
        },
        "analysis": {
            "options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D", "order": "Linear",
                        "rigid_strategy": "LinearMpc", "enable_self_weight": True, "gravity_direction": [0, 0, -1],
                        "self_weight_load_case_id": 1},
            "load_cases": [
                {"id": 1, "name": "Self-weight"},
                {"id": 2, "name": "Imposed", "plate_pressures": [
                    {"id": s["id"], "target": {"kind": "Surface", "surface_id": s["id"]}, "magnitude": 3.0,
                     "direction": [0, 0, -1], "projected": False} for s in surfaces]},
            ],
            "load_combinations": [{"id": 1, "name": "ULS", "check": "ULS",
                                   "load_case_factors": [{"load_case_id": 1, "factor": 1.35},
                                                         {"load_case_id": 2, "factor": 1.5}]}],
        },
    }


def interior_document(target_size: float) -> dict:
    """The slab as one surface over the floor, its inner column tops and the beams along the grid lines
    standing inside it."""
    doc = slab_document(target_size)
    model = doc["model"]
    top = {}
    for node in model["nodes"]:
        if node["Z"] == STOREY:
            top[(round(node["X"] / (SPAN / BAYS)), round(node["Y"] / (SPAN / BAYS)))] = node["id"]
    outline = [top[(i, 0)] for i in range(BAYS)] + [top[(BAYS, j)] for j in range(BAYS)] + \
        [top[(BAYS - i, BAYS)] for i in range(BAYS)] + [top[(0, BAYS - j)] for j in range(BAYS)]
    model["sections"].append({"id": 2, "name": "300x600", "material": 1, "h": 0.6, "b": 0.3, "i_y": 5.4e-3,
                              "i_z": 1.35e-3, "j": 3.7e-3, "area": 0.18})
    for j in range(BAYS + 1):
        for i in range(BAYS + 1):
            for di, dj in ((1, 0), (0, 1)):
                if (i + di, j + dj) in top:
                    model["members"].append({"id": len(model["members"]) + 1, "start_node_id": top[(i, j)],
                                             "end_node_id": top[(i + di, j + dj)], "section": 2,
                                             "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
    model["plate_surfaces"] = [{"id": 1, "boundary_node_ids": outline, "material": 1, "thickness": THICKNESS,
                                "mesh": {"target_size": target_size}}]
    doc["analysis"]["load_cases"][1]["plate_pressures"] = [
        {"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": 3.0, "direction": [0, 0, -1],
         "projected": False}]
    return doc


def irregular_document(target_size: float) -> dict:
    """A slab over a polygon of 40 corners (radii 22 to 30 m, no two alike) with three openings, held at its
    corners, under a pressure; meshed at the target size."""
    doc = slab_document(target_size)
    model = doc["model"]
    nodes, outline = [], []
    for k in range(40):
        angle = 2 * math.pi * k / 40
        radius = 26.0 + 4.0 * math.sin(3 * angle) + 1.5 * math.cos(7 * angle + 0.4)
        nodes.append({"id": len(nodes) + 1, "X": radius * math.cos(angle), "Y": radius * math.sin(angle), "Z": 0.0,
                      "nodal_support": 1})
        outline.append(len(nodes))
    openings = []
    for number, (cx, cy, r, corners) in enumerate([(-8.0, 4.0, 3.0, 6), (9.0, -5.0, 2.5, 5), (3.0, 12.0, 2.0, 8)]):
        ids = []
        for k in range(corners):
            angle = 2 * math.pi * k / corners + 0.3
            nodes.append({"id": len(nodes) + 1, "X": cx + r * math.cos(angle), "Y": cy + r * math.sin(angle),
                          "Z": 0.0})
            ids.append(len(nodes))
        openings.append({"id": number + 1, "boundary_node_ids": ids})
    model.update({"nodes": nodes, "members": [], "plate_surfaces": [{
        "id": 1, "boundary_node_ids": outline, "openings": openings, "material": 1, "thickness": THICKNESS,
        "mesh": {"target_size": target_size}}]})
    model["nodal_supports"][0].update({"RX": {"condition_type": "Free"}, "RY": {"condition_type": "Free"}})
    doc["analysis"]["options"]["enable_self_weight"] = False
    doc["analysis"]["load_cases"] = [{"id": 1, "name": "Imposed", "plate_pressures": [
        {"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": 3.0, "direction": [0, 0, -1],
         "projected": False}]}]
    doc["analysis"]["load_combinations"] = []
    return doc


def run_module(path: str) -> dict:
    """calculate_from_json in a fresh interpreter: wall time and peak RSS."""
    code = (
        "import resource, sys, time, zelk_calculations as z\n"
        "text = open(sys.argv[1]).read()\n"
        "t = time.perf_counter(); out = z.calculate_from_json(text); t = time.perf_counter() - t\n"
        "print(t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, len(out))\n"
    )
    out = subprocess.run([sys.executable, "-c", code, path], check=True, capture_output=True, text=True)
    seconds, rss, size = out.stdout.split()
    return {"calculate_s": float(seconds), "peak_MiB": float(rss), "output_MB": int(size) / 1e6}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=float, nargs="+", default=[0.5, 1.0, 2.0],
                        help="element counts as factors of the default size")
    parser.add_argument("--target-size", type=float, default=0.25, help="target size of the default run (m)")
    parser.add_argument("--driver", help="path of the zelk_plate_bench executable")
    parser.add_argument("--no-module", action="store_true", help="skip calculate_from_json")
    parser.add_argument("--locking", action="store_true", help="the driver's locking study (needs --driver)")
    parser.add_argument("--interior", action="store_true",
                        help="one surface over the floor, with its inner column tops and beams standing in it")
    parser.add_argument("--irregular", type=float, metavar="TARGET_SIZE", nargs="?", const=IRREGULAR_TARGET_SIZE,
                        help="the driver's stages on a polygon of 40 corners with 3 openings (needs --driver)")
    args = parser.parse_args()

    if args.irregular is not None:
        if not args.driver:
            parser.error("--irregular needs --driver")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "irregular.json")
            with open(path, "w") as f:
                json.dump(irregular_document(args.irregular), f)
            out = subprocess.run([args.driver, path], check=True, capture_output=True, text=True)
            row = {"irregular_target_size_m": args.irregular}
            row.update(json.loads(out.stdout.strip().splitlines()[-1]))
            print(json.dumps(row), flush=True)
        return

    if args.locking:
        if not args.driver:
            parser.error("--locking needs --driver")
        print(subprocess.run([args.driver, "--locking"], check=True, capture_output=True, text=True).stdout, end="")
        return

    with tempfile.TemporaryDirectory() as folder:
        for factor in args.sizes:
            h = args.target_size / math.sqrt(factor)
            path = os.path.join(folder, f"slab_{factor}.json")
            with open(path, "w") as f:
                json.dump(interior_document(h) if args.interior else slab_document(h), f)
            row = {"size": factor, "target_size_m": round(h, 4)}
            if args.driver:
                out = subprocess.run([args.driver, path], check=True, capture_output=True, text=True)
                row.update(json.loads(out.stdout.strip().splitlines()[-1]))
            if not args.no_module:
                row.update(run_module(path))
            print(json.dumps(row), flush=True)


if __name__ == "__main__":
    main()
