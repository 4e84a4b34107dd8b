"""What stands in a slab is part of its mesh; plate results in the surface's
axes; the returned document as it was sent.

Truth comes from the series of the simply supported Kirchhoff plate (its
Green's function and its uniform-load solution, summed here), from the
beam a strip of slab and a beam along it make together (Poisson's ratio 0,
so the strip bends as a beam), from the cantilevers a slab on a wall along
its middle makes, and from statics.
"""


import json

import numpy as np
import pytest

import zelk_calculations as zc
from test_plates import document
from zelk_test_support import FIXED, FREE, run, warned

E_MOD = 30e9
HELD = {"id": 1, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FREE, "RY": FREE, "RZ": FREE}
# Held in Z only (a point support under a slab).
PROP = {"id": 2, "X": FREE, "Y": FREE, "Z": FIXED, "RX": FREE, "RY": FREE, "RZ": FREE}
CLAMPED = {"id": 3, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FIXED, "RY": FIXED, "RZ": FIXED}


def material(nu):
    return {"id": 1, "name": "C", "e_mod": E_MOD, "g_mod": E_MOD / (2 * (1 + nu)), "density": 0,
            "yield_stress": 1}


def add_node(doc, x, y, z=0.0, support=None):
    nodes = doc["model"]["nodes"]
    node = {"id": len(nodes) + 1, "X": float(x), "Y": float(y), "Z": float(z)}
    if support:
        node["nodal_support"] = support
    nodes.append(node)
    return node["id"]


def pressure(doc, magnitude, surface=1):
    doc["analysis"]["load_cases"].append({"id": 1, "name": "q", "plate_pressures": [
        {"id": 1, "target": {"kind": "Surface", "surface_id": surface}, "magnitude": magnitude,
         "direction": [0, 0, -1]}]})


def node_at(out, x, y, z=0.0):
    found = [n["id"] for n in out["model"]["nodes"]
             if abs(n["X"] - x) < 1e-9 and abs(n["Y"] - y) < 1e-9 and abs(n["Z"] - z) < 1e-9]
    assert len(found) == 1, (x, y, z, found)
    return str(found[0])


def nearest_centroid(rs, x, y, z=0.0):
    """The plate result whose centroid lies nearest to (x, y, z): how a caller finds the slab there, whose
    mesh it never sees."""
    return min(rs["plate_results"].values(),
               key=lambda r: (r["centroid"]["X"] - x) ** 2 + (r["centroid"]["Y"] - y) ** 2
               + (r["centroid"]["Z"] - z) ** 2)


def reactions_fz(rs):
    return {node: r["nodal_forces"]["fz"] for node, r in rs["reaction_nodes"].items()}


# --- the flat slab on columns ----------------------------------------------------------------------

SLAB = 12.0
COLUMN_AT = (5.3, 6.7)


def flat_slab(mesh):
    """A 12 x 12 m slab, 0.25 m thick, on four corner columns and one at (5.3, 6.7), 3 m tall and clamped
    at their feet, under 10 kPa (in m and kN)."""
    doc = document(force="kN", pressure="kPa")
    m = doc["model"]
    m["materials"].append({"id": 1, "name": "C", "e_mod": 3.3e7, "g_mod": 1.375e7, "density": 0,
                           "yield_stress": 30000})
    m["sections"].append({"id": 1, "name": "400x400", "material": 1, "area": 0.16, "i_y": 2.133e-3,
                          "i_z": 2.133e-3, "j": 3.6e-3})
    m["nodal_supports"].append(CLAMPED)
    tops = []
    for x, y in [(0, 0), (SLAB, 0), (SLAB, SLAB), (0, SLAB), COLUMN_AT]:
        foot = add_node(doc, x, y, 0.0, support=3)
        tops.append(add_node(doc, x, y, 3.0))
        m["members"].append({"id": len(m["members"]) + 1, "start_node_id": foot, "end_node_id": tops[-1],
                             "section": 1, "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
    m["plate_surfaces"] = [{"id": 1, "boundary_node_ids": tops[:4], "material": 1, "thickness": 0.25,
                            "mesh": mesh}]
    pressure(doc, 10.0)
    return doc


SLAB_MESHES = {
    "triangles 1.0": {"target_size": 1.0},
    "triangles 0.5": {"target_size": 0.5},
    "quads 1.0": {"target_size": 1.0, "element_shape": "Quad"},
    "quads 0.5": {"target_size": 0.5, "element_shape": "Quad"},
    "structured 24": {"method": "Structured", "divisions": {"u": 24, "v": 24}},
}


def test_a_column_inside_a_slab_carries_it():
    """The interior column's reaction: the same within 5 % on every mesh, the five adding up to the load.
    (OpenSees' ShellMITC4 on the structured grids of 12 x 12, 24 x 24 and 48 x 48 through that point gives
    828, 843 and 854 kN, this engine 809, 829 and 844 kN.)"""
    interior = {}
    for name, mesh in SLAB_MESHES.items():
        rs = run(flat_slab(mesh))["results"]["loadcases"]["q"]
        fz = reactions_fz(rs)
        assert sum(fz.values()) == pytest.approx(10.0 * SLAB * SLAB, rel=1e-9), name
        interior[name] = fz["9"]
        assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}, name
    finest = interior["structured 24"]
    assert finest > 0.5 * 10.0 * SLAB * SLAB
    for name, value in interior.items():
        assert value == pytest.approx(finest, rel=0.05), (name, interior)


# --- a point support and a nodal load inside a simply supported plate -----------------------------

SIDE, THICK, NU, Q, F = 4.0, 0.1, 0.2, 10e3, 20e3
RIGIDITY = E_MOD * THICK**3 / (12 * (1 - NU**2))
SUPPORT_AT, LOAD_AT = (1.3, 2.2), (2.9, 1.1)
TERMS = np.arange(1, 401)


def green(x, y, xi, eta):
    """Deflection at (x, y) of the simply supported square plate under a unit force at (xi, eta)."""
    sx = np.sin(TERMS * np.pi * x / SIDE) * np.sin(TERMS * np.pi * xi / SIDE)
    sy = np.sin(TERMS * np.pi * y / SIDE) * np.sin(TERMS * np.pi * eta / SIDE)
    k = ((TERMS[:, None] / SIDE) ** 2 + (TERMS[None, :] / SIDE) ** 2) ** 2
    return 4 / (np.pi**4 * RIGIDITY * SIDE**2) * np.sum(np.outer(sx, sy) / k)


def uniform_deflection(x, y):
    odd = TERMS[TERMS % 2 == 1]
    s = np.outer(np.sin(odd * np.pi * x / SIDE) / odd, np.sin(odd * np.pi * y / SIDE) / odd)
    k = ((odd[:, None] / SIDE) ** 2 + (odd[None, :] / SIDE) ** 2) ** 2
    return 16 * Q / (np.pi**6 * RIGIDITY) * np.sum(s / k)


@pytest.mark.parametrize("shape", ["Triangle", "Quad"])
def test_a_point_support_and_a_nodal_load_inside_a_plate_act_on_it(shape):
    # The support's reaction R makes the deflection there zero:
    # w_q(P1) + F g(P1, P2) - R g(P1, P1) = 0.
    reaction = (uniform_deflection(*SUPPORT_AT) + F * green(*SUPPORT_AT, *LOAD_AT)) / green(*SUPPORT_AT, *SUPPORT_AT)
    under_load = uniform_deflection(*LOAD_AT) + F * green(*LOAD_AT, *LOAD_AT) - reaction * green(*LOAD_AT, *SUPPORT_AT)

    h = 0.25
    doc = document()
    doc["model"]["materials"].append(material(NU))
    doc["model"]["nodal_supports"] += [HELD, PROP]
    k = int(SIDE / h)
    edge = [(i * h, 0) for i in range(k)] + [(SIDE, i * h) for i in range(k)] + \
        [(SIDE - i * h, SIDE) for i in range(k)] + [(0, SIDE - i * h) for i in range(k)]
    outline = [add_node(doc, x, y, support=1) for x, y in edge]
    support = add_node(doc, *SUPPORT_AT, support=2)
    loaded = add_node(doc, *LOAD_AT)
    doc["model"]["plate_surfaces"] = [{"id": 1, "boundary_node_ids": outline, "material": 1, "thickness": THICK,
                                       "theory": "Kirchhoff", "mesh": {"target_size": h, "element_shape": shape}}]
    pressure(doc, Q)
    doc["analysis"]["load_cases"][0]["nodal_loads"] = [
        {"id": 1, "node": loaded, "magnitude": F, "direction": [0, 0, -1], "load_type": "force"}]
    rs = run(doc)["results"]["loadcases"]["q"]
    fz = reactions_fz(rs)
    assert sum(fz.values()) == pytest.approx(Q * SIDE**2 + F, rel=1e-10)
    assert fz[str(support)] == pytest.approx(reaction, rel=0.01)
    assert -rs["displacement_nodes"][str(loaded)]["dz"] == pytest.approx(under_load, rel=0.01)


# --- a beam and a wall in a slab ---------------------------------------------------------------------

STRIP_L, STRIP_B, STRIP_T, STRIP_Q = 6.0, 1.0, 0.1, 10e3


STRIP_INERTIA = STRIP_T**3 * STRIP_B / 12


def beam_along_strip():
    """A 6 x 1 m strip held along its short edges, Poisson's ratio 0, so that it bends as a beam of
    rigidity E t^3 b / 12, meshed at 0.25 m; a beam along its middle with the same rigidity: together a
    beam of twice it, the beam taking half of every moment. The strip under its pressure in case 1."""
    doc = document()
    m = doc["model"]
    m["materials"].append(material(0.0))
    m["nodal_supports"].append(HELD)
    h = 0.25
    ends = [(0, y) for y in np.arange(STRIP_B, -1e-9, -h)]
    outline = [add_node(doc, 0, 0, support=1), add_node(doc, STRIP_L, 0, support=1)]
    outline += [add_node(doc, STRIP_L, y, support=1) for y in np.arange(h, STRIP_B + 1e-9, h)]
    outline += [add_node(doc, 0, y, support=1) for x, y in ends[:-1]]
    start, end = node_at({"model": m}, 0, 0.5), node_at({"model": m}, STRIP_L, 0.5)
    m["sections"].append({"id": 1, "name": "B", "material": 1, "area": 0.01, "i_y": STRIP_INERTIA,
                          "i_z": STRIP_INERTIA, "j": 1e-6})
    m["members"].append({"id": 1, "start_node_id": int(start), "end_node_id": int(end), "section": 1,
                         "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
    m["plate_surfaces"] = [{"id": 1, "boundary_node_ids": outline, "material": 1, "thickness": STRIP_T,
                            "theory": "Kirchhoff", "mesh": {"target_size": h}}]
    doc["analysis"]["options"]["include_shear_deformation"] = False
    pressure(doc, STRIP_Q)
    return doc


def test_a_beam_along_a_strip_of_slab_bends_with_it():
    """The strip and its beam bend as one beam of twice the strip's rigidity."""
    out = run(beam_along_strip())
    rs = out["results"]["loadcases"]["q"]
    rigidity = 2 * E_MOD * STRIP_INERTIA
    # At the centroid nearest mid-span (within a tenth of a metre of it, where the deflection differs from
    # the mid-span's by 0.1 %).
    middle = nearest_centroid(rs, STRIP_L / 2, 0.5)["centroid_displacement_global"]["dz"]
    assert -middle == pytest.approx(5 * STRIP_Q * STRIP_B * STRIP_L**4 / (384 * rigidity), rel=0.01)
    # The beam comes back whole, with half the strip's moment: the slab's nodes along it cut it for the solve,
    # yet it is reported as one member, its stations at its quarter points (wL^2/8 times 3/4, 1, 3/4) and the
    # series through them, and counted once. A node of the slab stands on each quarter point, where the slab
    # hands the beam forces: each is read on both sides.
    assert list(rs["member_results"]) == ["1"]
    assert rs["summary"]["total_member_forces"] == 1
    moment = STRIP_Q * STRIP_B * STRIP_L**2 / 8
    beam = rs["member_results"]["1"]
    assert beam["maximums"]["my"] == pytest.approx(moment / 2, rel=0.01)
    assert [st["x_frac"] for st in beam["section_forces"]] == [0.25, 0.25, 0.5, 0.5, 0.75, 0.75]
    assert [st["x_frac"] for st in beam["internal_force_series"]] == [0.0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1.0]
    for st, share in zip(beam["section_forces"], (0.75, 0.75, 1.0, 1.0, 0.75, 0.75)):
        assert st["forces"]["my"] == pytest.approx(share * moment / 2, rel=0.01)
    assert [mb["id"] for mb in out["model"]["members"]] == [1]


def checked_along(check_id, source):
    return {"id": check_id, "name": check_id, "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
            "spec": {"Generic": {"variables": [{"name": "X", "source": {"Quantity": source}}],
                                 "demand": "X", "capacity": "1"}}}


def composite_moment(x, line, point):
    """The moment of the strip and its beam together at x (m) under the strip's pressure, a line load
    `line` (N/m) on the beam and a point load (position in m, N) on it."""
    moment = (STRIP_Q * STRIP_B + line) * x * (STRIP_L - x) / 2
    if point:
        a, force = point
        moment += force * (STRIP_L - a) * x / STRIP_L if x <= a else force * a * (STRIP_L - x) / STRIP_L
    return moment


# The beam's own loads besides the strip's pressure: a line load (N/m) and a point load (position in m,
# N), at a node of the slab (1.5 m), between two (1.8 m) or beside one (1.51 m).
BEAM_LOADS = {
    "the strip's pressure alone": (0.0, None),
    "a line load on the beam": (10e3, None),
    "a point load at a node of the slab": (0.0, (1.5, 20e3)),
    "a point load between nodes of the slab": (0.0, (1.8, 20e3)),
    # 1 cm from a node of the slab: inside the element that ends there, where it is drawn.
    "a point load beside a node of the slab": (0.0, (1.51, 20e3)),
}


@pytest.mark.parametrize("line, point", BEAM_LOADS.values(), ids=BEAM_LOADS.keys())
def test_the_checks_of_a_beam_along_a_slab_take_what_the_slab_hands_it(line, point):
    """The slab's nodes cut the beam for the solve and hand it forces there: the checks search the beam's
    peak moment and its deflection with those forces, under a combination's factor. Truth: the beam
    taking half of the moment of the composite beam (statics), found where that peaks, within the 0.25 m
    between two nodes of the slab; its deflection that of the composite beam (its elastic line by the
    unit-load method over the statics moment)."""
    doc = beam_along_strip()
    factor = 1.35
    case = doc["analysis"]["load_cases"][0]
    if line:
        case["distributed_loads"] = [{"id": 1, "member": 1, "magnitude": line, "direction": [0, 0, -1],
                                      "start_frac": 0, "end_frac": 1, "end_magnitude": line}]
    if point:
        case["member_point_loads"] = [{"id": 1, "member": 1, "magnitude": point[1], "direction": [0, 0, -1],
                                       "position": point[0] / STRIP_L}]
    doc["analysis"]["load_combinations"] = [{"id": 1, "name": "U", "check": "ULS", "limit_state": "ULS",
                                             "load_case_factors": [{"load_case_id": 1, "factor": factor}]}]
    doc["analysis"]["unity_checks"] = [checked_along("M", {"MemberForce": {"component": "My"}}),
                                       checked_along("D", {"MemberDeflection": {"component": "LocalZ"}})]
    checked = {r["check_id"]: r["per_entity"][0] for r in run(doc)["results"]["unity_check_results"]}

    xs = np.linspace(0, STRIP_L, 6001)
    moments = [composite_moment(x, line, point) for x in xs]
    peak = int(np.argmax(moments))
    assert checked["M"]["demand"] == pytest.approx(factor * moments[peak] / 2, rel=0.01)
    assert checked["M"]["location_x_frac"] * STRIP_L == pytest.approx(xs[peak], abs=0.25)

    rigidity = 2 * E_MOD * STRIP_INERTIA
    # The elastic line by the unit-load method: w(x) = int M(s) m_x(s) ds / EI, m_x the moment of a unit
    # force at x, summed over the fine stations.
    def deflection(x):
        unit = np.where(xs <= x, (STRIP_L - x) * xs / STRIP_L, x * (STRIP_L - xs) / STRIP_L)
        return np.trapezoid(np.array(moments) * unit, xs) / rigidity

    sags = [deflection(x) for x in xs[::100]]
    lowest = int(np.argmax(sags))
    assert abs(checked["D"]["demand"]) == pytest.approx(factor * sags[lowest], rel=0.01)
    assert checked["D"]["location_x_frac"] * STRIP_L == pytest.approx(xs[::100][lowest], abs=0.25)


def test_a_slab_on_a_wall_along_its_middle_rests_on_it():
    """A 6 x 1 m strip (Poisson's ratio 0) held by nothing but a wall 3 m tall under its middle line: the
    wall takes all the load, and the strip's halves hang off it as cantilevers of 0.5 m, whose edges sink
    by q a^4 / (8 D) below the wall's top."""
    doc = document()
    m = doc["model"]
    m["materials"].append(material(0.0))
    m["nodal_supports"].append(HELD)
    # The outline with nodes at mid-span of its long edges, and the wall's top with one at mid-span: the
    # points the sag is read at.
    corners = [(0, 0), (STRIP_L / 2, 0), (STRIP_L, 0), (STRIP_L, 0.5), (STRIP_L, STRIP_B), (STRIP_L / 2, STRIP_B),
               (0, STRIP_B), (0, 0.5)]
    outline = [add_node(doc, x, y) for x, y in corners]
    feet = [add_node(doc, x, 0.5, -3.0, support=1) for x in np.arange(0, STRIP_L + 1e-9, 0.5)]
    top = add_node(doc, STRIP_L / 2, 0.5)
    m["plate_surfaces"] = [
        {"id": 1, "boundary_node_ids": outline, "material": 1, "thickness": STRIP_T, "theory": "Kirchhoff",
         "mesh": {"target_size": 0.125}},
        {"id": 2, "boundary_node_ids": feet + [outline[3], top, outline[7]], "material": 1, "thickness": 0.3,
         "mesh": {"target_size": 0.25, "element_shape": "Quad"}}]
    pressure(doc, STRIP_Q)
    out = run(doc)
    rs = out["results"]["loadcases"]["q"]
    fz = reactions_fz(rs)
    assert set(fz) == {str(n) for n in feet}
    assert sum(fz.values()) == pytest.approx(STRIP_Q * STRIP_L * STRIP_B, rel=1e-10)

    # The wall's top is a line of nodes of both: the slab's elements (in the plane Z = 0) and the wall's
    # (below it) share a node every 0.125 m along it.
    slab, wall = ({n for r in rs["plate_results"].values() if below(r["centroid"]["Z"]) for n in r["nodal_forces_global"]}
                  for below in (lambda z: z == 0.0, lambda z: z < 0.0))
    assert len(slab & wall) == int(STRIP_L / 0.125) + 1
    line = rs["displacement_nodes"][node_at(out, STRIP_L / 2, 0.5)]["dz"]
    rigidity = E_MOD * STRIP_T**3 / 12
    for y in (0.0, STRIP_B):
        sag = line - rs["displacement_nodes"][node_at(out, STRIP_L / 2, y)]["dz"]
        assert sag == pytest.approx(STRIP_Q * 0.5**4 / (8 * rigidity), rel=0.02)


# --- plate results in the surface's axes ---------------------------------------------------------------

PANEL_A, PANEL_B, PANEL_T, PANEL_NU, PANEL_Q = 2.0, 6.0, 0.1, 0.2, 10e3


def navier_mx(x, y, terms=201):
    """mx of the simply supported a x b plate under a uniform load."""
    d = E_MOD * PANEL_T**3 / (12 * (1 - PANEL_NU**2))
    mx = 0.0
    for m in range(1, terms + 1, 2):
        for n in range(1, terms + 1, 2):
            am, bn = m * np.pi / PANEL_A, n * np.pi / PANEL_B
            w = 16 * PANEL_Q / (np.pi**2 * m * n * d * (am**2 + bn**2) ** 2)
            mx += d * w * (am**2 + PANEL_NU * bn**2) * np.sin(am * x) * np.sin(bn * y)
    return mx


def simply_supported_panel(mesh, h=0.2):
    """The PANEL_A x PANEL_B plate under PANEL_Q, held along its edges by nodes h apart (its corners alone for
    a structured grid)."""
    doc = document()
    doc["model"]["materials"].append(material(PANEL_NU))
    doc["model"]["nodal_supports"].append(HELD)
    nx, ny = round(PANEL_A / h), round(PANEL_B / h)
    edge = [(i * h, 0) for i in range(nx)] + [(PANEL_A, j * h) for j in range(ny)] + \
        [(PANEL_A - i * h, PANEL_B) for i in range(nx)] + [(0, PANEL_B - j * h) for j in range(ny)]
    outline = [add_node(doc, x, y, support=1) for x, y in edge]
    if "divisions" in mesh:
        outline = [outline[0], outline[nx], outline[nx + ny], outline[2 * nx + ny]]
    doc["model"]["plate_surfaces"] = [{"id": 1, "boundary_node_ids": outline, "material": 1,
                                       "thickness": PANEL_T, "mesh": mesh}]
    pressure(doc, PANEL_Q)
    return doc


def assert_mid_span_mx_is_the_series(out, h=0.2):
    """The elements at mid-span report mx about global X, agreeing with each other and with the series, and
    every element reports in global axes."""
    mid_span = [r for r in out["results"]["loadcases"]["q"]["plate_results"].values()
                if abs(r["centroid"]["X"] - PANEL_A / 2) <= 0.6 * h and abs(r["centroid"]["Y"] - PANEL_B / 2) <= 0.5]
    assert mid_span
    centre = navier_mx(PANEL_A / 2, PANEL_B / 2)
    values = [r["resultants"]["mx"] for r in mid_span]
    assert max(values) <= 1.05 * min(values)
    for value in values:
        assert value == pytest.approx(centre, rel=0.05)
    # Every element reports in global axes (x along X, z along the normal Z of the counter-clockwise
    # outline): its centroid's displacement in element axes is the one in global axes.
    for r in out["results"]["loadcases"]["q"]["plate_results"].values():
        local, global_ = r["centroid_displacement_local"], r["centroid_displacement_global"]
        for key in ("dx", "dy", "dz", "rx", "ry", "rz"):
            assert local[key] == pytest.approx(global_[key], rel=1e-12, abs=1e-15), key


@pytest.mark.parametrize("mesh", [{"target_size": 0.2}, {"target_size": 0.2, "element_shape": "Quad"},
                                  {"method": "Structured", "divisions": {"u": 10, "v": 30}}],
                         ids=["triangles", "quads", "structured"])
def test_plate_moments_come_in_the_surfaces_axes(mesh):
    """A simply supported 2 x 6 m plate without local_x_direction: the moments of the elements at mid-span
    are about global X, agreeing with each other and with the series."""
    assert_mid_span_mx_is_the_series(run(simply_supported_panel(mesh)))


def test_a_local_x_along_the_normal_gives_the_default_axes():
    """A local_x_direction along the surface's normal has no part in its plane: the elements take the default
    axes, global X in the plane, and an input warning says so."""
    doc = simply_supported_panel({"target_size": 0.2})
    doc["model"]["plate_surfaces"][0]["local_x_direction"] = [0, 0, -3]
    out = warned(doc, "Plate surface 1 has a `local_x_direction` along its normal")
    assert out["results"]["input_warnings"] == [{
        "code": "plate_local_x_along_normal", "path": "model.plate_surfaces[0]", "key": "local_x_direction",
        "suggestion": None, "count": 1,
        "message": "Plate surface 1 has a `local_x_direction` along its normal, with no part in its plane: its "
                   "elements take the default axes, x along global X in the plane (global Y where X is within 1e-3 "
                   "of the normal)."}]
    assert_mid_span_mx_is_the_series(out)


# --- the returned document is never meshed ---------------------------------------------------------------

def as_written(doc, tmp_path):
    """The document as the engine reads and writes it, without solving it."""
    path = tmp_path / "sent.json"
    path.write_text(json.dumps(doc))
    return json.loads(zc.load_zelk_from_file(str(path)))


def flat_numbers(value):
    if isinstance(value, dict):
        return [x for k in sorted(value) for x in flat_numbers(value[k])]
    if isinstance(value, list):
        return [x for v in value for x in flat_numbers(v)]
    return [float(value)] if isinstance(value, (int, float)) and not isinstance(value, bool) else []


@pytest.mark.parametrize("length", ["m", "mm"])
def test_the_returned_model_is_the_one_sent(length, tmp_path):
    """A meshed slab comes back with the nodes, plate elements and surfaces it was sent with; its plate
    results are keyed by the ids meshing gave the elements, each with its centroid in the slab, and the
    nodes meshing made have their displacements. Solved again, it gives the same results: no doubled slab."""
    doc = flat_slab({"target_size": 1.0, "element_shape": "Quad"})
    scale = 1000.0 if length == "mm" else 1.0
    doc["settings"]["unit_settings"]["lengthUnit"] = length
    for n in doc["model"]["nodes"]:
        for key in ("X", "Y", "Z"):
            n[key] *= scale
    doc["model"]["plate_surfaces"][0]["thickness"] *= scale
    doc["model"]["plate_surfaces"][0]["mesh"]["target_size"] *= scale
    # A plate element written by hand, held at its corners away from the slab, stays as it was given.
    corners = [add_node(doc, x * scale, y * scale, 0.0, support=3) for x, y in [(20, 0), (21, 0), (20, 1)]]
    doc["model"]["plate_elements"] = [{"id": 7, "node_ids": corners, "material": 1, "thickness": 0.25 * scale}]
    doc["analysis"]["load_combinations"].append({"id": 1, "name": "ULS", "check": "ULS",
                                                 "load_case_factors": [{"load_case_id": 1, "factor": 1.5}]})
    sent = as_written(doc, tmp_path)["model"]
    assert sent["plate_surfaces"][0]["generated_plate_element_ids"] == []

    first = run(doc)
    assert first["model"] == sent
    own_nodes = {n["id"] for n in sent["nodes"]}
    for group in ("loadcases", "loadcombinations"):
        for rs in first["results"][group].values():
            plates = rs["plate_results"]
            generated = set(plates) - {"7"}
            assert len(generated) > 100
            for r in (plates[k] for k in generated):
                c = r["centroid"]
                assert 0 < c["X"] < SLAB * scale and 0 < c["Y"] < SLAB * scale
                assert c["Z"] == pytest.approx(3.0 * scale, rel=1e-12)
                # Every node an element acts on has its displacement, the mesh's own too.
                assert set(r["nodal_forces_global"]) <= set(rs["displacement_nodes"])
            assert {int(i) for i in rs["displacement_nodes"]} > own_nodes
            if length == "m":
                # The load on the slab reaches the supports: 10 kPa on 12 x 12 m (in kN), factored.
                factor = 1.5 if group == "loadcombinations" else 1.0
                assert sum(reactions_fz(rs).values()) == pytest.approx(factor * 10.0 * SLAB * SLAB, rel=1e-9)

    again = run(first)
    assert again["model"] == sent
    for group in ("loadcases", "loadcombinations"):
        for name, rs in first["results"][group].items():
            other = again["results"][group][name]
            for block in ("displacement_nodes", "reaction_nodes", "plate_results", "member_results"):
                assert flat_numbers(rs[block]) == flat_numbers(other[block]), (name, block)


def test_elements_of_an_earlier_mesh_are_left_out_and_told(tmp_path):
    """A document that holds elements with a source_surface_id (the mesh an engine wrote into a document it
    returned) solves as the document without them, and says so."""
    doc = flat_slab({"target_size": 1.0})
    plain = run(doc)["results"]["loadcases"]["q"]
    stored = json.loads(json.dumps(doc))
    # Two elements of such a mesh over the slab's own corner nodes.
    stored["model"]["plate_elements"] = [
        {"id": 501, "source_surface_id": 1, "node_ids": [2, 4, 6], "material": 1, "thickness": 0.25},
        {"id": 502, "source_surface_id": 1, "node_ids": [2, 6, 8], "material": 1, "thickness": 0.25}]
    out = warned(stored, "Plate element 501 carries `source_surface_id` 1")
    assert out["results"]["input_warnings"] == [{
        "code": "plate_element_from_mesh", "path": "model.plate_elements[0]", "key": "source_surface_id",
        "suggestion": None, "count": 2,
        "message": "Plate element 501 carries `source_surface_id` 1, so it is taken as one that meshing made and "
                   "is left out: every calculation meshes its plate surfaces anew. Remove the key to keep an "
                   "element written by hand. So are 1 more plate elements."}]
    assert out["model"]["plate_elements"] == as_written(stored, tmp_path)["model"]["plate_elements"]
    solved = out["results"]["loadcases"]["q"]
    for block in ("displacement_nodes", "reaction_nodes", "plate_results"):
        assert flat_numbers(solved[block]) == flat_numbers(plain[block]), block


# --- what reaches into a slab joins it -----------------------------------------------------------------

TOTAL = 10.0 * SLAB * SLAB
# (6.13, 5.87) is a point no mesh node of the slab falls on by itself.
PLACES = [(6.0, 6.0), (6.13, 5.87)]


def reaching_into(place, kind="column", head=6.0, split=False):
    """flat_slab's slab (mesh 1.0) on its four corner columns and, in place of its interior column, a member
    from its foot (node 9, clamped, at height 0) to its head (node 10): a column at `place`, or a brace from
    1 m in X and 0.5 m in Y short of `place` to as far beyond it, crossing the slab's plane (height 3) there.
    With `split` it is drawn as two members meeting at a node of the slab where it crosses."""
    doc = flat_slab({"target_size": 1.0})
    m = doc["model"]
    x, y = place
    lean = (1.0, 0.5) if kind == "brace" else (0.0, 0.0)
    rise = head / 3.0 - 1.0  # the head's height beyond the plane, in storeys of 3 m
    foot, top = m["nodes"][8], m["nodes"][9]
    foot.update({"X": x - lean[0], "Y": y - lean[1], "Z": 0.0})
    top.update({"X": x + rise * lean[0], "Y": y + rise * lean[1], "Z": head})
    if split:
        middle = add_node(doc, x, y, 3.0)
        m["members"][4]["end_node_id"] = middle
        m["members"].append(dict(m["members"][4], id=6, start_node_id=middle, end_node_id=top["id"]))
    return doc


def carried(doc, warning=None):
    """The vertical reaction at the foot of the interior member, the reactions adding up to the load; the
    document draws an input warning matching `warning` when one is given, none otherwise."""
    out = warned(doc, warning) if warning else run(doc)
    fz = reactions_fz(out["results"]["loadcases"]["q"])
    assert sum(fz.values()) == pytest.approx(TOTAL, rel=1e-9)
    return fz["9"]


@pytest.mark.parametrize("kind", ["column", "brace"])
def test_a_member_through_a_slab_joins_it_where_it_crosses(kind):
    """A member drawn as one from height 0 to 6 through the slab at 3 carries the same wherever it stands, and
    as much as the same member drawn in two meeting at a node of the slab."""
    through = {place: carried(reaching_into(place, kind), "plate_member_joined: Member 5 ") for place in PLACES}
    for place in PLACES:
        assert through[place] == pytest.approx(carried(reaching_into(place, kind, split=True)), rel=1e-9)
        assert through[place] > 0.4 * TOTAL
    assert through[PLACES[1]] == pytest.approx(through[PLACES[0]], rel=0.02)


@pytest.mark.parametrize("off", [0.01, 2e-6, -0.05])
def test_a_column_ending_within_a_slabs_thickness_joins_it(off):
    """A column whose head stops off the slab's plane but within its thickness is taken into the plane: it
    carries what the column reaching the plane carries, wherever it stands."""
    for place in PLACES:
        reaching = carried(reaching_into(place, head=3.0))
        assert carried(reaching_into(place, head=3.0 + off), "Node 10 stands inside plate surface 1") == \
            pytest.approx(reaching, rel=1e-9)


def test_a_node_just_off_a_slabs_plane_is_told():
    doc = flat_slab({"target_size": 1.0})
    top = doc["model"]["nodes"][9]
    top["Z"] = 2.95  # the interior column stops 5 cm short of the slab's plane, within its thickness
    out = warned(doc, "Node 10 stands inside plate surface 1")
    assert out["results"]["input_warnings"] == [{
        "code": "plate_node_off_plane", "path": "model.nodes[9]", "key": None, "suggestion": None, "count": 1,
        "message": "Node 10 stands inside plate surface 1 and within its thickness, -0.05 m off its plane: the "
                   "calculation takes it into the plane, along the surface's normal, to (5.3, 6.7, 3) m, where it "
                   "joins the plate as a node of its mesh."}]
    # In the returned document the node stays where it was given.
    assert out["model"]["nodes"][9]["Z"] == 2.95


def test_a_column_head_over_a_node_of_the_slab_meets_the_slab_where_it_crosses():
    """A column's head 1 cm above a loaded node of the slab is not taken into the plane (the node stands
    there); the column still meets the slab where it crosses its plane, at that node."""
    place = PLACES[1]
    doc = reaching_into(place, head=3.01)
    loaded = add_node(doc, *place, 3.0)
    doc["analysis"]["load_cases"][0]["nodal_loads"] = [
        {"id": 1, "node": loaded, "magnitude": 0.0, "direction": [0, 0, -1], "load_type": "force"}]
    out = warned(doc, "Node 10 stands inside plate surface 1")
    assert out["results"]["input_warnings"][0]["message"] == (
        f"Node 10 stands inside plate surface 1 and within its thickness, 0.01 m off its plane, right over node "
        f"{loaded}, which stands in the plane: it stays where it is and is not a node of the surface's mesh. Make "
        "the two one node to join it to the plate.")
    fz = reactions_fz(out["results"]["loadcases"]["q"])
    assert fz["9"] == pytest.approx(carried(reaching_into(place, head=3.0)), rel=1e-9)


def in_millimetres(doc):
    """The same document in millimetres: coordinates, thickness, sections and pressures (force / length²)
    scaled."""
    doc["settings"]["unit_settings"]["lengthUnit"] = "mm"
    for n in doc["model"]["nodes"]:
        for axis in "XYZ":
            n[axis] *= 1000.0
    for s in doc["model"]["sections"]:
        s["area"] *= 1e6
        for key in ("i_y", "i_z", "j"):
            s[key] *= 1e12
    for s in doc["model"]["plate_surfaces"]:
        s["thickness"] *= 1000.0
        s["mesh"]["target_size"] *= 1000.0
    for lc in doc["analysis"]["load_cases"]:
        for p in lc.get("plate_pressures", []):
            p["magnitude"] *= 1e-6
    return doc


def with_node(doc, x, y, z):
    """`doc` with a node of its own at (x, y, z), under a nodal load of 0 (so that it stands in the
    structure), and the node's id."""
    node = add_node(doc, x, y, z)
    doc["analysis"]["load_cases"][0]["nodal_loads"] = [
        {"id": 1, "node": node, "magnitude": 0.0, "direction": [0, 0, -1], "load_type": "force"}]
    return doc, node


def with_column(doc, x, y):
    """`doc` with one more column, clamped at height 0, through the slab at (x, y) to height 6."""
    m = doc["model"]
    foot, head = add_node(doc, x, y, 0.0, support=3), add_node(doc, x, y, 6.0)
    m["members"].append(dict(m["members"][4], id=len(m["members"]) + 1, start_node_id=foot, end_node_id=head))
    return doc


def with_opening_around(doc, x, y, half=0.5):
    """`doc` with an opening in the slab, a square of 2 `half` about (x, y)."""
    corners = [add_node(doc, x + dx, y + dy, 3.0) for dx, dy in [(-half, -half), (half, -half), (half, half),
                                                                  (-half, half)]]
    doc["model"]["plate_surfaces"][0]["openings"] = [{"id": 1, "boundary_node_ids": corners}]
    return doc


def member_joined(member, at, node=None):
    where = f"at node {node}, {at}" if node else f"at {at}"
    how = "through that node of its mesh" if node else "at a node of its mesh"
    return ("plate_member_joined", f"model.members[{member - 1}]",
            f"Member {member} runs through plate surface 1, crossing its plane {where}: the calculation cuts it "
            f"there and joins it to the plate {how}.")


def node_joined(node, off, to):
    return ("plate_node_off_plane", f"model.nodes[{node - 1}]",
            f"Node {node} stands inside plate surface 1 and within its thickness, {off} off its plane: the "
            f"calculation takes it into the plane, along the surface's normal, to {to}, where it joins the plate "
            "as a node of its mesh.")


# Each join of a member or node to the slab (plane at height 3, 0.25 thick) beyond a point they share told
# once, with where: the member through the plane cut where it crosses, the node within the thickness taken
# into the plane; a node on the plane, or off it within the meshing tolerance of 1e-6 m, joins it as drawn
# and is not told, nor is what reaches into an opening or stays clear of the thickness.
JOINS = {
    "a column through the slab": (lambda: reaching_into(PLACES[1]), [member_joined(5, "(6.13, 5.87, 3) m")]),
    "a brace through the slab": (lambda: reaching_into(PLACES[0], "brace"), [member_joined(5, "(6, 6, 3) m")]),
    "a column through the slab, in mm": (lambda: in_millimetres(reaching_into(PLACES[1])),
                                         [member_joined(5, "(6130, 5870, 3000) mm")]),
    "two columns through the slab, in member order": (
        lambda: with_column(reaching_into(PLACES[1]), 3.0, 9.0),
        [member_joined(5, "(6.13, 5.87, 3) m"), member_joined(6, "(3, 9, 3) m")]),
    "a column through the slab at a node of it": (
        lambda: with_node(reaching_into(PLACES[1]), *PLACES[1], 3.0)[0],
        [member_joined(5, "(6.13, 5.87, 3) m", node=11)]),
    "a column through an opening": (lambda: with_opening_around(reaching_into(PLACES[1]), *PLACES[1]), []),
    "a column ending within the thickness": (lambda: reaching_into(PLACES[1], head=3.1),
                                             [node_joined(10, "0.1 m", "(6.13, 5.87, 3) m")]),
    "a column ending within the thickness, in mm": (lambda: in_millimetres(reaching_into(PLACES[1], head=2.9)),
                                                    [node_joined(10, "-100 mm", "(6130, 5870, 3000) mm")]),
    "a loaded node within the thickness": (lambda: with_node(reaching_into(PLACES[1], head=3.0), 3.0, 9.0, 2.9)[0],
                                           [node_joined(11, "-0.1 m", "(3, 9, 3) m")]),
    "a column ending on the plane": (lambda: reaching_into(PLACES[1], head=3.0), []),
    "a column ending within 1e-6 m of the plane": (lambda: reaching_into(PLACES[1], head=3.0 + 5e-7), []),
    "a loaded node on the plane": (lambda: with_node(reaching_into(PLACES[1], head=3.0), 3.0, 9.0, 3.0)[0], []),
    "a column stopping short of the thickness": (lambda: reaching_into(PLACES[1], head=2.8), []),
}


@pytest.mark.parametrize("case", JOINS)
def test_every_join_to_a_slab_beyond_a_shared_point_is_told_with_where(case):
    build, told = JOINS[case]
    out = json.loads(zc.calculate_from_json(json.dumps(build())))
    said = [(w["code"], w["path"], w["message"]) for w in out["results"].get("input_warnings", [])]
    assert said == told
    # Told, not refused: the load case solves as before.
    assert out["results"]["loadcases"]["q"]["errors_and_warnings"] == {"errors": [], "warnings": []}


# --- a column through a plate: a spring under it ------------------------------------------------------

COLUMN_AREA, COLUMN_BELOW = 2e-3, 3.0


@pytest.mark.parametrize("split", [False, True], ids=["one member", "two members"])
@pytest.mark.parametrize("shape", ["Triangle", "Quad"])
def test_a_column_through_a_plate_holds_it_as_a_spring(shape, split):
    """A slender column (pinned at its foot 3 m below, 2 m beyond the plate above) drawn through a simply
    supported plate at a point no mesh node falls on by itself: it holds the plate there as a spring of
    E A / L, so its force R makes the plate's deflection there R L / (E A):
    w_q(P) - R g(P, P) = R L / (E A)."""
    place = (1.37, 2.21)
    reaction = uniform_deflection(*place) / (green(*place, *place) + COLUMN_BELOW / (E_MOD * COLUMN_AREA))
    h = 0.25
    doc = document()
    m = doc["model"]
    m["materials"].append(material(NU))
    m["nodal_supports"].append(HELD)
    m["sections"].append({"id": 1, "name": "rod", "material": 1, "area": COLUMN_AREA, "i_y": 1e-8, "i_z": 1e-8,
                          "j": 2e-8})
    k = int(SIDE / h)
    edge = [(i * h, 0) for i in range(k)] + [(SIDE, i * h) for i in range(k)] + \
        [(SIDE - i * h, SIDE) for i in range(k)] + [(0, SIDE - i * h) for i in range(k)]
    outline = [add_node(doc, x, y, support=1) for x, y in edge]
    foot = add_node(doc, *place, -COLUMN_BELOW, support=1)
    head = add_node(doc, *place, 2.0)
    ends = [foot, add_node(doc, *place), head] if split else [foot, head]
    for a, b in zip(ends, ends[1:]):
        m["members"].append({"id": len(m["members"]) + 1, "start_node_id": a, "end_node_id": b, "section": 1,
                             "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
    m["plate_surfaces"] = [{"id": 1, "boundary_node_ids": outline, "material": 1, "thickness": THICK,
                            "theory": "Kirchhoff", "mesh": {"target_size": h, "element_shape": shape}}]
    pressure(doc, Q)
    out = run(doc) if split else warned(doc, "plate_member_joined: Member 1 ")
    fz = reactions_fz(out["results"]["loadcases"]["q"])
    assert sum(fz.values()) == pytest.approx(Q * SIDE**2, rel=1e-10)
    assert fz[str(foot)] == pytest.approx(reaction, rel=0.01)
