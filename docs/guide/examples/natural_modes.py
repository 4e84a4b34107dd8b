"""The natural modes of the 6 m simply supported IPE 300 of
beam_combinations.json, its mass from its section (density x area)."""
import json
import pathlib

import zelk_calculations

HERE = pathlib.Path(__file__).resolve().parent
document = json.loads((HERE / "beam_combinations.json").read_text(encoding="utf-8"))
document["analysis"]["modal"] = {"num_modes": 5, "mass_formulation": "Consistent"}

results = json.loads(zelk_calculations.calculate_from_json(json.dumps(document)))["results"]
modal = results["modal"]
print("warnings", [w["code"] for w in modal.get("warnings", [])])
for mode in modal["modes"]:
    print("mode", mode["mode"], "f_Hz", mode["natural_frequency"], "T_s", mode["period"])
