#!/usr/bin/env bash
# Runs every test: the C++ tests through ctest, the module tests through
# pytest against the module built from this tree. The benchmark drivers are
# built too, so that one that no longer compiles fails the run. After
# setup.sh this compiles only the test executables and the drivers; after an
# edit, only what it touches.
set -euo pipefail
source "$(dirname "$0")/build_env.sh"

zelk_install_module

zelk_stage "Building the C++ tests"
cmake --build "$ZELK_BUILD_DIR" -j"$ZELK_JOBS"

zelk_stage "Building the benchmark drivers"
cmake --build "$ZELK_BUILD_DIR" -j"$ZELK_JOBS" --target zelk_bench_drivers

zelk_stage "Running the C++ tests"
ctest --test-dir "$ZELK_BUILD_DIR" --output-on-failure -j"$ZELK_JOBS"

zelk_stage "Running the module tests"
python3 -m pytest tests/python -q
zelk_stage "Tests done"
