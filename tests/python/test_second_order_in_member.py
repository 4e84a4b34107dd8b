"""Second order inside members: the forces, envelopes, shapes and unity
checks of a member drawn as one element between its joints.

Truth: the exact beam-column solutions of the two benchmark problems of
AISC 360-16 Appendix 8 (commentary), derived here in closed form, and the
same structures drawn with eight elements per member. The benchmark member
is a W14x48 (I = 484 in^4) of L = 28 ft, E = 29,000 ksi:
  case 1  pinned at both ends, a uniform load of 0.200 kip/ft and an axial
          load P = 0, 150, 300, 450 kip;
  case 2  a cantilever column with a lateral load of 1 kip at its top and
          an axial load P = 0, 100, 150, 200 kip (its critical load, Pe / 4,
          is 307 kip: the loads of case 1 would buckle it).
The member is given the same inertia about both axes (the benchmark is a
plane problem) and a very large area (its closed form does not shorten).
"""

import math

import pytest

from test_second_order import converged_cleanly, second_order_frame
from zelk_test_support import FREE, run

INCH = 0.0254
FOOT = 0.3048
KIP = 4448.2216152605
KSI = KIP / INCH ** 2

E_BENCH = 29000 * KSI
I_BENCH = 484 * INCH ** 4
L_BENCH = 28 * FOOT
W_BENCH = 0.200 * KIP / FOOT
H_BENCH = 1.0 * KIP
EI = E_BENCH * I_BENCH
KIP_IN = KIP * INCH


def benchmark_doc(method, formulation="Consistent", **options):
    d = second_order_frame(nonlinear_method=method, pdelta_formulation=formulation, **options)
    d.section(1, i_y=I_BENCH, i_z=I_BENCH, j=1e-5, area=10.0, wel_z=70.2 * INCH ** 3)
    return d


def materials_at_benchmark_modulus(document):
    document["model"]["materials"][0]["e_mod"] = E_BENCH
    document["model"]["materials"][0]["g_mod"] = E_BENCH / 2.6
    return document


def case1_exact(P):
    """Largest moment (mid-span) and mid-span deflection of the pinned beam-column."""
    if P == 0:
        return W_BENCH * L_BENCH ** 2 / 8, 5 * W_BENCH * L_BENCH ** 4 / (384 * EI)
    k = math.sqrt(P / EI)
    u = k * L_BENCH / 2
    sec = 1 / math.cos(u)
    return W_BENCH / k ** 2 * (sec - 1), W_BENCH / (EI * k ** 4) * (sec - 1 - u ** 2 / 2)


def case2_exact(P):
    """Base moment (the largest) and tip drift of the cantilever column."""
    if P == 0:
        drift = H_BENCH * L_BENCH ** 3 / (3 * EI)
    else:
        u = L_BENCH * math.sqrt(P / EI)
        drift = H_BENCH / P * (math.tan(u) / math.sqrt(P / EI) - L_BENCH)
    return H_BENCH * L_BENCH + P * drift, drift


def case1(pieces, P, method, formulation="Consistent", **options):
    d = benchmark_doc(method, formulation, include_member_deflected_shape=True, **options)
    d.support(1, RY=FREE, RZ=FREE)
    d.support(2, X=FREE, RX=FREE, RY=FREE, RZ=FREE)
    ids = d.chain((0, 0, 0), (L_BENCH, 0, 0), pieces, start_support=1, end_support=2)
    for m in d.members:
        d.line_load(1, m["id"], W_BENCH, (0, -1, 0), "B")
    if P:
        d.force(1, ids[-1], P, (-1, 0, 0), "B")
    return d


def case2(pieces, P, method, formulation="Consistent", **options):
    d = benchmark_doc(method, formulation, include_member_deflected_shape=True, **options)
    d.support(1)
    ids = d.chain((0, 0, 0), (0, L_BENCH, 0), pieces, start_support=1)
    d.force(1, ids[-1], H_BENCH, (1, 0, 0), "B")
    if P:
        d.force(1, ids[-1], P, (0, -1, 0), "B")
    return d, ids[-1]


def solved_set(d):
    rs = run(materials_at_benchmark_modulus(d.document()))["results"]["loadcases"]["B"]
    assert converged_cleanly(rs), rs["errors_and_warnings"]
    return rs


def bending(forces):
    """The bending moment of a station or an end (the plane problem bends about one local axis)."""
    return math.hypot(forces["my"], forces["mz"])


def largest_moment(rs):
    """The largest bending moment anywhere in any member (envelopes, ends and stations alike)."""
    out = 0.0
    for r in rs["member_results"].values():
        for block in ("local_maximums", "local_minimums", "local_start_forces", "local_end_forces"):
            out = max(out, abs(r[block]["my"]), abs(r[block]["mz"]))
        for s in r["section_forces"]:
            out = max(out, bending(s["forces"]))
    return out


def mid_span_deflection(rs):
    """|dy| half way along a one-element member, from its deflected shape."""
    (record,) = rs["member_results"].values()
    sample = next(s for s in record["member_displacements"] if s["x_frac"] == 0.5)
    return abs(sample["displacement"][1])


METHODS = ["P_DELTA", "COROTATIONAL"]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("P_kip", [0, 150, 300, 450])
def test_benchmark_case_1_with_one_element_per_member(P_kip, method):
    P = P_kip * KIP
    moment, deflection = case1_exact(P)
    one = solved_set(case1(1, P, method))
    eight = solved_set(case1(8, P, method))
    assert largest_moment(one) == pytest.approx(moment, rel=0.03)
    assert largest_moment(one) == pytest.approx(largest_moment(eight), rel=0.03)
    # The moment lies at mid-span, a stored station of the one element, and
    # the shape between the nodes carries the amplified deflection.
    (record,) = one["member_results"].values()
    middle = next(s for s in record["section_forces"] if s["x_frac"] == 0.5)
    assert abs(middle["forces"]["mz"]) == pytest.approx(moment, rel=0.03)
    assert mid_span_deflection(one) == pytest.approx(deflection, rel=0.03)
    assert abs(one["member_results"]["1"]["member_displacement_peak"]["displacement"][1]) == pytest.approx(
        deflection, rel=0.03)
    # In kip-in, for the record: 235 at P = 0 and 375 at 450 kip.
    if P_kip == 450:
        assert moment / KIP_IN == pytest.approx(375.1, abs=0.5)
        assert moment > 1.55 * W_BENCH * L_BENCH ** 2 / 8


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("P_kip", [0, 100, 150, 200])
def test_benchmark_case_2_with_one_element_per_member(P_kip, method):
    P = P_kip * KIP
    moment, drift = case2_exact(P)
    d1, tip = case2(1, P, method)
    one = solved_set(d1)
    eight = solved_set(case2(8, P, method)[0])
    assert largest_moment(one) == pytest.approx(moment, rel=0.03)
    assert largest_moment(one) == pytest.approx(largest_moment(eight), rel=0.03)
    assert abs(one["displacement_nodes"][str(tip)]["dx"]) == pytest.approx(drift, rel=0.03)
    # Along the column the moment of the one element follows the eight's:
    # M(x) = H (L - x) + P (drift - v(x)), at the quarter points.
    (record,) = one["member_results"].values()
    for station in record["section_forces"]:
        k = round(station["x_frac"] * 8)
        node_moment = bending(eight["member_results"][str(k + 1)]["local_start_forces"])
        assert bending(station["forces"]) == pytest.approx(node_moment, rel=0.03, abs=1e-3 * moment)


def test_first_order_stations_of_the_same_member_are_unchanged():
    # The recovery adds the member's own second order only to second-order
    # sets: a linear run gives the first-order moment wL^2 / 8 at mid-span
    # whatever the axial load.
    d = case1(1, 450 * KIP, None)
    d.options["order"] = "Linear"
    del d.options["nonlinear_method"]
    rs = solved_set(d)
    (record,) = rs["member_results"].values()
    middle = next(s for s in record["section_forces"] if s["x_frac"] == 0.5)
    assert abs(middle["forces"]["mz"]) == pytest.approx(W_BENCH * L_BENCH ** 2 / 8, rel=1e-9)


def test_simplified_formulation_takes_the_chord_statics():
    # The Simplified formulation carries the axial force along the chord only:
    # the moment of the cantilever falls linearly from the base moment to 0 at
    # the top (the end forces' statics in the deformed chord), with no in-span
    # amplification of its own.
    P = 150 * KIP
    d, tip = case2(1, P, "P_DELTA", "Simplified")
    rs = solved_set(d)
    (record,) = rs["member_results"].values()
    base = bending(record["local_start_forces"])
    drift = abs(rs["displacement_nodes"][str(tip)]["dx"])
    assert base == pytest.approx(H_BENCH * L_BENCH + P * drift, rel=1e-4)
    for station in record["section_forces"]:
        assert bending(station["forces"]) == pytest.approx(base * (1 - station["x_frac"]), abs=1e-4 * base)
    series = record["internal_force_series"]
    assert bending(series[-1]["forces"]) < 1e-4 * base


def test_tension_straightens_the_member():
    # A pinned beam in tension: the moment at mid-span falls below wL^2 / 8
    # to the exact tie-beam value w / k^2 (1 - sech(kL / 2)).
    T = 450 * KIP
    d = case1(1, -T, "P_DELTA")
    rs = solved_set(d)
    k = math.sqrt(T / EI)
    exact = W_BENCH / k ** 2 * (1 - 1 / math.cosh(k * L_BENCH / 2))
    (record,) = rs["member_results"].values()
    middle = next(s for s in record["section_forces"] if s["x_frac"] == 0.5)
    assert abs(middle["forces"]["mz"]) == pytest.approx(exact, rel=0.01)
    assert exact < 0.8 * W_BENCH * L_BENCH ** 2 / 8


def moment_check(name):
    return {"id": name, "name": "Bending", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
            "spec": {"Generic": {"variables": [
                {"name": "M", "source": {"Quantity": {"MemberForce": {"component": "Mz"}}}},
                {"name": "W", "source": {"Quantity": {"Section": {"property": "WelZ"}}}},
                {"name": "fy", "source": {"Quantity": {"Material": {"property": "Fy"}}}}],
                "demand": "M", "capacity": "W * fy"}}}


@pytest.mark.parametrize("method", METHODS)
def test_moment_check_of_one_element_follows_eight(method):
    # A pinned beam-column under a load over 60 % of its span: the largest
    # moment lies between the stored stations (near 0.43 L), where the
    # check's search finds it.
    def utilisation(pieces):
        d = case1(pieces, 300 * KIP, method)
        d.cases[0]["distributed_loads"] = []
        for m in d.members:
            lo = (m["id"] - 1) / pieces
            if lo < 0.6:
                d.case(1, "B").setdefault("distributed_loads", []).append(
                    {"id": m["id"], "member": m["id"], "magnitude": 3 * W_BENCH, "direction": [0, -1, 0],
                     "start_frac": 0, "end_frac": min(1.0, (0.6 - lo) * pieces), "end_magnitude": 3 * W_BENCH})
        d.combination(1, "ULS", [[1, 1.0]])
        d.combos[0]["limit_state"] = "ULS"
        document = materials_at_benchmark_modulus(d.document())
        document["analysis"]["unity_checks"] = [moment_check("M")]
        out = run(document)["results"]
        assert converged_cleanly(out["loadcombinations"]["ULS"])
        return max(e["utilization"] for e in out["unity_check_results"][0]["per_entity"])

    # Within 3 % is what a design needs; the search gets within 0.5 %, where
    # the stored quarter points alone would be 2.5 % low.
    one, eight = utilisation(1), utilisation(8)
    assert one == pytest.approx(eight, rel=0.005)


@pytest.mark.parametrize("method", METHODS)
def test_deflection_check_of_one_element_carries_the_amplification(method):
    # The chord deflection a check reads follows the member's second-order
    # shape: the closed-form mid-span deflection of case 1 at 450 kip, with
    # one element as with eight (the eight as one member set's chord).
    P = 450 * KIP
    _, deflection = case1_exact(P)

    def largest_deflection(pieces):
        d = case1(pieces, P, method)
        d.combination(1, "ULS", [[1, 1.0]])
        d.combos[0]["limit_state"] = "ULS"
        document = materials_at_benchmark_modulus(d.document())
        document["model"]["member_sets"] = [{"id": 1, "member_ids": [m["id"] for m in d.members]}]
        document["analysis"]["unity_checks"] = [{
            "id": "D", "name": "Deflection", "applies_to": {"type": "MemberSets", "ids": [1]}, "limit_state": "ULS",
            "spec": {"Generic": {"variables": [
                {"name": "d", "source": {"Quantity": {"MemberDeflection": {"component": "LocalY"}}}}],
                "demand": "d", "capacity": "1"}}}]
        out = run(document)["results"]
        assert converged_cleanly(out["loadcombinations"]["ULS"])
        (entity,) = out["unity_check_results"][0]["per_entity"]
        return abs(entity["utilization"])  # the deflection in metres over a capacity of 1

    one, eight = largest_deflection(1), largest_deflection(8)
    assert one == pytest.approx(deflection, rel=0.03)
    assert one == pytest.approx(eight, rel=0.03)
