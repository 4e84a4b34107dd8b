"""A first-order combination of a linear structure is the factored sum of its load cases: its displacements,
reactions, member end forces and plate results, whatever form the calculation keeps them in. Where a member acts
one way, a combination can leave it slack while every one of its cases keeps it taut, and then it is not."""

import sys
from pathlib import Path

import pytest


sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
import generate  # noqa: E402
from zelk_test_support import FREE, SI_UNITS, Model, solve

# The member blocks that are linear in the loads (the envelopes are not: the largest of a sum is not the sum of
# the largest).
LINEAR_MEMBER_BLOCKS = ("start_node_forces", "end_node_forces", "local_start_forces", "local_end_forces",
                        "local_displacement_start_node", "local_displacement_end_node")
# Section forces at fixed fractions of the member length: the quarter points, and in the series the ends too.
STATION_BLOCKS = ("section_forces", "internal_force_series")
PLATE_BLOCKS = ("centroid_displacement_global", "centroid_displacement_local", "resultants")
# End forces alone: the sets hold them as flat arrays.
END_FORCES = ["global_end_forces", "local_end_forces", "reactions", "node_displacements"]
# Envelopes with what they are formed from, and the series.
ENVELOPES = ["local_envelopes", "global_envelopes", "global_end_forces", "local_end_forces", "section_forces",
             "internal_force_series"]
# Relative to the largest value of its kind in the combination.
ROUND_OFF = 1e-9


def numbers(record):
    return {k: v for k, v in record.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}


def linear_values(rs):
    """Every number of a result set that is linear in its loads, by (kind, where, component)."""
    out = {}
    for nid, d in rs["displacement_nodes"].items():
        for k, v in numbers(d).items():
            out[("displacement", nid, k)] = v
    for nid, r in rs["reaction_nodes"].items():
        for k, v in numbers(r["nodal_forces"]).items():
            out[("reaction", nid, k)] = v
    for mid, m in rs["member_results"].items():
        for block in LINEAR_MEMBER_BLOCKS:
            for k, v in numbers(m.get(block) or {}).items():
                out[(block, mid, k)] = v
        for block in STATION_BLOCKS:
            for station in m.get(block) or []:
                for k, v in numbers(station["forces"]).items():
                    out[(block, f"{mid}@{station['x_frac']}", k)] = v
    for pid, p in (rs.get("plate_results") or {}).items():
        for block in PLATE_BLOCKS:
            for k, v in numbers(p[block]).items():
                out[("plate " + block, pid, k)] = v
        for nid, f in p["nodal_forces_global"].items():
            for k, v in numbers(f).items():
                out[("plate nodal forces", f"{pid}/{nid}", k)] = v
    return out


def factored_sum(results, combination):
    """The combination's values as the factored sum of its load cases' results, in the test."""
    # The load cases by id as solved, the self-weight case the calculation adds among them.
    names = {rs["result_type"]["Loadcase"]: name for name, rs in results["loadcases"].items()}
    total = {}
    for lf in combination["load_case_factors"]:
        for key, v in linear_values(results["loadcases"][names[lf["load_case_id"]]]).items():
            total[key] = total.get(key, 0.0) + lf["factor"] * v
    return total


def expect_factored_sums(doc):
    results = solve(doc)
    assert results["loadcombinations"], "no combination solved"
    kinds_seen = set()
    for combination in doc["analysis"]["load_combinations"]:
        got = linear_values(results["loadcombinations"][combination["name"]])
        want = factored_sum(results, combination)
        assert got.keys() == want.keys(), combination["name"]
        scale = {}
        for (kind, _, _), v in got.items():
            scale[kind] = max(scale.get(kind, 0.0), abs(v))
        for key, v in got.items():
            tolerance = ROUND_OFF * scale[key[0]] + 1e-300
            assert v == pytest.approx(want[key], rel=0, abs=tolerance), (combination["name"], key)
        kinds_seen |= set(scale)
        if "local_envelopes" in (doc["analysis"]["options"].get("result_filter") or []):
            assert expect_envelopes_of_their_values(results["loadcombinations"][combination["name"]])
    return kinds_seen


def expect_envelopes_of_their_values(rs):
    """The member-axes envelopes of a set are the extremes of its local end forces as reported and its section forces
    (members not split at point loads). True when the set holds any."""
    checked = False
    for mid, m in rs["member_results"].items():
        if "local_maximums" not in m or not m.get("section_forces") or "local_start_forces" not in m:
            continue
        values = [m["local_start_forces"], m["local_end_forces"]] + [s["forces"] for s in m["section_forces"]]
        for k in numbers(m["local_maximums"]):
            column = [v[k] for v in values]
            tolerance = ROUND_OFF * max(1.0, max(abs(v) for v in column))
            assert m["local_maximums"][k] == pytest.approx(max(column), rel=0, abs=tolerance), (mid, k)
            assert m["local_minimums"][k] == pytest.approx(min(column), rel=0, abs=tolerance), (mid, k)
        checked = True
    return checked


@pytest.mark.parametrize("name, result_filter", [
    ("building_frame_si", None),
    ("building_frame_mm_kn_braced", None),
    ("building_frame_si", ENVELOPES),
    ("building_frame_mm_kn_braced", ENVELOPES),
    ("building_frame_si", END_FORCES),
    ("building_frame_si", ["global_end_forces", "local_displacements", "reactions"]),
    ("building_frame_si", ["section_forces", "internal_force_series", "local_end_forces"]),
    ("beam_point_loads_global", ["section_forces", "node_displacements"]),
    ("beam_distributed_loads", END_FORCES),
    ("end_offsets_portal", END_FORCES),
    ("hinge_semi_rigid_springs", END_FORCES),
    ("spring_supports_rotational", END_FORCES),
    ("scissor_hinge_springs", END_FORCES),
    ("self_weight_explicit_and_gravity", END_FORCES),
    ("combinations_many", ["global_end_forces", "reactions"]),
    ("building_frame_mm_kn_braced", ["local_end_forces"]),
    ("plates_slab_on_edge_beams", None),
])
def test_linear_combination_is_the_factored_sum_of_its_cases(name, result_filter):
    doc = generate.__dict__[name]().build()
    doc["analysis"]["options"].pop("result_filter", None)
    if result_filter is not None:
        doc["analysis"]["options"]["result_filter"] = result_filter
    kinds = expect_factored_sums(doc)
    for block, key in (("global_end_forces", "start_node_forces"), ("section_forces", "section_forces")):
        if result_filter is not None and block in result_filter:
            assert key in kinds


def test_combination_of_a_cantilever_matches_beam_theory_and_its_cases():
    length, w, p = 3.0, 4e3, 7e3
    d = Model("Cantilever, two cases", SI_UNITS)
    d.steel()
    d.section(1, **generate.BEAM)
    d.support(1)
    nodes = d.chain((0, 0, 0), (length, 0, 0), 1, start_support=1)
    members = [1]
    udl, tip = d.case(1, "Uniform")["id"], d.case(2, "Tip")["id"]
    d.line_load(udl, members[0], w, (0, -1, 0))
    d.force(tip, nodes[1], p, (0, -1, 0))
    d.combination(1, "ULS", [{"load_case_id": udl, "factor": 1.5}, {"load_case_id": tip, "factor": 1.5}])
    d.combination(2, "Nothing of the tip",
                  [{"load_case_id": tip, "factor": 0.0}, {"load_case_id": udl, "factor": -1.0}])
    doc = d.document()
    doc["analysis"]["options"]["result_filter"] = END_FORCES
    expect_factored_sums(doc)

    results = solve(doc)
    ei = generate.STEEL["e_mod"] * generate.BEAM["i_z"]
    # The uniform case by beam theory: the support carries w L and w L^2 / 2, the tip drops w L^4 / (8 EI).
    uniform = results["loadcases"]["Uniform"]
    base = uniform["reaction_nodes"][str(nodes[0])]["nodal_forces"]
    assert base["fy"] == pytest.approx(w * length, rel=1e-9)
    assert base["mz"] == pytest.approx(w * length**2 / 2, rel=1e-9)
    assert uniform["displacement_nodes"][str(nodes[1])]["dy"] == pytest.approx(-w * length**4 / (8 * ei), rel=1e-6)
    # And the combination by statics: 1.5 w L + 1.5 P and their moments.
    uls = results["loadcombinations"]["ULS"]
    base = uls["reaction_nodes"][str(nodes[0])]["nodal_forces"]
    assert base["fy"] == pytest.approx(1.5 * w * length + 1.5 * p, rel=1e-9)
    assert base["mz"] == pytest.approx(1.5 * w * length**2 / 2 + 1.5 * p * length, rel=1e-9)
    start = uls["member_results"][str(members[0])]["start_node_forces"]
    assert abs(start["fy"]) == pytest.approx(1.5 * w * length + 1.5 * p, rel=1e-9)
    assert abs(start["mz"]) == pytest.approx(1.5 * w * length**2 / 2 + 1.5 * p * length, rel=1e-9)


def test_tie_slack_in_the_combination_alone_is_not_superposed():
    """A tie above and a bar below hold a node that moves only vertically. Each case pushes the node down, so the
    tie is taut and the two share the load; the combination lifts it, the tie goes slack and the bar carries all.
    The factored sum of the cases would have the tie push."""
    length, p = 2.0, 10e3
    d = Model("Tie slack in the combination", SI_UNITS)
    d.steel()
    sec = d.section(1, **generate.ROD)
    fixed, guided = d.support(1), d.support(2, Y=FREE)
    top = d.node(0, length, 0, fixed)
    mid = d.node(0, 0, 0, guided)
    bottom = d.node(0, -length, 0, fixed)
    tie = d.member(top, mid, "Tension", sec)
    bar = d.member(mid, bottom, "Truss", sec)
    first, second = d.case(1, "Down A")["id"], d.case(2, "Down B")["id"]
    d.force(first, mid, p, (0, -1, 0))
    d.force(second, mid, p, (0, -1, 0))
    d.combination(1, "Net up", [(first, 1.0), (second, -3.0)])
    doc = d.document()
    results = solve(doc)

    ea = generate.STEEL["e_mod"] * generate.ROD["area"]
    for case in ("Down A", "Down B"):
        rs = results["loadcases"][case]
        # Both taut: each carries half, the node drops P L / (2 EA).
        assert rs["displacement_nodes"][str(mid)]["dy"] == pytest.approx(-p * length / (2 * ea), rel=1e-6)
        assert rs["reaction_nodes"][str(top)]["nodal_forces"]["fy"] == pytest.approx(p / 2, rel=1e-6)

    net = results["loadcombinations"]["Net up"]
    # 2 P up: the bar alone carries it in tension.
    assert net["displacement_nodes"][str(mid)]["dy"] == pytest.approx(2 * p * length / ea, rel=1e-6)
    assert net["reaction_nodes"][str(top)]["nodal_forces"]["fy"] == pytest.approx(0.0, abs=1e-9 * p)
    assert net["reaction_nodes"][str(bottom)]["nodal_forces"]["fy"] == pytest.approx(-2 * p, rel=1e-6)
    tie_forces = net["member_results"][str(tie)]["start_node_forces"]
    assert max(abs(v) for v in numbers(tie_forces).values()) == pytest.approx(0.0, abs=1e-9 * p)
    bar_forces = net["member_results"][str(bar)]["start_node_forces"]
    assert abs(bar_forces["fy"]) == pytest.approx(2 * p, rel=1e-6)
