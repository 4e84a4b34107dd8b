"""The solved text as the module hands it back: the str against the bytes of
the file the same call writes, across pieces of the text and characters of
every UTF-8 width, and the member records of a result filter that keeps no
member block."""

import json

import pytest

import zelk_calculations as zc
from zelk_test_support import Model, run, units

KN_M = units("m", "kN", "kPa")


def grid_frame(bays, storeys, name, deflected_shape=False, result_filter=None, split=False):
    """A building frame of `bays` x `bays` bays and `storeys` storeys, two load
    cases and six combinations, every name carrying `name`; with `split`, a
    point load inside every beam of the first floor cuts it in two."""
    n = bays + 1
    m = Model(f"Grid {name}", KN_M, author=name, include_member_deflected_shape=deflected_shape)
    if result_filter is not None:
        m.options["result_filter"] = result_filter
    m.steel(name="S355", pressure_unit=1e3)
    m.section(1, name=f"HEB 300 {name}", h=0.3, b=0.3, i_y=2.517e-4, i_z=8.563e-5, j=1.854e-6, area=1.491e-2)
    m.supports = [{"id": 1}]

    def node_id(i, j, k):
        return 1 + i + n * (j + n * k)

    for k in range(storeys + 1):
        for j in range(n):
            for i in range(n):
                m.node(5.0 * i, 3.5 * k, 4.0 * j, support=1 if k == 0 else None, nid=node_id(i, j, k))
    for k in range(storeys):
        for j in range(n):
            for i in range(n):
                m.member(node_id(i, j, k), node_id(i, j, k + 1))
    beams = []
    for k in range(1, storeys + 1):
        for j in range(n):
            for i in range(bays):
                beams.append(m.member(node_id(i, j, k), node_id(i + 1, j, k)))
    m.case(1, f"{name} dead")
    m.case(2, f"{name} wind")
    for q, beam in enumerate(beams):
        m.line_load(1, beam, -9.0 - q % 5, (0, 1, 0))
    for beam in beams[: n * bays] if split else []:
        m.point_load(1, beam, 0.4, 20.0, (0, -1, 0))
    for k in range(1, storeys + 1):
        for j in range(n):
            m.force(2, node_id(0, j, k), 3.0 + k, (1, 0, 0.2))
    for c in range(6):
        m.combination(c + 1, f"{name} ULS {c + 1}", [{"load_case_id": 1, "factor": 1.35},
                                                     {"load_case_id": 2, "factor": 0.3 * c}], limit_state="ULS")
    return m.document()


def masked(text):
    """The document without its solve times, which differ from call to call."""
    solved = json.loads(text)
    for group in ("loadcases", "loadcombinations"):
        for result in solved["results"][group].values():
            result["solver_diagnostics"].pop("solve_time_ms", None)
    return solved


# Names whose characters take one, two, three and four bytes in UTF-8, so that
# the str holds one, one (Latin-1), two and four bytes per character.
@pytest.mark.parametrize("name", ["plain", "Halle \u00e9", "\u03a9 \u2014 hall", "\U0001f3d7 tower"])
def test_str_is_the_text_of_the_file(tmp_path, name):
    text = json.dumps(grid_frame(4, 6, name), ensure_ascii=False)
    path = tmp_path / "frame.json"
    path.write_text(text, encoding="utf-8")
    written = tmp_path / "solved.json"
    zc.calculate_to_file(text, str(written))
    expected = written.read_bytes().decode("utf-8")
    # Several pieces of a megabyte, and the names after the first of them.
    assert len(expected) > 3_000_000
    assert expected.rfind(name) > 2_000_000

    for returned in (zc.calculate_from_json(text), zc.calculate_from_file(str(path))):
        assert type(returned) is str
        assert len(returned) == len(expected)
        assert masked(returned) == masked(expected)
        solved = json.loads(returned)
        assert f"{name} ULS 6" in solved["results"]["loadcombinations"]
        assert solved["model"]["sections"][0]["name"] == f"HEB 300 {name}"


@pytest.mark.parametrize("split", [False, True])
@pytest.mark.parametrize("deflected_shape", [False, True])
@pytest.mark.parametrize("result_filter", [[], ["node_displacements"], ["reactions", "node_displacements"]])
def test_filter_without_member_blocks_keeps_every_member_record(deflected_shape, result_filter, split):
    whole = run(grid_frame(2, 2, "f", deflected_shape, split=split))
    filtered = run(grid_frame(2, 2, "f", deflected_shape, result_filter,
                                                                       split))
    members = len(grid_frame(2, 2, "f")["model"]["members"])
    for group in ("loadcases", "loadcombinations"):
        assert list(filtered["results"][group]) == list(whole["results"][group])
        for set_name, result in filtered["results"][group].items():
            full = whole["results"][group][set_name]
            # Every member keeps its entry, in id order, with nothing but the
            # empty lists and the deflected shape, which is never filtered.
            assert list(result["member_results"]) == list(full["member_results"])
            # Split members are back under their own ids.
            assert [int(k) for k in result["member_results"]] == list(range(1, members + 1))
            for member_id, record in result["member_results"].items():
                expected = {"section_forces": [], "internal_force_series": []}
                if deflected_shape:
                    expected["member_displacements"] = full["member_results"][member_id]["member_displacements"]
                    expected["member_displacement_peak"] = full["member_results"][member_id][
                        "member_displacement_peak"]
                assert record == expected
            for block in ("displacement_nodes", "reaction_nodes"):
                kept = "node_displacements" if block == "displacement_nodes" else "reactions"
                assert result[block] == (full[block] if kept in result_filter else {})
            assert result["summary"] == full["summary"]


def axial_chain(count, result_filter):
    """A straight bar of `count` members of 100 mm along X, clamped at node 1,
    pulled at its tip by 100 kN; lengths in mm, forces in kN."""
    m = Model("Chain", units("mm", "kN", "kPa"), author="t", tolerance=1e-9)
    if result_filter is not None:
        m.options["result_filter"] = result_filter
    m.steel(name="S355", pressure_unit=1e3)  # moduli in kPa: 210 kN/mm2
    m.section(1, name="Bar", i_y=4e7, i_z=3e7, j=1e6, area=5000.0)
    m.supports = [{"id": 1}]
    m.chain((0.0, 0.0, 0.0), (100.0 * count, 0.0, 0.0), count, start_support=1)
    m.force(1, count + 1, 100.0, (1, 0, 0), "Pull")
    m.combination(1, "Twice", [{"load_case_id": 1, "factor": 2.0}], limit_state="ULS")
    return m.document()


# Blocks of several hundred entries are written in chunks on every core: each
# entry holds its own closed-form value, in id order, as records and as flat
# arrays, in the str and in the file alike.
@pytest.mark.parametrize("result_filter", [None, ["node_displacements", "reactions", "global_end_forces"]])
def test_long_blocks_hold_the_closed_form_in_every_entry(tmp_path, result_filter):
    count = 1100
    text = json.dumps(axial_chain(count, result_filter))
    returned = zc.calculate_from_json(text)
    written = tmp_path / "solved.json"
    zc.calculate_to_file(text, str(written))
    assert masked(returned) == masked(written.read_bytes().decode("utf-8"))

    solved = json.loads(returned)["results"]
    for group, name, factor in (("loadcases", "Pull", 1.0), ("loadcombinations", "Twice", 2.0)):
        result = solved[group][name]
        force = 100.0 * factor
        displacements = result["displacement_nodes"]
        assert list(displacements) == [str(k + 1) for k in range(count + 1)]
        # The clamp is a stiff spring: its node moves by a trifle, the rest
        # stretches by F x / (E A) beyond it.
        base = displacements["1"]["dx"]
        tip = force * 100.0 * count / (210.0 * 5000.0)
        assert abs(base) < 1e-6 * tip
        for key, d in displacements.items():
            x = 100.0 * (int(key) - 1)
            assert d["dx"] - base == pytest.approx(force * x / (210.0 * 5000.0), rel=1e-9, abs=1e-9 * tip)
            assert max(abs(d[c]) for c in ("dy", "dz", "rx", "ry", "rz")) < 1e-12
        assert list(result["reaction_nodes"]) == ["1"]
        assert result["reaction_nodes"]["1"]["nodal_forces"]["fx"] == pytest.approx(-force, rel=1e-9)
        members = result["member_results"]
        assert list(members) == [str(k + 1) for k in range(count)]
        for record in members.values():
            start, end = record["start_node_forces"], record["end_node_forces"]
            assert abs(start["fx"]) == pytest.approx(force, rel=1e-9)
            assert start["fx"] + end["fx"] == pytest.approx(0.0, abs=1e-9 * force)
