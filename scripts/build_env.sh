# Sourced by setup.sh, test.sh and wheel.sh. They all build in one directory,
# $ZELK_BUILD_DIR, with the same settings, so the engine compiles once and
# every later build recompiles only what changed: pip builds the module there
# without build isolation (the CMake cache then keeps pointing at the same
# cmake and ninja), and the C++ tests are targets of the same tree.
#
# Settings from the environment:
#   CI=true          compiler warnings are errors (ZELK_WERROR=ON)
#   ZELK_WERROR      ON or OFF, overrides the above
#   ZELK_JOBS        parallel compile jobs (default: number of processors)

ZELK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ZELK_ROOT"

ZELK_BUILD_DIR="build/release"
ZELK_JOBS="${ZELK_JOBS:-$(nproc)}"
if [ -z "${ZELK_WERROR:-}" ]; then
    if [ "${CI:-}" = "true" ]; then ZELK_WERROR=ON; else ZELK_WERROR=OFF; fi
fi
# Keep in step with build-system.requires in pyproject.toml. The engine's
# BLAS and LAPACK come from scipy-openblas32 (CMakeLists.txt): OpenBLAS with
# the kernels of current processors, chosen when it loads.
ZELK_OPENBLAS_VERSION="0.3.34.481.3"
ZELK_BUILD_REQUIREMENTS=("scikit-build-core>=0.11" cmake ninja "scipy-openblas32==$ZELK_OPENBLAS_VERSION")
# What the module tests import besides the module (jsonschema: the examples
# and fixtures against docs/zelk.schema.json; dask: the guide's example of many
# documents on a distributed cluster, run on a local one).
ZELK_TEST_REQUIREMENTS=(pytest numpy scipy jsonschema "dask[distributed]")

export CMAKE_BUILD_PARALLEL_LEVEL="$ZELK_JOBS"
# `pip install .` and `pip wheel .` arguments of every build of the module:
# the shared build directory, the tests configured beside the module (built
# by test.sh, not by pip) and the warning setting.
ZELK_PIP_BUILD=(--no-build-isolation --no-deps -v
    "--config-settings=build-dir=$ZELK_BUILD_DIR"
    "--config-settings=build.targets=zelk_calculations"
    "--config-settings=cmake.define.ZELK_BUILD_TESTS=ON"
    "--config-settings=cmake.define.ZELK_WERROR=$ZELK_WERROR")
# Paths below the checkout are hashed relative to it, so another clone of the
# repository finds the same cache entries.
export CCACHE_BASEDIR="$ZELK_ROOT"
# The C++ tests compile on a precompiled header (CMakeLists.txt), which
# ccache caches only when told that no source relies on __TIME__ or on a
# #define placed ahead of that header.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"

# A stage line with the seconds since the script started.
zelk_stage() {
    printf '\n==> [%ss] %s\n' "$SECONDS" "$*"
}

# The compiler launcher setting of a build: ccache where it is installed.
# Asked at each build, not when this file is sourced: setup.sh installs ccache
# after sourcing it, and a first build without the launcher would make the
# next one (with it) configure anew and compile everything again.
zelk_launcher_setting() {
    if command -v ccache > /dev/null; then
        echo "--config-settings=cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache"
    else
        echo "--config-settings=cmake.define.CMAKE_CXX_COMPILER_LAUNCHER="
    fi
}

# Builds (what changed) and installs the module into the current interpreter.
zelk_install_module() {
    # An environment set up before the OpenBLAS version moved (or before the
    # engine took its OpenBLAS from PyPI) gets the one the build expects.
    if ! python3 -c "import importlib.metadata as m, sys; sys.exit(m.version('scipy-openblas32') != sys.argv[1])" \
        "$ZELK_OPENBLAS_VERSION" 2> /dev/null; then
        zelk_stage "Installing scipy-openblas32 $ZELK_OPENBLAS_VERSION"
        python3 -m pip install "scipy-openblas32==$ZELK_OPENBLAS_VERSION"
    fi
    zelk_stage "Building the module in $ZELK_BUILD_DIR (warnings as errors: $ZELK_WERROR) and installing it"
    python3 -m pip install "${ZELK_PIP_BUILD[@]}" "$(zelk_launcher_setting)" .
}
