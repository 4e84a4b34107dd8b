"""The numerical kernels (src/kernels) are a room of their own below
assembly: they include nothing of the engine but core/, and their
implementation headers and SuiteSparse's are included by no file outside
the room, so that a backend changes there alone. Reads the sources of the
checkout."""

import pathlib
import re

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
KERNELS = REPO / "src" / "kernels"
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)

# What only the room's own files may include: its implementation headers and
# the headers of the libraries behind them.
IMPLEMENTATION_HEADERS = {
    "kernels/sparse_backend.hpp",
    "kernels/blas_call.hpp",
    "kernels/dense_eigen.hpp",
    "cholmod.h",
    "umfpack.h",
    "Eigen/UmfPackSupport",
    "Eigen/CholmodSupport",
}
# The floor benchmark times CHOLMOD's own factorisation beside the engine's:
# it calls the library as a peer, not the engine's backend.
PEER_INCLUDES = {("bench/floor_bench.cpp", "cholmod.h")}


def sources(*roots):
    for root in roots:
        for path in sorted((REPO / root).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def test_the_kernels_include_only_core_and_themselves():
    found = [
        (str(path.relative_to(REPO)), name)
        for path in sources("src/kernels")
        for quote, name in includes(path)
        if quote == '"' and not name.startswith(("core/", "kernels/"))
    ]
    assert found == []


def test_no_file_outside_the_kernels_includes_their_implementation():
    found = []
    for path in sources("src", "tests", "bench", "tools"):
        if KERNELS in path.parents:
            continue
        relative = str(path.relative_to(REPO))
        for _, name in includes(path):
            if name in IMPLEMENTATION_HEADERS and (relative, name) not in PEER_INCLUDES:
                found.append((relative, name))
    assert found == []


@pytest.mark.parametrize("header", ["sparse.hpp", "eigen_solver.hpp", "sparse_backend.hpp", "blas_call.hpp"])
def test_the_room_holds_its_headers(header):
    # A guard against the checks above passing on an empty or moved room.
    assert (KERNELS / header).is_file()
