"""The warning of members bent past their elastic critical moment of lateral-torsional buckling in a
second-order set (lateral_torsional_critical_moment_exceeded), against the closed form of a member held
against twist and free to warp at its ends (fork supports) under uniform moment:

    M_cr = (pi / L) sqrt(E I_z G J) sqrt(1 + pi^2 E I_w / (L^2 G J)).

The warning takes C1 = 1 and loads at the shear centre whatever the moment diagram, so a beam under a
uniform load or a point load is judged by its largest moment against that M_cr too. L is the span: a
beam drawn as one member or as several in line, joined where nothing holds it sideways or against
twist, spans its whole length; a member set gives its own (its ltb_length, or its braces against twist).
"""

import math

import pytest

from test_corotational_member import AREA_LTB, I_STRONG, I_WEAK, J_LTB, L_LTB, P_CR
from test_linear_analysis import to_mm_kn
from test_second_order import case_set, second_order_frame
from zelk_test_support import CATALOGUE, E_STEEL, FREE, G_STEEL, run

CODE = "lateral_torsional_critical_moment_exceeded"
IPE = CATALOGUE["IPE 300"]
SPAN = 6.0


def fork_critical_moment(length, i_minor, j, i_w):
    return (math.pi / length) * math.sqrt(E_STEEL * i_minor * G_STEEL * j) * math.sqrt(
        1.0 + math.pi ** 2 * E_STEEL * i_w / (length ** 2 * G_STEEL * j))


M_CR = fork_critical_moment(SPAN, IPE["Iz"], IPE["It"], IPE["Iw"])


def warnings_of(rs):
    return [w for w in rs["errors_and_warnings"]["warnings"] if w["code"] == CODE]


def id_list(ids):
    """The engine's list of ids: "1", "1 and 2", "1, 2 and 3"."""
    ids = [str(i) for i in ids]
    return ids[0] if len(ids) == 1 else ", ".join(ids[:-1]) + " and " + ids[-1]


def fork_beam_model(loading, ratio, method="P_DELTA", turned=False, order="Nonlinear", pieces=1, **options):
    """A 6 m IPE 300 drawn as `pieces` members in line (1 ... pieces), held against twist at both ends and
    free to warp, bent about its strong axis to `ratio` x M_CR at its largest moment by `loading`: "moments"
    (equal and opposite at its ends: uniform), "uniform" (a load along it: q L^2 / 8 at mid-span) or "point"
    (a load at mid-span, which cuts the member it falls in: P L / 4). Beside it, the member after them, of
    the same section and span, in tension alone. `turned`: the section given about the other member axes
    and turned by 90 degrees, the same beam. `options`: more analysis options."""
    d = second_order_frame(nonlinear_method=method, order=order, **options)
    strong, weak = ("i_z", "i_y") if turned else ("i_y", "i_z")
    d.section(1, area=IPE["A"], j=IPE["It"], i_w=IPE["Iw"], **{strong: IPE["Iy"], weak: IPE["Iz"]})
    d.support(1, RY=FREE, RZ=FREE)
    d.support(2, X=FREE, RY=FREE, RZ=FREE)
    nodes = d.chain((0, 0, 0), (SPAN, 0, 0), pieces, start_support=1, end_support=2)
    for member in d.members:
        member["rotation_angle"] = 90 if turned else 0
    c, e = d.node(0, 2, 0, support=1), d.node(SPAN, 2, 0, support=2)
    d.member(c, e)
    d.force(1, e, 1.0e5, (1, 0, 0), "Load")
    m = ratio * M_CR
    if loading == "moments":
        d.moment(1, nodes[0], m, (0, -1, 0), "Load")
        d.moment(1, nodes[-1], m, (0, 1, 0), "Load")
    elif loading == "uniform":
        for member in range(1, pieces + 1):
            d.line_load(1, member, 8.0 * m / SPAN ** 2, (0, 0, -1), "Load")
    elif pieces % 2 == 0:
        d.force(1, nodes[pieces // 2], 4.0 * m / SPAN, (0, 0, -1), "Load")
    else:
        d.point_load(1, pieces // 2 + 1, 0.5, 4.0 * m / SPAN, (0, 0, -1), "Load")
    return d


def fork_beam_set(d):
    rs = case_set(run(d), "Load")
    assert not rs["errors_and_warnings"]["errors"], rs["errors_and_warnings"]
    return rs


def fork_beam(loading, ratio, method="P_DELTA", turned=False, order="Nonlinear", pieces=1):
    return fork_beam_set(fork_beam_model(loading, ratio, method, turned, order, pieces))


@pytest.mark.parametrize("loading, method, turned, pieces", [
    ("moments", "P_DELTA", False, 1),
    ("moments", "COROTATIONAL", True, 1),
    ("uniform", "P_DELTA", True, 1),
    ("uniform", "COROTATIONAL", False, 1),
    ("point", "P_DELTA", False, 1),
    ("point", "COROTATIONAL", True, 1),
    ("moments", "P_DELTA", True, 2),
    ("moments", "COROTATIONAL", False, 8),
    ("uniform", "P_DELTA", False, 8),
    ("uniform", "COROTATIONAL", True, 3),
    ("point", "P_DELTA", True, 3),
    ("point", "COROTATIONAL", False, 2),
])
def test_a_beam_bent_past_its_critical_moment_is_named_and_one_just_below_is_not(loading, method, turned, pieces):
    # Drawn whole or as members in line, the beam spans its 6 m: M_cr of a piece alone would be 2 to 16
    # times M_CR.
    below = fork_beam(loading, 0.98, method, turned, pieces=pieces)
    assert not warnings_of(below), warnings_of(below)
    above = fork_beam(loading, 1.02, method, turned, pieces=pieces)
    (warning,) = warnings_of(above)
    # The member in tension alone is not named; the beam cut at its point load is named as drawn, once;
    # every member of the beam drawn in pieces is named, with the span's ratio.
    ids = id_list(range(1, pieces + 1))
    on = "on member 1" if pieces == 1 else f"on members {ids} in one span"
    assert warning["message"].startswith(f"{pieces} member(s) ({ids}) bend about their section's major axis "
                                         "past their elastic critical moment of lateral-torsional buckling "
                                         f"(M / Mcr = 1.02 {on}; Mcr over the member's span")
    assert "\n" not in warning["message"]


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("pieces, turned", [(1, False), (3, True), (8, False)])
def test_under_the_simplified_formulation_the_peak_inside_a_member_is_found(method, pieces, turned):
    # The chord term of the Simplified formulation leaves each member's moments cubics between its load
    # pieces' ends: the largest moment of the uniformly loaded beam, q L^2 / 8 at mid-span, lies inside
    # the member drawn whole and inside the middle one of three, whose ends carry 8 / 9 of it, and is
    # found there to its ratio; drawn as eight, at a joint.
    for ratio, named in ((0.98, False), (1.02, True)):
        rs = fork_beam_set(fork_beam_model("uniform", ratio, method, turned, pieces=pieces,
                                           pdelta_formulation="SIMPLIFIED"))
        found = warnings_of(rs)
        assert len(found) == named, found
        if named:
            assert "(M / Mcr = 1.02 on " in found[0]["message"], found[0]["message"]


def joint_of_two(joint, turned):
    """The 6 m fork beam under end moments at 1.02 M_CR, drawn as members 1 and 2 joined at mid-span,
    with `joint` there."""
    d = fork_beam_model("moments", 1.02, turned=turned, pieces=2)
    middle = d.nodes[1]
    weak_release = "rotational_release_my" if turned else "rotational_release_mz"
    if joint == "support holding only Z":
        middle["nodal_support"] = d.support(3, X=FREE, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    elif joint == "support holding only Y":
        middle["nodal_support"] = d.support(3, X=FREE, Z=FREE, RX=FREE, RY=FREE, RZ=FREE)
    elif joint == "support holding only RX":
        middle["nodal_support"] = d.support(3, X=FREE, Y=FREE, Z=FREE, RY=FREE, RZ=FREE)
    elif joint == "weak-axis release":
        d.hinges.append({"id": 1, "hinge_type": "Hinge", weak_release: 0.0})
        d.members[0]["end_hinge"] = 1
    elif joint.startswith("kink"):
        # The joint raised by h in the plane of bending: the chords turn by 4 h / L (a sine of 8e-4 or 1.2e-3).
        middle["Z"] = (0.8 if joint == "kink inside" else 1.2) * 1e-3 * SPAN / 4
    elif joint == "member framing in":
        d.member(middle["id"], d.node(SPAN / 2, -2, 0, support=d.support(3)))
    elif joint == "other turn":
        d.members[1]["rotation_angle"] = 0 if turned else 90
    elif joint == "other section":
        d.sections.append({**d.sections[0], "id": 2, "name": "S2"})
        d.members[1]["section"] = 2
    return d


@pytest.mark.parametrize("turned", [False, True])
@pytest.mark.parametrize("joint, one_span", [
    ("nothing", True),
    ("support holding only Z", True),
    ("weak-axis release", True),
    ("kink inside", True),
    ("support holding only Y", False),
    ("support holding only RX", False),
    ("member framing in", False),
    ("kink past", False),
    ("other turn", False),
    ("other section", False),
])
def test_members_in_line_are_one_span_where_nothing_holds_their_joint(joint, one_span, turned):
    # One span: 6 m, named at 1.02. Two: 3 m each, M_cr 2.9 times M_CR, nothing named. A support holding
    # the joint along the strong axis (global Z here) or a release holds nothing sideways; a support along
    # global Y (the major principal axis) or about the line, or a member there, do.
    rs = fork_beam_set(joint_of_two(joint, turned))
    found = warnings_of(rs)
    if one_span:
        (warning,) = found
        assert "(M / Mcr = 1.02 on members 1 and 2 in one span;" in warning["message"], warning
    else:
        assert not found, found
        assert fork_critical_moment(SPAN / 2, IPE["Iz"], IPE["It"], IPE["Iw"]) > 2.5 * M_CR


def restraint(node, **held):
    return {"node_id": node, **{f"restrains_{k}": v for k, v in held.items()}}


@pytest.mark.parametrize("set_record, ratio, length", [
    # A set of the two: its chain spans them, whatever holds the joint, unless it braces it against twist.
    ({"member_ids": [1, 2]}, 1.02, SPAN),
    ({"member_ids": [1, 2], "buckling_restraints": [restraint(2, torsion=True)]}, 1.02, SPAN / 2),
    ({"member_ids": [1, 2], "buckling_restraints": [restraint(2, local_y=True, local_z=True)]}, 1.02, SPAN),
    # Its ltb_length, longer than the chain too; 0 is braced all along.
    ({"member_ids": [1, 2], "ltb_length": 3.0}, 1.02, 3.0),
    ({"member_ids": [1, 2], "ltb_length": 6.4}, 0.98, 6.4),
    ({"member_ids": [1, 2], "ltb_length": 0.0}, 3.0, None),
    # A set of one member without braces gives no length: the members are judged as they join, here
    # apart at the support.
    ({"member_ids": [1]}, 1.02, SPAN / 2),
])
@pytest.mark.parametrize("mm", [False, True])
def test_a_member_set_gives_the_span_as_the_steel_check_takes_it(set_record, ratio, length, mm):
    # The joint held sideways by a support, which alone would end the span there (the table above).
    d = fork_beam_model("moments", ratio, pieces=2)
    d.nodes[1]["nodal_support"] = d.support(3, X=FREE, Z=FREE, RX=FREE, RY=FREE, RZ=FREE)
    d.member_set(1, **set_record)
    doc = d.document()
    if mm:
        doc = to_mm_kn(doc)
        doc["model"]["sections"][0]["i_w"] *= 1e18
        if "ltb_length" in set_record:
            doc["model"]["member_sets"][0]["ltb_length"] *= 1e3
    found = warnings_of(fork_beam_set(doc))
    expected = 0.0 if length is None else ratio * M_CR / fork_critical_moment(length, IPE["Iz"], IPE["It"], IPE["Iw"])
    assert len(found) == (1 if expected > 1.0 else 0), found
    if found:
        # Both named: in one span, or each over the set's ltb_length.
        message = found[0]["message"]
        assert message.startswith("2 member(s) (1 and 2) bend"), message
        assert f"(M / Mcr = {expected:.2f} on member" in message


def test_a_first_order_run_is_not_warned():
    rs = fork_beam("moments", 1.5, order="Linear")
    assert not warnings_of(rs)


def narrow_cantilever(pieces, ratio, turned):
    """The narrow cantilever of the corotational tests (3 m along X, fixed at its root) drawn as `pieces`
    members, a vertical tip load `ratio` x P_CR with 0.2 % of it sideways, solved corotationally.
    `turned`: the section given about the other member axes and turned by 90 degrees, the same beam."""
    d = second_order_frame(nonlinear_method="COROTATIONAL")
    strong, weak = ("i_y", "i_z") if turned else ("i_z", "i_y")
    d.section(1, area=AREA_LTB, j=J_LTB, **{strong: I_STRONG, weak: I_WEAK})
    d.support(1)
    nodes = d.chain((0, 0, 0), (L_LTB, 0, 0), pieces, start_support=1)
    for member in d.members:
        member["rotation_angle"] = 90 if turned else 0
    d.force(1, nodes[-1], ratio * P_CR, (0, -1, 0), "P")
    d.force(1, nodes[-1], 0.002 * ratio * P_CR, (0, 0, 1), "P")
    rs = case_set(run(d), "P")
    assert rs["solver_diagnostics"]["converged"] and not rs["errors_and_warnings"]["errors"]
    return rs


@pytest.mark.parametrize("pieces", [1, 2, 3, 8, 24])
@pytest.mark.parametrize("ratio", [0.7, 0.9, 1.1])
@pytest.mark.parametrize("turned", [False, True])
def test_the_narrow_cantilever_is_judged_alike_drawn_whole_or_in_pieces(pieces, ratio, turned):
    # Its root moment P L against the fork-supported M_cr of its whole length without warping (the section
    # gives no i_w): the conservative value the warning takes for a cantilever, whose own critical load is
    # 4.013 sqrt(EI_z GJ) / L^2, so that it is named from pi / 4.013 = 0.78 P_cr on. Drawn as 8 members it
    # was not named even at 2 P_cr, each member judged over its own 0.375 m (M / Mcr = 0.32). Drawn as 24,
    # the solve follows it sideways, and past P_cr it twists, which takes a little of the moment off the
    # major axis at the root.
    rs = narrow_cantilever(pieces, ratio, turned)
    m_cr = fork_critical_moment(L_LTB, I_WEAK, J_LTB, 0.0)
    expected = ratio * P_CR * L_LTB / m_cr
    found = warnings_of(rs)
    assert len(found) == (1 if expected > 1.0 else 0), found
    if found:
        message = found[0]["message"]
        ids = ", ".join(str(i) for i in range(1, 11)) + f" and {pieces - 10} more" if pieces > 10 else \
            id_list(range(1, pieces + 1))
        assert message.startswith(f"{pieces} member(s) ({ids}) bend"), message
        stated = float(message.split("M / Mcr = ")[1].split(" ")[0])
        assert stated == pytest.approx(expected, rel=0.02)


def test_an_imperfect_combination_is_warned_as_the_perfect_one():
    # Beside the same combination solved perfect, one solved on its own tilted copy (a sway of the frame
    # along X with height along Y, which moves member 2 alone) names member 1 too.
    d = fork_beam_model("uniform", 1.02)
    d.combination(1, "Perfect", [[1, 1.0]])
    d.combination(2, "Imperfect", [[1, 1.0]])
    doc = d.document()
    doc["analysis"]["imperfection_cases"] = [{
        "imperfection_case_id": 1, "load_combinations": [2], "translation_imperfections": [],
        "sway_imperfections": [{"magnitude": 1 / 200, "axis": [0, 0, -1], "height_direction": [0, 1, 0],
                                "reference_point": [0, 0, 0]}]}]
    combinations = run(doc)["results"]["loadcombinations"]
    for name in ("Perfect", "Imperfect"):
        (warning,) = warnings_of(combinations[name])
        assert warning["message"].startswith("1 member(s) (1) bend"), warning
