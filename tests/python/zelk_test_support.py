"""What the module tests share: calling the engine, and the one way they build a document.

`run` hands a document (a dict, or a `Model`) to the engine and returns the
solved document as a dict, and fails the test if the solved document lists
input warnings (`results.input_warnings`) that the test did not ask for;
`solve` returns its `results` alone; `fails_with` expects the engine to refuse
the document with one exact message; `warned` runs a document that the test
means to draw input warnings and asserts that they come.

`status_of` grades a utilisation as a unity check does by default.

`Model` builds a document in code, record by record, in SI units unless the
test gives its own unit settings; nothing is converted. Records take the id
the test gives them, or the next free one; loads are numbered within their
list. The steel preset (`Model.steel`, grades S235, S275 and S355) and the
rolled sections of the catalogue (`CATALOGUE`, `catalogue_section`) give
the materials and sections the tests come back to. `support` writes a nodal
support record on its own, for tests that edit a document's lists directly.
"""

import json
import re

import pytest

import zelk_calculations as zc

FIXED = {"condition_type": "Fixed"}
FREE = {"condition_type": "Free"}
AXES = ("X", "Y", "Z", "RX", "RY", "RZ")

# Structural steel: moduli, density and the yield stress of each grade.
E_STEEL = 2.1e11
G_STEEL = 8.1e10
STEEL_DENSITY = 7850.0
GRADES = {"S235": 235e6, "S275": 275e6, "S355": 355e6}

# Catalogue values of rolled sections, strong axis y: area A, second moments
# Iy and Iz, torsion constant It, warping constant Iw, elastic and plastic
# moduli, shear areas Avz (along the web) and Avy, depth h and width b.
CATALOGUE = {
    "IPE 300": {
        "A": 5.381e-3, "Iy": 8.356e-5, "Iz": 6.038e-6, "It": 2.012e-7, "Iw": 1.259e-7,
        "Wel_y": 5.571e-4, "Wpl_y": 6.284e-4, "Wel_z": 8.05e-5, "Wpl_z": 1.252e-4,
        "Avz": 2.568e-3, "Avy": 3.21e-3, "h": 0.300, "b": 0.150,
    },
    "HEA 300": {
        "A": 1.125e-2, "Iy": 1.826e-4, "Iz": 6.31e-5, "It": 8.517e-7, "Iw": 1.2e-6,
        "Wel_y": 1.26e-3, "Wpl_y": 1.383e-3, "Wel_z": 4.206e-4, "Wpl_z": 6.412e-4,
        "Avz": 3.728e-3, "Avy": 8.4e-3, "h": 0.290, "b": 0.300,
    },
    "HEA 200": {
        "A": 5.383e-3, "Iy": 3.692e-5, "Iz": 1.336e-5, "It": 2.098e-7, "Iw": 1.08e-7,
        "Wel_y": 3.886e-4, "Wpl_y": 4.295e-4, "Wel_z": 1.336e-4, "Wpl_z": 2.038e-4,
        "Avz": 1.808e-3, "Avy": 4.0e-3, "h": 0.190, "b": 0.200,
    },
}

# The section record's field of each catalogue value (a_sy is the shear area of the web).
CATALOGUE_FIELDS = {"area": "A", "i_y": "Iy", "i_z": "Iz", "j": "It", "i_w": "Iw", "wel_y": "Wel_y",
                    "wpl_y": "Wpl_y", "wel_z": "Wel_z", "wpl_z": "Wpl_z", "a_sy": "Avz", "a_sz": "Avy", "h": "h",
                    "b": "b"}

# The section a frame test takes when the test does not say: (area, i_y, i_z, j).
FRAME_SECTION = {"area": 5e-3, "i_y": 8e-5, "i_z": 8e-5, "j": 1e-5}

SI_UNITS = {"lengthUnit": "m", "forceUnit": "N", "pressureUnit": "Pa", "densityUnit": "kg/m3"}


# The thresholds a unity check grades its utilisations against when its
# definition gives none.
STATUS_THRESHOLDS = (0.8, 0.95, 1.0)


def status_of(utilisation, thresholds=STATUS_THRESHOLDS):
    """The status a utilisation earns: "Green" up to the first threshold,
    "Yellow" up to the second, "Orange" up to the third, "Red" above it and
    for a utilisation that is not a number."""
    green, yellow, orange = thresholds
    if not utilisation <= orange:
        return "Red"
    return "Green" if utilisation <= green else "Yellow" if utilisation <= yellow else "Orange"


def units(length="m", force="N", pressure="Pa", density="kg/m3"):
    """The unit settings of a document."""
    return {"lengthUnit": length, "forceUnit": force, "pressureUnit": pressure, "densityUnit": density}


# ---------------------------------------------------------------------------
# Calling the engine


def _text(doc):
    return json.dumps(doc.document() if isinstance(doc, Model) else doc)


def input_warnings(solved):
    """The input warnings of a solved document (empty when it has none)."""
    return (solved.get("results") or {}).get("input_warnings") or []


def _said(w):
    return f"{w['code']}: {w['message']}"


def run(doc):
    """The solved document, as a dict; it lists no input warning (`warned` runs one that does)."""
    solved = json.loads(zc.calculate_from_json(_text(doc)))
    told = input_warnings(solved)
    assert not told, "input warnings the test did not expect:\n" + "\n".join(_said(w) for w in told)
    return solved


def solve(doc):
    """The results of the solved document."""
    return run(doc)["results"]


def fails_with(doc, message):
    """The engine refuses the document with exactly `message`."""
    with pytest.raises(RuntimeError) as e:
        zc.calculate_from_json(_text(doc))
    assert str(e.value) == message


def warned(doc, match=None):
    """The solved document of one that draws input warnings, one of them matching `match` (a regular expression
    searched in its code and message) if given."""
    solved = json.loads(zc.calculate_from_json(_text(doc)))
    said = [_said(w) for w in input_warnings(solved)]
    assert said, "no input warning"
    if match is not None:
        assert any(re.search(match, text) for text in said), f"no input warning matches {match!r}:\n" + "\n".join(said)
    return solved


# ---------------------------------------------------------------------------
# Records


def support(id_, fixed=(), free=(), **conditions):
    """A nodal support holding the axes in `fixed`, leaving `free` free, other axes absent (held) unless given
    as conditions (`RZ=FREE`)."""
    s = {"id": id_}
    for axis in AXES:
        if axis in fixed:
            s[axis] = FIXED
        elif axis in free:
            s[axis] = FREE
        elif axis in conditions:
            s[axis] = conditions[axis]
    return s


def catalogue_section(sid, designation, material=1, **extra):
    """The record of a rolled section from CATALOGUE, named by its designation, its strong axis local y."""
    c = CATALOGUE[designation]
    return {"id": sid, "name": designation, "material": material,
            **{field: c[key] for field, key in CATALOGUE_FIELDS.items()}, **extra}


def _next_id(records):
    return max((r["id"] for r in records), default=0) + 1


class Model:
    """A document built in code (see the module's note)."""

    def __init__(self, name="tests", units=None, author="tests", **options):
        self.name, self.author = name, author
        self.units = {} if units is None else dict(units)
        self.nodes, self.members, self.member_sets = [], [], []
        self.materials, self.sections, self.supports, self.hinges, self.masses = [], [], [], [], []
        self.plate_surfaces = []
        self.cases, self.combos = [], []
        self.options = {"solve_loadcases": True, "tolerance": 1e-6, "dimensionality": "3D", "order": "Linear",
                        "rigid_strategy": "LinearMpc"}
        self.options.update(options)
        self.analysis = {}  # further settings blocks of the analysis ("modal", "buckling", "unity_checks", ...)

    # --- materials and sections ----------------------------------------------------------------

    def material(self, mid, e_mod, g_mod, density=0.0, name=None, **extra):
        m = {"id": mid, "name": name or f"M{mid}", "e_mod": e_mod, "g_mod": g_mod, "density": density, **extra}
        self.materials = [x for x in self.materials if x["id"] != mid] + [m]
        return mid

    def steel(self, mid=1, grade="S355", name="Steel", density=STEEL_DENSITY, e_mod=E_STEEL, g_mod=G_STEEL,
              pressure_unit=1.0):
        """Structural steel of `grade` (its yield stress), its stresses and moduli in units of `pressure_unit`
        pascals (1e3 in a document in kPa)."""
        return self.material(mid, e_mod / pressure_unit, g_mod / pressure_unit, density, name,
                             yield_stress=GRADES[grade] / pressure_unit)

    def section(self, sid, material=1, name=None, **props):
        """Section `sid`: area, i_y, i_z, j and any further field; a new one takes FRAME_SECTION's values for
        those of the four not given, an existing one keeps its own."""
        old = next((s for s in self.sections if s["id"] == sid), None)
        s = old or {"id": sid, "name": name or f"S{sid}", "material": material, **FRAME_SECTION}
        if name is not None:
            s["name"] = name
        s.update(props)
        self.sections = [x for x in self.sections if x["id"] != sid] + [s]
        return sid

    def catalogue_section(self, sid, designation, material=1, **extra):
        """Section `sid`: a rolled section from CATALOGUE (see `catalogue_section`)."""
        s = catalogue_section(sid, designation, material, **extra)
        self.sections = [x for x in self.sections if x["id"] != sid] + [s]
        return sid

    # --- nodes, members and supports -----------------------------------------------------------

    def node(self, x, y, z, support=None, nid=None):
        n = {"id": _next_id(self.nodes) if nid is None else nid, "X": x, "Y": y, "Z": z}
        if support is not None:
            n["nodal_support"] = support
        self.nodes.append(n)
        return n["id"]

    def member(self, a, b, kind="Normal", section=1, mid=None, **extra):
        m = {"id": _next_id(self.members) if mid is None else mid, "start_node_id": a, "end_node_id": b,
             "section": section, "rotation_angle": 0, "weight": 0, "member_type": kind}
        m.update(extra)
        self.members.append(m)
        return m["id"]

    def chain(self, a_xyz, b_xyz, pieces, start_support=None, end_support=None, section=1):
        """Nodes and members from a to b in equal pieces; returns the node ids."""
        a, b = [float(v) for v in a_xyz], [float(v) for v in b_xyz]
        ids = [self.node(*a, support=start_support)]
        for i in range(1, pieces + 1):
            at = [p + (q - p) * i / pieces for p, q in zip(a, b)]
            ids.append(self.node(*at, support=end_support if i == pieces else None))
            self.member(ids[-2], ids[-1], section=section)
        return ids

    def member_set(self, sid, member_ids, **extra):
        self.member_sets.append({"id": sid, "member_ids": list(member_ids), **extra})
        return sid

    def support(self, sid, **conditions):
        """Support `sid`: every axis fixed unless given (`RZ=FREE`)."""
        s = {"id": sid}
        for axis in AXES:
            s[axis] = conditions.get(axis, FIXED)
        self.supports.append(s)
        return sid

    def mass(self, node, mass):
        self.masses.append({"node": node, "mass": mass})

    def plate_surface(self, sid, boundary, material, thickness, **extra):
        """A plate surface on the boundary nodes given; returns its record."""
        s = {"id": sid, "boundary_node_ids": list(boundary), "material": material, "thickness": thickness, **extra}
        self.plate_surfaces.append(s)
        return s

    # --- loads ---------------------------------------------------------------------------------

    def case(self, cid, name=None):
        """Load case `cid`, added (named `name`, or "LC{cid}") when missing."""
        for c in self.cases:
            if c["id"] == cid:
                return c
        c = {"id": cid, "name": name or f"LC{cid}"}
        self.cases.append(c)
        return c

    def _load(self, cid, name, key, record):
        records = self.case(cid, name).setdefault(key, [])
        records.append({"id": len(records) + 1, **record})

    def force(self, cid, node, magnitude, direction, name=None):
        self._load(cid, name, "nodal_loads",
                   {"node": node, "magnitude": magnitude, "direction": list(direction), "load_type": "force"})

    def moment(self, cid, node, magnitude, direction, name=None):
        self._load(cid, name, "nodal_moments",
                   {"node": node, "magnitude": magnitude, "direction": list(direction), "load_type": "moment"})

    def line_load(self, cid, member, q, direction, name=None, end_q=None, start_frac=0, end_frac=1):
        """q along `direction` from start_frac to end_frac of the member (end_q at the end, q unless given)."""
        self._load(cid, name, "distributed_loads",
                   {"member": member, "magnitude": q, "direction": list(direction), "start_frac": start_frac,
                    "end_frac": end_frac, "end_magnitude": q if end_q is None else end_q})

    def point_load(self, cid, member, position, magnitude, direction, name=None):
        """A force at `position` (a fraction of the member)."""
        self._load(cid, name, "member_point_loads",
                   {"member": member, "position": position, "magnitude": magnitude, "direction": list(direction)})

    def point_moment(self, cid, member, position, magnitude, direction, name=None):
        """A moment at `position` (a fraction of the member), about `direction`."""
        self._load(cid, name, "member_point_moments",
                   {"member": member, "position": position, "magnitude": magnitude, "direction": list(direction)})

    def plate_pressure(self, cid, surface, magnitude, direction, name=None):
        """A pressure on every element of plate surface `surface`."""
        self._load(cid, name, "plate_pressures", {"target": {"kind": "Surface", "surface_id": surface},
                                                  "magnitude": magnitude, "direction": list(direction)})

    def combination(self, cid, name, factors, check="ULS", **extra):
        """factors: (load case id, factor) pairs, or {"load_case_id", "factor"} records."""
        self.combos.append({"id": cid, "name": name,
                            "load_case_factors": [f if isinstance(f, dict) else list(f) for f in factors],
                            "check": check, **extra})

    # --- the document --------------------------------------------------------------------------

    def document(self):
        model = {"nodes": self.nodes, "members": self.members, "member_sets": self.member_sets,
                 "materials": self.materials, "sections": self.sections, "nodal_supports": self.supports,
                 "member_hinges": self.hinges, "nodal_masses": self.masses}
        if self.plate_surfaces:
            model["plate_surfaces"] = self.plate_surfaces
        return {"settings": {"general_info": {"project_name": self.name, "author": self.author, "version": "1"},
                             "unit_settings": self.units},
                "model": model,
                "analysis": {"options": self.options, "load_cases": self.cases, "load_combinations": self.combos,
                             **self.analysis}}


def steel_frame(name="tests", units=None, **options):
    """A `Model` with the steel preset: S355 steel as material 1 and FRAME_SECTION as section 1."""
    m = Model(name, units, **options)
    m.steel()
    m.section(1)
    return m
