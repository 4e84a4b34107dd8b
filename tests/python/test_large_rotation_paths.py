"""Corotational runs along the whole path: large turns on coarse drawings, limits and snaps, slack cables.

Truth: the circular arc of a cantilever curled by a tip moment; Lee's frame, Williams' toggle and DaDeppo and
Schmidt's deep arch as an independent plane corotational solver (corotational_oracle.py) follows them,
divided finely and extrapolated to no division error (its error falls with the square of its pieces), whose
limit loads agree with the published ones (Lee's frame 18.56 EI/L^2, the toggle 33.88 lbf); the closed form
of two weightless cables meeting at a load.
"""

import functools
import math
import re

import pytest
from scipy.optimize import fsolve

import corotational_oracle as co
from test_second_order import EA_CABLE, cable_doc, case_set, converged_cleanly, second_order_frame
from zelk_test_support import E_STEEL, FIXED, FREE, Model, run

# A frame in the X-Y plane: its drawn nodes held out of the plane, every member the same section (its
# second moment the same about both axes, so that in-plane bending reads it whatever the member's axes).
IN_PLANE = {"Z": FIXED, "RX": FIXED, "RY": FIXED}


def plane_frame(points, members, supports, load_node, load, E_mod, area, inertia, bend_inertia=None, **options):
    """`members` (a, b, pieces) drawn as that many members each; `supports` node index -> "pin" or "clamp";
    `load` (Fx, Fy) at `load_node`. Returns the document and the node ids of `points`."""
    d = Model("plane frame", order="Nonlinear", tolerance=1e-6, nonlinear_method="COROTATIONAL", **options)
    d.material(1, E_mod, E_mod / 2.6, yield_stress=355e6)
    other = inertia if bend_inertia is None else bend_inertia
    d.section(1, area=area, i_y=other, i_z=inertia, j=2 * max(inertia, other))
    d.support(1, X=FIXED, Y=FIXED, RZ=FREE, **IN_PLANE)
    d.support(2)
    d.support(3, X=FREE, Y=FREE, RZ=FREE, **IN_PLANE)
    kind = {"pin": 1, "clamp": 2}
    ids = [d.node(x, y, 0, support=kind.get(supports.get(i), 3)) for i, (x, y) in enumerate(points)]
    for a, b, pieces in members:
        (xa, ya), (xb, yb) = points[a], points[b]
        previous = ids[a]
        for k in range(1, pieces + 1):
            nxt = ids[b] if k == pieces else d.node(xa + (xb - xa) * k / pieces, ya + (yb - ya) * k / pieces, 0,
                                                     support=3)
            d.member(previous, nxt)
            previous = nxt
    fx, fy = load
    if fx:
        d.force(1, ids[load_node], abs(fx), (math.copysign(1, fx), 0, 0), "P")
    if fy:
        d.force(1, ids[load_node], abs(fy), (0, math.copysign(1, fy), 0), "P")
    return d, ids


def oracle_frame(points, members, supports, load_node, load, ea, ei, pieces):
    """The same frame for the oracle, every member cut into `pieces` times its drawn count."""
    fixed = {i: (True, True, s == "clamp") for i, s in supports.items()}
    f = co.Frame(list(points), [], fixed, {load_node: (load[0], load[1], 0.0)})
    for a, b, n in members:
        co.chain(f, a, b, n * pieces, ea, ei)
    return f


def solved_corotationally(doc_and_ids, node):
    """Runs the frame, which must converge cleanly on its corotational path: its set and `node`'s displacement."""
    d, ids = doc_and_ids
    rs = case_set(run(d), "P")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    return rs, rs["displacement_nodes"][str(ids[node])]


def extrapolated(coarse, fine):
    """The value of no division error from two divisions, the second twice the first."""
    return fine + (fine - coarse) / 3.0


# --- Lee's frame: L = 1.2 m, A L^2 / I = 43200 (L 120, A 6, I 2 as published), the load 0.2 L from the
# corner on the beam, pinned at both ends; its limit 18.56 EI / L^2.
LEE_L, LEE_E, LEE_I = 1.2, 2.1e11, 2e-6
LEE_A = 43200 * LEE_I / LEE_L ** 2
LEE_UNIT = LEE_E * LEE_I / LEE_L ** 2
LEE_POINTS = [(0.0, 0.0), (0.0, LEE_L), (0.2 * LEE_L, LEE_L), (LEE_L, LEE_L)]
LEE_SUPPORTS = {0: "pin", 3: "pin"}


def lee_engine(per_leg, factor):
    return plane_frame(LEE_POINTS, [(0, 1, per_leg), (1, 2, 1), (2, 3, per_leg)], LEE_SUPPORTS, 2,
                       (0.0, -factor * LEE_UNIT), LEE_E, LEE_A, LEE_I)


def lee_oracle(pieces):
    """In the published numbers (L 120, E 720, A 6, I 2), whose load factor is the engine's times EI / L^2 of
    the published frame (0.1) and whose displacements are the engine's times 120 / L."""
    points = [(x * 120 / LEE_L, y * 120 / LEE_L) for x, y in LEE_POINTS]
    return oracle_frame(points, [(0, 1, 5), (1, 2, 1), (2, 3, 5)], LEE_SUPPORTS, 2, (0.0, -0.1), 720 * 6, 720 * 2,
                        pieces)


@functools.cache
def lee_limit():
    """In EI / L^2: 10 and 20 pieces a leg, extrapolated."""
    return extrapolated(*(co.limit_load(lee_oracle(p), arc=1.0, count=400) for p in (2, 4)))


@functools.cache
def lee_load_point(factor):
    """The load point's (dx, dy) at `factor` EI / L^2 (in metres): 20 and 40 pieces a leg, extrapolated."""
    at = [co.solve_at(lee_oracle(p), factor, steps=20)[[6, 7]] * LEE_L / 120 for p in (4, 8)]
    return extrapolated(*at)


# --- Williams' toggle: span 2 x 12.943 in, rise 0.386 in, E 10.3e6 psi, a bar 0.753 x 0.243 in bent about
# its thin side, clamped, the load at the apex; its limit 33.88 lbf. In metres and newtons.
INCH, LBF, PSI = 0.0254, 4.4482216152605, 6894.757293168
TG_HALF, TG_RISE, TG_E = 12.943 * INCH, 0.386 * INCH, 10.3e6 * PSI
TG_B, TG_T = 0.753 * INCH, 0.243 * INCH
TG_POINTS = [(0.0, 0.0), (TG_HALF, TG_RISE), (2 * TG_HALF, 0.0)]
TG_SUPPORTS = {0: "clamp", 2: "clamp"}


def toggle_engine(per_half, lbf):
    return plane_frame(TG_POINTS, [(0, 1, per_half), (1, 2, per_half)], TG_SUPPORTS, 1, (0.0, -lbf * LBF), TG_E,
                       TG_B * TG_T, TG_B * TG_T ** 3 / 12, bend_inertia=TG_B ** 3 * TG_T / 12)


def toggle_oracle(pieces):
    return oracle_frame(TG_POINTS, [(0, 1, 1), (1, 2, 1)], TG_SUPPORTS, 1, (0.0, -LBF), TG_E * TG_B * TG_T,
                        TG_E * TG_B * TG_T ** 3 / 12, pieces)


@functools.cache
def toggle_path(pieces):
    """The toggle cut into `pieces` a half and its path, past its limit to three times it."""
    frame = toggle_oracle(pieces)
    return frame, co.path(frame, 0.03 * INCH, 1500)


def toggle_limit():
    """In lbf: 8 and 16 pieces a half, extrapolated."""
    return extrapolated(*(co.limit_of(toggle_path(p)[1]) for p in (8, 16)))


def toggle_apex(lbf, beyond):
    """The apex's deflection (in) at `lbf`, past the snap where `beyond`: 8 and 16 pieces a half,
    extrapolated."""
    return extrapolated(*(-co.equilibrium_on(*toggle_path(p), lbf, beyond_limit=beyond)[0][4] / INCH
                          for p in (8, 16)))


def test_the_oracle_finds_the_published_limits():
    assert lee_limit() == pytest.approx(18.56, rel=1e-3)
    assert toggle_limit() == pytest.approx(33.88, rel=2e-3)


@pytest.mark.parametrize("share", [0.3, 0.9, 0.99])
def test_lees_frame_drawn_one_member_a_leg_lands_on_the_divided_answer(share):
    # Drawn one member a leg, its pieces cut until their bending and the
    # shortening of their chords no longer move the state: within 1 % of
    # the frame's answer below its limit, as drawn finely.
    _, tip = solved_corotationally(lee_engine(1, share * lee_limit()), 2)
    truth = lee_load_point(share * lee_limit())
    assert math.hypot(tip["dx"] - truth[0], tip["dy"] - truth[1]) < 0.01 * math.hypot(*truth)


LIMIT_BRACKET = re.compile(r"between λ = (\S+) and λ = (\S+), below the load applied")


@pytest.mark.parametrize("times", [1.2, 2.0, 3.0])
def test_lees_frame_past_its_limit_states_the_limit_of_its_corotational_path(times):
    # The P-Delta field, linear in the turns, puts the limit at 1.64 times
    # the frame's; the corotational path from rest finds it, reports its
    # last equilibrium there, and says the path past it was not followed
    # (it runs back through no load before the frame hangs on its pins).
    d, ids = lee_engine(1, times * lee_limit())
    rs = case_set(run(d), "P")
    diagnostics = rs["solver_diagnostics"]
    assert diagnostics["converged"] is False
    assert diagnostics["analysis_method"] == "COROTATIONAL"
    (error,) = rs["errors_and_warnings"]["errors"]
    assert error["code"] == "second_order_instability"
    assert "The corotational path past the limit was not followed" in error["message"]
    last, failed = (float(v) * times for v in LIMIT_BRACKET.search(error["message"]).groups())
    assert 0.98 < last <= failed < 1.02


@pytest.mark.parametrize("share", [0.3, 0.9, 0.99])
def test_the_toggle_drawn_one_member_a_half_lands_on_the_divided_answer(share):
    _, node = solved_corotationally(toggle_engine(1, share * toggle_limit()), 1)
    apex = -node["dy"] / INCH
    assert apex == pytest.approx(toggle_apex(share * toggle_limit(), False), rel=0.01)


@pytest.mark.parametrize("times", [1.1, 2.0, 3.0])
def test_the_toggle_past_its_limit_snaps_to_its_far_branch(times):
    # Past the limit the path turns back, and on past it to the stable
    # branch the toggle snaps to (apex 0.649 in at twice the limit): that
    # equilibrium, drawn one member a half, within 1 % of the far branch's,
    # with a warning that gives the limit it passed.
    rs, node = solved_corotationally(toggle_engine(1, times * toggle_limit()), 1)
    apex = -node["dy"] / INCH
    assert apex == pytest.approx(toggle_apex(times * toggle_limit(), True), rel=0.01)
    (snap,) = [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "second_order_snap_through"]
    last, failed = (float(v) * times
                    for v in re.search(r"at λ = (\S+) and none at λ = (\S+)\.", snap["message"]).groups())
    assert 0.98 < last <= failed < 1.02


# --- DaDeppo and Schmidt's deep arch: R 100, 215 degrees, hinged and clamped, 40 chords, EI 1e6, EA 1e8,
# the load at the crown.
ARCH_R, ARCH_E, ARCH_I, ARCH_A, ARCH_CHORDS = 100.0, 1e6, 1.0, 100.0, 40


def arch_points(n):
    half = math.radians(107.5)
    angles = [math.pi / 2 + half * (1 - 2 * k / n) for k in range(n + 1)]
    return [(ARCH_R * math.cos(a), ARCH_R * math.sin(a)) for a in angles]


def arch_engine(factor):
    n = ARCH_CHORDS
    return plane_frame(arch_points(n), [(k, k + 1, 1) for k in range(n)], {0: "pin", n: "clamp"}, n // 2,
                       (0.0, -factor * ARCH_E * ARCH_I / ARCH_R ** 2), ARCH_E, ARCH_A, ARCH_I)


@functools.cache
def arch_oracle(pieces):
    n = ARCH_CHORDS
    return oracle_frame(arch_points(n), [(k, k + 1, 1) for k in range(n)], {0: "pin", n: "clamp"}, n // 2,
                        (0.0, -ARCH_E * ARCH_I / ARCH_R ** 2), ARCH_E * ARCH_A, ARCH_E * ARCH_I, pieces)


@functools.cache
def arch_limit():
    """In EI / R^2: the chords whole and in 2 pieces, extrapolated."""
    return extrapolated(*(co.limit_load(arch_oracle(p), arc=2.0 * p, count=600) for p in (1, 2)))


@functools.cache
def arch_crown(factor):
    """The crown's (dx, dy) at `factor` EI / R^2: the chords whole and in 2 pieces, extrapolated (the crown
    is a node of the drawn arch, the oracle's nodes between come after)."""
    at = []
    for pieces in (1, 2):
        f = arch_oracle(pieces)
        u = co.solve_at(f, factor, steps=max(5, int(20 * factor / arch_limit())))
        at.append(u[[3 * (ARCH_CHORDS // 2), 3 * (ARCH_CHORDS // 2) + 1]])
    return extrapolated(*at)


@pytest.mark.parametrize("share", [0.2, 0.5, 0.9])
def test_the_deep_arch_follows_its_path_to_near_its_limit(share):
    # Its P-Delta substeps give way long before (the crown drops by most of
    # the radius): the corotational path is followed from rest all the same
    # and the crown lands within 1 % of the arch's (40 chords as drawn, the
    # oracle's chords in 2 and 4 pieces, extrapolated).
    _, crown = solved_corotationally(arch_engine(share * arch_limit()), ARCH_CHORDS // 2)
    truth = arch_crown(share * arch_limit())
    assert math.hypot(crown["dx"] - truth[0], crown["dy"] - truth[1]) < 0.01 * math.hypot(*truth)


def test_the_deep_arch_past_its_limit_says_where_it_gives_way():
    d, _ = arch_engine(1.5 * arch_limit())
    rs = case_set(run(d), "P")
    (error,) = rs["errors_and_warnings"]["errors"]
    assert error["code"] == "second_order_instability"
    last, failed = (float(v) * 1.5 for v in LIMIT_BRACKET.search(error["message"]).groups())
    assert 0.98 < last <= failed < 1.02


# --- tip moments on coarse drawings --------------------------------------------------------------------

@pytest.mark.parametrize("pieces", [1, 2, 3, 4])
@pytest.mark.parametrize("length,inertia,area", [(3.0, 8e-5, 5e-3), (10.0, 1e-6, 1e-3)])
def test_a_tip_moment_to_a_full_turn_curls_a_coarse_drawing_onto_its_arc(pieces, length, inertia, area):
    # M = theta EI / L bends the cantilever into an arc of radius L / theta;
    # drawn as one to four members its tip lands within 0.5 % of L of the
    # arc's end at every angle to a full turn (a slender member, EA L^2 / EI
    # = 1e5, failed at angles that depended on the drawing, the P-Delta
    # field kept: its tip 2 to 3 L off). Past a half circle the arc is
    # unstable out of its plane under the moment, which keeps its direction
    # (the independent 3D model of corotational_oracle.py has a real
    # negative eigenvalue there from 1.125 pi on, for both sections): said
    # from 1.5 pi on at the latest, the equilibrium on the arc kept.
    for eighths in range(1, 17):
        theta = eighths * math.pi / 8
        d = second_order_frame(nonlinear_method="COROTATIONAL")
        d.section(1, area=area, i_y=inertia, i_z=inertia)
        d.support(1)
        ids = d.chain((0, 0, 0), (length, 0, 0), pieces, start_support=1)
        d.moment(1, ids[-1], theta * E_STEEL * inertia / length, (0, 0, 1), "M")
        rs = case_set(run(d), "M")
        codes = [e["code"] for e in rs["errors_and_warnings"]["errors"]]
        if eighths <= 8:
            assert converged_cleanly(rs), (theta, rs["errors_and_warnings"])
        elif eighths >= 12 or codes:
            # (Just past the half circle the instability test may still pass it.)
            assert codes == ["second_order_instability"], (theta, rs["errors_and_warnings"])
        assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
        tip = rs["displacement_nodes"][str(ids[-1])]
        radius = length / theta
        miss = math.hypot(tip["dx"] - (radius * math.sin(theta) - length), tip["dy"] - radius * (1 - math.cos(theta)))
        assert miss < 0.005 * length, (theta, miss / length)


# --- a set's division its own ---------------------------------------------------------------------------

I_WEAK, I_STRONG, A_IPE, L_CANT = 6.04e-6, 8.356e-5, 5.381e-3, 3.0


def cantilever_combinations(factors, method):
    """A cantilever along X: load case 1 its axial critical load pi^2 EI / 4L^2 (347.74 kN), case 2 1 kN
    across it along Z (bending it about its weak axis); combination C{f} = f case 1 + case 2 each."""
    d = second_order_frame(nonlinear_method=method, solve_loadcases=False)
    d.section(1, area=A_IPE, i_y=I_WEAK, i_z=I_STRONG, j=2.01e-7)
    d.support(1)
    ids = d.chain((0, 0, 0), (L_CANT, 0, 0), 1, start_support=1)
    d.force(1, ids[-1], math.pi ** 2 * E_STEEL * I_WEAK / (4 * L_CANT ** 2), (-1, 0, 0), "axial")
    d.force(2, ids[-1], 1e3, (0, 0, 1), "lateral")
    for k, f in enumerate(factors, 1):
        d.combination(k, f"C{f}", [[1, f], [2, 1.0]])
    return d, ids[-1]


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
def test_a_combination_near_its_critical_load_reads_the_same_beside_any_other(method):
    # Members are divided for the largest axial force over the sets solved
    # together; near its critical load a combination's answer amplifies
    # what its pieces miss a hundred times over, and it read 5 % apart
    # beside a combination past that load (divided for it) as alone. Such a
    # set is solved on its own division.
    def solved(factors):
        d, tip = cantilever_combinations(factors, method)
        rs = run(d)["results"]["loadcombinations"]["C0.99"]
        return rs["displacement_nodes"][str(tip)]["dz"], rs["solver_diagnostics"]["converged"]

    alone = solved([0.99])
    assert alone[1]
    for others in ([0.99, 3.0], [0.99, 50.0], [3.0, 0.99]):
        beside = solved(others)
        assert beside[1] == alone[1]
        assert beside[0] == pytest.approx(alone[0], rel=1e-9), others


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("shown", [
    {"result_filter": ["node_displacements"]},
    {"result_filter": ["global_end_forces", "internal_force_series"]},
    {"result_filter": ["local_envelopes"], "include_member_deflected_shape": True},
    {"result_requests": [{"block": "local_end_forces", "members": [{"type": "Members", "ids": [1]}],
                          "components": ["fx", "my"], "end": "start"}]},
])
def test_a_combination_solved_on_its_own_division_shows_what_the_call_shows(method, shown):
    # Beside C3.0, C0.99 is solved again on a division of its own (as
    # above); that solve keeps of its member results what the call's filter
    # or requests show and nothing more: the call shows of it, block for
    # block and bit for bit, what a call with it alone shows.
    def shown_of(factors):
        d, _ = cantilever_combinations(factors, method)
        d.options.update(shown)
        results = run(d)["results"]
        rs = results["loadcombinations"]["C0.99"]
        rs["solver_diagnostics"].pop("solve_time_ms")
        requested = []
        for selection in results.get("selections", []):
            per_set = len(selection["values"]) // len(selection["result_sets"])
            k = selection["result_sets"].index("C0.99")
            requested.append(selection["values"][k * per_set:(k + 1) * per_set])
        return rs, requested

    beside, beside_requested = shown_of([0.99, 3.0])
    alone, alone_requested = shown_of([0.99])
    assert beside == alone
    assert beside_requested == alone_requested
    # What the call shows is there: a block the filter keeps, the values requested.
    record = beside["member_results"].get("1", {})
    filtered = set(shown.get("result_filter", [])) - {"node_displacements"}
    assert bool(filtered) == any(record.get(k) for k in record), record
    assert ("result_requests" in shown) == bool(beside_requested and beside_requested[0]), beside_requested


# --- slack cables -----------------------------------------------------------------------------------------

def slack_chain(count, rest_total, loads, drawn_sag=0.0):
    """Cables of one row from (0, 0) to (20, 0), `count` pieces each of rest_total / count, the inner nodes
    drawn `drawn_sag` below the chord; `loads`: inner node index -> downward force."""
    d = cable_doc()
    d.support(1)
    d.support(2, X=FREE, Y=FREE, Z=FREE)
    ids = [d.node(20.0 * k / count, 0.0 if k in (0, count) else -drawn_sag, 0, support=1 if k in (0, count) else 2)
           for k in range(count + 1)]
    for k in range(count):
        d.member(ids[k], ids[k + 1], "Cable", section=2, unstretched_length=rest_total / count)
    for k, p in loads.items():
        d.force(1, ids[k], p, (0, -1, 0), "P")
    return d, ids


def funicular(rest, loads, span=20.0):
    """The equilibrium of weightless elastic pieces of rest lengths `rest` between (0, 0) and (span, 0) under
    downward point loads at the inner nodes, by the horizontal force H and the vertical one at the start:
    the inner nodes' heights."""
    def ends(x):
        h, v0 = math.exp(x[0]), x[1]
        px = py = 0.0
        v = v0
        for k, r in enumerate(rest):
            if k:
                v += loads[k - 1]
            t = math.hypot(h, v)
            length = r * (1 + t / EA_CABLE)
            px, py = px + length * h / t, py + length * v / t
        return [px - span, py]

    x = fsolve(ends, [math.log(sum(loads)), -sum(loads) / 2], xtol=1e-12)
    h, v = math.exp(x[0]), x[1]
    heights, y = [], 0.0
    for k, r in enumerate(rest[:-1]):
        if k:
            v += loads[k - 1]
        t = math.hypot(h, v)
        y += r * (1 + t / EA_CABLE) * v / t
        heights.append(y)
    return heights


@pytest.mark.parametrize("count,loads", [(2, {1: 1e4}), (4, {2: 1e4}), (4, {1: 5e3, 2: 5e3, 3: 5e3})])
def test_slack_cables_drawn_straight_hang_in_their_loads_shape(count, loads):
    # Drawn straight, weightless, longer at rest than their span: nothing
    # holds the loaded node across the chord, and the solve found no descent
    # from there. Hung first on the polygon of their loads, each piece
    # stretched by its tension, they solve to the closed form, as drawn sagged.
    rest = 20.1 if count == 2 else 20.4
    truth = funicular([rest / count] * count, [loads.get(k, 0.0) for k in range(1, count)])
    for sag in (0.0, 1.0):
        d, ids = slack_chain(count, rest, loads, sag)
        rs = case_set(run(d), "P")
        assert converged_cleanly(rs), rs["errors_and_warnings"]
        got = [rs["displacement_nodes"][str(n)]["dy"] - (0.0 if k in (0, count) else sag)
               for k, n in enumerate(ids)][1:-1]
        assert got == pytest.approx(truth, rel=1e-8)


def test_slack_cables_the_solve_cannot_hang_are_named_with_the_remedy():
    # A bar from above holds the middle of three slack cables: no chain
    # hangs from the supports, and the failure names the cables and what to
    # draw instead.
    d, ids = slack_chain(3, 20.3, {1: 1e4, 2: 1e4})
    d.section(3)
    d.member(ids[1], d.node(20.0 / 3, 5.0, 0, support=1), section=3)
    (failure,) = run(d)["results"]["load_case_failures"]
    assert failure["error"].startswith(
        "LC 1 second-order error: Second-order: no equilibrium was found for cable member(s) 1, 2, 3, slack as drawn")
    assert failure["error"].endswith("Draw the cables near the shape they hang in, or give them a pretension that "
                                     "makes them taut.")

