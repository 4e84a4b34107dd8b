"""Recovery forms only the member blocks a calculation keeps: what the result filter leaves and what the
readers before the filter need (unity checks, deflected shapes, the merge of split members). Whatever the
filter, every number that stays must be the one the unfiltered calculation gives, the readers must see the
same results, and the seismic sets, which the filter never trims, are those of the unfiltered calculation."""

import copy
import sys
from pathlib import Path

import pytest


sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
import generate  # noqa: E402
from zelk_test_support import solve

# Member-result keys by the filter block that keeps them.
MEMBER_KEYS = {
    "global_end_forces": ("start_node_forces", "end_node_forces"),
    "global_envelopes": ("maximums", "minimums"),
    "local_end_forces": ("local_start_forces", "local_end_forces"),
    "local_envelopes": ("local_maximums", "local_minimums"),
    "local_displacements": ("local_displacement_start_node", "local_displacement_end_node"),
    "section_forces": ("section_forces",),
    "internal_force_series": ("internal_force_series",),
}
LIST_KEYS = {"section_forces", "internal_force_series"}

FILTERS = [
    [],
    ["reactions"],
    ["global_end_forces", "local_displacements"],
    ["section_forces"],
    ["internal_force_series", "node_displacements"],
    ["local_envelopes", "global_envelopes"],
]

DOCUMENTS = ["result_filter_reactions_with_checks_and_shapes", "plates_slab_on_edge_beams", "seismic_split_frame"]


def strip(results, blocks):
    """The unfiltered results as the filter leaves them: in the load-case and load-combination sets unlisted
    member blocks removed (lists emptied), the node maps emptied unless listed; the seismic sets whole."""
    out = copy.deepcopy(results)
    sets = [rs for group in ("loadcases", "loadcombinations") for rs in out[group].values()]
    for rs in sets:
        if "node_displacements" not in blocks:
            rs["displacement_nodes"] = {}
        if "reactions" not in blocks:
            rs["reaction_nodes"] = {}
        for member in rs["member_results"].values():
            for block, keys in MEMBER_KEYS.items():
                if block in blocks:
                    continue
                for key in keys:
                    if key in LIST_KEYS:
                        member[key] = []
                    else:
                        member.pop(key, None)
    return out


def without_times(results):
    for group in ("loadcases", "loadcombinations"):
        for rs in results[group].values():
            rs.get("solver_diagnostics", {}).pop("solve_time_ms", None)
    return results


@pytest.mark.parametrize("name", DOCUMENTS)
def test_filtered_results_are_the_unfiltered_ones_without_the_unlisted_blocks(name):
    base = generate.__dict__[name]().build()
    base["analysis"]["options"].pop("result_filter", None)
    unfiltered = without_times(solve(base))
    for blocks in FILTERS:
        doc = copy.deepcopy(base)
        doc["analysis"]["options"]["result_filter"] = blocks
        filtered = without_times(solve(doc))
        expected = without_times(strip(unfiltered, blocks))
        assert filtered == expected, blocks
