"""The model the results report: the document's members and nodes, with the nodes made where point loads cut its
members; every result set and mode shape holds their displacements and counts them. However a member is solved
(first order, second order with the member divided into pieces, corotational, beside modal and buckling
analyses), its record holds three section forces and five series stations.

Truth: the deflection of a simply supported beam under point loads, P b x (L^2 - b^2 - x^2) / (6 L EI), and under a
uniform load, w x (L^3 - 2 L x^2 + x^3) / (24 EI); its first bending mode sin(pi x / L)."""

import math

import pytest

from test_members_as_drawn import column
from test_second_order import converged_cleanly
from zelk_test_support import E_STEEL, FREE, SI_UNITS, Model, run, warned

SPAN, P1, A1, P2, A2, Q = 6.0, 2e3, 2.0, 1e3, 4.5, 0.5e3
I_Z = 1.34e-5


def cut_beam(**options):
    """A simply supported beam along X, cut by two point loads (at 2 m and 4.5 m: nodes 3 and 4) in one case,
    under a uniform load in another, and their combination."""
    d = Model("Cut beam", SI_UNITS, **options)
    d.steel()
    d.section(1, area=5.38e-3, i_y=3.69e-5, i_z=I_Z, j=2.1e-7)
    n1 = d.node(0, 0, 0, d.support(1, RZ=FREE))
    n2 = d.node(SPAN, 0, 0, d.support(2, X=FREE, RZ=FREE))
    beam = d.member(n1, n2)
    d.point_load(1, beam, A1 / SPAN, P1, (0, -1, 0), "Points")
    d.point_load(1, beam, A2 / SPAN, P2, (0, -1, 0))
    d.line_load(2, beam, Q, (0, -1, 0), "Uniform")
    d.combination(1, "ULS", [(1, 1.35), (2, 1.5)])
    return d.document()


def point_deflection(p, a, x):
    b = SPAN - a
    if x > a:
        return point_deflection(p, SPAN - a, SPAN - x)
    return -p * b * x * (SPAN**2 - b * b - x * x) / (6 * SPAN * E_STEEL * I_Z)


def uniform_deflection(w, x):
    return -w * x * (SPAN**3 - 2 * SPAN * x * x + x**3) / (24 * E_STEEL * I_Z)


def expected_dy(name, x):
    points = point_deflection(P1, A1, x) + point_deflection(P2, A2, x)
    uniform = uniform_deflection(Q, x)
    return {"Points": points, "Uniform": uniform, "ULS": 1.35 * points + 1.5 * uniform}[name]


@pytest.mark.parametrize("options", [{}, {"order": "Nonlinear", "tolerance": 1e-6},
                                     {"order": "Nonlinear", "tolerance": 1e-6, "nonlinear_method": "COROTATIONAL"}],
                         ids=["first order", "P-Delta", "corotational"])
def test_the_nodes_of_the_cuts_carry_the_beams_deflection_in_every_result_set(options):
    results = run(cut_beam(**options))["results"]
    sets = [("Points", results["loadcases"]["Points"]), ("Uniform", results["loadcases"]["Uniform"]),
            ("ULS", results["loadcombinations"]["ULS"])]
    for name, rs in sets:
        if options:
            assert converged_cleanly(rs), rs["errors_and_warnings"]
        nodes = rs["displacement_nodes"]
        assert sorted(nodes, key=int) == ["1", "2", "3", "4"], name
        assert rs["summary"]["total_displacements"] == len(nodes) == 4
        assert rs["summary"]["total_member_forces"] == 3  # the beam in three pieces
        for node, x in (("3", A1), ("4", A2)):
            # No axial force: second order changes the deflection (L/800 at most here) by parts in 10^5 only.
            rel = 1e-4 if options else 1e-6
            assert nodes[node]["dy"] == pytest.approx(expected_dy(name, x), rel=rel), (name, node)
            if not options:
                assert nodes[node]["dx"] == pytest.approx(0.0, abs=1e-12)


def test_the_nodes_of_the_cuts_stand_in_the_mode_shapes():
    doc = cut_beam()
    doc["analysis"]["modal"] = {"num_modes": 1, "tolerance": 1e-10}
    results = run(doc)["results"]
    (mode,) = results["modal"]["modes"]
    shape = mode["displacements"]
    assert sorted(shape, key=int) == ["1", "2", "3", "4"]
    # The first bending mode, sin(pi x / L), at the two cuts.
    ratio = math.sin(math.pi * A1 / SPAN) / math.sin(math.pi * A2 / SPAN)
    assert shape["3"]["dy"] / shape["4"]["dy"] == pytest.approx(ratio, rel=1e-3)
    for rs in results["loadcases"].values():
        assert rs["summary"]["total_displacements"] == len(rs["displacement_nodes"]) == 4


def station_places(record):
    return [s["x_frac"] for s in record["section_forces"]], [s["x_frac"] for s in record["internal_force_series"]]


def every_member_record(results):
    for group in ("loadcases", "loadcombinations"):
        for name, rs in results[group].items():
            for mid, record in rs["member_results"].items():
                yield f"{group}[{name}].{mid}", record


def column_document(method, order="Nonlinear"):
    doc = column("propped", 0.8, method).document()
    doc["analysis"]["options"]["order"] = order
    return doc


def eigen_document():
    d = column("propped", 0.3, "P_DELTA")
    doc = d.document()
    doc["analysis"]["options"]["order"] = "Linear"
    doc["analysis"]["modal"] = {"num_modes": 4}
    doc["analysis"]["buckling"] = {"num_modes": 2, "reference": {"LoadCase": 1}}
    return doc


@pytest.mark.parametrize("document", [lambda: column_document("P_DELTA"), lambda: column_document("COROTATIONAL"),
                                      eigen_document, lambda: column_document("P_DELTA", "Linear")],
                         ids=["P-Delta, divided", "corotational, divided", "modal and buckling", "first order"])
def test_every_path_reports_three_stations_and_a_series_of_five(document):
    results = run(document())["results"]
    checked = 0
    for where, record in every_member_record(results):
        if len(record["section_forces"]) > 3:
            continue  # a member cut at its point loads: both sides of each cut
        assert station_places(record) == ([0.25, 0.5, 0.75], [0.0, 0.25, 0.5, 0.75, 1.0]), where
        checked += 1
    assert checked


def test_a_divided_member_beside_the_eigen_analyses_keeps_the_stations_of_one():
    # The eigen analyses divide the column to solve their modes; the load case and its record stay those of the
    # member as drawn, and the nodes inside it are named nowhere.
    results = run(eigen_document())["results"]
    rs = results["loadcases"]["B"]
    assert list(rs["member_results"]) == ["1"]
    assert sorted(rs["displacement_nodes"]) == ["1", "2"]
    for mode in results["modal"]["modes"] + results["buckling"]["modes"]:
        assert sorted(mode["displacements"]) == ["1", "2"]


@pytest.mark.parametrize("given,first", [
    ((), 1),  # no plate element given: the mesh is numbered from 1
    ((7,), 8),  # one above the largest given by hand
    ((100,), 1),  # one a mesh made before (its source_surface_id) is left out and does not count
])
def test_the_elements_a_mesh_makes_are_numbered_above_those_given_by_hand(given, first):
    """A square slab on four held corners meshed into 2 x 2 quads: its elements carry the ids from `first` on,
    in every result set's plate results, beside the elements given."""
    d = Model("Numbered mesh", SI_UNITS)
    d.material(1, 30e9, 12.5e9, yield_stress=30e6)
    held = d.support(1)
    corners = [d.node(x, y, 0, held) for x, y in ((0, 0), (4, 0), (4, 4), (0, 4))]
    d.plate_surface(1, corners, 1, 0.2, mesh={"method": "Structured", "divisions": {"u": 2, "v": 2}})
    d.plate_pressure(1, 1, 1e3, (0, 0, -1), "q")
    doc = d.document()
    from_mesh = given == (100,)
    for eid in given:
        # A small quad of its own, held at its corners, or one marked as made by a mesh.
        ids = corners if from_mesh else [d.node(x, y, 0, held) for x, y in ((10, 0), (11, 0), (11, 1), (10, 1))]
        element = {"id": eid, "node_ids": ids, "material": 1, "thickness": 0.2}
        if from_mesh:
            element["source_surface_id"] = 1
        doc["model"].setdefault("plate_elements", []).append(element)
    doc["model"]["nodes"] = d.nodes
    out = warned(doc, "^plate_element_from_mesh: ") if from_mesh else run(doc)
    kept = [] if from_mesh else list(given)
    plates = sorted(int(k) for k in out["results"]["loadcases"]["q"]["plate_results"])
    assert plates == sorted(kept + list(range(first, first + 4)))
