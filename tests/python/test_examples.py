"""The example documents, the JSON Schemas and the documentation's snippets.

Every example runs, and its key numbers hold against statics and closed
forms worked out here; every example and fixture, and every document the
engine writes for them, validates against the schema generated from the
record tables (docs/zelk.schema.json); the strict schema refuses a misspelt
key that the reader would skip, and both refuse what the reader refuses; and
every JSON snippet of the README and of the user guide (docs/guide/) is part
of an example."""
import json
import math
import pathlib
import re
import warnings

import jsonschema
import pytest

import zelk_calculations

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
DOCS = ROOT / "docs"
README = ROOT / "README.md"
GUIDE = DOCS / "guide"
EXAMPLE_FILES = sorted(EXAMPLES.glob("*.json"))
# The documents a snippet of the README or the guide may come from: the examples and the guide's own.
SNIPPET_SOURCES = EXAMPLE_FILES + sorted((GUIDE / "examples").glob("*.json"))
DOCUMENTS = EXAMPLE_FILES + sorted((ROOT / "tests" / "fixtures").rglob("*.json"))

# Steel in kN and m: E = 210000 MPa.
E_STEEL = 2.1e8
G = 9.81


def schema_validator(name):
    schema = json.loads((DOCS / name).read_text(encoding="utf-8"))
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


@pytest.fixture(scope="module")
def lenient():
    return schema_validator("zelk.schema.json")


@pytest.fixture(scope="module")
def strict():
    return schema_validator("zelk.strict.schema.json")


def first_error(validator, document):
    error = jsonschema.exceptions.best_match(validator.iter_errors(document))
    return None if error is None else f"at {list(error.absolute_path)}: {error.message[:400]}"


_SOLVED = {}


def solved(name):
    if name not in _SOLVED:
        _SOLVED[name] = json.loads(zelk_calculations.calculate_from_file(str(EXAMPLES / name)))
    return _SOLVED[name]


def result_errors(result_set):
    return result_set["errors_and_warnings"]["errors"]


# ---------------------------------------------------------------------------
# Schemas


def test_examples_cover_every_feature():
    names = {p.name for p in EXAMPLE_FILES}
    assert {"frame.json", "frame_combinations.json", "plate_opening.json", "second_order.json",
            "modal_buckling.json", "seismic.json", "unity_checks.json"} <= names


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: str(p.relative_to(ROOT)))
def test_documents_validate_against_the_schema(path, lenient, strict):
    # Every example and fixture is a valid document: the reader reads it
    # (a refusal is a reader fault and fails here), and so does the schema.
    zelk_calculations.load_zelk_from_file(str(path))
    document = json.loads(path.read_text(encoding="utf-8"))
    assert first_error(lenient, document) is None
    # Examples hold no key the engine does not know and nothing it reads
    # otherwise than it says (fixtures may keep a host's own keys, which
    # the reader skips and lists).
    if path.parent == EXAMPLES:
        assert first_error(strict, document) is None
        assert "input_warnings" not in solved(path.name)["results"]


@pytest.mark.parametrize("path", EXAMPLE_FILES, ids=lambda p: p.name)
def test_what_the_engine_writes_validates_strictly(path, strict):
    normalised = json.loads(zelk_calculations.load_zelk_from_file(str(path)))
    assert first_error(strict, normalised) is None
    assert first_error(strict, solved(path.name)) is None


def rename_key(obj, old, new):
    obj[new] = obj.pop(old)


# A misspelt or misplaced key: the reader skips it and solves another
# structure, the strict schema names it.
MISSPELT = [
    ("length unit", ("settings", "unit_settings"), lambda o: rename_key(o, "lengthUnit", "length_unit")),
    ("support key", ("model", "nodal_supports", 0), lambda o: o.update(Rz={"condition_type": "Free"})),
    ("nodal support", ("model", "nodes", 0), lambda o: rename_key(o, "nodal_support", "nodal_suport")),
    ("modal under options", ("analysis", "options"), lambda o: o.update(modal={"num_modes": 2})),
    ("element shape beside mesh", None, None),
]


def reach(document, path):
    for step in path:
        document = document[step]
    return document


@pytest.mark.parametrize("case", MISSPELT, ids=lambda c: c[0])
def test_strict_schema_refuses_a_misspelt_key_the_reader_skips(case, lenient, strict, tmp_path):
    name, path, change = case
    if path is None:
        document = json.loads((EXAMPLES / "plate_opening.json").read_text(encoding="utf-8"))
        surface = document["model"]["plate_surfaces"][0]
        surface["element_shape"] = surface["mesh"].pop("element_shape")
    else:
        document = json.loads((EXAMPLES / "frame.json").read_text(encoding="utf-8"))
        change(reach(document, path))
    assert first_error(lenient, document) is None, name
    assert first_error(strict, document) is not None, name
    told = json.loads(zelk_calculations.calculate_from_json(json.dumps(document)))["results"]["input_warnings"]
    assert [w["code"] for w in told] == ["unknown_key"], told
    assert told[0]["suggestion"] is not None and "did you mean" in told[0]["message"], told


# Values the reader refuses; both schemas refuse them too.
REFUSED = [
    ("missing required key", ("model", "nodes", 0), lambda o: o.pop("X")),
    ("unknown enumeration name", ("settings", "unit_settings"), lambda o: o.update(forceUnit="kilonewton")),
    ("string for a number", ("model", "nodes", 1), lambda o: o.update(Y="4000")),
    ("negative id", ("model", "members", 0), lambda o: o.update(id=-1)),
    ("short direction", ("analysis", "load_cases", 1, "nodal_loads", 0), lambda o: o.update(direction=[1, 0])),
    ("unknown tagged variant", ("analysis", "options"),
     lambda o: o.update(result_requests=[{"block": "reactions", "nodes": {"type": "Node", "ids": [1]}}])),
    ("misspelt key where unknown keys are refused", ("analysis", "load_combinations", 0, "load_case_factors", 0),
     lambda o: rename_key(o, "factor", "factr")),
]


# Values out of the range validation holds a field to: both schemas say so too, so an editor flags them as they
# are typed; the calculation refuses them naming the field. (example, path, change, words of the refusal)
OUT_OF_RANGE = [
    ("negative density", "frame.json", ("model", "materials", 0), lambda o: o.update(density=-1), "density = -1"),
    ("section without area", "frame.json", ("model", "sections", 0), lambda o: o.update(area=0), "area = 0"),
    ("plate thickness 0", "plate_opening.json", ("model", "plate_surfaces", 0), lambda o: o.update(thickness=0),
     "thickness = 0"),
]


@pytest.mark.parametrize("case", OUT_OF_RANGE, ids=lambda c: c[0])
def test_schemas_say_the_ranges_validation_holds_fields_to(case, lenient, strict):
    name, example, path, change, words = case
    document = json.loads((EXAMPLES / example).read_text(encoding="utf-8"))
    assert first_error(strict, document) is None, name
    change(reach(document, path))
    assert first_error(lenient, document) is not None, name
    assert first_error(strict, document) is not None, name
    with pytest.raises(RuntimeError, match="Model validation failed") as refused:
        zelk_calculations.calculate_from_json(json.dumps(document))
    assert words in str(refused.value), (name, str(refused.value))


# Values the engine reads otherwise than they say, with an input warning: the schemas take them, as the engine does.
# (example, path, change, the input warning's code)
READ_OTHERWISE = [
    ("tolerance 0", "frame.json", ("analysis", "options"), lambda o: o.update(tolerance=0), "tolerance_not_positive"),
    ("tolerance above 1", "frame.json", ("analysis", "options"), lambda o: o.update(tolerance=2),
     "tolerance_above_one"),
    ("modal num_modes 0", "modal_buckling.json", ("analysis", "modal"), lambda o: o.update(num_modes=0),
     "num_modes_zero"),
    ("buckling tolerance 0", "modal_buckling.json", ("analysis", "buckling"), lambda o: o.update(tolerance=0),
     "tolerance_not_positive"),
    ("seismic num_modes 0", "seismic.json", ("analysis", "seismic"), lambda o: o.update(num_modes=0),
     "num_modes_zero"),
    ("target size 0", "plate_opening.json", ("model", "plate_surfaces", 0, "mesh"),
     lambda o: o.update(target_size=0), "mesh_target_size_not_positive"),
    ("position past the end", "frame.json", ("analysis", "load_cases", 0),
     lambda o: o.update(member_point_loads=[{"id": 1, "member": 1, "position": 1.5, "direction": [0, -1, 0],
                                             "magnitude": 1}]), "load_position_outside_member"),
]


@pytest.mark.parametrize("case", READ_OTHERWISE, ids=lambda c: c[0])
def test_schemas_take_what_the_engine_reads_with_a_warning(case, lenient, strict):
    name, example, path, change, code = case
    document = json.loads((EXAMPLES / example).read_text(encoding="utf-8"))
    change(reach(document, path))
    assert first_error(lenient, document) is None, name
    assert first_error(strict, document) is None, name
    told = json.loads(zelk_calculations.calculate_from_json(json.dumps(document)))["results"]["input_warnings"]
    assert code in [w["code"] for w in told], (name, told)


@pytest.mark.parametrize("case", REFUSED, ids=lambda c: c[0])
def test_schemas_refuse_what_the_reader_refuses(case, lenient, strict, tmp_path):
    name, path, change = case
    document = json.loads((EXAMPLES / "frame.json").read_text(encoding="utf-8"))
    change(reach(document, path))
    assert first_error(lenient, document) is not None, name
    assert first_error(strict, document) is not None, name
    source = tmp_path / "refused.json"
    source.write_text(json.dumps(document), encoding="utf-8")
    with pytest.raises(RuntimeError):
        zelk_calculations.load_zelk_from_file(str(source))


def test_a_document_may_name_its_schema(strict, tmp_path):
    document = json.loads((EXAMPLES / "frame.json").read_text(encoding="utf-8"))
    document = {"$schema": "../docs/zelk.strict.schema.json", **document}
    assert first_error(strict, document) is None
    source = tmp_path / "named.json"
    source.write_text(json.dumps(document), encoding="utf-8")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert "$schema" not in json.loads(zelk_calculations.load_zelk_from_file(str(source)))


def test_array_form_of_a_record_validates(lenient, strict):
    document = json.loads((EXAMPLES / "frame.json").read_text(encoding="utf-8"))
    document["analysis"]["load_combinations"][0]["load_case_factors"] = [[1, 1.35], [2, 1.5]]
    assert first_error(lenient, document) is None
    assert first_error(strict, document) is None
    document["analysis"]["load_combinations"][0]["load_case_factors"] = [[1]]
    assert first_error(strict, document) is not None


# ---------------------------------------------------------------------------
# The examples against independent truth


def selection(results, request, group):
    found = [s for s in results["selections"] if s["request"] == request and s["group"] == group]
    assert len(found) == 1
    return found[0]


def selected_value(sel, result_set, entity, field, component):
    s = sel["result_sets"].index(result_set)
    e = sel["ids"].index(entity)
    f = sel["fields"].index(field)
    c = sel["components"].index(component)
    index = ((s * len(sel["ids"]) + e) * len(sel["fields"]) + f) * len(sel["components"]) + c
    return sel["values"][index]


def test_cantilever_tip_load_matches_the_closed_forms():
    """The README's first document: 10 kN down at the tip of a 3 m IPE 300 clamped at node 1, bent about i_y."""
    case = solved("cantilever.json")["results"]["loadcases"]["Tip load"]
    assert case["errors_and_warnings"] == {"errors": [], "warnings": []}
    load, length, ei = 10.0, 3.0, E_STEEL * 8.356e-05
    tip = case["displacement_nodes"]["2"]
    assert tip["dy"] == pytest.approx(-load * length ** 3 / (3.0 * ei), rel=1e-9)
    assert tip["rz"] == pytest.approx(-load * length ** 2 / (2.0 * ei), rel=1e-9)
    clamp = case["reaction_nodes"]["1"]["nodal_forces"]
    assert clamp["fy"] == pytest.approx(load, rel=1e-9)
    assert clamp["mz"] == pytest.approx(load * length, rel=1e-9)
    # Its bending moment falls linearly from P L at the clamp to 0 at the tip.
    stations = case["member_results"]["1"]["internal_force_series"]
    for station in stations:
        assert station["forces"]["my"] == pytest.approx(load * length * (1.0 - station["x_frac"]), abs=1e-9)


def test_frame_combinations_reactions_balance_the_factored_loads():
    results = solved("frame_combinations.json")["results"]
    # Dead: 10 kN/m down over the 6 m beam; Wind: 10 kN along +X.
    factors = {"ULS 1": (1.35, 1.5), "SLS 1": (1.0, 1.0)}
    reactions = selection(results, 0, "loadcombinations")
    assert sorted(reactions["result_sets"]) == sorted(factors)
    assert reactions["ids"] == [1, 4]
    for name, (dead, wind) in factors.items():
        assert not result_errors(results["loadcombinations"][name])
        field = reactions["fields"][0]
        fx = sum(selected_value(reactions, name, node, field, "fx") for node in (1, 4))
        fy = sum(selected_value(reactions, name, node, field, "fy") for node in (1, 4))
        assert fx == pytest.approx(-wind * 10.0, rel=1e-9)
        assert fy == pytest.approx(dead * 10.0 * 6.0, rel=1e-9)
        # The answers are in the selections; the result sets keep no records.
        assert results["loadcombinations"][name]["reaction_nodes"] == {}
    # The column forces were asked for the ULS combination only: the two
    # columns carry the whole vertical load as compression.
    columns = selection(results, 1, "loadcombinations")
    assert columns["result_sets"] == ["ULS 1"]
    field = columns["fields"][0]
    axial = [selected_value(columns, "ULS 1", member, field, "fx") for member in (1, 3)]
    assert sum(axial) == pytest.approx(1.35 * 60.0, rel=1e-9)


def test_frame_combination_is_selected_by_a_check_of_its_limit_state():
    """The combination of frame.json carries its limit state: a check of that limit state, copied next to it,
    grades every member under it (a combination with `check` alone would be selected by none)."""
    document = json.loads((EXAMPLES / "frame.json").read_text(encoding="utf-8"))
    check = json.loads((EXAMPLES / "unity_checks.json").read_text(encoding="utf-8"))["analysis"]["unity_checks"][0]
    # Its axial force against A fy: the frame's section gives no modulus.
    spec = check["spec"]["Generic"]
    spec["variables"][0]["source"]["Quantity"]["MemberForce"]["component"] = "N"
    spec["variables"][1] = {"name": "A", "source": {"Quantity": {"Section": {"property": "Area"}}}}
    spec["capacity"] = "A * fy"
    document["analysis"]["unity_checks"] = [check]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = json.loads(zelk_calculations.calculate_from_json(json.dumps(document)))["results"]
    (graded,) = result["unity_check_results"]
    assert graded["limit_state"] == "ULS" and graded["unsolved_combination_ids"] == []
    assert [(e["entity"]["member_id"], e["governing_combination_id"]) for e in graded["per_entity"]] == [
        (1, 1), (2, 1), (3, 1)]
    assert all(e["status"] == "Green" and "message" not in e for e in graded["per_entity"])


def test_plate_with_an_opening_carries_the_pressure_on_the_net_area():
    results = solved("plate_opening.json")["results"]
    case = results["loadcases"]["Imposed"]
    assert not result_errors(case)
    fy = [case["reaction_nodes"][str(node)]["nodal_forces"]["fy"] for node in (1, 2, 3, 4)]
    # 5 kN/m2 on 6 x 6 m less the 2 x 2 m opening, shared by four corners of
    # a doubly symmetric slab (up to the unstructured mesh, which is not).
    assert sum(fy) == pytest.approx(5.0 * (36.0 - 4.0), rel=1e-9)
    for f in fy:
        assert f == pytest.approx(40.0, rel=1e-3)
    assert all(d["dy"] <= 1e-12 for d in case["displacement_nodes"].values())


def cantilever_second_order_sway(h, p, length, ei):
    k = math.sqrt(p / ei)
    return h / (p * k) * (math.tan(k * length) - k * length)


def test_second_order_column_matches_the_closed_form_with_and_without_imperfection():
    results = solved("second_order.json")["results"]
    ei = E_STEEL * 3.692e-05  # sway along X bends the column (along Y) about i_y
    perfect = results["loadcases"]["Axial and lateral"]
    assert perfect["solver_diagnostics"]["converged"]
    first_order = 5.0 * 4.0 ** 3 / (3.0 * ei)
    sway = perfect["displacement_nodes"]["5"]["dx"]
    assert sway == pytest.approx(cantilever_second_order_sway(5.0, 300.0, 4.0, ei), rel=2e-3)
    assert sway > 1.05 * first_order
    # A sway imperfection of 1/200 acts as a lateral load of P / 200 at the top.
    imperfect = results["loadcombinations"]["ULS imperfect"]
    assert imperfect["solver_diagnostics"]["converged"]
    assert imperfect["displacement_nodes"]["5"]["dx"] == pytest.approx(
        cantilever_second_order_sway(5.0 + 300.0 / 200.0, 300.0, 4.0, ei), rel=5e-3)
    # The supports balance the loads (to the solve's tolerance).
    base = imperfect["reaction_nodes"]["1"]["nodal_forces"]
    assert base["fx"] == pytest.approx(-5.0, rel=1e-6)
    assert base["fy"] == pytest.approx(300.0, rel=1e-6)


def test_modal_and_buckling_of_a_cantilever_column_match_the_closed_forms():
    results = solved("modal_buckling.json")["results"]
    length = 5.0
    ei_weak = 2.1e11 * 1.336e-05  # N m2: modal results are in SI units
    mass_per_length = 7850.0 * 0.005383
    f1 = 1.8751040687 ** 2 / (2.0 * math.pi) * math.sqrt(ei_weak / (mass_per_length * length ** 4))
    modes = results["modal"]["modes"]
    assert modes[0]["natural_frequency"] == pytest.approx(f1, rel=1e-3)
    assert modes[0]["period"] == pytest.approx(1.0 / f1, rel=1e-3)
    # Buckling under 1 kN: alpha_cr = pi^2 EI / (4 L^2), effective length 2 L.
    buckling = results["buckling"]
    alpha = math.pi ** 2 * E_STEEL * 1.336e-05 / (4.0 * length ** 2)
    assert buckling["modes"][0]["critical_load_factor"] == pytest.approx(alpha, rel=1e-3)
    lengths = {m["member_id"]: m for m in buckling["member_effective_lengths"]}
    assert sorted(lengths) == list(range(1, 11))
    for member in lengths.values():
        assert member["about_z"]["effective_length"] == pytest.approx(2.0 * length, rel=1e-3)
        assert member["about_z"]["axial_force"] == pytest.approx(1.0, rel=1e-9)  # its compression


def test_seismic_base_shear_is_the_mass_times_the_flat_spectrum():
    results = solved("seismic.json")["results"]["seismic"]
    mass = 100.0e3 / G  # kg: 100 kN of floor weight, psi 1
    shear = mass * 2.0 / 1000.0  # kN: Sa = 2 m/s2 at every period
    stiffness = 3.0 * 2.1e11 * 3.692e-05 / 3.0 ** 3  # N/m: sway along X bends about i_y
    period = 2.0 * math.pi * math.sqrt(mass / stiffness)
    for method in ("modal_response_spectrum", "lateral_force"):
        per_direction = {d["direction"]: d for d in results[method]["per_direction"]}
        assert sorted(per_direction) == ["X", "Z"]
        for direction in per_direction.values():
            assert direction["base_shear"] == pytest.approx(shear, rel=1e-6)
    x_modes = {d["direction"]: d for d in results["modal_response_spectrum"]["per_direction"]}["X"]["modes"]
    governing = max(x_modes, key=lambda m: m["effective_mass"])
    assert governing["period"] == pytest.approx(period, rel=1e-6)
    assert governing["effective_mass"] == pytest.approx(mass, rel=1e-6)


def test_unity_checks_bending_of_a_simply_supported_beam():
    results = solved("unity_checks.json")["results"]
    checks = {c["check_id"]: c for c in results["unity_check_results"]}
    moment = 10.0 * 6.0 ** 2 / 8.0  # kN m at midspan
    fy = 355.0e3  # kN/m2
    generic = checks["M"]["governing"]
    assert generic["utilization"] == pytest.approx(moment / (5.571e-4 * fy), rel=1e-6)
    assert generic["status"] == "Green"
    assert generic["location_x_frac"] == pytest.approx(0.5, abs=1e-9)
    assert "<p>M = " in generic["rendered_report"]
    # The steel checks cannot find less than the plastic bending ratio of the
    # class 1 cross-section.
    steel = checks["EC3"]["governing"]
    assert steel["status"] in ("Green", "Yellow", "Orange", "Red")
    assert steel["utilization"] >= moment / (6.284e-4 * fy) * (1.0 - 1e-9)
    assert any(step["value"] == pytest.approx(moment / (6.284e-4 * fy), rel=1e-6) for step in steel["trace"])
    # The page shows the statuses in words of its own: Green is "OK".
    html = results["report_html"]
    assert html.lower().startswith("<!doctype html>")
    assert "Bending" in html and "Steel members" in html and ">OK<" in html


# ---------------------------------------------------------------------------
# The README and the guide


def readme_snippets():
    """The JSON snippets of the README (a landing page) and of the guide's pages, which hold the rest."""
    pages = [README, *sorted(GUIDE.glob("*.md"))]
    return [s for page in pages for s in re.findall(r"```json\n(.*?)```", page.read_text(encoding="utf-8"), flags=re.S)]


def appears_in(value, document, key=None):
    """Whether `value` stands in `document` (under `key` when given)."""
    if isinstance(document, dict):
        for k, v in document.items():
            if (key is None or k == key) and v == value:
                return True
            if appears_in(value, v, key):
                return True
    elif isinstance(document, list):
        for v in document:
            if key is None and v == value:
                return True
            if appears_in(value, v, key):
                return True
    return False


def test_readme_has_json_snippets():
    assert len(readme_snippets()) >= 5


@pytest.mark.parametrize("snippet", readme_snippets(), ids=lambda s: s.split("\n")[0][:40])
def test_readme_snippet_parses_and_comes_from_an_example(snippet):
    text = snippet.strip()
    keyed = text.startswith('"')
    value = json.loads("{" + text + "}" if keyed else text)
    examples = [json.loads(p.read_text(encoding="utf-8")) for p in SNIPPET_SOURCES]
    if keyed:
        for key, v in value.items():
            assert any(appears_in(v, example, key) for example in examples), key
    else:
        assert any(value == example or appears_in(value, example) for example in examples)


def test_readme_first_example_runs_and_prints_only_what_it_means(capfd, monkeypatch):
    # The README opens with this snippet: it runs from the repository root as written, silently but for its own
    # prints (a clean example has no input warning to print).
    (first,) = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), flags=re.S)[:1]
    monkeypatch.chdir(ROOT)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(compile(first, "README.md", "exec"), {})
    out, err = capfd.readouterr()
    assert err == "" and "input warning" not in out
    assert out.count("\n") == 1 and "'nodal_forces'" in out
