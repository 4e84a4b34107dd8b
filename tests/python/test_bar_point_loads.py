"""Point loads and point moments inside trusses, ties and struts.

A bar is cut at a point load or moment: its pieces carry the load's part along the bar as a jump of their axial
force, and the cut node is reported with them. Across the bar nothing holds the cut node but the bar staying
straight, so what acts across it there goes to the bar's ends as a simply supported span's reactions (a moment's
bending part as a couple of opposite end forces), the cut node moves on the straight line between them, and the
bar's record shows those shares at its ends: its end forces and the load balance.

Independent truth: statics of a bar between two fixed ends, the same structure solved with the load put on the
bar's end nodes by hand (a fixed-end bar passes (1 - t) P to its start and t P to its end), whose bar force plus
the fixed-end forces P (1 - t) and -P t is what each piece must carry, and a truss solved by the independent
frame solver of the tests (frame_oracle) under the joint loads statics gives.
"""

import math

import numpy as np
import pytest

from zelk_test_support import E_STEEL, FRAME_SECTION, FREE, run, steel_frame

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
    # Across the bar the diagonal hands its weight to its ends as the uncut one does, and the load's part as a
    # simply supported span: (1 - t) of it at the start, t at the end, each held by the node there.
    across_load = load - (load @ e) * e
    for block, share in (("start_node_forces", 1 - t), ("end_node_forces", t)):
        a, b = cut["member_results"][str(diagonal)][block], ends["member_results"][str(diagonal)][block]
        f_cut, f_ends = np.array([a["fx"], a["fy"], a["fz"]]), np.array([b["fx"], b["fy"], b["fz"]])
        assert np.allclose(f_cut - (f_cut @ e) * e, f_ends - (f_ends @ e) * e - share * across_load, rtol=1e-7,
                           atol=1e-6)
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


def forces(record, block):
    f = record[block]
    return np.array([f["fx"], f["fy"], f["fz"]])


def expect_record_balances(record, start, end, at, force=(0.0, 0.0, 0.0), moment=(0.0, 0.0, 0.0), scale=P):
    """The bar's end forces (what the nodes exert on it) and the load on it balance: forces, and moments about
    its start."""
    f_start, f_end = forces(record, "start_node_forces"), forces(record, "end_node_forces")
    start, end, at = (np.asarray(v, float) for v in (start, end, at))
    assert np.allclose(f_start + f_end + force, 0.0, atol=1e-6 * scale)
    turning = np.cross(end - start, f_end) + np.cross(at - start, force) + moment
    assert np.allclose(turning, 0.0, atol=1e-6 * scale * np.linalg.norm(end - start))


# kind, the bar's far end (its start at the origin, both ends fixed), the load's position, a force or a moment
# (global), and the start's end forces by statics (global) where the case gives them by hand.
ACROSS = [
    # 10 kN down at a quarter of a bar from (0, 0, 0) to (3, 4, 0): 7.5 kN at the start, 2.5 kN at the end;
    # across the bar (local y, (-0.8, 0.6, 0)) 0.75 x 6 kN = 4.5 kN.
    ("Truss", (3, 4, 0), 0.25, "force", (0, -10e3, 0), (0, 7.5e3, 0)),
    # A tie: the piece before the load would be compressed and goes slack, so the start takes the part across
    # alone, 0.75 x (4.8, -3.6) kN, held back.
    ("Tension", (3, 4, 0), 0.25, "force", (0, -10e3, 0), (-3.6e3, 2.7e3, 0)),
    ("Compression", (0, 2, 4), 0.6, "force", (3e3, -5e3, 1e3), None),
    # A moment about z on a bar along x, 4 m: the couple M / L = 500 N, the start pushed down.
    ("Truss", (4, 0, 0), 0.3, "moment", (0, 0, 2e3), (0, 500, 0)),
    ("Truss", (1, -2, 2), 0.7, "moment", (400, -300, 1200), None),
]


@pytest.mark.parametrize("kind,far,position,action,vector,start_forces", ACROSS)
def test_a_bar_s_record_shows_what_acts_across_it_at_its_ends(kind, far, position, action, vector, start_forces):
    m = steel_frame()
    m.support(1)
    far = np.asarray(far, float)
    a = m.node(0.0, 0.0, 0.0, support=1)
    b = m.node(*far, support=1)
    bar = m.member(a, b, kind)
    size = float(np.linalg.norm(vector))
    load = m.point_load if action == "force" else m.point_moment
    load(1, bar, position, size, list(np.asarray(vector) / size))
    lc = run(m.document())["results"]["loadcases"]["LC1"]
    record = lc["member_results"]["1"]

    force = np.asarray(vector, float) if action == "force" else np.zeros(3)
    moment = np.asarray(vector, float) if action == "moment" else np.zeros(3)
    # A bar carries no twist: the part of a moment about it goes to the end nodes as moments shared like a
    # force, and the record balances the rest.
    x = far / np.linalg.norm(far)
    twist = (moment @ x) * x
    expect_record_balances(record, (0, 0, 0), far, position * far, force, moment - twist, scale=size)
    for node, share in (("1", 1 - position), ("2", position)):
        r = lc["reaction_nodes"][node]["nodal_forces"]
        assert np.allclose([r["mx"], r["my"], r["mz"]], -share * twist, atol=1e-6 * size)
    # What the supports take is what the bar's ends hand them.
    for block, node in (("start_node_forces", "1"), ("end_node_forces", "2")):
        r = lc["reaction_nodes"][node]["nodal_forces"]
        assert np.allclose(forces(record, block), [r["fx"], r["fy"], r["fz"]], atol=1e-6 * size)
    if start_forces is not None:
        assert np.allclose(forces(record, "start_node_forces"), start_forces, atol=1e-6 * size)
    if kind == "Truss" and action == "force" and far[0] == 3:
        assert record["local_start_forces"]["fy"] == pytest.approx(4.5e3, abs=1e-6 * size)


def test_a_pratt_truss_with_a_load_on_a_diagonal_matches_the_joint_loads_statics_gives():
    """A 4-panel Pratt truss (panels 3 m, 3 m deep) on a pin and a roller, a load across one diagonal at 0.3 of
    its length: against the frame oracle's truss under the joint loads (0.7 and 0.3 of the load at the diagonal's
    ends), the reactions and the diagonal's axial force agree; its record balances with the load."""
    import frame_oracle as fo

    width, depth, panels = 3.0, 3.0, 4
    m = steel_frame()
    m.support(1)
    m.support(2, X=FREE)
    bottom = [m.node(width * i, 0.0, 0.0, support=1 if i == 0 else 2 if i == panels else None)
              for i in range(panels + 1)]
    top = [m.node(width * i, depth, 0.0) for i in range(panels + 1)]
    bars = []  # (start node, end node) of each member, in member order
    for i in range(panels):
        bars += [(bottom[i], bottom[i + 1]), (top[i], top[i + 1])]
    bars += [(bottom[i], top[i]) for i in range(panels + 1)]
    # Pratt: the diagonals fall towards mid-span.
    bars += [(top[i], bottom[i + 1]) for i in range(panels // 2)]
    bars += [(bottom[i], top[i + 1]) for i in range(panels // 2, panels)]
    ids = [m.member(s, e, "Truss") for s, e in bars]
    diagonal = ids[-panels]
    s_node, e_node = bars[-panels]
    xyz = {n["id"]: np.array([n["X"], n["Y"], n["Z"]], float) for n in m.nodes}
    start, end = xyz[s_node], xyz[e_node]
    along = (end - start) / np.linalg.norm(end - start)
    across = np.cross([0.0, 0.0, 1.0], along)
    t, magnitude = 0.3, 12e3
    m.point_load(1, diagonal, t, magnitude, list(across))
    lc = run(m.document())["results"]["loadcases"]["LC1"]

    section = FRAME_SECTION
    frame = fo.Frame(
        nodes={nid: tuple(p) for nid, p in xyz.items()},
        members=[fo.Member(s, e, E_STEEL, 8.1e10, section["area"], section["i_y"], section["i_z"], section["j"],
                           truss=True) for s, e in bars],
        fixed={nid: (nid == bottom[0], nid in (bottom[0], bottom[-1]), True, True, True, True) for nid in xyz})
    p = magnitude * across
    loads = {s_node: np.r_[(1 - t) * p, np.zeros(3)], e_node: np.r_[t * p, np.zeros(3)]}
    _, reactions = fo.solve(frame, loads)
    for nid in (bottom[0], bottom[-1]):
        r = lc["reaction_nodes"][str(nid)]["nodal_forces"]
        assert [r["fx"], r["fy"]] == pytest.approx(list(reactions[nid][:2]), abs=1e-6 * magnitude)
    # The oracle's bar force: the stretch of its chord.
    disp, _ = fo.solve(frame, loads)
    stretch = (disp[e_node][:3] - disp[s_node][:3]) @ along
    n = E_STEEL * section["area"] * stretch / np.linalg.norm(end - start)
    record = lc["member_results"][str(diagonal)]
    assert -record["local_start_forces"]["fx"] == pytest.approx(n, rel=1e-6)
    assert record["local_start_forces"]["fy"] == pytest.approx(-(1 - t) * magnitude, rel=1e-9)
    expect_record_balances(record, start, end, start + t * (end - start), p, scale=magnitude)


def test_a_truss_is_cut_at_a_point_moment_and_its_nodes_are_numbered_in_member_order():
    """A triangular truss of three nodes: a point moment at mid-length of member 1 makes node 4 at its midpoint,
    a point load across member 2 at a quarter of it node 5. Each cut node moves on the chord between its bar's
    ends (node 4 halfway, node 5 a quarter of the way); the reactions are the frame oracle's under the joint loads
    statics gives (the couple M / L across member 1 at its ends, the load shared 0.75 and 0.25)."""
    import frame_oracle as fo

    m = steel_frame()
    m.support(1)
    m.support(2, X=FREE)
    a = m.node(0.0, 0.0, 0.0, support=1)
    b = m.node(4.0, 0.0, 0.0, support=2)
    c = m.node(1.5, 3.0, 0.0)
    bars = [(a, b), (b, c), (c, a)]
    for s, e in bars:
        m.member(s, e, "Truss")
    moment = 6e3
    m.point_moment(1, 1, 0.5, moment, [0, 0, 1])
    bc = np.array([1.5 - 4.0, 3.0, 0.0])
    normal = np.cross([0, 0, 1], bc / np.linalg.norm(bc))
    m.point_load(1, 2, 0.25, 5e3, list(normal))
    lc = run(m.document())["results"]["loadcases"]["LC1"]

    u = {k: translation(v) for k, v in lc["displacement_nodes"].items()}
    assert set(u) == {"1", "2", "3", "4", "5"}
    assert np.allclose(u["4"], 0.5 * (u["1"] + u["2"]), rtol=1e-9, atol=1e-15)
    assert np.allclose(u["5"], 0.75 * u["2"] + 0.25 * u["3"], rtol=1e-9, atol=1e-15)

    section = FRAME_SECTION
    xyz = {1: (0.0, 0.0, 0.0), 2: (4.0, 0.0, 0.0), 3: (1.5, 3.0, 0.0)}
    frame = fo.Frame(nodes=xyz,
                     members=[fo.Member(s, e, E_STEEL, 8.1e10, section["area"], section["i_y"], section["i_z"],
                                        section["j"], truss=True) for s, e in bars],
                     fixed={1: (True, True, True, True, True, True), 2: (False, True, True, True, True, True),
                            3: (False, False, True, True, True, True)})
    couple = moment / 4.0  # the start pushed down, the end up
    p = 5e3 * normal
    loads = {1: np.r_[0.0, -couple, 0.0, 0, 0, 0], 2: np.r_[0.0, couple, 0.0, 0, 0, 0] + np.r_[0.75 * p, 0, 0, 0],
             3: np.r_[0.25 * p, 0, 0, 0]}
    disp, reactions = fo.solve(frame, loads)
    for nid in (1, 2):
        r = lc["reaction_nodes"][str(nid)]["nodal_forces"]
        assert [r["fx"], r["fy"]] == pytest.approx(list(reactions[nid][:2]), abs=1e-6 * 5e3)
    for nid in (1, 2, 3):
        assert np.allclose(u[str(nid)], disp[nid][:3], rtol=1e-6, atol=1e-12)
    record = lc["member_results"]["1"]
    expect_record_balances(record, xyz[1], xyz[2], (2.0, 0.0, 0.0), moment=(0, 0, moment), scale=moment)
