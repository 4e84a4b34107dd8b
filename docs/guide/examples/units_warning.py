"""The cantilever of examples/cantilever.json with e_mod and g_mod given in
MPa in a kPa document: a structure a thousand times too soft."""
import json
import pathlib

import zelk_calculations

ROOT = pathlib.Path(__file__).resolve().parents[3]
document = json.loads((ROOT / "examples" / "cantilever.json").read_text(encoding="utf-8"))
document["model"]["materials"][0].update(e_mod=210000, g_mod=81000)  # MPa, in a kPa document

case = json.loads(zelk_calculations.calculate_from_json(json.dumps(document)))["results"]["loadcases"]["Tip load"]
told = case["errors_and_warnings"]
print("errors", [e["code"] for e in told["errors"]])
print("warnings", [w["code"] for w in told["warnings"]])
print("converged", case["solver_diagnostics"]["converged"])
print("tip_dy_m", case["displacement_nodes"]["2"]["dy"])
