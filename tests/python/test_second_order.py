"""Second-order analysis end to end, against independent truth.

Truth: the exact beam-column solutions (a cantilever column under axial and
lateral load, a pinned beam-column under a uniform load), the stability
functions of a sway frame, the elastica of a cantilever bent by a tip moment,
the elastic catenary, and small equilibrium solvers written here for cable
structures. Columns get a very large area where the closed form assumes an
axis that does not shorten.
"""

import copy
import math
import re

import numpy as np
import pytest
from scipy.integrate import solve_ivp
from scipy.optimize import brentq

import frame_oracle as fo
from test_linear_analysis import to_mm_kn, without_timings
from zelk_test_support import E_STEEL, FIXED, FREE, G_STEEL, fails_with, run, steel_frame

E, G = E_STEEL, G_STEEL


def second_order_frame(**options):
    """The steel frame of the second-order tests: solved to second order at a tight tolerance unless the
    options say otherwise."""
    return steel_frame("second order", **{"order": "Nonlinear", "tolerance": 1e-6, **options})


def case_set(out, name):
    return out["results"]["loadcases"][name]


def converged_cleanly(rs):
    return rs["solver_diagnostics"]["converged"] and not rs["errors_and_warnings"]["errors"]


# --- cantilever column: exact beam-column solution ------------------------------------------------

L_COL, I_COL = 4.0, 8e-5
PCR_CANTILEVER = math.pi ** 2 * E * I_COL / (4 * L_COL ** 2)


def cantilever_column(pieces, P, H, **options):
    """A column along +Y fixed at its base; P down and H along X at its top."""
    d = second_order_frame(**options)
    d.section(1, area=10.0)  # the closed form's axis does not shorten
    d.support(1)
    ids = d.chain((0, 0, 0), (0, L_COL, 0), pieces, start_support=1)
    d.force(1, ids[-1], P, (0, -1, 0), "PH")
    d.force(1, ids[-1], H, (1, 0, 0), "PH")
    return d, ids[-1]


def exact_cantilever(P, H):
    """Tip drift and base moment of the exact beam-column solution, u = L sqrt(P/EI)."""
    u = L_COL * math.sqrt(P / (E * I_COL))
    drift = H * L_COL ** 3 / (3 * E * I_COL) * 3 * (math.tan(u) - u) / u ** 3
    return drift, H * L_COL + P * drift


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("ratio", [0.1, 0.4, 0.7])
def test_cantilever_column_converges_to_the_exact_beam_column_solution(ratio, method):
    # P-Delta is linear in H: a lateral load of the size of P keeps the
    # convergence tolerance, relative to the whole load, off the drift. The
    # corotational solve follows large displacements, so its drift stays
    # small against the column for the small-displacement closed form.
    P = ratio * PCR_CANTILEVER
    H = P / 2 if method == "P_DELTA" else 2000.0
    drift, base_moment = exact_cantilever(P, H)
    errors = []
    for pieces in (1, 2, 4, 8):
        d, tip = cantilever_column(pieces, P, H, nonlinear_method=method)
        rs = case_set(run(d), "PH")
        assert converged_cleanly(rs), rs["errors_and_warnings"]
        assert rs["solver_diagnostics"]["analysis_method"] == method
        got_drift = rs["displacement_nodes"][str(tip)]["dx"]
        got_moment = abs(rs["reaction_nodes"]["1"]["nodal_forces"]["mz"])
        errors.append(max(abs(got_drift / drift - 1), abs(got_moment / base_moment - 1)))
    # One member per column is already within about 1 % at 0.7 Pcr (the
    # analysis divides it as its axial force needs, as finely as two drawn
    # members may be); four and eight are exact to what the convergence
    # tolerance leaves. Where the one member is divided as the two are, both
    # solve the same analysis model and differ by rounding only.
    assert errors[0] < 2e-2
    assert errors[1] <= errors[0] + 1e-12
    assert max(errors[2], errors[3]) < 1e-4


@pytest.mark.parametrize("ratio", [0.1, 0.7])
def test_corotational_correction_of_small_rotations_starts_from_the_newton_state(ratio):
    # Node rotations of a few milliradians: the corotational state lies next
    # to the P-Delta one, and the correction goes there at the full load in a
    # few iterations instead of applying the load again from zero in ten
    # steps; the drift is the exact one all the same.
    P, H = ratio * PCR_CANTILEVER, 2000.0
    drift, base_moment = exact_cantilever(P, H)
    iterations = {}
    for method in ("P_DELTA", "COROTATIONAL"):
        d, tip = cantilever_column(8, P, H, nonlinear_method=method)
        rs = case_set(run(d), "PH")
        assert converged_cleanly(rs), rs["errors_and_warnings"]
        assert rs["solver_diagnostics"]["analysis_method"] == method
        iterations[method] = rs["solver_diagnostics"]["iterations"]
        assert rs["displacement_nodes"][str(tip)]["dx"] == pytest.approx(drift, rel=1e-4)
        assert abs(rs["reaction_nodes"]["1"]["nodal_forces"]["mz"]) == pytest.approx(base_moment, rel=1e-4)
    assert iterations["COROTATIONAL"] - iterations["P_DELTA"] <= 4, iterations


@pytest.mark.parametrize("ratio", [0.1, 0.3, 0.7])
def test_simplified_corotational_column_from_its_first_order_state_is_the_exact_one(ratio):
    # Under the simplified formulation the corotational solve starts from the
    # first-order state where its answer lies within half that state's
    # displacement (0.1 and 0.3 Pcr: amplification 1.11 and 1.43); at 0.7 Pcr
    # (3.3) it gives that start up and the P-Delta pass runs first. Either way
    # the drift and the base moment are the exact beam-column ones, to what 32
    # straight pieces leave.
    P, H = ratio * PCR_CANTILEVER, 2000.0
    drift, base_moment = exact_cantilever(P, H)
    d, tip = cantilever_column(32, P, H, nonlinear_method="COROTATIONAL", pdelta_formulation="simplified")
    rs = case_set(run(d), "PH")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    assert rs["displacement_nodes"][str(tip)]["dx"] == pytest.approx(drift, rel=1e-3)
    assert abs(rs["reaction_nodes"]["1"]["nodal_forces"]["mz"]) == pytest.approx(base_moment, rel=1e-3)


@pytest.mark.parametrize("ratio", [1.2, 2.0, 1000.0])
def test_a_simplified_corotational_frame_past_its_critical_load_takes_no_answer_from_its_first_order_state(ratio):
    # The first-order state of a load past the critical one carries axial
    # forces past it: its tangent is indefinite, the start from there is given
    # up, and the P-Delta pass finds the structure unstable, as without it.
    d, top = portal(1, ratio * PCR_SWAY, 1e4, beam="Normal", nonlinear_method="COROTATIONAL",
                    pdelta_formulation="simplified")
    rs = case_set(run(d), "Sway")
    assert not rs["solver_diagnostics"]["converged"]
    assert [e["code"] for e in rs["errors_and_warnings"]["errors"]] == ["second_order_instability"]


@pytest.mark.parametrize("ratio", [0.1, 0.3, 0.7])
def test_small_lateral_load_is_solved_to_the_tolerance_as_case_and_as_combination(ratio):
    # A lateral load far below the axial one: the drift is a small part of
    # the solution, and a point that only looks settled (small steps of a
    # factor carried over from earlier steps) would keep an error in it. The
    # load case and the combination of that case alone, which starts from
    # the case's result, must both reach the exact beam-column drift.
    P, H = ratio * PCR_CANTILEVER, 1e3
    d, tip = cantilever_column(4, P, H, nonlinear_method="P_DELTA")
    d.combination(1, "Alone", [[1, 1.0]])
    results = run(d)["results"]
    drift, _ = exact_cantilever(P, H)
    case = results["loadcases"]["PH"]
    alone = results["loadcombinations"]["Alone"]
    for rs in (case, alone):
        assert converged_cleanly(rs), rs["errors_and_warnings"]
        assert rs["displacement_nodes"][str(tip)]["dx"] == pytest.approx(drift, rel=2e-4)
    assert alone["displacement_nodes"][str(tip)]["dx"] == pytest.approx(case["displacement_nodes"][str(tip)]["dx"],
                                                                         rel=1e-6)


def test_cantilever_column_in_millimetres_and_kilonewtons():
    P = 0.5 * PCR_CANTILEVER
    H = P / 2
    drift, base_moment = exact_cantilever(P, H)
    d, tip = cantilever_column(8, P, H, nonlinear_method="P_DELTA")
    rs = case_set(run(to_mm_kn(d.document())), "PH")
    assert converged_cleanly(rs)
    assert rs["displacement_nodes"][str(tip)]["dx"] == pytest.approx(drift * 1000.0, rel=1e-5)
    # kN mm
    assert abs(rs["reaction_nodes"]["1"]["nodal_forces"]["mz"]) == pytest.approx(base_moment, rel=1e-5)


# --- pinned beam-column under a uniform load ------------------------------------------------------

def test_pinned_beam_column_with_uniform_load_against_the_exact_solution():
    L, I, q = 6.0, 8e-5, 3e5  # P-Delta is linear in q: a load of the size of P
    P = 0.5 * math.pi ** 2 * E * I / L ** 2
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.section(1, area=10.0)
    d.support(1, RY=FREE, RZ=FREE)                 # pin, twist held
    d.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)  # roller along the axis
    ids = d.chain((0, 0, 0), (L, 0, 0), 16, start_support=1, end_support=2)
    for m in d.members:
        d.line_load(1, m["id"], q, (0, -1, 0), "Q")
    d.force(1, ids[-1], P, (-1, 0, 0), "Q")
    rs = case_set(run(d), "Q")
    assert converged_cleanly(rs)

    k = math.sqrt(P / (E * I))
    sec = 1.0 / math.cos(k * L / 2)
    deflection = q / (E * I * k ** 4) * (sec - 1 - (k * L) ** 2 / 8)
    moment = q / k ** 2 * (sec - 1)
    mid = str(ids[8])
    assert -rs["displacement_nodes"][mid]["dy"] == pytest.approx(deflection, rel=2e-5)
    end_of_left_half = rs["member_results"]["8"]["local_end_forces"]
    assert abs(end_of_left_half["mz"]) == pytest.approx(moment, rel=2e-5)
    # The first-order moment is qL^2/8: the amplification is real.
    assert moment > 1.5 * q * L ** 2 / 8


# --- sway frame: stability functions --------------------------------------------------------------

H_FRAME, B_FRAME = 4.0, 6.0
PCR_SWAY = math.pi ** 2 * E * I_COL / H_FRAME ** 2  # fixed-guided column


def sway_stiffness_per_column(P, consistent):
    """Lateral stiffness of a column fixed at its base and guided at its top under P."""
    if not consistent:  # one member per column, geometric stiffness P/L on the chord
        return 12 * E * I_COL / H_FRAME ** 3 - P / H_FRAME
    u = H_FRAME * math.sqrt(P / (E * I_COL))
    s = u * (math.sin(u) - u * math.cos(u)) / (2 - 2 * math.cos(u) - u * math.sin(u))
    c = (u - math.sin(u)) / (math.sin(u) - u * math.cos(u))
    return 2 * s * (1 + c) * E * I_COL / H_FRAME ** 3 - P / H_FRAME


def portal(pieces, P, F, beam="Rigid", planar=True, **options):
    """Two columns along +Y, a rigid beam on top; P down on both tops, F along X."""
    d = second_order_frame(**options)
    d.section(1, area=10.0)
    d.section(2, i_y=1e2, i_z=1e2, j=1e2, area=10.0)
    d.support(1)
    # Planar: the tops held out of the plane, nothing else.
    d.support(2, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    tops = []
    for x in (0.0, B_FRAME):
        ids = d.chain((x, 0, 0), (x, H_FRAME, 0), pieces, start_support=1, end_support=2 if planar else None)
        tops.append(ids[-1])
    d.member(tops[0], tops[1], beam, section=2 if beam == "Normal" else 1)
    for t in tops:
        d.force(1, t, P, (0, -1, 0), "Sway")
    d.force(1, tops[0], F, (1, 0, 0), "Sway")
    return d, tops[0]


@pytest.mark.parametrize("strategy", ["LinearMpc", "RigidMember"])
@pytest.mark.parametrize("ratio", [0.3, 0.6, 0.9])
def test_sway_frame_consistent_formulation_against_stability_functions(ratio, strategy):
    P, F = ratio * PCR_SWAY, 1e5
    d, top = portal(4, P, F, rigid_strategy=strategy, nonlinear_method="P_DELTA")
    rs = case_set(run(d), "Sway")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    sway = rs["displacement_nodes"][str(top)]["dx"]
    assert sway == pytest.approx(F / (2 * sway_stiffness_per_column(P, True)), rel=5e-3)
    # Against the plain amplification 1 / (1 - P/Pcr) of the first-order sway.
    first_order = F / (2 * 12 * E * I_COL / H_FRAME ** 3)
    assert sway / first_order == pytest.approx(1 / (1 - ratio), rel=0.03)


@pytest.mark.parametrize("ratio", [0.3, 0.6, 0.9])
def test_sway_frame_simplified_formulation_is_the_chord_p_delta(ratio):
    P, F = ratio * PCR_SWAY, 1e5
    d, top = portal(1, P, F, pdelta_formulation="Simplified", nonlinear_method="P_DELTA")
    rs = case_set(run(d), "Sway")
    assert converged_cleanly(rs)
    assert rs["displacement_nodes"][str(top)]["dx"] == pytest.approx(
        F / (2 * sway_stiffness_per_column(P, False)), rel=2e-4)


def test_in_plane_mode_keeps_the_sway_and_drops_the_out_of_plane_buckling():
    # Without the out-of-plane restraint the tops can sway along Z as a pair
    # of cantilevers, critical at a quarter of the in-plane load.
    P, F = 0.5 * PCR_SWAY, 1e5
    exact = F / (2 * sway_stiffness_per_column(P, True))

    full, top = portal(4, P, F, planar=False, nonlinear_method="P_DELTA")
    rs = case_set(run(full), "Sway")
    assert [e["code"] for e in rs["errors_and_warnings"]["errors"]] == ["second_order_instability"]
    assert rs["solver_diagnostics"]["converged"] is False

    # Columns cut into four: the out-of-plane axis Z is found by itself.
    auto, top = portal(4, P, F, planar=False, pdelta_mode="InPlaneOnly", nonlinear_method="P_DELTA")
    rs = case_set(run(auto), "Sway")
    assert converged_cleanly(rs)
    assert rs["displacement_nodes"][str(top)]["dx"] == pytest.approx(exact, rel=5e-3)

    # One member per column: two levels along every axis, so nothing is
    # derived; the axis given in the options serves.
    given, top = portal(1, P, F, planar=False, pdelta_mode="InPlaneOnly", pdelta_suppress_axes=["Z"],
                        nonlinear_method="P_DELTA")
    rs = case_set(run(given), "Sway")
    assert converged_cleanly(rs)
    assert rs["displacement_nodes"][str(top)]["dx"] == pytest.approx(exact, rel=2e-2)


def test_beyond_the_critical_load_nothing_is_reported_as_converged():
    for strategy in ("LinearMpc", "RigidMember"):
        d, top = portal(2, 1.5 * PCR_SWAY, 1e4, rigid_strategy=strategy, nonlinear_method="P_DELTA")
        out = run(d)
        sets = out["results"].get("loadcases", {})
        if "Sway" in sets:
            rs = sets["Sway"]
            assert rs["solver_diagnostics"]["converged"] is False
            assert "second_order_instability" in [e["code"] for e in rs["errors_and_warnings"]["errors"]]
        else:
            failures = out["results"]["load_case_failures"]
            assert failures and failures[0]["error"].startswith("LC 1 second-order error: Second-order: ")


# The bracket of the limit a search located, and with the last equilibrium's critical load where it lies in it.
LIMIT_BRACKET = re.compile(r"between λ = (\S+) and λ = (\S+), below the load applied")
LIMIT_MESSAGE = re.compile(r"between λ = (\S+) and λ = (\S+), below the load applied\. The last equilibrium the "
                           r"load steps found was at λ = \S+, where the tangent stiffness puts the critical load at "
                           r"λ = (\S+);")


@pytest.mark.parametrize("beam", ["Normal", "Rigid"])
@pytest.mark.parametrize("ratio", [0.976, 1.009, 1.051, 1.2, 1000.0])
def test_a_sway_frame_past_its_critical_load_is_told_so_in_a_few_steps(ratio, beam):
    # The portal with a stiff beam (or a Rigid one, a rigid link the solve
    # eliminates) drawn as one member per column: just below its critical
    # load (pi^2 EI / H^2 per column) it has an answer; past it the load
    # steps find the largest load it carries, just below that critical load
    # whatever the load applied (a thousand times it, as a kN/N slip would
    # make it, too), in a bounded number of Newton iterations, and no member
    # is named: the frame sways.
    P, F = ratio * PCR_SWAY, 1e4
    d, top = portal(1, P, F, beam=beam, nonlinear_method="P_DELTA")
    rs = case_set(run(d), "Sway")
    assert rs["solver_diagnostics"]["iterations"] <= 40
    if ratio < 1:
        assert converged_cleanly(rs), rs["errors_and_warnings"]
        return
    assert not rs["solver_diagnostics"]["converged"]
    (error,) = rs["errors_and_warnings"]["errors"]
    assert error["code"] == "second_order_instability"
    assert error["message"].startswith("Second-order analysis: no equilibrium was found under this load")
    assert "Member(s)" not in error["message"]
    last, failed, critical = (float(v) for v in LIMIT_MESSAGE.search(error["message"]).groups())
    # As loads per column over the closed form's critical load. A first-order
    # compression past the columns' own buckling load divides them as the
    # share of it below that load would (where the limit lies), so a thousand
    # times the load finds the limit the columns divided give. With the Rigid
    # beam, a model with rigid links divided by the forces of an equilibrium
    # only, they stay single elements wherever the load passes their limit,
    # whose sway stiffness 12 EI / H^3 - 1.2 P / H puts the critical load
    # 1.3 % high.
    single = beam == "Rigid" and ratio > 1.013
    high = 1.013 if single else 1.0
    assert 0.98 * high <= last * ratio < high < failed * ratio
    assert critical * ratio == pytest.approx(high, rel=0.005)


def gravity_building(factor, bays=3, storeys=4, bay=6.0, storey=3.5):
    """A steel building of HEB 400 columns and IPE 400 beams, fixed bases: 33.75 kN/m down on every beam and a
    notional 1/200 of 24 kN/m of beam per floor node, along X and half as much along Z (load case 1);
    combination ULS = `factor` times it."""
    d = second_order_frame(nonlinear_method="P_DELTA", solve_loadcases=False, tolerance=1e-6)
    d.section(1, area=1.978e-2, i_y=5.768e-4, i_z=1.082e-4, j=3.557e-6)
    d.section(2, area=8.446e-3, i_y=1.318e-5, i_z=2.313e-4, j=5.108e-7)
    d.support(1)
    grid = {(i, j, k): d.node(i * bay, k * storey, j * bay, support=1 if k == 0 else None)
            for k in range(storeys + 1) for j in range(bays + 1) for i in range(bays + 1)}
    notional = 2.4e4 * bay * 2 * bays * (bays + 1) / (bays + 1) ** 2 / 200.0
    for k in range(1, storeys + 1):
        for j in range(bays + 1):
            for i in range(bays + 1):
                d.member(grid[i, j, k - 1], grid[i, j, k])
                d.force(1, grid[i, j, k], notional, (1, 0, 0.5), "G")
        spans = [((i, j, k), (i + 1, j, k)) for j in range(bays + 1) for i in range(bays)]
        spans += [((i, j, k), (i, j + 1, k)) for j in range(bays) for i in range(bays + 1)]
        for a, b in spans:
            d.line_load(1, d.member(grid[a], grid[b], section=2), 3.375e4, (0, -1, 0), "G")
    d.combination(1, "ULS", [(1, factor)])
    return d


def test_the_limit_bracket_holds_the_highest_load_a_solve_of_it_carries():
    """At its critical load factor (a buckling analysis of the combination) the building has no equilibrium: the
    limit the search locates lies between two factors, and a solve of any load in between on its own, or above,
    agrees. Found by bisection with such solves, the highest factor that converges lies in the bracket (a step
    from an equilibrium close below the critical load, where the sway grows threefold, failed within its
    directions where the load still had an equilibrium: the bracket ended 0.3 % below loads that converged)."""
    doc = gravity_building(1.0).document()
    doc["analysis"]["options"]["order"] = "Linear"
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCombination": 1}}
    alpha = run(doc)["results"]["buckling"]["modes"][0]["critical_load_factor"]

    def solved(factor):
        rs = run(gravity_building(factor))["results"]["loadcombinations"]["ULS"]
        return rs, converged_cleanly(rs)

    rs, converged = solved(alpha)
    assert not converged
    (error,) = rs["errors_and_warnings"]["errors"]
    low, high = (alpha * float(v) for v in LIMIT_BRACKET.search(error["message"]).groups())
    assert high <= alpha and high - low <= 0.02 * high
    carried, not_carried = 0.97 * alpha, alpha
    assert solved(carried)[1]
    for _ in range(8):
        middle = 0.5 * (carried + not_carried)
        if solved(middle)[1]:
            carried = middle
        else:
            not_carried = middle
    assert low <= not_carried and carried <= high


# Plane frames held out of their plane whose limit lies where a member
# buckles between its joints: (x, y) of the nodes (the first `bases` fixed),
# members (start, end, section, kind), sections (area, I) and the nodes
# loaded, each by P down (the first also by P/100 along X).
PLANE_SECTIONS = {"stocky": (1.98e-2, 5.77e-4), "slender": (3.0e-3, 2.0e-6), "beam": (1e-2, 2e-6),
                  "column": (5.4e-3, 2.5e-5), "girder": (8e-3, 2e-4), "brace": (1e-3, 1e-6)}


def slender_column_frame():
    """Two bays: stocky outer columns, a slender middle one, soft beams, which hold its ends a little."""
    nodes = [(0, 0), (6, 0), (12, 0), (0, 4), (6, 4), (12, 4)]
    members = [(0, 3, "stocky", "Normal"), (1, 4, "slender", "Normal"), (2, 5, "stocky", "Normal"),
               (3, 4, "beam", "Normal"), (4, 5, "beam", "Normal")]
    return nodes, 3, members, [3, 4, 5]


def braced_frame(kind):
    """Three storeys of one bay braced by a cross of `kind` members in every storey."""
    nodes = [(x, 3.5 * k) for k in range(4) for x in (0, 6)]
    members = []
    for k in range(3):
        a, b, c, e = 2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 3
        members += [(a, c, "column", "Normal"), (b, e, "column", "Normal"), (c, e, "girder", "Normal"),
                    (a, e, "brace", kind), (b, c, "brace", kind)]
    return nodes, 2, members, [6, 7]


def plane_frame_alpha(nodes, bases, members, loaded, P, pieces=16):
    """The critical load factor of the frame's loads, the oracle's members cut into `pieces` (trusses
    whole)."""
    o = fo.Frame({i + 1: (x, y, 0.0) for i, (x, y) in enumerate(nodes)}, [],
                 {i + 1: [True] * 6 if i < bases else [False, False, True, True, True, False]
                  for i in range(len(nodes))})
    for a, b, section, kind in members:
        area, inertia = PLANE_SECTIONS[section]
        (x0, y0), (x1, y1) = nodes[a], nodes[b]
        cuts = 1 if kind == "Truss" else pieces
        ids = [a + 1]
        for i in range(1, cuts):
            o.nodes[len(o.nodes) + 1] = (x0 + (x1 - x0) * i / cuts, y0 + (y1 - y0) * i / cuts, 0.0)
            o.fixed[len(o.nodes)] = [False, False, True, True, True, False]
            ids.append(len(o.nodes))
        ids.append(b + 1)
        for p, q in zip(ids, ids[1:]):
            o.members.append(fo.Member(p, q, E, G, area, inertia, inertia, 1e-6, truss=kind == "Truss"))
    loads = {n + 1: (0.01 * P if n == loaded[0] else 0.0, -P, 0, 0, 0, 0) for n in loaded}
    return fo.critical_load_factor(o, loads)


def plane_frame_document(nodes, bases, members, loaded, P):
    d = second_order_frame(nonlinear_method="P_DELTA")
    for sid, section in enumerate(PLANE_SECTIONS, 1):
        area, inertia = PLANE_SECTIONS[section]
        d.section(sid, area=area, i_y=inertia, i_z=inertia, j=1e-6)
    sid_of = {section: sid for sid, section in enumerate(PLANE_SECTIONS, 1)}
    d.support(1)
    d.support(2, X=FREE, Y=FREE, RZ=FREE)
    ids = [d.node(x, y, 0, support=1 if i < bases else 2) for i, (x, y) in enumerate(nodes)]
    for a, b, section, kind in members:
        d.member(ids[a], ids[b], kind, section=sid_of[section])
    for n in loaded:
        d.force(1, ids[n], P, (0, -1, 0), "G")
    d.force(1, ids[loaded[0]], 0.01 * P, (1, 0, 0), "G")
    return d


@pytest.mark.parametrize("frame", ["slender column", "truss braces", "rigid-jointed braces"])
def test_the_limit_told_does_not_depend_on_how_far_the_load_passes_it(frame):
    """A load past the structure's limit is told with the bracket of that limit, whatever the overload: at
    1.05, 1.9 and 3 times the critical load (the oracle's, every member cut into 16). Past the members' own
    buckling loads between fixed ends (from 1.9 times here), a member drawn whole had no mode of its own,
    and the bracket was the limit without it (2.3 and 2.0 times the critical load for the first two)."""
    geometry = {"slender column": slender_column_frame, "truss braces": lambda: braced_frame("Truss"),
                "rigid-jointed braces": lambda: braced_frame("Normal")}[frame]()
    P = 1e5
    alpha = plane_frame_alpha(*geometry, P)
    for times in (1.05, 1.9, 3.0):
        rs = case_set(run(plane_frame_document(*geometry, times * alpha * P)), "G")
        assert not rs["solver_diagnostics"]["converged"]
        (error,) = rs["errors_and_warnings"]["errors"]
        low, high = (float(v) * times for v in LIMIT_BRACKET.search(error["message"]).groups())
        assert 0.98 <= low < high <= 1.02, (times, low, high)


def test_just_below_the_critical_load_the_sway_is_the_exact_one():
    # At 0.976 of the critical load the first-order sway is amplified about
    # 42 times: eight elements per column give it within 0.2 %.
    P, F = 0.976 * PCR_SWAY, 1e4
    d, top = portal(8, P, F, beam="Normal", nonlinear_method="P_DELTA")
    rs = case_set(run(d), "Sway")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["displacement_nodes"][str(top)]["dx"] == pytest.approx(F / (2 * sway_stiffness_per_column(P, True)),
                                                                     rel=2e-3)


# --- elastica ------------------------------------------------------------------------------------

def curled_cantilever(L, theta, pieces, I=8e-5, area=None, **options):
    """A cantilever along X drawn as `pieces` members, bent about Z by the tip moment that curls it into an
    arc turning by `theta` (radius EI / M = L / theta): its result set, the tip's displacements and how far
    the tip lies from the arc's end."""
    M = theta * E * I / L
    R = L / theta
    d = second_order_frame(**options)
    if area is not None:
        d.section(1, area=area, i_y=I, i_z=I)
    d.support(1)
    ids = d.chain((0, 0, 0), (L, 0, 0), pieces, start_support=1)
    d.moment(1, ids[-1], M, (0, 0, 1), "M")
    rs = case_set(run(d), "M")
    tip = rs["displacement_nodes"][str(ids[-1])]
    return rs, tip, math.hypot(tip["dx"] - (R * math.sin(theta) - L), tip["dy"] - R * (1 - math.cos(theta)))


@pytest.mark.parametrize("method", ["COROTATIONAL", None])
def test_cantilever_under_a_tip_moment_curls_into_the_elastica(method):
    L, theta = 4.0, 0.3
    misses = []
    for pieces in (10, 20):
        rs, tip, miss = curled_cantilever(L, theta, pieces, **({"nonlinear_method": method} if method else {}))
        assert converged_cleanly(rs), rs["errors_and_warnings"]
        assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
        assert tip["rz"] == pytest.approx(theta, rel=1e-6)
        misses.append(miss)
    assert misses[1] < 1e-5 * L
    assert misses[1] < misses[0] / 3


def test_moderate_rotations_are_corrected_from_the_newton_state_onto_the_elastica():
    # The tip turns by 0.15 rad: the P-Delta state lies a few per cent off the
    # corotational one, which Newton on the Jacobian of the corotational
    # forces reaches from there at the full load in a few iterations (applying
    # the load again from zero in ten steps took 41); the beam lies on the arc.
    L, theta = 4.0, 0.15
    rs, tip, miss = curled_cantilever(L, theta, 20, nonlinear_method="COROTATIONAL")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    assert rs["solver_diagnostics"]["iterations"] <= 6
    assert tip["rz"] == pytest.approx(theta, rel=1e-6)
    # 20 chords of the arc: the tip within 3e-6 L of the arc's end.
    assert miss < 3e-6 * L


# A cantilever of a rolled section turned about its weak axis (IPE 300),
# drawn as one member: the analysis divides it as far as its pieces turn.
L_TIP, A_TIP, I_TIP = 3.0, 5.381e-3, 6.038e-6


def elastica_tip(k, stretch):
    """Tip of a cantilever under a load perpendicular to it at its tip, k = P L^2 / EI, as fractions of L
    (deflection along the load, shortening along the axis): the elastica shot on its root curvature. Its
    turn theta along s (0 at the root, 1 at the tip) follows theta'' = -k (1 + e) cos(theta), the axis
    stretching by e = stretch k sin(theta) (the load's part along it over EA, stretch = I / (A L^2)),
    with theta(0) = 0 and no moment at the tip, theta'(1) = 0."""

    def shoot(curvature):
        def rhs(_, y):
            e = stretch * k * math.sin(y[0])
            return [y[1], -k * (1 + e) * math.cos(y[0]), (1 + e) * math.cos(y[0]), (1 + e) * math.sin(y[0])]
        return solve_ivp(rhs, (0.0, 1.0), [0.0, curvature, 0.0, 0.0], rtol=1e-12, atol=1e-12).y[:, -1]

    root = brentq(lambda c: shoot(c)[1], 0.0, 2.0 * k)
    _, _, x, y = shoot(root)
    return y, 1.0 - x


@pytest.mark.parametrize("k", [1.0, 2.0, 5.0, 10.0])
def test_a_cantilever_drawn_as_one_member_follows_the_elastica(k):
    # Under its tip load the cantilever bends far: its tip turns by 0.46 rad
    # at PL^2/EI = 1, by 1.4 rad at 10. One corotational element turns its
    # ends far against its chord and misses the elastica (by 1.4 % at 1, by
    # 10 % at 10 where the linear P-Delta field it fell back to was kept, or
    # failed); divided as far as its pieces turn, the member as drawn lands
    # on it. The divided model's correction starts from the answer of the
    # round before carried onto its pieces: a few iterations, where starting
    # again from the P-Delta state or from rest took 51-61.
    P = k * E * I_TIP / L_TIP ** 2
    d = second_order_frame()
    d.section(1, area=A_TIP, i_y=I_TIP, i_z=I_TIP)
    d.support(1)
    ids = d.chain((0, 0, 0), (L_TIP, 0, 0), 1, start_support=1)
    d.force(1, ids[-1], P, (0, -1, 0), "P")
    rs = case_set(run(d), "P")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    assert rs["solver_diagnostics"]["iterations"] <= 10
    deflection, shortening = elastica_tip(k, I_TIP / (A_TIP * L_TIP ** 2))
    tip = rs["displacement_nodes"][str(ids[-1])]
    assert -tip["dy"] / L_TIP == pytest.approx(deflection, rel=0.01)
    # The tip within 1 % of how far it moves (the shortening, a fraction of
    # the deflection, is the finer part).
    miss = math.hypot(-tip["dy"] / L_TIP - deflection, -tip["dx"] / L_TIP - shortening)
    assert miss < 0.01 * math.hypot(deflection, shortening)


def test_a_tip_moment_curls_a_member_drawn_whole_into_three_quarters_of_a_circle():
    # The moment bends the cantilever into an arc of radius EI/M, turning
    # its tip by 3 pi / 2; one element cannot turn that far against its
    # chord, the pieces it is divided into do, and the tip lands on the
    # arc's end. Curled past a half circle by an end moment that keeps its
    # direction, the member is unstable out of its plane
    # (test_corotational_member.py): said, the equilibrium kept.
    theta = 1.5 * math.pi
    rs, tip, miss = curled_cantilever(L_TIP, theta, 1, I=I_TIP, area=A_TIP)
    assert [e["code"] for e in rs["errors_and_warnings"]["errors"]] == ["second_order_instability"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    assert tip["rz"] == pytest.approx(theta, rel=1e-6)
    assert miss < 0.01 * L_TIP


def test_p_delta_alone_has_no_large_rotation_shortening():
    L, I, theta = 4.0, 8e-5, 0.3
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.support(1)
    ids = d.chain((0, 0, 0), (L, 0, 0), 10, start_support=1)
    d.moment(1, ids[-1], theta * E * I / L, (0, 0, 1), "M")
    rs = case_set(run(d), "M")
    assert converged_cleanly(rs)
    assert rs["solver_diagnostics"]["analysis_method"] == "P_DELTA"
    tip = rs["displacement_nodes"][str(ids[-1])]
    assert tip["dx"] == pytest.approx(0.0, abs=1e-12)
    assert tip["dy"] == pytest.approx(theta * L / 2, rel=1e-9)  # the linear ML^2 / 2EI


@pytest.mark.parametrize("half_span,rise,area", [(1.0, 0.05, 1e-4), (5.0, 0.5, 5e-3)])
def test_shallow_two_bar_truss_at_half_its_limit_load_converges_to_its_equilibrium(half_span, rise, area):
    # Two bars from supports at x = -a and x = +a to an apex at height h,
    # the apex loaded down by P. In P-Delta each bar's axial force comes from
    # the displacement along its undeformed axis e, N = EA/L0 (e . du), and
    # the force across it is the string force N/L0 times the displacement
    # across it. With the apex down by w both add up to
    #     P = 2 EA h / L0^3 (h w - a^2 w^2 / L0^2),
    # whose limit load is P_lim = EA h^3 / (2 a^2 L0); at half of it
    #     w = h (1 - 1/sqrt(2)) L0^2 / (2 a^2).
    # The axial forces change with w across the chords, which the tangent
    # the solve factorises leaves out: the iteration must still reach the
    # tolerance, not stop on a "rounding floor" it is not on.
    a, h = half_span, rise
    L0 = math.hypot(a, h)
    EA = E * area
    P = 0.5 * EA * h ** 3 / (2 * a * a * L0)
    w = h * (1 - 1 / math.sqrt(2)) * L0 ** 2 / (2 * a * a)
    d = second_order_frame(nonlinear_method="P_DELTA", tolerance=1e-6)
    d.section(1, area=area)
    d.support(1)
    d.support(2, X=FREE, Y=FREE)  # the apex moves in the truss's plane
    left, right, apex = d.node(-a, 0, 0, support=1), d.node(a, 0, 0, support=1), d.node(0, h, 0, support=2)
    d.member(left, apex, "Truss")
    d.member(right, apex, "Truss")
    d.force(1, apex, P, (0, -1, 0), "P")
    rs = case_set(run(d), "P")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["residual_norm"] < 1e-6
    assert rs["displacement_nodes"][str(apex)]["dy"] == pytest.approx(-w, rel=1e-6)
    N = -EA * h * w / L0 ** 2
    for support in (left, right):
        assert rs["reaction_nodes"][str(support)]["nodal_forces"]["fy"] == pytest.approx(P / 2, rel=1e-6)
        # The horizontal thrust: the axial force along the chord, N a / L0,
        # and the string force across it, N a h w / L0^3.
        fx = abs(rs["reaction_nodes"][str(support)]["nodal_forces"]["fx"])
        assert fx == pytest.approx(abs(N) * a / L0 * (1 + w * h / L0 ** 2), rel=1e-6)


# --- cables ---------------------------------------------------------------------------------------

EA_CABLE = E * 2e-4


def cable_doc(**options):
    d = second_order_frame(**options)
    d.section(2, area=2e-4, i_y=1e-9, i_z=1e-9, j=1e-9)
    return d


def solve_scalar(f, lo, hi):
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if f(lo) * f(mid) <= 0:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


@pytest.mark.parametrize("arms", [2, 4])
def test_weightless_pretensioned_cables_carry_a_point_load(arms):
    """Cables from a centre node to supports at distance a; W down at the centre."""
    a, T0, W = 5.0, 20e3, 10e3
    d = cable_doc()
    d.support(1)
    d.support(2, X=FREE, Y=FREE, Z=FREE if arms == 4 else FIXED)  # the centre: rotations held
    centre = d.node(0, 0, 0, support=2)
    for k in range(arms):
        ang = 2 * math.pi * k / arms
        end = d.node(a * math.cos(ang), 0, a * math.sin(ang), support=1)
        d.member(end, centre, "Cable", section=2, pretension=T0)
    d.force(1, centre, W, (0, -1, 0), "W")
    rs = case_set(run(d), "W")
    assert converged_cleanly(rs), rs["errors_and_warnings"]

    rest = a / (1 + T0 / EA_CABLE)

    def out_of_balance(v):
        length = math.hypot(a, v)
        return arms * EA_CABLE * (length - rest) / rest * v / length - W

    sag = solve_scalar(out_of_balance, 0.0, a)
    assert -rs["displacement_nodes"][str(centre)]["dy"] == pytest.approx(sag, rel=1e-4)
    support = rs["reaction_nodes"]["2"]["nodal_forces"]
    assert support["fy"] == pytest.approx(W / arms, rel=1e-4)


def test_sagging_cable_under_its_own_weight_is_the_elastic_catenary():
    """A cable from a fixed end to an end that slides along X under a pull H."""
    S, H, rest = 20.0, 5e3, 20.5
    d = cable_doc(enable_self_weight=True, self_weight_load_case_id=1, gravity_direction=[0, -1, 0],
                  gravity_factor=-9.81)
    d.support(1)
    d.support(2, X=FREE)
    a = d.node(0, 0, 0, support=1)
    b = d.node(S, 0, 0, support=2)
    d.member(a, b, "Cable", section=2, unstretched_length=rest)
    d.force(1, b, H, (1, 0, 0), "Dead")
    out = run(d)
    rs = case_set(out, "Dead")
    assert converged_cleanly(rs), rs["errors_and_warnings"]

    q = 7850 * 2e-4 * 9.81
    W = q * rest
    # Both ends at one height: V = W/2 at each end, H at both.
    span = 2 * H / q * math.asinh(W / (2 * H)) + H * rest / EA_CABLE
    # Equilibrium holds to the solve's acceptance, r < 100 tol after a small
    # increment.
    assert S + rs["displacement_nodes"][str(b)]["dx"] == pytest.approx(span, rel=1e-6)
    ra = rs["reaction_nodes"]["1"]["nodal_forces"]
    rb = rs["reaction_nodes"]["2"]["nodal_forces"]
    assert ra["fx"] == pytest.approx(-H, rel=1e-4)
    assert ra["fy"] == pytest.approx(W / 2, rel=1e-9)
    assert rb["fy"] == pytest.approx(W / 2, rel=1e-9)
    # The weight inside the cable counts in the applied load of the self-check.
    assert not rs["errors_and_warnings"]["errors"]


@pytest.mark.parametrize("factor", [None, 1.5])
def test_a_point_load_inside_a_cable_cuts_it_into_two_cables_that_balance_it(factor):
    """A pretensioned cable 2a long between fixed ends with P down at its middle, given as a member point
    load: the cable is cut there and its halves meet at the load, as two cables would (in the load case, and
    factored in a combination)."""
    a, T0, P = 10.0, 50e3, 20e3
    d = cable_doc()
    d.support(1)
    left, right = d.node(0, 0, 0, support=1), d.node(2 * a, 0, 0, support=1)
    cable = d.member(left, right, "Cable", section=2, pretension=T0)
    d.point_load(1, cable, 0.5, P, (0, -1, 0), "P")
    if factor is not None:
        d.combination(1, "Factored", [[1, factor]])
    out = run(d)
    rs = case_set(out, "P") if factor is None else out["results"]["loadcombinations"]["Factored"]
    assert converged_cleanly(rs), rs["errors_and_warnings"]

    W = P * (factor or 1.0)
    rest = a / (1 + T0 / EA_CABLE)  # each half keeps the pretension of the whole

    def out_of_balance(v):
        length = math.hypot(a, v)
        return 2 * EA_CABLE * (length - rest) / rest * v / length - W

    sag = solve_scalar(out_of_balance, 0.0, a)
    length = math.hypot(a, sag)
    H = EA_CABLE * (length - rest) / rest * a / length
    ends = [rs["reaction_nodes"][str(n)]["nodal_forces"] for n in (left, right)]
    for end in ends:
        assert end["fy"] == pytest.approx(W / 2, rel=1e-6)
        assert abs(end["fx"]) == pytest.approx(H, rel=1e-6)
    assert ends[0]["fx"] + ends[1]["fx"] == pytest.approx(0.0, abs=1e-6 * H)
    # The drawn cable's record: the tension of its halves.
    member = rs["member_results"][str(cable)]
    assert member["local_end_forces"]["fx"] == pytest.approx(EA_CABLE * (length - rest) / rest, rel=1e-6)


@pytest.mark.parametrize("order", ["Linear", "Nonlinear"])
def test_a_line_load_on_a_cable_is_refused_naming_the_member_and_the_load(order):
    """A cable element is one catenary between its nodes: a line load along it would reach the nodes as a
    straight bar's shares and leave the cable's tension blind to it, so the document is refused, saying
    what to do instead."""
    d = cable_doc(order=order)
    d.support(1)
    cable = d.member(d.node(0, 0, 0, support=1), d.node(20, 0, 0, support=1), "Cable", section=2,
                     pretension=50e3)
    d.line_load(1, cable, 1e3, (0, -1, 0), "q")
    fails_with(d, "Model validation failed with 1 error(s):\n - distributed load 1 (case 1) is on cable member 1: "
                  "a cable carries loads at its nodes only (its own weight through self weight): model it as a chain "
                  "of cables with the load at their joints, or as member point loads, which cut the cable there")


def net_equilibrium(points, fixed, cables, loads, ea):
    """Node positions of a pin-jointed cable net by Newton's method (central-difference Jacobian)."""
    free = [n for n in points if n not in fixed]
    index = {n: i for i, n in enumerate(free)}
    x = np.array([points[n] for n in free], float).ravel()

    def residual(x):
        pos = {n: np.asarray(points[n], float) for n in fixed}
        pos.update({n: x[3 * i:3 * i + 3] for n, i in index.items()})
        r = np.zeros_like(x)
        for a, b, rest in cables:
            v = pos[b] - pos[a]
            length = np.linalg.norm(v)
            t = ea * max(length - rest, 0.0) / rest
            f = t * v / length
            if a in index:
                r[3 * index[a]:3 * index[a] + 3] += f
            if b in index:
                r[3 * index[b]:3 * index[b] + 3] -= f
        for n, load in loads.items():
            r[3 * index[n]:3 * index[n] + 3] += load
        return r

    for _ in range(50):
        r = residual(x)
        if np.linalg.norm(r) < 1e-9 * ea:
            break
        h = 1e-7
        jac = np.column_stack([(residual(x + h * e) - residual(x - h * e)) / (2 * h) for e in np.eye(len(x))])
        x = x - np.linalg.solve(jac, r)
    return {n: x[3 * i:3 * i + 3] - np.asarray(points[n], float) for n, i in index.items()}


def test_cable_net_reaches_the_equilibrium_of_an_independent_solver():
    """A grid of pretensioned cables in the X-Z plane, edge nodes on supports, inner nodes loaded."""
    n, a, T0, W = 3, 3.0, 15e3, 4e3
    d = cable_doc()
    d.support(1)
    d.support(2, X=FREE, Y=FREE, Z=FREE)
    corners = {(0, 0), (0, n), (n, 0), (n, n)}
    ids, points, fixed = {}, {}, set()
    for i in range(n + 1):
        for k in range(n + 1):
            if (i, k) in corners:
                continue
            edge = i in (0, n) or k in (0, n)
            ids[i, k] = d.node(i * a, 0.0, k * a, support=1 if edge else 2)
            points[ids[i, k]] = (i * a, 0.0, k * a)
            if edge:
                fixed.add(ids[i, k])
    rest = a / (1 + T0 / EA_CABLE)
    cables = []
    for (i, k), nid in ids.items():
        for other in (ids.get((i + 1, k)), ids.get((i, k + 1))):
            if other is not None and not (nid in fixed and other in fixed):
                d.member(nid, other, "Cable", section=2, pretension=T0)
                cables.append((nid, other, rest))
    loads = {}
    for (i, k), nid in ids.items():
        if nid not in fixed:
            w = W * (1 + 0.5 * i)  # unequal loads: no symmetry to lean on
            d.force(1, nid, w, (0, -1, 0), "W")
            loads[nid] = np.array([0.0, -w, 0.0])
    rs = case_set(run(d), "W")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    expected = net_equilibrium(points, fixed, cables, loads, EA_CABLE)
    for nid, u in expected.items():
        got = rs["displacement_nodes"][str(nid)]
        assert [got["dx"], got["dy"], got["dz"]] == pytest.approx(list(u), abs=1e-6 * a)


def assert_sets_close(a, b, rel):
    for block, keys in (("displacement_nodes", ("dx", "dy", "dz", "rx", "ry", "rz")),
                        ("reaction_nodes", None)):
        assert a[block].keys() == b[block].keys()
        for node in a[block]:
            x = a[block][node] if keys else a[block][node]["nodal_forces"]
            y = b[block][node] if keys else b[block][node]["nodal_forces"]
            for k in keys or ("fx", "fy", "fz", "mx", "my", "mz"):
                scale = max(abs(v) for v in y.values() if isinstance(v, float)) or 1.0
                assert x[k] == pytest.approx(y[k], rel=rel, abs=rel * scale), (block, node, k)


def test_cables_carry_their_weight_only_in_the_self_weight_share():
    # Shorter at rest than its chord and held along it by a spring: taut
    # with or without its weight, so every case is well posed.
    S, rest = 20.0, 19.99
    d = cable_doc(enable_self_weight=True, gravity_direction=[0, -1, 0], gravity_factor=-9.81)
    d.support(1)
    d.support(2, X={"condition_type": "Spring", "stiffness": 1e6})
    a = d.node(0, 0, 0, support=1)
    b = d.node(S, 0, 0, support=2)
    d.member(a, b, "Cable", section=2, unstretched_length=rest)
    d.force(1, b, 5e3, (1, 0, 0), "Pull")
    # The engine adds the self-weight case with the next free id, 2.
    d.combination(1, "Pull alone", [(1, 1.0)])
    d.combination(2, "Half the weight", [(2, 0.5), (1, 1.0)])
    out = run(d)
    sets = {**out["results"]["loadcases"], **out["results"]["loadcombinations"]}
    for name, rs in sets.items():
        assert converged_cleanly(rs), (name, rs["errors_and_warnings"])
    W = 7850 * 2e-4 * 9.81 * rest
    # The pull alone carries no weight, as a load case and as 1.0 x the case.
    assert sets["Pull"]["reaction_nodes"]["1"]["nodal_forces"]["fy"] == pytest.approx(0.0, abs=1e-9 * W)
    assert_sets_close(sets["Pull alone"], sets["Pull"], 1e-6)
    # A combination carries the weight with the factor of the self-weight case.
    assert sets["Half the weight"]["reaction_nodes"]["1"]["nodal_forces"]["fy"] == pytest.approx(W / 4, rel=1e-9)


# --- what the solve reports -----------------------------------------------------------------------

def test_one_newton_iteration_is_enough_where_the_first_solve_is_equilibrium():
    # No axial force: the second-order problem is linear and one solve is
    # its answer, also with max_iterations 1.
    d = second_order_frame(max_iterations=1, nonlinear_method="P_DELTA")
    d.support(1)
    ids = d.chain((0, 0, 0), (4.0, 0, 0), 4, start_support=1)
    d.force(1, ids[-1], 1e4, (0, -1, 0), "Tip")
    rs = case_set(run(d), "Tip")
    assert converged_cleanly(rs)
    assert rs["displacement_nodes"][str(ids[-1])]["dy"] == pytest.approx(-1e4 * 4.0 ** 3 / (3 * E * 8e-5), rel=1e-9)


def test_second_order_diagnostics_of_a_plain_solve():
    d, tip = cantilever_column(2, 0.3 * PCR_CANTILEVER, 1e3, nonlinear_method="P_DELTA")
    rs = case_set(run(d), "PH")
    diag = rs["solver_diagnostics"]
    assert diag["converged"] is True
    assert diag["analysis_method"] == "P_DELTA"
    # The response does not depend on the load path: the whole load in one
    # step, and with its axial force fixed by the load the column is linear
    # in u, so one direction and the check that it converged.
    assert diag["iterations"] == 2
    assert diag["residual_norm"] < 1e-4
    assert "unilateral_engagement_flips" not in diag
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}


def test_load_cases_solved_in_parallel_match_one_by_one():
    def build(cases):
        d = second_order_frame(nonlinear_method="P_DELTA")
        d.section(1, area=10.0)
        d.support(1)
        ids = d.chain((0, 0, 0), (0, L_COL, 0), 4, start_support=1)
        for c in range(1, cases + 1):
            d.force(c, ids[-1], 0.2 * c * PCR_CANTILEVER, (0, -1, 0), f"P{c}")
            d.force(c, ids[-1], 0.1 * c * PCR_CANTILEVER, (1, 0, 0), f"P{c}")
        return d

    many = without_timings(run(build(3)))["results"]["loadcases"]
    for c in (1, 2, 3):
        drift, _ = exact_cantilever(0.2 * c * PCR_CANTILEVER, 0.1 * c * PCR_CANTILEVER)
        assert many[f"P{c}"]["displacement_nodes"]["5"]["dx"] == pytest.approx(drift, rel=1e-4)
    single = build(1)
    single.cases = [copy.deepcopy(build(3).cases[2])]
    assert without_timings(run(single))["results"]["loadcases"]["P3"] == many["P3"]


def test_one_way_support_lifts_off_in_a_second_order_solve():
    # A propped cantilever column along X under axial compression, its prop
    # a one-way support (pushes only). Loaded upwards at the tip, the prop
    # lifts and the cantilever is the beam-column of the exact solution.
    P, H = 0.4 * PCR_CANTILEVER, 0.2 * PCR_CANTILEVER
    d = second_order_frame(nonlinear_method="P_DELTA", rigid_strategy="RigidMember")
    d.section(1, area=10.0)
    d.support(1)
    d.support(2, X=FREE, Y={"condition_type": "PositiveOnly"}, Z=FREE, RX=FREE, RY=FREE, RZ=FREE)
    ids = d.chain((0, 0, 0), (L_COL, 0, 0), 8, start_support=1, end_support=2)
    d.force(1, ids[-1], P, (-1, 0, 0), "Up")
    d.force(1, ids[-1], H, (0, 1, 0), "Up")
    rs = case_set(run(d), "Up")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    drift, _ = exact_cantilever(P, H)
    assert rs["displacement_nodes"][str(ids[-1])]["dy"] == pytest.approx(drift, rel=1e-4)
    assert rs["reaction_nodes"][str(ids[-1])]["nodal_forces"]["fy"] == pytest.approx(0.0, abs=1e-6 * H)


@pytest.mark.parametrize("rigid_arm", [False, True])
def test_support_spring_follows_its_stiffness_curve(rigid_arm):
    # A column on a vertical spring whose stiffness depends on the force the
    # structure puts into it: k(|Fy|) read off the curve at Fy = P, so the
    # base settles by P / k(P) and the top by that plus the shortening. An
    # unloaded rigid arm at the top puts the solve on the rigid-link path.
    P, k0, k1, f1 = 1e5, 1e6, 3e6, 2e5
    d = second_order_frame(nonlinear_method="P_DELTA")
    curve = {"depends_on": "Fy", "points": [[0, k0], [f1, k1]], "signed": False}
    d.support(1, Y={"condition_type": "Spring", "stiffness_curve": curve})
    ids = d.chain((0, 0, 0), (0, L_COL, 0), 2, start_support=1)
    if rigid_arm:
        d.member(ids[-1], d.node(1.0, L_COL, 0), kind="Rigid")
    d.force(1, ids[-1], P, (0, -1, 0), "Down")
    rs = case_set(run(d), "Down")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    k = k0 + (k1 - k0) * P / f1
    settlement = P / k
    assert rs["displacement_nodes"]["1"]["dy"] == pytest.approx(-settlement, rel=1e-6)
    assert rs["displacement_nodes"][str(ids[-1])]["dy"] == pytest.approx(-settlement - P * L_COL / (E * 5e-3),
                                                                          rel=1e-6)
    assert rs["reaction_nodes"]["1"]["nodal_forces"]["fy"] == pytest.approx(P, rel=1e-6)


def test_rigid_links_and_the_corotational_solve():
    # The elastica with a rigid arm at the tip (rigid links eliminated): the
    # flexible part bends into its arc; the arm follows its tip by the
    # linear constraint of a rigid link, u_arm = u_tip + theta x r.
    L, I, theta, arm = 4.0, 8e-5, 0.3, 0.5
    M = theta * E * I / L
    R = E * I / M
    d = second_order_frame(nonlinear_method="COROTATIONAL", rigid_strategy="LinearMpc")
    d.support(1)
    ids = d.chain((0, 0, 0), (L, 0, 0), 20, start_support=1)
    tip = d.node(L + arm, 0, 0)
    d.member(ids[-1], tip, "Rigid")
    d.moment(1, tip, M, (0, 0, 1), "M")
    rs = case_set(run(d), "M")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    end = rs["displacement_nodes"][str(ids[-1])]
    at_tip = rs["displacement_nodes"][str(tip)]
    x_end, y_end = R * math.sin(theta), R * (1 - math.cos(theta))
    assert math.hypot(end["dx"] - (x_end - L), end["dy"] - y_end) < 1e-5 * L
    assert at_tip["rz"] == pytest.approx(theta, rel=1e-6)
    assert at_tip["dx"] - end["dx"] == pytest.approx(0.0, abs=1e-12)
    assert at_tip["dy"] - end["dy"] == pytest.approx(arm * end["rz"], rel=1e-12)
