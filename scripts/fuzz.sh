#!/usr/bin/env bash
# Longer fuzzing runs under libFuzzer, AddressSanitizer and UBSan: the JSON
# reader and the whole calculation, each for a time limit. The test suite
# runs the same properties for a bounded count (test_fuzz_reader,
# test_fuzz_calculation); this is the open-ended search.
#
#   scripts/fuzz.sh [seconds per target (300)] [targets: reader calculation]
#
# Needs clang 15 or later with libFuzzer (the C++20 library headers of GCC 12
# want it; Debian 12's clang is 14: apt-get install -y clang-16
# libclang-rt-16-dev, then CLANG_CC=clang-16 CLANG_CXX=clang++-16). The corpus grows in
# build/fuzz/corpus/<target>, seeded from tests/fixtures and, for the
# calculation, from tests/fuzz/make_seeds.py (the comparison corpus and
# frames with load cases and combinations in one block, result requests,
# imperfections, as large as the longest input allows). A finding is written
# to build/fuzz/findings/<target>/; with FUZZ_WORKERS=1 (the default) it ends
# the run of its target, with more workers (-fork) the run goes on and keeps
# every finding.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-300}"
shift || true
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=(reader calculation); fi
JOBS="${JOBS:-3}"
WORKERS="${FUZZ_WORKERS:-1}"
MAX_LEN=65536

CC="${CLANG_CC:-clang}" CXX="${CLANG_CXX:-clang++}" cmake -S . -B build/fuzz -G Ninja -DZELK_FUZZ=ON -DZELK_BUILD_MODULE=OFF \
    -DZELK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j"$JOBS" --target "${TARGETS[@]/#/zelk_fuzz_}"

status=0
for target in "${TARGETS[@]}"; do
    corpus="build/fuzz/corpus/$target"
    findings="build/fuzz/findings/$target"
    mkdir -p "$corpus" "$findings"
    if [ "$target" = calculation ]; then
        cp -n tests/fixtures/analysis/*.json "$corpus"/ 2>/dev/null || true
        python3 tests/fuzz/make_seeds.py "$corpus" "$MAX_LEN"
    else
        find tests/fixtures -name '*.json' -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
    fi
    echo "== $target: ${SECONDS_PER_TARGET}s"
    parallel=()
    if [ "$WORKERS" -gt 1 ]; then parallel=(-fork="$WORKERS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1); fi
    if ! "build/fuzz/zelk_fuzz_$target" "$corpus" -dict=tests/fuzz/json.dict "${parallel[@]}" \
            -max_total_time="$SECONDS_PER_TARGET" -max_len="$MAX_LEN" -timeout=30 -report_slow_units=30 -rss_limit_mb=4096 \
            -artifact_prefix="$findings/" -print_final_stats=1 ||
            [ -n "$(ls -A "$findings")" ]; then
        echo "== $target: findings written to $findings/" >&2
        status=1
    fi
done
exit $status
