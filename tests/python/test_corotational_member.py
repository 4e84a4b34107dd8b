"""The corotational member: its section turned any way, slender members, and the section's twist under a
strong-axis moment (lateral-torsional buckling), against the elastica (shot), the classical critical load
and an independent 3D corotational model (corotational_oracle.py).

The frame of a corotational member follows its nodes' mean twist about its chord, so its section's
principal axes turn with the section: a strong-axis moment meets the twist and bends the member sideways.
"""

import math

import numpy as np
import pytest
import scipy.linalg

import corotational_oracle as co
from test_second_order import E, case_set, elastica_tip, second_order_frame
from zelk_test_support import G_STEEL, run

# --- the independent model ------------------------------------------------------------------------

# A 3 m cantilever of a narrow section (strong axis 40 times the weak one, weak torsion) under a
# vertical tip load: its classical critical load of lateral-torsional buckling, 4.013 sqrt(EI_z GJ) / L^2,
# is 26.0 kN.
L_LTB, AREA_LTB, I_STRONG, I_WEAK, J_LTB = 3.0, 5e-3, 8e-5, 2e-6, 1e-7
P_CR = 4.013 * math.sqrt(E * I_WEAK * G_STEEL * J_LTB) / L_LTB ** 2


def oracle_cantilever(pieces):
    # Vertical load along -Y bends it in the local x-y plane: I_z is the strong axis.
    return co.cantilever(pieces, L_LTB, E, G_STEEL, AREA_LTB, I_WEAK, I_STRONG, J_LTB)


def tip_load(model, vertical, lateral):
    f = np.zeros(6 * model.n)
    f[-6:-3] = (0.0, -vertical, lateral)
    return f


def test_the_independent_model_follows_the_elastica_and_the_classical_critical_load():
    # The tip-loaded elastica (PL^2/EI = 1 and 10) with 16 elements, within 0.1 % of the shot one.
    for k in (1.0, 10.0):
        m = co.cantilever(16, L_LTB, E, G_STEEL, AREA_LTB, I_WEAK, I_STRONG, J_LTB)
        x, _ = co.solve(m, [0], tip_load(m, k * E * I_STRONG / L_LTB ** 2, 0.0), steps=10)
        deflection, shortening = elastica_tip(k, I_STRONG / (AREA_LTB * L_LTB ** 2))
        tip = (x[-1] - m.X[-1]) / L_LTB
        assert math.hypot(-tip[1] - deflection, -tip[0] - shortening) < 1e-3 * math.hypot(deflection, shortening)
    # The perfect cantilever is stable just below the classical critical load and unstable just above it
    # (its own bending before it buckles raises the load by 1 / sqrt(1 - I_z / I_y), 1.3 % here).
    lowest = []
    for ratio in (0.98, 1.04):
        m = oracle_cantilever(12)
        x, r = co.solve(m, [0], tip_load(m, ratio * P_CR, 0.0), steps=2)
        j = m.jacobian(x, r).toarray()[6:, 6:]
        lowest.append(np.linalg.eigvalsh(0.5 * (j + j.T))[0])
    assert lowest[0] > 0.0 > lowest[1]


# --- a section turned any way ---------------------------------------------------------------------

# The README's cantilever: an IPE 300 (3 m) bent about its strong axis.
L_IPE, A_IPE, I_Y_IPE, I_Z_IPE, J_IPE = 3.0, 5.381e-3, 8.356e-5, 6.04e-6, 2.01e-7
# The section's roll and the load that bends it about its strong axis.
TURNS = [(0, (0, 0, -1)), (90, (0, -1, 0)), (180, (0, 0, 1)), (270, (0, 1, 0)), (90, (0, 1, 0))]


def turned_cantilever(roll, direction, k, area=A_IPE, j=J_IPE):
    d = second_order_frame(nonlinear_method="COROTATIONAL")
    d.section(1, area=area, i_y=I_Y_IPE, i_z=I_Z_IPE, j=j)
    d.support(1)
    ids = d.chain((0, 0, 0), (L_IPE, 0, 0), 1, start_support=1)
    d.members[0]["rotation_angle"] = roll
    d.force(1, ids[-1], k * E * I_Y_IPE / L_IPE ** 2, direction, "P")
    return case_set(run(d), "P"), ids[-1]


def tip_miss(rs, tip, direction, k, area):
    """How far the tip lies from the elastica's, over how far the elastica's tip moves."""
    deflection, shortening = elastica_tip(k, I_Y_IPE / (area * L_IPE ** 2))
    t = rs["displacement_nodes"][str(tip)]
    along = sum(t[a] * c for a, c in zip(("dx", "dy", "dz"), direction)) / L_IPE
    return math.hypot(along - deflection, -t["dx"] / L_IPE - shortening) / math.hypot(deflection, shortening)


@pytest.mark.parametrize("k", [1.0, 2.0, 5.0, 10.0])
def test_a_cantilever_bent_about_its_strong_axis_follows_the_elastica_however_its_section_is_turned(k):
    # Whatever the roll, the same beam: within 0.3 % of the elastica (at PL^2/EI = 10 its axis stretches by
    # 1.7 %; the shear of each piece balanced its end moments over its undeformed length, 0.36 % off). Its
    # section, whose torsion is weak, is 30 to 300 times past its critical load of lateral-torsional
    # buckling: the bent shape is an equilibrium, and an unstable one. (The section turned by 90 degrees
    # failed to converge and kept the linear field: 21 % to 300 % off.)
    tips = []
    for roll, direction in TURNS:
        rs, tip = turned_cantilever(roll, direction, k)
        assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL", (roll, rs["errors_and_warnings"])
        assert [e["code"] for e in rs["errors_and_warnings"]["errors"]] == ["second_order_instability"], roll
        assert tip_miss(rs, tip, direction, k, A_IPE) < 3e-3, roll
        t = rs["displacement_nodes"][str(tip)]
        tips.append((t["dx"], sum(t[a] * c for a, c in zip(("dx", "dy", "dz"), direction))))
    assert np.allclose(tips, tips[0], rtol=1e-9, atol=1e-12 * L_IPE)


def test_a_section_stiff_in_torsion_bends_into_the_elastica_stably():
    rs, tip = turned_cantilever(90, (0, -1, 0), 2.0, j=2 * I_Y_IPE)
    assert rs["solver_diagnostics"]["converged"] and not rs["errors_and_warnings"]["errors"]
    assert tip_miss(rs, tip, (0, -1, 0), 2.0, A_IPE) < 3e-3


@pytest.mark.parametrize("roll, axis", [(0, (0, 1, 0)), (90, (0, 0, 1))])
def test_a_tip_moment_curls_a_turned_section_into_a_quarter_circle(roll, axis):
    # The arc of radius EI / M: the tip at (R - L, R) in the plane the moment turns it in.
    theta = math.pi / 2
    d = second_order_frame(nonlinear_method="COROTATIONAL")
    d.section(1, area=A_IPE, i_y=I_Y_IPE, i_z=I_Z_IPE, j=J_IPE)
    d.support(1)
    ids = d.chain((0, 0, 0), (L_IPE, 0, 0), 1, start_support=1)
    d.members[0]["rotation_angle"] = roll
    d.moment(1, ids[-1], theta * E * I_Y_IPE / L_IPE, axis, "M")
    rs = case_set(run(d), "M")
    assert rs["solver_diagnostics"]["analysis_method"] == "COROTATIONAL"
    radius = L_IPE / theta
    t = rs["displacement_nodes"][str(ids[-1])]
    across = t["dy"] if roll == 90 else -t["dz"]
    assert math.hypot(t["dx"] - (radius - L_IPE), across - radius) < 3e-3 * L_IPE


@pytest.mark.parametrize("area", [5.0, 10.0])
def test_a_slender_cantilever_follows_the_elastica(area):
    # EA L^2 / EI of 1.1e6 at 10 m^2: the Jacobian's product by forward differences held the axis' stretch
    # by the square of the step across it, EA / L^2 times a thousand the bending it was to find, and the
    # correction kept the linear field (dy -1.000 against -0.905 m).
    rs, tip = turned_cantilever(90, (0, -1, 0), 1.0, area=area, j=2 * I_Y_IPE)
    assert rs["solver_diagnostics"]["converged"] and not rs["errors_and_warnings"]["errors"]
    assert tip_miss(rs, tip, (0, -1, 0), 1.0, area) < 3e-3


# --- lateral-torsional buckling -------------------------------------------------------------------

def lateral_torsional_cantilever(pieces, ratio):
    """The narrow cantilever in `pieces` members, the vertical tip load `ratio` x P_CR with 0.2 % of it
    sideways: its tip's displacements and turn (rotation vector)."""
    d = second_order_frame(nonlinear_method="COROTATIONAL")
    d.section(1, area=AREA_LTB, i_y=I_WEAK, i_z=I_STRONG, j=J_LTB)
    d.support(1)
    ids = d.chain((0, 0, 0), (L_LTB, 0, 0), pieces, start_support=1)
    d.force(1, ids[-1], ratio * P_CR, (0, -1, 0), "P")
    d.force(1, ids[-1], 0.002 * ratio * P_CR, (0, 0, 1), "P")
    return case_set(run(d), "P"), ids[-1]


@pytest.mark.parametrize("ratio, steps", [(0.9, 5), (1.1, 20), (2.0, 20)])
def test_a_cantilever_buckles_laterally_and_torsionally_as_an_independent_corotational_model(ratio, steps):
    # Below the critical load the sideways deflection is amplified (3.7 mm at 0.9 P_cr against 1.0 mm to
    # first order); past it the tip swings out and twists far (330 mm and 1.4 rad at 2 P_cr). The lateral
    # tip stayed at its first-order value, twist below 0.01 rad.
    pieces = 24
    rs, tip = lateral_torsional_cantilever(pieces, ratio)
    assert rs["solver_diagnostics"]["converged"] and not rs["errors_and_warnings"]["errors"], rs["errors_and_warnings"]
    m = oracle_cantilever(pieces)
    x, r = co.solve(m, [0], tip_load(m, ratio * P_CR, 0.002 * ratio * P_CR), steps=steps)
    expected = x[-1] - m.X[-1]
    turn = co.log_rotation(r[-1])
    t = rs["displacement_nodes"][str(tip)]
    assert t["dz"] == pytest.approx(expected[2], rel=0.05)
    assert t["dy"] == pytest.approx(expected[1], rel=0.05)
    assert t["rx"] == pytest.approx(turn[0], rel=0.05)
    if ratio < 1.0:
        assert t["dz"] > 3.0 * 0.002 * ratio * P_CR * L_LTB ** 3 / (3 * E * I_WEAK)


# --- an end moment curling a member far --------------------------------------------------------------

def test_a_member_curled_past_a_half_circle_by_a_fixed_end_moment_is_unstable_out_of_its_plane():
    # The independent model of the curled cantilever of test_second_order_balance (FRAME_SECTION, 4 m, its
    # torsion an eighth of its bending, 20 elements): at a half circle the Jacobian of the forces on the
    # nodes' spins has no eigenvalue of negative real part relative to the elastic stiffness; at three
    # quarters and at a whole circle it has a real negative one, a divergence out of the plane.
    pieces, length, inertia = 20, 4.0, 8e-5
    m = co.cantilever(pieces, length, E, G_STEEL, 5e-3, inertia, inertia, 1e-5)
    x0, r0 = m.rest()
    elastic = m.jacobian(x0, r0).toarray()[6:, 6:]
    unstable = []
    for turns in (1.0, 1.5, 2.0):
        f = np.zeros(6 * m.n)
        f[-1] = turns * math.pi * E * inertia / length
        x, r = co.solve(m, [0], f, steps=int(turns * 16))
        mu = scipy.linalg.eigvals(m.jacobian(x, r).toarray()[6:, 6:], elastic)
        unstable.append(any(v.real < -1e-6 and abs(v.imag) <= abs(v.real) for v in mu))
    assert unstable == [False, True, True]
