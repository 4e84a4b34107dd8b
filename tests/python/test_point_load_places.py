"""Point loads close together, or close to a member's end.

Every distinct place of a point load more than a billionth of its member from both ends is a node of its own,
however close to another: two loads 30 micrometres apart on a cantilever make two nodes, and the analysis solves the
beam in elements no shorter than a two-hundredth of it, the load nearer than that acting inside its element. (A
piece much shorter than its neighbours would be stiffer than double precision can add to theirs: a cantilever with
two loads 30 micrometres apart, each cut an element, read 14 % short.)

Independent truth: the cantilever of examples/cantilever.json (3 m IPE 300, 10 kN at 0.5 L and at 0.5 L + d) against
its closed form, the deflection P a^2 (3 x - a) / 6 E I of each load at a summed at x past it, and the reaction 20
kN; bars between fixed ends against their statics (a bar fixed at both ends takes a load along it at x as (1 - x) P
at its start and x P at its end; a tie takes it all at the end it pulls away from).
"""

import json
import pathlib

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
    # Every distinct place is a node of its own, however close to the other: the second load's node at its place
    # reads the cantilever's closed form there.
    nodes = lc["displacement_nodes"]
    assert set(nodes) == {"1", "2", "3", "4"}
    x = second * L
    at_second = (P * (0.5 * L) ** 2 * (3 * x - 0.5 * L) + P * x ** 3 * 2) / (6 * E * I)
    assert -nodes["4"]["dy"] == pytest.approx(at_second, rel=1e-6)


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
    # However close to the end, the load pulls the tie towards it: the piece beyond it would be compressed and goes
    # slack, and the tie carries the load back to its start.
    ("Tension", (0.9999999,), (-10e3, 0.0)),
]


@pytest.mark.parametrize("kind,positions,reactions", BARS)
def test_bars_with_loads_close_together_keep_their_statics(kind, positions, reactions):
    lc = run(fixed_bar(kind, positions).document())["results"]["loadcases"]["LC1"]
    assert not lc.get("errors")
    got = [lc["reaction_nodes"][n]["nodal_forces"]["fy"] for n in ("1", "2")]
    assert got == pytest.approx(list(reactions), abs=1e-6 * 10e3)
