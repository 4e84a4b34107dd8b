"""Throughput of the document reader and writer next to Python's json module.

Generates a large model document (tens of MB), then in one run measures:
  - our reader (text -> records) and our writer (records -> compact text),
    through the C++ benchmark binary built from this tree;
  - json.loads and json.dumps (compact separators) on the same text.

    python3 bench/json_bench.py [--nodes N] [--repeats R]
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def generate(nodes: int) -> str:
    rnd = random.Random(7)
    node_list = [
        {"id": i + 1, "X": rnd.uniform(-50, 50), "Y": rnd.uniform(-50, 50), "Z": rnd.uniform(0, 40),
         "nodal_support": 1 if i % 97 == 0 else None}
        for i in range(nodes)
    ]
    members = [
        {"id": i + 1, "start_node_id": i + 1, "end_node_id": i + 2, "section": 1 + i % 3,
         "rotation_angle": 0.0 if i % 5 else 90.0, "start_hinge": None, "end_hinge": None,
         "weight": 0.0, "chi": None, "reference_member": None, "reference_node": None,
         "member_type": "Normal", "mirror": False}
        for i in range(nodes - 1)
    ]
    sections = [
        {"id": k, "name": f"HEA{100 * k}", "material": 1, "i_y": 3.69e-5 * k, "i_z": 1.34e-5 * k,
         "j": 5.98e-7 * k, "area": 5.38e-3 * k}
        for k in (1, 2, 3)
    ]
    doc = {
        "schema_version": 3,
        "settings": {"general_info": {"project_name": "bench", "author": "bench", "version": "1"},
                     "unit_settings": {}},
        "model": {
            "nodes": node_list,
            "members": members,
            "member_sets": [],
            "materials": [{"id": 1, "name": "S355", "e_mod": 2.1e11, "g_mod": 8.1e10, "density": 7850.0,
                           "yield_stress": 3.55e8}],
            "sections": sections,
            "nodal_supports": [{"id": 1, "X": {"condition_type": "Fixed", "stiffness": None,
                                               "stiffness_curve": None}}],
        },
        "analysis": {"options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D",
                                 "order": "Linear", "rigid_strategy": "LinearMpc"},
                     "load_cases": [], "load_combinations": []},
    }
    return json.dumps(doc, separators=(",", ":"))


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=120_000)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    args = ap.parse_args()

    subprocess.run(["cmake", "-S", ROOT, "-B", args.build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DZELK_BUILD_MODULE=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build_dir, "--target", "zelk_json_bench"], check=True,
                   stdout=subprocess.DEVNULL)

    text = generate(args.nodes)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        out = subprocess.run([os.path.join(args.build_dir, "zelk_json_bench"), path, str(args.repeats)],
                             check=True, capture_output=True, text=True).stdout
        ours = json.loads(out)
        mb = len(text.encode()) / 1e6
        t_loads = best_of(args.repeats, lambda: json.loads(text))
        obj = json.loads(text)
        dumped = json.dumps(obj, separators=(",", ":"))
        t_dumps = best_of(args.repeats, lambda: json.dumps(obj, separators=(",", ":")))
        py_read = mb / t_loads
        py_write = (len(dumped.encode()) / 1e6) / t_dumps
        print(f"document: {mb:.1f} MB in, {ours['output_mb']:.1f} MB written back")
        print(f"{'':22}{'MB/s':>10}{'vs json':>10}")
        print(f"{'zelk read':22}{ours['read_mb_s']:10.1f}{ours['read_mb_s'] / py_read:9.2f}x")
        print(f"{'zelk write (text)':22}{ours['write_mb_s']:10.1f}{ours['write_mb_s'] / py_write:9.2f}x")
        print(f"{'zelk write (file)':22}{ours['write_file_mb_s']:10.1f}{ours['write_file_mb_s'] / py_write:9.2f}x")
        print(f"{'json.loads':22}{py_read:10.1f}")
        print(f"{'json.dumps':22}{py_write:10.1f}")
    finally:
        os.unlink(path)


if __name__ == "__main__":
    sys.exit(main())
