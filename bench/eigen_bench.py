#!/usr/bin/env python3
"""Eigen analyses of the generated building frame, beside scipy's eigsh.

The frame is the one of bench/pipeline_bench.py (20 x 20 bays, 10 storeys:
4,851 nodes by default; `--scale 2` for twice the nodes). Per size:

  * three whole calls of `calculate_from_json`, each in a fresh interpreter
    so that the peak resident size is the call's own: the first-order run of
    the benchmark document (5 load cases, 20 combinations), the modal
    analysis alone (20 modes, consistent mass; nothing else solved) and one
    buckling run alone (10 modes about the Dead load case);
  * with `--driver` (the `zelk_eigen_bench` target): the engine's stiffness
    and mass assembly, its eigen solve alone, the modal analysis and the
    buckling run timed from C++; the driver exports K, M and the held DOFs,
    and scipy's shift-invert Lanczos (`scipy.sparse.linalg.eigsh`, sigma 0,
    20 modes, its default SuperLU factorisation) is timed on the same free-DOF
    matrices in the same run, its eigenvalues compared with the engine's.
    Where scikit-sparse is installed, eigsh is timed again on one CHOLMOD
    factor of the same K, for the modal problem and for the buckling run's
    K and -K_g at the reference state (10 pairs nearest zero, as the
    engine's window holds them): the factorisation counted with the solve.
    `--threads 1,8` runs the driver and the reference solves on that many
    cores (taskset, one BLAS thread on one core); `--repeat` is the best of.

  * `--all-modes N` (default 300, 0 to skip): every mode of a cantilever of
    N elements along X, fixed at one end (6 N free DOFs: 1,800 for 300), in a
    fresh interpreter, timed with the call; and the same asking for more
    modes than there are free DOFs (told in a warning).

    PYTHONPATH=build/rel python3 bench/eigen_bench.py --driver build/rel/zelk_eigen_bench
"""

from __future__ import annotations

import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline_bench as pb  # noqa: E402

MODES = 20
BUCKLING_MODES = 10


def documents(scale: float) -> dict:
    bx, bz = pb.scaled_bays(20, 20, scale)
    first_order = pb.building_frame(bx, bz, 10)
    quiet = copy.deepcopy(first_order)
    quiet["analysis"]["options"]["solve_loadcases"] = False
    quiet["analysis"]["load_combinations"] = []
    modal = copy.deepcopy(quiet)
    modal["analysis"]["modal"] = {"num_modes": MODES, "mass_formulation": "Consistent"}
    buckling = copy.deepcopy(quiet)
    buckling["analysis"]["buckling"] = {"num_modes": BUCKLING_MODES, "reference": {"LoadCase": pb.DEAD}}
    return {"first-order": first_order, "modal": modal, "buckling": buckling}


def cantilever_all_modes(elements: int, modes: int) -> dict:
    """A steel tube cantilever of `elements` elements along X, every mode asked for."""
    length = 30.0
    nodes = [{"id": i + 1, "X": length * i / elements, "Y": 0.0, "Z": 0.0} for i in range(elements + 1)]
    nodes[0]["nodal_support"] = 1
    return {
        "settings": {"general_info": {"project_name": "all modes", "author": "bench", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "N", "pressureUnit": "Pa",
                                       "densityUnit": "kg/m3"}},
        "model": {
            "nodes": nodes,
            "members": [{"id": i + 1, "start_node_id": i + 1, "end_node_id": i + 2, "section": 1,
                         "rotation_angle": 0, "weight": 0, "member_type": "Normal"} for i in range(elements)],
            "member_sets": [],
            "materials": [{"id": 1, "name": "Steel", "e_mod": 2.1e11, "g_mod": 8.1e10, "density": 7850.0,
                           "yield_stress": 3.55e8}],
            "sections": [{"id": 1, "name": "Tube", "material": 1, "i_y": 3e-4, "i_z": 2e-4, "j": 4e-4,
                          "area": 0.02}],
            "nodal_supports": [{"id": 1}],
        },
        "analysis": {"options": {"solve_loadcases": False, "tolerance": 1e-6, "dimensionality": "3D",
                                 "order": "Linear", "rigid_strategy": "LinearMpc"},
                     "load_cases": [], "load_combinations": [],
                     "modal": {"num_modes": modes, "mass_formulation": "Consistent"}},
    }


def all_modes(elements: int, tmp: str, repeat: int) -> None:
    free = 6 * elements
    print(f"\n== every mode of a {elements}-element cantilever ({free} free DOFs)")
    for modes in (free, free + 200):
        path = os.path.join(tmp, f"all-modes-{modes}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(cantilever_all_modes(elements, modes), f)
        r = pb.run_child("calculate_from_json", path, repeat)
        print(f"  {modes:5d} modes asked: call {pb.fmt_s(r['times'])}   peak {r['maxrss_kb'] / 1024:8.0f} MiB")


def load_csc(path):
    import scipy.sparse as sp

    with open(path, "rb") as f:
        n, nnz = (int(v) for v in np.frombuffer(f.read(16), dtype=np.uint64))
        col = np.frombuffer(f.read(8 * (n + 1)), dtype=np.uint64).astype(np.int64)
        row = np.frombuffer(f.read(8 * nnz), dtype=np.uint64).astype(np.int64)
        val = np.frombuffer(f.read(8 * nnz), dtype=np.float64)
    return sp.csc_matrix((val, row, col), shape=(n, n))


def free_pencil(export_dir: str, k_name: str, b_name: str, held_name: str):
    k = load_csc(os.path.join(export_dir, k_name))
    b = load_csc(os.path.join(export_dir, b_name))
    with open(os.path.join(export_dir, held_name), "rb") as f:
        count = int(np.frombuffer(f.read(8), dtype=np.uint64)[0])
        held = np.frombuffer(f.read(8 * count), dtype=np.uint64).astype(np.int64)
    free = np.setdiff1d(np.arange(k.shape[0]), held)
    return k[free][:, free].tocsc(), b[free][:, free].tocsc()


def scipy_reference(export_dir: str) -> tuple[float, np.ndarray]:
    from scipy.sparse.linalg import eigsh

    kf, mf = free_pencil(export_dir, "K.bin", "M.bin", "held.bin")
    t0 = time.perf_counter()
    w, _ = eigsh(kf, k=MODES, M=mf, sigma=0.0, which="LM")
    return time.perf_counter() - t0, np.sort(w)


def cholmod_eigsh(k, b, count: int) -> tuple[float, np.ndarray]:
    """The `count` eigenvalues of K x = lambda B x nearest zero, eigsh on B x = theta K x with one CHOLMOD
    factor of K (theta = 1 / lambda largest in magnitude: shift-invert about zero, B indefinite allowed)."""
    from scipy.sparse.linalg import LinearOperator, eigsh
    from sksparse.cholmod import cholesky

    t0 = time.perf_counter()
    factor = cholesky(k)
    k_inv = LinearOperator(k.shape, matvec=factor, dtype=np.float64)
    theta, _ = eigsh(b, k=count, M=k, Minv=k_inv, which="LM")
    elapsed = time.perf_counter() - t0
    return elapsed, np.sort(1.0 / theta)


def cholmod_child(export_dir: str, repeat: int) -> None:
    kf, mf = free_pencil(export_dir, "K.bin", "M.bin", "held.bin")
    kb, gb = free_pencil(export_dir, "KB.bin", "GB.bin", "heldB.bin")
    out = {}
    for name, (k, b, count) in {"modal": (kf, mf, MODES), "buckling": (kb, gb, BUCKLING_MODES)}.items():
        runs = [cholmod_eigsh(k, b, count) for _ in range(repeat)]
        out[name] = min(t for t, _ in runs)
        out[name + "_values"] = runs[0][1].tolist()
    print(json.dumps(out))


def has_cholmod() -> bool:
    try:
        import sksparse.cholmod  # noqa: F401
    except ImportError:
        return False
    return True


def on_cores(cores: int) -> tuple[list[str], dict]:
    """The command prefix and environment of a run on `cores` cores."""
    env = os.environ.copy()
    if cores >= (os.cpu_count() or 1):
        return [], env
    for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
        env[name] = str(cores)
    return ["taskset", "-c", f"0-{cores - 1}"], env


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scales", default="1,2", help="node-count factors of the frame (default 1,2)")
    ap.add_argument("--driver", help="path of the zelk_eigen_bench executable")
    ap.add_argument("--all-modes", type=int, default=300, metavar="N",
                    help="elements of the cantilever whose every mode is asked for (0: skip)")
    ap.add_argument("--repeat", type=int, default=3, help="runs per measurement (best of them shown)")
    ap.add_argument("--threads", default="8", help="core counts of the driver runs (default 8)")
    ap.add_argument("--child-cholmod", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child_cholmod:
        cholmod_child(args.child_cholmod, args.repeat)
        return

    with tempfile.TemporaryDirectory() as tmp:
        if args.all_modes > 0:
            all_modes(args.all_modes, tmp, args.repeat)
        for scale in (float(s) for s in args.scales.split(",")):
            docs = documents(scale)
            model = docs["first-order"]["model"]
            print(f"\n== scale {scale:g}: {len(model['nodes'])} nodes, {len(model['members'])} members")
            calls = {}
            for name, doc in docs.items():
                path = os.path.join(tmp, f"{name}-{scale:g}.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(doc, f)
                calls[name] = pb.run_child("calculate_from_json", path, 1)
            base = calls["first-order"]["maxrss_kb"]
            for name, r in calls.items():
                print(f"  {name:12s} call {r['times'][0]:8.2f} s   peak {r['maxrss_kb'] / 1024:8.0f} MiB"
                      f"   ({r['maxrss_kb'] / base:.2f} x the first-order run)")
            if not args.driver:
                continue
            path = os.path.join(tmp, f"modal-{scale:g}.json")
            export = os.path.join(tmp, f"export-{scale:g}")
            os.makedirs(export, exist_ok=True)
            for cores in (int(c) for c in args.threads.split(",")):
                prefix, env = on_cores(cores)
                proc = subprocess.run(prefix + [args.driver, path, export, str(MODES), str(BUCKLING_MODES),
                                                str(pb.DEAD), str(args.repeat)],
                                      capture_output=True, text=True, env=env)
                if proc.returncode != 0:
                    raise SystemExit(f"driver failed:\n{proc.stderr}")
                d = json.loads(proc.stdout.strip().splitlines()[-1])
                ours = np.array(d["eigenvalues"])
                print(f"  -- {cores} core(s): free DOFs {d['free_dofs']}: stiffness {d['stiffness']:.2f} s, "
                      f"mass {d['mass']:.2f} s, eigen solve {d['eigen_solve']:.2f} s ({d['iterations']} iterations)")
                print(f"  modal analysis {d['modal']:.2f} s, buckling run {d['buckling']:.2f} s "
                      f"(alpha_cr {d['load_factors'][0]:.4g} .. {d['load_factors'][-1]:.4g})")
                if cores >= (os.cpu_count() or 1):
                    ref_time, ref_w = scipy_reference(export)
                    agree = np.max(np.abs(ours - ref_w) / np.abs(ref_w))
                    print(f"  scipy eigsh (SuperLU) {ref_time:.2f} s: engine modal analysis / eigsh = "
                          f"{d['modal'] / ref_time:.2f}; eigenvalues agree to {agree:.1e}")
                if not has_cholmod():
                    continue
                proc = subprocess.run(prefix + [sys.executable, os.path.abspath(__file__), "--child-cholmod", export,
                                                "--repeat", str(args.repeat)],
                                      capture_output=True, text=True, env=env)
                if proc.returncode != 0:
                    raise SystemExit(f"CHOLMOD eigsh failed:\n{proc.stderr}")
                c = json.loads(proc.stdout.strip().splitlines()[-1])
                modal_agree = np.max(np.abs(ours - c["modal_values"]) / np.abs(c["modal_values"]))
                positive = np.array([v for v in c["buckling_values"] if v > 0.0])
                factors = np.array(d["load_factors"][:len(positive)])
                buckling_agree = np.max(np.abs(factors - positive) / positive) if len(positive) else float("nan")
                print(f"  eigsh on CHOLMOD: modal {c['modal']:.2f} s (eigsh / engine eigen solve = "
                      f"{c['modal'] / d['eigen_solve']:.2f}, / engine modal analysis = {c['modal'] / d['modal']:.2f}; "
                      f"agree to {modal_agree:.1e}), buckling {c['buckling']:.2f} s (eigsh / engine buckling run = "
                      f"{c['buckling'] / d['buckling']:.2f}; agree to {buckling_agree:.1e})")


if __name__ == "__main__":
    main()
