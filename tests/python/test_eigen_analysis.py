"""Modal and linear buckling analysis, end to end, against independent truth.

Frequencies of beams against (n pi / L)^2 sqrt(EI / m) and the frequency
equation of a cantilever with a tip mass; a shear building of lumped storey
masses against numpy's eigen solution of its 3 x 3 matrices; the first mode of
a column under axial load against omega^2 = omega_0^2 (1 - P / P_cr); Euler
loads of columns under four support conditions and the sway buckling load of a
portal frame against their closed forms, with mode labels and effective
lengths; the failures with their messages.
"""

import copy
import json
import math
import re
import subprocess
import sys

import numpy as np
import pytest
from scipy.optimize import brentq

import frame_oracle as fo
from test_linear_analysis import to_mm_kn
from zelk_test_support import (E_STEEL, FIXED, FREE, G_STEEL, SI_UNITS, STEEL_DENSITY, Model, fails_with, run,
                                support)

E = E_STEEL
G = G_STEEL
RHO = STEEL_DENSITY


# --- documents -----------------------------------------------------------------------------------


def document(nodes, members, sections, supports, *, density=RHO, load_cases=(), combinations=(), masses=()):
    """nodes: (id, x, y, z, support id or None); members: (id, start, end, section); sections: id -> (area, i_y,
    i_z, j); supports, load_cases, combinations, masses: records."""
    m = Model("eigen", SI_UNITS)
    m.steel(density=density)
    for i, x, y, z, s in nodes:
        m.node(x, y, z, support=s, nid=i)
    for i, a, b, s in members:
        m.member(a, b, section=s, mid=i)
    for i, (a, iy, iz, j) in sections.items():
        m.section(i, area=a, i_y=iy, i_z=iz, j=j)
    m.supports, m.masses = list(supports), list(masses)
    m.cases, m.combos = list(load_cases), list(combinations)
    return m.document()


def nodal_load_case(id_, name, loads):
    """loads: (node, magnitude, direction)."""
    m = Model()
    for n, magnitude, d in loads:
        m.force(id_, n, magnitude, d, name)
    return m.case(id_, name)


# A beam or column of `n` equal elements from (0, 0, 0) along `axis` (0 = X, 1 = Y); every node has
# its own support so that the out-of-plane DOFs can be held.
def line(n, length, axis, end_supports, inner_support, section=1):
    nodes = []
    for i in range(n + 1):
        p = [0.0, 0.0, 0.0]
        p[axis] = length * i / n
        s = end_supports[0] if i == 0 else end_supports[1] if i == n else inner_support
        nodes.append((i + 1, *p, s))
    members = [(i + 1, i + 1, i + 2, section) for i in range(n)]
    return nodes, members


# --- modal ---------------------------------------------------------------------------------------


A_BEAM, IZ_BEAM, IY_BEAM, J_BEAM = 0.01, 1e-5, 1e-3, 1e-3


def simply_supported_beam(n, formulation="Consistent", modes=3):
    """Along X, bending in the X-Y plane about local z first; the X-Z plane is ten times stiffer."""
    nodes, members = line(n, 10.0, 0, (1, 2), None)
    doc = document(nodes, members, {1: (A_BEAM, IY_BEAM, IZ_BEAM, J_BEAM)},
                   [support(1, fixed=("X", "Y", "Z", "RX"), free=("RY", "RZ")),
                    support(2, fixed=("Y", "Z"), free=("X", "RX", "RY", "RZ"))])
    doc["analysis"]["modal"] = {"num_modes": modes, "mass_formulation": formulation, "tolerance": 1e-10}
    return doc


@pytest.mark.parametrize("formulation,tight", [("Consistent", 2e-4), ("Lumped", 3e-3)])
def test_simply_supported_beam_frequencies_converge_to_the_closed_form(formulation, tight):
    m = RHO * A_BEAM
    exact = [(k * math.pi / 10.0) ** 2 * math.sqrt(E * IZ_BEAM / m) for k in (1, 2, 3)]
    previous = [math.inf] * 3
    for n in (4, 8, 16):
        modes = run(simply_supported_beam(n, formulation))["results"]["modal"]["modes"]
        assert [md["mode"] for md in modes] == [1, 2, 3]
        for k, md in enumerate(modes):
            w = md["angular_frequency"]
            err = abs(w / exact[k] - 1.0)
            # Never worse for a finer drawing (a coarse one is divided as the modes asked need, and may come
            # out finer than a drawing whose error is already below what a division is made for: 0.75 % of
            # omega^2).
            assert err <= previous[k] * (1 + 1e-6) or err < 0.5 * 0.0075, (n, k)
            previous[k] = err
            assert md["eigenvalue"] == pytest.approx(w * w, rel=1e-12)
            assert md["natural_frequency"] == pytest.approx(w / (2 * math.pi), rel=1e-12)
            assert md["period"] == pytest.approx(2 * math.pi / w, rel=1e-12)
            if formulation == "Consistent":
                assert w > exact[k]  # the consistent mass bounds from above
            # A bending mode in the X-Y plane: unit largest translation along Y.
            d = md["displacements"]
            assert max(abs(v["dy"]) for v in d.values()) == pytest.approx(1.0, abs=1e-12)
            assert max(abs(v["dz"]) for v in d.values()) < 1e-8
    assert max(previous) < tight


def test_cantilever_with_a_tip_mass():
    """Frequency equation of a cantilever of mass m per length carrying M at its tip:
    1 + cos(bL) cosh(bL) + (M b / m) (cos(bL) sinh(bL) - sin(bL) cosh(bL)) = 0, omega = b^2 sqrt(EI / m)."""
    length, n, tip = 4.0, 12, 300.0
    nodes, members = line(n, length, 0, (1, 2), 2)
    doc = document(nodes, members, {1: (A_BEAM, IY_BEAM, IZ_BEAM, J_BEAM)},
                   [support(1), support(2, fixed=("Z", "RX", "RY"), free=("X", "Y", "RZ"))],
                   masses=[{"node": n + 1, "mass": tip}])
    doc["analysis"]["modal"] = {"num_modes": 2, "mass_formulation": "Consistent", "tolerance": 1e-10}
    modes = run(doc)["results"]["modal"]["modes"]
    m = RHO * A_BEAM
    f = lambda b: 1 + math.cos(b * length) * math.cosh(b * length) + tip * b / m * (
        math.cos(b * length) * math.sinh(b * length) - math.sin(b * length) * math.cosh(b * length))
    roots = [brentq(f, lo / length, hi / length) for lo, hi in ((0.1, 3.0), (3.0, 6.0))]
    for md, b in zip(modes, roots):
        assert md["angular_frequency"] == pytest.approx(b * b * math.sqrt(E * IZ_BEAM / m), rel=1e-4)


def shear_building(storey_k, masses, height=3.0, formulation="Lumped"):
    """A massless column line whose floors cannot rotate: storey stiffness 12 EI / h^3, one lumped mass per floor."""
    floors = len(masses)
    nodes = [(1, 0.0, 0.0, 0.0, 1)] + [(i + 2, 0.0, height * (i + 1), 0.0, 2) for i in range(floors)]
    sections = {i + 1: (0.05, k * height ** 3 / (12 * E), k * height ** 3 / (12 * E), 1e-4)
                for i, k in enumerate(storey_k)}
    members = [(i + 1, i + 1, i + 2, i + 1) for i in range(floors)]
    doc = document(nodes, members, sections,
                   [support(1), support(2, fixed=("Y", "Z", "RX", "RY", "RZ"), free=("X",))], density=0.0,
                   masses=[{"node": i + 2, "mass": m} for i, m in enumerate(masses)])
    doc["analysis"]["modal"] = {"num_modes": floors, "mass_formulation": formulation, "tolerance": 1e-10}
    return doc


def test_shear_building_against_numpy():
    k = np.array([4.0e7, 3.0e7, 2.0e7])
    m = np.array([6.0e4, 5.0e4, 3.0e4])
    K = np.diag(k + np.append(k[1:], 0.0)) - np.diag(k[1:], 1) - np.diag(k[1:], -1)
    M = np.diag(m)
    w2, vecs = np.linalg.eigh(np.linalg.solve(np.sqrt(M), np.linalg.solve(np.sqrt(M), K).T))
    phis = np.linalg.solve(np.sqrt(M), vecs)
    out = run(shear_building(k, m))["results"]["modal"]
    assert out["warnings"] == []
    total = 0.0
    for i, md in enumerate(out["modes"]):
        assert md["eigenvalue"] == pytest.approx(w2[i], rel=1e-10)
        phi = phis[:, i] / np.max(np.abs(phis[:, i]))
        got = np.array([md["displacements"][str(f + 2)]["dx"] for f in range(3)])
        phi *= np.sign(phi @ got)
        np.testing.assert_allclose(got, phi, atol=1e-9)
        gamma = phi @ M @ np.ones(3)
        assert md["modal_mass"] == pytest.approx(phi @ M @ phi, rel=1e-10)
        assert md["participation_factors"][0] == pytest.approx(gamma, rel=1e-9)
        assert md["effective_mass"][0] == pytest.approx(gamma ** 2 / (phi @ M @ phi), rel=1e-9)
        assert md["participation_factors"][1:] == [0.0] * 5
        total += md["effective_mass"][0]
    assert total == pytest.approx(m.sum(), rel=1e-10)


# HEA 200 without its warping constant: twist waves run at c_t = sqrt(G It / (rho Ip)), about 207 m/s, so a
# 5 m member twists at 20.76 Hz between held ends, among its bending modes.
HEA200 = {"area": 5.383e-3, "i_y": 3.692e-5, "i_z": 1.336e-5, "j": 2.098e-7}
CANTILEVER_ROOTS = (1.8751041, 4.6940911, 7.8547574, 10.9955407)


def member_frequencies(length, supports, section=HEA200, harmonics=4):
    """Closed-form angular frequencies of a uniform member along X, ascending: a cantilever (fixed at X = 0) or a
    member on fork supports (translations and twist held at both ends, turns free; its first `harmonics` of
    each). Bending in both planes (b^2 sqrt(EI / mu)), twist (k c_t) and stretch (k c)."""
    mu = RHO * section["area"]
    c_t = math.sqrt(G * section["j"] / (RHO * (section["i_y"] + section["i_z"])))
    c = math.sqrt(E / RHO)
    if supports == "cantilever":
        waves = [r / length for r in CANTILEVER_ROOTS]
        axial = [(2 * k - 1) * math.pi / (2 * length) for k in (1, 2, 3)]
    else:
        waves = axial = [k * math.pi / length for k in range(1, harmonics + 1)]
    out = [b * b * math.sqrt(E * section[i] / mu) for b in waves for i in ("i_y", "i_z")]
    out += [k * v for k in axial for v in (c_t, c)]
    return sorted(out)


def coarse_member(length, supports, formulation, modes):
    """The member of `member_frequencies` drawn as one member (the cantilever) or two (on forks: drawn as one,
    its lumped mass would all stand on the held nodes)."""
    section = {1: tuple(HEA200[k] for k in ("area", "i_y", "i_z", "j"))}
    if supports == "cantilever":
        doc = document([(1, 0.0, 0.0, 0.0, 1), (2, length, 0.0, 0.0, None)], [(1, 1, 2, 1)], section, [support(1)])
    else:
        nodes, members = line(2, length, 0, (1, 1), None)
        doc = document(nodes, members, section, [support(1, fixed=("X", "Y", "Z", "RX"), free=("RY", "RZ"))])
    doc["analysis"]["modal"] = {"num_modes": modes, "mass_formulation": formulation, "tolerance": 1e-10}
    return doc


@pytest.mark.parametrize("formulation", ["Consistent", "Lumped"])
@pytest.mark.parametrize("supports,modes", [("cantilever", 7), ("fork", 6)])
def test_bending_and_twist_of_coarse_members_against_their_closed_forms(supports, modes, formulation):
    """A cantilever drawn as one member, its second bending modes in both planes among its first seven (lumped
    mass converges slowest there), and the twist modes of a member between held ends come within 1 % of their
    closed forms: the division takes the lumped mass and the twist into account."""
    out = run(coarse_member(5.0, supports, formulation, modes))["results"]["modal"]
    assert out["warnings"] == []
    got = [md["angular_frequency"] for md in out["modes"]]
    assert got == pytest.approx(member_frequencies(5.0, supports)[:modes], rel=0.01)


# A cantilever whose stronger axis and twist are far stiffer than its weaker axis (i_z 1e-5, i_y and j 1e-2):
# its first three modes bend about z alone. Its polar radius of gyration, 1.4 m, once stopped its division at
# three pieces of 1.67 m, which its lumped mass puts 5 %, 14 % and 24 % low (4.927, 27.81 and 69.25 Hz).
STIFF_ONE_WAY = {"area": 5e-3, "i_y": 1e-2, "i_z": 1e-5, "j": 1e-2}


@pytest.mark.parametrize("formulation", ["Consistent", "Lumped"])
def test_a_cantilever_drawn_as_one_member_within_one_percent_of_blevins(formulation):
    """A 5 m cantilever drawn as one member, asked for three modes: with either mass its bending frequencies
    about its weaker axis come within 1 % of Blevins' (beta L)^2 / (2 pi L^2) sqrt(EI / mu), 5.178, 32.45 and
    90.85 Hz. The pieces carry the run's mass: consistent pieces bound each frequency from above, lumped ones
    (more of them, lumped mass converging as h^2) from below (consistent pieces in a lumped run came out
    above)."""
    length = 5.0
    section = {1: tuple(STIFF_ONE_WAY[k] for k in ("area", "i_y", "i_z", "j"))}
    doc = document([(1, 0.0, 0.0, 0.0, 1), (2, length, 0.0, 0.0, None)], [(1, 1, 2, 1)], section, [support(1)])
    doc["analysis"]["modal"] = {"num_modes": 3, "mass_formulation": formulation, "tolerance": 1e-10}
    out = run(doc)["results"]["modal"]
    got = [md["natural_frequency"] for md in out["modes"]]
    mu = RHO * STIFF_ONE_WAY["area"]
    blevins = [r * r / (2 * math.pi * length ** 2) * math.sqrt(E * STIFF_ONE_WAY["i_z"] / mu)
               for r in CANTILEVER_ROOTS[:3]]
    assert blevins == pytest.approx([5.178, 32.45, 90.85], rel=1e-3)
    assert got == pytest.approx(blevins, rel=0.01)
    assert all((f < b) == (formulation == "Lumped") for f, b in zip(got, blevins))
    assert out["warnings"] == []


def chain(elements, num_modes, length=30.0):
    """A cantilever along X drawn as `elements` members (HEA 200 without warping), consistent mass."""
    nodes, members = line(elements, length, 0, (1, None), None)
    doc = document(nodes, members, {1: tuple(HEA200[k] for k in ("area", "i_y", "i_z", "j"))}, [support(1)])
    doc["analysis"]["modal"] = {"num_modes": num_modes, "mass_formulation": "Consistent", "tolerance": 1e-10}
    return doc, nodes, members


@pytest.mark.parametrize("elements,num_modes", [(20, 10 ** 9), (20, 141), (30, 150)])
def test_many_modes_are_served_as_far_as_the_members_resolve_them(elements, num_modes):
    """A cantilever of 20 members, 141 free DOFs (120 with mass: the warping DOFs have none), or of 30 members
    (180 with mass), asked for every mode or for more than the model as drawn has. Every mode the model as drawn
    has comes back at least, and as many more as the bound on the eigen solve's work allows (fewer than asked
    said so, never as all there are). The members are divided for the modes they resolve (none shorter than the
    radius of gyration of their section's weaker axis: beam theory holds no further), as far as that bound
    allows, and those modes come within 1 % of the same cantilever cut into thirty-two per member; the modes
    above are named, from the lowest frequency a warning gives up."""
    doc, nodes, members = chain(elements, num_modes)
    out = run(doc)["results"]["modal"]
    frame = fo.Frame({i: (x, y, z) for i, x, y, z, _ in nodes},
                     [fo.Member(a, b, E, G, *(HEA200[k] for k in ("area", "i_y", "i_z", "j")), rho=RHO)
                      for _, a, b, _ in members], {1: [True] * 6})
    # Thirty-two pieces a member: sixteen leave its hundredth mode 1.5 % high.
    fine, _ = fo.divided(frame, 32)
    got = [md["angular_frequency"] for md in out["modes"]]
    drawn_modes = 6 * elements
    assert len(got) >= min(num_modes, drawn_modes)
    coarse = [w["message"] for w in out["warnings"] if w["code"] == "modal_unrefined_mesh"]
    assert all(m.startswith(f"{elements} member(s) (1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and {elements - 10} more)")
               or " up come from a coarser division of the model, " in m for m in coarse)
    # Served up to the lowest frequency a warning names (given to a thousandth of a hertz), or every one.
    above = min((float(re.search(r"from ([0-9.]+) Hz up", m).group(1)) - 1e-3 for m in coarse), default=math.inf)
    served = [w for w in got if w / (2 * math.pi) < above]
    assert len(served) > 50
    assert served == pytest.approx(list(fo.frequencies(fine, count=len(served))), rel=0.01)
    fewer = [w["message"] for w in out["warnings"] if w["code"] == "eigen_fewer_modes"]
    if len(got) < num_modes:
        (message,) = fewer
        assert message.startswith(f"{num_modes} modes were asked for and {len(got)} found: every one the model as "
                                  f"drawn has ({drawn_modes + elements + 1} free DOFs")
        assert "all there are" not in message
    else:
        assert not fewer


def test_modes_beyond_what_a_member_in_its_most_pieces_resolves_are_said_so():
    """Beside a short cantilever of thirty members, a 20 m member on forks with lumped mass: cut into the most
    pieces a member takes (32), each with lumped mass as the run asks, it resolves its bending up to
    b L = 32 x 0.4 (16.8 Hz; its twist up to k L = 32 x 0.49, 25.9 Hz), short of the forty modes asked. It is
    named from the first mode above that on; the modes below come within 1 % of their closed forms."""
    nodes, members = line(30, 3.0, 0, (1, None), None)
    nodes += [(40, 0.0, 0.0, 5.0, 2), (41, 20.0, 0.0, 5.0, 2)]
    members += [(40, 40, 41, 1)]
    doc = document(nodes, members, {1: tuple(HEA200[k] for k in ("area", "i_y", "i_z", "j"))},
                   [support(1), support(2, fixed=("X", "Y", "Z", "RX"), free=("RY", "RZ"))])
    doc["analysis"]["modal"] = {"num_modes": 40, "mass_formulation": "Lumped", "tolerance": 1e-10}
    out = run(doc)["results"]["modal"]
    got = [md["natural_frequency"] for md in out["modes"]]
    truth = sorted(member_frequencies(20.0, "fork", harmonics=8) + member_frequencies(3.0, "cantilever"))
    mu = RHO * HEA200["area"]
    bending = (32 * 0.4 / 20.0) ** 2 * math.sqrt(E * HEA200["i_z"] / mu)
    twist = 32 * 0.49 / 20.0 * math.sqrt(G * HEA200["j"] / (RHO * (HEA200["i_y"] + HEA200["i_z"])))
    resolved = min(bending, twist)
    assert resolved / (2 * math.pi) == pytest.approx(16.8, abs=0.05)
    first = next(i for i, f in enumerate(truth) if f > resolved)
    assert got[:first] == pytest.approx([w / (2 * math.pi) for w in truth[:first]], rel=0.01)
    assert out["warnings"] == [{"code": "modal_unrefined_mesh", "message": (
        f"1 member(s) (40) would need more than 32 pieces (or pieces shorter than their section's weaker-axis radius "
        f"of gyration) for the modes asked from {got[first]:.3f} Hz up: no "
        "division serves those modes, and their frequencies are those of the model divided for the modes below.")}]


# --- preloaded modal -----------------------------------------------------------------------------


def preloaded_column(n, load, geometric=True):
    """Pinned-pinned column along Y of 6 m, bending in the X-Y plane about local y (global X motion)."""
    nodes, members = line(n, 6.0, 1, (1, 2), 3)
    doc = document(nodes, members, {1: (A_BEAM, IZ_BEAM, IY_BEAM, J_BEAM)},
                   [support(1, fixed=("X", "Y", "Z", "RY"), free=("RX", "RZ")),
                    support(2, fixed=("X", "Z", "RY"), free=("Y", "RX", "RZ")),
                    support(3, fixed=("Z", "RY"), free=("X", "Y", "RX", "RZ"))],
                   load_cases=[nodal_load_case(1, "Axial", [(n + 1, load or 0.0, (0, -1, 0))])])
    modal = {"num_modes": 1, "mass_formulation": "Consistent", "tolerance": 1e-10}
    if load is not None:
        modal.update(stiffness_reference={"LoadCase": 1}, include_geometric_stiffness=geometric)
    doc["analysis"]["modal"] = modal
    return doc


@pytest.mark.parametrize("ratio", [0.5, -0.8, 0.2])
def test_axial_load_changes_the_first_frequency(ratio):
    length, ei, m = 6.0, E * IZ_BEAM, RHO * A_BEAM
    p_cr = math.pi ** 2 * ei / length ** 2
    w0_sq = (math.pi / length) ** 4 * ei / m
    out = run(preloaded_column(16, ratio * p_cr))["results"]["modal"]
    # Compression (ratio > 0) softens, tension stiffens.
    assert out["modes"][0]["eigenvalue"] == pytest.approx(w0_sq * (1 - ratio), rel=2e-4)
    assert out["warnings"][-1]["code"] == "preload_recovery_elastic_forces"
    plain = run(preloaded_column(16, ratio * p_cr, geometric=False))["results"]["modal"]
    unloaded = run(preloaded_column(16, None))["results"]["modal"]
    assert plain["modes"][0]["eigenvalue"] == unloaded["modes"][0]["eigenvalue"]
    assert plain["warnings"] == []


def test_preload_beyond_the_buckling_load_is_refused():
    length, ei = 6.0, E * IZ_BEAM
    doc = preloaded_column(16, 1.5 * math.pi ** 2 * ei / length ** 2)
    with pytest.raises(RuntimeError) as e:
        run(doc)
    assert str(e.value).startswith("Modal analysis error: ")
    assert "negative eigenvalue" in str(e.value) or "K + K_g may be indefinite" in str(e.value)


# --- buckling ------------------------------------------------------------------------------------


IY_COL, IZ_COL = 2e-6, 8e-6  # bending that moves the column along X uses i_y


def euler_column(n, base, top, load=1.0e5, modes=1):
    """A column along Y of 5 m held out of its X-Y plane; `base`, `top`: the supports' X and RZ conditions."""
    nodes, members = line(n, 5.0, 1, (1, 2), 3)
    plane = ("Z", "RX", "RY")
    doc = document(nodes, members, {1: (A_BEAM, IY_COL, IZ_COL, J_BEAM)},
                   [support(1, fixed=("Y",) + plane + base, free=tuple({"X", "RZ"} - set(base))),
                    support(2, fixed=plane + top, free=tuple({"X", "Y", "RZ"} - set(top))),
                    support(3, fixed=plane, free=("X", "Y", "RZ"))],
                   load_cases=[nodal_load_case(1, "P", [(n + 1, load, (0, -1, 0))])])
    doc["model"]["member_sets"] = [{"id": 1, "member_ids": [i + 1 for i in range(n)]}]
    doc["analysis"]["buckling"] = {"num_modes": modes, "reference": {"LoadCase": 1}, "tolerance": 1e-10,
                                   "member_effective_lengths": True}
    return doc


# (base, top, K): pinned-pinned, fixed-free, fixed-pinned (K = pi / 4.4934), fixed-fixed (sliding top).
EULER_CASES = [
    ((("X",), ("X",)), 1.0),
    ((("X", "RZ"), ()), 2.0),
    ((("X", "RZ"), ("X",)), math.pi / 4.493409457909064),
    ((("X", "RZ"), ("X", "RZ")), 0.5),
]


@pytest.mark.parametrize("supports,k", EULER_CASES)
def test_euler_loads_converge_with_elements(supports, k):
    base, top = supports
    length, load = 5.0, 1.0e5
    p_cr = math.pi ** 2 * E * IY_COL / (k * length) ** 2
    previous = math.inf
    for n in (2, 4, 8, 16):
        b = run(euler_column(n, base, top, load))["results"]["buckling"]
        mode = b["modes"][0]
        err = abs(mode["critical_load_factor"] * load / p_cr - 1.0)
        # Never worse for a finer drawing (a coarse one is divided as its buckling needs).
        assert err <= previous * (1 + 1e-6)
        previous = err
        assert mode["classification"]["label"] == "sway_x"
        assert mode["participation_by_member_set"] == {"1": pytest.approx(1.0, abs=1e-12)}
    assert previous < 2e-4
    # Effective lengths as defined: pi sqrt(E I / (alpha |N|)) of each member with its own force: K L here.
    for rec in b["member_effective_lengths"]:
        assert rec["about_y"]["effective_length"] == pytest.approx(k * length, rel=2e-4)
        assert rec["about_y"]["axial_force"] == pytest.approx(load, rel=1e-9)
        assert rec["about_y"]["mode"] == 1
        assert "about_z" not in rec  # the column cannot bend about its local z axis


@pytest.mark.parametrize("supports,k", EULER_CASES)
def test_members_outside_every_set_get_effective_lengths_only_without_a_threshold(supports, k):
    """A member in no member set has no share in any mode: while the participation threshold is above 0
    (0.05 by default, or any given) it gets no value; with a threshold of 0 each piece of the column takes
    the first mode it takes part in, K L here as pi sqrt(E I / (alpha |N|)) with alpha = P_cr / P."""
    base, top = supports
    length, load = 5.0, 1.0e5
    alpha = math.pi ** 2 * E * IY_COL / (k * length) ** 2 / load
    length_of_mode = math.pi * math.sqrt(E * IY_COL / (alpha * load))
    lower_half = list(range(1, 9))
    # (the members of the one set, the threshold, the members that get lengths)
    for in_set, threshold, valued in (([], None, []), ([], 1e-9, []), ([], 0.0, list(range(1, 17))),
                                      (lower_half, None, lower_half)):
        doc = euler_column(16, base, top, load)
        doc["model"]["member_sets"] = [{"id": 1, "member_ids": in_set}] if in_set else []
        if threshold is not None:
            doc["analysis"]["buckling"]["participation_threshold"] = threshold
        b = run(doc)["results"]["buckling"]
        assert b["modes"][0]["critical_load_factor"] == pytest.approx(alpha, rel=2e-4)
        assert [rec["member_id"] for rec in b["member_effective_lengths"]] == list(range(1, 17))
        for rec in b["member_effective_lengths"]:
            if rec["member_id"] not in valued:
                assert "about_y" not in rec and "about_z" not in rec
            else:
                assert rec["about_y"]["effective_length"] == pytest.approx(length_of_mode, rel=2e-4)
                assert rec["about_y"]["mode"] == 1


def test_column_modes_count_their_half_waves():
    b = run(euler_column(8, ("X",), ("X",), modes=3))["results"]["buckling"]
    p_1 = math.pi ** 2 * E * IY_COL / 25.0
    for k, mode in enumerate(b["modes"], start=1):
        assert mode["critical_load_factor"] * 1.0e5 == pytest.approx(k * k * p_1, rel=5e-3)
        assert mode["classification"]["label"] == "sway_x"
        assert mode["classification"]["harmonic"] == k


def portal(n_col, n_beam, h=4.0, span=6.0, load=1.0e5, ic=IY_COL, ib=4e-6):
    """Fixed bases, a beam on top; P on each column top; held out of the X-Y plane."""
    nodes, members, node_id = [], [], 0
    plane = ("Z", "RX", "RY")

    def node(x, y, s):
        nonlocal node_id
        node_id += 1
        nodes.append((node_id, x, y, 0.0, s))
        return node_id

    left = [node(0.0, h * i / n_col, 1 if i == 0 else 2) for i in range(n_col + 1)]
    beam = [left[-1]] + [node(span * i / n_beam, h, 2) for i in range(1, n_beam)]
    right = [node(span, h * (n_col - i) / n_col, 1 if i == n_col else 2) for i in range(n_col + 1)]
    chain = left + beam[1:] + right
    for a, b in zip(chain, chain[1:]):
        members.append((len(members) + 1, a, b, 1 if (a in left and b in left) or (a in right and b in right) else 2))
    doc = document(nodes, members, {1: (A_BEAM, ic, ic, J_BEAM), 2: (A_BEAM, ib, ib, J_BEAM)},
                   [support(1), support(2, fixed=plane, free=("X", "Y", "RZ"))],
                   load_cases=[nodal_load_case(1, "P", [(left[-1], load, (0, -1, 0)), (right[0], load, (0, -1, 0))])])
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCase": 1}, "tolerance": 1e-10}
    return doc


def test_portal_frame_sway_buckling():
    """Fixed-base portal, equal loads: x / tan(x) = -6 / G with G = (I_c / h) / (I_b / L), P_cr = x^2 E I_c / h^2."""
    h, span, ic, ib, load = 4.0, 6.0, IY_COL, 4e-6, 1.0e5
    g = (ic / h) / (ib / span)
    x = brentq(lambda x: x / math.tan(x) + 6.0 / g, math.pi / 2 + 1e-9, math.pi - 1e-9)
    p_cr = x * x * E * ic / h ** 2
    b = run(portal(8, 8, h, span, load, ic, ib))["results"]["buckling"]
    mode = b["modes"][0]
    assert mode["critical_load_factor"] * load == pytest.approx(p_cr, rel=1e-3)
    assert mode["classification"]["label"] == "sway_x"
    assert mode["classification"]["harmonic"] == 1


AXIS_VECTORS = {"X": (1.0, 0.0, 0.0), "Y": (0.0, 1.0, 0.0), "Z": (0.0, 0.0, 1.0)}


def loaded_portal(horizontal, up, column_pieces=1, beam_pieces=1, h=4.0, span=8.0, q=1.0e4):
    """Pinned feet, the tops held out of the portal's plane (spanned by `horizontal` and `up`), gravity along
    -`up`, a line load q along it on the beam; HEA 200 columns, an IPE 300 beam. Corner node ids 1-4."""
    m = Model("portal", SI_UNITS)
    m.steel()
    m.catalogue_section(1, "HEA 200")
    m.catalogue_section(2, "IPE 300")
    out_of_plane = ({"X", "Y", "Z"} - {horizontal, up}).pop()
    m.support(1, RX=FREE, RY=FREE, RZ=FREE)
    m.support(2, **{a: (FIXED if a == out_of_plane else FREE) for a in ("X", "Y", "Z", "RX", "RY", "RZ")})
    hv, uv = np.array(AXIS_VECTORS[horizontal]), np.array(AXIS_VECTORS[up])
    corners = [tuple(x * hv + z * uv) for x, z in ((0, 0), (0, h), (span, h), (span, 0))]
    for i, (at, s) in enumerate(zip(corners, (1, 2, 2, 1)), start=1):
        m.node(*at, support=s, nid=i)

    def line(a, b, pieces, section):
        ids = [a]
        for k in range(1, pieces):
            ids.append(m.node(*(np.array(corners[a - 1]) + k / pieces * np.subtract(corners[b - 1], corners[a - 1]))))
        ids.append(b)
        return [m.member(i, j, section=section) for i, j in zip(ids, ids[1:])]

    line(1, 2, column_pieces, 1)
    line(4, 3, column_pieces, 1)
    for beam in line(2, 3, beam_pieces, 2):
        m.line_load(1, beam, q, tuple(-uv))
    m.options["gravity_direction"] = list(-uv)
    m.options["solve_loadcases"] = False
    m.analysis["buckling"] = {"num_modes": 2, "reference": {"LoadCase": 1}, "tolerance": 1e-10}
    return m


def translation(displacement):
    return np.array([displacement["dx"], displacement["dy"], displacement["dz"]])


@pytest.mark.parametrize("horizontal,up", [("X", "Z"), ("Y", "Z"), ("X", "Y"), ("Z", "Y")])
def test_buckling_labels_follow_the_motion_of_the_portal_as_drawn(horizontal, up):
    """A portal drawn one member per column and beam, in each plane and with either vertical: its first mode
    sways the tops along the plane's horizontal axis (read from the tops' translations); its second is the
    beam's own buckling between joints that stay put, as the same portal drawn in pieces shows it (a node
    inside the beam moves more than twice as far as any corner): "local", whatever axis it moves along."""
    coarse = run(loaded_portal(horizontal, up))["results"]["buckling"]["modes"]
    fine = run(loaded_portal(horizontal, up, column_pieces=4, beam_pieces=8))["results"]["buckling"]["modes"]
    axis = "XYZ".index(horizontal)

    sway = coarse[0]
    tops = [translation(sway["displacements"][str(n)]) for n in (2, 3)]
    for t in tops:
        assert abs(t[axis]) >= 0.99 * np.linalg.norm(t)
    assert tops[0][axis] * tops[1][axis] > 0.0
    assert sway["classification"]["label"] == f"sway_{horizontal.lower()}"
    assert sway["classification"]["harmonic"] == 1

    own = coarse[1]
    twin = next(m for m in fine if m["critical_load_factor"] == pytest.approx(own["critical_load_factor"], rel=1e-2))
    largest = {nid: np.abs(translation(d)).max() for nid, d in twin["displacements"].items()}
    assert max(largest.values()) > 2.0 * max(largest[str(n)] for n in (1, 2, 3, 4))
    assert own["classification"]["label"] == "local"
    assert "harmonic" not in own["classification"]


def test_several_references_in_parallel_equal_one_after_the_other():
    doc = euler_column(4, ("X",), ("X",))
    cases = doc["analysis"]["load_cases"]
    for i, f in enumerate((2.0, 0.5, 3.0, 1.5, 0.25), start=2):
        cases.append(nodal_load_case(i, f"P{i}", [(5, 1.0e5 * f, (0, -1, 0))]))
    refs = [{"LoadCase": i} for i in range(1, 7)]
    both = copy.deepcopy(doc)
    both["analysis"]["buckling"].pop("reference")
    both["analysis"]["buckling"]["references"] = refs
    runs = run(both)["results"]["buckling_runs"]
    assert [r["reference"] for r in runs] == refs
    for ref, r in zip(refs, runs):
        one = copy.deepcopy(doc)
        one["analysis"]["buckling"]["reference"] = ref
        assert r["results"] == run(one)["results"]["buckling"]


# --- failures ------------------------------------------------------------------------------------

EIGEN_B_ZERO = ("Eigen solve: the B matrix (mass or geometric stiffness) is zero on all free DOFs — nothing to "
                "vibrate / buckle.")


def test_a_mechanism_with_mass_vibrates_as_a_rigid_body():
    doc = simply_supported_beam(4, modes=2)
    doc["model"]["nodal_supports"][1] = support(2, fixed=("Z",), free=("X", "Y", "RX", "RY", "RZ"))
    first, second = run(doc)["results"]["modal"]["modes"]
    assert first["eigenvalue"] == 0.0 and first["angular_frequency"] == 0.0
    assert first["period"] is None
    # The rigid turn about the pin: translations grow linearly along the beam.
    dy = [first["displacements"][str(i)]["dy"] for i in range(1, 6)]
    np.testing.assert_allclose(np.abs(dy), [0.0, 0.25, 0.5, 0.75, 1.0], atol=1e-6)
    assert second["eigenvalue"] > 0.0


def massless_mechanism():
    """A massless cantilever carrying a mass, beside a massless member that floats free: its rigid motions
    have neither stiffness nor mass, and no shift makes them solvable."""
    doc = document([(1, 0.0, 0.0, 0.0, 1), (2, 0.0, 3.0, 0.0, None), (3, 5.0, 0.0, 0.0, None),
                    (4, 7.0, 0.0, 0.0, None)],
                   [(1, 1, 2, 1), (2, 3, 4, 1)], {1: (A_BEAM, IY_BEAM, IZ_BEAM, J_BEAM)},
                   [support(1)], density=0.0, masses=[{"node": 2, "mass": 100.0}])
    doc["analysis"]["modal"] = {"num_modes": 1}
    return doc


def test_failures_end_with_their_messages():
    no_mass = simply_supported_beam(4)
    no_mass["model"]["materials"][0]["density"] = 0.0
    fails_with(no_mass, "Modal analysis error: " + EIGEN_B_ZERO)
    fails_with(massless_mechanism(),
               "Modal analysis error: Eigen solve: the stiffness matrix is not positive-definite on the free DOFs even "
               "after a spectral shift — check for a genuine mechanism or a zero-stiffness DOF.")
    unreferenced = simply_supported_beam(4)
    unreferenced["analysis"]["modal"]["include_geometric_stiffness"] = True
    fails_with(unreferenced, "Modal analysis error: Modal analysis: include_geometric_stiffness requires a "
                             "stiffness_reference — the geometric stiffness is the stress state of a specific load.")

    # A load that no member carries axially leaves K_g empty.
    sideways = euler_column(4, ("X",), ("X",))
    sideways["analysis"]["load_cases"][0]["nodal_loads"][0]["node"] = 3
    sideways["analysis"]["load_cases"][0]["nodal_loads"][0]["direction"] = [1, 0, 0]
    fails_with(sideways, "Buckling analysis error: " + EIGEN_B_ZERO)
    pulled = euler_column(4, ("X",), ("X",), load=-1.0e5)
    fails_with(pulled, "Buckling analysis error: Buckling analysis found no positive critical load factor. The "
                       "reference load may place all members in tension, or more modes are needed.")


@pytest.mark.parametrize("settings,message", [
    ({"num_modes": 1}, "Buckling analysis needs a reference load: set `reference`, a non-empty `references` list, or "
                       "`all_combinations: true`."),
    ({"num_modes": 1, "reference": {"LoadCase": 1}, "references": []},
     "Buckling settings contain an empty `references` list; provide at least one reference or omit the field."),
    ({"num_modes": 1, "all_combinations": True, "reference": {"LoadCase": 1}},
     "Buckling analysis requested all_combinations but the model has no load combinations."),
    ({"num_modes": 1, "references": [{"LoadCase": 7}, {"LoadCombination": 3}]},
     "All 2 buckling references failed; first error: LoadCase 7 not found."),
])
def test_reference_loads_that_cannot_be_run(settings, message):
    doc = euler_column(4, ("X",), ("X",))
    doc["analysis"]["buckling"] = settings
    fails_with(doc, "Buckling analysis error: " + message)


def test_unknown_references_are_refused():
    doc = euler_column(4, ("X",), ("X",))
    doc["analysis"]["buckling"]["reference"] = {"LoadCase": 9}
    fails_with(doc, "Buckling analysis error: LoadCase 9 not found.")
    doc["analysis"]["buckling"]["reference"] = {"LoadCombination": 4}
    fails_with(doc, "Buckling analysis error: LoadCombination 4 not found.")
    modal = preloaded_column(4, 1.0e3)
    modal["analysis"]["modal"]["stiffness_reference"] = {"LoadCombination": 2}
    fails_with(modal, "Modal analysis error: LoadCombination 2 not found.")


# --- the eigen window, units, split members, the bundle ----------------------------------------


def column_among_ties(ties, alpha_column=30.0, r_tie=1.0):
    """The pinned-pinned Euler column of `euler_column` (4 elements) loaded to alpha_column below its Euler
    load, beside `ties` separate pinned ties of 4 elements pulled so that pi^2 EI / (L^2 T) = r_tie: each
    tie gives negative eigenvalues near zero (about -r_tie k^2 in both planes)."""
    doc = euler_column(4, ("X",), ("X",), load=math.pi ** 2 * E * IY_COL / 25.0 / alpha_column)
    model = doc["model"]
    model["sections"].append({"id": 2, "name": "tie", "material": 1, "i_y": 1e-7, "i_z": 1e-7, "j": 1e-7,
                              "area": 1e-3})
    model["nodal_supports"] += [support(4, fixed=("X", "Y", "Z", "RX"), free=("RY", "RZ")),
                                support(5, fixed=("Y", "Z", "RX"), free=("X", "RY", "RZ")),
                                support(6, fixed=("RX",), free=("X", "Y", "Z", "RY", "RZ"))]
    length = 4.0
    tension = math.pi ** 2 * E * 1e-7 / length ** 2 / r_tie
    loads = doc["analysis"]["load_cases"][0]["nodal_loads"]
    for t in range(ties):
        first = len(model["nodes"]) + 1
        for i in range(5):
            model["nodes"].append({"id": first + i, "X": 10.0 + length * i / 4, "Y": 0.0, "Z": 2.0 * (t + 1),
                                   "nodal_support": 4 if i == 0 else 5 if i == 4 else 6})
        for i in range(4):
            model["members"].append({"id": len(model["members"]) + 1, "start_node_id": first + i,
                                     "end_node_id": first + i + 1, "section": 2, "rotation_angle": 0,
                                     "weight": 0, "member_type": "Normal"})
        loads.append({"id": len(loads) + 1, "node": first + 4, "magnitude": tension, "direction": [1, 0, 0],
                      "load_type": "force"})
    doc["analysis"]["buckling"]["member_effective_lengths"] = False
    return doc


def test_negative_eigenvalues_of_ties_in_tension_do_not_hide_the_column():
    alone = run(column_among_ties(0))["results"]["buckling"]["modes"][0]["critical_load_factor"]
    assert alone == pytest.approx(30.0, rel=1e-3)  # Euler, 4 elements
    crowded = run(column_among_ties(3))["results"]["buckling"]
    assert crowded["modes"][0]["critical_load_factor"] == pytest.approx(alone, rel=1e-9)
    assert crowded["warnings"] == []


def test_buckling_results_come_back_in_the_document_units():
    si = euler_column(4, ("X",), ("X",))
    mm = to_mm_kn(si)
    # A spring support, to see its linearised stiffness come back in kN/mm.
    for doc, k in ((si, 2.0e6), (mm, 2.0)):
        doc["model"]["nodal_supports"][1]["Z"] = {"condition_type": "Spring", "stiffness": k}
    a, b = run(si)["results"]["buckling"], run(mm)["results"]["buckling"]
    assert b["modes"][0]["critical_load_factor"] == pytest.approx(a["modes"][0]["critical_load_factor"], rel=1e-9)
    for ra, rb in zip(a["member_effective_lengths"], b["member_effective_lengths"]):
        assert rb["about_y"]["effective_length"] == pytest.approx(1000.0 * ra["about_y"]["effective_length"], rel=1e-9)
        assert rb["about_y"]["axial_force"] == pytest.approx(ra["about_y"]["axial_force"] / 1000.0, rel=1e-9)
    assert a["linearized_support_stiffness"] == [{"node_id": 5, "dof": "Z", "stiffness": 2.0e6}]
    assert b["linearized_support_stiffness"] == [{"node_id": 5, "dof": "Z", "stiffness": pytest.approx(2.0)}]
    # Modal results are not converted: kilograms and seconds in any document.
    for doc in (si, mm):
        doc["analysis"]["modal"] = {"num_modes": 1}
    assert run(mm)["results"]["modal"]["modes"][0]["eigenvalue"] == pytest.approx(
        run(si)["results"]["modal"]["modes"][0]["eigenvalue"], rel=1e-9)


def test_effective_lengths_of_split_members_belong_to_their_parent():
    """A point load on the column splits its member; the lengths are reported for the member of the document."""
    doc = euler_column(2, ("X",), ("X",))
    doc["analysis"]["load_cases"][0]["member_point_loads"] = [
        {"id": 1, "member": 1, "magnitude": 10.0, "direction": [1, 0, 0], "position": 0.3}]
    b = run(doc)["results"]["buckling"]
    # The node the split made moves in the mode and is reported beside the document's, with the next id.
    ids = [n["id"] for n in doc["model"]["nodes"]]
    assert sorted(b["modes"][0]["displacements"], key=int) == [str(i) for i in sorted(ids + [max(ids) + 1])]
    assert [rec["member_id"] for rec in b["member_effective_lengths"]] == [1, 2]


def test_only_the_analyses_asked_for_are_in_the_results():
    doc = simply_supported_beam(4)
    stale = run(euler_column(4, ("X",), ("X",)))["results"]
    assert "buckling" in stale and "modal" not in stale
    doc["results"] = stale
    out = run(doc)["results"]
    assert "modal" in out and "buckling" not in out and "buckling_runs" not in out
    # Nothing solved but a buckling block: a bundle with the buckling results alone.
    quiet = euler_column(4, ("X",), ("X",))
    quiet["analysis"]["options"]["solve_loadcases"] = False
    out = run(quiet)["results"]
    assert out["loadcases"] == {} and out["buckling"]["modes"]


# --- what the analyses start from and what they say ---------------------------------------------


def test_a_support_lifted_by_a_static_load_is_held_in_the_modes():
    """Eigen runs start from a clean state: a one-way support that a load case lifts stays a support."""
    def beam(kind):
        doc = simply_supported_beam(8, modes=2)
        doc["analysis"]["options"]["rigid_strategy"] = "RigidMember"
        doc["model"]["nodal_supports"].append(
            support(3, fixed=("Z",), free=("X", "RX", "RY", "RZ")) | {"Y": {"condition_type": kind}})
        doc["model"]["nodes"][4]["nodal_support"] = 3  # mid-span
        doc["analysis"]["load_cases"] = [nodal_load_case(1, "Lift", [(5, 1.0e4, (0, 1, 0))])]
        return doc
    one_way = run(beam("PositiveOnly"))["results"]
    fixed = run(beam("Fixed"))["results"]
    assert one_way["loadcases"]["Lift"]["displacement_nodes"]["5"]["dy"] > 0.0  # the static case lifted it
    for a, b in zip(one_way["modal"]["modes"], fixed["modal"]["modes"]):
        assert a["eigenvalue"] == pytest.approx(b["eigenvalue"], rel=1e-12)


def column_with_a_rigid_link(strategy):
    """The pinned-pinned Euler column with a rigid link from its top to a mass beside it."""
    doc = euler_column(4, ("X",), ("X",))
    model = doc["model"]
    model["nodes"].append({"id": 6, "X": 1.0, "Y": 5.0, "Z": 0.0, "nodal_support": 3})
    model["members"].append({"id": 5, "start_node_id": 5, "end_node_id": 6, "section": 1, "rotation_angle": 0,
                             "weight": 0, "member_type": "Rigid"})
    model["nodal_masses"] = [{"node": 6, "mass": 500.0}]
    doc["analysis"]["options"]["rigid_strategy"] = strategy
    return doc


def test_rigid_links_are_stiff_members_in_eigen_runs():
    def frame(strategy):
        doc = column_with_a_rigid_link(strategy)
        doc["analysis"]["modal"] = {"num_modes": 2}
        return run(doc)["results"]
    mpc, stiff = frame("LinearMpc"), frame("RigidMember")
    for key in ("modal", "buckling"):
        assert [w["code"] for w in mpc[key]["warnings"]][-1] == "eigen_rigid_links_as_members"
        assert all(w["code"] != "eigen_rigid_links_as_members" for w in stiff[key]["warnings"])
    for a, b in zip(mpc["modal"]["modes"], stiff["modal"]["modes"]):
        assert a["eigenvalue"] == b["eigenvalue"]
    assert mpc["buckling"]["modes"] == stiff["buckling"]["modes"]


def column_under_a_rigid_arm(strategy, top_held):
    """A 4 m HEA 200 column along Y pinned at its base, a Rigid arm of 0.5 m along X from its top to the node
    the load and a mass stand on: with `top_held` the column's top and the arm's end are held along X and Z (the
    column buckles between its held ends, P_cr = pi^2 EI_z / L^2), else the base is fixed and the arm's end free
    (a cantilever that sways along Z, pi^2 EI_z / (2 L)^2). Document nodes 1-3."""
    m = Model("rigid arm", SI_UNITS, rigid_strategy=strategy)
    m.steel()
    m.section(1, **HEA200)
    base = m.node(0.0, 0.0, 0.0, support=1)
    top = m.node(0.0, 4.0, 0.0, support=2 if top_held else None)
    end = m.node(0.5, 4.0, 0.0, support=3 if top_held else None)
    m.supports = [support(1, fixed=("X", "Y", "Z", "RY") if top_held else AXES_ALL, free=("RX", "RZ")),
                  support(2, fixed=("X", "Z"), free=("Y", "RX", "RY", "RZ")),
                  support(3, fixed=("X", "Z"), free=("Y", "RX", "RY", "RZ"))]
    m.member(base, top)
    m.member(top, end, "Rigid")
    m.force(1, end, 1.0e5, (0, -1, 0))
    m.mass(end, 500.0)
    m.analysis["modal"] = {"num_modes": 2, "mass_formulation": "Consistent"}
    m.analysis["buckling"] = {"num_modes": 2, "reference": {"LoadCase": 1}}
    return m.document()


AXES_ALL = ("X", "Y", "Z", "RX", "RY", "RZ")


@pytest.mark.parametrize("top_held,label,length_factor", [(False, "sway_z", 2.0), (True, "local", 1.0)])
def test_eigen_results_of_a_model_with_rigid_members_are_the_same_under_every_rigid_strategy(top_held, label,
                                                                                            length_factor):
    """The eigen runs solve rigid members as stiff members on a copy of the model; under either strategy the
    modes are given at the document's nodes alone (never at the nodes inside the member the analysis divides) and
    each buckling mode is classified from them alike: the column's own buckling between held ends is local, the
    cantilever's sway is a sway. The critical loads are Euler's."""
    p_cr = math.pi ** 2 * E * HEA200["i_z"] / (length_factor * 4.0) ** 2
    runs = {s: run(column_under_a_rigid_arm(s, top_held))["results"] for s in ("LinearMpc", "RigidMember")}
    for out in runs.values():
        for key in ("modal", "buckling"):
            for md in out[key]["modes"]:
                assert sorted(md["displacements"]) == ["1", "2", "3"], key
        first = out["buckling"]["modes"][0]
        assert first["critical_load_factor"] * 1.0e5 == pytest.approx(p_cr, rel=0.01)
        assert first["classification"]["label"] == label
    mpc, stiff = runs["LinearMpc"], runs["RigidMember"]
    assert ([md["classification"] for md in mpc["buckling"]["modes"]] ==
            [md["classification"] for md in stiff["buckling"]["modes"]])


def column_and_beam(tolerance):
    """A 4 m HEA 200 column along Y, pinned at its base and held along X and Z at its top (free along Y), and a
    3 m beam along X from its top to a pin: drawn as two members. The column buckles between its held ends, out of
    the frame's plane first, then in it against the beam; the nodes as drawn barely move (the top slides down by
    what the beam's bending asks of the column's stretch)."""
    m = Model("column and beam", SI_UNITS)
    m.steel()
    m.section(1, **HEA200)
    base = m.node(0.0, 0.0, 0.0, support=1)
    top = m.node(0.0, 4.0, 0.0, support=2)
    end = m.node(3.0, 4.0, 0.0, support=3)
    m.supports = [support(1, fixed=("X", "Y", "Z", "RY"), free=("RX", "RZ")),
                  support(2, fixed=("X", "Z"), free=("Y", "RX", "RY", "RZ")),
                  support(3, fixed=("X", "Y", "Z"), free=("RX", "RY", "RZ"))]
    m.member(base, top)
    m.member(top, end)
    m.force(1, top, 1.0e5, (0, -1, 0))
    m.analysis["buckling"] = {"num_modes": 2, "reference": {"LoadCase": 1}, "tolerance": tolerance}
    return m.document()


def test_a_local_mode_gives_the_nodes_as_drawn_their_share_of_the_whole_motion():
    """Both modes are the column's own (local): each is scaled on its whole motion, the nodes inside the column
    included, so the nodes as drawn show their own small share of it at any tolerance: the column's end turns
    of a half-wave of unit amplitude (pi / L, a little more where no node of the pieces lies at its crest), and a
    slide of the top far below one where scaled on the nodes as drawn it would read one (and the turns 400)."""
    modes = [run(column_and_beam(t))["results"]["buckling"]["modes"] for t in (1e-6, 1e-10)]
    for coarse, fine in zip(*modes):
        assert coarse["classification"]["label"] == fine["classification"]["label"] == "local"
        pairs = [(coarse["displacements"][node][key], value)
                 for node, d in fine["displacements"].items() for key, value in d.items()]
        sign = math.copysign(1.0, sum(a * b for a, b in pairs))  # a mode's sign is its solver's choice
        for a, b in pairs:
            assert sign * a == pytest.approx(b, abs=1e-4)
            assert abs(b) <= 1.0
    out_of_plane, in_plane = modes[1]
    turn = abs(out_of_plane["displacements"]["1"]["rx"]) * 4.0 / math.pi
    assert 1.0 - 1e-3 <= turn <= 1.0 / math.cos(math.pi / 6)
    assert abs(out_of_plane["displacements"]["3"]["rz"]) < 1e-6  # no in-plane motion
    assert 0.0 < abs(in_plane["displacements"]["2"]["dy"]) < 0.01


def test_warnings_of_an_eigen_run():
    # A column drawn as one member is divided for its own buckling: nothing to warn of.
    assert run(euler_column(1, ("X",), ("X",)))["results"]["buckling"]["warnings"] == []
    assert run(euler_column(2, ("X",), ("X",)))["results"]["buckling"]["warnings"] == []

    doc = simply_supported_beam(16, modes=1)
    doc["analysis"]["modal"].update(max_iterations=1, tolerance=1e-10)
    modal = run(doc)["results"]["modal"]
    assert len(modal["modes"]) == 1
    assert [w["code"] for w in modal["warnings"]] == ["eigen_not_converged"]
    assert modal["warnings"][0]["message"].startswith("1 of 1 eigenpairs had not converged after 1 iterations")


UNBOUNDED_CALL = "import sys, zelk_calculations as zc; print(zc.calculate_from_json(sys.stdin.read()))"


@pytest.mark.parametrize("tolerance", [5e-324, 1e-300, 1e-16])
def test_a_tolerance_round_off_cannot_meet_still_ends(tolerance):
    """The modes and the Euler load of a pinned column, asked to a tolerance no iteration can meet and with
    no limit to speak of (down to the least double above 0; 0 itself is refused by validation): the tolerance
    is taken at its floor, and both analyses answer. In a child process,
    so that a run without end fails the test instead of holding up the suite."""
    n, load = 16, 1.0e5
    doc = euler_column(n, ("X",), ("X",), load)
    doc["analysis"]["buckling"].update(tolerance=tolerance, max_iterations=2147483647)
    doc["analysis"]["modal"] = {"num_modes": 2, "mass_formulation": "Consistent", "tolerance": tolerance,
                                "max_iterations": 2147483647}
    child = subprocess.run([sys.executable, "-c", UNBOUNDED_CALL], input=json.dumps(doc), capture_output=True,
                           text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    results = json.loads(child.stdout)["results"]
    ei, m, length = E * IY_COL, RHO * A_BEAM, 5.0
    assert results["buckling"]["modes"][0]["critical_load_factor"] * load == pytest.approx(
        math.pi ** 2 * ei / length ** 2, rel=2e-4)
    # Bending along X (i_y) comes first: i_z is four times stiffer.
    assert results["modal"]["modes"][0]["angular_frequency"] == pytest.approx(
        (math.pi / length) ** 2 * math.sqrt(ei / m), rel=2e-4)
    for key in ("modal", "buckling"):
        assert results[key]["warnings"] == []


def test_buckling_references_of_several_runs():
    """A failed reference does not stop the others; `buckling` is the first run that succeeded, a reference
    listed twice runs twice, and only runs with results carry the rigid-link warning, once. all_combinations
    runs every combination whatever else is set."""
    doc = column_with_a_rigid_link("LinearMpc")
    doc["analysis"]["load_cases"].append(nodal_load_case(2, "P2", [(5, 2.0e5, (0, -1, 0))]))
    refs = [{"LoadCase": 9}, {"LoadCombination": 4}, {"LoadCase": 2}, {"LoadCase": 1}, {"LoadCase": 2},
            {"LoadCase": 8}]
    doc["analysis"]["buckling"].pop("reference")
    doc["analysis"]["buckling"]["references"] = refs
    out = run(doc)["results"]
    runs = out["buckling_runs"]
    assert [r["reference"] for r in runs] == refs
    assert [r.get("error") for r in runs] == ["LoadCase 9 not found.", "LoadCombination 4 not found.", None, None,
                                              None, "LoadCase 8 not found."]
    assert all("results" not in r for r in runs if "error" in r)
    assert out["buckling"] == runs[2]["results"]
    assert runs[4]["results"] == runs[2]["results"]
    # Twice the load of case 1: half its load factor.
    first = [r["results"]["modes"][0]["critical_load_factor"] for r in runs[2:5]]
    assert first[0] == pytest.approx(0.5 * first[1], rel=1e-9)
    for r in runs[2:5]:
        codes = [w["code"] for w in r["results"]["warnings"]]
        assert codes.count("eigen_rigid_links_as_members") == 1 and codes[-1] == "eigen_rigid_links_as_members"
    # all_combinations takes every combination, in document order, whatever else is set.
    doc["analysis"]["load_combinations"] = [
        {"id": 7, "name": "Twice", "load_case_factors": [[1, 2.0]], "check": "ULS"},
        {"id": 3, "name": "Half", "load_case_factors": [[2, 0.25]], "check": "ULS"}]
    doc["analysis"]["buckling"].update(all_combinations=True, reference={"LoadCase": 9})
    runs = run(doc)["results"]["buckling_runs"]
    assert [r["reference"] for r in runs] == [{"LoadCombination": 7}, {"LoadCombination": 3}]
    factors = [r["results"]["modes"][0]["critical_load_factor"] for r in runs]
    assert factors == pytest.approx([0.5 * first[1], 2.0 * first[1]], rel=1e-9)


@pytest.mark.parametrize("load", [0.0, 1.0e5, 3.0e5])
def test_a_preload_takes_the_support_curve_secant_of_its_reference_state(load):
    # A bar along Y on a vertical spring whose stiffness follows the support
    # force (held beyond the last point), a mass at each end: the vertical
    # frequency of the preloaded structure is that of the spring at the
    # preload's support force, in series with the bar. Truth: the 2 x 2
    # eigenproblem in numpy.
    k0, k1, f1, length, area, m1, m2 = 1.0e6, 3.0e6, 2.0e5, 2.0, 1e-4, 50.0, 400.0
    curve = {"depends_on": "Fy", "points": [[0, k0], [f1, k1]], "signed": False}
    spring = support(1, free=("Y",))
    spring["Y"] = {"condition_type": "Spring", "stiffness_curve": curve}
    doc = document([(1, 0.0, 0.0, 0.0, 1), (2, 0.0, length, 0.0, 2)], [(1, 1, 2, 1)],
                   {1: (area, IY_BEAM, IZ_BEAM, J_BEAM)}, [spring, support(2, free=("Y",))], density=0.0,
                   load_cases=[nodal_load_case(1, "Preload", [(2, load, (0, -1, 0))])],
                   masses=[{"node": 1, "mass": m1}, {"node": 2, "mass": m2}])
    doc["analysis"]["options"]["order"] = "Nonlinear"
    doc["analysis"]["modal"] = {"num_modes": 1, "mass_formulation": "Lumped", "tolerance": 1e-10,
                                "stiffness_reference": {"LoadCase": 1}}
    out = run(doc)["results"]["modal"]
    k = float(np.interp(load, [0, f1], [k0, k1]))
    bar = E * area / length
    stiffness = np.array([[k + bar, -bar], [-bar, bar]])
    omega2 = min(np.linalg.eigvals(np.linalg.solve(np.diag([m1, m2]), stiffness)).real)
    assert out["modes"][0]["angular_frequency"] == pytest.approx(math.sqrt(omega2), rel=1e-6)
    assert not out.get("warnings")


# --- modes that only turn, mechanisms, coarse members ---------------------------------------------


def continuous_beam(modes):
    """Three spans of 6 m along X, one member per span, on four supports that hold every translation: its
    bending modes only turn the nodes; RX is held at the first alone, so the beam also twists."""
    nodes = [(i + 1, 6.0 * i, 0.0, 0.0, 1 if i == 0 else 2) for i in range(4)]
    doc = document(nodes, [(i + 1, i + 1, i + 2, 1) for i in range(3)], {1: (A_BEAM, IY_BEAM, IZ_BEAM, J_BEAM)},
                   [support(1, fixed=("X", "Y", "Z", "RX"), free=("RY", "RZ")),
                    support(2, fixed=("X", "Y", "Z"), free=("RX", "RY", "RZ"))])
    doc["analysis"]["modal"] = {"num_modes": modes, "mass_formulation": "Consistent", "tolerance": 1e-10}
    return doc


def test_modes_that_only_turn_are_scaled_by_their_rotation_whatever_the_mode_count():
    total_mass = RHO * A_BEAM * 18.0
    few, many = (run(continuous_beam(m))["results"]["modal"]["modes"] for m in (2, 8))
    labels = set()
    for a, b in zip(few, many):
        # More modes asked divide the spans more finely: the first modes move by less than 1 %.
        assert a["eigenvalue"] == pytest.approx(b["eigenvalue"], rel=1e-2)
        for md in (a, b):
            shape = md["displacements"].values()
            translation = max(max(abs(d["dx"]), abs(d["dy"]), abs(d["dz"])) for d in shape)
            rotation = max(max(abs(d["rx"]), abs(d["ry"]), abs(d["rz"])) for d in shape)
            assert translation < 1e-9 and rotation == pytest.approx(1.0, rel=1e-12)
            assert 1e-3 * total_mass < md["modal_mass"] < 10.0 * total_mass  # of the order of the mass
        assert a["modal_mass"] == pytest.approx(b["modal_mass"], rel=1e-2)
        for node in a["displacements"]:
            for key in ("rx", "ry", "rz"):
                assert abs(a["displacements"][node][key]) == pytest.approx(abs(b["displacements"][node][key]),
                                                                         abs=1e-2)
    for md in many:
        labels.add("twist" if max(abs(d["rx"]) for d in md["displacements"].values()) == 1.0 else "bending")
    assert labels == {"twist", "bending"}


def torsional_column(n):
    """A cruciform-like column along Y (large bending inertias, a tiny torsion constant, no warping
    stiffness), pinned at both ends with the twist held there: it buckles in torsion at
    P_T = G J A / (I_y + I_z)."""
    nodes, members = line(n, 5.0, 1, (1, 2), 3)
    a, i, j = 0.01, 1e-4, 1e-8
    doc = document(nodes, members, {1: (a, i, i, j)},
                   [support(1, fixed=("X", "Y", "Z", "RY"), free=("RX", "RZ")),
                    support(2, fixed=("X", "Z", "RY"), free=("Y", "RX", "RZ")),
                    support(3, free=("X", "Y", "Z", "RX", "RY", "RZ"))],
                   load_cases=[nodal_load_case(1, "P", [(n + 1, 1.0e4, (0, -1, 0))])])
    doc["model"]["sections"][0]["wagner_coeff"] = 2 * i / a  # r_0^2 = (I_y + I_z) / A
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCase": 1}, "tolerance": 1e-10}
    return doc, G * j * a / (2 * i)


def test_torsional_buckling_is_labelled_torsional():
    doc, p_t = torsional_column(8)
    mode = run(doc)["results"]["buckling"]["modes"][0]
    assert mode["critical_load_factor"] * 1.0e4 == pytest.approx(p_t, rel=5e-2)
    # Without warping stiffness every twist half-wave buckles at P_T: the harmonic is any of them.
    assert mode["classification"]["label"] == "torsional"
    shape = mode["displacements"].values()
    assert max(abs(d["ry"]) for d in shape) == pytest.approx(1.0, rel=1e-12)
    # A column drawn as one member between pins: its nodes as drawn only turn while the member bends
    # between them (the pieces the analysis cuts it into move, never reported), which is "local"; drawn
    # in eight elements, its nodes sway along X.
    one = run(euler_column(1, ("X",), ("X",)))["results"]["buckling"]["modes"][0]
    eight = run(euler_column(8, ("X",), ("X",)))["results"]["buckling"]["modes"][0]
    assert max(max(abs(d["dx"]), abs(d["dy"]), abs(d["dz"])) for d in one["displacements"].values()) < 1e-9
    assert one["classification"]["label"] == "local"
    assert eight["classification"]["label"] == "sway_x"
    assert one["critical_load_factor"] == pytest.approx(eight["critical_load_factor"], rel=6e-3)


def pinned_column(n):
    """A column along Y pinned at its base and free at its top: a mechanism that turns about the pin."""
    nodes, members = line(n, 5.0, 1, (1, 2), 2)
    doc = document(nodes, members, {1: (A_BEAM, IY_COL, IZ_COL, J_BEAM)},
                   [support(1, fixed=("X", "Y", "Z", "RY"), free=("RX", "RZ")),
                    support(2, fixed=("Z", "RX", "RY"), free=("X", "Y", "RZ"))],
                   load_cases=[nodal_load_case(1, "P", [(n + 1, 1.0e5, (0, -1, 0))])])
    return doc


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 6, 8])
def test_a_mechanism_is_said_so_in_modal_and_buckling(n):
    doc = pinned_column(n)
    doc["analysis"]["modal"] = {"num_modes": 2, "mass_formulation": "Consistent", "tolerance": 1e-10}
    modal = run(doc)["results"]["modal"]
    first = modal["modes"][0]
    assert first["angular_frequency"] < 1e-3 * modal["modes"][1]["angular_frequency"]
    dx = [abs(first["displacements"][str(i + 1)]["dx"]) for i in range(n + 1)]
    np.testing.assert_allclose(dx, np.linspace(0.0, 1.0, n + 1), atol=1e-6)  # the turn about the pin
    mechanism = [w for w in modal["warnings"] if w["code"] == "modal_mechanism"]
    assert len(mechanism) == 1 and "1 of them are rigid-body motions" in mechanism[0]["message"]
    assert f"moves node {n + 1} along X most" in mechanism[0]["message"]

    del doc["analysis"]["modal"]
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCase": 1}}
    with pytest.raises(RuntimeError) as e:
        run(doc)
    assert str(e.value).startswith("Buckling analysis error: Buckling analysis: the structure is a mechanism "
                                   f"without its reference load (a free motion moves node {n + 1} along X most)")


def warren_truss_bridge():
    """A 30 m Warren truss bridge: two trusses 6 m apart of six 5 m panels, 4 m deep, chords drawn one member
    per panel, diagonals Truss bars, cross beams at the bottom chord's nodes only: the top chords are held
    sideways by nothing but the pinned diagonals, and slide in Z on the small stiffness bars keep at their
    free DOFs (their stiffness factorises)."""
    m = Model("warren", SI_UNITS)
    m.steel()
    m.section(1, area=6e-3, i_y=1e-4, i_z=5e-5, j=1e-6)
    m.section(2, area=2e-3, i_y=2e-6, i_z=2e-6, j=1e-8)
    m.section(3, area=5e-3, i_y=8e-5, i_z=2e-5, j=5e-7)
    m.supports = [support(1, fixed=("X", "Y", "Z"), free=("RX", "RY", "RZ")),
                  support(2, fixed=("Y", "Z"), free=("X", "RX", "RY", "RZ"))]
    bottom = {}
    for z in (0.0, 6.0):
        for i in range(7):
            bottom[i, z] = m.node(5.0 * i, 0.0, z, support={0: 1, 6: 2}.get(i))
        top = [m.node(5.0 * i + 2.5, 4.0, z) for i in range(6)]
        for i in range(6):
            m.member(bottom[i, z], bottom[i + 1, z], section=1)
            m.member(bottom[i, z], top[i], kind="Truss", section=2)
            m.member(top[i], bottom[i + 1, z], kind="Truss", section=2)
        for a, b in zip(top, top[1:]):
            m.member(a, b, section=1)
    for i in range(7):
        m.member(bottom[i, 0.0], bottom[i, 6.0], section=3)
    return m


def sound_low_modes(case):
    """Structures whose lowest modes are low and sound: a 300 m steel tube tower (3 m across, 20 mm wall) drawn
    as thirty members, 0.034 Hz; a 1 t mass hanging on a 10 m cable from a support, preloaded by its weight,
    the pendulum sqrt(g / L) / 2 pi; the same on a Truss bar. The closed forms: 1.8751^2 / (2 pi H^2)
    sqrt(EI / mu) and sqrt(g / L) / 2 pi."""
    m = Model(case, SI_UNITS)
    if case == "tower":
        m.steel()
        r, t = 1.5, 0.02
        area, inertia = math.pi * (r ** 2 - (r - t) ** 2), math.pi / 4 * (r ** 4 - (r - t) ** 4)
        m.section(1, area=area, i_y=inertia, i_z=inertia, j=2 * inertia)
        m.supports = [support(1)]
        ids = [m.node(0.0, 10.0 * i, 0.0, support=1 if i == 0 else None) for i in range(31)]
        for a, b in zip(ids, ids[1:]):
            m.member(a, b)
        modal = {"num_modes": 2}
        truth = 1.8751041 ** 2 / (2 * math.pi * 300.0 ** 2) * math.sqrt(E * inertia / (RHO * area))
    else:
        m.steel(density=0.0)
        m.section(1, area=1e-4, i_y=1e-9, i_z=1e-9, j=1e-9)
        m.supports = [support(1), support(2, fixed=("RX", "RY", "RZ"), free=("X", "Y", "Z"))]
        a, b = m.node(0.0, 10.0, 0.0, support=1), m.node(0.0, 0.0, 0.0, support=2)
        m.member(a, b, kind=case, **({"pretension": 1.0} if case == "Cable" else {}))
        m.mass(b, 1000.0)
        m.force(1, b, 1000.0 * 9.81, (0, -1, 0))
        modal = {"num_modes": 2, "stiffness_reference": {"LoadCase": 1}, "include_geometric_stiffness": True}
        truth = math.sqrt(9.81 / 10.0) / (2 * math.pi)
    doc = m.document()
    doc["analysis"]["modal"] = modal
    return doc, truth


def test_a_mechanism_whose_stiffness_factorises_is_said_so():
    """The Warren truss bridge's lowest modes (0.0014 to 0.0096 Hz) are its top chords sliding and rolling on
    the small stiffness bars keep at their free DOFs: their own weight along them would move the bridge by
    kilometres. They are named in modal_mechanism (they came with no warning), each below the frequency at which
    its weight would move it 20 times the bridge's extent, sqrt(g / (20 d)) / 2 pi with d the diagonal of its
    nodes' box; the modes above are not."""
    doc = warren_truss_bridge().document()
    doc["analysis"]["options"]["solve_loadcases"] = False
    doc["analysis"]["modal"] = {"num_modes": 8}
    modal = run(doc)["results"]["modal"]
    extent = math.sqrt(30.0 ** 2 + 4.0 ** 2 + 6.0 ** 2)
    limit = math.sqrt(9.81 / (20.0 * extent)) / (2 * math.pi)
    low = [m["mode"] for m in modal["modes"] if m["natural_frequency"] < limit]
    assert low == [1, 2, 3, 4, 5, 6] and modal["modes"][6]["natural_frequency"] > 10 * limit
    (w,) = modal["warnings"]
    assert w["code"] == "modal_mechanism"
    assert w["message"].startswith(
        "The structure is nearly a mechanism: 6 mode(s) (1, 2, 3, 4, 5 and 6) are resisted so little that their "
        f"own weight along them would move it by more than 20 times its extent of {extent:.3f} m")
    assert "moves node" in w["message"] and "along Z most" in w["message"]


@pytest.mark.parametrize("case", ["tower", "Cable", "Truss"])
def test_sound_low_modes_are_no_mechanism(case):
    doc, truth = sound_low_modes(case)
    modal = run(doc)["results"]["modal"]
    assert modal["modes"][0]["natural_frequency"] == pytest.approx(truth, rel=0.01)
    assert not [w for w in modal["warnings"] if w["code"] == "modal_mechanism"]


def test_members_of_one_element_are_divided_and_a_preload_past_their_buckling_load_is_refused():
    # One member between two pins: divided, so its own buckling mode and bending modes are there.
    buckling = run(euler_column(1, ("X",), ("X",)))["results"]["buckling"]
    assert buckling["warnings"] == []
    assert buckling["modes"][0]["critical_load_factor"] * 1.0e5 == pytest.approx(
        math.pi ** 2 * E * IY_COL / 5.0 ** 2, rel=0.01)
    modal = run(simply_supported_beam(1, formulation="Lumped", modes=1))["results"]["modal"]
    assert all(w["code"] != "modal_unrefined_mesh" for w in modal["warnings"])
    m = RHO * A_BEAM
    assert modal["modes"][0]["angular_frequency"] == pytest.approx(
        (math.pi / 10.0) ** 2 * math.sqrt(E * IZ_BEAM / m), rel=0.01)

    # A preload 10 % past the Euler load of the member: one element would still show positive eigenvalues;
    # divided, the preloaded stiffness is indefinite and the analysis says so.
    length, ei = 6.0, E * IZ_BEAM
    with pytest.raises(RuntimeError, match="Modal analysis error"):
        run(preloaded_column(1, 1.1 * math.pi ** 2 * ei / length ** 2))
    # 10 % below it: divided as the preload needs, no warning.
    below = run(preloaded_column(1, 0.9 * math.pi ** 2 * ei / length ** 2))["results"]["modal"]
    assert not [w for w in below["warnings"] if w["code"].endswith("unrefined_mesh")]


def test_portal_buckling_under_a_beam_load_matches_the_oracle():
    """A fixed-base portal drawn as three members, a uniform load w on its beam (a member load): the columns
    carry about w L / 2 and the beam bends and pushes them apart. Divided for its buckling, the engine's
    factors are those of the oracle with every member in 16 pieces and the load as the pieces' equivalent
    nodal forces and moments."""
    h, span, ic, ib, w, pieces = 4.0, 6.0, IY_COL, 4e-6, 3.0e4, 16
    doc = portal(1, 1, h, span, 0.0, ic, ib)
    m = Model()
    m.line_load(1, 2, w, (0, -1, 0), "W")
    doc["analysis"]["load_cases"] = [m.case(1, "W")]
    doc["analysis"]["buckling"]["num_modes"] = 3
    factors = [mode["critical_load_factor"] for mode in run(doc)["results"]["buckling"]["modes"]]

    ids, members, loads = {}, [], {}

    def node(p):
        return ids.setdefault(p, len(ids) + 1)

    def chain(a, b, i):
        points = [tuple(a[k] + (b[k] - a[k]) * j / pieces for k in range(3)) for j in range(pieces + 1)]
        for p, q in zip(points, points[1:]):
            members.append(fo.Member(node(p), node(q), E, G_STEEL, A_BEAM, i, i, J_BEAM))
        return points

    chain((0.0, 0.0, 0.0), (0.0, h, 0.0), ic)
    beam = chain((0.0, h, 0.0), (span, h, 0.0), ib)
    chain((span, 0.0, 0.0), (span, h, 0.0), ic)
    piece = span / pieces
    for p, q in zip(beam, beam[1:]):
        for end, sign in ((p, -1.0), (q, 1.0)):
            loads.setdefault(node(end), np.zeros(6))[[1, 5]] += (-w * piece / 2, sign * w * piece ** 2 / 12)
    frame = fo.Frame({i: p for p, i in ids.items()}, members,
                     {i: (True,) * 6 if p[1] == 0.0 else (False, False, True, True, True, False) for p, i in ids.items()})
    system = fo._System(frame, ())
    u = system.solve(system.K, system.load(loads))
    mu = np.linalg.eigvals(np.linalg.solve(system.reduced(system.K), -system.reduced(system.geometric(u))))
    oracle = sorted(1.0 / v.real for v in mu if abs(v.imag) < 1e-9 * np.max(np.abs(mu)) and v.real > 0)[:3]
    assert factors == pytest.approx(oracle, rel=1e-3)
