"""Ctrl-C stops a long calculation.

A SIGINT sent two seconds into a long second-order calculation raises
KeyboardInterrupt within a second, once the engine has let go; the file that
`calculate_to_file` was to write is left as it was. A SIGINT handler that
does not raise runs while the calculation goes on, which then finishes. A
call that waits on a FIFO nobody opens (to write the result or to read the
document) is interrupted too. Each call runs in a subprocess of its own, so
that the signal reaches nobody else.
"""

import json
import os
import stat
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# What every script here starts with: `interrupt()` sends the script's own
# process SIGINT and notes the time in `sent`.
INTERRUPTER = textwrap.dedent(
    """
    import json, os, signal, sys, threading, time
    import zelk_calculations as zc

    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    """
)

# A building frame of storeys on a grid of bays, solved to second order under
# one load case per top-floor load pattern. Arguments: the output path, what
# the SIGINT handler does ("raise": Python's own, "note": records the time),
# when the signal is sent, and the bays and storeys.
SCRIPT = INTERRUPTER + textwrap.dedent(
    """
    out, mode, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    NX, NZ, NS, CASES = (int(a) for a in sys.argv[4:8])

    def nid(i, k, s):
        return 1 + i + (NX + 1) * (k + (NZ + 1) * s)

    nodes, members = [], []
    for s in range(NS + 1):
        for k in range(NZ + 1):
            for i in range(NX + 1):
                node = {"id": nid(i, k, s), "X": 6.0 * i, "Y": 3.5 * s, "Z": 6.0 * k}
                if s == 0:
                    node["nodal_support"] = 1
                nodes.append(node)

    def member(a, b, section):
        members.append({"id": len(members) + 1, "start_node_id": a, "end_node_id": b, "section": section,
                        "rotation_angle": 0.0, "weight": 0.0, "member_type": "Normal"})

    for s in range(1, NS + 1):
        for k in range(NZ + 1):
            for i in range(NX + 1):
                member(nid(i, k, s - 1), nid(i, k, s), 1)
                if i < NX:
                    member(nid(i, k, s), nid(i + 1, k, s), 2)
                if k < NZ:
                    member(nid(i, k, s), nid(i, k + 1, s), 2)
    top = [nid(i, k, NS) for k in range(NZ + 1) for i in range(NX + 1)]
    cases = [{"id": c + 1, "name": "LC%d" % (c + 1), "nodal_loads": [
        {"id": j + 1, "node": n, "magnitude": 2e5, "direction": [0.02 * (c % 5), -1.0, 0.01 * c],
         "load_type": "force"} for j, n in enumerate(top)]} for c in range(CASES)]
    doc = {
        "settings": {"general_info": {"project_name": "long", "author": "tests", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "N"}},
        "model": {"nodes": nodes, "members": members, "member_sets": [],
                  "materials": [{"id": 1, "name": "S355", "e_mod": 210e9, "g_mod": 81e9, "density": 7850,
                                 "yield_stress": 355e6}],
                  "sections": [{"id": 1, "name": "HEB400", "material": 1, "area": 197.8e-4, "i_y": 57680e-8,
                                "i_z": 10820e-8, "j": 355.7e-8},
                               {"id": 2, "name": "IPE400", "material": 1, "area": 84.46e-4, "i_y": 1318e-8,
                                "i_z": 23130e-8, "j": 51.08e-8}],
                  "nodal_supports": [{"id": 1}]},
        "analysis": {"options": {"solve_loadcases": True, "tolerance": 1e-10, "max_iterations": 200, "dimensionality": "3D",
                                 "order": "Nonlinear", "rigid_strategy": "LinearMpc",
                                 "result_filter": ["node_displacements"]},
                     "load_cases": cases, "load_combinations": []},
    }
    text = json.dumps(doc)

    noted = []
    if mode == "note":
        signal.signal(signal.SIGINT, lambda *_: noted.append(time.monotonic()))

    timer = threading.Timer(delay, interrupt)
    start = time.monotonic()
    timer.start()
    try:
        zc.calculate_to_file(text, out)
        end = time.monotonic()
        outcome = {"outcome": "finished", "seconds": end - start, "signalled": bool(sent),
                   "handled_before_the_end": bool(noted) and noted[0] < end}
    except KeyboardInterrupt:
        outcome = {"outcome": "interrupted", "after_signal": time.monotonic() - sent[0]}
    finally:
        timer.cancel()
    print(json.dumps(outcome))
    """
)

# The interrupt must come well before the end: 240 second-order cases of an
# 8 x 8 bay, 16-storey frame take far longer than two seconds (about 40 s
# uninterrupted on one core), and the 48 cases of the short run well over the
# 0.2 s at which its signal is sent.
LONG = ["8", "8", "16", "240"]
SHORT = ["6", "6", "12", "48"]


def run_script(tmp_path, out, mode, delay, size):
    script = tmp_path / "calculation.py"
    script.write_text(SCRIPT)
    done = subprocess.run([sys.executable, str(script), str(out), mode, str(delay), *size],
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_an_interrupt_stops_a_long_calculation_and_leaves_the_file(tmp_path):
    out = tmp_path / "result.json"
    out.write_text("the earlier result")
    outcome = run_script(tmp_path, out, "raise", 2.0, LONG)
    assert outcome["outcome"] == "interrupted", outcome
    assert outcome["after_signal"] < 1.0, outcome
    assert out.read_text() == "the earlier result"


def test_a_handler_that_does_not_raise_runs_while_the_call_goes_on(tmp_path):
    out = tmp_path / "result.json"
    outcome = run_script(tmp_path, out, "note", 0.2, SHORT)
    assert outcome["outcome"] == "finished", outcome
    assert outcome["signalled"], "the calculation ended before the signal: make it longer"
    assert outcome["handled_before_the_end"], outcome
    solved = json.loads(out.read_text())
    assert len(solved["results"]["loadcases"]) == 48


# One slab of 200 m x 200 m meshed at 0.25 m: about a million points, which
# the refinement takes far longer than two seconds to place.
MESHING_SCRIPT = INTERRUPTER + textwrap.dedent(
    """
    free, fixed = {"condition_type": "Free"}, {"condition_type": "Fixed"}
    corners = [(0, 0), (200, 0), (200, 200), (0, 200)]
    doc = {
        "settings": {"general_info": {"project_name": "slab", "author": "tests", "version": "1"},
                     "unit_settings": {"lengthUnit": "m", "forceUnit": "N"}},
        "model": {"nodes": [{"id": k + 1, "X": x, "Y": y, "Z": 0.0, "nodal_support": 1}
                            for k, (x, y) in enumerate(corners)],
                  "members": [], "member_sets": [], "sections": [],
                  "materials": [{"id": 1, "name": "C", "e_mod": 3e10, "g_mod": 1.25e10, "density": 0,
                                 "yield_stress": 1}],
                  "nodal_supports": [{"id": 1, "X": fixed, "Y": fixed, "Z": fixed, "RX": free, "RY": free,
                                      "RZ": free}],
                  "plate_surfaces": [{"id": 1, "boundary_node_ids": [1, 2, 3, 4], "material": 1, "thickness": 0.2,
                                      "mesh": {"target_size": 0.25}}]},
        "analysis": {"options": {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D",
                                 "order": "Linear", "rigid_strategy": "LinearMpc"},
                     "load_cases": [], "load_combinations": []},
    }
    timer = threading.Timer(2.0, interrupt)
    timer.start()
    try:
        zc.calculate_from_json(json.dumps(doc))
        outcome = {"outcome": "finished"}
    except KeyboardInterrupt:
        outcome = {"outcome": "interrupted", "after_signal": time.monotonic() - sent[0]}
    finally:
        timer.cancel()
    print(json.dumps(outcome))
    """
)


def test_an_interrupt_stops_the_meshing_of_a_large_slab(tmp_path):
    script = tmp_path / "meshing.py"
    script.write_text(MESHING_SCRIPT)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    assert outcome["outcome"] == "interrupted", outcome
    assert outcome["after_signal"] < 1.0, outcome


# A call that waits on a FIFO no other process opens: writing the result to
# it, or reading the document from it. Arguments: the FIFO, the call.
FIFO_SCRIPT = INTERRUPTER + textwrap.dedent(
    """
    fifo, call = sys.argv[1], sys.argv[2]
    text = sys.stdin.read()
    timer = threading.Timer(0.5, interrupt)
    timer.start()
    try:
        if call == "write":
            zc.calculate_to_file(text, fifo)
        else:
            zc.calculate_from_file(fifo)
        outcome = {"outcome": "finished"}
    except KeyboardInterrupt:
        outcome = {"outcome": "interrupted", "after_signal": time.monotonic() - sent[0]}
    print(json.dumps(outcome))
    """
)


@pytest.mark.parametrize("call", ["write", "read"])
def test_an_interrupt_ends_a_wait_on_a_fifo_nobody_opens(tmp_path, call):
    """Opening a FIFO blocks until its other end is opened; the engine waits where Ctrl-C ends the wait."""
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    text = (Path(__file__).resolve().parents[1] / "fixtures" / "analysis" / "cantilever.json").read_text()
    done = subprocess.run([sys.executable, "-c", FIFO_SCRIPT, str(fifo), call], input=text, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    assert outcome["outcome"] == "interrupted", outcome
    assert outcome["after_signal"] < 5.0, outcome
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert [p.name for p in tmp_path.iterdir()] == ["pipe"]
