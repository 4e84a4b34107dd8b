"""No function that nothing calls. Every function declared or defined at
namespace or class scope in src/, tests/, bench/ and tools/ (C++ files;
constructors, destructors and operators aside, which the language calls) must
have its name used somewhere besides its own declarations and definitions,
outside comments and string literals. Uses are counted by name, so an
overload or a namesake keeps a function alive: the check misses some dead
functions but never flags a live one.

Which uses count:
- for a function of src/: a use in src/, bench/ or tools/ (the engine, its
  benchmark drivers and the documentation generator). A use in tests/ alone
  does not keep engine code alive: such a function is either dead code with a
  test, to be removed with its test, or test support the engine carries on
  purpose, listed in TEST_SUPPORT with the reason;
- for a function of tests/, bench/ or tools/: a use anywhere.

Called from outside the compiled code, and so never used by name in it: the
functions with C linkage (declared `extern "C"`: handed to a C library or
looked up by the loader), the ENTRY_POINTS and the LIBRARY_HOOKS that a
library or the language calls by their names. Reads the sources of the
checkout; the planted trees below hold the checker to its rule."""

import collections
import pathlib

import pytest

from cpp_source_scan import function_declarations, identifiers

REPO = pathlib.Path(__file__).resolve().parents[2]
ROOTS = ("src", "tests", "bench", "tools")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}
# The roots whose uses keep a function of src/ alive.
ENGINE_ROOTS = {"src", "bench", "tools"}

# Called by the loader, the interpreter or the fuzzer by name.
ENTRY_POINTS = {
    "main",
    "PyInit_zelk_calculations",  # the interpreter's import of the module
    "LLVMFuzzerTestOneInput",  # libFuzzer's entry
}
# Called by a library or the language by their names.
LIBRARY_HOOKS = {
    "PrintTo",  # GoogleTest prints a value of the test's type with it
    "SetUp",  # GoogleTest fixtures
    "TearDown",
    "SetUpTestSuite",
    "TearDownTestSuite",
    "is_bad_object",  # CGAL's mesh criteria
    "begin",  # a range-for loop
    "end",
    "get",  # a structured binding of a tuple-like type
}
# Functions of src/ that only tests call, kept on purpose: what they are for.
TEST_SUPPORT = {
    # The module's bodies with the solved document as one text: the C++
    # tests drive the module through them.
    "calculate_json_document": "the C++ tests' call of the module",
    "calculate_from_file": "the C++ tests' call of the module",
    # Reads a value of any record type from a text: the tests' documents.
    "read_text": "the tests' reading of records",
    # The published test vectors of SipHash are for 2-4 rounds; the engine's
    # 1-3 shares every line with it.
    "siphash_2_4": "checks the shared SipHash rounds against published vectors",
    # Observers of state that the engine's results do not show.
    "shared_sets": "shows how many sets share their member terms",
    # Pieces of the engine tested on their own, below the call that uses
    # their parts: the dense reference of the sparse solvers and the reduced
    # system's editor.
    "sparse_to_dense_symmetric": "the dense reference of the sparse solver tests",
    "same_pattern": "the sparse tests' check that an operation kept a matrix's pattern",
    "support_penalty": "the reduced system's editor, driven by the tests",
    "eliminate_reduced_dof": "the reduced system's editor, driven by the tests",
}


def sources(repo):
    for root in ROOTS:
        for path in sorted((repo / root).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path


def c_linkage(text, offset):
    """Whether the declaration at `offset` has C linkage: its line says
    `extern "C"`, or it stands inside an `extern "C" {` block."""
    line_start = text.rfind("\n", 0, offset) + 1
    if 'extern "C"' in text[line_start:offset]:
        return True
    block = text.rfind('extern "C" {', 0, offset)
    return block >= 0 and text.count("{", block, offset) - text.count("}", block, offset) > 0


def dead_functions(repo):
    """(name, files) of every function whose name is used nowhere that
    counts for it, sorted by name."""
    declared = collections.defaultdict(collections.Counter)  # name: {root: count}
    files = collections.defaultdict(set)
    used = collections.defaultdict(collections.Counter)  # name: {root: count}
    called_from_c = set()
    for path in sources(repo):
        text = path.read_text(encoding="utf-8")
        relative = path.relative_to(repo)
        root = relative.parts[0]
        for name, offset in function_declarations(text):
            declared[name][root] += 1
            files[name].add(str(relative))
            if c_linkage(text, offset):
                called_from_c.add(name)
        for name in identifiers(text):
            used[name][root] += 1
    dead = []
    for name, sites in declared.items():
        if name in ENTRY_POINTS | LIBRARY_HOOKS | called_from_c:
            continue
        uses = used[name] - sites
        if any(f.startswith("src/") for f in files[name]) and name not in TEST_SUPPORT:
            alive = any(uses[root] > 0 for root in ENGINE_ROOTS)
        else:
            alive = sum(uses.values()) > 0
        if not alive:
            dead.append((name, sorted(files[name])))
    return sorted(dead)


def test_no_function_is_dead():
    assert dead_functions(REPO) == []


def test_test_support_is_what_only_tests_call():
    # An entry the engine calls again, or that is gone, leaves the list.
    used = collections.Counter()
    declared = collections.Counter()
    for path in sources(REPO):
        if path.relative_to(REPO).parts[0] in ENGINE_ROOTS:
            text = path.read_text(encoding="utf-8")
            used.update(identifiers(text))
            declared.update(name for name, _ in function_declarations(text))
    stale = [name for name in TEST_SUPPORT if declared[name] == 0 or used[name] > declared[name]]
    assert stale == []


def plant(tmp_path, files):
    for relative, text in files.items():
        path = tmp_path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return tmp_path


ENGINE_HEADER = """\
#pragma once
#include <string>
namespace zelk::plates {
// Whether the point lies in the polygon: polygon_area(p) is not called here.
bool point_inside(double x, double y);
double polygon_area(const double* p, int n);
struct Sink {
    void text(std::string_view s) { buf += s; }
    [[nodiscard]] std::size_t count() const noexcept { return buf.size(); }
    Sink() = default;
    ~Sink() {}
    bool operator==(const Sink&) const = default;
    std::string buf;
};
template <class F>
void for_each_part(F&& f) { f(1); }
}  // namespace zelk::plates
"""
ENGINE_SOURCE = """\
#include "plates/polygon.hpp"
namespace zelk::plates {
namespace {
constexpr double kHalf = 0.5;
double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }
}  // namespace
bool point_inside(double x, double y) { return cross(x, y, 1.0, 0.0) > 0.0; }
double polygon_area(const double* p, int n) {
    Sink s;
    s.text("point_inside(0, 0)");
    return kHalf * n * p[0];
}
extern "C" void on_signal(int) {}
}  // namespace zelk::plates
"""
ENGINE_CALLER = """\
#include "plates/polygon.hpp"
int area_of_all() {
    double p[1] = {1.0};
    zelk::plates::for_each_part([](int) {});
    return zelk::plates::polygon_area(p, 1) > 0 && zelk::plates::Sink{}.count() == 0;
}
int main() { return area_of_all(); }
"""
TEST_SOURCE = """\
#include "plates/polygon.hpp"
static bool probe() { return zelk::plates::point_inside(0.5, 0.5); }
TEST(Polygon, Inside) { EXPECT_TRUE(probe()); }
"""


def test_the_checker_finds_a_planted_dead_function(tmp_path):
    # point_inside is called from a test alone and named in a comment and a
    # string; Sink::text is called; for_each_part is called; the
    # constructor, the destructor, the operator and the C function are not
    # its concern.
    repo = plant(
        tmp_path,
        {
            "src/plates/polygon.hpp": ENGINE_HEADER,
            "src/plates/polygon.cpp": ENGINE_SOURCE,
            "tools/area.cpp": ENGINE_CALLER,
            "tests/cpp/test_polygon.cpp": TEST_SOURCE,
        },
    )
    assert dead_functions(repo) == [("point_inside", ["src/plates/polygon.cpp", "src/plates/polygon.hpp"])]


def test_the_checker_takes_uses_in_the_engine_and_test_helpers_in_tests(tmp_path):
    repo = plant(
        tmp_path,
        {
            "src/plates/polygon.hpp": ENGINE_HEADER,
            "src/plates/polygon.cpp": ENGINE_SOURCE.replace("return kHalf", "return point_inside(0, 0) + kHalf"),
            "tools/area.cpp": ENGINE_CALLER,
            "tests/cpp/test_polygon.cpp": TEST_SOURCE,
        },
    )
    assert dead_functions(repo) == []


@pytest.mark.parametrize(
    "planted, name",
    [
        ("struct Probe {\n    int unused_member() const { return 1; }\n};\n", "unused_member"),
        ("namespace {\nvoid helper_nobody_calls() {}\n}  // namespace\n", "helper_nobody_calls"),
        ("template <typename T, typename = int>\nT generic_unused(T t) {\n    return t;\n}\n", "generic_unused"),
        ("static auto trailing_unused() -> int { return 0; }\n", "trailing_unused"),
    ],
)
def test_the_checker_finds_each_form_of_function(tmp_path, planted, name):
    repo = plant(
        tmp_path,
        {
            "src/plates/polygon.hpp": ENGINE_HEADER,
            "src/plates/polygon.cpp": ENGINE_SOURCE.replace("return kHalf", "return point_inside(0, 0) + kHalf"),
            "tools/area.cpp": ENGINE_CALLER,
            "tests/cpp/probe.hpp": planted,
        },
    )
    assert dead_functions(repo) == [(name, ["tests/cpp/probe.hpp"])]
