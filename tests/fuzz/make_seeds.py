"""Seeds for the fuzzing of the whole calculation (scripts/fuzz.sh).

    python3 tests/fuzz/make_seeds.py OUT_DIR [MAX_BYTES]

writes, as compact JSON no longer than MAX_BYTES (the fuzzer's longest
input, 65536 by default):
- every document of the comparison corpus (tests/corpus/generate.py);
- building frames with several load cases and combinations solved in one
  block, as large as fit: the factorisation then runs subtrees and large
  supernodes on the pool and the writer formats chunks of entries on it;
- the same frames with result requests that keep member blocks and ones
  that keep none, combinations that list a case twice, with a factor of
  zero, or a case that is not solved, and combinations with imperfections
  solved side by side to second order;
- small documents with the blocks beyond first-order frames: plate elements
  and meshed surfaces, second-order solves and cables, modal, buckling and
  seismic analyses, generic, plate-stress and steel unity checks with their
  report templates (`new_block_seeds`, at least a fifth of the corpus).
The output is the same on every run.

    python3 tests/fuzz/make_seeds.py --new-blocks OUT_DIR

writes the new-block documents alone: tests/fuzz/seeds holds them for the
bounded fuzz run of the test suite (test_fuzz_calculation), which draws from
them beside tests/fixtures/analysis.
"""

import copy
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
import generate  # noqa: E402

DEFAULT_MAX_BYTES = 65536


def compact(doc):
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False)


MEMBER_FIELDS = ("id", "start_node_id", "end_node_id", "section", "rotation_angle", "start_hinge", "end_hinge",
                 "classification", "weight", "chi", "reference_member", "reference_node", "member_type")


def number(v):
    return int(v) if isinstance(v, float) and v.is_integer() and abs(v) < 1e15 else v


def thin(doc):
    """Nodes and plain members in the array form of their records, so that more fit in a seed."""
    doc = copy.deepcopy(doc)
    model = doc["model"]
    model["nodes"] = [[n["id"], number(n["X"]), number(n["Y"]), number(n["Z"]), n.get("nodal_support")]
                      for n in model["nodes"]]
    model["members"] = [[number(m.get(k)) for k in MEMBER_FIELDS] if set(m) <= set(MEMBER_FIELDS) else m
                        for m in model["members"]]
    return doc


def loaded_frame(bays_x, bays_z, storeys, title="Frame"):
    """A building frame with four load cases and combinations over them."""
    d = generate.Doc(title)
    grid, columns, beams_x, beams_z, braces = generate.building(d, bays_x, bays_z, storeys, 5.0, 3.5)
    dead = d.case("Dead")
    live = d.case("Live")
    wind_x = d.case("Wind X")
    wind_z = d.case("Wind Z")
    top = grid[-1]
    for i, row in enumerate(top):
        for k, node in enumerate(row):
            d.nodal_load(dead, node, 10e3, (0, -1, 0))
            if (i + k) % 2:
                d.nodal_load(live, node, 5e3, (0, -1, 0))
    d.line_load(live, beams_x[0], 4e3, (0, -1, 0))
    for level in range(1, storeys + 1):
        d.nodal_load(wind_x, grid[level][0][0], 2e3 * level, (1, 0, 0))
        d.nodal_load(wind_z, grid[level][0][0], 1e3 * level, (0, 0, 1))
    d.combination("ULS 1", [(dead["id"], 1.35), (live["id"], 1.5)], limit_state="ULS")
    d.combination("ULS 2", [(dead["id"], 1.0), (wind_x["id"], 1.5), (live["id"], 1.05)], limit_state="ULS")
    d.combination("ULS 3", [(dead["id"], 1.0), (wind_z["id"], -1.5), (wind_x["id"], 0.0)], limit_state="ULS")
    d.combination("SLS", [(dead["id"], 1.0), (live["id"], 1.0)], check="SLS", limit_state="SLS")
    return d, grid, columns, beams_x


def variants(bays_x, bays_z, storeys):
    """Documents over one frame, by name."""
    out = {}

    d, *_ = loaded_frame(bays_x, bays_z, storeys, "Frame, combinations in one block")
    out["frame_block"] = d.build()

    d, grid, columns, beams_x = loaded_frame(bays_x, bays_z, storeys, "Frame, member requests")
    d.options["result_requests"] = [
        {"block": "local_end_forces", "members": [{"type": "Members", "ids": [columns[0], beams_x[0]]}],
         "components": ["fx", "my"], "end": "start"},
        {"block": "global_envelopes", "members": [{"type": "AllMembers"}], "load_combination_ids": [1, 4]},
        {"block": "node_displacements", "nodes": {"type": "Nodes", "ids": [grid[-1][0][0]]}},
    ]
    out["frame_member_requests"] = d.build()

    d, grid, *_ = loaded_frame(bays_x, bays_z, storeys, "Frame, node requests")
    d.options["result_requests"] = [
        {"block": "reactions", "components": ["fy", "mz"]},
        {"block": "node_displacements", "limit_state": "SLS"},
    ]
    out["frame_node_requests"] = d.build()

    d, *_ = loaded_frame(bays_x, bays_z, storeys, "Frame, end forces only")
    d.options["result_filter"] = ["global_end_forces", "reactions", "node_displacements"]
    out["frame_end_forces"] = d.build()

    d, *_ = loaded_frame(bays_x, bays_z, storeys, "Frame, combinations only")
    d.options["solve_loadcases"] = False
    out["frame_combinations_only"] = d.build()

    d, *_ = loaded_frame(bays_x, bays_z, storeys, "Frame, a case listed twice")
    d.combination("Twice", [(1, 1.0), (3, 1.0), (1, 0.35)])
    out["frame_case_twice"] = d.build()

    d, *_ = loaded_frame(bays_x, bays_z, storeys, "Frame, a combination of a missing case")
    d.combination("Missing", [(1, 1.0), (99, 1.0)])
    out["frame_missing_case"] = d.build()

    d, *_ = loaded_frame(bays_x, bays_z, storeys, "Frame, self-weight")
    d.options["enable_self_weight"] = True
    d.combination("With self-weight", [(1, 1.0), (len(d.load_cases) + 1, 1.35)])
    out["frame_self_weight"] = d.build()

    return out


def tangled_frame(nodes, links, title="Tangled frame"):
    """Members between pseudo-random pairs of nodes: a graph without small
    separators, so that its factor is nearly dense and one large supernode
    runs its tiles on the pool."""
    state = [12345]

    def below(n):
        state[0] = (state[0] * 1103515245 + 12345) % 2**31
        return (state[0] >> 8) % n

    d = generate.Doc(title)
    fixed = d.fixed()
    sec = d.section(generate.COLUMN, name="Link")
    ids = [d.node(below(1000) / 100, below(1000) / 100 if k >= 8 else 0.0, below(1000) / 100,
                  fixed if k < 8 else None) for k in range(nodes)]
    pairs = {(ids[k - 1], ids[k]) for k in range(1, nodes)}
    while len(pairs) < nodes * links:
        a, b = ids[below(nodes)], ids[below(nodes)]
        if a != b and (b, a) not in pairs:
            pairs.add((a, b))
    for a, b in sorted(pairs):
        d.member(a, b, sec)
    cases = [d.case(f"Case {k + 1}") for k in range(5)]
    for k, case in enumerate(cases):
        for j in range(6):
            d.nodal_load(case, ids[8 + below(nodes - 8)], 1e3 * (k + 1), [(1, 0, 0), (0, -1, 0), (0, 0, 1)][j % 3])
    for k in range(8):
        d.combination(f"C{k + 1}", [(c["id"], 1.0 + 0.25 * ((k + j) % 3)) for j, c in enumerate(cases) if (k >> j) & 1
                                    or j == 0])
    return d


def tangled_frames(max_bytes):
    """The largest tangled frame under the limit, with and without member blocks."""
    best = None
    for nodes in range(40, 400, 10):
        d = tangled_frame(nodes, 5)
        if len(compact(thin(d.build())).encode()) > max_bytes - 2000:
            break
        best = nodes
    out = {"tangled_frame": tangled_frame(best, 5).build()}
    d = tangled_frame(best, 5, "Tangled frame, node blocks")
    d.options["result_filter"] = ["node_displacements", "reactions"]
    out["tangled_frame_node_blocks"] = d.build()
    d = tangled_frame(best, 5, "Tangled frame, member requests")
    d.options["result_requests"] = [{"block": "global_end_forces", "members": [{"type": "AllMembers"}],
                                     "load_combination_ids": [2, 3]}]
    out["tangled_frame_member_requests"] = d.build()
    return out


def imperfect_frames():
    out = {}
    for order in ("Linear", "Nonlinear"):
        d, *_ = loaded_frame(2, 1, 3, f"Frame with imperfections, {order}")
        d.options["order"] = order
        d.imperfection_cases = [{
            "imperfection_case_id": 1, "load_combinations": [1, 2, 4],
            "sway_imperfections": [{"magnitude": 1 / 200, "axis": [0, 0, -1], "height_direction": [0, 1, 0],
                                    "reference_point": [0, 0, 0]}],
            "translation_imperfections": []}]
        out[f"frame_imperfect_{order.lower()}"] = d.build()
    return out


# --- the blocks beyond first-order frames ---------------------------------------------------

def _loaded_portal(title, units=generate.SI):
    """A portal with dead and wind cases and two combinations; returns (doc, nodes, members)."""
    d = generate.Doc(title, units)
    nodes, members = generate.portal(d)
    for section in d.sections:
        section["wel_y"] = generate.clean(5.57e-4 / d.u.l ** 3)
    dead, wind = generate.gravity_and_wind(d, nodes[1:3], [nodes[1]], -20e3, 5e3)
    d.line_load(dead, members[1], 6e3, (0, -1, 0))
    d.combination("ULS", [(dead["id"], 1.35), (wind["id"], 1.5)], limit_state="ULS")
    d.combination("SLS", [(dead["id"], 1.0), (wind["id"], 1.0)], check="SLS", limit_state="SLS")
    return d, nodes, members


def _slab(title, n=2, theory="Auto", behavior="Shell", triangles=False):
    """An n x n grid of plate elements written out, on four corner columns, with a pressure on every
    element; plate elements are added to the built document by `with_plates`."""
    d = generate.Doc(title)
    col = d.section(generate.COLUMN, name="Column")
    span = 4.0
    ids = {}
    for j in range(n + 1):
        for i in range(n + 1):
            ids[i, j] = d.node(span * i / n, 3.0, span * j / n)
    for i, j in ((0, 0), (n, 0), (n, n), (0, n)):
        d.member(d.node(span * i / n, 0.0, span * j / n, d.fixed()), ids[i, j], col)
    elements = []
    for j in range(n):
        for i in range(n):
            quad = [ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]]
            cells = [quad[:3], [quad[0], quad[2], quad[3]]] if triangles else [quad]
            for nodes in cells:
                elements.append({"id": len(elements) + 1, "node_ids": nodes, "material": 1, "thickness": 0.2,
                                 "theory": theory, "behavior": behavior})
    case = d.case("Imposed")
    # A membrane carries nothing across its plane.
    if behavior != "Membrane":
        case["plate_pressures"] = [{"id": k + 1, "target": {"kind": "Element", "plate_element_id": e["id"]},
                                    "magnitude": 3e3, "direction": [0, -1, 0]} for k, e in enumerate(elements)]
    d.nodal_load(case, ids[n, n], 2e3, (1, 0, 0))
    d.combination("ULS", [(case["id"], 1.5)], limit_state="ULS")
    return d, elements


def with_plates(d, elements):
    doc = d.build()
    doc["model"]["plate_elements"] = elements
    return doc


def _surface_slab(title, mesh, openings=()):
    d = generate.Doc(title)
    col = d.section(generate.COLUMN, name="Column")
    corners = [(0.0, 0.0), (5.0, 0.0), (5.0, 4.0), (0.0, 4.0)]
    top = [d.node(x, 3.0, z) for x, z in corners]
    for (x, z), t in zip(corners, top):
        d.member(d.node(x, 0.0, z, d.fixed()), t, col)
    surface = {"id": 1, "boundary_node_ids": top, "material": 1, "thickness": 0.18, "mesh": mesh}
    if openings:
        surface["openings"] = [{"id": k + 1, "boundary_node_ids": [d.node(x, 3.0, z) for x, z in hole]}
                               for k, hole in enumerate(openings)]
    d.plate_surfaces = [surface]
    d.options["enable_self_weight"] = True
    live = d.case("Imposed")
    live["plate_pressures"] = [{"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": 2e3,
                                "direction": [0, -1, 0]}]
    d.combination("ULS", [(live["id"], 1.5), (2, 1.35)], limit_state="ULS")
    return d


def _second_order(d, method="P_DELTA", **options):
    d.options.update(order="Nonlinear", nonlinear_method=method, max_iterations=30, **options)
    return d


_SPECTRUM = {"EurocodeParametric": {"ag": 2.5, "ground_type": "C", "spectrum_type": "Type1", "q": 1.5}}


def _masses(d, nodes, mass=3000.0):
    d.nodal_masses = [{"node": n, "mass": mass} for n in nodes]


def _generic_check(check_id="M", applies_to=None, template=None):
    check = {"id": check_id, "name": "Bending", "applies_to": applies_to or {"type": "AllMembers"},
             "limit_state": "ULS",
             "spec": {"Generic": {"variables": [
                 {"name": "M", "source": {"Quantity": {"MemberForce": {"component": "My"}}}},
                 {"name": "N", "source": {"Quantity": {"MemberForce": {"component": "N"}}}},
                 {"name": "W", "source": {"Quantity": {"Section": {"property": "WelY"}}}},
                 {"name": "r", "source": {"Expression": "abs(M) / max(W, 1e-9)"}}],
                 "demand": "abs(N) / 1e6 + r", "capacity": "355e6"}}}
    if template is not None:
        check["report_template"] = template
    return check


def new_block_seeds():
    """Small documents, by name, each with at least one of the blocks beyond first-order frames."""
    out = {}

    # Plates: elements written out, in every behaviour and theory, and meshed surfaces.
    for name, kwargs in (("quads", {}), ("triangles", {"triangles": True}), ("kirchhoff", {"theory": "Kirchhoff"}),
                         ("membrane", {"n": 1, "behavior": "Membrane"}), ("mindlin_3x3", {"n": 3, "theory": "Mindlin"})):
        d, elements = _slab(f"Plate elements, {name}", **kwargs)
        out[f"plates_{name}"] = with_plates(d, elements)
    d, elements = _slab("Plate elements with modes")
    d.analyses["modal"] = {"num_modes": 3, "mass_formulation": "Lumped"}
    out["plates_modes"] = with_plates(d, elements)
    d, elements = _slab("Plate elements with a stress check")
    d.unity_checks = [{"id": "S", "name": "Slab stress", "applies_to": {"type": "AllPlates"}, "limit_state": "ULS",
                       "spec": {"Generic": {"variables": [
                           {"name": "s", "source": {"Quantity": {"PlateStress": {"measure": "VonMises"}}}},
                           {"name": "fy", "source": {"Quantity": {"Material": {"property": "Fy"}}}}],
                           "demand": "s", "capacity": "fy"}},
                       "report_template": "<p>s = {{s}} against {{fy}}: {{= Utilization}}</p>"}]
    d.options.update(render_unity_reports=True, include_report_html=True)
    out["plates_stress_check"] = with_plates(d, elements)
    out["plates_surface_structured"] = _surface_slab(
        "Surface, structured mesh", {"method": "Structured", "divisions": {"u": 3, "v": 2}}).build()
    out["plates_surface_unstructured"] = _surface_slab(
        "Surface, unstructured mesh", {"method": "Unstructured", "target_size": 1.5}).build()
    out["plates_surface_opening"] = _surface_slab(
        "Surface with an opening", {"target_size": 1.5}, openings=[[(2.0, 1.5), (3.0, 1.5), (3.0, 2.5), (2.0, 2.5)]]
    ).build()

    # Second order.
    for method in ("P_DELTA", "COROTATIONAL"):
        d, *_ = _loaded_portal(f"Portal, second order, {method}")
        out[f"second_order_{method.lower()}"] = _second_order(d, method).build()
    d, nodes, members = _loaded_portal("Portal, second order, in plane only")
    out["second_order_in_plane"] = _second_order(d, pdelta_mode="InPlaneOnly", pdelta_suppress_axes=["Z"]).build()
    d, nodes, members = _loaded_portal("Portal, second order, simplified, self-weight")
    out["second_order_self_weight"] = _second_order(d, pdelta_formulation="Simplified",
                                                    enable_self_weight=True).build()
    d = generate.Doc("Cable between two masts")
    mast = d.section(generate.COLUMN, name="Mast")
    cable = d.section(dict(area=2e-4, i_y=1e-9, i_z=1e-9, j=1e-9), name="Cable")
    a, b = d.node(0, 0, 0, d.fixed()), d.node(10, 0, 0, d.fixed())
    ta, tb = d.node(0, 6, 0), d.node(10, 6, 0)
    d.member(a, ta, mast)
    d.member(b, tb, mast)
    d.member(ta, tb, cable, kind="Cable")
    case = d.case("Wind")
    d.nodal_load(case, ta, 3e3, (0, 0, 1))
    d.combination("ULS", [(case["id"], 1.5)], limit_state="ULS")
    out["second_order_cable"] = _second_order(d, enable_self_weight=True).build()

    # Modal.
    for formulation in ("Lumped", "Consistent"):
        d, nodes, _ = _loaded_portal(f"Portal modes, {formulation}")
        _masses(d, nodes[1:3])
        d.analyses["modal"] = {"num_modes": 3, "mass_formulation": formulation}
        out[f"modal_{formulation.lower()}"] = d.build()
    d, nodes, _ = _loaded_portal("Portal modes under a preload")
    _masses(d, nodes[1:3])
    d.analyses["modal"] = {"num_modes": 2, "stiffness_reference": {"LoadCombination": 1},
                           "include_geometric_stiffness": True, "tolerance": 1e-8, "max_iterations": 50}
    out["modal_preloaded"] = d.build()

    # Buckling.
    d, *_ = _loaded_portal("Portal buckling, one reference")
    d.analyses["buckling"] = {"num_modes": 2, "reference": {"LoadCombination": 1}}
    out["buckling_reference"] = d.build()
    d, *_ = _loaded_portal("Portal buckling, every combination, effective lengths")
    d.member_set([1, 2, 3])
    d.analyses["buckling"] = {"num_modes": 3, "all_combinations": True, "member_effective_lengths": True,
                              "participation_threshold": 0.1}
    out["buckling_all_combinations"] = d.build()
    d, *_ = _loaded_portal("Portal buckling, a case and a combination")
    d.analyses["buckling"] = {"num_modes": 2, "references": [{"LoadCase": 1}, {"LoadCombination": 2}]}
    out["buckling_references"] = d.build()

    # Seismic.
    for method, combination in (("MODAL_RESPONSE_SPECTRUM", "CQC"), ("MODAL_RESPONSE_SPECTRUM", "SRSS"),
                                ("LateralForce", "CQC"), ("Both", "SRSS")):
        d, nodes, _ = _loaded_portal(f"Portal seismic, {method}, {combination}")
        _masses(d, nodes[1:3])
        d.analyses["seismic"] = {"method": method, "num_modes": 3, "directions": ["X", "Z"],
                                 "modal_combination": combination, "spectrum_x": _SPECTRUM,
                                 "spectrum_z": {"DirectParameters": {"ag": 2.0, "s": 1.2, "tb": 0.15, "tc": 0.5,
                                                                     "td": 2.0, "q": 1.5, "beta": 0.2}},
                                 "directional_combination": "PERCENT30" if combination == "CQC" else "SRSS"}
        out[f"seismic_{method.lower()}_{combination.lower()}"] = d.build()
    d, nodes, _ = _loaded_portal("Portal seismic with mass from a load case")
    d.analyses["seismic"] = {"method": "MODAL_RESPONSE_SPECTRUM", "num_modes": 2, "directions": ["X"],
                             "mass_sources": [{"load_case_id": 1, "psi": 0.3}], "include_structural_mass": True,
                             "spectrum_x": _SPECTRUM}
    out["seismic_mass_sources"] = d.build()

    # Unity checks.
    d, *_ = _loaded_portal("Portal, generic check with a report", generate.MM_KN)
    d.options.update(render_unity_reports=True, include_report_html=True)
    d.unity_checks = [_generic_check(template="<p>M = {{M}}, N = {{N}}; u = {{= Utilization}}</p>"),
                      _generic_check("Msets", {"type": "Members", "ids": [2]})]
    out["unity_generic_report"] = d.build()
    d, *_ = _loaded_portal("Portal, steel checks")
    sections = d.sections
    for s in sections:
        s.update(wel_y=5.57e-4, wpl_y=6.28e-4, wel_z=8.05e-5, wpl_z=1.25e-4, a_sy=2.57e-3, a_sz=2.57e-3, h=0.3,
                 b=0.15, i_w=1.26e-7, ec3={"section_class": 1, "buckling_curve_y": "A", "buckling_curve_z": "B",
                              "buckling_curve_lt": "A"})
    d.member_set([2])
    d.unity_checks = [{"id": "EC3", "name": "Steel", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
                       "spec": {"Ec3Steel": {"gamma_m0": 1.0, "gamma_m1": 1.1, "interaction_method": "AnnexB"}}},
                      {"id": "EC3 set", "name": "Steel, set", "applies_to": {"type": "MemberSets", "ids": [1]},
                       "limit_state": "ULS", "spec": {"Ec3Steel": {"include_ltb": False}}}]
    out["unity_steel"] = d.build()
    d, *_ = _loaded_portal("Portal, second order with a checked combination")
    d.unity_checks = [_generic_check()]
    out["unity_second_order"] = _second_order(d).build()
    return out


def largest_that_fits(max_bytes):
    """The frames of the variants at the largest square plan and height under the limit."""
    best = None
    for bays in range(2, 12):
        for storeys in range(2, 16):
            docs = variants(bays, bays, storeys)
            if all(len(compact(thin(doc)).encode()) <= max_bytes for doc in docs.values()):
                if best is None or (bays + 1) ** 2 * (storeys + 1) > best[0]:
                    best = ((bays + 1) ** 2 * (storeys + 1), docs)
    return best[1]


def main(out_dir, max_bytes=DEFAULT_MAX_BYTES):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    docs = {fn.__name__: fn().build() for fn in generate.DOCUMENTS}
    docs.update({f"{name}_small": doc for name, doc in variants(2, 1, 2).items()})
    docs.update(largest_that_fits(max_bytes))
    docs.update(imperfect_frames())
    docs.update(tangled_frames(max_bytes))
    docs.update(new_block_seeds())
    write(out, docs, max_bytes)


def write(out, docs, max_bytes=DEFAULT_MAX_BYTES):
    for name, doc in docs.items():
        text = compact(thin(doc))
        if len(text.encode()) <= max_bytes:
            (out / f"seed_{name}.json").write_text(text, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--new-blocks":
        target = Path(sys.argv[2])
        target.mkdir(parents=True, exist_ok=True)
        write(target, new_block_seeds())
    elif len(sys.argv) in (2, 3):
        main(sys.argv[1], *(int(a) for a in sys.argv[2:]))
    else:
        sys.exit(f"usage: {sys.argv[0]} OUT_DIR [MAX_BYTES] | --new-blocks OUT_DIR")
