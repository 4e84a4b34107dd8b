#!/usr/bin/env bash
# Longer fuzzing runs under libFuzzer, AddressSanitizer and UBSan: the JSON
# reader and the whole calculation, each for a time limit. The test suite
# runs the same properties for a bounded count (test_fuzz_reader,
# test_fuzz_calculation); this is the open-ended search.
#
#   scripts/fuzz.sh [seconds per target (300)] [targets: reader calculation]
#
# Needs clang (apt-get install -y clang). The corpus grows in
# build/fuzz/corpus/<target>, seeded from tests/fixtures; a finding is
# written to build/fuzz/findings/<target>/ and ends the run of its target.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-300}"
shift || true
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=(reader calculation); fi
JOBS="${JOBS:-3}"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DZELK_FUZZ=ON -DZELK_BUILD_MODULE=OFF \
    -DZELK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j"$JOBS" --target "${TARGETS[@]/#/zelk_fuzz_}"

status=0
for target in "${TARGETS[@]}"; do
    corpus="build/fuzz/corpus/$target"
    findings="build/fuzz/findings/$target"
    mkdir -p "$corpus" "$findings"
    if [ "$target" = calculation ]; then
        cp -n tests/fixtures/analysis/*.json "$corpus"/ 2>/dev/null || true
    else
        find tests/fixtures -name '*.json' -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
    fi
    echo "== $target: ${SECONDS_PER_TARGET}s"
    if ! "build/fuzz/zelk_fuzz_$target" "$corpus" -dict=tests/fuzz/json.dict \
            -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -timeout=30 -rss_limit_mb=4096 \
            -artifact_prefix="$findings/" -print_final_stats=1; then
        echo "== $target: finding written to $findings/" >&2
        status=1
    fi
done
exit $status
