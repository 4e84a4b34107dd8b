"""The module surface: attributes, argument errors, failures and the lock."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap

import pytest

import zelk_calculations
from zelk_test_support import run

FUNCTIONS = [
    "calculate_from_json",
    "calculate_to_file",
    "calculate_from_file",
    "load_zelk_from_file",
    "render_reports_from_json",
]

TROUBLESHOOTING = (
    "\nGeneral troubleshooting:\n"
    "  - Ensure all required fields are present\n"
    "  - Verify field types match the schema (objects vs. primitives)\n"
    "  - Check for missing or extra commas/brackets\n"
    "  - Validate array elements are of consistent type\n"
)

EMPTY_TEXT_REPORT = (
    "JSON deserialization error: EOF while parsing a value at line 1 column 0\n"
    "  Location: line 1, column 0\n"
    "\n" + TROUBLESHOOTING
)

def small_document():
    """A valid document with an empty model and no loads."""
    return {
        "settings": {
            "general_info": {"project_name": "Hall é", "author": "a", "version": "1"},
            "unit_settings": {},
        },
        "model": {
            "nodes": [],
            "members": [],
            "member_sets": [],
            "materials": [],
            "sections": [],
            "nodal_supports": [],
        },
        "analysis": {
            "options": {
                "solve_loadcases": True,
                "tolerance": 0.001,
                "dimensionality": "3D",
                "order": "Linear",
                "rigid_strategy": "LinearMpc",
            }
        },
    }


def runtime_message(call, *args, **kwargs):
    with pytest.raises(RuntimeError) as info:
        call(*args, **kwargs)
    assert len(info.value.args) == 1
    return info.value.args[0]


# --- module attributes -------------------------------------------------------------


def test_module_attributes():
    assert zelk_calculations.__doc__ == ""
    assert zelk_calculations.__version__ == "0.2.71"
    assert type(zelk_calculations.__version__) is str
    assert zelk_calculations.__all__ == ["__version__"] + FUNCTIONS
    for name in FUNCTIONS:
        function = getattr(zelk_calculations, name)
        assert type(function).__name__ == "builtin_function_or_method"
        assert function.__module__ == "zelk_calculations"


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("calculate_from_json", "(json_data)", "Solve and return the result JSON."),
        (
            "calculate_to_file",
            "(json_data, output_path)",
            "Solve and write the result JSON straight to `output_path` instead of\n"
            "returning it, so the (potentially huge) response string never lives in the\n"
            "Python heap next to the parsed result tree.\n"
            "The solve runs first; a solve failure raises and leaves any existing file\n"
            "at `output_path` untouched.",
        ),
        ("calculate_from_file", "(path)", "Solve a model read from `path`."),
        ("load_zelk_from_file", "(path)", None),
        (
            "render_reports_from_json",
            "(json_data)",
            "Re-render unity-check reports from already-solved results (no re-solve). Fills\n"
            "each `rendered_report` from its check's `report_template` and rebuilds\n"
            "`report_html`.",
        ),
    ],
)
def test_signatures_and_docstrings(name, signature, doc):
    function = getattr(zelk_calculations, name)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


def test_second_initialisation_is_refused():
    # Calling the initialiser of the already loaded library again is what a
    # second interpreter in the same process would do.
    library = ctypes.PyDLL(zelk_calculations.__file__)
    init = library.PyInit_zelk_calculations
    init.restype = ctypes.py_object
    with pytest.raises(ImportError) as info:
        init()
    assert info.value.args == ("zelk_calculations may only be initialized once per interpreter process",)
    # The loaded module is unaffected.
    assert zelk_calculations.__all__[0] == "__version__"


# --- argument binding --------------------------------------------------------------


class Wrapper:
    class Inner:
        pass


class Text(str):
    pass


z = zelk_calculations


@pytest.mark.parametrize(
    "function, args, kwargs, message",
    [
        (z.calculate_from_json, (None,), {},
         "argument 'json_data': 'NoneType' object cannot be converted to 'PyString'"),
        (z.calculate_from_json, (b"{}",), {},
         "argument 'json_data': 'bytes' object cannot be converted to 'PyString'"),
        (z.calculate_from_json, (Wrapper.Inner(),), {},
         "argument 'json_data': 'Wrapper.Inner' object cannot be converted to 'PyString'"),
        (z.calculate_from_file, (), {"path": 3},
         "argument 'path': 'int' object cannot be converted to 'PyString'"),
        (z.calculate_to_file, ("{}", 1.5), {},
         "argument 'output_path': 'float' object cannot be converted to 'PyString'"),
        # Types are checked in parameter order.
        (z.calculate_to_file, (1, None), {},
         "argument 'json_data': 'int' object cannot be converted to 'PyString'"),
        (z.calculate_to_file, (), {},
         "calculate_to_file() missing 2 required positional arguments: 'json_data' and 'output_path'"),
        (z.calculate_to_file, (None,), {},
         "calculate_to_file() missing 1 required positional argument: 'output_path'"),
        (z.calculate_to_file, (), {"output_path": None},
         "calculate_to_file() missing 1 required positional argument: 'json_data'"),
        (z.load_zelk_from_file, (), {},
         "load_zelk_from_file() missing 1 required positional argument: 'path'"),
        (z.calculate_from_json, (), {"x": 1},
         "calculate_from_json() got an unexpected keyword argument 'x'"),
        (z.calculate_from_file, (), {"path\x00x": "a.json"},
         "calculate_from_file() got an unexpected keyword argument 'path\x00x'"),
        # Keywords are checked before missing arguments.
        (z.calculate_to_file, (), {"out": "a"},
         "calculate_to_file() got an unexpected keyword argument 'out'"),
        (z.calculate_from_json, ("a",), {"json_data": "b"},
         "calculate_from_json() got multiple values for argument 'json_data'"),
        (z.calculate_to_file, (None,), {"json_data": None},
         "calculate_to_file() got multiple values for argument 'json_data'"),
        # Too many positional arguments come first of all.
        (z.calculate_from_json, ("a", "b"), {"x": 1},
         "calculate_from_json() takes 1 positional arguments but 2 were given"),
        (z.render_reports_from_json, ("a", "b", "c"), {},
         "render_reports_from_json() takes 1 positional arguments but 3 were given"),
        (z.calculate_to_file, ("a", "b", "c"), {},
         "calculate_to_file() takes 2 positional arguments but 3 were given"),
    ],
)
def test_argument_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        function(*args, **kwargs)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "call",
    [
        lambda: z.calculate_from_json(""),
        lambda: z.calculate_from_json(json_data=""),
        lambda: z.calculate_from_json(Text("")),
        lambda: z.render_reports_from_json(json_data=Text("")),
    ],
)
def test_str_by_position_keyword_or_subclass_reaches_the_engine(call):
    assert runtime_message(call) == EMPTY_TEXT_REPORT


def test_arguments_are_read_in_place_and_given_back(tmp_path):
    # The engine reads the str it is handed (ASCII, or the interpreter's UTF-8
    # of a wider one) while the lock is released, holding a reference for the
    # call: the text arrives whole, and every reference is given back, also
    # when the call fails.
    for project in ("plain", "Hall \u00e9", "\U0001f3d7 tower"):
        document = small_document()
        document["settings"]["general_info"]["project_name"] = project
        text = json.dumps(document, ensure_ascii=False)
        output = str(tmp_path / "out.json")
        broken = text[:-1]
        before = (sys.getrefcount(text), sys.getrefcount(output), sys.getrefcount(broken))
        solved = json.loads(z.calculate_from_json(json_data=text))
        assert solved["settings"]["general_info"]["project_name"] == project
        z.calculate_to_file(text, output_path=output)
        assert json.loads(open(output, encoding="utf-8").read()) == solved
        with pytest.raises(RuntimeError):
            z.calculate_from_json(broken)
        assert (sys.getrefcount(text), sys.getrefcount(output), sys.getrefcount(broken)) == before


@pytest.mark.parametrize("call, args, param", [
    (z.calculate_from_json, ("\ud800",), "json_data"),
    (z.calculate_from_json, ('{"a": "x\udfff"}',), "json_data"),
    (z.calculate_to_file, ("{}", "out\udcff.json"), "output_path"),
    (z.calculate_from_file, ("caf\u00e9\ud83d.json",), "path"),
    (z.load_zelk_from_file, ("\udc80",), "path"),
    (z.render_reports_from_json, ("\ud800\udc00",), "json_data"),
], ids=["json_data", "inside_text", "output_path", "path_after_accent", "load_path", "pair_of_halves"])
def test_a_str_with_a_lone_surrogate_raises_the_interpreters_encoding_error(call, args, param):
    # A str holds what Python's UTF-16 decoders and surrogateescape leave; no
    # UTF-8 text can. The error is the interpreter's own, as encoding the
    # argument raises it, its reason followed by the argument's name.
    with pytest.raises(UnicodeEncodeError) as own:
        args[-1 if param == "output_path" else 0].encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        call(*args)
    error, expected = info.value, own.value
    assert (error.encoding, error.object, error.start, error.end) == (
        expected.encoding, expected.object, expected.start, expected.end)
    assert error.reason == (f"{expected.reason} (argument '{param}' holds a lone surrogate: half of a UTF-16 pair "
                            "without its other half, which is no character and has no UTF-8 form)")
    assert str(error).startswith(str(expected))


def test_the_type_of_every_argument_is_checked_before_any_text_is_taken():
    with pytest.raises(TypeError):
        z.calculate_to_file("\ud800", None)


# --- engine failures -----------------------------------------------------------------


def test_malformed_json_gives_the_parse_report(tmp_path):
    text = '{"settings":{"general_info":5}}'
    report = runtime_message(z.calculate_from_json, text)
    lines = report.split("\n")
    assert lines[0].startswith("JSON deserialization error: ")
    assert lines[0].endswith(" at line 1 column 29")
    assert lines[1] == "  Location: line 1, column 29"
    assert "  > 1 | " + text + "\n      | " + " " * 28 + "^\n" in report
    assert "  JSON snippet:\n    ..." + text + "\n" + " " * 35 + "^\n" in report
    assert report.endswith(TROUBLESHOOTING)
    # Every entry that parses for a solve or a render reports alike.
    assert runtime_message(z.render_reports_from_json, text) == report
    assert runtime_message(z.calculate_to_file, text, str(tmp_path / "out.json")) == report
    source = tmp_path / "in.json"
    source.write_text(text, encoding="utf-8")
    assert runtime_message(z.calculate_from_file, str(source)) == report


def test_a_lone_surrogate_escape_is_refused_naming_it_and_a_pair_reads_as_its_character(tmp_path):
    # Python's json.dumps writes a str's lone surrogate as the escape \ud800,
    # which its json.loads reads back into a lone surrogate. No UTF-8 text
    # holds one: the reader refuses it, quoting it, at its last digit.
    document = small_document()
    document["settings"]["general_info"]["project_name"] = "a\ud800b"
    text = json.dumps(document)
    column = text.index("\\ud800") + 6
    first = runtime_message(z.calculate_from_json, text).split("\n")[0]
    assert first == ("JSON deserialization error: lone surrogate \\ud800 in hex escape: half of a UTF-16 pair without "
                     f"its other half, which is no character at line 1 column {column}")
    source = tmp_path / "in.json"
    source.write_text(text)
    assert runtime_message(z.load_zelk_from_file, str(source)) == first.removeprefix("JSON deserialization error: ")
    # A whole pair is the character it encodes.
    document["settings"]["general_info"]["project_name"] = "tower \U0001f3d7"
    solved = json.loads(z.calculate_from_json(json.dumps(document)))
    assert solved["settings"]["general_info"]["project_name"] == "tower \U0001f3d7"


@pytest.mark.parametrize("path", ["does/not/exist.json", "./missing dir/modèle.json"])
def test_missing_file_is_named_as_passed(path):
    assert runtime_message(z.calculate_from_file, path) == (
        f"Failed to read JSON file '{path}': No such file or directory"
    )


def test_nul_characters_survive_in_messages(tmp_path):
    # A NUL in the text or in a path must neither cut the message short nor
    # let the path name a different file.
    report = runtime_message(z.calculate_from_json, "[1,\x00 2]")
    assert "  > 1 | [1,\x00 2]\n" in report
    assert report.endswith(TROUBLESHOOTING)
    real = tmp_path / "doc.json"
    real.write_text("{}", encoding="utf-8")
    path = str(real) + "\x00.ignored"
    assert runtime_message(z.calculate_from_file, path) == (
        f"Failed to read JSON file '{path}': the path contains a NUL character"
    )
    assert runtime_message(z.load_zelk_from_file, path) == "the path contains a NUL character"


def test_file_that_is_not_utf8(tmp_path):
    source = tmp_path / "latin1.json"
    source.write_bytes('{"settings": "Kräfte"}'.encode("latin-1"))
    message = runtime_message(z.calculate_from_file, str(source))
    assert message.startswith(f"Failed to read JSON file '{source}': ")
    assert "UTF-8" in message


def test_failed_solve_leaves_output_untouched(tmp_path):
    existing = tmp_path / "result.json"
    original = b'{"previous": "result"}\r\n\x00binary tail'
    existing.write_bytes(original)
    runtime_message(z.calculate_to_file, "{not json", str(existing))
    assert existing.read_bytes() == original
    absent = tmp_path / "absent.json"
    runtime_message(z.calculate_to_file, "", str(absent))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["result.json"]


def test_output_in_missing_directory(tmp_path):
    output = str(tmp_path / "no such dir" / "out.json")
    message = runtime_message(z.calculate_to_file, json.dumps(small_document()), output)
    assert message == f"Failed to create result file '{output}': No such file or directory; no file was created"


def test_refused_model_is_refused_everywhere(tmp_path):
    # A model with a validation finding fails on every path and writes nothing.
    document = small_document()
    document["model"]["nodes"] = [{"id": 4, "X": 0, "Y": 0, "Z": 0}, {"id": 4, "X": 1, "Y": 0, "Z": 0}]
    text = json.dumps(document)
    source = tmp_path / "doc.json"
    source.write_text(text, encoding="utf-8")
    output = tmp_path / "out.json"
    expected = "Model validation failed with 1 error(s):\n - duplicate node id 4"
    for message in (
        runtime_message(z.calculate_from_json, text),
        runtime_message(z.calculate_from_file, str(source)),
        runtime_message(z.calculate_to_file, text, str(output)),
    ):
        assert message == expected
    assert not output.exists()


def test_empty_model_returns_the_document_without_results():
    solved = run(small_document())
    assert solved["results"] is None
    assert solved["model"]["nodes"] == []


def test_render_reports(tmp_path):
    document = small_document()
    source = tmp_path / "doc.json"
    source.write_text(json.dumps(document), encoding="utf-8")
    # The document is valid: a refusal by the reader fails here.
    zelk_calculations.load_zelk_from_file(str(source))
    assert runtime_message(z.render_reports_from_json, json.dumps(document)) == (
        "Cannot render reports: model has no `results` (solve it first)."
    )
    document["results"] = None
    assert runtime_message(z.render_reports_from_json, json.dumps(document)) == (
        "Cannot render reports: model has no `results` (solve it first)."
    )
    # Results without unity-check results: nothing to render or to add; the text comes back as it came.
    document["results"] = {"loadcases": {}, "loadcombinations": {}}
    text = json.dumps(document, indent=2)
    assert z.render_reports_from_json(text) == text


# --- load_zelk_from_file ----------------------------------------------------------------


def test_load_zelk_from_file_round_trip(tmp_path):
    document = small_document()
    source = tmp_path / "doc.json"
    source.write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    text = zelk_calculations.load_zelk_from_file(str(source))
    data = json.loads(text)
    assert list(data) == ["schema_version", "settings", "model", "analysis", "results"]
    assert data["schema_version"] == 3
    assert data["results"] is None
    assert data["settings"]["general_info"] == document["settings"]["general_info"]
    assert "\n" not in text and ": " not in text
    # The written form reads back to the same bytes.
    again = tmp_path / "again.json"
    again.write_text(text, encoding="utf-8")
    assert z.load_zelk_from_file(str(again)) == text


@pytest.mark.parametrize(
    "content, message",
    [
        ("", "EOF while parsing a value at line 1 column 0"),
        ("{}\n", "missing field `settings` at line 1 column 2"),
        ("null", "invalid type: null, expected struct ZELK at line 1 column 4"),
    ],
)
def test_load_zelk_from_file_gives_reader_text_alone(tmp_path, content, message):
    source = tmp_path / "doc.json"
    source.write_text(content, encoding="utf-8")
    assert runtime_message(z.load_zelk_from_file, str(source)) == message


def test_load_zelk_from_missing_file():
    assert runtime_message(z.load_zelk_from_file, "no/such/file.json") == "No such file or directory"


# --- the interpreter lock -----------------------------------------------------------------

LOCK_PROBE = textwrap.dedent(
    """
    import os, sys, threading
    import zelk_calculations as z

    folder = sys.argv[1]
    pipes = [os.path.join(folder, "a.pipe"), os.path.join(folder, "b.pipe")]
    for pipe in pipes:
        os.mkfifo(pipe)
    outcome = {}

    def call(name, function, path):
        try:
            function(path)
            outcome[name] = "returned"
        except RuntimeError as error:
            outcome[name] = error.args[0]

    workers = [
        threading.Thread(target=call, args=("solve", z.calculate_from_file, pipes[0])),
        threading.Thread(target=call, args=("load", z.load_zelk_from_file, pipes[1])),
    ]
    for worker in workers:
        worker.start()
    # Each worker waits inside the engine until its pipe has a writer and
    # the writer is done. This thread can feed the pipes only while the
    # engine runs without the interpreter lock; otherwise the process hangs.
    for pipe in pipes:
        with open(pipe, "w") as writer:
            writer.write("{}")
    for worker in workers:
        worker.join()
    print(outcome["solve"].split(chr(10))[0])
    print(outcome["load"])
    """
)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs named pipes")
def test_engine_runs_without_the_interpreter_lock(tmp_path):
    try:
        done = subprocess.run(
            [sys.executable, "-c", LOCK_PROBE, str(tmp_path)],
            capture_output=True,
            text=True,
            timeout=120,
        )
    except subprocess.TimeoutExpired:
        pytest.fail("a call kept the interpreter lock while the engine waited")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "JSON deserialization error: missing field `settings` at line 1 column 2",
        "missing field `settings` at line 1 column 2",
    ]
