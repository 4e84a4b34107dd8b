"""Rigid members in a small building: a floor star per storey (a centre node joined to every column top by a Rigid
member) against the same frame solved by the independent oracle with the star as rigid ties. Under LinearMpc an
unhinged star is an exact rigid body; a star whose hinges free the motion out of the floor's plane is a rigid
diaphragm; under RigidMember the stand-in members are rigid in effect whatever the order of the lists."""
import copy
import sys
from pathlib import Path

import numpy as np
import pytest

import frame_oracle as fo
from zelk_test_support import SI_UNITS, Model, solve, support

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
import generate  # noqa: E402

BAYS_X, BAYS_Z, STOREYS = 2, 1, 2
BAY_X, BAY_Z, STOREY = 6.0, 5.0, 3.5
E, G = 210e9, 81e9
# (area, i_y, i_z, j) in the engine's member axes: a column along Y has local z = X, so sway along X bends it about
# i_y; a beam along X or Z has local y = Y, so gravity bends it about i_z.
COLUMN = (149.1e-4, 25170e-8, 8563e-8, 185e-8)
BEAM = (53.81e-4, 603.8e-8, 8356e-8, 20.1e-8)
DEAD = 15e3     # N/m on every beam
WIND = 20e3     # N at every column top of the facade at X = 0, along +X
TWIST = 12e3    # N at every column top of the facade at Z = 0, along +Z: off the centre, so the floors turn


def building(star, strategy):
    """The document: `star` None (no star), "rigid" (an unhinged star) or "diaphragm" (the star's hinges free, at
    the column tops, the translation along Y and the turns about X and Z, and the star's centre is held out of the
    floor's plane); and the oracle's frame with its ties."""
    m = Model("Floor stars", SI_UNITS, tolerance=1e-9, rigid_strategy=strategy)
    frame = fo.Frame(nodes={}, members=[], fixed={})
    ties = []

    def node(x, y, z, support=None):
        nid = m.node(x, y, z, support=support)
        frame.nodes[nid] = (x, y, z)
        return nid

    def member(a, b, section, kind="Normal", **extra):
        mid = m.member(a, b, kind, section, **extra)
        if kind != "Rigid":
            props = COLUMN if section == 1 else BEAM
            frame.members.append(fo.Member(a, b, E, G, props[0], props[1], props[2], props[3]))
        return mid

    grid = {}
    for level in range(STOREYS + 1):
        for i in range(BAYS_X + 1):
            for k in range(BAYS_Z + 1):
                grid[level, i, k] = node(i * BAY_X, level * STOREY, k * BAY_Z, support=1 if level == 0 else None)
                if level == 0:
                    frame.fixed[grid[level, i, k]] = [True] * 6
    beams = []
    for level in range(1, STOREYS + 1):
        for i in range(BAYS_X + 1):
            for k in range(BAYS_Z + 1):
                member(grid[level - 1, i, k], grid[level, i, k], 1)
                if i < BAYS_X:
                    beams.append(member(grid[level, i, k], grid[level, i + 1, k], 2))
                if k < BAYS_Z:
                    beams.append(member(grid[level, i, k], grid[level, i, k + 1], 2))
        if star is None:
            continue
        centre = node(BAY_X * BAYS_X / 2, level * STOREY, BAY_Z * BAYS_Z / 2,
                      support=2 if star == "diaphragm" else None)
        if star == "diaphragm":
            frame.fixed[centre] = [False, True, False, True, False, True]
        for i in range(BAYS_X + 1):
            for k in range(BAYS_Z + 1):
                top = grid[level, i, k]
                member(centre, top, None, "Rigid", **({"end_hinge": 1} if star == "diaphragm" else {}))
                ties.append((centre, top, (0, 2, 4) if star == "diaphragm" else range(6)))
    m.steel(e_mod=E, g_mod=G)
    m.section(1, name="HEB300", area=COLUMN[0], i_y=COLUMN[1], i_z=COLUMN[2], j=COLUMN[3])
    m.section(2, name="IPE300", area=BEAM[0], i_y=BEAM[1], i_z=BEAM[2], j=BEAM[3])
    m.supports = [{"id": 1}, support(2, free=("X", "Z", "RY"))]
    m.hinges = [{"id": 1, "hinge_type": "diaphragm", "rotation_axes": "Global", "translational_release_vy": 0.0,
                 "rotational_release_mx": 0.0, "rotational_release_mz": 0.0}]
    for b in beams:
        m.line_load(1, b, DEAD, (0, -1, 0), "Dead")
    for level in range(1, STOREYS + 1):
        for k in range(BAYS_Z + 1):
            m.force(2, grid[level, 0, k], WIND, (1, 0, 0), "Wind")
    for n, (level, i) in enumerate(((lv, i) for lv in range(1, STOREYS + 1) for i in range(BAYS_X + 1)), 1):
        m.case(2)["nodal_loads"].append({"id": 100 + n, "node": grid[level, i, 0], "magnitude": TWIST,
                                         "direction": [0, 0, 1], "load_type": "force"})
    m.combination(1, "ULS", [{"load_case_id": 1, "factor": 1.35}, {"load_case_id": 2, "factor": 1.5}])
    doc = m.document()
    return doc, frame, ties, grid


def oracle(doc, frame, ties):
    """Node id -> (displacement, reaction) per result set name, from the oracle."""
    out = {}
    member_of_id = {m["id"]: i for i, m in enumerate(m for m in doc["model"]["members"] if m["member_type"] != "Rigid")}
    cases = {}
    for case in doc["analysis"]["load_cases"]:
        nodal = {}
        for load in case.get("nodal_loads", []):
            nodal.setdefault(load["node"], np.zeros(6))[:3] += load["magnitude"] * np.asarray(load["direction"], float)
        member_loads = {member_of_id[load["member"]]: load["magnitude"] * np.asarray(load["direction"], float)
                        for load in case.get("distributed_loads", [])}
        cases[case["id"]] = fo.solve(frame, nodal, member_loads, ties)
        out[case["name"]] = cases[case["id"]]
    for combo in doc["analysis"]["load_combinations"]:
        d = {n: sum(f["factor"] * cases[f["load_case_id"]][0][n] for f in combo["load_case_factors"])
             for n in frame.nodes}
        r = {n: sum(f["factor"] * cases[f["load_case_id"]][1][n] for f in combo["load_case_factors"])
             for n in frame.nodes}
        out[combo["name"]] = (d, r)
    return out


def engine_values(results, node_ids):
    """Result set name -> (displacements, reactions) of the nodes, rows ux .. rz."""
    keys_d = ["dx", "dy", "dz", "rx", "ry", "rz"]
    keys_r = ["fx", "fy", "fz", "mx", "my", "mz"]
    out = {}
    for group in ("loadcases", "loadcombinations"):
        for name, rs in results[group].items():
            codes = [w["code"] for w in rs["errors_and_warnings"]["warnings"] + rs["errors_and_warnings"]["errors"]]
            assert "singular_model" not in codes, (name, codes)
            d = {n: np.array([rs["displacement_nodes"][str(n)][k] for k in keys_d]) for n in node_ids
                 if str(n) in rs["displacement_nodes"]}
            r = {n: np.array([rs["reaction_nodes"][str(n)]["nodal_forces"][k] for k in keys_r])
                 for n in node_ids if str(n) in rs["reaction_nodes"]}
            out[name] = (d, r)
    return out


def largest_difference(got, want):
    """The largest difference of like quantities over the largest of them in the same set: translations, and
    rotations times a storey height, over the largest of both; forces, and moments over a storey height, likewise."""
    worst = 0.0
    for name, (want_d, want_r) in want.items():
        got_d, got_r = got[name]
        for block_got, block_want in ((got_d, want_d), (got_r, want_r)):
            weight = np.array([1.0, 1.0, 1.0, STOREY, STOREY, STOREY]) if block_want is want_d else \
                np.array([1.0, 1.0, 1.0, 1.0 / STOREY, 1.0 / STOREY, 1.0 / STOREY])
            scale = max(np.max(np.abs(v * weight)) for v in block_want.values())
            for n, v in block_got.items():
                worst = max(worst, np.max(np.abs((v - block_want[n]) * weight)) / scale)
    return worst


@pytest.mark.parametrize("star", ["rigid", "diaphragm"])
def test_floor_star_against_rigid_ties(star):
    doc, frame, ties, grid = building(star, "LinearMpc")
    want = oracle(doc, frame, ties)
    ids = list(grid.values())
    exact = largest_difference(engine_values(solve(doc), ids), want)
    stand_ins = largest_difference(engine_values(solve(building(star, "RigidMember")[0]), ids), want)
    # Unhinged, the links are exact; hinged, LinearMpc honours the hinges with the stand-ins RigidMember uses.
    assert exact <= (1e-9 if star == "rigid" else 5e-3), exact
    assert stand_ins <= 5e-3, stand_ins
    # The hinges free the column tops' vertical motion: under the dead load each top goes down by its own column's
    # shortening, the middle ones (which carry more) further than the corners; an unhinged star moves them all as
    # one body, which the symmetric load does not tilt.
    dead = solve(doc)["loadcases"]["Dead"]["displacement_nodes"]
    corner, middle = (dead[str(grid[STOREYS, i, 0])]["dy"] for i in (0, 1))
    assert corner == pytest.approx(want["Dead"][0][grid[STOREYS, 0, 0]][1], rel=5e-3)
    assert corner < 0.0
    assert (abs(middle - corner) > 0.05 * abs(corner)) == (star == "diaphragm")


def test_rigid_stand_ins_do_not_depend_on_the_order_of_the_lists():
    doc, _, _, grid = building("diaphragm", "RigidMember")
    reversed_doc = copy.deepcopy(doc)
    reversed_doc["model"]["nodes"].reverse()
    reversed_doc["model"]["members"].reverse()
    ids = list(grid.values())
    a = engine_values(solve(doc), ids)
    b = engine_values(solve(reversed_doc), ids)
    assert largest_difference(b, a) <= 1e-6


def test_the_stand_in_scale_target_is_read_from_the_environment(monkeypatch):
    # A softer stand-in (a target of 100 instead of 1e5) leaves the diaphragm visibly flexible.
    doc, frame, ties, grid = building("diaphragm", "RigidMember")
    want = oracle(doc, frame, ties)
    monkeypatch.setenv("ZELK_RIGID_SCALE_TARGET", "100")
    soft = largest_difference(engine_values(solve(doc), list(grid.values())), want)
    monkeypatch.delenv("ZELK_RIGID_SCALE_TARGET")
    stiff = largest_difference(engine_values(solve(doc), list(grid.values())), want)
    assert soft > 10 * stiff


# The corpus's frames with stiff stand-ins, their loads scaled, and the sets whose corotational solve surely stops
# above the tolerance: at the rounding floor of the stand-ins' forces, which a small load puts far above a tight
# tolerance (the arm at a hundredth of its load, 1e-5 and more). Other sets stop above it too where their increments
# vanish (the braced portal's sets, at 1e-6 to 7e-3 after 300-500 iterations) or at a floor near the tolerance (the
# arm under its whole load, 3e-6 to 5e-6); which of them do follows the rounding of the machine's kernels (on one
# machine the portal's dead load stopped and its second ULS set converged, on another the reverse), so only the sure
# ones are named.
STOPPED_ABOVE_THE_TOLERANCE = [
    ("rigid_with_tension_bracing", 1.0, set()),
    ("rigid_arm_rigid_member", 1.0, set()),
    ("rigid_arm_rigid_member", 0.01, {"Arm load"}),
]


@pytest.mark.parametrize("name, scale, floors", STOPPED_ABOVE_THE_TOLERANCE)
def test_a_corotational_set_is_converged_only_within_its_tolerance(name, scale, floors):
    # Such a set is reported as it stands, not converged, with the floor's warning and an error that says so; every
    # other set converged within the tolerance.
    doc = generate.__dict__[name]().build()
    options = doc["analysis"]["options"]
    options.update(order="Nonlinear", nonlinear_method="COROTATIONAL")
    for case in doc["analysis"]["load_cases"]:
        for records in case.values():
            for record in records if isinstance(records, list) else []:
                record["magnitude"] *= scale
    results = solve(doc)
    stopped = set()
    for kind in ("loadcases", "loadcombinations"):
        for set_name, rs in results[kind].items():
            diagnostics = rs["solver_diagnostics"]
            said = rs["errors_and_warnings"]
            warnings = [w["code"] for w in said["warnings"]]
            assert diagnostics["analysis_method"] == "COROTATIONAL"
            assert len(rs["displacement_nodes"]) == len(doc["model"]["nodes"])
            if diagnostics["converged"]:
                assert diagnostics["residual_norm"] < options["tolerance"], set_name
                assert "second_order_residual_floor" not in warnings
                continue
            stopped.add(set_name)
            assert diagnostics["residual_norm"] >= options["tolerance"]
            assert "second_order_residual_floor" in warnings
            assert [e["code"] for e in said["errors"]] == ["second_order_not_converged"]
            assert "the corotational solve stopped" in said["errors"][0]["message"]
    assert floors <= stopped
