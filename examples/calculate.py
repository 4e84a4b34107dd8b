"""Solves a model document and prints its input warnings and a short summary
of every result set: the largest node displacement and the support
reactions."""
import json
import sys

import zelk_calculations


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else "examples/frame.json"
    solved = json.loads(zelk_calculations.calculate_from_file(path))
    units = solved["settings"]["unit_settings"]
    length, force = units.get("lengthUnit", "m"), units.get("forceUnit", "N")
    results = solved["results"]
    print(f"{path}: engine {results['engine_version']}, lengths in {length}, forces in {force}")
    for warning in results.get("input_warnings", []):
        print(f"  input warning {warning['code']}: {warning['message']}")
    for kind in ("loadcases", "loadcombinations"):
        for name, result_set in results[kind].items():
            nodes = result_set["displacement_nodes"]
            node_id, d = max(nodes.items(), key=lambda item: (item[1]["dx"] ** 2 + item[1]["dy"] ** 2
                                                              + item[1]["dz"] ** 2))
            size = (d["dx"] ** 2 + d["dy"] ** 2 + d["dz"] ** 2) ** 0.5
            print(f"  {kind[:-1]} '{name}': largest displacement {size:.4g} at node {node_id}")
            for rid, reaction in result_set["reaction_nodes"].items():
                f = reaction["nodal_forces"]
                print(f"    reaction at node {rid}: fx={f['fx']:.4g} fy={f['fy']:.4g} fz={f['fz']:.4g}"
                      f" mx={f['mx']:.4g} my={f['my']:.4g} mz={f['mz']:.4g}")
            for message in result_set["errors_and_warnings"]["errors"]:
                print(f"    error {message['code']}: {message['message']}")


if __name__ == "__main__":
    main()
