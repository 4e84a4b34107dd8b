"""Two hundred cantilevers, 1 m to 5 m long, solved on a thread pool and on
a process pool with concurrent.futures. Each call releases the GIL, so the
threads solve side by side."""
import concurrent.futures
import json
import multiprocessing
import pathlib

import zelk_calculations

ROOT = pathlib.Path(__file__).resolve().parents[3]
BASE = json.loads((ROOT / "examples" / "cantilever.json").read_text(encoding="utf-8"))
LENGTHS = [1.0 + 4.0 * i / 199 for i in range(200)]


def document(length):
    doc = json.loads(json.dumps(BASE))
    doc["model"]["nodes"][1]["X"] = length
    return json.dumps(doc)


def tip_deflection(solved_text):
    case = json.loads(solved_text)["results"]["loadcases"]["Tip load"]
    if case["errors_and_warnings"]["errors"]:
        raise RuntimeError(case["errors_and_warnings"]["errors"])
    return case["displacement_nodes"]["2"]["dy"]


if __name__ == "__main__":
    documents = [document(length) for length in LENGTHS]

    # Threads: one process, one engine thread pool shared by the calls.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        threaded = [tip_deflection(text) for text in pool.map(zelk_calculations.calculate_from_json, documents)]

    # Processes: start them with "spawn" (or "forkserver"), not "fork": a
    # process that has run a calculation holds the engine's threads, which a
    # forked child does not get.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        solved = pool.map(zelk_calculations.calculate_from_json, documents, chunksize=25)
        in_processes = [tip_deflection(text) for text in solved]

    for length, dy_thread, dy_process in zip(LENGTHS, threaded, in_processes):
        print("L_m", length, "threads_dy_m", dy_thread, "processes_dy_m", dy_process)
