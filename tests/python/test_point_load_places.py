"""Point loads close together, or close to a member's end.

Positions along a member closer together than a thousandth of its length (and never than a micrometre) are one
point: they act at one node, at the middle of their group, and a load that close to an end acts at the end node.
A piece shorter than that would be stiffer than double precision can add to its neighbours: a cantilever with two
loads 30 micrometres apart read 14 % short and a reaction of 17 kN, and from 3 micrometres its tip went up.

Independent truth: the cantilever of examples/cantilever.json (3 m IPE 300, 10 kN at 0.5 L and at 0.5 L + d) against
its closed form, the tip deflection P x^2 (3 L - x) / 6 E I of each load summed and the reaction 20 kN; bars
between fixed ends against their statics (a bar fixed at both ends takes a load along it at x as (1 - x) P at its
start and x P at its end; a tie takes it all at the end it pulls away from, and a load at an end node goes to
the support there).
"""

import copy
import json
import pathlib

import numpy as np
import pytest

from zelk_test_support import run, steel_frame

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "cantilever.json"
E, I, L, P = 210e6, 8.356e-5, 3.0, 10.0  # kPa, m^4, m, kN: the example's units


def tip(x):
    """Tip deflection of a cantilever under P at x from its support."""
    return P * x * x * (3 * L - x) / (6 * E * I)


SECOND = [0.5 + d for d in (1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-9, 1e-12, 1e-14, 1e-16)] + [0.9999999]


@pytest.mark.parametrize("second", SECOND)
def test_a_cantilever_with_two_loads_close_together_reads_its_closed_form(second):
    doc = json.loads(EXAMPLE.read_text())
    case = doc["analysis"]["load_cases"][0]
    case["nodal_loads"] = []
    case["member_point_loads"] = [
        {"id": k + 1, "member": 1, "position": x, "magnitude": P, "direction": [0, -1, 0], "axes": "Global"}
        for k, x in enumerate((0.5, second))]
    lc = run(doc)["results"]["loadcases"]["Tip load"]
    assert not lc.get("errors")
    expected = tip(0.5 * L) + tip(second * L)
    assert -lc["displacement_nodes"]["2"]["dy"] == pytest.approx(expected, rel=1e-6)
    assert lc["reaction_nodes"]["1"]["nodal_forces"]["fy"] == pytest.approx(2 * P, rel=1e-6)
    # A thousandth of the length apart is two points and two nodes; closer, one; that close to the end, the end
    # node.
    assert len(lc["displacement_nodes"]) == (4 if second == 0.5 + 1e-3 else 3)


def fixed_bar(kind, positions, length=4.0):
    m = steel_frame()
    m.support(1)
    a = m.node(0.0, 0.0, 0.0, support=1)
    b = m.node(0.0, length, 0.0, support=1)
    bar = m.member(a, b, kind)
    for x in positions:
        m.point_load(1, bar, x, 10e3, [0, 1, 0])
    return m


# kind, the load positions, and the closed-form reactions along the bar at its start and end (the loads pull
# towards the end).
BARS = [
    ("Truss", (0.5, 0.5 + 1e-6), (-(0.5 + 0.5 - 1e-6) * 10e3, -(0.5 + 0.5 + 1e-6) * 10e3)),
    ("Truss", (0.3, 0.3 + 1e-12), (-1.4 * 10e3, -0.6 * 10e3)),
    ("Truss", (0.9999999,), (-1e-7 * 10e3, -0.9999999 * 10e3)),
    ("Tension", (0.5, 0.5 + 1e-6), (-2 * 10e3, 0.0)),
    # That close to the end the load acts at the end node, whose support takes it whole.
    ("Tension", (0.9999999,), (0.0, -10e3)),
]


@pytest.mark.parametrize("kind,positions,reactions", BARS)
def test_bars_with_loads_close_together_keep_their_statics(kind, positions, reactions):
    lc = run(fixed_bar(kind, positions).document())["results"]["loadcases"]["LC1"]
    assert not lc.get("errors")
    got = [lc["reaction_nodes"][n]["nodal_forces"]["fy"] for n in ("1", "2")]
    assert got == pytest.approx(list(reactions), abs=1e-6 * 10e3)
