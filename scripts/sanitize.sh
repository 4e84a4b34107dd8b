#!/usr/bin/env bash
# The test suite under the sanitizers.
#
#   scripts/sanitize.sh address   # clang 15 or later (CLANG_CC and CLANG_CXX
#                                 # name it where plain clang is older:
#                                 # clang-16, clang++-16), AddressSanitizer +
#                                 # UBSan: every ctest
#                                 # test, then pytest against the module built
#                                 # the same way (the runtime preloaded)
#   scripts/sanitize.sh thread    # gcc, ThreadSanitizer: the tests that run on
#                                 # the pool (factorisation, block solves,
#                                 # writer, solves side by side)
#
# Builds in build/asan and build/tsan (JOBS compile jobs, default 2). Tests
# that provoke an allocation failure on purpose need the sanitizer allocator
# to return null instead of stopping the run.
#
# ThreadSanitizer sees only the synchronisation of instrumented code, and the
# pool's tasks are handed over inside oneTBB's runtime: against the system
# libtbb every task object and everything handed to a task is reported as a
# race. The thread run therefore builds libtbb itself with TSan, from the
# Debian source package of the installed version (same ABI, so the test
# executables run against it through LD_LIBRARY_PATH), into build/tbb_tsan.
# No suppressions are needed then.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
KIND="${1:-address}"
JOBS="${JOBS:-2}"
SANITIZER_FLAGS_LEVEL="-O1"

case "$KIND" in
address)
    CC="${CLANG_CC:-clang}" CXX="${CLANG_CXX:-clang++}" cmake -S . -B build/asan -G Ninja -DZELK_FUZZ=ON -DZELK_BUILD_TESTS=ON \
        -DZELK_BUILD_MODULE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SANITIZER_FLAGS_LEVEL -gline-tables-only"
    cmake --build build/asan -j"$JOBS"
    export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ctest --test-dir build/asan -j"${CTEST_JOBS:-3}" --output-on-failure
    # The interpreter is not instrumented: the runtime goes first, and
    # Python's own allocations held until exit are not reported as leaks.
    ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=0" \
        LD_PRELOAD="$("${CLANG_CC:-clang}" -print-file-name=libclang_rt.asan-x86_64.so)" \
        PYTHONPATH="$ROOT/build/asan" python3 -m pytest tests/python -q -p no:cacheprovider
    ;;
thread)
    tbb_version="$(dpkg-query -W -f='${Version}' libtbb12)"
    tbb_lib="$ROOT/build/tbb_tsan/lib"
    if [ ! -e "$tbb_lib/libtbb.so.12" ]; then
        # The source package through apt, with lists of its own, so that the
        # system's apt configuration stays as it is.
        apt_dir="$ROOT/build/tbb_tsan/apt"
        mkdir -p "$apt_dir/lists/partial" "$apt_dir/src"
        echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
        apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
                     -o Dir::State::Lists="$apt_dir/lists")
        apt-get "${apt_options[@]}" update
        (cd "$apt_dir/src" && apt-get "${apt_options[@]}" source --download-only "onetbb=$tbb_version" &&
            tar xf onetbb_*.orig.tar.*)
        src="$(find "$apt_dir/src" -maxdepth 1 -type d -name 'oneTBB-*' | head -n 1)"
        CC=gcc CXX=g++ cmake -S "$src" -B build/tbb_tsan/build -G Ninja -DCMAKE_POLICY_VERSION_MINIMUM=3.5 \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBB_SANITIZE=thread -DTBB_TEST=OFF -DTBB_STRICT=OFF \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SANITIZER_FLAGS_LEVEL -g1"
        cmake --build build/tbb_tsan/build -j"$JOBS" --target tbb
        built="$(find build/tbb_tsan/build -name 'libtbb.so.12' | head -n 1)"
        mkdir -p "$tbb_lib" && cp -L "$built" "$tbb_lib/libtbb.so.12"
    fi
    cmake -S . -B build/tsan -G Ninja -DZELK_BUILD_TESTS=ON -DZELK_TESTS_PER_FILE=ON -DZELK_BUILD_MODULE=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SANITIZER_FLAGS_LEVEL -g1 -DNDEBUG"
    tests=(test_sparse test_linear test_json test_streamed_result_blocks test_run_analysis test_second_order
           test_imperfections test_entry test_assembly test_pipeline_support test_eigen_solver)
    cmake --build build/tsan -j"$JOBS" --target "${tests[@]}"
    export LD_LIBRARY_PATH="$tbb_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export TSAN_OPTIONS="halt_on_error=1:allocator_may_return_null=1"
    for t in "${tests[@]}"; do
        echo "== $t"
        "build/tsan/$t" --gtest_brief=1
    done
    ;;
*)
    echo "usage: $0 address|thread" >&2
    exit 2
    ;;
esac
