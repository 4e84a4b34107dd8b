"""Unity checks and their HTML report through the module.

Numbers are checked against beam theory by hand; the page is parsed with
html.parser, which must find a well-formed document whose texts (names,
labels, messages) arrive as text, never as markup.
"""

import copy
import math
import json
import re
from html.parser import HTMLParser

import pytest

import zelk_calculations as zc
from test_linear_analysis import to_mm_kn
from zelk_test_support import E_STEEL, FREE, GRADES, SI_UNITS, Model, run, solve, warned

E = E_STEEL
FY = GRADES["S235"]
I_STRONG = 8.356e-5  # IPE 300 about its strong axis (local z: loads act along -Y)
W_STRONG = 5.57e-4
SPAN = 6.0
Q = 10e3

VOID_ELEMENTS = {"meta", "hr", "br", "img", "input", "link"}


def beam_document(checks, project="Beam"):
    """A simply supported 6 m beam under a uniform load, two combinations."""
    m = Model(project, SI_UNITS, render_unity_reports=True, include_report_html=True)
    m.steel(grade="S235", name="S235")
    m.section(1, name="IPE 300", area=5.38e-3, i_y=6.04e-6, i_z=I_STRONG, j=2.01e-7, wel_z=W_STRONG)
    m.member(m.node(0, 0, 0, support=1), m.node(SPAN, 0, 0, support=2))
    m.support(1, RY=FREE, RZ=FREE)
    m.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.line_load(1, 1, -Q, (0, 1, 0), "Dead")
    m.combination(1, "ULS", [{"load_case_id": 1, "factor": 1.35}], limit_state="ULS")
    m.combination(2, "SLS", [{"load_case_id": 1, "factor": 1.0}], check="SLS", limit_state="SLS")
    m.analysis["unity_checks"] = checks
    return m.document()


def quantity(name, source):
    return {"name": name, "source": {"Quantity": source}}


def bending_check(check_id="M", name="Bending", **extra):
    return {"id": check_id, "name": name, "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
            "spec": {"Generic": {"variables": [
                quantity("M", {"MemberForce": {"component": "Mz"}}),
                quantity("W", {"Section": {"property": "WelZ"}}),
                quantity("fy", {"Material": {"property": "Fy"}})],
                "demand": "M", "capacity": "W * fy"}},
            "report_template": "<p>M = {{M}}; u = {{= Utilization}}</p>", **extra}


def deflection_check(check_id="D"):
    return {"id": check_id, "name": "Deflection", "applies_to": {"type": "AllMembers"}, "limit_state": "SLS",
            "spec": {"Generic": {"variables": [
                quantity("d", {"MemberDeflection": {"component": "LocalY"}}),
                quantity("L", {"Geometry": {"property": "Length"}})],
                "demand": "d", "capacity": "L / 250"}}}


class Page(HTMLParser):
    """Checks nesting as it reads; keeps the rows of each table and all text."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.tables, self.text, self.tags = [], [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "table":
            self.tables.append([])
        if tag == "tr":
            self.tables[-1].append([])
        if tag not in VOID_ELEMENTS:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        assert self.stack and self.stack[-1] == tag, f"</{tag}> closes {self.stack[-1:]}"
        self.stack.pop()

    def handle_data(self, data):
        self.text.append(data)
        if self.stack and self.stack[-1] in ("td", "th", "span") and self.tables and self.tables[-1]:
            self.tables[-1][-1].append(data)


def parse(html):
    page = Page()
    page.feed(html)
    page.close()
    assert page.stack == [], f"unclosed {page.stack}"
    return page


def test_moment_and_deflection_of_a_simply_supported_beam():
    solved = run(beam_document([bending_check(), deflection_check()]))
    bending, deflection = solved["results"]["unity_check_results"]
    entity = bending["per_entity"][0]
    assert entity["utilization"] == pytest.approx(1.35 * Q * SPAN**2 / 8 / (W_STRONG * FY), rel=1e-9)
    assert entity["governing_combination_id"] == 1
    assert entity["status"] == "Green"
    assert entity["trace"][0]["substituted"] == "-60750 N·m"
    assert entity["rendered_report"] == "<p>M = -60750 N·m; u = 0.4641</p>"
    delta = 5 * Q * SPAN**4 / (384 * E * I_STRONG)
    assert deflection["per_entity"][0]["utilization"] == pytest.approx(delta / (SPAN / 250), rel=1e-6)
    assert deflection["per_entity"][0]["location_x_frac"] == pytest.approx(0.5)


def test_a_capacity_divided_by_zero_is_red_and_unlike_units_are_told():
    """W * fy / zero would pass any demand (utilisation 0): it is no verdict, Red, and the message names the
    expression and the division. A moment against a stress still grades, with a message that says so."""
    by_zero = bending_check(check_id="Z", name="By zero")
    by_zero["spec"]["Generic"]["variables"].append({"name": "zero", "source": {"Expression": "0"}})
    by_zero["spec"]["Generic"]["capacity"] = "W * fy / zero"
    unlike = bending_check(check_id="U", name="Moment against stress")
    unlike["spec"]["Generic"]["capacity"] = "fy"
    zero, stress = solve(beam_document([by_zero, unlike]))["unity_check_results"]
    entity = zero["per_entity"][0]
    assert (entity["status"], entity["utilization"], zero["status"]) == ("Red", None, "Red")
    assert entity["message"] == "the capacity 'W * fy / zero' is infinite: it divides by zero"
    m = 1.35 * Q * SPAN**2 / 8
    entity = stress["per_entity"][0]
    assert entity["utilization"] == pytest.approx(m / FY, rel=1e-9)
    assert entity["status"] == "Green"
    assert entity["message"] == "the demand 'M' in N·m and the capacity 'fy' in Pa have different units"


def test_utilisations_do_not_depend_on_the_document_units():
    doc = beam_document([bending_check(), deflection_check()])
    mm = to_mm_kn(doc)
    mm["model"]["sections"][0]["wel_z"] *= 1e9
    si = run(doc)["results"]["unity_check_results"]
    other = run(mm)["results"]["unity_check_results"]
    for a, b in zip(si, other):
        assert b["per_entity"][0]["utilization"] == pytest.approx(a["per_entity"][0]["utilization"], rel=1e-9)
    # Shown again in the document's units: kN·mm and mm.
    moment = other[0]["per_entity"][0]["trace"][0]
    assert moment["unit"] == "kN·mm"
    assert moment["value"] == pytest.approx(si[0]["per_entity"][0]["trace"][0]["value"], rel=1e-9)
    assert other[1]["per_entity"][0]["trace"][0]["unit"] == "mm"


def test_the_page_is_well_formed_with_one_row_per_entity_and_texts_as_text():
    hostile = "<script>alert('x')</script>"
    doc = beam_document([bending_check(check_id=hostile, name=hostile), deflection_check()], project=hostile)
    doc["model"]["members"].append({"id": 2, "start_node_id": 1, "end_node_id": 2, "section": 1,
                                    "rotation_angle": 0, "weight": 0, "member_type": "Normal"})
    solved = run(doc)
    html = solved["results"]["report_html"]
    page = parse(html)
    assert "script" not in page.tags
    # The summary (a header and a row per check), then per check a header row plus one row per entity.
    assert [len(t) - 1 for t in page.tables] == [2, 2, 2]
    text = "".join(page.text)
    # The heading, the line below, the check's name and id in the summary and in its own heading.
    assert text.count(hostile) == 6
    # The rendered template stays markup: its paragraph is a real element.
    assert page.tags.count("p") >= 2


def test_render_reports_gives_the_reports_of_the_solving_run_and_the_engines_footer():
    solved = run(beam_document([bending_check(), deflection_check()]))
    results = solved["results"]
    rendered = json.loads(zc.render_reports_from_json(json.dumps(solved)))
    assert rendered["results"]["report_html"] == results["report_html"]
    assert rendered["results"]["unity_check_results"] == results["unity_check_results"]

    # A document from outside: its reports and attribution edited.
    tampered = copy.deepcopy(solved)
    tampered["results"]["attribution"]["html"] = "<script>steal()</script>"
    tampered["results"]["report_html"] = "stale"
    tampered["results"]["unity_check_results"][0]["per_entity"][0]["rendered_report"] = "stale"
    again = json.loads(zc.render_reports_from_json(json.dumps(tampered)))
    assert again["results"]["report_html"] == results["report_html"]
    assert "<script>" not in again["results"]["report_html"]
    assert again["results"]["unity_check_results"] == results["unity_check_results"]

    # A check without a template keeps the text it has.
    tampered["results"]["unity_check_results"][1]["per_entity"][0]["rendered_report"] = "kept"
    again = json.loads(zc.render_reports_from_json(json.dumps(tampered)))
    assert again["results"]["unity_check_results"][1]["per_entity"][0]["rendered_report"] == "kept"


def test_without_the_report_options_the_results_come_without_reports():
    doc = beam_document([bending_check()])
    doc["analysis"]["options"].update(render_unity_reports=False, include_report_html=False)
    results = run(doc)["results"]
    assert "report_html" not in results
    assert "rendered_report" not in results["unity_check_results"][0]["per_entity"][0]


def test_a_member_sets_governing_place_is_named_by_member_and_its_x_over_l():
    """An 8 m simply supported beam drawn as member 1 (0 to 4 m) and member 2 drawn back from 8 m to 4 m, one
    member set, P = 20 kN down at 7.5 m. The moment peaks under the load, Pab/L, 0.5 m into member 2
    (x/L = 0.125 of it); the deflection where x = sqrt((L^2 - b^2) / 3) = 4.6098 m from the left support,
    P b (L^2 - b^2)^(3/2) / (9 sqrt(3) E I L), 3.3902 m into member 2. The result names the member and x/L of
    it beside its location (x/L of the member that governs, or the chord's fraction along the chain); the
    trace ends with the utilisation, and the page's Location cell reads x/L=, the member beside it."""
    span, p, b = 8.0, 20e3, 0.5
    m = Model("Chain", SI_UNITS, include_report_html=True)
    m.steel(grade="S235", name="S235")
    m.section(1, name="IPE 300", area=5.38e-3, i_y=6.04e-6, i_z=I_STRONG, j=2.01e-7, wel_z=W_STRONG)
    left, middle, right = m.node(0, 0, 0, support=1), m.node(4, 0, 0), m.node(span, 0, 0, support=2)
    m.member(left, middle)
    m.member(right, middle)
    m.member_set(1, [1, 2])
    m.support(1, RY=FREE, RZ=FREE)
    m.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.point_load(1, 2, b / 4, -p, (0, 1, 0), "P")
    m.combination(1, "ULS", [{"load_case_id": 1, "factor": 1.0}], limit_state="ULS")
    m.combination(2, "SLS", [{"load_case_id": 1, "factor": 1.0}], limit_state="SLS")
    on_set = {"applies_to": {"type": "MemberSets", "ids": [1]}}
    m.analysis["unity_checks"] = [{**bending_check(), **on_set}, {**deflection_check(), **on_set},
                                  bending_check(check_id="Mm")]
    solved = run(m.document())
    moment, deflection, per_member = solved["results"]["unity_check_results"]

    # Member by member: x/L of the member that governs, and that member.
    r = moment["per_entity"][0]
    assert r["utilization"] == pytest.approx(p * (span - b) * b / span / (W_STRONG * FY), rel=1e-9)
    assert r["location_x_frac"] == pytest.approx(0.125, abs=1e-12)
    assert r["location_member_id"] == 2 and r["location_member_x_frac"] == r["location_x_frac"]
    assert [s["label"] for s in r["trace"][-3:]] == ["Demand", "Capacity", "Utilization"]

    # Along the chain: the location stays the fraction of the chord, the member is named with x/L of it.
    x = math.sqrt((span ** 2 - b ** 2) / 3)
    delta = p * b * (span ** 2 - b ** 2) ** 1.5 / (9 * math.sqrt(3) * E * I_STRONG * span)
    r = deflection["per_entity"][0]
    assert r["utilization"] == pytest.approx(delta / (span / 250), rel=1e-6)
    stations = 320  # per member
    assert r["location_x_frac"] == pytest.approx(x / span, abs=0.5 / stations * 4 / span)
    assert r["location_member_id"] == 2
    assert r["location_member_x_frac"] == pytest.approx((span - x) / 4, abs=0.5 / stations)
    assert r["trace"][-1]["label"] == "Utilization"

    # A member's own x/L needs no naming.
    assert all("location_member_id" not in e and e["trace"][-1]["label"] == "Utilization"
               for e in per_member["per_entity"])

    tables = parse(solved["results"]["report_html"]).tables
    assert [t[0][6:] for t in tables[1:]] == [["Location", "Along member"]] * 2 + [["Location"]]
    assert tables[1][1][6:8] == ["x/L=0.125", "Member 2"]
    location, member = tables[2][1][6:8]
    assert float(location.removeprefix("x/L=")) == pytest.approx(x / span, abs=0.5 / stations * 4 / span)
    assert member.startswith("Member 2, x/L=")
    assert float(member.removeprefix("Member 2, x/L=")) == pytest.approx((span - x) / 4, abs=0.5 / stations)
    assert [row[6].startswith("x/L=") for row in tables[3][1:]] == [True, True]


@pytest.mark.parametrize("warning", [False, True])
def test_nothing_solved_runs_no_check_whatever_the_warnings(warning):
    # No combination and no load case solved: the checks have nothing to grade, and results that exist only
    # to carry an input warning do not make a check of them.
    doc = beam_document([bending_check()])
    doc["analysis"]["options"]["solve_loadcases"] = False
    doc["analysis"]["load_combinations"] = []
    if warning:
        doc["analysis"]["options"]["unknown_option"] = 1
    results = json.loads(zc.calculate_from_json(json.dumps(doc)))["results"]
    if not warning:
        assert results is None
        return
    assert [w["code"] for w in results["input_warnings"]] == ["unknown_key"]
    assert results["unity_check_results"] == []
    assert "report_html" not in results
    # Something solved, no combination covered: the check is run and says it checked nothing.
    doc["analysis"]["options"]["solve_loadcases"] = True
    solved = json.loads(zc.calculate_from_json(json.dumps(doc)))["results"]
    assert [c["per_entity"] for c in solved["unity_check_results"]] == [[]]
    assert "unity_check_nothing_checked" in [w["code"] for w in solved["input_warnings"]]


def test_largest_moment_under_a_uniform_load_is_at_zero_shear():
    """The design moment of a beam span under a uniform load is the statics of its own end forces: the peak
    R^2 / (2 w) where the shear vanishes, however the last digits of the end moment fall."""
    import sys
    from pathlib import Path

    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
    import generate

    doc = generate.unity_checks_steel().build()
    w = 1.35 * 12e3
    results = run(doc)["results"]
    start = results["loadcombinations"]["ULS"]["member_results"]["1"]["local_start_forces"]
    peak = start["fy"] ** 2 / (2 * w)
    entity = next(e for e in results["unity_check_results"][0]["per_entity"] if e["entity"]["member_id"] == 1)
    assert float(entity["trace"][0]["substituted"].split()[0]) == pytest.approx(peak, rel=6e-4)  # as printed
    assert entity["trace"][0]["demand"] == pytest.approx(peak, abs=1e-6)


def test_a_generic_row_shows_demand_and_capacity_in_one_unit_of_the_document():
    doc = beam_document([bending_check()])
    mm = to_mm_kn(doc)
    mm["model"]["sections"][0]["wel_z"] *= 1e9
    si = run(doc)["results"]["unity_check_results"][0]["per_entity"][0]
    other = run(mm)["results"]["unity_check_results"][0]["per_entity"][0]
    for result, unit in ((si, "N\u00b7m"), (other, "kN\u00b7mm")):
        steps = {s["label"]: s for s in result["trace"]}
        assert steps["Demand"]["unit"] == steps["Capacity"]["unit"] == unit
        u = steps["Utilization"]
        assert u["unit"] == ""
        a, unit_a, slash, b, unit_b = u["substituted"].split()
        assert (unit_a, slash, unit_b) == (unit, "/", unit)
        assert float(a) / float(b) == pytest.approx(u["value"], rel=1.1e-3)  # four significant digits each
        assert u["value"] == pytest.approx(result["utilization"], rel=1e-12)
    # W fy is a moment: 1.309e8 N·m? No: W in mm³ times fy in MPa is N·mm, shown as kN·mm.
    capacity = next(s for s in other["trace"] if s["label"] == "Capacity")
    assert capacity["value"] == pytest.approx(W_STRONG * FY, rel=1e-9)  # kN·mm and N·m are the same number
    # The numbers shown multiply out: the conversion from mm³·MPa (N·mm) to kN·mm is said.
    w, w_unit, times, fy, fy_unit = capacity["substituted"].split("  (")[0].split()
    assert (w_unit, times, fy_unit) == ("mm\u00b3", "*", "MPa")
    assert capacity["substituted"].endswith("  (\u00d7 0.001: unit conversion to kN\u00b7mm)")
    assert float(w) * float(fy) * 0.001 == pytest.approx(capacity["value"], rel=1.1e-3)
    # In SI the numbers multiply out as they stand.
    si_capacity = next(s for s in si["trace"] if s["label"] == "Capacity")
    assert "unit conversion" not in si_capacity["substituted"]


def hostile_document(project="Beam"):
    """A document whose solution has a utilisation that is not a number (0 / 0, on a check that names a
    member the model lacks as well), an infinite utilisation (a capacity of zero) and a template."""
    zero = bending_check(check_id="Z", name="No capacity")
    zero["spec"]["Generic"]["capacity"] = "0 * W"
    del zero["report_template"]
    missing = bending_check(check_id="X", name="Missing member")
    missing["applies_to"] = {"type": "Members", "ids": [1, 99]}
    missing["spec"]["Generic"]["demand"] = "M * (W - W) / (W - W)"
    return beam_document([bending_check(), zero, missing, deflection_check()], project)


def solved_hostile(doc):
    return warned(doc, "Unity check 'X' selects member 99, which is not in the model")


def hostile_solved_document():
    return solved_hostile(hostile_document())


def test_rendering_again_gives_the_same_page_undetermined_and_infinite_rows_included():
    solved = hostile_solved_document()
    checks = solved["results"]["unity_check_results"]
    assert checks[1]["per_entity"][0]["utilization"] == float("inf")
    (no_number,) = checks[2]["per_entity"]
    assert no_number["status"] == "Red" and no_number["utilization"] is None
    text = json.dumps(solved)
    once = json.loads(zc.render_reports_from_json(text))
    twice = json.loads(zc.render_reports_from_json(json.dumps(once)))
    assert once["results"]["report_html"] == solved["results"]["report_html"]
    assert twice["results"]["report_html"] == solved["results"]["report_html"]
    assert twice["results"]["unity_check_results"] == checks
    page = solved["results"]["report_html"]
    assert "0/0" not in page and "= <b>inf</b>" in page


def value_text(text, key):
    """The JSON text of the value of the first `key` in `text`."""
    start = text.index(json.dumps(key) + ":") + len(json.dumps(key)) + 1
    _, end = json.JSONDecoder().raw_decode(text, start)
    return text[start:end]


@pytest.mark.parametrize("project, ensure_ascii", [
    ("Beam", True), ("Poutre \u00e9t\u00e9", False), ("Tr\u00e4ger \u2014 \u03b3", False),
    ("Tower \U0001F3D7 <b>", False), ("Tower \U0001F3D7", True)])
def test_rendering_again_changes_only_the_reports_in_the_text(project, ensure_ascii):
    """The unity-check results and the page are written anew where they stood, as the solve wrote them;
    every other character of the text (layout, key order, a host's own keys) comes back as it came, in a str
    of any width."""
    raw = zc.calculate_from_json(json.dumps(hostile_document(project)))
    checks_text, page_text = value_text(raw, "unity_check_results"), value_text(raw, "report_html")
    solved = json.loads(raw)
    assert any("Unity check 'X' selects member 99" in w["message"] for w in solved["results"]["input_warnings"])
    stale = copy.deepcopy(solved["results"]["unity_check_results"])
    for check in stale:
        for r in check["per_entity"]:
            if "rendered_report" in r:
                r["rendered_report"] = "stale"
    # The page first, the results last, and a host's keys in the root and in the results.
    results = {"report_html": "@page@", "host_note": {"by": project}}
    results.update((k, v) for k, v in solved["results"].items() if k not in ("report_html", "unity_check_results"))
    results["unity_check_results"] = "@checks@"
    doc = {"host": [project, 1.5, None], **solved, "results": results}
    layout = json.dumps(doc, indent=1, ensure_ascii=ensure_ascii)
    text = layout.replace('"@page@"', json.dumps("stale")).replace(
        '"@checks@"', json.dumps(stale, ensure_ascii=ensure_ascii))
    expected = layout.replace('"@page@"', page_text).replace('"@checks@"', checks_text)
    rendered = zc.render_reports_from_json(text)
    assert rendered == expected
    assert json.loads(rendered)["results"]["report_html"] == solved["results"]["report_html"]


def test_a_document_in_array_form_is_rendered_whole():
    solved = hostile_solved_document()
    as_array = [3, solved["settings"], solved["model"], solved["analysis"], solved["results"]]
    as_array[4] = {**solved["results"], "report_html": "stale"}
    rendered = json.loads(zc.render_reports_from_json(json.dumps(as_array)))
    assert rendered["results"]["report_html"] == solved["results"]["report_html"]
    assert rendered["results"]["unity_check_results"] == solved["results"]["unity_check_results"]


def test_stored_texts_never_reach_the_page_as_markup():
    solved = hostile_solved_document()
    checks = solved["results"]["unity_check_results"]
    # A report stored for a check without a template, and a trace text that tries to leave an attribute.
    checks[3]["per_entity"][0]["rendered_report"] = "<script>alert(1)</script>"
    checks[0]["per_entity"][0]["trace"][0]["substituted"] = "1\" onmouseover=\"alert(2)"
    solved["analysis"]["unity_checks"][0]["report_template"] = "<p title=\"{{M}}\">M</p>"
    html = json.loads(zc.render_reports_from_json(json.dumps(solved)))["results"]["report_html"]
    page = parse(html)
    assert "script" not in page.tags
    assert "onmouseover=\"" not in html
    assert "<p title=\"1&quot; onmouseover=&quot;alert(2)\">M</p>" in html
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in html


def test_the_page_summarises_each_check_and_names_combinations():
    solved = hostile_solved_document()
    html = solved["results"]["report_html"]
    page = parse(html)
    summary = page.tables[0]
    # A header and one row per check: its name, status, utilisation, governing entity and five counts.
    assert len(summary) == 1 + 4
    assert summary[0][-5:] == ["OK", "Watch", "High", "FAIL", "Indeterminate"]
    # By the check's id (the text after its linked name): status, utilisation, governing, five counts.
    rows = {r[1]: r[2:10] for r in summary[1:]}
    assert rows["(M)"] == ["OK", "0.4641", "Member 1 (IPE 300) under ULS", "1", "0", "0", "0", "0"]
    assert rows["(Z)"] == ["FAIL", "inf", "Member 1 (IPE 300) under ULS", "0", "0", "0", "1", "0"]
    # A utilisation that is not a number fails, and shows no number.
    assert rows["(X)"] == ["FAIL", "\u2014", "Member 1 (IPE 300) under ULS", "0", "0", "0", "1", "0"]
    assert rows["(D)"] == ["OK", "0.4007", "Member 1 (IPE 300) under SLS", "1", "0", "0", "0", "0"]
    assert "<a href=\"#check-3\">Missing member</a>" in html
    # Headings carry the status; each check says what it checks; combinations go by name.
    assert "<h2 id=\"check-2\">No capacity <span class=\"muted\">(Z)</span> <span class=\"pill\"" in html
    assert "demand <code>M</code> against capacity <code>0 * W</code>" in html
    assert "<td>ULS</td>" in html and "<td>SLS</td>" in html
    # Five distinct colours.
    colours = set(re.findall(r"class=\"pill\" style=\"background:(#[0-9a-f]{6})", html))
    assert len(colours) == 5
