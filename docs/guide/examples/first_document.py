"""Solve the cantilever of examples/cantilever.json and read its results."""
import json
import pathlib

import zelk_calculations

ROOT = pathlib.Path(__file__).resolve().parents[3]

solved = json.loads(zelk_calculations.calculate_from_file(str(ROOT / "examples" / "cantilever.json")))
results = solved["results"]
for warning in results.get("input_warnings", []):
    print("input warning:", warning["code"], warning["message"])

case = results["loadcases"]["Tip load"]
assert case["errors_and_warnings"] == {"errors": [], "warnings": []}
tip = case["displacement_nodes"]["2"]
clamp = case["reaction_nodes"]["1"]["nodal_forces"]
print("tip_dy_m", tip["dy"])
print("tip_rz_rad", tip["rz"])
print("clamp_fy_kN", clamp["fy"])
print("clamp_mz_kNm", clamp["mz"])
