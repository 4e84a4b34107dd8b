"""Every code the engine writes into a solved document (the errors and
warnings of a result set, the warnings of the eigen analyses, the input
warnings) is a row of one table, src/document/diagnostic_codes.hpp, from
which docs/diagnostics.md is written. Reads the sources of the checkout:
the codes they raise or read are the documented ones, each of them is
raised, and none is written as a string outside the table. Then the
diagnostics of small documents, each row a statement checked from the
solved document."""

import json
import pathlib
import re

import pytest

import zelk_calculations as zc
from zelk_test_support import E_STEEL, FRAME_SECTION, FREE, run, steel_frame, warned

REPO = pathlib.Path(__file__).resolve().parents[2]
TABLE = REPO / "src" / "document" / "diagnostic_codes.hpp"
DOCS = REPO / "docs" / "diagnostics.md"
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}
CODE_SHAPE = r"[a-z][a-z0-9]*(?:_[a-z0-9]+)*"

# Where a message is made or its code read with the code as a string.
MESSAGE_SITES = [
    re.compile(r"\b(?:SolverMessage|InputWarning)\s*\{\s*\""),
    re.compile(r"\bcode\s*(?:=|==|!=)\s*\""),
    re.compile(r"\b(?:push_back|emplace_back)\(\s*\{\s*\"" + CODE_SHAPE + r"\"\s*,"),
    re.compile(r"\breturn\s*\{\s*\"" + CODE_SHAPE + r"\"\s*,"),
    re.compile(r"\b\w*(?:warning|message)\w*\s*\(\s*\"" + CODE_SHAPE + r"\"\s*,"),
]


def lex(text):
    """The text with its comments blanked (newlines kept), and its string
    literals as (value, offset)."""
    out, strings, i, n = [], [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.index("(", i)
            closing = ")" + text[i + 2 : open_paren] + '"'
            end = text.index(closing, open_paren) + len(closing)
            strings.append((text[open_paren + 1 : end - len(closing)], i))
            out.append(text[i:end])
            i = end
        elif c in "\"'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                strings.append((text[i + 1 : j], i))
            out.append(text[i : j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out), strings


def sources():
    for path in sorted((REPO / "src").rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file() and path != TABLE:
            yield path


def documented():
    rows = re.findall(r"^\| `(" + CODE_SHAPE + r")` \|", DOCS.read_text(encoding="utf-8"), re.MULTILINE)
    assert len(rows) == len(set(rows)), "a code is documented twice"
    return set(rows)


def place(path, text, offset):
    return f"{path.relative_to(REPO)}:{text.count(chr(10), 0, offset) + 1}"


def test_the_table_its_constants_and_the_documented_codes_are_one_list():
    code, strings = lex(TABLE.read_text(encoding="utf-8"))
    rows = {value for value, offset in strings if re.match(r"\s*\{\s*$", code[code.rfind("\n", 0, offset) : offset])}
    constants = set(re.findall(r"^ZELK_DIAGNOSTIC_CODE\((\w+)\)", code, re.MULTILINE))
    assert rows == constants
    assert rows == documented()


def test_every_code_the_engine_raises_or_reads_is_documented_and_every_documented_one_is_raised():
    used = set()
    for path in sources():
        code, _ = lex(path.read_text(encoding="utf-8"))
        used |= set(re.findall(r"\bcodes::(\w+)", code))
    codes = documented()
    assert sorted(used - codes) == []
    assert sorted(codes - used) == []


def test_no_code_is_written_as_a_string_outside_the_table():
    codes = documented()
    found = []
    for path in sources():
        text = path.read_text(encoding="utf-8")
        code, strings = lex(text)
        found += [f"{place(path, text, offset)}: \"{value}\"" for value, offset in strings if value in codes]
        found += [f"{place(path, text, m.start())}: {m.group(0)!r}"
                  for site in MESSAGE_SITES
                  for m in site.finditer(code)]
    assert found == []


def test_the_lexer_tells_code_from_comments_and_strings():
    code, strings = lex('a = "x // y"; // "singular_model"\nb = R"(q"r)"; /* "c" */ c = \'"\';\n')
    assert [s for s, _ in strings] == ["x // y", 'q"r']
    assert "singular_model" not in code and "/*" not in code
    assert code.count("\n") == 2


# --- the diagnostics of small documents ----------------------------------------------------------
#
# Each row a statement of what a document returns, checked from the solved
# document; the numbers against closed forms.

L_CANTILEVER = 4.0
EI = E_STEEL * FRAME_SECTION["i_z"]


def cantilever(tip):
    """A 4 m cantilever along X, fixed at node 1, whose tip (node 2) moves `tip` metres down under the force
    F = 3 E I tip / L^3 (its deflection F L^3 / (3 E I)): returns the model and F."""
    force = 3 * EI * tip / L_CANTILEVER ** 3
    m = steel_frame()
    m.support(1)
    m.member(m.node(0, 0, 0, support=1), m.node(L_CANTILEVER, 0, 0))
    m.force(1, 2, force, (0, -1, 0), "Tip")
    return m, force


# (tip deflection, error codes, warning codes, what the error says, what the warning says)
DISPLACEMENT_CASES = [
    # Beyond the model's extent: no answer, and the engine's diagnosis beside it.
    (781.0, ["singular_model"], ["displacement_beyond_model"],
     "the solved displacement reaches 7.810e2 m against a model extent of 4.000e0 m, which is not a deflection",
     "The solved displacement under 'Tip' reaches 7.810e2 m against a model extent of 4.000e0 m. The stiffness is "
     "sound"),
    # Within the extent, the tip turned by 3 tip / (2 L) = 1.125 rad: the warning alone.
    (3.0, [], ["displacement_beyond_model"], None, "A node under 'Tip' turns by 1.125e0 rad, more than a radian"),
    (0.1, [], [], None, None),
]


@pytest.mark.parametrize("tip,errors,warnings,error_text,warning_text", DISPLACEMENT_CASES)
def test_a_first_order_set_displaced_beyond_the_model_is_no_answer(tip, errors, warnings, error_text, warning_text):
    m, force = cantilever(tip)
    rs = run(m)["results"]["loadcases"]["Tip"]
    assert rs["displacement_nodes"]["2"]["dy"] == pytest.approx(-force * L_CANTILEVER ** 3 / (3 * EI), rel=1e-9)
    said = rs["errors_and_warnings"]
    assert [e["code"] for e in said["errors"]] == errors
    assert [w["code"] for w in said["warnings"]] == warnings
    assert rs["solver_diagnostics"]["converged"] is (errors == [])
    if error_text:
        assert error_text in said["errors"][0]["message"]
    if warning_text:
        assert said["warnings"][0]["message"].startswith(warning_text)


def portal(loads, **options):
    """A 4 m x 3 m portal in the XY plane whose two feet are free along X: nothing holds the frame from sliding
    along X, the motion X of all four nodes alike."""
    m = steel_frame(**options)
    m.support(1, X=FREE)
    a, b = m.node(0, 0, 0, support=1), m.node(0, 3, 0)
    c, d = m.node(4, 3, 0), m.node(4, 0, 0, support=1)
    m.member(a, b)
    m.member(b, c)
    m.member(c, d)
    for case in range(1, loads + 1):
        m.force(case, b, 1e3 * case, (0, -1, 0))
    return m


def beam_free_to_twist():
    """A beam along X on two supports that leave the turn about X free at both ends: it turns about its own
    axis, RX at both nodes alike, and nothing else moves."""
    m = steel_frame()
    m.support(1, RX=FREE, RY=FREE, RZ=FREE)
    m.member(m.node(0, 0, 0, support=1), m.node(6, 0, 0, support=1))
    m.force(1, 2, 1e3, (0, -1, 0))
    return m


def with_tie(m):
    """The portal braced by a tension-only diagonal, its load case in a combination: the combination is
    solved on the cached factorisation."""
    m.member(1, 3, kind="Tension")
    m.combination(1, "C", [(1, 1.0)])
    return m


REGULARISED_CASES = [
    ("one load case, solved on its own", portal(1), "X at nodes 1, 2, 3, 4"),
    ("two load cases, on one factorisation", portal(2), "X at nodes 1, 2, 3, 4"),
    ("a combination on the cached factorisation", with_tie(portal(1)), "X at nodes 1, 2, 3, 4"),
    ("a beam free to turn about its axis", beam_free_to_twist(), "RX at nodes 1, 2"),
]


@pytest.mark.parametrize("model,named", [c[1:] for c in REGULARISED_CASES], ids=[c[0] for c in REGULARISED_CASES])
def test_a_regularised_stiffness_names_the_motion_it_had_to_hold(model, named):
    results = run(model)["results"]
    sets = list(results["loadcases"].values()) + list(results["loadcombinations"].values())
    assert sets
    for rs in sets:
        (error,) = rs["errors_and_warnings"]["errors"]
        assert error["code"] == "singular_model"
        assert (f"its stiffness could be factorised only with the diagonal regularised, so some motion of the "
                f"structure is held by nothing: the regularisation had to hold {named}. That is a mechanism"
                in error["message"]), error["message"]


NO_SUPPORT = ("no support restrains the model: no node has a `nodal_support` that holds or springs any of its axes, "
              "so nothing holds the structure in place")


def example_without_supports(name):
    doc = json.loads((REPO / "examples" / name).read_text(encoding="utf-8"))
    for node in doc["model"]["nodes"]:
        node["nodal_support"] = None
    return doc


def rigid_arm_without_supports():
    m = steel_frame()
    m.member(m.node(0, 0, 0), m.node(4, 0, 0))
    m.member(2, m.node(5, 0, 0), kind="Rigid")
    m.force(1, 2, 1e3, (0, -1, 0))
    return m


def test_a_model_without_supports_says_so_whether_solved_or_refused():
    # Solved on a regularised stiffness: every set says what is missing. The
    # beam of unity_checks.json, refused before, is solved since each entry is
    # regularised at its own scale.
    for name in ("frame.json", "unity_checks.json"):
        results = run(example_without_supports(name))["results"]
        for kind in ("loadcases", "loadcombinations"):
            for rs in results.get(kind, {}).values():
                assert NO_SUPPORT in rs["errors_and_warnings"]["errors"][0]["message"], name
    # Where the rigid links' reduced system cannot be solved, the load case's
    # error ends the call, with the same words.
    with pytest.raises(RuntimeError) as e:
        zc.calculate_from_json(json.dumps(rigid_arm_without_supports().document()))
    assert str(e.value).startswith("LC 1 linear error: non_finite_solution: ")
    assert str(e.value).endswith(" — " + NO_SUPPORT)


# (options, the modal block's tolerance, the warning expected, or None)
TOLERANCE_CASES = [
    ({"order": "Nonlinear", "tolerance": 1e-9}, None,
     "analysis.options.tolerance is 1e-9, below 1e-6: the second-order solves take it as 1e-6, the finest relative "
     "residual they work to."),
    ({"order": "Nonlinear", "tolerance": 1e-6}, None, None),
    # A first-order analysis takes it as given (the iteration of tension- and compression-only members).
    ({"order": "Linear", "tolerance": 1e-9}, None, None),
    ({}, 1e-12,
     "analysis.modal.tolerance is 1e-12, below 1e-10: taken as 1e-10, the finest tolerance the eigen solver works "
     "to."),
    ({}, 1e-10, None),
]


@pytest.mark.parametrize("options,modal_tolerance,told", TOLERANCE_CASES)
def test_a_tolerance_below_its_floor_is_told(options, modal_tolerance, told):
    m, force = cantilever(0.01)
    m.options.update(options)
    if modal_tolerance is not None:
        m.analysis["modal"] = {"num_modes": 1, "tolerance": modal_tolerance}
    if told is None:
        out = run(m)
    else:
        out = warned(m)
        (w,) = out["results"]["input_warnings"]
        assert (w["code"], w["key"], w["message"]) == ("tolerance_below_floor", "tolerance", told)
    rs = out["results"]["loadcases"]["Tip"]
    assert rs["displacement_nodes"]["2"]["dy"] == pytest.approx(-force * L_CANTILEVER ** 3 / (3 * EI), rel=1e-4)
