"""Point loads inside trusses, ties and struts.

A bar is cut at a point load: its two pieces carry the load's part along the bar as a jump of their axial
force, and the cut node is reported with them. Across the bar nothing holds the cut node but the bar staying
straight, so the part across it goes to the bar's ends as a simply supported span's reactions and the cut node
moves on the straight line between them.

Independent truth: statics of a bar between two fixed ends, and the same structure solved with the load put on
the bar's end nodes by hand (a fixed-end bar passes (1 - t) P to its start and t P to its end), whose bar force
plus the fixed-end forces P (1 - t) and -P t is what each piece must carry.
"""

import math

import numpy as np
import pytest

from zelk_test_support import FRAME_SECTION, run, steel_frame, E_STEEL

EA = E_STEEL * FRAME_SECTION["area"]
P = 10.0e3
L = 4.0


def fixed_bar(kind, axis, position=0.5, magnitude=P, direction=None):
    """A bar of length L from the origin along `axis`, both ends held in every direction, with a point load at
    `position` along the bar (or along `direction`)."""
    m = steel_frame()
    m.support(1)
    e = np.asarray(axis, float) / np.linalg.norm(axis)
    a = m.node(0.0, 0.0, 0.0, support=1)
    b = m.node(*(L * e), support=1)
    bar = m.member(a, b, kind)
    m.point_load(1, bar, position, magnitude, list(e if direction is None else direction))
    return m


def translation(d):
    return np.array([d["dx"], d["dy"], d["dz"]])


def axial(results, member, end):
    return results["member_results"][str(member)]["local_start_forces" if end == 0 else "local_end_forces"]["fx"]


# kind, axis, position: the axial forces of the two pieces (tension positive) and the reactions along the bar
# at the start and the end (the load pulls toward the end).
BARS = [
    ("Truss", (1, 0, 0), 0.5, (P / 2, -P / 2)),
    ("Truss", (0.6, 0.8, 0.0), 0.25, (3 * P / 4, -P / 4)),
    ("Truss", (1, -2, 2), 0.7, (0.3 * P, -0.7 * P)),
    # A tie: the piece that would be compressed goes slack, the other carries it all.
    ("Tension", (1, 0, 0), 0.5, (P, 0.0)),
    ("Tension", (0, 0.6, 0.8), 0.3, (P, 0.0)),
    # A strut: the other way round.
    ("Compression", (0, 0, 1), 0.5, (0.0, -P)),
]


@pytest.mark.parametrize("kind,axis,position,forces", BARS)
def test_a_bar_between_fixed_ends_carries_its_point_load_in_its_two_pieces(kind, axis, position, forces):
    out = run(fixed_bar(kind, axis, position).document())
    lc = out["results"]["loadcases"]["LC1"]
    e = np.asarray(axis, float) / np.linalg.norm(axis)
    n_start, n_end = forces

    # The member as drawn reads +N before the load and the other piece's force after it.
    assert -axial(lc, 1, 0) == pytest.approx(n_start, abs=1e-6 * P)
    assert axial(lc, 1, 1) == pytest.approx(n_end, abs=1e-6 * P)
    # The supports take the load, each its piece's share, along the bar.
    r1 = lc["reaction_nodes"]["1"]["nodal_forces"]
    r2 = lc["reaction_nodes"]["2"]["nodal_forces"]
    assert np.allclose([r1["fx"], r1["fy"], r1["fz"]], -n_start * e, atol=1e-6 * P)
    assert np.allclose([r2["fx"], r2["fy"], r2["fz"]], n_end * e, atol=1e-6 * P)

    # The cut node is reported, moved along the bar by the stretch of the piece that carries the load (a slack
    # piece follows it).
    nodes = lc["displacement_nodes"]
    assert set(nodes) == {"1", "2", "3"}
    assert lc["summary"]["total_displacements"] == 3
    moved = (n_start * position if n_start != 0.0 else -n_end * (1.0 - position)) * L / EA
    assert np.allclose(translation(nodes["3"]), moved * e, rtol=1e-6, atol=1e-15)


def test_a_load_across_a_bar_goes_to_its_ends_and_the_cut_node_stays_on_the_chord():
    """A load partly along the bar, partly across it: the part along it splits between the pieces, the part
    across it between the ends as on a simply supported span, and the cut node moves on the straight line
    between the ends (here the bar's far end rests on a roller across the bar, held by a spring)."""
    m = steel_frame()
    m.support(1)
    k = 2.0e6
    m.support(2, Y={"condition_type": "Spring", "stiffness": k})
    a = m.node(0.0, 0.0, 0.0, support=1)
    b = m.node(L, 0.0, 0.0, support=2)
    bar = m.member(a, b, "Truss")
    t = 0.25
    m.point_load(1, bar, t, P, [0.6, 0.8, 0.0])
    lc = run(m.document())["results"]["loadcases"]["LC1"]
    along, across = 0.6 * P, 0.8 * P
    # Along: the fixed-end shares; across: t of it reaches the spring at the far end.
    assert -axial(lc, 1, 0) == pytest.approx((1 - t) * along, rel=1e-9)
    assert axial(lc, 1, 1) == pytest.approx(-t * along, rel=1e-9)
    end_y = lc["displacement_nodes"]["2"]["dy"]
    assert end_y == pytest.approx(t * across / k, rel=1e-6)
    cut = translation(lc["displacement_nodes"]["3"])
    assert cut[1] == pytest.approx(t * end_y, rel=1e-9)
    assert cut[0] == pytest.approx((1 - t) * along * t * L / EA, rel=1e-6)


def braced_frame(with_point_load=True):
    """A one-bay portal (columns and beam Normal) with a diagonal Truss, under its self-weight and a point load
    on the diagonal at 0.3 of its length with parts along and across it; or, `with_point_load` false, the same
    load put on the diagonal's end nodes by hand: (1 - t) at the start, t at the end."""
    m = steel_frame()
    m.support(1)
    base_a = m.node(0.0, 0.0, 0.0, support=1)
    base_b = m.node(6.0, 0.0, 0.0, support=1)
    top_a = m.node(0.0, 3.5, 0.0)
    top_b = m.node(6.0, 3.5, 0.0)
    m.member(base_a, top_a)
    m.member(base_b, top_b)
    m.member(top_a, top_b)
    diagonal = m.member(base_a, top_b, "Truss")
    t, load = 0.3, np.array([4.0e3, -7.0e3, 1.5e3])
    magnitude = float(np.linalg.norm(load))
    direction = list(load / magnitude)
    if with_point_load:
        m.point_load(1, diagonal, t, magnitude, direction)
    else:
        m.force(1, base_a, (1 - t) * magnitude, direction)
        m.force(1, top_b, t * magnitude, direction)
    m.force(1, top_a, 20.0e3, (1, 0, 0))
    m.options.update(gravity_direction=[0, -1, 0], enable_self_weight=True, self_weight_load_case_id=1)
    return m, diagonal, t, load


def test_a_braced_frame_with_a_load_on_its_diagonal_matches_the_load_put_on_the_diagonal_s_ends():
    m, diagonal, t, load = braced_frame()
    cut = run(m.document())["results"]["loadcases"]["LC1"]
    m_ends, _, _, _ = braced_frame(with_point_load=False)
    ends = run(m_ends.document())["results"]["loadcases"]["LC1"]

    # Held directions are penalties of the solve: equal within 1e-7.
    for node in ("1", "2", "3", "4"):
        assert np.allclose(translation(cut["displacement_nodes"][node]), translation(ends["displacement_nodes"][node]),
                           rtol=1e-7, atol=1e-14)
    for node in ("1", "2"):
        a, b = cut["reaction_nodes"][node]["nodal_forces"], ends["reaction_nodes"][node]["nodal_forces"]
        assert [a[k] for k in a] == pytest.approx([b[k] for k in b], rel=1e-7, abs=1e-6)
    # The pieces carry the bar force of the hand-loaded frame plus the fixed-end forces of the load's part
    # along the diagonal.
    e = np.array([6.0, 3.5, 0.0]) / math.hypot(6.0, 3.5)
    p_along = float(load @ e)
    assert -axial(cut, diagonal, 0) == pytest.approx(-axial(ends, diagonal, 0) + (1 - t) * p_along, rel=1e-7)
    assert axial(cut, diagonal, 1) == pytest.approx(axial(ends, diagonal, 1) - t * p_along, rel=1e-7)
    # Across the bar the diagonal hands its weight and the load's part to its ends as the uncut one does.
    for block in ("start_node_forces", "end_node_forces"):
        a, b = cut["member_results"][str(diagonal)][block], ends["member_results"][str(diagonal)][block]
        f_cut, f_ends = np.array([a["fx"], a["fy"], a["fz"]]), np.array([b["fx"], b["fy"], b["fz"]])
        assert np.allclose(f_cut - (f_cut @ e) * e, f_ends - (f_ends @ e) * e, rtol=1e-7, atol=1e-6)
    # The cut node lies on the chord between the diagonal's ends, moved along it by the first piece's stretch.
    u_start = translation(cut["displacement_nodes"]["1"])
    u_end = translation(cut["displacement_nodes"]["4"])
    u_cut = translation(cut["displacement_nodes"]["5"])
    chord = (1 - t) * u_start + t * u_end
    across = lambda v: v - (v @ e) * e
    assert np.allclose(across(u_cut), across(chord), rtol=1e-9, atol=1e-15)


def test_eigen_analyses_see_no_motion_across_a_cut_bar():
    """Buckling: a bar's string stiffness is its mean axial force over its length, so the cut diagonal buckles
    the frame at the load factor of the hand-loaded one. Modal: the cut node adds its motion along the bar and
    no mode across it, so the frame's sway modes stay those of the uncut diagonal within its axial mass's
    discretisation."""
    results = {}
    for with_point_load in (True, False):
        m, _, _, _ = braced_frame(with_point_load)
        m.options["enable_self_weight"] = False
        m.analysis["buckling"] = {"num_modes": 3, "reference": {"LoadCase": 1}, "tolerance": 1e-10}
        m.analysis["modal"] = {"num_modes": 6, "mass_formulation": "Consistent", "tolerance": 1e-10}
        results[with_point_load] = run(m.document())["results"]
    cut, ends = results[True], results[False]
    assert [b["critical_load_factor"] for b in cut["buckling"]["modes"]] == pytest.approx(
        [b["critical_load_factor"] for b in ends["buckling"]["modes"]], rel=1e-6)
    f_cut = [mode["natural_frequency"] for mode in cut["modal"]["modes"]]
    f_ends = [mode["natural_frequency"] for mode in ends["modal"]["modes"]]
    assert f_cut[:4] == pytest.approx(f_ends[:4], rel=1e-3)
    assert all(f > 0.5 * f_ends[0] for f in f_cut)
    # The buckling shape at the cut node lies on the chord of the diagonal's ends.
    shape = cut["buckling"]["modes"][0]["displacements"]
    e = np.array([6.0, 3.5, 0.0]) / math.hypot(6.0, 3.5)
    chord = 0.7 * translation(shape["1"]) + 0.3 * translation(shape["4"])
    u_cut = translation(shape["5"])
    assert np.allclose(u_cut - (u_cut @ e) * e, chord - (chord @ e) * e, atol=1e-9)
