#!/usr/bin/env python3
"""Seismic analysis of the generated building frame.

The frame is the one of bench/pipeline_bench.py (20 x 20 bays, 10 storeys:
4,851 nodes by default; `--scales 1,2` for twice the nodes as well). The
seismic block asks for 20 modes, CQC, directions X and Z, both methods, on
the structural mass plus 30 % of the Live load case as mass. Per size:

  * whole calls of `calculate_from_json`, each in a fresh interpreter so that
    the peak resident size is the call's own: nothing solved (the document
    read, prepared and written), the modal analysis alone (20 modes), the
    seismic analysis alone, and the same with a result filter that keeps the
    reactions only (the filter trims the load-case and load-combination sets,
    never the seismic ones: that call returns what the seismic call does);
  * with `--driver` (the `zelk_seismic_bench` target): the time of every stage
    of the seismic analysis (stiffness, mass, eigen solve, mode data,
    response-spectrum method, lateral-force method) and of the whole.

    PYTHONPATH=build/rel python3 bench/seismic_bench.py --driver build/rel/zelk_seismic_bench
"""

from __future__ import annotations

import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline_bench as pb  # noqa: E402

MODES = 20
SEISMIC = {
    "method": "Both", "num_modes": MODES, "directions": ["X", "Z"], "modal_combination": "CQC",
    "directional_combination": "SRSS", "mass_sources": [{"load_case_id": pb.LIVE, "psi": 0.3}],
    "spectrum_x": {"EurocodeParametric": {"ag": 2.5, "ground_type": "C", "spectrum_type": "Type1", "q": 3.9}},
}


def documents(scale: float) -> dict:
    bx, bz = pb.scaled_bays(20, 20, scale)
    quiet = pb.building_frame(bx, bz, 10)
    quiet["analysis"]["options"]["solve_loadcases"] = False
    quiet["analysis"]["load_combinations"] = []
    modal = copy.deepcopy(quiet)
    modal["analysis"]["modal"] = {"num_modes": MODES, "mass_formulation": "Consistent"}
    seismic = copy.deepcopy(quiet)
    seismic["analysis"]["seismic"] = copy.deepcopy(SEISMIC)
    reactions = copy.deepcopy(seismic)
    reactions["analysis"]["options"]["result_filter"] = ["reactions"]
    return {"nothing solved": quiet, "modal": modal, "seismic": seismic, "seismic reactions": reactions}


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scales", default="1", help="node-count factors of the frame (default 1)")
    ap.add_argument("--driver", help="path of the zelk_seismic_bench executable")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        for scale in (float(s) for s in args.scales.split(",")):
            docs = documents(scale)
            model = docs["seismic"]["model"]
            print(f"\n== scale {scale:g}: {len(model['nodes'])} nodes, {len(model['members'])} members")
            calls = {}
            for name, doc in docs.items():
                path = os.path.join(tmp, f"{name.replace(' ', '-')}-{scale:g}.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(doc, f)
                calls[name] = pb.run_child("calculate_from_json", path, 1)
            for name, r in calls.items():
                print(f"  {name:18s} call {r['times'][0]:8.2f} s   peak {r['maxrss_kb'] / 1024:8.0f} MiB"
                      f"   output {r['out_bytes'] / 2 ** 20:8.1f} MiB")
            if not args.driver:
                continue
            path = os.path.join(tmp, f"seismic-{scale:g}.json")
            proc = subprocess.run([args.driver, path], capture_output=True, text=True)
            if proc.returncode != 0:
                raise SystemExit(f"driver failed:\n{proc.stderr}")
            d = json.loads(proc.stdout.strip().splitlines()[-1])
            print(f"  {d['dofs']} DOFs, {d['modes']} modes: stiffness {d['stiffness']:.2f} s, mass {d['mass']:.2f} s, "
                  f"eigen solve {d['eigen_solve']:.2f} s, mode data {d['mode_data']:.2f} s")
            print(f"  response spectrum {d['response_spectrum']:.2f} s, lateral force {d['lateral_force']:.2f} s, "
                  f"whole seismic analysis {d['whole']:.2f} s")
            print(f"  base shear along X: response spectrum {d['mrsa_base_shear'] / 1e3:.0f} kN, "
                  f"lateral force {d['lateral_base_shear'] / 1e3:.0f} kN")


if __name__ == "__main__":
    main()
