"""Tension-only members switching inside the second-order solve, against an
independent beam-column solver written here.

A cantilever column under an axial load P at its top, a lateral load F at
the top and an opposite load G at mid-height, chosen so that the mid-height
node moves one way to first order and the other way to second order. A
horizontal tension-only tie holds the mid-height node from one side: on the
side that the second-order sway stretches it, the tie must end engaged
(switched on again after the first-order predictor left it slack); on the
other side it must end slack (switched off during the Newton iterations).
The truth is the same column solved here with the tie as a linear spring,
or without it, by a finely divided beam-column with the consistent
geometric stiffness.
"""


import numpy as np
import pytest

from test_second_order import E, I_COL, L_COL, PCR_CANTILEVER, converged_cleanly, second_order_frame
from zelk_test_support import run

F = 1e4
G = -2.6 * F  # at mid-height: to first order the middle moves against F
P = 0.6 * PCR_CANTILEVER
TIE_LENGTH, TIE_AREA = 2.0, 5e-3

def beam_column(P, loads, spring=None, pieces=64):
    """Lateral displacements of a fixed-base column along its height under
    axial compression P: lateral point loads and springs {height: value}."""
    L = L_COL / pieces
    n = pieces + 1
    ke = E * I_COL / L ** 3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                                         [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
    kg = P / (30 * L) * np.array([[36, 3 * L, -36, 3 * L], [3 * L, 4 * L * L, -3 * L, -L * L],
                                   [-36, -3 * L, 36, -3 * L], [3 * L, -L * L, -3 * L, 4 * L * L]])
    K = np.zeros((2 * n, 2 * n))
    for e in range(pieces):
        idx = np.arange(2 * e, 2 * e + 4)
        K[np.ix_(idx, idx)] += ke - kg
    f = np.zeros(2 * n)
    row = {h: 2 * round(h / L) for h in (0.0, L_COL / 2, L_COL)}
    for h, value in loads.items():
        f[row[h]] += value
    for h, k in (spring or {}).items():
        K[row[h], row[h]] += k
    u = np.zeros(2 * n)
    u[2:] = np.linalg.solve(K[2:, 2:], f[2:])
    return {h: u[r] for h, r in row.items()}

def tied_column(side, method):
    """The column in 8 pieces along +Y, the tie from the mid-height node to
    an anchor `side` x TIE_LENGTH along X."""
    d = second_order_frame(nonlinear_method=method)
    d.section(1, area=10.0)  # the closed form's axis does not shorten
    d.section(2, area=TIE_AREA)
    d.support(1)
    ids = d.chain((0, 0, 0), (0, L_COL, 0), 8, start_support=1)
    mid, top = ids[4], ids[-1]
    anchor = d.node(side * TIE_LENGTH, L_COL / 2, 0, support=1)
    tie = d.member(mid, anchor, kind="Tension", section=2)
    d.force(1, top, P, (0, -1, 0), "Sway")
    d.force(1, top, F, (1, 0, 0), "Sway")
    d.force(1, mid, G, (1, 0, 0), "Sway")
    return d, mid, top, tie

def test_the_loads_turn_the_middle_around_between_first_and_second_order():
    # The premise of the tests below, on the independent solver alone.
    loads = {L_COL: F, L_COL / 2: G}
    assert beam_column(0.0, loads)[L_COL / 2] < 0 < beam_column(P, loads)[L_COL / 2]

@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("side,engaged", [(-1, True), (1, False)], ids=["stretched tie", "slack tie"])
def test_tension_only_tie_ends_in_the_state_of_the_model_without_the_slack_tie(side, engaged, method):
    d, mid, top, tie = tied_column(side, method)
    out = run(d.document())["results"]["loadcases"]["Sway"]
    assert converged_cleanly(out), out["errors_and_warnings"]
    spring = {L_COL / 2: E * TIE_AREA / TIE_LENGTH} if engaged else None
    truth = beam_column(P, {L_COL: F, L_COL / 2: G}, spring)
    got_mid = out["displacement_nodes"][str(mid)]["dx"]
    got_top = out["displacement_nodes"][str(top)]["dx"]
    assert got_top == pytest.approx(truth[L_COL], rel=1e-3)
    # Held by the tie the middle barely moves: its force, not its size, is
    # what a wrong state would show.
    assert got_mid == pytest.approx(truth[L_COL / 2], rel=1e-2 if engaged else 1e-3)
    # The state is consistent: the engaged tie is stretched and carries the
    # spring's force; the slack one would be shortened and carries nothing.
    tie_force = abs(out["member_results"][str(tie)]["local_start_forces"]["fx"])
    if engaged:
        assert -side * got_mid > 0
        assert tie_force == pytest.approx(E * TIE_AREA / TIE_LENGTH * truth[L_COL / 2], rel=1e-2)
    else:
        assert -side * got_mid < 0
        assert tie_force < 1e-6 * F
    # The first-order predictor started the tie in the other state.
    assert out["solver_diagnostics"]["unilateral_engagement_flips"] == [tie]

def column_tied_at_top(pieces, P, F, G=0.0):
    """The column in `pieces` along +Y, a tension-only tie from its top to an
    anchor TIE_LENGTH along +X; P down and F along X at the top, G along X
    at mid-height. The solved case and the ids (top, anchor, tie)."""
    d = second_order_frame(nonlinear_method="P_DELTA")
    d.section(1, area=10.0)  # the closed form's axis does not shorten
    d.section(2, area=TIE_AREA)
    d.support(1)
    ids = d.chain((0, 0, 0), (0, L_COL, 0), pieces, start_support=1)
    top = ids[-1]
    anchor = d.node(TIE_LENGTH, L_COL, 0, support=1)
    tie = d.member(top, anchor, kind="Tension", section=2)
    d.force(1, top, P, (0, -1, 0), "Cycle")
    d.force(1, top, F, (1, 0, 0), "Cycle")
    if G:
        d.force(1, ids[pieces // 2], G, (1, 0, 0), "Cycle")
    out = run(d.document())["results"]["loadcases"]["Cycle"]
    return out, (top, anchor, tie)

def test_a_tie_that_switches_back_and_forth_freezes_the_active_set():
    # A cantilever column past its own critical load, held at the top by a
    # tension-only tie on the side the lateral load pushes towards. With the
    # tie on, the column (a propped cantilever, far below its critical load)
    # moves into the tie and shortens it: the tie goes off. Without it the
    # column is past its critical load, and the P-Delta equilibrium leans
    # the other way, stretching the tie: it comes back on. The set cycles,
    # is frozen, and the structure, which has no restraint towards the load,
    # is reported unstable.
    out, _ = column_tied_at_top(4, 1.2 * PCR_CANTILEVER, 1e3)
    assert out["solver_diagnostics"]["converged"] is False
    warnings = {w["code"]: w["message"] for w in out["errors_and_warnings"]["warnings"]}
    assert warnings["active_set_frozen"] == (
        "The unilateral members cycled between two engagement states, so the active set was frozen and the state "
        "reached was accepted. The step accepted this way had not met its convergence criterion, so `converged` "
        "is reported as false. This usually means one tension- or compression-only member sits within rounding "
        "of its engagement threshold; check the axial force in the members listed under "
        "`unilateral_engagement_flips`.")
    assert [e["code"] for e in out["errors_and_warnings"]["errors"]] == ["second_order_instability"]

def test_a_reactivation_cycle_reports_the_state_of_the_set_the_displacement_balances():
    # The tie at the top, anchored on +X; a column at three times its own
    # critical load. Held by the tie the column is far below its critical
    # load and, under these loads, leans onto the tie: the tie goes off.
    # Without it the column, past its critical load, leans the other way and
    # would stretch the tie: the test after the accepted pass turns it back
    # on, which is the set the substep started with. The set is frozen as
    # the displacement found it, without the tie: the tie carries nothing
    # and the column stands where the bare column's equilibrium puts it.
    P3, F3, G3 = 3 * PCR_CANTILEVER, 1e3, -4e3
    out, (top, anchor, tie) = column_tied_at_top(8, P3, F3, G3)
    warnings = {w["code"]: w["message"] for w in out["errors_and_warnings"]["warnings"]}
    # A cycle found by the test after an accepted pass: no sentence about an
    # unmet criterion.
    assert warnings["active_set_frozen"].startswith(
        "The unilateral members cycled between two engagement states, so the active set was frozen and the state "
        "reached was accepted. This usually means")
    bare = beam_column(P3, {L_COL: F3, L_COL / 2: G3})
    got = out["displacement_nodes"][str(top)]["dx"]
    assert got == pytest.approx(bare[L_COL], rel=1e-3)
    assert got < 0  # away from the anchor: the tie would be stretched
    assert out["member_results"][str(tie)]["local_start_forces"]["fx"] == pytest.approx(0.0, abs=1e-9 * F3)
    assert out["reaction_nodes"][str(anchor)]["nodal_forces"]["fx"] == pytest.approx(0.0, abs=1e-9 * F3)
