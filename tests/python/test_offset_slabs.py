"""A slab drawn with an offset above the beams it stands on acts with them as one composite section.

Truth: the parallel-axis rigidity of a T-beam (a narrow strip of slab on one beam, Poisson's ratio 0, so that
the strip bends as a beam and its whole width works with the beam), and, for a slab spanning between two
edge beams, an independent shell model written in the tests (shell_oracle: four-node shells at the slab's
mid-surface tied to beams at their axes by rigid links), which two shell models of that slab made with other
programs (0.1 m grids: 8.53 and 8.61 mm) confirm.
"""

import numpy as np
import pytest

from shell_oracle import EdgeBeams, Slab, slab_on_edge_beams
from zelk_test_support import E_STEEL, FREE, G_STEEL, Model, run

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
    """(axial force, tension positive; bending moment) of a member at its mid-span station."""
    forces = next(s["forces"] for s in rs["member_results"][str(member)]["section_forces"] if s["x_frac"] == 0.5)
    return -forces["fx"], forces["my"]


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


def slab_above_beams(h, offset=OFFSET):
    """An 8 x 6 m slab, 0.2 m thick, drawn at the axes of two IPE 400 along its 8 m edges with its mid-surface
    `offset` above them; the beams pinned at both ends (held along their axes too), the slab's 6 m edges free,
    10 kPa on the slab."""
    m = model(NU)
    corners = [m.node(x, y, 0, support=1) for x, y in ((0, 0), (LENGTH, 0), (LENGTH, WIDTH), (0, WIDTH))]
    m.member(corners[0], corners[1])
    m.member(corners[3], corners[2])
    m.plate_surface(1, corners, 2, T, offset=offset, mesh={"target_size": h})
    m.plate_pressure(1, 1, PRESSURE, (0, 0, -1), name="q")
    return m


def slab_hung_on_rigid_links(h):
    """The same slab drawn at its mid-surface, 0.3 m above the beams, hung on them by a Rigid member at every
    node along them, each free to turn about its own axis (the slab's normal) at the slab."""
    m = model(NU)
    m.hinges.append({"id": 1, "hinge_type": "turn about the normal", "rotation_axes": "Local",
                     "rotational_release_mx": 0.0})
    count = round(LENGTH / h)
    hung = []
    for y in (0.0, WIDTH):
        beam = [m.node(LENGTH * i / count, y, 0, support=1 if i in (0, count) else None) for i in range(count + 1)]
        slab = [m.node(LENGTH * i / count, y, OFFSET) for i in range(count + 1)]
        for a, b in zip(beam, beam[1:]):
            m.member(a, b)
        for a, b in zip(beam, slab):
            m.member(a, b, kind="Rigid", end_hinge=1)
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
