"""A small flat-shell solver of a rectangular slab on edge beams, for checking the engine.

The slab is a regular grid of four-node rectangular shell elements at its own
mid-surface: a membrane with Wilson's incompatible modes (condensed), Mindlin
bending with the MITC4 assumed transverse shear, and a tiny spring on each
rotation about the normal that couples to nothing else (the drilling
rotation carries no strain of the membrane here). Edge beams run along the
slab's two edges y = 0 and y = width, on their own axes `offset` below the
slab's mid-surface, as the textbook Euler-Bernoulli frame elements of
frame_oracle (one per grid step); each slab node above a beam node follows it
as a rigid body (u_slab = u_beam + theta_beam x r, r the arm up to the slab).
Nothing here shares code or formulation with the engine's plate element: this
is the model an engineer would draw by hand with shells at the slab, beams at
their axes and rigid links between them.

Units are consistent (m, N, Pa). Node DOFs: ux, uy, uz, rx, ry, rz; rotations
right-handed, so a slab fibre at height z above the mid-surface moves by
(z ry, -z rx) in its plane.
"""

from dataclasses import dataclass

import numpy as np
import scipy.sparse
import scipy.sparse.linalg

from frame_oracle import Member, local_mass, local_stiffness

# Two-point Gauss rule on [-1, 1].
_GAUSS = (-1 / np.sqrt(3), 1 / np.sqrt(3))
# Corners of the rectangle in natural coordinates, counter-clockwise from (-1, -1).
_CORNERS = np.array([[-1, -1], [1, -1], [1, 1], [-1, 1]], float)
SHEAR_CORRECTION = 5 / 6
# The spring on a slab node's rotation about the normal, as a share of E t times the element area.
DRILLING_SHARE = 1e-8


@dataclass
class Slab:
    length: float  # along x, the beams' span
    width: float  # along y, between the beams
    thickness: float
    e_mod: float
    nu: float
    divisions: tuple  # (along x, along y)


@dataclass
class EdgeBeams:
    e_mod: float
    g_mod: float
    area: float
    i_y: float  # vertical bending
    i_z: float  # bending in the slab's plane
    j: float
    offset: float  # from the beam's axis up to the slab's mid-surface


def _shape(xi, eta):
    n = 0.25 * (1 + _CORNERS[:, 0] * xi) * (1 + _CORNERS[:, 1] * eta)
    dxi = 0.25 * _CORNERS[:, 0] * (1 + _CORNERS[:, 1] * eta)
    deta = 0.25 * _CORNERS[:, 1] * (1 + _CORNERS[:, 0] * xi)
    return n, dxi, deta


def _plane(e_mod, nu):
    return np.array([[1, nu, 0], [nu, 1, 0], [0, 0, (1 - nu) / 2]]) * e_mod / (1 - nu**2)


def membrane_stiffness(a, b, t, e_mod, nu):
    """The 8 x 8 plane-stress stiffness of an a x b rectangle on (u, v) of its corners, counter-clockwise from
    (-a/2, -b/2): the bilinear field and the four incompatible modes (1 - xi^2, 1 - eta^2 in u and in v),
    condensed."""
    dm = t * _plane(e_mod, nu)
    jac = a * b / 4
    kuu, kua, kaa = np.zeros((8, 8)), np.zeros((8, 4)), np.zeros((4, 4))
    for xi in _GAUSS:
        for eta in _GAUSS:
            _, dxi, deta = _shape(xi, eta)
            nx, ny = dxi * 2 / a, deta * 2 / b
            bu = np.zeros((3, 8))
            bu[0, 0::2], bu[1, 1::2], bu[2, 0::2], bu[2, 1::2] = nx, ny, ny, nx
            px, py = -2 * xi * 2 / a, -2 * eta * 2 / b  # d(1 - xi^2)/dx, d(1 - eta^2)/dy
            ba = np.array([[px, 0, 0, 0], [0, 0, 0, py], [0, py, px, 0]])
            kuu += jac * bu.T @ dm @ bu
            kua += jac * bu.T @ dm @ ba
            kaa += jac * ba.T @ dm @ ba
    return kuu - kua @ np.linalg.solve(kaa, kua.T)


def shell_stiffness(a, b, t, e_mod, nu):
    """The 24 x 24 stiffness of an a x b rectangle (DOFs node-major, six per node)."""
    db = t**3 / 12 * _plane(e_mod, nu)
    ds = SHEAR_CORRECTION * e_mod / (2 * (1 + nu)) * t
    jac = a * b / 4
    k = np.zeros((24, 24))
    u, v, w, rx, ry, rz = (np.arange(4) * 6 + d for d in range(6))
    uv = np.column_stack([u, v]).ravel()
    k[np.ix_(uv, uv)] += membrane_stiffness(a, b, t, e_mod, nu)

    # Bending, full integration; curvatures (d ry/dx, -d rx/dy, d ry/dy - d rx/dx).
    plate = np.column_stack([w, rx, ry]).ravel()
    for xi in _GAUSS:
        for eta in _GAUSS:
            _, dxi, deta = _shape(xi, eta)
            nx, ny = dxi * 2 / a, deta * 2 / b
            bb = np.zeros((3, 12))
            bb[0, 2::3], bb[1, 1::3] = nx, -ny
            bb[2, 2::3], bb[2, 1::3] = ny, -nx
            k[np.ix_(plate, plate)] += jac * bb.T @ db @ bb

    # Transverse shear (dw/dx + ry, dw/dy - rx), MITC4: gamma_xz taken at the mid-points of the sides
    # eta = -1 and +1 and interpolated linearly in eta, gamma_yz at xi = -1 and +1, linearly in xi.
    def gamma(xi, eta):
        n, dxi, deta = _shape(xi, eta)
        g = np.zeros((2, 12))
        g[0, 0::3], g[0, 2::3] = dxi * 2 / a, n
        g[1, 0::3], g[1, 1::3] = deta * 2 / b, -n
        return g

    tied = {(0, -1): gamma(0, -1)[0], (0, 1): gamma(0, 1)[0], (-1, 0): gamma(-1, 0)[1], (1, 0): gamma(1, 0)[1]}
    for xi in _GAUSS:
        for eta in _GAUSS:
            bs = np.vstack([0.5 * (1 - eta) * tied[(0, -1)] + 0.5 * (1 + eta) * tied[(0, 1)],
                            0.5 * (1 - xi) * tied[(-1, 0)] + 0.5 * (1 + xi) * tied[(1, 0)]])
            k[np.ix_(plate, plate)] += jac * ds * bs.T @ bs

    k[rz, rz] += DRILLING_SHARE * e_mod * t * a * b
    return k


def _arm(offset):
    """6 x 6: a slab node's DOFs from those of the beam node `offset` below it (rigid body)."""
    body = np.eye(6)
    body[0, 4], body[1, 3] = offset, -offset  # theta x (0, 0, offset)
    return body


def _system(slab, beams, held_at_slab, sliding, densities):
    """The slab on its edge beams (see `slab_on_edge_beams`) assembled: the stiffness, the mass when
    `densities` (slab, beams; kg/m3) are given, the load of a unit downward pressure, all over the full DOFs,
    and C, u_full = C u_free (the links and the supports)."""
    nx, ny = slab.divisions
    a, b = slab.length / nx, slab.width / ny
    n_slab = (nx + 1) * (ny + 1)
    n_full = 6 * (n_slab + 2 * (nx + 1))

    def slab_node(i, j):
        return j * (nx + 1) + i

    def beam_node(line, i):
        return n_slab + line * (nx + 1) + i

    # Element stiffness assembled once: every element is the same rectangle.
    ke = shell_stiffness(a, b, slab.thickness, slab.e_mod, slab.nu)
    ii, jj = np.meshgrid(np.arange(nx), np.arange(ny), indexing="xy")
    corners = np.stack([slab_node(ii, jj), slab_node(ii + 1, jj), slab_node(ii + 1, jj + 1),
                        slab_node(ii, jj + 1)], axis=-1).reshape(-1, 4)
    dofs = (6 * corners[:, :, None] + np.arange(6)).reshape(-1, 24)
    rows = np.repeat(dofs, 24, axis=1).ravel()
    cols = np.tile(dofs, (1, 24)).ravel()
    vals = np.tile(ke.ravel(), len(dofs))

    member = Member(0, 1, beams.e_mod, beams.g_mod, beams.area, beams.i_y, beams.i_z, beams.j,
                    rho=densities[1] if densities else 0.0)
    kb = local_stiffness(member, a)  # along global x: local axes are the global ones
    beam_dofs = []
    for line in (0, 1):
        for i in range(nx):
            d = np.concatenate([6 * beam_node(line, i) + np.arange(6), 6 * beam_node(line, i + 1) + np.arange(6)])
            beam_dofs.append(d)
    beam_dofs = np.array(beam_dofs)
    beam_rows, beam_cols = np.repeat(beam_dofs, 12, axis=1).ravel(), np.tile(beam_dofs, (1, 12)).ravel()
    rows, cols = np.concatenate([rows, beam_rows]), np.concatenate([cols, beam_cols])
    vals = np.concatenate([vals, np.tile(kb.ravel(), len(beam_dofs))])
    k = scipy.sparse.coo_matrix((vals, (rows, cols)), shape=(n_full, n_full)).tocsr()

    mass = None
    if densities:
        # The slab's mass lumped at its nodes (on its mid-surface), the beams' consistent on their axes.
        lumped = np.zeros(n_full)
        for d in range(3):
            np.add.at(lumped, 6 * corners.ravel() + d, densities[0] * slab.thickness * a * b / 4)
        mass = scipy.sparse.diags(lumped) + scipy.sparse.coo_matrix(
            (np.tile(local_mass(member, a).ravel(), len(beam_dofs)), (beam_rows, beam_cols)),
            shape=(n_full, n_full))
        mass = mass.tocsr()

    f = np.zeros(n_full)
    np.add.at(f, 6 * corners.ravel() + 2, -a * b / 4)

    # u_full = C u_kept: the slab nodes over the beams follow them; held at the slab, the beams' end nodes
    # follow the slab's corners instead (the same rigid body, seen from its other end).
    c_rows, c_cols, c_vals = [], [], []
    tied = np.zeros(n_full, bool)
    for line, j in ((0, 0), (1, ny)):
        for i in range(nx + 1):
            s, m = 6 * slab_node(i, j), 6 * beam_node(line, i)
            arm = _arm(beams.offset)
            if held_at_slab and i in (0, nx):
                s, m, arm = m, s, _arm(-beams.offset)
            for r in range(6):
                tied[s + r] = True
                for q in np.flatnonzero(arm[r]):
                    c_rows.append(s + r), c_cols.append(m + q), c_vals.append(arm[r, q])
    own = np.flatnonzero(~tied)
    c_rows, c_cols, c_vals = np.concatenate([c_rows, own]), np.concatenate([c_cols, own]), \
        np.concatenate([c_vals, np.ones(len(own))])
    held = np.zeros(n_full, bool)
    for line, j in ((0, 0), (1, ny)):
        for i in (0, nx):
            # A sliding pin at x = length leaves the beam free along its axis there.
            directions = (1, 2) if sliding and i == nx else (0, 1, 2)
            held[6 * (slab_node(i, j) if held_at_slab else beam_node(line, i)) + np.array(directions)] = True
    free = np.flatnonzero(~tied & ~held)
    c = scipy.sparse.coo_matrix((c_vals, (c_rows, c_cols)), shape=(n_full, n_full)).tocsc()[:, free]
    return {"k": k, "m": mass, "f": f, "c": c, "kb": kb, "beam_dofs": beam_dofs, "n_slab": n_slab}


def slab_on_edge_beams(slab, beams, pressure, held_at_slab=False, sliding=False):
    """The slab under a uniform downward `pressure` on two edge beams (see the module's note), its edges
    x = 0 and x = length free, each beam pinned at both ends (held in its three directions, free to turn): at
    its axis, or with `held_at_slab` at the slab's mid-surface over its ends (a beam hung under the slab, the
    pins under the slab's corners); with `sliding` the pins at x = length leave it free along x. Returns a
    dict: `w` the slab's mid-surface deflections (grid, [j, i]), `w_max` the largest downward one (positive),
    and per beam (0 at y = 0, 1 at y = width) `beam_n` and `beam_my`, the axial force (tension positive) and
    the bending moment (sagging positive) at each grid station."""
    nx, ny = slab.divisions
    system = _system(slab, beams, held_at_slab, sliding, None)
    c, kb, beam_dofs = system["c"], system["kb"], system["beam_dofs"]
    kr = (c.T @ system["k"] @ c).tocsc()
    u = c @ scipy.sparse.linalg.spsolve(kr, c.T @ (pressure * system["f"]))
    n_slab = system["n_slab"]

    w = u[6 * np.arange(n_slab) + 2].reshape(ny + 1, nx + 1)
    result = {"w": w, "w_max": -w.min()}
    for line in (0, 1):
        ends = np.array([kb @ u[d] for d in beam_dofs[line * nx:(line + 1) * nx]])
        # Each element's forces on its ends, local x along the beam and a positive ry lowering the far end:
        # the axial force (tension positive) is -f[0] at its start and f[6] at its end, the sagging moment f[4]
        # at its start and -f[10] at its end. A station between two elements takes the mean of both sides
        # (the links hand the beam a force and a moment at every node).
        n_start, n_end = -ends[:, 0], ends[:, 6]
        m_start, m_end = ends[:, 4], -ends[:, 10]
        result[f"beam_n_{line}"] = np.concatenate([[n_start[0]], (n_end[:-1] + n_start[1:]) / 2, [n_end[-1]]])
        result[f"beam_my_{line}"] = np.concatenate([[m_start[0]], (m_end[:-1] + m_start[1:]) / 2, [m_end[-1]]])
    return result


def slab_on_edge_beams_frequencies(slab, beams, densities, count):
    """The lowest `count` natural frequencies (Hz, ascending) of the slab on its edge beams pinned at their
    axes (`slab_on_edge_beams`), the slab's mass at its mid-surface and the beams' on their axes; `densities`:
    (slab, beams) in kg/m3."""
    system = _system(slab, beams, False, False, densities)
    c = system["c"]
    kr, mr = (c.T @ system["k"] @ c).tocsc(), (c.T @ system["m"] @ c).tocsc()
    w2 = scipy.sparse.linalg.eigsh(kr, k=count, M=mr, sigma=0.0, which="LM", return_eigenvectors=False)
    return np.sort(np.sqrt(w2)) / (2 * np.pi)


def wall_top_sway(width, height, thickness, e_mod, nu, openings, force, step):
    """A wall in its plane within `width` x `height`, clamped along its foot, with rectangular `openings` (x0, x1,
    y0, y1) cut out on a grid of `step` (an opening reaching the wall's edge cuts its outline: a top corner cut
    out leaves an L), under a horizontal `force` spread evenly along what is left of its top: the mean
    horizontal displacement of that top edge, from the membrane alone (plane stress) on a regular grid of
    rectangles."""
    nx, ny = round(width / step), round(height / step)
    ke = membrane_stiffness(width / nx, height / ny, thickness, e_mod, nu)

    def node(i, j):
        return j * (nx + 1) + i

    corners = []
    for j in range(ny):
        for i in range(nx):
            x, y = (i + 0.5) * width / nx, (j + 0.5) * height / ny
            if not any(x0 < x < x1 and y0 < y < y1 for x0, x1, y0, y1 in openings):
                corners.append([node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)])
    corners = np.array(corners)
    dofs = np.stack([2 * corners, 2 * corners + 1], axis=-1).reshape(-1, 8)
    n = 2 * (nx + 1) * (ny + 1)
    k = scipy.sparse.coo_matrix((np.tile(ke.ravel(), len(dofs)), (np.repeat(dofs, 8, axis=1).ravel(),
                                                                  np.tile(dofs, (1, 8)).ravel())), (n, n)).tocsc()
    used = np.zeros(n, bool)
    used[dofs.ravel()] = True
    top = 2 * node(np.arange(nx + 1), ny)
    top = top[used[top]]
    f = np.zeros(n)
    f[top] = force / (len(top) - 1)
    f[top[[0, -1]]] /= 2
    used[2 * node(np.arange(nx + 1), 0)] = used[2 * node(np.arange(nx + 1), 0) + 1] = False
    free = np.flatnonzero(used)
    u = np.zeros(n)
    u[free] = scipy.sparse.linalg.spsolve(k[free][:, free], f[free])
    return u[top].mean()
