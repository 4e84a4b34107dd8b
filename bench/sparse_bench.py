"""Times of the sparse layer, on a generated 3D frame or on a document.

Builds the benchmark binary from this tree (Release) and runs it.

On the generated frame (the default): triplet assembly, build_csc, penalty,
symbolic analysis, numeric factorisation, a 10-column solve and the whole
batched solve (penalty to solution), with the relative residual of the
solution.

    python3 bench/sparse_bench.py [--grid NX NY NZ] [--repeats R]

The default grid of 20 x 20 x 18 nodes has 50,400 DOFs.

With a document (`--document PATH`, or `--building` for the benchmark
building of building_model.py, `--large` for its larger size), the fill of
the orderings on the engine's own penalised stiffness of the linear solve:
per ordering the time of the ordering alone, nnz(L), the values the
supernodal factor stores, the factorisation's flops and the times of the
engine's analysis, factorisation and block solve of every load case and
combination.

    python3 bench/sparse_bench.py --building [--large] [--orderings auto amd nd nd-dofs]

Orderings: auto (the engine's), amd, nd on the node graph; with "-dofs" the
same on the graph of the DOFs.
"""
import argparse
import os
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
import building_model  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--grid", type=int, nargs=3, default=[20, 20, 18], metavar=("NX", "NY", "NZ"))
    ap.add_argument("--repeats", type=int, default=1)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "sparse-bench"))
    ap.add_argument("--document", help="compare the orderings on this document's linear solve")
    ap.add_argument("--building", action="store_true", help="compare the orderings on the benchmark building")
    building_model.add_size_arguments(ap)
    ap.add_argument("--orderings", nargs="+", default=["auto", "amd", "nd"])
    args = ap.parse_args()

    subprocess.run(["cmake", "-S", ROOT, "-B", args.build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DZELK_BUILD_MODULE=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build_dir, "-j2", "--target", "zelk_sparse_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    binary = os.path.join(args.build_dir, "zelk_sparse_bench")
    if args.building:
        model = building_model.building_frame(*building_model.size_from_arguments(args), args.combos)
        print(building_model.size_line(model), flush=True)
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            f.write(building_model.engine_text(model))
        try:
            return subprocess.run([binary, f.name, str(args.repeats), *args.orderings]).returncode
        finally:
            os.unlink(f.name)
    if args.document:
        return subprocess.run([binary, args.document, str(args.repeats), *args.orderings]).returncode
    return subprocess.run([binary, *map(str, args.grid), str(args.repeats)]).returncode


if __name__ == "__main__":
    sys.exit(main())
