"""The module under unusual paths, inputs and loads: what a result file is
written to, input files that never end, documents the engine wrote with
non-finite numbers, coordinates at the edge of the floating-point range, and
many threads at once."""

import json
import os
import stat
import threading
from pathlib import Path

import pytest

import zelk_calculations as zc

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


# --- geometry at the edge of the range --------------------------------------------------------------


@pytest.mark.parametrize(
    "change, finding",
    [
        (lambda d: d["model"]["nodes"][1].update(X=1e155),
         "member 1 has a length too large to compute: nodes 1 and 2 lie too far apart"),
        (lambda d: d["model"]["members"][0].update(end_offset={"X": 1e308, "Y": 0, "Z": 0}),
         "member 1 has an end offset too large to compute at its end node 2"),
    ],
)
def test_members_out_of_range_are_refused_by_validation(change, finding):
    doc = json.loads(fixture_text("cantilever"))
    change(doc)
    message = runtime_message(zc.calculate_from_json, json.dumps(doc))
    assert message == f"Model validation failed with 1 error(s):\n - {finding}"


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
