"""The fuzzing seeds with the blocks beyond first-order frames: the copies in
tests/fuzz/seeds (which the bounded fuzz run of the suite draws from) are what
tests/fuzz/make_seeds.py writes, they are at least a fifth of the corpus, and
each solves with its block in the results."""

import json
import sys
from pathlib import Path

import pytest

import zelk_calculations as zc

FUZZ = Path(__file__).resolve().parents[1] / "fuzz"
SEEDS = FUZZ / "seeds"
sys.path.insert(0, str(FUZZ))
import make_seeds  # noqa: E402


def new_blocks(doc):
    """The blocks beyond first-order frames that a document holds."""
    model, analysis = doc["model"], doc["analysis"]
    blocks = {key for key in ("plate_elements", "plate_surfaces") if model.get(key)}
    blocks |= {key for key in ("modal", "buckling", "seismic", "unity_checks") if analysis.get(key)}
    if str(analysis["options"].get("order", "")).lower() == "nonlinear" or any(
            isinstance(m, dict) and m.get("member_type") == "Cable" for m in model["members"]):
        blocks.add("second_order")
    return blocks


def test_the_copies_are_what_the_script_writes(tmp_path):
    make_seeds.write(tmp_path, make_seeds.new_block_seeds())
    written = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    assert written == {p.name: p.read_bytes() for p in SEEDS.iterdir()}


def test_a_fifth_of_the_corpus_reaches_the_new_blocks(tmp_path):
    make_seeds.main(tmp_path)
    docs = [json.loads(p.read_text()) for p in tmp_path.iterdir()]
    reaching = [doc for doc in docs if new_blocks(doc)]
    assert len(reaching) * 5 >= len(docs)
    every = set().union(*(new_blocks(doc) for doc in reaching))
    assert every == {"plate_elements", "plate_surfaces", "modal", "buckling", "seismic", "unity_checks",
                     "second_order"}


@pytest.mark.parametrize("path", sorted(SEEDS.iterdir()), ids=lambda p: p.stem)
def test_each_seed_solves_with_its_block(path):
    doc = json.loads(path.read_text())
    results = json.loads(zc.calculate_from_json(path.read_text()))["results"]
    blocks = new_blocks(doc)
    assert blocks
    sets = {**results["loadcases"], **results["loadcombinations"]}
    for name, result_set in sets.items():
        assert not result_set["errors_and_warnings"]["errors"], name
    if blocks & {"plate_elements", "plate_surfaces"}:
        assert all(s["plate_results"] for s in sets.values())
    for key in ("modal", "buckling", "seismic"):
        if key in blocks:
            assert results[key], key
    if "unity_checks" in blocks:
        checks = results["unity_check_results"]
        assert len(checks) == len(doc["analysis"]["unity_checks"])
        assert all(entity["status"] != "Indeterminate" for check in checks for entity in check["per_entity"])
    if "second_order" in blocks:
        assert all(s["solver_diagnostics"]["analysis_method"] != "Linear" for s in sets.values())
