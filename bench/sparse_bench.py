"""Times of the sparse layer on the stiffness matrix of a generated 3D frame.

Builds the benchmark binary from this tree (Release) and runs it: triplet
assembly, build_csc, penalty, symbolic analysis, numeric factorisation, a
10-column solve and the whole batched solve (penalty to solution), with the
relative residual of the solution.

    python3 bench/sparse_bench.py [--grid NX NY NZ] [--repeats R]

The default grid of 20 x 20 x 18 nodes has 50,400 DOFs.
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--grid", type=int, nargs=3, default=[20, 20, 18], metavar=("NX", "NY", "NZ"))
    ap.add_argument("--repeats", type=int, default=1)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "sparse-bench"))
    args = ap.parse_args()

    subprocess.run(["cmake", "-S", ROOT, "-B", args.build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DZELK_BUILD_MODULE=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build_dir, "-j2", "--target", "zelk_sparse_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    binary = os.path.join(args.build_dir, "zelk_sparse_bench")
    return subprocess.run([binary, *map(str, args.grid), str(args.repeats)]).returncode


if __name__ == "__main__":
    sys.exit(main())
