"""Second-order results that balance, cable chains that converge, work that
is bounded, and mechanism flags that come from the stiffness: end to end,
against hand statics and closed forms.

Truth: the equilibrium of the shallow two-bar truss in the P-Delta field
(solved here in closed form), the statics of a pin-jointed braced bay on its
deformed geometry, the elastic catenary (Irvine's parametric solution, on
which every node of a chain of exact catenary elements lies), the circle of
a cantilever bent by a tip moment, and a cantilever's tip deflection
PL^3/3EI.
"""

import math
import re
import time

import numpy as np
import pytest

from test_linear_analysis import to_mm_kn
from test_second_order import E, case_set, converged_cleanly, elastica_tip, second_order_frame
from zelk_test_support import FREE, run, steel_frame

# --- trusses that balance -------------------------------------------------------------------------

A_BAR = 1e-3
EA_BAR = E * A_BAR


def two_bar_truss(ratio, method="P_DELTA"):
    """Bars from (-a, 0) and (a, 0) to the apex (0, h); P down at the apex,
    `ratio` of the P-Delta field's limit load. Returns the document, P and the
    apex drop of the P-Delta equilibrium."""
    a, h = 5.0, 0.5
    L0 = math.hypot(a, h)
    # The P-Delta bar: N = EA/L0 times the elongation along the straight
    # chord, and its string term N/L0 across it. Per bar, with the apex down
    # by w: P/2 = c1 w - c2 w^2; the limit is c1^2 / 4 c2 per bar.
    c1 = EA_BAR * h ** 2 / L0 ** 3
    c2 = EA_BAR * h * a ** 2 / L0 ** 5
    P = ratio * 2 * c1 ** 2 / (4 * c2)
    w = (c1 - math.sqrt(c1 ** 2 - 2 * c2 * P)) / (2 * c2)
    d = second_order_frame(nonlinear_method=method)
    d.section(1, area=A_BAR)
    d.support(1, RX=FREE, RY=FREE, RZ=FREE)
    d.support(2, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)  # the apex: held out of the plane
    left, right = d.node(-a, 0, 0, support=1), d.node(a, 0, 0, support=1)
    apex = d.node(0, h, 0, support=2)
    d.member(left, apex, "Truss")
    d.member(right, apex, "Truss")
    d.force(1, apex, P, (0, -1, 0), "P")
    return d, P, w, apex


def reaction_sum(rs, key):
    return sum(r["nodal_forces"][key] for r in rs["reaction_nodes"].values())


def test_shallow_two_bar_truss_at_half_its_limit_load_balances():
    d, P, w, apex = two_bar_truss(0.5)
    rs = case_set(run(d), "P")
    assert rs["solver_diagnostics"]["converged"], rs["errors_and_warnings"]
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}
    assert -rs["displacement_nodes"][str(apex)]["dy"] == pytest.approx(w, rel=1e-4)
    # The reactions carry the load to the solve's tolerance: vertically all
    # of it, horizontally the two thrusts cancel.
    assert reaction_sum(rs, "fy") == pytest.approx(P, rel=1e-6)
    assert reaction_sum(rs, "fx") == pytest.approx(0.0, abs=1e-6 * P)
    for node in ("1", "2"):
        assert rs["reaction_nodes"][node]["nodal_forces"]["fy"] == pytest.approx(P / 2, rel=1e-6)


def braced_bay(H, V):
    """A pin-jointed bay b x h: Truss columns and beam on pinned bases, two
    Tension diagonals; H along +X and V down at both top nodes."""
    b, h = 4.0, 3.0
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.section(1, area=A_BAR)
    d.support(1, RX=FREE, RY=FREE, RZ=FREE)
    d.support(2, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    n1, n2 = d.node(0, 0, 0, support=1), d.node(b, 0, 0, support=1)
    n3, n4 = d.node(0, h, 0, support=2), d.node(b, h, 0, support=2)
    for a_, b_ in ((n1, n3), (n2, n4), (n3, n4)):
        d.member(a_, b_, "Truss")
    d.member(n1, n4, "Tension")
    d.member(n2, n3, "Tension")
    d.force(1, n3, H, (1, 0, 0), "Sway")
    for n in (n3, n4):
        d.force(1, n, V, (0, -1, 0), "Sway")
    return d, (n1, n2, n3, n4), (b, h)


def test_tension_only_braced_bay_balances_its_lateral_load():
    H, V = 50e3, 200e3
    d, nodes, (b, h) = braced_bay(H, V)
    rs = case_set(run(d), "Sway")
    assert rs["solver_diagnostics"]["converged"], rs["errors_and_warnings"]
    assert not rs["errors_and_warnings"]["errors"]
    # Statics of the whole bay: the forces balance, and so do the moments
    # about the left base taken on the deformed geometry.
    assert reaction_sum(rs, "fx") == pytest.approx(-H, rel=1e-6)
    assert reaction_sum(rs, "fy") == pytest.approx(2 * V, rel=1e-6)
    pos = {}
    for n, (x, y) in zip(nodes, ((0, 0), (b, 0), (0, h), (b, h))):
        u = rs["displacement_nodes"][str(n)]
        pos[n] = (x + u["dx"], y + u["dy"])
    moment = -H * pos[nodes[2]][1] - V * (pos[nodes[2]][0] + pos[nodes[3]][0])
    for n in nodes[:2]:
        f = rs["reaction_nodes"][str(n)]["nodal_forces"]
        moment += pos[n][0] * f["fy"] - pos[n][1] * f["fx"]
    # The P-Delta field balances the deformed geometry up to the square of
    # the members' turns (here about 1e-6).
    assert moment == pytest.approx(0.0, abs=1e-5 * (H * h + V * b))
    # The diagonal stretched by the sway carries the shear; the other is slack.
    members = rs["member_results"]
    assert members["4"]["local_end_forces"]["fx"] > 0.9 * H * math.hypot(b, h) / b
    assert members["5"]["local_end_forces"]["fx"] == 0.0


# --- a chain of cables under its own weight --------------------------------------------------------

RHO, G_ACC = 7850.0, 9.81
A_CABLE = 2e-4
EA_CABLE = E * A_CABLE


def elastic_catenary(span, rise, rest):
    """The elastic catenary of unstretched length `rest` from a support at
    the origin to one `span` along and `rise` up (Irvine): the horizontal
    tension H, the vertical reaction V at the first support and the shape
    (x, y) at the unstretched coordinate s, solved for the end conditions by
    Newton's method here."""
    q = RHO * A_CABLE * G_ACC

    def shape(H, V, s):
        x = H * s / EA_CABLE + H / q * (math.asinh(V / H) - math.asinh((V - q * s) / H))
        # Up positive: from a support that carries V the chain goes down.
        y = -(V * s - q * s * s / 2) / EA_CABLE - H / q * (math.hypot(1, V / H) - math.hypot(1, (V - q * s) / H))
        return x, y

    def miss(p):
        x, y = shape(p[0], p[1], rest)
        return np.array([x - span, y - rise])

    # Start from the parabola of the inextensible sag; damped steps keep H
    # positive.
    chord = math.hypot(span, rise)
    sag = max(math.sqrt(3 * chord * abs(rest - chord) / 8), 0.01 * chord)
    H0 = q * span ** 2 / (8 * sag)
    p = np.array([H0, q * rest / 2 + H0 * rise / span])
    for _ in range(200):
        r = miss(p)
        if np.linalg.norm(r) < 1e-13 * span:
            break
        jac = np.column_stack([(miss(p + h) - miss(p - h)) / (2 * np.linalg.norm(h))
                               for h in (np.array([1e-7 * p[0], 0]), np.array([0, 1e-7 * p[0]]))])
        step = np.linalg.solve(jac, r)
        t = 1.0
        while p[0] - t * step[0] <= 0 or np.linalg.norm(miss(p - t * step)) >= np.linalg.norm(r):
            t /= 2
            if t < 1e-12:
                break
        p = p - t * step
    H, V = p
    return H, V, lambda s: shape(H, V, s)


@pytest.mark.parametrize("pieces,rise,rest", [(8, 0.0, 21.0), (8, 5.0, 21.0), (6, 5.0, 21.0), (8, 0.0, 25.0),
                                               (8, 0.0, 60.0), (8, 5.0, 25.0)])
def test_chain_of_cables_under_its_own_weight_converges_at_the_default_settings(pieces, rise, rest):
    # Drawn straight from support to support, longer than its chord (a
    # quarter longer and three times as long among them): the chain drops
    # into its catenary under its weight alone.
    span = 20.0
    d = second_order_frame(enable_self_weight=True, self_weight_load_case_id=1, gravity_direction=[0, -1, 0],
                           gravity_factor=-9.81)
    d.section(2, area=A_CABLE, i_y=1e-9, i_z=1e-9, j=1e-9)
    d.support(1)
    d.support(2, X=FREE, Y=FREE, Z=FREE)  # the inner nodes: rotations held, nothing else
    ids = [d.node(0, 0, 0, support=1)]
    for k in range(1, pieces + 1):
        ids.append(d.node(span * k / pieces, rise * k / pieces, 0, support=1 if k == pieces else 2))
        d.member(ids[-2], ids[-1], "Cable", section=2, unstretched_length=rest / pieces)
    d.case(1, "Dead")
    out = run(d)
    assert not out["results"].get("load_case_failures"), out["results"]["load_case_failures"]
    rs = case_set(out, "Dead")
    assert rs["solver_diagnostics"]["converged"], rs["errors_and_warnings"]
    assert not rs["errors_and_warnings"]["errors"]

    # Every node of a chain of exact catenary elements lies on the one
    # catenary of the whole chain.
    H, V, shape = elastic_catenary(span, rise, rest)
    for k, n in enumerate(ids):
        x, y = shape(rest * k / pieces)
        u = rs["displacement_nodes"][str(n)]
        assert span * k / pieces + u["dx"] == pytest.approx(x, abs=1e-6 * span)
        assert rise * k / pieces + u["dy"] == pytest.approx(y, abs=1e-6 * span)
    first = rs["reaction_nodes"]["1"]["nodal_forces"]
    last = rs["reaction_nodes"][str(ids[-1])]["nodal_forces"]
    assert first["fx"] == pytest.approx(-H, rel=1e-5)
    assert first["fy"] == pytest.approx(V, rel=1e-5)
    assert first["fy"] + last["fy"] == pytest.approx(RHO * A_CABLE * G_ACC * rest, rel=1e-6)


def slack_chain(max_iterations=None, hanger=False):
    """Eight cables drawn straight, a quarter longer than their chord. With
    `hanger`, a bar 1 m long hangs from the middle node: the chains then end
    there, and that node starts in line with the supports, 6.6 m above where
    it hangs."""
    span, rest, pieces = 20.0, 25.0, 8
    d = second_order_frame(enable_self_weight=True, self_weight_load_case_id=1, gravity_direction=[0, -1, 0],
                           gravity_factor=-9.81)
    if max_iterations is not None:
        d.options["max_iterations"] = max_iterations
    d.section(2, area=A_CABLE, i_y=1e-9, i_z=1e-9, j=1e-9)
    d.support(1)
    d.support(2, X=FREE, Y=FREE, Z=FREE)
    ids = [d.node(0, 0, 0, support=1)]
    for k in range(1, pieces + 1):
        ids.append(d.node(span * k / pieces, 0, 0, support=1 if k == pieces else 2))
        d.member(ids[-2], ids[-1], "Cable", section=2, unstretched_length=rest / pieces)
    if hanger:
        d.member(ids[pieces // 2], d.node(span / 2, -1.0, 0, support=2), "Truss", section=2)
    d.case(1, "Dead")
    return d


def test_a_failure_names_the_limit_it_reached():
    # Five directions per pass do not take the hanger's node down. The
    # failure names the slack cables and what to draw instead, and the limit
    # the steps reached.
    out = run(slack_chain(5, hanger=True))
    (failure,) = out["results"]["load_case_failures"]
    assert failure["error"].startswith("LC 1 second-order error: Second-order: no equilibrium was found for cable "
                                       "member(s) 1, 2, 3, 4, 5, 6, 7, 8, slack as drawn"), failure["error"]
    assert re.search(r"\(step \d+/20480 did not converge within max_iterations = 5 Newton iterations, and the substeps "
                     r"are at their finest \(1024 × 20: no further refinement\)\)\. Draw the cables near the shape they "
                     r"hang in, or give them a pretension that makes them taut\.$", failure["error"]), failure["error"]


def test_a_chain_given_all_the_iterations_it_asks_for_converges_in_bounded_work():
    # No practical limit on the directions per pass: each pass runs as long
    # as its residual keeps halving, which here is until it converges.
    start = time.monotonic()
    out = run(slack_chain(4294967295, hanger=True))
    assert time.monotonic() - start < 30.0
    rs = case_set(out, "Dead")
    assert rs["solver_diagnostics"]["converged"], rs["errors_and_warnings"]
    (first, last) = [rs["reaction_nodes"][n]["nodal_forces"] for n in ("1", "9")]
    # The supports carry the chain and the bar.
    assert first["fy"] + last["fy"] == pytest.approx(RHO * A_CABLE * G_ACC * (25.0 + 1.0), rel=1e-6)
    assert first["fx"] + last["fx"] == pytest.approx(0.0, abs=1e-6 * first["fy"])


# --- bounded work ---------------------------------------------------------------------------------

def test_huge_max_iterations_on_a_cantilever_bent_far_returns_within_seconds_on_the_elastica():
    # One element whose axis is a million times stiffer than its bending
    # over its length (a closed form's inextensible axis) under a tip load
    # that bends it far: every equal load step of the corotational
    # correction stretches the chord a little along the straight step and
    # meets an axial force that outweighs the load (each ran max_iterations
    # per step once, and no attempt reached an equilibrium). The path is
    # then followed with steps of its own size from the secant of the last
    # two equilibria, in bounded work whatever max_iterations says, and the
    # member, divided as far as its pieces turn, lands on the elastica.
    L, I, k = 4.0, 8e-5, 5.0
    d = second_order_frame(nonlinear_method="COROTATIONAL", max_iterations=4294967295)
    d.section(1, area=10.0)
    d.support(1)
    ids = d.chain((0, 0, 0), (L, 0, 0), 1, start_support=1)
    d.force(1, ids[-1], k * E * I / L ** 2, (0, -1, 0), "P")
    start = time.monotonic()
    rs = case_set(run(d), "P")
    assert time.monotonic() - start < 10.0
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    deflection, shortening = elastica_tip(k, I / (10.0 * L ** 2))
    tip = rs["displacement_nodes"][str(ids[-1])]
    assert -tip["dy"] / L == pytest.approx(deflection, rel=3e-3)
    assert math.hypot(-tip["dy"] / L - deflection, -tip["dx"] / L - shortening) < 3e-3 * deflection


def test_huge_max_iterations_on_a_cantilever_that_does_not_converge_returns_within_seconds():
    # One element whose axis is 1e10 times stiffer than its bending over
    # its length under a tip load that bends it far: every load step of the
    # corotational correction stretches the chord a little along the
    # straight step and meets an axial force that outweighs the load beyond
    # what the differences of the forces resolve, and no attempt reaches an
    # equilibrium (each ran max_iterations per step before), nor does the
    # path followed on from there with steps of its own. The set keeps the
    # P-Delta field, which says nothing at such turns, as an error. (A
    # million times stiffer, 10 m^2, converges: test_corotational_member.py.)
    L, I = 4.0, 8e-5
    d = second_order_frame(nonlinear_method="COROTATIONAL", max_iterations=4294967295)
    d.section(1, area=1e5)
    d.support(1)
    ids = d.chain((0, 0, 0), (L, 0, 0), 1, start_support=1)
    d.force(1, ids[-1], 5 * E * I / L ** 2, (0, -1, 0), "P")
    start = time.monotonic()
    rs = case_set(run(d), "P")
    assert time.monotonic() - start < 10.0
    assert rs["solver_diagnostics"]["converged"] is False
    assert rs["solver_diagnostics"]["analysis_method"] == "P_DELTA"
    (warning,) = [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "corotational_not_used"]
    assert warning["message"].startswith("The corotational correction did not converge (its load steps along the "
                                         "path, shortened to 1/5120 of the load, found no equilibrium past the last")
    (error,) = rs["errors_and_warnings"]["errors"]
    assert error["code"] == "second_order_not_converged"
    assert error["message"].startswith("Second-order analysis: the corotational solve did not converge (")
    # The P-Delta field is linear here: the tip turns by P L^2 / 2 EI.
    assert "whose nodes turn by up to 2.500 rad" in error["message"]


def overloaded_frame():
    """A steel frame of two bays along X, one along Z and two storeys (HEB 400 columns, IPE 400 beams, fixed
    bases) whose loads are a thousand times too large, as a kN/N slip makes them: dead and live loads on
    the beams, wind along X and along Z at the nodes, and four combinations of them."""
    d = second_order_frame()
    d.section(1, area=1.978e-2, i_y=5.768e-4, i_z=1.082e-4, j=3.557e-6)
    d.section(2, area=8.446e-3, i_y=1.318e-5, i_z=2.313e-4, j=5.108e-7)
    d.support(1)
    grid = {(i, j, k): d.node(6.0 * i, 3.5 * k, 6.0 * j, support=1 if k == 0 else None)
            for k in range(3) for j in range(2) for i in range(3)}
    for k in range(1, 3):
        for (i, j, _), node in [(key, n) for key, n in grid.items() if key[2] == k]:
            d.member(grid[i, j, k - 1], node)
            for (di, dj) in ((1, 0), (0, 1)):
                if (i + di, j + dj, k) in grid:
                    beam = d.member(node, grid[i + di, j + dj, k], section=2)
                    d.line_load(1, beam, 15e6, (0, -1, 0), "Dead")
                    d.line_load(2, beam, 9e6, (0, -1, 0), "Live")
            d.force(3, node, 3e6, (1, 0, 0), "Wind X")
            d.force(4, node, 3e6, (0, 0, 1), "Wind Z")
    d.combination(1, "ULS gravity", [(1, 1.35), (2, 1.5)])
    d.combination(2, "ULS wind X", [(1, 1.35), (2, 1.05), (3, 1.5)])
    d.combination(3, "ULS wind Z", [(1, 1.35), (2, 1.05), (4, 1.5)])
    d.combination(4, "SLS", [(1, 1.0), (2, 1.0), (3, 0.6)])
    return d


def test_every_set_under_loads_a_thousand_times_too_large_converges_or_says_why():
    # Gravity a thousand times over lies past the frame's limit: told. The
    # winds alone have P-Delta equilibria, the frame leaning over by metres
    # with its nodes turned by up to a radian; the corotational correction
    # finds the large-rotation equilibrium of each on its path (before the
    # path was followed past failed equal steps, one was reported not
    # converged, its P-Delta field kept); an unstable one is told.
    results = run(overloaded_frame())["results"]
    sets = {**results["loadcases"], **results["loadcombinations"]}
    assert len(sets) == 8 and not results.get("load_case_failures") and not results.get("solve_failures")
    for name, rs in sets.items():
        errors = [e["code"] for e in rs["errors_and_warnings"]["errors"]]
        assert rs["solver_diagnostics"]["converged"] != bool(errors), (name, errors)
    for name in ("Dead", "Live", "ULS gravity"):
        assert [e["code"] for e in sets[name]["errors_and_warnings"]["errors"]] == ["second_order_instability"]
    winds = [sets[name] for name in ("Wind X", "Wind Z")]
    for rs in winds:
        if rs["solver_diagnostics"]["converged"]:
            assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
            continue
        (error,) = rs["errors_and_warnings"]["errors"]
        if error["code"] == "second_order_instability":
            assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
            continue
        assert error["code"] == "second_order_not_converged"
        assert error["message"].startswith("Second-order analysis: the corotational solve did not converge")
        assert rs["solver_diagnostics"]["analysis_method"] == "P_DELTA"


# --- mechanism flags from the stiffness -------------------------------------------------------------

@pytest.mark.parametrize("turns", [1.0, 1.5, 2.0])
def test_tip_moment_cantilever_curls_into_its_circle_without_a_mechanism_flag(turns):
    L, I, pieces = 4.0, 8e-5, 40
    theta = turns * math.pi
    M = theta * E * I / L
    R = L / theta
    d = second_order_frame(nonlinear_method="COROTATIONAL")
    d.support(1)
    ids = d.chain((0, 0, 0), (L, 0, 0), pieces, start_support=1)
    d.moment(1, ids[-1], M, (0, 0, 1), "M")
    rs = case_set(run(d), "M")
    codes = [e["code"] for e in rs["errors_and_warnings"]["errors"]]
    assert "singular_model" not in codes
    # Past a half circle the curl is unstable out of its plane under the end moment, which keeps its
    # direction (test_corotational_member.py checks that against an independent model): said, the
    # equilibrium kept.
    assert codes == ([] if turns < 1.5 else ["second_order_instability"]), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    tip = rs["displacement_nodes"][str(ids[-1])]
    assert tip["rz"] == pytest.approx(theta, rel=1e-6)
    # Straight elements keep their chords at their length, where the arc's
    # chords are shorter by (theta / pieces)^2 / 24: the polygon of the
    # nodes misses the circle by that much (and closes again at 2 pi).
    assert math.hypot(tip["dx"] - (R * math.sin(theta) - L), tip["dy"] - R * (1 - math.cos(theta))) < 1e-3 * L


def cantilever_linear(e_mod, load):
    d = second_order_frame(order="Linear")
    d.support(1)
    ids = d.chain((0, 0, 0), (2.0, 0, 0), 2, start_support=1)
    d.force(1, ids[-1], load, (0, -1, 0), "Tip")
    doc = d.document()
    doc["model"]["materials"][0]["e_mod"] = e_mod
    doc["model"]["materials"][0]["g_mod"] = e_mod / 2.6
    return doc, ids[-1]


def test_a_very_soft_sound_model_is_flagged_and_diagnosed():
    # 1 kPa steel: the tip goes 1e8 x further than a steel one, far beyond
    # the model: no answer (singular_model, not converged), and the
    # stiffness is sound, which the warning beside the error says.
    e_soft = 1e3
    doc, tip = cantilever_linear(e_soft, 1e4)
    rs = case_set(run(doc), "Tip")
    assert [e["code"] for e in rs["errors_and_warnings"]["errors"]] == ["singular_model"]
    assert rs["solver_diagnostics"]["converged"] is False
    assert [w["code"] for w in rs["errors_and_warnings"]["warnings"]] == ["displacement_beyond_model"]
    assert -rs["displacement_nodes"][str(tip)]["dy"] == pytest.approx(1e4 * 2.0 ** 3 / (3 * e_soft * 8e-5),
                                                                        rel=1e-6)


def in_mm_with_sections_in_metres(d, slip=True):
    """The document of `d` turned to mm, kN and MPa, its sections left in metres unless `slip` is off: EI then
    1e12 times too small."""
    doc = to_mm_kn(d.document())
    for section in doc["model"]["sections"] if slip else ():
        section["area"] /= 1e6
        for k in ("i_y", "i_z", "j"):
            section[k] /= 1e12
    return doc


def test_sections_in_metres_in_a_model_in_millimetres_are_warned_of():
    # A beam between two pins drawn as one member, its model turned to mm,
    # kN and MPa but its section left in metres: EI is 1e12 times too small.
    # Its joints do not move, but its ends turn by q L^3 / (24 EI), far more
    # than a radian: a warning, no error.
    L, q = 6.0, 1.0e4
    d = second_order_frame(order="Linear")
    d.support(1, RY=FREE, RZ=FREE)
    d.support(2, X=FREE, RY=FREE, RZ=FREE)
    d.chain((0, 0, 0), (L, 0, 0), 1, start_support=1, end_support=2)
    d.line_load(1, 1, q, (0, -1, 0), "Q")
    rs = case_set(run(in_mm_with_sections_in_metres(d)), "Q")
    assert rs["errors_and_warnings"]["errors"] == []
    assert all(abs(n[c]) < 1e-6 for n in rs["displacement_nodes"].values() for c in ("dx", "dy", "dz"))
    (warning,) = rs["errors_and_warnings"]["warnings"]
    assert warning["code"] == "displacement_beyond_model"
    # EI in N mm^2 of the slip: E in MPa (N/mm^2) times I taken as mm^4.
    theta = (q / 1e3) * (L * 1e3) ** 3 / (24 * (E / 1e6) * 8e-5)
    turn = float(warning["message"].split("turns by ")[1].split(" rad")[0])
    assert turn == pytest.approx(theta, rel=1e-3)


@pytest.mark.parametrize("ends, slip", [("fixed", True), ("released", True), ("fixed", False)])
def test_a_beam_whose_joints_stay_put_is_judged_by_its_own_bending(ends, slip):
    # A beam between two fixed joints: no node moves or turns, so with the
    # slip only the beam's own bending tells it. Its loads alone, its ends
    # held, bend it by q L^4 / (384 EI), in a load case and in a combination
    # (times its factor); its end moments released, the joints still stay
    # and the held-ends figure (a fifth of what it bends) is still past its
    # span. Without the slip it bends by 2 mm: no such warning.
    L, q = 6.0, 1.0e4
    d = second_order_frame(order="Linear")
    d.support(1)
    d.chain((0, 0, 0), (L, 0, 0), 1, start_support=1, end_support=1)
    if ends == "released":
        d.hinges.append({"id": 1, "hinge_type": "pinned", "rotational_release_mz": 0.0})
        d.members[0].update(start_hinge=1, end_hinge=1)
    d.line_load(1, 1, q, (0, -1, 0), "Q")
    d.combination(1, "ULS", [(1, 1.35)])
    out = run(in_mm_with_sections_in_metres(d, slip))
    for rs, factor in ((case_set(out, "Q"), 1.0), (out["results"]["loadcombinations"]["ULS"], 1.35)):
        assert rs["errors_and_warnings"]["errors"] == []
        assert rs["solver_diagnostics"]["converged"]
        assert all(abs(v) < 1e-9 for n in rs["displacement_nodes"].values() for v in n.values())
        # Every node is held: the model also says so (fully_restrained_model).
        beyond = [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "displacement_beyond_model"]
        if not slip:
            assert beyond == []
            continue
        (warning,) = beyond
        held = factor * (q / 1e3) * (L * 1e3) ** 4 / (384 * (E / 1e6) * 8e-5)
        message = warning["message"]
        assert message.startswith("Under '%s' the loads on member 1 alone, its ends held, bend it by "
                                  % ("Q" if factor == 1.0 else "ULS")), message
        assert float(message.split("bend it by ")[1].split(" mm")[0]) == pytest.approx(held, rel=1e-3)
        assert ", more than its span of 6.000e3 mm. The stiffness is sound" in message


def test_a_real_mechanism_is_still_flagged():
    # A beam on two pins, twisted: nothing holds the twist.
    d = second_order_frame(order="Linear")
    d.support(1, RX=FREE, RY=FREE, RZ=FREE)
    ids = d.chain((0, 0, 0), (4.0, 0, 0), 2, start_support=1, end_support=1)
    d.moment(1, ids[1], 1e3, (1, 0, 0), "Twist")
    rs = case_set(run(d), "Twist")
    assert [e["code"] for e in rs["errors_and_warnings"]["errors"]] == ["singular_model"]
    assert rs["solver_diagnostics"]["converged"] is False


# --- a node nothing turns -------------------------------------------------------------------------


@pytest.mark.parametrize(("order", "method"), [("Linear", "P_DELTA"), ("Nonlinear", "P_DELTA"),
                                               ("Nonlinear", "COROTATIONAL")])
def test_a_moment_on_a_node_nothing_turns_is_named_a_mechanism_in_every_order(order, method):
    """A 10 m beam clamped at its start, hinged (mz released) at its end onto a roller that does not hold
    the turn, under an axial push and a moment at its end: statics has no answer (no restraint can take the
    moment about Z). Every order says so, and names what nothing holds: the first-order set with the
    singular_model error, a second-order solve by the same finding, not by how its iterations ended."""
    m = steel_frame(order=order, nonlinear_method=method, pdelta_formulation="SIMPLIFIED")
    m.support(1)
    m.support(2, X=FREE, RZ=FREE)
    m.hinges.append({"id": 1, "hinge_type": "Hinge", "rotational_release_mz": 0.0})
    m.member(m.node(0, 0, 0, support=1), m.node(10, 0, 0, support=2), end_hinge=1)
    m.force(1, 2, 8.3e4, [-1, 0, 0])
    m.point_moment(1, 1, 1.0, 1e4, [0, 0, 1])
    results = run(m)["results"]
    if order == "Linear":
        errors = results["loadcases"]["LC1"]["errors_and_warnings"]["errors"]
        assert [e["code"] for e in errors] == ["singular_model"]
        text = errors[0]["message"]
    else:
        assert "LC1" not in results.get("loadcases", {})
        [failure] = results["load_case_failures"]
        text = failure["error"]
        assert "the regularisation had to hold RZ at node 2" in text
    assert "The structure has no unique equilibrium under 'LC1': " in text
