"""Every name the map (ARCHITECTURE.md) and its notes (docs/architecture/,
bench/NOTES.md) write in backticks is one the tree still spells, so that
they do not send a reader after a function, field or parameter that is
gone.

A backticked span is read as code when it holds no path or file name (a
`/`, or a file suffix such as .cpp, .py, .md), no `=` (a setting such as
`CI=true`), does not start with `-` (a compiler or command flag), and holds
no whitespace unless it is a call or a parameter list (a parenthesis):
commands and pictures are not code. Each identifier in such a span, outside
its string literals, must be one of:
- an identifier of the C++ sources (src/, tests/, bench/, tools/), outside
  comments and string literals;
- a name of the Python tests and benchmarks (a Python name token);
- a word of the build files (CMakeLists.txt, cmake/, scripts/): targets,
  tests and options;
- a word of the generated references: the document's keys and enumeration
  names (docs/fields.md) and the diagnostic codes (docs/diagnostics.md);
- an environment variable the sources read: an upper-case name in a string
  literal of src/;
- a room of src/;
- a name from outside the tree, in OUTSIDE_NAMES.
A `*` in a span stands for any part of a name (`*_reads`, `scipy_*`). Reads the checkout; the planted
documents below hold the checker to its rule."""

import functools
import io
import pathlib
import re
import tokenize

import pytest

from cpp_source_scan import IDENTIFIER, identifiers

REPO = pathlib.Path(__file__).resolve().parents[2]
CPP_SUFFIXES = {".cpp", ".hpp", ".h"}
FILE_SUFFIX = re.compile(r"\.(cpp|hpp|h|py|pyi|md|json|txt|cmake|sh|toml|typed|so)$")
SPAN = re.compile(r"`([^`\n]+)`")
STRING = re.compile(r'"[^"]*"')
UPPER_NAME = re.compile(r"^[A-Z][A-Z0-9_]*$")
# Names of other programs the map mentions: Python's exceptions that the
# module raises, and a command of the benchmarks' instructions.
OUTSIDE_NAMES = {"RuntimeError", "TypeError", "UnicodeEncodeError", "MemoryError", "KeyboardInterrupt", "taskset"}


def files(repo, roots, suffixes):
    for root in roots:
        base = repo / root
        paths = [base] if base.is_file() else sorted(base.rglob("*")) if base.is_dir() else []
        for path in paths:
            if path.is_file() and (path.suffix in suffixes or path.name in suffixes):
                yield path


def python_names(text):
    try:
        return {t.string for t in tokenize.generate_tokens(io.StringIO(text).readline) if t.type == tokenize.NAME}
    except (tokenize.TokenError, SyntaxError):
        return set(IDENTIFIER.findall(text))


@functools.lru_cache(maxsize=None)
def known_names(repo):
    """Every name the tree spells, by the rule of the docstring."""
    names = set(OUTSIDE_NAMES)
    for path in files(repo, ("src", "tests", "bench", "tools"), CPP_SUFFIXES):
        text = path.read_text(encoding="utf-8")
        names.update(identifiers(text))
        if path.relative_to(repo).parts[0] == "src":
            for literal in re.findall(r'"([^"\\\n]*)"', text):
                if UPPER_NAME.fullmatch(literal):
                    names.add(literal)
    for path in files(repo, ("tests", "bench"), {".py"}):
        names.update(python_names(path.read_text(encoding="utf-8")))
    for path in files(repo, ("CMakeLists.txt", "cmake", "scripts"), {".txt", ".cmake", ".sh", ".py"}):
        names.update(IDENTIFIER.findall(path.read_text(encoding="utf-8")))
    for path in files(repo, ("docs/fields.md", "docs/diagnostics.md"), {".md"}):
        names.update(IDENTIFIER.findall(path.read_text(encoding="utf-8")))
    if (repo / "src").is_dir():
        names.update(p.name for p in (repo / "src").iterdir() if p.is_dir())
    return names


def is_code(span):
    if "/" in span or "=" in span or span.startswith("-") or FILE_SUFFIX.search(span):
        return False
    return not re.search(r"\s", span) or "(" in span


def spelled(word, known):
    """Whether a name of a span, `*` standing for any part, is known."""
    if "*" not in word:
        return word in known
    pattern = re.compile(re.escape(word).replace(r"\*", "[A-Za-z_0-9]*"))
    return any(pattern.fullmatch(name) for name in known)


def stale_names(document, repo):
    """(name, span) of every name the document writes that the tree does
    not spell, in the order of the document."""
    known = known_names(repo)
    stale = []
    for span in SPAN.findall(document):
        if not is_code(span):
            continue
        for word in re.findall(r"[A-Za-z_*][A-Za-z_0-9*]*", STRING.sub("", span)):
            if not spelled(word, known) and (word, span) not in stale:
                stale.append((word, span))
    return stale


def map_and_notes():
    """The map and every note it sends a reader to."""
    notes = sorted((REPO / "docs" / "architecture").glob("*.md"))
    return [REPO / "ARCHITECTURE.md", *notes, REPO / "bench" / "NOTES.md"]


def test_the_map_names_its_notes():
    # A guard against a check that reads no note: the notes are there, and
    # the map names each of them.
    notes = map_and_notes()[1:]
    assert len(notes) > 1 and all(path.is_file() for path in notes)
    text = (REPO / "ARCHITECTURE.md").read_text(encoding="utf-8")
    assert [path.name for path in notes if path.name not in text] == []


@pytest.mark.parametrize("path", map_and_notes(), ids=lambda path: str(path.relative_to(REPO)))
def test_every_name_the_map_and_its_notes_write_exists(path):
    assert stale_names(path.read_text(encoding="utf-8"), REPO) == []


def test_the_map_and_its_notes_are_read_as_code():
    # A guard against a rule that skips every span: most spans are code
    # (a note of commands and paths, such as build.md, holds fewer).
    spans = [span for path in map_and_notes() for span in SPAN.findall(path.read_text(encoding="utf-8"))]
    assert sum(map(is_code, spans)) > len(spans) // 2


PLANTED_SOURCE = """\
#include <cstdlib>
namespace zelk::linear {
// `refuse_stages_not_built` is named here, in a comment only.
struct Setup { bool path_independent = false; };
struct Solver { Setup setup_; void factorise(Matrix&& K, int k_again); };
inline void solve(Solver& s, Matrix K) { s.factorise(std::move(K), 0); }
const char* threads() { return std::getenv("ZELK_THREADS"); }
const char* message() { return "make_K_again"; }
std::size_t rows_reads();
}  // namespace zelk::linear
"""


@pytest.fixture
def planted(tmp_path):
    (tmp_path / "src" / "linear").mkdir(parents=True)
    (tmp_path / "src" / "linear" / "solver.hpp").write_text(PLANTED_SOURCE, encoding="utf-8")
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "fields.md").write_text("| `load_case_id` | integer |\n", encoding="utf-8")
    (tmp_path / "docs" / "diagnostics.md").write_text("## `UNSTABLE_MODEL`\n", encoding="utf-8")
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "helpers.py").write_text("def fails_with(message):\n    return message\n", encoding="utf-8")
    return tmp_path


def test_the_checker_passes_the_names_the_tree_spells(planted):
    document = (
        "The solver (`Solver::factorise(K, k_again)`, `setup_.path_independent`) in `linear`, "
        "`ZELK_THREADS`, the key `load_case_id`, the code `UNSTABLE_MODEL`, the helper `fails_with`, "
        "`*_reads`, `std::size_t`, a file `linear/solver.hpp`, `solver.cpp`, a command "
        "`cmake --build build`, a setting `CI=true` and a flag `-Wswitch`."
    )
    assert stale_names(document, planted) == []


@pytest.mark.parametrize(
    "span, stale",
    [
        ("`refuse_stages_not_built`", [("refuse_stages_not_built", "refuse_stages_not_built")]),
        ("`factorise(std::move(K), make_K_again)`", [("make_K_again", "factorise(std::move(K), make_K_again)")]),
        ("`path_independent_`", [("path_independent_", "path_independent_")]),
        ("`Solver::analyse`", [("analyse", "Solver::analyse")]),
        ("`*_writes`", [("*_writes", "*_writes")]),
    ],
)
def test_the_checker_finds_a_planted_stale_name(planted, span, stale):
    assert stale_names(f"The solver ({span}) in `linear`.", planted) == stale
