"""A point load or moment acts where it is drawn, however close to an end, a node or another load.

Every place more than a billionth of the member from both ends is a node of its own in the results; a beam's
elements are no shorter than a two-hundredth of it, and a load closer than that to a node acts inside its element
through the element's exact fixed-end forces; a bar is cut wherever a load acts (beside an end, a billionth of it
from the end, on the bar's side of the end node).

Independent truth: closed forms. A cantilever (EI, and EI with G A_s for a shear-flexible section) under a force P
or a moment C at a from its clamp: tip deflection P a^2 (3 L - a) / 6 EI + P a / G A_s and rotation P a^2 / 2 EI, or
C a (L - a / 2) / EI and C a / EI; the clamp takes P and P a. A simply supported beam hinged at its start on a
clamped node: reactions by statics, the far end turning by C (L^2 - 3 a^2) / 6 EI L under a moment and by
P a (L^2 - a^2) / 6 EI L under a force. Bars between fixed ends: a truss shares a load along it as (1 - t) P and
t P; a tie takes it all at the end it pulls away from, a strut at the end it pushes towards. A pinned column under a
compression N with an end moment C: the beam-column solution v = (C / N) (sin k (L - x) / sin k L - (L - x) / L).
Solved corotationally, the column also shortens by N / EA, and the extensible column follows the same solution
with k^2 = N (1 - N / EA) / EI. A member stretched between held ends: statics about its start over the length its
ends lie apart.
"""

import math

import pytest

from zelk_test_support import FREE, FRAME_SECTION, G_STEEL, E_STEEL, run, steel_frame

L = 10.0
EI = E_STEEL * FRAME_SECTION["i_z"]
P = 100e3
C = 10e3
# The places along the member, as fractions of it: beside the ends (closer than a billionth, closer than the
# two-hundredth within which a beam's element would be too short), within and just beyond that two-hundredth, a
# thousandth from the ends (the old tolerance), inside.
PLACES = [1e-16, 1e-12, 1e-9, 2e-9, 1e-6, 9e-4, 1.1e-3, 4.9e-3, 5.1e-3, 0.3, 0.5, 1 - 5.1e-3, 1 - 4.9e-3,
          1 - 1.1e-3, 0.999001, 1 - 9e-4, 1 - 1e-6, 1 - 1e-9, 1 - 1e-16]


def close(got, expected, scale):
    """Within 1e-6 of the closed form, relative, or of its scale where it is nearly nothing."""
    return got == pytest.approx(expected, rel=1e-6, abs=1e-9 * scale)


def load_case(solved):
    lc = solved["results"]["loadcases"]["LC1"]
    assert not lc["errors_and_warnings"]["errors"], lc["errors_and_warnings"]
    return lc


def load_member_1(m, place, action):
    """A force P down or a moment C about Z at `place` of member 1."""
    if action == "force":
        m.point_load(1, 1, place, P, [0, -1, 0])
    else:
        m.point_moment(1, 1, place, C, [0, 0, 1])
    return m


def cantilever(place, action, shear_area=None):
    """A 10 m cantilever along X clamped at node 1, a force P down or a moment C about Z at `place`."""
    m = steel_frame()
    if shear_area is not None:
        m.section(1, a_sz=shear_area)
    m.support(1)
    m.member(m.node(0, 0, 0, support=1), m.node(L, 0, 0))
    return load_member_1(m, place, action)


@pytest.mark.parametrize("action", ["force", "moment"])
@pytest.mark.parametrize("place", PLACES)
def test_a_cantilever_reads_its_closed_form_wherever_the_load_acts(place, action):
    lc = load_case(run(cantilever(place, action).document()))
    a = place * L
    tip, clamp, record = lc["displacement_nodes"]["2"], lc["reaction_nodes"]["1"]["nodal_forces"], \
        lc["member_results"]["1"]
    if action == "force":
        assert close(-tip["dy"], P * a * a * (3 * L - a) / (6 * EI), P * L ** 3 / EI)
        assert close(-tip["rz"], P * a * a / (2 * EI), P * L ** 2 / EI)
        assert close(clamp["fy"], P, P)
        assert close(clamp["mz"], P * a, P * L)
        # The member carries the shear beside the clamp, in its end forces and its envelope.
        assert close(record["local_start_forces"]["fy"], P, P)
        assert close(record["local_maximums"]["fy"], P, P)
        assert close(record["local_start_forces"]["mz"], P * a, P * L)
    else:
        assert close(tip["rz"], C * a / EI, C * L / EI)
        assert close(tip["dy"], C * a * (L - a / 2) / EI, C * L ** 2 / EI)
        assert close(clamp["mz"], -C, C)
        assert close(record["local_start_forces"]["mz"], -C, C)
    # A place more than a billionth from both ends is a node of its own, reading the cantilever there.
    cut = 1e-9 < place < 1 - 1e-9
    assert sorted(lc["displacement_nodes"]) == (["1", "2", "3"] if cut else ["1", "2"])
    if cut and action == "force":
        assert close(-lc["displacement_nodes"]["3"]["dy"], P * a ** 3 / (3 * EI), P * L ** 3 / EI)
        assert close(-lc["displacement_nodes"]["3"]["rz"], P * a * a / (2 * EI), P * L ** 2 / EI)
    # Two pieces where it is cut: eight stations, both sides of the cut.
    assert len(record["section_forces"]) == (8 if cut else 3)


@pytest.mark.parametrize("action", ["force", "moment"])
@pytest.mark.parametrize("place", [1e-12, 9e-4, 0.5, 1 - 9e-4])
def test_a_shear_flexible_cantilever_reads_its_closed_form(place, action):
    """A section with a shear area: the load's fixed-end forces are those of the shear-flexible element."""
    a_s = 2e-3
    ga = G_STEEL * a_s
    lc = load_case(run(cantilever(place, action, shear_area=a_s).document()))
    a = place * L
    tip = lc["displacement_nodes"]["2"]
    if action == "force":
        assert close(-tip["dy"], P * a * a * (3 * L - a) / (6 * EI) + P * a / ga, P * L ** 3 / EI)
        assert close(-tip["rz"], P * a * a / (2 * EI), P * L ** 2 / EI)
        if place > 1e-9:
            assert close(-lc["displacement_nodes"]["3"]["dy"], P * a ** 3 / (3 * EI) + P * a / ga, P * L ** 3 / EI)
    else:
        assert close(tip["rz"], C * a / EI, C * L / EI)
        assert close(tip["dy"], C * a * (L - a / 2) / EI, C * L ** 2 / EI)


def hinged_beam(place, action):
    """10 m along X: node 1 clamped, the member hinged there (my, mz released); node 2 on a roller."""
    m = steel_frame()
    m.support(1)
    m.support(2, X=FREE, RY=FREE, RZ=FREE)
    m.hinges.append({"id": 1, "hinge_type": "Hinge", "rotational_release_my": 0.0, "rotational_release_mz": 0.0})
    m.member(m.node(0, 0, 0, support=1), m.node(L, 0, 0, support=2), start_hinge=1)
    return load_member_1(m, place, action)


@pytest.mark.parametrize("action", ["force", "moment"])
@pytest.mark.parametrize("place", PLACES)
def test_a_beam_hinged_at_its_start_takes_the_load_on_its_side_of_the_hinge(place, action):
    """However close to the hinge, the load acts on the member: the clamped node takes no moment."""
    lc = load_case(run(hinged_beam(place, action).document()))
    a = place * L
    r1, r2 = (lc["reaction_nodes"][n]["nodal_forces"] for n in ("1", "2"))
    far = lc["displacement_nodes"]["2"]["rz"]
    assert close(r1["mz"], 0.0, C if action == "moment" else P * L)
    if action == "force":
        assert close(r1["fy"], P * (1 - place), P)
        assert close(r2["fy"], P * place, P)
        assert close(far, P * a * (L * L - a * a) / (6 * EI * L), P * L ** 2 / EI)
    else:
        assert close(r1["fy"], C / L, C / L)
        assert close(r2["fy"], -C / L, C / L)
        assert close(far, -C * (L * L - 3 * a * a) / (6 * EI * L), C * L / EI)
    record = lc["member_results"]["1"]
    assert close(record["local_start_forces"]["mz"], 0.0, C if action == "moment" else P * L)


BAR = 4.0
BAR_LOAD = 10e3


def fixed_bar(kind, place, direction=(0, 1, 0), action="force"):
    """A bar along Y from the origin, both ends held in every direction."""
    m = steel_frame()
    m.support(1)
    m.member(m.node(0, 0, 0, support=1), m.node(0, BAR, 0, support=1), kind)
    if action == "force":
        m.point_load(1, 1, place, BAR_LOAD, list(direction))
    else:
        m.point_moment(1, 1, place, BAR_LOAD, list(direction))
    return m


# The reactions along the bar at its start and end for a load along it towards the end at t.
BAR_SHARES = {
    "Truss": lambda t: (-(1 - t), -t),
    # The piece past the load would be compressed: slack; the tie carries the load back to its start.
    "Tension": lambda t: (-1.0, 0.0),
    # The piece before the load would be stretched: slack; the strut carries it on to its end.
    "Compression": lambda t: (0.0, -1.0),
}


@pytest.mark.parametrize("place", PLACES + [0.9995, 0.0005])
@pytest.mark.parametrize("kind", list(BAR_SHARES))
def test_a_bar_between_fixed_ends_takes_the_load_where_it_acts(kind, place):
    lc = load_case(run(fixed_bar(kind, place).document()))
    start, end = BAR_SHARES[kind](place)
    r = [lc["reaction_nodes"][n]["nodal_forces"]["fy"] for n in ("1", "2")]
    assert r == pytest.approx([start * BAR_LOAD, end * BAR_LOAD], abs=1e-6 * BAR_LOAD)
    # The bar carries the axial force beside each support in its own end forces.
    record = lc["member_results"]["1"]
    assert record["local_start_forces"]["fx"] == pytest.approx(start * BAR_LOAD, abs=1e-6 * BAR_LOAD)
    assert record["local_end_forces"]["fx"] == pytest.approx(end * BAR_LOAD, abs=1e-6 * BAR_LOAD)


def propped_cantilever(kind, place):
    """A 10 m cantilever along X whose tip stands on a 4 m bar down to a pin, 10 kN down along the bar at `place`
    of it (from the pin): the tip is far softer on the cantilever than on the bar."""
    m = steel_frame()
    m.support(1)
    m.support(2, RX=FREE, RY=FREE, RZ=FREE)
    tip = m.node(L, 0, 0)
    m.member(m.node(0, 0, 0, support=1), tip)
    m.member(m.node(L, -BAR, 0, support=2), tip, kind)
    m.point_load(1, 2, place, BAR_LOAD, [0, -1, 0])
    return m, tip


@pytest.mark.parametrize(("kind", "place"), [("Truss", 1 - 1e-3), ("Truss", 1 - 1e-6), ("Truss", 1 - 1e-9),
                                             ("Truss", 1 - 1e-16), ("Tension", 0.5), ("Tension", 1 - 1e-3),
                                             ("Tension", 1 - 1e-5)])
def test_a_load_beside_the_end_of_a_bar_propping_a_soft_cantilever(kind, place):
    """The tip deflection by hand: the cantilever a spring 3 EI / L^3 at the tip, the bar's two pieces springs EA /
    length meeting at the load; a tie's piece below the load (pushed) slack, the cantilever then taking the whole
    load. A short piece beside the tip adds no spring of its own to the tip's turning."""
    m, tip = propped_cantilever(kind, place)
    lc = load_case(run(m.document()))
    k_tip = 3 * EI / L ** 3
    ea = E_STEEL * FRAME_SECTION["area"]
    if kind == "Tension":
        expected = -BAR_LOAD / k_tip
    else:
        # The load's node and the tip: [below + above, -above; -above, above + k_tip] u = [-P, 0], below = EA /
        # (t H) and above = EA / ((1 - t) H): the tip's motion without the difference of large numbers.
        below = ea / (place * BAR)
        expected = -BAR_LOAD / (below + k_tip * (1 + (1 - place) / place))
    assert lc["displacement_nodes"][str(tip)]["dy"] == pytest.approx(expected, rel=1e-6)


@pytest.mark.parametrize("place", [1e-16, 9e-4, 0.5, 1 - 1e-16])
def test_a_point_moment_on_a_truss_goes_to_its_ends_as_a_couple(place):
    """A moment about Z on a bar along Y: a couple of forces C / L across the bar at its ends."""
    lc = load_case(run(fixed_bar("Truss", place, (0, 0, 1), "moment").document()))
    r1, r2 = (lc["reaction_nodes"][n]["nodal_forces"] for n in ("1", "2"))
    assert [r1["fx"], r2["fx"]] == pytest.approx([-BAR_LOAD / BAR, BAR_LOAD / BAR], rel=1e-6)
    assert [r1["mz"], r2["mz"]] == pytest.approx([0.0, 0.0], abs=1e-6 * BAR_LOAD)


def test_a_load_beside_the_apex_of_a_two_bar_truss_reaches_the_supports_by_statics():
    """Two Truss bars from pins at (-2, 0) and (2, 0) to the apex (0, 2), 10 kN down at 0.9995 of the first, 1.4
    mm short of the apex (at x = -0.001 m): by moments about the pins, 5002.5 N up at the first and 4997.5 N at
    the second (the load at the apex would give 5000 and 5000)."""
    m = steel_frame()
    m.support(1, RX=FREE, RY=FREE, RZ=FREE)
    left, right, apex = m.node(-2.0, 0, 0, support=1), m.node(2.0, 0, 0, support=1), m.node(0, 2.0, 0)
    m.support(2, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.nodes[-1]["nodal_support"] = 2
    m.member(left, apex, "Truss")
    m.member(right, apex, "Truss")
    m.point_load(1, 1, 0.9995, BAR_LOAD, [0, -1, 0])
    lc = load_case(run(m.document()))
    x = -2.0 + 0.9995 * 2.0
    r = [lc["reaction_nodes"][str(n)]["nodal_forces"]["fy"] for n in (left, right)]
    assert r == pytest.approx([BAR_LOAD * (2.0 - x) / 4.0, BAR_LOAD * (2.0 + x) / 4.0], rel=1e-6)
    assert r == pytest.approx([5002.5, 4997.5], rel=1e-6)


def two_cantilevers(second):
    """Two 10 m cantilevers from one clamped node: loads at 0.3 and `second` on the first, 0.5 on the second."""
    m = steel_frame()
    m.support(1)
    clamp = m.node(0, 0, 0, support=1)
    m.member(clamp, m.node(L, 0, 0))
    m.member(clamp, m.node(0, L, 0))
    m.point_load(1, 1, 0.3, P, [0, -1, 0])
    m.point_load(1, 1, second, P, [0, -1, 0])
    m.point_load(1, 2, 0.5, P, [1, 0, 0])
    return m


def cantilever_deflection(x, a):
    return P * a * a * (3 * x - a) / (6 * EI) if x >= a else P * x * x * (3 * a - x) / (6 * EI)


@pytest.mark.parametrize("second", [0.3001, 0.30000000001, 0.30000000000000004])
def test_loads_close_together_make_the_nodes_and_pieces_their_places_give(second):
    """Nodes 4 and 5 at the two places on member 1 (5 at `second` of it), 6 on member 2; member 1 of three
    pieces: thirteen stations, each cut read on both sides."""
    lc = load_case(run(two_cantilevers(second).document()))
    nodes = lc["displacement_nodes"]
    assert sorted(nodes, key=int) == ["1", "2", "3", "4", "5", "6"]
    for node, x in (("4", 0.3 * L), ("5", second * L), ("2", L)):
        expected = cantilever_deflection(x, 0.3 * L) + cantilever_deflection(x, second * L)
        assert close(-nodes[node]["dy"], expected, P * L ** 3 / EI), node
    stations = lc["member_results"]["1"]["section_forces"]
    assert len(stations) == 13
    # Each piece's three stations, and both sides of each cut between them: the shear 2 P before the first load,
    # P between the two, none after.
    at_cuts = [(stations[k]["x_frac"], stations[k]["forces"]["fy"]) for k in (3, 4, 8, 9)]
    assert at_cuts == [(0.3, pytest.approx(2 * P)), (0.3, pytest.approx(P)), (second, pytest.approx(P)),
                       (second, pytest.approx(0.0, abs=1e-6 * P))]


@pytest.mark.parametrize("start", [0.0, 0.3])
@pytest.mark.parametrize(("stretch", "carried"), [(5e-14, False), (5e-13, False), (1e-12, False),
                                                  (2e-12, True), (1e-9, True)])
def test_a_distributed_load_over_a_sliver_is_carried_alike_by_the_solve_and_the_reactions(start, stretch, carried):
    """A 10 N load spread over `stretch` of a beam clamped at both ends. A stretch of at most a trillionth of
    the member is empty: the load vector leaves it out, and so must the reactions and the member forces, or the
    set reads as a mechanism (statics no longer closes). A longer one is carried whole: the reactions take its
    10 N (within the rounding of an integral over so short a stretch), the clamp at the start by the lever rule
    of a fixed-ended beam, 7.84 N for a load at 0.3."""
    m = steel_frame()
    m.support(1)
    m.member(m.node(0, 0, 0, support=1), m.node(L, 0, 0, support=1))
    m.line_load(1, 1, 10.0 / (stretch * L), [0, -1, 0], start_frac=start, end_frac=start + stretch)
    lc = load_case(run(m.document()))
    reactions = lc["reaction_nodes"]
    assert sum(r["nodal_forces"]["fy"] for r in reactions.values()) == pytest.approx(10.0 if carried else 0.0,
                                                                                    rel=1e-4, abs=1e-12)
    # 1 - 3 a^2 + 2 a^3 of the load at a.
    start_share = 1 - 3 * start ** 2 + 2 * start ** 3 if carried else 0.0
    assert reactions["1"]["nodal_forces"]["fy"] == pytest.approx(10.0 * start_share, rel=1e-4, abs=1e-12)


def beam_loads(solved, name="LC1"):
    """The downward load each member carries: the sum of its end forces along global Z (those it takes from
    its ends to stand in equilibrium under its load)."""
    members = solved["results"]["loadcases"][name]["member_results"]
    return {int(k): r["start_node_forces"]["fz"] + r["end_node_forces"]["fz"] for k, r in members.items()}


@pytest.mark.parametrize("cut_by", ["nothing", "a point load of another case", "the second-order division"])
def test_a_surface_load_spans_the_same_way_whatever_cuts_its_beams(cut_by):
    """A 6 x 4 m bay of four beams under 1 kPa, the beams along Y listed first: the polygon covers every beam
    whole, so both directions tie and the load spans the way of the first, onto the 4 m beams, 12 kN each
    (half of 24 m^2 at 1 kPa) and nothing on the others. A beam along X cut into pieces, at a 1 N point load
    of another load case or by the division a second-order solve makes of a compressed member, still counts
    as one beam: the load spans the same way."""
    m = steel_frame(order="Nonlinear" if cut_by == "the second-order division" else "Linear",
                    nonlinear_method="P_DELTA", pdelta_formulation="CONSISTENT")
    m.support(1)
    m.support(2, X=FREE)
    n1, n2 = m.node(0, 0, 0, support=1), m.node(6, 0, 0, support=2)
    n3, n4 = m.node(6, 4, 0, support=1), m.node(0, 4, 0, support=1)
    m.member(n2, n3), m.member(n4, n1), m.member(n1, n2), m.member(n3, n4)
    m.case(1)["surface_loads"] = [{"id": 1, "magnitude": 1000.0, "direction": [0, 0, -1], "polygon": [
        {"X": x, "Y": y, "Z": 0.0} for x, y in ((0, 0), (6, 0), (6, 4), (0, 4))]}]
    if cut_by == "a point load of another case":
        m.point_load(2, 3, 0.5, 1.0, (0, 0, -1))
    if cut_by == "the second-order division":
        m.force(1, n2, 3.0e6, (-1, 0, 0))
    loads = beam_loads(run(m.document()))
    assert [loads[k] for k in (1, 2, 3, 4)] == pytest.approx([12e3, 12e3, 0.0, 0.0], abs=1e-6)


def shear_check():
    quantity = lambda name, source: {"name": name, "source": {"Quantity": source}}
    return {"id": "V", "name": "Shear", "applies_to": {"type": "AllMembers"}, "limit_state": "ULS",
            "spec": {"Generic": {"variables": [quantity("V", {"MemberForce": {"component": "Vy"}}),
                                                quantity("M", {"MemberForce": {"component": "Mz"}})],
                                 "demand": "V", "capacity": "1"}}}


@pytest.mark.parametrize("place", [1e-12, 9e-4, 1 - 9e-4])
def test_a_unity_check_reads_the_shear_beside_the_clamp(place):
    m = cantilever(place, "force")
    m.combination(1, "ULS", [(1, 1.0)], limit_state="ULS")
    m.analysis["unity_checks"] = [shear_check()]
    (check,) = run(m.document())["results"]["unity_check_results"]
    assert check["per_entity"][0]["utilization"] == pytest.approx(P, rel=1e-6)


def pinned_column(method, place):
    """A 4 m column along Y: hinged (my, mz) at its clamped base, its top held across, a compression N at the top
    and a moment C about Z at `place` (beside the hinge, on the column)."""
    m = steel_frame(order="Nonlinear", tolerance=1e-6, nonlinear_method=method)
    m.support(1)
    m.support(2, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.hinges.append({"id": 1, "hinge_type": "Hinge", "rotational_release_my": 0.0, "rotational_release_mz": 0.0})
    m.member(m.node(0, 0, 0, support=1), m.node(0, BAR, 0, support=2), start_hinge=1)
    n = 0.3 * math.pi ** 2 * EI / BAR ** 2
    m.force(1, 2, n, (0, -1, 0))
    m.point_moment(1, 1, place, C, [0, 0, 1])
    return m, n


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("place", [1e-6, 9e-4])
def test_second_order_sets_take_the_moment_beside_the_hinge(method, place):
    """The column's far end turns by the beam-column solution's (C / N) (1 / L - k / sin k L), and its base node
    takes no moment: the moment acts on the column, not across its hinge. P-Delta bends the column at its drawn
    length (k^2 = N / EI); the corotational path also shortens it by N / EA (3e-3 here), and an extensible column
    (moment EI per unit of its own length of the turn, equilibrium where it stands) follows the same solution
    with k^2 = N (1 - N / EA) / EI: 1.4e-3 less turn than the inextensible one. Drawn as one member, the
    column is divided into two pieces, whose cubic shapes turn the far end 1.2e-3 short (two cubic beam-column
    elements with the consistent geometric stiffness, P-Delta, give -1.19e-3); a geometric term on the axial
    stretch once made the P-Delta force P / (1 - P/EA) and hid that."""
    m, n = pinned_column(method, place)
    lc = load_case(run(m.document()))
    if method == "COROTATIONAL":
        n *= 1.0 - n / (E_STEEL * FRAME_SECTION["area"])
    k = math.sqrt(n / EI)
    top = C / n * (1 / BAR - k / math.sin(k * BAR))
    assert lc["displacement_nodes"]["2"]["rz"] == pytest.approx(top, rel=1.5e-3)
    assert lc["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(0.0, abs=1e-6 * C)


@pytest.mark.parametrize("share", [0.3, 0.6])
def test_a_hinged_column_drawn_finely_follows_the_extensible_beam_column(share):
    """The pinned column drawn as 8 members at `share` of its critical load (3e-3 and 6e-3 shorter), solved
    corotationally: its top turns as the extensible column's, C / N' (1 / L - k / sin k L) with N' = N (1 - N /
    EA) and k^2 = N' / EI, to the error of its pieces (2e-4). (The moment beside the hinge once lost 1.5 times
    the strain of its size: 0.44 % and 0.89 % too little turn.)"""
    m = steel_frame(order="Nonlinear", tolerance=1e-6, nonlinear_method="COROTATIONAL")
    m.support(1)
    m.support(2, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    m.hinges.append({"id": 1, "hinge_type": "Hinge", "rotational_release_my": 0.0, "rotational_release_mz": 0.0})
    ids = m.chain((0, 0, 0), (0, BAR, 0), 8, start_support=1, end_support=2)
    m.members[0]["start_hinge"] = 1
    n = share * math.pi ** 2 * EI / BAR ** 2
    m.force(1, ids[-1], n, (0, -1, 0))
    m.point_moment(1, 1, 1e-6, C, [0, 0, 1])
    lc = load_case(run(m.document()))
    n *= 1.0 - n / (E_STEEL * FRAME_SECTION["area"])
    k = math.sqrt(n / EI)
    assert lc["displacement_nodes"][str(ids[-1])]["rz"] == pytest.approx(C / n * (1 / BAR - k / math.sin(k * BAR)),
                                                                        rel=2e-4)


@pytest.mark.parametrize("strain", [5e-3, -3e-3])
@pytest.mark.parametrize("place", [1e-6, 9e-4])
def test_a_stretched_member_keeps_the_moment_beside_its_hinge(strain, place):
    """A 4 m beam along X, hinged at its clamped start, its end held across and pulled (or pushed) along X to
    `strain`, a moment C about Z at `place` beside the hinge, solved corotationally: the beam's ends are L (1 +
    strain) apart, and statics about the start gives the end's reaction across as C over that length. (The
    moment's end forces balanced over the undeformed length once lost 1.5 strain of it.)"""
    m = steel_frame(order="Nonlinear", tolerance=1e-6, nonlinear_method="COROTATIONAL")
    m.support(1)
    m.support(2, X=FREE, RY=FREE, RZ=FREE)
    m.hinges.append({"id": 1, "hinge_type": "Hinge", "rotational_release_my": 0.0, "rotational_release_mz": 0.0})
    m.member(m.node(0, 0, 0, support=1), m.node(BAR, 0, 0, support=2), start_hinge=1)
    pull = strain * E_STEEL * FRAME_SECTION["area"]
    m.force(1, 2, abs(pull), (math.copysign(1.0, pull), 0, 0))
    m.point_moment(1, 1, place, C, [0, 0, 1])
    lc = load_case(run(m.document()))
    apart = BAR + lc["displacement_nodes"]["2"]["dx"]
    assert apart == pytest.approx(BAR * (1 + strain), rel=1e-4)
    # The solve's residual (1e-6 of the pull) leaves some 2e-4 of the reaction.
    assert lc["reaction_nodes"]["2"]["nodal_forces"]["fy"] == pytest.approx(-C / apart, rel=1e-3)
    assert lc["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(0.0, abs=1e-6 * C)


@pytest.mark.parametrize("strategy", ["LinearMpc", "RigidMember"])
@pytest.mark.parametrize("place", [1e-16, 9e-4, 0.5, 1 - 9e-4, 1 - 1e-16])
def test_a_load_on_a_rigid_arm_acts_where_it_is_drawn(strategy, place):
    """A 4 m cantilever along X with a rigid arm 1 m up at its tip, a force F along X at `place` of the arm: the
    tip takes F and the moment F (place x 1 m) of its arm."""
    m = steel_frame(rigid_strategy=strategy)
    m.support(1)
    base = m.node(0, 0, 0, support=1)
    tip = m.node(4.0, 0, 0)
    m.member(base, tip)
    m.member(tip, m.node(4.0, 1.0, 0), "Rigid", section=None)
    force = 50e3
    m.point_load(1, 2, place, force, [1, 0, 0])
    lc = load_case(run(m.document()))
    moment = -force * place * 1.0
    d = lc["displacement_nodes"][str(tip)]
    tolerance = 1e-6 if strategy == "LinearMpc" else 1e-4
    assert d["rz"] == pytest.approx(moment * 4.0 / EI, rel=tolerance, abs=1e-9 * force * 16 / EI)
    assert lc["reaction_nodes"]["1"]["nodal_forces"]["mz"] == pytest.approx(-moment, rel=tolerance,
                                                                             abs=1e-9 * force)


def fixed_fixed_deflection(x, a, span):
    """Down deflection at x of a beam clamped at both ends under P down at a."""
    if x > a:
        return fixed_fixed_deflection(span - x, span - a, span)
    b = span - a
    return P * b * b * x * x * (3 * a * span - 3 * a * x - b * x) / (6 * EI * span ** 3)


def test_a_beam_clamped_at_both_ends_reports_the_nodes_inside_its_elements():
    """Loads at 0.3, 0.3001 (inside the element from 0.3 on) and 0.9999 (inside the last element) of a 6 m beam
    clamped at both ends: every node the loads make reads the clamped beam's deflection there, and the clamps
    take P a b^2 / L^2 and P a^2 b / L^2 of each load."""
    span = 6.0
    places = (0.3, 0.3001, 0.9999)
    m = steel_frame()
    m.support(1)
    m.member(m.node(0, 0, 0, support=1), m.node(span, 0, 0, support=1))
    for place in places:
        m.point_load(1, 1, place, P, [0, -1, 0])
    lc = load_case(run(m.document()))
    nodes = lc["displacement_nodes"]
    assert sorted(nodes, key=int) == ["1", "2", "3", "4", "5"]
    for node, place in zip(("3", "4", "5"), places):
        x = place * span
        expected = sum(fixed_fixed_deflection(x, a * span, span) for a in places)
        assert close(-nodes[node]["dy"], expected, P * span ** 3 / EI), node
    start = sum(P * a * span * ((1 - a) * span) ** 2 / span ** 2 for a in places)
    end = sum(P * (a * span) ** 2 * (1 - a) * span / span ** 2 for a in places)
    assert close(lc["reaction_nodes"]["1"]["nodal_forces"]["mz"], start, P * span)
    assert close(lc["reaction_nodes"]["2"]["nodal_forces"]["mz"], -end, P * span)
    record = lc["member_results"]["1"]
    # Four pieces: their three stations each and both sides of the three cuts.
    assert len(record["section_forces"]) == 18
    assert close(record["local_start_forces"]["mz"], start, P * span)


def test_a_node_inside_an_element_moves_with_the_cantilever_in_its_mode_shape():
    """The first bending mode of a cantilever, phi(x) = cosh bx - cos bx - s (sinh bx - sin bx), b L = 1.8751: the
    nodes of loads at 0.0001, 0.3001 and 0.9995 (each inside an element) move with it."""
    span = 4.0
    m = steel_frame()
    m.support(1)
    m.member(m.node(0, 0, 0, support=1), m.node(span, 0, 0))
    places = (0.0001, 0.3, 0.3001, 0.9995)
    for place in places:
        m.point_load(1, 1, place, P, [0, -1, 0])
    m.analysis["modal"] = {"num_modes": 2, "mass_formulation": "Consistent", "tolerance": 1e-10}
    doc = m.document()
    doc["model"]["sections"][0]["i_y"] = 4 * FRAME_SECTION["i_z"]  # the first mode bends in the X-Y plane
    results = run(doc)["results"]
    shape = results["modal"]["modes"][0]["displacements"]
    beta = 1.8751040687 / span
    sigma = (math.cosh(beta * span) + math.cos(beta * span)) / (math.sinh(beta * span) + math.sin(beta * span))

    def phi(x):
        return math.cosh(beta * x) - math.cos(beta * x) - sigma * (math.sinh(beta * x) - math.sin(beta * x))

    for node, place in zip(("3", "4", "5", "6"), places):
        assert shape[node]["dy"] / shape["2"]["dy"] == pytest.approx(phi(place * span) / phi(span), rel=1e-3,
                                                                      abs=1e-6), node
