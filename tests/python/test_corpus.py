"""The comparison corpus (tests/corpus/generate.py) is only of use while each
of its documents solves and, together, they reach every part of the model
and analysis input that this build solves. A document that is refused, or
whose self-checks fail, compares nothing but an error message."""

import sys
from pathlib import Path

import pytest


sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
import generate  # noqa: E402
from zelk_test_support import run

DOCUMENTS = {fn.__name__: fn for fn in generate.DOCUMENTS}


def test_corpus_is_deterministic_and_large_enough(tmp_path):
    first = [p.read_bytes() for p in generate.generate(tmp_path / "a")]
    second = [p.read_bytes() for p in generate.generate(tmp_path / "b")]
    assert first == second
    assert len(first) >= 50
    assert len(DOCUMENTS) == len(generate.DOCUMENTS), "two corpus documents share a name"


@pytest.mark.parametrize("name", sorted(DOCUMENTS))
def test_corpus_document_solves_with_clean_self_checks(name):
    solved = run(DOCUMENTS[name]().build())
    sets = [rs for group in ("loadcases", "loadcombinations") for rs in solved["results"][group].values()]
    assert sets, "nothing was solved"
    for rs in sets:
        messages = rs["errors_and_warnings"]["errors"] + rs["errors_and_warnings"]["warnings"]
        assert not messages, f"{rs['name']}: {messages}"


def test_corpus_covers_every_input_this_build_solves():
    seen = {key: set() for key in ("member_type", "condition_type", "load_list", "rigid_strategy", "units",
                                   "hinge", "option")}
    for fn in generate.DOCUMENTS:
        doc = fn().build()
        model, analysis = doc["model"], doc["analysis"]
        options = analysis["options"]
        seen["member_type"] |= {m["member_type"] for m in model["members"]}
        for m in model["members"]:
            seen["option"] |= {key for key in ("start_offset", "end_offset", "start_hinge", "end_hinge") if key in m}
        for s in model["nodal_supports"]:
            seen["condition_type"] |= {c["condition_type"].replace("-", "").lower() for k, c in s.items() if isinstance(c, dict)}
        for case in analysis["load_cases"]:
            seen["load_list"] |= {key for key, value in case.items() if isinstance(value, list) and value}
            for key in ("member_point_loads", "member_point_moments"):
                seen["load_list"] |= {f"{key}:{r.get('axes', 'global').lower()}" for r in case.get(key, [])}
        if analysis["load_combinations"]:
            seen["load_list"].add("combinations")
        strategy = options["rigid_strategy"].replace("_", "").lower()
        if any(m["member_type"] == "Rigid" for m in model["members"]):
            seen["rigid_strategy"].add(strategy)
        seen["units"].add(tuple(doc["settings"]["unit_settings"][k].lower()
                                for k in ("lengthUnit", "forceUnit", "pressureUnit", "densityUnit")))
        for h in model.get("member_hinges", []):
            for key, value in h.items():
                if key.startswith(("translational", "rotational")) and value is not None:
                    seen["hinge"].add("release" if value == 0 else "spring")
            if "rotation_axes" in h:
                seen["hinge"].add("axes")
        if model.get("scissor_hinges"):
            seen["hinge"].add("scissor")
        if any("scissor_hinge_nodes" in s for s in model["member_sets"]):
            seen["hinge"].add("scissor nodes")
        seen["option"] |= {key for key in ("result_filter", "result_requests", "enable_self_weight",
                                           "self_weight_load_case_id", "include_member_deflected_shape",
                                           "include_warping", "include_shear_deformation",
                                           "include_shear_center_coupling") if key in options}
        if not options["solve_loadcases"]:
            seen["option"].add("combinations only")
        if model["member_sets"]:
            seen["option"].add("member_sets")
        for check in analysis.get("unity_checks", []):
            seen["option"] |= {f"unity check {kind}" for kind in check["spec"]}

    assert seen["member_type"] == {"Normal", "Truss", "Tension", "Compression", "Rigid"}
    assert seen["condition_type"] == {"fixed", "free", "spring", "positiveonly", "negativeonly"}
    assert seen["load_list"] >= {"nodal_loads", "nodal_moments", "distributed_loads", "surface_loads",
                                 "member_point_loads", "member_point_moments", "member_point_loads:global",
                                 "member_point_loads:local", "member_point_moments:global",
                                 "member_point_moments:local", "combinations"}
    assert seen["rigid_strategy"] == {"linearmpc", "rigidmember"}
    assert {u[0] for u in seen["units"]} == {"mm", "cm", "m"}
    assert {u[1] for u in seen["units"]} == {"n", "kn"}
    assert {u[2] for u in seen["units"]} == {"pa", "kpa", "mpa", "gpa"}
    assert {u[3] for u in seen["units"]} == {"kg/m3", "kg/mm3"}
    assert seen["hinge"] == {"release", "spring", "axes", "scissor", "scissor nodes"}
    assert seen["option"] >= {"start_offset", "end_offset", "start_hinge", "end_hinge", "result_filter",
                              "result_requests", "enable_self_weight", "self_weight_load_case_id",
                              "include_member_deflected_shape", "combinations only", "member_sets",
                              "unity check Generic", "unity check Ec3Steel"}
