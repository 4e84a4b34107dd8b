"""Members drawn as one element between their joints: the analysis divides
them where what they carry needs it, and reports them as drawn.

Truth: the beam-column equation EI v'''' + P v'' = q solved here in closed
form for a pinned and a propped column; Euler's load pi^2 EI / (K L)^2; the
bending frequencies (n pi)^2 sqrt(EI / (m L^4)) of a simply supported beam;
and the same frames drawn with eight elements per member by hand (a
converged model: its own division is far finer than the analysis needs).
"""

import math
import re

import numpy as np
import pytest
from scipy.optimize import brentq
from scipy.special import jv

from test_eigen_analysis import (A_BEAM, EULER_CASES, IY_COL, IZ_BEAM, RHO, euler_column, simply_supported_beam,
                                 torsional_column)
from test_second_order import E, case_set, converged_cleanly, second_order_frame
import frame_oracle as fo
from zelk_test_support import (CATALOGUE, E_STEEL, FREE, G_STEEL, SI_UNITS, STEEL_DENSITY, Model, run, status_of,
                               support)

# HEB 120 about its weak axis.
I_WEAK, I_STRONG, AREA = 3.18e-6, 8.64e-6, 3.40e-3
L_COL, Q = 4.0, 5.0e3
EI = E * I_WEAK
PCR = {"pinned": math.pi ** 2 * EI / L_COL ** 2, "propped": 20.190729 * EI / L_COL ** 2}


def beam_column(kind, P):
    """Deflection and moment along the column (x from the base) under q and the compression P:
    v = A sin kx + B cos kx + C x + D + q x^2 / (2P), with v(0) = 0, v(L) = 0, v''(L) = 0 and v''(0) = 0
    (pinned) or v'(0) = 0 (propped). M = EI v''."""
    k, L = math.sqrt(P / EI), L_COL
    rows = [[0, 1, 0, 1, 0],
            [math.sin(k * L), math.cos(k * L), L, 1, -Q * L * L / (2 * P)],
            [-k * k * math.sin(k * L), -k * k * math.cos(k * L), 0, 0, -Q / P]]
    rows.append([0, -k * k, 0, 0, -Q / P] if kind == "pinned" else [k, 0, 1, 0, 0])
    a = np.array(rows, float)
    A, B, C, D = np.linalg.solve(a[:, :4], a[:, 4])
    deflection = lambda x: A * math.sin(k * x) + B * math.cos(k * x) + C * x + D + Q * x * x / (2 * P)
    moment = lambda x: EI * (-k * k * (A * math.sin(k * x) + B * math.cos(k * x)) + Q / P)
    return deflection, moment


def beam_column_moments(kind, P):
    """Base and mid-height moments of the column."""
    moment = beam_column(kind, P)[1]
    return moment(0.0), moment(L_COL / 2)


def column(kind, ratio, method, pieces=1, **options):
    """Along X, bending about its weak (local y) axis in the X-Z plane; the top slides along X only."""
    d = second_order_frame(nonlinear_method=method, **options)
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


# The pinned column at 0.8 Pe under COROTATIONAL: its corotational tangent at the solution is indefinite (a
# twist with bending about the strong axis, where the top may twist and the section's torsion is weak: J =
# 1.38e-7 m^4), while the Jacobian of the corotational forces themselves has no eigenvalue with a negative real
# part; the state is stable and its moments are those of the beam-column equation.
COLUMN_CASES = [(kind, ratio, method) for method in ("P_DELTA", "COROTATIONAL") for kind in ("pinned", "propped")
                for ratio in (0.3, 0.6, 0.8)]


@pytest.mark.parametrize("kind,ratio,method", COLUMN_CASES)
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
@pytest.mark.parametrize("point_load", [None, 0.3])
def test_a_divided_member_is_reported_with_the_stations_it_has_undivided(method, point_load):
    """The column at 0.8 of its critical load takes four pieces or more: its record has the stations, series
    and deflected-shape samples of the same member solved in first order (one element; cut at a point load
    where it carries one), with values of the beam-column solution; its envelopes are those of its ends as
    reported and its stations, like any member's."""
    def record(order):
        d = column("propped", 0.8, method, include_member_deflected_shape=True)
        if point_load is not None:
            d.case(1, "B").setdefault("member_point_loads", []).append(
                {"id": 1, "member": 1, "position": point_load, "direction": [0, 0, -1], "magnitude": 2.0e3})
        doc = d.document()
        doc["analysis"]["options"]["order"] = order
        (rec,) = case_set(run(doc), "B")["member_results"].values()
        return rec

    one, divided = record("Linear"), record("Nonlinear")
    for block in ("section_forces", "internal_force_series", "member_displacements"):
        assert [s["x_frac"] for s in divided[block]] == [s["x_frac"] for s in one[block]], block
    if point_load is None:
        assert [s["x_frac"] for s in divided["internal_force_series"]] == [0.0, 0.25, 0.5, 0.75, 1.0]
        # The envelopes: the ends as reported and the three stations.
        values = [divided["local_start_forces"], divided["local_end_forces"]]
        values += [s["forces"] for s in divided["section_forces"]]
        for k in ("fx", "fz", "my"):
            assert divided["local_maximums"][k] == max(v[k] for v in values), k
            assert divided["local_minimums"][k] == min(v[k] for v in values), k
        deflection, moment = beam_column("propped", 0.8 * PCR["propped"])
        for station in divided["section_forces"]:
            x = station["x_frac"] * L_COL
            assert abs(station["forces"]["my"]) == pytest.approx(abs(moment(x)), rel=0.02, abs=0.02 * abs(moment(0))), x
        for sample in divided["member_displacements"][1:-1]:
            x = sample["x_frac"] * L_COL
            assert abs(sample["displacement"][2]) == pytest.approx(abs(deflection(x)), rel=0.02), x


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("kind,ratio", [("pinned", 1.05), ("propped", 1.1), ("propped", 1.3)])
def test_a_load_past_the_members_own_buckling_load_is_no_answer(kind, ratio, method):
    """Past the column's own buckling load (pi^2 EI / L^2 pinned, 20.19 EI / L^2 propped) the set is never
    converged: it ends with second_order_instability naming the member, with either method."""
    rs = case_set(run(column(kind, ratio, method)), "B")
    assert not rs["solver_diagnostics"]["converged"]
    (unstable,) = [e for e in rs["errors_and_warnings"]["errors"] if e["code"] == "second_order_instability"]
    assert "Member(s) 1 carry more compression than their own buckling load" in unstable["message"]


def test_euler_columns_drawn_as_one_member():
    for (base, top), k in EULER_CASES:
        doc = euler_column(1, base, top)
        out = run(doc)["results"]["buckling"]
        p_cr = math.pi ** 2 * E * IY_COL / (k * 5.0) ** 2
        alpha = out["modes"][0]["critical_load_factor"]
        assert alpha == pytest.approx(p_cr / 1.0e5, rel=0.01), k
        (lengths,) = out["member_effective_lengths"]
        assert lengths["member_id"] == 1
        assert lengths["about_y"]["effective_length"] == pytest.approx(k * 5.0, rel=0.01)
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


def ipe_300_beam(num_modes):
    """A simply supported IPE 300 of 6 m along X drawn as one member, turned so that its strong axis carries the
    vertical (Y) bending, on fork supports (translations and twist held, one end free along X). Its section is
    the catalogue's without shear areas, a beam without shear deformation as the closed form."""
    c = CATALOGUE["IPE 300"]
    m = Model("IPE 300", SI_UNITS)
    m.steel()
    m.section(1, name="IPE 300", area=c["A"], i_y=c["Iy"], i_z=c["Iz"], j=c["It"], i_w=c["Iw"])
    m.member(m.node(0.0, 0.0, 0.0, support=1), m.node(6.0, 0.0, 0.0, support=2), rotation_angle=90)
    m.supports = [support(1, fixed=("X", "Y", "Z", "RX"), free=("RY", "RZ")),
                  support(2, fixed=("Y", "Z", "RX"), free=("X", "RY", "RZ"))]
    m.analysis["modal"] = {"num_modes": num_modes, "mass_formulation": "Consistent"}
    return m.document()


def vertical_bending(mode):
    """A mode in which the ends only turn about Z: the beam bends in the vertical plane."""
    shape = mode["displacements"].values()
    turn = max(abs(d["rz"]) for d in shape)
    rest = max(abs(d[k]) for d in shape for k in ("dx", "dy", "dz", "rx", "ry", "warp"))
    return rest <= 1e-6 * turn


def twist_only(mode):
    """A mode in which the ends only warp: the beam twists between its forks."""
    shape = mode["displacements"].values()
    warp = max(abs(d["warp"]) for d in shape)
    rest = max(abs(d[k]) for d in shape for k in ("dx", "dy", "dz", "rx", "ry", "rz"))
    return rest <= 1e-6 * warp


@pytest.mark.parametrize("num_modes", [40, 10 ** 9])
def test_many_modes_of_a_small_model_drawn_as_one_member(num_modes):
    """The beam drawn as one member has 7 free DOFs: asked for 40 modes (or every mode), it is divided all the
    same, a small model's eigen solve being cheap, and its first three vertical bending modes come within 1 % of
    (n pi)^2 sqrt(EI / (m L^4)) / 2 pi: 28.1, 112.5 and 253.1 Hz, and so do its first three twist modes. Fewer
    modes than asked are told of the model divided, never as all the model as drawn has."""
    c = CATALOGUE["IPE 300"]
    exact = [(n * math.pi) ** 2 * math.sqrt(E * c["Iy"] / (STEEL_DENSITY * c["A"] * 6.0 ** 4)) / (2 * math.pi)
             for n in (1, 2, 3)]
    modal = run(ipe_300_beam(num_modes))["results"]["modal"]
    vertical = [md["natural_frequency"] for md in modal["modes"] if vertical_bending(md)]
    assert vertical[:3] == pytest.approx(exact, rel=0.01)
    # Its twist modes move the nodes as drawn only by warping (phi = sin(n pi x / L) between the forks: the ends
    # warp by n pi / L for a unit twist), scaled on the whole mode as the nodes as drawn barely move:
    # omega^2 = (G J k^2 + E Iw k^4) / (rho Ip), k = n pi / L.
    twist = [md for md in modal["modes"] if twist_only(md)]
    assert len(twist) >= 3
    for n, md in enumerate(twist[:3], start=1):
        k = n * math.pi / 6.0
        assert max(abs(d["warp"]) for d in md["displacements"].values()) == pytest.approx(k, rel=0.01)
        omega2 = (G_STEEL * c["It"] * k ** 2 + E * c["Iw"] * k ** 4) / (STEEL_DENSITY * (c["Iy"] + c["Iz"]))
        assert md["angular_frequency"] == pytest.approx(math.sqrt(omega2), rel=0.01)
    fewer = [w["message"] for w in modal["warnings"] if w["code"] == "eigen_fewer_modes"]
    if num_modes == 40:
        assert len(modal["modes"]) == 40 and not fewer
    else:
        (message,) = fewer
        free = int(re.search(r"as the analysis divided its members \((\d+) free DOFs", message).group(1))
        assert free > 7 and len(modal["modes"]) <= free
        assert "not all the structure has" in message and "all there are" not in message


# --- frames against the same frames drawn with eight elements per member -----------------------

FINE = 8
HELD = {"condition_type": "Fixed"}
# Every node of a plane frame in X-Y is held out of its plane.
PLANE_SUPPORTS = [
    {"id": 9, "X": FREE, "Y": FREE, "Z": HELD, "RX": HELD, "RY": HELD, "RZ": FREE},
    {"id": 1, "X": HELD, "Y": HELD, "Z": HELD, "RX": HELD, "RY": HELD, "RZ": HELD},  # fixed base
    {"id": 2, "X": HELD, "Y": HELD, "Z": HELD, "RX": HELD, "RY": HELD, "RZ": FREE},  # pinned base
    {"id": 3, "X": HELD, "Y": FREE, "Z": HELD, "RX": HELD, "RY": HELD, "RZ": FREE},  # held sideways
]


def plane_frame(pieces, lines, supports, method="P_DELTA", held_inside=True):
    """A frame in the X-Y plane of HEB 120 members bending about their strong axis (local z): each line
    (a, b, kind) is one drawn member, divided into `pieces` by hand when it is Normal. `supports` maps a point
    to a support id; every other node takes support 9 (the nodes inside a line none, unless `held_inside`, as
    the analysis leaves the nodes inside the members it divides). Returns the document and the member ids of
    each line."""
    d = second_order_frame(nonlinear_method=method)
    d.section(1, i_y=I_WEAK, i_z=I_STRONG, j=1.38e-7, area=AREA)
    d.supports = [dict(s) for s in PLANE_SUPPORTS]
    at = {}

    def node(p, inside=False):
        key = tuple(round(float(c), 9) for c in p)
        if key not in at:
            at[key] = d.node(*key, support=supports.get(key, None if inside and not held_inside else 9))
        return at[key]

    members = []
    for a, b, kind in lines:
        n = pieces if kind == "Normal" else 1
        a, b = np.asarray(a, float), np.asarray(b, float)
        ids = [node(a + (b - a) * i / n, 0 < i < n) for i in range(n + 1)]
        members.append([d.member(ids[i], ids[i + 1], kind) for i in range(n)])
    return d, members


def portal(pieces, base, factor=None, method="P_DELTA", beam_load=6.0e4, top_load=2.0e5):
    """A portal 6 m wide and 4 m high, its top held along X at the right corner (braced): `beam_load` per metre
    on the beam and `top_load` on each column top (load case 1), and a combination of it times `factor`."""
    base_support = 1 if base == "fixed" else 2
    d, members = plane_frame(pieces, [((0, 0, 0), (0, 4, 0), "Normal"), ((0, 4, 0), (6, 4, 0), "Normal"),
                                      ((6, 4, 0), (6, 0, 0), "Normal")],
                             {(0, 0, 0): base_support, (6, 0, 0): base_support, (6, 4, 0): 3}, method)
    for m in members[1]:
        d.line_load(1, m, beam_load, (0, -1, 0), "G")
    for top in ((0, 4, 0), (6, 4, 0)):
        d.force(1, next(n["id"] for n in d.nodes if (n["X"], n["Y"], n["Z"]) == top), top_load, (0, -1, 0), "G")
    if factor is not None:
        d.combination(1, "C", [(1, factor)])
    return d, members


def buckling_of(d, modes=1):
    doc = d.document()
    doc["analysis"]["options"]["order"] = "Linear"
    doc["analysis"]["buckling"] = {"num_modes": modes, "reference": {"LoadCase": 1}, "tolerance": 1e-10,
                                   "member_effective_lengths": True}
    return run(doc)["results"]["buckling"]


def moment_at(rs, members, frac):
    """The in-plane moment at `frac` along a drawn member given by its member ids (one, or FINE pieces)."""
    k = min(int(frac * len(members) + 1e-9), len(members) - 1)
    record = rs["member_results"][str(members[k])]
    local = frac * len(members) - k
    # At its ends a section force is the start end force, and the end force with its sign turned.
    if local < 1e-9:
        return record["local_start_forces"]["mz"]
    if local > 1 - 1e-9:
        return -record["local_end_forces"]["mz"]
    return next(s["forces"]["mz"] for s in record["section_forces"] if abs(s["x_frac"] - local) < 1e-9)


# The beam of the heavy portal (60 kN/m on 6 m of HEB 120) sags so far that the fixed-base portal has no
# P-Delta equilibrium at 0.8 alpha_cr: followed by its mid-span deflection, its load factor levels off near
# 0.77 alpha_cr, drawn with eight elements per member or many more (an independent Newton solve of the plane
# frame stalls at a relative residual of 2e-2 there too). The light portal (10 kN/m, 400 kN per column) has
# its limit near 0.94 alpha_cr.
HEAVY, LIGHT = {}, {"beam_load": 1.0e4, "top_load": 4.0e5}
PORTAL_CASES = [("fixed", 0.5, HEAVY), ("pinned", 0.5, HEAVY), ("pinned", 0.8, HEAVY), ("fixed", 0.8, LIGHT)]


@pytest.mark.parametrize("base,share,loads", PORTAL_CASES)
def test_braced_portal_as_the_converged_model(base, share, loads):
    alpha = buckling_of(portal(FINE, base, **loads)[0])["modes"][0]["critical_load_factor"]
    assert buckling_of(portal(1, base, **loads)[0])["modes"][0]["critical_load_factor"] == pytest.approx(alpha,
                                                                                                     rel=0.01)
    (one, one_members), (fine, fine_members) = [
        (run(d)["results"]["loadcombinations"]["C"], m)
        for d, m in (portal(1, base, share * alpha, **loads), portal(FINE, base, share * alpha, **loads))]
    assert converged_cleanly(one) and converged_cleanly(fine)
    for line in range(3):
        stations = [s["x_frac"] for s in one["member_results"][str(one_members[line][0])]["section_forces"]]
        at = [f for f in [0.0] + stations + [1.0] if abs(f * FINE - round(f * FINE)) < 1e-9]
        assert len(at) >= 3
        truth = [moment_at(fine, fine_members[line], f) for f in at]
        scale = max(abs(t) for t in truth)
        for f, t in zip(at, truth):
            assert moment_at(one, one_members[line], f) == pytest.approx(t, abs=0.03 * scale), (line, f, share)


def braced_frame(pieces):
    """Three storeys of 3.5 m, one bay of 6 m with a diagonal Truss brace in each storey, fixed bases: 300 kN
    on each column top and 40 kN/m on each beam (load case 1)."""
    lines, columns = [], []
    for storey in range(3):
        y0, y1 = 3.5 * storey, 3.5 * (storey + 1)
        for x in (0.0, 6.0):
            columns.append(len(lines))
            lines.append(((x, y0, 0), (x, y1, 0), "Normal"))
        lines.append(((0, y1, 0), (6, y1, 0), "Normal"))
        lines.append(((0, y0, 0), (6, y1, 0), "Truss"))
    d, members = plane_frame(pieces, lines, {(0, 0, 0): 1, (6, 0, 0): 1})
    for line, (a, b, kind) in enumerate(lines):
        if kind == "Normal" and a[1] == b[1]:
            for m in members[line]:
                d.line_load(1, m, 4.0e4, (0, -1, 0), "G")
    for n in d.nodes:
        if n["Y"] > 0 and n["X"] in (0.0, 6.0) and abs(n["Y"] / 3.5 - round(n["Y"] / 3.5)) < 1e-9:
            d.force(1, n["id"], 3.0e5, (0, -1, 0), "G")
    return d, members, columns


def test_braced_frame_buckling_and_effective_lengths_as_the_converged_model():
    (one_doc, one_members, columns), (fine_doc, fine_members, _) = braced_frame(1), braced_frame(FINE)
    # The columns form one member set: members in no set get no effective length.
    for d, members in ((one_doc, one_members), (fine_doc, fine_members)):
        d.member_set(1, [m for line in columns for m in members[line]])
    one, fine = buckling_of(one_doc), buckling_of(fine_doc)
    assert one["modes"][0]["critical_load_factor"] == pytest.approx(fine["modes"][0]["critical_load_factor"],
                                                                    rel=0.01)
    lengths = lambda out: {r["member_id"]: r for r in out["member_effective_lengths"]}
    one_lengths, fine_lengths = lengths(one), lengths(fine)
    for line in columns:
        a, b = one_lengths[one_members[line][0]], fine_lengths[fine_members[line][0]]
        axis = "about_z" if "about_z" in b else "about_y"
        assert a[axis]["effective_length"] == pytest.approx(b[axis]["effective_length"], rel=0.01)
    # The braces cannot bend: never named, never divided.
    assert not [w for w in one["warnings"] if w["code"] == "buckling_unrefined_mesh"]


def sway_frame(pieces):
    """Four storeys of 3.5 m and three bays of 6 m, fixed bases, unbraced: 30 kN/m on each beam and 200 kN on
    each column top (load case 1). Its members move mostly with their ends in the lower modes."""
    lines = []
    for storey in range(4):
        y0, y1 = 3.5 * storey, 3.5 * (storey + 1)
        lines += [((6.0 * bay, y0, 0), (6.0 * bay, y1, 0), "Normal") for bay in range(4)]
        lines += [((6.0 * bay, y1, 0), (6.0 * (bay + 1), y1, 0), "Normal") for bay in range(3)]
    d, members = plane_frame(pieces, lines, {(6.0 * bay, 0, 0): 1 for bay in range(4)}, held_inside=False)
    for line, (a, b, kind) in enumerate(lines):
        if a[1] == b[1]:
            for m in members[line]:
                d.line_load(1, m, 3.0e4, (0, -1, 0), "G")
    for n in d.nodes:
        if n["Y"] > 0 and abs(n["X"] / 6.0 - round(n["X"] / 6.0)) < 1e-9 and abs(n["Y"] / 3.5 - round(n["Y"] / 3.5)) < 1e-9:
            d.force(1, n["id"], 2.0e5, (0, -1, 0), "G")
    return d


@pytest.mark.parametrize("formulation", ["Consistent", "Lumped"])
def test_frame_modes_and_critical_loads_as_the_converged_model(formulation):
    """Whether the analysis divides members or finds the modes need none, frequencies and critical load
    factors stay within 1 % of the frame drawn with eight elements per member."""
    def modal_of(d):
        doc = d.document()
        doc["analysis"]["options"]["order"] = "Linear"
        doc["analysis"]["modal"] = {"num_modes": 10, "mass_formulation": formulation, "tolerance": 1e-10}
        return run(doc)["results"]["modal"]

    one, fine = modal_of(sway_frame(1)), modal_of(sway_frame(FINE))
    omegas = lambda out: [m["angular_frequency"] for m in out["modes"]]
    assert omegas(one) == pytest.approx(omegas(fine), rel=0.01)
    assert not [w for w in one["warnings"] if w["code"] == "modal_unrefined_mesh"]
    drawn = {str(n["id"]) for n in sway_frame(1).nodes}
    assert set(one["modes"][-1]["displacements"]) == drawn
    if formulation == "Consistent":
        alphas = lambda out: [m["critical_load_factor"] for m in out["modes"]]
        assert alphas(buckling_of(sway_frame(1), 6)) == pytest.approx(alphas(buckling_of(sway_frame(FINE), 6)),
                                                                      rel=0.01)


def braced_frame_modes(pinned_beams):
    """Three storeys of 3.5 m, one bay of 6 m in the X-Y plane, free out of it: HEA 200 columns fixed at their
    bases, IPE 300 beams (hinged at both ends about both axes, or joined rigidly), a Truss diagonal in each storey
    and 2 t on each joint. The ten lowest angular frequencies, consistent mass, drawn one member per line; and
    the same of an independent model (frame_oracle) with sixteen elements to each column and beam."""
    sections = {1: (5.383e-3, 3.692e-5, 1.336e-5, 2.098e-7), 2: (5.381e-3, 8.356e-5, 6.038e-6, 2.012e-7),
                3: (2.0e-3, 1.0e-6, 1.0e-6, 1.0e-6)}
    lines = []
    for storey in range(3):
        y0, y1 = 3.5 * storey, 3.5 * (storey + 1)
        lines += [((x, y0, 0.0), (x, y1, 0.0), "Normal", 1) for x in (0.0, 6.0)]
        lines += [((0.0, y1, 0.0), (6.0, y1, 0.0), "Normal", 2), ((0.0, y0, 0.0), (6.0, y1, 0.0), "Truss", 3)]
    hinged = lambda section: pinned_beams and section == 2

    d = second_order_frame(order="Linear")
    for sid, (a, iy, iz, j) in sections.items():
        d.section(sid, area=a, i_y=iy, i_z=iz, j=j)
    d.supports = [dict(PLANE_SUPPORTS[1])]
    d.hinges = [{"id": 1, "hinge_type": "Hinge", "rotational_release_my": 0.0, "rotational_release_mz": 0.0}]
    at = {}
    for a, b, kind, sid in lines:
        for p in (a, b):
            if p not in at:
                at[p] = d.node(*p, support=1 if p[1] == 0.0 else None)
                if p[1] > 0.0:
                    d.mass(at[p], 2000.0)
        ends = {"start_hinge": 1, "end_hinge": 1} if hinged(sid) else {}
        d.member(at[a], at[b], kind, section=sid, **ends)
    doc = d.document()
    doc["analysis"]["modal"] = {"num_modes": 10, "mass_formulation": "Consistent", "tolerance": 1e-10}
    modal = run(doc)["results"]["modal"]

    nodes, members, index = {}, [], {}
    def node(p):
        key = tuple(round(float(c), 9) for c in p)
        if key not in index:
            index[key] = len(index) + 1
            nodes[index[key]] = key
        return index[key]
    for a, b, kind, sid in lines:
        n = 16 if kind == "Normal" else 1
        a, b = np.asarray(a), np.asarray(b)
        ids = [node(a + (b - a) * i / n) for i in range(n + 1)]
        for i in range(n):
            released = tuple(([4, 5] if i == 0 else []) + ([10, 11] if i == n - 1 else [])) if hinged(sid) else ()
            members.append(fo.Member(ids[i], ids[i + 1], E, G_STEEL, *sections[sid], truss=kind == "Truss",
                                     released=released, rho=STEEL_DENSITY))
    fixed = {i: [True] * 6 for p, i in index.items() if p[1] == 0.0}
    masses = {at_id: 2000.0 for p, at_id in ((p, index[p]) for p in at) if p[1] > 0.0}
    return modal, fo.frequencies(fo.Frame(nodes, members, fixed), masses, count=10)


@pytest.mark.parametrize("pinned_beams", [True, False])
def test_braced_frame_modes_as_an_independent_fine_model(pinned_beams):
    """A Truss diagonal's mass moves with its ends, across it too, and a hinged beam's end mass with the beam's
    own end: neither turns with the joint it meets. Were they carried by the joints' turns, which a pinned beam
    leaves to the columns alone, those turns would vibrate under a mass no stiffness of the member holds: modes
    of the joints that no structure has, with every later mode renumbered. The ten lowest modes match the fine
    model within 0.5 %."""
    modal, truth = braced_frame_modes(pinned_beams)
    assert modal["warnings"] == []
    assert [m["angular_frequency"] for m in modal["modes"]] == pytest.approx(list(truth), rel=0.005)


# --- a column whose axial force changes along it ----------------------------------------------------

# A cantilever of 6 m along Y under its own weight q = rho A g: it buckles at q L^3 = 9/4 j^2 EI, j the first
# root of the Bessel function J_(-1/3) (Greenhill: 7.837 EI).
W_LENGTH, W_AREA, W_I, GRAVITY = 6.0, 1.0e-2, 8.0e-5, 9.81
W_EI, W_Q = E * W_I, STEEL_DENSITY * W_AREA * GRAVITY


def greenhill_factor():
    j = brentq(lambda x: jv(-1.0 / 3.0, x), 1.0, 2.5)
    return 9.0 / 4.0 * j * j


def weighted_column(pieces, top=0.0, lateral=0.0, factor=None):
    """The cantilever drawn as `pieces` members, fixed at its base, in the X-Y plane; load case 1 its own weight
    and `top` down at its top, load case 2 `lateral` along X there; with `factor` the combination C of both,
    case 1 times `factor`, solved in P-Delta."""
    d = second_order_frame(nonlinear_method="P_DELTA", enable_self_weight=True, self_weight_load_case_id=1,
                           order="Linear" if factor is None else "Nonlinear")
    d.section(1, area=W_AREA, i_y=W_I, i_z=W_I, j=1e-5)
    d.support(1)
    d.support(2, X=FREE, Y=FREE, RZ=FREE)
    ids = d.chain((0, 0, 0), (0, W_LENGTH, 0), pieces, start_support=1, end_support=2)
    for n in ids[1:-1]:
        next(node for node in d.nodes if node["id"] == n)["nodal_support"] = 2
    d.case(1, "W")
    if top:
        d.force(1, ids[-1], top, (0, -1, 0), "W")
    if lateral:
        d.force(2, ids[-1], lateral, (1, 0, 0), "H")
    if factor is not None:
        d.options["solve_loadcases"] = False
        d.combination(1, "C", [(1, factor), (2, 1.0)])
    return d, ids[-1]


def column_oracle(factor, top, lateral, elements=64):
    """The same column by an independent solver: cubic elements with the geometric stiffness of the axial force
    N(x) = -factor (q (L - x) + top) integrated along each (its own weight a load along the axis), the top
    loaded by `lateral` across; the lowest critical factor of the axial forces and the top's sway."""
    h = W_LENGTH / elements
    n = 2 * (elements + 1)
    k, g = np.zeros((n, n)), np.zeros((n, n))
    ke = W_EI / h ** 3 * np.array([[12, 6 * h, -12, 6 * h], [6 * h, 4 * h * h, -6 * h, 2 * h * h],
                                   [-12, -6 * h, 12, -6 * h], [6 * h, 2 * h * h, -6 * h, 4 * h * h]])
    points, weights = np.polynomial.legendre.leggauss(3)
    for e in range(elements):
        at = slice(2 * e, 2 * e + 4)
        k[at, at] += ke
        for xi, w in zip(points, weights):
            s = (xi + 1) / 2
            slope = np.array([(6 * s * s - 6 * s) / h, 1 - 4 * s + 3 * s * s, (6 * s - 6 * s * s) / h,
                              3 * s * s - 2 * s])
            compression = W_Q * (W_LENGTH - (e + s) * h) + top
            g[at, at] += w * h / 2 * compression * np.outer(slope, slope)
    free = np.arange(2, n)
    kf, gf = k[np.ix_(free, free)], g[np.ix_(free, free)]
    critical = min(v.real for v in np.linalg.eigvals(np.linalg.solve(gf, kf)) if v.real > 0)
    f = np.zeros(n - 2)
    f[-2] = lateral
    sway = np.linalg.solve(kf - factor * gf, f)[-2] if factor else 0.0
    return critical, sway


@pytest.mark.parametrize("pieces", [1, 2, 5])
def test_a_column_under_its_own_weight_buckles_at_the_closed_form(pieces):
    """Each piece takes its axial force as it changes along it (its mean and the change its own weight makes):
    drawn as one member, two or five, within 1 % of Greenhill's q L^3 = 7.837 EI (it was 7.04 EI, 10 % low, as
    one member or two, each piece at its mean force)."""
    d, _ = weighted_column(pieces)
    doc = d.document()
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCase": 1}, "tolerance": 1e-10}
    out = run(doc)["results"]["buckling"]
    critical = greenhill_factor() * W_EI / (W_Q * W_LENGTH ** 3)
    assert critical == pytest.approx(column_oracle(0.0, 0.0, 0.0)[0], rel=1e-3)
    assert out["modes"][0]["critical_load_factor"] == pytest.approx(critical, rel=0.01)


@pytest.mark.parametrize("share", [0.5, 0.85])
def test_a_column_under_its_own_weight_and_a_top_load_in_second_order(share):
    """Its own weight and a top load as large as a third of the weight: the critical factor (buckling, drawn as
    one member; it was 2 % low) and the top's sway at 0.5 and 0.85 of it in P-Delta, against the independent
    solver, within 1 %."""
    top = W_Q * W_LENGTH / 3.0
    d, _ = weighted_column(1, top=top)
    doc = d.document()
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCase": 1}, "tolerance": 1e-10}
    alpha = run(doc)["results"]["buckling"]["modes"][0]["critical_load_factor"]
    critical, _ = column_oracle(0.0, top, 0.0)
    assert alpha == pytest.approx(critical, rel=0.01)
    lateral = 1e3
    _, sway = column_oracle(share * critical, top, lateral)
    d, tip = weighted_column(1, top=top, lateral=lateral, factor=share * critical)
    rs = run(d)["results"]["loadcombinations"]["C"]
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    assert rs["displacement_nodes"][str(tip)]["dx"] == pytest.approx(sway, rel=0.01)


# --- a load above the frame's limit load -----------------------------------------------------------

def portal_limit_factor(pieces=8, step=-0.1):
    """The largest combination factor the heavy fixed-base braced portal carries in P-Delta, found here
    independently: the plane frame in `pieces` beam elements per member (the columns, along Y, bend about
    their local y axis, i_y; the beam, along X, about its local z axis, i_z), internal forces
    f(u) = K u + sum N(u) G u with N = EA/L times the elongation along the element, followed past its limit
    point by controlling the mid-span deflection of the beam (Newton on the bordered system)."""
    xy = {}
    elements = []
    for a, b in (((0, 0), (0, 4)), ((0, 4), (6, 4)), ((6, 4), (6, 0))):
        a, b = np.asarray(a, float), np.asarray(b, float)
        ids = [xy.setdefault(tuple(np.round(a + (b - a) * i / pieces, 9)), len(xy)) for i in range(pieces + 1)]
        elements += list(zip(ids[:-1], ids[1:]))
    points = {v: np.array(k) for k, v in xy.items()}
    n = 3 * len(xy)
    EA = E * AREA
    mats = []
    for i, j in elements:
        d = points[j] - points[i]
        L = float(np.hypot(*d))
        c, s = d / L
        EI = E * (I_WEAK if abs(s) > 0.5 else I_STRONG)
        T = np.zeros((6, 6))
        for k in (0, 3):
            T[k:k + 2, k:k + 2] = [[c, s], [-s, c]]
            T[k + 2, k + 2] = 1.0
        k_local = np.zeros((6, 6))
        k_local[np.ix_([0, 3], [0, 3])] = EA / L * np.array([[1, -1], [-1, 1]])
        bend = EI / L ** 3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                                       [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
        g = np.array([[36, 3 * L, -36, 3 * L], [3 * L, 4 * L * L, -3 * L, -L * L],
                      [-36, -3 * L, 36, -3 * L], [3 * L, -L * L, -3 * L, 4 * L * L]]) / (30 * L)
        k_local[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = bend
        g_local = np.zeros((6, 6))
        g_local[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = g
        a_row = EA / L * np.array([-1, 0, 0, 1, 0, 0.0])
        dofs = [3 * i, 3 * i + 1, 3 * i + 2, 3 * j, 3 * j + 1, 3 * j + 2]
        mats.append((dofs, T.T @ k_local @ T, T.T @ g_local @ T, a_row @ T, L, c, s))
    # The load of the combination at factor 1: 60 kN/m on the beam (equivalent nodal forces), 200 kN per top.
    F = np.zeros(n)
    for dofs, _, _, _, L, c, s in mats:
        if abs(s) < 1e-12:
            F[[dofs[1], dofs[4]]] -= 6.0e4 * L / 2
            F[[dofs[2], dofs[5]]] += [-6.0e4 * L * L / 12, 6.0e4 * L * L / 12]
    for top in ((0, 4), (6, 4)):
        F[3 * xy[top] + 1] -= 2.0e5
    held = [3 * xy[(0, 0)] + k for k in range(3)] + [3 * xy[(6, 0)] + k for k in range(3)] + [3 * xy[(6, 4)]]
    free = np.setdiff1d(np.arange(n), held)

    def forces_and_jacobian(u):
        f, J = np.zeros(n), np.zeros((n, n))
        for dofs, k, g, a_row, *_ in mats:
            ue = u[dofs]
            N = a_row @ ue
            f[dofs] += k @ ue + N * (g @ ue)
            J[np.ix_(dofs, dofs)] += k + N * g + np.outer(g @ ue, a_row)
        return f[free], J[np.ix_(free, free)]

    control = list(free).index(3 * xy[(3, 4)] + 1)
    size = len(free)

    def equilibrium(u, lam, target):
        for _ in range(30):
            f, J = forces_and_jacobian(u)
            r = np.append(f - lam * F[free], u[free][control] - target)
            if np.linalg.norm(r[:-1]) < 1e-9 * np.linalg.norm(F) and abs(r[-1]) < 1e-12:
                return u, lam
            A = np.zeros((size + 1, size + 1))
            A[:-1, :-1], A[:-1, -1], A[-1, control] = J, -F[free], 1.0
            step = np.linalg.solve(A, -r)
            u = u.copy()
            u[free] += step[:-1]
            lam += step[-1]
        raise AssertionError("the path was lost")

    # Steps of 10 cm, each predicted along the last one; the top of the path is the vertex of the parabola
    # through the three points around the largest factor (the path is smooth there).
    path = [(0.0, np.zeros(n), 0.0)]
    for i in range(1, 200):
        u, lam = path[-1][1:]
        if len(path) > 1:
            u, lam = 2 * u - path[-2][1], 2 * lam - path[-2][2]
        u, lam = equilibrium(u, lam, i * step)
        path.append((i * step, u, lam))
        if lam < path[-2][2]:
            (x0, _, y0), (x1, _, y1), (x2, _, y2) = path[-3:]
            a, b, _ = np.polyfit([x0, x1, x2], [y0, y1, y2], 2)
            return float(np.polyval([a, b, _], -b / (2 * a)))
    raise AssertionError("no limit point within the deflections followed")


def test_a_load_above_the_limit_load_is_no_answer():
    """The heavy fixed-base portal's beam sags until the frame's load factor levels off below 0.8 alpha_cr (an
    independent P-Delta solve followed past its limit point): below that limit the set converges; above it, at
    0.8 and 1.1 alpha_cr, it ends with second_order_instability saying no equilibrium was found, never
    converged, with no residual-floor warning nor a mechanism, and the unity checks leave it ungraded."""
    limit = portal_limit_factor()
    alpha = buckling_of(portal(FINE, "fixed")[0])["modes"][0]["critical_load_factor"]
    assert limit < 0.8 * alpha
    check = {"id": "M", "name": "Bending", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
             "spec": {"Generic": {"variables": [{"name": "M", "source": {"Quantity": {"MemberForce": {"component": "Mz"}}}}],
                                  "demand": "M", "capacity": "1.0e9"}}}
    for factor in (0.97 * limit, 0.8 * alpha, 1.1 * alpha):
        doc = portal(1, "fixed", factor)[0].document()
        doc["analysis"]["load_combinations"][0]["limit_state"] = "ULS"
        doc["analysis"]["unity_checks"] = [check]
        out = run(doc)["results"]
        rs = out["loadcombinations"]["C"]
        (verdict,) = out["unity_check_results"]
        if factor < limit:
            assert converged_cleanly(rs), rs["errors_and_warnings"]
            # The moment stays within a few times the beam's simply supported f q L^2 / 8 (270 kN m at f = 1),
            # a utilisation far below the first threshold of the 1e9 N m capacity: Green.
            assert 0.0 < verdict["max_utilization"] < 10 * factor * 6.0e4 * 6.0**2 / 8 / 1.0e9
            assert verdict["status"] == status_of(verdict["max_utilization"]) == "Green"
            continue
        assert not rs["solver_diagnostics"]["converged"]
        (error,) = rs["errors_and_warnings"]["errors"]
        assert error["code"] == "second_order_instability"
        assert error["message"].startswith("Second-order analysis: no equilibrium was found under this load")
        assert not rs["errors_and_warnings"]["warnings"]
        assert verdict["status"] == "Indeterminate" and verdict["unsolved_combination_ids"] == [1]
        assert verdict["per_entity"] == [] and verdict["max_utilization"] == 0.0


# --- a tension member past the most pieces a member takes --------------------------------------------------

@pytest.mark.parametrize("wave", [30.0, 120.0])
def test_a_tension_member_the_piece_cap_leaves_coarse_is_named(wave):
    """A pinned beam drawn as one member under a uniform load across and a tension T = (wave / L)^2 EI: its
    mid-span moment is q / k^2 (1 - 1 / cosh(k L / 2)). At k L = 30 the 24 pieces it takes give it within 1 %;
    at k L = 120 it would need 93 pieces and gets the most a member takes, 32, with the warning
    second_order_unrefined_mesh naming it and its k L."""
    L, q = 6.0, 1.0e4
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.section(1, i_y=I_WEAK, i_z=I_STRONG, j=1.38e-7, area=10.0)
    d.support(1, RY=FREE, RZ=FREE)
    d.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    ids = d.chain((0, 0, 0), (L, 0, 0), 1, start_support=1, end_support=2)
    d.line_load(1, 1, q, (0, 0, -1), "T")
    d.force(1, ids[-1], (wave / L) ** 2 * EI, (1, 0, 0), "T")
    rs = case_set(run(d), "T")
    assert rs["solver_diagnostics"]["converged"] and not rs["errors_and_warnings"]["errors"]
    warnings = [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "second_order_unrefined_mesh"]
    k = wave / L
    exact = q / k ** 2 * (1 - 1 / math.cosh(k * L / 2))
    if wave < 41.6:
        assert not warnings
        (record,) = rs["member_results"].values()
        assert abs(station_moment(record, 0.5)) == pytest.approx(exact, rel=0.01)
        return
    (warning,) = warnings
    assert warning["message"].startswith("1 member(s) (1) carry an axial force that asks for more than the 32 pieces")
    assert f"k L = {wave:.1f} on member 1" in warning["message"]


# --- non-uniform torsion of a member drawn as one ---------------------------------------------------------

IPE = CATALOGUE["IPE 300"]
GJ_IPE, EIW_IPE = G_STEEL * IPE["It"], E_STEEL * IPE["Iw"]
LAMBDA_IPE = math.sqrt(GJ_IPE / EIW_IPE)
TORQUE = 1.0e3
HELD_WITH_WARPING = {**{axis: HELD for axis in ("X", "Y", "Z", "RX", "RY", "RZ")}, "warping_condition": HELD}


def twist_and_bimoment(tau, c):
    """G J phi'' - E Iw phi'''' = 0 on a member held in twist and warping at x = 0, with phi' = 0 at x = 2 c
    (c = L: the warping free at the tip instead, B(L) = 0), carrying the torque tau; B = -E Iw phi''."""
    lam = LAMBDA_IPE
    phi = lambda x: tau / (GJ_IPE * lam) * (lam * x - (math.sinh(lam * c) - math.sinh(lam * (c - x))) / math.cosh(lam * c))
    bimoment = lambda x: tau / lam * math.sinh(lam * (x - c)) / math.cosh(lam * c)
    return phi, bimoment


def ipe_member(length, end_support=None):
    d = Model()
    d.steel()
    d.catalogue_section(1, "IPE 300")
    d.supports.append({"id": 1, **HELD_WITH_WARPING})
    if end_support is not None:
        d.supports.append({"id": 2, **end_support})
    d.chain((0, 0, 0), (length, 0, 0), 1, start_support=1, end_support=None if end_support is None else 2)
    return d


def stations_and_ends(record):
    """(x / L, forces) at the start, the stations and the end of a member record, in its axes."""
    out = [(0.0, record["local_start_forces"])] + [(s["x_frac"], s["forces"]) for s in record["section_forces"]]
    return out + [(1.0, {k: -v for k, v in record["local_end_forces"].items()})]


@pytest.mark.parametrize("lambda_l", [0.1, 1.0, LAMBDA_IPE * 3.0, 10.0])
def test_warping_torsion_of_a_cantilever_drawn_as_one_member(lambda_l):
    """An IPE 300 cantilever with its warping held at the clamp and a torque at the tip, drawn as one member
    (the 3 m one at lambda L = 2.36 among them): its tip twist T / (G J lambda) (lambda L - tanh lambda L), its
    bimoment T tanh(lambda L) / lambda at the clamp, and the bimoment at its stations, where it is that of
    the torsion equation (not a straight line between its ends, nor zero)."""
    length = lambda_l / LAMBDA_IPE
    d = ipe_member(length)
    d.moment(1, 2, TORQUE, (1, 0, 0), "T")
    rs = case_set(run(d), "T")
    phi, bimoment = twist_and_bimoment(TORQUE, length)
    assert rs["displacement_nodes"]["2"]["rx"] == pytest.approx(phi(length), rel=1e-6)
    (record,) = rs["member_results"].values()
    assert record["local_start_forces"]["bw"] == pytest.approx(-TORQUE * math.tanh(lambda_l) / LAMBDA_IPE, rel=1e-6)
    scale = TORQUE * math.tanh(lambda_l) / LAMBDA_IPE
    for x, forces in stations_and_ends(record):
        assert forces["bw"] == pytest.approx(bimoment(x * length), abs=1e-6 * scale), x
        assert forces["mx"] == pytest.approx(-TORQUE), x
    assert record["local_minimums"]["bw"] == pytest.approx(bimoment(0.0), rel=1e-6)


def test_warping_torsion_between_clamps_under_a_torque_at_mid_span():
    """The 3 m IPE 300 held in twist and warping at both ends, a torque at mid-span on the member drawn as
    one: each half is the member held in twist and warping at both ends on L / 2 under T / 2, and the bimoment
    along it (symmetric) is that of the torsion equation at the ends and the stations."""
    length = 3.0
    d = ipe_member(length, end_support=HELD_WITH_WARPING)
    d.point_moment(1, 1, 0.5, TORQUE, (1, 0, 0), "T")
    rs = case_set(run(d), "T")
    _, bimoment = twist_and_bimoment(TORQUE / 2, length / 4)
    (record,) = rs["member_results"].values()
    scale = TORQUE / LAMBDA_IPE
    for x, forces in stations_and_ends(record):
        assert forces["bw"] == pytest.approx(bimoment(min(x, 1 - x) * length), abs=1e-6 * scale), x
    assert record["local_start_forces"]["mx"] == pytest.approx(-TORQUE / 2)


@pytest.mark.parametrize("pieces", [1, 2, 8])
@pytest.mark.parametrize("warping_share", [1.0, 5.0])
def test_torsional_buckling_of_a_warping_section_as_drawn(pieces, warping_share):
    """A column on fork supports (twist held at its ends, warping free) whose section warps buckles in torsion
    at P_T = (G J + pi^2 E Iw / L^2) / r0^2, here with pi^2 E Iw / L^2 = 1 and 5 times G J: drawn as one, two
    or eight members, from above (the Wagner term follows the shapes of the exact torsion element) and within
    the 0.6 % the division promises. Drawn as one member its nodes as drawn do not move at all: the mode is
    labelled by the twist of the pieces the analysis cut, never as a sway of round-off."""
    doc, _ = torsional_column(pieces)
    section = doc["model"]["sections"][0]
    length, j = 5.0, section["j"]
    section["i_w"] = warping_share * G_STEEL * j * length ** 2 / (math.pi ** 2 * E_STEEL)
    exact = (G_STEEL * j + math.pi ** 2 * E_STEEL * section["i_w"] / length ** 2) / section["wagner_coeff"]
    mode = run(doc)["results"]["buckling"]["modes"][0]
    ratio = mode["critical_load_factor"] * 1.0e4 / exact
    assert 1.0 - 1e-9 < ratio < 1.006
    assert mode["classification"]["label"] == "torsional"


def tower(pieces):
    """Fourteen storeys of 3.5 m on a grid of 4 x 4 bays of 5 m in the X-Z plane, fixed bases: columns that
    bend alike about both axes (drawn `pieces` members to a storey), stiff beams one member each, and 400 kN
    down on every joint above the base (load case 1). Its sway modes both ways and in twist lie close together,
    and its columns, bent in double curvature, buckle on their own not far above them."""
    d = second_order_frame(order="Linear")
    d.section(1, area=1.2e-2, i_y=1.0e-4, i_z=1.0e-4, j=1.5e-4)
    d.section(2, area=8.0e-3, i_y=2.0e-3, i_z=2.0e-3, j=1.0e-6)
    d.supports = [support(1, fixed=("X", "Y", "Z", "RX", "RY", "RZ"))]
    at = {}

    def node(p):
        if p not in at:
            at[p] = d.node(*p, support=1 if p[1] == 0.0 else None)
        return at[p]

    grid = [(5.0 * i, 5.0 * k) for i in range(5) for k in range(5)]
    for storey in range(14):
        y0, y1 = 3.5 * storey, 3.5 * (storey + 1)
        for x, z in grid:
            ids = [node((x, y0 + 3.5 * i / pieces, z)) for i in range(pieces + 1)]
            for a, b in zip(ids, ids[1:]):
                d.member(a, b, section=1)
        for i in range(5):
            for k in range(4):
                d.member(node((5.0 * i, y1, 5.0 * k)), node((5.0 * i, y1, 5.0 * (k + 1))), section=2)
                d.member(node((5.0 * k, y1, 5.0 * i)), node((5.0 * (k + 1), y1, 5.0 * i)), section=2)
        for x, z in grid:
            d.force(1, node((x, y1, z)), 4.0e5, (0, -1, 0), "G")
    return d


def test_tower_buckling_as_the_converged_model():
    """A building large enough for the iterative eigen solver (over 2,000 free DOFs) with a clustered spectrum:
    drawn one member per column, its modes serve only the division of its columns, and it is solved only to
    the coarse tolerance that needs; drawn four members per column, nothing is divided and it is solved to the
    end. Both give the six critical load factors of the converged model."""
    alphas = lambda out: [m["critical_load_factor"] for m in out["modes"]]
    drawn, fine = buckling_of(tower(1), 6), buckling_of(tower(4), 6)
    assert not drawn["warnings"] and not fine["warnings"]
    assert alphas(fine)[-1] < 1.5 * alphas(fine)[0]
    assert alphas(drawn) == pytest.approx(alphas(fine), rel=3e-3)
