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
  solved side by side to second order.
The output is the same on every run.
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
    for name, doc in docs.items():
        text = compact(thin(doc))
        if len(text.encode()) <= max_bytes:
            (out / f"seed_{name}.json").write_text(text, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(f"usage: {sys.argv[0]} OUT_DIR [MAX_BYTES]")
    main(sys.argv[1], *(int(a) for a in sys.argv[2:]))
