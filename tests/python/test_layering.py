"""The layering of src/ that ARCHITECTURE.md states. Each directory of src/
is a room, listed in ARCHITECTURE.md ("Rooms") in its order, and a room
includes only itself and the rooms listed above it (so nothing includes
python, and only python includes pipeline). The numerical kernels
(src/kernels) are a room of their own below assembly: they include nothing
of the engine but core/, only the rooms that build or solve a system call
them, and their implementation headers and SuiteSparse's are included by no
file outside the room, so that a backend changes there alone. Reads the
sources and ARCHITECTURE.md of the checkout."""

import pathlib
import re

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SRC = REPO / "src"
KERNELS = SRC / "kernels"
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
# The rooms that call the kernels: those that build or solve a system.
KERNEL_CALLERS = {"assembly", "linear", "nonlinear", "dynamics", "pipeline"}


def sources(*roots):
    for root in roots:
        for path in sorted((REPO / root).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def room_order():
    """The rooms in the order of the source tree in ARCHITECTURE.md: the
    entries `  name/  ...` between the lines `src/` and `tests/`."""
    lines = (REPO / "ARCHITECTURE.md").read_text(encoding="utf-8").splitlines()
    start = lines.index("src/")
    end = lines.index("tests/", start)
    return [m.group(1) for line in lines[start + 1 : end] if (m := re.match(r"^  ([a-z_]+)/\s", line))]


def room_of(path):
    return path.relative_to(SRC).parts[0]


def engine_includes():
    """(file, including room, included room) of every include of a room's
    header in src/ (quoted includes name their room first)."""
    for path in sources("src"):
        for quote, name in includes(path):
            if quote == '"':
                yield str(path.relative_to(REPO)), room_of(path), name.split("/")[0]


def test_architecture_lists_every_room_once():
    order = room_order()
    rooms = sorted(p.name for p in SRC.iterdir() if p.is_dir())
    assert sorted(order) == rooms
    assert len(set(order)) == len(order)
    # A guard against a parse that finds a different list.
    assert order[:2] == ["core", "kernels"] and order[-2:] == ["pipeline", "python"]


def test_every_room_includes_only_itself_and_the_rooms_above_it():
    place = {room: k for k, room in enumerate(room_order())}
    found = [
        (file, included)
        for file, room, included in engine_includes()
        if included not in place or place[included] > place[room]
    ]
    assert found == []


def test_only_python_includes_pipeline_and_nothing_includes_python():
    found = [
        (file, included)
        for file, room, included in engine_includes()
        if room != included and (included == "python" or (included == "pipeline" and room != "python"))
    ]
    assert found == []


def test_only_the_rooms_that_build_or_solve_a_system_call_the_kernels():
    found = [
        file
        for file, room, included in engine_includes()
        if included == "kernels" and room not in KERNEL_CALLERS | {"kernels"}
    ]
    assert found == []


def kernel_headers_by_room():
    """The public kernel headers each calling room includes, as the picture
    of the kernels in ARCHITECTURE.md gives them: the line
    `core ◀── kernels ◀── room, room, ...` and below it, in parentheses, the
    headers they all include, then `room, room and room also header` for
    each further header."""
    text = (REPO / "ARCHITECTURE.md").read_text(encoding="utf-8")
    m = re.search(r"^core ◀── kernels ◀── ([a-z, ]+)\n\s*\(([^)]*)\)", text, re.MULTILINE)
    assert m, "the kernels' picture in ARCHITECTURE.md"
    callers = [room.strip() for room in m.group(1).split(",")]
    common, *further = [part.strip() for part in " ".join(m.group(2).split()).split(";")]
    granted = {room: {common} for room in callers}
    for part in further:
        rooms, header = part.split(" also ")
        for room in re.split(r", | and ", rooms):
            granted[room].add(header)
    return granted


def test_each_room_calls_the_kernels_through_the_headers_architecture_gives_it():
    granted = kernel_headers_by_room()
    assert set(granted) == KERNEL_CALLERS
    used = {}
    for path in sources("src"):
        room = room_of(path)
        if room == "kernels":
            continue
        for quote, name in includes(path):
            if quote == '"' and name.startswith("kernels/"):
                used.setdefault(room, set()).add(name.removeprefix("kernels/"))
    assert used == granted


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


@pytest.mark.parametrize(
    "header", ["sparse.hpp", "eigen_solver.hpp", "krylov.hpp", "sparse_backend.hpp", "blas_call.hpp"]
)
def test_the_room_holds_its_headers(header):
    # A guard against the checks above passing on an empty or moved room.
    assert (KERNELS / header).is_file()
