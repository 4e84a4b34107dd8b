"""Braces that take force in one sense only, on a pin-jointed portal whose
only lateral load path they are.

The portal: truss columns 4 m tall on pinned feet, a truss beam 6 m long,
and two crossing braces (1-3 from the left foot to the right top, 4-2 from
the right foot to the left top), each Tension or Compression only, or a
Cable (which takes no compression either, and is solved as a catenary). Without
its braces the portal is a sway mechanism. A sideways push H and gravity P
on both top nodes: where a brace takes the push in its own sense the portal
is a determinate truss, and statics gives every force (the brace carries
H / cos θ) and the sway (virtual work). Where both braces are slack under
the push, nothing holds the sway: the solve must say so (the mechanism, the
nodes it moves, the slack members by their kind), never report the
displacement the 1e-10 trace of their stiffness allows as an answer.
"""

import math

import pytest

from zelk_test_support import E_STEEL as E, FREE, run, steel_frame

WIDTH, HEIGHT, AREA = 6.0, 4.0, 2e-3
BRACE = math.hypot(WIDTH, HEIGHT)
COS, TAN = WIDTH / BRACE, HEIGHT / WIDTH
H, P = 20e3, 50e3  # N


def portal(brace_13, brace_42, push, gravity=-P, order="Linear", method="P_DELTA", pretension=None):
    """Node ids 1 (left foot), 2 (left top), 3 (right top), 4 (right foot); members 1-3 columns and beam, 4 the
    brace 1-3, 5 the brace 4-2 (None leaves a brace out), each with `pretension` when given. One load case 'L'
    and one combination 'C' of it."""
    d = steel_frame(order=order, nonlinear_method=method)
    d.section(1, area=AREA)
    d.support(1)
    d.support(2, X=FREE, Y=FREE)
    n1, n2, n3, n4 = (d.node(0, 0, 0, 1), d.node(0, HEIGHT, 0, 2), d.node(WIDTH, HEIGHT, 0, 2),
                      d.node(WIDTH, 0, 0, 1))
    for a, b in ((n1, n2), (n2, n3), (n3, n4)):
        d.member(a, b, "Truss")
    for kind, (a, b) in ((brace_13, (n1, n3)), (brace_42, (n4, n2))):
        if kind is not None:
            d.member(a, b, kind, **({} if pretension is None else {"pretension": pretension}))
    if push:
        d.force(1, n2, push, (1, 0, 0), name="L")
    d.force(1, n2, gravity, (0, 1, 0), name="L")
    d.force(1, n3, gravity, (0, 1, 0), name="L")
    d.combination(1, "C", [{"load_case_id": 1, "factor": 1.0}], limit_state="ULS")
    return d


def sets_of(out):
    results = out["results"]
    return [rs for group in ("loadcases", "loadcombinations") for rs in results.get(group, {}).values()]


def axial(rs, member):
    return rs["member_results"][str(member)]["local_end_forces"]["fx"]


# Per case: the braces, the push at node 2 (along X) and the gravity, the brace that holds, and the member
# forces of the unit push by joint equilibrium: (beam, holding brace, column 1-2, column 3-4).
HOLDING = [
    # The push stretches 1-3: it carries it up to node 3, the beam brings it there.
    ("Tension", "Tension", H, -P, 4, (-1.0, 1.0 / COS, 0.0, -TAN)),
    ("Tension", None, H, -P, 4, (-1.0, 1.0 / COS, 0.0, -TAN)),
    # Pushed the other way, 4-2 is stretched and takes the push where it acts.
    ("Tension", "Tension", -H, -P, 5, (0.0, 1.0 / COS, -TAN, 0.0)),
    # Compression-only braces: 4-2 is shortened and takes it (without gravity, so that 1-3 is stretched).
    ("Compression", "Compression", H, 0.0, 5, (0.0, -1.0 / COS, TAN, 0.0)),
]


@pytest.mark.parametrize("brace_13,brace_42,push,gravity,holding,unit", HOLDING)
def test_the_brace_that_takes_the_push_holds_the_portal_by_statics(brace_13, brace_42, push, gravity, holding, unit):
    out = run(portal(brace_13, brace_42, push, gravity))
    sets = sets_of(out)
    assert len(sets) == 2
    n_beam, n_brace, n_12, n_34 = unit
    for rs in sets:
        assert rs["errors_and_warnings"]["errors"] == [] and rs["solver_diagnostics"]["converged"] is True
        # (The slack brace keeps 1e-10 of its stiffness: the statics hold to 1e-8.)
        assert axial(rs, holding) == pytest.approx(abs(push) * n_brace, rel=1e-8)
        if brace_42 is not None:
            assert axial(rs, 9 - holding) == pytest.approx(0.0, abs=1e-8 * H)
        assert axial(rs, 2) == pytest.approx(abs(push) * n_beam, abs=1e-8 * H)
        assert axial(rs, 1) == pytest.approx(abs(push) * n_12 + gravity, rel=1e-8, abs=1e-8 * H)
        assert axial(rs, 3) == pytest.approx(abs(push) * n_34 + gravity, rel=1e-8, abs=1e-8 * H)
        # The sway of node 2 along the push by virtual work: sum of n N L / (E A) with the unit push's forces n.
        members = [(n_beam, 0.0, WIDTH), (n_brace, 0.0, BRACE), (n_12, gravity, HEIGHT), (n_34, gravity, HEIGHT)]
        sway = sum(n * (abs(push) * n + g) * length for n, g, length in members) / (E * AREA)
        dx = rs["displacement_nodes"]["2"]["dx"]
        assert math.copysign(1.0, push) * dx == pytest.approx(sway, rel=1e-8)


def strength_check():
    """A generic check of every member's axial force: the unity checks grade what the combinations give."""
    return {"id": "N", "name": "Axial", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
            "spec": {"Generic": {"variables": [
                {"name": "N", "source": {"Quantity": {"MemberForce": {"component": "N"}}}},
                {"name": "A", "source": {"Quantity": {"Section": {"property": "Area"}}}},
                {"name": "fy", "source": {"Quantity": {"Material": {"property": "Fy"}}}}],
                "demand": "N", "capacity": "A * fy"}}}


# The braces, the push, and the members the message must name slack, by kind: both braces slack under the push
# leave the sway to the 1e-10 trace of their stiffness (first order: thousands of metres under a push of a few
# newtons; second order: no equilibrium at all).
MECHANISMS = [
    ("Tension", None, -H, "the tension-only member(s) 4 slack"),
    ("Tension", None, -1.0, "the tension-only member(s) 4 slack"),  # a push of 1 N with 100 kN of gravity
    ("Compression", None, H, "the compression-only member(s) 4 slack"),
    ("Tension", "Compression", -H, "the tension-only member(s) 4 and the compression-only member(s) 5 slack"),
    # A cable, solved as a catenary whatever the order, takes no compression either: pushed so that its chord
    # would shorten, it is slack as a tension-only brace is (not a bar the diagnosis lets take the push).
    ("Cable", None, -H, "the cable(s) 4 slack"),
    ("Cable", "Compression", -H, "the compression-only member(s) 5 and the cable(s) 4 slack"),
]


@pytest.mark.parametrize("order,method", [("Linear", "P_DELTA"), ("Nonlinear", "P_DELTA"),
                                          ("Nonlinear", "COROTATIONAL")])
@pytest.mark.parametrize("brace_13,brace_42,push,slack", MECHANISMS)
def test_a_portal_whose_braces_all_go_slack_is_named_a_mechanism(brace_13, brace_42, push, slack, order, method):
    doc = portal(brace_13, brace_42, push, order=order, method=method).document()
    doc["analysis"]["unity_checks"] = [strength_check()]
    out = run(doc)
    results = out["results"]
    texts = []
    # A solved set is kept with its error and not converged; a solve that found nothing fails with the same text
    # (a second-order solve: of a nonlinear analysis, or of any with a cable).
    for rs in sets_of(out):
        errors = rs["errors_and_warnings"]["errors"]
        assert [e["code"] for e in errors] == ["singular_model"], errors
        assert rs["solver_diagnostics"]["converged"] is False
        texts.append((rs["name"], errors[0]["message"]))
    for failure in results.get("load_case_failures", []) + results.get("solve_failures", []):
        assert order == "Nonlinear" or "Cable" in (brace_13, brace_42)
        texts.append((failure["name"], failure["error"]))
    assert sorted(name for name, _ in texts) == ["C", "L"]
    for name, text in texts:
        assert f"The structure has no unique equilibrium under '{name}': with {slack} (" in text
        assert ("a cable no compression)" in text) == ("cable" in slack)
        assert "node(s) 2, 3 as a mechanism" in text
        assert "That is a mechanism, not an answer — do not use the numbers." in text
    # No number of the combination is graded: the check lists it unsolved and is Indeterminate.
    ids = [c["id"] for c in doc["analysis"]["load_combinations"]]
    for check in results["unity_check_results"]:
        assert check["per_entity"] == [] and check["status"] == "Indeterminate"
        assert check["unsolved_combination_ids"] == ids and check["max_utilization"] == 0.0


def test_gravity_alone_on_slack_braces_is_no_mechanism():
    # Gravity shortens the columns and with them both tension-only braces, which go slack; the load does not
    # move the sway the braces hold, so the portal stands: no sway, no brace force, no error.
    out = run(portal("Tension", "Tension", 0.0))
    for rs in sets_of(out):
        assert rs["errors_and_warnings"]["errors"] == [] and rs["solver_diagnostics"]["converged"] is True
        assert axial(rs, 1) == pytest.approx(-P, rel=1e-8)
        assert rs["displacement_nodes"]["2"]["dx"] == pytest.approx(0.0, abs=1e-9)


# Cable braces that stand: the braces, the push, the gravity, the pretension of each brace, and the brace that
# holds. A cable whose chord the push stretches carries the push as a tension-only brace does.
CABLES_HOLDING = [
    ("Cable", "Cable", H, 0.0, None, 4),
    ("Cable", "Cable", -H, -P, None, 5),
    ("Cable", None, H, -P, None, 4),
    ("Cable", "Tension", -H, -P, None, 5),
    # A pretension of one brace of a determinate truss is a misfit it takes up by sway, not a force it keeps.
    ("Cable", None, H, 0.0, 10e3, 4),
]


@pytest.mark.parametrize("order,method", [("Linear", "P_DELTA"), ("Nonlinear", "COROTATIONAL")])
@pytest.mark.parametrize("brace_13,brace_42,push,gravity,pretension,holding", CABLES_HOLDING)
def test_a_cable_brace_that_takes_the_push_holds_the_portal_by_statics(brace_13, brace_42, push, gravity,
                                                                       pretension, holding, order, method):
    out = run(portal(brace_13, brace_42, push, gravity, order=order, method=method, pretension=pretension))
    sets = sets_of(out)
    assert len(sets) == 2
    # The unit push's forces in the holding brace's truss (joint equilibrium, as in HOLDING): the brace, the
    # beam, the column 1-2 and the column 3-4.
    n_brace, n_beam, n_12, n_34 = (1.0 / COS, -1.0, 0.0, -TAN) if holding == 4 else (1.0 / COS, 0.0, -TAN, 0.0)
    # The cables are solved on the deformed geometry, so gravity's lean adds its shear 2 P Δ / h to the push.
    # The sway Δ by virtual work: the first-order sway of the push and gravity, amplified by the lean
    # (Δ = Δ1 + (2 P Δ / h) f with f the sway of a unit push).
    members = [(n_beam, 0.0, WIDTH), (n_brace, 0.0, BRACE), (n_12, gravity, HEIGHT), (n_34, gravity, HEIGHT)]
    sway_1 = sum(n * (abs(push) * n + g) * length for n, g, length in members) / (E * AREA)
    unit_sway = sum(n * n * length for n, _, length in members) / (E * AREA)
    sway = sway_1 / (1.0 + 2.0 * gravity * unit_sway / HEIGHT)
    brace_force = (abs(push) - 2.0 * gravity * sway / HEIGHT) / COS
    for rs in sets:
        assert rs["errors_and_warnings"]["errors"] == [] and rs["solver_diagnostics"]["converged"] is True
        # The turn of the brace as the portal sways (Δ / L, some 1e-4) is what the closed form leaves out.
        assert axial(rs, holding) == pytest.approx(brace_force, rel=2e-4)
        if brace_42 is not None:
            assert axial(rs, 9 - holding) == pytest.approx(0.0, abs=1e-6 * H)


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
def test_sets_solved_beside_others_give_the_answers_they_give_alone(method):
    # Three combinations whose braces switch differently (the push one way,
    # the other way, then the first way again): solved in one call, where
    # the sets may share what does not depend on them, each gives bit for
    # bit what it gives solved alone.
    pushes = {1: H, 2: -H, 3: 0.5 * H}

    def build(ids):
        d = portal("Tension", "Tension", None, order="Nonlinear", method=method)
        d.combos.clear()
        for cid in ids:
            d.force(cid + 1, 2, pushes[cid], (1, 0, 0), name=f"push {cid}")
            d.combination(cid, f"C{cid}", [(1, 1.0), (cid + 1, 1.0)])
        return d

    def answers(out):
        sets = out["results"]["loadcombinations"]
        for rs in sets.values():
            rs["solver_diagnostics"].pop("solve_time_ms", None)
            assert rs["solver_diagnostics"]["converged"], rs["errors_and_warnings"]
        return sets

    together = answers(run(build([1, 2, 3])))
    for cid in (1, 2, 3):
        alone = answers(run(build([cid])))
        assert alone[f"C{cid}"] == together[f"C{cid}"], cid
    # The brace that holds differs: the one the push stretches.
    assert abs(axial(together["C1"], 4)) > 100.0 * abs(axial(together["C1"], 5))
    assert abs(axial(together["C2"], 5)) > 100.0 * abs(axial(together["C2"], 4))
