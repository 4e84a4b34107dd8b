"""Combinations with geometric imperfections, end to end, against closed forms.

A column tilted by a sway imperfection phi and loaded by an axial force N
carries, to first order, the base moment N phi L of its tilted line of
action. To second order the tilt acts as a lateral tip force N phi on the
straight cantilever beam-column, whose exact base moment is
N phi L tan(u) / u with u = L sqrt(N / EI); for small N / Ncr this is the
familiar amplification 1 / (1 - N / Ncr).
"""

import math

import pytest

from test_linear_analysis import to_mm_kn
from test_second_order import (E, I_COL, L_COL, PCR_CANTILEVER, converged_cleanly, exact_cantilever,
                               second_order_frame)
from zelk_test_support import FREE, solve

PHI = 1 / 200


def imperfect_doc(d, cases, member_sets=()):
    doc = d.document()
    doc["model"]["member_sets"] = [{"id": sid, "member_ids": list(ids)} for sid, ids in member_sets]
    doc["analysis"]["imperfection_cases"] = cases
    return doc


def sway_case(combos, magnitude=PHI, axis=(0, 0, -1), height=(0, 1, 0), reference=(0, 0, 0)):
    """A sway along axis x height: with the defaults +X per unit height of +Y."""
    return {"imperfection_case_id": 1, "load_combinations": list(combos),
            "sway_imperfections": [{"magnitude": magnitude, "axis": list(axis), "height_direction": list(height),
                                    "reference_point": list(reference)}],
            "translation_imperfections": []}


def axial_column(N, order, method=None, pieces=8):
    """A column along +Y fixed at its base, N down at its top, in a case and
    in two combinations of that case: "Perfect" and "Imperfect"."""
    options = {"order": order}
    if method:
        options["nonlinear_method"] = method
    d = second_order_frame(**options)
    d.section(1, area=10.0)  # the closed form's axis does not shorten
    d.support(1)
    ids = d.chain((0, 0, 0), (0, L_COL, 0), pieces, start_support=1)
    d.force(1, ids[-1], N, (0, -1, 0), "N")
    d.combination(1, "Perfect", [[1, 1.0]])
    d.combination(2, "Imperfect", [[1, 1.0]])
    return d, ids[-1]


@pytest.mark.parametrize("ratio", [0.1, 0.4, 0.7])
@pytest.mark.parametrize("order,method", [("Linear", None), ("Nonlinear", "P_DELTA"), ("Nonlinear", "COROTATIONAL")])
def test_sway_imperfection_base_moment_of_an_axially_loaded_column(order, method, ratio):
    N = ratio * PCR_CANTILEVER
    d, tip = axial_column(N, order, method)
    results = solve(imperfect_doc(d, [sway_case([2])]))
    perfect = results["loadcombinations"]["Perfect"]
    imperfect = results["loadcombinations"]["Imperfect"]
    assert converged_cleanly(imperfect), imperfect["errors_and_warnings"]
    # The perfect column takes no moment; the tilted one sways further.
    assert perfect["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(0.0, abs=1e-6 * N * L_COL)
    base = imperfect["reaction_nodes"]["1"]["nodal_forces"]
    first_order = N * PHI * L_COL
    if order == "Linear":
        assert abs(base["mz"]) == pytest.approx(first_order, rel=1e-9)
        # The tip of the tilted member: P sin(t) L'^3 / 3EI across it and
        # P cos(t) L' / EA along it.
        t = math.atan(PHI)
        length = L_COL / math.cos(t)
        across = N * math.sin(t) * length ** 3 / (3 * E * I_COL)
        along = -N * math.cos(t) * length / (E * 10.0)
        expected = across * math.cos(t) + along * math.sin(t)
        assert imperfect["displacement_nodes"][str(tip)]["dx"] == pytest.approx(expected, rel=1e-9)
    else:
        drift, moment = exact_cantilever(N, N * PHI)
        u = L_COL * math.sqrt(N / (E * I_COL))
        assert moment == pytest.approx(first_order * math.tan(u) / u, rel=1e-12)
        assert abs(base["mz"]) == pytest.approx(moment, rel=2e-3)
        assert imperfect["displacement_nodes"][str(tip)]["dx"] == pytest.approx(drift, rel=2e-3)
    # Horizontal reactions: none but what the convergence tolerance leaves,
    # the load is vertical; the reaction stands at the base, which the sway
    # does not move.
    assert base["fx"] == pytest.approx(0.0, abs=1e-7 * N)
    assert imperfect["reaction_nodes"]["1"]["location"]["X"] == 0.0


def test_translation_imperfection_moves_the_top_of_the_set_by_its_magnitude():
    # Two pieces along +Y in one set from the base: the base stays, the top
    # (farthest, 4 m) moves by M along the unit axis (-Z). First order: the
    # base moment of N at the top is N M about X, and nothing about Z.
    N, M = 1e5, 0.012
    d, _ = axial_column(N, "Linear", pieces=2)
    case = {"imperfection_case_id": 3, "load_combinations": [2], "sway_imperfections": [],
            "translation_imperfections": [{"memberset_ids": [1], "magnitude": M, "axis": [0, 0, -5]}]}
    rs = solve(imperfect_doc(d, [case], member_sets=[(1, [1, 2])]))["loadcombinations"]["Imperfect"]
    base = rs["reaction_nodes"]["1"]
    assert base["location"] == {"X": 0.0, "Y": 0.0, "Z": 0.0}
    assert abs(base["nodal_forces"]["mx"]) == pytest.approx(N * M, rel=1e-9)
    assert base["nodal_forces"]["mz"] == pytest.approx(0.0, abs=1e-9 * N * M)


def test_sway_reference_point_is_converted_with_the_lengths():
    # Reference 2 m above the base: the base moves 2 phi along +X. Given in
    # millimetres, it must not become 2000 m.
    N = 1e5
    d, _ = axial_column(N, "Linear", pieces=2)
    doc = to_mm_kn(imperfect_doc(d, [sway_case([2], reference=(0, 2000.0, 0), axis=(0, 0, 1))]))
    rs = solve(doc)["loadcombinations"]["Imperfect"]
    # axis (0,0,1) x (0,1,0) = -X; the base is 2 m below the reference.
    assert rs["reaction_nodes"]["1"]["location"]["X"] == pytest.approx(2000.0 * PHI, rel=1e-12)
    # kN mm = N m.
    assert abs(rs["reaction_nodes"]["1"]["nodal_forces"]["mz"]) == pytest.approx(N * PHI * L_COL, rel=1e-9)


def test_first_order_imperfect_combination_lifts_a_one_way_support():
    # A cantilever along X propped at its tip by a support that only pushes,
    # pulled up at the tip: the prop lifts and the tip deflects F L^3 / 3EI.
    # The sway (heights along Y, all 0) moves nothing, so the imperfect
    # combination must come out as the regular one, through the engagement
    # loop of one-way supports from no lifted support.
    F = 1e4
    d = second_order_frame(order="Linear", rigid_strategy="RigidMember")
    d.support(1)
    d.support(2, X=FREE, Y={"condition_type": "PositiveOnly"}, Z=FREE, RX=FREE, RY=FREE, RZ=FREE)
    ids = d.chain((0, 0, 0), (L_COL, 0, 0), 4, start_support=1, end_support=2)
    d.force(1, ids[-1], F, (0, 1, 0), "Up")
    d.combination(1, "Perfect", [[1, 1.0]])
    d.combination(2, "Imperfect", [[1, 1.0]])
    results = solve(imperfect_doc(d, [sway_case([2])]))
    I = d.sections[0]["i_z"]
    for name in ("Perfect", "Imperfect"):
        rs = results["loadcombinations"][name]
        assert rs["displacement_nodes"][str(ids[-1])]["dy"] == pytest.approx(F * L_COL ** 3 / (3 * E * I), rel=1e-9)
        assert rs["reaction_nodes"][str(ids[-1])]["nodal_forces"]["fy"] == pytest.approx(0.0, abs=1e-9 * F)


@pytest.mark.parametrize("order", ["Linear", "Nonlinear"])
def test_wind_on_a_wall_stays_on_the_frame_when_the_sway_tilts_it_out_of_the_polygon(order):
    # A wall frame in the plane X = 0: two columns H high along Y, fixed at
    # their bases, a top beam and a ground beam B long along Z. Wind q along
    # +X on the wall's polygon spans between the columns (the longer
    # members). The sway along X tilts the top phi H out of the polygon's
    # plane; the loads stay as distributed on the perfect geometry, so the
    # wall still turns over about its base: by the statics of the load alone
    # the base reactions are -q B H along X and q B H^2 / 2 about Z. Loads
    # taken from the tilted wall would find only the ground beam in its
    # plane and send the whole wind straight into the supports.
    H, B, q = 4.0, 3.0, 1.5e3
    d = second_order_frame(order=order)
    d.support(1)
    base0, base1 = d.node(0, 0, 0, support=1), d.node(0, 0, B, support=1)
    top0, top1 = d.node(0, H, 0), d.node(0, H, B)
    for a, b in ((base0, top0), (base1, top1), (top0, top1), (base0, base1)):
        d.member(a, b)
    d.case(1, "Wind")["surface_loads"] = [{
        "id": 1, "polygon": [{"X": 0.0, "Y": y, "Z": z} for y, z in ((0, 0), (H, 0), (H, B), (0, B))],
        "magnitude": q, "direction": [1, 0, 0]}]
    d.combination(1, "Perfect", [[1, 1.0]])
    d.combination(2, "Imperfect", [[1, 1.0]])
    results = solve(imperfect_doc(d, [sway_case([2])]))
    wind = q * B * H
    for name in ("Perfect", "Imperfect"):
        rs = results["loadcombinations"][name]
        assert converged_cleanly(rs), rs["errors_and_warnings"]
        reactions = [rs["reaction_nodes"][str(n)]["nodal_forces"] for n in (base0, base1)]
        # The tilted columns are 1 / cos(phi) longer: 1.25e-5 more load.
        assert sum(r["fx"] for r in reactions) == pytest.approx(-wind, rel=1e-4)
        assert sum(r["mz"] for r in reactions) == pytest.approx(wind * H / 2, rel=1e-4)
    assert results["loadcombinations"]["Imperfect"]["displacement_nodes"][str(top0)]["dx"] > 0


def test_a_failed_imperfect_combination_is_recorded_after_the_others_with_its_stage():
    # Second order refuses plates: the regular combination fails in the
    # combination stage, the imperfect one in its own stage, after it.
    from test_plates import slab_on_edge_beams

    doc = slab_on_edge_beams({"target_size": 1.0})
    doc["analysis"]["options"]["order"] = "Nonlinear"
    combinations = doc["analysis"]["load_combinations"]
    combinations.append(dict(combinations[0], id=7, name="Tilted"))
    doc["analysis"]["imperfection_cases"] = [sway_case([7])]
    results = solve(doc)
    assert results["loadcombinations"] == {}
    assert results["solve_failures"][-1] == {
        "combination_id": 7, "name": "Tilted",
        "error": "Imperfect combo 7 second-order error: Second-order plate analysis is not implemented yet."}
    assert [f["combination_id"] for f in results["solve_failures"]] == [1, 7]
