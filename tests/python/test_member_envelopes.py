"""Member envelopes as an engineer reads them: every value one the member's force diagram takes, in the sign
convention of the stations, the peaks between the quarter points included and placed in the internal force series.
The diagrams are written here from statics (the three-moment equation for the continuous beam)."""

import sys
from pathlib import Path

import pytest


sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "corpus"))
import generate  # noqa: E402
from zelk_test_support import FREE, SI_UNITS, Model, solve

W = 10e3  # N/m


def continuous_beam(spans, loads):
    """A beam along X over len(spans) + 1 supports (pinned, then rollers; torsion held), one member per span,
    turned by 90 degrees so that vertical loads bend it about local y. `loads`: (case name, intensity per span)."""
    d = Model("Continuous beam", SI_UNITS)
    d.steel()
    sec = d.section(1, **generate.BEAM)
    pin = d.support(1, RY=FREE, RZ=FREE)
    roller = d.support(2, X=FREE, RY=FREE, RZ=FREE)
    x = 0.0
    nodes = [d.node(0, 0, 0, pin)]
    for span in spans:
        x += span
        nodes.append(d.node(x, 0, 0, roller))
    members = [d.member(nodes[k], nodes[k + 1], section=sec, rotation_angle=90.0) for k in range(len(spans))]
    cases = {}
    for case, (name, intensities) in enumerate(loads, 1):
        cases[name] = d.case(case, name)["id"]
        for member, w in zip(members, intensities):
            if w:
                d.line_load(case, member, w, (0, -1, 0))
    return d, members, cases


def two_span_moments(l1, l2, w1, w2):
    """Three-moment equation of a two-span beam with uniform loads w1, w2 (downwards): the hogging moment over the
    middle support (positive), the end reactions and the sagging peak of each span with its distance from the
    span's left end."""
    support = (w1 * l1**3 + w2 * l2**3) / (8 * (l1 + l2))
    r_a = w1 * l1 / 2 - support / l1
    r_c = w2 * l2 / 2 - support / l2
    peak_1 = (r_a**2 / (2 * w1), r_a / w1) if w1 else (0.0, 0.0)
    peak_2 = (r_c**2 / (2 * w2), l2 - r_c / w2) if w2 else (0.0, 0.0)
    return support, r_a, r_c, peak_1, peak_2


def series_station(member, x_frac):
    """The station of the series nearest `x_frac`."""
    return min(member["internal_force_series"], key=lambda s: abs(s["x_frac"] - x_frac))


def test_continuous_beam_envelope_holds_the_span_peak_and_the_support_moment():
    # 6 + 4 m under 10 kN/m: 35 kNm over the middle support, 29.20 kNm sagging at 2.417 m in the long span.
    d, (m1, m2), _ = continuous_beam([6.0, 4.0], [("UDL", [W, W])])
    results = solve(d)["loadcases"]["UDL"]["member_results"]
    support, r_a, r_c, (sag_1, at_1), (sag_2, at_2) = two_span_moments(6.0, 4.0, W, W)
    assert support == pytest.approx(35e3, rel=1e-12)
    assert sag_1 == pytest.approx(29.20e3, rel=5e-3) and at_1 == pytest.approx(2.417, abs=1e-3)

    # Local z is -Y: the load acts along +z, so a station's my is -(sagging moment) and +(hogging moment); the
    # global MZ is local my.
    tol = 1e-9 * support
    for member, sag, at, span in ((results[str(m1)], sag_1, at_1, 6.0), (results[str(m2)], sag_2, at_2, 4.0)):
        assert member["local_minimums"]["my"] == pytest.approx(-sag, abs=tol)
        assert member["local_maximums"]["my"] == pytest.approx(support, abs=tol)
        assert member["minimums"]["mz"] == pytest.approx(-sag, abs=tol)
        assert member["maximums"]["mz"] == pytest.approx(support, abs=tol)
        # The series shows where the sagging peak lies, with the shear there vanishing.
        peak = series_station(member, at / span)
        assert peak["x_frac"] == pytest.approx(at / span, abs=1e-12)
        assert peak["forces"]["my"] == pytest.approx(-sag, abs=tol)
        assert peak["forces"]["fz"] == pytest.approx(0.0, abs=1e-9 * W * span)
        xs = [s["x_frac"] for s in member["internal_force_series"]]
        assert xs == sorted(xs) and xs[0] == 0.0 and xs[-1] == 1.0
    # The shears grow along each span by its load, from the reaction at its left end (-z is up).
    first, second = results[str(m1)], results[str(m2)]
    assert first["local_minimums"]["fz"] == pytest.approx(-r_a, rel=1e-9)
    assert first["local_maximums"]["fz"] == pytest.approx(W * 6.0 - r_a, rel=1e-9)
    assert second["local_minimums"]["fz"] == pytest.approx(-(W * 4.0 - r_c), rel=1e-9)
    assert second["local_maximums"]["fz"] == pytest.approx(r_c, rel=1e-9)


def test_combination_envelope_holds_the_extreme_of_the_sum():
    # Each span loaded on its own, and a combination of both with other factors: the combination's peak lies
    # where neither case's does.
    d, (m1, m2), cases = continuous_beam([6.0, 4.0], [("Span 1", [W, 0.0]), ("Span 2", [0.0, W])])
    d.combination(1, "ULS", [(cases["Span 1"], 1.35), (cases["Span 2"], 1.5)])
    results = solve(d)
    for group, name, w1, w2 in (("loadcases", "Span 1", W, 0.0), ("loadcases", "Span 2", 0.0, W),
                                ("loadcombinations", "ULS", 1.35 * W, 1.5 * W)):
        members = results[group][name]["member_results"]
        support, _, _, (sag_1, at_1), (sag_2, at_2) = two_span_moments(6.0, 4.0, w1, w2)
        tol = 1e-9 * (support + sag_1 + sag_2)
        for member, sag, at in ((members[str(m1)], sag_1, at_1), (members[str(m2)], sag_2, at_2)):
            # An unloaded span is straight: its moment runs from the support moment to 0.
            assert member["local_minimums"]["my"] == pytest.approx(-sag, abs=tol), name
            assert member["local_maximums"]["my"] == pytest.approx(support, abs=tol), name
            if sag:
                assert series_station(member, at / (6.0 if member is members[str(m1)] else 4.0))["forces"]["my"] == \
                    pytest.approx(-sag, abs=tol), name


def test_split_beam_envelope_holds_only_values_its_diagram_takes():
    # A simply supported 6 m beam under a point load of 50 kN at 2 m and 10 kN/m: the solve splits it at the
    # load. The moment is sagging everywhere, largest under the load; the shear jumps there.
    span, a, p = 6.0, 2.0, 50e3
    d = Model("Split beam", SI_UNITS)
    d.steel()
    sec = d.section(1, **generate.BEAM)
    pin = d.support(1, RY=FREE, RZ=FREE)
    roller = d.support(2, X=FREE, RY=FREE, RZ=FREE)
    n1, n2 = d.node(0, 0, 0, pin), d.node(span, 0, 0, roller)
    member = d.member(n1, n2, section=sec, rotation_angle=90.0)
    d.point_load(1, member, a / span, p, (0, -1, 0), "Loads")
    d.line_load(1, member, W, (0, -1, 0))
    rs = solve(d)["loadcases"]["Loads"]
    m = rs["member_results"][str(member)]

    r_a = p * (span - a) / span + W * span / 2
    r_b = p * a / span + W * span / 2

    def moment(x):  # sagging positive
        return r_a * x - W * x * x / 2 - (p * (x - a) if x > a else 0.0)

    samples = [moment(span * i / 6000) for i in range(6001)]
    tol = 1e-9 * max(samples)
    assert m["local_minimums"]["my"] == pytest.approx(-max(samples), abs=tol)
    assert m["local_maximums"]["my"] == pytest.approx(-min(samples), abs=tol)  # 0 at the pins
    assert m["local_minimums"]["fz"] == pytest.approx(-r_a, rel=1e-9)
    assert m["local_maximums"]["fz"] == pytest.approx(r_b, rel=1e-9)
    for station in m["internal_force_series"]:
        assert station["forces"]["my"] == pytest.approx(-moment(station["x_frac"] * span), abs=tol)
