#!/usr/bin/env bash
# Installs everything on a fresh Debian machine, builds and installs the
# module, and runs a small example calculation of the document round trip.
set -euo pipefail
source "$(dirname "$0")/build_env.sh"

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

zelk_stage "Installing the system packages"
$SUDO apt-get update
# BLAS and LAPACK are not the system's: they come with the Python build
# requirements below (scipy-openblas32), and SuiteSparse calls them too. The
# system's (libblas3, liblapack3) are there for the tests that load them
# beside the module, as another library would.
$SUDO apt-get install -y --no-install-recommends \
    g++ ccache python3-dev python3-venv libeigen3-dev libtbb-dev libcgal-dev libgtest-dev libgmock-dev \
    libfmt-dev libsuitesparse-dev libblas3 liblapack3

zelk_stage "Installing the Python build and test requirements"
python3 -m pip install --upgrade "${ZELK_BUILD_REQUIREMENTS[@]}" "${ZELK_TEST_REQUIREMENTS[@]}"

zelk_install_module

zelk_stage "Running an example calculation"
python3 examples/calculate.py examples/frame.json
zelk_stage "Set-up done"
