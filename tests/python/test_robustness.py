"""The module under unusual paths, inputs, loads and limits: what a result file is
written to (under a file-size limit too) and what a refused write says it left,
input files that never end, calculations under an address-space or a data limit
(never ending the process; a mesh beyond it refused), documents the engine wrote with
non-finite numbers, malformed documents (coordinates and loads at the edge of
the floating-point range, plates, options, expressions of a megabyte) refused
naming their record, and many threads at once."""

import json
import os
import re
import resource
import stat
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import zelk_calculations as zc
from zelk_test_support import steel_frame

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
ANALYSIS = FIXTURES / "analysis"


def fixture_text(name):
    return (ANALYSIS / f"{name}.json").read_text()


def runtime_message(call, *args):
    with pytest.raises(RuntimeError) as info:
        call(*args)
    return info.value.args[0]


# --- the result file ------------------------------------------------------------------------


def test_result_file_through_links_keeps_links_owner_and_rights(tmp_path):
    text = fixture_text("cantilever")
    solved = zc.calculate_from_json(text).encode()
    (tmp_path / "sub").mkdir()

    # A dangling link: the file is made where it points, the link stays.
    (tmp_path / "dangling").symlink_to("sub/new.json")
    zc.calculate_to_file(text, str(tmp_path / "dangling"))
    assert (tmp_path / "dangling").is_symlink()
    assert (tmp_path / "sub" / "new.json").read_bytes() == solved

    # A hard-linked file with its own rights: both names see the result.
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    first.write_text("old")
    os.chmod(first, 0o640)
    os.link(first, second)
    zc.calculate_to_file(text, str(first))
    assert second.read_bytes() == solved
    assert os.stat(first).st_nlink == 2
    assert stat.S_IMODE(os.stat(first).st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.json", "b.json", "dangling", "sub"]


def test_result_file_to_a_fifo(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    text = fixture_text("cantilever")
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    zc.calculate_to_file(text, str(fifo))
    reader.join(timeout=60)
    assert received == [zc.calculate_from_json(text).encode()]
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)


# A child process with a file-size limit below the size of the result, and
# SIGXFSZ (which a write past the limit sends) ignored, as Python has it, or
# at its default action (ending the process), as other hosts have it.
SIZE_LIMITED_CALL = textwrap.dedent("""
    import resource, signal, sys
    import zelk_calculations as zc
    text, path, limit, action = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN if action == "ignored" else signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    try:
        zc.calculate_to_file(text, path)
        print("<no error>", end="")
    except RuntimeError as error:
        print(error.args[0], end="")
    print("|" + signal.Handlers(signal.getsignal(signal.SIGXFSZ)).name, end="")
""")


# Before, with SIGXFSZ at its default action, the signal ended the process
# and left the temporary file beside the old one.
@pytest.mark.parametrize("hard_link, action", [(True, "ignored"), (True, "default"), (False, "ignored"),
                                               (False, "default")])
def test_result_file_under_a_size_limit_keeps_its_old_content(tmp_path, hard_link, action):
    text = fixture_text("cantilever")
    limit = 4096
    assert len(zc.calculate_from_json(text).encode()) > limit
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    old = "old content\n" * 100
    first.write_text(old)
    if hard_link:
        os.link(first, second)
    child = subprocess.run([sys.executable, "-c", SIZE_LIMITED_CALL, text, str(first), str(limit), action],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    failed = "Failed to reserve room for result file" if hard_link else "Failed to serialize results to"
    # The host's own action is back once the call returns.
    handler = "SIG_IGN" if action == "ignored" else "SIG_DFL"
    assert child.stdout == f"{failed} '{first}': File too large; the file is unchanged|{handler}"
    assert first.read_text() == old
    if hard_link:
        assert second.read_text() == old
        assert os.stat(first).st_nlink == 2
    assert sorted(p.name for p in tmp_path.iterdir()) == (["a.json", "b.json"] if hard_link else ["a.json"])


# Calls calculate_to_file on each path given and prints what each raised,
# as JSON lines. As root the child first gives up overriding file access
# rights (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a read-only file
# refuses it as it refuses any user.
REFUSED_WRITES = textwrap.dedent("""
    import ctypes, json, os, sys
    import zelk_calculations as zc
    if os.geteuid() == 0:
        class Header(ctypes.Structure):
            _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]
        class Data(ctypes.Structure):
            _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                        ("inheritable", ctypes.c_uint32)]
        libc = ctypes.CDLL(None, use_errno=True)
        header, data = Header(0x20080522, 0), (Data * 2)()
        assert libc.capget(ctypes.byref(header), data) == 0
        for d in data:
            d.effective &= ~0b110
            d.permitted &= ~0b110
        assert libc.capset(ctypes.byref(header), data) == 0
    text = sys.stdin.read()
    for path in sys.argv[1:]:
        try:
            zc.calculate_to_file(text, path)
            print(json.dumps("<no error>"))
        except RuntimeError as error:
            print(json.dumps(error.args[0]))
""")


def test_a_refused_write_says_what_it_left(tmp_path):
    """Every refusal ends saying whether a file was there and is unchanged, or none was made."""
    (tmp_path / "read-only.json").write_text("old")
    os.chmod(tmp_path / "read-only.json", 0o444)
    (tmp_path / "to-read-only.json").symlink_to("read-only.json")
    (tmp_path / "file.json").write_text("old")
    (tmp_path / "folder").mkdir()
    cases = [
        ("read-only.json", "Permission denied; the file is unchanged"),
        ("to-read-only.json", "Permission denied; the file is unchanged"),
        ("file.json/", "Not a directory; the file is unchanged"),
        ("folder", "Is a directory; the file is unchanged"),
        ("new.json/", "Is a directory; no file was created"),
        ("missing/out.json", "No such file or directory; no file was created"),
    ]
    paths = [str(tmp_path / name) + ("/" if name.endswith("/") else "") for name, _ in cases]
    child = subprocess.run([sys.executable, "-c", REFUSED_WRITES, *paths], input=fixture_text("cantilever"),
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    messages = [json.loads(line) for line in child.stdout.splitlines()]
    assert messages == [f"Failed to create result file '{path}': {reason}" for path, (_, reason) in zip(paths, cases)]
    assert (tmp_path / "read-only.json").read_text() == "old"
    assert (tmp_path / "file.json").read_text() == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file.json", "folder", "read-only.json", "to-read-only.json"]


# A calculation under a memory limit a few megabytes above what the process
# holds: an address-space limit (RLIMIT_AS, over what it has mapped) or a
# data limit (RLIMIT_DATA, over its private writable memory: what a service
# manager's LimitDATA= or `ulimit -d` sets), made before the first
# calculation ("cold": the pool's threads start under it) or after one
# ("warm": a fresh engine thread and the pool's threads meet it). Arguments:
# the limit, the case and the megabytes of room; the document comes on
# stdin.
UNDER_A_LIMIT = textwrap.dedent("""
    import json, resource, sys
    import zelk_calculations as zc
    limit, case, room = sys.argv[1], sys.argv[2], int(sys.argv[3]) << 20
    text = sys.stdin.read()
    if case == "warm":
        zc.calculate_from_json(text)
    if limit == "address space":
        resource_kind = resource.RLIMIT_AS
        with open("/proc/self/statm") as statm:
            held = int(statm.read().split()[0]) * resource.getpagesize()
    else:
        resource_kind = resource.RLIMIT_DATA
        with open("/proc/self/status") as status:
            held = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmData:"))
    before = resource.getrlimit(resource_kind)
    resource.setrlimit(resource_kind, (held + room, before[1]))
    try:
        solved = zc.calculate_from_json(text)
        # Read with the limit lifted: the engine's result, not this
        # process's own parse, is under test.
        resource.setrlimit(resource_kind, before)
        json.loads(solved)
        print("solved")
    except RuntimeError as error:
        print(error.args[0])
""")


def beam_with_combinations(pieces=80, cases=4, combos=40):
    """A continuous beam with load cases and combinations, so that the pool, the factorisation's BLAS and the
    combination solves all run."""
    m = steel_frame("limit")
    m.support(1)
    nodes = m.chain((0, 0, 0), (0.5 * pieces, 0, 0), pieces, start_support=1, end_support=1)
    for k in range(4, pieces, 4):
        m.nodes[nodes[k] - 1]["nodal_support"] = 1
    for c in range(cases):
        m.force(c + 1, nodes[1 + 7 * c], 1000.0 * (c + 1), (0, -1, 0))
    for k in range(combos):
        m.combination(k + 1, f"C{k + 1}", [(c + 1, 1.0 + 0.01 * k + c) for c in range(cases)])
    return m


# Before, oneTBB ended the process when it could not start a pool thread
# (std::terminate; under a data limit 20-30 MB above what the process held,
# at every run) or raised that as a panic ("Internal solver panic:
# pthread_create has failed"), glibc when a thread's first use of a
# library's thread-local storage found no memory (exit code 127), OpenBLAS
# when it could not map its buffer (exit code 1), and a half-made pool
# crashed.
@pytest.mark.parametrize("limit, case, room", [
    ("address space", "cold", 2), ("address space", "cold", 8), ("address space", "cold", 32),
    ("address space", "warm", 1), ("address space", "warm", 4), ("address space", "warm", 128),
    ("data", "cold", 5), ("data", "cold", 15), ("data", "cold", 25), ("data", "cold", 30), ("data", "cold", 96),
    ("data", "warm", 1), ("data", "warm", 16),
])
def test_a_calculation_under_a_memory_limit_never_ends_the_process(limit, case, room):
    child = subprocess.run([sys.executable, "-c", UNDER_A_LIMIT, limit, case, str(room)],
                           input=json.dumps(beam_with_combinations().document()), capture_output=True, text=True,
                           timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout in ("solved\n", "Out of memory: the system could not provide the memory this calculation "
                                         "needs\n"), child.stdout[-2000:]


# A slab meshed finer than what the memory the process may use holds: the
# example's slab at a target size of 0.025 m (some 88,000 elements), under
# an address-space limit 600 MB above what the process has mapped.
FINE_SLAB_UNDER_A_LIMIT = textwrap.dedent("""
    import json, resource, sys
    import zelk_calculations as zc
    doc = json.loads(sys.stdin.read())
    doc["model"]["plate_surfaces"][0]["mesh"]["target_size"] = 0.025
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (600 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
    try:
        zc.calculate_from_json(json.dumps(doc))
        print("solved")
    except RuntimeError as error:
        print(error.args[0])
""")


def test_a_mesh_beyond_the_memory_the_process_may_use_is_refused_naming_both():
    example = Path(__file__).resolve().parents[2] / "examples" / "plate_opening.json"
    child = subprocess.run([sys.executable, "-c", FINE_SLAB_UNDER_A_LIMIT], input=example.read_text(),
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    found = re.fullmatch(r"The plates are meshed into (\d+) elements, which with their analysis need about (\d+) MB, "
                         r"more than the (\d+) MB of memory this process may use; give the plate surfaces a larger "
                         r"mesh target size \(or fewer divisions\)\.\n", child.stdout)
    assert found, child.stdout
    elements, need, have = (int(g) for g in found.groups())
    assert elements > 50_000
    assert need == round(elements * 12 * 1024 / 2**20)
    assert have < 600 < need


# Solves each document given on stdin (one JSON per line) and prints, per
# document, the unity checks' first utilisation and message, or the error.
SOLVE_EACH = textwrap.dedent("""
    import json, sys
    import zelk_calculations as zc
    for line in sys.stdin:
        try:
            checks = json.loads(zc.calculate_from_json(line))["results"].get("unity_check_results") or []
            first = checks[0]["per_entity"][0] if checks else {}
            print(json.dumps([first.get("utilization"), first.get("message")]))
        except RuntimeError as error:
            print(json.dumps([None, error.args[0]]))
""")


def nested_demand(open_text, close_text, levels=120):
    """The examples' bending check with its demand M nested `levels` deep (within the limit of nesting and of
    the expression's length)."""
    doc = json.loads((Path(__file__).resolve().parents[2] / "examples" / "unity_checks.json").read_text())
    doc["analysis"]["unity_checks"] = doc["analysis"]["unity_checks"][:1]
    doc["analysis"]["unity_checks"][0]["spec"]["Generic"]["demand"] = open_text * levels + "M" + close_text * levels
    return doc


# The interpreter runs from a stack limit of about 80 KiB, and the call's
# own thread took its stack from it: under 128 KiB an expression nested
# within the limits (abs(abs(…M…)), max(1,…)) ended the process with
# SIGSEGV in the parser, and under 96 KiB so did the modal, second-order and
# seismic examples. The call's thread has 8 MiB whatever the limit.
def test_a_small_stack_limit_of_the_process_solves_as_any_other():
    examples = Path(__file__).resolve().parents[2] / "examples"
    docs = [nested_demand("abs(", ")"), nested_demand("max(M,", ")"), nested_demand("(", ")"),
            nested_demand("", "")]
    docs += [json.loads((examples / f"{name}.json").read_text()) for name in ("modal_buckling", "second_order",
                                                                              "seismic")]
    stdin = "".join(json.dumps(d) + "\n" for d in docs)
    limited = subprocess.run(
        [sys.executable, "-c", SOLVE_EACH], input=stdin, capture_output=True, text=True, timeout=300,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK,
                                              (96 << 10, resource.getrlimit(resource.RLIMIT_STACK)[1])))
    assert limited.returncode == 0, limited.stderr[-2000:]
    outcomes = [json.loads(line) for line in limited.stdout.splitlines()]
    plain = outcomes[3]
    assert plain[0] is not None and plain[0] > 0, plain
    # Nested in abs, in max(M, ·) or in parentheses, the peak moment gives the same utilisation.
    assert outcomes[:3] == [plain] * 3
    assert all(message is None or "error" not in message for _, message in outcomes[4:]), outcomes[4:]


def test_rendered_reports_stay_within_their_budget_together():
    """A report template of 100 kB on 800 members would render 80 MB of reports (and the page would show them
    again): the reports of a call hold at most 64 MiB, the members past it noted instead."""
    m = beam_with_combinations(pieces=800, cases=1, combos=1)
    m.combos[0]["limit_state"] = "ULS"
    m.options.update(render_unity_reports=True, include_report_html=True, result_filter=["reactions"])
    template = "<p>" + "x" * 99_970 + " u = {{= Utilization}}</p>"
    m.analysis["unity_checks"] = [{
        "id": "M", "name": "Bending", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
        "spec": {"Generic": {"variables": [{"name": "M", "source": {"Quantity": {"MemberForce": {"component": "My"}}}}],
                             "demand": "M", "capacity": "1e9"}},
        "report_template": template}]
    text = zc.calculate_from_json(json.dumps(m.document()))
    check = json.loads(text)["results"]["unity_check_results"][0]
    rendered = [e["rendered_report"] for e in check["per_entity"] if "rendered_report" in e]
    budget = 64 << 20
    assert len(rendered) == budget // len(rendered[0].encode())
    assert all(r.startswith("<p>xxx") and len(r) == len(rendered[0]) for r in rendered)
    note = f"report not rendered: the reports rendered in this calculation reached their limit of {budget} bytes"
    assert [e.get("message") for e in check["per_entity"][len(rendered):]] == [note] * (800 - len(rendered))
    assert len(text) < 2 * budget + (8 << 20)


@pytest.mark.skipif(not os.path.exists("/dev/null"), reason="needs /dev/null")
def test_result_file_to_the_null_device():
    if os.geteuid() == 0:
        # Root could replace /dev/null if the engine were wrong; the C++
        # tests check devices on a private node instead.
        pytest.skip("the system's own device is checked only as an ordinary user")
    zc.calculate_to_file(fixture_text("cantilever"), "/dev/null")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


# --- input files ---------------------------------------------------------------------------------


def test_input_file_beyond_the_size_limit_is_refused_naming_it(tmp_path):
    big = tmp_path / "big.json"
    with open(big, "wb") as f:
        f.truncate((4 << 30) + 1)  # sparse: costs neither disk nor memory
    assert runtime_message(zc.calculate_from_file, str(big)) == (
        f"Failed to read JSON file '{big}': the file holds more than 4294967296 bytes, the limit for an input document"
    )


@pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="needs /dev/zero")
def test_an_endless_source_that_starts_no_document_is_refused_at_its_first_byte():
    """/dev/zero never ends; its first byte starts no document, so it is read no further than its first chunk."""
    first = runtime_message(zc.calculate_from_file, "/dev/zero").split("\n")[0]
    assert first == "JSON deserialization error: expected value at line 1 column 1"
    assert runtime_message(zc.load_zelk_from_file, "/dev/zero") == "expected value at line 1 column 1"


# --- the engine's own output ----------------------------------------------------------------------


def with_non_finite_results(tmp_path):
    """A solved document in which some numbers were not finite: written by the engine as null."""
    doc = json.loads(zc.calculate_from_json(fixture_text("simply_supported")))
    rs = next(iter(doc["results"]["loadcases"].values()))
    node = next(iter(rs["displacement_nodes"].values()))
    node["dx"] = None
    member = next(iter(rs["member_results"].values()))
    member["section_forces"][0]["forces"]["my"] = None
    member["section_forces"][0]["x_frac"] = None
    reaction = next(iter(rs["reaction_nodes"].values()))
    reaction["nodal_forces"]["fz"] = None
    path = tmp_path / "solved.json"
    path.write_text(json.dumps(doc))
    return doc, path


def test_documents_with_non_finite_results_read_again(tmp_path):
    doc, path = with_non_finite_results(tmp_path)
    back = json.loads(zc.load_zelk_from_file(str(path)))
    assert back["results"]["loadcases"] == doc["results"]["loadcases"]
    rendered = json.loads(zc.render_reports_from_json(path.read_text()))
    assert rendered["results"]["loadcases"] == doc["results"]["loadcases"]


# --- malformed documents: every refusal names its record ------------------------------------------


def strip(doc, node_ids, **element):
    """A plate strip along the cantilever, 0.5 wide, one element over nodes 1, 2 and two new ones."""
    doc["model"]["nodes"] += [{"id": 3, "X": 3, "Y": 0, "Z": 0.5}, {"id": 4, "X": 0, "Y": 0, "Z": 0.5}]
    doc["model"]["plate_elements"] = [{"id": 5, "node_ids": node_ids, "material": 1, "thickness": 0.02, **element}]


def nodal_load(doc, magnitude):
    doc["analysis"]["load_cases"][0]["nodal_loads"][0]["magnitude"] = magnitude


def test_a_load_within_the_range_is_solved_as_any_other():
    """1e305 N at the tip of the 3 m cantilever: its moments stay in range, and the tip moves F L^3 / (3 E I),
    which, far beyond the model's extent, flags the set as any first-order set displaced that far."""
    doc = json.loads(fixture_text("cantilever"))
    nodal_load(doc, 1e305)
    tip = json.loads(zc.calculate_from_json(json.dumps(doc)))["results"]["loadcases"]["Tip force Y"]
    (error,) = tip["errors_and_warnings"]["errors"]
    assert error["code"] == "singular_model" and "against a model extent of 3.000e0 m" in error["message"]
    assert tip["displacement_nodes"]["2"]["dy"] == pytest.approx(-1e305 * 3.0**3 / (3 * 2.1e11 * 2e-5), rel=1e-9)


def long_check(doc, **spec):
    doc["analysis"]["unity_checks"] = [{"id": "long", "name": "Long", "applies_to": {"type": "AllMembers"},
                                        "spec": {"Generic": {"variables": [], "demand": "1", "capacity": "2",
                                                             **spec}}}]


@pytest.mark.parametrize(
    "change, finding",
    [
        # Geometry at the edge of the floating-point range.
        (lambda d: d["model"]["nodes"][1].update(X=1e155),
         "member 1 has a length too large to compute: nodes 1 and 2 lie too far apart"),
        (lambda d: d["model"]["members"][0].update(end_offset={"X": 1e308, "Y": 0, "Z": 0}),
         "member 1 has an end offset too large to compute at its end node 2"),
        (lambda d: strip(d, [1, 2, 4, 3]),
         "plate element 5 crosses itself (a bow-tie): its nodes must follow its boundary around"),
        (lambda d: strip(d, [1, 2, 3, 4], thickness=0),
         "plate element 5 has thickness = 0: must be a finite value greater than zero"),
        (lambda d: strip(d, [1, 2, 3, 4], thickness=-0.2),
         "plate element 5 has thickness = -0.2: must be a finite value greater than zero"),
        (lambda d: (strip(d, [1, 2, 3]), d["model"]["plate_elements"].append(
            {"id": 5, "node_ids": [1, 3, 4], "material": 1, "thickness": 0.02})),
         "duplicate plate element id 5"),
        (lambda d: strip(d, [1, 2, 2]), "plate element 5 lists node 2 more than once"),
        # Before, each was taken and its stiffness called singular.
        (lambda d: strip(d, [1, 2, 3, 4], offset=1e308),
         "plate element 5 has an offset too large to compute: from 10000 times its thickness of 0.02 on, its "
         "bending stiffness is lost beside that of its offset membrane"),
        # From 1e4 thicknesses, where the solve stops being sound (the example
        # slab drifts from there and is called singular from 5e4), not from 1e7
        # as before; either side of the plate.
        (lambda d: strip(d, [1, 2, 3, 4], offset=-200.0),
         "plate element 5 has an offset too large to compute: from 10000 times its thickness of 0.02 on, its "
         "bending stiffness is lost beside that of its offset membrane"),
        (lambda d: d["model"]["sections"][0].update(i_w=-2e-7),
         "section 1 has i_w = -0.0000002: must be a finite value of zero or more"),
        # A negative value far below any other: printed short, not as 302
        # characters of zeros.
        (lambda d: d["model"]["sections"][0].update(i_w=-1e-300),
         "section 1 has i_w = -1e-300: must be a finite value of zero or more"),
        (lambda d: long_check(d, capacity="1+" * 500_000 + "1"),
         'unity check "long": the capacity expression is 1000001 bytes long, above the limit of 10000 bytes'),
        (lambda d: long_check(d, demand="abs(" * 1_000_000 + "1" + ")" * 1_000_000),
         'unity check "long": the demand expression is 5000001 bytes long, above the limit of 10000 bytes'),
        # Loads whose moments over the cantilever's 3 m leave the range of
        # floating-point numbers: alone, in other units (the lever is a metre
        # at least), as a line load, as a product.
        (lambda d: nodal_load(d, 1e308),
         "load case 1 has loads too large to compute: with the 3.000e0 m that the model reaches from the origin "
         "they make moments beyond the range of floating-point numbers (about 1.8e308 N\u00b7m); the largest is "
         "nodal load 1 of 1e308 N"),
        (lambda d: (nodal_load(d, 1e306), d["settings"]["unit_settings"].update(forceUnit="kN",
                                                                               lengthUnit="mm")),
         "load case 1 has loads too large to compute: with the 1.000e3 mm that the model reaches from the origin "
         "they make moments beyond the range of floating-point numbers (about 1.8e308 N\u00b7m); the largest is "
         "nodal load 1 of 1e306 kN"),
        (lambda d: d["analysis"]["load_cases"][5]["distributed_loads"][0].update(magnitude=-3e307,
                                                                                 end_magnitude=-3e307),
         "load case 6 has loads too large to compute: with the 3.000e0 m that the model reaches from the origin "
         "they make moments beyond the range of floating-point numbers (about 1.8e308 N\u00b7m); the largest is "
         "distributed load 1 of 3e307 N/m"),
        (lambda d: (nodal_load(d, 1e300), d["analysis"]["load_combinations"].append(
            {"id": 7, "name": "ULS", "check": "ULS", "load_case_factors": [
                {"load_case_id": 2, "factor": 1.5}, {"load_case_id": 1, "factor": -1e7}]})),
         "load combination 7 is too large to compute: its factors times the loads of its cases make moments beyond "
         "the range of floating-point numbers (about 1.8e308 N\u00b7m); the largest share is load case 1 times "
         "-10000000.0"),
    ],
)
def test_malformed_documents_are_refused_naming_their_record(change, finding):
    doc = json.loads(fixture_text("cantilever"))
    change(doc)
    message = runtime_message(zc.calculate_from_json, json.dumps(doc))
    assert message == f"Model validation failed with 1 error(s):\n - {finding}"


# Extreme section, material and spring values of the cantilever (3 m, in N
# and m) under its tip force alone: 10 kN down Y, bending it about its weak
# axis, tip deflection -P L^3 / (3 E i_z). A value whose stiffness or mass
# terms lie beyond the range of floating-point numbers is refused before the
# solve, naming its record and field (before: "Stiffness matrix is
# singular", or a mechanism); every other value, however large or small,
# is taken as given.
TIP_FORCE, SPAN, E_STEEL, G_STEEL, I_WEAK, J_BOX = 1e4, 3.0, 2.1e11, 8.1e10, 2e-5, 1e-5


def tip_force_cantilever(change):
    doc = json.loads(fixture_text("cantilever"))
    doc["analysis"]["load_cases"] = doc["analysis"]["load_cases"][:1]
    change(doc)
    return doc


def section(**fields):
    return lambda d: d["model"]["sections"][0].update(**fields)


def material(**fields):
    return lambda d: d["model"]["materials"][0].update(**fields)


def units(**settings):
    return lambda d: d["settings"]["unit_settings"].update(**settings)


def root_springs(stiffness):
    """Each of the root's six DOFs on a spring instead of held."""
    return lambda d: d["model"]["nodal_supports"][0].update(
        {dof: {"condition_type": "Spring", "stiffness": stiffness} for dof in ("X", "Y", "Z", "RX", "RY", "RZ")})


def hinge_at_end(**releases):
    def change(d):
        d["model"]["member_hinges"] = [{"id": 3, "hinge_type": "spring", **releases}]
        d["model"]["members"][0]["end_hinge"] = 3
    return change


def strip_surface(d, **fields):
    """The strip of `strip` as plate surface 7, meshed."""
    strip(d, [1, 2, 3, 4])
    d["model"].pop("plate_elements")
    d["model"]["plate_surfaces"] = [{"id": 7, "boundary_node_ids": [1, 2, 3, 4], "material": 1, **fields}]


def warping_held(d):
    d["model"]["nodal_supports"][0]["warping_condition"] = {"condition_type": "Fixed"}


def both(*changes):
    return lambda d: [change(d) for change in changes]


@pytest.mark.parametrize("change, e_mod, tolerance", [
    (lambda d: None, E_STEEL, 1e-12),
    # Springs as stiff as a number can be stand for held DOFs.
    (root_springs(1e40), E_STEEL, 1e-12),
    (root_springs(1e308), E_STEEL, 1e-12),
    # Huge values of the other axis, of the axial and the torsion stiffness.
    (section(area=1e100), E_STEEL, 1e-12),
    (section(i_y=1e100), E_STEEL, 1e-12),
    (section(j=1e100), E_STEEL, 1e-12),
    (material(g_mod=1e300), E_STEEL, 1e-12),
    # The penalty that holds the root would be 1e10 times a stiffness of
    # 1.7e299 (before, beyond the range, and the model singular).
    (material(e_mod=1e302), 1e302, 1e-6),
    # A warping constant far beyond any section's, its warping held at the
    # root: the twist is held by the warping, exactly.
    *[(both(section(i_w=i_w), warping_held), E_STEEL, 1e-12) for i_w in (1e20, 1e25, 1e30, 1e35)],
    # What forms no term beyond the range is taken, however large or small:
    # a density no mass is formed from, tiny values of the other axis.
    (both(units(densityUnit="kg/mm3"), material(density=1e300)), E_STEEL, 1e-12),
    (section(i_y=1e-300), E_STEEL, 1e-12),
    (section(a_sy=1e-90), E_STEEL, 1e-12),
])
def test_values_whose_terms_stay_finite_are_solved_as_given(change, e_mod, tolerance):
    solved = json.loads(zc.calculate_from_json(json.dumps(tip_force_cantilever(change))))
    tip = solved["results"]["loadcases"]["Tip force Y"]
    assert tip["errors_and_warnings"]["errors"] == []
    expected = -TIP_FORCE * SPAN**3 / (3 * e_mod * I_WEAK)
    assert tip["displacement_nodes"]["2"]["dy"] == pytest.approx(expected, rel=tolerance)


# Its warping free at the root, a member whose G J L^2 is below 1e-12 of E
# i_w twists as a mechanism in double precision: its St Venant stiffness is
# lost in the rounding of the warping terms. The set says so naming the
# section's i_w, and its bending, which that twist leaves alone, is right
# (before, the regularisation of the twist, 1e-14 of the median diagonal,
# held the bending too: a tip deflection of -3.6e-24 m for -5.129e-3).
@pytest.mark.parametrize("i_w", [1e20, 1e30])
def test_a_twist_lost_beside_a_huge_warping_constant_is_named_and_the_bending_kept(i_w):
    solved = json.loads(zc.calculate_from_json(json.dumps(tip_force_cantilever(section(i_w=i_w)))))
    tip = solved["results"]["loadcases"]["Tip force Y"]
    assert tip["displacement_nodes"]["2"]["dy"] == pytest.approx(-TIP_FORCE * SPAN**3 / (3 * E_STEEL * I_WEAK),
                                                                 rel=1e-12)
    [error] = tip["errors_and_warnings"]["errors"]
    assert error["code"] == "singular_model"
    share = G_STEEL * J_BOX * SPAN**2 / (E_STEEL * i_w)
    assert (f"the regularisation had to hold RX at node 2; section 1 has i_w = {i_w:.3e}".replace("e+", "e") +
            f", which gives member 1 a St Venant torsion stiffness G\u00b7J\u00b7L\u00b2 of {share:.3e} times its "
            "warping stiffness E\u00b7i_w: where nothing holds the warping, a twist that G\u00b7J alone holds is lost in "
            "the rounding of the warping terms.") in error["message"]


BEYOND = ("lies beyond the range of floating-point numbers (about 1.8e308 in newtons, metres and kilograms)")


@pytest.mark.parametrize("change, finding", [
    (section(i_w=1e308), "section 1 has i_w = 1e308: too large to compute: the stiffness it forms in member 1"),
    (section(area=1e308), "section 1 has area = 1e308: too large to compute: the stiffness it forms in member 1"),
    (section(i_z=1e308), "section 1 has i_z = 1e308: too large to compute: the stiffness it forms in member 1"),
    (section(j=1e308), "section 1 has j = 1e308: too large to compute: the stiffness it forms in member 1"),
    # Of a tiny second moment, whose terms stay numbers, and a large torsion
    # constant, the one whose change makes the terms numbers is named, though
    # the other lies farther from 1.
    (section(j=1e299, i_y=1e-300), "section 1 has j = 1e299: too large to compute: the stiffness it forms in member 1"),
    # A shear area so small that the shear flexibility is none.
    (section(a_sy=1e-320), "section 1 has a_sy = 1e-320: too small to compute: the stiffness it forms in member 1"),
    # Finite as given, beyond the range in newtons and metres: the value as
    # the document gives it.
    (both(units(pressureUnit="kPa"), material(e_mod=1e308)),
     "material 1 has e_mod = 1e308: too large to compute: the stiffness it forms in member 1"),
    (both(units(pressureUnit="GPa"), material(g_mod=1e300)),
     "material 1 has g_mod = 1e300: too large to compute: the stiffness it forms in member 1"),
    (both(units(forceUnit="kN"), root_springs(1e306)),
     "nodal support 1 has X.stiffness = 1e306: too large to compute: the stiffness it forms"),
    (both(units(forceUnit="kN"), hinge_at_end(rotational_release_mz=1e306)),
     "member hinge 3 has rotational_release_mz = 1e306: too large to compute: the stiffness it forms"),
    # Masses, where the call forms them: self-weight, the modal analysis.
    (both(units(densityUnit="kg/mm3"), material(density=1e300),
          lambda d: d["analysis"]["options"].update(enable_self_weight=True)),
     "material 1 has density = 1e300: too large to compute: the mass it forms in member 1"),
    (both(units(densityUnit="kg/mm3"), material(density=1e300), lambda d: d["analysis"].update(modal={"num_modes": 2})),
     "material 1 has density = 1e300: too large to compute: the mass it forms in member 1"),
    (both(units(forceUnit="kN"), lambda d: d["model"]["members"][0].update(weight=1e308),
          lambda d: d["analysis"]["options"].update(enable_self_weight=True)),
     "member 1 has weight = 1e308: too large to compute: the mass it forms"),
    (lambda d: strip(d, [1, 2, 3, 4], thickness=1e103),
     "plate element 5 has thickness = 1e103: too large to compute: the stiffness it forms"),
    # A meshed surface, named by its own id.
    (lambda d: strip_surface(d, thickness=1e103),
     "plate surface 7 has thickness = 1e103: too large to compute: the stiffness it forms"),
])
def test_values_whose_terms_leave_the_range_are_refused_naming_their_field(change, finding):
    message = runtime_message(zc.calculate_from_json, json.dumps(tip_force_cantilever(change)))
    assert message == f"{finding} {BEYOND}"


# A shear area of 1e-90 in the plane of the load is no term beyond the range
# either: the tip moves by P L / (G a_sz), the exact answer, which the set
# calls a mechanism, as it does every first-order set displaced beyond the
# model's extent.
def test_a_tiny_shear_area_in_the_plane_of_the_load_is_solved_and_called_a_mechanism():
    solved = json.loads(zc.calculate_from_json(json.dumps(tip_force_cantilever(section(a_sz=1e-90)))))
    tip = solved["results"]["loadcases"]["Tip force Y"]
    assert tip["displacement_nodes"]["2"]["dy"] == pytest.approx(-TIP_FORCE * SPAN / (G_STEEL * 1e-90), rel=1e-12)
    assert [e["code"] for e in tip["errors_and_warnings"]["errors"]] == ["singular_model"]


# The column of examples/second_order.json with an extreme section, its top
# two nodes held or free, under each method: before, SIGSEGV every time it was
# held (and an internal panic with the top free). Each set ends in a clear
# outcome (solved, or carrying its error entry) and the process goes on.
EXTREME_COLUMN = textwrap.dedent(
    """
    import json, sys
    import zelk_calculations
    doc = json.loads(open(sys.argv[1]).read())
    doc["model"]["sections"][0][sys.argv[2]] = float(sys.argv[3])
    for node in doc["model"]["nodes"]:
        if node["id"] in (4, 5) and sys.argv[4] == "held":
            node["nodal_support"] = 1
    if sys.argv[5] != "default":
        doc["analysis"]["options"]["nonlinear_method"] = sys.argv[5]
    solved = json.loads(zelk_calculations.calculate_from_json(json.dumps(doc)))["results"]
    outcomes = []
    for kind in ("loadcases", "loadcombinations"):
        for name, r in solved[kind].items():
            outcomes.append([name, [e["code"] for e in r["errors_and_warnings"]["errors"]],
                             r["solver_diagnostics"]["converged"]])
    print(json.dumps(outcomes))
    """
)


@pytest.mark.parametrize("method", ["default", "COROTATIONAL"])
@pytest.mark.parametrize("ends", ["held", "free"])
@pytest.mark.parametrize("field, value", [("a_sy", "1e-90"), ("i_y", "1e-300")])
def test_an_extreme_section_under_second_order_ends_clearly_and_the_process_goes_on(field, value, ends, method):
    example = Path(__file__).resolve().parents[2] / "examples" / "second_order.json"
    done = subprocess.run([sys.executable, "-c", EXTREME_COLUMN, str(example), field, value, ends, method],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    outcomes = json.loads(done.stdout)
    assert [name for name, _, _ in outcomes] == ["Axial and lateral", "ULS imperfect"]
    # Every set converged without an error, or says why not.
    for name, codes, converged in outcomes:
        assert (converged and not codes) or (not converged and codes), name
    # Free, the imperfect combination carries the column past its critical load. Held at its top two nodes,
    # the column carries nothing (its load stands on the held top): the motion the extreme section leaves free
    # is a mechanism the load leaves alone, which a plain Cholesky once called unstable or not as its
    # rounding fell.
    if ends == "free":
        assert outcomes[1][1] == ["second_order_instability"]
    else:
        assert outcomes[1][1:] == [[], True]


# A design spectrum scaled beyond the range of floating-point numbers: the
# lateral force's base shear, no finite number, names the spectrum; the
# response spectrum's first mode, whose displacement is no finite number, is
# refused as its set's solve would be.
@pytest.mark.parametrize("method", ["Both", "LateralForce"])
@pytest.mark.parametrize("spectrum, field", [
    ({"EurocodeParametric": {"ag": 1e308, "ground_type": "B", "spectrum_type": "Type1", "q": 1.5}},
     "analysis.seismic.spectrum_x.EurocodeParametric.ag is 1e+308 m/s\u00b2"),
    ({"DirectParameters": {"ag": -1e308, "s": 1.2, "tb": 0.15, "tc": 0.5, "td": 2.0, "q": 1.5}},
     "analysis.seismic.spectrum_x.DirectParameters has ag -1e+308 m/s\u00b2 and s 1.2"),
])
def test_a_seismic_response_beyond_the_range_names_the_spectrum(method, spectrum, field):
    doc = json.loads((Path(__file__).resolve().parents[2] / "examples" / "seismic.json").read_text())
    doc["analysis"]["seismic"].update(method=method, spectrum_x=spectrum)
    message = runtime_message(zc.calculate_from_json, json.dumps(doc))
    if method == "Both":
        # The first mode that moves along X (the lowest moves along Z in one of them).
        assert re.fullmatch("Seismic analysis error: non_finite_solution: displacement vector for 'mode [12]' "
                            "contains NaN/Inf \u2014 the system is singular or numerically degenerate", message), message
        return
    assert message.startswith("Seismic analysis error: Seismic lateral X: "), message
    assert f"check the spectrum ({field}) and the masses." in message
    assert "singular" not in message


def test_a_long_expression_stands_once_in_the_solved_document():
    """Each member's trace cuts the expression; the definition keeps it whole."""
    doc = json.loads(fixture_text("two_storey_frame"))
    demand = "+".join(["abs(N)"] * 1400)  # just under the limit
    assert 9000 < len(demand) <= 10000
    doc["analysis"]["unity_checks"] = [{
        "id": "long", "name": "Long", "applies_to": {"type": "AllMembers"},
        "spec": {"Generic": {"variables": [{"name": "N", "source": {"Quantity": {"MemberForce": {"component": "N"}}}}],
                             "demand": demand, "capacity": "1e9"}},
        "report_template": "<p>{{Demand}}</p>" * 2000}]
    doc["analysis"]["options"]["render_unity_reports"] = True
    text = zc.calculate_from_json(json.dumps(doc))
    assert text.count(demand) == 1
    (check,) = json.loads(text)["results"]["unity_check_results"]
    assert len(check["per_entity"]) == len(doc["model"]["members"])
    for entity in check["per_entity"]:
        steps = {step["label"]: step for step in entity["trace"]}
        assert steps["Demand"]["formula"] == demand[:500] + "\u2026"
        assert len(steps["Demand"]["substituted"].encode()) <= 500 + 3
        # The placeholders put in at most 100,000 bytes; the rest stay as written.
        assert len(entity["rendered_report"].encode()) <= 2 * 100_000 + 2000 * len("<p></p>")
        assert "{{Demand}}" in entity["rendered_report"]


# --- many threads at once ------------------------------------------------------------------------


def test_many_threads_give_the_bytes_of_one_call_after_the_other(tmp_path):
    names = ["cantilever", "simply_supported", "two_storey_frame", "braced_frame", "one_way_support"]
    texts = [fixture_text(n) for n in names] + ["{not json", fixture_text("cantilever").replace('"Normal"', '"Nope"')]
    for k, name in enumerate(names):
        (tmp_path / f"{k}.json").write_text(texts[k])

    def outcome(call, *args):
        try:
            return call(*args)
        except RuntimeError as error:
            return "RuntimeError: " + error.args[0]

    def calls(k):
        i = k % len(texts)
        out = tmp_path / f"out{k}.json"
        jobs = [lambda: outcome(zc.calculate_from_json, texts[i])]
        if i < len(names):
            src = str(tmp_path / f"{i}.json")
            jobs += [
                lambda: outcome(zc.calculate_from_file, src),
                lambda: outcome(zc.load_zelk_from_file, src),
                lambda: (outcome(zc.calculate_to_file, texts[i], str(out)), out.read_text())[1],
            ]
        return [job() for job in jobs]

    threads_count = 24
    sequential = [calls(k) for k in range(threads_count)]
    got = [None] * threads_count
    barrier = threading.Barrier(threads_count)

    def work(k):
        barrier.wait()
        got[k] = calls(k)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(threads_count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == sequential
    assert all(isinstance(x, str) for row in got for x in row)
