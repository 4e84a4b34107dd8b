"""A simply supported beam under two load cases and two combinations.

The combinations are solved from their factored loads. `check` is a label;
`dimensionality` and `rigid_strategy` change nothing in this model."""
import json
import pathlib

import zelk_calculations

HERE = pathlib.Path(__file__).resolve().parent
document = json.loads((HERE / "beam_combinations.json").read_text(encoding="utf-8"))


def solve(doc):
    return json.loads(zelk_calculations.calculate_from_json(json.dumps(doc)))["results"]


results = solve(document)
uls = results["loadcombinations"]["ULS 1"]
sls = results["loadcombinations"]["SLS 1"]
assert not uls["errors_and_warnings"]["errors"] and not sls["errors_and_warnings"]["errors"]

left = uls["reaction_nodes"]["1"]["nodal_forces"]["fy"]
mid = [s for s in uls["member_results"]["1"]["internal_force_series"] if s["x_frac"] == 0.5][0]
peak = sls["member_results"]["1"]["member_displacement_peak"]
print("uls_reaction_kN", left)
print("uls_midspan_my_kNm", mid["forces"]["my"])
print("sls_peak_x_frac", peak["x_frac"])
print("sls_peak_dy_m", peak["displacement"][1])

# The same model declared 2D, with the other rigid strategy: the same numbers.
other = json.loads(json.dumps(document))
other["analysis"]["options"].update(dimensionality="2D", rigid_strategy="RigidMember")
again = solve(other)["loadcombinations"]["ULS 1"]
print("same_with_2D_and_RigidMember", again["displacement_nodes"] == uls["displacement_nodes"]
      and again["reaction_nodes"] == uls["reaction_nodes"])
