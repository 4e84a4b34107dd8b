"""The warning of members bent past their elastic critical moment of lateral-torsional buckling in a
second-order set (lateral_torsional_critical_moment_exceeded), against the closed form of a member held
against twist and free to warp at its ends (fork supports) under uniform moment:

    M_cr = (pi / L) sqrt(E I_z G J) sqrt(1 + pi^2 E I_w / (L^2 G J)).

The warning takes each member between its ends as drawn, C1 = 1 and loads at the shear centre whatever
its moment diagram, so a beam under a uniform load or a point load is judged by its largest moment
against that M_cr too.
"""

import math

import pytest

from test_corotational_member import I_WEAK, J_LTB, L_LTB, P_CR, lateral_torsional_cantilever
from test_second_order import case_set, second_order_frame
from zelk_test_support import CATALOGUE, E_STEEL, FREE, G_STEEL, run

CODE = "lateral_torsional_critical_moment_exceeded"
IPE = CATALOGUE["IPE 300"]
SPAN = 6.0


def fork_critical_moment(length, i_minor, j, i_w):
    return (math.pi / length) * math.sqrt(E_STEEL * i_minor * G_STEEL * j) * math.sqrt(
        1.0 + math.pi ** 2 * E_STEEL * i_w / (length ** 2 * G_STEEL * j))


M_CR = fork_critical_moment(SPAN, IPE["Iz"], IPE["It"], IPE["Iw"])


def warnings_of(rs):
    return [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == CODE]


def fork_beam_model(loading, ratio, method="P_DELTA", turned=False, order="Nonlinear"):
    """A 6 m IPE 300 drawn as one member (1), held against twist at both ends and free to warp, bent about
    its strong axis to `ratio` x M_CR at its largest moment by `loading`: "moments" (equal and opposite at
    its ends: uniform), "uniform" (a load along it: q L^2 / 8 at mid-span) or "point" (a load at mid-span,
    which cuts the member: P L / 4). Beside it, member 2, of the same section and span, in tension alone.
    `turned`: the section given about the other member axes and turned by 90 degrees, the same beam."""
    d = second_order_frame(nonlinear_method=method, order=order)
    strong, weak = ("i_z", "i_y") if turned else ("i_y", "i_z")
    d.section(1, area=IPE["A"], j=IPE["It"], i_w=IPE["Iw"], **{strong: IPE["Iy"], weak: IPE["Iz"]})
    d.support(1, RY=FREE, RZ=FREE)
    d.support(2, X=FREE, RY=FREE, RZ=FREE)
    a, b = d.node(0, 0, 0, support=1), d.node(SPAN, 0, 0, support=2)
    d.member(a, b, rotation_angle=90 if turned else 0)
    c, e = d.node(0, 2, 0, support=1), d.node(SPAN, 2, 0, support=2)
    d.member(c, e)
    d.force(1, e, 1.0e5, (1, 0, 0), "Load")
    m = ratio * M_CR
    if loading == "moments":
        d.moment(1, a, m, (0, -1, 0), "Load")
        d.moment(1, b, m, (0, 1, 0), "Load")
    elif loading == "uniform":
        d.line_load(1, 1, 8.0 * m / SPAN ** 2, (0, 0, -1), "Load")
    else:
        d.point_load(1, 1, 0.5, 4.0 * m / SPAN, (0, 0, -1), "Load")
    return d


def fork_beam(loading, ratio, method="P_DELTA", turned=False, order="Nonlinear"):
    rs = case_set(run(fork_beam_model(loading, ratio, method, turned, order)), "Load")
    assert not rs["errors_and_warnings"]["errors"], rs["errors_and_warnings"]
    return rs


@pytest.mark.parametrize("loading, method, turned", [
    ("moments", "P_DELTA", False),
    ("moments", "COROTATIONAL", True),
    ("uniform", "P_DELTA", True),
    ("uniform", "COROTATIONAL", False),
    ("point", "P_DELTA", False),
    ("point", "COROTATIONAL", True),
])
def test_a_beam_bent_past_its_critical_moment_is_named_and_one_just_below_is_not(loading, method, turned):
    below = fork_beam(loading, 0.98, method, turned)
    assert not warnings_of(below), warnings_of(below)
    above = fork_beam(loading, 1.02, method, turned)
    (warning,) = warnings_of(above)
    # The member in tension alone is not named; the beam cut at its point load is named as drawn, once.
    assert warning["message"].startswith("1 member(s) (1) bend about their section's major axis past their "
                                         "elastic critical moment of lateral-torsional buckling (M / Mcr = 1.02 "
                                         "on member 1; Mcr between the member's ends as drawn")
    assert "\n" not in warning["message"]


def test_a_first_order_run_is_not_warned():
    rs = fork_beam("moments", 1.5, order="Linear")
    assert not warnings_of(rs)


def test_the_coarse_cantilever_the_second_order_solve_leaves_in_its_plane_is_named():
    # The narrow cantilever at 0.9 of its critical load under a tip load (4.013 sqrt(EI_z GJ) / L^2):
    # drawn as one member the corotational solve leaves it in its plane, and its root moment passes the
    # fork-supported M_cr of its length without warping (the section gives no i_w), the conservative
    # value the warning takes for a cantilever. Drawn as 24 members, the solve follows it sideways and
    # no member is long enough to be named.
    ratio = 0.9
    rs, _ = lateral_torsional_cantilever(1, ratio)
    (warning,) = warnings_of(rs)
    m_cr = fork_critical_moment(L_LTB, I_WEAK, J_LTB, 0.0)
    assert f"M / Mcr = {ratio * P_CR * L_LTB / m_cr:.2f} on member 1;" in warning["message"]
    rs, _ = lateral_torsional_cantilever(24, ratio)
    assert not warnings_of(rs)


def test_an_imperfect_combination_is_warned_as_the_perfect_one():
    # Beside the same combination solved perfect, one solved on its own tilted copy (a sway of the frame
    # along X with height along Y, which moves member 2 alone) names member 1 too.
    d = fork_beam_model("uniform", 1.02)
    d.combination(1, "Perfect", [[1, 1.0]])
    d.combination(2, "Imperfect", [[1, 1.0]])
    doc = d.document()
    doc["analysis"]["imperfection_cases"] = [{
        "imperfection_case_id": 1, "load_combinations": [2], "translation_imperfections": [],
        "sway_imperfections": [{"magnitude": 1 / 200, "axis": [0, 0, -1], "height_direction": [0, 1, 0],
                                "reference_point": [0, 0, 0]}]}]
    combinations = run(doc)["results"]["loadcombinations"]
    for name in ("Perfect", "Imperfect"):
        (warning,) = warnings_of(combinations[name])
        assert warning["message"].startswith("1 member(s) (1) bend"), warning
