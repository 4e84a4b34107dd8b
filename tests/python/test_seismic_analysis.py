"""Seismic analysis end to end, against independent truth.

A mass on a massless cantilever against m Sd(T) with T = 2 pi sqrt(m h^3 / 3EI); a shear building of three
lumped storey masses against numpy's eigen solution of its 3 x 3 matrices, with storey shears combined by
SRSS and by CQC with the Der Kiureghian correlation written out here; two cantilevers of close and of
well-separated periods for CQC against SRSS; the lateral-force method's base shear Sd(T1) m lambda and its
distribution over the storeys; the directional rules over the direction sets; the increments recovered
without pretension; modes under a spectral shift; units and the round trip of the written results; the
failures with their messages. Spectral values come from EN 1998-1 (3.13)-(3.16) and its Tables 3.2 and
3.3, written out again here.
"""

import copy
import json
import math
import re

import numpy as np
import pytest
import scipy.linalg

import zelk_calculations as zc
from test_eigen_analysis import E, RHO, document, nodal_load_case
from test_linear_analysis import to_mm_kn
from zelk_test_support import fails_with, input_warnings, run, support, warned

# EN 1998-1 Table 3.2 (Type 1) and Table 3.3 (Type 2): S, TB, TC; TD 2.0 s and 1.2 s.
TABLE = {
    ("Type1", "A"): (1.0, 0.15, 0.4, 2.0), ("Type1", "B"): (1.2, 0.15, 0.5, 2.0),
    ("Type1", "C"): (1.15, 0.2, 0.6, 2.0), ("Type1", "D"): (1.35, 0.2, 0.8, 2.0),
    ("Type1", "E"): (1.4, 0.15, 0.5, 2.0), ("Type2", "A"): (1.0, 0.05, 0.25, 1.2),
    ("Type2", "B"): (1.35, 0.05, 0.25, 1.2), ("Type2", "C"): (1.5, 0.1, 0.25, 1.2),
    ("Type2", "D"): (1.8, 0.1, 0.3, 1.2), ("Type2", "E"): (1.6, 0.05, 0.25, 1.2),
}
G = 9.81


def sd(t, ag=2.5, ground="C", kind="Type1", q=1.5, beta=0.2):
    """EN 1998-1 design spectrum (3.13)-(3.16)."""
    s, tb, tc, td = TABLE[(kind, ground)]
    if t <= tb:
        return ag * s * (2.0 / 3.0 + t / tb * (2.5 / q - 2.0 / 3.0))
    if t <= tc:
        return ag * s * 2.5 / q
    if t <= td:
        return max(ag * s * 2.5 / q * tc / t, beta * ag)
    return max(ag * s * 2.5 / q * tc * td / t ** 2, beta * ag)


def eurocode(ag=2.5, ground="C", kind="Type1", q=1.5):
    return {"EurocodeParametric": {"ag": ag, "ground_type": ground, "spectrum_type": kind, "q": q}}


def rho_der_kiureghian(wi, wj, zeta):
    r = wi / wj
    return 8 * zeta ** 2 * (1 + r) * r ** 1.5 / ((1 - r ** 2) ** 2 + 4 * zeta ** 2 * r * (1 + r) ** 2)


def cqc(values, omegas, zeta=0.05):
    n = len(values)
    return math.sqrt(max(0.0, sum((1.0 if i == j else rho_der_kiureghian(omegas[i], omegas[j], zeta))
                                  * values[i] * values[j] for i in range(n) for j in range(n))))


def seismic(method="ModalResponseSpectrum", modes=3, spectrum=None, **extra):
    block = {"method": method, "num_modes": modes, "spectrum_x": spectrum or eurocode(), "directions": ["X"],
             "tolerance": 1e-10}
    block.update(extra)
    return block


# --- models --------------------------------------------------------------------------------------


def cantilevers(stiffnesses, masses, h=3.0):
    """Massless columns along Y, each fixed at its base and carrying one mass at its top, which moves along
    X only (Z, RX and RY held there): storey stiffness k = 3 EI / h^3."""
    nodes, members, sections, masses_ = [], [], {}, []
    for i, (k, m) in enumerate(zip(stiffnesses, masses)):
        base, top = 2 * i + 1, 2 * i + 2
        nodes += [(base, 10.0 * i, 0.0, 0.0, 1), (top, 10.0 * i, h, 0.0, 2)]
        inertia = k * h ** 3 / (3 * E)
        sections[i + 1] = (0.05, inertia, inertia, 1e-4)
        members.append((i + 1, base, top, i + 1))
        masses_.append({"node": top, "mass": m})
    return document(nodes, members, sections, [support(1), support(2, free=("X", "Y", "RZ"))], density=0.0,
                    masses=masses_)


def shear_building(storey_k, masses, height=3.0):
    """Floors that move along X only and cannot rotate on a massless column line: storey stiffness
    12 EI / h^3, one lumped mass per floor."""
    floors = len(masses)
    nodes = [(1, 0.0, 0.0, 0.0, 1)] + [(i + 2, 0.0, height * (i + 1), 0.0, 2) for i in range(floors)]
    sections = {i + 1: (0.05, k * height ** 3 / (12 * E), k * height ** 3 / (12 * E), 1e-4)
                for i, k in enumerate(storey_k)}
    members = [(i + 1, i + 1, i + 2, i + 1) for i in range(floors)]
    return document(nodes, members, sections,
                    [support(1), support(2, fixed=("Y", "Z", "RX", "RY", "RZ"), free=("X",))], density=0.0,
                    masses=[{"node": i + 2, "mass": m} for i, m in enumerate(masses)])


def shear_building_modes(k, m):
    """Circular frequencies and mode shapes of unit modal mass (columns), ascending."""
    K = np.diag(k + np.append(k[1:], 0.0)) - np.diag(k[1:], 1) - np.diag(k[1:], -1)
    w2, phi = np.linalg.eigh(np.diag(m ** -0.5) @ K @ np.diag(m ** -0.5))
    return np.sqrt(w2), np.diag(m ** -0.5) @ phi


def direction(out, method="modal_response_spectrum", i=0):
    return out["results"]["seismic"][method]["per_direction"][i]


K3 = np.array([4.0e7, 3.0e7, 2.0e7])
M3 = np.array([6.0e4, 5.0e4, 3.0e4])


# --- single degree of freedom --------------------------------------------------------------------


@pytest.mark.parametrize("k,m", [(4.0e7, 2.0e3), (4.0e6, 3.0e4), (2.0e6, 8.0e4), (1.0e5, 5.0e4)],
                         ids=["rising", "plateau", "descending", "beyond TD"])
@pytest.mark.parametrize("rule", ["CQC", "SRSS"])
def test_a_mass_on_a_cantilever_takes_m_sd_of_its_period(k, m, rule):
    h = 3.0
    doc = cantilevers([k], [m], h)
    doc["analysis"]["seismic"] = seismic("Both", modes=2, modal_combination=rule)
    out = run(doc)
    omega = math.sqrt(k / m)
    t = 2 * math.pi / omega
    v = m * sd(t)
    d = direction(out)
    x_mode = max(d["modes"], key=lambda c: c["effective_mass"])
    assert x_mode["period"] == pytest.approx(t, rel=1e-9)
    assert x_mode["spectral_acceleration"] == pytest.approx(sd(t), rel=1e-9)
    assert x_mode["effective_mass"] == pytest.approx(m, rel=1e-9)
    assert d["base_shear"] == pytest.approx(v, rel=1e-9)
    assert d["participating_mass_ratio"] == pytest.approx(1.0, rel=1e-9)
    combined = d["combined"]
    assert combined["name"] == "Seismic MRSA X"
    assert combined["result_type"] == {"Loadcombination": 0}
    assert combined["displacement_nodes"]["2"]["dx"] == pytest.approx(sd(t) / omega ** 2, rel=1e-8)
    base = combined["reaction_nodes"]["1"]["nodal_forces"]
    assert base["fx"] == pytest.approx(v, rel=1e-8)
    assert base["mz"] == pytest.approx(v * h, rel=1e-8)
    # One storey: the lateral force method takes lambda = 1 and puts the whole base shear on the mass.
    lateral = direction(out, "lateral_force")
    assert lateral["base_shear"] == pytest.approx(v, rel=1e-9)
    assert lateral["total_seismic_mass"] == pytest.approx(m, rel=1e-12)
    # A direction's lateral set is a static state with signs: the support pushes back.
    assert lateral["combined"]["reaction_nodes"]["1"]["nodal_forces"]["fx"] == pytest.approx(-v, rel=1e-8)
    assert lateral["combined"]["displacement_nodes"]["2"]["dx"] == pytest.approx(v / k, rel=1e-8)


# --- shear building ------------------------------------------------------------------------------


@pytest.mark.parametrize("rule", ["CQC", "SRSS"])
def test_shear_building_modes_and_storey_shears_against_numpy(rule):
    omegas, phi = shear_building_modes(K3, M3)
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic(modal_combination=rule)
    d = direction(run(doc))
    gammas = phi.T @ M3
    sa = [sd(2 * math.pi / w) for w in omegas]
    for i, c in enumerate(d["modes"]):
        assert c["mode"] == i + 1
        assert c["period"] == pytest.approx(2 * math.pi / omegas[i], rel=1e-9)
        assert abs(c["participation_factor"]) == pytest.approx(abs(gammas[i]), rel=1e-8)
        assert c["effective_mass"] == pytest.approx(gammas[i] ** 2, rel=1e-8)
        assert c["effective_mass_ratio"] == pytest.approx(gammas[i] ** 2 / M3.sum(), rel=1e-8)
        assert c["base_shear"] == pytest.approx(sa[i] * gammas[i] ** 2, rel=1e-8)
    assert d["total_seismic_mass"] == pytest.approx(M3.sum(), rel=1e-12)
    assert d["participating_mass_ratio"] == pytest.approx(1.0, rel=1e-9)

    # Storey shears of each mode: k_i times the storey drift of q psi.
    q = gammas * np.array(sa) / omegas ** 2
    floors = phi * q  # column j: mode j
    drift = floors - np.vstack([np.zeros(3), floors[:-1]])
    shears = K3[:, None] * drift  # row i: storey i
    combine = (lambda v: cqc(v, omegas)) if rule == "CQC" else (lambda v: math.sqrt(sum(x * x for x in v)))
    for storey in range(3):
        expected = combine(shears[storey])
        column = d["combined"]["member_results"][str(storey + 1)]
        assert column["start_node_forces"]["fx"] == pytest.approx(expected, rel=1e-7)
        assert column["end_node_forces"]["fx"] == pytest.approx(expected, rel=1e-7)
        assert column["maximums"]["fx"] >= column["start_node_forces"]["fx"]
        assert column["minimums"]["fx"] == -column["maximums"]["fx"]
        floor = d["combined"]["displacement_nodes"][str(storey + 2)]
        assert floor["dx"] == pytest.approx(combine(floors[storey]), rel=1e-7)
    assert d["base_shear"] == pytest.approx(combine(np.array(sa) * gammas ** 2), rel=1e-9)


@pytest.mark.parametrize("ratio,close", [(1.05, True), (3.0, False)])
def test_cqc_against_srss_for_close_and_separated_modes(ratio, close):
    k1, m = 4.0e6, 3.0e4
    k2 = k1 / ratio ** 2  # T2 = ratio T1 for the same mass
    spectrum = {"CustomPoints": {"points": [[0.0, 3.0], [10.0, 3.0]]}}  # one Sa for both modes
    values = {}
    for rule in ("CQC", "SRSS"):
        doc = cantilevers([k1, k2], [m, m])
        doc["analysis"]["seismic"] = seismic(modes=4, spectrum=spectrum, modal_combination=rule)
        values[rule] = direction(run(doc))["base_shear"]
    v = 3.0 * m
    omegas = [math.sqrt(k1 / m), math.sqrt(k2 / m)]
    rho = rho_der_kiureghian(omegas[0], omegas[1], 0.05)
    assert values["CQC"] == pytest.approx(math.sqrt(2 * v * v * (1 + rho)), rel=1e-8)
    assert values["SRSS"] == pytest.approx(math.sqrt(2) * v, rel=1e-9)
    if close:
        assert rho > 0.5 and values["CQC"] > 1.2 * values["SRSS"]
    else:
        assert rho < 0.01 and values["CQC"] == pytest.approx(values["SRSS"], rel=5e-3)


@pytest.mark.parametrize("ratio,rule,told", [(1.05, "SRSS", True), (1.05, "CQC", False), (1.2, "SRSS", False),
                                             (1.0, "SRSS", True)])
def test_srss_over_modes_of_close_periods_is_told(ratio, rule, told):
    """Two cantilevers whose periods stand `ratio` apart: under SRSS two modes whose shorter period is above 0.9
    of the longer (EN 1998-1 4.3.3.3.2) are told, with their periods; 1.2 apart (0.83) they are independent, and
    CQC weighs them by their correlation, untold."""
    k1, m = 4.0e6, 3.0e4
    k2 = k1 / ratio ** 2  # T2 = ratio T1 for the same mass
    doc = cantilevers([k1, k2], [m, m])
    doc["analysis"]["seismic"] = seismic(modes=2, modal_combination=rule)
    out = run(doc)
    said = [w for w in out["results"]["seismic"]["warnings"] if w["code"] == "seismic_srss_close_periods"]
    t1 = 2 * math.pi * math.sqrt(m / k1)
    periods = sorted([t1, ratio * t1], reverse=True)
    shears = [m * sd(t) for t in periods]
    # Of equal periods the two modes are any pair of shapes of that period, and SRSS's base shear hangs on
    # which: only the warning is checked.
    if rule == "SRSS" and ratio != 1.0:
        assert direction(out)["base_shear"] == pytest.approx(math.sqrt(sum(v * v for v in shears)), rel=1e-8)
    if not told:
        assert said == []
        return
    (w,) = said
    assert w["message"] == (
        f"Seismic MRSA: the modes are combined by SRSS, which takes them as independent, and modes 1 and 2 "
        f"({periods[0]:.3f} s and {periods[1]:.3f} s) have periods within 10 % of each other (EN 1998-1 4.3.3.3.2 "
        "takes two modes as independent only where the shorter period is at most 0.9 of the longer): their "
        "responses add otherwise, and where the periods are equal the SRSS result hangs on the shapes the eigen "
        "solver returned. CQC combines them with their correlation.")


# --- directions ----------------------------------------------------------------------------------


@pytest.mark.parametrize("rule", ["SRSS", "PERCENT30"])
def test_directions_combine_by_their_rule(rule):
    """A column whose principal axes are turned 30 degrees about its own axis: excitation along X and
    along Z each moves its top along both."""
    doc = document([(1, 0, 0, 0, 1), (2, 0, 3.0, 0, 2)], [(1, 1, 2, 1)], {1: (0.05, 2e-5, 8e-5, 1e-4)},
                   [support(1), support(2, free=("X", "Y", "Z", "RX", "RZ"))], density=0.0,
                   masses=[{"node": 2, "mass": 2.0e4}])
    doc["model"]["members"][0]["rotation_angle"] = 30.0  # degrees, as the document reads it
    doc["analysis"]["seismic"] = seismic("Both", modes=3, directions=["X", "Z"], directional_combination=rule)
    out = run(doc)["results"]["seismic"]
    pick = (lambda a, b: math.hypot(a, b)) if rule == "SRSS" else (
        lambda a, b: max(abs(a) + 0.3 * abs(b), abs(b) + 0.3 * abs(a)))
    for method, name in (("modal_response_spectrum", "Seismic MRSA combined"),
                         ("lateral_force", "Seismic lateral combined")):
        x, z = (d["combined"] for d in out[method]["per_direction"])
        combined = out[method]["combined"]
        assert combined["name"] == name
        for key in ("dx", "dz", "rx", "rz"):
            a, b = x["displacement_nodes"]["2"][key], z["displacement_nodes"]["2"][key]
            assert combined["displacement_nodes"]["2"][key] == pytest.approx(pick(a, b), rel=1e-12)
        # Turned by 30 degrees, the top moves across the excitation by a good share of its motion along it
        # (by a hundredth, were the angle read in radians as 0.52 degrees).
        assert abs(x["displacement_nodes"]["2"]["dz"]) > 0.2 * abs(x["displacement_nodes"]["2"]["dx"])
        for key in ("fx", "fz", "mx", "mz"):
            a = x["reaction_nodes"]["1"]["nodal_forces"][key]
            b = z["reaction_nodes"]["1"]["nodal_forces"][key]
            assert combined["reaction_nodes"]["1"]["nodal_forces"][key] == pytest.approx(pick(a, b), rel=1e-12)


# --- lateral force method ------------------------------------------------------------------------


def lateral_building(masses, ground="C", kind="Type1"):
    k = np.array([4.0e7, 3.0e7, 2.0e7, 2.0e7][: len(masses)])
    doc = shear_building(k, np.array(masses))
    doc["analysis"]["seismic"] = seismic("LateralForce", modes=len(masses), spectrum=eurocode(ground=ground,
                                                                                              kind=kind))
    return doc, k


@pytest.mark.parametrize("masses,ground,kind,lam", [
    ([6.0e4, 5.0e4, 3.0e4], "C", "Type1", 0.85),  # three storeys, T1 below 2 TC = 1.2 s
    ([6.0e4, 5.0e4], "C", "Type1", 1.0),  # two storeys: never reduced
    ([1.2e5, 1.0e5, 6.0e4], "A", "Type2", 1.0),  # T1 = 0.69 s beyond 2 TC = 0.5 s
])
def test_lateral_forces_by_height_and_mass(masses, ground, kind, lam):
    doc, k = lateral_building(masses, ground, kind)
    m = np.array(masses)
    omegas, phi = shear_building_modes(k, m)
    t1 = 2 * math.pi / omegas[0]
    out = run(doc)
    d = direction(out, "lateral_force")
    fb = sd(t1, ground=ground, kind=kind) * m.sum() * lam
    assert d["base_shear"] == pytest.approx(fb, rel=1e-9)
    assert d["total_seismic_mass"] == pytest.approx(m.sum(), rel=1e-12)
    assert d["participating_mass_ratio"] == 1.0 and d["modes"] == []
    z = 3.0 * np.arange(1, len(m) + 1)
    forces = fb * z * m / (z @ m)
    shears = np.cumsum(forces[::-1])[::-1]  # storey i carries the forces above it
    combined = d["combined"]
    assert combined["name"] == "Seismic lateral X"
    for i, v in enumerate(shears):
        assert abs(combined["member_results"][str(i + 1)]["start_node_forces"]["fx"]) == pytest.approx(v, rel=1e-8)
    assert combined["reaction_nodes"]["1"]["nodal_forces"]["fx"] == pytest.approx(-fb, rel=1e-8)
    assert "modal_response_spectrum" not in out["results"]["seismic"]


def test_a_column_split_at_mid_height_adds_no_storey():
    """Two storeys with heavy columns (lumped) and a point load at mid-height of the lower one: the node of
    the split carries column mass, yet the building has two storeys and lambda stays 1. The seismic mass is
    the whole column's with the floors': the half of the lower piece lumped on the base, which moves with no
    mode, stands above the foundation too. The seismic sets report the column as drawn, as the load cases
    do: its pieces merged under its own id."""
    doc, _ = lateral_building([6.0e4, 5.0e4])
    doc["model"]["materials"][0]["density"] = 7850.0
    doc["analysis"]["seismic"]["mass_formulation"] = "Lumped"
    doc["analysis"]["load_cases"] = [{"id": 1, "name": "Point", "member_point_loads": [
        {"id": 1, "member": 1, "magnitude": 10.0, "direction": [1, 0, 0], "position": 0.5}]}]
    doc["analysis"]["seismic"]["method"] = "Both"
    out = run(doc)
    d = direction(out, "lateral_force")
    total = 6.0e4 + 5.0e4 + 7850.0 * 0.05 * 6.0
    assert d["total_seismic_mass"] == pytest.approx(total, rel=1e-9)
    t1 = max(direction(out)["modes"], key=lambda c: c["effective_mass"])["period"]
    assert t1 < 1.2  # within 2 TC: only the storey count keeps lambda at 1
    assert d["base_shear"] == pytest.approx(sd(t1) * total, rel=1e-9)
    # Every seismic set holds members 1 and 2 as drawn; the node of the cut (4) stays, as in the load cases.
    seismic_sets = [p["combined"] for method in ("modal_response_spectrum", "lateral_force")
                    for p in out["results"]["seismic"][method]["per_direction"]]
    seismic_sets += [out["results"]["seismic"][method]["combined"] for method in ("modal_response_spectrum",
                                                                                   "lateral_force")]
    for rs in seismic_sets:
        assert sorted(rs["member_results"], key=int) == ["1", "2"]
    assert sorted(d["combined"]["displacement_nodes"], key=int) == ["1", "2", "3", "4"]
    # At the cut the stations show both sides: the force of the mass lumped on its node moves the shear, not
    # the moments. The lateral set is a static state with signs; the modal set's forces are magnitudes over
    # the modes, none below zero.
    for rs, signed in ((d["combined"], True), (direction(out)["combined"], False)):
        before, after = [s["forces"] for s in rs["member_results"]["1"]["section_forces"] if s["x_frac"] == 0.5]
        for moment in ("mx", "my", "mz"):
            assert after[moment] == pytest.approx(before[moment], rel=1e-9, abs=1e-9)
        if not signed:
            assert min(before.values()) >= 0.0 and min(after.values()) >= 0.0


# --- what the responses are recovered from -------------------------------------------------------


def test_pretension_is_neither_mass_nor_seismic_response():
    """A pretensioned tie between two held nodes: its pretension acts in the static case, but the seismic
    increments carry none of it, and the mass source reads the case's loads alone."""
    doc = shear_building(K3, M3)
    doc["model"]["nodes"].append({"id": 5, "X": 0.0, "Y": -1.0, "Z": 0.0, "nodal_support": 1})
    doc["model"]["members"].append({"id": 4, "start_node_id": 1, "end_node_id": 5, "section": 1,
                                    "rotation_angle": 0, "weight": 0, "member_type": "Tension",
                                    "pretension": 1.0e5})
    weights = [(i + 2, w * G, (0, -1, 0)) for i, w in enumerate(M3)]
    doc["analysis"]["load_cases"] = [nodal_load_case(1, "Floors", weights)]
    doc["model"]["nodal_masses"] = []
    doc["analysis"]["seismic"] = seismic("Both", include_structural_mass=False,
                                         mass_sources=[{"load_case_id": 1, "psi": 1.0}])
    out = run(doc)
    d = direction(out)
    assert d["total_seismic_mass"] == pytest.approx(M3.sum(), rel=1e-12)
    omegas, _ = shear_building_modes(K3, M3)
    for c, w in zip(d["modes"], omegas):
        assert c["period"] == pytest.approx(2 * math.pi / w, rel=1e-9)
    for method in ("modal_response_spectrum", "lateral_force"):
        for rs in [p["combined"] for p in out["results"]["seismic"][method]["per_direction"]] + [
                out["results"]["seismic"][method]["combined"]]:
            tie = rs["member_results"]["4"]
            assert tie["local_start_forces"]["fx"] == 0.0 and tie["local_end_forces"]["fx"] == 0.0
            assert rs["reaction_nodes"]["5"]["nodal_forces"]["fy"] == 0.0
    static = out["results"]["loadcases"]["Floors"]["member_results"]["4"]
    assert static["local_end_forces"]["fx"] == pytest.approx(1.0e5, rel=1e-9)


def test_modes_under_a_spectral_shift_keep_unit_modal_mass():
    """A loaded node that nothing stiffens stays free, so the stiffness is shifted; the building's
    response must not change, and the node's rigid-body mode carries none."""
    plain = shear_building(K3, M3)
    plain["analysis"]["seismic"] = seismic(modes=3)
    shifted = shear_building(K3, M3)
    shifted["model"]["nodes"].append({"id": 5, "X": 5.0, "Y": 0.0, "Z": 0.0})
    shifted["model"]["nodal_masses"].append({"node": 5, "mass": 100.0})
    shifted["analysis"]["load_cases"] = [nodal_load_case(1, "Free node", [(5, 1000.0, (1, 0, 0))])]
    shifted["analysis"]["options"]["solve_loadcases"] = False
    shifted["analysis"]["seismic"] = seismic(modes=4)
    a, b = run(plain), run(shifted)
    da, db = direction(a), direction(b)
    assert db["modes"][0]["period"] is None and db["modes"][0]["effective_mass"] == 0.0
    for ca, cb in zip(da["modes"], db["modes"][1:]):
        assert cb["period"] == pytest.approx(ca["period"], rel=1e-9)
        assert cb["effective_mass"] == pytest.approx(ca["effective_mass"], rel=1e-8)
    assert db["base_shear"] == pytest.approx(da["base_shear"], rel=1e-8)
    roof_a = da["combined"]["displacement_nodes"]["4"]["dx"]
    assert db["combined"]["displacement_nodes"]["4"]["dx"] == pytest.approx(roof_a, rel=1e-8)
    rigid, null_period = b["results"]["seismic"]["warnings"]
    assert rigid["code"] == "seismic_rigid_body_modes"
    assert null_period["code"] == "seismic_value_not_finite"
    assert null_period["message"] == (
        "Seismic MRSA X: mode 1 has no finite period (written null): ω is 0 for a rigid-body motion of a mechanism, "
        "and no seismic response comes of it (Sa is read at an infinite period; participation and base shear are "
        "0).")


# --- documents -----------------------------------------------------------------------------------


def test_results_come_back_in_the_document_units_and_read_back_unchanged(tmp_path):
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic("Both", directions=["X", "Z"])
    si = run(doc)["results"]["seismic"]
    text = zc.calculate_from_json(json.dumps(to_mm_kn(doc)))
    mm = json.loads(text)["results"]["seismic"]
    for method in ("modal_response_spectrum", "lateral_force"):
        for a, b in zip(si[method]["per_direction"], mm[method]["per_direction"]):
            assert b["base_shear"] == pytest.approx(a["base_shear"] / 1000.0, rel=1e-9)
            assert b["total_seismic_mass"] == pytest.approx(a["total_seismic_mass"], rel=1e-12)
            for ca, cb in zip(a["modes"], b["modes"]):
                assert cb["period"] == pytest.approx(ca["period"], rel=1e-9)
                assert cb["effective_mass"] == pytest.approx(ca["effective_mass"], rel=1e-9)
                assert cb["base_shear"] == pytest.approx(ca["base_shear"] / 1000.0, rel=1e-9)
        ra, rb = si[method]["combined"], mm[method]["combined"]
        assert rb["displacement_nodes"]["4"]["dx"] == pytest.approx(1000.0 * ra["displacement_nodes"]["4"]["dx"],
                                                                    rel=1e-9)
        fa, fb = ra["reaction_nodes"]["1"]["nodal_forces"], rb["reaction_nodes"]["1"]["nodal_forces"]
        assert fb["fx"] == pytest.approx(fa["fx"] / 1000.0, rel=1e-9)
        assert fb["mz"] == pytest.approx(fa["mz"], rel=1e-9)  # N m = kN mm
    # What the engine wrote, it reads again unchanged.
    path = tmp_path / "solved.json"
    path.write_text(text)
    assert json.loads(zc.load_zelk_from_file(str(path)))["results"]["seismic"] == mm


def test_result_requests_and_the_filter_leave_the_seismic_sets_whole():
    # Requests and the filter trim the load-case and load-combination sets alone: the seismic results are
    # those of the run without them, and the selections name those two groups only.
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic("Both", directions=["X", "Z"])
    doc["analysis"]["load_cases"] = [nodal_load_case(1, "Wind", [(4, 1e4, (1, 0, 0))])]
    doc["analysis"]["load_combinations"] = [
        {"id": 1, "name": "ULS", "load_case_factors": [{"load_case_id": 1, "factor": 1.5}], "check": "ULS",
         "limit_state": "ULS"}]
    full = run(doc)["results"]["seismic"]
    sets = [s for m in ("modal_response_spectrum", "lateral_force")
            for s in [d["combined"] for d in full[m]["per_direction"]] + [full[m]["combined"]]]
    assert all(s["member_results"] and s["displacement_nodes"] and s["reaction_nodes"] for s in sets)

    requested = copy.deepcopy(doc)
    requested["analysis"]["options"]["result_requests"] = [
        {"block": "reactions", "nodes": {"type": "Nodes", "ids": [1]}, "components": ["fx", "my"]},
        {"block": "local_end_forces", "members": [{"type": "Members", "ids": [2]}], "end": "start"},
        {"block": "node_displacements", "limit_state": "ULS"}]
    filtered = copy.deepcopy(doc)
    filtered["analysis"]["options"]["result_filter"] = ["reactions"]
    for trimmed in (requested, filtered):
        out = run(trimmed)["results"]
        assert out["seismic"] == full
        assert {s["group"] for s in out.get("selections") or []} <= {"loadcases", "loadcombinations"}
        static = out["loadcombinations"]["ULS"]
        assert static["displacement_nodes"] == {}
    out = run(requested)["results"]
    assert [(s["request"], s["group"]) for s in out["selections"]] == [
        (0, "loadcases"), (0, "loadcombinations"), (1, "loadcases"), (1, "loadcombinations"),
        (2, "loadcombinations")]


def test_only_the_methods_asked_for_are_run():
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic("ModalResponseSpectrum", directions=[])
    s = run(doc)["results"]["seismic"]
    assert "lateral_force" not in s
    assert s["modal_response_spectrum"]["per_direction"] == []
    assert s["modal_response_spectrum"]["combined"]["name"] == "Seismic MRSA combined"
    assert s["modal_response_spectrum"]["combined"]["displacement_nodes"] == {}


@pytest.mark.parametrize("change,message", [
    (lambda s: s.update(mass_sources=[{"load_case_id": 7, "psi": 0.3}]),
     "Seismic analysis error: Seismic mass source references unknown load case 7."),
    (lambda s: s.update(include_geometric_stiffness=True),
     "Seismic analysis error: Seismic analysis: include_geometric_stiffness requires a stiffness_reference — the "
     "geometric stiffness is the stress state of a specific load."),
])
def test_failures_end_with_their_messages(change, message):
    doc = shear_building(K3, M3)
    doc["analysis"]["load_cases"] = [nodal_load_case(1, "Floors", [(4, 1.0e3, (0, -1, 0))])]
    doc["analysis"]["seismic"] = seismic()
    change(doc["analysis"]["seismic"])
    fails_with(doc, message)


@pytest.mark.parametrize("condition", ["PositiveOnly", "NegativeOnly"])
def test_one_way_supports_are_not_clipped_in_seismic_responses(condition):
    """A modal response has no sign of its own: a one-way support reports it either way."""
    k, m, h = 4.0e6, 3.0e4, 3.0
    doc = cantilevers([k], [m], h)
    doc["model"]["nodal_supports"][0]["X"] = {"condition_type": condition}
    doc["analysis"]["options"]["rigid_strategy"] = "RigidMember"
    doc["analysis"]["seismic"] = seismic("Both", modes=2)
    out = run(doc)
    v = m * sd(2 * math.pi / math.sqrt(k / m))
    assert direction(out)["combined"]["reaction_nodes"]["1"]["nodal_forces"]["fx"] == pytest.approx(v, rel=1e-8)
    lateral = out["results"]["seismic"]["lateral_force"]["combined"]
    assert lateral["reaction_nodes"]["1"]["nodal_forces"]["fx"] == pytest.approx(v, rel=1e-8)


def test_member_loads_of_a_combination_with_id_0_stay_out():
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic("Both")
    plain = run(doc)["results"]["seismic"]
    doc["analysis"]["load_cases"] = [{"id": 1, "name": "Wind", "distributed_loads": [
        {"id": 1, "member": 2, "magnitude": 5.0e3, "end_magnitude": 5.0e3, "direction": [1, 0, 0],
         "start_frac": 0.0, "end_frac": 1.0}]}]
    doc["analysis"]["load_combinations"] = [{"id": 0, "name": "Zero", "check": "ULS", "limit_state": "ULS",
                                             "load_case_factors": [{"load_case_id": 1, "factor": 1.5}]}]
    loaded = run(doc)["results"]
    assert "Zero" in loaded["loadcombinations"]
    for method in ("modal_response_spectrum", "lateral_force"):
        a, b = plain[method]["combined"], loaded["seismic"][method]["combined"]
        for member in ("1", "2", "3"):
            for block in ("start_node_forces", "local_end_forces", "local_maximums"):
                for key, value in a["member_results"][member][block].items():
                    assert b["member_results"][member][block][key] == pytest.approx(value, rel=1e-9, abs=1e-6)


def preloaded_column(load, geometric=True, method="Both"):
    """Pinned-pinned steel column along Y of 6 m in 16 elements, moving along X, under an axial load."""
    n, length = 16, 6.0
    nodes = [(i + 1, 0.0, length * i / n, 0.0, 1 if i == 0 else 2 if i == n else 3) for i in range(n + 1)]
    members = [(i + 1, i + 1, i + 2, 1) for i in range(n)]
    doc = document(nodes, members, {1: (0.01, 1e-5, 1e-3, 1e-3)},
                   [support(1, fixed=("X", "Y", "Z", "RY"), free=("RX", "RZ")),
                    support(2, fixed=("X", "Z", "RY"), free=("Y", "RX", "RZ")),
                    support(3, fixed=("Z", "RY"), free=("X", "Y", "RX", "RZ"))],
                   load_cases=[nodal_load_case(1, "Axial", [(n + 1, load, (0, -1, 0))])])
    doc["analysis"]["seismic"] = seismic(method, modes=1, spectrum={"CustomPoints": {"points": [[0, 2.0],
                                                                                                [2, 2.0]]}},
                                         stiffness_reference={"LoadCase": 1}, include_geometric_stiffness=geometric)
    return doc


def test_a_compressive_preload_lengthens_the_period():
    length, ei, m = 6.0, E * 1e-5, 7850.0 * 0.01
    p_cr = math.pi ** 2 * ei / length ** 2
    w0_sq = (math.pi / length) ** 4 * ei / m
    out = run(preloaded_column(0.5 * p_cr))
    mode = direction(out)["modes"][0]
    assert mode["period"] == pytest.approx(2 * math.pi / math.sqrt(0.5 * w0_sq), rel=2e-4)
    # The lateral forces are solved on the preload state's stiffness without its geometric part: the
    # same column without geometric stiffness deflects alike.
    lateral = direction(out, "lateral_force")
    elastic = direction(run(preloaded_column(0.5 * p_cr, geometric=False)), "lateral_force")
    assert lateral["base_shear"] == pytest.approx(elastic["base_shear"], rel=1e-12)
    mid = "9"
    assert lateral["combined"]["displacement_nodes"][mid]["dx"] == pytest.approx(
        elastic["combined"]["displacement_nodes"][mid]["dx"], rel=1e-9)
    # The one mode, a half sine, carries 8 / pi^2 = 0.81 of the mass: told as below 0.9.
    codes = [w["code"] for w in out["results"]["seismic"]["warnings"]]
    assert codes[-2:] == ["preload_recovery_elastic_forces", "seismic_participating_mass_low"]
    assert direction(out)["participating_mass_ratio"] == pytest.approx(8 / math.pi ** 2, rel=0.02)


def test_a_preload_beyond_the_buckling_load_is_refused():
    p_cr = math.pi ** 2 * E * 1e-5 / 36.0
    with pytest.raises(RuntimeError) as e:
        run(preloaded_column(1.5 * p_cr))
    assert str(e.value).startswith("Seismic analysis error: ")
    assert "Seismic analysis under the stiffness_reference preload found a negative eigenvalue" in str(e.value) \
        or "K + K_g may be indefinite" in str(e.value)


def test_the_lateral_forces_carry_the_mass_of_the_plates():
    """A slab on four edge beams, all at one height: the lateral forces are the masses (slab and beams) times
    Sd, and the corners take them back. The seismic mass is the whole of both, their shares lumped on the
    supported corners too."""
    from test_plates import BEAM_AREA, DENSITY, SLAB_T, SLAB_X, SLAB_Y, slab_on_edge_beams

    doc = slab_on_edge_beams({"target_size": 0.5})
    doc["analysis"]["load_combinations"] = []
    doc["analysis"]["seismic"] = seismic("LateralForce", modes=4, spectrum={"CustomPoints": {"points": [[0, 2.0],
                                                                                                      [4, 2.0]]}})
    d = direction(run(doc), "lateral_force")
    mass = DENSITY * (SLAB_T * SLAB_X * SLAB_Y + BEAM_AREA * 2 * (SLAB_X + SLAB_Y))
    assert d["total_seismic_mass"] == pytest.approx(mass, rel=1e-12)
    assert d["base_shear"] == pytest.approx(2.0 * mass, rel=1e-9)
    reactions = d["combined"]["reaction_nodes"]
    assert sum(reactions[str(n)]["nodal_forces"]["fx"] for n in range(1, 5)) == pytest.approx(-2.0 * mass, rel=1e-6)


def test_a_cable_answers_with_its_chord_stiffness_alone():
    """A pretensioned cable bracing the first floor: its seismic force is EA/L times its seismic elongation,
    with none of its pretension or sag."""
    doc = shear_building(K3, M3)
    doc["model"]["nodes"].append({"id": 5, "X": 3.0, "Y": 0.0, "Z": 0.0, "nodal_support": 1})
    doc["model"]["members"].append({"id": 4, "start_node_id": 5, "end_node_id": 2, "section": 1,
                                    "rotation_angle": 0, "weight": 0, "member_type": "Cable", "pretension": 1.0e4})
    doc["analysis"]["seismic"] = seismic("Both")
    out = run(doc)["results"]["seismic"]
    ea_l = E * 0.05 / (3.0 * math.sqrt(2.0))
    for rs in (out["modal_response_spectrum"]["combined"], out["lateral_force"]["per_direction"][0]["combined"]):
        cable = rs["member_results"]["4"]
        stretch = cable["local_displacement_end_node"]["dx"] - cable["local_displacement_start_node"]["dx"]
        assert abs(cable["local_end_forces"]["fx"]) == pytest.approx(ea_l * abs(stretch), rel=1e-9)


# --- the seismic mass ----------------------------------------------------------------------------


# The pieces each member of the two-storey frame is drawn in.
PIECES = 8


def planar_frame_matrices(coords, members, area, inertia, density, fixed_nodes):
    """Stiffness and consistent mass of a plane frame in X-Y (ux, uy, rz per node), written out here."""
    n = 3 * len(coords)
    K, M = np.zeros((n, n)), np.zeros((n, n))
    for a, b in members:
        (xa, ya), (xb, yb) = coords[a], coords[b]
        L = math.hypot(xb - xa, yb - ya)
        c, s = (xb - xa) / L, (yb - ya) / L
        T = np.zeros((6, 6))
        for k in (0, 3):
            T[k:k + 3, k:k + 3] = [[c, s, 0], [-s, c, 0], [0, 0, 1]]
        ea, ei = E * area / L, E * inertia
        k_l = np.array([
            [ea, 0, 0, -ea, 0, 0],
            [0, 12 * ei / L ** 3, 6 * ei / L ** 2, 0, -12 * ei / L ** 3, 6 * ei / L ** 2],
            [0, 6 * ei / L ** 2, 4 * ei / L, 0, -6 * ei / L ** 2, 2 * ei / L],
            [-ea, 0, 0, ea, 0, 0],
            [0, -12 * ei / L ** 3, -6 * ei / L ** 2, 0, 12 * ei / L ** 3, -6 * ei / L ** 2],
            [0, 6 * ei / L ** 2, 2 * ei / L, 0, -6 * ei / L ** 2, 4 * ei / L]])
        mu = density * area
        w = mu * L / 420
        m_l = np.array([
            [140 * w, 0, 0, 70 * w, 0, 0],
            [0, 156 * w, 22 * L * w, 0, 54 * w, -13 * L * w],
            [0, 22 * L * w, 4 * L * L * w, 0, 13 * L * w, -3 * L * L * w],
            [70 * w, 0, 0, 140 * w, 0, 0],
            [0, 54 * w, 13 * L * w, 0, 156 * w, -22 * L * w],
            [0, -13 * L * w, -3 * L * L * w, 0, -22 * L * w, 4 * L * L * w]])
        dofs = [3 * a, 3 * a + 1, 3 * a + 2, 3 * b, 3 * b + 1, 3 * b + 2]
        K[np.ix_(dofs, dofs)] += T.T @ k_l @ T
        M[np.ix_(dofs, dofs)] += T.T @ m_l @ T
    free = [i for i in range(n) if i // 3 not in fixed_nodes]
    return K, M, free


def test_mass_ratios_of_a_consistent_mass_frame_against_the_schur_complement():
    """A two-storey plane frame drawn in pieces of 0.375 m to 0.75 m with consistent mass, fine enough for
    the modes asked that the analysis divides none: the columns' mass couples the fixed bases to the
    floors. The effective masses add up to p^T M_ff^-1 p with p = M iota on the free DOFs (M iota less the
    Schur complement the supports hold) over all modes; the total seismic mass every ratio is taken against
    is the frame's whole mass iota^T M iota, above that, the same however finely the members are divided."""
    corners = [(0.0, 0.0), (6.0, 0.0), (0.0, 3.0), (6.0, 3.0), (0.0, 6.0), (6.0, 6.0)]
    coords, members = list(corners), []
    for a, b in [(0, 2), (1, 3), (2, 4), (3, 5), (2, 3), (4, 5)]:
        (xa, ya), (xb, yb) = corners[a], corners[b]
        inside = [len(coords) + k for k in range(PIECES - 1)]
        coords += [(xa + (xb - xa) * k / PIECES, ya + (yb - ya) * k / PIECES) for k in range(1, PIECES)]
        ends = [a] + inside + [b]
        members += list(zip(ends[:-1], ends[1:]))
    area, inertia = 0.02, 2e-4
    K, M, free = planar_frame_matrices(coords, members, area, inertia, RHO, fixed_nodes={0, 1})
    iota = np.tile([1.0, 0.0, 0.0], len(coords))
    p = (M @ iota)[free]
    Mff, Kff = M[np.ix_(free, free)], K[np.ix_(free, free)]
    movable = p @ np.linalg.solve(Mff, p)
    assert movable < iota @ M @ iota  # the supports hold a share
    _, shapes = scipy.linalg.eigh(Kff, Mff)  # ascending, unit modal mass
    gammas = shapes.T @ p

    nodes = [(i + 1, x, y, 0.0, 1 if i < 2 else 2) for i, (x, y) in enumerate(coords)]
    doc = document(nodes, [(k + 1, a + 1, b + 1, 1) for k, (a, b) in enumerate(members)],
                   {1: (area, inertia, inertia, 1e-4)},
                   [support(1), support(2, fixed=("Z", "RX", "RY"), free=("X", "Y", "RZ"))], density=RHO)
    for modes in (4, 6):
        doc["analysis"]["seismic"] = seismic(modes=modes, mass_formulation="Consistent")
        d = direction(run(doc))
        assert d["total_seismic_mass"] == pytest.approx(iota @ M @ iota, rel=1e-12)
        expected = sum(g * g for g in gammas[:modes]) / (iota @ M @ iota)
        assert d["participating_mass_ratio"] == pytest.approx(expected, rel=1e-8)
        assert d["participating_mass_ratio"] <= 1.0 + 1e-12
        for i, c in enumerate(d["modes"]):
            assert c["effective_mass_ratio"] == pytest.approx(c["effective_mass"] / d["total_seismic_mass"], rel=1e-14)
            assert c["effective_mass"] == pytest.approx(gammas[i] ** 2, rel=1e-7, abs=1e-9 * movable)
    assert expected < sum(g * g for g in gammas) / (iota @ M @ iota) < 1.0


@pytest.mark.parametrize("formulation", ["Consistent", "Lumped"])
def test_the_seismic_mass_of_a_beam_drawn_whole_is_its_weight_at_any_number_of_modes(formulation):
    """An IPE 300 beam of three 6 m spans drawn as one member per span between pinned supports: the
    analysis divides it more finely for more modes, and its mass on free DOFs grows with the pieces (693 kg
    at 1 mode, 750 at 12, of 760 across it); the total seismic mass of both methods, across the beam and along it, is
    its weight rho A L at every count, and the participating mass never passes it."""
    area, i_y, i_z, j = 5.381e-3, 8.356e-5, 6.038e-6, 2.012e-7
    doc = document([(i + 1, 6.0 * i, 0.0, 0.0, 1) for i in range(4)], [(i + 1, i + 1, i + 2, 1) for i in range(3)],
                   {1: (area, i_y, i_z, j)}, [support(1, free=("RY", "RZ"))])
    weight = RHO * area * 18.0
    for modes in (1, 3, 12, 30):
        doc["analysis"]["seismic"] = seismic("Both", modes=modes, directions=["Z", "X"],
                                             mass_formulation=formulation)
        out = run(doc)["results"]["seismic"]
        for method in ("modal_response_spectrum", "lateral_force"):
            for d in out[method]["per_direction"]:
                assert d["total_seismic_mass"] == pytest.approx(weight, rel=1e-12), (modes, method)
                assert d["participating_mass_ratio"] <= 1.0
    across = out["modal_response_spectrum"]["per_direction"][0]
    assert across["participating_mass_ratio"] > 0.5


def test_a_heavy_base_node_takes_no_part_in_the_lateral_force():
    """EN 1998-1 4.3.3.2.2: F_b = Sd(T1) m lambda with m the mass above the foundation; a heavy mass on
    the supported base node changes neither F_b nor the storey forces."""
    masses = [6.0e4, 5.0e4, 3.0e4]
    doc, k = lateral_building(masses)
    doc["model"]["nodal_masses"].append({"node": 1, "mass": 2.0e5})
    doc["analysis"]["seismic"]["method"] = "Both"
    m = np.array(masses)
    omegas, _ = shear_building_modes(k, m)
    fb = sd(2 * math.pi / omegas[0]) * m.sum() * 0.85
    out = run(doc)
    d = direction(out, "lateral_force")
    assert d["total_seismic_mass"] == pytest.approx(m.sum(), rel=1e-12)
    assert d["base_shear"] == pytest.approx(fb, rel=1e-9)
    assert d["combined"]["reaction_nodes"]["1"]["nodal_forces"]["fx"] == pytest.approx(-fb, rel=1e-8)
    assert direction(out)["total_seismic_mass"] == pytest.approx(m.sum(), rel=1e-12)


# --- the directions ------------------------------------------------------------------------------


@pytest.mark.parametrize("gravity,directions,along,horizontal", [
    (None, ["X", "Y"], "Y", ("X", "Z")),  # X and Y named under the default gravity -Y
    (None, ["Y", "X", "Y"], "Y", ("X", "Z")),  # told once
    ([-1.0, 0.0, 0.0], ["X", "Y"], "X", ("Y", "Z")),
    (None, ["X", "Z"], None, None),
    ([0.0, 0.0, -1.0], ["X", "Y"], None, None),
    ([0.0, 0.0, -9.81], ["Z"], "Z", ("X", "Y")),
    ([-1.0, 0.0, 0.0], ["X"], "X", ("Y", "Z")),
])
def test_a_direction_along_gravity_is_analysed_with_a_warning(gravity, directions, along, horizontal):
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic(directions=directions)
    if gravity is not None:
        doc["analysis"]["options"]["gravity_direction"] = gravity
    out = json.loads(zc.calculate_from_json(json.dumps(doc)))
    # The direction is analysed all the same.
    per = out["results"]["seismic"]["modal_response_spectrum"]["per_direction"]
    assert [d["direction"] for d in per] == directions
    found = [w for w in input_warnings(out) if w["code"] == "seismic_direction_along_gravity"]
    if along is None:
        assert found == []
        return
    (w,) = found
    assert (w["path"], w["key"]) == ("analysis.seismic", "directions")
    assert w["message"] == (f"analysis.seismic.directions holds {along}, the global axis along gravity_direction: it "
                            "is analysed as named, its horizontal design spectrum shaking the structure vertically. "
                            f'To analyse the horizontal axes, list them: "directions": ["{horizontal[0]}", '
                            f'"{horizontal[1]}"], or leave `directions` out.')


def sway_column(h=3.0, m=2.0e4, i_x=2e-5, i_z=5e-5):
    """A mass m on a massless column of height h along Y, its top held against rotation and against moving
    along Y: it sways along X with k = 12 E i_x / h^3 and along Z with 12 E i_z / h^3 (i_x is the section's
    i_y, i_z its i_z)."""
    return document([(1, 0.0, 0.0, 0.0, 1), (2, 0.0, h, 0.0, 2)], [(1, 1, 2, 1)], {1: (0.05, i_x, i_z, 1e-4)},
                    [support(1), support(2, fixed=("Y", "RX", "RY", "RZ"), free=("X", "Z"))], density=0.0,
                    masses=[{"node": 2, "mass": m}])


# gravity_direction (None: the default -Y) -> the axes analysed without `directions`, and the axis said to be
# vertical (None: not told, the pair being X and Y), and whether gravity lies along that axis.
ACROSS_GRAVITY = [
    (None, ["X", "Z"], "Y", True),
    ([0.0, 0.0, -1.0], ["X", "Y"], None, True),
    ([-9.81, 0.0, 0.0], ["Y", "Z"], "X", True),
    ([0.0, 1.0, 0.0], ["X", "Z"], "Y", True),
    ([0.2, -1.0, 0.0], ["X", "Z"], "Y", False),
    ([0.0, 0.0, 0.0], ["X", "Y"], None, True),
    ([1e-13, 0.0, 0.0], ["X", "Y"], None, True),  # of no length, as self-weight reads it
]


@pytest.mark.parametrize("gravity,across,vertical,along_axis", ACROSS_GRAVITY)
def test_without_directions_the_axes_across_gravity_are_analysed_and_written_back(gravity, across, vertical,
                                                                                  along_axis):
    """Without `directions` the two global axes across gravity are analysed: the results are those of the same
    document naming them, the settings come back naming them, and the input warnings say so unless the pair is
    X and Y. Under the default gravity the column sways along X and Z with the base shear m Sd(T) of its own
    period in both methods."""
    def with_directions(directions):
        doc = sway_column()
        block = seismic("Both", modes=2, directions=directions)
        if directions is None:
            del block["directions"]
        doc["analysis"]["seismic"] = block
        if gravity is not None:
            doc["analysis"]["options"]["gravity_direction"] = gravity
        return doc

    out = json.loads(zc.calculate_from_json(json.dumps(with_directions(None))))
    named = run(with_directions(across))
    assert out["results"]["seismic"] == named["results"]["seismic"]
    assert out["analysis"]["seismic"]["directions"] == across
    told = [w for w in input_warnings(out) if w["code"] == "seismic_directions_across_gravity"]
    assert [w for w in input_warnings(out) if w not in told] == []
    if vertical is None:
        assert told == []
    else:
        (w,) = told
        assert (w["path"], w["key"]) == ("analysis.seismic", "directions")
        pair = f'"directions": ["{across[0]}", "{across[1]}"]'
        if along_axis:
            assert w["message"] == (f"analysis.seismic names no directions: {across[0]} and {across[1]} are analysed, "
                                    f"the two global axes across gravity_direction ({vertical} is vertical here: a "
                                    "horizontal design spectrum does not shake the structure along it), and the "
                                    f"settings come back with {pair}.")
        else:
            assert w["message"] == (f"analysis.seismic names no directions: {across[0]} and {across[1]} are analysed, "
                                    f"the two global axes across {vertical}, the global axis nearest "
                                    f"gravity_direction, and the settings come back with {pair}. gravity_direction "
                                    "lies along no global axis, so they are not quite horizontal; name the "
                                    "directions to analyse others.")
    # Read again, the document returned names its directions and solves the same way, untold.
    assert run(out)["results"]["seismic"] == out["results"]["seismic"]
    if gravity is None:
        h, m = 3.0, 2.0e4
        stiffness = {"X": 12 * E * 2e-5 / h ** 3, "Z": 12 * E * 5e-5 / h ** 3}
        for method in ("modal_response_spectrum", "lateral_force"):
            per = out["results"]["seismic"][method]["per_direction"]
            for d in per:
                period = 2 * math.pi * math.sqrt(m / stiffness[d["direction"]])
                assert d["base_shear"] == pytest.approx(m * sd(period), rel=1e-9)


@pytest.mark.parametrize("heavy,light,modes,told", [(6.0e4, 4.0e4, 1, True), (89999.0, 10001.0, 1, True),
                                                     (90001.0, 9999.0, 1, False), (6.0e4, 4.0e4, 2, False)])
def test_modes_that_carry_less_than_nine_tenths_of_the_mass_are_told(heavy, light, modes, told):
    """Two cantilevers of one stiffness: the heavy one sways at the longer period, and its mode alone carries
    heavy / (heavy + light) of the mass along X, with the base shear heavy Sd(T_heavy) (both modes: their SRSS,
    the periods 0.82 or 0.33 of each other). Below 0.9 (EN 1998-1
    asks the modes taken to carry 90 %) that is told, naming the ratio; just above 0.9, or with both modes, it
    is not."""
    k = 4.0e6
    doc = cantilevers([k, k], [heavy, light])
    doc["analysis"]["seismic"] = seismic(modes=modes, modal_combination="SRSS")
    out = run(doc)
    d = direction(out)
    said = [w for w in out["results"]["seismic"]["warnings"] if w["code"] == "seismic_participating_mass_low"]
    shears = [m * sd(2 * math.pi * math.sqrt(m / k)) for m in (heavy, light)[:modes]]
    ratio = sum((heavy, light)[:modes]) / (heavy + light)
    assert d["participating_mass_ratio"] == pytest.approx(ratio, rel=1e-9)
    assert d["base_shear"] == pytest.approx(math.sqrt(sum(v * v for v in shears)), rel=1e-8)
    if not told:
        assert said == []
        return
    (w,) = said
    head, given, tail = re.fullmatch(r"(.*ratio of) (\S*) (along.*)", w["message"]).groups()
    assert head + " " + tail == (
        "Seismic MRSA X: the 1 mode(s) computed carry a participating mass ratio of along X, below the 0.9 that "
        "EN 1998-1 4.3.3.3.1(3) asks of the modes taken: the base shear and the forces of that direction are "
        "those modes' alone. Ask for more modes, or check that none of the modes left out carries more than 5 % "
        "of the mass.")
    assert float(given) == d["participating_mass_ratio"]


@pytest.mark.parametrize("along,modes,told", [("Z", 1, True), ("Z", 2, False), ("X", 1, False)])
def test_modes_that_carry_none_of_a_directions_mass_are_told(along, modes, told):
    """The column sways along X at its longer period: one mode carries the whole mass along X and none along Z,
    whose base shear and forces are then 0 with a warning naming the direction; two modes carry Z's mass too,
    with the base shear m Sd(T_z) and no warning."""
    doc = sway_column()
    doc["analysis"]["seismic"] = seismic(modes=modes, directions=[along])
    out = run(doc)
    d = direction(out)
    said = [w for w in out["results"]["seismic"]["warnings"] if w["code"] == "seismic_no_participating_mass"]
    h, m = 3.0, 2.0e4
    period = 2 * math.pi * math.sqrt(m / (12 * E * (2e-5 if along == "X" else 5e-5) / h ** 3))
    assert d["total_seismic_mass"] == pytest.approx(m, rel=1e-12)
    if told:
        assert d["participating_mass_ratio"] <= 1e-9
        assert abs(d["base_shear"]) <= 1e-9 * m * sd(period)
        (w,) = said
        head, ratio, tail = re.fullmatch(r"(.*\(participating mass ratio )([^)]*)(\).*)", w["message"]).groups()
        assert head + tail == (
            "Seismic MRSA Z: the 1 mode(s) computed carry none of the seismic mass along Z (participating mass "
            "ratio ): the base shear and the forces of that direction are 0. Ask for more modes, up to those that "
            "move along it.")
        assert float(ratio) == d["participating_mass_ratio"]
    else:
        assert said == []
        assert d["participating_mass_ratio"] == pytest.approx(1.0, rel=1e-9)
        assert d["base_shear"] == pytest.approx(m * sd(period), rel=1e-9)


@pytest.mark.parametrize("formulation,ratio", [("Consistent", 0.75), ("Lumped", 0.5)])
@pytest.mark.parametrize("modes,every", [(1, False), (2, True)])
def test_every_mode_of_a_model_short_of_nine_tenths_is_not_told_to_ask_for_more(formulation, ratio, modes, every):
    """A 3 m steel bar (a truss member) from a fixed support to a node free along X alone: one mode, the free
    node's along the bar. Of the bar's mass m, its mode carries p^2 / m_f with p = M iota and m_f the free
    node's mass: consistent (m/3, coupled m/6 to the support) 3/4, lumped (m/2) 1/2; the rest sits at the
    support. Asked for that one mode the warning asks for more; asked for two, the model having no more, it
    says that more modes are no remedy."""
    doc = document([(1, 0.0, 0.0, 0.0, 1), (2, 3.0, 0.0, 0.0, 2)], [(1, 1, 2, 1)], {1: (0.01, 1e-5, 1e-5, 1e-5)},
                   [support(1), support(2, fixed=("Y", "Z", "RX", "RY", "RZ"), free=("X",))])
    doc["model"]["members"][0]["member_type"] = "Truss"
    doc["analysis"]["seismic"] = seismic(modes=modes, mass_formulation=formulation)
    out = run(doc)
    d = direction(out)
    assert d["total_seismic_mass"] == pytest.approx(RHO * 0.01 * 3.0, rel=1e-12)
    assert d["participating_mass_ratio"] == pytest.approx(ratio, rel=1e-12)
    (w,) = [w for w in out["results"]["seismic"]["warnings"] if w["code"] == "seismic_participating_mass_low"]
    assert w["message"].endswith(
        "They are every mode the model has: the rest of its mass sits at the supports, where no mode moves it (a "
        "member's mass beside a held node); draw such members as several members for the modes to reach more of "
        "it." if every else
        "Ask for more modes, or check that none of the modes left out carries more than 5 % of the mass.")


def test_no_mode_asked_is_read_as_one_and_told():
    omegas, phi = shear_building_modes(K3, M3)
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic(modes=0)
    out = warned(doc)
    (w,) = out["results"]["input_warnings"]
    assert (w["code"], w["path"], w["key"]) == ("num_modes_zero", "analysis.seismic", "num_modes")
    assert w["message"] == "analysis.seismic.num_modes is 0: counted as 1 mode."
    (mode,) = direction(out)["modes"]
    gamma = (phi.T @ M3)[0]
    assert mode["period"] == pytest.approx(2 * math.pi / omegas[0], rel=1e-9)
    assert mode["effective_mass"] == pytest.approx(gamma ** 2, rel=1e-8)


# --- settings read as given, each told ---------------------------------------------------------------


def parametric_sd(t, ag, s, tb, tc, td, q, beta):
    """The design spectrum's branches as the engine defines them for any numbers: q counts as 1 up to 1, the
    rising branch up to tb, the plateau up to tc, 1/T up to td, 1/T^2 beyond, and beyond tc no value below
    beta ag, each branch tested in this order."""
    eta = 2.5 / (q if q > 1 else 1.0)
    if t <= tb:
        return ag * s * (2.0 / 3.0 + t / max(tb, 1e-12) * (eta - 2.0 / 3.0))
    if t <= tc:
        return ag * s * eta
    v = ag * s * eta * tc / t if t <= td else ag * s * eta * tc * td / t ** 2
    return v if v >= beta * ag else beta * ag


def ground_c(t, ag=2.5, q=1.5, beta=0.2):
    return parametric_sd(t, ag, 1.15, 0.2, 0.6, 2.0, q, beta)


def one_mass(k, m, spectrum):
    """The edit and the check of a single cantilever whose mass sways along X at T = 2 pi sqrt(m / k): its
    X mode reads Sa from `spectrum(T)`, and the direction's base shear is |Sa| m."""
    def edit(block):
        block["_model"] = ([k], [m])
    def check(out):
        t = 2 * math.pi * math.sqrt(m / k)
        d = direction(out)
        x_mode = max(d["modes"], key=lambda c: c["effective_mass"])
        assert x_mode["period"] == pytest.approx(t, rel=1e-9)
        assert x_mode["spectral_acceleration"] == pytest.approx(spectrum(t), rel=1e-9, abs=1e-12)
        assert d["base_shear"] == pytest.approx(abs(spectrum(t)) * m, rel=1e-9, abs=1e-9)
        assert d["combined"]["displacement_nodes"]["2"]["dx"] == pytest.approx(abs(spectrum(t)) * m / k, rel=1e-8,
                                                                                abs=1e-15)
        lateral = direction(out, "lateral_force")
        assert lateral["base_shear"] == pytest.approx(spectrum(t) * m, rel=1e-9, abs=1e-9)
    return edit, check


def correlated_pair(zeta):
    """Two cantilevers of equal mass and periods 5 % apart under one flat Sa = 3: the CQC base shear is
    sqrt(2 V^2 (1 + rho)) with V = 3 m and rho of the damping that the correlation takes."""
    k1, m = 4.0e6, 3.0e4
    k2 = k1 / 1.05 ** 2
    def edit(block):
        block["_model"] = ([k1, k2], [m, m])
        block["spectrum_x"] = {"CustomPoints": {"points": [[0.0, 3.0], [10.0, 3.0]]}}
        block["num_modes"] = 4
    def check(out):
        v = 3.0 * m
        rho = rho_der_kiureghian(math.sqrt(k1 / m), math.sqrt(k2 / m), zeta)
        assert direction(out)["base_shear"] == pytest.approx(math.sqrt(2 * v * v * (1 + rho)), rel=1e-8)
    return edit, check


def repeated_x(rule, factor):
    """X named twice: two equal direction sets, combined by `rule` to `factor` times one of them."""
    def edit(block):
        block["directions"] = ["X", "X"]
        block["directional_combination"] = rule
    def check(out):
        for method in ("modal_response_spectrum", "lateral_force"):
            first, second = out["results"]["seismic"][method]["per_direction"]
            assert first == second and first["direction"] == "X"
            one = abs(first["combined"]["displacement_nodes"]["2"]["dx"])
            combined = out["results"]["seismic"][method]["combined"]["displacement_nodes"]["2"]["dx"]
            assert combined == pytest.approx(factor * one, rel=1e-12)
    return edit, check


def negative_psi():
    """A mass source whose load case carries m g down on the mass with psi -0.5 takes m / 2 away from it."""
    k, m = 4.0e6, 3.0e4
    def edit(block):
        block["_model"] = ([k], [m])
        block["_load"] = m * G
        block["mass_sources"] = [{"load_case_id": 1, "psi": -0.5}]
    def check(out):
        t = 2 * math.pi * math.sqrt(0.5 * m / k)
        d = direction(out)
        assert d["total_seismic_mass"] == pytest.approx(0.5 * m, rel=1e-12)
        assert d["base_shear"] == pytest.approx(0.5 * m * sd(t), rel=1e-9)
    return edit, check


def set_spectrum(spectrum, then):
    edit, check = then
    def both(block):
        block["spectrum_x"] = spectrum
        edit(block)
    return both, check


def setting(values, then):
    edit, check = then
    def both(block):
        block.update(values)
        edit(block)
    return both, check


EC = "analysis.seismic.spectrum_x.EurocodeParametric"
DP = "analysis.seismic.spectrum_x.DirectParameters"
CP = "analysis.seismic.spectrum_x.CustomPoints"
DIRECT = dict(ag=2.0, s=-1.2, tb=0.5, tc=0.4, td=2.0, q=1.5, beta=0.2)
DIRECT_IN_G = dict(ag=0.3, s=1.2, tb=0.15, tc=0.5, td=2.0, q=1.5, beta=0.2)


def in_g(path, ag):
    """The warning of an ag that reads as one given in g."""
    return (f"{path}.ag is {ag:g}, below 0.3924 m/s² (0.04 g, very low seismicity in EN 1998-1 3.2.1(5)): taken in "
            f"m/s², as every ag is; if it was given in g, it is {ag * G:g} m/s² (times g = 9.81 m/s²), and the "
            "accelerations and base shears are 9.81 times too small.")

# (name, (edit of the seismic block, check of the solved document), [(code, path, key, message)])
READ_AS_GIVEN = [
    ("ag below 0 beyond TD", set_spectrum(eurocode(ag=-2.5), one_mass(1.0e5, 5.0e4, lambda t: ground_c(t, ag=-2.5))),
     [("seismic_spectrum_value_negative", EC, "ag",
       f"{EC}.ag is -2.5, below 0: taken as given in the design spectrum; 2.5 was likely meant.")]),
    ("q below 0 on the plateau", set_spectrum(eurocode(q=-1.5), one_mass(4.0e6, 3.0e4, lambda t: 2.5 * 1.15 * 2.5)),
     [("seismic_behaviour_factor_below_one", EC, "q",
       f"{EC}.q is -1.5, below 1: counted as 1, as is every behaviour factor up to 1; 1.5 was likely meant.")]),
    ("q below 1", set_spectrum(eurocode(q=0.5), one_mass(4.0e6, 3.0e4, lambda t: 2.5 * 1.15 * 2.5)),
     [("seismic_behaviour_factor_below_one", EC, "q",
       f"{EC}.q is 0.5, below 1: counted as 1, as is every behaviour factor up to 1.")]),
    ("beta below 0 beyond TD",
     set_spectrum({"EurocodeParametric": dict(eurocode()["EurocodeParametric"], beta=-0.2)},
                  one_mass(1.0e5, 5.0e4, lambda t: 2.5 * 1.15 * 2.5 / 1.5 * 0.6 * 2.0 / t ** 2)),
     [("seismic_spectrum_value_negative", EC, "beta",
       f"{EC}.beta is -0.2, below 0: taken as given in the design spectrum; 0.2 was likely meant.")]),
    ("s below 0, tb above tc", set_spectrum({"DirectParameters": DIRECT},
                                            one_mass(6.0e6, 3.0e4, lambda t: parametric_sd(t, **DIRECT))),
     [("seismic_spectrum_value_negative", DP, "s",
       f"{DP}.s is -1.2, below 0: taken as given in the design spectrum; 1.2 was likely meant."),
      ("seismic_spectrum_periods_out_of_order", DP, "tc",
       f"{DP} has tb 0.5, tc 0.4 and td 2, not tb <= tc <= td: taken as given, each branch of the spectrum "
       "reaching up to its own corner period, tested in the order tb, tc, td; the corner periods were likely meant "
       "in ascending order.")]),
    ("negative ordinates", set_spectrum({"CustomPoints": {"points": [[0.0, -3.0], [10.0, -3.0]]}},
                                        one_mass(4.0e6, 3.0e4, lambda t: -3.0)),
     [("seismic_spectrum_value_negative", CP, "points",
       f"{CP}.points[0] has the spectral acceleration -3, below 0: taken as given; 3 was likely meant. So do 1 more "
       "points.")]),
    ("points out of order", set_spectrum({"CustomPoints": {"points": [[0.1, 1.0], [5.0, 3.0], [1.0, 2.0]]}},
                                         one_mass(4.0e6, 3.0e4, lambda t: 1.0 + 2.0 * (t - 0.1) / 4.9)),
     [("seismic_spectrum_periods_out_of_order", CP, "points",
       f"{CP}.points[2] has the period 1 s after 5 s, not in ascending order: taken as given, a period takes the "
       "first segment that brackets it (past the first and last point's periods, their accelerations); the points "
       "were likely meant in ascending period.")]),
    ("one point", set_spectrum({"CustomPoints": {"points": [[0.5, 2.0]]}}, one_mass(4.0e6, 3.0e4, lambda t: 2.0)),
     [("seismic_spectrum_too_few_points", CP, "points",
       f"{CP}.points holds one point: its spectral acceleration 2 holds at every period; at least two points were "
       "likely meant.")]),
    ("no points", set_spectrum({"CustomPoints": {"points": []}}, one_mass(4.0e6, 3.0e4, lambda t: 0.0)),
     [("seismic_spectrum_too_few_points", CP, "points",
       f"{CP}.points is empty: the spectral acceleration is 0 at every period; at least two points were likely "
       "meant.")]),
    ("damping of 5", setting({"damping": 5.0}, correlated_pair(5.0)),
     [("seismic_damping_out_of_range", "analysis.seismic", "damping",
       "analysis.seismic.damping is 5, a damping ratio of 500 %, not below 1 (critical damping): taken as given by "
       "the CQC correlation of the modes, which then correlates modes of distant frequencies strongly; if 5 % was "
       "meant, it is given as 0.05.")]),
    ("damping below 0", setting({"damping": -0.05}, correlated_pair(0.05)),
     [("seismic_damping_out_of_range", "analysis.seismic", "damping",
       "analysis.seismic.damping is -0.05, below 0: the CQC correlation of the modes takes its square, so it acts "
       "as 0.05, which was likely meant.")]),
    ("X twice, SRSS", repeated_x("SRSS", math.sqrt(2)),
     [("seismic_direction_repeated", "analysis.seismic", "directions",
       "analysis.seismic.directions names X 2 times: it is analysed, and enters the directional combination, as "
       "many times; once was likely meant.")]),
    ("X twice, 100/30", repeated_x("PERCENT30", 1.3),
     [("seismic_direction_repeated", "analysis.seismic", "directions",
       "analysis.seismic.directions names X 2 times")]),
    ("ag in g", set_spectrum(eurocode(ag=0.25), one_mass(4.0e6, 3.0e4, lambda t: ground_c(t, ag=0.25))),
     [("seismic_ground_acceleration_low", EC, "ag", in_g(EC, 0.25))]),
    ("ag of direct parameters in g", set_spectrum({"DirectParameters": DIRECT_IN_G},
                                                  one_mass(4.0e6, 3.0e4, lambda t: parametric_sd(t, **DIRECT_IN_G))),
     [("seismic_ground_acceleration_low", DP, "ag", in_g(DP, 0.3))]),
    ("psi below 0", negative_psi(),
     [("seismic_mass_source_psi_negative", "analysis.seismic.mass_sources[0]", "psi",
       "The seismic mass source of load case 1 has psi -0.5, below 0: taken as given, its loads take mass away "
       "from the structure; 0.5 was likely meant.")]),
]


@pytest.mark.parametrize("name,edit_check,told", READ_AS_GIVEN, ids=[c[0] for c in READ_AS_GIVEN])
def test_seismic_settings_are_read_as_given_and_told(name, edit_check, told):
    """Settings that are likely slips (a sign, a per cent for a ratio, a direction named twice) are computed
    as given, the numbers those of the closed forms with the value as it stands, and each is told in the
    input warnings with its record, its value and what was likely meant."""
    edit, check = edit_check
    block = seismic("Both", modes=2)
    edit(block)
    stiffnesses, masses = block.pop("_model", ([4.0e6], [3.0e4]))
    load = block.pop("_load", None)
    doc = cantilevers(stiffnesses, masses)
    if load is not None:
        doc["analysis"]["load_cases"] = [nodal_load_case(1, "Mass", [(2, load, (0, -1, 0))])]
    doc["analysis"]["seismic"] = block
    out = warned(doc)
    said = [(w["code"], w["path"], w["key"], w["message"]) for w in input_warnings(out)]
    assert len(said) == len(told), said
    for (code, path, key, message), (c, p, k, m) in zip(told, said):
        assert (c, p, k) == (code, path, key)
        assert m.startswith(message), m
    check(out)


@pytest.mark.parametrize("ag", [2.45, 0.3924, 0.0])
def test_an_ag_of_a_ground_in_m_per_s2_is_not_told(ag):
    """ag 2.45 m/s² (0.25 g), exactly 0.04 g, and 0: no warning, and the base shear m Sd(T) of that ag."""
    k, m = 4.0e6, 3.0e4
    doc = cantilevers([k], [m])
    doc["analysis"]["seismic"] = seismic(spectrum=eurocode(ag=ag))
    d = direction(run(doc))
    assert d["base_shear"] == pytest.approx(m * sd(2 * math.pi * math.sqrt(m / k), ag=ag), rel=1e-9, abs=1e-9)


# --- values that are no finite number --------------------------------------------------------------


def sci(x):
    """The engine's short scientific form with three decimals: -1.167e5."""
    mantissa, exponent = f"{x:.3e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def test_modes_of_a_negative_mass_have_no_period_and_are_told():
    """psi -1 and no structural mass: the mass source's load m g gives the top a mass of -m, so the modes are
    those of K phi = lambda (-m) phi: lambda = -(E A / h) / m along the column and -k / m across it, both below
    0. Every period is null and every base shear 0, and the seismic warnings say so with the modes, the
    direction and the eigenvalues."""
    k, m, h, area = 4.0e6, 3.0e4, 3.0, 0.05
    doc = cantilevers([k], [m], h)
    doc["analysis"]["load_cases"] = [nodal_load_case(1, "Mass", [(2, m * G, (0, -1, 0))])]
    doc["analysis"]["seismic"] = seismic(include_structural_mass=False, modes=2,
                                         mass_sources=[{"load_case_id": 1, "psi": -1.0}])
    out = warned(doc, "^seismic_mass_source_psi_negative: ")
    d = direction(out)
    assert [c["period"] for c in d["modes"]] == [None, None]
    assert d["base_shear"] == 0.0
    eigenvalues = sorted([-(E * area / h) / m, -k / m])
    (w,) = out["results"]["seismic"]["warnings"]
    assert w["code"] == "seismic_value_not_finite"
    assert w["message"] == (
        f"Seismic MRSA X: modes 1 and 2 have no finite period (written null): the eigenvalue ω² ({sci(eigenvalues[0])}, "
        f"{sci(eigenvalues[1])} 1/s²) is not above 0, so ω is 0, and no seismic response comes of them (Sa is read "
        "at an infinite period; participation and base shear are 0). An eigenvalue below 0 comes of a negative "
        "seismic mass (a mass source with psi below 0) or of a stiffness that is not positive.")


def test_the_periods_of_a_very_long_cantilever_beyond_the_floor_are_null_and_told():
    """A steel cantilever 1e8 m long in ten members: its ω (the first within 1e-3 of the uniform cantilever's
    1.8751^2 sqrt(E I / (mu L^4))) lie below 1e-12 rad/s, so its seismic periods are written null, Sa is read at an
    infinite period (the spectrum's floor beta ag), each mode's base shear is still Sa L^2, and the seismic warnings
    name the modes, where the modal analysis of the same document lists their periods."""
    length, n, area, inertia = 1e8, 10, 0.05, 2e-5
    nodes = [(i + 1, 0.0, length * i / n, 0.0, 1 if i == 0 else 2) for i in range(n + 1)]
    members = [(i + 1, i + 1, i + 2, 1) for i in range(n)]
    doc = document(nodes, members, {1: (area, inertia, inertia, 1e-4)},
                   [support(1), support(2, fixed=("Y", "Z", "RX", "RY"), free=("X", "RZ"))])
    doc["analysis"]["seismic"] = seismic(modes=2)
    doc["analysis"]["modal"] = {"num_modes": 2}
    out = run(doc)
    modal = [mode["period"] for mode in out["results"]["modal"]["modes"]]
    mu = RHO * area
    omega_1 = 1.8751040687 ** 2 * math.sqrt(E * inertia / (mu * length ** 4))
    assert omega_1 < 1e-12
    assert modal[0] == pytest.approx(2 * math.pi / omega_1, rel=1e-3)
    d = direction(out)
    for c in d["modes"]:
        assert c["period"] is None
        assert c["spectral_acceleration"] == pytest.approx(0.2 * 2.5, rel=1e-12)
        assert c["effective_mass"] > 0
        assert c["base_shear"] == pytest.approx(c["spectral_acceleration"] * c["effective_mass"], rel=1e-12)
    # The cantilever's first two modes carry 0.613 + 0.188 of its mass: told as below 0.9 as well.
    w, low = out["results"]["seismic"]["warnings"]
    assert low["code"] == "seismic_participating_mass_low"
    assert d["participating_mass_ratio"] == pytest.approx(0.613 + 0.188, rel=0.02)
    assert w["code"] == "seismic_value_not_finite"
    assert w["message"].startswith("Seismic MRSA X: modes 1 and 2 have no finite period (written null): ω (")
    assert "is not above 1e-12 rad/s" in w["message"]


def oscillator(along, k=4.0e6, m=3.0e4, h=3.0):
    """A mass m on a massless column whose top moves `along` X, Y or Z alone (a column along Y, or along X
    for Y), k = 12 E i / h^3: one mode, its whole mass along that axis."""
    top = (h, 0.0, 0.0) if along == "Y" else (0.0, h, 0.0)
    inertia = k * h ** 3 / (12 * E)
    return document([(1, 0.0, 0.0, 0.0, 1), (2, *top, 2)], [(1, 1, 2, 1)], {1: (0.05, inertia, inertia, 1e-4)},
                    [support(1), support(2, free=(along,))], density=0.0, masses=[{"node": 2, "mass": m}])


@pytest.mark.parametrize("along", ["X", "Y", "Z"])
@pytest.mark.parametrize("rule", ["CQC", "SRSS"])
def test_a_mode_response_beyond_the_range_of_numbers_is_refused_in_every_direction(along, rule):
    """Sa 1e308 m/s^2 on a mass moving along the direction analysed: its modal displacement L Sa / omega^2 psi
    is no finite number, and the analysis ends with the refusal of that mode's set, whatever the direction
    (along X and Z it ended with a message of its own; along a direction whose modes carried a finite
    amplitude, the combined set was written with null displacements and no error)."""
    doc = oscillator(along)
    doc["analysis"]["seismic"] = seismic(modes=1, directions=[along], modal_combination=rule,
                                         spectrum={"CustomPoints": {"points": [[0.0, 1e308], [10.0, 1e308]]}})
    fails_with(doc, "Seismic analysis error: non_finite_solution: displacement vector for 'mode 1' contains "
                    "NaN/Inf \u2014 the system is singular or numerically degenerate")


@pytest.mark.parametrize("rule", ["CQC", "SRSS"])
def test_modal_responses_combine_without_passing_the_range_of_their_squares(rule):
    """Sa 1e200 m/s^2 on the shear building: each floor's modal displacements (about 1e198 m) are finite
    numbers, their squares are not. The combined displacements and base shear are 1e200 times numpy's at
    Sa 1 (they were written null); at Sa 4e303 the storey forces themselves pass the range of numbers, and
    the combination is refused naming its set."""
    scale = 1e200
    omegas, phi = shear_building_modes(K3, M3)
    gammas = phi.T @ M3
    amplitudes = gammas / omegas ** 2  # per unit Sa
    responses = phi * amplitudes  # floors x modes
    shears = gammas ** 2
    combine = (lambda v: cqc(list(v), list(omegas))) if rule == "CQC" else (lambda v: math.sqrt(sum(v * v)))
    doc = shear_building(K3, M3)
    doc["analysis"]["seismic"] = seismic(modal_combination=rule,
                                         spectrum={"CustomPoints": {"points": [[0.0, scale], [10.0, scale]]}})
    out = run(doc)
    d = direction(out)
    assert d["base_shear"] == pytest.approx(scale * combine(shears), rel=1e-9)
    for floor in range(3):
        dx = d["combined"]["displacement_nodes"][str(floor + 2)]["dx"]
        assert dx == pytest.approx(scale * combine(responses[floor]), rel=1e-9)
    assert out["results"]["seismic"]["warnings"] == []
    doc["analysis"]["seismic"]["spectrum_x"] = {"CustomPoints": {"points": [[0.0, 4e303], [10.0, 4e303]]}}
    fails_with(doc, "Seismic analysis error: non_finite_solution: the combined results of 'Seismic MRSA X' "
                    "contain NaN/Inf \u2014 their modal responses combine beyond the range of floating-point "
                    "numbers (about 1.8e308); check the spectrum (the points of "
                    "analysis.seismic.spectrum_x.CustomPoints reach 4e+303 m/s\u00b2) and the masses")
