"""The generated building frame of the floor and peer benchmarks.

A regular steel building: nx x ny bays of 6 m in plan (X and Z), ns storeys of
3.5 m along Y (vertical), a column on every grid line, beams along X and Z at
every floor, every column base held in all six directions. Two sections (HEB
400 columns, IPE 400 beams), five load cases and C combinations:

    Dead       15 kN/m down on every beam
    Live        9 kN/m down on every beam
    WindX      1 kPa on the facade, shared over the floor's nodes along X, off
               centre by a tenth of the width (so the wind twists the frame)
    WindZ      the same along Z
    Notional   1/200 of the floor's gravity load along X (half along Z)

Default: 10 x 10 bays, 40 storeys (4,961 nodes, 13,640 members), 20
combinations; `--nx 20 --ny 20 --ns 44` is the larger size (19,845 nodes,
56,364 members).

`building_frame` gives the model as plain data (SI: m, N, Pa); `engine_text`
the engine's input document for it. Both benchmarks build the same model, so
their figures and the agreement checks speak of one structure.
"""

from __future__ import annotations

import json
import math

E = 210e9
G = 81e9
RHO = 7850.0
FY = 355e6
BAY = 6.0
STOREY = 3.5
DISPLACEMENT_COMPONENTS = ("dx", "dy", "dz", "rx", "ry", "rz")

# Section values in the engine's member axes. Beams along X or Z have local y
# = global Y, so gravity bends them about i_z (IPE 400, strong axis as i_z);
# columns along +Y have local z = global X, so sway along X bends them about
# i_y (HEB 400, strong axis as i_y).
SECTIONS = {
    "col": {"name": "HEB400", "area": 197.8e-4, "i_y": 57680e-8, "i_z": 10820e-8, "j": 355.7e-8},
    "beam": {"name": "IPE400", "area": 84.46e-4, "i_y": 1318e-8, "i_z": 23130e-8, "j": 51.08e-8},
    # the diagonals of a braced core: local z = x cross global Y lies in the braced face's plane
    "brace": {"name": "HEB240", "area": 106.0e-4, "i_y": 11260e-8, "i_z": 3923e-8, "j": 102.7e-8},
}
SECTION_OF = {"col": "col", "bx": "beam", "bz": "beam", "brace": "brace"}
SECTION_ID = {"col": 1, "beam": 2, "brace": 3}

# Named shapes of the second-order benchmarks: (nx, ny, ns, braced core)
SHAPES = {
    "block": (8, 8, 11, False),      # 972 nodes
    "tall": (5, 5, 26, False),       # 972 nodes
    "podium": (20, 20, 3, False),    # 1,764 nodes
    "core": (4, 4, 40, True),        # 1,025 nodes, X-braces in every face of the central 2 x 2 bays
}

DEAD_UDL = 15.0e3
LIVE_UDL = 9.0e3
WIND_PRESSURE = 1.0e3
WIND_ECCENTRICITY = 0.1
NOTIONAL_PHI = 1.0 / 200.0

# (label, limit state, Dead, Live, wind, Notional); a template with wind is
# used once per wind direction, the notional load following the wind's sign.
TEMPLATES = (
    ("ULS-G", "ULS", 1.35, 1.50, 0.0, 1.0),
    ("ULS-WL", "ULS", 1.35, 1.05, 1.5, 1.0),
    ("ULS-LW", "ULS", 1.35, 1.50, 0.9, 1.0),
    ("ULS-W", "ULS", 1.00, 0.00, 1.5, 1.0),
    ("SLS-C", "SLS", 1.00, 1.00, 0.0, 0.0),
    ("SLS-WL", "SLS", 1.00, 0.70, 1.0, 0.0),
    ("SLS-LW", "SLS", 1.00, 1.00, 0.6, 0.0),
)
WINDS = (("+X", "WindX", 1.0), ("+Z", "WindZ", 1.0), ("-X", "WindX", -1.0), ("-Z", "WindZ", -1.0))


def add_size_arguments(parser, default=(10, 10, 40), combos=20):
    parser.add_argument("--nx", type=int, default=default[0], help="bays along X (default %(default)s)")
    parser.add_argument("--ny", type=int, default=default[1], help="bays along Z (default %(default)s)")
    parser.add_argument("--ns", type=int, default=default[2], help="storeys (default %(default)s)")
    parser.add_argument("--combos", type=int, default=combos, help="load combinations (default %(default)s)")
    parser.add_argument("--large", action="store_true", help="the larger size: 20 x 20 bays, 44 storeys")


def size_from_arguments(args):
    return (20, 20, 44) if args.large else (args.nx, args.ny, args.ns)


def combinations(count):
    """`count` combinations: the templates crossed with the wind directions,
    repeated with the wind factors raised by 10 % per round."""
    base = []
    for label, state, fd, fl, fw, fn in TEMPLATES:
        for wlabel, wcase, wsign in (WINDS if fw else ((None, None, 1.0),)):
            base.append((label, wlabel, state, fd, fl, wcase, fw * wsign, fn * wsign))
    combos = []
    for k in range(count):
        label, wlabel, state, fd, fl, wcase, fw, fn = base[k % len(base)]
        scale = 1.0 + 0.1 * (k // len(base))
        factors = [("Dead", fd)]
        if fl:
            factors.append(("Live", fl))
        if wcase:
            factors.append((wcase, round(fw * scale, 6)))
        if fn:
            factors.append(("Notional", fn))
        combos.append({"name": "C%02d %s%s" % (k + 1, label, " " + wlabel if wlabel else ""),
                       "limit_state": state, "factors": factors})
    return combos


def core_bays(n_bays):
    """The first of the two central bays along a side of `n_bays` bays."""
    if n_bays < 2:
        raise ValueError("a braced core needs at least 2 bays each way")
    return (n_bays - 2) // 2


def building_frame(nx, ny, ns, ncombos, braced_core=False):
    """nodes [(X, Y, Z)] (id k is nodes[k - 1]), fixed node ids, members
    [(start, end, kind)], cases [{name, nodal [(node, F)], udl [(member, q)]}]
    and combos [{name, limit_state, factors [(case, factor)]}]. With
    `braced_core` every storey of the four faces of the central 2 x 2 bays
    carries an X-brace: two diagonals (kind "brace") rigidly joined at the
    bay's corners, crossing without a node."""
    if min(nx, ny, ns) < 1 or ncombos < 1:
        raise ValueError("bays, storeys and combinations must be at least 1")
    per_floor = (nx + 1) * (ny + 1)

    def nid(i, j, k):
        return 1 + i + (nx + 1) * (j + (ny + 1) * k)

    nodes = [(i * BAY, k * STOREY, j * BAY) for k in range(ns + 1) for j in range(ny + 1) for i in range(nx + 1)]
    members = []
    for k in range(1, ns + 1):
        members += [(nid(i, j, k - 1), nid(i, j, k), "col") for j in range(ny + 1) for i in range(nx + 1)]
        members += [(nid(i, j, k), nid(i + 1, j, k), "bx") for j in range(ny + 1) for i in range(nx)]
        members += [(nid(i, j, k), nid(i, j + 1, k), "bz") for j in range(ny) for i in range(nx + 1)]
    if braced_core:
        i0, j0 = core_bays(nx), core_bays(ny)
        bays = [((i, j), (i + 1, j)) for j in (j0, j0 + 2) for i in (i0, i0 + 1)]
        bays += [((i, j), (i, j + 1)) for i in (i0, i0 + 2) for j in (j0, j0 + 1)]
        for k in range(1, ns + 1):
            for a, b in bays:
                members += [(nid(*a, k - 1), nid(*b, k), "brace"), (nid(*b, k - 1), nid(*a, k), "brace")]
    beams = [m for m, (_, _, kind) in enumerate(members, 1) if kind in ("bx", "bz")]

    def floor(k):
        return range(nid(0, 0, k), nid(nx, ny, k) + 1)

    def tributary(k):
        return STOREY if k < ns else STOREY / 2.0

    def shares(n_bays):
        # linear in the position, mean 1, resultant off centre by the eccentricity
        width = n_bays * BAY
        pos = [k * BAY - width / 2.0 for k in range(n_bays + 1)]
        a = WIND_ECCENTRICITY * width / (sum(p * p for p in pos) / len(pos))
        return [1.0 + a * p for p in pos]

    along_z, along_x = shares(ny), shares(nx)

    def grid(n):
        return ((n - 1) % per_floor) % (nx + 1), ((n - 1) % per_floor) // (nx + 1)

    beam_length_per_floor = BAY * (nx * (ny + 1) + ny * (nx + 1))
    notional = NOTIONAL_PHI * (DEAD_UDL + LIVE_UDL) * beam_length_per_floor / per_floor
    wind = WIND_PRESSURE / per_floor
    cases = [
        {"name": "Dead", "nodal": [], "udl": [(m, (0.0, -DEAD_UDL, 0.0)) for m in beams]},
        {"name": "Live", "nodal": [], "udl": [(m, (0.0, -LIVE_UDL, 0.0)) for m in beams]},
        {"name": "WindX", "udl": [], "nodal": [
            (n, (wind * ny * BAY * tributary(k) * along_z[grid(n)[1]], 0.0, 0.0))
            for k in range(1, ns + 1) for n in floor(k)]},
        {"name": "WindZ", "udl": [], "nodal": [
            (n, (0.0, 0.0, wind * nx * BAY * tributary(k) * along_x[grid(n)[0]]))
            for k in range(1, ns + 1) for n in floor(k)]},
        {"name": "Notional", "udl": [], "nodal": [
            (n, (notional, 0.0, 0.5 * notional)) for k in range(1, ns + 1) for n in floor(k)]},
    ]
    return {"size": (nx, ny, ns), "braced_core": braced_core, "nodes": nodes, "fixed": list(range(1, per_floor + 1)), "members": members,
            "cases": cases, "combos": combinations(ncombos)}


def size_line(model):
    nx, ny, ns = model["size"]
    n = len(model["nodes"])
    return ("building %d x %d bays x %d storeys%s: %d nodes, %d members, %d load cases, %d combinations"
            % (nx, ny, ns, ", braced core" if model.get("braced_core") else "", n, len(model["members"]),
               len(model["cases"]), len(model["combos"])))


def _unit(v):
    n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    return [v[0] / n, v[1] / n, v[2] / n], n


def engine_document(model, output="filter"):
    """The engine's input document (a dict for json.dumps), in N and m."""
    fixed = set(model["fixed"])
    nodes = []
    for k, (x, y, z) in enumerate(model["nodes"], 1):
        rec = {"id": k, "X": x, "Y": y, "Z": z}
        if k in fixed:
            rec["nodal_support"] = 1
        nodes.append(rec)
    members = [{"id": m, "start_node_id": i, "end_node_id": j, "section": SECTION_ID[SECTION_OF[kind]],
                "rotation_angle": 0.0, "weight": 0.0, "member_type": "Normal"}
               for m, (i, j, kind) in enumerate(model["members"], 1)]
    used = {SECTION_OF[kind] for _, _, kind in model["members"]}
    sections = [{"id": SECTION_ID[key], "name": s["name"], "material": 1, "i_y": s["i_y"], "i_z": s["i_z"],
                 "j": s["j"], "area": s["area"]} for key, s in SECTIONS.items() if key in used]
    case_id = {}
    load_cases = []
    for lc, case in enumerate(model["cases"], 1):
        case_id[case["name"]] = lc
        nodal = []
        for k, (node, vec) in enumerate(case["nodal"], 1):
            d, mag = _unit(vec)
            nodal.append({"id": k, "node": node, "magnitude": mag, "direction": d, "load_type": "force"})
        udl = []
        for k, (member, vec) in enumerate(case["udl"], 1):
            d, mag = _unit(vec)
            udl.append({"id": k, "member": member, "magnitude": mag, "direction": d, "start_frac": 0.0,
                        "end_frac": 1.0, "end_magnitude": mag})
        load_cases.append({"id": lc, "name": case["name"], "nodal_loads": nodal, "nodal_moments": [],
                           "distributed_loads": udl})
    load_combinations = [
        {"id": c, "name": combo["name"],
         "load_case_factors": [{"load_case_id": case_id[n], "factor": f} for n, f in combo["factors"]],
         "check": combo["limit_state"], "limit_state": combo["limit_state"]}
        for c, combo in enumerate(model["combos"], 1)]
    options = {
        "solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D", "order": "LINEAR",
        "rigid_strategy": "LinearMpc",
        # the plain Euler-Bernoulli member that the peer program has too
        "include_shear_deformation": False, "include_warping": False, "include_shear_center_coupling": False,
    }
    if output == "filter":
        options["result_filter"] = ["node_displacements"]
    elif output == "requests":
        # the compact form: one flat list of every node's six displacements per group of result sets
        options["result_requests"] = [{"block": "node_displacements", "components": list(DISPLACEMENT_COMPONENTS)}]
    elif output != "all":
        raise ValueError("output must be 'all', 'filter' or 'requests', not %r" % (output,))
    return {
        "schema_version": 3,
        "settings": {
            "general_info": {"project_name": "benchmark building", "author": "bench", "version": "1"},
            "unit_settings": {"system": "metric", "lengthUnit": "m", "forceUnit": "N", "densityUnit": "kg/m3",
                              "pressureUnit": "Pa"},
        },
        "model": {
            "nodes": nodes, "members": members, "member_sets": [],
            "materials": [{"id": 1, "name": "S355", "e_mod": E, "g_mod": G, "density": RHO, "yield_stress": FY}],
            "sections": sections,
            "nodal_supports": [{"id": 1}],  # no axis named: all six held, warping free
            "member_hinges": [],
        },
        "analysis": {"options": options, "load_cases": load_cases, "load_combinations": load_combinations},
    }


def with_rigid_joint_zones(doc, zone):
    """`doc` (an engine document of `engine_document`) with every beam meeting its columns through a Rigid
    member `zone` long at each end (a rigid link under LinearMpc): the beam starts and ends at new nodes that
    far from the column lines. Changes `doc` in place and returns it."""
    nodes, members = doc["model"]["nodes"], doc["model"]["members"]
    at = {n["id"]: (n["X"], n["Y"], n["Z"]) for n in nodes}
    next_node, next_member = max(at) + 1, max(m["id"] for m in members) + 1
    links = []
    for m in members:
        a, b = at[m["start_node_id"]], at[m["end_node_id"]]
        if a[1] != b[1]:
            continue  # a column
        along = [(q - p) / BAY for p, q in zip(a, b)]
        ends = []
        for node, sign in ((m["start_node_id"], 1.0), (m["end_node_id"], -1.0)):
            x, y, z = (p + sign * zone * d for p, d in zip(at[node], along))
            nodes.append({"id": next_node, "X": x, "Y": y, "Z": z})
            links.append({"id": next_member, "start_node_id": node, "end_node_id": next_node, "rotation_angle": 0.0,
                          "weight": 0.0, "member_type": "Rigid"})
            ends.append(next_node)
            next_node, next_member = next_node + 1, next_member + 1
        m["start_node_id"], m["end_node_id"] = ends
    members.extend(links)
    return doc


def engine_text(model, output="filter"):
    """The input text; `output` chooses what the engine returns for each result set: "filter" keeps the
    node displacement maps only, "requests" returns them as flat selections, "all" keeps every block."""
    return json.dumps(engine_document(model, output), separators=(",", ":"))
