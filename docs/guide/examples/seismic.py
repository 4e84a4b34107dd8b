"""The one-storey frame of examples/seismic.json: 100 kN of floor weight as
mass, a flat spectrum of 2 m/s2, both methods, directions X and Z."""
import json
import pathlib

import zelk_calculations

ROOT = pathlib.Path(__file__).resolve().parents[3]
solved = json.loads(zelk_calculations.calculate_from_file(str(ROOT / "examples" / "seismic.json")))
seismic = solved["results"]["seismic"]
print("warnings", [w["code"] for w in seismic.get("warnings", [])])
for method in ("modal_response_spectrum", "lateral_force"):
    for direction in seismic[method]["per_direction"]:
        print(method, direction["direction"], "base_shear_kN", direction["base_shear"])

along_x = [d for d in seismic["modal_response_spectrum"]["per_direction"] if d["direction"] == "X"][0]
governing = max(along_x["modes"], key=lambda mode: mode["effective_mass"])
print("governing_period_s", governing["period"])
print("governing_effective_mass_kg", governing["effective_mass"])
