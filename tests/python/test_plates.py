"""Plates in a calculation, end to end, against independent truth.

Truth comes from the Navier series of the simply supported plate (summed
here), from statics (reactions against the applied load, the balance of
every node), from the unit factors between two spellings of one model and,
for a wall with openings, from a plane-stress model on a fine grid
(shell_oracle).
"""

import json

import numpy as np
import pytest

import test_linear_analysis as linear
import zelk_calculations as zc
from shell_oracle import wall_top_sway
from zelk_test_support import FIXED, FREE, Model, fails_with, run, units, warned

FORCE_KEYS = ["fx", "fy", "fz", "mx", "my", "mz"]


def document(length="m", force="N", pressure="Pa"):
    """An empty model in the units given: the plate tests add their own records."""
    return Model("Plates", units(length, force, pressure)).document()


# --- the simply supported square plate -----------------------------------------------------------

SPAN = 4.0
THICKNESS = 0.04  # span / thickness 100
PRESSURE = 1000.0
E_MOD = 30e9
NU = 0.3
RIGIDITY = E_MOD * THICKNESS**3 / (12 * (1 - NU**2))


def navier(x, y, terms=199):
    """Deflection and the moment mx of the simply supported square plate under uniform pressure."""
    w = mx = my = 0.0
    for m in range(1, terms + 1, 2):
        for n in range(1, terms + 1, 2):
            s = np.sin(m * np.pi * x / SPAN) * np.sin(n * np.pi * y / SPAN)
            k = ((m / SPAN) ** 2 + (n / SPAN) ** 2) ** 2 * m * n
            w += s / k
            mx += ((m / SPAN) ** 2 + NU * (n / SPAN) ** 2) * s / k
            my += ((n / SPAN) ** 2 + NU * (m / SPAN) ** 2) * s / k
    return 16 * PRESSURE / (np.pi**6 * RIGIDITY) * w, 16 * PRESSURE / np.pi**4 * mx, 16 * PRESSURE / np.pi**4 * my


def square_plate(n, theory):
    """n x n quads written by hand; the edges held in X, Y, Z and free to turn."""
    doc = document()
    m = doc["model"]
    m["materials"].append({"id": 1, "name": "C", "e_mod": E_MOD, "g_mod": E_MOD / (2 * (1 + NU)), "density": 0,
                           "yield_stress": 1})
    m["nodal_supports"].append({"id": 1, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FREE, "RY": FREE, "RZ": FREE})

    def nid(i, j):
        return j * (n + 1) + i + 1

    for j in range(n + 1):
        for i in range(n + 1):
            node = {"id": nid(i, j), "X": SPAN * i / n, "Y": SPAN * j / n, "Z": 0.0}
            if i in (0, n) or j in (0, n):
                node["nodal_support"] = 1
            m["nodes"].append(node)
    m["plate_elements"] = [
        {"id": j * n + i + 1, "node_ids": [nid(i, j), nid(i + 1, j), nid(i + 1, j + 1), nid(i, j + 1)],
         "material": 1, "thickness": THICKNESS, "theory": theory}
        for j in range(n) for i in range(n)
    ]
    doc["analysis"]["load_cases"].append({"id": 1, "name": "q", "plate_pressures": [
        {"id": 1, "target": {"kind": "Element", "plate_element_id": e["id"]}, "magnitude": PRESSURE,
         "direction": [0, 0, -1]} for e in m["plate_elements"]]})
    return doc, nid(n // 2, n // 2)


@pytest.mark.parametrize("theory,tolerances", [
    # theory: (deflection, moments) relative errors allowed at 8 x 8 and 16 x 16
    ("Kirchhoff", {8: (0.02, 0.04), 16: (0.005, 0.01)}),
    ("Auto", {8: (0.02, 0.06), 16: (0.01, 0.02)}),
])
def test_simply_supported_plate_converges_to_the_navier_series(theory, tolerances):
    errors = []
    for n, (w_tol, m_tol) in tolerances.items():
        doc, centre = square_plate(n, theory)
        rs = run(doc)["results"]["loadcases"]["q"]
        w_exact, _, _ = navier(SPAN / 2, SPAN / 2)
        w = -rs["displacement_nodes"][str(centre)]["dz"]
        errors.append(abs(w - w_exact) / w_exact)
        assert errors[-1] <= w_tol, (theory, n, w, w_exact)

        # The moments of the four elements around the centre, each against
        # the series at its own centroid.
        h = SPAN / n
        for e in (n // 2 - 1) * n + n // 2, (n // 2 - 1) * n + n // 2 + 1, (n // 2) * n + n // 2, (n // 2) * n + n // 2 + 1:
            r = rs["plate_results"][str(e)]
            c = r["centroid"]
            i, j = (e - 1) % n, (e - 1) // n
            assert (c["X"], c["Y"]) == pytest.approx(((i + 0.5) * h, (j + 0.5) * h), abs=1e-12)
            _, mx, my = navier(c["X"], c["Y"])
            assert r["resultants"]["mx"] == pytest.approx(mx, rel=m_tol), (theory, n, e)
            assert r["resultants"]["my"] == pytest.approx(my, rel=m_tol), (theory, n, e)
            assert abs(r["resultants"]["nx"]) <= 1e-9 * mx

        reactions = sum(r["nodal_forces"]["fz"] for r in rs["reaction_nodes"].values())
        assert reactions == pytest.approx(PRESSURE * SPAN**2, rel=1e-12)
        assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}
        assert rs["summary"]["total_plate_forces"] == n * n
    if theory == "Kirchhoff":
        # A Mindlin plate with edges free to turn deflects a little more than
        # the Kirchhoff series (its edge zone: about 0.6 % at span / thickness
        # 100), so only the Kirchhoff element must come closer to the series.
        assert errors[1] < errors[0], "refining the mesh brings the deflection closer"


def test_supported_plate_edges_hold_exactly():
    """Plates solve with the held DOFs eliminated, not penalised: a held DOF is
    exactly zero (a penalty leaves it at a ten-billionth of its neighbours'),
    although the warping DOFs of the plate nodes have no stiffness at all."""
    doc, centre = square_plate(4, "Kirchhoff")
    rs = run(doc)["results"]["loadcases"]["q"]
    n = 4
    edge = [j * (n + 1) + i + 1 for j in range(n + 1) for i in range(n + 1) if i in (0, n) or j in (0, n)]
    for node in edge:
        d = rs["displacement_nodes"][str(node)]
        assert (d["dx"], d["dy"], d["dz"]) == (0.0, 0.0, 0.0), node
    assert rs["displacement_nodes"][str(centre)]["dz"] < 0.0
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}


# --- a slab on four edge beams -------------------------------------------------------------------

SLAB_X, SLAB_Y, SLAB_T = 6.0, 4.0, 0.2
DENSITY = 2500.0
BEAM_AREA = 0.12
IMPOSED = 5000.0


def slab_on_edge_beams(mesh):
    """A meshed slab on four edge beams that stand on pinned corners; self-weight along -Z."""
    doc = document()
    m = doc["model"]
    m["materials"].append({"id": 1, "name": "C", "e_mod": 30e9, "g_mod": 12.5e9, "density": DENSITY,
                           "yield_stress": 30e6})
    m["sections"].append({"id": 1, "name": "B", "material": 1, "i_y": 3e-3, "i_z": 1e-3, "j": 2e-3,
                          "area": BEAM_AREA})
    m["nodal_supports"].append({"id": 1, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FREE, "RY": FREE, "RZ": FREE})
    for i, (x, y) in enumerate([(0, 0), (SLAB_X, 0), (SLAB_X, SLAB_Y), (0, SLAB_Y)]):
        m["nodes"].append({"id": i + 1, "X": x, "Y": y, "Z": 0.0, "nodal_support": 1})
    for i in range(4):
        m["members"].append({"id": 10 + i, "start_node_id": i + 1, "end_node_id": (i + 1) % 4 + 1, "section": 1,
                             "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
    m["plate_surfaces"] = [{"id": 1, "boundary_node_ids": [1, 2, 3, 4], "material": 1, "thickness": SLAB_T,
                            "mesh": mesh}]
    options = doc["analysis"]["options"]
    options.update({"enable_self_weight": True, "gravity_direction": [0, 0, -1], "gravity_factor": -9.81})
    doc["analysis"]["load_cases"].append({"id": 1, "name": "imposed", "plate_pressures": [
        {"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": IMPOSED, "direction": [0, 0, -1]}]})
    doc["analysis"]["load_combinations"].append({"id": 1, "name": "ULS", "check": "ULS", "load_case_factors": [
        {"load_case_id": 1, "factor": 1.5}, {"load_case_id": 2, "factor": 1.35}]})
    return doc


SLAB_MESHES = [
    {"target_size": 0.5},
    {"target_size": 0.6, "element_shape": "Quad"},
    {"method": "Structured", "divisions": {"u": 12, "v": 8}},
]


def node_sums(rs):
    """Node id -> the six forces that members and plate elements exert on the node."""
    sums = {}
    for r in rs["plate_results"].values():
        for node, f in r["nodal_forces_global"].items():
            sums.setdefault(node, np.zeros(6))
            sums[node] += [f[k] for k in FORCE_KEYS]
    return sums


@pytest.mark.parametrize("mesh", SLAB_MESHES, ids=["delaunay", "quads", "structured"])
def test_slab_on_edge_beams_is_in_exact_equilibrium(mesh):
    doc = slab_on_edge_beams(mesh)
    out = run(doc)
    # The document handed back holds the model as sent; the mesh's nodes
    # follow the document's own in the results.
    assert out["model"]["plate_elements"] == []
    assert out["model"]["plate_surfaces"][0]["generated_plate_element_ids"] == []
    assert [n["id"] for n in out["model"]["nodes"]] == [1, 2, 3, 4]
    node_ids = sorted(int(n) for n in out["results"]["loadcases"]["imposed"]["displacement_nodes"])
    assert node_ids == list(range(1, len(node_ids) + 1)) and len(node_ids) > 4

    g = 9.81
    slab_weight = DENSITY * g * SLAB_T * SLAB_X * SLAB_Y
    beam_weight = DENSITY * g * BEAM_AREA * 2 * (SLAB_X + SLAB_Y)
    imposed = IMPOSED * SLAB_X * SLAB_Y
    applied = {"Self-weight": slab_weight + beam_weight, "imposed": imposed,
               "ULS": 1.5 * imposed + 1.35 * (slab_weight + beam_weight)}
    plate_load = {"Self-weight": slab_weight, "imposed": imposed, "ULS": 1.5 * imposed + 1.35 * slab_weight}

    results = out["results"]
    sets = dict(results["loadcases"]) | dict(results["loadcombinations"])
    assert set(sets) == set(applied)
    element_count = None
    for name, rs in sets.items():
        assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}, name
        reactions = np.array([[r["nodal_forces"][k] for k in FORCE_KEYS] for r in rs["reaction_nodes"].values()])
        assert reactions[:, 2].sum() == pytest.approx(applied[name], rel=1e-10), name
        assert np.abs(reactions[:, :2].sum(axis=0)).max() <= 1e-9 * applied[name], name
        # By symmetry of the rectangle each corner takes a quarter.
        assert reactions[:, 2] == pytest.approx([applied[name] / 4] * 4, rel=1e-3), name

        # The slab as a free body: what its nodes exert on it balances its load.
        plate_sum = np.zeros(6)
        for r in rs["plate_results"].values():
            for f in r["nodal_forces_global"].values():
                plate_sum += [f[k] for k in FORCE_KEYS]
        assert plate_sum[2] == pytest.approx(plate_load[name], rel=1e-10), name
        assert np.abs(plate_sum[:2]).max() <= 1e-9 * plate_load[name], name

        # Each corner node: reaction + member ends + plate corners = 0 (no load there).
        plates_at = node_sums(rs)
        for corner in range(1, 5):
            members = np.zeros(6)
            for mid, mr in rs["member_results"].items():
                member = doc["model"]["members"][int(mid) - 10]
                if member["start_node_id"] == corner:
                    members += [mr["start_node_forces"][k] for k in FORCE_KEYS]
                if member["end_node_id"] == corner:
                    members += [mr["end_node_forces"][k] for k in FORCE_KEYS]
            reaction = np.array([rs["reaction_nodes"][str(corner)]["nodal_forces"][k] for k in FORCE_KEYS])
            balance = reaction - members - plates_at.get(str(corner), np.zeros(6))
            assert np.abs(balance[:3]).max() <= 1e-8 * applied[name], (name, corner, balance)

        # The edge beams were cut along the slab and come back whole.
        assert sorted(rs["member_results"]) == ["10", "11", "12", "13"]
        if element_count is None:
            element_count = len(rs["plate_results"])
        assert len(rs["plate_results"]) == element_count == rs["summary"]["total_plate_forces"]
    assert element_count > 20

    # The slab sags most at its middle, and the middle hangs below the beams' middles.
    rs = sets["imposed"]
    centroids = {pid: r["centroid"] for pid, r in rs["plate_results"].items()}
    middle = min(centroids, key=lambda p: (centroids[p]["X"] - 3) ** 2 + (centroids[p]["Y"] - 2) ** 2)
    assert rs["plate_results"][middle]["centroid_displacement_global"]["dz"] < 0


def test_meshing_is_the_same_in_every_run():
    doc = slab_on_edge_beams({"target_size": 0.5})
    first, second = zc.calculate_from_json(json.dumps(doc)), zc.calculate_from_json(json.dumps(doc))
    assert first == second


# --- units and round trip ------------------------------------------------------------------------


def slab_in_mm_kn(doc):
    """The same slab in mm, kN and MPa: the frame as the linear tests convert it, then the plate fields."""
    d = linear.to_mm_kn(doc)
    for surface in d["model"]["plate_surfaces"]:
        surface["thickness"] *= 1000.0
        if "target_size" in surface["mesh"]:
            surface["mesh"]["target_size"] *= 1000.0
    for case in d["analysis"]["load_cases"]:
        for p in case.get("plate_pressures", []):
            p["magnitude"] /= 1e9  # N/m2 -> kN/mm2
    return d


def test_plate_results_do_not_depend_on_the_document_units():
    doc = slab_on_edge_beams({"target_size": 0.5})
    doc["analysis"]["options"]["enable_self_weight"] = False
    doc["analysis"]["load_combinations"] = []
    si = run(doc)["results"]["loadcases"]["imposed"]
    mm = run(slab_in_mm_kn(doc))["results"]["loadcases"]["imposed"]
    assert sorted(si["plate_results"]) == sorted(mm["plate_results"])
    # Per quantity: the factor from the mm/kN value to the m/N one.
    length, force = 1e-3, 1e3
    factors = {"X": length, "Y": length, "Z": length, "dx": length, "dy": length, "dz": length, "rx": 1, "ry": 1,
               "rz": 1, "nx": force / length, "ny": force / length, "nxy": force / length, "mx": force,
               "my": force, "mxy": force, "qx": force / length, "qy": force / length, "fx": force, "fy": force,
               "fz": force, "mz": force * length}
    scale = {"nx": 1e-9, "ny": 1e-9, "nxy": 1e-9, "mx": 1e-9, "my": 1e-9, "mxy": 1e-9, "qx": 1e-9, "qy": 1e-9}
    peak = {k: max(abs(r["resultants"][k]) for r in si["plate_results"].values()) for k in scale}
    for pid, a in si["plate_results"].items():
        b = mm["plate_results"][pid]
        for k in ("X", "Y", "Z"):
            assert b["centroid"][k] * factors[k] == pytest.approx(a["centroid"][k], rel=1e-12, abs=1e-12)
        for k in ("dx", "dy", "dz"):
            assert b["centroid_displacement_global"][k] * factors[k] == pytest.approx(
                a["centroid_displacement_global"][k], rel=1e-9, abs=1e-15)
        for k in scale:
            assert b["resultants"][k] * factors[k] == pytest.approx(a["resultants"][k], rel=1e-8,
                                                                     abs=1e-9 * peak[k]), (pid, k)
        for node, f in a["nodal_forces_global"].items():
            assert b["nodal_forces_global"][node]["fz"] * force == pytest.approx(f["fz"], rel=1e-8, abs=1e-6)


def test_solved_plate_results_read_back_unchanged(tmp_path):
    doc = slab_on_edge_beams({"method": "Structured", "divisions": {"u": 6, "v": 4}})
    solved = zc.calculate_from_json(json.dumps(doc))
    path = tmp_path / "solved.json"
    path.write_text(solved)
    again = json.loads(zc.load_zelk_from_file(str(path)))
    first = json.loads(solved)
    for group in ("loadcases", "loadcombinations"):
        for name, rs in first["results"][group].items():
            assert again["results"][group][name]["plate_results"] == rs["plate_results"]
    assert zc.load_zelk_from_file(str(path)) == solved


# --- what plates are refused in ------------------------------------------------------------------


def test_second_order_analysis_refuses_plates():
    doc = slab_on_edge_beams({"target_size": 1.0})
    doc["analysis"]["options"]["order"] = "Nonlinear"
    results = run(doc)["results"]
    assert results["loadcases"] == {} and results["loadcombinations"] == {}
    refused = "Second-order plate analysis is not implemented yet."
    assert [f["load_case_id"] for f in results["load_case_failures"]] == [1, 2]
    assert all(f["error"].endswith(refused) for f in results["load_case_failures"])
    assert [f["combination_id"] for f in results["solve_failures"]] == [1]
    assert results["solve_failures"][0]["error"].endswith(refused)


def test_buckling_reads_members_alone_and_refuses_plates_alone():
    """Plates add no geometric stiffness. A plate alone has no critical load factor, and the run says why;
    beside a pinned column under P the first factor is the column's Euler load pi^2 E I / (L^2 P), with a
    warning naming the plates."""
    doc, _ = square_plate(4, "Kirchhoff")
    doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCase": 1}}
    fails_with(doc, "Buckling analysis error: Buckling of plates is not computed: plate elements add no geometric "
                    "stiffness, and no member of the model carries an axial force under this reference load, so "
                    "there is nothing to buckle.")

    m = doc["model"]
    inertia, height, load = 1e-5, 3.0, 1e5
    m["sections"].append({"id": 1, "name": "C", "material": 1, "area": 0.01, "i_y": inertia, "i_z": inertia,
                          "j": 1e-5})
    m["nodal_supports"] += [
        {"id": 2, **{k: FIXED for k in ("X", "Y", "Z", "RZ")}, "RX": FREE, "RY": FREE},
        {"id": 3, "X": FIXED, "Y": FIXED, **{k: FREE for k in ("Z", "RX", "RY", "RZ")}}]
    m["nodes"] += [{"id": 100, "X": 10.0, "Y": 0.0, "Z": 0.0, "nodal_support": 2},
                   {"id": 101, "X": 10.0, "Y": 0.0, "Z": height, "nodal_support": 3}]
    m["members"].append({"id": 1, "start_node_id": 100, "end_node_id": 101, "section": 1, "rotation_angle": 0,
                         "weight": 0, "member_type": "Normal"})
    doc["analysis"]["load_cases"][0]["nodal_loads"] = [
        {"id": 1, "node": 101, "magnitude": load, "direction": [0, 0, -1], "load_type": "force"}]
    buckling = run(doc)["results"]["buckling"]
    euler = np.pi**2 * E_MOD * inertia / (height**2 * load)
    assert buckling["modes"][0]["critical_load_factor"] == pytest.approx(euler, rel=0.01)
    assert "buckling_plates_ignored" in [w["code"] for w in buckling["warnings"]]


def test_a_pressure_on_a_plate_element_that_does_not_exist_acts_on_nothing():
    """The plate elements are those written by hand, or those meshing makes of a surface (numbered on from
    them): a pressure on any other id acts on nothing, and an input warning names it."""
    doc = polygon_slab([(0, 0), (4, 0), (4, 4), (0, 4)], {"target_size": 1.0})
    meshed = len(run(doc)["results"]["loadcases"]["q"]["plate_results"])
    pressures = doc["analysis"]["load_cases"][0]["plate_pressures"]
    pressures.append({"id": 2, "target": {"kind": "Element", "plate_element_id": meshed}, "magnitude": 1.0,
                      "direction": [0, 0, -1]})
    before = run(doc)["results"]["loadcases"]["q"]
    pressures.append({"id": 3, "target": {"kind": "Element", "plate_element_id": meshed + 1}, "magnitude": 1.0,
                      "direction": [0, 0, -1]})
    out = warned(doc, f"Plate pressure 3 of load case 1 targets plate element {meshed + 1}, which the model does "
                      "not have")
    assert out["results"]["loadcases"]["q"]["reaction_nodes"] == before["reaction_nodes"]


def test_a_local_x_along_an_elements_normal_is_told():
    doc, _ = square_plate(2, "Kirchhoff")
    doc["model"]["plate_elements"][1]["local_x_direction"] = [0, 0, 5]
    out = warned(doc, "Plate element 2 has a `local_x_direction` along its normal")
    assert out["results"]["input_warnings"] == [{
        "code": "plate_local_x_along_normal", "path": "model.plate_elements[1]", "key": "local_x_direction",
        "suggestion": None, "count": 1,
        "message": "Plate element 2 has a `local_x_direction` along its normal, with no part in its plane: its x "
                   "runs along its first side, from its first node to its second."}]


def test_plate_mass_gives_the_first_frequency_of_the_simply_supported_plate():
    density = 2500.0
    doc, _ = square_plate(16, "Kirchhoff")
    doc["model"]["materials"][0]["density"] = density
    doc["analysis"]["modal"] = {"num_modes": 1}
    mode = run(doc)["results"]["modal"]["modes"][0]
    # omega_11 = pi^2 (1/a^2 + 1/b^2) sqrt(D / (rho t))
    exact = np.pi**2 * 2 / SPAN**2 * np.sqrt(RIGIDITY / (density * THICKNESS))
    assert mode["angular_frequency"] == pytest.approx(exact, rel=0.01)
    # The fundamental mode carries 64 / pi^4 of the plate's mass; the lumped
    # masses on the held edges take no part.
    interior = density * THICKNESS * SPAN**2 * (15 / 16) ** 2
    assert mode["effective_mass"][2] == pytest.approx(64 / np.pi**4 * density * THICKNESS * SPAN**2, rel=0.03)
    assert mode["effective_mass"][2] < interior


def test_plate_modes_of_a_fine_mesh_match_the_series_with_the_double_frequency():
    # 36 x 36 quads, some 6,500 free DOFs: omega_mn = pi^2 (m^2 + n^2) / a^2 sqrt(D / (rho t)), the
    # modes (1, 2) and (2, 1) at one frequency.
    density = 2500.0
    doc, _ = square_plate(36, "Kirchhoff")
    doc["model"]["materials"][0]["density"] = density
    doc["analysis"]["options"]["solve_loadcases"] = False
    doc["analysis"]["modal"] = {"num_modes": 4}
    modes = run(doc)["results"]["modal"]["modes"]
    base = np.pi**2 / SPAN**2 * np.sqrt(RIGIDITY / (density * THICKNESS))
    assert [m["angular_frequency"] / base for m in modes] == pytest.approx([2, 5, 5, 8], rel=0.01)
    assert modes[1]["angular_frequency"] == pytest.approx(modes[2]["angular_frequency"], rel=1e-9)


def surface_load(load_id, corners, magnitude):
    return {"id": load_id, "polygon": [{"X": x, "Y": y, "Z": 0.0} for x, y in corners], "magnitude": magnitude,
            "direction": [0, 0, -1]}


@pytest.mark.parametrize("beams,carried,warned", [
    # the edge beams take the part beyond the slab
    (True, 1.0, None),
    # a slab on its corners alone: the quarter beyond it is not applied
    (False, 0.75, 25),
])
def test_surface_load_beyond_the_slab_is_carried_or_reported(beams, carried, warned):
    doc = slab_on_edge_beams({"method": "Structured", "divisions": {"u": 6, "v": 4}})
    if not beams:
        doc["model"]["members"] = []
    doc["analysis"]["options"]["enable_self_weight"] = False
    q = 2000.0
    corners = [(0, 0), (8, 0), (8, 4), (0, 4)]
    doc["analysis"]["load_cases"] = [{"id": 1, "name": "snow", "surface_loads": [surface_load(7, corners, q)]}]
    doc["analysis"]["load_combinations"] = [{"id": 1, "name": "twice", "check": "ULS", "load_case_factors": [
        {"load_case_id": 1, "factor": 2.0}]}]
    results = run(doc)["results"]
    area = 8 * SLAB_Y
    for rs, factor in ((results["loadcases"]["snow"], 1.0), (results["loadcombinations"]["twice"], 2.0)):
        total = sum(r["nodal_forces"]["fz"] for r in rs["reaction_nodes"].values())
        assert total == pytest.approx(factor * carried * q * area, rel=1e-9)
        warnings = [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "surface_load_not_applied"]
        moved = [w["message"] for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "surface_load_on_members"]
        if warned is None:
            assert warnings == []
            # the 2 x 4 m beyond the slab's outline, told in the set of the case and of the combination alike
            assert q * 2 * SLAB_Y == 16000
            assert moved == ["Surface load 7 of load case 1: 1.600e4 N of it lies over no plate element "
                             "of plate surface 1 (over an opening, or beyond the outline), and the members in its "
                             "plane carry it as line loads."]
        else:
            assert moved == []
            assert [w["message"] for w in warnings] == [
                f"Surface load 7 of load case 1 lies partly over plate elements, and no member can carry the "
                f"rest: {warned}% of its area is not applied."]


def slab_with_opening(trimmers):
    """A 12 x 8 m slab in kN and m with a 4 x 3 m opening at X 2-6, Y 2-5, on beams along its outline that stand on
    its pinned corners, and on beams around the opening when `trimmers`; meshed at 1 m. Load case 1 holds the
    surface loads the test gives."""
    doc = document(force="kN", pressure="kPa")
    m = doc["model"]
    m["materials"].append({"id": 1, "name": "C", "e_mod": 30e6, "g_mod": 12.5e6, "density": 0, "yield_stress": 30e3})
    m["sections"].append({"id": 1, "name": "B", "material": 1, "i_y": 3e-3, "i_z": 1e-3, "j": 2e-3, "area": 0.1})
    m["nodal_supports"].append({"id": 1, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FREE, "RY": FREE, "RZ": FREE})
    corners = [(0, 0), (12, 0), (12, 8), (0, 8)]
    hole = [(2, 2), (6, 2), (6, 5), (2, 5)]
    for i, (x, y) in enumerate(corners + hole):
        m["nodes"].append({"id": i + 1, "X": x, "Y": y, "Z": 0.0, **({"nodal_support": 1} if i < 4 else {})})
    loops = [[1, 2, 3, 4]] + ([[5, 6, 7, 8]] if trimmers else [])
    for loop in loops:
        for k, a in enumerate(loop):
            m["members"].append({"id": len(m["members"]) + 1, "start_node_id": a, "end_node_id": loop[(k + 1) % 4],
                                 "section": 1, "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
    m["plate_surfaces"] = [{"id": 1, "boundary_node_ids": [1, 2, 3, 4], "openings": [
        {"id": 1, "boundary_node_ids": [5, 6, 7, 8]}], "material": 1, "thickness": 0.2, "mesh": {"target_size": 1.0}}]
    doc["analysis"]["load_cases"].append({"id": 1, "name": "imposed", "surface_loads": []})
    doc["analysis"]["load_combinations"].append({"id": 1, "name": "ULS", "check": "ULS", "load_case_factors": [
        {"load_case_id": 1, "factor": 1.5}]})
    return doc


@pytest.mark.parametrize("polygon, trimmers", [
    ([(0, 0), (12, 0), (12, 8), (0, 8)], False),  # over the whole outline, the opening's 12 m² included
    ([(0, 0), (12, 0), (12, 8), (0, 8)], True),
    ([(2, 2), (6, 2), (6, 5), (2, 5)], True),     # the opening alone, on its trimmers
])
def test_the_part_of_a_surface_load_over_an_opening_that_members_carry_is_told(polygon, trimmers):
    """5 kPa over the opening, 4 x 3 m: 60 kN that no plate element carries goes to the members in the plane.
    All of the load reaches the supports (5 kPa times the polygon's area), and every result set of its case says
    which load, which surface and how much was moved."""
    q = 5.0
    doc = slab_with_opening(trimmers)
    doc["analysis"]["load_cases"][0]["surface_loads"] = [surface_load(3, polygon, q)]
    results = run(doc)["results"]
    area = abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(polygon, polygon[1:] + polygon[:1]))) / 2
    for rs, factor in ((results["loadcases"]["imposed"], 1.0), (results["loadcombinations"]["ULS"], 1.5)):
        total = sum(r["nodal_forces"]["fz"] for r in rs["reaction_nodes"].values())
        assert total == pytest.approx(factor * q * area, rel=1e-9)
        told = [w["message"] for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "surface_load_on_members"]
        assert told == ["Surface load 3 of load case 1: 6.000e1 kN of it lies over no plate element of plate surface "
                        "1 (over an opening, or beyond the outline), and the members in its plane carry it as line "
                        "loads."]


def test_a_surface_load_within_an_opening_and_on_no_member_is_refused():
    doc = slab_with_opening(trimmers=False)
    doc["analysis"]["load_cases"][0]["surface_loads"] = [surface_load(3, [(3, 3), (5, 3), (5, 4), (3, 4)], 5.0)]
    fails_with(doc, "SurfaceLoad 3 does not overlap any coplanar members.")


def face_von_mises(resultants, t):
    """The larger von Mises stress of the two faces, from the membrane forces and moments."""
    worst = 0.0
    for side in (1, -1):
        sx = resultants["nx"] / t + side * 6 * resultants["mx"] / t**2
        sy = resultants["ny"] / t + side * 6 * resultants["my"] / t**2
        txy = resultants["nxy"] / t + side * 6 * resultants["mxy"] / t**2
        worst = max(worst, np.sqrt(sx * sx + sy * sy - sx * sy + 3 * txy * txy))
    return worst


def test_meshed_elements_of_a_surface_are_checked():
    doc = slab_on_edge_beams({"method": "Structured", "divisions": {"u": 6, "v": 4}})
    doc["analysis"]["unity_checks"] = [{
        "id": "S", "name": "Slab stress", "applies_to": {"type": "PlateSurfaces", "ids": [1]}, "limit_state": "ULS",
        "spec": {"Generic": {"variables": [
            {"name": "s", "source": {"Quantity": {"PlateStress": {"measure": "VonMises"}}}},
            {"name": "fy", "source": {"Quantity": {"Material": {"property": "Fy"}}}}],
            "demand": "s", "capacity": "fy"}}}]
    doc["analysis"]["load_combinations"][0]["limit_state"] = "ULS"
    results = run(doc)["results"]
    uls = results["loadcombinations"]["ULS"]["plate_results"]
    (check,) = results["unity_check_results"]
    assert len(check["per_entity"]) == len(uls) == 24
    for entity in check["per_entity"]:
        assert entity["entity"]["type"] == "PlateElement"
        plate_id = str(entity["entity"]["plate_element_id"])
        want = face_von_mises(uls[plate_id]["resultants"], SLAB_T) / 30e6
        assert entity["utilization"] == pytest.approx(want, rel=1e-9), plate_id


def missing_boundary_node(doc):
    doc["model"]["plate_surfaces"][0]["boundary_node_ids"] = [1, 2, 3, 9]


def incompressible_material(doc):
    doc["model"]["materials"][0]["g_mod"] = 10e9  # nu = E / 2G - 1 = 0.5


def grid_without_divisions(doc):
    doc["model"]["plate_surfaces"][0]["mesh"] = {"method": "Structured"}


@pytest.mark.parametrize("mutate,message", [
    (missing_boundary_node, "PlateSurface 1 references missing boundary node id 9."),
    (incompressible_material, "Material 1 cannot be used for plates: its Poisson ratio e_mod / (2 g_mod) - 1 = 0.5 "
                              "lies outside (-1, 0.5)."),
    (grid_without_divisions, "PlateSurface 1 uses Structured meshing but has no mesh.divisions."),
])
def test_a_plate_that_cannot_be_meshed_or_solved_ends_the_call(mutate, message):
    doc = slab_on_edge_beams({"target_size": 1.0})
    mutate(doc)
    with pytest.raises(RuntimeError) as refused:
        run(doc)
    assert str(refused.value) == message


@pytest.mark.parametrize("plane", ["XY", "XZ"])
def test_in_plane_load_on_a_slab_balances_the_moment_about_its_normal(plane):
    """A square slab held at two corners in its plane, pushed along one edge and twisted about its
    normal at a third corner: the reactions balance the applied forces and moments exactly."""
    def place(a, b):
        return {"X": a, "Y": b, "Z": 0.0} if plane == "XY" else {"X": a, "Y": 0.0, "Z": b}

    normal = [0, 0, 1] if plane == "XY" else [0, 1, 0]
    pinned = {"X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FIXED, "RY": FIXED, "RZ": FIXED}
    pinned["R" + "XYZ"[normal.index(1)]] = FREE  # turning about the normal is the slab's to resist
    roller = dict(pinned)
    roller["X"] = FREE
    doc = document()
    m = doc["model"]
    m["materials"].append({"id": 1, "name": "C", "e_mod": E_MOD, "g_mod": E_MOD / (2 * (1 + NU)), "density": 0,
                           "yield_stress": 1})
    m["nodal_supports"] += [{"id": 1, **pinned}, {"id": 2, **roller}]
    n = 2
    for j in range(n + 1):
        for i in range(n + 1):
            node = {"id": j * (n + 1) + i + 1, **place(2.0 * i / n, 2.0 * j / n)}
            if (i, j) == (0, 0):
                node["nodal_support"] = 1
            if (i, j) == (n, 0):
                node["nodal_support"] = 2
            m["nodes"].append(node)
    m["plate_elements"] = [
        {"id": j * n + i + 1, "node_ids": [j * (n + 1) + i + 1, j * (n + 1) + i + 2, (j + 1) * (n + 1) + i + 2,
                                           (j + 1) * (n + 1) + i + 1],
         "material": 1, "thickness": 0.2, "theory": "Auto"} for j in range(n) for i in range(n)]
    top = n * (n + 1) + n + 1  # the corner opposite the pin
    force, moment = np.array([1000.0, 0, 0]), 3000.0 * np.array(normal)
    doc["analysis"]["load_cases"].append({
        "id": 1, "name": "h",
        "nodal_loads": [{"id": 1, "node": top, "magnitude": 1000.0, "direction": [1, 0, 0], "load_type": "force"}],
        "nodal_moments": [{"id": 1, "node": top, "magnitude": 3000.0, "direction": normal, "load_type": "moment"}]})
    rs = run(doc)["results"]["loadcases"]["h"]
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}

    def position(node_id):
        node = m["nodes"][node_id - 1]
        return np.array([node["X"], node["Y"], node["Z"]])

    total = np.zeros(6)
    for node_id, r in rs["reaction_nodes"].items():
        f = np.array([r["nodal_forces"][k] for k in FORCE_KEYS])
        total += np.concatenate([f[:3], f[3:] + np.cross(position(int(node_id)), f[:3])])
    applied = np.concatenate([force, moment + np.cross(position(top), force)])
    assert np.abs(total + applied).max() <= 1e-9 * 3000.0, total

    # Each element as a free body: its nodal forces balance about the origin.
    for pid, r in rs["plate_results"].items():
        body = np.zeros(6)
        for node_id, f in r["nodal_forces_global"].items():
            v = np.array([f[k] for k in FORCE_KEYS])
            body += np.concatenate([v[:3], v[3:] + np.cross(position(int(node_id)), v[:3])])
        assert np.abs(body).max() <= 1e-9 * 3000.0, (pid, body)


# --- meshing of any outline ----------------------------------------------------------------------

def polygon_slab(outline, mesh, pressure=1000.0):
    """A slab over the outline (x, y pairs), held fully at its first three corners, under a pressure."""
    doc = document()
    m = doc["model"]
    m["materials"].append({"id": 1, "name": "C", "e_mod": E_MOD, "g_mod": E_MOD / (2 * (1 + NU)), "density": 0,
                           "yield_stress": 1})
    m["nodal_supports"].append({"id": 1, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FIXED, "RY": FIXED,
                                "RZ": FIXED})
    for i, (x, y) in enumerate(outline):
        node = {"id": i + 1, "X": x, "Y": y, "Z": 0.0}
        if i < 3:
            node["nodal_support"] = 1
        m["nodes"].append(node)
    m["plate_surfaces"] = [{"id": 1, "boundary_node_ids": list(range(1, len(outline) + 1)), "material": 1,
                            "thickness": 0.2, "mesh": mesh}]
    doc["analysis"]["load_cases"].append({"id": 1, "name": "q", "plate_pressures": [
        {"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": pressure, "direction": [0, 0, -1]}]})
    return doc


@pytest.mark.parametrize("corners", range(3, 13))
def test_regular_polygons_meshed_at_target_sizes_carry_their_exact_area(corners):
    """Turned so that no edge runs along an axis: the points put on the edges are a hair off them."""
    radius, pressure = 3.0, 1000.0
    outline = [(radius * np.cos(2 * np.pi * k / corners + 0.1) + 0.3, radius * np.sin(2 * np.pi * k / corners + 0.1))
               for k in range(corners)]
    area = 0.5 * corners * radius**2 * np.sin(2 * np.pi / corners)
    for mesh in ({"target_size": 1.0}, {"target_size": 0.5}, {"target_size": 1.0, "element_shape": "Quad"},
                 {"target_size": 0.5, "element_shape": "Quad"}):
        rs = run(polygon_slab(outline, mesh, pressure))["results"]["loadcases"]["q"]
        reactions = sum(r["nodal_forces"]["fz"] for r in rs["reaction_nodes"].values())
        assert reactions == pytest.approx(pressure * area, rel=1e-6), mesh


def test_the_same_l_shaped_slab_listed_from_each_corner_gives_the_same_results():
    corners = [(0, 0), (4, 0), (4, 2), (2, 2), (2, 4), (0, 4)]
    outputs = []
    for start in range(6):
        outline = corners[start:] + corners[:start]
        doc = polygon_slab(outline, {"target_size": 0.5, "element_shape": "Quad"})
        # Held at the same three corners whatever the listing; an offset makes the normal's sign matter.
        for node in doc["model"]["nodes"]:
            node.pop("nodal_support", None)
            if (node["X"], node["Y"]) in [(0, 0), (4, 0), (0, 4)]:
                node["nodal_support"] = 1
        doc["model"]["plate_surfaces"][0]["offset"] = 0.1
        rs = run(doc)["results"]["loadcases"]["q"]
        by_place = {}
        for r in rs["plate_results"].values():
            c = r["centroid"]
            values = list(r["centroid_displacement_global"].values()) + list(r["resultants"].values())
            by_place[(round(c["X"], 9), round(c["Y"], 9))] = np.array(values)
        outputs.append(by_place)
    # The same elements in the same places; the node numbers differ, so the
    # solves order their unknowns differently: equal to rounding.
    scale = max(np.abs(v).max() for v in outputs[0].values())
    for other in outputs[1:]:
        assert other.keys() == outputs[0].keys()
        for place, values in other.items():
            assert np.abs(values - outputs[0][place]).max() <= 1e-9 * scale, place


@pytest.mark.parametrize("outline,openings,message", [
    ([(0, 0), (4, 4), (4, 0), (0, 4)], [], "PlateSurface 1 has an outline that crosses itself."),
    ([(0, 0), (4, 0), (4, 4), (0, 4)], [[(1, 1), (5, 1), (5, 2), (1, 2)]],
     "PlateSurface 1 opening 7 crosses the outline."),
])
def test_crossing_outlines_and_openings_end_the_call_naming_the_surface(outline, openings, message):
    doc = polygon_slab(outline, {"target_size": 0.5})
    nodes = doc["model"]["nodes"]
    for k, opening in enumerate(openings):
        ids = []
        for x, y in opening:
            nodes.append({"id": len(nodes) + 1, "X": x, "Y": y, "Z": 0.0})
            ids.append(len(nodes))
        doc["model"]["plate_surfaces"][0]["openings"] = [{"id": 7 + k, "boundary_node_ids": ids}]
    with pytest.raises(RuntimeError) as refused:
        run(doc)
    assert str(refused.value) == message


SQUARE = [(0, 0), (4, 0), (4, 4), (0, 4)]


@pytest.mark.parametrize("openings,cut,idle", [
    ([[(5, 1), (6, 1), (6, 2), (5, 2)]], 0.0, [0]),  # beside the slab
    ([[(4, 1), (5, 1), (5, 2), (4, 2)]], 0.0, [0]),  # touching the outline from outside
    ([[(3, 1), (4, 1), (4, 2), (3, 2)]], 1.0, []),  # touching it from inside
    ([[(4, 0), (5, 2), (4, 4), (2, 2)]], 4.0, []),  # partly outside, through two corners: the part inside
    ([[(1, 1), (3, 3.3)]], 0.0, [0]),  # two nodes enclose nothing
    ([[(1, 1), (2, 1), (2, 2), (1, 2)], [(5, 1), (6, 1), (6, 2), (5, 2)]], 1.0, [1]),
])
def test_an_opening_that_cuts_nothing_out_of_its_slab_is_told(openings, cut, idle):
    """The plate stays whole where such an opening was drawn; its weight is the outline's less what the others
    cut."""
    doc = polygon_slab(SQUARE, {"target_size": 1.0})
    nodes = doc["model"]["nodes"]
    surface = doc["model"]["plate_surfaces"][0]
    surface["openings"] = []
    for k, opening in enumerate(openings):
        ids = []
        for x, y in opening:
            nodes.append({"id": len(nodes) + 1, "X": x, "Y": y, "Z": 0.0})
            ids.append(len(nodes))
        surface["openings"].append({"id": 7 + k, "boundary_node_ids": ids})
    solved = json.loads(zc.calculate_from_json(json.dumps(doc)))
    assert solved["results"].get("input_warnings", []) == [{
        "code": "plate_opening_cuts_nothing", "path": f"model.plate_surfaces[0].openings[{k}]",
        "key": "boundary_node_ids", "suggestion": None, "count": 1,
        "message": f"Opening {7 + k} of plate surface 1 cuts nothing out of it: it lies outside the outline, touching "
                   "it at most, or encloses no area, so the plate is whole there. Give the opening the nodes of the "
                   "hole in this surface, or give it to the surface it lies in."} for k in idle]
    reactions = solved["results"]["loadcases"]["q"]["reaction_nodes"].values()
    assert sum(r["nodal_forces"]["fz"] for r in reactions) == pytest.approx(1000.0 * (16.0 - cut), rel=1e-9)


# --- surfaces that overlap -----------------------------------------------------------------------

GRAVITY = 9.81


def shoelace(outline):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(outline, outline[1:] + outline[:1]))) / 2


def slab_and_second(second, z, opening, scale):
    """The 4 x 4 m square slab (with `opening`) and a second slab on `second` at height z, both 0.2 m thick
    under their own weight, every corner held; lengths in m (scale 1) or mm (1000)."""
    m = Model("Plates", units("m" if scale == 1 else "mm"))
    m.material(1, E_MOD, E_MOD / (2 * (1 + NU)), density=2500.0, yield_stress=1)
    m.support(1)
    first = m.plate_surface(1, [m.node(x * scale, y * scale, 0.0, support=1) for x, y in SQUARE], 1, 0.2 * scale)
    if opening:
        first["openings"] = [{"id": 1, "boundary_node_ids": [m.node(x * scale, y * scale, 0.0) for x, y in opening]}]
    m.plate_surface(2, [m.node(x * scale, y * scale, z * scale, support=1) for x, y in second], 1, 0.2 * scale)
    m.case(1, "g")
    m.options.update(enable_self_weight=True, self_weight_load_case_id=1, gravity_direction=[0, 0, -1])
    return m


INNER = [(1, 1), (2, 1), (2, 2), (1, 2)]


@pytest.mark.parametrize("second,z,opening,scale,quoted", [
    (SQUARE, 0.0, None, 1, "16 m²"),  # the same outline twice
    (INNER, 0.0, None, 1, "1 m²"),  # a panel drawn over the slab
    (INNER, 0.0, None, 1000, "1000000 mm²"),
    ([(2, 0), (6, 0), (6, 4), (2, 4)], 0.0, None, 1, "8 m²"),
    ([(2, 1), (6, 1), (6, 3), (2, 3)], 0.0, None, 1, "4 m²"),  # edges crossing, no corner inside the other
    # A strip of 2e-6 m, beyond the 1e-6 m within which an edge meets another: counted whole.
    ([(4 - 2e-6, 0), (8, 0), (8, 4), (4 - 2e-6, 4)], 0.0, None, 1, "0.000008 m²"),
    (INNER, 5e-7, None, 1, "1 m²"),  # within 1e-6 m of the plane: in it
    # Not overlapping: meeting along an edge (beside, or over it by less than 1e-6 m), in an opening, in
    # another plane beyond the slab's thickness.
    ([(4, 0), (8, 0), (8, 4), (4, 4)], 0.0, None, 1, None),
    ([(4 - 5e-7, 0), (8, 0), (8, 4), (4 - 5e-7, 4)], 0.0, None, 1, None),
    (INNER, 0.0, INNER, 1, None),
    (INNER, 0.5, None, 1, None),
])
def test_plate_surfaces_that_overlap_in_one_plane_are_told(second, z, opening, scale, quoted):
    """Each surface is meshed whole: the overlap weighs twice, and the warning gives its area."""
    solved = json.loads(zc.calculate_from_json(json.dumps(slab_and_second(second, z, opening, scale).document())))
    told = [w for w in solved["results"]["input_warnings"] if w["code"] == "plate_surfaces_overlap"]
    if quoted is None:
        assert told == []
    else:
        assert told == [{
            "code": "plate_surfaces_overlap", "path": "model.plate_surfaces[1]", "key": "boundary_node_ids",
            "suggestion": None, "count": 1,
            "message": f"Plate surfaces 1 and 2 lie in one plane and overlap over {quoted}: each is meshed whole, "
                       "so there the plate is counted twice, with the stiffness, mass and self-weight of both, and a "
                       "surface load over it acts on both. Cut the overlap out of one of them with an opening, or "
                       "draw them to meet along an edge."}]
    # The numbers stay as drawn: the weight of both slabs whole.
    weight = 2500.0 * GRAVITY * 0.2 * (shoelace(SQUARE) - (shoelace(opening) if opening else 0) + shoelace(second))
    reactions = solved["results"]["loadcases"]["g"]["reaction_nodes"].values()
    assert sum(r["nodal_forces"]["fz"] for r in reactions) == pytest.approx(weight, rel=1e-9)


@pytest.mark.parametrize("side,mesh,elements,points,unit,quoted", [
    # 16,000,000 h² of slab: about 1.6 points per h² and twice as many
    # triangles, beyond both limits.
    (40, {"target_size": 0.01}, 51200000, 25600000, "m", "1.000e-2 m"),
    # 4,000,000 h²: 1.12 quads per point, beyond the points a surface may
    # have though near the element limit (it once ran 144 s to a false
    # reason).
    (6, {"target_size": 0.003, "element_shape": "Quad"}, 7168000, 6400000, "m", "3.000e-3 m"),
    # The same slab drawn in millimetres: the size is quoted as the document gives it.
    (40, {"target_size": 0.01}, 51200000, 25600000, "mm", "1.000e1 mm"),
])
def test_a_target_size_that_makes_too_many_elements_is_refused_before_meshing(side, mesh, elements, points, unit,
                                                                               quoted):
    scale = {"m": 1.0, "mm": 1000.0}[unit]
    doc = polygon_slab([(0, 0), (side, 0), (side, side), (0, side)], dict(mesh))
    doc["settings"]["unit_settings"]["lengthUnit"] = unit
    for node in doc["model"]["nodes"]:
        node["X"] *= scale
        node["Y"] *= scale
    surface = doc["model"]["plate_surfaces"][0]
    surface["thickness"] *= scale
    surface["mesh"]["target_size"] *= scale
    with pytest.raises(RuntimeError) as refused:
        run(doc)
    assert str(refused.value) == (
        f"PlateSurface 1 meshed at target size {quoted} would make about {elements} elements of "
        f"{points} points; a surface has at most 4000000 elements and 2500000 points. Give it a larger target "
        "size.")


def test_a_concave_quadrilateral_is_not_meshed_structured():
    doc = polygon_slab([(0, 0), (2, 0), (0.5, 0.5), (0, 2)], {"method": "Structured", "divisions": {"u": 4, "v": 4}})
    with pytest.raises(RuntimeError) as refused:
        run(doc)
    assert str(refused.value) == ("PlateSurface 1 Structured meshing needs a convex quadrilateral; its corner 3 is "
                                  "not convex.")


# --- a wall with openings ---------------------------------------------------------------------------

WINDOWS = [(0.75, 2.25, 0.75, 2.25), (3.75, 5.25, 0.75, 2.25), (0.75, 2.25, 3.75, 5.25), (3.75, 5.25, 3.75, 5.25)]


@pytest.fixture(scope="module")
def windowed_wall_sway():
    """The plane-stress sway of the windowed wall (`windowed_wall`) on rectangles of 1/16 and 1/32 m,
    extrapolated as a first-order error: its re-entrant corners make it converge slowly (0.639, 0.643 mm)."""
    coarse, fine = (wall_top_sway(6.0, 6.0, 0.2, 30e9, 0.2, WINDOWS, 200e3, step) for step in (1 / 16, 1 / 32))
    return 2 * fine - coarse


def windowed_wall(h, shape):
    """A 6 x 6 m wall, 0.2 m thick (E = 30 GPa, nu = 0.2), with four 1.5 x 1.5 m windows 0.75 m from its edges,
    clamped along its foot and pushed by 200 kN along its top (its foot and top given node by node at the mesh
    size, at most 0.5 m apart, the force shared as a line load's): the mean sway of its top and the element
    count."""
    m = Model("windowed wall")
    m.material(1, 30e9, 12.5e9, yield_stress=30e6)
    m.support(1)
    pieces = round(6 / min(h, 0.5))
    foot = [m.node(6 * i / pieces, 0, 0, support=1) for i in range(pieces + 1)]
    top = [m.node(6 - 6 * i / pieces, 6, 0) for i in range(pieces + 1)]
    openings = [{"id": k + 1, "boundary_node_ids": [m.node(x, y, 0) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]}
                for k, (x0, x1, y0, y1) in enumerate(WINDOWS)]
    m.plate_surface(1, foot + top, 1, 0.2, openings=openings, mesh={"target_size": h, "element_shape": shape})
    for k, n in enumerate(top):
        m.force(1, n, 200e3 / pieces * (0.5 if k in (0, pieces) else 1), (1, 0, 0))
    rs = run(m)["results"]["loadcases"]["LC1"]
    return np.mean([rs["displacement_nodes"][str(n)]["dx"] for n in top]), len(rs["plate_results"])


@pytest.mark.parametrize("h, shape, near", [(0.5, "Auto", 0.05), (0.25, "Auto", 0.025), (1.0, "Auto", 0.08)])
def test_a_wall_with_windows_is_meshed_finely_round_their_corners(windowed_wall_sway, h, shape, near):
    """Stresses grow without bound at the windows' corners: the mesh is graded there (h / 8 at a corner), so that
    the wall sways within 5 % of plane stress at a 0.5 m target size, where a uniform mesh came 17 % short
    (8 % at 0.25 m, 4 % at 0.125 m); at five times the elements of the uniform mesh, half as many as a uniform
    mesh as good."""
    sway, elements = windowed_wall(h, shape)
    assert sway == pytest.approx(windowed_wall_sway, rel=near)
    assert sway < windowed_wall_sway
    if h == 0.5:
        assert elements < 2000


L_CUTS, T_CUTS = [(3.0, 6.0, 3.0, 6.0)], [(0.0, 2.0, 3.0, 6.0), (4.0, 6.0, 3.0, 6.0)]
L_OUTLINE = [(0, 0), (6, 0), (6, 3), (3, 3), (3, 6), (0, 6)]
T_OUTLINE = [(0, 0), (6, 0), (6, 3), (4, 3), (4, 6), (2, 6), (2, 3), (0, 3)]
# Each drawn as two surfaces: the wall's lower half and what stands on it.
L_PIECES = [[(0, 0), (6, 0), (6, 3), (0, 3)], [(0, 3), (3, 3), (3, 6), (0, 6)]]
T_PIECES = [[(0, 0), (6, 0), (6, 3), (0, 3)], [(2, 3), (4, 3), (4, 6), (2, 6)]]


@pytest.fixture(scope="module")
def cut_wall_sway():
    """The plane-stress sway of the 6 x 6 m wall with its top corners cut away to an L (a 3 x 3 m corner) or a T
    (a 2 m stem), on rectangles of 1/16 and 1/32 m, extrapolated as a first-order error (the L 0.6155,
    0.6165 mm)."""
    return {name: 2 * fine - coarse for name, (coarse, fine) in (
        (name, [wall_top_sway(6.0, 6.0, 0.2, 30e9, 0.2, cuts, 200e3, step) for step in (1 / 16, 1 / 32)])
        for name, cuts in (("L", L_CUTS), ("T", T_CUTS)))}


def outlined_wall(h, outlines, drawn):
    """A wall on `outlines` (one, or surfaces side by side, in the X-Y plane), 0.2 m thick (E = 30 GPa,
    nu = 0.2), clamped along its foot (y = 0) and pushed by 200 kN along its top (y = 6); the foot and the top
    given node by node at the mesh size, at most 0.5 m apart (the force shared as a line load's), the other edges
    by their ends, or (`drawn` "node by node") at that spacing too, or (`drawn` "reversed") each outline listed
    the other way round: the mean sway of the top."""
    m = Model("cut wall")
    m.material(1, 30e9, 12.5e9, yield_stress=30e6)
    m.support(1)
    spacing = min(h, 0.5)
    nodes = {}
    for sid, outline in enumerate(outlines, start=1):
        ring = []
        for (x0, y0), (x1, y1) in zip(outline, outline[1:] + outline[:1]):
            along = y0 == y1 and y0 in (0, 6) or drawn == "node by node"
            pieces = round(np.hypot(x1 - x0, y1 - y0) / spacing) if along else 1
            for i in range(pieces):
                x, y = x0 + (x1 - x0) * i / pieces, y0 + (y1 - y0) * i / pieces
                if (x, y) not in nodes:
                    nodes[x, y] = m.node(x, y, 0, support=1 if y == 0 else None)
                ring.append(nodes[x, y])
        m.plate_surface(sid, ring[::-1] if drawn == "reversed" else ring, 1, 0.2, mesh={"target_size": h})
    top = sorted((x, n) for (x, y), n in nodes.items() if y == 6)
    for k, (_, n) in enumerate(top):
        m.force(1, n, 200e3 / (len(top) - 1) * (0.5 if k in (0, len(top) - 1) else 1), (1, 0, 0))
    rs = run(m)["results"]["loadcases"]["LC1"]
    return np.mean([rs["displacement_nodes"][str(n)]["dx"] for _, n in top])


@pytest.mark.parametrize("shape, h, drawn, near", [
    ("L", 1.0, "by its corners", 0.035), ("L", 0.5, "by its corners", 0.02), ("L", 0.5, "node by node", 0.02),
    ("L", 0.5, "reversed", 0.02), ("L", 0.5, "in two pieces", 0.02), ("T", 1.0, "by its corners", 0.05),
    ("T", 0.5, "by its corners", 0.025), ("T", 0.5, "in two pieces", 0.025)])
def test_an_l_or_t_shaped_wall_is_meshed_finely_round_its_inner_corners(cut_wall_sway, shape, h, drawn, near):
    """The inner corners of an L- or T-shaped outline are re-entrant as an opening's are, and the mesh is graded
    round them the same way, whether the outline is drawn by its corners or node by node along them, either
    way round, or the wall in two surfaces whose union turns there: it sways within 2 to 2.5 % of plane stress
    at a 0.5 m target size, 3.5 to 5 % at 1 m, where a uniform mesh came 5.2 % (L) and 9.2 % (T) short at
    0.5 m, 11 % and 19 % at 1 m."""
    if drawn == "in two pieces":
        outlines = L_PIECES if shape == "L" else T_PIECES
    else:
        outlines = [L_OUTLINE if shape == "L" else T_OUTLINE]
    sway = outlined_wall(h, outlines, drawn)
    assert sway == pytest.approx(cut_wall_sway[shape], rel=near)
    assert sway < cut_wall_sway[shape]


# --- supported edges ------------------------------------------------------------------------------

def clamped_square(per_side, size, theory):
    """A square of side SPAN whose boundary is given by per_side nodes a side, every one clamped."""
    return clamped_outline([(0, 0), (SPAN, 0), (SPAN, SPAN), (0, SPAN)], SPAN / per_side, size, theory)


def clamped_outline(corners, spacing, size, theory):
    """A slab on the outline through `corners`, its boundary given by nodes `spacing` apart along each edge,
    every one clamped, meshed at the target `size` under PRESSURE."""
    doc = document()
    m = doc["model"]
    m["materials"].append({"id": 1, "name": "C", "e_mod": E_MOD, "g_mod": E_MOD / (2 * (1 + NU)), "density": 0,
                           "yield_stress": 1})
    m["nodal_supports"].append({"id": 1, **{k: FIXED for k in ("X", "Y", "Z", "RX", "RY", "RZ")}})
    ring = []
    for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
        pieces = round(np.hypot(x1 - x0, y1 - y0) / spacing)
        ring += [(x0 + (x1 - x0) * i / pieces, y0 + (y1 - y0) * i / pieces) for i in range(pieces)]
    for i, (x, y) in enumerate(ring):
        m["nodes"].append({"id": i + 1, "X": x, "Y": y, "Z": 0.0, "nodal_support": 1})
    m["plate_surfaces"] = [{"id": 1, "boundary_node_ids": list(range(1, len(ring) + 1)), "material": 1,
                            "thickness": THICKNESS, "theory": theory, "mesh": {"target_size": size}}]
    doc["analysis"]["load_cases"].append({"id": 1, "name": "q", "plate_pressures": [
        {"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": PRESSURE, "direction": [0, 0, -1]}]})
    return doc


def test_a_clamped_square_given_node_by_node_stays_clamped():
    """Every boundary node given and clamped, the target size their spacing: the mesh adds no node on the
    boundary, and the centre deflects 0.00126532 q a^4 / D (thin plate; the series value that tables round
    to 0.00126)."""
    doc = clamped_square(32, SPAN / 32, "Kirchhoff")
    rs = run(doc)["results"]["loadcases"]["q"]
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}
    # The deepest node lies within half a mesh size of the centre, where the
    # deflection is flat to a few in ten thousand.
    w = -min(d["dz"] for d in rs["displacement_nodes"].values())
    assert w == pytest.approx(0.00126532 * PRESSURE * SPAN**4 / RIGIDITY, rel=0.005)
    reactions = sum(r["nodal_forces"]["fz"] for r in rs["reaction_nodes"].values())
    assert reactions == pytest.approx(PRESSURE * SPAN**2, rel=1e-9)


def test_an_l_shaped_slab_clamped_node_by_node_keeps_its_nodes_by_its_inner_corner():
    """The mesh is graded round the inner corner of an L-shaped outline, its edges there divided whatever their
    length, save those between two supported nodes: clamped at every node given along it, the slab gets no
    node between them (no warning), and its elements still shrink towards that corner."""
    half = SPAN / 2
    doc = clamped_outline([(0, 0), (SPAN, 0), (SPAN, half), (half, half), (half, SPAN), (0, SPAN)], SPAN / 16,
                          SPAN / 16, "Kirchhoff")
    rs = run(doc)["results"]["loadcases"]["q"]
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}
    reactions = sum(r["nodal_forces"]["fz"] for r in rs["reaction_nodes"].values())
    assert reactions == pytest.approx(PRESSURE * 3 * half**2, rel=1e-9)
    nearest = min(np.hypot(r["centroid"]["X"] - half, r["centroid"]["Y"] - half) for r in rs["plate_results"].values())
    assert nearest < SPAN / 16 / 4


@pytest.mark.parametrize("listed", [True, False], ids=["listed", "standing on the edges"])
def test_nodes_meshed_between_supported_edge_nodes_are_reported(listed):
    """The supported nodes along the edges are listed in the outline, or only stand on its edges (the outline
    lists the corners): the same warnings either way."""
    doc = clamped_square(8, SPAN / 16, "Kirchhoff")
    if not listed:
        doc["model"]["plate_surfaces"][0]["boundary_node_ids"] = [1, 9, 17, 25]
    rs = run(doc)["results"]["loadcases"]["q"]
    warnings = [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == "plate_edge_node_unsupported"]
    assert len(warnings) == 32
    assert warnings[0]["message"] == (
        "PlateSurface 1 has mesh nodes without support between its supported nodes 1 and 2: the edge is not held "
        "there. Give the edge more supported nodes or a larger target size.")
    pairs = {tuple(int(n) for n in w["message"].split("supported nodes ")[1].split(":")[0].split(" and "))
             for w in warnings}
    assert pairs == {(k, k % 32 + 1) for k in range(1, 33)}


# --- surface loads over part of a slab -----------------------------------------------------------

@pytest.mark.parametrize("mesh", [{"target_size": 2.0}, {"target_size": 1.0}, {"target_size": 0.5},
                                  {"target_size": 0.25}, {"target_size": 0.6, "element_shape": "Quad"},
                                  {"method": "Structured", "divisions": {"u": 7, "v": 5}}])
def test_a_surface_load_over_part_of_a_slab_is_carried_once(mesh):
    """The load's polygon lies inside the slab and cuts across its elements: the reactions are the load
    times the polygon's area, and the edge beams take nothing from the slab's interior directly."""
    doc = slab_on_edge_beams(mesh)
    doc["analysis"]["options"]["enable_self_weight"] = False
    q = 2000.0
    corners = [(0.7, 0.45), (4.3, 0.45), (4.3, 2.95), (0.7, 2.95)]
    doc["analysis"]["load_cases"] = [{"id": 1, "name": "snow", "surface_loads": [surface_load(7, corners, q)]}]
    doc["analysis"]["load_combinations"] = []
    rs = run(doc)["results"]["loadcases"]["snow"]
    total = sum(r["nodal_forces"]["fz"] for r in rs["reaction_nodes"].values())
    assert total == pytest.approx(q * 3.6 * 2.5, rel=1e-6)
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}
    # The slab as a free body carries all of it.
    plate_sum = sum(f["fz"] for r in rs["plate_results"].values() for f in r["nodal_forces_global"].values())
    assert plate_sum == pytest.approx(q * 3.6 * 2.5, rel=1e-6)


# --- pressures on elements and on surfaces -------------------------------------------------------

def slab_beside_a_meshed_one(pressures):
    """The meshed slab on edge beams (surface 1, no self-weight) and beside it, from x = 10 m, a 4 m x 4 m
    slab of 4 x 4 quads written by hand (elements 1-16, nodes 201-225), its edges held in X, Y and Z. Load
    case 1 ("A") and 2 ("B") carry `pressures` ({case: [(target kind, id, magnitude, direction,
    projected)]}); combination "C" takes A at 1.5 and B at 0.9."""
    doc = slab_on_edge_beams({"method": "Structured", "divisions": {"u": 6, "v": 4}})
    doc["analysis"]["options"]["enable_self_weight"] = False
    m = doc["model"]
    m["nodal_supports"].append({"id": 2, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FREE, "RY": FREE, "RZ": FREE})
    for j in range(5):
        for i in range(5):
            node = {"id": 201 + 5 * j + i, "X": 10.0 + i, "Y": float(j), "Z": 0.0}
            if i in (0, 4) or j in (0, 4):
                node["nodal_support"] = 2
            m["nodes"].append(node)
    m["plate_elements"] = [{"id": 4 * j + i + 1, "node_ids": [201 + 5 * j + i, 202 + 5 * j + i, 207 + 5 * j + i,
                                                              206 + 5 * j + i],
                            "material": 1, "thickness": 0.15} for j in range(4) for i in range(4)]
    doc["analysis"]["load_cases"] = [
        {"id": c, "name": name, "plate_pressures": [
            {"id": k + 1, "target": {"kind": kind, ("surface_id" if kind == "Surface" else "plate_element_id"): t},
             "magnitude": p, "direction": list(d), "projected": projected}
            for k, (kind, t, p, d, projected) in enumerate(pressures[c])]}
        for c, name in ((1, "A"), (2, "B"))]
    doc["analysis"]["load_combinations"] = [{"id": 1, "name": "C", "check": "ULS", "load_case_factors": [
        {"load_case_id": 1, "factor": 1.5}, {"load_case_id": 2, "factor": 0.9}]}]
    return doc


def test_pressures_on_elements_and_surfaces_act_as_their_nodal_forces():
    """Element and surface targets mixed in one case, three records on one element and two on another (one
    projected), records out of target order: the explicit slab gives the same displacements and reactions as
    the same loads written as nodal forces (a quarter of each element's load at each corner, summed here),
    its elements' nodal forces differ by exactly their own loads, and the meshed slab carries its pressure
    times its area."""
    down, tilted = (0, 0, -1), (3, 0, -4)  # tilted: |n̂ · û| = 0.8 on the flat slab
    pressures = {
        1: [("Element", 6, 100.0, down, False), ("Surface", 1, 2000.0, (0, 0, -2), False),
            ("Element", 6, 300.0, down, False), ("Element", 11, 50.0, tilted, True),
            *[("Element", e, 500.0, down, False) for e in range(1, 17) if e not in (6, 11)],
            ("Element", 6, 40.0, (1, 0, 0), False), ("Element", 11, 20.0, down, False)],
        2: [("Surface", 1, 700.0, down, False), ("Element", 11, 300.0, (0, 0, 1), False)],
    }
    factors = {"A": {1: 1.0}, "B": {2: 1.0}, "C": {1: 1.5, 2: 0.9}}

    def element_load(case, element):
        """The force along x, y, z of the case's pressures on one hand-written quad of 1 m²."""
        f = np.zeros(3)
        for kind, target, p, d, projected in pressures[case]:
            if kind == "Element" and target == element:
                u = np.array(d, float) / np.linalg.norm(d)
                f += p * (abs(u[2]) if projected else 1.0) * u
        return f

    by_pressure = slab_beside_a_meshed_one(pressures)
    by_force = slab_beside_a_meshed_one({c: [r for r in rs if r[0] == "Surface"] for c, rs in pressures.items()})
    elements = by_force["model"]["plate_elements"]
    for case in (1, 2):
        at = {}
        for e in elements:
            for n in e["node_ids"]:
                at[n] = at.get(n, np.zeros(3)) + element_load(case, e["id"]) / 4
        by_force["analysis"]["load_cases"][case - 1]["nodal_loads"] = [
            {"id": k + 1, "node": n, "magnitude": float(np.linalg.norm(f)), "direction": list(f / np.linalg.norm(f)),
             "load_type": "force"} for k, (n, f) in enumerate(sorted(at.items())) if np.linalg.norm(f) > 0]

    pressured, forced = run(by_pressure)["results"], run(by_force)["results"]
    for name, factor in factors.items():
        kind = "loadcombinations" if name == "C" else "loadcases"
        p, f = pressured[kind][name], forced[kind][name]
        assert p["errors_and_warnings"] == f["errors_and_warnings"] == {"errors": [], "warnings": []}, name
        loads = {e["id"]: sum(k * element_load(c, e["id"]) for c, k in factor.items()) for e in elements}
        scale = max(np.abs(v).max() for v in loads.values())

        for node, d in f["displacement_nodes"].items():
            assert [p["displacement_nodes"][node][k] for k in d] == pytest.approx(list(d.values()), abs=1e-12), node
        for node, r in f["reaction_nodes"].items():
            got = [p["reaction_nodes"][node]["nodal_forces"][k] for k in FORCE_KEYS]
            assert got == pytest.approx([r["nodal_forces"][k] for k in FORCE_KEYS], abs=1e-9 * scale), (name, node)
        explicit = sum(np.array([r["nodal_forces"][k] for k in ("fx", "fy", "fz")])
                       for n, r in p["reaction_nodes"].items() if int(n) > 200)
        assert explicit == pytest.approx(-sum(loads.values()), abs=1e-9 * scale), name

        # An element's nodes hold it against its own loads: K u − f against K u.
        for e in elements:
            for node, g in p["plate_results"][str(e["id"])]["nodal_forces_global"].items():
                h = f["plate_results"][str(e["id"])]["nodal_forces_global"][node]
                held = [h[k] - q / 4 for k, q in zip(("fx", "fy", "fz"), loads[e["id"]])]
                assert [g[k] for k in ("fx", "fy", "fz")] == pytest.approx(held, abs=1e-9 * scale), (name, e["id"])

        # The meshed slab, on its four corners, carries its surface pressures over its area.
        surface = sum(k * sum(pr[2] for pr in pressures[c] if pr[0] == "Surface") for c, k in factor.items())
        corners = sum(p["reaction_nodes"][str(n)]["nodal_forces"]["fz"] for n in range(1, 5))
        assert corners == pytest.approx(surface * SLAB_X * SLAB_Y, rel=1e-10), name
