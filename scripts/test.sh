#!/usr/bin/env bash
# Runs every test: the C++ tests through ctest, the module tests through
# pytest (against the module built from this tree).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"

cmake -S . -B build/tests -G Ninja -DZELK_BUILD_TESTS=ON -DZELK_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Release
cmake --build build/tests -j"$JOBS"
ctest --test-dir build/tests --output-on-failure -j"$JOBS"

python3 -m pip install --quiet .
python3 -m pytest tests/python -q
