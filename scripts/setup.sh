#!/usr/bin/env bash
# Installs everything on a fresh Debian machine, builds and installs the
# module, and runs a small example calculation of the document round trip.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# CHOLMOD's dense kernels run in the system BLAS: OpenBLAS's pthreads build,
# which the solver runs with one thread per call (see sparse_solve.cpp).
$SUDO apt-get install -y --no-install-recommends \
    g++ python3-dev libeigen3-dev libtbb-dev libcgal-dev libgtest-dev libgmock-dev libfmt-dev \
    libsuitesparse-dev libopenblas0-pthread
python3 -m pip install --quiet --upgrade "scikit-build-core>=0.8" cmake ninja pytest numpy
python3 -m pip install --quiet .
python3 examples/calculate.py examples/frame.json
