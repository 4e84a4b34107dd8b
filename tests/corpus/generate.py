"""The comparison corpus: small generated documents that together use every
member kind, hinge, support, load record, option and unit setting that this
build solves.

    python3 tests/corpus/generate.py OUT_DIR

writes one `<name>.json` per document into OUT_DIR. The output is the same on
every run and every machine: no randomness, no clock, values rounded to twelve
significant digits. scripts/compare_builds.py runs the corpus through two
builds of the module and compares the solved documents byte for byte, so a
change that must not change results (a refactor) can be checked on far more
than the hand-written fixtures.

Every model is described in SI units (metres, newtons, pascals, kg/m3) and
written in the units of its document, so the same structure appears under
several unit settings.
"""

import json
import sys
from pathlib import Path

# ---------------------------------------------------------------------------
# Units


def clean(value):
    """A float with twelve significant digits: 0.0054 / 1e-6 is 5400.0, not 5399.999999999999."""
    return float(f"{value:.12g}")


class Units:
    LENGTH = {"mm": 1e-3, "cm": 1e-2, "m": 1.0}
    FORCE = {"N": 1.0, "kN": 1e3}
    PRESSURE = {"Pa": 1.0, "kPa": 1e3, "MPa": 1e6, "GPa": 1e9}
    DENSITY = {"kg/m3": 1.0, "kg/mm3": 1e9}

    def __init__(self, length="m", force="N", pressure="Pa", density="kg/m3", spelling=None):
        self.names = (length, force, pressure, density)
        self.spelling = spelling or {}
        self.l = self.LENGTH[length]
        self.f = self.FORCE[force]
        self.p = self.PRESSURE[pressure]
        self.d = self.DENSITY[density]

    def settings(self):
        length, force, pressure, density = self.names
        return {
            "lengthUnit": length,
            "forceUnit": self.spelling.get(force, force),
            "pressureUnit": self.spelling.get(pressure, pressure),
            "densityUnit": density,
        }

    # SI value -> document value, by dimension
    def length(self, x):
        return clean(x / self.l)

    def force(self, x):
        return clean(x / self.f)

    def moment(self, x):
        return clean(x / (self.f * self.l))

    def line(self, x):  # force per length
        return clean(x * self.l / self.f)

    def area_load(self, x):  # force per area
        return clean(x * self.l * self.l / self.f)

    def area(self, x):
        return clean(x / self.l**2)

    def inertia(self, x):
        return clean(x / self.l**4)

    def warping(self, x):
        return clean(x / self.l**6)

    def pressure(self, x):
        return clean(x / self.p)

    def density(self, x):
        return clean(x / self.d)

    def spring(self, x):  # translational spring, force per length
        return self.line(x)

    def rot_spring(self, x):  # rotational spring, moment per radian
        return self.moment(x)

    def bimoment(self, x):  # warping spring, force times length squared
        return clean(x / (self.f * self.l**2))


SI = Units()
MM_KN = Units("mm", "kN", "MPa", spelling={"kN": "kn", "MPa": "mpa"})
CM_KN = Units("cm", "kN", "kPa")
M_KN = Units("m", "kN", "GPa")
MM_N = Units("mm", "N", "MPa", "kg/mm3")
CM_N = Units("cm", "N", "GPa", spelling={"N": "n", "GPa": "gpa"})

# ---------------------------------------------------------------------------
# Sections and materials, SI

STEEL = dict(e_mod=2.1e11, g_mod=8.1e10, density=7850.0, yield_stress=3.55e8)
TIMBER = dict(e_mod=1.1e10, g_mod=6.9e8, density=420.0, yield_stress=2.4e7)
BEAM = dict(area=5.38e-3, i_y=3.69e-5, i_z=1.34e-5, j=2.1e-7)
COLUMN = dict(area=7.81e-3, i_y=5.7e-5, i_z=2.0e-5, j=3.8e-7)
ROD = dict(area=5.0e-4, i_y=2.0e-8, i_z=2.0e-8, j=4.0e-8)
RECT = dict(area=1.2e-2, i_y=3.6e-5, i_z=1.0e-4, j=8.0e-5)

ROT = ("RX", "RY", "RZ")
TRANS = ("X", "Y", "Z")


def direction(*v):
    return [clean(float(c)) for c in v]


# ---------------------------------------------------------------------------
# The document builder


class Doc:
    """One document, built in SI and written in the units given."""

    def __init__(self, title, units=SI):
        self.title = title
        self.u = units
        self.nodes, self.members, self.member_sets = [], [], []
        self.materials, self.sections, self.supports = [], [], []
        self.member_hinges, self.scissor_hinges, self.nodal_masses = [], [], []
        self.shape_paths, self.workspace = [], None
        self.load_cases, self.combinations, self.imperfection_cases = [], [], []
        self.unity_checks = []
        self.plate_surfaces = []
        self.analyses = {}  # "modal", "seismic", ...: the settings block as written
        self.options = {
            "solve_loadcases": True,
            "tolerance": 1e-6,
            "dimensionality": "3D",
            "order": "Linear",
            "rigid_strategy": "LinearMpc",
        }

    # --- model ---------------------------------------------------------------------------------

    def material(self, props=STEEL, name="Steel"):
        u = self.u
        self.materials.append(
            {
                "id": len(self.materials) + 1,
                "name": name,
                "e_mod": u.pressure(props["e_mod"]),
                "g_mod": u.pressure(props["g_mod"]),
                "density": u.density(props["density"]),
                "yield_stress": u.pressure(props["yield_stress"]),
            }
        )
        return len(self.materials)

    def section(self, props=BEAM, material=None, name=None, **extra):
        """extra: optional SI section fields (a_sy, i_w, y_s, ...), converted by dimension."""
        u = self.u
        if material is None:
            material = 1 if self.materials else self.material()
        sid = len(self.sections) + 1
        s = {
            "id": sid,
            "name": name or f"S{sid}",
            "material": material,
            "i_y": u.inertia(props["i_y"]),
            "i_z": u.inertia(props["i_z"]),
            "j": u.inertia(props["j"]),
            "area": u.area(props["area"]),
        }
        dims = {
            "h": u.length, "b": u.length, "a_sy": u.area, "a_sz": u.area, "wagner_coeff": u.area,
            "i_w": u.warping, "i_yz": u.inertia, "y_s": u.length, "z_s": u.length,
        }
        for key, value in extra.items():
            s[key] = dims[key](value) if key in dims else value
        self.sections.append(s)
        return sid

    def node(self, x, y, z, support=None):
        u = self.u
        n = {"id": len(self.nodes) + 1, "X": u.length(x), "Y": u.length(y), "Z": u.length(z)}
        if support is not None:
            n["nodal_support"] = support
        self.nodes.append(n)
        return n["id"]

    def member(self, a, b, section=1, kind="Normal", angle=0.0, **extra):
        """extra: start_hinge, end_hinge, classification, chi, weight (SI, N/m), start_offset/end_offset (SI)."""
        u = self.u
        m = {
            "id": len(self.members) + 1,
            "start_node_id": a,
            "end_node_id": b,
            "section": section,
            "rotation_angle": angle,
            "weight": u.line(extra.pop("weight", 0.0)),
            "member_type": kind,
        }
        for end in ("start_offset", "end_offset"):
            if end in extra:
                x, y, z = extra.pop(end)
                m[end] = {"X": u.length(x), "Y": u.length(y), "Z": u.length(z)}
        m.update(extra)
        self.members.append(m)
        return m["id"]

    def support(self, **conditions):
        """Each axis: "Fixed", "Free", "PositiveOnly", "NegativeOnly" or ("Spring", SI stiffness)."""
        u = self.u
        s = {"id": len(self.supports) + 1}
        for axis, c in conditions.items():
            if axis == "classification":
                s[axis] = c
                continue
            key = "warping_condition" if axis == "W" else axis
            if isinstance(c, tuple):
                kind, k = c
                scale = u.spring if axis in TRANS else (u.bimoment if axis == "W" else u.rot_spring)
                s[key] = {"condition_type": kind, "stiffness": scale(k)}
            else:
                s[key] = {"condition_type": c}
        self.supports.append(s)
        return s["id"]

    def fixed(self):
        return self.support(**{a: "Fixed" for a in TRANS + ROT})

    def pinned(self, torsion="Fixed"):
        return self.support(X="Fixed", Y="Fixed", Z="Fixed", RX=torsion, RY="Free", RZ="Free")

    def hinge(self, hinge_type="pin", **releases):
        """releases: key -> SI value, converted by the dimension of the key; axes as written."""
        u = self.u
        h = {"id": len(self.member_hinges) + 1, "hinge_type": hinge_type}
        for key in ("translational_release_vx", "translational_release_vy", "translational_release_vz",
                    "rotational_release_mx", "rotational_release_my", "rotational_release_mz"):
            h[key] = None
        for key in ("max_tension_vx", "max_tension_vy", "max_tension_vz",
                    "max_moment_mx", "max_moment_my", "max_moment_mz"):
            h[key] = None
        for key, value in releases.items():
            if key == "rotation_axes":
                h[key] = value
            elif value is None:
                h[key] = None
            elif key.startswith("translational"):
                h[key] = u.spring(value)
            elif key.startswith("max_tension"):
                h[key] = u.force(value)
            else:
                h[key] = u.rot_spring(value)
        self.member_hinges.append(h)
        return h["id"]

    def scissor_hinge(self, axes=None, **releases):
        u = self.u
        h = {"id": len(self.scissor_hinges) + 1}
        if axes is not None:
            h["axes"] = axes
        for key, value in releases.items():
            h[key] = u.spring(value) if key.startswith("translational") else u.rot_spring(value)
        self.scissor_hinges.append(h)
        return h["id"]

    def member_set(self, member_ids, **extra):
        s = {"id": len(self.member_sets) + 1, "member_ids": list(member_ids)}
        for key, value in extra.items():
            s[key] = self.u.length(value) if key.startswith(("buckling_length", "ltb_length")) else value
        self.member_sets.append(s)
        return s["id"]

    # --- loads ---------------------------------------------------------------------------------

    def case(self, name):
        c = {"id": len(self.load_cases) + 1, "name": name}
        self.load_cases.append(c)
        return c

    def _add(self, case, key, record):
        records = case.setdefault(key, [])
        record = {"id": len(records) + 1, **record}
        records.append(record)

    def nodal_load(self, case, node, magnitude, d):
        self._add(case, "nodal_loads", {"node": node, "magnitude": self.u.force(magnitude),
                                        "direction": direction(*d), "load_type": "force"})

    def nodal_moment(self, case, node, magnitude, d):
        self._add(case, "nodal_moments", {"node": node, "magnitude": self.u.moment(magnitude),
                                          "direction": direction(*d), "load_type": "moment"})

    def line_load(self, case, member, q, d, start=0.0, end=1.0, q_end=None):
        self._add(case, "distributed_loads", {
            "member": member, "magnitude": self.u.line(q), "direction": direction(*d),
            "start_frac": start, "end_frac": end, "end_magnitude": self.u.line(q if q_end is None else q_end)})

    def point_load(self, case, member, position, magnitude, d, axes=None):
        r = {"member": member, "position": position, "direction": direction(*d), "magnitude": self.u.force(magnitude)}
        if axes is not None:
            r["axes"] = axes
        self._add(case, "member_point_loads", r)

    def point_moment(self, case, member, position, magnitude, d, axes=None):
        r = {"member": member, "position": position, "direction": direction(*d), "magnitude": self.u.moment(magnitude)}
        if axes is not None:
            r["axes"] = axes
        self._add(case, "member_point_moments", r)

    def surface_load(self, case, polygon, pressure, d, distribution=None):
        u = self.u
        r = {"polygon": [{"X": u.length(x), "Y": u.length(y), "Z": u.length(z)} for x, y, z in polygon],
             "magnitude": u.area_load(pressure), "direction": direction(*d)}
        if distribution is not None:
            r["distribution_direction"] = direction(*distribution)
        self._add(case, "surface_loads", r)

    def combination(self, name, factors, check="ULS", **extra):
        c = {"id": len(self.combinations) + 1, "name": name,
             "load_case_factors": [{"load_case_id": cid, "factor": f} for cid, f in factors],
             "check": check}
        c.update(extra)
        self.combinations.append(c)
        return c["id"]

    # --- the document --------------------------------------------------------------------------

    def build(self):
        model = {
            "nodes": self.nodes,
            "members": self.members,
            "member_sets": self.member_sets,
            "materials": self.materials,
            "sections": self.sections,
            "nodal_supports": self.supports,
        }
        for key, value in (("member_hinges", self.member_hinges), ("scissor_hinges", self.scissor_hinges),
                           ("nodal_masses", self.nodal_masses), ("shape_paths", self.shape_paths)):
            if value:
                model[key] = value
        if self.workspace is not None:
            model["workspace"] = self.workspace
        if self.plate_surfaces:
            model["plate_surfaces"] = self.plate_surfaces
        analysis = {"options": self.options, "load_cases": self.load_cases,
                    "load_combinations": self.combinations}
        if self.imperfection_cases:
            analysis["imperfection_cases"] = self.imperfection_cases
        if self.unity_checks:
            analysis["unity_checks"] = self.unity_checks
        analysis.update(self.analyses)
        return {
            "settings": {
                "general_info": {"project_name": self.title, "author": "corpus", "version": "1"},
                "unit_settings": self.u.settings(),
            },
            "model": model,
            "analysis": analysis,
        }


# ---------------------------------------------------------------------------
# Shapes

def cantilever(d, length=3.0, segments=1, section=None):
    """Along X, fixed at node 1, free at the tip; returns (node ids, member ids)."""
    sec = section or d.section(BEAM)
    nodes = [d.node(0, 0, 0, d.fixed())]
    for k in range(1, segments + 1):
        nodes.append(d.node(length * k / segments, 0, 0))
    members = [d.member(nodes[k], nodes[k + 1], sec) for k in range(segments)]
    return nodes, members


def simple_beam(d, span=6.0, segments=2, section=None, kind="Normal"):
    """Pinned at the start, a roller at the end (torsion held at both); along X."""
    sec = section or d.section(BEAM)
    pin = d.pinned()
    roller = d.support(X="Free", Y="Fixed", Z="Fixed", RX="Fixed", RY="Free", RZ="Free")
    nodes = [d.node(0, 0, 0, pin)]
    for k in range(1, segments):
        nodes.append(d.node(span * k / segments, 0, 0))
    nodes.append(d.node(span, 0, 0, roller))
    members = [d.member(nodes[k], nodes[k + 1], sec, kind=kind) for k in range(segments)]
    return nodes, members


def portal(d, span=6.0, height=4.0, base=None, z=0.0, beam=None, column=None):
    """Columns along Y, a beam along X; returns ([base1, top1, top2, base2], [col1, beam, col2])."""
    base = base or d.fixed()
    col = column or d.section(COLUMN)
    bm = beam or (d.section(BEAM) if column is None else col)
    n1 = d.node(0, 0, z, base)
    n2 = d.node(0, height, z)
    n3 = d.node(span, height, z)
    n4 = d.node(span, 0, z, base)
    m1 = d.member(n1, n2, col)
    m2 = d.member(n2, n3, bm, angle=90.0)
    m3 = d.member(n4, n3, col)
    return [n1, n2, n3, n4], [m1, m2, m3]


def building(d, bays_x=2, bays_z=2, storeys=2, bay=5.0, storey=3.5, base=None, brace_kind=None):
    """A 3D frame: columns along Y, beams along X and Z, fixed bases; optional X-bracing in the
    first bay of the front face. Returns (grid of node ids [level][i][k], columns, beams_x, beams_z, braces)."""
    base = base or d.fixed()
    col = d.section(COLUMN, name="Column")
    bm = d.section(BEAM, name="Beam")
    rod = d.section(ROD, name="Rod")
    grid = []
    for level in range(storeys + 1):
        plane = []
        for i in range(bays_x + 1):
            row = []
            for k in range(bays_z + 1):
                row.append(d.node(i * bay, level * storey, k * bay, base if level == 0 else None))
            plane.append(row)
        grid.append(plane)
    columns, beams_x, beams_z, braces = [], [], [], []
    for level in range(1, storeys + 1):
        for i in range(bays_x + 1):
            for k in range(bays_z + 1):
                columns.append(d.member(grid[level - 1][i][k], grid[level][i][k], col))
        for i in range(bays_x):
            for k in range(bays_z + 1):
                beams_x.append(d.member(grid[level][i][k], grid[level][i + 1][k], bm, angle=90.0))
        for i in range(bays_x + 1):
            for k in range(bays_z):
                beams_z.append(d.member(grid[level][i][k], grid[level][i][k + 1], bm, angle=90.0))
        if brace_kind:
            braces.append(d.member(grid[level - 1][0][0], grid[level][1][0], rod, kind=brace_kind))
            braces.append(d.member(grid[level - 1][1][0], grid[level][0][0], rod, kind=brace_kind))
    return grid, columns, beams_x, beams_z, braces


def plane_truss(d, panels=4, panel=2.0, height=1.5, kind="Truss"):
    """A parallel-chord truss in the X-Y plane with its nodes held out of plane. With kind "Truss"
    every panel has one diagonal; with "Tension" or "Compression" every panel is X-braced with two
    diagonals of that kind, so one of each pair carries load whichever way the panel shears.
    Returns (bottom nodes, top nodes, members)."""
    rod = d.section(ROD, name="Rod")
    chord = d.section(BEAM, name="Chord")
    pin = d.support(X="Fixed", Y="Fixed", Z="Fixed")
    roller = d.support(X="Free", Y="Fixed", Z="Fixed")
    guide = d.support(X="Free", Y="Free", Z="Fixed")  # rotations absent: held
    bottom = [d.node(k * panel, 0, 0, pin if k == 0 else (roller if k == panels else guide))
              for k in range(panels + 1)]
    top = [d.node(k * panel, height, 0, guide) for k in range(panels + 1)]
    members = []
    for k in range(panels):
        members.append(d.member(bottom[k], bottom[k + 1], chord, kind="Truss"))
        members.append(d.member(top[k], top[k + 1], chord, kind="Truss"))
    for k in range(panels + 1):
        members.append(d.member(bottom[k], top[k], rod, kind="Truss"))
    for k in range(panels):
        if kind == "Truss":
            members.append(d.member(bottom[k], top[k + 1], rod, kind="Truss") if k < panels // 2
                           else d.member(top[k], bottom[k + 1], rod, kind="Truss"))
        else:
            members.append(d.member(bottom[k], top[k + 1], rod, kind=kind))
            members.append(d.member(top[k], bottom[k + 1], rod, kind=kind))
    return bottom, top, members


def gravity_and_wind(d, loaded_nodes, wind_nodes, g=-10e3, w=4e3):
    dead = d.case("Dead")
    for n in loaded_nodes:
        d.nodal_load(dead, n, abs(g), (0, -1 if g < 0 else 1, 0))
    wind = d.case("Wind")
    for n in wind_nodes:
        d.nodal_load(wind, n, w, (1, 0, 0))
    return dead, wind


def standard_combinations(d, dead, live):
    d.combination("ULS 1", [(dead["id"], 1.35), (live["id"], 1.5)], limit_state="ULS")
    d.combination("ULS 2", [(dead["id"], 1.0), (live["id"], -1.5)], limit_state="ULS", situation="Persistent")
    d.combination("SLS", [(dead["id"], 1.0), (live["id"], 1.0)], check="SLS", limit_state="SLS")


# ---------------------------------------------------------------------------
# The documents. Each function builds one; its name is the file name.

DOCUMENTS = []


def document(fn):
    DOCUMENTS.append(fn)
    return fn


# --- member kinds ---------------------------------------------------------------------------------

def _cantilever_tip(units, name):
    d = Doc(name, units)
    nodes, members = cantilever(d, 3.0, 2)
    c = d.case("Tip")
    d.nodal_load(c, nodes[-1], 5e3, (0, -1, 0))
    d.nodal_load(c, nodes[-1], 2e3, (0, 0, 1))
    d.nodal_moment(c, nodes[-1], 1.5e3, (1, 0, 0))
    c2 = d.case("Axial and moment")
    d.nodal_load(c2, nodes[-1], 20e3, (-1, 0, 0))
    d.nodal_moment(c2, nodes[1], 4e3, (0, 0, 1))
    d.combination("Both", [(c["id"], 1.0), (c2["id"], 0.5)])
    return d


@document
def cantilever_si():
    return _cantilever_tip(SI, "Cantilever, SI")


@document
def cantilever_mm_kn_mpa():
    return _cantilever_tip(MM_KN, "Cantilever, mm kN MPa")


@document
def cantilever_cm_kn_kpa():
    return _cantilever_tip(CM_KN, "Cantilever, cm kN kPa")


@document
def cantilever_m_kn_gpa():
    return _cantilever_tip(M_KN, "Cantilever, m kN GPa")


@document
def cantilever_vertical_and_skew():
    d = Doc("Vertical and skew cantilevers")
    sec = d.section(BEAM)
    fixed = d.fixed()
    a = d.node(0, 0, 0, fixed)
    b = d.node(0, 3, 0)
    c = d.node(4, 0, 0, fixed)
    e = d.node(5.5, 1.2, -0.8)
    d.member(a, b, sec, angle=30.0)
    d.member(c, e, sec, angle=-45.0)
    lc = d.case("Loads")
    d.nodal_load(lc, b, 3e3, (1, 0, 1))
    d.nodal_load(lc, e, 2e3, (0.3, -1, 0.2))
    d.nodal_moment(lc, e, 500.0, (0, 1, 1))
    return d


@document
def truss_plane():
    d = Doc("Plane Pratt truss")
    bottom, top, _ = plane_truss(d, 4, 2.0, 1.5, "Truss")
    lc = d.case("Roof")
    for t in top:
        d.nodal_load(lc, t, 12e3, (0, -1, 0))
    side = d.case("Side")
    d.nodal_load(side, top[0], 5e3, (1, 0, 0))
    d.combination("Roof + side", [(lc["id"], 1.35), (side["id"], 1.5)])
    return d


def _truss_one_way(kind, title, uplift, combinations):
    """Down and up loads on an X-braced truss of one-way diagonals: each reversal slackens the other set."""
    d = Doc(title)
    bottom, top, _ = plane_truss(d, 4, 2.0, 1.5, kind)
    cases = [d.case("Down"), d.case("Up")]
    for t in top:
        d.nodal_load(cases[0], t, 10e3, (0, -1, 0))
        d.nodal_load(cases[1], t, uplift, (0, 1, 0))
    for name, factors in combinations:
        d.combination(name, [(c["id"], f) for c, f in zip(cases, factors)])
    return d


@document
def truss_tension_diagonals():
    return _truss_one_way("Tension", "Truss with tension-only diagonals", 6e3,
                          [("Down + up", (1.0, 0.5)), ("Uplift", (0.5, 1.5))])


@document
def truss_compression_struts():
    return _truss_one_way("Compression", "Truss with compression-only diagonals", 8e3, [("Reversal", (0.3, 1.0))])


@document
def portal_tension_bracing():
    d = Doc("Portal with tension-only X bracing")
    nodes, members = portal(d, 6.0, 4.0)
    rod = d.section(ROD, name="Rod")
    d.member(nodes[0], nodes[2], rod, kind="Tension")
    d.member(nodes[3], nodes[1], rod, kind="Tension")
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]], -20e3, 8e3)
    left = d.case("Wind left")
    d.nodal_load(left, nodes[2], 8e3, (-1, 0, 0))
    standard_combinations(d, dead, wind)
    d.combination("Left", [(dead["id"], 1.0), (left["id"], 1.5)], limit_state="ULS")
    return d


@document
def portal_compression_props():
    d = Doc("Portal with compression-only props")
    nodes, members = portal(d, 6.0, 4.0, base=d.pinned())
    rod = d.section(COLUMN, name="Prop")
    d.member(nodes[0], nodes[2], rod, kind="Compression")
    d.member(nodes[3], nodes[1], rod, kind="Compression")
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]], -15e3, 6e3)
    standard_combinations(d, dead, wind)
    return d


def _rigid_arm(strategy, units=SI):
    d = Doc(f"Rigid arm, {strategy}", units)
    d.options["rigid_strategy"] = strategy
    sec = d.section(BEAM)
    fixed = d.fixed()
    a = d.node(0, 0, 0, fixed)
    b = d.node(0, 3, 0)
    c = d.node(1.2, 3, 0.4)
    e = d.node(1.2, 3, -1.0)
    d.member(a, b, sec)
    d.member(b, c, sec, kind="Rigid")
    d.member(c, e, sec, kind="Rigid")
    lc = d.case("Arm load")
    d.nodal_load(lc, c, 4e3, (0, -1, 0))
    d.nodal_load(lc, e, 1e3, (1, 0, 0))
    d.nodal_moment(lc, e, 300.0, (0, 0, 1))
    lc2 = d.case("Torsion")
    d.nodal_load(lc2, e, 2e3, (0, 1, 0))
    d.combination("Both", [(lc["id"], 1.2), (lc2["id"], 0.8)])
    return d


@document
def rigid_arm_linear_mpc():
    return _rigid_arm("LinearMpc")


@document
def rigid_arm_rigid_member():
    return _rigid_arm("RigidMember")


@document
def rigid_arm_linear_mpc_mm_kn():
    return _rigid_arm("Linear_MPC", MM_KN)


def _rigid_floor(strategy):
    d = Doc(f"Rigid floor diaphragm, {strategy}")
    d.options["rigid_strategy"] = strategy
    grid, columns, beams_x, beams_z, _ = building(d, 1, 1, 1, 4.0, 3.0)
    top = grid[1]
    # a rigid diagonal ties the floor in its plane
    d.member(top[0][0], top[1][1], 2, kind="Rigid")
    lc = d.case("Lateral")
    d.nodal_load(lc, top[0][0], 10e3, (1, 0, 0))
    d.nodal_load(lc, top[1][1], 5e3, (0, 0, 1))
    lc2 = d.case("Gravity")
    for b in beams_x + beams_z:
        d.line_load(lc2, b, 6e3, (0, -1, 0))
    standard_combinations(d, lc2, lc)
    return d


@document
def rigid_floor_linear_mpc():
    return _rigid_floor("LinearMpc")


@document
def rigid_floor_rigid_member():
    return _rigid_floor("rigid_member")


@document
def rigid_with_tension_bracing():
    d = Doc("Rigid link and tension bracing")
    d.options["rigid_strategy"] = "RigidMember"
    nodes, members = portal(d, 5.0, 3.5)
    rod = d.section(ROD, name="Rod")
    d.member(nodes[0], nodes[2], rod, kind="Tension")
    d.member(nodes[3], nodes[1], rod, kind="Tension")
    # the beam is cut at midspan, where a rigid bracket sticks out
    beam = d.members[members[1] - 1]
    mid = d.node(2.5, 3.5, 0)
    bracket = d.node(2.5, 3.5, 0.8)
    beam["end_node_id"] = mid
    d.member(mid, nodes[2], beam["section"], angle=90.0)
    d.member(mid, bracket, beam["section"], kind="Rigid")
    dead, wind = gravity_and_wind(d, [bracket], [nodes[1]], -12e3, 5e3)
    standard_combinations(d, dead, wind)
    return d


# --- end offsets ----------------------------------------------------------------------------------

@document
def end_offsets_portal():
    d = Doc("Portal with end offsets")
    nodes, members = portal(d, 6.0, 4.0)
    d.members[members[1] - 1]["start_offset"] = {"X": 0.15, "Y": 0.0, "Z": 0.0}
    d.members[members[1] - 1]["end_offset"] = {"X": -0.15, "Y": -0.1, "Z": 0.0}
    d.members[members[0] - 1]["end_offset"] = {"X": 0.0, "Y": -0.2, "Z": 0.05}
    lc = d.case("Beam load")
    d.line_load(lc, members[1], 8e3, (0, -1, 0))
    lc2 = d.case("Point loads")
    d.point_load(lc2, members[1], 0.3, 10e3, (0, -1, 0))
    d.point_load(lc2, members[0], 0.5, 3e3, (1, 0, 0))
    d.combination("All", [(lc["id"], 1.35), (lc2["id"], 1.5)])
    return d


@document
def end_offsets_mm_kn():
    d = Doc("Cantilever with offsets, mm kN", MM_KN)
    sec = d.section(BEAM)
    a = d.node(0, 0, 0, d.fixed())
    b = d.node(2.5, 0, 0)
    c = d.node(5.0, 0, 0)
    d.member(a, b, sec, start_offset=(0.1, 0.05, 0.0), end_offset=(0.0, 0.05, 0.0))
    d.member(b, c, sec, angle=15.0, start_offset=(0.0, 0.05, 0.0), end_offset=(0.0, 0.0, 0.1))
    lc = d.case("Load")
    d.nodal_load(lc, c, 4e3, (0, -1, 0))
    d.line_load(lc, 1, 2e3, (0, 0, 1))
    d.point_moment(lc, 2, 0.5, 1e3, (1, 0, 0))
    return d


# --- member loads ---------------------------------------------------------------------------------

@document
def beam_distributed_loads():
    d = Doc("Simply supported beam, distributed loads")
    nodes, members = simple_beam(d, 6.0, 2)
    full = d.case("Uniform")
    for m in members:
        d.line_load(full, m, 5e3, (0, -1, 0))
    trap = d.case("Trapezoidal partial")
    d.line_load(trap, members[0], 2e3, (0, -1, 0), 0.2, 0.9, 6e3)
    d.line_load(trap, members[1], 3e3, (0, 0, 1), 0.0, 0.5, 0.0)
    skew = d.case("Skew")
    d.line_load(skew, members[1], 1.5e3, (1, -1, 0.5), 0.1, 1.0)
    d.combination("All", [(full["id"], 1.35), (trap["id"], 1.5), (skew["id"], 0.9)])
    return d


@document
def beam_point_loads_global():
    d = Doc("Beam with member point loads, global axes")
    nodes, members = simple_beam(d, 8.0, 2)
    lc = d.case("Points")
    d.point_load(lc, members[0], 0.25, 10e3, (0, -1, 0))
    d.point_load(lc, members[0], 0.75, 6e3, (0, -1, 0.2), axes="Global")
    d.point_load(lc, members[1], 0.5, 4e3, (0, 0, 1), axes="global")
    lc2 = d.case("At the ends")
    d.point_load(lc2, members[1], 0.0, 2e3, (0, -1, 0))
    d.point_load(lc2, members[1], 1.0, 2e3, (1, 0, 0))
    d.combination("Sum", [(lc["id"], 1.0), (lc2["id"], 1.0)])
    return d


@document
def beam_point_loads_local():
    d = Doc("Beam with member point loads, local axes")
    sec = d.section(BEAM)
    pin = d.pinned()
    roller = d.support(X="Free", Y="Fixed", Z="Fixed", RX="Fixed", RY="Free", RZ="Free")
    a = d.node(0, 0, 0, pin)
    b = d.node(3, 0, 3, roller)
    m = d.member(a, b, sec, angle=20.0)
    lc = d.case("Local")
    d.point_load(lc, m, 0.4, 5e3, (0, 1, 0), axes="Local")
    d.point_load(lc, m, 0.6, 3e3, (0, 0, 1), axes="LOCAL")
    d.point_load(lc, m, 0.5, 1e3, (1, 0, 0), axes="local")
    return d


@document
def beam_point_moments():
    d = Doc("Beam with member point moments")
    nodes, members = simple_beam(d, 6.0, 1)
    lc = d.case("Moments")
    d.point_moment(lc, members[0], 0.3, 4e3, (0, 0, 1))
    d.point_moment(lc, members[0], 0.7, 2e3, (0, 1, 0), axes="Local")
    d.point_moment(lc, members[0], 0.5, 1e3, (1, 0, 0), axes="global")
    lc2 = d.case("Mixed")
    d.point_load(lc2, members[0], 0.3, 5e3, (0, -1, 0))
    d.point_moment(lc2, members[0], 0.3, 1e3, (0, 0, -1))
    d.combination("Sum", [(lc["id"], 1.0), (lc2["id"], 1.0)])
    return d


@document
def beam_point_loads_mm_kn():
    d = Doc("Beam with member point loads, mm kN", MM_KN)
    nodes, members = simple_beam(d, 6.0, 2)
    lc = d.case("Points")
    d.point_load(lc, members[0], 0.5, 8e3, (0, -1, 0))
    d.point_moment(lc, members[1], 0.5, 3e3, (0, 0, 1))
    d.line_load(lc, members[1], 4e3, (0, -1, 0), 0.25, 0.75)
    return d


@document
def nodal_loads_every_direction():
    d = Doc("Nodal forces and moments in every direction")
    nodes, members = portal(d, 5.0, 3.0)
    lc = d.case("Forces")
    d.nodal_load(lc, nodes[1], 1e3, (1, 0, 0))
    d.nodal_load(lc, nodes[1], 2e3, (0, 1, 0))
    d.nodal_load(lc, nodes[2], 3e3, (0, 0, 1))
    d.nodal_load(lc, nodes[2], 4e3, (0.6, -0.8, 0))
    lc2 = d.case("Moments")
    d.nodal_moment(lc2, nodes[1], 1e3, (1, 0, 0))
    d.nodal_moment(lc2, nodes[2], 2e3, (0, 1, 0))
    d.nodal_moment(lc2, nodes[2], 3e3, (0, 0, 1))
    d.combination("Both", [(lc["id"], 1.0), (lc2["id"], -1.0)])
    return d


# --- supports -------------------------------------------------------------------------------------

@document
def spring_supports_translational():
    d = Doc("Beam on translational springs")
    sec = d.section(BEAM)
    pin = d.pinned()
    spring = d.support(X="Free", Y=("Spring", 2e6), Z=("Spring", 5e5), RX="Fixed", RY="Free", RZ="Free")
    nodes = [d.node(0, 0, 0, pin), d.node(3, 0, 0, spring), d.node(6, 0, 0, spring)]
    d.member(nodes[0], nodes[1], sec)
    d.member(nodes[1], nodes[2], sec)
    lc = d.case("Load")
    d.line_load(lc, 1, 4e3, (0, -1, 0))
    d.line_load(lc, 2, 4e3, (0, -1, 0))
    d.nodal_load(lc, nodes[2], 1e3, (0, 0, 1))
    return d


@document
def spring_supports_rotational():
    d = Doc("Portal on rotational springs", MM_KN)
    base = d.support(X="Fixed", Y="Fixed", Z="Fixed", RX=("Spring", 1e7), RY=("Spring", 2e6), RZ=("Spring", 5e6))
    nodes, members = portal(d, 6.0, 4.0, base=base)
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]], -10e3, 5e3)
    standard_combinations(d, dead, wind)
    return d


@document
def spring_supports_warping():
    d = Doc("Cantilever with warping restraint")
    d.options["include_warping"] = True
    sec = d.section(BEAM, i_w=1.25e-7)
    fixed = d.support(X="Fixed", Y="Fixed", Z="Fixed", RX="Fixed", RY="Fixed", RZ="Fixed", W="Fixed")
    spring_end = d.support(X="Free", Y="Free", Z="Free", RX="Free", RY="Free", RZ="Free", W=("Spring", 50.0))
    a = d.node(0, 0, 0, fixed)
    b = d.node(2, 0, 0)
    c = d.node(4, 0, 0, spring_end)
    d.member(a, b, sec)
    d.member(b, c, sec)
    lc = d.case("Torsion")
    d.nodal_moment(lc, c, 2e3, (1, 0, 0))
    d.nodal_load(lc, c, 1e3, (0, -1, 0))
    return d


@document
def one_way_positive_only():
    d = Doc("Continuous beam on a lifting support")
    d.options["rigid_strategy"] = "RigidMember"  # one-way supports need it
    sec = d.section(BEAM)
    fixed = d.fixed()
    roller = d.support(X="Free", Y="Fixed", Z="Fixed", RX="Free", RY="Free", RZ="Free")
    lift = d.support(X="Free", Y="PositiveOnly", Z="Fixed", RX="Free", RY="Free", RZ="Free")
    nodes = [d.node(0, 0, 0, fixed), d.node(2.5, 0, 0), d.node(5, 0, 0, roller), d.node(7.5, 0, 0),
             d.node(10, 0, 0, lift)]
    for k in range(4):
        d.member(nodes[k], nodes[k + 1], sec)
    span1 = d.case("Span 1")
    d.nodal_load(span1, nodes[1], 10e3, (0, -1, 0))
    span2 = d.case("Span 2")
    d.nodal_load(span2, nodes[3], 10e3, (0, -1, 0))
    d.combination("Both", [(span1["id"], 1.0), (span2["id"], 1.0)])
    d.combination("Span 1 heavy", [(span1["id"], 1.5), (span2["id"], 0.2)])
    return d


@document
def one_way_negative_only():
    d = Doc("Hanging support that works in one direction")
    d.options["rigid_strategy"] = "RigidMember"  # one-way supports need it
    sec = d.section(BEAM)
    fixed = d.fixed()
    hang = d.support(X="Free", Y="Negative-only", Z="Free", RX="Free", RY="Free", RZ="Free")
    a = d.node(0, 0, 0, fixed)
    b = d.node(4, 0, 0, hang)
    d.member(a, b, sec)
    up = d.case("Up")
    d.nodal_load(up, b, 5e3, (0, 1, 0))
    down = d.case("Down")
    d.nodal_load(down, b, 5e3, (0, -1, 0))
    d.combination("Net up", [(up["id"], 1.5), (down["id"], 1.0)])
    return d


@document
def one_way_with_stiffness():
    d = Doc("One-way springs under a frame")
    d.options["rigid_strategy"] = "RigidMember"  # one-way supports need it
    spring_up = d.support(X="Fixed", Y=("PositiveOnly", 5e6), Z="Fixed", RX="Fixed", RY="Fixed", RZ="Fixed")
    nodes, members = portal(d, 6.0, 4.0, base=spring_up)
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]], -10e3, 30e3)
    standard_combinations(d, dead, wind)
    return d


@document
def supports_free_and_partial():
    d = Doc("Supports with free and absent conditions")
    sec = d.section(BEAM)
    full = d.support(X="Fixed", Y="Fixed", Z="Fixed")  # rotations absent: held
    slide = d.support(X="Free", Y="Fixed", RX="Free", RY="Free", RZ="Free")  # Z absent: held
    a = d.node(0, 0, 0, full)
    b = d.node(5, 0, 0, slide)
    d.member(a, b, sec)
    lc = d.case("Load")
    d.line_load(lc, 1, 3e3, (0, -1, 0))
    d.nodal_moment(lc, b, 1e3, (0, 0, 1))
    return d


# --- hinges ---------------------------------------------------------------------------------------

@document
def hinge_pinned_beam():
    d = Doc("Portal with pinned beam ends")
    pin = d.hinge("pin", rotational_release_my=0.0, rotational_release_mz=0.0)
    nodes, members = portal(d, 6.0, 4.0)
    d.members[members[1] - 1]["start_hinge"] = pin
    d.members[members[1] - 1]["end_hinge"] = pin
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]], -10e3, 5e3)
    beam_load = d.case("Beam")
    d.line_load(beam_load, members[1], 6e3, (0, -1, 0))
    standard_combinations(d, beam_load, wind)
    return d


@document
def hinge_semi_rigid_springs():
    d = Doc("Semi-rigid beam-to-column joints")
    semi = d.hinge("semi-rigid", rotational_release_mz=5e6, rotational_release_my=2e6)
    nodes, members = portal(d, 6.0, 4.0)
    d.members[members[1] - 1]["start_hinge"] = semi
    d.members[members[1] - 1]["end_hinge"] = semi
    lc = d.case("Beam")
    d.line_load(lc, members[1], 8e3, (0, -1, 0))
    d.line_load(lc, members[1], 1e3, (0, 0, 1))
    wind = d.case("Wind")
    d.nodal_load(wind, nodes[1], 4e3, (1, 0, 0))
    standard_combinations(d, lc, wind)
    return d


@document
def hinge_translational_and_torsion():
    d = Doc("Hinges with translational springs and torsion release")
    slot = d.hinge("slot", translational_release_vy=1e7, translational_release_vx=5e7)
    torsion = d.hinge("torsion", rotational_release_mx=0.0, rotational_release_my=1e6)
    sec = d.section(BEAM)
    fixed = d.fixed()
    a = d.node(0, 0, 0, fixed)
    b = d.node(3, 0, 0)
    c = d.node(6, 0, 0, fixed)
    d.member(a, b, sec, end_hinge=slot)
    d.member(b, c, sec, start_hinge=torsion)
    lc = d.case("Load")
    d.nodal_load(lc, b, 5e3, (0, -1, 0))
    d.nodal_load(lc, b, 2e3, (1, 0, 0))
    d.nodal_moment(lc, b, 1e3, (1, 0, 0))
    return d


@document
def hinge_global_and_user_axes():
    d = Doc("Hinges released about global and user axes")
    glob = d.hinge("global", rotational_release_mz=0.0, rotation_axes="Global")
    user = d.hinge("user", rotational_release_my=0.0,
                   rotation_axes={"User": {"x": [1.0, 0.0, 0.0], "y": [0.0, 0.8, 0.6]}})
    sec = d.section(BEAM)
    fixed = d.fixed()
    a = d.node(0, 0, 0, fixed)
    b = d.node(3, 0, 1)
    c = d.node(6, 0, 0, fixed)
    e = d.node(3, 3, 1)
    d.member(a, b, sec, end_hinge=glob)
    d.member(b, c, sec, angle=10.0)
    d.member(b, e, sec, start_hinge=user)
    d.member(e, d.node(3, 3, 4, fixed), sec)
    lc = d.case("Load")
    d.nodal_load(lc, b, 6e3, (0, -1, 0))
    d.nodal_load(lc, e, 2e3, (1, 0, 1))
    d.nodal_moment(lc, e, 1e3, (0, 1, 0))
    return d


@document
def hinge_releases_mm_kn():
    d = Doc("Hinges in mm and kN", MM_KN)
    semi = d.hinge("semi", rotational_release_mz=4e6, translational_release_vz=2e7)
    pin = d.hinge("pin", rotational_release_mz=0.0, rotational_release_my=0.0)
    nodes, members = portal(d, 6.0, 4.0)
    d.members[members[1] - 1]["start_hinge"] = semi
    d.members[members[1] - 1]["end_hinge"] = pin
    lc = d.case("Beam")
    d.line_load(lc, members[1], 7e3, (0, -1, 0))
    d.nodal_load(lc, nodes[2], 3e3, (0, 0, 1))
    return d


@document
def hinge_with_capacities():
    d = Doc("Hinge with recorded capacities")
    cap = d.hinge("capacity", rotational_release_mz=3e6, max_moment_mz=50e3, max_tension_vx=200e3)
    nodes, members = simple_beam(d, 6.0, 2)
    d.members[members[0] - 1]["end_hinge"] = cap
    lc = d.case("Load")
    d.nodal_load(lc, nodes[1], 10e3, (0, -1, 0))
    d.line_load(lc, members[1], 2e3, (0, -1, 0))
    return d


def _scissor(axes, releases, nodes_listed=False, units=SI, name="Scissor hinge"):
    """Two continuous beams crossing at their midpoints, one above the other: the set of the
    first is hinged to the second where they cross."""
    d = Doc(name, units)
    sec = d.section(BEAM)
    pin = d.pinned()
    roller_x = d.support(X="Free", Y="Fixed", Z="Fixed", RX="Fixed", RY="Free", RZ="Free")
    roller_z = d.support(X="Fixed", Y="Fixed", Z="Free", RX="Free", RY="Free", RZ="Fixed")
    a0 = d.node(-3, 0, 0, pin)
    mid = d.node(0, 0, 0)
    a1 = d.node(3, 0, 0, roller_x)
    b0 = d.node(0, 0, -3, pin)
    b1 = d.node(0, 0, 3, roller_z)
    m1 = d.member(a0, mid, sec)
    m2 = d.member(mid, a1, sec)
    m3 = d.member(b0, mid, sec)
    m4 = d.member(mid, b1, sec)
    h = d.scissor_hinge(axes, **releases)
    extra = {"scissor_hinge": h}
    if nodes_listed:
        extra["scissor_hinge_nodes"] = [mid]
    d.member_set([m1, m2], **extra)
    lc = d.case("Crossing load")
    d.nodal_load(lc, mid, 10e3, (0, -1, 0))
    d.line_load(lc, m1, 2e3, (0, -1, 0))
    d.line_load(lc, m4, 3e3, (0, -1, 0))
    lc2 = d.case("Twist")
    d.line_load(lc2, m2, 1e3, (0, 0, 1))
    d.line_load(lc2, m3, 1e3, (1, 0, 0))
    d.combination("Both", [(lc["id"], 1.35), (lc2["id"], 1.5)])
    return d


@document
def scissor_hinge_rotation_free():
    return _scissor(None, {"rotational_release_x": 0.0, "rotational_release_y": 0.0, "rotational_release_z": 0.0},
                    name="Scissor hinge, free rotations")


@document
def scissor_hinge_springs():
    return _scissor("Global", {"rotational_release_y": 2e5, "rotational_release_x": 0.0,
                               "translational_release_y": 5e7}, nodes_listed=True, name="Scissor hinge, springs")


@document
def scissor_hinge_user_axes():
    return _scissor({"User": {"x": [0.8, 0.0, 0.6], "y": [0.0, 1.0, 0.0]}},
                    {"rotational_release_y": 0.0, "rotational_release_z": 1e6}, name="Scissor hinge, user axes")


@document
def scissor_hinge_mm_kn():
    return _scissor("Global", {"rotational_release_z": 3e5, "rotational_release_x": 0.0}, units=MM_KN,
                    name="Scissor hinge, mm kN")


# --- surface loads and self-weight ----------------------------------------------------------------

def _floor(d, nx=2, nz=2, bay=4.0, height=3.0):
    grid, columns, beams_x, beams_z, _ = building(d, nx, nz, 1, bay, height)
    return grid, beams_x, beams_z


@document
def surface_load_one_way_x():
    d = Doc("Floor load spanning along X")
    grid, beams_x, beams_z = _floor(d)
    lc = d.case("Floor")
    d.surface_load(lc, [(0, 3, 0), (8, 3, 0), (8, 3, 8), (0, 3, 8)], 3e3, (0, -1, 0), distribution=(1, 0, 0))
    lc2 = d.case("Part")
    d.surface_load(lc2, [(0, 3, 0), (4, 3, 0), (4, 3, 6), (0, 3, 6)], 5e3, (0, -1, 0), distribution=(0, 0, 1))
    d.combination("Both", [(lc["id"], 1.35), (lc2["id"], 1.5)])
    return d


@document
def surface_load_automatic_axis():
    d = Doc("Floor load on a triangle, axis chosen")
    grid, beams_x, beams_z = _floor(d, 2, 1)
    lc = d.case("Triangle")
    d.surface_load(lc, [(0, 3, 0), (8, 3, 0), (4, 3, 4)], 2e3, (0, -1, 0))
    return d


@document
def surface_load_mm_kn():
    d = Doc("Floor load in mm and kN", MM_KN)
    grid, beams_x, beams_z = _floor(d, 1, 2)
    lc = d.case("Floor")
    d.surface_load(lc, [(0, 3, 0), (4, 3, 0), (4, 3, 8), (0, 3, 8)], 4e3, (0, -1, 0), distribution=(0, 0, 1))
    wind = d.case("Wind")
    d.nodal_load(wind, grid[1][0][0], 5e3, (1, 0, 0))
    standard_combinations(d, lc, wind)
    return d


@document
def self_weight_default_case():
    d = Doc("Self-weight case added")
    d.options.update(enable_self_weight=True)
    nodes, members = portal(d, 6.0, 4.0)
    wind = d.case("Wind")
    d.nodal_load(wind, nodes[1], 5e3, (1, 0, 0))
    d.combination("Wind only", [(wind["id"], 1.5)])
    return d


@document
def self_weight_named_case():
    d = Doc("Self-weight into a named case")
    nodes, members = portal(d, 6.0, 4.0)
    dead = d.case("Dead")
    d.nodal_load(dead, nodes[1], 5e3, (0, -1, 0))
    wind = d.case("Wind")
    d.nodal_load(wind, nodes[1], 5e3, (1, 0, 0))
    d.options.update(enable_self_weight=True, self_weight_load_case_id=dead["id"], gravity_factor=-9.80665)
    standard_combinations(d, dead, wind)
    return d


@document
def self_weight_explicit_and_gravity():
    d = Doc("Self-weight with member weights and tilted gravity")
    d.options.update(enable_self_weight=True, gravity_direction=[0.0, -1.0, 0.1], gravity_factor=-10.0)
    nodes, members = portal(d, 6.0, 4.0)
    d.members[members[1] - 1]["weight"] = 600.0
    live = d.case("Live")
    d.line_load(live, members[1], 3e3, (0, -1, 0))
    d.combination("Self + live", [(2, 1.35), (live["id"], 1.5)])
    return d


@document
def self_weight_density_kg_mm3():
    d = Doc("Self-weight, mm N MPa kg/mm3", MM_N)
    d.options.update(enable_self_weight=True)
    timber = d.material(TIMBER, "C24")
    sec = d.section(RECT, material=timber, name="Glulam")
    nodes, members = simple_beam(d, 5.0, 2, section=sec)
    snow = d.case("Snow")
    for m in members:
        d.line_load(snow, m, 1.5e3, (0, -1, 0))
    return d


@document
def self_weight_cm_n_gpa():
    d = Doc("Self-weight, cm N GPa", CM_N)
    d.options.update(enable_self_weight=True)
    grid, columns, beams_x, beams_z, _ = building(d, 1, 1, 2, 4.0, 3.0)
    lc = d.case("Wind")
    d.nodal_load(lc, grid[2][0][0], 3e3, (1, 0, 0))
    return d


# --- combinations ---------------------------------------------------------------------------------

@document
def combinations_many():
    d = Doc("Many combinations")
    nodes, members = portal(d, 6.0, 4.0)
    cases = []
    for k, (node, dvec) in enumerate([(1, (0, -1, 0)), (2, (0, -1, 0)), (1, (1, 0, 0)), (2, (0, 0, 1))]):
        c = d.case(f"Case {k + 1}")
        d.nodal_load(c, nodes[node], 2e3 * (k + 1), dvec)
        cases.append(c)
    for k in range(12):
        factors = [(c["id"], round(0.5 + 0.25 * ((k + j) % 4), 2)) for j, c in enumerate(cases) if (k >> j) & 1 or j == 0]
        d.combination(f"C{k + 1}", factors, check="ULS" if k % 2 else "SLS",
                      limit_state="ULS" if k % 2 else "SLS")
    return d


@document
def combinations_tension_many():
    d = Doc("Many combinations on a tension-braced building")
    grid, columns, beams_x, beams_z, braces = building(d, 2, 1, 2, 5.0, 3.5, brace_kind="Tension")
    dead = d.case("Dead")
    for b in beams_x + beams_z:
        d.line_load(dead, b, 5e3, (0, -1, 0))
    wx = d.case("Wind +X")
    wxn = d.case("Wind -X")
    wz = d.case("Wind Z")
    for level in (1, 2):
        d.nodal_load(wx, grid[level][0][0], 6e3, (1, 0, 0))
        d.nodal_load(wxn, grid[level][2][0], 6e3, (-1, 0, 0))
        d.nodal_load(wz, grid[level][0][0], 3e3, (0, 0, 1))
    for k, (w, f) in enumerate([(wx, 1.5), (wxn, 1.5), (wz, 1.5), (wx, 0.9), (wxn, 0.9)]):
        d.combination(f"ULS {k + 1}", [(dead["id"], 1.35 if f > 1 else 1.0), (w["id"], f)], limit_state="ULS")
    d.combination("SLS", [(dead["id"], 1.0), (wx["id"], 1.0)], check="SLS", limit_state="SLS")
    return d


@document
def combinations_rigid_many():
    d = Doc("Combinations on a model with rigid links")
    d.options["rigid_strategy"] = "LinearMpc"
    grid, columns, beams_x, beams_z, _ = building(d, 1, 1, 2, 4.0, 3.0)
    d.member(grid[2][0][0], grid[2][1][1], 2, kind="Rigid")
    d.member(grid[1][0][1], grid[1][1][0], 2, kind="Rigid")
    cases = []
    for k, (n, v) in enumerate([((1, 0, 0), (1, 0, 0)), ((2, 1, 1), (0, 0, 1)), ((2, 0, 1), (0, -1, 0))]):
        c = d.case(f"Load {k + 1}")
        d.nodal_load(c, grid[n[0]][n[1]][n[2]], 5e3, v)
        cases.append(c)
    for k in range(8):
        d.combination(f"Comb {k + 1}", [(c["id"], 1.0 + 0.1 * ((k + j) % 3)) for j, c in enumerate(cases)])
    return d


@document
def combinations_only_solved():
    d = Doc("Load cases not reported, combinations solved")
    d.options["solve_loadcases"] = False
    nodes, members = portal(d, 6.0, 4.0)
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]])
    standard_combinations(d, dead, wind)
    return d


@document
def combinations_with_one_way_support():
    d = Doc("Combinations and a lifting support")
    d.options["rigid_strategy"] = "RigidMember"  # one-way supports need it
    sec = d.section(BEAM)
    fixed = d.fixed()
    lift = d.support(X="Free", Y="PositiveOnly", Z="Fixed", RX="Free", RY="Free", RZ="Free")
    a = d.node(0, 0, 0, fixed)
    b = d.node(4, 0, 0)
    c = d.node(8, 0, 0, lift)
    d.member(a, b, sec)
    d.member(b, c, sec)
    down = d.case("Down")
    d.line_load(down, 2, 5e3, (0, -1, 0))
    up = d.case("Up")
    d.nodal_load(up, c, 30e3, (0, 1, 0))
    for k, f in enumerate((0.2, 0.5, 1.0, 1.5)):
        d.combination(f"Up {f}", [(down["id"], 1.0), (up["id"], f)])
    return d


# --- options --------------------------------------------------------------------------------------

@document
def option_shear_deformation():
    d = Doc("Short deep beam with shear deformation")
    d.options["include_shear_deformation"] = True
    sec = d.section(RECT, a_sy=1.0e-2, a_sz=1.0e-2, h=0.6, b=0.2)
    fixed = d.fixed()
    a = d.node(0, 0, 0, fixed)
    b = d.node(1.5, 0, 0)
    d.member(a, b, sec)
    lc = d.case("Tip")
    d.nodal_load(lc, b, 50e3, (0, -1, 0))
    d.nodal_load(lc, b, 10e3, (0, 0, 1))
    return d


@document
def option_shear_deformation_off():
    d = Doc("Shear areas given, shear deformation off")
    d.options["include_shear_deformation"] = False
    d.options["include_warping"] = False
    d.options["include_shear_center_coupling"] = False
    sec = d.section(RECT, a_sy=1.0e-2, a_sz=1.0e-2, i_w=1e-7, y_s=0.01, z_s=0.02)
    fixed = d.fixed()
    a = d.node(0, 0, 0, fixed)
    b = d.node(1.5, 0, 0)
    d.member(a, b, sec)
    lc = d.case("Tip")
    d.nodal_load(lc, b, 50e3, (0, -1, 0))
    d.nodal_moment(lc, b, 2e3, (1, 0, 0))
    return d


@document
def option_warping_torsion():
    d = Doc("Warping torsion of an I-beam")
    d.options["include_warping"] = True
    sec = d.section(BEAM, i_w=1.25e-7)
    fixed = d.support(X="Fixed", Y="Fixed", Z="Fixed", RX="Fixed", RY="Fixed", RZ="Fixed", W="Fixed")
    a = d.node(0, 0, 0, fixed)
    b = d.node(2, 0, 0)
    c = d.node(4, 0, 0)
    d.member(a, b, sec)
    d.member(b, c, sec)
    lc = d.case("Torque")
    d.nodal_moment(lc, c, 3e3, (1, 0, 0))
    return d


@document
def option_shear_centre_coupling():
    d = Doc("Channel with its shear centre offset")
    d.options["include_shear_center_coupling"] = True
    sec = d.section(BEAM, y_s=0.0, z_s=-0.035, i_w=4e-8)
    fixed = d.fixed()
    a = d.node(0, 0, 0, fixed)
    b = d.node(3, 0, 0)
    d.member(a, b, sec)
    lc = d.case("Load")
    d.nodal_load(lc, b, 5e3, (0, -1, 0))
    d.line_load(lc, 1, 1e3, (0, 0, 1))
    return d


@document
def option_deflected_shape():
    d = Doc("Deflected shapes of members")
    d.options["include_member_deflected_shape"] = True
    nodes, members = portal(d, 6.0, 4.0)
    lc = d.case("Beam")
    d.line_load(lc, members[1], 6e3, (0, -1, 0))
    d.point_load(lc, members[0], 0.5, 2e3, (1, 0, 0))
    wind = d.case("Wind")
    d.nodal_load(wind, nodes[1], 5e3, (1, 0, 0))
    d.combination("Both", [(lc["id"], 1.35), (wind["id"], 1.5)])
    return d


@document
def option_two_dimensional():
    d = Doc("Plane frame, 2D")
    d.options["dimensionality"] = "2d"
    nodes, members = portal(d, 5.0, 3.0)
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]])
    standard_combinations(d, dead, wind)
    return d


@document
def option_iterations_and_slack():
    d = Doc("Tension bracing with slack and an iteration limit")
    d.options.update(tolerance=1e-9, max_iterations=25, axial_slack=0.002)
    nodes, members = portal(d, 6.0, 4.0)
    rod = d.section(ROD, name="Rod")
    d.member(nodes[0], nodes[2], rod, kind="Tension")
    d.member(nodes[3], nodes[1], rod, kind="Tension")
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]], -5e3, 10e3)
    standard_combinations(d, dead, wind)
    return d


@document
def option_enumeration_spellings():
    d = Doc("Options in other spellings")
    d.options.update(order="LINEAR", dimensionality="3d", rigid_strategy="Rigid_Member",
                     pdelta_formulation="simplified", pdelta_mode="commercial")
    nodes, members = portal(d, 6.0, 4.0)
    d.member(nodes[1], d.node(0, 4, 1), 1, kind="Rigid")
    lc = d.case("Load")
    d.nodal_load(lc, 5, 2e3, (0, -1, 0))
    return d


# --- result filters and requests ------------------------------------------------------------------

def _requests_model(title):
    d = Doc(title)
    grid, columns, beams_x, beams_z, braces = building(d, 2, 1, 1, 5.0, 3.5, brace_kind="Tension")
    for m in beams_x:
        d.members[m - 1]["classification"] = "Beam X"
    for m in columns:
        d.members[m - 1]["classification"] = "Column"
    d.member_set(beams_x[:2], classification="Line A")
    d.member_set(columns[:2])
    dead = d.case("Dead")
    for b in beams_x + beams_z:
        d.line_load(dead, b, 4e3, (0, -1, 0))
    d.point_load(dead, beams_x[0], 0.4, 5e3, (0, -1, 0))
    wind = d.case("Wind")
    d.nodal_load(wind, grid[1][0][0], 6e3, (1, 0, 0))
    standard_combinations(d, dead, wind)
    return d, grid, columns, beams_x


_FILTERS = {
    "reactions_only": ["reactions"],
    "node_blocks": ["node_displacements", "reactions"],
    "end_forces": ["local_end_forces", "global_end_forces"],
    "envelopes": ["local_envelopes", "global_envelopes"],
    "stations": ["section_forces", "internal_force_series", "local_displacements"],
    "series_only": ["internal_force_series"],
}


def _filter_document(key):
    def build():
        d, *_ = _requests_model(f"Result filter {key}")
        d.options["result_filter"] = _FILTERS[key]
        if key == "stations":
            d.options["include_member_deflected_shape"] = True
        return d
    build.__name__ = f"result_filter_{key}"
    return build


for _key in _FILTERS:
    document(_filter_document(_key))


@document
def result_filter_empty():
    d, *_ = _requests_model("Empty result filter")
    d.options["result_filter"] = []
    return d


@document
def result_requests_members():
    d, grid, columns, beams_x = _requests_model("Result requests on members")
    d.options["result_requests"] = [
        {"block": "local_end_forces", "members": [{"type": "MemberSets", "ids": [1]}], "limit_state": "ULS",
         "components": ["fx", "my"], "end": "start"},
        {"block": "global_end_forces", "members": [{"type": "Members", "ids": [columns[0], beams_x[1]]}],
         "end": "end"},
        {"block": "local_envelopes", "members": [{"type": "MemberClassification", "value": "Column"}],
         "components": ["mz", "fy"]},
        {"block": "global_envelopes", "members": [{"type": "AllMembers"}], "load_combination_ids": [1, 3]},
        {"block": "local_displacements", "members": [{"type": "Members", "ids": [beams_x[0]]}],
         "components": ["dy", "rz"]},
    ]
    return d


@document
def result_requests_nodes():
    d, grid, columns, beams_x = _requests_model("Result requests on nodes")
    d.options["result_requests"] = [
        {"block": {"reactions": None}, "nodes": {"type": "NodesOfMembers",
                                                 "members": [{"type": "Members", "ids": [columns[0]]}]}},
        {"block": "node_displacements", "nodes": {"type": "Nodes", "ids": [grid[1][0][0], grid[1][2][1]]},
         "components": ["dx", "dz", "ry"], "limit_state": "SLS"},
        {"block": "reactions", "components": ["fy", "mz"]},
    ]
    return d


@document
def result_requests_by_combination():
    d, grid, columns, beams_x = _requests_model("Result requests by combination")
    d.options["result_requests"] = [
        {"block": "local_end_forces", "members": [{"type": "MemberClassification", "value": "Beam X"}],
         "load_combination_ids": [2]},
        {"block": "node_displacements"},
    ]
    return d


# --- buildings and the rest of the model ----------------------------------------------------------

@document
def building_frame_si():
    d = Doc("Building frame, two storeys")
    grid, columns, beams_x, beams_z, braces = building(d, 2, 2, 2, 5.0, 3.5)
    dead = d.case("Dead")
    live = d.case("Live")
    for b in beams_x:
        d.line_load(dead, b, 6e3, (0, -1, 0))
        d.line_load(live, b, 4e3, (0, -1, 0), 0.0, 0.5, 8e3)
    for b in beams_z:
        d.line_load(dead, b, 3e3, (0, -1, 0))
    wind = d.case("Wind")
    for level in (1, 2):
        for k in range(3):
            d.nodal_load(wind, grid[level][0][k], 2e3 * level, (1, 0, 0))
    d.combination("ULS dead+live", [(dead["id"], 1.35), (live["id"], 1.5)], limit_state="ULS")
    d.combination("ULS wind", [(dead["id"], 1.0), (wind["id"], 1.5), (live["id"], 1.05)], limit_state="ULS")
    d.combination("SLS", [(dead["id"], 1.0), (live["id"], 1.0)], check="SLS", limit_state="SLS")
    return d


@document
def building_frame_mm_kn_braced():
    d = Doc("Braced building frame, mm kN", MM_KN)
    grid, columns, beams_x, beams_z, braces = building(d, 2, 1, 3, 6.0, 3.0, brace_kind="Truss")
    dead = d.case("Dead")
    for b in beams_x + beams_z:
        d.line_load(dead, b, 5e3, (0, -1, 0))
    wind = d.case("Wind")
    for level in (1, 2, 3):
        d.nodal_load(wind, grid[level][0][0], 4e3, (1, 0, 0))
        d.nodal_load(wind, grid[level][0][1], 4e3, (1, 0, 0))
    standard_combinations(d, dead, wind)
    return d


@document
def building_mixed_everything():
    d = Doc("Building with hinges, springs, offsets and bracing", MM_KN)
    d.options.update(enable_self_weight=True, include_member_deflected_shape=True)
    base = d.support(X="Fixed", Y="Fixed", Z="Fixed", RX=("Spring", 5e7), RY="Fixed", RZ=("Spring", 5e7))
    grid, columns, beams_x, beams_z, braces = building(d, 2, 1, 2, 5.0, 3.5, base=base, brace_kind="Tension")
    pin = d.hinge("pin", rotational_release_my=0.0, rotational_release_mz=0.0)
    semi = d.hinge("semi", rotational_release_mz=8e6)
    for b in beams_z:
        d.members[b - 1]["start_hinge"] = pin
        d.members[b - 1]["end_hinge"] = pin
    for b in beams_x[:3]:
        d.members[b - 1]["end_hinge"] = semi
    d.members[beams_x[0] - 1]["start_offset"] = {"X": 150.0, "Y": 0.0, "Z": 0.0}
    d.member_set(beams_x[:2], classification="Girder")
    live = d.case("Live")
    d.surface_load(live, [(0, 3.5, 0), (10, 3.5, 0), (10, 3.5, 5), (0, 3.5, 5)], 2.5e3, (0, -1, 0),
                   distribution=(0, 0, 1))
    d.point_load(live, beams_x[1], 0.5, 10e3, (0, -1, 0))
    wind = d.case("Wind")
    for level in (1, 2):
        d.nodal_load(wind, grid[level][0][0], 5e3, (1, 0, 0))
    d.combination("ULS", [(3, 1.35), (live["id"], 1.5), (wind["id"], 0.9)], limit_state="ULS")
    d.combination("ULS wind", [(3, 1.0), (wind["id"], 1.5)], limit_state="ULS")
    return d


@document
def model_extras_carried():
    d = Doc("Workspace, shape paths, masses and classifications")
    nodes, members = portal(d, 6.0, 4.0)
    d.sections[0]["shape_path"] = 1
    d.shape_paths = [{"id": 1, "name": "Box", "shape_commands": [
        {"command": "moveTo", "y": -0.1, "z": -0.1}, {"command": "lineTo", "y": 0.1, "z": -0.1},
        {"command": "lineTo", "y": 0.1, "z": 0.1}, {"command": "lineTo", "y": -0.1, "z": 0.1},
        {"command": "closePath"}]}]
    d.nodal_masses = [{"node": nodes[1], "mass": 500.0}, {"node": nodes[2], "mass": 500.0, "inertia_x": 10.0}]
    d.workspace = {"work_axes": [{"id": 1, "name": "A", "origin_x": 0.0, "origin_y": 0.0, "origin_z": 0.0,
                                  "direction_x": 1.0, "direction_y": 0.0, "direction_z": 0.0}],
                   "work_planes": [], "entity_groups": [{"id": 1, "name": "Frame", "member_ids": members}]}
    d.members[members[0] - 1].update(classification="Column", chi=0.9, reference_node=nodes[3])
    d.supports[0]["classification"] = "Base"
    d.member_set(members[:1], buckling_length_y=4.0, effective_length_factor_z=0.7,
                 buckling_restraints=[{"node_id": nodes[1], "restrains_local_y": True}])
    d.imperfection_cases = [{"imperfection_case_id": 1, "load_combinations": [],
                             "sway_imperfections": [{"magnitude": 0.005, "axis": [1.0, 0.0, 0.0]}],
                             "translation_imperfections": []}]
    lc = d.case("Load")
    d.nodal_load(lc, nodes[1], 5e3, (1, -1, 0))
    d.combination("Load", [(lc["id"], 1.5)], check="ULS")
    return d


@document
def several_materials_and_sections():
    d = Doc("Steel and timber members", M_KN)
    steel = d.material(STEEL, "S355")
    timber = d.material(TIMBER, "GL24h")
    s_col = d.section(COLUMN, material=steel, name="HEB")
    s_beam = d.section(RECT, material=timber, name="Glulam", h=0.6, b=0.2)
    nodes, members = portal(d, 5.0, 3.0, beam=s_beam, column=s_col)
    d.members[members[1] - 1]["section"] = s_beam
    lc = d.case("Roof")
    d.line_load(lc, members[1], 4e3, (0, -1, 0))
    d.nodal_load(lc, nodes[1], 2e3, (0, 0, 1))
    return d


# --- unity checks ---------------------------------------------------------------------------------

def _quantity(name, source):
    return {"name": name, "source": {"Quantity": source}}


# The deflection of every member against L / 250.
_DEFLECTION_CHECK = {
    "id": "D", "name": "Deflection", "applies_to": {"type": "AllMembers"}, "limit_state": "SLS",
    "spec": {"Generic": {"variables": [_quantity("d", {"MemberDeflection": {"component": "Magnitude"}}),
                                       _quantity("L", {"Geometry": {"property": "Length"}})],
                         "demand": "d", "capacity": "L / 250"}}}


@document
def unity_checks_generic():
    d = Doc("Generic unity checks on a portal", MM_KN)
    d.options.update(include_report_html=True, render_unity_reports=True)
    nodes, members = portal(d, 6.0, 4.0)
    d.sections[1]["wel_y"] = clean(5.57e-4 / d.u.l ** 3)  # a section modulus, as the document gives it
    d.members[members[1] - 1]["classification"] = "Beam"
    dead, wind = gravity_and_wind(d, nodes[1:3], [nodes[1]], -20e3, 5e3)
    d.line_load(dead, members[1], 8e3, (0, -1, 0))
    standard_combinations(d, dead, wind)
    d.unity_checks = [
        {"id": "M", "name": "Bending", "applies_to": {"type": "MemberClassification", "value": "Beam"},
         "limit_state": "ULS",
         "spec": {"Generic": {"variables": [_quantity("M", {"MemberForce": {"component": "My"}}),
                                            _quantity("W", {"Section": {"property": "WelY"}}),
                                            _quantity("fy", {"Material": {"property": "Fy"}})],
                              "demand": "M", "capacity": "W * fy"}},
         "report_template": "<p>M = {{M}}; u = {{= Utilization}}</p>"},
        _DEFLECTION_CHECK,
    ]
    return d


@document
def unity_checks_steel():
    d = Doc("Steel member checks on a continuous beam")
    ipe = dict(area=5.38e-3, i_y=6.04e-6, i_z=8.356e-5, j=2.01e-7)
    sec = d.section(ipe, name="IPE 300", i_w=1.26e-7, wel_y=8.05e-5, wpl_y=1.25e-4, wel_z=5.57e-4, wpl_z=6.28e-4,
                    a_sy=2.57e-3, a_sz=2.57e-3, h=0.3, b=0.15,
                    ec3={"section_class": 1, "buckling_curve_y": "A", "buckling_curve_z": "B",
                         "buckling_curve_lt": "A"})
    fork = d.support(X="Fixed", Y="Fixed", Z="Fixed", RX="Fixed", RY="Free", RZ="Free")
    roller = d.support(X="Free", Y="Fixed", Z="Fixed", RX="Fixed", RY="Free", RZ="Free")
    nodes = [d.node(0, 0, 0, fork), d.node(3, 0, 0), d.node(6, 0, 0, roller), d.node(9, 0, 0, roller)]
    for k in range(3):
        d.member(nodes[k], nodes[k + 1], sec)
    d.member_set([1, 2])
    lc = d.case("Dead")
    for m in (1, 2, 3):
        d.line_load(lc, m, 12e3, (0, -1, 0))
    d.nodal_load(lc, nodes[0], 50e3, (1, 0, 0))
    d.combination("ULS", [(lc["id"], 1.35)], limit_state="ULS")
    d.unity_checks = [{"id": "EC3", "name": "Steel", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
                       "spec": {"Ec3Steel": {"gamma_m0": 1.0, "gamma_m1": 1.0}}},
                      {"id": "EC3 set", "name": "Steel, set", "applies_to": {"type": "MemberSets", "ids": [1]},
                       "limit_state": "ULS", "spec": {"Ec3Steel": {"include_ltb": False}}}]
    return d


# --- blocks kept for the readers before the filter -------------------------------------------------

@document
def result_filter_reactions_with_checks_and_shapes():
    """The filter drops every member block, while the unity checks, the deflected shapes and the merge of the
    beam split at its point load read them first."""
    d, grid, columns, beams_x = _requests_model("Reactions only, checked and shaped")
    d.options["result_filter"] = ["reactions"]
    d.options["include_member_deflected_shape"] = True
    d.unity_checks = [
        {"id": "M", "name": "Bending", "applies_to": {"type": "MemberClassification", "value": "Beam X"},
         "limit_state": "ULS",
         "spec": {"Generic": {"variables": [_quantity("M", {"MemberForce": {"component": "My"}}),
                                            _quantity("N", {"MemberForce": {"component": "N"}})],
                              "demand": "abs(M) + abs(N)", "capacity": "1e6"}}},
        _DEFLECTION_CHECK,
    ]
    return d


@document
def result_filter_end_forces_split_members():
    """End forces only, on beams split at point loads: the merged records take no stations."""
    d, grid, columns, beams_x = _requests_model("End forces of split beams")
    d.options["result_filter"] = ["global_end_forces", "local_displacements"]
    d.point_load(d.load_cases[1], beams_x[1], 0.25, 3e3, (0, 0, 1))
    return d


@document
def plates_slab_on_edge_beams():
    """A meshed slab on four edge beams and corner columns, self-weight, a pressure and a corner load, one beam
    split at a point load, deflected shapes on."""
    return _slab_on_edge_beams("Slab on edge beams")


@document
def plates_slab_modes():
    """The slab's modes, its mass lumped at the nodes, the members' lumped or consistent."""
    d = _slab_on_edge_beams("Modes of a slab on edge beams")
    d.analyses["modal"] = {"num_modes": 4, "mass_formulation": "Lumped", "tolerance": 1e-10}
    return d


@document
def plates_slab_modes_consistent():
    d = _slab_on_edge_beams("Modes of a slab on edge beams, consistent member mass")
    d.analyses["modal"] = {"num_modes": 4, "mass_formulation": "Consistent", "tolerance": 1e-10}
    return d


def _slab_on_edge_beams(title):
    d = Doc(title)
    col = d.section(COLUMN, name="Column")
    bm = d.section(BEAM, name="Beam")
    corners = [(0.0, 0.0), (6.0, 0.0), (6.0, 4.0), (0.0, 4.0)]
    base = [d.node(x, 0.0, z, d.fixed()) for x, z in corners]
    top = [d.node(x, 3.0, z) for x, z in corners]
    for b, t in zip(base, top):
        d.member(b, t, col)
    beams = [d.member(top[k], top[(k + 1) % 4], bm) for k in range(4)]
    d.plate_surfaces = [{"id": 1, "boundary_node_ids": top, "material": 1, "thickness": 0.2,
                         "mesh": {"method": "Structured", "divisions": {"u": 6, "v": 4}}}]
    d.options.update(enable_self_weight=True, include_member_deflected_shape=True)
    live = d.case("Imposed")
    live["plate_pressures"] = [{"id": 1, "target": {"kind": "Surface", "surface_id": 1}, "magnitude": 3e3,
                                "direction": [0, -1, 0]}]
    d.point_load(live, beams[0], 0.5, 10e3, (0, -1, 0))
    # Loads across the slab only: a lateral load carried through the slab still fails the moment
    # self-check (the reactions miss the applied moment about the slab's normal by about a tenth).
    service = d.case("Service")
    d.nodal_load(service, top[2], 8e3, (0, -1, 0))
    d.combination("ULS", [(live["id"], 1.5), (service["id"], 1.35)])
    return d


@document
def seismic_split_frame():
    """Both seismic methods on a portal whose beam is split at a point load, with member masses, deflected
    shapes and a result filter on the static sets."""
    d = Doc("Seismic portal with a split beam")
    nodes, members = portal(d)
    d.options.update(include_member_deflected_shape=True, result_filter=["local_end_forces"])
    d.nodal_masses = [{"node": nodes[1], "mass": 2000.0}, {"node": nodes[2], "mass": 2000.0}]
    dead = d.case("Dead")
    d.point_load(dead, members[1], 0.4, 8e3, (0, -1, 0))
    d.combination("ULS", [(dead["id"], 1.35)])
    d.analyses["seismic"] = {"method": "Both", "num_modes": 3, "directions": ["X", "Z"], "tolerance": 1e-10,
                             "spectrum_x": {"EurocodeParametric": {"ag": 2.5, "ground_type": "C",
                                                                   "spectrum_type": "Type1", "q": 1.5}}}
    return d


def generate(out_dir):
    """Writes every document into out_dir; returns the paths, in corpus order."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    paths = []
    for fn in DOCUMENTS:
        doc = fn().build()
        path = out / f"{fn.__name__}.json"
        path.write_text(json.dumps(doc, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
        paths.append(path)
    return paths


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUT_DIR")
    for p in generate(sys.argv[1]):
        print(p)
