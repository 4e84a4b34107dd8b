"""Steel member checks after EN 1993-1-1 through the module, on worked examples.

Every expected number is computed here from the clauses of EN 1993-1-1,
written out below (6.2 cross-section resistance, 6.3.1 flexural buckling,
6.3.2.2 lateral-torsional buckling, 6.3.3 with Annex A and Annex B), from
the section's catalogue values and forces known by statics of simply
supported members: N = P, M = qL^2/8, V = qL/2, M = PL/4 under a midspan
point load. Nothing is compared with an earlier output of the engine.

Members run along X between fork supports (displacements and twist held at
both ends, the far end free to shorten), so local y is global Y and local z
is global Z: loads along -Z bend an IPE 300 about its strong axis y.
"""

import math
import re

import numpy as np
import pytest

from test_linear_analysis import to_mm_kn
from zelk_test_support import (CATALOGUE, E_STEEL, FREE, GRADES, G_STEEL, SI_UNITS, Model, catalogue_section, run,
                               status_of, units, warned)

E = E_STEEL
G = G_STEEL
FY = GRADES["S235"]
GAMMA_M0 = 1.05
GAMMA_M1 = 1.10

IPE300 = CATALOGUE["IPE 300"]

# Imperfection factors of the buckling curves, Table 6.1.
ALPHA = {"A0": 0.13, "A": 0.21, "B": 0.34, "C": 0.49, "D": 0.76}


# ---------------------------------------------------------------------------
# EN 1993-1-1, written out

def chi(lam, alpha):
    """6.49 / 6.56: reduction factor for slenderness lam and imperfection factor alpha."""
    phi = 0.5 * (1 + alpha * (lam - 0.2) + lam ** 2)
    return min(1.0, 1 / (phi + math.sqrt(phi ** 2 - lam ** 2)))


def n_cr(EI, L):
    return math.pi ** 2 * EI / L ** 2


def c1_kirby_nethercot(m_max, m_a, m_b, m_c):
    """C1 = 12.5 Mmax / (2.5 Mmax + 3 MA + 4 MB + 3 MC), within [1, 2.7]."""
    return min(2.7, max(1.0, 12.5 * m_max / (2.5 * m_max + 3 * m_a + 4 * m_b + 3 * m_c)))


def m_cr(c1, L, s=IPE300):
    """Elastic critical moment, k = kw = 1, load at the shear centre."""
    return c1 * math.pi ** 2 * E * s["Iz"] / L ** 2 * math.sqrt(
        s["Iw"] / s["Iz"] + L ** 2 * G * s["It"] / (math.pi ** 2 * E * s["Iz"]))


def ltb(m_cr_value, alpha_lt, s=IPE300):
    """6.3.2.2: lam_LT = sqrt(Wy fy / Mcr), chi_LT, Mb,Rd = chi_LT Wy fy / gamma_M1 (class 1: Wpl,y)."""
    lam = math.sqrt(s["Wpl_y"] * FY / m_cr_value)
    x = chi(lam, alpha_lt)
    return lam, x, x * s["Wpl_y"] * FY / GAMMA_M1


def table_b3(shape, psi=1.0, m_h=0.0, m_s=0.0):
    """Table B.3: equivalent uniform moment factor of a linear diagram (psi), or of one under a uniform
    ('uniform') or concentrated ('point') load with end moment M_h and span moment M_s."""
    if shape == "linear":
        return max(0.6 + 0.4 * psi, 0.4)
    uniform = shape == "uniform"
    if abs(m_h) >= abs(m_s):
        a_s = m_s / m_h
        if a_s >= 0:
            cm = 0.2 + 0.8 * a_s
        elif psi >= 0:
            cm = 0.1 - 0.8 * a_s if uniform else -0.8 * a_s
        else:
            cm = 0.1 * (1 - psi) - 0.8 * a_s if uniform else 0.2 * (-psi) - 0.8 * a_s
        return max(cm, 0.4)
    a_h = m_h / m_s
    f = a_h * (1 + 2 * psi) if (a_h < 0 and psi < 0) else a_h
    return 0.95 + 0.05 * f if uniform else 0.90 + 0.10 * f


# ---------------------------------------------------------------------------
# Documents

def section_record(designation="IPE 300", **ec3):
    """Section 1 of material 1, class 1 with its buckling curves unless `ec3` says otherwise."""
    return catalogue_section(1, designation, ec3={"section_class": 1, "buckling_curve_y": "A",
                                                  "buckling_curve_z": "B", "buckling_curve_lt": "A", **ec3})


def ec3_check(check_id="EC3", **spec):
    spec = {"gamma_m0": GAMMA_M0, "gamma_m1": GAMMA_M1, **spec}
    return {"id": check_id, "name": "Steel " + check_id, "applies_to": {"type": "AllMembers"},
            "limit_state": "ULS", "spec": {"Ec3Steel": spec}}


def line_document(spans, checks, section=None, member_sets=None):
    """Members along X over `spans` (m), fork supports at the two ends, one ULS combination of load case 1."""
    m = Model("EC3", SI_UNITS, include_shear_deformation=False, render_unity_reports=False,
              include_report_html=True)
    m.steel(grade="S235", name="S235")
    m.sections = [section or section_record()]
    m.member_sets = member_sets or []
    x = 0.0
    ids = [m.node(x, 0, 0, support=1)]
    for k, length in enumerate(spans):
        x += length
        ids.append(m.node(x, 0, 0, support=2 if k == len(spans) - 1 else None))
        m.member(ids[-2], ids[-1])
    m.support(1, RY=FREE, RZ=FREE)
    m.support(2, X=FREE, RY=FREE, RZ=FREE)
    m.case(1, "Loads")
    m.combination(1, "ULS", [{"load_case_id": 1, "factor": 1.0}], limit_state="ULS")
    m.analysis["unity_checks"] = checks
    return m.document()


def add(doc, key, record):
    case = doc["analysis"]["load_cases"][0]
    records = case.setdefault(key, [])
    records.append({"id": len(records) + 1, **record})


def axial_compression(doc, p):
    last = len(doc["model"]["nodes"])
    add(doc, "nodal_loads", {"node": last, "magnitude": p, "direction": [-1, 0, 0], "load_type": "force"})


def uniform_load(doc, q, direction):
    for m in doc["model"]["members"]:
        add(doc, "distributed_loads", {"member": m["id"], "magnitude": q, "direction": direction,
                                       "start_frac": 0, "end_frac": 1, "end_magnitude": q})


def entity(solved, member=1, check=0):
    for r in solved["results"]["unity_check_results"][check]["per_entity"]:
        if r["entity"]["member_id"] == member:
            return r
    raise AssertionError(f"no result for member {member}")


def row(result, title):
    rows = [s for s in result["trace"] if s["label"] == title]
    assert rows, f"no row {title!r} in {[s['label'] for s in result['trace']]}"
    return rows[0]


def labels(result):
    return [s["label"] for s in result["trace"]]


NUMBER = r"(-?[0-9]+(?:\.[0-9]+)?(?:e-?[0-9]+)?|inf|NaN)"


def note_value(message, name):
    """A number of the method note, e.g. 'kyy = 1.031' (four significant digits)."""
    found = re.search(r"\b" + re.escape(name) + " = " + NUMBER, message)
    assert found, f"{name} not in {message!r}"
    return float(found.group(1))


def number_in(text, name):
    """A number of a substituted text, e.g. 'Mcr=102800' (four significant digits)."""
    found = re.search(r"\b" + re.escape(name) + "=" + NUMBER, text)
    assert found, f"{name} not in {text!r}"
    return float(found.group(1))


# ---------------------------------------------------------------------------
# 6.2 cross-section resistance

@pytest.mark.parametrize("span, p, qz, qy", [
    (4.0, 300e3, 20e3, 5e3),     # no shear reduction: V_Ed well below V_pl,Rd / 2
    (1.0, 200e3, 500e3, 20e3),   # Vz_Ed = 250 kN > V_pl,z,Rd / 2 at the supports, where M = 0 (6.2.8)
])
def test_cross_section_resistance_of_a_class_1_i_section(span, p, qz, qy):
    doc = line_document([span], [ec3_check(include_buckling=False, include_ltb=False)])
    axial_compression(doc, p)
    uniform_load(doc, qz, [0, 0, -1])
    uniform_load(doc, qy, [0, -1, 0])
    r = entity(run(doc))
    s = IPE300

    n_ed, m_y, m_z = p, qz * span ** 2 / 8, qy * span ** 2 / 8
    v_z, v_y = qz * span / 2, qy * span / 2
    n_rd = s["A"] * FY / GAMMA_M0                                   # 6.10
    v_pl_z = s["Avz"] * (FY / math.sqrt(3)) / GAMMA_M0              # 6.18
    v_pl_y = s["Avy"] * (FY / math.sqrt(3)) / GAMMA_M0
    m_y_rd = s["Wpl_y"] * FY / GAMMA_M0                             # 6.13 (class 1)
    m_z_rd = s["Wpl_z"] * FY / GAMMA_M0

    def rho(v, v_pl):                                               # 6.2.8 (3), in one section
        return (2 * abs(v) / v_pl - 1) ** 2 if abs(v) > 0.5 * v_pl else 0.0

    def section(x):
        """Each term of 6.2.1 (7) at x, the resistances reduced by the shear there: bending by (1 - rho)
        (6.2.8), the axial term by (1 - rho) fy over the shear areas (6.2.10 (3))."""
        my, mz = qz * x * (span - x) / 2, qy * x * (span - x) / 2
        vz, vy = qz * (span / 2 - x), qy * (span / 2 - x)
        rho_z, rho_y = rho(vz, v_pl_z), rho(vy, v_pl_y)
        n_v_rd = (s["A"] - rho_z * s["Avz"] - rho_y * s["Avy"]) * FY / GAMMA_M0
        return (n_ed / n_v_rd, my / ((1 - rho_z) * m_y_rd), mz / ((1 - rho_y) * m_z_rd))

    # The ends, the quarter points and midspan (the zero-shear point) are the sections checked.
    sections = [section(f * span) for f in (0.0, 0.25, 0.5, 0.75, 1.0)]
    expected = {
        "Axial (6.2.3/4)": (n_ed, n_rd),
        "Bending y (6.2.5)": (m_y, m_y_rd),
        "Bending z (6.2.5)": (m_z, m_z_rd),
        "Shear z (6.2.6)": (v_z, v_pl_z),
        "Shear y (6.2.6)": (v_y, v_pl_y),
    }
    assert max(t[1] for t in sections) == pytest.approx(m_y / m_y_rd)  # midspan governs, unreduced
    for title, (demand, capacity) in expected.items():
        step = row(r, title)
        assert step["demand"] == pytest.approx(demand, rel=1e-6), title
        assert step["capacity"] == pytest.approx(capacity, rel=1e-12), title
        assert step["value"] == pytest.approx(demand / capacity, rel=1e-6), title
    combined = max(sum(t) for t in sections)                          # 6.2.1 (7)
    assert row(r, "Combined N+M (6.2.1)")["value"] == pytest.approx(combined, rel=1e-6)
    # Without the buckling checks the interaction is the member's linear sum, unreduced by shear.
    assert row(r, "Buckling interaction (6.3.3)")["value"] == pytest.approx(
        n_ed / n_rd + m_y / m_y_rd + m_z / m_z_rd, rel=1e-6)
    assert r["utilization"] == pytest.approx(max(combined, v_z / v_pl_z), rel=1e-6)
    assert "6.2.8" not in r.get("message", "")
    assert row(r, "Bending y (6.2.5)")["substituted"].split()[1] == "N\u00b7m"


# ---------------------------------------------------------------------------
# 6.3.1 flexural buckling

@pytest.mark.parametrize("curve", ["A0", "A", "B", "C", "D"])
@pytest.mark.parametrize("governing_axis", ["z", "y"])
def test_flexural_buckling_about_both_axes_with_every_curve(curve, governing_axis):
    # About z over the column's 5 m, or about y over 10 m with z held at 1 m.
    lengths = {"z": None, "y": {"buckling_length_y": 10.0, "buckling_length_z": 1.0}}[governing_axis]
    sets = [{"id": 1, "member_ids": [1], **lengths}] if lengths else []
    section = section_record(**{f"buckling_curve_{governing_axis}": curve})
    doc = line_document([5.0], [ec3_check(include_ltb=False)], section=section, member_sets=sets)
    p = 400e3
    axial_compression(doc, p)
    r = entity(run(doc))
    s = IPE300

    l_y, l_z = (10.0, 1.0) if lengths else (5.0, 5.0)
    n_cr_y, n_cr_z = n_cr(E * s["Iy"], l_y), n_cr(E * s["Iz"], l_z)
    lam_y = math.sqrt(s["A"] * FY / n_cr_y)                          # 6.50
    lam_z = math.sqrt(s["A"] * FY / n_cr_z)
    alpha_y = ALPHA[curve] if governing_axis == "y" else ALPHA["A"]
    alpha_z = ALPHA[curve] if governing_axis == "z" else ALPHA["B"]
    chi_min = min(chi(lam_y, alpha_y), chi(lam_z, alpha_z))
    n_b_rd = chi_min * s["A"] * FY / GAMMA_M1                        # 6.47

    step = row(r, "Flexural buckling (6.3.1)")
    assert step["capacity"] == pytest.approx(n_b_rd, rel=1e-12)
    assert step["value"] == pytest.approx(p / n_b_rd, rel=1e-6)
    assert number_in(step["substituted"], "\u03c7") == pytest.approx(chi_min, rel=6e-4)
    # Torsional buckling over the member's 5 m (6.3.1.4): for the doubly symmetric section
    # N_cr,TF = N_cr,T = (G It + pi^2 E Iw / L^2) / i0^2, a row of its own only below both flexural forces.
    n_cr_t = (G * s["It"] + math.pi ** 2 * E * s["Iw"] / 5.0 ** 2) / ((s["Iy"] + s["Iz"]) / s["A"])
    assert (n_cr_t < min(n_cr_y, n_cr_z)) == (governing_axis == "y")
    if governing_axis == "y":
        chi_t = chi(math.sqrt(s["A"] * FY / n_cr_t), alpha_z)            # the minor axis's curve
        step = row(r, "Torsional-flexural buckling (6.3.1.4)")
        assert step["capacity"] == pytest.approx(chi_t * s["A"] * FY / GAMMA_M1, rel=1e-9)
    else:
        assert "Torsional-flexural buckling (6.3.1.4)" not in labels(r)


# ---------------------------------------------------------------------------
# 6.3.2 lateral-torsional buckling

def test_lateral_torsional_buckling_under_three_moment_diagrams():
    span, m, q_point = 6.0, 60e3, 40e3
    cases = {
        # Equal end moments bending the beam one way: uniform moment.
        "uniform": ([(1, [0, -1, 0]), (2, [0, 1, 0])], None, c1_kirby_nethercot(1, 1, 1, 1), m),
        # One end moment: M(x) = M (1 - x / L).
        "linear": ([(1, [0, -1, 0])], None, c1_kirby_nethercot(1, 0.75, 0.5, 0.25), m),
        # A point load at midspan: M = P L / 4, quarter points P L / 8.
        "point load": ([], 0.5, c1_kirby_nethercot(1, 0.5, 1, 0.5), q_point * span / 4),
    }
    for name, (moments, point_at, c1, m_ed) in cases.items():
        doc = line_document([span], [ec3_check()])
        for node, d in moments:
            add(doc, "nodal_moments", {"node": node, "magnitude": m, "direction": d, "load_type": "moment"})
        if point_at is not None:
            add(doc, "member_point_loads", {"member": 1, "position": point_at, "direction": [0, 0, -1],
                                            "magnitude": q_point})
        r = entity(run(doc))
        mcr = m_cr(c1, span)
        lam, chi_lt, m_b_rd = ltb(mcr, ALPHA["A"])
        step = row(r, "LTB (6.3.2)")
        assert step["demand"] == pytest.approx(m_ed, rel=1e-6), name
        assert step["capacity"] == pytest.approx(m_b_rd, rel=1e-9), name
        assert step["value"] == pytest.approx(m_ed / m_b_rd, rel=1e-6), name
        assert number_in(step["substituted"], "Mcr") == pytest.approx(mcr, rel=6e-4), name
        # The last step names the governing check, which grades the member.
        assert r["status"] == status_of(m_ed / m_b_rd), name
        assert r["trace"][-1]["label"] == "Governing"
        assert r["trace"][-1]["formula"] == "LTB (6.3.2)", name


# ---------------------------------------------------------------------------
# 6.3.3 interaction, Annex A and Annex B

def beam_column(method, **spec):
    span, p, qz, qy = 4.0, 500e3, 15e3, 2e3
    doc = line_document([span], [ec3_check(interaction_method=method, **spec)])
    axial_compression(doc, p)
    uniform_load(doc, qz, [0, 0, -1])
    uniform_load(doc, qy, [0, -1, 0])
    return doc, span, p, qz * span ** 2 / 8, qy * span ** 2 / 8


def member_values(span, n_ed):
    """Slendernesses, reduction factors and critical forces of the beam-column, both axes and LTB."""
    s = IPE300
    v = {}
    v["Ncr_y"], v["Ncr_z"] = n_cr(E * s["Iy"], span), n_cr(E * s["Iz"], span)
    v["lam_y"] = math.sqrt(s["A"] * FY / v["Ncr_y"])
    v["lam_z"] = math.sqrt(s["A"] * FY / v["Ncr_z"])
    v["chi_y"], v["chi_z"] = chi(v["lam_y"], ALPHA["A"]), chi(v["lam_z"], ALPHA["B"])
    # Uniformly distributed load, quarter points 3/4 of midspan: C1 = 12.5 / 11.5 ... as the formula gives.
    v["C1"] = c1_kirby_nethercot(1, 0.75, 1, 0.75)
    v["Mcr"] = m_cr(v["C1"], span)
    v["lam_lt"], v["chi_lt"], v["Mb_Rd"] = ltb(v["Mcr"], ALPHA["A"])
    v["Mcr0"] = m_cr(1.0, span)                                      # uniform moment, C1 = 1
    v["lam_0"] = math.sqrt(s["Wpl_y"] * FY / v["Mcr0"])
    i0_sq = (s["Iy"] + s["Iz"]) / s["A"]
    v["Ncr_T"] = (G * s["It"] + math.pi ** 2 * E * s["Iw"] / span ** 2) / i0_sq
    v["Ncr_TF"] = min(v["Ncr_T"], v["Ncr_y"], v["Ncr_z"])             # doubly symmetric
    v["n_y"] = n_ed / (v["chi_y"] * s["A"] * FY / GAMMA_M1)
    v["n_z"] = n_ed / (v["chi_z"] * s["A"] * FY / GAMMA_M1)
    return v


def test_interaction_by_annex_b():
    doc, span, n_ed, m_y, m_z = beam_column("AnnexB")
    r = entity(run(doc))
    s, v = IPE300, member_values(span, n_ed)

    # Table B.3, simply supported under a uniform load: M_h = 0, alpha_h = 0.
    cmy = cmz = cm_lt = table_b3("uniform", psi=1.0, m_h=0.0, m_s=m_y)
    assert v["lam_0"] > 0.2                                          # susceptible: Table B.2
    # Table B.2, class 1 (kyy, kyz, kzz as Table B.1; I-section kzz).
    kyy = cmy * min(1 + (v["lam_y"] - 0.2) * v["n_y"], 1 + 0.8 * v["n_y"])
    kzz = cmz * min(1 + (2 * v["lam_z"] - 0.6) * v["n_z"], 1 + 1.4 * v["n_z"])
    kyz = 0.6 * kzz
    kzy = 1 - 0.1 * v["lam_z"] * v["n_z"] / (cm_lt - 0.25)
    kzy = max(kzy, 1 - 0.1 * v["n_z"] / (cm_lt - 0.25))
    if v["lam_z"] < 0.4:
        kzy = min(0.6 + v["lam_z"], 1 - 0.1 * v["lam_z"] * v["n_z"] / (cm_lt - 0.25))
    my_rk = s["Wpl_y"] * FY / GAMMA_M1 * v["chi_lt"]
    mz_rk = s["Wpl_z"] * FY / GAMMA_M1
    u661 = v["n_y"] + kyy * m_y / my_rk + kyz * m_z / mz_rk          # 6.61
    u662 = v["n_z"] + kzy * m_y / my_rk + kzz * m_z / mz_rk          # 6.62

    message = r["message"]
    assert "Method 2 (Annex B, Table B.2)" in message
    for name, value in (("Cmy", cmy), ("Cmz", cmz), ("CmLT", cm_lt), ("kyy", kyy), ("kyz", kyz), ("kzy", kzy),
                        ("kzz", kzz)):
        assert note_value(message, name) == pytest.approx(value, rel=6e-4), name
    assert row(r, "Buckling interaction (6.3.3)")["value"] == pytest.approx(max(u661, u662), rel=1e-6)
    assert row(r, "LTB (6.3.2)")["capacity"] == pytest.approx(v["Mb_Rd"], rel=1e-9)


def test_interaction_by_annex_a():
    doc, span, n_ed, m_y, m_z = beam_column("AnnexA")
    r = entity(run(doc))
    s, v = IPE300, member_values(span, n_ed)
    n = n_ed

    # Table A.1, class 1.
    wy = min(s["Wpl_y"] / s["Wel_y"], 1.5)
    wz = min(s["Wpl_z"] / s["Wel_z"], 1.5)
    n_pl = n / (s["A"] * FY / GAMMA_M1)
    lam_max = max(v["lam_y"], v["lam_z"])
    mu_y = (1 - n / v["Ncr_y"]) / (1 - v["chi_y"] * n / v["Ncr_y"])
    mu_z = (1 - n / v["Ncr_z"]) / (1 - v["chi_z"] * n / v["Ncr_z"])
    a_lt = max(0.0, 1 - s["It"] / s["Iy"])
    # Table A.2, uniform load on a simply supported member: Cmi,0 = 1 + 0.03 N / Ncr,i.
    cmy0 = 1 + 0.03 * n / v["Ncr_y"]
    cmz0 = 1 + 0.03 * n / v["Ncr_z"]
    limit = 0.2 * math.sqrt(v["C1"]) * ((1 - n / v["Ncr_z"]) * (1 - n / v["Ncr_TF"])) ** 0.25
    assert v["lam_0"] > limit                                        # the lateral-torsional branch
    eps_y = m_y / n * s["A"] / s["Wel_y"]
    cmy = cmy0 + (1 - cmy0) * math.sqrt(eps_y) * a_lt / (1 + math.sqrt(eps_y) * a_lt)
    cmz = cmz0
    cm_lt = max(1.0, cmy ** 2 * a_lt / math.sqrt((1 - n / v["Ncr_z"]) * (1 - n / v["Ncr_T"])))
    m_pl_y = s["Wpl_y"] * FY / GAMMA_M0
    m_pl_z = s["Wpl_z"] * FY / GAMMA_M0
    lam0, chi_lt = v["lam_0"], v["chi_lt"]
    b_lt = 0.5 * a_lt * lam0 ** 2 * m_y / (chi_lt * m_pl_y) * m_z / m_pl_z
    c_lt = 10 * a_lt * lam0 ** 2 / (5 + v["lam_z"] ** 4) * m_y / (cmy * chi_lt * m_pl_y)
    d_lt = 2 * a_lt * lam0 / (0.1 + v["lam_z"] ** 4) * m_y / (cmy * chi_lt * m_pl_y) * m_z / (cmz * m_pl_z)
    e_lt = 1.7 * a_lt * lam0 / (0.1 + v["lam_z"] ** 4) * m_y / (cmy * chi_lt * m_pl_y)
    r_y, r_z = s["Wel_y"] / s["Wpl_y"], s["Wel_z"] / s["Wpl_z"]
    c_yy = max(r_y, 1 + (wy - 1) * ((2 - 1.6 / wy * cmy ** 2 * lam_max - 1.6 / wy * cmy ** 2 * lam_max ** 2) * n_pl
                                     - b_lt))
    c_yz = max(0.6 * math.sqrt(wz / wy) * r_z, 1 + (wz - 1) * ((2 - 14 * cmz ** 2 * lam_max ** 2 / wz ** 5) * n_pl
                                                                - c_lt))
    c_zy = max(0.6 * math.sqrt(wy / wz) * r_y, 1 + (wy - 1) * ((2 - 14 * cmy ** 2 * lam_max ** 2 / wy ** 5) * n_pl
                                                                - d_lt))
    c_zz = max(r_z, 1 + (wz - 1) * ((2 - 1.6 / wz * cmz ** 2 * lam_max - 1.6 / wz * cmz ** 2 * lam_max ** 2) * n_pl
                                     - e_lt))
    kyy = cmy * cm_lt * mu_y / (1 - n / v["Ncr_y"]) / c_yy
    kyz = cmz * mu_y / (1 - n / v["Ncr_z"]) / c_yz * 0.6 * math.sqrt(wz / wy)
    kzy = cmy * cm_lt * mu_z / (1 - n / v["Ncr_y"]) / c_zy * 0.6 * math.sqrt(wy / wz)
    kzz = cmz * mu_z / (1 - n / v["Ncr_z"]) / c_zz
    my_rk = chi_lt * s["Wpl_y"] * FY / GAMMA_M1
    mz_rk = s["Wpl_z"] * FY / GAMMA_M1
    u661 = v["n_y"] + kyy * m_y / my_rk + kyz * m_z / mz_rk
    u662 = v["n_z"] + kzy * m_y / my_rk + kzz * m_z / mz_rk

    message = r["message"]
    assert "(LTB-susceptible branch)" in message
    for name, value in (("Cmy", cmy), ("Cmz", cmz), ("CmLT", cm_lt), ("npl", n_pl), ("Cyy", c_yy), ("Cyz", c_yz),
                        ("Czy", c_zy), ("Czz", c_zz), ("kyy", kyy), ("kyz", kyz), ("kzy", kzy), ("kzz", kzz)):
        assert note_value(message, name) == pytest.approx(value, rel=6e-4), name
    assert row(r, "Buckling interaction (6.3.3)")["value"] == pytest.approx(max(u661, u662), rel=1e-6)


def beam_column_near_a_critical_force(method, torsion_share, factor):
    """The 4 m IPE 300 beam-column under 15 kN/m and 2 kN/m, its torsion and warping constants times
    `torsion_share`. Load case 1 is the axial force at the section's lowest elastic critical force: N_cr,z, or
    N_cr,TF = N_cr,T (doubly symmetric) where the scaled constants make that one lower. Combination 1 takes
    half of it, combination 2 `factor` times it; both take the transverse loads of load case 2."""
    span, s = 4.0, IPE300
    section = section_record()
    section["j"], section["i_w"] = s["It"] * torsion_share, s["Iw"] * torsion_share
    n_cr_z = n_cr(E * s["Iz"], span)
    n_cr_t = (G * s["It"] + math.pi ** 2 * E * s["Iw"] / span ** 2) * torsion_share / ((s["Iy"] + s["Iz"]) / s["A"])
    critical = ("N_cr,z", n_cr_z) if n_cr_z < n_cr_t else ("N_cr,TF", n_cr_t)
    doc = line_document([span], [ec3_check(interaction_method=method)], section=section)
    axial_compression(doc, critical[1])
    doc["analysis"]["load_cases"].append({"id": 2, "name": "Transverse"})
    for q, direction in ((15e3, [0, 0, -1]), (2e3, [0, -1, 0])):
        doc["analysis"]["load_cases"][1].setdefault("distributed_loads", []).append(
            {"id": len(doc["analysis"]["load_cases"][1].get("distributed_loads", [])) + 1, "member": 1,
             "magnitude": q, "direction": direction, "start_frac": 0, "end_frac": 1, "end_magnitude": q})
    doc["analysis"]["load_combinations"] = [
        {"id": k + 1, "name": f"ULS {k + 1}", "check": "ULS", "limit_state": "ULS",
         "load_case_factors": [{"load_case_id": 1, "factor": f}, {"load_case_id": 2, "factor": 1.0}]}
        for k, f in enumerate((0.5, factor))]
    return doc, critical


@pytest.mark.parametrize("method, torsion_share, factor, told", [
    ("AnnexA", 1.0, 1 - 1e-6, False),      # just below N_cr,z: the factors are defined, however large
    ("AnnexA", 1.0, 1 + 1e-6, True),       # just past it
    ("AnnexA", 1.0, 1.5, True),
    ("AnnexA", 0.01, 1 - 1e-6, False),     # N_cr,TF far below N_cr,z
    ("AnnexA", 0.01, 1 + 1e-6, True),
    ("AnnexB", 1.0, 1.5, False),           # Annex B does not divide by 1 - N/N_cr
])
def test_annex_a_at_or_past_an_elastic_critical_force_is_told(method, torsion_share, factor, told):
    """Annex A divides by 1 - N/N_cr: at or past the lowest critical force the member buckles already and
    its interaction factors are not defined. The member stays Red as graded, governed by the combination
    past it, and a warning names the check, that combination, the member and N_Ed against that force."""
    doc, (name, critical) = beam_column_near_a_critical_force(method, torsion_share, factor)
    solved = warned(doc, "interaction_past_critical_force") if told else run(doc)
    r = entity(solved)
    assert r["status"] == "Red"
    if not told:
        return
    assert r["governing_combination_id"] == 2
    # The buckling row of that force fails on its own: chi A fy / gamma_M1 lies below N_cr (curve b, that
    # of the minor axis, for both).
    n_b_rd = chi(math.sqrt(IPE300["A"] * FY / critical), ALPHA["B"]) * IPE300["A"] * FY / GAMMA_M1
    title = "Flexural buckling (6.3.1)" if name == "N_cr,z" else "Torsional-flexural buckling (6.3.1.4)"
    assert row(r, title)["value"] == pytest.approx(factor * critical / n_b_rd, rel=1e-6) and n_b_rd < critical
    (w,) = solved["results"]["input_warnings"]
    assert (w["code"], w["path"], w["key"]) == ("interaction_past_critical_force", "analysis.unity_checks[0]", "spec")
    buckling = "flexural" if name == "N_cr,z" else "torsional-flexural"
    found = re.fullmatch(
        r"Unity check 'EC3', load combination 2 \('ULS 2'\): member 1 has N_Ed = " + NUMBER + " N reaching "
        + re.escape(name) + " = " + NUMBER + r" N, where the interaction factors of Annex A are not defined: the "
        r"utilisation of its buckling interaction \(6\.3\.3\) measures nothing, and the member fails by "
        + buckling + r" buckling already\.", w["message"])
    assert found, w["message"]
    assert float(found.group(1)) == pytest.approx(factor * critical, rel=1e-9)
    assert float(found.group(2)) == pytest.approx(critical, rel=1e-9)


def biaxial_beam(n_ed, method="AnnexB", across=1.0, **spec):
    """The 6 m IPE 300 under 11.1 kN/m down and `across` times 2.2 kN/m across (M_y = 49.95 kN·m, M_z = 9.9
    kN·m at midspan when whole), with an axial force `n_ed` (compression above 0, tension below)."""
    span, qz, qy = 6.0, 11.1e3, 2.2e3 * across
    doc = line_document([span], [ec3_check(interaction_method=method, **spec)])
    uniform_load(doc, qz, [0, 0, -1])
    if qy:
        uniform_load(doc, qy, [0, -1, 0])
    if n_ed > 0:
        axial_compression(doc, n_ed)
    elif n_ed < 0:
        add(doc, "nodal_loads", {"node": 2, "magnitude": -n_ed, "direction": [1, 0, 0], "load_type": "force"})
    return doc, span, qz * span ** 2 / 8, qy * span ** 2 / 8


@pytest.mark.parametrize("n_ed, method, include_ltb, across, told", [
    (0.0, "AnnexB", True, 1.0, True),
    (-100e3, "AnnexA", True, 1.0, True),       # tension with bending
    (-1.0, "AnnexB", True, 1.0, True),         # just outside compression
    (1.0, "AnnexB", True, 1.0, False),         # just inside: the interaction row takes both moments
    (0.0, "AnnexB", False, 1.0, False),        # no lateral-torsional check
    (0.0, "AnnexB", True, 0.0, False),         # bending about one axis only
    (0.0, "AnnexB", True, 0.5, False),         # the two ratios together below 1 (0.70 + 0.17)
])
def test_bending_about_both_axes_without_compression_is_told(n_ed, method, include_ltb, across, told):
    """6.3.3 is made for compression only: without it, lateral-torsional buckling (6.3.2) and the minor-axis
    bending meet in no row. The member stays as graded, the larger of its LTB row and its cross-section sum
    (below 1), while the least compression adds the interaction row, Red by Table B.2; where the two ratios
    it does not add exceed 1 together, a warning names them."""
    doc, span, m_y, m_z = biaxial_beam(n_ed, method, across, include_ltb=include_ltb)
    solved = warned(doc, "bending_without_compression_not_combined") if told else run(doc)
    r = entity(solved)
    s = IPE300

    # 6.3.2: C1 of the parabola, curve a; 6.2: the plastic moduli.
    lam_lt, chi_lt, m_b_rd = ltb(m_cr(c1_kirby_nethercot(1, 0.75, 1, 0.75), span), ALPHA["A"])
    ltb_ratio = m_y / m_b_rd
    m_z_ratio = m_z / (s["Wpl_z"] * FY / GAMMA_M0)
    n_ratio = abs(n_ed) / (s["A"] * FY / GAMMA_M0)
    linear_sum = n_ratio + m_y / (s["Wpl_y"] * FY / GAMMA_M0) + m_z_ratio
    if n_ed <= 0 and include_ltb:
        graded = max(ltb_ratio, linear_sum)
        assert chi_lt < 1 and r["utilization"] == pytest.approx(graded, rel=1e-6)
        assert r["status"] == status_of(graded) != "Red" and "Buckling interaction (6.3.3)" not in labels(r)
    if n_ed > 0:
        # Table B.2 at N_Ed -> 0 (class 1, parabolic diagrams: Cm = 0.95): 6.62 with kzy = 1, kzz = Cmz.
        u662 = 1.0 * ltb_ratio + 0.95 * m_z / (s["Wpl_z"] * FY / GAMMA_M1)
        assert row(r, "Buckling interaction (6.3.3)")["value"] == pytest.approx(u662, rel=1e-4)
        assert u662 > 1 and r["status"] == "Red"
    if not told:
        assert not solved["results"].get("input_warnings")
        return
    (w,) = solved["results"]["input_warnings"]
    assert (w["code"], w["path"], w["key"]) == ("bending_without_compression_not_combined", "analysis.unity_checks[0]",
                                                "spec")
    found = re.fullmatch(
        r"Unity check 'EC3', load combination 1 \('ULS'\): member 1 has N_Ed = " + NUMBER + r" N, no compression, "
        r"and is bent about both axes: lateral-torsional buckling \(LTB \(6\.3\.2\) = " + NUMBER + r"\) and bending "
        r"about z \(Mz_Ed / M_c,z,Rd = " + NUMBER + r"\) are not checked together, since the buckling interaction "
        r"\(6\.3\.3\) is made for compression only; their sum is " + NUMBER + r"\.", w["message"])
    assert found, w["message"]
    assert float(found.group(1)) == pytest.approx(n_ed, abs=1e-6 * abs(n_ed) + 1e-9)
    assert float(found.group(2)) == pytest.approx(ltb_ratio, rel=6e-4)
    assert float(found.group(3)) == pytest.approx(m_z_ratio, rel=6e-4)
    assert float(found.group(4)) == pytest.approx(ltb_ratio + m_z_ratio, rel=6e-4) and ltb_ratio + m_z_ratio > 1


def test_a_member_turned_by_a_quarter_bends_about_its_minor_axis_alone():
    """rotation_angle 90: the load down bends the IPE 300 about z. Annex A, no lateral-torsional check (no
    major-axis moment): C_my = 1 (no diagram), C_mz,0 = 1 + 0.03 N / N_cr,z (Table A.2, uniform load), and
    the factors of Table A.1 without the LTB branch."""
    span, n, q = 4.0, 100e3, 3e3
    doc = line_document([span], [ec3_check(interaction_method="AnnexA")])
    doc["model"]["members"][0]["rotation_angle"] = 90
    axial_compression(doc, n)
    uniform_load(doc, q, [0, 0, -1])
    r = entity(run(doc))
    s, v = IPE300, member_values(span, n)
    m_z = q * span ** 2 / 8

    assert "LTB (6.3.2)" not in labels(r) and "Bending y (6.2.5)" not in labels(r)
    assert row(r, "Bending z (6.2.5)")["value"] == pytest.approx(m_z / (s["Wpl_z"] * FY / GAMMA_M0), rel=1e-6)
    wy, wz = min(s["Wpl_y"] / s["Wel_y"], 1.5), min(s["Wpl_z"] / s["Wel_z"], 1.5)
    r_y, r_z = s["Wel_y"] / s["Wpl_y"], s["Wel_z"] / s["Wpl_z"]
    n_pl = n / (s["A"] * FY / GAMMA_M1)
    lam = max(v["lam_y"], v["lam_z"])
    d_y, d_z = 1 - n / v["Ncr_y"], 1 - n / v["Ncr_z"]
    mu_y, mu_z = d_y / (1 - v["chi_y"] * n / v["Ncr_y"]), d_z / (1 - v["chi_z"] * n / v["Ncr_z"])
    cmy, cmz = 1.0, 1 + 0.03 * n / v["Ncr_z"]
    c_yy = max(r_y, 1 + (wy - 1) * (2 - 1.6 / wy * cmy ** 2 * lam - 1.6 / wy * cmy ** 2 * lam ** 2) * n_pl)
    c_yz = max(0.6 * math.sqrt(wz / wy) * r_z, 1 + (wz - 1) * (2 - 14 * cmz ** 2 * lam ** 2 / wz ** 5) * n_pl)
    c_zz = max(r_z, 1 + (wz - 1) * (2 - 1.6 / wz * cmz ** 2 * lam - 1.6 / wz * cmz ** 2 * lam ** 2) * n_pl)
    kyy = cmy * mu_y / d_y / c_yy
    kyz = cmz * mu_y / d_z / c_yz * 0.6 * math.sqrt(wz / wy)
    kzz = cmz * mu_z / d_z / c_zz
    mz_rk = s["Wpl_z"] * FY / GAMMA_M1
    u = max(v["n_y"] + kyz * m_z / mz_rk, v["n_z"] + kzz * m_z / mz_rk)
    message = r["message"]
    assert "(LTB-susceptible branch)" not in message
    for name, value in (("Cmy", cmy), ("Cmz", cmz), ("CmLT", 1.0), ("Cyy", c_yy), ("Cyz", c_yz), ("Czz", c_zz),
                        ("kyy", kyy), ("kyz", kyz), ("kzz", kzz)):
        assert note_value(message, name) == pytest.approx(value, rel=6e-4), name
    assert row(r, "Buckling interaction (6.3.3)")["value"] == pytest.approx(u, rel=1e-6)
    assert r["utilization"] == pytest.approx(u, rel=1e-6)
    assert r["trace"][-1]["formula"] == "Buckling interaction (6.3.3)"


@pytest.mark.parametrize("end_moment", [20e3, 30e3])
def test_annex_b_moment_factor_of_an_end_moment_and_a_uniform_load(end_moment):
    # A hogging moment at the start and a sagging uniform load: Table B.3 by alpha_h (the span moment is the
    # larger) or by alpha_s (the end moment is).
    span, p, q = 4.0, 200e3, 20e3
    doc = line_document([span], [ec3_check(interaction_method="AnnexB")])
    axial_compression(doc, p)
    uniform_load(doc, q, [0, 0, -1])
    add(doc, "nodal_moments", {"node": 1, "magnitude": end_moment, "direction": [0, -1, 0], "load_type": "moment"})
    r = entity(run(doc))

    # M(x) = -M0 (1 - x/L) + q x (L - x) / 2 (sagging positive); M_s at midspan, as the table draws it.
    x = span / 2
    m_span = -end_moment * (1 - x / span) + q * x * (span - x) / 2
    cmy = table_b3("uniform", psi=0.0, m_h=-end_moment, m_s=m_span)
    assert note_value(r["message"], "Cmy") == pytest.approx(cmy, rel=6e-4)


# ---------------------------------------------------------------------------
# Member-set chains

def test_buckling_lengths_and_c1_from_a_braced_chain_of_three_members():
    # A 12 m member in three 4 m pieces: node 2 (4 m) braced against both displacements and twist,
    # node 3 (8 m) only against displacement along local z.
    restraints = [{"node_id": 2, "restrains_local_y": True, "restrains_local_z": True, "restrains_torsion": True},
                  {"node_id": 3, "restrains_local_z": True}]
    sets = [{"id": 1, "member_ids": [1, 2, 3], "buckling_restraints": restraints}]
    doc = line_document([4.0, 4.0, 4.0], [ec3_check()], member_sets=sets)
    p, q = 100e3, 4e3
    axial_compression(doc, p)
    uniform_load(doc, q, [0, 0, -1])
    solved = run(doc)
    s = IPE300

    def moment(x):  # the 12 m simply supported beam
        return q * x * (12 - x) / 2

    # Buckling about y is held by the z braces (every 4 m), about z by the y braces (at 4 m).
    expected_lengths = {1: (4.0, 4.0), 2: (4.0, 8.0), 3: (4.0, 8.0)}
    # Lateral-torsional segments between twist braces, C1 from the segment's moments.
    segments = {1: (0.0, 4.0), 2: (4.0, 12.0), 3: (4.0, 12.0)}
    for member, (l_y, l_z) in expected_lengths.items():
        r = entity(solved, member)
        chi_min = min(chi(math.sqrt(s["A"] * FY / n_cr(E * s["Iy"], l_y)), ALPHA["A"]),
                      chi(math.sqrt(s["A"] * FY / n_cr(E * s["Iz"], l_z)), ALPHA["B"]))
        assert row(r, "Flexural buckling (6.3.1)")["capacity"] == pytest.approx(chi_min * s["A"] * FY / GAMMA_M1,
                                                                              rel=1e-12), member
        assert (f"L_cr from buckling_restraints spacing (where not overridden): L_cr,y = {l_y:g} m, "
                f"L_cr,z = {l_z:g} m.") in r["message"]

        lower, upper = segments[member]
        seg = upper - lower
        quarter = [moment(lower + k * seg / 4) for k in (1, 2, 3)]
        # The largest moment of the segment: at midspan (6 m) when it lies inside, else at a segment end.
        m_max = max(moment(min(max(6.0, lower), upper)), moment(lower), moment(upper))
        c1 = c1_kirby_nethercot(m_max, *quarter)
        _, _, m_b_rd = ltb(m_cr(c1, seg), ALPHA["A"])
        assert row(r, "LTB (6.3.2)")["capacity"] == pytest.approx(m_b_rd, rel=1e-9), member


def test_a_member_set_without_braces_buckles_over_the_whole_chain():
    sets = [{"id": 1, "member_ids": [1, 2, 3]}]
    doc = line_document([2.0, 2.0, 2.0], [ec3_check(include_ltb=False)], member_sets=sets)
    axial_compression(doc, 300e3)
    solved = run(doc)
    s = IPE300
    chi_min = min(chi(math.sqrt(s["A"] * FY / n_cr(E * s["Iy"], 6.0)), ALPHA["A"]),
                  chi(math.sqrt(s["A"] * FY / n_cr(E * s["Iz"], 6.0)), ALPHA["B"]))
    for member in (1, 2, 3):
        r = entity(solved, member)
        assert row(r, "Flexural buckling (6.3.1)")["capacity"] == pytest.approx(chi_min * s["A"] * FY / GAMMA_M1,
                                                                              rel=1e-12)
        assert "the member-set chain length (no buckling_restraints declared)" in r["message"]


# ---------------------------------------------------------------------------
# Units, statuses and the report

def steel_to_mm_kn(doc):
    """The same document in mm, kN and MPa, with the steel values and z_g converted too."""
    d = to_mm_kn(doc)
    powers = {"a_sy": 2, "a_sz": 2, "i_w": 6, "wel_y": 3, "wel_z": 3, "wpl_y": 3, "wpl_z": 3, "h": 1, "b": 1}
    for s in d["model"]["sections"]:
        for k, power in powers.items():
            if k in s:
                s[k] *= 1e3 ** power
    for check in d["analysis"]["unity_checks"]:
        steel = check["spec"].get("Ec3Steel")
        if steel and "z_g" in steel:
            steel["z_g"] *= 1e3
    return d


def test_the_checks_do_not_depend_on_the_document_units():
    doc, *_ = beam_column("AnnexB", z_g=0.15, c2=0.5)
    si = entity(run(doc))
    mm = entity(run(steel_to_mm_kn(doc)))
    assert mm["utilization"] == pytest.approx(si["utilization"], rel=1e-9)
    for a, b in zip(si["trace"], mm["trace"]):
        assert a["label"] == b["label"]
        assert b["value"] == pytest.approx(a["value"], rel=1e-9)
    # Shown in the document's units: kN and kN*mm; the utilisation itself has none.
    assert row(mm, "Bending y (6.2.5)")["unit"] == ""
    assert " kN\u00b7mm / " in row(mm, "Bending y (6.2.5)")["substituted"]
    assert row(mm, "Bending y (6.2.5)")["demand"] == pytest.approx(row(si, "Bending y (6.2.5)")["demand"], rel=1e-9)
    axial = row(mm, "Axial (6.2.3/4)")["substituted"]
    # mm² times MPa is N: the conversion to kN is shown, so that the numbers multiply out.
    assert axial == "500 kN / 1204 kN  (N_Rd = 5381 mm\u00b2 \u00b7 235 MPa / 1.05 = 1204 kN; 1 mm\u00b2\u00b7MPa = 0.001 kN)"
    assert worked_products(axial) and worked_products(row(mm, "Bending y (6.2.5)")["substituted"])


def test_statuses_governing_combination_and_the_report_page():
    doc, span, *_ = beam_column("AnnexB")
    doc["analysis"]["load_combinations"] = [
        {"id": 7, "name": "ULS light", "load_case_factors": [{"load_case_id": 1, "factor": 0.5}], "check": "ULS",
         "limit_state": "ULS"},
        {"id": 8, "name": "ULS heavy", "load_case_factors": [{"load_case_id": 1, "factor": 3.0}], "check": "ULS",
         "limit_state": "ULS"},
    ]
    solved = run(doc)
    result = solved["results"]["unity_check_results"][0]
    r = result["per_entity"][0]
    assert r["governing_combination_id"] == 8
    assert r["utilization"] > 1.0 and r["status"] == "Red" and result["status"] == "Red"
    assert result["max_utilization"] == r["utilization"]
    page = solved["results"]["report_html"]
    governing = r["trace"][-1]
    assert governing["label"] == "Governing"
    # The page lists the check, the failing member and its governing clause.
    assert "Steel EC3" in page and "FAIL" in page
    assert f"<b>Governing</b>: {governing['formula']} = UC = " in page


# ---------------------------------------------------------------------------
# Combinations that reached no physical state

def column_with_combinations(factors):
    """A 5 m IPE 300 column in four pieces between forks under 1 kN per unit factor, one ULS combination per
    factor, solved to second order (P-Delta)."""
    doc = line_document([1.25] * 4, [ec3_check(include_ltb=False)], member_sets=[{"id": 1, "member_ids": [1, 2, 3, 4]}])
    doc["analysis"]["options"].update({"order": "Nonlinear", "nonlinear_method": "P_DELTA"})
    axial_compression(doc, 1e3)
    doc["analysis"]["load_combinations"] = [
        {"id": k + 1, "name": f"ULS {k + 1}", "load_case_factors": [{"load_case_id": 1, "factor": f}],
         "check": "ULS", "limit_state": "ULS"} for k, f in enumerate(factors)]
    return doc


def test_a_column_past_its_critical_load_is_not_graded_and_below_it_is():
    s = IPE300
    n_cr_z = n_cr(E * s["Iz"], 5.0)                                   # the lowest mode
    below, past = 0.5 * n_cr_z / 1e3, 1.2 * n_cr_z / 1e3
    lam_z = math.sqrt(s["A"] * FY / n_cr_z)
    n_b_rd = chi(lam_z, ALPHA["B"]) * s["A"] * FY / GAMMA_M1           # 6.47, about z over 5 m

    # Under an axial force alone, flexural buckling about z governs every piece: about 0.64, Green.
    graded = run(column_with_combinations([below]))
    for m in range(1, 5):
        r = entity(graded, member=m)
        assert row(r, "Flexural buckling (6.3.1)")["value"] == pytest.approx(below * 1e3 / n_b_rd, rel=1e-6)
        assert r["utilization"] == pytest.approx(below * 1e3 / n_b_rd, rel=1e-6)
        assert r["status"] == status_of(below * 1e3 / n_b_rd) == "Green"

    solved = run(column_with_combinations([below, past]))
    unstable = solved["results"]["loadcombinations"]["ULS 2"]
    codes = [e["code"] for e in unstable["errors_and_warnings"]["errors"]]
    assert unstable["solver_diagnostics"]["converged"] is False or "second_order_instability" in codes
    # Past the critical load the numbers are no design values: the combination is unsolved for the check,
    # and every member keeps the grade the combination below it gives.
    check = solved["results"]["unity_check_results"][0]
    assert check["status"] == "Indeterminate" and check["unsolved_combination_ids"] == [2]
    for m in range(1, 5):
        r = entity(solved, member=m)
        assert r["status"] == status_of(below * 1e3 / n_b_rd) and r["governing_combination_id"] == 1
        assert row(r, "Flexural buckling (6.3.1)")["value"] == pytest.approx(below * 1e3 / n_b_rd, rel=1e-6)
        assert r["utilization"] == entity(graded, member=m)["utilization"]
    assert check["max_utilization"] == graded["results"]["unity_check_results"][0]["max_utilization"]
    assert "ULS 2" in solved["results"]["report_html"]


# ---------------------------------------------------------------------------
# 6.2.8 section by section: a short beam where the shear is large

HEA200 = CATALOGUE["HEA 200"]


def test_a_short_beam_where_shear_governs_is_checked_section_by_section():
    """1 m HEA 200 between forks under 440 kN/m and 100 kN of compression: V_Ed = 220 kN = 0.897 V_pl,Rd at the
    supports, where M = 0; M_Ed = 55 kN·m at midspan, where V = 0. 6.2.8 reduces nothing there, nor in 6.3.2
    and 6.3.3."""
    s = HEA200
    section = section_record("HEA 200", buckling_curve_y="B", buckling_curve_z="C", buckling_curve_lt="A")
    doc = line_document([1.0], [ec3_check(gamma_m0=1.0, gamma_m1=1.0)], section=section)
    q, n_ed, span = 440e3, 100e3, 1.0
    uniform_load(doc, q, [0, 0, -1])
    axial_compression(doc, n_ed)
    r = entity(run(doc))

    v_ed, m_ed = q * span / 2, q * span ** 2 / 8
    v_pl = s["Avz"] * FY / math.sqrt(3)                                # 6.18
    m_c = s["Wpl_y"] * FY                                             # 6.13, not reduced: V = 0 at midspan
    assert v_ed / v_pl == pytest.approx(0.897, abs=5e-4)
    assert r["utilization"] == pytest.approx(v_ed / v_pl, rel=1e-6)
    assert r["status"] == "Yellow"
    assert r["trace"][-1]["formula"] == "Shear z (6.2.6)"

    bending = row(r, "Bending y (6.2.5)")
    assert bending["value"] == pytest.approx(m_ed / m_c, rel=1e-6)
    assert bending["capacity"] == pytest.approx(m_c, rel=1e-12)
    assert not [t for t in labels(r) if "with shear" in t]
    n_rd = s["A"] * FY
    assert row(r, "Combined N+M (6.2.1)")["value"] == pytest.approx(n_ed / n_rd + m_ed / m_c, rel=1e-6)

    # 6.3.2: C1 of the parabola from its quarter points, chi_LT = 1 at this slenderness.
    c1 = c1_kirby_nethercot(1, 0.75, 1, 0.75)
    mcr = m_cr(c1, span, s)
    lam_lt = math.sqrt(s["Wpl_y"] * FY / mcr)
    chi_lt = chi(lam_lt, ALPHA["A"])
    ltb_row = row(r, "LTB (6.3.2)")
    assert ltb_row["capacity"] == pytest.approx(chi_lt * s["Wpl_y"] * FY, rel=1e-9)
    assert ltb_row["value"] == pytest.approx(m_ed / (chi_lt * s["Wpl_y"] * FY), rel=1e-6)

    # 6.3.3 by Annex B, Table B.1 (lambda_LT,0 < 0.2), class 1 I-section, Mz = 0.
    lam_y = math.sqrt(s["A"] * FY / n_cr(E * s["Iy"], span))
    lam_z = math.sqrt(s["A"] * FY / n_cr(E * s["Iz"], span))
    n_y = n_ed / (chi(lam_y, ALPHA["B"]) * s["A"] * FY)
    n_z = n_ed / (chi(lam_z, ALPHA["C"]) * s["A"] * FY)
    cmy = table_b3("uniform", psi=1.0, m_h=0.0, m_s=m_ed)
    kyy = cmy * min(1 + (lam_y - 0.2) * n_y, 1 + 0.8 * n_y)
    kzy = 0.6 * kyy
    my_rk = chi_lt * s["Wpl_y"] * FY
    u = max(n_y + kyy * m_ed / my_rk, n_z + kzy * m_ed / my_rk)
    assert row(r, "Buckling interaction (6.3.3)")["value"] == pytest.approx(u, rel=1e-6)
    assert "6.2.8" not in r.get("message", "")


def test_shear_beyond_the_plastic_resistance_leaves_no_bending_resistance_and_no_negative_ratio():
    # Fixed-end moments and shear at the same section: 1 m HEA 200 under 600 kN/m, V_Ed = 300 kN > V_pl,Rd.
    doc = line_document([1.0], [ec3_check(gamma_m0=1.0, gamma_m1=1.0, include_ltb=False)],
                        section=section_record("HEA 200"))
    doc["model"]["nodal_supports"][0]["RY"] = {"condition_type": "Fixed"}
    doc["model"]["nodal_supports"][1]["RY"] = {"condition_type": "Fixed"}
    uniform_load(doc, 600e3, [0, 0, -1])
    r = entity(run(doc))
    assert all(step["value"] is None or step["value"] >= 0 for step in r["trace"])
    bending = row(r, "Bending y with shear (6.2.8)")
    assert bending["value"] == math.inf and bending["capacity"] == 0
    assert "no bending resistance is left" in bending["substituted"]
    assert r["status"] == "Red"


# ---------------------------------------------------------------------------
# C1 at the quarter points of the exact moment diagram

@pytest.mark.parametrize("pieces", [1, 2])
def test_c1_of_a_point_load_at_two_fifths_of_the_span(pieces):
    """P at 0.4 L of a 6 m beam: M(x) = 0.6 P x up to the load, 0.4 P (L - x) after it, so the quarter
    points hold 0.9 P, 1.2 P and 0.6 P and the peak 1.44 P: C1 = 18 / 12.9 = 1.3953. Also over a set of
    two members, the chain's quarter points in either member."""
    span, p = 6.0, 40e3
    sets = [{"id": 1, "member_ids": [1, 2]}] if pieces == 2 else []
    doc = line_document([span / pieces] * pieces, [ec3_check()], member_sets=sets)
    if pieces == 1:
        add(doc, "member_point_loads", {"member": 1, "position": 0.4, "direction": [0, 0, -1], "magnitude": p})
    else:
        add(doc, "member_point_loads", {"member": 1, "position": 0.8, "direction": [0, 0, -1], "magnitude": p})
    r = entity(run(doc))
    c1 = c1_kirby_nethercot(1.44, 0.9, 1.2, 0.6)
    assert c1 == pytest.approx(1.3953, abs=1e-4)
    mcr = m_cr(c1, span)
    lam, chi_lt, m_b_rd = ltb(mcr, ALPHA["A"])
    step = row(r, "LTB (6.3.2)")
    assert step["capacity"] == pytest.approx(m_b_rd, rel=1e-9)
    assert step["demand"] == pytest.approx(1.44 * p, rel=1e-6)
    assert number_in(step["substituted"], "C1") == pytest.approx(c1, rel=6e-4)
    assert number_in(step["substituted"], "Mcr") == pytest.approx(mcr, rel=6e-4)


# ---------------------------------------------------------------------------
# Hand calculations that add up in any units

QUOTIENT = re.compile(r"^" + NUMBER + r" (\S+) / " + NUMBER + r" (\S+)")


def assert_rows_add_up(result):
    """Every row with a demand and a capacity prints "a unit / b unit" in one unit, with a / b its value;
    utilisations carry no unit and none is negative."""
    checked = 0
    for step in result["trace"]:
        if step["label"] in ("Not evaluated",):
            continue
        assert step["value"] is None or step["value"] >= 0, step
        if "demand" not in step or step["label"] == "Governing":
            continue
        assert step["unit"] == "", step
        found = QUOTIENT.match(step["substituted"])
        assert found, step["substituted"]
        a, unit_a, b, unit_b = found.groups()
        assert unit_a == unit_b, step["substituted"]
        # True to the printed precision: two numbers of four significant digits.
        assert float(a) / float(b) == pytest.approx(step["value"], rel=1.1e-3), step
        checked += 1
    return checked


def test_si_and_mm_kn_documents_give_the_same_utilisations_and_rows_that_add_up():
    doc, *_ = beam_column("AnnexB")
    si = entity(run(doc))
    mm = entity(run(steel_to_mm_kn(doc)))
    assert mm["utilization"] == pytest.approx(si["utilization"], rel=1e-9)
    assert [s["value"] for s in mm["trace"]] == pytest.approx([s["value"] for s in si["trace"]], rel=1e-9)
    assert assert_rows_add_up(si) >= 5
    assert assert_rows_add_up(mm) >= 5
    assert row(mm, "Bending y (6.2.5)")["substituted"].split()[1] == "kN\u00b7mm"


# ---------------------------------------------------------------------------
# C1 of a braced segment from the segment's own moment diagram

@pytest.mark.parametrize("braced", [True, False])
def test_c1_of_a_braced_segment_is_read_from_the_segments_own_diagram(braced):
    """An 18 m IPE 300 in a 6 m and a 12 m piece between forks, a moment M0 applied at the node between them:
    M(x) = -M0 x / 18 up to the node, M0 (18 - x) / 18 after it, a jump of M0 there. Braced at the node, the
    6 m segment's diagram runs linearly from 0 to M0 / 3 (C1 = 12.5 / 7.5 = 1.667): the 2 M0 / 3 just beyond
    the brace belongs to the next segment. Unbraced, the one 18 m segment holds both sides of the jump."""
    m0 = 300e3
    restraints = [{"node_id": 2, "restrains_local_y": True, "restrains_local_z": True, "restrains_torsion": True}]
    sets = [{"id": 1, "member_ids": [1, 2], "buckling_restraints": restraints if braced else []}]
    doc = line_document([6.0, 12.0], [ec3_check()], member_sets=sets)
    add(doc, "nodal_moments", {"node": 2, "magnitude": m0, "direction": [0, 1, 0], "load_type": "moment"})
    solved = run(doc)

    def moment(x):
        return m0 * x / 18 if x < 6 else m0 * (18 - x) / 18

    # member: (segment, its largest moment, the member's own largest moment)
    if braced:
        cases = {1: ((0.0, 6.0), m0 / 3, m0 / 3), 2: ((6.0, 18.0), 2 * m0 / 3, 2 * m0 / 3)}
    else:
        cases = {1: ((0.0, 18.0), 2 * m0 / 3, m0 / 3), 2: ((0.0, 18.0), 2 * m0 / 3, 2 * m0 / 3)}
    for member, ((lower, upper), m_max, m_ed) in cases.items():
        seg = upper - lower
        c1 = c1_kirby_nethercot(m_max, *(moment(lower + k * seg / 4) for k in (1, 2, 3)))
        assert c1 == pytest.approx(1.6667 if braced else 12.5 * 2 / 3 / (2.5 * 2 / 3 + 0.75 + 2 + 0.75), abs=1e-4)
        mcr = m_cr(c1, seg)
        _, _, m_b_rd = ltb(mcr, ALPHA["A"])
        step = row(entity(solved, member), "LTB (6.3.2)")
        assert number_in(step["substituted"], "C1") == pytest.approx(c1, rel=6e-4), member
        assert number_in(step["substituted"], "Mcr") == pytest.approx(mcr, rel=6e-4), member
        assert step["capacity"] == pytest.approx(m_b_rd, rel=1e-9), member
        assert step["demand"] == pytest.approx(m_ed, rel=1e-6), member

    if braced:
        # The 6 m segment: M_cr = 150.8 kN·m with C1 = 1.667 (taken across the brace C1 was 2.5 and M_cr
        # 226 kN·m); M_Ed = 100 kN·m fails against M_b,Rd = 90.3 kN·m.
        r = entity(solved, 1)
        assert m_cr(12.5 / 7.5, 6.0) == pytest.approx(150.8e3, rel=1e-3)
        assert r["utilization"] >= 1.0 and r["status"] == "Red"
        assert r["trace"][-1]["formula"] == "LTB (6.3.2)"


def test_the_lower_column_of_a_braced_frame_takes_c1_from_its_own_storey():
    """A two-storey braced frame, IPE 300 columns fixed at their bases and bent about their strong axis, each
    column a member set braced at the floor. The lower column's C1 comes from its own end moments, solved
    here by an independent stiffness solver: the upper column's larger moment at the floor, across the jump
    that the beam makes there, is no part of it."""
    import frame_oracle as fo

    s = IPE300
    width, storey, q = 6.0, 4.0, 30e3
    coords = {1: (0, 0, 0), 2: (width, 0, 0), 3: (0, 0, storey), 4: (width, 0, storey), 5: (0, 0, 2 * storey),
              6: (width, 0, 2 * storey)}
    # (start, end, truss): columns, beams, diagonals.
    members = [(1, 3, False), (3, 5, False), (2, 4, False), (4, 6, False), (3, 4, False), (5, 6, False),
               (1, 4, True), (3, 6, True)]
    doc = line_document([1.0], [ec3_check()], member_sets=[
        {"id": 1, "member_ids": [1, 2], "buckling_restraints": [
            {"node_id": 3, "restrains_local_y": True, "restrains_local_z": True, "restrains_torsion": True}]},
        {"id": 2, "member_ids": [3, 4], "buckling_restraints": [
            {"node_id": 4, "restrains_local_y": True, "restrains_local_z": True, "restrains_torsion": True}]}])
    fixed, free = {"condition_type": "Fixed"}, {"condition_type": "Free"}
    doc["model"]["nodes"] = [{"id": n, "X": x, "Y": y, "Z": z} for n, (x, y, z) in coords.items()]
    for n in (1, 2):
        doc["model"]["nodes"][n - 1]["nodal_support"] = 1
    for n in (3, 4, 5, 6):
        doc["model"]["nodes"][n - 1]["nodal_support"] = 2
    # Bases fixed; the floors held out of the frame's plane (Y, and the turns about X and Z).
    doc["model"]["nodal_supports"] = [
        {"id": 1, "X": fixed, "Y": fixed, "Z": fixed, "RX": fixed, "RY": fixed, "RZ": fixed},
        {"id": 2, "X": free, "Y": fixed, "Z": free, "RX": fixed, "RY": free, "RZ": fixed}]
    doc["model"]["members"] = [
        {"id": k + 1, "start_node_id": a, "end_node_id": b, "section": 1, "rotation_angle": 0, "weight": 0,
         "member_type": "Truss" if truss else "Normal"} for k, (a, b, truss) in enumerate(members)]
    for beam in (5, 6):
        add(doc, "distributed_loads", {"member": beam, "magnitude": q, "direction": [0, 0, -1], "start_frac": 0,
                                       "end_frac": 1, "end_magnitude": q})
    solved = run(doc)

    frame = fo.Frame(nodes=coords, members=[
        fo.Member(a, b, E, G, s["A"], s["Iy"], s["Iz"], s["It"], truss=truss) for a, b, truss in members],
        fixed={1: [True] * 6, 2: [True] * 6, **{n: [False, True, False, True, False, True] for n in (3, 4, 5, 6)}})
    disp, _ = fo.solve(frame, member_loads={4: (0, 0, -q), 5: (0, 0, -q)})

    def end_moments(index):
        """The column's internal moments about its strong axis (local y) at its two ends."""
        m = frame.members[index]
        length = math.dist(coords[m.start], coords[m.end])
        u = np.concatenate([disp[m.start], disp[m.end]])
        f = fo.local_stiffness(m, length) @ fo.transformation(frame, m) @ u
        return -f[4], f[10]

    column_c1 = {}
    for index in (0, 1):
        m_start, m_end = end_moments(index)
        quarter = [abs(m_start + (m_end - m_start) * t) for t in (0.25, 0.5, 0.75)]
        column_c1[index + 1] = (c1_kirby_nethercot(max(abs(m_start), abs(m_end)), *quarter), m_start, m_end)
    c1, m_start, m_end = column_c1[1]
    # The beam's moment at the floor makes the upper column's end moment the larger one: taken into the
    # lower storey, it would give another C1.
    upper_at_floor = abs(column_c1[2][1])
    assert upper_at_floor > abs(m_end)
    quarter = [abs(m_start + (m_end - m_start) * t) for t in (0.25, 0.5, 0.75)]
    assert c1_kirby_nethercot(upper_at_floor, *quarter) > 1.05 * c1
    r = entity(solved, 1)
    step = row(r, "LTB (6.3.2)")
    assert number_in(step["substituted"], "C1") == pytest.approx(c1, rel=6e-4)
    _, _, m_b_rd = ltb(m_cr(c1, storey), ALPHA["A"])
    assert step["capacity"] == pytest.approx(m_b_rd, rel=1e-6)
    assert step["demand"] == pytest.approx(max(abs(m_start), abs(m_end)), rel=1e-6)


# ---------------------------------------------------------------------------
# 6.2.10 (3): the axial term of the linear sum under large shear

def test_the_linear_sum_takes_the_axial_resistance_that_the_shear_leaves():
    """1 m HEA 200 fixed at both ends under 400 kN/m and 200 kN of compression, gamma_M0 = 1: at the ends
    V_Ed = 200 kN = 0.815 V_pl,Rd and M_Ed = qL^2/12 = 33.33 kN·m. With rho = (2 V_Ed / V_pl,Rd - 1)^2 the
    yield strength over the shear area A_vz is (1 - rho) fy (6.2.10 (3)), so N_V,Rd = (A - rho A_vz) fy,
    and the bending resistance (1 - rho) W_pl fy (6.2.8)."""
    s = HEA200
    doc = line_document([1.0], [ec3_check(gamma_m0=1.0, gamma_m1=1.0, include_buckling=False,
                                          include_ltb=False)], section=section_record("HEA 200"))
    doc["model"]["nodal_supports"][0]["RY"] = {"condition_type": "Fixed"}
    doc["model"]["nodal_supports"][1]["RY"] = {"condition_type": "Fixed"}
    q, n_ed = 400e3, 200e3
    uniform_load(doc, q, [0, 0, -1])
    axial_compression(doc, n_ed)
    r = entity(run(doc))

    v_ed, m_end, m_mid = q / 2, q / 12, q / 24
    v_pl = s["Avz"] * FY / math.sqrt(3)
    rho = (2 * v_ed / v_pl - 1) ** 2
    assert rho == pytest.approx(0.3977, abs=1e-4)
    n_v_rd = (s["A"] - rho * s["Avz"]) * FY
    at_end = n_ed / n_v_rd + m_end / ((1 - rho) * s["Wpl_y"] * FY)
    at_midspan = n_ed / (s["A"] * FY) + m_mid / (s["Wpl_y"] * FY)
    assert at_end > at_midspan
    combined = row(r, "Combined N+M (6.2.1)")
    assert combined["value"] == pytest.approx(at_end, rel=1e-6)
    assert combined["formula"] == "N/N_V,Rd + My/Mcy_Rd + Mz/Mcz_Rd"
    text = combined["substituted"]
    assert text.startswith(f"{n_ed / n_v_rd:.4f} + {m_end / ((1 - rho) * s['Wpl_y'] * FY):.4f}  (6.2.10(3): ")
    assert "N_V,Rd = (A \u2212 \u03c1z\u00b7Avz)\u00b7fy/\u03b3M0 = " in text
    assert f"; A \u2212 \u03c1z\u00b7Avz = 0.005383 m\u00b2 \u2212 {rho:.4f}\u00b70.001808 m\u00b2)" in text
    (area, _, _, _, _, n_v_rd_shown, _), = worked_products(text)
    assert area == pytest.approx(s["A"] - rho * s["Avz"], rel=6e-4)
    assert n_v_rd_shown == pytest.approx(n_v_rd, rel=6e-4)
    # Below half the plastic shear resistance nothing is reduced.
    light = line_document([1.0], [ec3_check(gamma_m0=1.0, include_buckling=False, include_ltb=False)],
                          section=section_record("HEA 200"))
    uniform_load(light, 100e3, [0, 0, -1])
    axial_compression(light, n_ed)
    assert row(entity(run(light)), "Combined N+M (6.2.1)")["formula"] == "N/N_Rd + My/Mcy_Rd + Mz/Mcz_Rd"


# ---------------------------------------------------------------------------
# 6.2.1 (7) where the sum peaks, which no single force marks

def rhs_section(h, b, t):
    """A rectangular hollow section of sharp corners, its values from its walls: h deep along local z, b wide
    along local y, t thick (m); class 1, closed (Iw = 0), shear areas A h / (b + h) and A b / (b + h) (6.2.6)."""
    hi, bi = h - 2 * t, b - 2 * t
    area = h * b - hi * bi
    i_y, i_z = (b * h ** 3 - bi * hi ** 3) / 12, (h * b ** 3 - hi * bi ** 3) / 12
    mean_area, mean_perimeter = (h - t) * (b - t), 2 * ((h - t) + (b - t))
    return {"id": 1, "name": f"RHS {h * 1e3:g}x{b * 1e3:g}x{t * 1e3:g}", "material": 1, "area": area,
            "i_y": i_y, "i_z": i_z, "j": 4 * mean_area ** 2 * t / mean_perimeter, "i_w": 0.0,
            "wel_y": 2 * i_y / h, "wel_z": 2 * i_z / b,
            "wpl_y": (b * h ** 2 - bi * hi ** 2) / 4, "wpl_z": (h * b ** 2 - hi * bi ** 2) / 4,
            "a_sy": area * h / (b + h), "a_sz": area * b / (b + h), "h": h, "b": b,
            "ec3": {"section_class": 1, "buckling_curve_y": "A", "buckling_curve_z": "A", "buckling_curve_lt": "A"}}


@pytest.mark.parametrize("tension_share", [0.0, 0.2])
def test_the_linear_sum_is_checked_where_the_sum_peaks_between_the_stations(tension_share):
    """RHS 200x100x8 of 6 m between forks: half its plastic moment about y applied at the start (the moment
    falls linearly to 0 at the end), and a uniform load along y giving half its plastic moment about z at
    midspan; with and without a uniform tension. With xi = x/L the sum of 6.2.1 (7) is
    n + 0.5 (1 - xi) + 2 xi (1 - xi): its derivative -0.5 + 2 - 4 xi vanishes at xi = 3/8, where it is
    n + 0.3125 + 0.46875 = n + 0.78125, above its value at every quarter point and at midspan (n + 0.75), where
    each moment on its own peaks or the stored stations lie."""
    span, fy = 6.0, FY
    section = rhs_section(0.2, 0.1, 0.008)
    doc = line_document([span], [ec3_check(include_buckling=False, include_ltb=False)], section=section)
    m_pl_y = section["wpl_y"] * fy / GAMMA_M0
    m_pl_z = section["wpl_z"] * fy / GAMMA_M0
    n_pl = section["area"] * fy / GAMMA_M0
    add(doc, "nodal_moments", {"node": 1, "magnitude": 0.5 * m_pl_y, "direction": [0, 1, 0], "load_type": "moment"})
    uniform_load(doc, 8 * 0.5 * m_pl_z / span ** 2, [0, 1, 0])                   # q L^2 / 8 = 0.5 M_pl,z,Rd
    if tension_share:
        axial_compression(doc, -tension_share * n_pl)
    r = entity(run(doc))

    def linear_sum(xi):
        return tension_share + 0.5 * (1 - xi) + 0.5 * 4 * xi * (1 - xi)

    xi_peak = (2 - 0.5) / 4
    assert xi_peak == 0.375 and linear_sum(xi_peak) == pytest.approx(tension_share + 0.78125, rel=1e-15)
    assert max(linear_sum(xi) for xi in (0, 0.25, 0.5, 0.75, 1)) == pytest.approx(tension_share + 0.75)
    combined = row(r, "Combined N+M (6.2.1)")
    assert combined["value"] == pytest.approx(linear_sum(xi_peak), rel=1e-9)
    assert r["utilization"] == pytest.approx(linear_sum(xi_peak), rel=1e-9)
    assert r["trace"][-1]["formula"] == "Combined N+M (6.2.1)"
    assert r["location_x_frac"] == pytest.approx(xi_peak, abs=1e-9)
    # The terms at that section.
    terms = [float(v) for v in combined["substituted"].split(" + ")]
    assert terms[-2:] == pytest.approx([0.3125, 0.46875], abs=1e-4)


# ---------------------------------------------------------------------------
# Zero and negative inputs

def pinned_ipe300(p, set_fields=None, chi_given=None, fy=GRADES["S355"]):
    """A pinned 4 m IPE 300 (catalogue values, no ec3 block: class 1 from wpl_y, curve b about both axes) of
    yield stress `fy` under an axial force p (compression above 0), gamma_M0 = gamma_M1 = 1; a steel check and
    a generic check of the axial force against -(A fy), a resistance written with the sign of a compression."""
    axial = {"id": "N", "name": "Axial", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
             "spec": {"Generic": {"variables": [
                 {"name": "N", "source": {"Quantity": {"MemberForce": {"component": "N"}}}},
                 {"name": "A", "source": {"Quantity": {"Section": {"property": "Area"}}}},
                 {"name": "fy", "source": {"Quantity": {"Material": {"property": "Fy"}}}}],
                 "demand": "N", "capacity": "-(A * fy)"}}}
    doc = line_document([4.0], [ec3_check(gamma_m0=1.0, gamma_m1=1.0), axial],
                        section=catalogue_section(1, "IPE 300"),
                        member_sets=[{"id": 1, "member_ids": [1], **set_fields}] if set_fields else None)
    doc["model"]["materials"][0]["yield_stress"] = fy
    if chi_given is not None:
        doc["model"]["members"][0]["chi"] = chi_given
    if p > 0:
        axial_compression(doc, p)
    else:
        add(doc, "nodal_loads", {"node": 2, "magnitude": -p, "direction": [1, 0, 0], "load_type": "force"})
    return doc


def test_zero_lengths_and_resistances_grade_as_they_read():
    """A buckling length of 0 is a braced member (N_cr infinite, chi = 1); a reduction factor or a yield stress
    of 0 is a resistance of 0 (an infinite utilisation, Red); a torsional length of 0 on a member in tension
    changes nothing. The generic check grades |N| / |-(A fy)|."""
    s, fy = IPE300, GRADES["S355"]
    n_pl = s["A"] * fy
    chi_z = chi(math.sqrt(n_pl / n_cr(E * s["Iz"], 4.0)), ALPHA["B"])
    braced_y = run(pinned_ipe300(500e3, {"buckling_length_y": 0}))
    steel = entity(braced_y)
    assert steel["utilization"] == pytest.approx(500e3 / (chi_z * n_pl), rel=1e-9)  # 0.8176
    assert steel["utilization"] == pytest.approx(0.8176, abs=1e-4) and steel["status"] == "Yellow"
    assert row(steel, "Governing")["formula"] == "Flexural buckling (6.3.1)"
    assert number_in(row(steel, "Flexural buckling (6.3.1)")["substituted"], "N_cr,y") == math.inf
    generic = entity(braced_y, check=1)
    assert generic["utilization"] == pytest.approx(500e3 / n_pl, rel=1e-9) and generic["status"] == "Green"
    assert generic["capacity"] == pytest.approx(-n_pl, rel=1e-9) and "message" not in generic

    for doc in (pinned_ipe300(500e3, chi_given=0), pinned_ipe300(500e3, fy=0.0)):
        steel = entity(run(doc))
        assert steel["status"] == "Red" and steel["utilization"] == math.inf
        assert "Not evaluated" not in labels(steel)

    tension = entity(run(pinned_ipe300(-500e3, {"buckling_length_t": 0})))
    assert tension["utilization"] == pytest.approx(500e3 / n_pl, rel=1e-9)  # 0.2617
    assert tension["status"] == "Green" and "Flexural buckling (6.3.1)" not in labels(tension)


def test_a_negative_yield_stress_is_no_verdict_and_is_told():
    """The steel check leaves the member Indeterminate, naming the value; the generic check grades its
    magnitudes as always, and the input warning names the material, so that a capacity made from the value is
    not taken unawares. A material no check reads (a concrete's yield stress of 0) is no matter."""
    doc = pinned_ipe300(500e3, fy=-GRADES["S355"])
    doc["model"]["materials"].append({"id": 2, "name": "C30/37", "e_mod": 33e9, "g_mod": 13.75e9, "density": 2500,
                                      "yield_stress": 0})
    solved = warned(doc, "yield_stress_negative")
    steel = entity(solved)
    assert steel["status"] == "Indeterminate" and steel["utilization"] is None
    assert steel["message"] == ("EC3: yield_stress = -3.550e8 (material 1) is below 0, which the checks cannot "
                                "take; check not evaluated")
    generic = entity(solved, check=1)
    assert generic["utilization"] == pytest.approx(500e3 / (IPE300["A"] * GRADES["S355"]), rel=1e-9)
    (told,) = solved["results"]["input_warnings"]
    assert (told["code"], told["path"], told["key"]) == ("yield_stress_negative", "model.materials[0]",
                                                         "yield_stress")
    assert told["message"].startswith("Material 1 has yield_stress -355000000 Pa, below 0:")
    assert told["message"].endswith("355000000 Pa was likely meant.")


WORKED_PRODUCT = re.compile(NUMBER + r" (\S+) \u00b7 " + NUMBER + r" (\S+) / (\(\u221a3\u00b7)?" + NUMBER + r"\)? = " +
                            NUMBER + r" (\S+?)(?:; 1 (\S+) = " + NUMBER + r" (\S+?))?[;)]")


def worked_products(text):
    """Every resistance worked out in `text` ("a u · b v / g = r w", the divisor g also as "(√3·g)", with
    "; 1 u·v = c w" where the units change), checked to multiply out to the printed precision: (a, u, b, v,
    divisor, r, w) of each."""
    found = []
    for m in WORKED_PRODUCT.finditer(text):
        a, unit_a, b, unit_b, root3, g, result, unit, units, conversion, unit_c = m.groups()
        divisor = float(g) * (math.sqrt(3) if root3 else 1.0)
        factor = 1.0
        if units is not None:
            assert units == f"{unit_a}\u00b7{unit_b}" and unit_c == unit, text
            factor = float(conversion)
        assert float(a) * float(b) / divisor * factor == pytest.approx(float(result), rel=1.5e-3), text
        found.append((float(a), unit_a, float(b), unit_b, divisor, float(result), unit))
    return found


# ---------------------------------------------------------------------------
# A combination that did not solve

def test_a_combination_that_did_not_solve_leaves_every_entity_graded_by_the_others():
    """Three 2 m pieces of an IPE 300 beam, lightly loaded: the plain combination passes them all, while the
    imperfect one did not solve (its translation brings the ends of member 1 together). Each member keeps the
    grade the plain combination gives it, the check is Indeterminate, and the page names on every row the
    combination its grade lacks."""
    from test_unity_checks import parse

    doc = line_document([2.0] * 3, [ec3_check()], member_sets=[{"id": 9, "member_ids": [1]}])
    uniform_load(doc, 5e3, [0, 0, -1])
    plain = run(doc)["results"]["unity_check_results"][0]
    combinations = doc["analysis"]["load_combinations"]
    combinations.append(dict(combinations[0], id=2, name="ULS tilted"))
    doc["analysis"]["imperfection_cases"] = [{
        "imperfection_case_id": 1, "load_combinations": [2], "sway_imperfections": [],
        "translation_imperfections": [{"memberset_ids": [9], "magnitude": 2.0, "axis": [-1, 0, 0]}]}]
    # A shift as long as the member: a lean of 1, told as such.
    results = warned(doc, "translation_imperfection_steep")["results"]
    failure, = results["solve_failures"]
    assert failure["combination_id"] == 2 and "zero length" in failure["error"]
    check = results["unity_check_results"][0]
    assert check["status"] == "Indeterminate" and check["unsolved_combination_ids"] == [2]
    assert check["per_entity"] == plain["per_entity"]
    assert check["governing"] == plain["governing"] and check["max_utilization"] == plain["max_utilization"]
    assert all(r["status"] == "Green" and r["governing_combination_id"] == 1 for r in check["per_entity"])

    html = results["report_html"]
    page = parse(html)
    # The summary row: a blank after the linked name, the id, status, utilisation, governing, five counts.
    counts = dict(zip(page.tables[0][0][-5:], page.tables[0][1][5:10]))
    assert counts == {"OK": "3", "Watch": "0", "High": "0", "FAIL": "0", "Indeterminate": "0"}
    rows = page.tables[1][1:]
    assert [r[3] for r in rows] == ["OK"] * 3
    assert html.count("not graded under ULS tilted</span>") == 3
    assert "Not solved: ULS tilted (" in html and "zero length" in html


# ---------------------------------------------------------------------------
# The report of a frame, as an engineer prints it


def frame_document(bays=2, storeys=4, bay=6.0, storey=3.5):
    """A plane frame in m, kN and MPa: HEA 300 columns (S355, no ec3 block) fixed at their bases, each line a
    member set braced at the floors, IPE 300 beams under 25 kN/m, 10 kN of wind at each floor; the floors are
    held out of the frame's plane. bays = 2, storeys = 4 give 20 members."""
    m = Model("Frame", units("m", "kN", "MPa"), include_shear_deformation=False, render_unity_reports=False,
              include_report_html=True)
    m.steel(1, "S235", "S235", pressure_unit=1e6)
    m.steel(2, "S355", "S355", pressure_unit=1e6)
    m.catalogue_section(1, "HEA 300", material=2)  # no section class: class 1 is assumed from wpl_y
    m.sections.append({**section_record(), "id": 2})
    m.support(1)
    m.support(2, X=FREE, Z=FREE, RY=FREE)
    columns = bays + 1
    node = {}
    for level in range(storeys + 1):
        for line in range(columns):
            node[line, level] = m.node(line * bay, 0.0, level * storey, support=1 if level == 0 else 2)
    for line in range(columns):
        ids = [m.member(node[line, level], node[line, level + 1]) for level in range(storeys)]
        m.member_set(line + 1, ids, buckling_restraints=[
            {"node_id": node[line, level], "restrains_local_y": True, "restrains_local_z": True,
             "restrains_torsion": True} for level in range(1, storeys)])
    beams = [m.member(node[b, level], node[b + 1, level], section=2)
             for level in range(1, storeys + 1) for b in range(bays)]
    for level in range(1, storeys + 1):
        m.force(1, node[0, level], 10.0, (1, 0, 0), "Loads")
    for beam in beams:
        m.line_load(1, beam, 25.0, (0, 0, -1))
    for k, factor in ((1, 1.35), (2, 1.0)):
        m.combination(k, f"ULS {k}", [{"load_case_id": 1, "factor": factor}], limit_state="ULS")
    m.analysis["unity_checks"] = [ec3_check("EC3 B", interaction_method="AnnexB"),
                                  ec3_check("EC3 A", interaction_method="AnnexA")]
    return m.document()


def sum_terms(text):
    """The terms of the sums of a substituted text: "a + b" and "max(a + k·r, ...)", each term's value."""
    body = text.split("  (")[0]
    if body.startswith("max("):
        body = body[4:-1]
    sums = []
    for part in body.split(", "):
        terms = []
        for term in part.split(" + "):
            value = 1.0
            for factor in term.split("\u00b7"):
                value *= float(factor)
            terms.append(value)
        sums.append(terms)
    return sums


def test_the_report_of_a_frame_prints_as_a_document():
    doc = frame_document()
    assert len(doc["model"]["members"]) == 20
    results = run(doc)["results"]
    html = results["report_html"]
    from test_unity_checks import parse
    page = parse(html)

    # Each hand calculation is one block that printing keeps on one page.
    assert ".hand{margin:8px 0;break-inside:avoid;page-break-inside:avoid;}" in html
    blocks = html.count("<div class=\"hand\">")
    assert blocks == html.count("hand calculation:") and blocks >= 2
    # Every member row names its section; the columns' class was assumed, and their rows say so.
    for table in page.tables[1:]:
        for cells in table[1:]:
            entity_label, section = cells[0], cells[1]
            assert section in ("HEA 300 \u00b7 class 1 (assumed)", "IPE 300 \u00b7 class 1"), cells
            assert (int(entity_label.split()[1]) <= 12) == section.startswith("HEA"), cells

    checked_sums = 0
    for check in results["unity_check_results"]:
        for r in check["per_entity"]:
            column = r["entity"]["member_id"] <= 12
            for step in r["trace"]:
                text = step["substituted"]
                if step["label"] in ("Combined N+M (6.2.1)", "Buckling interaction (6.3.3)"):
                    # No term printed below 1e-12 of its sum.
                    for terms in sum_terms(text):
                        total = sum(terms)
                        assert all(abs(t) >= 1e-12 * abs(total) for t in terms), text
                        checked_sums += 1
                if step["label"].startswith(("Axial", "Bending", "Shear")):
                    # Resistances that multiply out, the conversion of the units shown.
                    worked = worked_products(text)
                    assert len(worked) == 1, text
                    assert "; 1 m\u00b2\u00b7MPa = 1000 kN)" in text or "; 1 m\u00b3\u00b7MPa = 1000 kN\u00b7m" in text
                if step["label"].startswith("Bending"):
                    assert ("class 1 assumed: the section gives no section_class" in text) == column, text
            if column:
                assert "Class 1 assumed from wpl_y" in r["message"]
    assert checked_sums > 40
    # Nothing in the hand calculations is round-off printed as a number.
    for line in re.findall(r"<div class=\"calc\">(.*?)</div>", html):
        for number in re.findall(r"[0-9.]+e-([0-9]+)", line):
            assert int(number) < 12, line


@pytest.mark.parametrize("second_piece", ["as the first", "reversed", "rolled 180\u00b0"])
def test_the_moment_factor_of_lateral_torsional_buckling_is_that_of_the_braced_segment(second_piece):
    """A 6 m IPE 300 in two 3 m pieces, braced against twist only at its forks, under an end moment M and a
    little compression: M(x) = M x / 6 over the one segment, linear from 0 (psi = 0), so C1 = 1.667 and
    C_mLT = 0.6 + 0.4 psi = 0.6 (Table B.3) for both pieces, while C_my follows each piece's own diagram
    (0.6 for the first, 0.8 for the second, psi = 0.5). The second piece may run the other way or be rolled
    over: its moments are the same moments of the same segment."""
    m = 50e3
    doc = line_document([3.0, 3.0], [ec3_check(interaction_method="AnnexB")],
                        member_sets=[{"id": 1, "member_ids": [1, 2]}])
    piece = doc["model"]["members"][1]
    if second_piece == "reversed":
        piece["start_node_id"], piece["end_node_id"] = piece["end_node_id"], piece["start_node_id"]
    elif second_piece != "as the first":
        piece["rotation_angle"] = 180
    add(doc, "nodal_moments", {"node": 3, "magnitude": m, "direction": [0, 1, 0], "load_type": "moment"})
    axial_compression(doc, 50e3)
    solved = run(doc)
    for member, cmy in ((1, 0.6), (2, 0.8)):
        r = entity(solved, member)
        assert number_in(row(r, "LTB (6.3.2)")["substituted"], "C1") == pytest.approx(12.5 / 7.5, rel=6e-4)
        assert note_value(r["message"], "CmLT") == pytest.approx(0.6, rel=1e-9), member
        assert note_value(r["message"], "Cmy") == pytest.approx(cmy, rel=1e-9), member
