"""Result files written by more than one process, and processes stopped while
they write: a file written in place (it has another hard link) takes one
writer at a time, so it always holds one whole result; a second writer waits
for the first; a termination signal during a write leaves no temporary file
beside the target, and the target is either as it was or whole. Every call
runs in a process of its own, as real writers do.
"""

import fcntl
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# A continuous beam of `members` pieces along X on supports at every fourth
# node, under `cases` load cases of nodal loads: a linear solve that is quick
# beside the writing of its results (each case holds every node and member).
# Arguments: the output path, the members, the cases, and a number that
# makes the loads (and so the result) of one writer differ from another's.
WRITER = textwrap.dedent(
    """
    import resource, sys
    import zelk_calculations as zc

    # No core file of the signals whose action dumps one.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    out, members, cases, tag = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    nodes = [{"id": i + 1, "X": 0.5 * i, "Y": 0.0, "Z": 0.0} for i in range(members + 1)]
    for i in range(0, members + 1, 4):
        nodes[i]["nodal_support"] = 1
    doc = {
        "settings": {"general_info": {"project_name": "writers", "author": "tests", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "kN"}},
        "model": {
            "nodes": nodes,
            "members": [{"id": i + 1, "start_node_id": i + 1, "end_node_id": i + 2, "section": 1,
                         "rotation_angle": 0, "weight": 0, "member_type": "Normal"} for i in range(members)],
            "member_sets": [],
            "materials": [{"id": 1, "name": "S355", "e_mod": 2.1e8, "g_mod": 8.1e7, "density": 7850,
                           "yield_stress": 355000}],
            "sections": [{"id": 1, "name": "HEB 300", "material": 1, "i_y": 2.517e-4, "i_z": 8.563e-5,
                          "j": 1.854e-6, "area": 1.491e-2}],
            "nodal_supports": [{"id": 1, "X": {"condition_type": "Fixed"}, "Y": {"condition_type": "Fixed"},
                                "Z": {"condition_type": "Fixed"}, "RX": {"condition_type": "Fixed"}}],
        },
        "analysis": {
            "options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D", "order": "Linear",
                        "rigid_strategy": "LinearMpc"},
            "load_cases": [{"id": c + 1, "name": "LC %d" % (c + 1), "nodal_loads": [
                {"id": 1, "node": 2 + (7 * c) % members, "magnitude": 1.0 + tag + c, "direction": [0, -1, 0],
                 "load_type": "force"}]} for c in range(cases)],
            "load_combinations": [],
        },
    }
    print("solving", flush=True)
    zc.calculate_to_file(__import__("json").dumps(doc), out)
    print("written", flush=True)
    """
)


def start_writer(out, members, cases, tag):
    return subprocess.Popen([sys.executable, "-c", WRITER, str(out), str(members), str(cases), str(tag)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(child, timeout=300):
    out, err = child.communicate(timeout=timeout)
    return child.returncode, out, err


def load_tag(path):
    """The tag of the writer whose whole result the file holds (json.load fails on a mix)."""
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    return doc["analysis"]["load_cases"][0]["nodal_loads"][0]["magnitude"] - 1.0


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(".zelk-"))


@pytest.mark.parametrize("trial", range(3))
def test_two_writers_of_one_hard_linked_file_leave_one_whole_result(tmp_path, trial):
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    first.write_text("old")
    os.link(first, second)
    # About 24 MB each: the two writes overlap unless one waits for the other.
    writers = [start_writer(first if tag == 1 else second, 200, 60, tag) for tag in (1, 2)]
    for w in writers:
        code, _, err = finish(w)
        assert code == 0, err
    assert os.stat(first).st_nlink == 2
    assert load_tag(first) in (1.0, 2.0)
    assert first.read_bytes() == second.read_bytes()
    assert leftovers(tmp_path) == []
    first.unlink()
    second.unlink()


def test_a_writer_waits_for_the_one_writing_the_file(tmp_path):
    """The test holds the lock a writer in place takes: the writer solves, then waits without touching the
    file, and writes its whole result once the lock is let go."""
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    first.write_text("old")
    os.link(first, second)
    with open(first, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        writer = start_writer(first, 40, 4, 3)
        assert writer.stdout.readline() == "solving\n"
        time.sleep(3.0)  # ample for the small solve: the writer is at the lock
        assert writer.poll() is None
        assert first.read_text() == "old"
        fcntl.flock(held, fcntl.LOCK_UN)
        code, out, err = finish(writer)
    assert code == 0, err
    assert out == "written\n"
    assert load_tag(second) == 3.0


# The temporary file shows up once the solve is done and the write begins.
def wait_for_temporary(folder, child, timeout=300.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end and child.poll() is None:
        if leftovers(folder):
            return True
    return False


# Signals that end a process by default and come from outside it (before,
# all but SIGTERM, SIGINT and SIGHUP cut a write in place short and left the
# temporary file), and those Python handles itself: SIGINT (its handler
# raises KeyboardInterrupt) and SIGPIPE (ignored).
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGXCPU, signal.SIGALRM, signal.SIGUSR1,
                  signal.SIGUSR2]


@pytest.mark.parametrize("sig", [*ENDING_SIGNALS, signal.SIGINT, signal.SIGPIPE], ids=lambda s: s.name)
def test_a_signal_during_a_large_write_leaves_no_temporary_file(tmp_path, sig):
    """A signal that ends the writer ends it as it would (killed by the signal) once it has removed its
    temporary file, and the target keeps its old content; SIGINT raises KeyboardInterrupt in the writer
    only once the write, which runs to its end, is done, and SIGPIPE, which Python ignores, leaves the write
    to its end: the target is whole."""
    target = tmp_path / "out.json"
    target.write_text("old")
    writer = start_writer(target, 600, 150, 4)  # about 180 MB
    assert wait_for_temporary(tmp_path, writer), "the write ended before the signal could be sent"
    writer.send_signal(sig)
    code, out, err = finish(writer)
    assert leftovers(tmp_path) == []
    if sig == signal.SIGINT:
        assert "KeyboardInterrupt" in err
        assert load_tag(target) == 4.0
    elif sig == signal.SIGPIPE:
        assert (code, out) == (0, "solving\nwritten\n"), err
        assert load_tag(target) == 4.0
    else:
        assert code == -sig
        assert target.read_text() == "old"
    target.unlink()


# The write in place shows once the file takes its new size (its room is
# reserved before a byte of the old content changes).
def wait_for_growth(path, child, timeout=300.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end and child.poll() is None:
        if os.stat(path).st_size > len("old"):
            return True
    return False


@pytest.mark.parametrize("sig", ENDING_SIGNALS, ids=lambda s: s.name)
def test_a_signal_during_a_write_in_place_waits_for_the_whole_result(tmp_path, sig):
    """A file with a second hard link is written where it stands; a signal that would end the writer and
    comes once its old content begins to change is held until the new one is whole, then ends the writer as
    it would have."""
    target, link = tmp_path / "out.json", tmp_path / "link.json"
    target.write_text("old")
    os.link(target, link)
    writer = start_writer(target, 200, 60, 5)  # about 24 MB
    assert wait_for_growth(target, writer), "the write ended before the signal could be sent"
    writer.send_signal(sig)
    code, out, _ = finish(writer)
    assert code == -sig
    assert out == "solving\n"
    assert load_tag(target) == 5.0
    assert os.stat(target).st_nlink == 2
    assert leftovers(tmp_path) == []
