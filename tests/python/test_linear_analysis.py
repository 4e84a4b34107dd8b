"""Linear static analysis of 3D frames, end to end, against independent truth.

Truth comes from closed forms, statics, and the small direct-stiffness solver
in frame_oracle.py. Sections carry no shear areas and no warping constant, so
the engine's members are plain Euler-Bernoulli elements like the oracle's.
"""

import copy
import json
import threading
from pathlib import Path

import numpy as np
import pytest

import frame_oracle as fo
import zelk_calculations as zc
from zelk_test_support import FREE, Model, run, support, units, warned

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "analysis"
FIXTURE_NAMES = ["cantilever", "simply_supported", "two_storey_frame", "braced_frame", "one_way_support"]

DISP_KEYS = ["dx", "dy", "dz", "rx", "ry", "rz"]
FORCE_KEYS = ["fx", "fy", "fz", "mx", "my", "mz"]
AXES = ["X", "Y", "Z", "RX", "RY", "RZ"]


# --- helpers -------------------------------------------------------------------------------------


def fixture(name):
    return json.loads((FIXTURES / f"{name}.json").read_text())


def result_sets(results):
    for group in ("loadcases", "loadcombinations"):
        for name, rs in results[group].items():
            yield group, name, rs


def displacements(rs, node_ids):
    """Rows (dx, dy, dz, rx, ry, rz) per node id; a node without a record has not moved."""
    d = rs["displacement_nodes"]
    return np.array([[d[str(n)][k] for k in DISP_KEYS] if str(n) in d else [0.0] * 6 for n in node_ids])


def reactions(rs, node_ids):
    r = rs["reaction_nodes"]
    return np.array(
        [[r[str(n)]["nodal_forces"][k] for k in FORCE_KEYS] if str(n) in r else [0.0] * 6 for n in node_ids]
    )


def assert_rel(got, want, rel, what=""):
    """|got - want| <= rel * the largest |want|, per block of like quantities."""
    got, want = np.asarray(got, float), np.asarray(want, float)
    assert got.shape == want.shape, what
    scale = np.max(np.abs(want)) if want.size else 0.0
    err = np.max(np.abs(got - want)) if want.size else 0.0
    assert err <= rel * max(scale, 1e-300), f"{what}: error {err:.3e} against scale {scale:.3e}"


def assert_nodes_match(got_d, got_r, want_d, want_r, rel, what):
    """Translations, rotations, forces and moments, each relative to its own largest value."""
    assert_rel(got_d[:, :3], want_d[:, :3], rel, f"{what} translations")
    assert_rel(got_d[:, 3:], want_d[:, 3:], rel, f"{what} rotations")
    assert_rel(got_r[:, :3], want_r[:, :3], rel, f"{what} reaction forces")
    assert_rel(got_r[:, 3:], want_r[:, 3:], rel, f"{what} reaction moments")


# --- documents <-> oracle ------------------------------------------------------------------------


def oracle_frame(doc, free_support_dofs=(), drop_members=()):
    """The oracle's frame for a document: fixed = condition absent or Fixed.

    free_support_dofs: (node id, axis) pairs to leave free whatever the document says.
    drop_members: member ids left out.
    """
    model = doc["model"]
    nodes = {n["id"]: (n["X"], n["Y"], n["Z"]) for n in model["nodes"]}
    materials = {m["id"]: m for m in model["materials"]}
    sections = {s["id"]: s for s in model["sections"]}
    hinges = {h["id"]: h for h in model.get("member_hinges", [])}
    members = []
    for m in model["members"]:
        if m["id"] in drop_members:
            continue
        s = sections[m["section"]]
        mat = materials[s["material"]]
        assert "a_sy" not in s and "i_w" not in s and "i_yz" not in s
        members.append(
            fo.Member(
                m["start_node_id"], m["end_node_id"], mat["e_mod"], mat["g_mod"], s["area"], s["i_y"], s["i_z"],
                s["j"], m["rotation_angle"], truss=m["member_type"] in ("Truss", "Tension", "Compression"),
                released=released_dofs(m, hinges),
            )
        )
    supports = {s["id"]: s for s in model["nodal_supports"]}
    fixed = {}
    for n in model["nodes"]:
        if n.get("nodal_support") is None:
            continue
        s = supports[n["nodal_support"]]
        flags = []
        for axis in AXES:
            c = s.get(axis)
            kind = "Fixed" if c is None else c["condition_type"]
            assert kind in ("Fixed", "Free", "PositiveOnly", "NegativeOnly")
            flags.append(kind != "Free" and (n["id"], axis) not in free_support_dofs)
        fixed[n["id"]] = flags
    return fo.Frame(nodes, members, fixed)


RELEASE_KEYS = ("translational_release_vx", "translational_release_vy", "translational_release_vz",
                "rotational_release_mx", "rotational_release_my", "rotational_release_mz")


def released_dofs(member, hinges):
    """The oracle's released local DOFs of a member: the free releases (0) of its end hinges, in its own axes."""
    out = []
    for offset, key in ((0, "start_hinge"), (6, "end_hinge")):
        h = hinges.get(member.get(key))
        for k, name in enumerate(RELEASE_KEYS):
            if h is not None and h.get(name) is not None:
                assert h[name] == 0.0 and h.get("rotation_axes", "Local") == "Local"
                out.append(offset + k)
    return tuple(out)


def oracle_case_loads(doc, case):
    """Nodal loads and uniform member loads of one load case, for the oracle."""
    nodal, member = {}, {}
    member_index = {m["id"]: i for i, m in enumerate(doc["model"]["members"])}
    for key, offset in (("nodal_loads", 0), ("nodal_moments", 3)):
        for load in case.get(key, []):
            v = nodal.setdefault(load["node"], np.zeros(6))
            v[offset : offset + 3] += load["magnitude"] * np.asarray(load["direction"], float)
    for load in case.get("distributed_loads", []):
        assert load["start_frac"] == 0 and load["end_frac"] == 1 and load["magnitude"] == load["end_magnitude"]
        i = member_index[load["member"]]
        member[i] = member.get(i, 0) + load["magnitude"] * np.asarray(load["direction"], float)
    assert not case.get("member_point_loads") and not case.get("member_point_moments")
    return nodal, member


def oracle_combination_loads(doc, combination):
    cases = {c["id"]: c for c in doc["analysis"]["load_cases"]}
    nodal, member = {}, {}
    for f in combination["load_case_factors"]:
        n, m = oracle_case_loads(doc, cases[f["load_case_id"]])
        for k, v in n.items():
            nodal[k] = nodal.get(k, 0) + f["factor"] * v
        for k, v in m.items():
            member[k] = member.get(k, 0) + f["factor"] * v
    return nodal, member


def oracle_results(doc, frame):
    """Oracle (displacements, reactions) per (group, name), node rows in id order."""
    ids = sorted(frame.nodes)
    out = {}
    for case in doc["analysis"]["load_cases"]:
        d, r = fo.solve(frame, *oracle_case_loads(doc, case))
        out[("loadcases", case["name"])] = (np.array([d[i] for i in ids]), np.array([r[i] for i in ids]))
    for combo in doc["analysis"]["load_combinations"]:
        d, r = fo.solve(frame, *oracle_combination_loads(doc, combo))
        out[("loadcombinations", combo["name"])] = (np.array([d[i] for i in ids]), np.array([r[i] for i in ids]))
    return out


def assert_matches_oracle(doc, results, frame, rel, names=None):
    ids = sorted(frame.nodes)
    want = oracle_results(doc, frame)
    checked = 0
    for key, (wd, wr) in want.items():
        if names is not None and key[1] not in names:
            continue
        rs = results[key[0]][key[1]]
        assert_nodes_match(displacements(rs, ids), reactions(rs, ids), wd, wr, rel, f"{key[1]}")
        checked += 1
    assert checked > 0


# --- loads applied, from the input, for equilibrium ---------------------------------------------


def member_points(doc, member_id):
    nodes = {n["id"]: np.array([n["X"], n["Y"], n["Z"]], float) for n in doc["model"]["nodes"]}
    m = next(m for m in doc["model"]["members"] if m["id"] == member_id)
    return nodes[m["start_node_id"]], nodes[m["end_node_id"]]


def applied_case_totals(doc, case):
    """Resultant force and moment about the origin of every load of a case (global axes)."""
    nodes = {n["id"]: np.array([n["X"], n["Y"], n["Z"]], float) for n in doc["model"]["nodes"]}
    force, moment = np.zeros(3), np.zeros(3)
    for load in case.get("nodal_loads", []):
        f = load["magnitude"] * np.asarray(load["direction"], float)
        force += f
        moment += np.cross(nodes[load["node"]], f)
    for load in case.get("nodal_moments", []):
        moment += load["magnitude"] * np.asarray(load["direction"], float)
    for load in case.get("member_point_loads", []):
        assert load.get("axes", "global").lower() == "global"
        p0, p1 = member_points(doc, load["member"])
        f = load["magnitude"] * np.asarray(load["direction"], float)
        force += f
        moment += np.cross(p0 + load["position"] * (p1 - p0), f)
    for load in case.get("distributed_loads", []):
        p0, p1 = member_points(doc, load["member"])
        length = np.linalg.norm(p1 - p0)
        a, b = load["start_frac"], load["end_frac"]
        qa, qb = load["magnitude"], load["end_magnitude"]
        direction = np.asarray(load["direction"], float)
        # Simpson's rule is exact here: the intensity is linear, the lever arm linear in the fraction.
        for t, w in ((a, 1.0), ((a + b) / 2, 4.0), (b, 1.0)):
            q = qa + (qb - qa) * (t - a) / (b - a)
            f = q * direction * w * (b - a) * length / 6.0
            force += f
            moment += np.cross(p0 + t * (p1 - p0), f)
    return force, moment


def applied_totals(doc, group, name):
    cases = {c["name"]: c for c in doc["analysis"]["load_cases"]}
    if group == "loadcases":
        return applied_case_totals(doc, cases[name])
    by_id = {c["id"]: c for c in doc["analysis"]["load_cases"]}
    combo = next(c for c in doc["analysis"]["load_combinations"] if c["name"] == name)
    force, moment = np.zeros(3), np.zeros(3)
    for f in combo["load_case_factors"]:
        cf, cm = applied_case_totals(doc, by_id[f["load_case_id"]])
        force += f["factor"] * cf
        moment += f["factor"] * cm
    return force, moment


def reaction_totals(rs):
    force, moment = np.zeros(3), np.zeros(3)
    for r in rs["reaction_nodes"].values():
        f = np.array([r["nodal_forces"][k] for k in ("fx", "fy", "fz")])
        m = np.array([r["nodal_forces"][k] for k in ("mx", "my", "mz")])
        p = np.array([r["location"][k] for k in ("X", "Y", "Z")])
        force += f
        moment += m + np.cross(p, f)
    return force, moment


# --- the oracle against the engine on random frames ----------------------------------------------


def random_frame_document(seed):
    """A random connected 3D frame: inclined members, one exactly vertical member, roll angles,
    two sections, three load cases (nodal forces, nodal moments, uniform member loads) and two
    combinations. One node is fully fixed, one pinned, one held in a few directions only."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(6, 10))
    xyz = rng.uniform(-4.0, 4.0, size=(n, 3))
    xyz[1] = xyz[0] + [0.0, 3.0, 0.0]  # a member along global Y
    m = Model(f"random {seed}", units())
    for p in xyz:
        m.node(float(p[0]), float(p[1]), float(p[2]))
    edges = [(1, 2)] + [(int(rng.integers(1, k)), k) for k in range(3, n + 1)]
    while len(edges) < n + 3:
        a, b = sorted(int(v) for v in rng.choice(np.arange(1, n + 1), 2, replace=False))
        if (a, b) not in edges and (b, a) not in edges:
            edges.append((a, b))
    for k, (a, b) in enumerate(edges):
        section = int(rng.integers(1, 3))
        m.member(a, b, section=section, rotation_angle=float(rng.uniform(-180, 180)) if k % 3 else 0.0)
    m.nodes[0]["nodal_support"] = 1
    m.nodes[n - 1]["nodal_support"] = 2
    m.nodes[n - 2]["nodal_support"] = 3
    m.supports = [
        {"id": 1},  # no condition given: every axis held
        support(2, fixed=("X", "Y", "Z"), free=("RX", "RY", "RZ")),
        support(3, fixed=("Y", "RY"), free=("X", "Z", "RX", "RZ")),
    ]
    m.section(1, name="A", i_y=3.1e-5, i_z=1.2e-5, j=2.0e-6, area=4.2e-3)
    m.section(2, material=2, name="B", i_y=8.0e-6, i_z=2.4e-5, j=9.0e-7, area=2.5e-3)
    m.steel(name="S355")
    m.material(2, 7.0e10, 2.6e10, 2700, "Alu", yield_stress=2.0e8)

    def vec():
        return [float(v) for v in rng.uniform(-1, 1, 3)]

    for cid in (1, 2, 3):
        loaded = rng.choice(np.arange(2, n + 1), 3, replace=False)
        for nd in loaded:
            m.force(cid, int(nd), float(rng.uniform(1e3, 2e4)), vec())
        m.moment(cid, int(loaded[0]), float(rng.uniform(1e3, 5e3)), vec())
        if cid != 2:
            m.line_load(cid, int(rng.integers(1, len(m.members) + 1)), -4000.0, vec())
    m.combination(1, "C1", [{"load_case_id": 1, "factor": 1.35}, {"load_case_id": 2, "factor": 1.5}])
    m.combination(2, "C2", [{"load_case_id": 3, "factor": -0.7}, {"load_case_id": 1, "factor": 1.0}], check="SLS")
    return m.document()


def test_oracle_local_axes_follow_the_documented_convention():
    # Along X: y is global Y, z global Z; a roll of 90 degrees turns y onto z.
    np.testing.assert_allclose(fo.local_axes((0, 0, 0), (2, 0, 0)), np.eye(3), atol=1e-15)
    np.testing.assert_allclose(fo.local_axes((0, 0, 0), (2, 0, 0), 90.0), [[1, 0, 0], [0, 0, 1], [0, -1, 0]],
                               atol=1e-15)
    # Along Y the reference becomes Z: z = Y x Z = X and y = X x Y = Z.
    r = fo.local_axes((0, 0, 0), (0, 3, 0))
    np.testing.assert_allclose(r, [[0, 1, 0], [0, 0, 1], [1, 0, 0]], atol=1e-15)


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_random_frames_match_the_oracle(seed):
    doc = random_frame_document(seed)
    results = run(doc)["results"]
    assert sorted(results["loadcases"]) == ["LC1", "LC2", "LC3"]
    assert sorted(results["loadcombinations"]) == ["C1", "C2"]
    assert_matches_oracle(doc, results, oracle_frame(doc), 1e-9)


# --- closed forms and statics --------------------------------------------------------------------


def test_cantilever_closed_forms():
    doc = fixture("cantilever")
    results = run(doc)["results"]["loadcases"]
    E, G = 2.1e11, 8.1e10
    A, Iy, Iz, J, L = 5e-3, 8e-5, 2e-5, 1e-5, 3.0
    # Tip displacements (node 2) by beam theory; components not listed are zero.
    expected = {
        "Tip force Y": {"dy": -10000 * L**3 / (3 * E * Iz), "rz": -10000 * L**2 / (2 * E * Iz)},
        "Tip force Z": {"dz": 8000 * L**3 / (3 * E * Iy), "ry": -8000 * L**2 / (2 * E * Iy)},
        "Tip moment": {"rz": 5000 * L / (E * Iz), "dy": 5000 * L**2 / (2 * E * Iz)},
        "Torque": {"rx": 3000 * L / (G * J)},
        "Axial": {"dx": 50000 * L / (E * A)},
        "Uniform": {"dy": -2000 * L**4 / (8 * E * Iz), "rz": -2000 * L**3 / (6 * E * Iz)},
    }
    # Base reactions: the tip load carried back to the fixed end.
    base = {
        "Tip force Y": {"fy": 10000, "mz": 10000 * L},
        "Tip force Z": {"fz": -8000, "my": 8000 * L},
        "Tip moment": {"mz": -5000},
        "Torque": {"mx": -3000},
        "Axial": {"fx": -50000},
        "Uniform": {"fy": 2000 * L, "mz": 2000 * L * L / 2},
    }
    for case, tip in expected.items():
        d = results[case]["displacement_nodes"]["2"]
        for k in DISP_KEYS:
            want = tip.get(k, 0.0)
            scale = max(abs(v) for v in tip.values())
            assert abs(d[k] - want) <= 1e-9 * scale, (case, k, d[k], want)
        r = results[case]["reaction_nodes"]["1"]["nodal_forces"]
        scale = max(abs(v) for v in base[case].values())
        for k in FORCE_KEYS:
            assert abs(r[k] - base[case].get(k, 0.0)) <= 1e-9 * scale, (case, k, r[k])
        # The held node stays put (within the support penalty's reach).
        base_d = results[case]["displacement_nodes"]["1"]
        assert max(abs(base_d[k]) for k in DISP_KEYS) <= 1e-9 * max(abs(v) for v in tip.values()), case


def test_a_distributed_load_acts_per_length_of_the_member():
    """A rafter at 45 degrees over a 4 m span is 4 sqrt 2 long: 10 kN/m downward on it weighs 10 * 4 sqrt 2 =
    56.6 kN, not 40; a load of 10 kN/m on plan is 10 * 4 / (4 sqrt 2) per length of the rafter, 40 kN."""
    span = 4.0
    length = span * np.sqrt(2.0)
    for q, total in ((10e3, 10e3 * length), (10e3 * span / length, 10e3 * span)):
        m = Model("Rafter", units())
        m.steel()
        m.section(1, area=5e-3, i_y=8e-5, i_z=2e-5, j=1e-5)
        m.member(m.node(0, 0, 0, support=1), m.node(span, span, 0, support=1))
        m.support(1, RX=FREE, RY=FREE, RZ=FREE)
        m.line_load(1, 1, q, (0, -1, 0), "Roof")
        reactions = run(m.document())["results"]["loadcases"]["Roof"]["reaction_nodes"]
        assert sum(r["nodal_forces"]["fy"] for r in reactions.values()) == pytest.approx(total, rel=1e-12)


def beam_statics(x, P, a, scale, x0, c, q1, q2, r1):
    """Shear and sagging moment at x of a simply supported beam: left reaction r1, downward point
    load P at a, downward trapezoid (scale times q1 -> q2) on [x0, x0 + c]."""
    v, m = r1, r1 * x
    if x > a:
        v -= P
        m -= P * (x - a)
    end = min(x, x0 + c)
    if end > x0:
        # Simpson's rule: exact for the linear intensity and the quadratic lever-arm integrand.
        s = np.array([x0, (x0 + end) / 2, end])
        q = scale * (q1 + (q2 - q1) * (s - x0) / c)
        w = np.array([1.0, 4.0, 1.0]) * (end - x0) / 6
        v -= np.sum(w * q)
        m -= np.sum(w * q * (x - s))
    return v, m


def test_simply_supported_beam_statics_and_split_member():
    doc = fixture("simply_supported")
    out = run(doc)
    results = out["results"]
    L, E, Iz = 6.0, 2.1e11, 8.4e-5
    # Point load P at a = L/4.
    P, a = 12000.0, 1.5
    b = L - a
    # Partial trapezoid from 0.2 L to 0.7 L, 2000 -> 5000 N/m downwards.
    x0, c, q1, q2 = 0.2 * L, 0.5 * L, 2000.0, 5000.0
    W = (q1 + q2) / 2 * c
    xbar = x0 + c * (q1 + 2 * q2) / (3 * (q1 + q2))
    want = {"Point": (P * b / L, P * a / L), "Trapezoid": (W * (L - xbar) / L, W * xbar / L)}
    want["ULS"] = tuple(1.35 * p + 1.5 * t for p, t in zip(want["Point"], want["Trapezoid"]))
    for group, name, rs in result_sets(results):
        r1, r2 = want[name]
        got1 = rs["reaction_nodes"]["1"]["nodal_forces"]
        got2 = rs["reaction_nodes"]["2"]["nodal_forces"]
        assert got1["fy"] == pytest.approx(r1, rel=1e-10)
        assert got2["fy"] == pytest.approx(r2, rel=1e-10)
        for k in ("fx", "fz", "mx", "my", "mz"):
            assert abs(got1[k]) <= 1e-9 * r1 and abs(got2[k]) <= 1e-9 * r2, (name, k)
        # The member split at the point load comes back whole, under its own id only, with the
        # end forces of the whole member (here the support reactions) and the internal forces of
        # statics at every station: shear fy = V, mz = -M (sagging M positive).
        assert list(rs["member_results"]) == ["1"], name
        member = rs["member_results"]["1"]
        assert member["start_node_forces"]["fy"] == pytest.approx(r1, rel=1e-10)
        assert member["end_node_forces"]["fy"] == pytest.approx(r2, rel=1e-10)
        factors = {"Point": (1.0, 0.0), "Trapezoid": (0.0, 1.0), "ULS": (1.35, 1.5)}[name]
        stations = member["section_forces"]
        assert len(stations) >= 3
        for st in stations:
            x = st["x_frac"] * L
            v, m = beam_statics(x, factors[0] * P, a, factors[1], x0, c, q1, q2, r1)
            assert -st["forces"]["mz"] == pytest.approx(m, rel=1e-9, abs=1e-9 * r1 * L), (name, x)
            if abs(x - a) > 1e-9 or factors[0] == 0:
                assert st["forces"]["fy"] == pytest.approx(v, rel=1e-9, abs=1e-9 * r1), (name, x)
        series = member["internal_force_series"]
        assert series[0]["x_frac"] == 0.0 and series[-1]["x_frac"] == 1.0
        assert series[0]["forces"]["fy"] == pytest.approx(r1, rel=1e-10)
        assert series[-1]["forces"]["fy"] == pytest.approx(-r2, rel=1e-10)
    # End rotations under the point load (beam tables): theta_A = P b (L^2 - b^2) / (6 L E I).
    d = results["loadcases"]["Point"]["displacement_nodes"]
    assert d["1"]["rz"] == pytest.approx(-P * b * (L * L - b * b) / (6 * L * E * Iz), rel=1e-9)
    assert d["2"]["rz"] == pytest.approx(P * a * (L * L - a * a) / (6 * L * E * Iz), rel=1e-9)
    # The node made at the load point (the next id, 3) deflects by P a^2 b^2 / (3 E I L), and so does the
    # member's deflected shape at its station there.
    assert set(d) == {"1", "2", "3"}
    assert d["3"]["dy"] == pytest.approx(-P * a * a * b * b / (3 * E * Iz * L), rel=1e-9)
    doc["analysis"]["options"]["include_member_deflected_shape"] = True
    shape = run(doc)["results"]["loadcases"]["Point"]["member_results"]["1"]["member_displacements"]
    (under,) = [s for s in shape if s["x_frac"] == pytest.approx(a / L, abs=1e-12)]
    assert under["displacement"][1] == pytest.approx(-P * a * a * b * b / (3 * E * Iz * L), rel=1e-9)
    # The returned document is the one given: no split node, no derived nodal load.
    assert len(out["model"]["nodes"]) == 2 and len(out["model"]["members"]) == 1
    assert out["analysis"]["load_cases"][0]["member_point_loads"][0]["member"] == 1
    assert not out["analysis"]["load_cases"][0]["nodal_loads"]


def test_two_storey_frame_matches_the_oracle_and_combinations_superpose():
    doc = fixture("two_storey_frame")
    results = run(doc)["results"]
    frame = oracle_frame(doc)
    assert_matches_oracle(doc, results, frame, 1e-9)
    ids = sorted(frame.nodes)
    cases = {c["id"]: c["name"] for c in doc["analysis"]["load_cases"]}
    for combo in doc["analysis"]["load_combinations"]:
        rs = results["loadcombinations"][combo["name"]]
        sum_d = sum(f["factor"] * displacements(results["loadcases"][cases[f["load_case_id"]]], ids)
                    for f in combo["load_case_factors"])
        sum_r = sum(f["factor"] * reactions(results["loadcases"][cases[f["load_case_id"]]], ids)
                    for f in combo["load_case_factors"])
        assert_nodes_match(displacements(rs, ids), reactions(rs, ids), sum_d, sum_r, 1e-10, combo["name"])


def test_tension_only_diagonals_leave_only_the_stretched_one():
    doc = fixture("braced_frame")
    results = run(doc)["results"]
    # +X at the top stretches diagonal 4 (1 -> 3) and shortens diagonal 5 (4 -> 2); -X the other way.
    # The engine's truss members keep a 1e-10 EA/L stabilising stiffness on every DOF, which the
    # oracle leaves out: a few 1e-10 relative here.
    only_4 = oracle_frame(doc, drop_members={5})
    only_5 = oracle_frame(doc, drop_members={4})
    assert_matches_oracle(doc, results, only_4, 1e-9, names={"Wind +X", "ULS +X"})
    assert_matches_oracle(doc, results, only_5, 1e-9, names={"Wind -X"})
    # And the bracing matters: the frame without any diagonal sways far more.
    bare = oracle_frame(doc, drop_members={4, 5})
    bare_d, _ = fo.solve(bare, *oracle_case_loads(doc, doc["analysis"]["load_cases"][0]))
    got = results["loadcases"]["Wind +X"]["displacement_nodes"]["2"]["dx"]
    assert bare_d[2][0] > 5 * got > 0


def self_weight_totals(doc):
    """Resultant force and moment about the origin of the members' own weight: the statics of the weight."""
    g = 9.81
    sections = {s["id"]: s for s in doc["model"]["sections"]}
    density = {m["id"]: m["density"] for m in doc["model"]["materials"]}
    force, moment = np.zeros(3), np.zeros(3)
    for m in doc["model"]["members"]:
        p0, p1 = member_points(doc, m["id"])
        section = sections[m["section"]]
        w = density[section["material"]] * section["area"] * g * np.linalg.norm(p1 - p0)
        f = np.array([0.0, -w, 0.0])
        force += f
        moment += np.cross((p0 + p1) / 2, f)
    return force, moment


def slack_braced_frame(order):
    """The braced frame under its own weight, which leaves both tension-only diagonals slack: a dead load on the
    beam, a point load on a diagonal, and 1.35 (self-weight + dead)."""
    doc = fixture("braced_frame")
    doc["analysis"]["options"]["enable_self_weight"] = True
    doc["analysis"]["options"]["order"] = order
    if order == "Nonlinear":
        # The finest the second-order solves work to.
        doc["analysis"]["options"]["tolerance"] = 1e-6
    doc["analysis"]["load_cases"] = [
        {"id": 1, "name": "Dead", "distributed_loads": [
            {"id": 1, "member": 2, "start_frac": 0.0, "end_frac": 1.0, "magnitude": 10000.0,
             "end_magnitude": 10000.0, "direction": [0, -1, 0]}]},
        {"id": 2, "name": "On a diagonal", "member_point_loads": [
            {"id": 1, "member": 4, "position": 0.25, "magnitude": 3000.0, "direction": [0, -1, 0]}]},
    ]
    doc["analysis"]["load_combinations"] = [
        {"id": 1, "name": "1.35 (SW + Dead)", "check": "ULS",
         "load_case_factors": [{"load_case_id": 3, "factor": 1.35}, {"load_case_id": 1, "factor": 1.35}]},
        {"id": 2, "name": "SW + diagonal", "check": "SLS",
         "load_case_factors": [{"load_case_id": 3, "factor": 1.0}, {"load_case_id": 2, "factor": 1.0}]},
    ]
    return doc


@pytest.mark.parametrize("units", ["m N", "mm kN"])
@pytest.mark.parametrize("order", ["Linear", "Nonlinear"])
def test_slack_diagonals_keep_their_own_weight(order, units):
    # A slack tension-only member carries no axial force, but its weight still reaches its end nodes as a simply
    # supported member's: the reactions are the statics of every member's weight, and nothing is a mechanism.
    doc = slack_braced_frame(order)
    scale_f, scale_l = (1.0, 1.0) if units == "m N" else (1e-3, 1e3)
    if units == "mm kN":
        doc = to_mm_kn(doc)
    results = run(doc)["results"]
    weight_f, weight_m = self_weight_totals(fixture("braced_frame"))
    want = {
        "Self-weight": (weight_f, weight_m),
        "Dead": applied_case_totals(fixture("braced_frame"), slack_braced_frame(order)["analysis"]["load_cases"][0]),
        "On a diagonal": applied_case_totals(fixture("braced_frame"),
                                             slack_braced_frame(order)["analysis"]["load_cases"][1]),
    }
    want["1.35 (SW + Dead)"] = tuple(1.35 * (a + b) for a, b in zip(want["Self-weight"], want["Dead"]))
    want["SW + diagonal"] = tuple(a + b for a, b in zip(want["Self-weight"], want["On a diagonal"]))
    # Second order balances the loads on the moved geometry: the vertical forces stay exact, the moments move.
    rel = 1e-9 if order == "Linear" else 1e-6
    seen = set()
    for group, name, rs in result_sets(results):
        seen.add(name)
        codes = [w["code"] for w in rs["errors_and_warnings"]["warnings"] + rs["errors_and_warnings"]["errors"]]
        assert "singular_model" not in codes and "displacement_beyond_model" not in codes, (name, codes)
        applied_f, applied_m = want[name]
        rf, rm = reaction_totals(rs)
        rf, rm = rf / scale_f, rm / (scale_f * scale_l)
        assert np.max(np.abs(applied_f + rf)) <= rel * np.max(np.abs(applied_f)), (name, applied_f, rf)
        if order == "Linear":
            assert np.max(np.abs(applied_m + rm)) <= rel * np.max(np.abs(applied_m)), (name, applied_m, rm)
        if name == "Self-weight":
            # Diagonal 4 is cut where the other case loads it, a quarter up from its foot. Its lower piece is
            # slack and carries its own weight as a simply supported span; its upper piece holds the cut node,
            # whose share of the weight along the bar it hangs from the top (which pulls the frame toward
            # diagonal 5 and engages it). Each diagonal's ends hold its whole weight, straight up, and across the
            # bar each end half of it.
            weight = 7850 * 0.0005 * 9.81 * np.hypot(4, 6) * scale_f
            for mid, axis in (("4", np.array([6.0, 4.0, 0.0])), ("5", np.array([-6.0, 4.0, 0.0]))):
                axis = axis / np.linalg.norm(axis)
                m = rs["member_results"][mid]
                start, end = (np.array([f["fx"], f["fy"], f["fz"]]) for f in (m["start_node_forces"],
                                                                               m["end_node_forces"]))
                assert np.allclose(start + end, [0.0, weight, 0.0], rtol=0, atol=rel * weight)
                up = np.array([0.0, 1.0, 0.0])
                for f in (start, end):
                    assert np.allclose(f - (f @ axis) * axis, (up - (up @ axis) * axis) * weight / 2,
                                       rtol=0, atol=rel * weight)
            along = weight * 4.0 / np.hypot(4, 6)
            m = rs["member_results"]["4"]
            assert m["local_start_forces"]["fx"] == pytest.approx(0.25 * along / 2, rel=1e-9)
            assert m["local_end_forces"]["fx"] == pytest.approx(along - 0.25 * along / 2, rel=1e-6)
    assert seen == set(want)


def test_one_way_support_lifts_and_holds():
    doc = fixture("one_way_support")
    results = run(doc)["results"]["loadcases"]
    # Load on span 1 rocks span 2 up at node 5: the support lets go, as if it were not there.
    lifted = oracle_frame(doc, free_support_dofs={(5, "Y")})
    assert_matches_oracle(doc, {"loadcases": results}, lifted, 1e-9, names={"Span 1"})
    assert results["Span 1"]["displacement_nodes"]["5"]["dy"] > 0
    # The same beam with that support removed in the document gives the same answer.
    removed = copy.deepcopy(doc)
    removed["model"]["nodal_supports"][2]["Y"] = {"condition_type": "Free"}
    again = run(removed)["results"]["loadcases"]["Span 1"]
    ids = [1, 2, 3, 4, 5]
    assert_nodes_match(displacements(results["Span 1"], ids), reactions(results["Span 1"], ids),
                       displacements(again, ids), reactions(again, ids), 1e-9, "support removed")
    # Load on span 2 pushes node 5 down: the support holds like a fixed one.
    held = oracle_frame(doc)
    assert_matches_oracle(doc, {"loadcases": results}, held, 1e-9, names={"Span 2"})
    assert results["Span 2"]["reaction_nodes"]["5"]["nodal_forces"]["fy"] > 0


@pytest.mark.parametrize("name", FIXTURE_NAMES)
def test_every_result_set_is_in_equilibrium(name):
    doc = fixture(name)
    results = run(doc)["results"]
    seen = 0
    for group, set_name, rs in result_sets(results):
        af, am = applied_totals(doc, group, set_name)
        rf, rm = reaction_totals(rs)
        scale_f = max(np.max(np.abs(af)), 1.0)
        scale_m = max(np.max(np.abs(am)), scale_f)
        assert np.max(np.abs(af + rf)) <= 1e-9 * scale_f, (set_name, af, rf)
        assert np.max(np.abs(am + rm)) <= 1e-9 * scale_m, (set_name, am, rm)
        seen += 1
    assert seen == len(doc["analysis"]["load_cases"]) + len(doc["analysis"]["load_combinations"])


# --- units ---------------------------------------------------------------------------------------


def to_mm_kn(doc):
    """The same model in mm, kN, MPa and kg/mm3."""
    d = copy.deepcopy(doc)
    d["settings"]["unit_settings"] = {"lengthUnit": "mm", "forceUnit": "kN", "pressureUnit": "MPa",
                                      "densityUnit": "kg/mm3"}
    for n in d["model"]["nodes"]:
        for k in ("X", "Y", "Z"):
            n[k] *= 1000.0
    for m in d["model"]["materials"]:
        m["e_mod"] /= 1e6
        m["g_mod"] /= 1e6
        m["yield_stress"] /= 1e6
        m["density"] /= 1e9
    for s in d["model"]["sections"]:
        s["area"] *= 1e6
        for k in ("i_y", "i_z", "j"):
            s[k] *= 1e12
    for case in d["analysis"]["load_cases"]:
        for load in case.get("nodal_loads", []) + case.get("member_point_loads", []):
            load["magnitude"] /= 1000.0
        for load in case.get("distributed_loads", []):
            load["magnitude"] /= 1e6
            load["end_magnitude"] /= 1e6
        # Nodal moments: N*m = kN*mm, unchanged.
    return d


def test_results_do_not_depend_on_the_document_units():
    doc = fixture("two_storey_frame")
    doc["analysis"]["options"]["enable_self_weight"] = True
    si = run(doc)["results"]
    mm = run(to_mm_kn(doc))["results"]
    assert "Self-weight" in si["loadcases"]
    ids = list(range(1, 13))
    for group, name, rs in result_sets(si):
        other = mm[group][name]
        d_si, d_mm = displacements(rs, ids), displacements(other, ids)
        r_si, r_mm = reactions(rs, ids), reactions(other, ids)
        assert_rel(d_mm[:, :3], 1000.0 * d_si[:, :3], 1e-12, f"{name} translations")
        assert_rel(d_mm[:, 3:], d_si[:, 3:], 1e-12, f"{name} rotations")
        assert_rel(r_mm[:, :3], r_si[:, :3] / 1000.0, 1e-12, f"{name} forces")
        assert_rel(r_mm[:, 3:], r_si[:, 3:], 1e-12, f"{name} moments")
        for n in rs["reaction_nodes"]:
            loc_si, loc_mm = rs["reaction_nodes"][n]["location"], other["reaction_nodes"][n]["location"]
            assert [loc_mm[k] for k in "XYZ"] == pytest.approx([1000.0 * loc_si[k] for k in "XYZ"], rel=1e-12)


def pinned_frame_with_releases(releases):
    """A pinned 3D frame: four columns on pins (one leaning in both plan directions, so its local axes are no
    global ones), a beam round the top and one across it; `releases` maps (member, "start_hinge"/"end_hinge") to
    the free release (a hinge key) of that end. Column 4 stands on node 4; beam 9 runs across the top."""
    m = Model("pinned frame")
    m.steel()
    m.section(1, area=5.383e-3, i_y=3.692e-5, i_z=1.336e-5, j=2.098e-7)
    m.section(2, area=5.381e-3, i_y=8.356e-5, i_z=6.038e-6, j=2.012e-7)
    m.support(1, RX={"condition_type": "Free"}, RY={"condition_type": "Free"}, RZ={"condition_type": "Free"})
    plan = ((0, 0), (6, 0), (6, 4), (0, 4))
    base = [m.node(x, 0.0, z, support=1) for x, z in ((0, 0), (6, 0), (6, 4), (-0.8, 4.6))]
    top = [m.node(x, 3.5, z) for x, z in plan]
    for b, t in zip(base, top):
        m.member(b, t, section=1)
    ring = [m.member(top[i], top[(i + 1) % 4], section=2) for i in range(4)]
    m.member(top[0], top[2], section=2)
    for i, ((member, end), key) in enumerate(releases.items()):
        m.hinges.append({"id": i + 1, "hinge_type": "Hinge", key: 0.0})
        m.members[member - 1][end] = i + 1
    m.force(1, top[0], 1.0e4, (1, 0, 0))
    m.force(1, top[1], -5.0e4, (0, 1, 0))
    m.force(1, top[2], 2.0e4, (0, 0, 1))
    m.moment(1, top[1], 3.0e3, (0, 0, 1))
    for b in ring + [9]:
        m.line_load(1, b, 1.0e4, (0, -1, 0))
    return m.document()


@pytest.mark.parametrize("releases", [
    {(4, "start_hinge"): "rotational_release_mz"},
    {(4, "start_hinge"): "rotational_release_my"},
    {(4, "start_hinge"): "rotational_release_mx"},
    {(4, "start_hinge"): "rotational_release_mz", (9, "end_hinge"): "rotational_release_mz"},
])
@pytest.mark.parametrize("in_mm", [False, True])
def test_a_hinge_at_a_pin_is_no_mechanism(releases, in_mm):
    """A leaning column released at its pinned foot about an axis that is no global one leaves the foot's turn
    about that axis to nothing: no load acts along it and nothing of the structure moves with it, so it is held
    and the frame answers with the reactions of the oracle, which condenses the same releases. A moment on that
    foot is a load on the free turn: a mechanism."""
    doc = pinned_frame_with_releases(releases)
    results = run(to_mm_kn(doc) if in_mm else doc)["results"]
    rs = results["loadcases"]["LC1"]
    assert rs["errors_and_warnings"] == {"errors": [], "warnings": []}
    frame = oracle_frame(doc)
    ids = sorted(frame.nodes)
    want_d, want_r = oracle_results(doc, frame)[("loadcases", "LC1")]
    got_r = reactions(rs, ids)
    if in_mm:
        got_r[:, :3] *= 1000.0
    assert_rel(got_r[:, :3], want_r[:, :3], 1e-6, "reaction forces")
    assert_rel(displacements(rs, ids)[:, :3] / (1000.0 if in_mm else 1.0), want_d[:, :3], 1e-6, "translations")

    if in_mm:
        return
    doc["analysis"]["modal"] = {"num_modes": 4, "mass_formulation": "Consistent"}
    modal = run(doc)["results"]["modal"]
    assert modal["warnings"] == []
    assert modal["modes"][0]["angular_frequency"] > 1.0

    m = Model()
    m.moment(1, 4, 1.0e3, (0.6, 0.0, -0.8))
    doc["analysis"]["load_cases"][0]["nodal_moments"] = m.cases[0]["nodal_moments"]
    del doc["analysis"]["modal"]
    errors = run(doc)["results"]["loadcases"]["LC1"]["errors_and_warnings"]["errors"]
    assert [e["code"] for e in errors] == ["singular_model"]


# --- module behaviour around a solve -------------------------------------------------------------


def test_calculate_to_file_writes_the_returned_bytes(tmp_path):
    text = (FIXTURES / "two_storey_frame.json").read_text()
    target = tmp_path / "out.json"
    returned = zc.calculate_from_json(text)
    assert zc.calculate_to_file(text, str(target)) is None
    assert target.read_bytes() == returned.encode("utf-8")


def test_refused_model_leaves_an_existing_file_untouched(tmp_path):
    doc = fixture("cantilever")
    doc["model"]["members"][0]["end_node_id"] = 99  # no such node: validation refuses the model
    target = tmp_path / "out.json"
    target.write_bytes(b"previous contents")
    with pytest.raises(RuntimeError):
        zc.calculate_to_file(json.dumps(doc), str(target))
    assert target.read_bytes() == b"previous contents"
    assert [p.name for p in tmp_path.iterdir()] == ["out.json"]


def test_two_threads_get_the_results_of_one_after_the_other():
    texts = [(FIXTURES / f"{name}.json").read_text() for name in ("two_storey_frame", "braced_frame")]
    texts.append(json.dumps(random_frame_document(7)))
    sequential = [zc.calculate_from_json(t) for t in texts]
    for _ in range(3):
        got = [None] * len(texts)
        barrier = threading.Barrier(len(texts))

        def work(i):
            barrier.wait()
            got[i] = zc.calculate_from_json(texts[i])

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(texts))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # Timings aside, the documents are the same text.
        for g, s in zip(got, sequential):
            assert without_timings(json.loads(g)) == without_timings(json.loads(s))


def without_timings(doc):
    for _, _, rs in result_sets(doc["results"]):
        rs["solver_diagnostics"].pop("solve_time_ms", None)
    return doc


def test_results_in_the_input_are_replaced_by_this_run():
    stale_source = fixture("cantilever")
    stale = run(stale_source)["results"]
    doc = fixture("simply_supported")
    fresh = run(doc)
    doc["results"] = stale
    again = run(doc)
    assert sorted(again["results"]["loadcases"]) == ["Point", "Trapezoid"]
    assert without_timings(again)["results"] == without_timings(fresh)["results"]


@pytest.mark.parametrize("direction,factor,axis", [((0.0, -1.0, 0.0), -9.81, 1), ((0.0, 0.0, -2.0), 9.81, 2)])
def test_self_weight_of_a_simply_supported_beam(direction, factor, axis):
    doc = fixture("simply_supported")
    options = doc["analysis"]["options"]
    options.update(enable_self_weight=True, gravity_direction=list(direction), gravity_factor=factor)
    out = run(doc)
    rs = out["results"]["loadcases"]["Self-weight"]
    rho, A, L, g = 7850.0, 5.4e-3, 6.0, 9.81
    for node in ("1", "2"):
        f = rs["reaction_nodes"][node]["nodal_forces"]
        assert f[["fx", "fy", "fz"][axis]] == pytest.approx(rho * A * L * g / 2, rel=1e-10)
    assert [c["name"] for c in out["analysis"]["load_cases"]] == ["Point", "Trapezoid"]
    assert out["analysis"]["options"].get("self_weight_load_case_id") is None
    assert sorted(out["results"]["loadcases"]) == ["Point", "Self-weight", "Trapezoid"]


def test_first_order_refuses_a_curved_member_hinge():
    doc = fixture("cantilever")
    doc["model"].update(member_hinges=[{"id": 1, "hinge_type": "Curve", "moment_rotation_mz": {
        "points": [[0, 0], [0.01, 1e4]], "symmetric": True, "start": "Continuous", "end": "Yielding"}}])
    doc["model"]["members"][0].update(end_hinge=1)
    doc["analysis"]["options"].update(order="Linear")
    with pytest.raises(RuntimeError) as info:
        zc.calculate_from_json(json.dumps(doc))
    assert "require NonLinear (second-order) analysis order" in str(info.value)


def test_a_seismic_block_is_analysed_beside_the_load_cases():
    doc = fixture("cantilever")
    doc["analysis"].update(seismic={"method": "LateralForce", "num_modes": 3,
                                    "spectrum_x": {"CustomPoints": {"points": [[0, 1], [1, 1]]}}})
    # No directions named: the two axes across the default gravity -Y, told.
    out = warned(doc, "^seismic_directions_across_gravity: ")["results"]
    assert [d["direction"] for d in out["seismic"]["lateral_force"]["per_direction"]] == ["X", "Z"]
    assert "Seismic lateral X" not in out["loadcombinations"]
