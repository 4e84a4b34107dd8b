"""Runs every document through two builds of the module and compares the
solved outputs byte for byte.

    python3 scripts/compare_builds.py BEFORE AFTER [--keep DIR] [--corpus-only]
                                      [--relative-tolerance REL]

BEFORE and AFTER are folders that each hold a built zelk_calculations*.so
(for example /work/main/build/tests and build/tests). The documents are the
generated corpus (tests/corpus/generate.py, written into a temporary folder),
every JSON document under tests/fixtures and every example. Each build runs
in its own Python subprocess with PYTHONPATH set to its folder; a document
that a build refuses yields its error message, which is compared like a
solved text. Only the solve times ("solve_time_ms" numbers) are masked.

Prints the documents whose outputs differ, with the first difference, and
exits with 1 when any differs (0 when all are identical, 2 when a build cannot
be run).
--keep DIR keeps both sets of outputs in DIR/before and DIR/after.
--relative-tolerance REL compares the numbers of two solved texts that differ
and takes them as agreeing when they have one structure and every number
differs by at most REL of the largest magnitude of its kind (the same
quantity in the same block of every set of one part, e.g. every force "fx",
"fy", "fz" of the reactions of the combinations); the largest such difference is printed for each part of
the results (load cases, combinations, the rest), so that a change meant to
alter only the last digits of some results shows which ones it altered.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "corpus"))
import generate  # noqa: E402

# The one part of a solved document that differs from run to run.
SOLVE_TIME = re.compile(rb'"solve_time_ms":-?[0-9][0-9.eE+-]*')
MASKED = b'"solve_time_ms":"masked"'

# Runs in the subprocess of one build: reads [[label, path], ...] from stdin,
# writes the output of document k to OUT/k (the solved text, or "error: "
# and the message).
RUNNER = r"""
import json, sys
from pathlib import Path
import zelk_calculations as zc
build = Path(sys.argv[1]).resolve()
if Path(zc.__file__).resolve().parent != build:
    sys.exit(f"zelk_calculations was imported from {zc.__file__}, not from {build}")
out = Path(sys.argv[2])
for k, (label, path) in enumerate(json.load(sys.stdin)):
    try:
        text = zc.calculate_from_file(path)
    except RuntimeError as e:
        text = "error: " + str(e)
    (out / str(k)).write_bytes(text.encode("utf-8", "surrogatepass"))
"""


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def documents(corpus_dir, corpus_only):
    """(label, path) of every document, in a fixed order."""
    docs = [(f"corpus/{p.name}", p) for p in generate.generate(corpus_dir)]
    if not corpus_only:
        for pattern in ("tests/fixtures/**/*.json", "examples/*.json"):
            docs += [(str(p.relative_to(REPO)), p) for p in sorted(REPO.glob(pattern))]
    return docs


def find_build(folder):
    folder = Path(folder).resolve()
    if not list(folder.glob("zelk_calculations*.so")):
        fail(f"{folder} holds no zelk_calculations*.so")
    return folder


def run_build(build, docs, out_dir):
    out_dir.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, PYTHONPATH=str(build))
    listing = json.dumps([[label, str(path)] for label, path in docs])
    done = subprocess.run([sys.executable, "-c", RUNNER, str(build), str(out_dir)], input=listing, text=True,
                          env=env)
    if done.returncode != 0:
        fail(f"the run with {build} failed (exit code {done.returncode})")
    return [(out_dir / str(k)).read_bytes() for k in range(len(docs))]


def first_difference(a, b):
    n = min(len(a), len(b))
    k = next((i for i in range(n) if a[i] != b[i]), n)
    lo = max(0, k - 60)
    return k, a[lo : k + 60].decode("utf-8", "replace"), b[lo : k + 60].decode("utf-8", "replace")


def parts_of(path):
    """The part of the document a number belongs to and its kind: (part, kind)."""
    if len(path) >= 3 and path[0] == "results" and path[1] in ("loadcases", "loadcombinations"):
        # fx, fy, fz are one quantity, as are mx .. mz, dx .. dz, nx .. nxy.
        return path[1], (path[1], path[3] if len(path) > 3 else "", path[-1][:1])
    return "other", (path[0] if path else "", path[-1] if path else "")


def flatten(value, path, out):
    """(path, value) of every leaf, or None when the structures cannot be paired."""
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(v, path + (k,), out)
    elif isinstance(value, list):
        for k, v in enumerate(value):
            flatten(v, path + (str(k),), out)
    else:
        out[path] = value


def relative_differences(x, y):
    """{part: (largest relative difference, path)} of two solved texts, or None when they do not pair."""
    try:
        a, b = json.loads(x), json.loads(y)
    except ValueError:
        return None
    fa, fb = {}, {}
    flatten(a, (), fa)
    flatten(b, (), fb)
    if fa.keys() != fb.keys():
        return None
    scale = {}
    for path, v in fa.items():
        if isinstance(v, (int, float)) and not isinstance(v, bool):
            _, kind = parts_of(path)
            w = fb[path] if isinstance(fb[path], (int, float)) else 0.0
            scale[kind] = max(scale.get(kind, 0.0), abs(v), abs(w))
    worst = {}
    for path, v in fa.items():
        w = fb[path]
        if v == w:
            continue
        if not all(isinstance(t, (int, float)) and not isinstance(t, bool) for t in (v, w)):
            return None
        part, kind = parts_of(path)
        rel = abs(v - w) / scale[kind]
        if rel > worst.get(part, (0.0, ()))[0]:
            worst[part] = (rel, path)
    return worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before", help="folder holding the first build's zelk_calculations*.so")
    parser.add_argument("after", help="folder holding the second build's zelk_calculations*.so")
    parser.add_argument("--keep", help="keep the outputs in KEEP/before and KEEP/after")
    parser.add_argument("--corpus-only", action="store_true", help="leave out the fixtures and examples")
    parser.add_argument("--relative-tolerance", type=float, metavar="REL",
                        help="numbers within REL of the largest of their kind agree")
    args = parser.parse_args()
    before, after = find_build(args.before), find_build(args.after)

    with tempfile.TemporaryDirectory(prefix="zelk_compare_") as tmp:
        work = Path(args.keep) if args.keep else Path(tmp)
        docs = documents(Path(tmp) / "corpus", args.corpus_only)
        a = run_build(before, docs, work / "before")
        b = run_build(after, docs, work / "after")

    differ = 0
    refused = 0
    within = 0
    largest = {}
    for (label, _), x, y in zip(docs, a, b):
        refused += x.startswith(b"error: ")
        x, y = SOLVE_TIME.sub(MASKED, x), SOLVE_TIME.sub(MASKED, y)
        if x == y:
            continue
        if args.relative_tolerance is not None:
            worst = relative_differences(x, y)
            if worst is not None and all(rel <= args.relative_tolerance for rel, _ in worst.values()):
                within += 1
                for part, (rel, path) in worst.items():
                    if rel > largest.get(part, (0.0, "", ()))[0]:
                        largest[part] = (rel, label, path)
                continue
        differ += 1
        k, sx, sy = first_difference(x, y)
        print(f"DIFFERS {label}: first difference at byte {k} (lengths {len(x)} and {len(y)})")
        print(f"  before: ...{sx}...")
        print(f"  after:  ...{sy}...")
    if args.relative_tolerance is not None:
        print(f"{within} documents differ within a relative {args.relative_tolerance:g}")
        for part in ("loadcases", "loadcombinations", "other"):
            if part in largest:
                rel, label, path = largest[part]
                print(f"  largest in {part}: {rel:.3g} ({label}: {'/'.join(path)})")
            else:
                print(f"  {part}: identical")
    print(f"{len(docs)} documents ({refused} refused by the first build), {differ} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
