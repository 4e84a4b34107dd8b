"""The shared libraries the module runs on are set up by the engine wherever
they come from: the build tree, the installed packages, or the renamed copies
inside a wheel."""

import ctypes
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import zelk_calculations
from zelk_test_support import E_STEEL, FREE, SI_UNITS, Model, support

FRAME = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "analysis" / "two_storey_frame.json"

# Run alone, so that the OpenBLAS settings start from the environment and no
# other test's calls (nor NumPy's or SciPy's own OpenBLAS) have touched them.
# The engine's OpenBLAS names its symbols with the prefix scipy_; any other
# OpenBLAS (the system's, which SuiteSparse would bring) without it, and
# without the engine's own routines.
OPENBLAS_PROBE = textwrap.dedent(
    """
    import ctypes, json, os, sys
    import zelk_calculations

    def openblas_libraries():
        paths = set()
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and "openblas" in os.path.basename(fields[5].strip()):
                    paths.add(fields[5].strip())
        found = {"engine": {}, "other": [], "core": ""}
        for path in sorted(paths):
            library = ctypes.CDLL(path)
            # The engine's libzelk_openblas.so names OpenBLAS's routines too.
            if hasattr(library, "openblas_get_num_threads") and not hasattr(library, "zelk_openblas_failure"):
                found["other"].append(path)
            if hasattr(library, "scipy_openblas_get_num_threads"):
                found["engine"][path] = library.scipy_openblas_get_num_threads()
                library.scipy_openblas_get_corename.restype = ctypes.c_char_p
                found["core"] = library.scipy_openblas_get_corename().decode()
        return found

    before = openblas_libraries()
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    variable = libc.getenv(b"OPENBLAS_NUM_THREADS")
    for path in sys.argv[1:]:
        zelk_calculations.calculate_from_file(path)
    print(json.dumps({"before": before, "after": openblas_libraries(),
                      "variable": variable.decode() if variable is not None else None}))
    """
)

# The kernels of processors without AVX2 (and the generic ones): on a
# processor with AVX2 and FMA the library must pick a newer kind.
PRE_AVX2_CORES = {
    "katmai", "coppermine", "northwood", "prescott", "banias", "atom", "core2", "penryn", "dunnington", "nehalem",
    "athlon", "opteron", "opteron_sse3", "barcelona", "nano", "sandybridge", "bobcat", "bulldozer", "piledriver",
    "generic",
}


def probe(*documents, **variables):
    unset = ("OMP_NUM_THREADS", "GOTO_NUM_THREADS", "OPENBLAS_NUM_THREADS")
    env = {k: v for k, v in os.environ.items() if k not in unset}
    env.update(variables)
    done = subprocess.run(
        [sys.executable, "-c", OPENBLAS_PROBE, *map(str, documents)], env=env, capture_output=True, text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("variable", [None, "2"])
def test_the_engine_and_suitesparse_share_one_openblas_run_one_thread_per_call(variable):
    # The engine's factorisations run in parallel jobs of its own; a BLAS
    # that split each call between threads again would oversubscribe the
    # cores and could round differently for another thread count. A second
    # OpenBLAS (the system's, loaded for CHOLMOD and UMFPACK) would bring a
    # second pool and kernels of another age, whatever the engine calls.
    # OpenBLAS starts with one thread, whatever the environment says: the
    # threads it would start at import map a buffer each, and where a memory
    # limit leaves no room for them it ends the host. The environment is the
    # host's own again once the module is imported.
    found = probe(FRAME, **({} if variable is None else {"OPENBLAS_NUM_THREADS": variable}))
    assert found["before"]["engine"], "the module loaded no OpenBLAS of its own"
    assert len(found["before"]["engine"]) == 1, found["before"]["engine"]
    assert found["after"]["other"] == [], "another OpenBLAS was loaded beside the engine's"
    assert set(found["before"]["engine"].values()) == {1}
    assert found["after"]["engine"] == dict.fromkeys(found["before"]["engine"], 1)
    assert found["variable"] == variable


# Imports the module under a data or address-space limit of 200 MB and
# solves a frame: an ImportError, a RuntimeError or a result, never the end
# of the process.
IMPORT_UNDER_A_LIMIT = textwrap.dedent(
    """
    import resource, sys
    kind = resource.RLIMIT_DATA if sys.argv[1] == "data" else resource.RLIMIT_AS
    resource.setrlimit(kind, (int(sys.argv[2]) << 20, resource.getrlimit(kind)[1]))
    try:
        import zelk_calculations
    except ImportError as error:
        print("ImportError:", error)
        sys.exit(0)
    try:
        zelk_calculations.calculate_from_file(sys.argv[3])
        print("solved")
    except RuntimeError as error:
        print(error.args[0])
    """
)


# Before, OpenBLAS's threads mapped their buffers as the module was
# imported and, without room for them, OpenBLAS ended the process with
# "Memory allocation still failed after 10 retries, giving up".
@pytest.mark.parametrize("limit, megabytes", [("data", 200), ("address space", 200), ("address space", 120)])
def test_importing_under_a_memory_limit_never_ends_the_host(limit, megabytes):
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS")}
    done = subprocess.run([sys.executable, "-c", IMPORT_UNDER_A_LIMIT, limit, str(megabytes), str(FRAME)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.startswith(("solved", "ImportError:", "Out of memory:")), done.stdout


def cpu_flags():
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def test_openblas_runs_the_kernels_of_a_processor_with_avx2():
    if "OPENBLAS_CORETYPE" in os.environ:
        pytest.skip("OPENBLAS_CORETYPE chooses the kernels here")
    if not {"avx2", "fma"} <= cpu_flags():
        pytest.skip("the processor has no AVX2")
    core = probe()["before"]["core"]
    assert core and core.lower() not in PRE_AVX2_CORES, core


# After the module is imported, libblas.so.3 and liblapack.so.3 in the process
# are the engine's; a library loaded later that links the system's (an
# extension built on the reference BLAS) is served by them, so they must
# carry every routine the OpenBLAS exports, not only those the engine calls,
# and compute them: those under the prefix scipy_ and the few it exports
# under their own names alone (droundup_lwork_, which LAPACK 3.11's
# workspace queries call, was missing: "undefined symbol" as such a library
# loaded). Not the reference CBLAS's Fortran wrappers (ddotsub_, ...) nor
# cblas_dcabs1 and cblas_scabs1, which the OpenBLAS lacks.
STAND_IN_PROBE = textwrap.dedent(
    """
    import ctypes, json, os
    import zelk_calculations

    def mapped(soname):
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and os.path.basename(fields[5].strip()) == soname:
                    return fields[5].strip()

    blas, lapack = ctypes.CDLL(mapped("libblas.so.3")), ctypes.CDLL(mapped("liblapack.so.3"))
    n, one = ctypes.c_int(3), ctypes.c_int(1)
    alpha = ctypes.c_double(2.0)
    x = (ctypes.c_double * 3)(1.0, 2.0, 3.0)
    y = (ctypes.c_double * 3)(10.0, 20.0, 30.0)
    blas.daxpy_(ctypes.byref(n), ctypes.byref(alpha), x, ctypes.byref(one), y, ctypes.byref(one))
    blas.cblas_ddot.restype = ctypes.c_double
    dot = blas.cblas_ddot(3, x, 1, y, 1)
    a = (ctypes.c_double * 9)(4.0, 1.0, 0.0, 1.0, 3.0, 1.0, 0.0, 1.0, 2.0)  # column-major
    b = (ctypes.c_double * 3)(1.0, 2.0, 3.0)
    pivots = (ctypes.c_int * 3)()
    info = ctypes.c_int(-1)
    lapack.dgesv_(ctypes.byref(n), ctypes.byref(one), a, ctypes.byref(n), pivots, b, ctypes.byref(n),
                  ctypes.byref(info))
    # The error handler, which the OpenBLAS keeps to itself, in both.
    xerbla = all(hasattr(library, "xerbla_") for library in (blas, lapack))
    # Routines the OpenBLAS exports without the prefix.
    unprefixed = {name: hasattr(lapack, name) for name in ("dlaqz0_", "zlaqz3_", "__la_xisnan_MOD_disnan")}
    lapack.droundup_lwork_.restype = ctypes.c_double
    lapack.sroundup_lwork_.restype = ctypes.c_float
    big = ctypes.c_int(2**24 + 1)
    rounded = [lapack.droundup_lwork_(ctypes.byref(n)), lapack.sroundup_lwork_(ctypes.byref(big))]
    print(json.dumps({"axpy": list(y), "dot": dot, "solve": list(b), "info": info.value, "xerbla": xerbla,
                      "unprefixed": unprefixed, "rounded": rounded,
                      "paths": [mapped("libblas.so.3"), mapped("liblapack.so.3")]}))
    """
)


def test_blas_and_lapack_in_the_process_carry_every_routine():
    done = subprocess.run([sys.executable, "-c", STAND_IN_PROBE], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    assert all("zelk_calculations" in path for path in found["paths"]), found["paths"]
    # Routines the engine never calls, against sums done by hand.
    assert found["axpy"] == [12.0, 24.0, 36.0]
    assert found["dot"] == 1.0 * 12 + 2.0 * 24 + 3.0 * 36
    assert found["info"] == 0
    assert found["xerbla"]
    assert all(found["unprefixed"].values()), found["unprefixed"]
    # A workspace size as a float no smaller than itself: 3 exactly, and
    # 2^24 + 1, which a float rounds down to 2^24, as the next float up.
    assert found["rounded"] == [3.0, 2.0**24 + 2]
    # [[4 1 0] [1 3 1] [0 1 2]] u = [1 2 3]: u = (2, 1, 13) / 9 (4·2 + 1 = 9,
    # 2 + 3 + 13 = 18, 1 + 26 = 27).
    assert found["solve"] == pytest.approx([2 / 9, 1 / 9, 13 / 9], rel=1e-14)


# Another library's BLAS in the process, loaded before the module or after
# it: OpenSeesPy, or the system's libblas.so.3 through ctypes, privately
# (RTLD_LOCAL, as Python loads an extension) or into the global scope. Before
# the engine's own libraries had the system's names, and the dynamic loader
# took the other libblas.so.3 for them: "undefined symbol:
# zelk_openblas_failure" at import. The probe solves the README's cantilever,
# then puts the other library to work, and names the engine's OpenBLAS
# threads.
CANTILEVER = pathlib.Path(__file__).resolve().parents[2] / "examples" / "cantilever.json"
BESIDE_ANOTHER_BLAS = textwrap.dedent(
    """
    import ctypes, json, os, sys
    order, other = sys.argv[1], sys.argv[2]

    def load_other():
        if other == "opensees":
            import openseespy.opensees as ops
            return ops
        return ctypes.CDLL("libblas.so.3", mode=ctypes.RTLD_GLOBAL if other == "global" else ctypes.RTLD_LOCAL)

    library = load_other() if order == "before" else None
    import zelk_calculations
    solved = json.loads(zelk_calculations.calculate_from_file(sys.argv[3]))
    tip = solved["results"]["loadcases"]["Tip load"]["displacement_nodes"]["2"]["dy"]
    library = library or load_other()

    if other == "opensees":
        # The cantilever in OpenSees, solved through its LAPACK (dgbsv).
        library.wipe()
        library.model("basic", "-ndm", 2, "-ndf", 3)
        library.node(1, 0.0, 0.0)
        library.node(2, 3.0, 0.0)
        library.fix(1, 1, 1, 1)
        library.geomTransf("Linear", 1)
        library.element("elasticBeamColumn", 1, 1, 2, 5.381e-3, 210e6, 8.356e-5, 1)
        library.timeSeries("Linear", 1)
        library.pattern("Plain", 1, 1)
        library.load(2, 0.0, -10.0, 0.0)
        for command, *arguments in (("system", "BandGeneral"), ("numberer", "Plain"), ("constraints", "Plain"),
                                    ("integrator", "LoadControl", 1.0), ("algorithm", "Linear"),
                                    ("analysis", "Static")):
            getattr(library, command)(*arguments)
        library.analyze(1)
        other_result = [library.nodeDisp(2, 2)]
    else:
        # C = A B for A = [[1 2] [3 4]], B = [[5 6] [7 8]], column-major.
        n, one, zero = ctypes.c_int(2), ctypes.c_double(1.0), ctypes.c_double(0.0)
        a = (ctypes.c_double * 4)(1.0, 3.0, 2.0, 4.0)
        b = (ctypes.c_double * 4)(5.0, 7.0, 6.0, 8.0)
        c = (ctypes.c_double * 4)()
        library.dgemm_(b"N", b"N", ctypes.byref(n), ctypes.byref(n), ctypes.byref(n), ctypes.byref(one), a,
                       ctypes.byref(n), b, ctypes.byref(n), ctypes.byref(zero), c, ctypes.byref(n))
        other_result = list(c)

    engine = {}
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].strip() not in engine:
                found = ctypes.CDLL(fields[5].strip()) if "openblas" in fields[5] else None
                if found is not None and hasattr(found, "scipy_openblas_get_num_threads"):
                    engine[fields[5].strip()] = found.scipy_openblas_get_num_threads()
    print(json.dumps({"tip": tip, "other": other_result, "engine": engine}))
    """
)


def suitesparse_bindings(folder):
    # Where the dynamic loader bound CHOLMOD's and UMFPACK's BLAS and LAPACK
    # routines ("binding file A [0] to B [0]: normal symbol `dgemm_'"), by
    # the file that defines them.
    bound = {}
    for trace in folder.iterdir():
        for line in trace.read_text().splitlines():
            fields = line.split()
            if "binding" not in fields or "to" not in fields:
                continue
            source, target = fields[fields.index("file") + 1], fields[fields.index("to") + 1]
            symbol = fields[-1].strip("`'")
            if ("umfpack" in source or "cholmod" in source) and ("blas" in target or "lapack" in target):
                bound[symbol] = os.path.basename(target)
    return bound


@pytest.mark.parametrize("order", ["before", "after"])
@pytest.mark.parametrize("other", ["local", "global", "opensees"])
def test_the_module_works_beside_another_blas_in_either_order(order, other, tmp_path):
    if other == "opensees":
        pytest.importorskip("openseespy.opensees")
    elif not pathlib.Path("/usr/lib/x86_64-linux-gnu/libblas.so.3").exists():
        pytest.skip("the system has no libblas.so.3")
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS")}
    env.update(LD_DEBUG="bindings", LD_DEBUG_OUTPUT=str(tmp_path / "bindings"))
    done = subprocess.run([sys.executable, "-c", BESIDE_ANOTHER_BLAS, order, other, str(CANTILEVER)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    found = json.loads(next(line for line in done.stdout.splitlines() if line.startswith("{")))
    # The tip of the IPE 300 cantilever, 3 m under 10 kN: -PL^3/3EI.
    tip = -10.0 * 3.0**3 / (3 * 210e6 * 8.356e-5)
    assert found["tip"] == pytest.approx(tip, rel=1e-9)
    if other == "opensees":
        assert found["other"] == pytest.approx([tip], rel=1e-9)
    else:
        assert found["other"] == [19.0, 43.0, 22.0, 50.0]
    # One OpenBLAS of the engine's, on one thread, whatever the other runs.
    assert list(found["engine"].values()) == [1], found["engine"]
    # SuiteSparse's calls reach it too where the other library was loaded
    # privately; a BLAS in the global scope serves every library loaded
    # after it (docs/guide/hosts.md, "Beside other libraries' BLAS").
    bound = suitesparse_bindings(tmp_path)
    assert "dgemm_" in bound, bound
    if other != "global" or order == "after":
        assert set(bound.values()) == {"libzelk_openblas.so"}, bound


# A host that loads its extensions into the process's global scope
# (sys.setdlopenflags, as some plugin and MPI hosts do) and another
# library's BLAS with them. OpenBLAS calls some routines of its own through
# names without the prefix scipy_ (droundup_lwork_ in dsygvd's workspace
# query); NumPy's OpenBLAS, with 64-bit integers, took those calls before
# and the modal analysis failed with "dsygvd: argument 11 is invalid".
GLOBAL_SCOPE_MODAL = textwrap.dedent(
    """
    import importlib, json, os, sys
    sys.setdlopenflags(os.RTLD_GLOBAL | os.RTLD_NOW)
    for name in sys.argv[2].split(","):
        importlib.import_module(name)
    import zelk_calculations
    solved = json.loads(zelk_calculations.calculate_from_file(sys.argv[1]))
    print(json.dumps([mode["eigenvalue"] for mode in solved["results"]["modal"]["modes"]]))
    """
)


def two_storey_shear_building(path, k, mass):
    # Two storeys of stiffness k (the columns' 12EI/h^3), a mass on each
    # floor; the floors move along X alone.
    h = 3.0
    model = Model("two storeys", SI_UNITS)
    model.steel(density=0.0)
    inertia = k * h**3 / (12 * E_STEEL)
    model.section(1, area=0.05, i_y=inertia, i_z=inertia, j=1e-4)
    model.node(0, 0, 0, support=1, nid=1)
    model.node(0, h, 0, support=2, nid=2)
    model.node(0, 2 * h, 0, support=2, nid=3)
    model.member(1, 2, mid=1)
    model.member(2, 3, mid=2)
    model.supports = [support(1), support(2, fixed=("Y", "Z", "RX", "RY", "RZ"), free=("X",))]
    model.masses = [{"node": 2, "mass": mass}, {"node": 3, "mass": mass}]
    document = model.document()
    document["analysis"]["modal"] = {"num_modes": 2, "mass_formulation": "Lumped", "tolerance": 1e-10}
    path.write_text(json.dumps(document))


# A build with a sanitizer opens OpenBLAS without RTLD_DEEPBIND, which the
# sanitizer's runtime refuses (openblas_loader.cpp), and keeps the fault.
SANITIZED = any(hasattr(ctypes.CDLL(None), name) for name in ("__asan_init", "__tsan_init", "__msan_init"))


@pytest.mark.skipif(SANITIZED, reason="a build with a sanitizer binds OpenBLAS's calls as the process does")
@pytest.mark.parametrize("modules", ["numpy", "numpy,openseespy.opensees", "openseespy.opensees,numpy"])
def test_a_modal_analysis_beside_blas_libraries_in_the_global_scope(modules, tmp_path):
    for name in modules.split(","):
        pytest.importorskip(name)
    k, mass = 4.0e7, 5.0e4
    two_storey_shear_building(tmp_path / "modal.json", k, mass)
    done = subprocess.run([sys.executable, "-c", GLOBAL_SCOPE_MODAL, str(tmp_path / "modal.json"), modules],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "illegal value" not in done.stdout + done.stderr
    # omega^2 = k/m (3 -+ sqrt 5)/2.
    truth = [k / mass * (3 - 5**0.5) / 2, k / mass * (3 + 5**0.5) / 2]
    assert json.loads(done.stdout.splitlines()[0]) == pytest.approx(truth, rel=1e-9)


# A host that sets the engine's OpenBLAS to more threads after the import,
# as threadpoolctl's threadpool_limits does (it finds the engine's OpenBLAS
# among the process's BLAS libraries), or a host that uses scipy-openblas32
# itself and so shares the very library. Before, the engine set one thread
# once, at its first call: a setting of two made later split its calls and
# changed its results in the last bits, and the host found its own setting
# turned to one by that first call. The probe sets three threads and
# calculates a slab, then sets two and calculates it alone and from two
# Python threads at once, and reads the setting back after each.
HOST_SETS_THREADS = textwrap.dedent(
    """
    import ctypes, json, sys, threading
    import zelk_calculations

    def engine_openblas():
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and "openblas" in fields[5]:
                    library = ctypes.CDLL(fields[5].strip())
                    if hasattr(library, "scipy_openblas_set_num_threads"):
                        return library

    def solve():
        solved = json.loads(zelk_calculations.calculate_from_file(sys.argv[1]))["results"]["loadcases"]["Imposed"]
        bits = [float(node[k]).hex() for _, node in sorted(solved["displacement_nodes"].items()) for k in sorted(node)]
        return bits, sum(reaction["nodal_forces"]["fy"] for reaction in solved["reaction_nodes"].values())

    openblas = engine_openblas()
    openblas.scipy_openblas_set_num_threads(3)
    alone, reaction = solve()
    threads = [openblas.scipy_openblas_get_num_threads()]
    openblas.scipy_openblas_set_num_threads(2)
    after = [solve()[0]]
    threads.append(openblas.scipy_openblas_get_num_threads())
    side_by_side = []
    workers = [threading.Thread(target=lambda: side_by_side.append(solve()[0])) for _ in range(2)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    threads.append(openblas.scipy_openblas_get_num_threads())
    print(json.dumps({"same": [bits == alone for bits in after + side_by_side], "threads": threads,
                      "reaction": reaction}))
    """
)


def test_a_hosts_openblas_thread_setting_changes_no_bit_and_is_kept(tmp_path):
    # A 6 m square slab on its four corners, 5 kN/m^2 down.
    model = Model("slab", {"lengthUnit": "m", "forceUnit": "kN", "pressureUnit": "MPa"})
    model.material(1, 33000, 13750, density=0.0, name="C30/37", yield_stress=30)
    model.support(1, RX=FREE, RY=FREE, RZ=FREE)
    corners = [model.node(x, 0, z, support=1) for x, z in ((0, 0), (6, 0), (6, 6), (0, 6))]
    model.plate_surface(1, corners, 1, 0.2, name="Slab", theory="Mindlin",
                        mesh={"target_size": 0.1, "element_shape": "Quad"})
    model.case(1, "Imposed")
    model.plate_pressure(1, 1, 5.0, (0, -1, 0))
    (tmp_path / "slab.json").write_text(json.dumps(model.document()))
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS")}
    done = subprocess.run([sys.executable, "-c", HOST_SETS_THREADS, str(tmp_path / "slab.json")], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    found = json.loads(done.stdout)
    # The corners carry the whole load: 5 kN/m^2 on 36 m^2.
    assert found["reaction"] == pytest.approx(5.0 * 36.0, rel=1e-9)
    assert found["same"] == [True, True, True]
    assert found["threads"] == [3, 2, 2]


# The module's BLAS is loaded once, as its library loads: an import that
# failed (here a copy of the module without the library that brings
# OpenBLAS) fails again in the same process whatever changed since, and
# says so beside the first reason, which it used to repeat alone.
IMPORT_TWICE = textwrap.dedent(
    """
    import json, sys
    sys.path.insert(0, sys.argv[1])
    messages = []
    for attempt in range(2):
        try:
            import zelk_calculations
        except ImportError as error:
            messages.append(str(error))
    print(json.dumps(messages))
    """
)


def test_a_refused_import_says_the_process_must_be_restarted(tmp_path):
    installed = pathlib.Path(zelk_calculations.__file__)
    shutil.copy(installed, tmp_path / installed.name)
    # The module's folders beside it: its BLAS (without the link library) and, in a wheel, the libraries
    # auditwheel put in zelk_calculations.libs.
    for folder in ("zelk_calculations.blas", "zelk_calculations.libs"):
        if (installed.parent / folder).is_dir():
            shutil.copytree(installed.parent / folder, tmp_path / folder,
                            ignore=shutil.ignore_patterns("libzelk_blas_link.so"))
    done = subprocess.run([sys.executable, "-c", IMPORT_TWICE, str(tmp_path)], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-3000:]
    messages = json.loads(done.stdout)
    assert len(messages) == 2
    for message in messages:
        assert message.startswith("zelk_calculations cannot run: its BLAS could not be loaded: "), message
        assert "libzelk_blas_link.so" in message, message
        assert message.endswith("; it is loaded once per process, so the process must be restarted to try again")
