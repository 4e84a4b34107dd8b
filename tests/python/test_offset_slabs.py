"""A slab drawn with an offset above the beams it stands on acts with them as one composite section, and so
does a slab with beams hung under it by their end offsets; an offset plate bends in its own plane as one at
its nodes does.

Truth: the parallel-axis rigidity of a T-beam (a narrow strip of slab on one beam, Poisson's ratio 0, so that
the strip bends as a beam and its whole width works with the beam), and, for a slab spanning between two
edge beams, an independent shell model written in the tests (shell_oracle: four-node shells at the slab's
mid-surface tied to beams at their axes by rigid links), which two shell models of that slab made with other
programs (0.1 m grids: 8.53 and 8.61 mm) confirm; the slab with beams hung under it is the same structure
as the slab drawn at the beams with its own offset, and held at its corners as the shells held at their
corners; in its plane, MacNeal's cantilever (MacNeal and Harder, 1985) and the pure bending of a strip
(Poisson's ratio 0: the beam's M L^2 / (2 E I) is the exact plane-stress solution).
"""

import numpy as np
import pytest
import scipy.linalg

from shell_oracle import EdgeBeams, Slab, slab_on_edge_beams, slab_on_edge_beams_frequencies
from zelk_test_support import E_STEEL, FREE, G_STEEL, STEEL_DENSITY, Model, run, warned

# IPE 400: area, second moments (strong axis vertical), torsion constant.
IPE_400 = {"area": 8.446e-3, "i_y": 2.313e-4, "i_z": 1.318e-5, "j": 5.108e-7}
E_CONCRETE = 30e9
T = 0.2  # slab thickness
PRESSURE = 10e3


def model(nu):
    """Steel as material 1 with the IPE 400 as section 1, concrete of Poisson's ratio `nu` as material 2, and a
    pinned support (1); the slab's pressure goes in load case "q"."""
    m = Model("offset slab")
    m.steel()
    m.material(2, E_CONCRETE, E_CONCRETE / (2 * (1 + nu)), name="C30/37", yield_stress=30e6)
    m.section(1, name="IPE 400", **IPE_400)
    m.support(1, RX=FREE, RY=FREE, RZ=FREE)
    return m


def deflection(rs):
    """The largest downward displacement of any node."""
    return -min(r["dz"] for r in rs["displacement_nodes"].values())


def mid_span(rs, member):
    """(axial force, tension positive; bending moment) of a member at its mid-span station: where a node of the
    slab stands there, the mean of its two sides, as the shells' station takes it."""
    at = [s["forces"] for s in rs["member_results"][str(member)]["section_forces"] if s["x_frac"] == 0.5]
    return -np.mean([f["fx"] for f in at]), np.mean([f["my"] for f in at])


# --- a strip of slab on one beam: a T-beam ------------------------------------------------------------------

SPAN, STRIP = 8.0, 0.5


def strip_on_beam(h, offset, theory):
    """A strip SPAN x STRIP, Poisson's ratio 0, on an IPE 400 along its middle (its axis `offset` below the
    strip's mid-surface), the beam held along its axis at one end, the strip's ends held in Z along their
    width: a simply supported T-beam under the strip's pressure."""
    m = model(0.0)
    m.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.support(3, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    start, end = m.node(0, 0, 0, support=1), m.node(SPAN, 0, 0, support=2)
    m.member(start, end)
    across = np.linspace(-STRIP / 2, STRIP / 2, round(STRIP / h) + 1)
    far = [m.node(SPAN, y, 0, support=3) if abs(y) > 1e-9 else end for y in across]
    near = [m.node(0, y, 0, support=3) if abs(y) > 1e-9 else start for y in across[::-1]]
    m.plate_surface(1, far + near, 2, T, offset=offset, theory=theory, mesh={"target_size": h})
    m.plate_pressure(1, 1, PRESSURE, (0, 0, -1), name="q")
    m.options["include_shear_deformation"] = False
    return m


@pytest.mark.parametrize("offset, h, theory", [
    (0.3, 0.5, "Auto"), (0.3, 0.25, "Auto"), (0.3, 0.25, "Kirchhoff"), (0.5, 0.25, "Auto"), (-0.3, 0.25, "Auto"),
])
def test_a_strip_on_an_offset_beam_bends_as_a_t_beam(offset, h, theory):
    """Full composite action: the neutral axis z_bar above the beam's axis where E A z balances, the rigidity
    E_s I_b + E_c I_s + E_s A_b z_bar^2 + E_c A_s (e - z_bar)^2; mid-span deflection 5 q L^4 / (384 E I), and
    the beam's share of the moment M: its axial force M E_s A_b z_bar / EI and its moment M E_s I_b / EI. A
    strip this narrow shears little (shear lag): the strip may sag up to 1 % more than the formula."""
    rs = run(strip_on_beam(h, offset, theory))["results"]["loadcases"]["q"]
    ea_beam, ea_slab = E_STEEL * IPE_400["area"], E_CONCRETE * STRIP * T
    z_bar = ea_slab * offset / (ea_beam + ea_slab)
    ei = (E_STEEL * IPE_400["i_y"] + E_CONCRETE * STRIP * T**3 / 12 + ea_beam * z_bar**2
          + ea_slab * (offset - z_bar) ** 2)
    line = PRESSURE * STRIP
    assert 0.999 <= deflection(rs) / (5 * line * SPAN**4 / (384 * ei)) <= 1.01
    moment = line * SPAN**2 / 8
    axial, beam_moment = mid_span(rs, 1)
    assert axial == pytest.approx(moment * ea_beam * z_bar / ei, rel=0.02)
    assert beam_moment == pytest.approx(moment * E_STEEL * IPE_400["i_y"] / ei, rel=0.02)


# --- a slab spanning between two edge beams -----------------------------------------------------------------

LENGTH, WIDTH, OFFSET, NU = 8.0, 6.0, 0.3, 0.2


def slab_above_beams(h, offset=OFFSET, sliding=False):
    """An 8 x 6 m slab, 0.2 m thick, drawn at the axes of two IPE 400 along its 8 m edges with its mid-surface
    `offset` above them; the beams pinned at both ends (held along their axes too, or with `sliding` free along
    them at x = 8 m), the slab's 6 m edges free, 10 kPa on the slab."""
    m = model(NU)
    m.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    far = 2 if sliding else 1
    corners = [m.node(x, y, 0, support=s) for x, y, s in ((0, 0, 1), (LENGTH, 0, far), (LENGTH, WIDTH, far),
                                                            (0, WIDTH, 1))]
    m.member(corners[0], corners[1])
    m.member(corners[3], corners[2])
    m.plate_surface(1, corners, 2, T, offset=offset, mesh={"target_size": h})
    m.plate_pressure(1, 1, PRESSURE, (0, 0, -1), name="q")
    return m


def slab_hung_on_rigid_links(h, released=True, sliding=False, strategy="LinearMpc"):
    """The same slab drawn at its mid-surface, 0.3 m above the beams, hung on them by a Rigid member at every
    node along them, with `released` each free to turn about its own axis (the slab's normal) at the slab; the
    beams as in `slab_above_beams`."""
    m = model(NU)
    m.options["rigid_strategy"] = strategy
    m.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.hinges.append({"id": 1, "hinge_type": "turn about the normal", "rotation_axes": "Local",
                     "rotational_release_mx": 0.0})
    count = round(LENGTH / h)
    ends = {0: 1, count: 2 if sliding else 1}
    hung = []
    for y in (0.0, WIDTH):
        beam = [m.node(LENGTH * i / count, y, 0, support=ends.get(i)) for i in range(count + 1)]
        slab = [m.node(LENGTH * i / count, y, OFFSET) for i in range(count + 1)]
        for a, b in zip(beam, beam[1:]):
            m.member(a, b)
        for a, b in zip(beam, slab):
            m.member(a, b, kind="Rigid", **({"end_hinge": 1} if released else {}))
        hung.append(slab)
    m.plate_surface(1, hung[0] + hung[1][::-1], 2, T, mesh={"target_size": h})
    m.plate_pressure(1, 1, PRESSURE, (0, 0, -1), name="q")
    return m


@pytest.fixture(scope="module")
def shells():
    """The oracle's slab on a 0.1 m grid, with the offset and without it."""
    slab = Slab(LENGTH, WIDTH, T, E_CONCRETE, NU, (80, 60))
    return {offset: slab_on_edge_beams(slab, EdgeBeams(E_STEEL, G_STEEL, **IPE_400, offset=offset), PRESSURE)
            for offset in (OFFSET, 0.0)}


def test_a_slab_above_its_edge_beams_is_as_stiff_as_shells_tied_to_them(shells):
    """The slab's deflection comes within 3 % of the shells' at a 0.25 m mesh, from the stiff side and nearer
    at every finer mesh; the beams' axial force and moment at mid-span within 3 % (they size the beams)."""
    shell = shells[OFFSET]
    assert shell["w_max"] == pytest.approx(8.57e-3, rel=0.01)  # the two other programs' models
    sags = {}
    for h in (0.5, 0.25, 0.125):
        rs = run(slab_above_beams(h))["results"]["loadcases"]["q"]
        sags[h] = deflection(rs)
        if h == 0.25:
            middle = shell["beam_n_0"].size // 2
            for beam, line in ((1, 0), (2, 1)):
                axial, moment = mid_span(rs, beam)
                assert axial == pytest.approx(shell[f"beam_n_{line}"][middle], rel=0.03)
                assert moment == pytest.approx(shell[f"beam_my_{line}"][middle], rel=0.03)
    assert sags[0.5] < sags[0.25] < sags[0.125] < 1.005 * shell["w_max"], sags
    assert sags[0.25] == pytest.approx(shell["w_max"], rel=0.03)
    assert sags[0.125] == pytest.approx(shell["w_max"], rel=0.015)


def test_without_the_offset_the_slab_and_its_beams_are_as_before(shells):
    """The slab at the beams' axes: nothing composite, the shells' deflection and beam moment within 0.5 %."""
    shell = shells[0.0]
    rs = run(slab_above_beams(0.25, offset=0.0))["results"]["loadcases"]["q"]
    assert deflection(rs) == pytest.approx(shell["w_max"], rel=0.005)
    assert mid_span(rs, 1)[1] == pytest.approx(shell["beam_my_0"][shell["beam_my_0"].size // 2], rel=0.005)


def test_a_slab_hung_on_rigid_links_free_to_turn_about_its_normal_is_as_stiff_as_the_shells(shells):
    """The other way to draw it: at its mid-surface on Rigid members whose turn about the slab's normal is
    released at the slab."""
    rs = run(slab_hung_on_rigid_links(0.25))["results"]["loadcases"]["q"]
    assert deflection(rs) == pytest.approx(shells[OFFSET]["w_max"], rel=0.03)


@pytest.mark.parametrize("strategy", ["LinearMpc", "RigidMember"])
@pytest.mark.parametrize("sliding", [False, True])
def test_a_slab_hung_on_rigid_members_is_the_slab_drawn_at_its_beams_with_its_offset(shells, sliding, strategy):
    """Hung on Rigid members with nothing released, the slab takes a turn of its own about its normal where the
    links reach it (they tie its node's turn to the beam's, which is not the slab's in-plane rotation): the
    slab drawn with its `offset` at the beams, within 0.2 % at the same mesh, with the beams' ends held along
    their axes or sliding. Tied to the beams' turn it was 16 % too stiff at 0.25 m and 14 % at 0.125 m with the
    ends held. Both come within 3 % of the shells at 0.25 m and 1.5 % at 0.125 m, beam ends held or sliding as
    drawn here (as the slab drawn with its offset does)."""
    shell = shells[OFFSET] if not sliding else slab_on_edge_beams(
        Slab(LENGTH, WIDTH, T, E_CONCRETE, NU, (80, 60)), EdgeBeams(E_STEEL, G_STEEL, **IPE_400, offset=OFFSET),
        PRESSURE, sliding=True)
    for h, near in ((0.25, 0.03), (0.125, 0.015)):
        hung = deflection(run(slab_hung_on_rigid_links(h, False, sliding, strategy))["results"]["loadcases"]["q"])
        drawn = deflection(run(slab_above_beams(h, sliding=sliding))["results"]["loadcases"]["q"])
        assert hung == pytest.approx(drawn, rel=2e-3), h
        assert hung == pytest.approx(shell["w_max"], rel=near), h


# --- beams hung under the slab by their end offsets ---------------------------------------------------------

CORNERS = ((0, 0), (LENGTH, 0), (LENGTH, WIDTH), (0, WIDTH))
HUNG = {"X": 0.0, "Y": 0.0, "Z": -OFFSET}


def drawn_both_ways(h, hung, supports=(1, 1, 1, 1), interior=False):
    """The 8 x 6 m slab and its two edge beams (with `interior` a third along y = 3 m, across the slab) drawn
    `hung`: the slab at its corners, the beams from corner to corner with their axes hung OFFSET below by end
    offsets; or drawn at the beams' axes with the slab's own `offset`. The corners on `supports`: 1 pinned, 2
    free along X, 3 held along Z alone."""
    m = model(NU)
    m.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.support(3, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    corners = [m.node(x, y, 0, support=s) for (x, y), s in zip(CORNERS, supports)]
    lines = [(corners[0], corners[1]), (corners[3], corners[2])]
    if interior:
        lines.append((m.node(0, WIDTH / 2, 0, support=3), m.node(LENGTH, WIDTH / 2, 0, support=3)))
    offsets = {"start_offset": HUNG, "end_offset": HUNG} if hung else {}
    for a, b in lines:
        m.member(a, b, **offsets)
    m.plate_surface(1, corners, 2, T, offset=0.0 if hung else OFFSET, mesh={"target_size": h})
    m.plate_pressure(1, 1, PRESSURE, (0, 0, -1), name="q")
    return m


def joined_as_drawn(m, members):
    """The solved document of a model whose `members` are joined to surface 1 along their lines as drawn,
    each told by one input warning."""
    out = warned(m, "plate_member_joined_as_drawn")
    told = out["results"]["input_warnings"]
    assert [w["code"] for w in told] == ["plate_member_joined_as_drawn"] * len(members)
    assert [w["path"] for w in told] == [f"model.members[{k - 1}]" for k in members]
    assert told[0]["message"] == (
        f"Member {members[0]} lies in plate surface 1 as drawn, from node to node, while its end offsets put its "
        "axis up to 0.3 m off that line: the calculation joins it to the plate at every node of its mesh along "
        "the line, each piece of the member keeping its offsets as rigid arms from those nodes to its axis.")
    return out


def test_beams_hung_under_a_slab_by_their_end_offsets_act_as_the_shells_hung_on_them():
    """Pinned under the slab's corners (the beams' ends held where their nodes are drawn), the slab's centre
    and the beams' mid-span axial force and moment within 1 % of the shells held at their corners (13.2 mm,
    439 kN, 46.1 kN m), and within 5 % of OpenSees' ShellMITC4 shells on stiff links, refined to 0.0625 m
    (12.73 mm, 420 kN, 46.1 kN m). Joined at the beams' ends alone the slab sagged 83 % more and the beams
    carried 60 % less."""
    shell = slab_on_edge_beams(Slab(LENGTH, WIDTH, T, E_CONCRETE, NU, (80, 60)),
                               EdgeBeams(E_STEEL, G_STEEL, **IPE_400, offset=OFFSET), PRESSURE, held_at_slab=True)
    rs = joined_as_drawn(drawn_both_ways(0.25, hung=True), [1, 2])["results"]["loadcases"]["q"]
    assert deflection(rs) == pytest.approx(shell["w_max"], rel=0.01)
    assert deflection(rs) == pytest.approx(12.73e-3, rel=0.05)
    middle = shell["beam_n_0"].size // 2
    for beam, line in ((1, 0), (2, 1)):
        axial, moment = mid_span(rs, beam)
        assert axial == pytest.approx(shell[f"beam_n_{line}"][middle], rel=0.01)
        assert moment == pytest.approx(shell[f"beam_my_{line}"][middle], rel=0.01)
        assert (axial, moment) == pytest.approx((420e3, 46.1e3), rel=0.05)


@pytest.mark.parametrize("interior", [False, True])
def test_beams_hung_by_their_end_offsets_are_the_slab_drawn_at_them_with_its_offset(interior):
    """Held as a statically determinate body in its plane (where its supports stand along the normal then does
    not matter), under the slab's pressure and vertical point loads on the beams (one at a node of the mesh,
    one between), the two drawings are one structure: the same deflections, beam forces and reactions."""
    results = []
    for hung in (True, False):
        m = drawn_both_ways(0.5, hung, supports=(1, 2, 3, 3), interior=interior)
        m.point_load(2, 1, 0.5, 50e3, (0, 0, -1), name="P")
        m.point_load(2, 2, 0.3, 20e3, (0, 0, -1), name="P")
        out = joined_as_drawn(m, [1, 2, 3] if interior else [1, 2]) if hung else run(m)
        results.append(out["results"]["loadcases"])
    for case in ("q", "P"):
        hung, offset = results[0][case], results[1][case]
        assert deflection(hung) == pytest.approx(deflection(offset), rel=1e-6)
        for beam in ("1", "2", "3") if interior else ("1", "2"):
            for a, b in zip(hung["member_results"][beam]["section_forces"],
                            offset["member_results"][beam]["section_forces"]):
                assert a["x_frac"] == b["x_frac"]
                for key in ("fx", "fz", "my"):
                    assert a["forces"][key] == pytest.approx(b["forces"][key], rel=1e-6, abs=1e-3)
        for node, r in hung["reaction_nodes"].items():
            assert r["nodal_forces"]["fz"] == pytest.approx(offset["reaction_nodes"][node]["nodal_forces"]["fz"],
                                                            rel=1e-6)


def test_a_column_drawn_through_a_slab_with_its_axis_offset_joins_it_where_its_line_crosses():
    """A column drawn from (4, 3, -3) to (4, 3, 3) through the 8 x 6 m slab, its axis 0.2 m off that line by
    end offsets, is the two columns drawn to a node of the slab at (4, 3, 0) with the same offsets."""
    def slab_and_column(through):
        m = model(NU)
        m.support(4, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
        corners = [m.node(x, y, 0, support=4) for x, y in CORNERS]
        arm = {"X": 0.2, "Y": 0.0, "Z": 0.0}
        foot, head = m.node(4, 3, -3, support=1), m.node(4, 3, 3)
        if through:
            m.member(foot, head, start_offset=arm, end_offset=arm)
        else:
            middle = m.node(4, 3, 0)
            m.member(foot, middle, start_offset=arm, end_offset=arm)
            m.member(middle, head, start_offset=arm, end_offset=arm)
        m.force(1, head, 80e3, (0, 0, -1), name="q")
        m.plate_surface(1, corners, 2, T, mesh={"target_size": 1.0})
        m.plate_pressure(1, 1, PRESSURE, (0, 0, -1), name="q")
        return m

    out = warned(slab_and_column(True), "plate_member_joined_as_drawn")
    assert [(w["code"], w["message"]) for w in out["results"]["input_warnings"]] == [
        ("plate_member_joined", "Member 1 runs through plate surface 1, crossing its plane at (4, 3, 0) m: "
                                "the calculation cuts it there and joins it to the plate at a node of its mesh."),
        ("plate_member_joined_as_drawn",
         "Member 1 runs through plate surface 1 as drawn, from node to node, while its end offsets put its axis up "
         "to 0.2 m off that line: the calculation joins it to the plate at the node of its mesh where the line "
         "crosses the plane, each piece of the member keeping its offsets as rigid arms from those nodes to its "
         "axis.")]
    through = out["results"]["loadcases"]["q"]
    drawn = run(slab_and_column(False))["results"]["loadcases"]["q"]
    assert deflection(through) == pytest.approx(deflection(drawn), rel=1e-6)
    reaction = {node: r["nodal_forces"]["fz"] for node, r in through["reaction_nodes"].items()}
    assert reaction == pytest.approx({node: r["nodal_forces"]["fz"] for node, r in drawn["reaction_nodes"].items()},
                                     rel=1e-6)


# --- an offset plate in its own plane ------------------------------------------------------------------------


def in_plane_cantilever(length, depth, thickness, e_mod, nu, offset, mesh, along):
    """A plate `length` x `depth` in the XY plane, its mid-surface `offset` above its nodes, clamped along
    x = 0 at the nodes `along` (the fractions of the depth the clamped and the loaded edge list) and loaded at
    x = length: returns the model and the tip nodes. The tip loads are left to the caller."""
    m = Model("in-plane cantilever")
    m.material(1, e_mod, e_mod / (2 * (1 + nu)), yield_stress=1.0)
    m.support(1)
    root = [m.node(0, depth * f, 0, support=1) for f in along]
    tip = [m.node(length, depth * f, 0) for f in along]
    # The corners outline it; the nodes between them stand on its edges (held or loaded), where the mesh takes
    # them.
    m.plate_surface(1, [root[0], tip[0], tip[-1], root[-1]], 1, thickness, offset=offset, mesh=mesh)
    return m, tip


def tip_sideways(solved, tip):
    rs = solved["results"]["loadcases"]["LC1"]
    return np.mean([rs["displacement_nodes"][str(n)]["dy"] for n in tip])


def test_macneals_cantilever_bends_in_its_plane_with_an_offset():
    """6 x 0.2 x 0.1, E = 1e7, nu = 0.3, clamped, a unit shear at its tip, on 6 x 1 quads: within 5 % of
    0.1081 at its nodes and with an offset of 0.05 (the tip shear acting at the nodes, 0.05 below the
    mid-surface, twists the strip a little); an offset leaving zero, 1e-9 or 2e-9 m, changes nothing."""
    tips = {}
    for offset in (0.0, 1e-9, 2e-9, 0.05):
        m, tip = in_plane_cantilever(6.0, 0.2, 0.1, 1e7, 0.3, offset,
                                     {"method": "Structured", "element_shape": "Quad", "divisions": {"u": 6, "v": 1}},
                                     (0.0, 1.0))
        for n in tip:
            m.force(1, n, 0.5, (0, 1, 0))
        # One element across has no node inside, as told; the strip still bends in its plane.
        tips[offset] = tip_sideways(warned(m, "plate_surface_without_interior_node"), tip)
        assert tips[offset] == pytest.approx(0.1081, rel=0.05), offset
    assert tips[1e-9] == pytest.approx(tips[0.0], rel=1e-6)
    assert tips[2e-9] == pytest.approx(tips[0.0], rel=1e-6)


@pytest.mark.parametrize("mesh", [{"target_size": 0.375},
                                  {"method": "Structured", "element_shape": "Quad", "divisions": {"u": 16, "v": 4}}])
@pytest.mark.parametrize("offset", [0.0, 0.3])
def test_a_strip_bends_in_its_plane_as_a_beam_with_its_mid_surface_off_its_nodes(mesh, offset):
    """A 6 x 1.5 m strip, 0.2 m thick, Poisson's ratio 0, four elements across (triangles, or quads), clamped
    at one end and bent by a couple at the other (nodal forces of the linear stress, with the moments that put
    them on the mid-surface): the tip deflects M L^2 / (2 E I) within 5 %, with or without the offset."""
    length, depth, t, e_mod, moment = 6.0, 1.5, 0.2, 30e9, 1e6
    along = np.linspace(0, 1, 5)
    m, tip = in_plane_cantilever(length, depth, t, e_mod, 0.0, offset, mesh, along)
    inertia = t * depth**3 / 12
    # Consistent nodal forces of sigma = M (y - depth/2) / I over the edge's four segments.
    y = depth * along
    stress = moment * (y - depth / 2) / inertia
    forces = np.zeros(len(y))
    for k in range(len(y) - 1):
        h = y[k + 1] - y[k]
        forces[k] += t * h * (2 * stress[k] + stress[k + 1]) / 6
        forces[k + 1] += t * h * (stress[k] + 2 * stress[k + 1]) / 6
    for n, f in zip(tip, forces):
        m.force(1, n, -f, (1, 0, 0))
        if offset:
            m.moment(1, n, -f * offset, (0, 1, 0))
    assert tip_sideways(run(m), tip) == pytest.approx(moment * length**2 / (2 * e_mod * inertia), rel=0.05)


def test_a_station_on_a_node_of_the_slab_reads_both_sides_so_mirror_image_beams_read_alike():
    """The slab above its beams on a structured 0.25 m grid, the beam along y = 6 m drawn from x = 8 to 0: the
    model is its own image turned half round, so each beam's station at x reads what the other's does at 1 - x.
    Where a node of the slab stands, the slab hands the beam forces and the beam's forces jump: both sides are
    read, the beam's own order (before, then after) the other's turned round; and the mean of the two at mid-span
    comes within 3 % of the shells (whose station takes the mean)."""
    m = model(NU)
    corners = [m.node(x, y, 0, support=1) for x, y in CORNERS]
    m.member(corners[0], corners[1])
    m.member(corners[2], corners[3])
    m.plate_surface(1, corners, 2, T, offset=OFFSET,
                    mesh={"method": "Structured", "element_shape": "Quad", "divisions": {"u": 32, "v": 24}})
    m.plate_pressure(1, 1, PRESSURE, (0, 0, -1), name="q")
    rs = run(m)["results"]["loadcases"]["q"]
    stations = {beam: rs["member_results"][beam]["section_forces"] for beam in ("1", "2")}
    for x in (0.25, 0.5, 0.75):
        one = [s["forces"] for s in stations["1"] if s["x_frac"] == x]
        other = [s["forces"] for s in stations["2"] if s["x_frac"] == 1 - x]
        assert len(one) == len(other) == 2, x
        # Off mid-span the slab hands the beam the shear it takes from it: the moment jumps there.
        if x != 0.5:
            assert abs(one[1]["my"] - one[0]["my"]) > 0.2 * abs(one[0]["my"]), x
        for a, b in zip(one, reversed(other)):
            assert a["fx"] == pytest.approx(b["fx"], rel=1e-6)
            # The reversed beam's axes: x and z turned round, y the same; its moment about y reads the
            # other way.
            assert a["my"] == pytest.approx(-b["my"], rel=1e-6)
    shell = slab_on_edge_beams(Slab(LENGTH, WIDTH, T, E_CONCRETE, NU, (80, 60)),
                               EdgeBeams(E_STEEL, G_STEEL, **IPE_400, offset=OFFSET), PRESSURE)
    axial, moment = mid_span(rs, 1)
    middle = shell["beam_n_0"].size // 2
    assert axial == pytest.approx(shell["beam_n_0"][middle], rel=0.03)
    assert moment == pytest.approx(shell["beam_my_0"][middle], rel=0.03)


# --- an offset plate's mass and weight act at its mid-surface ----------------------------------------------

COLUMN_HEIGHT, COLUMN_I, PLATE_SIDE, PLATE_DENSITY = 3.0, 1e-5, 2.0, 2500.0


def plate_on_a_column(offset):
    """A massless steel column 3 m tall (I = 1e-5 m4 both ways), clamped at its foot, under the centre of a
    2 x 2 m plate, 0.2 m thick, of 2,500 kg/m3 and a thousand times concrete's stiffness, drawn at the column's
    top with its mid-surface `offset` above it; its own weight in load case 1 ("G")."""
    m = Model("plate on a column", enable_self_weight=True, self_weight_load_case_id=1, gravity_factor=-9.81,
              gravity_direction=[0, 0, -1])
    m.material(1, E_STEEL, G_STEEL, name="massless steel", yield_stress=355e6)
    m.material(2, 1000 * E_CONCRETE, 1000 * E_CONCRETE / 2.4, density=PLATE_DENSITY, name="stiff", yield_stress=1.0)
    m.section(1, area=1e-2, i_y=COLUMN_I, i_z=COLUMN_I, j=2 * COLUMN_I)
    m.support(1)
    m.member(m.node(0, 0, 0, support=1), m.node(0, 0, COLUMN_HEIGHT))
    half = PLATE_SIDE / 2
    corners = [m.node(x, y, COLUMN_HEIGHT) for x, y in ((-half, -half), (half, -half), (half, half), (-half, half))]
    m.plate_surface(1, corners, 2, T, offset=offset, mesh={"target_size": 0.25})
    m.case(1, "G")
    m.options["solve_loadcases"] = False
    return m


def sway_frequency(offset):
    """The cantilever's tip (sway u, turn theta) carrying the rigid plate's mass m at `offset` above it: the mass
    moves by u + offset theta and turns with the column's top, its own rotary inertia m side^2 / 12 about its
    centre; the column's tip stiffness EI / L^3 [[12, -6 L], [-6 L, 4 L^2]]. The lower frequency (Hz)."""
    mass, length, e = PLATE_DENSITY * T * PLATE_SIDE**2, COLUMN_HEIGHT, offset
    k = E_STEEL * COLUMN_I / length**3 * np.array([[12, -6 * length], [-6 * length, 4 * length**2]])
    m = mass * np.array([[1, e], [e, e**2 + PLATE_SIDE**2 / 12]])
    return np.sqrt(scipy.linalg.eigh(k, m, eigvals_only=True)[0]) / (2 * np.pi)


@pytest.mark.parametrize("source", ["structural mass", "own weight", "plate pressure", "surface load"])
@pytest.mark.parametrize("offset", [0.0, 0.25, 0.5, 1.0, -0.5])
def test_an_offset_plates_mass_sways_at_its_mid_surface(offset, source):
    """The plate's mass lies at its mid-surface: its sway on the column within 1 % of the closed form, the same
    in both horizontal directions, whether the modal analysis takes it as structural mass or a seismic analysis
    from a mass source: its own weight, or a load case weighing as much (rho t g) as a plate pressure or a
    surface load on it. Lumped at its nodes it swayed at 1.648 Hz whatever the offset (the closed form 1.473,
    1.327 and 1.102 Hz at 0.25, 0.5 and 1 m); so did the mass of a load case's plate loads before they too
    acted at the mid-surface."""
    m = plate_on_a_column(offset)
    weight = PLATE_DENSITY * T * 9.81
    mass_case = 1
    if source == "plate pressure":
        mass_case = 2
        m.plate_pressure(2, 1, weight, (0, 0, -1), name="floor finish")
    elif source == "surface load":
        mass_case = 2
        half = PLATE_SIDE / 2
        m.case(2, "floor finish")["surface_loads"] = [{
            "id": 1, "polygon": [{"X": x, "Y": y, "Z": COLUMN_HEIGHT}
                                 for x, y in ((-half, -half), (half, -half), (half, half), (-half, half))],
            "magnitude": weight, "direction": [0, 0, -1]}]
    if source == "structural mass":
        m.analysis["modal"] = {"num_modes": 2}
        periods = [1 / (mode["angular_frequency"] / (2 * np.pi)) for mode in run(m)["results"]["modal"]["modes"]]
    else:
        m.analysis["seismic"] = {
            "method": "ModalResponseSpectrum", "num_modes": 2, "directions": ["X", "Y"], "include_structural_mass": False,
            "mass_sources": [{"load_case_id": mass_case, "psi": 1.0}],
            "spectrum_x": {"EurocodeParametric": {"ag": 2.5, "ground_type": "C", "spectrum_type": "Type1", "q": 1.5}}}
        seismic = run(m)["results"]["seismic"]["modal_response_spectrum"]["per_direction"][0]
        periods = [mode["period"] for mode in seismic["modes"]]
    assert [1 / p for p in periods] == pytest.approx([sway_frequency(offset)] * 2, rel=0.01)


def test_the_modes_of_a_slab_above_its_beams_are_those_of_shells_at_its_mid_surface():
    """The 8 x 6 m slab 0.3 m above two IPE 400, of 2,500 kg/m3, its beams of steel: the first four natural
    frequencies within 1 % of the shells' (mass at the slab's mid-surface and on the beams' axes) at a 0.125 m
    mesh. With the slab's mass at the beams' axes the third came 5.8 % and the fourth 3.3 % low."""
    m = slab_above_beams(0.125)
    m.materials[1]["density"] = 2500.0
    m.cases.clear()
    m.options["solve_loadcases"] = False
    m.analysis["modal"] = {"num_modes": 4}
    frequencies = [mode["angular_frequency"] / (2 * np.pi) for mode in run(m)["results"]["modal"]["modes"]]
    shells = slab_on_edge_beams_frequencies(Slab(LENGTH, WIDTH, T, E_CONCRETE, NU, (64, 48)),
                                            EdgeBeams(E_STEEL, G_STEEL, **IPE_400, offset=OFFSET),
                                            (2500.0, STEEL_DENSITY), 4)
    assert frequencies == pytest.approx(shells, rel=0.01)


WALL_WIDTH, WALL_HEIGHT, WALL_DENSITY, WALL_LOAD = 4.0, 3.0, 2500.0, 5e3
WALL_FACE = [(0, 0, 0), (WALL_WIDTH, 0, 0), (WALL_WIDTH, WALL_HEIGHT, 0), (0, WALL_HEIGHT, 0)]


def wall_at_its_face(offset, load, direction):
    """A 4 x 3 m wall in the X-Y plane, 0.2 m thick, of 2,500 kg/m3, drawn at its face (z = 0) with its
    mid-surface `offset` along +Z off it and clamped along its foot (y = 0), meshed at 0.5 m; in load case 1 its
    own weight along -Y (`load` "own weight"), or 5 kPa along `direction` as a plate pressure on the surface or a
    surface load drawn over its face. Returns the model and the force per area of that load (N/m2)."""
    weighs = load == "own weight"
    m = Model("wall", enable_self_weight=weighs, gravity_factor=-9.81, self_weight_load_case_id=1)
    m.material(1, E_CONCRETE, E_CONCRETE / 2.4, density=WALL_DENSITY, name="C30/37", yield_stress=30e6)
    m.support(1)
    foot = [m.node(x, 0, 0, support=1) for x in np.linspace(0, WALL_WIDTH, 9)]
    m.plate_surface(1, foot + [m.node(WALL_WIDTH, WALL_HEIGHT, 0), m.node(0, WALL_HEIGHT, 0)], 1, T,
                    offset=offset, mesh={"target_size": 0.5})
    if weighs:
        m.case(1, "G")
        return m, WALL_DENSITY * 9.81 * T * np.array([0.0, -1.0, 0.0])
    if load == "plate pressure":
        m.plate_pressure(1, 1, WALL_LOAD, direction, name="G")
    else:
        m.case(1, "G")["surface_loads"] = [{"id": 1, "polygon": [{"X": x, "Y": y, "Z": z} for x, y, z in WALL_FACE],
                                            "magnitude": WALL_LOAD, "direction": list(direction)}]
    return m, WALL_LOAD * np.array(direction, float) / np.linalg.norm(direction)


def reactions_about_the_origin(rs, m):
    """The reactions' resultant force and moment about the global origin (the nodes' forces at their places)."""
    at = {n["id"]: np.array([n["X"], n["Y"], n["Z"]]) for n in m.nodes}
    force, moment = np.zeros(3), np.zeros(3)
    for nid, r in rs["reaction_nodes"].items():
        f = np.array([r["nodal_forces"][k] for k in ("fx", "fy", "fz")])
        force += f
        moment += np.cross(at[int(nid)], f) + np.array([r["nodal_forces"][k] for k in ("mx", "my", "mz")])
    return force, moment


@pytest.mark.parametrize("load, direction", [("own weight", None), ("plate pressure", (0, -1, 0)),
                                             ("plate pressure", (1, 0, 0)), ("surface load", (0, -1, 0))])
@pytest.mark.parametrize("offset", [0.1, -0.1, 0.0])
def test_a_wall_drawn_at_its_face_carries_its_loads_in_its_plane_at_its_mid_surface(offset, load, direction):
    """The wall's own weight and the loads in its plane act where the wall is, at its mid-surface: the base
    holds the resultant R and, by statics, the moment of R at the mid-surface (about the foot the resultant
    times the offset: W e = 5,886 N m for the weight at 0.1 m), and the wall is only compressed or sheared (no
    deflection out of its plane). At its nodes the weight gave no base moment and bent the wall 0.2 mm; so did
    a plate pressure or a surface load in its plane."""
    m, q = wall_at_its_face(offset, load, direction)
    rs = run(m)["results"]["loadcases"]["G"]
    area = WALL_WIDTH * WALL_HEIGHT
    resultant = q * area
    moment = np.cross([WALL_WIDTH / 2, WALL_HEIGHT / 2, offset], resultant)
    force, reaction_moment = reactions_about_the_origin(rs, m)
    scale = np.linalg.norm(resultant)
    assert force == pytest.approx(-resultant, abs=1e-9 * scale)
    assert reaction_moment == pytest.approx(-moment, abs=1e-6 * scale)
    if load == "own weight" and offset == 0.1:
        # About the foot (the X axis), from the reactions' own moments.
        assert sum(r["nodal_forces"]["mx"] for r in rs["reaction_nodes"].values()) == pytest.approx(-5886.0)
    assert max(abs(d["dz"]) for d in rs["displacement_nodes"].values()) < 1e-12


def test_a_load_across_an_offset_wall_bends_it_as_at_its_nodes():
    """A pressure along the wall's normal gains no moment from the offset (it acts along the arm), and a wall
    clamped at its face bends under it as the same wall drawn at its mid-surface: with a pressure leaning 45
    degrees out of the wall's plane the deflection across it is that of the wall drawn without an offset, and
    the reactions balance the load at the mid-surface."""
    tilted = (0, -1, 1)
    runs = {offset: run(wall_at_its_face(offset, "plate pressure", tilted)[0])["results"]["loadcases"]["G"]
            for offset in (0.0, 0.1)}
    across = {offset: [d["dz"] for _, d in sorted(rs["displacement_nodes"].items())] for offset, rs in runs.items()}
    assert max(np.abs(across[0.0])) > 1e-5
    assert across[0.1] == pytest.approx(across[0.0], rel=1e-6, abs=1e-12)
    m, q = wall_at_its_face(0.1, "plate pressure", tilted)
    resultant = q * WALL_WIDTH * WALL_HEIGHT
    force, moment = reactions_about_the_origin(runs[0.1], m)
    assert force == pytest.approx(-resultant, abs=1e-9 * np.linalg.norm(resultant))
    expected = np.cross([WALL_WIDTH / 2, WALL_HEIGHT / 2, 0.1], resultant)
    assert moment == pytest.approx(-expected, abs=1e-6 * np.linalg.norm(resultant))
