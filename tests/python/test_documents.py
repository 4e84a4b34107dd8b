"""Whole documents through the module: each input fixture is returned
normalised (compact, defaults filled in, one spelling per name, unknown keys
dropped) exactly as its reviewed `.normalised.json` twin says, and the
normalised text is a fixed point."""
import json
import pathlib

import pytest

import zelk_calculations

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
PAIRS = sorted(p for p in FIXTURES.rglob("*.json") if not p.name.endswith(".normalised.json")
               and p.with_name(p.stem + ".normalised.json").exists())
SOLVED = sorted(FIXTURES.glob("solved_*.json"))


@pytest.mark.parametrize("source", PAIRS, ids=lambda p: p.stem)
def test_input_documents_are_returned_normalised(source, tmp_path):
    expected = source.with_name(source.stem + ".normalised.json").read_text(encoding="utf-8").strip()
    # Some fixtures keep keys of their own: they are dropped.
    assert zelk_calculations.load_zelk_from_file(str(source)) == expected
    again = tmp_path / "again.json"
    again.write_text(expected, encoding="utf-8")
    assert zelk_calculations.load_zelk_from_file(str(again)) == expected
    # What the engine writes it reads, key for key: given a results bundle to list them in, reading it back skips
    # no key.
    bundled = json.loads(expected)
    bundled["results"] = {"loadcases": {}, "loadcombinations": {}}
    again.write_text(json.dumps(bundled), encoding="utf-8")
    assert "input_warnings" not in json.loads(zelk_calculations.load_zelk_from_file(str(again)))["results"]


@pytest.mark.parametrize("source", SOLVED, ids=lambda p: p.stem)
def test_solved_documents_are_a_fixed_point_after_one_write(source, tmp_path):
    once = zelk_calculations.load_zelk_from_file(str(source))
    assert '"results":{' in once
    path = tmp_path / "once.json"
    path.write_text(once, encoding="utf-8")
    assert zelk_calculations.load_zelk_from_file(str(path)) == once


def test_fixture_set_is_not_empty():
    assert len(PAIRS) >= 3
    assert SOLVED
