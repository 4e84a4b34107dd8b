"""A fork-supported HEB 200 column, 3.5 m, under 1000 kN: its critical
load factors with and without the section's Wagner coefficient."""
import json
import pathlib

import zelk_calculations

HERE = pathlib.Path(__file__).resolve().parent
document = json.loads((HERE / "torsional_buckling.json").read_text(encoding="utf-8"))
section = document["model"]["sections"][0]


def factors(doc):
    results = json.loads(zelk_calculations.calculate_from_json(json.dumps(doc)))["results"]
    return [mode["critical_load_factor"] for mode in results["buckling"]["modes"]]


# wagner_coeff = i0^2 = (I_y + I_z) / A for a doubly symmetric section.
i0_squared = (section["i_y"] + section["i_z"]) / section["area"]
print("i0_squared_m2", i0_squared)
print("with_wagner", *factors(document))

del section["wagner_coeff"]
print("without_wagner", *factors(document))
