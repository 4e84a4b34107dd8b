"""Node ids are the document's own: any unique ids, with gaps, in any order of
the node list, id 0 and the largest 32-bit id included. The engine numbers the
nodes internally, so a model solves as the same model with its nodes numbered
1, 2, 3, ... does, and its results are keyed by the ids the document gave."""
import copy
import json
import math
from pathlib import Path

import pytest

from zelk_test_support import run

ROOT = Path(__file__).resolve().parents[2]
DOCUMENTS = {
    "portal": ROOT / "tests" / "fixtures" / "analysis" / "braced_frame.json",
    "storeys": ROOT / "tests" / "fixtures" / "analysis" / "two_storey_frame.json",
    "one-way support": ROOT / "tests" / "fixtures" / "analysis" / "one_way_support.json",
    "split at point loads": ROOT / "tests" / "fixtures" / "analysis" / "simply_supported.json",
    "modes and buckling": ROOT / "examples" / "modal_buckling.json",
    "seismic": ROOT / "examples" / "seismic.json",
    "second order": ROOT / "examples" / "second_order.json",
    "plate": ROOT / "examples" / "plate_opening.json",
}
TOP = 2**32 - 1


def renumbered(doc, new_id, reverse_lists=False):
    """The document with every node id, and every reference to one, put through new_id."""
    d = copy.deepcopy(doc)
    m = d["model"]
    for n in m["nodes"]:
        n["id"] = new_id(n["id"])
    for member in m["members"]:
        for key in ("start_node_id", "end_node_id", "reference_node"):
            if member.get(key) is not None:
                member[key] = new_id(member[key])
    for s in m.get("member_sets", []):
        if s.get("scissor_hinge_nodes") is not None:
            s["scissor_hinge_nodes"] = [new_id(i) for i in s["scissor_hinge_nodes"]]
        for r in s.get("buckling_restraints", []):
            r["node_id"] = new_id(r["node_id"])
    for mass in m.get("nodal_masses", []):
        mass["node"] = new_id(mass["node"])
    for surface in m.get("plate_surfaces", []):
        surface["boundary_node_ids"] = [new_id(i) for i in surface["boundary_node_ids"]]
        for opening in surface.get("openings", []):
            opening["boundary_node_ids"] = [new_id(i) for i in opening["boundary_node_ids"]]
    for element in m.get("plate_elements", []):
        element["node_ids"] = [new_id(i) for i in element["node_ids"]]
    for case in d["analysis"].get("load_cases", []):
        for key in ("nodal_loads", "nodal_moments"):
            for load in case.get(key, []):
                load["node"] = new_id(load["node"])
    if reverse_lists:
        m["nodes"].reverse()
    return d


def node_values(results, ids):
    """The node records of every set and mode, for the nodes `ids` (the document's own) only."""
    out = {}
    for group in ("loadcases", "loadcombinations"):
        for name, rs in results.get(group, {}).items():
            for block in ("displacement_nodes", "reaction_nodes"):
                out[(group, name, block)] = rs[block]
    for key in ("modal", "buckling"):
        for mode in (results.get(key) or {}).get("modes", []):
            out[(key, mode["mode"])] = mode["displacements"]
    for method, block in (results.get("seismic") or {}).items():
        if method != "warnings":
            for name in ("displacement_nodes", "reaction_nodes"):
                out[("seismic", method, name)] = block["combined"][name]
    wanted = {str(i) for i in ids}
    return {k: {i: v for i, v in records.items() if i in wanted} for k, records in out.items()}


def scalars(results):
    """The numbers of a solved document that name no node: member records, frequencies, factors."""
    out = {}
    for group in ("loadcases", "loadcombinations"):
        for name, rs in results.get(group, {}).items():
            out[(group, name, "members")] = rs["member_results"]
            out[(group, name, "plates")] = {k: {f: v[f] for f in ("resultants", "centroid_displacement_global")}
                                            for k, v in rs.get("plate_results", {}).items()}
    for key in ("modal", "buckling"):
        for mode in (results.get(key) or {}).get("modes", []):
            out[(key, mode["mode"])] = {f: mode.get(f) for f in ("eigenvalue", "critical_load_factor")}
    for method, block in (results.get("seismic") or {}).items():
        if method != "warnings":
            out[("seismic", method)] = {"base_shear": [d["base_shear"] for d in block["per_direction"]],
                                        "members": block["combined"]["member_results"]}
    return out


def close(a, b, rel):
    """Equal numbers (rel = 0) or within rel of the largest magnitude beside them."""
    if isinstance(a, dict):
        assert a.keys() == b.keys()
        return all(close(a[k], b[k], rel) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(close(x, y, rel) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        if a is None or b is None:
            return a is b
        if rel == 0.0:
            return a == b or (math.isnan(a) and math.isnan(b))
        return abs(a - b) <= rel * max(1.0, abs(a), abs(b))
    return a == b


# (id map, whether the node list is reversed, exact): a map that keeps the
# order of the ids keeps the numbering, so the results are the same bits;
# one that turns the order round numbers the DOFs otherwise.
RENUMBERINGS = {
    "gaps": (lambda i: 100 + 7 * i, False, True),
    "gaps, list reversed": (lambda i: 100 + 7 * i, True, True),
    "zero and the largest id": (lambda i: 0 if i == 1 else TOP - 100 + i, False, True),
    "descending": (lambda i: 5000 - i, False, False),
}


@pytest.mark.parametrize("renumbering", RENUMBERINGS)
@pytest.mark.parametrize("name", DOCUMENTS)
def test_any_unique_node_ids_solve_as_consecutive_ids_do(name, renumbering):
    new_id, reverse, exact = RENUMBERINGS[renumbering]
    doc = json.loads(DOCUMENTS[name].read_text(encoding="utf-8"))
    originals = [n["id"] for n in doc["model"]["nodes"]]
    assert sorted(originals) == list(range(1, len(originals) + 1)), "the reference numbering is 1, 2, 3, ..."
    base = run(doc)["results"]
    other = run(renumbered(doc, new_id, reverse))["results"]

    # Where the largest id is taken, the nodes a mesh or a split adds take
    # free ids below the document's, among them in the numbering.
    exact = exact and not (name in ("plate", "split at point loads") and renumbering == "zero and the largest id")
    rel = 0.0 if exact else 1e-9
    assert close(scalars(base), scalars(other), rel)
    # Nodes the engine adds (a plate's mesh) take ids of their own: the
    # document's nodes are compared, each under its new id.
    want = node_values(base, originals)
    got = node_values(other, [new_id(i) for i in originals])
    got = {k: {str(i): records[str(new_id(i))] for i in originals if str(new_id(i)) in records}
           for k, records in got.items()}
    assert want.keys() == got.keys()
    for key in want:
        # A mode shape numbered otherwise is the same within the eigen
        # solver's tolerance, its eigenvalue far closer.
        shape = key[0] in ("modal", "buckling")
        assert close(want[key], got[key], rel if exact or not shape else 1e-5), key


def test_portal_with_node_ids_101_to_104_is_the_portal_with_1_to_4():
    doc = json.loads(DOCUMENTS["portal"].read_text(encoding="utf-8"))
    assert sorted(n["id"] for n in doc["model"]["nodes"]) == [1, 2, 3, 4]
    base = run(doc)["results"]
    moved = run(renumbered(doc, lambda i: 100 + i))["results"]
    for name, rs in base["loadcases"].items():
        other = moved["loadcases"][name]
        assert {str(100 + int(i)): v for i, v in rs["displacement_nodes"].items()} == other["displacement_nodes"]
        assert {str(100 + int(i)): v for i, v in rs["reaction_nodes"].items()} == other["reaction_nodes"]
        assert rs["member_results"] == other["member_results"]
        assert not other["errors_and_warnings"]["errors"]
