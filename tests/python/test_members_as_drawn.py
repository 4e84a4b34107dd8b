"""Members drawn as one element between their joints: the analysis divides
them where what they carry needs it, and reports them as drawn.

Truth: the beam-column equation EI v'''' + P v'' = q solved here in closed
form for a pinned and a propped column; Euler's load pi^2 EI / (K L)^2; the
bending frequencies (n pi)^2 sqrt(EI / (m L^4)) of a simply supported beam;
and the same frames drawn with eight elements per member by hand (a
converged model: its own division is far finer than the analysis needs).
"""

import math

import numpy as np
import pytest

from test_eigen_analysis import EULER_CASES, IY_COL, euler_column, simply_supported_beam, RHO, A_BEAM, IZ_BEAM
from test_second_order import E, FREE, Doc, case_set, converged_cleanly, run

# HEB 120 about its weak axis.
I_WEAK, I_STRONG, AREA = 3.18e-6, 8.64e-6, 3.40e-3
L_COL, Q = 4.0, 5.0e3
EI = E * I_WEAK
PCR = {"pinned": math.pi ** 2 * EI / L_COL ** 2, "propped": 20.190729 * EI / L_COL ** 2}


def beam_column_moments(kind, P):
    """Base and mid-height moments of the column (x from the base) under q and the compression P:
    v = A sin kx + B cos kx + C x + D + q x^2 / (2P), with v(0) = 0, v(L) = 0, v''(L) = 0 and v''(0) = 0
    (pinned) or v'(0) = 0 (propped). M = EI v''."""
    k, L = math.sqrt(P / EI), L_COL
    rows = [[0, 1, 0, 1, 0],
            [math.sin(k * L), math.cos(k * L), L, 1, -Q * L * L / (2 * P)],
            [-k * k * math.sin(k * L), -k * k * math.cos(k * L), 0, 0, -Q / P]]
    rows.append([0, -k * k, 0, 0, -Q / P] if kind == "pinned" else [k, 0, 1, 0, 0])
    a = np.array(rows, float)
    A, B, C, D = np.linalg.solve(a[:, :4], a[:, 4])
    curvature = lambda x: -k * k * (A * math.sin(k * x) + B * math.cos(k * x)) + Q / P
    return EI * curvature(0.0), EI * curvature(L / 2)


def column(kind, ratio, method, pieces=1):
    """Along X, bending about its weak (local y) axis in the X-Z plane; the top slides along X only."""
    d = Doc(nonlinear_method=method)
    d.section(1, i_y=I_WEAK, i_z=I_STRONG, j=1.38e-7, area=AREA)
    d.support(1, RY=FREE, RZ=FREE) if kind == "pinned" else d.support(1)
    d.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    ids = d.chain((0, 0, 0), (L_COL, 0, 0), pieces, start_support=1, end_support=2)
    for m in d.members:
        d.line_load(1, m["id"], Q, (0, 0, -1), "B")
    d.force(1, ids[-1], ratio * PCR[kind], (-1, 0, 0), "B")
    return d


def station_moment(record, frac):
    return next(s["forces"]["my"] for s in record["section_forces"] if s["x_frac"] == frac)


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("kind", ["pinned", "propped"])
@pytest.mark.parametrize("ratio", [0.3, 0.6, 0.8])
def test_one_member_column_against_the_beam_column_equation(kind, ratio, method):
    rs = case_set(run(column(kind, ratio, method)), "B")
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    base, middle = beam_column_moments(kind, ratio * PCR[kind])
    (record,) = rs["member_results"].values()
    tolerance = 0.02 if method == "P_DELTA" else 0.03
    assert abs(station_moment(record, 0.5)) == pytest.approx(abs(middle), rel=tolerance)
    if kind == "propped":
        assert abs(record["local_start_forces"]["my"]) == pytest.approx(abs(base), rel=tolerance)
    # The pieces stay inside: two nodes, one member, as drawn.
    assert sorted(rs["displacement_nodes"]) == ["1", "2"]
    assert list(rs["member_results"]) == ["1"]


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("kind,ratio", [("pinned", 1.05), ("propped", 1.1), ("propped", 1.3)])
def test_a_load_past_the_members_own_buckling_load_is_no_answer(kind, ratio, method):
    rs = case_set(run(column(kind, ratio, method)), "B")
    assert not converged_cleanly(rs)
    errors = rs["errors_and_warnings"]["errors"]
    assert errors, rs["solver_diagnostics"]
    unstable = [e for e in errors if e["code"] == "second_order_instability"]
    if unstable:
        assert "Member(s) 1 carry more compression than their own buckling load" in unstable[0]["message"]


def test_euler_columns_drawn_as_one_member():
    for (base, top), k in EULER_CASES:
        doc = euler_column(1, base, top)
        out = run(doc)["results"]["buckling"]
        p_cr = math.pi ** 2 * E * IY_COL / (k * 5.0) ** 2
        alpha = out["modes"][0]["critical_load_factor"]
        assert alpha == pytest.approx(p_cr / 1.0e5, rel=0.01), k
        (lengths,) = out["member_effective_lengths"]
        assert lengths["member_id"] == 1
        assert lengths["about_z"]["effective_length"] == pytest.approx(k * 5.0, rel=0.01)
        assert not [w for w in out["warnings"] if w["code"] == "buckling_unrefined_mesh"]
        # The mode shape is given at the drawn nodes only.
        assert sorted(out["modes"][0]["displacements"]) == ["1", "2"]


@pytest.mark.parametrize("formulation", ["Consistent", "Lumped"])
def test_simply_supported_beam_drawn_as_one_member(formulation):
    modal = run(simply_supported_beam(1, formulation))["results"]["modal"]
    m = RHO * A_BEAM
    exact = [(k * math.pi / 10.0) ** 2 * math.sqrt(E * IZ_BEAM / m) for k in (1, 2, 3)]
    assert [md["angular_frequency"] for md in modal["modes"]] == pytest.approx(exact, rel=0.01)
    assert not [w for w in modal["warnings"] if w["code"] == "modal_unrefined_mesh"]
    for md in modal["modes"]:
        assert sorted(md["displacements"]) == ["1", "2"]
