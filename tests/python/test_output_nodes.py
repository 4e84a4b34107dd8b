"""Every node a result names is a node the caller can place: a node of the returned document, of a plate's mesh
(named by the plate results of its elements, with ids above the document's own) or one made where a point load cuts
a member (numbered on from the largest of those, in member order and from the start of each member; their
displacements stand in every node block and mode shape, as the member's ends do). The nodes the analysis puts inside
members it divides to solve them more finely are never named, and no message names a piece of a member the document
does not hold. Each result set counts the node displacements it holds."""

import json
import re
import sys
from pathlib import Path

import pytest

import zelk_calculations as zc

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*.json"))
sys.path.insert(0, str(ROOT / "tests" / "corpus"))
import generate  # noqa: E402
from zelk_test_support import FREE, SI_UNITS, Model, run  # noqa: E402

NODE_BLOCKS = ("node_displacements", "reactions")


def result_sets(results):
    """(where, result set) of every result set of the results."""
    for group in ("loadcases", "loadcombinations"):
        for name, rs in results[group].items():
            yield f"{group}[{name}]", rs
    for method, block in (results.get("seismic") or {}).items():
        if not isinstance(block, dict):
            continue
        for k, direction in enumerate(block.get("per_direction", [])):
            yield f"seismic.{method}.per_direction[{k}]", direction["combined"]
        if "combined" in block:
            yield f"seismic.{method}.combined", block["combined"]


def node_ids_named(results):
    """(where, node id) of every node a result names."""
    for where, rs in result_sets(results):
        for block in ("displacement_nodes", "reaction_nodes"):
            for nid in rs[block]:
                yield f"{where}.{block}", int(nid)
        for pid, plate in rs.get("plate_results", {}).items():
            for nid in plate["nodal_forces_global"]:
                yield f"{where}.plate_results[{pid}]", int(nid)
    for k, mode in enumerate((results.get("modal") or {}).get("modes", [])):
        for nid in mode["displacements"]:
            yield f"modal.modes[{k}]", int(nid)
    runs = [results["buckling"]] if results.get("buckling") else []
    runs += [run["results"] for run in results.get("buckling_runs") or [] if run.get("results")]
    for buckling in runs:
        for k, mode in enumerate(buckling["modes"]):
            for nid in mode["displacements"]:
                yield f"buckling.modes[{k}]", int(nid)
    for selection in results.get("selections") or []:
        if selection["block"] in NODE_BLOCKS:
            for nid in selection["ids"]:
                yield f"selections[{selection['block']}]", int(nid)


def messages(results):
    for _, rs in result_sets(results):
        for m in rs["errors_and_warnings"]["errors"] + rs["errors_and_warnings"]["warnings"]:
            yield m["message"]
    for block in ("modal", "buckling"):
        for m in (results.get(block) or {}).get("warnings", []):
            yield m["message"]


# "member 3", "members 3, 4 and 5", "member(s) (3 and 4)", "[member 3]".
MEMBER_IDS = re.compile(r"\b[Mm]ember(?:s|\(s\))?(?![a-z])[^0-9.;:]{0,60}?((?:\d+(?:, | and )?)+)")


def members_named(text):
    return {int(n) for match in MEMBER_IDS.finditer(text) for n in re.findall(r"\d+", match.group(1))}


def cut_nodes(doc, above=None):
    """The nodes made where the point loads of `doc` cut its members: {id: (X, Y, Z)}, found here from the
    document (positions strictly inside a member that is not a bar, each once per member, ascending; ids on from
    `above`, or the largest node id, in member order)."""
    positions = {}
    for case in doc["analysis"]["load_cases"]:
        for load in case.get("member_point_loads", []) + case.get("member_point_moments", []):
            if 1e-9 < load["position"] < 0.999999999:
                positions.setdefault(load["member"], set()).add(load["position"])
    nodes = {n["id"]: n for n in doc["model"]["nodes"]}
    next_id = (max(nodes) if above is None else above) + 1
    made = {}
    for member in doc["model"]["members"]:
        if member.get("member_type", "Normal") in ("Truss", "Tension", "Compression"):
            continue
        a, b = nodes[member["start_node_id"]], nodes[member["end_node_id"]]
        for t in sorted(positions.get(member["id"], ())):
            made[next_id] = tuple(a[k] + t * (b[k] - a[k]) for k in ("X", "Y", "Z"))
            next_id += 1
    return made


def mesh_nodes(solved):
    """The nodes of a plate's mesh, which the returned document does not hold: named by the plate results of the
    elements they belong to, with ids above the document's own."""
    nodes = {n["id"] for n in solved["model"]["nodes"]}
    return {nid for where, nid in node_ids_named(solved["results"]) if ".plate_results[" in where and nid > max(nodes)}


def unknown_nodes(solved, made=()):
    nodes = {n["id"] for n in solved["model"]["nodes"]} | mesh_nodes(solved) | set(made)
    return sorted({(where, nid) for where, nid in node_ids_named(solved["results"]) if nid not in nodes})


def cut_node_ids(solved):
    """The nodes the point loads of the returned document cut its members at: their ids on from its own nodes and
    those of its plates' mesh."""
    above = max({n["id"] for n in solved["model"]["nodes"]} | mesh_nodes(solved))
    return set(cut_nodes(solved, above))


@pytest.mark.parametrize("path", EXAMPLES, ids=[p.stem for p in EXAMPLES])
def test_every_node_of_the_examples_results_is_a_node_the_caller_can_place(path):
    solved = json.loads(zc.calculate_from_file(str(path)))
    assert list(node_ids_named(solved["results"])), "the example names no node"
    assert unknown_nodes(solved, cut_node_ids(solved)) == []
    filtered = solved["analysis"]["options"].get("result_filter") or solved["analysis"]["options"].get(
        "result_requests")
    for where, rs in result_sets(solved["results"]):
        if not filtered and not where.startswith("seismic"):
            assert rs["summary"]["total_displacements"] == len(rs["displacement_nodes"]), where


def split_beam(with_modal=False):
    """A 6 m beam on a pin and a roller cut by two point loads (at 2 m and 4.5 m) and a point moment, pushed along
    its axis, and under a uniform load in another case."""
    d = Model("Split beam", SI_UNITS)
    d.steel()
    sec = d.section(1, **generate.BEAM)
    pin = d.support(1, RY=FREE, RZ=FREE)
    roller = d.support(2, X=FREE, RY=FREE, RZ=FREE)
    n1, n2 = d.node(0, 0, 0, pin), d.node(6, 0, 0, roller)
    beam = d.member(n1, n2, section=sec)
    points, uniform = d.case(1, "Points")["id"], d.case(2, "Uniform")["id"]
    d.point_load(points, beam, 2 / 6, 20e3, (0, -1, 0))
    d.point_load(points, beam, 4.5 / 6, 10e3, (0, 0, 1))
    d.point_moment(points, beam, 0.5, 1e3, (0, 0, 1))
    d.force(points, n2, 1e3, (-1, 0, 0))  # a compression to buckle under
    d.line_load(uniform, beam, 5e3, (0, -1, 0))
    d.combination(1, "ULS", [(points, 1.35), (uniform, 1.5)])
    doc = d.document()
    if with_modal:
        doc["analysis"]["modal"] = {"num_modes": 2}
        doc["analysis"]["buckling"] = {"num_modes": 1, "reference": {"LoadCase": points}}
    return doc, beam


@pytest.mark.parametrize("output", [None, {"result_filter": ["node_displacements", "reactions"]},
                                    {"result_requests": [{"block": "node_displacements"}, {"block": "reactions"}]}],
                         ids=["every block", "node arrays", "requests"])
def test_a_beam_cut_at_its_point_loads_reports_the_nodes_of_its_cuts(output):
    doc, beam = split_beam(with_modal=output is None)
    doc["analysis"]["options"].update(output or {})
    made = cut_nodes(doc)
    assert sorted(made) == [3, 4, 5]  # at 2 m, 3 m and 4.5 m
    solved = run(doc)
    assert unknown_nodes(solved, made) == []
    results = solved["results"]
    named = {n for text in messages(results) for n in members_named(text)}
    assert named <= {m["id"] for m in solved["model"]["members"]}, named
    if output is None:
        for where, rs in result_sets(results):
            assert sorted(rs["displacement_nodes"], key=int) == ["1", "2", "3", "4", "5"], where
            assert rs["summary"]["total_displacements"] == 5, where
            # The members of the model solved: the beam in its four pieces.
            assert rs["summary"]["total_member_forces"] == 4, where
            assert list(rs["member_results"]) == [str(beam)], where
        for mode in results["modal"]["modes"] + results["buckling"]["modes"]:
            assert sorted(mode["displacements"], key=int) == ["1", "2", "3", "4", "5"]
    else:
        selected = {int(i) for s in results["selections"] if s["block"] == "node_displacements" for i in s["ids"]} \
            if output.get("result_requests") else set()
        if output.get("result_requests"):
            assert selected == {1, 2, 3, 4, 5}
        for _, rs in result_sets(results):
            assert rs["summary"]["total_displacements"] == 5


def test_a_member_without_a_section_is_refused_naming_the_drawn_member():
    # Member 2 is cut at its point load into pieces of its own ids; the refusal names member 2, at validation.
    doc, beam = split_beam()
    n3 = len(doc["model"]["nodes"]) + 1
    doc["model"]["nodes"].append({"id": n3, "X": 6.0, "Y": 3.0, "Z": 0.0})
    doc["model"]["members"].append({"id": 2, "start_node_id": 2, "end_node_id": n3, "section": None,
                                    "rotation_angle": 0.0, "weight": 0.0, "member_type": "Normal"})
    doc["analysis"]["load_cases"][0]["member_point_loads"].append(
        {"id": 9, "member": 2, "position": 0.5, "direction": [1, 0, 0], "magnitude": 1e3})
    del doc["model"]["members"][0]["section"]
    with pytest.raises(RuntimeError) as refused:
        zc.calculate_from_json(json.dumps(doc))
    message = str(refused.value)
    assert message.startswith("Model validation failed with 2 error(s):"), message
    assert f"\n - Member {beam} (Normal) is missing a section id." in message
    assert "\n - Member 2 (Normal) is missing a section id." in message
