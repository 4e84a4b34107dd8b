"""Every code the engine writes into a solved document (the errors and
warnings of a result set, the warnings of the eigen analyses, the input
warnings) is a row of one table, src/document/diagnostic_codes.hpp, from
which docs/diagnostics.md is written. Reads the sources of the checkout:
the codes they raise or read are the documented ones, each of them is
raised, and none is written as a string outside the table."""

import pathlib
import re

REPO = pathlib.Path(__file__).resolve().parents[2]
TABLE = REPO / "src" / "document" / "diagnostic_codes.hpp"
DOCS = REPO / "docs" / "diagnostics.md"
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}
CODE_SHAPE = r"[a-z][a-z0-9]*(?:_[a-z0-9]+)*"

# Where a message is made or its code read with the code as a string.
MESSAGE_SITES = [
    re.compile(r"\b(?:SolverMessage|InputWarning)\s*\{\s*\""),
    re.compile(r"\bcode\s*(?:=|==|!=)\s*\""),
    re.compile(r"\b(?:push_back|emplace_back)\(\s*\{\s*\"" + CODE_SHAPE + r"\"\s*,"),
    re.compile(r"\breturn\s*\{\s*\"" + CODE_SHAPE + r"\"\s*,"),
    re.compile(r"\b\w*(?:warning|message)\w*\s*\(\s*\"" + CODE_SHAPE + r"\"\s*,"),
]


def lex(text):
    """The text with its comments blanked (newlines kept), and its string
    literals as (value, offset)."""
    out, strings, i, n = [], [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.index("(", i)
            closing = ")" + text[i + 2 : open_paren] + '"'
            end = text.index(closing, open_paren) + len(closing)
            strings.append((text[open_paren + 1 : end - len(closing)], i))
            out.append(text[i:end])
            i = end
        elif c in "\"'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                strings.append((text[i + 1 : j], i))
            out.append(text[i : j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out), strings


def sources():
    for path in sorted((REPO / "src").rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file() and path != TABLE:
            yield path


def documented():
    rows = re.findall(r"^\| `(" + CODE_SHAPE + r")` \|", DOCS.read_text(encoding="utf-8"), re.MULTILINE)
    assert len(rows) == len(set(rows)), "a code is documented twice"
    return set(rows)


def place(path, text, offset):
    return f"{path.relative_to(REPO)}:{text.count(chr(10), 0, offset) + 1}"


def test_the_table_its_constants_and_the_documented_codes_are_one_list():
    code, strings = lex(TABLE.read_text(encoding="utf-8"))
    rows = {value for value, offset in strings if re.match(r"\s*\{\s*$", code[code.rfind("\n", 0, offset) : offset])}
    constants = set(re.findall(r"^ZELK_DIAGNOSTIC_CODE\((\w+)\)", code, re.MULTILINE))
    assert rows == constants
    assert rows == documented()


def test_every_code_the_engine_raises_or_reads_is_documented_and_every_documented_one_is_raised():
    used = set()
    for path in sources():
        code, _ = lex(path.read_text(encoding="utf-8"))
        used |= set(re.findall(r"\bcodes::(\w+)", code))
    codes = documented()
    assert sorted(used - codes) == []
    assert sorted(codes - used) == []


def test_no_code_is_written_as_a_string_outside_the_table():
    codes = documented()
    found = []
    for path in sources():
        text = path.read_text(encoding="utf-8")
        code, strings = lex(text)
        found += [f"{place(path, text, offset)}: \"{value}\"" for value, offset in strings if value in codes]
        found += [f"{place(path, text, m.start())}: {m.group(0)!r}"
                  for site in MESSAGE_SITES
                  for m in site.finditer(code)]
    assert found == []


def test_the_lexer_tells_code_from_comments_and_strings():
    code, strings = lex('a = "x // y"; // "singular_model"\nb = R"(q"r)"; /* "c" */ c = \'"\';\n')
    assert [s for s, _ in strings] == ["x // y", 'q"r']
    assert "singular_model" not in code and "/*" not in code
    assert code.count("\n") == 2
