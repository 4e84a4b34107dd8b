"""The shared libraries the module runs on are set up by the engine wherever
they come from: the system's, or the renamed copies inside a wheel."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

FRAME = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "analysis" / "two_storey_frame.json"

# Run alone, so that the OpenBLAS settings start from the environment and no
# other test's calls have touched them.
OPENBLAS_PROBE = textwrap.dedent(
    """
    import ctypes, json, os, sys
    import zelk_calculations

    def openblas_thread_counts():
        paths = set()
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and "openblas" in os.path.basename(fields[5].strip()):
                    paths.add(fields[5].strip())
        counts = {}
        for path in sorted(paths):
            library = ctypes.CDLL(path)
            # Other builds (NumPy's) name their symbols apart.
            if hasattr(library, "openblas_get_num_threads"):
                counts[path] = library.openblas_get_num_threads()
        return counts

    before = openblas_thread_counts()
    zelk_calculations.calculate_from_file(sys.argv[1])
    print(json.dumps({"before": before, "after": openblas_thread_counts()}))
    """
)


def test_openblas_runs_one_thread_per_call_once_the_engine_has_solved():
    # The engine's factorisations run in parallel jobs of its own; a BLAS
    # that split each call between threads again would oversubscribe the
    # cores and could round differently for another thread count.
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_NUM_THREADS", "GOTO_NUM_THREADS")}
    env["OPENBLAS_NUM_THREADS"] = "2"
    done = subprocess.run(
        [sys.executable, "-c", OPENBLAS_PROBE, str(FRAME)], env=env, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    counts = json.loads(done.stdout)
    assert counts["before"], "the module loaded no OpenBLAS"
    assert set(counts["before"].values()) == {2}
    assert counts["after"] == dict.fromkeys(counts["before"], 1)
