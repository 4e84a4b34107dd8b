"""Loads and masses on records the model lacks.

A plate pressure aimed at a plate element that neither the document nor meshing made acts on nothing,
and a nodal mass on a node the model lacks is ignored: both solve as the document without them, checked
against statics and the closed-form period of a mass on a cantilever, with an input warning naming the
record.
"""

import copy
import json
import math

import pytest

import zelk_calculations as zc
from test_plates import PRESSURE, SPAN, square_plate
from test_seismic_analysis import cantilevers, direction, seismic
from zelk_test_support import input_warnings, run

def calculate(doc):
    """The solved document and its input warnings (the rows that expect some check them)."""
    solved = json.loads(zc.calculate_from_json(json.dumps(doc.document() if hasattr(doc, "document") else doc)))
    return solved, input_warnings(solved)


def only_case(solved):
    return next(iter(solved["results"]["loadcases"].values()))


# --- the rows --------------------------------------------------------------------------------------


def pressure_on_a_missing_plate_element():
    """A pressure on plate element 99999, which the plate lacks, acts on nothing: the supports take the
    pressure on the plate's elements alone, the results are those without it, and an input warning names
    it."""
    doc, _ = square_plate(4, "Kirchhoff")
    without = run(copy.deepcopy(doc))
    pressures = doc["analysis"]["load_cases"][0]["plate_pressures"]
    pressures.append({"id": 99, "target": {"kind": "Element", "plate_element_id": 99999}, "magnitude": 5e3,
                      "direction": [0, 0, -1]})
    solved, warnings = calculate(doc)
    lc = only_case(solved)
    total = sum(r["nodal_forces"]["fz"] for r in lc["reaction_nodes"].values())
    assert total == pytest.approx(PRESSURE * SPAN**2, rel=1e-9)
    assert lc["displacement_nodes"] == only_case(without)["displacement_nodes"]
    assert [(w["code"], w["path"], w["key"]) for w in warnings] == [
        ("plate_pressure_element_missing", f"analysis.load_cases[0].plate_pressures[{len(pressures) - 1}]", "target")]
    assert "Plate pressure 99 of load case 1 targets plate element 99999" in warnings[0]["message"]


def masses_on_missing_nodes():
    """A mass m on a massless cantilever with masses on nodes 99 and 98, which the model lacks (the second
    negative): both are ignored, so the period is 2 pi sqrt(m h^3 / 3EI) and the seismic mass m, and one
    input warning names the first and counts both."""
    k, mass, h = 4.0e6, 3.0e4, 3.0
    doc = cantilevers([k], [mass], h)
    doc["model"]["nodal_masses"] += [{"node": 99, "mass": 1e6}, {"node": 98, "mass": -5.0}]
    doc["analysis"]["seismic"] = seismic("Both", modes=1)
    solved, warnings = calculate(doc)
    mode = direction(solved)["modes"][0]
    assert mode["period"] == pytest.approx(2 * math.pi * math.sqrt(mass / k), rel=1e-9)
    assert direction(solved, "lateral_force")["total_seismic_mass"] == pytest.approx(mass, rel=1e-12)
    assert [(w["code"], w["path"], w["key"], w.get("count")) for w in warnings] == [
        ("nodal_mass_node_missing", "model.nodal_masses[1]", "node", 2)]
    assert "is on node 99, which the model does not have: it is ignored" in warnings[0]["message"]


ROWS = [pressure_on_a_missing_plate_element, masses_on_missing_nodes]
IDS = ["pressure on a missing plate element", "masses on missing nodes"]


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_statement(row):
    row()
