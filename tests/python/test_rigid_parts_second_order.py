"""Rigid parts in second order and buckling: end offsets and Rigid members turn the forces they carry.

An end offset is a rigid arm between a node and the member's end point; a Rigid member is a rigid
body between its nodes, eliminated (a rigid link under LinearMpc) or standing in as a stiff member
(RigidMember, or any hinged one). When such a part turns, the axial force it carries turns with it:
buckling loads, P-Delta and corotational equilibria, and the preloaded modal analysis must see it.

Truth: the closed form of a pinned column with rigid end zones, and the frame oracle
(frame_oracle.py: consistent geometric stiffness, 16 elements per member) with the rigid parts
drawn as stiff members: a leaning column, a rigid column and a portal with rigid joint zones.
Members get a very large area where the closed form or the P-Delta oracle assumes an axis that
does not shorten, so that the corotational solve answers the same question.
"""

import math

import numpy as np
import pytest
from scipy.optimize import brentq

import corotational_oracle as co
import frame_oracle as fo
from test_second_order import LIMIT_BRACKET
from zelk_test_support import E_STEEL, FREE, G_STEEL, Model, run

E, G = E_STEEL, G_STEEL
METHODS = ["P_DELTA", "COROTATIONAL"]
# The rigid parts of the oracle: this many times stiffer than the members.
STIFF = 1e4


def converged_cleanly(rs):
    return rs["solver_diagnostics"]["converged"] and not rs["errors_and_warnings"]["errors"]


def critical_load_factor(doc):
    doc.analysis["buckling"] = {"num_modes": 1, "reference": {"LoadCase": 1}, "tolerance": 1e-10}
    doc.options["order"] = "Linear"
    return run(doc)["results"]["buckling"]["modes"][0]["critical_load_factor"]


def load_case(doc, method):
    doc.options.update(order="Nonlinear", nonlinear_method=method)
    return run(doc)["results"]["loadcases"]["P"]


# --- a pinned column with rigid end zones: the closed form ---------------------------------------

NODE_TO_NODE, I_OFFSET = 5.0, 1.1452e-5
# The lateral load at mid-height of the second-order cases.
H_OFFSET = 3.32e3
# The closed forms of the column (below) for its zones' lengths a: P_cr and the mid moment at 0.6 P_cr
# under H_OFFSET, checked against these figures so that the fixture stays the case they describe.
OFFSET_COLUMN_FIGURES = {0.2: (950.2e3, 9.23e3), 0.5: (961.5e3, 9.25e3)}


def offset_column(a, P, H=0.0):
    """A column along Y, pinned at both nodes 5 m apart, its rigid zones a long at either end as end
    offsets along its axis; P down at the top, H along X at mid-height. Bending along X uses i_y."""
    d = Model("offset column", tolerance=1e-6)
    d.steel()
    d.section(1, area=10.0, i_y=I_OFFSET, i_z=4 * I_OFFSET, j=1e-5)
    d.support(1, RX=FREE, RZ=FREE)
    d.support(2, Y=FREE, RX=FREE, RZ=FREE)
    base, top = d.node(0, 0, 0, support=1), d.node(0, NODE_TO_NODE, 0, support=2)
    d.member(base, top, start_offset={"X": 0, "Y": a, "Z": 0}, end_offset={"X": 0, "Y": -a, "Z": 0})
    d.force(1, top, P, (0, -1, 0), "P")
    if H:
        d.point_load(1, 1, 0.5, H, (1, 0, 0), "P")
    return d


def offset_column_critical_load(a):
    """Symmetric mode: the flexible part L = 5 - 2a bends as k^2 y'' = -y, its ends on arms that turn as
    rigid bodies about the pins: tan(kL/2) = 1 / (k a), P_cr = E I k^2."""
    flexible = NODE_TO_NODE - 2 * a
    x = brentq(lambda x: x * math.tan(x) - flexible / (2 * a), 1e-9, math.pi / 2 - 1e-12)
    return E * I_OFFSET * (2 * x / flexible) ** 2


def offset_column_mid_moment(a, P, H):
    """The exact second-order moment at mid-height under H there: on the lower half, the arm turns by
    phi (y = phi s, s from the pin), the flexible part obeys E I y'' + P y = -H s / 2 with y, y' meeting
    the arm's at s = a and y' = 0 at mid-height; M = H s / 2 + P y at mid-height."""
    k, mid = math.sqrt(P / (E * I_OFFSET)), NODE_TO_NODE / 2
    # y = A sin ks + B cos ks - H s / (2 P); unknowns A, B, phi.
    m = [[math.sin(k * a), math.cos(k * a), -a],
         [k * math.cos(k * a), -k * math.sin(k * a), -1.0],
         [k * math.cos(k * mid), -k * math.sin(k * mid), 0.0]]
    rhs = [H * a / (2 * P), H / (2 * P), H / (2 * P)]
    A, B, _ = np.linalg.solve(np.array(m), np.array(rhs))
    y_mid = A * math.sin(k * mid) + B * math.cos(k * mid) - H * mid / (2 * P)
    return H * mid / 2 + P * y_mid


@pytest.mark.parametrize("a", sorted(OFFSET_COLUMN_FIGURES))
def test_pinned_column_with_rigid_end_zones_buckles_at_the_closed_form(a):
    p_cr = offset_column_critical_load(a)
    p_figure, m_figure = OFFSET_COLUMN_FIGURES[a]
    assert p_cr == pytest.approx(p_figure, rel=2e-4)
    assert offset_column_mid_moment(a, 0.6 * p_cr, H_OFFSET) == pytest.approx(m_figure, rel=1e-3)
    # Against the column as long as its flexible part: the arms' own turn takes 15 % (a = 0.2) off.
    assert p_cr < 0.9 * math.pi ** 2 * E * I_OFFSET / (NODE_TO_NODE - 2 * a) ** 2
    assert critical_load_factor(offset_column(a, 1e5)) * 1e5 == pytest.approx(p_cr, rel=5e-3)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("a", sorted(OFFSET_COLUMN_FIGURES))
def test_pinned_column_with_rigid_end_zones_in_second_order(a, method):
    p_cr, H = offset_column_critical_load(a), H_OFFSET
    P = 0.6 * p_cr
    rs = load_case(offset_column(a, P, H), method)
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == method
    at_mid = [s["forces"]["my"] for s in rs["member_results"]["1"]["section_forces"] if s["x_frac"] == 0.5]
    assert abs(at_mid[0]) == pytest.approx(offset_column_mid_moment(a, P, H), rel=0.01)
    # The pins hold the column's ends: the reactions balance the lateral load (to the solve's tolerance,
    # a share of the whole load).
    assert sum(r["nodal_forces"]["fx"] for r in rs["reaction_nodes"].values()) == pytest.approx(-H, abs=1e-5 * P)

    # Past the critical load of the closed form there is no stable equilibrium.
    rs = load_case(offset_column(a, 1.05 * p_cr, H), method)
    assert not rs["solver_diagnostics"]["converged"]
    assert [e["code"] for e in rs["errors_and_warnings"]["errors"]] == ["second_order_instability"]


def test_preload_beyond_the_critical_load_of_rigid_end_zones_is_refused():
    # The modal analysis under the column's own axial load takes the arms' turn into its stiffness:
    # past the closed form's critical load K + K_g is no longer positive definite.
    a = 0.2
    p_cr = offset_column_critical_load(a)
    for ratio, refused in ((0.97, False), (1.03, True)):
        doc = offset_column(a, ratio * p_cr)
        doc.materials[0]["density"] = 7850.0
        doc.analysis["modal"] = {"num_modes": 1, "mass_formulation": "Consistent", "tolerance": 1e-10,
                                 "stiffness_reference": {"LoadCase": 1}, "include_geometric_stiffness": True}
        if refused:
            with pytest.raises(RuntimeError, match="^Modal analysis error: "):
                run(doc)
        else:
            assert run(doc)["results"]["modal"]["modes"][0]["eigenvalue"] > 0.0


# --- frames with rigid parts: the frame oracle ---------------------------------------------------

H_FRAME, SPAN, I_FRAME, AREA = 4.0, 6.0, 8e-5, 0.05
PLANE = {"X": FREE, "Y": FREE, "RZ": FREE}  # held: Z, RX, RY


def frame_model(strategy):
    d = Model("rigid parts", tolerance=1e-6, rigid_strategy=strategy)
    d.steel()
    d.section(1, area=AREA, i_y=I_FRAME, i_z=I_FRAME, j=1e-5)
    d.support(1)
    d.support(2, RZ=FREE)  # pinned in the plane
    d.support(3, **PLANE)  # held out of the plane
    return d


class OracleFrame:
    """A plane frame in the X-Y plane for the oracle: every node held out of the plane."""

    PLANE = [False, False, True, True, True, False]

    def __init__(self):
        self.nodes, self.members, self.fixed = {}, [], {}

    def node(self, x, y, held=None):
        nid = len(self.nodes) + 1
        self.nodes[nid] = (x, y, 0.0)
        self.fixed[nid] = self.PLANE if held is None else held
        return nid

    def line(self, start, end, pieces, stiff=1.0, truss=False):
        """`pieces` members from node `start` to node `end` through new nodes."""
        (x0, y0, _), (x1, y1, _) = self.nodes[start], self.nodes[end]
        ids = [start] + [self.node(x0 + (x1 - x0) * i / pieces, y0 + (y1 - y0) * i / pieces)
                         for i in range(1, pieces)] + [end]
        for p, q in zip(ids, ids[1:]):
            self.members.append(fo.Member(p, q, E * stiff, G * stiff, AREA, I_FRAME, I_FRAME, 1e-5, truss=truss))

    def frame(self):
        return fo.Frame(self.nodes, self.members, self.fixed)


def leaning_frame(kind, strategy, P, H=0.0):
    """A cantilever column (fixed base A, top B) tied by a beam to a column C-D pinned at its base and
    drawn as a Rigid member: hinged at both ends (a leaning column), or rigid at both (a rigid column
    turning with the beam's end), its top D held out of the plane or not. P down at B and D, H at B."""
    d = frame_model(strategy)
    a, b = d.node(0, 0, 0, support=1), d.node(0, H_FRAME, 0, support=3)
    c = d.node(SPAN, 0, 0, support=2)
    top = d.node(SPAN, H_FRAME, 0, support=None if kind == "rigid, free top" else 3)
    d.member(a, b)
    d.member(b, top)
    if kind == "leaning":
        d.hinges.append({"id": 1, "hinge_type": "pin", "rotational_release_my": 0.0, "rotational_release_mz": 0.0})
        d.member(c, top, "Rigid", section=None, start_hinge=1, end_hinge=1)
    else:
        d.member(c, top, "Rigid", section=None)
    for n in (b, top):
        d.force(1, n, P, (0, -1, 0), "P")
    if H:
        d.force(1, b, H, (1, 0, 0), "P")
    return d, b


def leaning_oracle(kind, pieces=16):
    o = OracleFrame()
    a, b = o.node(0, 0, [True] * 6), o.node(0, H_FRAME)
    # A truss leaves the pinned base's turn to nothing: it is held there.
    c = o.node(SPAN, 0, [True] * 5 + [kind == "leaning"])
    top = o.node(SPAN, H_FRAME)
    o.line(a, b, pieces)
    o.line(b, top, pieces)
    if kind == "leaning":
        o.line(c, top, 1, stiff=STIFF, truss=True)
    else:
        o.line(c, top, pieces, stiff=STIFF)
    return o.frame(), b, top


@pytest.mark.parametrize("strategy", ["LinearMpc", "RigidMember"])
@pytest.mark.parametrize("kind", ["leaning", "rigid", "rigid, free top"])
def test_rigid_columns_against_the_frame_oracle(kind, strategy):
    frame, b, top = leaning_oracle(kind)
    unit = {n: [0, -1.0, 0, 0, 0, 0] for n in (b, top)}
    alpha = fo.critical_load_factor(frame, unit)
    doc, _ = leaning_frame(kind, strategy, 1.0)
    assert critical_load_factor(doc) == pytest.approx(alpha, rel=0.01)

    P, H = 0.6 * alpha, 1e4
    drift = fo.second_order(frame, {b: [H, -P, 0, 0, 0, 0], top: [0, -P, 0, 0, 0, 0]})[b][0]
    for method in METHODS:
        doc, node = leaning_frame(kind, strategy, P, H)
        rs = load_case(doc, method)
        assert converged_cleanly(rs), (method, rs["errors_and_warnings"])
        assert rs["solver_diagnostics"]["analysis_method"] == method
        assert rs["displacement_nodes"][str(node)]["dx"] == pytest.approx(drift, rel=0.02), method
        reactions = rs["reaction_nodes"].values()
        assert sum(r["nodal_forces"]["fx"] for r in reactions) == pytest.approx(-H, abs=1e-5 * P)
        assert sum(r["nodal_forces"]["fy"] for r in reactions) == pytest.approx(2 * P, rel=1e-5)


ZONE = 0.4


def zone_portal(P, H=0.0, zones="offsets"):
    """A fixed-base portal whose joints have rigid zones ZONE long in the columns' tops and the beam's
    ends, drawn as end offsets or as stiff members; P down on both tops, H along X at the left one."""
    d = frame_model("LinearMpc")
    d.section(2, area=AREA, i_y=STIFF * I_FRAME, i_z=STIFF * I_FRAME, j=STIFF * 1e-5)
    a, b = d.node(0, 0, 0, support=1), d.node(0, H_FRAME, 0, support=3)
    c, top_right = d.node(SPAN, 0, 0, support=1), d.node(SPAN, H_FRAME, 0, support=3)
    if zones == "offsets":
        down = {"X": 0, "Y": -ZONE, "Z": 0}
        d.member(a, b, end_offset=down)
        d.member(c, top_right, end_offset=down)
        d.member(b, top_right, start_offset={"X": ZONE, "Y": 0, "Z": 0}, end_offset={"X": -ZONE, "Y": 0, "Z": 0})
    else:
        corners = [d.node(x, y, 0, support=3) for x, y in ((0, H_FRAME - ZONE), (SPAN, H_FRAME - ZONE),
                                                            (ZONE, H_FRAME), (SPAN - ZONE, H_FRAME))]
        d.member(a, corners[0])
        d.member(corners[0], b, section=2)
        d.member(c, corners[1])
        d.member(corners[1], top_right, section=2)
        d.member(b, corners[2], section=2)
        d.member(corners[2], corners[3])
        d.member(corners[3], top_right, section=2)
    for n in (b, top_right):
        d.force(1, n, P, (0, -1, 0), "P")
    if H:
        d.force(1, b, H, (1, 0, 0), "P")
    return d, b


def zone_portal_oracle(pieces=16):
    o = OracleFrame()
    a, c = o.node(0, 0, [True] * 6), o.node(SPAN, 0, [True] * 6)
    b, top_right = o.node(0, H_FRAME), o.node(SPAN, H_FRAME)
    for base, top, x in ((a, b, 0.0), (c, top_right, SPAN)):
        corner = o.node(x, H_FRAME - ZONE)
        o.line(base, corner, pieces)
        o.line(corner, top, 1, stiff=STIFF)
    left, right = o.node(ZONE, H_FRAME), o.node(SPAN - ZONE, H_FRAME)
    o.line(b, left, 1, stiff=STIFF)
    o.line(left, right, pieces)
    o.line(right, top_right, 1, stiff=STIFF)
    return o.frame(), b, top_right


def test_portal_with_rigid_zones_as_end_offsets_against_the_frame_oracle():
    frame, b, top = zone_portal_oracle()
    alpha = fo.critical_load_factor(frame, {n: [0, -1.0, 0, 0, 0, 0] for n in (b, top)})
    for zones in ("offsets", "stiff members"):
        doc, _ = zone_portal(1.0, zones=zones)
        assert critical_load_factor(doc) == pytest.approx(alpha, rel=0.01), zones

    # Near the critical load the drift magnifies what the divided members miss of it: 0.3 % of the
    # critical load is 1.4 % of the drift at 0.85 of it.
    H = 1e4
    for ratio, rel in ((0.6, 0.02), (0.85, 0.03)):
        P = ratio * alpha
        drift = fo.second_order(frame, {b: [H, -P, 0, 0, 0, 0], top: [0, -P, 0, 0, 0, 0]})[b][0]
        for method in METHODS:
            doc, node = zone_portal(P, H)
            rs = load_case(doc, method)
            assert converged_cleanly(rs), (ratio, method, rs["errors_and_warnings"])
            assert rs["displacement_nodes"][str(node)]["dx"] == pytest.approx(drift, rel=rel), (ratio, method)


# --- a building with rigid joint zones past its limit --------------------------------------------

def zone_building(strategy, factor, bays=2, storeys=11, bay=6.0, storey=3.5, zone=0.2):
    """A steel building of bays x bays x storeys (372 nodes as given): HEB 400 columns, IPE 400 beams that meet
    the columns through Rigid members `zone` long (rigid links under LinearMpc); 20 kN/m down on every beam and
    5 kN along X at each floor node of one facade (load case 1), combination ULS = `factor` times it."""
    d = Model("rigid joint zones", rigid_strategy=strategy, order="Nonlinear", nonlinear_method="P_DELTA",
              solve_loadcases=False)
    d.steel()
    d.section(1, area=1.978e-2, i_y=5.768e-4, i_z=1.082e-4, j=3.557e-6)
    d.section(2, area=8.446e-3, i_y=1.318e-5, i_z=2.313e-4, j=5.108e-7)
    d.support(1)
    grid = {(i, j, k): d.node(i * bay, k * storey, j * bay, support=1 if k == 0 else None)
            for k in range(storeys + 1) for j in range(bays + 1) for i in range(bays + 1)}
    for k in range(1, storeys + 1):
        for j in range(bays + 1):
            for i in range(bays + 1):
                d.member(grid[i, j, k - 1], grid[i, j, k])
        spans = [((i, j), (i + 1, j), 0) for j in range(bays + 1) for i in range(bays)]
        spans += [((i, j), (i, j + 1), 2) for j in range(bays) for i in range(bays + 1)]
        for a, b, axis in spans:
            ends = []
            for (i, j), sign in ((a, 1), (b, -1)):
                at = [i * bay, k * storey, j * bay]
                at[axis] += sign * zone
                ends.append(d.node(*at))
                d.member(grid[i, j, k], ends[-1], "Rigid", section=None)
            d.line_load(1, d.member(*ends, section=2), 2.0e4, (0, -1, 0), "G")
        for j in range(bays + 1):
            d.force(1, grid[0, j, k], 5.0e3, (1, 0, 0), "G")
    d.combination(1, "ULS", [(1, factor)])
    return d


@pytest.mark.parametrize("strategy", ["LinearMpc", "RigidMember"])
def test_a_building_with_rigid_joint_zones_past_its_limit_is_told_so_in_a_few_steps(strategy):
    """A thousand times the load (a kN/N slip): with the rigid links eliminated as with stand-ins, the limit is
    searched from rest and located in a bounded number of Newton iterations, between load factors that hold the
    critical one of a buckling analysis of the load (within the 1 % its divided members may differ by)."""
    doc = zone_building(strategy, 1.0).document()
    doc["analysis"]["options"]["order"] = "Linear"
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCombination": 1}}
    alpha = run(doc)["results"]["buckling"]["modes"][0]["critical_load_factor"]
    rs = run(zone_building(strategy, 1000.0))["results"]["loadcombinations"]["ULS"]
    assert not rs["solver_diagnostics"]["converged"]
    assert rs["solver_diagnostics"]["iterations"] <= 40
    (error,) = rs["errors_and_warnings"]["errors"]
    assert error["code"] == "second_order_instability"
    low, high = (1000.0 * float(v) for v in LIMIT_BRACKET.search(error["message"]).groups())
    assert 0.99 * low <= alpha <= 1.01 * high
    assert high - low <= 0.02 * high


# --- a cantilever under a rigid arm, drawn as one member, near its critical load ---------------------

ARM_COLUMN, ARM = 4.0, 0.6


def arm_critical_load():
    """The cantilever of ARM_COLUMN under a rigid arm ARM long on its top, loaded at the arm's tip: the arm's
    sway y(L) + ARM y'(L) makes the buckled column satisfy k L tan(k L) = L / ARM."""
    x = brentq(lambda x: x * math.tan(x) - ARM_COLUMN / ARM, 1e-9, math.pi / 2 - 1e-12)
    return E * I_FRAME * (x / ARM_COLUMN) ** 2


def arm_column_closed_form(P, H):
    """The arm tip's sway and the base moment of the cantilever under P down and H across at the arm's tip:
    E I y'' = H (L + a - x) + P (D - y), y(0) = y'(0) = 0, D = y(L) + a y'(L); y = A sin kx + B cos kx + D +
    H (L + a - x) / P."""
    L, a, k = ARM_COLUMN, ARM, math.sqrt(P / (E * I_FRAME))
    s, c = math.sin(k * L), math.cos(k * L)
    m = np.array([[0.0, 1.0, 1.0], [k, 0.0, 0.0], [s + a * k * c, c - a * k * s, 0.0]])
    _, _, d = np.linalg.solve(m, [-H * (L + a) / P, H / P, 0.0])
    return d, H * (L + a) + P * d


def arm_column(P, H, arm, strategy, pieces=1):
    """The column along Y (fixed base, bending in the X-Y plane) drawn as `pieces` members, its arm two Rigid
    members of ARM / 2 or an end offset of the one member; P down and H along X at the arm's tip."""
    d = frame_model(strategy)
    d.options.update(order="Nonlinear", nonlinear_method="P_DELTA")
    base = d.node(0, 0, 0, support=1)
    if arm == "end offset":
        tip = d.node(0, ARM_COLUMN + ARM, 0, support=3)
        d.member(base, tip, end_offset={"X": 0, "Y": -ARM, "Z": 0})
    else:
        top = base
        for i in range(1, pieces + 1):
            below, top = top, d.node(0, ARM_COLUMN * i / pieces, 0, support=3)
            d.member(below, top)
        middle, tip = d.node(0, ARM_COLUMN + ARM / 2, 0, support=3), d.node(0, ARM_COLUMN + ARM, 0, support=3)
        d.member(top, middle, "Rigid", section=None)
        d.member(middle, tip, "Rigid", section=None)
    d.force(1, tip, P, (0, -1, 0), "P")
    d.force(1, tip, H, (1, 0, 0), "P")
    return d, base, tip


@pytest.mark.parametrize("arm,strategy", [("Rigid members", "LinearMpc"), ("Rigid members", "RigidMember"),
                                          ("end offset", "LinearMpc")])
def test_a_cantilever_under_a_rigid_arm_drawn_as_one_member_near_its_critical_load(arm, strategy):
    """Drawn as one member the column spans k L = 1.30 at 0.9 of its critical load, short of the second-order
    limit of 1.3 a piece: its drift fell 0.7, 1.4, 2.1 and 3.6 % short of the closed form at 0.7, 0.8, 0.85 and
    0.9 of it (the one element's error in the critical load, amplified as the sway is). The state's critical
    load divides it where that error would show: drift and base moment within 1 % of the closed form, and of
    the column drawn as two members."""
    H = 1e3
    p_cr = arm_critical_load()
    for ratio in (0.7, 0.8, 0.85, 0.9):
        drift, moment = arm_column_closed_form(ratio * p_cr, H)
        doc, base, tip = arm_column(ratio * p_cr, H, arm, strategy)
        rs = run(doc)["results"]["loadcases"]["P"]
        assert converged_cleanly(rs), (ratio, rs["errors_and_warnings"])
        one = rs["displacement_nodes"][str(tip)]["dx"]
        assert one == pytest.approx(drift, rel=0.01), ratio
        assert abs(rs["reaction_nodes"][str(base)]["nodal_forces"]["mz"]) == pytest.approx(moment, rel=0.01), ratio
        if arm == "end offset":
            continue
        doc, _, tip = arm_column(ratio * p_cr, H, arm, strategy, pieces=2)
        two = run(doc)["results"]["loadcases"]["P"]["displacement_nodes"][str(tip)]["dx"]
        assert one == pytest.approx(two, rel=0.01), ratio


@pytest.mark.parametrize("strategy", ["LinearMpc", "RigidMember"])
def test_the_rigid_arm_column_on_the_corotational_path_divided_near_its_critical_load(strategy):
    """The same column under COROTATIONAL CONSISTENT: divided near its critical load, each set solved again
    on the pieces, its correction starting from its answer on the column drawn whole (carried through the
    rigid links' reduced variables under LinearMpc). The sway stays small: on the closed form within 1 %."""
    H = 1e3
    p_cr = arm_critical_load()
    for ratio in (0.85, 0.9):
        drift, moment = arm_column_closed_form(ratio * p_cr, H)
        doc, base, tip = arm_column(ratio * p_cr, H, "Rigid members", strategy)
        doc.options.update(nonlinear_method="COROTATIONAL", pdelta_formulation="CONSISTENT")
        rs = run(doc)["results"]["loadcases"]["P"]
        assert converged_cleanly(rs), (ratio, rs["errors_and_warnings"])
        assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
        assert rs["displacement_nodes"][str(tip)]["dx"] == pytest.approx(drift, rel=0.01), ratio
        assert abs(rs["reaction_nodes"][str(base)]["nodal_forces"]["mz"]) == pytest.approx(moment, rel=0.01), ratio


# --- a stiff stand-in carried through large turns: the corotational oracle ----------------------

# A cantilever along Y with a Rigid arm of two members on its top (RigidMember: stand-ins scaled far
# stiffer than the column), twisted and bent far by loads on the arm. Oracle: corotational_oracle.py
# with the arm as members ARM_STIFF times as stiff as the column's section made the same about both
# axes (what a stand-in is); the oracle's own residual floor keeps it from stiffer arms, whose
# flexibility then stays in its answer (the torsion set bends the arm most: 7e-4 of its tip's motion).
ARM_NODES = [(0.0, 0.0, 0.0), (0.0, 3.0, 0.0), (1.2, 3.0, 0.4), (1.2, 3.0, -1.0)]
ARM_A, ARM_IY, ARM_IZ, ARM_J = 0.00538, 3.69e-5, 1.34e-5, 2.1e-7
ARM_STIFF = 1e3
# Node index -> force and moment, per set; "Both" is 1.2 "Arm load" + 0.8 "Torsion".
ARM_SETS = {
    "Arm load": ({2: (0.0, -4e3, 0.0), 3: (1e3, 0.0, 0.0)}, {3: (0.0, 0.0, 300.0)}, 1e-4),
    "Torsion": ({3: (0.0, 2e3, 0.0)}, {}, 2e-3),
    "Both": ({2: (0.0, -4.8e3, 0.0), 3: (1.2e3, 1.6e3, 0.0)}, {3: (0.0, 0.0, 360.0)}, 1e-4),
}


def stiff_arm(forces, moments):
    d = Model("stiff arm", tolerance=1e-6, rigid_strategy="RigidMember", order="Nonlinear",
              nonlinear_method="COROTATIONAL")
    d.steel()
    d.section(1, area=ARM_A, i_y=ARM_IY, i_z=ARM_IZ, j=ARM_J)
    d.support(1)
    ids = [d.node(*xyz, support=1 if i == 0 else None) for i, xyz in enumerate(ARM_NODES)]
    d.member(ids[0], ids[1])
    d.member(ids[1], ids[2], "Rigid")
    d.member(ids[2], ids[3], "Rigid")
    d.case(1, "P")
    for loads, add in ((forces, d.force), (moments, d.moment)):
        for i, v in loads.items():
            size = float(np.linalg.norm(v))
            add(1, ids[i], size, tuple(float(c) / size for c in v))
    return d, ids


def stiff_arm_oracle(forces, moments):
    i_arm = max(ARM_IY, ARM_IZ)
    m = co.Model(ARM_NODES, [(0, 1), (1, 2), (2, 3)], [E, E * ARM_STIFF, E * ARM_STIFF],
                 [G, G * ARM_STIFF, G * ARM_STIFF], ARM_A, [ARM_IY, i_arm, i_arm], [ARM_IZ, i_arm, i_arm],
                 [ARM_J, 2 * i_arm, 2 * i_arm])
    load = np.zeros(6 * len(ARM_NODES))
    for i, f in forces.items():
        load[6 * i:6 * i + 3] = f
    for i, t in moments.items():
        load[6 * i + 3:6 * i + 6] = t
    x, _ = co.solve(m, [0], load, steps=20, tol=1e-6)
    return x - m.X


@pytest.mark.parametrize("name", ARM_SETS)
def test_a_stiff_stand_in_turned_far_converges_at_a_tight_tolerance(name):
    """The stand-in's forces carry the rounding of its end displacements times its stiffness, a floor the
    residual cannot pass; its end moments were formed from frames rounded at 1e-16 rad whatever the turn,
    a floor above the tolerance (465 iterations and no equilibrium). Now each set ends on the
    corotational path at the oracle's displacements: converged, or where its residual stops at the
    floor of the stand-in's forces, which lies near this tolerance (3e-6 to 5e-6 on one machine, below
    1e-6 on another: which iterate lands under it follows the rounding of the machine's kernels),
    reported as stopped there."""
    forces, moments, rel = ARM_SETS[name]
    doc, ids = stiff_arm(forces, moments)
    rs = run(doc)["results"]["loadcases"]["P"]
    diagnostics = rs["solver_diagnostics"]
    if not converged_cleanly(rs):
        said = rs["errors_and_warnings"]
        assert [e["code"] for e in said["errors"]] == ["second_order_not_converged"], diagnostics
        assert "second_order_residual_floor" in [w["code"] for w in said["warnings"]]
        assert diagnostics["residual_norm"] < 10 * 1e-6, diagnostics
    assert diagnostics["analysis_method"] == "COROTATIONAL"
    u = np.array([[rs["displacement_nodes"][str(n)][k] for k in ("dx", "dy", "dz")] for n in ids])
    expected = stiff_arm_oracle(forces, moments)
    assert np.abs(u - expected).max() < rel * np.abs(expected).max(), (u, expected)
