"""The user guide (docs/guide/): every example script runs as a reader would
run it, and the numbers it prints hold against closed forms and hand
calculations worked out here; every code block of a guide page stands in an
example; every link of a page leads to a file that exists."""
import json
import math
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUIDE = ROOT / "docs" / "guide"
EXAMPLES = GUIDE / "examples"
# The README is the landing page; its links are read from the repository root.
LANDING = ROOT / "README.md"
PAGES = sorted(GUIDE.glob("*.md"))

# Steel, SI: the examples' documents are in kN and m, their modal results in SI.
E = 210e9
G = 81e9
GRAVITY = 9.81


def run_example(name, *args, cwd=None):
    """Runs docs/guide/examples/<name> in a fresh interpreter; returns its printed lines, split into words."""
    done = subprocess.run([sys.executable, str(EXAMPLES / name), *args], cwd=cwd or ROOT, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return [line.split() for line in done.stdout.splitlines()]


def printed(lines):
    """The `name value` lines of an example's output as a dict of floats."""
    return {words[0]: float(words[1]) for words in lines if len(words) == 2 and re.match(r"^-?[\d.]", words[1])}


# ---------------------------------------------------------------------------
# The examples against independent truth


def test_first_document_is_the_cantilever_closed_form():
    got = printed(run_example("first_document.py"))
    load, length, ei = 10.0, 3.0, 2.1e8 * 8.356e-5  # kN, m, kN m2
    assert got["tip_dy_m"] == pytest.approx(-load * length ** 3 / (3 * ei), rel=1e-9)
    assert got["tip_rz_rad"] == pytest.approx(-load * length ** 2 / (2 * ei), rel=1e-9)
    assert got["clamp_fy_kN"] == pytest.approx(load, rel=1e-9)
    assert got["clamp_mz_kNm"] == pytest.approx(load * length, rel=1e-9)


def test_combinations_are_the_factored_simple_beam():
    lines = run_example("combinations.py")
    got = printed(lines)
    span, ei = 6.0, 2.1e8 * 8.356e-5
    uls = 1.35 * 10.0 + 1.5 * 5.0  # kN/m
    sls = 10.0 + 5.0
    assert got["uls_reaction_kN"] == pytest.approx(uls * span / 2, rel=1e-9)
    # Sagging about local y with the beam turned by 90 degrees reads negative.
    assert got["uls_midspan_my_kNm"] == pytest.approx(-uls * span ** 2 / 8, rel=1e-9)
    assert got["sls_peak_x_frac"] == pytest.approx(0.5, abs=1e-12)
    assert got["sls_peak_dy_m"] == pytest.approx(-5 * sls * span ** 4 / (384 * ei), rel=1e-9)
    # `dimensionality` "2D" and `rigid_strategy` "RigidMember" change nothing in a model without Rigid members.
    assert ["same_with_2D_and_RigidMember", "True"] in lines


def test_slab_on_beams_carries_the_pressure_to_its_four_corners():
    got = printed(run_example("slab_on_beams.py"))
    total = 5.0 * 6.0 * 4.0  # kPa over 6 x 4 m
    assert got["total_reaction_kN"] == pytest.approx(total, rel=1e-9)
    # A doubly symmetric slab on a structured mesh: each corner a quarter.
    assert got["largest_corner_kN"] == pytest.approx(total / 4, rel=1e-6)
    assert got["smallest_corner_kN"] == pytest.approx(total / 4, rel=1e-6)
    assert got["plate_elements"] == 12 * 8
    # Each edge beam carries part of the slab, never more than the whole load
    # over its span as a simple beam: 0 < |M| < (q A / L) L^2 / 8.
    for beam, span in (("beam_1_midspan_my_kNm", 6.0), ("beam_2_midspan_my_kNm", 4.0)):
        assert 0 < -got[beam] < total / span * span ** 2 / 8


def cantilever_sway(lateral, axial, length, ei):
    """Top sway of a cantilever column under an axial load and a lateral load at its top (beam-column)."""
    k = math.sqrt(axial / ei)
    return lateral / (axial * k) * (math.tan(k * length) - k * length)


def test_second_order_sways_are_the_beam_column_closed_form():
    lines = run_example("second_order.py")
    ei = 2.1e8 * 3.692e-5  # HEA 200 bent about i_y, kN m2
    axial, lateral, length = 300.0, 5.0, 4.0
    perfect = cantilever_sway(lateral, axial, length, ei)
    # A tilt of 1/200 acts as a lateral load of P / 200.
    tilted = cantilever_sway(lateral + axial / 200, axial, length, ei)
    rows = {(w[0], w[1]): (float(w[3]), w[4]) for w in lines if w[2] == "top_dx_m" and len(w) == 5}
    for method in ("P_DELTA", "COROTATIONAL"):
        assert rows[(method, "Axial_and_lateral")][0] == pytest.approx(perfect, rel=2e-3)
        assert rows[(method, "ULS_imperfect")][0] == pytest.approx(tilted, rel=5e-3)
        assert rows[(method, "Axial_and_lateral")][1] == rows[(method, "ULS_imperfect")][1] == method
    (linear,) = [float(w[3]) for w in lines if w[0] == "LINEAR"]
    assert linear == pytest.approx(lateral * length ** 3 / (3 * ei), rel=1e-9)


def test_torsional_buckling_needs_the_wagner_coefficient():
    lines = run_example("torsional_buckling.py")
    area, i_y, i_z, i_t, i_w, length = 7.808e-3, 5.696e-5, 2.003e-5, 5.928e-7, 1.711e-7, 3.5
    reference = 1000e3  # N
    i0_squared = (i_y + i_z) / area
    minor = math.pi ** 2 * E * i_z / length ** 2 / reference
    major = math.pi ** 2 * E * i_y / length ** 2 / reference
    torsional = (G * i_t + math.pi ** 2 * E * i_w / length ** 2) / i0_squared / reference
    words = {w[0]: w[1:] for w in lines}
    assert float(words["i0_squared_m2"][0]) == pytest.approx(i0_squared, rel=1e-12)
    with_wagner = [float(v) for v in words["with_wagner"]]
    without = [float(v) for v in words["without_wagner"]]
    # The fork-supported column's factors: 3.389, 7.806 (torsional), 9.637, 13.56 (minor axis, two half-waves).
    for got, truth in zip(with_wagner, (minor, torsional, major, 4 * minor)):
        assert got == pytest.approx(truth, rel=3e-3)
    # Without it the section buckles in flexure alone: the torsional factor is missing.
    for got, truth in zip(without[:3], (minor, major, 4 * minor)):
        assert got == pytest.approx(truth, rel=3e-3)
    assert all(abs(f - torsional) > 0.05 * torsional for f in without)


def test_natural_modes_of_the_simple_beam():
    lines = run_example("natural_modes.py")
    assert ["warnings", "[]"] in lines
    frequencies = [float(w[3]) for w in lines if w[0] == "mode"]
    periods = [float(w[5]) for w in lines if w[0] == "mode"]
    span, density, area, i_y, i_z, j = 6.0, 7850.0, 5.381e-3, 8.356e-5, 6.04e-6, 2.01e-7
    mass = density * area  # kg/m
    bending = lambda n, i: n ** 2 * math.pi / (2 * span ** 2) * math.sqrt(E * i / mass)
    # St Venant torsion (no i_w): f = n / (2 L) sqrt(G J / (rho Ip)), Ip = i_y + i_z.
    twisting = lambda n: n / (2 * span) * math.sqrt(G * j / (density * (i_y + i_z)))
    # In order: minor axis, twist, twist (two half-waves), major axis, minor axis (two half-waves). The division
    # of the member serves a frequency within 1 %; the shapes of twist, linear in a piece, converge slowest.
    truth = [(bending(1, i_z), 1e-3), (twisting(1), 1e-3), (twisting(2), 3e-3), (bending(1, i_y), 1e-3),
             (bending(2, i_z), 1e-3)]
    assert truth == sorted(truth)
    for got, (closed_form, rel) in zip(frequencies, truth, strict=True):
        assert got == pytest.approx(closed_form, rel=rel)
    assert periods == pytest.approx([1 / f for f in frequencies], rel=1e-12)


def test_seismic_base_shears_are_the_mass_times_the_flat_spectrum():
    lines = run_example("seismic.py")
    assert ["warnings", "[]"] in lines
    mass = 100e3 / GRAVITY  # kg: 100 kN of floor weight, psi 1
    shears = {(w[0], w[1]): float(w[3]) for w in lines if len(w) == 4 and w[2] == "base_shear_kN"}
    assert sorted(shears) == [(m, d) for m in ("lateral_force", "modal_response_spectrum") for d in ("X", "Z")]
    for shear in shears.values():
        assert shear == pytest.approx(mass * 2.0 / 1000, rel=1e-9)
    got = printed(lines)
    stiffness = 3 * E * 3.692e-5 / 3.0 ** 3  # N/m: a column 3 m high swaying along X, bent about i_y
    assert got["governing_period_s"] == pytest.approx(2 * math.pi * math.sqrt(mass / stiffness), rel=1e-6)
    assert got["governing_effective_mass_kg"] == pytest.approx(mass, rel=1e-9)


def test_steel_check_rows_are_the_hand_calculation(tmp_path):
    report = tmp_path / "report.html"
    lines = run_example("steel_check.py", str(report), cwd=tmp_path)
    checks = {w[1]: (float(w[3]), w[4]) for w in lines if w[0] == "check"}
    rows = {w[1]: float(w[2]) for w in lines if w[0] == "row"}
    span, q, fy = 6.0, 10e3, 355e6
    moment, shear = q * span ** 2 / 8, q * span / 2
    w_el, w_pl, a_v, i_z, i_t, i_w = 5.571e-4, 6.284e-4, 2.568e-3, 6.038e-6, 2.007e-7, 1.259e-7
    assert checks["M"] == (pytest.approx(moment / (w_el * fy), rel=1e-9), "Green")
    assert rows["Bending_y_(6.2.5)"] == pytest.approx(moment / (w_pl * fy), rel=1e-9)
    assert rows["Shear_z_(6.2.6)"] == pytest.approx(shear / (a_v * fy / math.sqrt(3)), rel=1e-9)
    # Lateral-torsional buckling, general case, curve b: C1 from the moments at the quarter points of a parabola.
    c1 = 12.5 / (2.5 + 3 * 0.75 + 4 * 1.0 + 3 * 0.75)
    m_cr = c1 * math.pi ** 2 * E * i_z / span ** 2 * math.sqrt(i_w / i_z + span ** 2 * G * i_t / (math.pi ** 2 * E * i_z))
    slenderness = math.sqrt(w_pl * fy / m_cr)
    phi = 0.5 * (1 + 0.34 * (slenderness - 0.2) + slenderness ** 2)
    chi = 1 / (phi + math.sqrt(phi ** 2 - slenderness ** 2))
    assert rows["LTB_(6.3.2)"] == pytest.approx(moment / (chi * w_pl * fy), rel=1e-9)
    assert checks["EC3"] == (pytest.approx(rows["LTB_(6.3.2)"], rel=1e-12), "Green")
    html = report.read_text(encoding="utf-8")
    assert html.lower().startswith("<!doctype html>") and "Steel members" in html
    assert printed(lines)["report_bytes"] == len(html.encode("utf-8"))


def test_units_slip_is_a_soft_structure_not_a_mechanism():
    lines = run_example("units_warning.py")
    assert ["errors", "['singular_model']"] in lines
    assert ["warnings", "['displacement_beyond_model']"] in lines
    assert ["converged", "False"] in lines
    # The stiffness is sound: the displacement is the closed form of a structure a thousand times too soft.
    load, length, ei = 10.0, 3.0, 210e3 * 8.356e-5
    assert printed(lines)["tip_dy_m"] == pytest.approx(-load * length ** 3 / (3 * ei), rel=1e-9)


def parameter_rows(lines, first, *labels):
    rows = [w for w in lines if w[0] == first]
    assert len(rows) == 200
    return [(float(w[1]), *(float(w[w.index(label) + 1]) for label in labels)) for w in rows]


def test_parameter_study_on_threads_and_processes():
    rows = parameter_rows(run_example("parameter_study.py"), "L_m", "threads_dy_m", "processes_dy_m")
    ei = 2.1e8 * 8.356e-5
    assert rows[0][0] == 1.0 and rows[-1][0] == 5.0
    for length, threaded, in_processes in rows:
        assert threaded == pytest.approx(-10.0 * length ** 3 / (3 * ei), rel=1e-9)
        assert in_processes == threaded


def test_parameter_study_on_a_local_dask_cluster():
    lines = run_example("parameter_study_dask.py")
    assert ["equal_to_serial", "True"] in lines
    ei = 2.1e8 * 8.356e-5
    for length, dy in parameter_rows(lines, "L_m", "dask_dy_m"):
        assert dy == pytest.approx(-10.0 * length ** 3 / (3 * ei), rel=1e-9)


# ---------------------------------------------------------------------------
# The pages


EXAMPLE_TESTS = {
    "first_document.py", "combinations.py", "slab_on_beams.py", "second_order.py", "torsional_buckling.py",
    "natural_modes.py", "seismic.py", "steel_check.py", "units_warning.py", "parameter_study.py",
    "parameter_study_dask.py",
}


def code_blocks(language):
    return [(page.name, block) for page in PAGES
            for block in re.findall(rf"```{language}\n(.*?)```", page.read_text(encoding="utf-8"), flags=re.S)]


def test_every_example_script_is_run_here_and_shown_on_a_page():
    scripts = {p.name for p in EXAMPLES.glob("*.py")}
    assert scripts == EXAMPLE_TESTS
    text = "".join(page.read_text(encoding="utf-8") for page in PAGES)
    for name in sorted(scripts | {p.name for p in EXAMPLES.glob("*.json")}):
        assert f"examples/{name}" in text, name


@pytest.mark.parametrize("page, block", code_blocks("python"), ids=lambda v: v if isinstance(v, str) and
                         v.endswith(".md") else "")
def test_python_blocks_are_taken_from_an_example(page, block):
    sources = [p.read_text(encoding="utf-8") for p in EXAMPLES.glob("*.py")]
    assert any(block in source for source in sources), (page, block)


def appears_in(value, document):
    if value == document:
        return True
    if isinstance(document, dict):
        return any(appears_in(value, v) for v in document.values()) or (
            isinstance(value, dict) and all(k in document and document[k] == v for k, v in value.items()))
    if isinstance(document, list):
        return any(appears_in(value, v) for v in document)
    return False


@pytest.mark.parametrize("page, block", code_blocks("json"), ids=lambda v: v if isinstance(v, str) and
                         v.endswith(".md") else "")
def test_json_blocks_are_taken_from_an_example(page, block):
    # A block is a whole document, a value, or `"key": value` pairs of one record of an example.
    text = block.strip()
    value = json.loads("{" + text + "}" if text.startswith('"') else text)
    documents = [json.loads(p.read_text(encoding="utf-8"))
                 for p in sorted(EXAMPLES.glob("*.json")) + sorted((ROOT / "examples").glob("*.json"))]
    assert any(appears_in(value, document) for document in documents), (page, text[:200])


@pytest.mark.parametrize("page", PAGES + [LANDING], ids=lambda p: p.name)
def test_links_of_the_pages_lead_to_files(page):
    base = ROOT if page == LANDING else page.parent
    for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", page.read_text(encoding="utf-8")):
        if not re.match(r"^[a-z]+://", target):
            assert (base / target).exists(), (page.name, target)


def test_every_page_is_in_the_index():
    index = (GUIDE / "index.md").read_text(encoding="utf-8")
    assert [p.name for p in PAGES if p.name != "index.md" and f"]({p.name})" not in index] == []


def test_landing_page_is_short_and_its_first_document_runs(capfd, monkeypatch):
    text = LANDING.read_text(encoding="utf-8")
    assert text.count("\n") <= 400
    # Its document is examples/cantilever.json itself; its snippet runs from the repository root as written.
    (document,) = re.findall(r"```json\n(.*?)```", text, flags=re.S)
    assert json.loads(document) == json.loads((ROOT / "examples" / "cantilever.json").read_text(encoding="utf-8"))
    (snippet,) = re.findall(r"```python\n(.*?)```", text, flags=re.S)
    monkeypatch.chdir(ROOT)
    exec(compile(snippet, "README.md", "exec"), {})
    out, err = capfd.readouterr()
    assert err == "" and "input warning" not in out
    assert out.count("\n") == 1 and "'fy': 10.0" in out and "'mz': 30.0" in out
