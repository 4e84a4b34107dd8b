"""Input that the engine reads otherwise than its author may think is told.

Every key the reader skips is listed in `results.input_warnings` with its
place and, where one is near, the key that was probably meant; reading goes on
as the format says (the key is skipped). So are nodal loads that say "moment"
in `nodal_loads`, plate surfaces meshed without a node inside them and load
cases or combinations that share a name. Every calculate and load function
says them on the console too, as one Python UserWarning. Input that cannot
mean what it says is refused, naming the field.
"""

import json
import re
import warnings
from pathlib import Path

import pytest

import zelk_calculations as zc
from zelk_test_support import FREE, Model, run, units, warned

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "analysis"


def cantilever():
    return json.loads((FIXTURES / "cantilever.json").read_text())


def warnings_of(solved, code="unknown_key"):
    return [w for w in solved["results"].get("input_warnings", []) if w["code"] == code]


def plate_panel(mesh=None, extra=None):
    """A 2 m square slab on its four corner nodes, held in X, Y and Z there, under a pressure."""
    m = Model("Panel", units())
    m.material(1, 30e9, 12.5e9, 0, "C30", yield_stress=1)
    m.support(1, RX=FREE, RY=FREE, RZ=FREE)
    for x, y in ((0, 0), (2, 0), (2, 2), (0, 2)):
        m.node(x, y, 0, support=1)
    surface = m.plate_surface(1, [1, 2, 3, 4], 1, 0.2)
    if mesh is not None:
        surface["mesh"] = mesh
    surface.update(extra or {})
    m.plate_pressure(1, 1, 5000.0, (0, 0, -1), "q")
    return m.document()


def typo_length_unit(doc):
    doc["settings"]["unit_settings"]["length_unit"] = "mm"


def typo_support_axis(doc):
    support = doc["model"]["nodal_supports"][0]
    support["Rz"] = support.pop("RZ")


def typo_nodal_support(doc):
    doc["model"]["nodes"][0]["nodal_suport"] = doc["model"]["nodes"][0].pop("nodal_support")


def typo_modal_under_options(doc):
    doc["analysis"]["options"]["modal"] = {"num_modes": 2}


# (edit, path, key, suggestion, the words of the message that name the key meant)
TYPOS = [
    (typo_length_unit, "settings.unit_settings", "length_unit", "settings.unit_settings.lengthUnit",
     "`length_unit` in settings.unit_settings: did you mean `lengthUnit`?"),
    (typo_support_axis, "model.nodal_supports[0]", "Rz", "model.nodal_supports[0].RZ", "did you mean `RZ`?"),
    (typo_nodal_support, "model.nodes[0]", "nodal_suport", "model.nodes[0].nodal_support",
     "did you mean `nodal_support`?"),
    (typo_modal_under_options, "analysis.options", "modal", "analysis.modal", "did you mean `modal` in analysis?"),
]


@pytest.mark.parametrize("edit,path,key,suggestion,words", TYPOS, ids=[t[2] for t in TYPOS])
def test_each_typo_is_told_with_the_key_meant(edit, path, key, suggestion, words):
    doc = cantilever()
    edit(doc)
    solved = warned(doc, re.escape(words))
    found = warnings_of(solved)
    assert len(found) == 1, found
    w = found[0]
    assert (w["path"], w["key"], w["suggestion"], w["count"]) == (path, key, suggestion, 1)
    assert words in w["message"]


def test_a_misplaced_mesh_key_names_the_key_inside_mesh():
    solved = warned(plate_panel(extra={"element_shape": "Quad"}), "did you mean `element_shape` inside `mesh`")
    found = warnings_of(solved)
    assert [(w["path"], w["key"], w["suggestion"]) for w in found] == [
        ("model.plate_surfaces[0]", "element_shape", "model.plate_surfaces[0].mesh.element_shape")]
    assert "did you mean `element_shape` inside `mesh`?" in found[0]["message"]


def test_reading_goes_on_as_the_format_says():
    # The mistyped unit is skipped, so the coordinates stay metres: the tip
    # deflection is the one of the clean document, P L^3 / (3 E I).
    clean = run(cantilever())
    typo = cantilever()
    typo_length_unit(typo)
    solved = warned(typo, "`length_unit`")
    tip = solved["results"]["loadcases"]["Tip force Y"]["displacement_nodes"]["2"]["dy"]
    assert tip == clean["results"]["loadcases"]["Tip force Y"]["displacement_nodes"]["2"]["dy"]
    assert tip == pytest.approx(-10000 * 3.0**3 / (3 * 210e9 * 2e-5), rel=1e-9)
    # Written back without the skipped key, and the clean document has no warnings at all.
    assert "length_unit" not in solved["settings"]["unit_settings"]
    assert "input_warnings" not in clean["results"]


def test_a_hosts_own_keys_still_solve_and_are_listed_once_per_kind():
    doc = cantilever()
    for node in doc["model"]["nodes"]:
        node["host_guid"] = "n-%d" % node["id"]
    doc["model"]["members"][0]["host_layer"] = "frame"
    doc["host_project"] = {"revision": 7}
    solved = warned(doc, "`host_guid`")
    clean = run(cantilever())
    assert solved["results"]["loadcases"] == clean["results"]["loadcases"]
    listed = {(w["path"], w["key"], w["count"]) for w in warnings_of(solved)}
    assert listed == {("", "host_project", 1), ("model.nodes[0]", "host_guid", 2),
                      ("model.members[0]", "host_layer", 1)}
    for w in warnings_of(solved):
        assert w["suggestion"] is None


def test_keys_inside_results_are_listed_with_their_map_key():
    solved = run(cantilever())
    solved["results"]["loadcases"]["Axial"]["host_note"] = "checked"
    again = warned(solved, "`host_note`")
    assert [(w["path"], w["key"]) for w in warnings_of(again)] == [('results.loadcases["Axial"]', "host_note")]


def test_a_nodal_load_that_says_moment_is_told():
    doc = cantilever()
    load = doc["analysis"]["load_cases"][0]["nodal_loads"][0]
    load["load_type"] = "moment"
    solved = warned(doc, "moments belong in `nodal_moments`")
    (w,) = warnings_of(solved, "nodal_load_moment_type")
    assert (w["path"], w["key"], w["suggestion"]) == (
        "analysis.load_cases[0].nodal_loads[0]", "load_type", "analysis.load_cases[0].nodal_moments")
    assert "applied as a force: moments belong in `nodal_moments`" in w["message"]
    # As the format says, it is applied as a force all the same.
    tip = solved["results"]["loadcases"]["Tip force Y"]["displacement_nodes"]["2"]["dy"]
    assert tip == pytest.approx(-10000 * 3.0**3 / (3 * 210e9 * 2e-5), rel=1e-9)


def test_a_plate_meshed_without_an_interior_node_is_told():
    bare = warned(plate_panel(), "without a node inside its boundary")
    (w,) = warnings_of(bare, "plate_surface_without_interior_node")
    assert (w["path"], w["suggestion"]) == ("model.plate_surfaces[0]", "model.plate_surfaces[0].mesh.target_size")
    # Its elements join the held corners alone: it does not move at all.
    moved = [abs(d["dz"]) for d in bare["results"]["loadcases"]["q"]["displacement_nodes"].values()]
    assert max(moved, default=0.0) == 0.0

    meshed = run(plate_panel(mesh={"target_size": 0.25}))
    assert warnings_of(meshed, "plate_surface_without_interior_node") == []
    sag = max(abs(d["dz"]) for d in meshed["results"]["loadcases"]["q"]["displacement_nodes"].values())
    assert sag > 0.0


def test_load_zelk_from_file_warns_and_a_solved_document_keeps_them(tmp_path):
    doc = cantilever()
    typo_length_unit(doc)
    path = tmp_path / "typo.json"
    path.write_text(json.dumps(doc))
    with pytest.warns(UserWarning, match=r"`length_unit` in settings.unit_settings: did you mean `lengthUnit`\?"):
        loaded = json.loads(zc.load_zelk_from_file(str(path)))
    assert loaded["results"] is None

    # A document with results takes them into its results as well.
    solved = run(cantilever())
    solved["settings"]["unit_settings"]["length_unit"] = "mm"
    path.write_text(json.dumps(solved))
    with pytest.warns(UserWarning, match=r"listed in results.input_warnings as well") as told:
        loaded = json.loads(zc.load_zelk_from_file(str(path)))
    assert len(told) == 1
    assert [w["key"] for w in loaded["results"]["input_warnings"]] == ["length_unit"]


def test_a_warning_turned_into_an_error_raises_it(tmp_path):
    doc = cantilever()
    typo_length_unit(doc)
    path = tmp_path / "typo.json"
    path.write_text(json.dumps(doc))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            zc.load_zelk_from_file(str(path))


def test_many_different_keys_are_cut_with_their_number():
    doc = cantilever()
    for k in range(130):
        doc["analysis"]["options"]["extra_%d" % k] = k
    found = warnings_of(warned(doc, "Skipped 30 more unknown key"))
    assert len(found) == 101
    assert found[-1]["count"] == 30
    assert "Skipped 30 more unknown key(s)" in found[-1]["message"]


UNIT_TO_SI = {"N": 1.0, "kN": 1e3, "m": 1.0, "mm": 1e-3, "N·m": 1.0, "kN·mm": 1.0}
QUOTED = re.compile(r"(-?\d\.\d{3}e-?\d+) (kN·mm|N·m|kN|N|mm|m)\b")


def pinned_cantilever(length, force, per_metre, per_newton):
    """The cantilever on a pin (rotations free) under its tip load: it swings as a mechanism."""
    doc = cantilever()
    doc["settings"]["unit_settings"].update({"lengthUnit": length, "forceUnit": force})
    m = doc["model"]
    m["nodes"][1]["X"] = 3 * per_metre
    m["nodal_supports"][0].update({"RX": FREE, "RY": FREE, "RZ": FREE})
    section = m["sections"][0]
    section.update({"area": section["area"] * per_metre**2, "i_y": section["i_y"] * per_metre**4,
                    "i_z": section["i_z"] * per_metre**4, "j": section["j"] * per_metre**4})
    doc["analysis"]["load_cases"] = [{"id": 1, "name": "Swing", "nodal_loads": [
        {"id": 1, "node": 2, "magnitude": 10000 * per_newton, "direction": [0, -1, 0], "load_type": "force"}]}]
    return doc


def test_mechanism_messages_quote_the_documents_units():
    # The same mechanism in N and m and in kN and mm: the message names the
    # same miss, each in its document's units.
    def message(doc):
        errors = run(doc)["results"]["loadcases"]["Swing"]["errors_and_warnings"]["errors"]
        (e,) = [e for e in errors if e["code"] == "singular_model"]
        return e["message"]

    si = message(pinned_cantilever("m", "N", 1.0, 1.0))
    kn_mm = message(pinned_cantilever("mm", "kN", 1e3, 1e-3))
    quoted_si, quoted_kn_mm = QUOTED.findall(si), QUOTED.findall(kn_mm)
    assert quoted_si, si
    assert {u for _, u in quoted_si} <= {"N", "m", "N·m"}, si
    assert {u for _, u in quoted_kn_mm} <= {"kN", "mm", "kN·mm"}, kn_mm
    assert [float(v) * UNIT_TO_SI[u] for v, u in quoted_kn_mm] == pytest.approx(
        [float(v) * UNIT_TO_SI[u] for v, u in quoted_si], rel=2e-3)


def lowercase_support_axis(doc):
    support = doc["model"]["nodal_supports"][0]
    support["rz"] = support.pop("RZ")


def test_every_calculate_and_load_function_says_the_warnings_on_the_console(tmp_path):
    # A lowercase "rz" is skipped and the rotation is held, as the format says; the console hears it, with the key,
    # its place and the key meant, in one warning.
    doc = cantilever()
    lowercase_support_axis(doc)
    source = tmp_path / "typo.json"
    source.write_text(json.dumps(doc))
    pattern = r"1 input warning of the document.*:\n- Skipped unknown key `rz` in model.nodal_supports\[0\].*" \
              r"key `rz`, probably meant model.nodal_supports\[0\].RZ"
    calls = {
        "calculate_from_json": lambda: zc.calculate_from_json(json.dumps(doc)),
        "calculate_from_file": lambda: zc.calculate_from_file(str(source)),
        "calculate_to_file": lambda: zc.calculate_to_file(json.dumps(doc), str(tmp_path / "out.json")),
        "load_zelk_from_file": lambda: zc.load_zelk_from_file(str(source)),
    }
    for name, call in calls.items():
        with pytest.warns(UserWarning, match=pattern) as told:
            call()
        assert len(told) == 1, name
    solved = json.loads((tmp_path / "out.json").read_text())
    assert [w["key"] for w in warnings_of(solved)] == ["rz"]


def test_a_clean_document_and_its_schema_key_say_nothing():
    doc = {"$schema": "../docs/zelk.strict.schema.json", **cantilever()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        solved = run(doc)
    assert "input_warnings" not in solved["results"]
    assert "$schema" not in solved


def test_load_cases_and_combinations_sharing_a_name_are_told():
    doc = cantilever()
    cases = doc["analysis"]["load_cases"]
    cases[1]["name"] = cases[2]["name"] = cases[0]["name"]
    doc["analysis"]["load_combinations"] = [
        {"id": 1, "name": "ULS", "load_case_factors": [{"load_case_id": 1, "factor": 1.35}], "check": "ULS"},
        {"id": 2, "name": "ULS", "load_case_factors": [{"load_case_id": 5, "factor": 1.5}], "check": "ULS"}]
    with pytest.warns(UserWarning, match="duplicate_name"):
        solved = run(doc)
    told = {w["path"]: w for w in warnings_of(solved, "duplicate_name")}
    assert set(told) == {"analysis.load_cases[1]", "analysis.load_combinations[1]"}
    assert told["analysis.load_cases[1]"]["count"] == 2
    assert 'Load case 2 has the name "Tip force Y" of load case 1' in told["analysis.load_cases[1]"]["message"]
    assert 'Load combination 2 has the name "ULS" of load combination 1' in \
        told["analysis.load_combinations[1]"]["message"]
    # Each set is kept, under a numbered name.
    assert {"Tip force Y", "Tip force Y (2)", "Tip force Y (3)"} <= set(solved["results"]["loadcases"])
    assert set(solved["results"]["loadcombinations"]) == {"ULS", "ULS (2)"}


def zero_direction(kind):
    def edit(doc):
        lc = doc["analysis"]["load_cases"][0]
        if kind == "nodal_loads":
            lc["nodal_loads"][0]["direction"] = [0, 0, 0]
        elif kind == "nodal_moments":
            lc["nodal_moments"] = [{"id": 4, "node": 2, "magnitude": 1.0, "direction": [0, 0, 0],
                                    "load_type": "moment"}]
        elif kind == "distributed_loads":
            lc["distributed_loads"] = [{"id": 4, "member": 1, "magnitude": 1.0, "direction": [0.0, -0.0, 0.0],
                                        "start_frac": 0, "end_frac": 1, "end_magnitude": 1.0}]
        else:
            lc[kind] = [{"id": 4, "member": 1, "position": 0.5, "magnitude": 1.0, "direction": [0, 0, 0]}]
    return edit


def options(key, value):
    def edit(doc):
        doc["analysis"]["options"][key] = value
    return edit


def block(name, settings):
    def edit(doc):
        doc["analysis"][name] = settings
    return edit


REFUSED = [
    ("nodal load", zero_direction("nodal_loads"), "nodal load 1 (case 1) has direction [0.0, 0.0, 0.0]"),
    ("nodal moment", zero_direction("nodal_moments"), "nodal moment 4 (case 1) has direction [0.0, 0.0, 0.0]"),
    ("distributed load", zero_direction("distributed_loads"),
     "distributed load 4 (case 1) has direction [0.0, -0.0, 0.0]"),
    ("member point load", zero_direction("member_point_loads"),
     "member point load 4 (case 1) has direction [0.0, 0.0, 0.0]"),
    ("member point moment", zero_direction("member_point_moments"),
     "member point moment 4 (case 1) has direction [0.0, 0.0, 0.0]"),
    ("tolerance 0", options("tolerance", 0), "analysis options have tolerance = 0: must be above 0"),
    ("tolerance -1", options("tolerance", -1), "analysis options have tolerance = -1: must be above 0"),
    ("modal num_modes 0", block("modal", {"num_modes": 0}), "analysis.modal.num_modes is 0"),
    ("modal tolerance 0", block("modal", {"num_modes": 2, "tolerance": 0}), "analysis.modal.tolerance is 0: it must be above 0"),
    ("buckling num_modes 0", block("buckling", {"num_modes": 0}), "analysis.buckling.num_modes is 0"),
]


@pytest.mark.parametrize("name,edit,words", REFUSED, ids=[r[0] for r in REFUSED])
def test_input_that_cannot_mean_what_it_says_is_refused_naming_the_field(name, edit, words):
    doc = cantilever()
    edit(doc)
    with pytest.raises(RuntimeError, match="Model validation failed") as refused:
        run(doc)
    assert words in str(refused.value), str(refused.value)


@pytest.mark.parametrize("size", [0, -0.5])
def test_a_plate_target_size_not_above_zero_is_refused(size):
    with pytest.raises(RuntimeError) as refused:
        run(plate_panel(mesh={"target_size": size}))
    assert "plate surface 1 has mesh.target_size = %g: must be a finite value greater than zero" % size \
        in str(refused.value)
