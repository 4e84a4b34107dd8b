"""Semi-rigid member hinges in the second-order solve, against independent truth.

A moment-rotation connector is a rotational spring whose secant follows its
diagram: under a known moment its rotation is read off the diagram (by hand
here), and an indeterminate frame is solved by a small beam solver written
in this file. A connector pushed past a Failure end is taken out, and the
frame must then be the frame with a pin there.
"""

import math
import re

import numpy as np
import pytest

from test_second_order import E, case_set, converged_cleanly, second_order_frame, solve_scalar
from zelk_test_support import run

L = 2.0
I_Z = 8e-5
EI = E * I_Z
DIAGRAM = [[0.0, 0.0], [0.01, 100e3], [0.03, 150e3]]
# Stiffer than the beams it joins, so that it carries a real share.
FRAME_DIAGRAM = [[0.0, 0.0], [0.001, 100e3], [0.004, 150e3]]


def connector(end="Failure", start="Continuous", symmetric=True, points=DIAGRAM):
    return {"id": 1, "hinge_type": "Curve",
            "moment_rotation_mz": {"points": points, "symmetric": symmetric, "start": start, "end": end}}


def rotation_on_diagram(m, end):
    """The diagram's rotation at moment |m| (hand reading, including past the last point)."""
    (t0, m0), (t1, m1), (t2, m2) = DIAGRAM
    a = abs(m)
    if a <= m1:
        theta = t0 + (t1 - t0) * (a - m0) / (m1 - m0)
    elif a <= m2:
        theta = t1 + (t2 - t1) * (a - m1) / (m2 - m1)
    elif end == "Continuous":
        theta = t2 + (t2 - t1) * (a - m2) / (m2 - m1)
    elif end == "Stop":
        theta = t2
    else:
        raise ValueError(end)
    return math.copysign(theta, m)


def base_connector_cantilever(moment, method, rigid_arm=False, tip_force=False, tolerance=1e-9, **hinge):
    """A cantilever along X, the connector at its fixed base, a moment about Z at its tip (or a force
    along Y there with that base moment). An unloaded rigid arm at the tip puts the solve on the
    rigid-link path."""
    # The second-order solves work to 1e-6 at the finest: a finer
    # `tolerance` is what the checks below expect of them.
    d = second_order_frame(nonlinear_method=method, tolerance=max(tolerance, 1e-6))
    d.support(1)
    base = d.node(0, 0, 0, support=1)
    tip = d.node(L, 0, 0)
    d.member(base, tip, start_hinge=1)
    if rigid_arm:
        d.member(tip, d.node(L, 1.0, 0), kind="Rigid")
    d.hinges.append(connector(**hinge))
    if tip_force:
        d.force(1, tip, moment / L, (0, 1, 0), "M")
    else:
        d.moment(1, tip, moment, (0, 0, 1), "M")
    return d, tip


@pytest.mark.parametrize("method, rigid_arm", [("P_DELTA", False), ("COROTATIONAL", False), ("P_DELTA", True)])
@pytest.mark.parametrize("moment, end", [
    (50e3, "Failure"),       # first segment
    (125e3, "Failure"),      # second segment
    (-125e3, "Failure"),     # symmetric diagram, negative moment
    (149.9e3, "Failure"),    # just below the last point: no failure
    (175e3, "Continuous"),   # past the last point, on the last segment's line
    (160e3, "Stop"),         # past the last point, the connector turns no further
])
def test_connector_rotation_is_read_off_its_diagram(moment, end, method, rigid_arm):
    d, tip = base_connector_cantilever(moment, method, rigid_arm, end=end)
    rs = case_set(run(d), "M")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    elastic = moment * L / EI
    assert rs["displacement_nodes"][str(tip)]["rz"] == pytest.approx(rotation_on_diagram(moment, end) + elastic,
                                                                     rel=1e-6)
    # The moment the connector carries is the applied one (a determinate
    # structure), whatever its stiffness.
    assert rs["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(-moment, rel=1e-9)
    codes = [w["code"] for w in rs["errors_and_warnings"]["warnings"]]
    assert "moment_rotation_end_of_range" not in codes


@pytest.mark.parametrize("moment", [5e4, 1e5, -1.6e5, 3e5])
def test_a_stiffness_curve_connector_takes_the_stiffness_of_its_moment(moment):
    # The spring stiffness of the connector is the curve's at the moment it
    # carries (|Mz|, held beyond the last point).
    points = [[0.0, 2e7], [2e5, 1e7]]
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.support(1)
    base = d.node(0, 0, 0, support=1)
    tip = d.node(L, 0, 0)
    d.member(base, tip, start_hinge=1)
    d.hinges.append({"id": 1, "hinge_type": "Curve",
                     "stiffness_curve_mz": {"depends_on": "Mz", "points": points, "signed": False}})
    d.moment(1, tip, moment, (0, 0, 1), "M")
    rs = case_set(run(d), "M")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    k = float(np.interp(abs(moment), [p[0] for p in points], [p[1] for p in points]))
    assert rs["displacement_nodes"][str(tip)]["rz"] == pytest.approx(moment / k + moment * L / EI, rel=1e-6)


# --- an indeterminate frame: beam-column solver written here -------------------------------------

def beam_with_start_spring(L, k):
    """Bending stiffness (v1, t1, v2, t2) of a beam with a rotational spring k
    between node 1 and the beam's start (k = 0: a pin, k = inf: fixed)."""
    kb = EI / L ** 3 * np.array([[12, 6 * L, -12, 6 * L],
                                 [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                                 [-12, -6 * L, 12, -6 * L],
                                 [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
    if math.isinf(k):
        return kb
    # DOFs: v1, t1 (node), v2, t2, r (the beam's own start rotation).
    full = np.zeros((5, 5))
    idx = [0, 4, 2, 3]
    full[np.ix_(idx, idx)] += kb
    full[np.ix_([1, 4], [1, 4])] += k * np.array([[1, -1], [-1, 1]])
    keep = [0, 1, 2, 3]
    return full[np.ix_(keep, keep)] - np.outer(full[keep, 4], full[4, keep]) / full[4, 4]


def two_span_node_state(k, m_applied):
    """Node 2 (v, t) of node 1 -- connector + beam -- node 2 -- beam -- node 3, both ends fixed."""
    k1 = beam_with_start_spring(L, k)
    k2 = beam_with_start_spring(L, math.inf)
    kn = k1[2:, 2:] + k2[:2, :2]
    v, t = np.linalg.solve(kn, [0.0, m_applied])
    # The moment the connector carries: the beam's start moment.
    m_start = (k1[1, 2] * v + k1[1, 3] * t)
    return v, t, m_start


def two_span_frame(moment):
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.support(1)
    n1 = d.node(0, 0, 0, support=1)
    n2 = d.node(L, 0, 0)
    n3 = d.node(2 * L, 0, 0, support=1)
    d.member(n1, n2, start_hinge=1)
    d.member(n2, n3)
    d.hinges.append(connector(end="Failure", points=FRAME_DIAGRAM))
    d.moment(1, n2, moment, (0, 0, 1), "M")
    return d, n2


def secant_consistent_state(m_applied):
    """The node state at which the connector's secant is the diagram's at its own moment."""
    def mismatch(theta):
        k = rotation_to_moment(theta) / theta
        _, _, m = two_span_node_state(k, m_applied)
        return abs(m) - rotation_to_moment(theta)

    theta = solve_scalar(mismatch, 1e-9, FRAME_DIAGRAM[-1][0])
    return two_span_node_state(rotation_to_moment(theta) / theta, m_applied)


def rotation_to_moment(theta):
    return float(np.interp(theta, [p[0] for p in FRAME_DIAGRAM], [p[1] for p in FRAME_DIAGRAM]))


def test_indeterminate_frame_settles_where_the_connector_secant_matches_its_moment():
    moment = 600e3
    d, node = two_span_frame(moment)
    rs = case_set(run(d), "M")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    v, t, m_connector = secant_consistent_state(moment)
    assert FRAME_DIAGRAM[1][1] < abs(m_connector) < FRAME_DIAGRAM[-1][1]
    assert rs["displacement_nodes"][str(node)]["rz"] == pytest.approx(t, rel=1e-5)
    assert rs["displacement_nodes"][str(node)]["dy"] == pytest.approx(v, rel=1e-5)
    # The member's start and the support beside the connector carry the
    # moment of the connector's secant-consistent state.
    assert abs(rs["member_results"]["1"]["local_start_forces"]["mz"]) == pytest.approx(abs(m_connector), rel=1e-5)
    assert abs(rs["reaction_nodes"]["1"]["nodal_forces"]["mz"]) == pytest.approx(abs(m_connector), rel=1e-5)


def test_a_connector_past_its_failure_end_is_taken_out_and_the_frame_redistributes():
    # Elastic (fixed) the connector would carry more than its last diagram
    # moment: it fails, and the frame is the frame with a pin there.
    moment = 1200e3
    _, _, m_fixed = two_span_node_state(math.inf, moment)
    assert abs(m_fixed) > FRAME_DIAGRAM[-1][1]
    d, node = two_span_frame(moment)
    rs = case_set(run(d), "M")
    errors = rs["errors_and_warnings"]["errors"]
    assert [e["code"] for e in errors] == ["hinge_connector_failed"]
    assert errors[0]["message"].startswith("A moment-rotation connector failed on member(s) 1. The results are")
    v, t, m_pinned = two_span_node_state(0.0, moment)
    assert m_pinned == pytest.approx(0.0, abs=1e-6 * moment)
    assert rs["displacement_nodes"][str(node)]["rz"] == pytest.approx(t, rel=1e-6)
    assert rs["displacement_nodes"][str(node)]["dy"] == pytest.approx(v, rel=1e-6)
    warnings = {w["code"]: w["message"] for w in rs["errors_and_warnings"]["warnings"]}
    # The connector's end force is that of the pinned state: nothing past
    # its diagram is left to report.
    assert "moment_rotation_end_of_range" not in warnings



@pytest.mark.parametrize("method, rigid_arm, tip_force", [
    ("P_DELTA", False, False),
    ("COROTATIONAL", False, False),
    ("P_DELTA", True, False),       # rigid-link path
    ("COROTATIONAL", True, False),  # a correction that settles far off is still no equilibrium
    ("P_DELTA", False, True),       # the base moment from a tip force
])
@pytest.mark.parametrize("moment", [160e3, -170e3])
def test_a_cantilever_whose_base_connector_fails_reports_the_failed_connector(moment, method, rigid_arm, tip_force):
    # The base moment of a cantilever is set by statics; past the last
    # moment of its connector's symmetric diagram (a Failure end) the
    # connector is taken out, and a cantilever pinned at its base is a
    # mechanism: no load step beyond failure has an equilibrium, however
    # fine. The result says which connector failed and that it collapses.
    assert abs(moment) > DIAGRAM[-1][1]
    d, _ = base_connector_cantilever(moment, method, rigid_arm, tip_force, end="Failure")
    rs = case_set(run(d), "M")
    errors = rs["errors_and_warnings"]["errors"]
    assert [e["code"] for e in errors] == ["hinge_connector_failed"]
    message = errors[0]["message"]
    assert message.startswith("A moment-rotation connector failed on member(s) 1, and the structure has no "
                              "equilibrium without it: the solved displacement reaches ")
    # In the document's units (metres here), named.
    reached, extent = re.search(r"reaches (\S+) m against a model extent of (\S+) m\. That is a mechanism",
                                message).groups()
    # The extent is the diagonal of the nodes' box: the cantilever's length,
    # with the rigid arm (1 across it) that of the L x 1 rectangle.
    box_diagonal = math.hypot(L, 1.0 if rigid_arm else 0.0)
    assert float(extent) == pytest.approx(box_diagonal, rel=1e-3)
    assert float(reached) > box_diagonal
    assert not rs["solver_diagnostics"]["converged"]


def test_failure_is_decided_the_same_way_every_run():
    d, _ = two_span_frame(1200e3)
    first = case_set(run(d), "M")
    for _ in range(3):
        again = case_set(run(d), "M")
        assert again["errors_and_warnings"]["errors"] == first["errors_and_warnings"]["errors"]
        assert again["displacement_nodes"] == first["displacement_nodes"]


def in_kn_m(doc):
    """The same model in kN and m (kPa): forces and moments over 1000."""
    doc["settings"]["unit_settings"] = {"lengthUnit": "m", "forceUnit": "kN", "pressureUnit": "kPa"}
    for m in doc["model"]["materials"]:
        for k in ("e_mod", "g_mod", "yield_stress"):
            m[k] /= 1e3
    for h in doc["model"]["member_hinges"]:
        h["moment_rotation_mz"]["points"] = [[t, m / 1e3] for t, m in h["moment_rotation_mz"]["points"]]
    for case in doc["analysis"]["load_cases"]:
        for load in case.get("nodal_moments", []):
            load["magnitude"] /= 1e3
    return doc


@pytest.mark.parametrize("units", ["N m", "kN m"])
def test_a_yielding_connector_past_its_diagram_is_reported(units):
    d, tip = base_connector_cantilever(150.3e3, "P_DELTA", end="Yielding")
    doc = d.document()
    if units != "N m":
        doc = in_kn_m(doc)
    rs = case_set(run(doc), "M")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    warnings = {w["code"]: w["message"] for w in rs["errors_and_warnings"]["warnings"]}
    # The connector settles on its yielding line: nothing is left unsettled.
    assert "hinge_secant_not_settled" not in warnings
    # Moments in the document's units.
    m, limit = ("-150300.0000", "150000.0000") if units == "N m" else ("-150.3000", "150.0000")
    assert warnings["moment_rotation_end_of_range"] == (
        "Moment-rotation connector(s) past the end of their diagram: hinge 1 on member 1 (start, mz): yielded at "
        f"{m} against a tabulated limit of {limit}. A yielded connector rotates on at (very nearly) its "
        "capping moment and a failed one transmits none, so the reported deflections there are the structure "
        "redistributing — or, if it cannot, a mechanism.")


# --- connectors yielding past their diagram ---------------------------------------------------------

def yielding_rotation(m, end_point):
    """The rotation on the yielding line past `end_point` (theta_e, M_e): every further 1 % of |M_e|
    adds 49 |theta_e|."""
    theta_e, m_e = end_point
    return theta_e + (m - m_e) * 49 * abs(theta_e) / (0.01 * abs(m_e))


ASYMMETRIC = [[-0.03, -150e3], [-0.01, -100e3], [0.0, 0.0], [0.01, 100e3], [0.03, 150e3]]


@pytest.mark.parametrize("load, base_moment, hinge, rigid_arm, tolerance", [
    ("moment", 150.3e3, {}, False, 1e-9),
    ("moment", 150.3e3, {}, True, 1e-9),          # the rigid-link path
    ("moment", 150.3e3, {}, False, 1e-5),         # a loose tolerance settles the connector all the same
    ("moment", -150.6e3, {}, False, 1e-9),        # symmetric diagram, negative moment, 0.6 rad
    ("force", 150.6e3, {}, False, 1e-9),          # a tip force: the base moment comes from statics
    ("moment", -150.3e3, {"points": ASYMMETRIC, "symmetric": False, "start": "Yielding"}, False, 1e-9),
])
def test_a_cantilever_connector_yielding_past_its_diagram_settles_on_the_yielding_line(
        load, base_moment, hinge, rigid_arm, tolerance):
    # Determinate: the connector carries the base moment whatever its
    # stiffness, so its rotation is read off the yielding line by hand.
    d, tip = base_connector_cantilever(base_moment, "P_DELTA", rigid_arm, load == "force", tolerance,
                                       **{"end": "Yielding", **hinge})
    elastic = base_moment * L / EI if load == "moment" else base_moment * L / (2 * EI)
    rs = case_set(run(d), "M")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    warnings = {w["code"] for w in rs["errors_and_warnings"]["warnings"]}
    assert "hinge_secant_not_settled" not in warnings
    assert "moment_rotation_end_of_range" in warnings
    points = hinge.get("points", DIAGRAM)
    end_point = points[0] if base_moment < 0 and not hinge.get("symmetric", True) else points[-1]
    theta = math.copysign(yielding_rotation(abs(base_moment), [abs(v) for v in end_point]), base_moment)
    assert rs["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(-base_moment, rel=1e-9)
    # On the yielding line a moment error of one part in 1e9 is a rotation
    # error of M / (k_y theta) ~ 500 times that: the state is checked to
    # what that leaves of the tolerance.
    assert rs["displacement_nodes"][str(tip)]["rz"] == pytest.approx(theta + elastic, rel=max(1e-6, 1e3 * tolerance))


def two_connector_node(l1, l2, m_applied, points):
    """Node 2 (v, t) and the connectors' moments of node 1 -- beam l1 -- [connector] node 2 [connector] --
    beam l2 -- node 3, ends fixed, a moment at node 2, both connectors on their yielding lines: each is a
    spring of the line's slope k_y plus the line's moment at zero rotation M0 (a linear solve)."""
    theta_e, m_e = points[-1]
    k_y = 0.01 * m_e / (49 * theta_e)
    m0 = m_e - k_y * theta_e

    def beam(length):
        return EI / length ** 3 * np.array([[12, 6 * length, -12, 6 * length],
                                            [6 * length, 4 * length ** 2, -6 * length, 2 * length ** 2],
                                            [-12, -6 * length, 12, -6 * length],
                                            [6 * length, 2 * length ** 2, -6 * length, 4 * length ** 2]])

    # DOFs: v2, t2 (the node), a (beam 1's end rotation), b (beam 2's start rotation).
    k = np.zeros((4, 4))
    k[np.ix_([0, 2], [0, 2])] += beam(l1)[np.ix_([2, 3], [2, 3])]
    k[np.ix_([0, 3], [0, 3])] += beam(l2)[np.ix_([0, 1], [0, 1])]
    for r in (2, 3):  # connector t2 -- r
        k[np.ix_([1, r], [1, r])] += k_y * np.array([[1, -1], [-1, 1]])
    f = np.array([0.0, m_applied - 2 * m0, m0, m0])
    v, t, a, b = np.linalg.solve(k, f)
    assert t - a > theta_e and t - b > theta_e  # both past the diagram, as assumed
    return v, t, (m0 + k_y * (t - a), m0 + k_y * (t - b))


@pytest.mark.parametrize("l2", [
    2.0,  # equal beams: each connector carries half the node's moment, by symmetry
    3.0,  # unequal beams: the shares follow from the stiffness of each side
])
def test_two_yielding_connectors_sharing_a_node_moment_settle_on_their_yielding_lines(l2):
    # The node's moment is shared by two connectors in series with their
    # beams; both yield, and what one sheds the other takes.
    l1, moment = 2.0, 300.8e3
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.support(1)
    n1 = d.node(0, 0, 0, support=1)
    n2 = d.node(l1, 0, 0)
    n3 = d.node(l1 + l2, 0, 0, support=1)
    d.member(n1, n2, end_hinge=1)
    d.member(n2, n3, start_hinge=1)
    d.hinges.append(connector(end="Yielding"))
    d.moment(1, n2, moment, (0, 0, 1), "M")
    rs = case_set(run(d), "M")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    v, t, shares = two_connector_node(l1, l2, moment, DIAGRAM)
    assert sum(shares) == pytest.approx(moment, rel=1e-12)
    assert rs["displacement_nodes"][str(n2)]["rz"] == pytest.approx(t, rel=1e-6)
    assert rs["displacement_nodes"][str(n2)]["dy"] == pytest.approx(v, rel=1e-5, abs=1e-9)


def fixed_beam_with_yielding_end_connectors(length, q_left, q_right, points):
    """Node 1 [connector] -- beam -- node 2 -- beam -- [connector] node 3 along X, both ends fixed, a
    uniform load q_left on the left half and q_right on the right half (along -Y). Both connectors on
    their yielding lines: each is a spring of the line's slope k_y plus the line's moment at zero rotation
    M0, signed as the connector's rotation (a linear solve per pair of signs; the consistent pair is kept).
    Returns node 2's (v, t) and the moments the two connectors carry."""
    theta_e, m_e = points[-1]
    k_y = 0.01 * m_e / (49 * theta_e)
    m0 = m_e - k_y * theta_e
    h = length / 2
    kb = EI / h ** 3 * np.array([[12, 6 * h, -12, 6 * h],
                                 [6 * h, 4 * h * h, -6 * h, 2 * h * h],
                                 [-12, -6 * h, 12, -6 * h],
                                 [6 * h, 2 * h * h, -6 * h, 4 * h * h]])

    def fixed_end(q):  # the consistent nodal loads of a uniform load along -Y: exact at the nodes
        return -q * h * np.array([0.5, h / 12, 0.5, -h / 12])

    # DOFs: v2, t2 (node 2), a (beam 1's own start rotation), b (beam 2's own end rotation).
    k = np.zeros((4, 4))
    f = np.zeros(4)
    for dofs, q in (([None, 2, 0, 1], q_left), ([0, 1, None, 3], q_right)):
        load = fixed_end(q)
        for i, di in enumerate(dofs):
            if di is None:
                continue
            f[di] += load[i]
            for j, dj in enumerate(dofs):
                if dj is not None:
                    k[di, dj] += kb[i, j]
    # Connector between the fixed node (rotation 0) and the beam's own end:
    # it carries M = k_y r + s M0 at its rotation r = 0 - (the beam end's).
    k[2, 2] += k_y
    k[3, 3] += k_y
    for s1, s2 in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
        v, t, a, b = np.linalg.solve(k, f + np.array([0.0, 0.0, s1 * m0, s2 * m0]))
        r1, r2 = -a, -b
        if s1 * r1 > theta_e and s2 * r2 > theta_e:
            return v, t, (k_y * r1 + s1 * m0, k_y * r2 + s2 * m0)
    raise AssertionError("the connectors are not both past their diagrams")


@pytest.mark.parametrize("q_left, q_right", [
    (150e3, 150e3),  # symmetric: both connectors carry the same moment
    (180e3, 120e3),  # unequal halves: each connector takes what its side sends it
])
def test_both_end_connectors_of_a_fixed_beam_settle_on_their_yielding_lines(q_left, q_right):
    # The beam's elastic end moments lie far past the diagram: both
    # connectors yield, and the moment each carries, set by the beam between
    # them, is read off its yielding line.
    length = 6.0
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.support(1)
    n1 = d.node(0, 0, 0, support=1)
    n2 = d.node(length / 2, 0, 0)
    n3 = d.node(length, 0, 0, support=1)
    left = d.member(n1, n2, start_hinge=1)
    right = d.member(n2, n3, end_hinge=1)
    d.hinges.append(connector(end="Yielding"))
    d.line_load(1, left, q_left, (0, -1, 0), "Q")
    d.line_load(1, right, q_right, (0, -1, 0), "Q")
    rs = case_set(run(d), "Q")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    warnings = {w["code"] for w in rs["errors_and_warnings"]["warnings"]}
    assert "hinge_secant_not_settled" not in warnings
    assert "moment_rotation_end_of_range" in warnings
    v, t, (m1, m3) = fixed_beam_with_yielding_end_connectors(length, q_left, q_right, DIAGRAM)
    assert DIAGRAM[-1][1] < abs(m1) and DIAGRAM[-1][1] < abs(m3)
    assert rs["displacement_nodes"][str(n2)]["dy"] == pytest.approx(v, rel=1e-6)
    assert rs["displacement_nodes"][str(n2)]["rz"] == pytest.approx(t, rel=1e-6, abs=1e-9 * abs(v))
    # The supports take the connectors' moments and, by statics of the
    # beam, the shears those moments leave them.
    reactions = rs["reaction_nodes"]
    assert abs(reactions[str(n1)]["nodal_forces"]["mz"]) == pytest.approx(abs(m1), rel=1e-9)
    assert abs(reactions[str(n3)]["nodal_forces"]["mz"]) == pytest.approx(abs(m3), rel=1e-9)
    total = (q_left + q_right) * length / 2
    assert reactions[str(n1)]["nodal_forces"]["fy"] + reactions[str(n3)]["nodal_forces"]["fy"] == pytest.approx(
        total, rel=1e-9)


# --- a connector column at its limit load ------------------------------------------------------------

def limit_load_column(h, p, method="P_DELTA"):
    """A cantilever along X on a connector at its fixed base (the diagram, yielding past its end), nearly
    rigid itself, under a compression p along -X and a lateral force h along +Y at its tip. The base
    moment is h L + p v (v the tip's drift, about theta L): the structure resists the lateral force with
    f(theta) - p L theta. Past the diagram's end the yielding line rises far less than p L, so that
    resistance is largest at the corner: the limit load is h L = M_e - p L theta_e, and above it no
    equilibrium exists."""
    d = second_order_frame(nonlinear_method=method)
    d.section(1, i_z=1.0, i_y=1.0, area=1.0)
    d.support(1)
    base = d.node(0, 0, 0, support=1)
    tip = d.node(L, 0, 0)
    d.member(base, tip, start_hinge=1)
    d.hinges.append(connector(end="Yielding"))
    d.force(1, tip, p, (-1, 0, 0), "H")
    d.force(1, tip, h, (0, 1, 0), "H")
    return d, tip


def diagram_moment(theta):
    """The diagram's moment at rotation theta >= 0, on its yielding line past the last point."""
    (t0, m0), (t1, m1), (t2, m2) = DIAGRAM
    theta = np.asarray(theta, dtype=float)
    on_line = m2 + (theta - t2) * 0.01 * m2 / (49 * t2)
    return np.where(theta <= t2, np.interp(theta, [t0, t1, t2], [m0, m1, m2]), on_line)


def column_limit_factor(h, p):
    """The largest load factor the column of `limit_load_column` carries: at a base rotation theta the
    load factor in equilibrium is f(theta) / (L (h + p theta)) (its own bending, p h L^3 / 3EI, is a part
    in 1e9 here), largest at a corner of the diagram or on its yielding line."""
    theta = np.linspace(0.0, 1.0, 1_000_001)[1:]
    return float(np.max(diagram_moment(theta) / (L * (h + p * theta))))


def assert_limit_record(rs, limit, h, p, tip):
    """The set is kept past its limit: not converged, `second_order_instability` with the bracket of
    load factors the limit lies in, and the last equilibrium below it as the state reported."""
    assert rs["solver_diagnostics"]["converged"] is False
    (error,) = rs["errors_and_warnings"]["errors"]
    assert error["code"] == "second_order_instability"
    bracket = re.search(r"its limit load .* between λ = ([\d.]+) and λ = ([\d.]+), below the load applied",
                        error["message"])
    assert bracket, error["message"]
    low, high = float(bracket[1]), float(bracket[2])
    assert low < limit <= high and high - low <= 0.02 * high
    assert f"The last equilibrium the load steps found was at λ = {bracket[1]}" in error["message"]
    # That state is an equilibrium of its load factor (read off the lateral
    # reaction), on the diagram: the base moment is what the connector
    # turned by the tip's drift less the column's own bending carries. A
    # step short of the whole load is accepted within 100 times the
    # tolerance (1e-6).
    reaction = rs["reaction_nodes"]["1"]["nodal_forces"]
    factor = -reaction["fy"] / h
    assert factor == pytest.approx(low, abs=5e-5)
    drift = rs["displacement_nodes"][str(tip)]["dy"]
    bending = factor * h * L ** 3 / (3 * E * 1.0)
    assert -reaction["mz"] == pytest.approx(factor * (h * L + p * drift), rel=1e-4)
    assert -reaction["mz"] == pytest.approx(float(diagram_moment((drift - bending) / L)), rel=1e-4)


@pytest.mark.parametrize("share", [0.98, 1.02, 1.1])
def test_a_connector_column_converges_below_its_limit_load_and_fails_at_it_above(share):
    # Half the beam-column joints of a tall semi-rigid frame yielding at
    # once under a sway is this column many times over: no substepping
    # carries the load past the top of the resistance, and nothing past it
    # is reported as converged (a walk on the yielding line's secant once
    # passed for converged there, the connector far off its diagram).
    p = 1e5
    (_, _), (t1, m1), (t2, m2) = DIAGRAM
    limit = (m2 - p * L * t2) / L
    h = share * limit
    d, tip = limit_load_column(h, p)
    out = run(d)
    if share > 1.0:
        # Kept, with the last equilibrium below the limit, whose load
        # factor a hand reading of the diagram gives.
        assert out["results"].get("load_case_failures", []) == []
        assert_limit_record(case_set(out, "H"), column_limit_factor(h, p), h, p, tip)
        return
    rs = case_set(out, "H")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    # On the last segment: m1 + k (theta - t1) = h L + p (theta L + c), c
    # the column's own bending drift h L^3 / 3 EI.
    k = (m2 - m1) / (t2 - t1)
    c = h * L ** 3 / (3 * E * 1.0)
    theta = (h * L + p * c - m1 + k * t1) / (k - p * L)
    assert t1 < theta < t2
    assert rs["displacement_nodes"][str(tip)]["dy"] == pytest.approx(theta * L + c, rel=1e-4)
    assert rs["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(-(m1 + k * (theta - t1)), rel=1e-4)


@pytest.mark.parametrize("p, h, share", [
    (1e5, 60e3, 0.999),   # the limit just above the load: converged on the diagram's second segment
    (1e5, 60e3, 1.001),   # just below it: the last load step fails
    (2e6, 20e3, 0.999),   # a heavier column, whose limit is the diagram's first corner
    (2e6, 20e3, 1.001),
    (4e6, 5e3, 1.1),      # a step well short of the load
    (4e6, 5e3, 1.02),     # nearly at its elastic critical load on the first segment
])
def test_a_connector_column_past_its_limit_is_reported_with_its_last_equilibrium(p, h, share):
    # The load steps past the limit fail on tangents that are not positive
    # definite, refinement after refinement short of one load: the set is
    # kept, its limit bracketed, rather than refined to the finest substeps
    # and lost as a failure.
    scale = share * column_limit_factor(h, p)
    h, p = scale * h, scale * p
    d, tip = limit_load_column(h, p)
    out = run(d)
    assert out["results"].get("load_case_failures", []) == []
    rs = case_set(out, "H")
    if share > 1.0:
        assert_limit_record(rs, 1.0 / share, h, p, tip)
        return
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    drift = rs["displacement_nodes"][str(tip)]["dy"]
    bending = h * L ** 3 / (3 * E * 1.0)
    assert rs["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(-(h * L + p * drift), rel=1e-5)
    assert -(h * L + p * drift) == pytest.approx(-float(diagram_moment((drift - bending) / L)), rel=1e-4)


def exact_limit_factor(h, p):
    """The limit load factor of the column of `limit_load_column` turned by finite rotations: at a base
    rotation theta the loads' moment about the base is L (h cos theta + p sin theta), a few parts in
    1e4 and less above the small-rotation limit of `column_limit_factor`."""
    theta = np.linspace(0.0, 1.0, 1_000_001)[1:]
    return float(np.max(diagram_moment(theta) / (L * (h * np.cos(theta) + p * np.sin(theta)))))


@pytest.mark.parametrize("p, h, share", [
    (1e5, 60e3, 0.98),
    (4e6, 5e3, 0.98),
    (1e5, 60e3, 1.02),    # the corner of the diagram past its limit
    (2e6, 20e3, 1.001),
    (4e6, 5e3, 1.001),    # once reported converged without a warning, its connector 0.7 % off its diagram
    (4e6, 5e3, 1.1),      # once reported converged, its connector at 3.6 times its diagram's moment
])
@pytest.mark.parametrize("rigid_arm", [False, True])
def test_a_corotational_connector_column_is_not_followed_past_its_limit(p, h, share, rigid_arm):
    # Past the limit the load steps find, the corotational path from rest
    # holds the connector at the secant of the last equilibrium, and under
    # the whole load it finds a state the connector's diagram does not
    # carry: that is no answer, and the limit is reported as under P-Delta.
    # Below the limit the corotational answer is an equilibrium on the
    # diagram of finite rotations. An unloaded rigid arm at the tip puts the
    # solve on the rigid-link path, where the same held.
    scale = share * column_limit_factor(h, p)
    h, p = scale * h, scale * p

    def column(method):
        d, tip = limit_load_column(h, p, method)
        if rigid_arm:
            d.member(tip, d.node(L, 0.5, 0), kind="Rigid")
        return d, tip

    d, tip = column("COROTATIONAL")
    rs = case_set(run(d), "H")
    if share > 1.0:
        assert exact_limit_factor(h, p) < 1.0
        assert_limit_record(rs, 1.0 / share, h, p, tip)
        assert rs["solver_diagnostics"]["analysis_method"] == "P_DELTA"
        (warning,) = [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "corotational_not_used"]
        assert "left a connector" in warning["message"]
        pdelta = case_set(run(column("P_DELTA")[0]), "H")
        assert rs["displacement_nodes"] == pdelta["displacement_nodes"]
        return
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    u = rs["displacement_nodes"][str(tip)]
    theta = math.atan2(u["dy"], L + u["dx"])
    base = -rs["reaction_nodes"]["1"]["nodal_forces"]["mz"]
    # The statics of the turned column, to the residual the solve leaves of
    # the compression (1e-6 of it).
    assert base == pytest.approx(h * (L + u["dx"]) + p * u["dy"], abs=1e-6 * p * L)
    assert base == pytest.approx(float(diagram_moment(theta)), rel=1e-3)


def test_a_set_past_its_limit_beside_others_is_reported_as_alone():
    # Two load cases and a combination of the one below its limit: each set
    # as it is solved alone, the one past its limit kept with its bracket.
    p, h = 2e6, 20e3
    scale = column_limit_factor(h, p)
    below, above = 0.9 * scale, 1.1 * scale
    d, tip = limit_load_column(above * h, above * p)
    d.force(2, tip, below * p, (-1, 0, 0), "G")
    d.force(2, tip, below * h, (0, 1, 0), "G")
    d.combination(1, "C", [(2, 1.0)])
    out = run(d)
    assert out["results"].get("load_case_failures", []) == []
    assert out["results"].get("solve_failures", []) == []
    assert_limit_record(case_set(out, "H"), 1.0 / 1.1, above * h, above * p, tip)
    alone, _ = limit_load_column(above * h, above * p)
    assert case_set(out, "H")["displacement_nodes"] == case_set(run(alone), "H")["displacement_nodes"]
    solved_alone = case_set(run(limit_load_column(below * h, below * p)[0]), "H")
    for name, rs in (("G", case_set(out, "G")), ("C", out["results"]["loadcombinations"]["C"])):
        assert converged_cleanly(rs), (name, rs["errors_and_warnings"])
        assert rs["displacement_nodes"][str(tip)]["dy"] == pytest.approx(
            solved_alone["displacement_nodes"][str(tip)]["dy"], rel=1e-6)
