"""Member envelopes, section forces and the internal force series as a caller reads them.

A beam's `section_forces` stand at 0.25, 0.5 and 0.75 of it; its `internal_force_series` holds exactly five
stations: the start forces at 0, those three, the end forces negated at 1. Its envelopes are, component by
component, the largest and smallest of the end forces as reported (the forces the nodes exert on the member,
the end not negated) and of the three stations; the global envelope the same in global axes, the bimoment over
the two ends. A member cut at its point loads joins its pieces: their stations with both sides of each cut,
the series through them, the envelopes of all pieces.

Every value is written here from statics (reactions by hand, the three-moment equation for the continuous
beam, the station forces as the resultant of everything between the start and the station, moments about the
station), never read back from the engine."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
import generate  # noqa: E402
from zelk_test_support import FREE, SI_UNITS, Model, solve

W = 10e3  # N/m
COMPONENTS = ("fx", "fy", "fz", "mx", "my", "mz", "bw")
QUARTERS = (0.25, 0.5, 0.75)


def forces(**values):
    return {k: float(values.get(k, 0.0)) for k in COMPONENTS}


def negated(f):
    return {k: -v for k, v in f.items()}


def fold(*records):
    """Component by component the largest and smallest of the records."""
    return ({k: max(r[k] for r in records) for k in COMPONENTS},
            {k: min(r[k] for r in records) for k in COMPONENTS})


def assert_forces(got, want, tol, what):
    for k in COMPONENTS:
        assert got[k] == pytest.approx(want[k], abs=tol), f"{what}.{k}"


def assert_beam_record(member, start, end, station, tol):
    """A beam's blocks against its reported end forces `start`, `end` and its diagram `station(x_frac)`, all in
    member axes, for a member along global X without roll (its axes the global ones)."""
    stations = [station(x) for x in QUARTERS]
    assert [s["x_frac"] for s in member["section_forces"]] == list(QUARTERS)
    for got, want, x in zip(member["section_forces"], stations, QUARTERS):
        assert_forces(got["forces"], want, tol, f"section_forces@{x}")
    series = member["internal_force_series"]
    assert [s["x_frac"] for s in series] == [0.0, *QUARTERS, 1.0]
    for got, want in zip(series, [start, *stations, negated(end)]):
        assert_forces(got["forces"], want, tol, f"internal_force_series@{got['x_frac']}")
    most, least = fold(start, end, *stations)
    assert_forces(member["local_maximums"], most, tol, "local_maximums")
    assert_forces(member["local_minimums"], least, tol, "local_minimums")
    # Along X without roll the global envelope is the same but for the bimoment, enveloped over the ends alone.
    most["bw"], least["bw"] = max(start["bw"], end["bw"]), min(start["bw"], end["bw"])
    assert_forces(member["maximums"], most, tol, "maximums")
    assert_forces(member["minimums"], least, tol, "minimums")


# ---------------------------------------------------------------------------------------------------------------
# One member


@pytest.mark.parametrize("kind", ["Normal", "Truss"])
def test_a_tie_reads_plus_and_minus_its_tension(kind):
    # A tie pulled by 100 kN: the nodes pull it apart, -N at its start and +N at its end; the stations read -N.
    n = 100e3
    d = Model("Tie", SI_UNITS)
    d.steel()
    d.section(1, **generate.BEAM)
    n1 = d.node(0, 0, 0, d.support(1))
    n2 = d.node(4, 0, 0, d.support(2, X=FREE))
    tie = d.member(n1, n2, kind=kind)
    d.force(1, n2, n, (1, 0, 0), "Pull")
    m = solve(d.document())["loadcases"]["Pull"]["member_results"][str(tie)]
    for block in ("local_maximums", "maximums"):
        assert m[block]["fx"] == pytest.approx(n, rel=1e-9)
    for block in ("local_minimums", "minimums"):
        assert m[block]["fx"] == pytest.approx(-n, rel=1e-9)
    if kind == "Truss":
        # Envelopes over the two ends alone; no stations.
        assert m["section_forces"] == [] and m["internal_force_series"] == []
    else:
        assert_beam_record(m, forces(fx=-n), forces(fx=n), lambda x: forces(fx=-n), 1e-9 * n)


def test_a_propped_cantilever_reads_its_ends_and_quarter_points():
    # 6 m, clamped at x = 0, on a roller at x = 6 m, 10 kN/m downwards: the roller carries 3wL/8 = 22.5 kN, the
    # clamp 37.5 kN and wL^2/8 = 45 kNm. Along the member (local y up) mz(x) = 45 - 37.5 x + 5 x^2 kNm, so the
    # stations read 0, -22.5, -22.5 kNm; the sagging peak -25.31 kNm at 3.75 m lies between them and is no
    # envelope value.
    span = 6.0
    d = Model("Propped cantilever", SI_UNITS)
    d.steel()
    d.section(1, **generate.BEAM)
    n1 = d.node(0, 0, 0, d.support(1))
    n2 = d.node(span, 0, 0, d.support(2, X=FREE, RZ=FREE))
    beam = d.member(n1, n2)
    d.line_load(1, beam, W, (0, -1, 0), "UDL")
    m = solve(d.document())["loadcases"]["UDL"]["member_results"][str(beam)]

    def station(x_frac):
        x = x_frac * span
        return forces(fy=37.5e3 - W * x, mz=45e3 - 37.5e3 * x + W * x * x / 2)

    assert_beam_record(m, forces(fy=37.5e3, mz=45e3), forces(fy=22.5e3), station, 1e-7 * 45e3)
    assert m["local_minimums"]["mz"] == pytest.approx(-22.5e3, rel=1e-9)
    assert m["local_maximums"]["mz"] == pytest.approx(45e3, rel=1e-9)
    # The end shear enters as reported: +22.5 kN upwards, not the section's -22.5 kN there.
    assert m["local_minimums"]["fy"] == pytest.approx(-7.5e3, rel=1e-9)


# ---------------------------------------------------------------------------------------------------------------
# A continuous beam and a combination of its cases


def continuous_beam(spans, loads):
    """A beam along X over len(spans) + 1 supports (pinned, then rollers; torsion held), one member per span.
    `loads`: (case name, intensity per span)."""
    d = Model("Continuous beam", SI_UNITS)
    d.steel()
    sec = d.section(1, **generate.BEAM)
    pin = d.support(1, RZ=FREE)
    roller = d.support(2, X=FREE, RZ=FREE)
    x = 0.0
    nodes = [d.node(0, 0, 0, pin)]
    for span in spans:
        x += span
        nodes.append(d.node(x, 0, 0, roller))
    members = [d.member(nodes[k], nodes[k + 1], section=sec) for k in range(len(spans))]
    cases = {}
    for case, (name, intensities) in enumerate(loads, 1):
        cases[name] = d.case(case, name)["id"]
        for member, w in zip(members, intensities):
            if w:
                d.line_load(case, member, w, (0, -1, 0))
    return d, members, cases


def two_span_diagrams(l1, l2, w1, w2):
    """Three-moment equation of a two-span beam under uniform loads w1, w2 (downwards): for each span, its
    reported start and end forces and its station function (member axes, local y up)."""
    support = (w1 * l1**3 + w2 * l2**3) / (8 * (l1 + l2))  # hogging over the middle support
    r_a = w1 * l1 / 2 - support / l1
    r_c = w2 * l2 / 2 - support / l2
    # Span 1 starts on the pin with r_a; span 2 starts over the middle support with the shear there.
    spans = []
    for length, w, v0, m0 in ((l1, w1, r_a, 0.0), (l2, w2, w2 * l2 - r_c, support)):
        def station(x_frac, length=length, w=w, v0=v0, m0=m0):
            x = x_frac * length
            return forces(fy=v0 - w * x, mz=m0 - v0 * x + w * x * x / 2)

        end = negated(station(1.0))
        spans.append((forces(fy=v0, mz=m0), end, station))
    return spans


def test_continuous_beam_reads_its_ends_and_quarter_points():
    d, members, _ = continuous_beam([6.0, 4.0], [("UDL", [W, W])])
    results = solve(d.document())["loadcases"]["UDL"]["member_results"]
    for member, (start, end, station) in zip(members, two_span_diagrams(6.0, 4.0, W, W)):
        assert_beam_record(results[str(member)], start, end, station, 1e-7 * 35e3)


def test_combination_envelope_is_formed_from_its_own_ends_and_stations():
    # Each span loaded on its own, and a combination of both with other factors: the combination's envelope is
    # that of its own ends and stations, not the sum of its cases' envelopes.
    d, members, cases = continuous_beam([6.0, 4.0], [("Span 1", [W, 0.0]), ("Span 2", [0.0, W])])
    d.combination(1, "ULS", [(cases["Span 1"], 1.35), (cases["Span 2"], 1.5)])
    results = solve(d.document())
    for group, name, w1, w2 in (("loadcases", "Span 1", W, 0.0), ("loadcases", "Span 2", 0.0, W),
                                ("loadcombinations", "ULS", 1.35 * W, 1.5 * W)):
        records = results[group][name]["member_results"]
        for member, (start, end, station) in zip(members, two_span_diagrams(6.0, 4.0, w1, w2)):
            assert_beam_record(records[str(member)], start, end, station, 1e-7 * 50e3)
    combined = results["loadcombinations"]["ULS"]["member_results"][str(members[0])]
    cases_sum = sum(f * results["loadcases"][n]["member_results"][str(members[0])]["local_minimums"]["mz"]
                    for n, f in (("Span 1", 1.35), ("Span 2", 1.5)))
    assert combined["local_minimums"]["mz"] != pytest.approx(cases_sum, rel=1e-3)


# ---------------------------------------------------------------------------------------------------------------
# A member cut at its point load


def test_a_beam_cut_at_its_point_load_joins_its_pieces():
    # A simply supported 6 m beam under 50 kN at 2 m and 10 kN/m: the solve cuts it at the load into pieces over
    # [0, 1/3] and [1/3, 1]. Its section forces are those of both pieces in the member's fractions, with both
    # sides of the cut; its series runs through them; its envelopes are those of the pieces, each over its ends
    # as reported and its stations.
    span, a, p = 6.0, 2.0, 50e3
    d = Model("Cut beam", SI_UNITS)
    d.steel()
    sec = d.section(1, **generate.BEAM)
    n1 = d.node(0, 0, 0, d.support(1, RZ=FREE))
    n2 = d.node(span, 0, 0, d.support(2, X=FREE, RZ=FREE))
    beam = d.member(n1, n2, section=sec)
    d.point_load(1, beam, a / span, p, (0, -1, 0), "Loads")
    d.line_load(1, beam, W, (0, -1, 0))
    rs = solve(d.document())["loadcases"]["Loads"]
    m = rs["member_results"][str(beam)]
    assert list(rs["member_results"]) == [str(beam)]

    r_a = p * (span - a) / span + W * span / 2

    def station(x, past_cut):
        """The section at x metres; at the cut, the side before or after it."""
        loaded = x > a or (x == a and past_cut)
        v = r_a - W * x - (p if loaded else 0.0)
        mz = -(r_a * x - W * x * x / 2 - (p * (x - a) if loaded else 0.0))
        return forces(fy=v, mz=mz)

    cut = a / span
    pieces = [(0.0, cut), (cut, 1.0)]
    want = []
    for k, (s, e) in enumerate(pieces):
        if k > 0:
            want += [(s, station(s * span, False)), (s, station(s * span, True))]
        want += [(s + q * (e - s), station((s + q * (e - s)) * span, True)) for q in QUARTERS]
    tol = 1e-7 * p * span
    assert len(m["section_forces"]) == 8
    for got, (x, f) in zip(m["section_forces"], want):
        assert got["x_frac"] == pytest.approx(x, abs=1e-15)
        assert_forces(got["forces"], f, tol, f"section_forces@{x}")
    series = m["internal_force_series"]
    assert [s["x_frac"] for s in series] == [0.0] + [s["x_frac"] for s in m["section_forces"]] + [1.0]
    assert_forces(series[0]["forces"], station(0.0, True), tol, "series start")
    assert_forces(series[-1]["forces"], station(span, True), tol, "series end")

    # Each piece: its start forces (the section just after its start), its end forces as reported (the section
    # just before its end, negated), its own quarter points.
    envelopes = [fold(station(s * span, True), negated(station(e * span, False)),
                      *[station((s + q * (e - s)) * span, True) for q in QUARTERS]) for s, e in pieces]
    most = {k: max(e[0][k] for e in envelopes) for k in COMPONENTS}
    least = {k: min(e[1][k] for e in envelopes) for k in COMPONENTS}
    assert_forces(m["local_maximums"], most, tol, "local_maximums")
    assert_forces(m["local_minimums"], least, tol, "local_minimums")
    # The piece that ends at the load reports the sagging moment there with the sign of the node's action.
    sagging = r_a * a - W * a * a / 2
    assert m["local_maximums"]["mz"] == pytest.approx(sagging, rel=1e-9)
