"""A pinned column drawn in pieces, to second order, against the beam-column closed forms.

The column stands 4 m along Y on a pin (turn about Z free) and is held across at its top (Y free); an
end moment C about Z and a compression N at the top. Its end turns are those of the beam-column:

    loaded end  C/N (1/L - k/tan kL),   far end  C/N (1/L - k/sin kL),   k^2 = N/EI

for P-Delta, which bends the column at its drawn length whatever its area. A moment beside the pin, at a
distance a up the column, turns the far end C/N (1/L - k cos(ka)/sin kL) (Maxwell-Betti: the slope at a
under a moment at the far end). The corotational member
shortens by N/EA: over its drawn length, with its curvature per drawn length, it follows k^2 = N (1 - N/EA)
/ EI, and its slope along the shortened axis turns each end 1 / (1 - N/EA) as far.

The column is also free to twist about its own axis (both supports leave the turn about Y free), a motion
its load leaves alone; held against it, it must read the same. Areas from 0.005 (N/EA 0.3 % at 0.3 of the
critical load) to 0.5 m^2, where EA/L outweighs the bending by 10^5.
"""

import math

import pytest

from zelk_test_support import E_STEEL, FRAME_SECTION, FREE, run, steel_frame

BAR = 4.0
MOMENT = 10e3
EI = E_STEEL * FRAME_SECTION["i_z"]
CRITICAL = math.pi**2 * EI / BAR**2
AREAS = (0.005, 0.05, 0.5)
PIECES = (1, 2, 3, 4, 5, 6, 8, 32)
# A member drawn in fewer pieces is divided where its axial force asks for it: within 1 % up to 0.8 of its
# critical load; four pieces and more read within 1e-3 up to 0.6 of it.
COARSE, FINE = 1e-2, 1e-3


def column(method, pieces, share, area, moment_at_top=False, twist_free=True, beside=None):
    """The load case of the column drawn in `pieces`, under share x its critical load; its node ids. The
    moment at the base node, at the top one, or `beside` the pin: at that share of the first piece."""
    m = steel_frame(order="Nonlinear", tolerance=1e-6, nonlinear_method=method)
    m.sections[0]["area"] = area
    if twist_free:
        m.support(1, RY=FREE, RZ=FREE)
    else:
        m.support(1, RZ=FREE)
    m.support(2, Y=FREE, RX=FREE, RY=FREE, RZ=FREE)
    ids = m.chain((0, 0, 0), (0, BAR, 0), pieces, start_support=1, end_support=2)
    m.force(1, ids[-1], share * CRITICAL, (0, -1, 0))
    if beside is not None:
        m.point_moment(1, 1, beside, MOMENT, [0, 0, 1])
    else:
        m.moment(1, ids[-1] if moment_at_top else ids[0], MOMENT, [0, 0, 1])
    return run(m.document())["results"]["loadcases"]["LC1"], ids


def end_turns(share, area, extensible, a=0.0):
    """The closed-form turns about Z of the loaded end and of the far end, the moment a up the column."""
    n = share * CRITICAL
    shortening = n / (E_STEEL * area) if extensible else 0.0
    k = math.sqrt(n * (1.0 - shortening) / EI)
    scale = MOMENT / n / (1.0 - shortening)
    return scale * (1 / BAR - k / math.tan(k * BAR)), scale * (1 / BAR - k * math.cos(k * a) / math.sin(k * BAR))


def errors_of(lc):
    return [e["code"] for e in lc["errors_and_warnings"]["errors"]]


@pytest.mark.parametrize("method", ["P_DELTA", "COROTATIONAL"])
@pytest.mark.parametrize("share", [0.3, 0.6])
@pytest.mark.parametrize("area", AREAS)
def test_end_turns_follow_the_beam_column(method, share, area):
    extensible = method == "COROTATIONAL"
    misses = []
    for pieces in PIECES:
        tolerance = FINE if pieces >= 4 else COARSE
        for variant in ({}, {"moment_at_top": True}, {"twist_free": False}, {"beside": 0.25}):
            lc, ids = column(method, pieces, share, area, **variant)
            loaded, other = (ids[-1], ids[0]) if variant.get("moment_at_top") else (ids[0], ids[-1])
            turns = lc["displacement_nodes"]
            a = variant.get("beside", 0.0) * BAR / pieces
            # Beside the pin only the far end's turn has its closed form here.
            pairs = zip((turns[str(loaded)]["rz"], turns[str(other)]["rz"]), end_turns(share, area, extensible, a))
            errors = [g / t - 1 for g, t in pairs][1 if a else 0 :]
            if errors_of(lc) or not lc["solver_diagnostics"]["converged"] or max(map(abs, errors)) > tolerance:
                misses.append((pieces, variant, errors, errors_of(lc)))
    assert not misses


@pytest.mark.parametrize("area", AREAS)
def test_pdelta_column_carries_its_load(area):
    """Under P-Delta the column shortens by N L / EA, its axial force the load: a geometric term on its
    axial stretch made it P / (1 - P/EA) and its bending stiffer than the load asks."""
    for pieces in (1, 4, 8, 32):
        lc, ids = column("P_DELTA", pieces, 0.6, area)
        shortening = -lc["displacement_nodes"][str(ids[-1])]["dy"]
        assert shortening == pytest.approx(0.6 * CRITICAL * BAR / (E_STEEL * area), rel=1e-6), pieces


@pytest.mark.parametrize("area", AREAS)
def test_near_the_critical_load(area):
    """At 0.9 of the critical load the response is ten times the first-order one; fine pieces still hold
    the closed form. Past it (1.02) the set is unstable, however the column is drawn."""
    near, far = end_turns(0.9, area, extensible=False)
    for pieces, tolerance in ((4, COARSE), (8, FINE), (32, FINE)):
        lc, ids = column("P_DELTA", pieces, 0.9, area)
        assert not errors_of(lc), pieces
        got = lc["displacement_nodes"][str(ids[-1])]["rz"]
        assert got == pytest.approx(far, rel=tolerance), pieces
    for method, drawn in (("P_DELTA", (1, 2, 4, 8, 16, 32)), ("COROTATIONAL", (2, 4, 8, 16))):
        for pieces in drawn:
            lc, _ = column(method, pieces, 1.02, area)
            assert "second_order_instability" in errors_of(lc), (method, pieces)


@pytest.mark.parametrize("area", AREAS)
@pytest.mark.parametrize("share, drawn", [(0.3, (16, 64)), (0.6, (16, 64)), (0.9, (64,))])
def test_pdelta_column_drawn_finely_reads_the_closed_form(area, share, drawn):
    """Drawn finely enough, both end turns read the inextensible beam-column within 2e-5, however
    stretchable the column: an axial force grown to P / (1 - P/EA) read 1.4e-3 high at 0.3 of the
    critical load with an area of 0.005, 9e-3 at 0.6, however fine."""
    turns = end_turns(share, area, extensible=False)
    for pieces in drawn:
        lc, ids = column("P_DELTA", pieces, share, area)
        assert not errors_of(lc) and lc["solver_diagnostics"]["converged"], pieces
        got = [lc["displacement_nodes"][str(n)]["rz"] for n in (ids[0], ids[-1])]
        assert got == pytest.approx(turns, rel=2e-5), pieces
