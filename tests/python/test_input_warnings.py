"""Input that the engine reads otherwise than its author may think is told.

Every key the reader skips is listed in `results.input_warnings` with its
place and, where one is near, the key that was probably meant; reading goes on
as the format says (the key is skipped). So are nodal loads that say "moment"
in `nodal_loads`, plate surfaces meshed without a node inside them, load
cases or combinations that share a name, and values that the engine reads as
something else than they say (0 modes as one, a tolerance of 0, a load
direction of no length, ...): each names its record and what was done. No
function prints anything or issues a Python warning: the solved document is
where a host reads them.
"""

import json
import math
import re
import warnings
from pathlib import Path

import pytest

import zelk_calculations as zc
from zelk_test_support import E_STEEL, FRAME_SECTION, FREE, Model, input_warnings, run, steel_frame, units, warned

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


def test_load_zelk_from_file_lists_skipped_keys_in_the_results_it_has(tmp_path):
    doc = cantilever()
    typo_length_unit(doc)
    path = tmp_path / "typo.json"
    path.write_text(json.dumps(doc))
    # Without results there is nowhere to list them: the key is read over, as the format says.
    loaded = json.loads(zc.load_zelk_from_file(str(path)))
    assert loaded["results"] is None
    assert "length_unit" not in loaded["settings"]["unit_settings"]

    # A document with results takes them into its results.
    solved = run(cantilever())
    solved["settings"]["unit_settings"]["length_unit"] = "mm"
    path.write_text(json.dumps(solved))
    loaded = json.loads(zc.load_zelk_from_file(str(path)))
    assert [w["key"] for w in loaded["results"]["input_warnings"]] == ["length_unit"]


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


def test_every_function_returns_silently_under_a_strict_warnings_policy(tmp_path, capfd):
    # A host key and a lowercase "rz" (skipped, so the rotation stays held, as the format says): every entry
    # function returns under warnings turned into errors, prints nothing, and the solved documents list both.
    doc = cantilever()
    lowercase_support_axis(doc)
    doc["model"]["nodes"][0]["host_guid"] = "n-1"
    source = tmp_path / "typo.json"
    source.write_text(json.dumps(doc))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        from_json = zc.calculate_from_json(json.dumps(doc))
        from_file = zc.calculate_from_file(str(source))
        assert zc.calculate_to_file(json.dumps(doc), str(tmp_path / "out.json")) is None
        loaded = zc.load_zelk_from_file(str(source))
        solved_path = tmp_path / "solved.json"
        solved_path.write_text(from_json)
        reread = zc.load_zelk_from_file(str(solved_path))
        rendered = zc.render_reports_from_json(from_json)
    assert capfd.readouterr() == ("", "")
    to_file = (tmp_path / "out.json").read_text()
    for name, text in [("calculate_from_json", from_json), ("calculate_from_file", from_file),
                       ("calculate_to_file", to_file), ("render_reports_from_json", rendered)]:
        told = {(w["path"], w["key"], w["suggestion"]) for w in warnings_of(json.loads(text))}
        assert told == {("model.nodal_supports[0]", "rz", "model.nodal_supports[0].RZ"),
                        ("model.nodes[0]", "host_guid", None)}, name
    assert json.loads(loaded)["results"] is None
    # Reading a solved document back skips no key: it lists the warnings of its solve alone.
    assert warnings_of(json.loads(reread)) == warnings_of(json.loads(from_json))
    tip = json.loads(to_file)["results"]["loadcases"]["Tip force Y"]["displacement_nodes"]["2"]["dy"]
    assert tip == pytest.approx(-10000 * 3.0**3 / (3 * 210e9 * 2e-5), rel=1e-9)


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
    solved = warned(doc, "duplicate_name")
    told = {w["path"]: w for w in warnings_of(solved, "duplicate_name")}
    assert set(told) == {"analysis.load_cases[1]", "analysis.load_combinations[1]"}
    assert told["analysis.load_cases[1]"]["count"] == 2
    assert 'Load case 2 has the name "Tip force Y" of load case 1' in told["analysis.load_cases[1]"]["message"]
    assert 'Load combination 2 has the name "ULS" of load combination 1' in \
        told["analysis.load_combinations[1]"]["message"]
    # Each set is kept, under a numbered name.
    assert {"Tip force Y", "Tip force Y (2)", "Tip force Y (3)"} <= set(solved["results"]["loadcases"])
    assert set(solved["results"]["loadcombinations"]) == {"ULS", "ULS (2)"}


@pytest.mark.parametrize("imperfect_first", [True, False])
def test_a_combination_with_imperfections_that_shares_a_name_says_it_takes_the_name(imperfect_first):
    """A 4 m cantilever column under 100 kN down; one combination of that load is solved with a sway imperfection
    of 0.005 along X, the other (the same load and 10 kN along X) is not, both named "A". The imperfect set goes
    in after the others in the place of a set of its name: the warning says so rather than promising "A (2)",
    and the set under "A" is the imperfect one: solved to first order on the tilted column, under the load along
    its own height it moves along X by the shortening's share alone (nanometres), where the regular set's 10 kN
    would sway the top by 10 kN L^3 / 3EI."""
    m = steel_frame(order="Linear")
    m.support(1)
    ids = m.chain((0, 0, 0), (0, 4, 0), 2, start_support=1)
    m.force(1, ids[-1], 1e5, (0, -1, 0), "G")
    m.force(2, ids[-1], 1e4, (1, 0, 0), "W")
    imperfect, regular = (1, 2) if imperfect_first else (2, 1)
    m.combination(imperfect, "A", [[1, 1.0]])
    m.combination(regular, "A", [[1, 1.0], [2, 1.0]])
    doc = m.document()
    doc["analysis"]["load_combinations"].sort(key=lambda c: c["id"])
    doc["analysis"]["imperfection_cases"] = [{"imperfection_case_id": 1, "load_combinations": [imperfect],
                                              "sway_imperfections": [{"magnitude": 0.005, "axis": [1, 0, 0]}],
                                              "translation_imperfections": []}]
    solved = warned(doc, "duplicate_name")
    (told,) = warnings_of(solved, "duplicate_name")
    assert told["message"] == (
        'Load combination 2 has the name "A" of load combination 1: a combination solved with imperfections stores '
        "its result set under that name in place of any other, so give each load combination a name of its own.")
    assert set(solved["results"]["loadcombinations"]) == {"A"}
    top = solved["results"]["loadcombinations"]["A"]["displacement_nodes"][str(ids[-1])]
    regular_sway = 1e4 * 4.0 ** 3 / (3 * E_STEEL * FRAME_SECTION["i_y"])
    assert regular_sway > 1e-3
    assert abs(top["dx"]) < 1e-6


def imperfect_column(code, told, sway=(), translation=()):
    """The warnings of `code` that a 4 m column of two members under 100 kN down draws with the imperfections
    given to its combination (member set 1 is the column, set 2 its lower member; both start at the base). The
    combination is solved whether they are told or not."""
    m = steel_frame(order="Linear")
    m.support(1)
    ids = m.chain((0, 0, 0), (0, 4, 0), 2, start_support=1)
    members = [member["id"] for member in m.members]
    m.member_set(1, members)
    m.member_set(2, members[:1])
    m.force(1, ids[-1], 1e5, (0, -1, 0), "G")
    m.combination(1, "ULS", [[1, 1.0]])
    doc = m.document()
    doc["analysis"]["imperfection_cases"] = [{"imperfection_case_id": 1, "load_combinations": [1],
                                              "sway_imperfections": list(sway),
                                              "translation_imperfections": list(translation)}]
    solved = warned(doc, code) if told else run(doc)
    assert set(solved["results"]["loadcombinations"]) == {"ULS"}
    said = warnings_of(solved, code)
    if not told:
        assert said == []
    return said


@pytest.mark.parametrize("lean,told,reciprocal", [(200.0, True, "0.005"), (-1.0, True, "-1"), (0.5, True, None),
                                                   (0.1000001, True, None), (0.1, False, None), (0.005, False, None)])
def test_a_sway_imperfection_steeper_than_a_tenth_is_told(lean, told, reciprocal):
    """A sway imperfection's magnitude is the sway per unit of height (1/200 in EN 1993-1-1): one steeper than
    1/10 is taken as given and told, naming its reciprocal where that is 1 or more (200 given for 1/200); 1/10
    itself and the code's 1/200 are not told."""
    said = imperfect_column("sway_imperfection_steep", told, sway=[{"magnitude": lean, "axis": [1, 0, 0]}])
    if not told:
        return
    (w,) = said
    path = "analysis.imperfection_cases[0].sway_imperfections[0]"
    assert (w["path"], w["key"]) == (path, "magnitude")
    given = repr(lean) if lean != int(lean) else repr(int(lean))
    assert w["message"] == (
        f"{path}.magnitude is {given}, a sway of {given} per unit of height, steeper than 1/10 (EN 1993-1-1 5.3.2 "
        "leans a frame by 1/200 before its reductions): taken as given"
        + (f"; if its reciprocal was given, {reciprocal} was meant." if reciprocal else "."))


@pytest.mark.parametrize("shift,axis,steepest,lean,others", [
    (0.02, [1, 0, 0], None, None, 0), (0.2, [1, 0, 0], None, None, 0), (200.0, [0, 0, 0], None, None, 0),
    (0.2000002, [1, 0, 0], 2, "0.1000001", 0), (1.0, [1, 0, 0], 2, "0.5", 1), (-200.0, [0, 0, 3], 2, "100", 1)])
def test_a_translation_imperfection_steeper_than_a_tenth_is_told(shift, axis, steepest, lean, others):
    """A translation imperfection shifts a member set's farthest node by `magnitude` (a length), from 0 at the
    set's reference node: the lean is the shift over that node's distance, and a shift leans set 2 (2 m) twice
    as steeply as set 1 (4 m). A lean above 1/10 is taken as given and told, naming the steepest set; 1/10 itself
    (0.2 over 2 m), 1/200 over 4 m and a zero axis (which moves nothing) are not told."""
    said = imperfect_column("translation_imperfection_steep", steepest is not None,
                            translation=[{"memberset_ids": [1, 2], "magnitude": shift, "axis": axis}])
    if steepest is None:
        return
    (w,) = said
    path = "analysis.imperfection_cases[0].translation_imperfections[0]"
    assert (w["path"], w["key"]) == (path, "magnitude")
    given = repr(shift) if shift != int(shift) else repr(int(shift))
    assert w["message"] == (
        f"{path}.magnitude is {given} m, the shift of the farthest node of member set {steepest}, which lies 2 m "
        f"from the set's reference node: a lean of {lean}, steeper than 1/10 (EN 1993-1-1 5.3.2 leans by 1/200 "
        "before its reductions)" + (f"; it leans {others} other member set(s) past 1/10 as well" if others else "")
        + ": taken as given. The magnitude is a length; if a ratio of that distance was meant, the shift is the "
        "distance times the ratio.")


# Values the engine reads as something else than they say: accepted, each told with the record it stands in and
# what was done, and the numbers are those of what was done. The cantilever is 3 m of E = 210 GPa, I_z = 2e-5 m^4
# (bending in X-Y), A = 0.005 m^2 of 7850 kg/m^3.
E, I_Z, L = 210e9, 2e-5, 3.0
TIP_Y = -10000 * L**3 / (3 * E * I_Z)  # "Tip force Y": 10 kN along -Y at the free end


def tip_dy(solved, case="Tip force Y"):
    return solved["results"]["loadcases"][case]["displacement_nodes"]["2"]["dy"]


def loads_of_no_direction(kind):
    """Adds to "Tip force Y" a load of `kind` whose direction has no length; the tip moves as under the 10 kN."""
    def edit(doc):
        lc = doc["analysis"]["load_cases"][0]
        zero = [0.0, -0.0, 0.0]
        if kind in ("nodal_loads", "nodal_moments"):
            lc.setdefault(kind, []).append({"id": 7, "node": 2, "magnitude": 5e4, "direction": zero,
                                            "load_type": "moment" if kind == "nodal_moments" else "force"})
        elif kind == "distributed_loads":
            lc[kind] = [{"id": 7, "member": 1, "magnitude": 5e4, "direction": zero, "start_frac": 0, "end_frac": 1,
                         "end_magnitude": 5e4}]
        elif kind == "surface_loads":
            lc[kind] = [{"id": 7, "polygon": [{"X": -1, "Y": -1, "Z": 0}, {"X": 4, "Y": -1, "Z": 0},
                                              {"X": 4, "Y": 1, "Z": 0}, {"X": -1, "Y": 1, "Z": 0}],
                         "magnitude": 5e4, "direction": zero}]
        else:  # a point load or moment at mid-span, which still cuts the member there
            lc[kind] = [{"id": 7, "member": 1, "position": 0.5, "magnitude": 5e4, "direction": zero}]
    return edit


def tip_force_as_point_load_at(position):
    """"Tip force Y" given as a member point load at `position` (beyond the end: it acts at the end node)."""
    def edit(doc):
        lc = doc["analysis"]["load_cases"][0]
        lc["nodal_loads"] = []
        lc["member_point_loads"] = [{"id": 7, "member": 1, "position": position, "magnitude": 10000,
                                     "direction": [0, -1, 0]}]
    return edit


def options(**values):
    def edit(doc):
        doc["analysis"]["options"].update(values)
    return edit


def block(name, settings):
    def edit(doc):
        doc["analysis"][name] = settings
    return edit


def compressed(doc):
    """A 100 kN push on the tip: the cantilever buckles in X-Y at pi^2 E I_z / (4 L^2), 11.5 times that."""
    doc["analysis"]["load_cases"].append({"id": 9, "name": "Push", "nodal_loads": [
        {"id": 1, "node": 2, "magnitude": 1e5, "direction": [-1, 0, 0], "load_type": "force"}]})


def edits(*changes):
    def edit(doc):
        for change in changes:
            change(doc)
    return edit


def tip_under_its_load(solved):
    assert tip_dy(solved) == pytest.approx(TIP_Y, rel=1e-9)


def second_order_tip(solved):
    # No axial load: the solve converged to the first-order tip, but for the geometry of its 21 mm swing.
    lc = solved["results"]["loadcases"]["Tip force Y"]
    assert lc["solver_diagnostics"]["converged"] is True
    assert tip_dy(solved) == pytest.approx(TIP_Y, rel=1e-3)


def one_mode(solved):
    # Its frequency is the cantilever's first, 1.8751^2 / (2 pi L^2) sqrt(E I / m), bending about the weak axis.
    (mode,) = solved["results"]["modal"]["modes"]
    m = 7850 * 0.005
    first = 1.8751**2 / (2 * math.pi * L**2) * math.sqrt(E * I_Z / m)
    assert mode["natural_frequency"] == pytest.approx(first, rel=5e-3)


def one_critical_factor(solved):
    (factor,) = [m["critical_load_factor"] for m in solved["results"]["buckling"]["modes"]]
    assert factor == pytest.approx(math.pi**2 * E * I_Z / (4 * L**2) / 1e5, rel=5e-3)


def weight_along_minus_y(solved):
    # 7850 * 0.005 * 9.81 N/m along -Y on the cantilever: w L^4 / (8 E I_z) at the tip.
    w = 7850 * 0.005 * 9.81
    assert tip_dy(solved, "Self-weight") == pytest.approx(-w * L**4 / (8 * E * I_Z), rel=1e-9)


# (name, edit of the cantilever, the warning's code, path, key and words, check of the solved document)
ACCEPTED = [
    ("nodal load", loads_of_no_direction("nodal_loads"), "load_direction_zero",
     "analysis.load_cases[0].nodal_loads[1]", "direction",
     "Nodal load 7 of load case 1 has the direction [0.0, -0.0, 0.0], of no length: it applies no load.",
     tip_under_its_load),
    ("nodal moment", loads_of_no_direction("nodal_moments"), "load_direction_zero",
     "analysis.load_cases[0].nodal_moments[0]", "direction", "Nodal moment 7 of load case 1", tip_under_its_load),
    ("distributed load", loads_of_no_direction("distributed_loads"), "load_direction_zero",
     "analysis.load_cases[0].distributed_loads[0]", "direction", "Distributed load 7 of load case 1",
     tip_under_its_load),
    ("member point load", loads_of_no_direction("member_point_loads"), "load_direction_zero",
     "analysis.load_cases[0].member_point_loads[0]", "direction", "Member point load 7 of load case 1",
     tip_under_its_load),
    ("member point moment", loads_of_no_direction("member_point_moments"), "load_direction_zero",
     "analysis.load_cases[0].member_point_moments[0]", "direction", "Member point moment 7 of load case 1",
     tip_under_its_load),
    ("surface load", loads_of_no_direction("surface_loads"), "load_direction_zero",
     "analysis.load_cases[0].surface_loads[0]", "direction", "Surface load 7 of load case 1", tip_under_its_load),
    ("position past the end", tip_force_as_point_load_at(1.5), "load_position_outside_member",
     "analysis.load_cases[0].member_point_loads[0]", "position",
     "Member point load 7 of load case 1 has the position 1.5, outside 0 to 1 (a fraction of the member's length): "
     "it acts at the member's end node.", tip_under_its_load),
    ("tolerance 0", options(tolerance=0), "tolerance_not_positive", "analysis.options", "tolerance",
     "analysis.options.tolerance is 0, not above 0: a second-order solve takes it as 0.000001", tip_under_its_load),
    ("tolerance 0, second order", options(tolerance=0, order="Nonlinear"), "tolerance_not_positive",
     "analysis.options", "tolerance", "analysis.options.tolerance is 0", second_order_tip),
    ("tolerance -1, second order", options(tolerance=-1, order="Nonlinear"), "tolerance_not_positive",
     "analysis.options", "tolerance", "analysis.options.tolerance is -1", second_order_tip),
    ("tolerance above 1", options(tolerance=2), "tolerance_above_one", "analysis.options", "tolerance",
     "analysis.options.tolerance is 2, above 1", tip_under_its_load),
    ("axis that is none", options(order="Nonlinear", pdelta_suppress_axes=["Q", "Y", "XY"]),
     "pdelta_suppress_axis_ignored", "analysis.options", "pdelta_suppress_axes",
     'analysis.options.pdelta_suppress_axes holds "Q", which names no axis (X, Y or Z): it is ignored. So are 1 more',
     second_order_tip),
    ("gravity of no length", options(enable_self_weight=True, gravity_direction=[0, 0, 0]), "gravity_direction_zero",
     "analysis.options", "gravity_direction",
     "analysis.options.gravity_direction is [0.0, 0.0, 0.0], of no length: self-weight acts along [0.0, -1.0, 0.0], "
     "the default.", weight_along_minus_y),
    ("modal num_modes 0", block("modal", {"num_modes": 0}), "num_modes_zero", "analysis.modal", "num_modes",
     "analysis.modal.num_modes is 0: counted as 1 mode.", one_mode),
    ("modal tolerance 0", block("modal", {"num_modes": 1, "tolerance": 0}), "tolerance_not_positive",
     "analysis.modal", "tolerance",
     "analysis.modal.tolerance is 0, not above 0: taken as 0.0000000001, the finest tolerance the eigen solver works "
     "to.", one_mode),
    ("buckling num_modes 0", edits(compressed, block("buckling", {"num_modes": 0, "reference": {"LoadCase": 9}})),
     "num_modes_zero", "analysis.buckling", "num_modes", "analysis.buckling.num_modes is 0: counted as 1 mode.",
     one_critical_factor),
    ("buckling tolerance -1",
     edits(compressed, block("buckling", {"num_modes": 1, "tolerance": -1, "reference": {"LoadCase": 9}})),
     "tolerance_not_positive", "analysis.buckling", "tolerance", "analysis.buckling.tolerance is -1",
     one_critical_factor),
]


@pytest.mark.parametrize("name,edit,code,path,key,words,check", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_values_read_otherwise_are_accepted_and_told(name, edit, code, path, key, words, check):
    doc = cantilever()
    edit(doc)
    solved = warned(doc)
    (w,) = input_warnings(solved)
    assert (w["code"], w["path"], w["key"]) == (code, path, key)
    assert words in w["message"], w["message"]
    check(solved)


def test_loads_of_no_direction_are_told_once_per_list_with_their_count():
    doc = cantilever()
    for lc in doc["analysis"]["load_cases"][:3]:
        lc["nodal_loads"] = [{"id": 8, "node": 2, "magnitude": 1, "direction": [0, 0, 0], "load_type": "force"}]
    (w,) = input_warnings(warned(doc))
    assert (w["path"], w["count"]) == ("analysis.load_cases[0].nodal_loads[0]", 3)
    assert w["message"].endswith("it applies no load. So do 2 more nodal loads.")


def beams_under_a_polygon(corners):
    """Five 3 m beams along X at y = -1 to 1 (0.5 apart), clamped at both ends, under 1 kPa on the polygon of
    `corners` (x, y in the plane Z = 0), spanning along X onto them."""
    m = steel_frame()
    m.support(1)
    for y in (-1.0, -0.5, 0.0, 0.5, 1.0):
        m.member(m.node(-1.5, y, 0, support=1), m.node(1.5, y, 0, support=1))
    m.case(1)["surface_loads"] = [{"id": 3, "magnitude": 1000.0, "direction": [0, 0, -1],
                                   "distribution_direction": [1, 0, 0],
                                   "polygon": [{"X": x, "Y": y, "Z": 0.0} for x, y in corners]}]
    return m.document()


# The corners of a regular pentagon of radius 1, from the top; a star joins every second one.
PENTAGON = [(math.cos(math.pi / 2 + 2 * math.pi * k / 5), math.sin(math.pi / 2 + 2 * math.pi * k / 5))
            for k in range(5)]
STAR = [PENTAGON[2 * k % 5] for k in range(5)]
# Half the sum of r^2 sin(turn) over the corners, the signed area: for the star the angle between two corners
# it joins is 144 degrees, and its inner pentagon counts twice (the star covers 1.1226 m^2, 31 % less).
PENTAGON_AREA = 2.5 * math.sin(math.radians(72))
STAR_SIGNED_AREA = 2.5 * math.sin(math.radians(144))


# (name, corners, area the load is taken on, the edges named: (from, to) corners counted from 1, or None)
POLYGONS = [
    ("pentagon", PENTAGON, PENTAGON_AREA, None),
    ("pentagon, clockwise", PENTAGON[::-1], PENTAGON_AREA, None),
    ("pentagon, first corner again at the end", PENTAGON + PENTAGON[:1], PENTAGON_AREA, None),
    ("star", STAR, STAR_SIGNED_AREA, ((1, 2), (3, 4))),
    ("star, clockwise", STAR[::-1], STAR_SIGNED_AREA, ((1, 2), (3, 4))),
]


@pytest.mark.parametrize("name,corners,area,edges", POLYGONS, ids=[p[0] for p in POLYGONS])
def test_a_surface_load_whose_edges_cross_is_taken_as_given_and_told(name, corners, area, edges):
    solved = json.loads(zc.calculate_from_json(json.dumps(beams_under_a_polygon(corners))))
    reactions = solved["results"]["loadcases"]["LC1"]["reaction_nodes"].values()
    assert sum(r["nodal_forces"]["fz"] for r in reactions) == pytest.approx(1000.0 * area, rel=1e-9)
    told = input_warnings(solved)
    if edges is None:
        assert told == []
        return
    (w,) = told
    assert (w["code"], w["path"], w["key"]) == ("surface_load_edges_cross", "analysis.load_cases[0].surface_loads[0]",
                                                "polygon")
    (a, b), (c, d) = edges
    assert w["message"] == (
        f"Surface load 3 of load case 1 has a polygon whose edges cross each other: the edge from corner {a} to "
        f"corner {b} crosses the edge from corner {c} to corner {d} (corners counted from 1). Its load is taken as "
        "the pressure times the polygon's signed area, which counts a part that the outline winds round twice two "
        "times.")


@pytest.mark.parametrize("size", [0, -0.5])
def test_a_plate_target_size_not_above_zero_meshes_without_refinement(size):
    solved = warned(plate_panel(mesh={"target_size": size}))
    told = {w["code"]: w for w in input_warnings(solved)}
    assert set(told) == {"mesh_target_size_not_positive", "plate_surface_without_interior_node"}
    w = told["mesh_target_size_not_positive"]
    assert (w["path"], w["key"]) == ("model.plate_surfaces[0].mesh", "target_size")
    assert w["message"] == "Plate surface 1 has mesh.target_size %s, not above 0: it is meshed without refinement." \
        % ("0" if size == 0 else "-0.5")
    # No refinement: its elements join the four held corners alone, so nothing moves.
    assert {n for e in solved["model"]["plate_elements"] for n in e["node_ids"]} <= {1, 2, 3, 4}
    moved = [abs(d["dz"]) for d in solved["results"]["loadcases"]["q"]["displacement_nodes"].values()]
    assert max(moved, default=0.0) == 0.0


def test_a_plate_pressure_of_no_direction_applies_no_load():
    doc = plate_panel(mesh={"target_size": 0.5})
    doc["analysis"]["load_cases"][0]["plate_pressures"][0]["direction"] = [0, 0, 1e-10]
    solved = warned(doc)
    (w,) = input_warnings(solved)
    assert (w["code"], w["path"]) == ("load_direction_zero", "analysis.load_cases[0].plate_pressures[0]")
    assert "Plate pressure 1 of load case 1 has the direction [0.0, 0.0, 1e-10], of no length" in w["message"]
    reactions = solved["results"]["loadcases"]["q"]["reaction_nodes"]
    assert all(abs(r["nodal_forces"]["fz"]) < 1e-9 for r in reactions.values()), reactions
