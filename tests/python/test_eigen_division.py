"""Eigen analyses of frames drawn one member per column, beam and brace: the analysis divides the members the
modes need, whatever the number of modes asked, whatever else the document asks for, and for members whose
joints hold them wholly.

Truth: the same frames with every member cut into 12 elements or more by hand in an independent solver
(frame_oracle: consistent geometric stiffness at each element's axial force, consistent mass), a clamped
beam's frequencies (beta L = 4.73004, 7.85320: (beta L)^2 sqrt(EI / (m L^4))), a pinned beam's
((n pi)^2 sqrt(EI / (m L^4))), and a column's own buckling under its load along it solved with 400 elements.
"""

import functools
import json
import math

import numpy as np
import pytest

import frame_oracle as fo
from zelk_test_support import E_STEEL, FIXED, FREE, G_STEEL, SI_UNITS, STEEL_DENSITY, Model, run

ALL = ("X", "Y", "Z", "RX", "RY", "RZ")
# Joints of a frame in the X-Y plane held out of it; bases fixed.
PLANE_JOINT = {"X": FREE, "Y": FREE, "Z": FIXED, "RX": FIXED, "RY": FIXED, "RZ": FREE}
# Sections (area, i_y, i_z, j). A column along Y bends out of the X-Y plane about i_z, a beam along X or a
# brace in the plane about i_y: the columns and braces are weak out of the plane.
COLUMN = (5e-3, 8e-5, 2e-6, 1e-6)
BEAM = (5e-3, 5e-6, 1.2e-4, 1e-6)
BRACE = (2e-3, 1e-6, 4e-6, 1e-7)
IPE_300 = (5.381e-3, 8.356e-5, 6.038e-6, 2.012e-7)
HEA_300 = (1.125e-2, 1.826e-4, 6.31e-5, 8.517e-7)


class Drawn:
    """A document and the same frame for the oracle, built member by member."""

    def __init__(self):
        self.model = Model("eigen division", SI_UNITS)
        self.model.steel()
        self.nodes, self.members, self.fixed, self.loads = {}, [], {}, {}
        self.sections = {}

    def section(self, sid, values, density=STEEL_DENSITY):
        area, i_y, i_z, j = values
        if density != STEEL_DENSITY:
            self.model.steel(sid + 1, density=density)
        self.model.section(sid, material=1 if density == STEEL_DENSITY else sid + 1, area=area, i_y=i_y, i_z=i_z,
                           j=j)
        self.sections[sid] = (values, density)

    def node(self, x, y, z, support=None, held=None):
        nid = self.model.node(x, y, z, support=support)
        self.nodes[nid] = (x, y, z)
        if held is not None:
            self.fixed[nid] = held
        return nid

    def member(self, a, b, sid):
        self.model.member(a, b, section=sid)
        (area, i_y, i_z, j), density = self.sections[sid]
        self.members.append(fo.Member(a, b, E_STEEL, G_STEEL, area, i_y, i_z, j, rho=density))

    def force(self, node, fy):
        self.model.force(1, node, abs(fy), (0, -1 if fy < 0 else 1, 0))
        self.loads[node] = self.loads.get(node, np.zeros(6)) + np.array([0.0, fy, 0.0, 0.0, 0.0, 0.0])

    def frame(self):
        return fo.Frame(self.nodes, self.members, self.fixed)

    def document(self, **blocks):
        doc = self.model.document()
        doc["analysis"].update(blocks)
        return doc


def plane_frame(storeys, bays, braced=False, storey=3.5, bay=6.0, load=1.0e5):
    """A frame in the X-Y plane, its joints held out of it, every column, beam and brace drawn as one
    member, `load` down on every joint above the base (load case 1); braced: an X in the first bay of every
    storey."""
    d = Drawn()
    d.model.supports = [{"id": 1, **{a: FIXED for a in ALL}}, {"id": 2, **PLANE_JOINT}]
    d.section(1, COLUMN)
    d.section(2, BEAM)
    d.section(3, BRACE)
    at = {}
    for j in range(storeys + 1):
        for i in range(bays + 1):
            base = j == 0
            at[i, j] = d.node(i * bay, j * storey, 0.0, support=1 if base else 2,
                              held=(True,) * 6 if base else (False, False, True, True, True, False))
    for j in range(storeys):
        for i in range(bays + 1):
            d.member(at[i, j], at[i, j + 1], 1)
        if braced:
            d.member(at[0, j], at[1, j + 1], 3)
            d.member(at[1, j], at[0, j + 1], 3)
    for j in range(1, storeys + 1):
        for i in range(bays):
            d.member(at[i, j], at[i + 1, j], 2)
        for i in range(bays + 1):
            d.force(at[i, j], -load)
    return d


PLANE_FRAMES = {"10-storey 3-bay": (10, 3, False), "3-storey 2-bay": (3, 2, False),
                "10-storey X-braced": (10, 1, True)}


@functools.cache
def plane_frame_factors(name):
    d = plane_frame(*PLANE_FRAMES[name])
    fine, _ = fo.divided(d.frame(), 12)
    return fo.buckling_modes(fine, d.loads, count=6)[0]


def buckling_factors(doc):
    return [m["critical_load_factor"] for m in run(doc)["results"]["buckling"]["modes"]]


@pytest.mark.parametrize("name", PLANE_FRAMES)
@pytest.mark.parametrize("modes", [6, 8, 12, 20])
def test_every_mode_family_is_found_at_any_number_of_modes(name, modes):
    """The joints show nothing of the columns (and braces) buckling out of the plane between them, whose
    factors lie below every sway mode's: the model divided for the modes the joints show must still find
    them, however many modes are asked (asked 8 or more, they were lost: 3.9 against 2.6 for a 10-storey
    frame). The lowest six factors come within 1 % of the frame with every member cut into twelve."""
    truth = plane_frame_factors(name)
    doc = plane_frame(*PLANE_FRAMES[name]).document(buckling={"num_modes": modes, "reference": {"LoadCase": 1}})
    assert buckling_factors(doc)[:6] == pytest.approx(truth, rel=0.01)


# --- the lowest modes as accurate at any count ----------------------------------------------------------

def space_frame(bays_x, bays_z, storeys, column, beam, beam_density=STEEL_DENSITY, bay=6.0, storey=3.5,
                load=None):
    """A frame of `column` and `beam` sections, bays of `bay` along X and Z, storeys of `storey` along Y, bases
    fixed; `load` down on every joint above them (load case 1) when given."""
    d = Drawn()
    d.model.supports = [{"id": 1, **{a: FIXED for a in ALL}}]
    d.section(1, column)
    d.section(2, beam, density=beam_density)
    at = {}
    for k in range(storeys + 1):
        for j in range(bays_z + 1):
            for i in range(bays_x + 1):
                at[i, j, k] = d.node(i * bay, k * storey, j * bay, support=1 if k == 0 else None,
                                     held=(True,) * 6 if k == 0 else None)
    for k in range(storeys):
        for j in range(bays_z + 1):
            for i in range(bays_x + 1):
                d.member(at[i, j, k], at[i, j, k + 1], 1)
    for k in range(1, storeys + 1):
        for j in range(bays_z + 1):
            for i in range(bays_x + 1):
                if i < bays_x:
                    d.member(at[i, j, k], at[i + 1, j, k], 2)
                if j < bays_z:
                    d.member(at[i, j, k], at[i, j + 1, k], 2)
                if load is not None:
                    d.force(at[i, j, k], -load)
    return d


# A frame of 180 nodes whose lowest modes are its long, heavy beams' own (the columns barely sway):
# 5 x 5 bays of 10 m, four storeys of 3.5 m.
HEAVY_BEAM_DENSITY = 3.7e5
STIFF_COLUMN = (0.1, 2e-2, 2e-2, 2e-2)


def heavy_beam_frame():
    return space_frame(5, 5, 4, STIFF_COLUMN, IPE_300, HEAVY_BEAM_DENSITY, bay=10.0)


@functools.cache
def heavy_beam_frequencies():
    fine, _ = fo.divided(heavy_beam_frame().frame(), 8)
    return fo.frequencies(fine, count=6) / (2 * math.pi)


@pytest.mark.parametrize("modes", [6, 50, 10 ** 9])
def test_asking_more_modes_never_leaves_the_lowest_coarser(modes):
    """The division every mode asked would need passes the bound on its eigen solve's work from some count
    on; the lowest modes are then still served as a smaller request serves them (50 modes gave the model
    as drawn, f1 42 % high), every mode asked comes back up to as many as the model as drawn has (864 with
    mass: 50 modes came back as 36, every mode too), those the bound leaves unsolved from the model divided
    more coarsely, said so. The lowest six frequencies come within 1 % of the frame with every member cut
    into eight."""
    d = heavy_beam_frame()
    assert len(d.nodes) == 180
    doc = d.document(modal={"num_modes": modes, "mass_formulation": "Consistent"})
    doc["analysis"]["options"]["solve_loadcases"] = False
    modal = run(doc)["results"]["modal"]
    got = [m["natural_frequency"] for m in modal["modes"][:6]]
    assert got == pytest.approx(list(heavy_beam_frequencies()), rel=0.01)
    assert len(modal["modes"]) >= min(modes, 864)
    fewer = [w["message"] for w in modal["warnings"] if w["code"] == "eigen_fewer_modes"]
    if len(modal["modes"]) < modes:
        (message,) = fewer
        assert message.startswith(f"{modes} modes were asked for and {len(modal['modes'])} found: every one the "
                                  "model as drawn has")
    else:
        assert not fewer


# Frames asked for a share of their modes: a 180-node frame, 5 x 5 bays of 10 m, four storeys (864 free DOFs
# with mass as drawn), and a 176-node building, 3 x 3 bays of 10 m, ten storeys (960); HEA 300 columns and IPE 300
# beams, whose own modes crowd among the frames' above 5 Hz.
MANY_MODES = {"frame": (5, 5, 4), "building": (3, 3, 10)}


@pytest.mark.parametrize("kind,modes,mass", [("frame", 100, "Consistent"), ("building", 50, "Lumped")])
def test_every_mode_asked_comes_back_within_half_a_percent(kind, modes, mass):
    """Every mode asked comes back (the frame asked 100 returned 56, the building asked 50 with lumped mass 48,
    told in eigen_fewer_modes as beyond the bound on the divided model's work), each within 0.5 % of the frame
    with every member cut into twelve (numpy, the same mass, which the engine's pieces carry too), and nothing is
    left coarse."""
    d = space_frame(*MANY_MODES[kind], HEA_300, IPE_300, bay=10.0)
    doc = d.document(modal={"num_modes": modes, "mass_formulation": mass})
    doc["analysis"]["options"]["solve_loadcases"] = False
    modal = run(doc)["results"]["modal"]
    got = [m["natural_frequency"] for m in modal["modes"]]
    fine, _ = fo.divided(d.frame(), 12)
    truth = fo.frequencies(fine, count=modes, lumped=mass == "Lumped") / (2 * math.pi)
    assert got == pytest.approx(list(truth), rel=0.005)
    assert modal["warnings"] == []


# --- members drawn whole between joints that hold them ------------------------------------------------

HELD_ENDS = {
    "clamped": {**{a: FIXED for a in ALL}, "warping_condition": FIXED},
    "pinned": {"X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FIXED, "RY": FREE, "RZ": FREE},
}


def member_between_held_ends(ends, length=6.0, **blocks):
    """One IPE 300 member along X (its weak axis across Y) between two supports that hold its ends, a small
    load on it (load case 1)."""
    d = Drawn()
    d.model.supports = [{"id": 1, **HELD_ENDS[ends]}]
    d.section(1, IPE_300)
    a, b = d.node(0.0, 0.0, 0.0, support=1), d.node(length, 0.0, 0.0, support=1)
    d.member(a, b, 1)
    d.model.line_load(1, 1, 1.0e3, (0, -1, 0))
    return d.document(**blocks)


@pytest.mark.parametrize("ends,formulation,beta_l", [
    ("clamped", "Consistent", (4.730040745, 7.853204624)),
    ("pinned", "Lumped", (math.pi, 2 * math.pi)),
])
def test_a_member_between_held_ends_gets_its_own_modes(ends, formulation, beta_l):
    """Its joints move not at all (or only turn, with no mass to turn): the member as drawn has nothing to
    vibrate, and is divided like any other. Among its first eight modes (its twist and its bending about its
    strong axis too) are the first two of its bending about its weak axis, within 1 % of
    (beta L)^2 sqrt(EI / (m L^4)); the load case's results stand beside them."""
    area, _, i_z, _ = IPE_300
    length = 6.0
    doc = member_between_held_ends(ends, modal={"num_modes": 8, "mass_formulation": formulation})
    results = run(doc)["results"]
    got = [m["angular_frequency"] for m in results["modal"]["modes"]]
    assert len(got) == 8
    for b in beta_l:
        exact = b * b / length ** 2 * math.sqrt(E_STEEL * i_z / (STEEL_DENSITY * area))
        assert min(abs(w / exact - 1.0) for w in got) < 0.01, exact
    assert results["loadcases"]["LC1"]["member_results"]


# A seismic block of the clamped member's modes: its bending across Z (about its strong axis) under a flat
# spectrum.
SEISMIC_ACROSS = {"method": "Both", "num_modes": 8, "directions": ["Z"], "tolerance": 1e-10,
                  "spectrum_x": {"CustomPoints": {"points": [[0.0, 2.0], [10.0, 2.0]]}}}


def test_a_member_between_clamped_ends_gets_its_own_seismic_modes():
    """With a seismic block alone (no modal block to divide it), the member drawn whole between clamps is
    divided for the seismic modes: the mode that carries most of its mass across Z is its first bending
    about its strong axis, within 1 % of 22.373 / (2 pi L^2) sqrt(EI / m); the load case's results stand."""
    area, i_y, _, _ = IPE_300
    length = 6.0
    results = run(member_between_held_ends("clamped", seismic=SEISMIC_ACROSS))["results"]
    (across,) = results["seismic"]["modal_response_spectrum"]["per_direction"]
    first = max(across["modes"], key=lambda m: m["effective_mass"])
    exact = 22.373 / (2 * math.pi * length ** 2) * math.sqrt(E_STEEL * i_y / (STEEL_DENSITY * area))
    assert 1.0 / first["period"] == pytest.approx(exact, rel=0.01)
    assert results["seismic"]["lateral_force"]["per_direction"]
    assert results["loadcases"]["LC1"]["member_results"]


@pytest.mark.parametrize("modal", [
    {"num_modes": 8, "tolerance": 1e-10},
    {"num_modes": 3, "mass_formulation": "Lumped"},
], ids=["same modes", "other modes"])
def test_the_seismic_results_are_those_of_the_document_without_a_modal_block(modal):
    """The seismic analysis divides the 3-storey frame for its own modes: beside a modal block, asking the
    same modes or others, its results are byte for byte those of the document without one."""
    d = plane_frame(*PLANE_FRAMES["3-storey 2-bay"])
    seismic = {**SEISMIC_ACROSS, "directions": ["X"]}
    alone = run(d.document(seismic=seismic))["results"]
    beside = run(d.document(seismic=seismic, modal=modal))["results"]
    assert beside["modal"]["modes"]
    assert json.dumps(beside["seismic"]) == json.dumps(alone["seismic"])


def column_under_its_own_load(pieces, load, top="clamped", pull=0.0, length=10.0):
    """A 10 m column along Y of `pieces` members, `load` N/m down along it; clamped at the base, the top
    clamped too (both ends held along the axis: the lower half in compression, the upper in tension), or
    free along the axis and pulled up by `pull`."""
    d = Drawn()
    d.model.supports = [{"id": 1, **{a: FIXED for a in ALL}},
                        {"id": 2, **{a: FIXED for a in ALL}, "Y": FREE}]
    d.section(1, IPE_300)
    ids = [d.node(0.0, length * i / pieces, 0.0, support=1 if i == 0 else 2 if i == pieces and top == "free"
                  else 1 if i == pieces else None) for i in range(pieces + 1)]
    for i in range(pieces):
        d.member(ids[i], ids[i + 1], 1)
        d.model.line_load(1, i + 1, load, (0, -1, 0))
    if pull:
        d.force(ids[-1], pull)
    return d.document(buckling={"num_modes": 1, "reference": {"LoadCase": 1}})


@functools.lru_cache
def column_factor(load, top, pull, length=10.0, elements=400):
    """The lowest critical load factor of the column, in its weak plane, by 400 cubic elements each at the
    force at its middle."""
    area, _, i_z, _ = IPE_300
    ei = E_STEEL * i_z
    h = length / elements
    # N(x), tension positive, x up from the base: both ends held along the axis share the load; a free
    # top carries its pull and the load above x.
    force = (lambda x: load * (x - length / 2)) if top == "clamped" else (lambda x: pull - load * (length - x))
    k = ei / h ** 3 * np.array([[12, 6 * h, -12, 6 * h], [6 * h, 4 * h * h, -6 * h, 2 * h * h],
                                [-12, -6 * h, 12, -6 * h], [6 * h, 2 * h * h, -6 * h, 4 * h * h]])
    g = np.array([[36, 3 * h, -36, 3 * h], [3 * h, 4 * h * h, -3 * h, -h * h], [-36, -3 * h, 36, -3 * h],
                  [3 * h, -h * h, -3 * h, 4 * h * h]]) / (30 * h)
    n = 2 * elements + 2
    K, G = np.zeros((n, n)), np.zeros((n, n))
    for e in range(elements):
        dofs = slice(2 * e, 2 * e + 4)
        K[dofs, dofs] += k
        G[dofs, dofs] += force((e + 0.5) * h) * g
    # Both ends held across the axis and in their turn.
    free = list(range(2, n - 2))
    mu = np.linalg.eigvals(np.linalg.solve(K[np.ix_(free, free)], -G[np.ix_(free, free)])).real
    return 1.0 / np.max(mu)


@pytest.mark.parametrize("load,top,pull", [(1.0e4, "clamped", 0.0), (1.0e3, "clamped", 0.0),
                                           (1.0e4, "free", 7.0e4), (1.0e3, "free", 7.0e3)])
def test_buckling_where_the_axial_force_changes_sign_along_a_member(load, top, pull):
    """The lower part of the column in compression, the upper in tension, the force changing sign inside a
    member: drawn as 1 to 10 members, never refused (4, 5 or 10 members were, "not positive-definite even
    after a spectral shift"; one, "no positive critical load factor"), within 1 % of the column's own
    factor (44.831 for 10 kN/m between clamps, 180.47 with the top free along the axis, pulled by 70 kN)."""
    truth = column_factor(load, top, pull)
    for pieces in (1, 2, 3, 4, 5, 6, 10):
        (factor,) = buckling_factors(column_under_its_own_load(pieces, load, top, pull))
        assert factor == pytest.approx(truth, rel=0.01), pieces


# --- one answer per request, bounded requests ----------------------------------------------------------


def loaded_frame(bays_x, bays_z):
    """One storey of HEA 300 columns and IPE 300 beams, 1 MN down on every joint above the bases."""
    return space_frame(bays_x, bays_z, 1, HEA_300, IPE_300, load=1.0e6)


def test_a_buckling_run_is_divided_the_same_beside_a_modal_block():
    """The buckling run of a 24-node frame divides for its own modes only: beside a modal block that asks
    for members of its own to be divided, its factors and effective lengths are those of the document
    without it (they changed by 2e-4)."""
    buckling = {"num_modes": 10, "reference": {"LoadCase": 1}, "member_effective_lengths": True}
    d = loaded_frame(2, 3)
    assert len(d.nodes) == 24
    alone = run(d.document(buckling=buckling))["results"]["buckling"]
    beside = run(d.document(buckling=buckling, modal={"num_modes": 40, "mass_formulation": "Lumped"}))["results"]
    assert beside["modal"]["modes"]
    beside = beside["buckling"]
    assert [m["critical_load_factor"] for m in beside["modes"]] == pytest.approx(
        [m["critical_load_factor"] for m in alone["modes"]], rel=1e-9)
    assert json.dumps(beside["member_effective_lengths"]) == json.dumps(alone["member_effective_lengths"])


@functools.cache
def space_frame_factors():
    d = loaded_frame(2, 2)
    fine, _ = fo.divided(d.frame(), 12)
    return fo.buckling_modes(fine, d.loads, count=6)[0]


@pytest.mark.parametrize("modes", [6, 300, 2 ** 31])
def test_many_buckling_modes_are_bounded_as_modal_ones(modes):
    """An 18-node frame asked for hundreds of critical load factors, or every one: the division is bounded
    by the work of its eigen solve as a modal analysis's is (300 modes took a minute), the lowest factors
    are those a smaller request gives, within 1 % of the frame with every member cut into twelve, fewer
    than asked are said (as critical load factors, not modes), and the same call gives the same numbers."""
    d = loaded_frame(2, 2)
    assert len(d.nodes) == 18
    doc = d.document(buckling={"num_modes": modes, "reference": {"LoadCase": 1}})
    first = run(doc)["results"]["buckling"]
    factors = [m["critical_load_factor"] for m in first["modes"]]
    assert factors[:6] == pytest.approx(list(space_frame_factors()), rel=0.01)
    assert factors == sorted(factors)
    codes = [w["code"] for w in first["warnings"]]
    assert "eigen_fewer_modes" not in codes
    if len(factors) < modes:
        assert "buckling_fewer_modes" in codes
    again = run(doc)["results"]["buckling"]
    assert json.dumps(again) == json.dumps(first)


def test_each_buckling_run_names_the_members_left_coarse():
    """A pinned column drawn as one member, asked for 40 critical load factors: its 40th half-wave needs more
    pieces than a member takes, and the highest factors stand above n^2 pi^2 EI / L^2 / P. One reference, or
    two (each run, and the analysis's own results, which are the first run's), says so in
    buckling_unrefined_mesh: the member holds the most pieces a member takes. No change of a last division is
    quoted: it went from the member as drawn to 32 pieces, and what it changed (the one element's fifth factor,
    EA / P, against the 32 pieces' fifth) says nothing of the few per cent the factors stand above their closed
    forms."""
    length, load = 5.0, 1.0e5
    m = Model("pinned column", SI_UNITS)
    m.steel()
    m.section(1, area=5e-3, i_y=8e-5, i_z=2e-5, j=1e-5)
    m.supports.append({"id": 1, **{a: FIXED if a in ("X", "Y", "Z", "RX") else FREE for a in ALL}})
    m.supports.append({"id": 2, **{a: FIXED if a in ("Y", "Z", "RX") else FREE for a in ALL}})
    top = m.node(length, 0, 0, support=2)
    m.member(m.node(0, 0, 0, support=1), top)
    m.force(1, top, load, (-1, 0, 0))
    m.force(2, top, 2 * load, (-1, 0, 0))
    euler = sorted(n * n * math.pi ** 2 * E_STEEL * i / length ** 2 / load for n in range(1, 41) for i in (8e-5, 2e-5))
    for refs in ({"reference": {"LoadCase": 1}}, {"references": [{"LoadCase": 1}, {"LoadCase": 2}]}):
        m.analysis["buckling"] = {"num_modes": 40, **refs}
        results = run(m)["results"]
        factors = [f["critical_load_factor"] for f in results["buckling"]["modes"]]
        assert factors[:4] == pytest.approx(euler[:4], rel=1e-3)
        assert max(f / e for f, e in zip(factors, euler)) > 1.01
        runs = [r["results"] for r in results.get("buckling_runs") or []]
        assert len(runs) == len(refs.get("references", []))
        for stored in [results["buckling"], *runs]:
            assert [w for w in stored["warnings"] if w["code"] == "buckling_unrefined_mesh"] == [{
                "code": "buckling_unrefined_mesh",
                "message": "1 member(s) (1) would need dividing more finely for their own buckling shape, but hold "
                           "the most pieces a member takes already: α_cr may be overstated."}], refs


# More modes than a cantilever column drawn as one member has, even in the most pieces a member takes: the
# analysis block, where its modes are read, and the code that tells the shortfall.
BEYOND_THE_MOST_PIECES = {
    "modal": ({"num_modes": 1000, "mass_formulation": "Consistent", "tolerance": 1e-10},
              lambda r: r["modal"]["modes"], lambda r: r["modal"]["warnings"], "eigen_fewer_modes"),
    "seismic": ({**SEISMIC_ACROSS, "method": "ModalResponseSpectrum", "num_modes": 1000},
                lambda r: r["seismic"]["modal_response_spectrum"]["per_direction"][0]["modes"],
                lambda r: r["seismic"]["warnings"], "eigen_fewer_modes"),
    "buckling": ({"num_modes": 1000, "reference": {"LoadCase": 1}},
                 lambda r: r["buckling"]["modes"], lambda r: r["buckling"]["warnings"], "buckling_fewer_modes"),
}


@pytest.mark.parametrize("block", BEYOND_THE_MOST_PIECES)
def test_fewer_modes_than_asked_of_a_divided_member_are_not_all_there_are(block):
    """A 5 m cantilever column drawn as one member and asked for 1000 modes (or critical load factors): the
    analysis divides it into the most pieces a member takes (32) and returns every mode of that division,
    6 x 32 vibrating (each node's translations and turns), or 5 x 32 buckling (its twist takes no geometric
    stiffness), the lowest against the closed forms. That is all the model as the analysis divided it has,
    not all the structure has: the shortfall says so, and why (free DOFs 7 x 32 + the base's warping)."""
    length, load = 5.0, 1.0e5
    _, i_y, i_z, _ = IPE_300
    d = Drawn()
    d.model.supports = [{"id": 1, **{a: FIXED for a in ALL}}]
    d.section(1, IPE_300)
    base, top = d.node(0.0, 0.0, 0.0, support=1, held=(True,) * 6), d.node(0.0, length, 0.0)
    d.member(base, top, 1)
    d.force(top, -load)
    settings, modes_of, warnings_of, code = BEYOND_THE_MOST_PIECES[block]
    results = run(d.document(**{block: settings}))["results"]
    modes = modes_of(results)
    if block == "buckling":
        factors = [m["critical_load_factor"] for m in modes]
        assert len(factors) == 5 * 32
        euler = sorted((2 * k - 1) ** 2 * math.pi ** 2 * E_STEEL * i / (4 * length ** 2) / load
                       for k in range(1, 5) for i in (i_y, i_z))
        assert factors[:4] == pytest.approx(euler[:4], rel=1e-3)
        asked, none = "critical load factors", "DOFs without geometric stiffness"
        fewer, limit = "factors", ""
    else:
        frequencies = fo.frequencies(fo.divided(d.frame(), 32)[0])
        assert len(modes) == len(frequencies) == 6 * 32
        got = sorted(1.0 / m["period"] for m in modes) if block == "seismic" else [
            m["natural_frequency"] for m in modes]
        assert got[:6] == pytest.approx(list(frequencies[:6] / (2 * math.pi)), rel=1e-3)
        asked, none, fewer = "modes", "massless DOFs", "modes"
        limit = ", none shorter than its section's weaker-axis radius of gyration"
    said = [w["message"] for w in warnings_of(results) if w["code"] == code]
    assert said == [f"1000 {asked} were asked for and {len(modes)} found: all the model has as the analysis "
                    f"divided its members ({7 * 32 + 1} free DOFs, {none} having none), not all the structure has, "
                    f"since the analysis divides a member into at most 32 pieces{limit}. Ask for fewer {fewer}, or "
                    "draw the members as several members, for more."]


def test_every_buckling_mode_is_scaled_on_its_whole_motion():
    """A portal on pins, its columns loaded at their tops, its beam unloaded and drawn as one member: among its
    first eight modes are sways whose columns bow between their floors (the tops move less than the columns'
    middles) and modes local to one member, such as the sixth, whose beam bends most at mid-span between joints
    that barely move. Every mode is scaled to a unit largest translation of its whole motion (inside every
    member, divided or left whole, as the frame with every member cut into sixteen shows it): the sways were
    scaled on the nodes as drawn (1 where the truth is 0.71 and 0.50), and a local mode on the nodes inside
    the divided columns alone (1.62 times too large)."""
    d = Drawn()
    d.model.supports = [{"id": 1, "X": FIXED, "Y": FIXED, "Z": FIXED, "RX": FIXED, "RY": FIXED, "RZ": FREE},
                        {"id": 2, **PLANE_JOINT}]
    d.section(1, (5e-3, 8e-5, 8e-5, 1e-5))
    base, joint = (True, True, True, True, True, False), (False, False, True, True, True, False)
    corners = [d.node(0.0, 0.0, 0.0, 1, base), d.node(0.0, 4.0, 0.0, 2, joint), d.node(6.0, 4.0, 0.0, 2, joint),
               d.node(6.0, 0.0, 0.0, 1, base)]
    for a, b in zip(corners, corners[1:]):
        d.member(a, b, 1)
    for top in corners[1:3]:
        d.force(top, -1.0e6)
    doc = d.document(buckling={"num_modes": 8, "reference": {"LoadCase": 1}, "tolerance": 1e-10})
    modes = run(doc)["results"]["buckling"]["modes"]
    assert modes[5]["classification"]["label"] == "local"
    fine, _ = fo.divided(d.frame(), 16)
    factors, shapes = fo.buckling_modes(fine, d.loads, count=8)
    assert [m["critical_load_factor"] for m in modes] == pytest.approx(factors, rel=1e-3)
    largest = []
    for mode, shape in zip(modes, shapes):
        truth = np.array([shape[n][:3] for n in corners]) / fo.largest_translation(fine, shape)
        got = np.array([[mode["displacements"][str(n)][k] for k in ("dx", "dy", "dz")] for n in corners])
        sign = -1.0 if np.sum(truth * got) < 0.0 else 1.0
        # Both are shares of a unit motion: a mode the nodes as drawn barely take part in holds round-off there.
        assert np.max(np.abs(got - sign * truth)) <= 1e-3, mode["mode"]
        largest.append(np.max(np.abs(truth)))
    # The fixture shows both faults: modes whose nodes as drawn move well below 1, and local ones.
    assert sum(0.4 < v < 0.9 for v in largest) >= 2 and min(largest) < 1e-2
