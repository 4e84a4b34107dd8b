"""The two hundred cantilevers of parameter_study.py on Dask. Without an
argument it starts a local cluster; given a scheduler's address
(tcp://host:8786) it runs the same code on that cluster, whose workers have
zelk_calculations installed."""
import sys

from dask.distributed import Client, LocalCluster

import zelk_calculations
from parameter_study import LENGTHS, document, tip_deflection

if __name__ == "__main__":
    if len(sys.argv) > 1:
        client = Client(sys.argv[1])
    else:
        client = Client(LocalCluster(n_workers=2, threads_per_worker=2, processes=False, dashboard_address=None))
    documents = [document(length) for length in LENGTHS]
    with client:
        # The engine's function itself goes to the workers: they need only
        # zelk_calculations installed, not this script.
        futures = client.map(zelk_calculations.calculate_from_json, documents)
        on_dask = [tip_deflection(text) for text in client.gather(futures)]
    serial = [tip_deflection(zelk_calculations.calculate_from_json(text)) for text in documents]
    print("equal_to_serial", on_dask == serial)
    for length, dy in zip(LENGTHS, on_dask):
        print("L_m", length, "dask_dy_m", dy)
