"""A 6 x 4 m slab on four edge beams, pinned at its corners, under 5 kPa."""
import json
import pathlib

import zelk_calculations

HERE = pathlib.Path(__file__).resolve().parent
solved = json.loads(zelk_calculations.calculate_from_file(str(HERE / "slab_on_beams.json")))
case = solved["results"]["loadcases"]["Imposed"]
assert not case["errors_and_warnings"]["errors"]

corners = [case["reaction_nodes"][str(node)]["nodal_forces"]["fy"] for node in (1, 2, 3, 4)]
print("total_reaction_kN", sum(corners))
print("largest_corner_kN", max(corners))
print("smallest_corner_kN", min(corners))
print("plate_elements", len(case["plate_results"]))
# The edge beams carry the slab: each has a bending moment at mid-span.
for member in ("1", "2"):
    mid = [s for s in case["member_results"][member]["internal_force_series"] if s["x_frac"] == 0.5][0]
    print(f"beam_{member}_midspan_my_kNm", mid["forces"]["my"])
