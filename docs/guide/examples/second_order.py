"""A 4 m cantilever column (HEA 200) under 300 kN and 5 kN sideways,
solved to second order by P-Delta and by the corotational method, with a
combination on a geometry tilted by 1/200."""
import json
import pathlib

import zelk_calculations

ROOT = pathlib.Path(__file__).resolve().parents[3]
document = json.loads((ROOT / "examples" / "second_order.json").read_text(encoding="utf-8"))

for method in ("P_DELTA", "COROTATIONAL"):
    document["analysis"]["options"]["nonlinear_method"] = method
    results = json.loads(zelk_calculations.calculate_from_json(json.dumps(document)))["results"]
    for name in ("Axial and lateral", "ULS imperfect"):
        group = "loadcases" if name in results["loadcases"] else "loadcombinations"
        result_set = results[group][name]
        assert result_set["solver_diagnostics"]["converged"], result_set["errors_and_warnings"]
        print(method, name.replace(" ", "_"), "top_dx_m", result_set["displacement_nodes"]["5"]["dx"],
              result_set["solver_diagnostics"]["analysis_method"])

# The first-order sway, for comparison: the same document solved linear.
document["analysis"]["options"].update(order="Linear", nonlinear_method=None)
linear = json.loads(zelk_calculations.calculate_from_json(json.dumps(document)))["results"]
print("LINEAR Axial_and_lateral top_dx_m", linear["loadcases"]["Axial and lateral"]["displacement_nodes"]["5"]["dx"])
