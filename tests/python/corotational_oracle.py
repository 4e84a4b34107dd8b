"""Independent corotational beam models, for checking the engine's large-rotation results.

Two models, written apart from the engine; consistent units, the caller passes numbers.

Space frames (`Model`, `solve`, `cantilever`): straight two-node beams with six DOFs a node (three
translations, and the node's turn as a rotation matrix), no shear deformation, no warping, no end offsets,
loads at the nodes only; after Battini and Pacoste's corotational beam:

* each element's frame: local x along the chord between its current end points, local y in the plane of
  the chord and the mean of its nodes' turns of the initial local y axis;
* its deformation: the stretch of the chord, and the rotation vectors of the nodes' turns beyond the frame;
  a linear Euler-Bernoulli beam of the undeformed length on them (EA, GJ, EI_y, EI_z);
* its end forces: the exact derivative of that strain energy with respect to the end translations and the
  nodes' spins (the moments conjugate to the rotation vectors turned onto the spins, the frame's own turn
  with the chord and the nodes' twist included);
* the equilibrium: Newton on the nodes' positions and turns (each turn updated by a spin, R <- exp([w]x) R),
  its Jacobian by central differences of each element's end forces, the load applied in steps that are
  halved where Newton fails.

Local axes, the engine's convention: x runs from the start node to the end node; the reference vector is
global Y, or global Z for a member within about 0.8 degrees of the Y axis; z = x cross reference, y = z
cross x; a roll angle (radians) turns y towards z about x. Bending in the local x-y plane takes EI_z, in the
x-z plane EI_y.

Plane frames with arc-length path following (`Frame`, `path`, `limit_load`, `equilibrium_at`, `chain`):
each element is an Euler-Bernoulli beam whose rigid turn is taken out exactly: its chord's current length l
and angle beta give the stretch l - L0 and the end turns against the chord, theta_i + beta0 -
beta (wrapped to (-pi, pi]); the forces in that frame are linear (N = EA (l - L0) / L0, the end moments
EI / L0 (4, 2; 2, 4) times the end turns), and the global forces and the consistent tangent follow from
the chord's geometry (Crisfield, Non-linear Finite Element Analysis of Solids and Structures, vol. 1,
ch. 7). Divided finely, it converges to the elastica of shallow and deep frames alike.

The path of a proportional load lambda P is followed from rest by the cylindrical arc-length method
(each step a fixed length in displacement, the load factor free, the root taken that keeps going the way
the path went), so limit points and snaps are passed; `path` returns the states, `limit_load` the first
maximum of lambda (refined by bisection of the arc), `equilibrium_at` the first state on the path at a
given load factor, below or beyond a snap, with whether its tangent is positive definite there.

Its node DOFs: u, v (translations along x, y) and theta (counter-clockwise).
"""

from dataclasses import dataclass, field

import numpy as np
import scipy.sparse
import scipy.sparse.linalg


# --- space frames ------------------------------------------------------------------------------------


def _cross(a, b):
    return np.stack([a[..., 1] * b[..., 2] - a[..., 2] * b[..., 1],
                     a[..., 2] * b[..., 0] - a[..., 0] * b[..., 2],
                     a[..., 0] * b[..., 1] - a[..., 1] * b[..., 0]], axis=-1)


def _skew(v):
    z = np.zeros(v.shape[:-1])
    return np.stack([np.stack([z, -v[..., 2], v[..., 1]], -1),
                     np.stack([v[..., 2], z, -v[..., 0]], -1),
                     np.stack([-v[..., 1], v[..., 0], z], -1)], -2)


def exp_rotation(t):
    """The rotation matrices of the rotation vectors t (..., 3)."""
    s = np.einsum("...i,...i", t, t)
    small = s < 1e-12
    a = np.sqrt(np.where(small, 1.0, s))
    c1 = np.where(small, 1.0 - s / 6.0, np.sin(a) / a)
    c2 = np.where(small, 0.5 - s / 24.0, (1.0 - np.cos(a)) / np.where(small, 1.0, s))
    k = _skew(t)
    return np.eye(3) + c1[..., None, None] * k + c2[..., None, None] * (k @ k)


def log_rotation(r):
    """The rotation vectors of the rotation matrices r (turns below half a turn)."""
    a = np.stack([r[..., 2, 1] - r[..., 1, 2], r[..., 0, 2] - r[..., 2, 0], r[..., 1, 0] - r[..., 0, 1]], -1)
    y = np.sqrt(np.einsum("...i,...i", a, a))
    t = np.arctan2(y, np.trace(r, axis1=-2, axis2=-1) - 1.0)
    small = t < 1e-6
    f = np.where(small, 0.5 + t * t / 12.0, t / np.where(small, 1.0, y))
    return f[..., None] * a


def _moment_on_spin(t, m):
    """T(t)^-T m: the moment on the spin of a rotation vector t of a moment m conjugate to t."""
    s = np.einsum("...i,...i", t, t)
    small = s < 1e-8
    a = np.sqrt(np.where(small, 1.0, s))
    c = np.where(small, 1.0 / 12.0 + s / 720.0, (1.0 - (a / 2) / np.tan(a / 2)) / np.where(small, 1.0, s))
    tm = np.einsum("...i,...i", t, m)
    return m + 0.5 * _cross(t, m) + c[..., None] * (t * tm[..., None] - s[..., None] * m)


class Model:
    """Nodes (n, 3), elements (pairs of node indices), and per element (or for all) E, G, A, Iy, Iz, J and
    the roll of its section in radians."""

    def __init__(self, nodes, elements, E, G, A, Iy, Iz, J, roll=0.0):
        self.X = np.asarray(nodes, float)
        self.el = np.asarray(elements, int)
        ne = len(self.el)

        def each(v):
            return np.broadcast_to(np.asarray(v, float), (ne,)).copy()

        E, G = each(E), each(G)
        self.EA, self.GJ, self.EIy, self.EIz = E * each(A), G * each(J), E * each(Iy), E * each(Iz)
        d = self.X[self.el[:, 1]] - self.X[self.el[:, 0]]
        self.L0 = np.linalg.norm(d, axis=1)
        x = d / self.L0[:, None]
        ref = np.where((np.abs(x[:, 1]) > 0.9999)[:, None], [0.0, 0.0, 1.0], [0.0, 1.0, 0.0])
        z = _cross(x, ref)
        z /= np.linalg.norm(z, axis=1)[:, None]
        y = _cross(z, x)
        c, s = np.cos(each(roll))[:, None], np.sin(each(roll))[:, None]
        y, z = c * y + s * z, c * z - s * y
        self.y0 = y
        self.E0 = np.stack([x, y, z], -1)  # columns: the initial local axes
        self.n = len(self.X)

    def element_forces(self, xa, xb, ra, rb):
        """(elements, 12) end forces in global axes: forces, moments on the spins, start then end."""
        L0 = self.L0
        xn = xb - xa
        ln = np.linalg.norm(xn, axis=1)
        e1 = xn / ln[:, None]
        ya = np.einsum("eij,ej->ei", ra, self.y0)
        yb = np.einsum("eij,ej->ei", rb, self.y0)
        q = 0.5 * (ya + yb)
        e3 = _cross(e1, q)
        e3 /= np.linalg.norm(e3, axis=1)[:, None]
        e2 = _cross(e3, e1)
        frame = np.stack([e1, e2, e3], -1)
        turned = np.swapaxes(frame, 1, 2)
        ta = log_rotation(turned @ ra @ self.E0)
        tb = log_rotation(turned @ rb @ self.E0)
        n = self.EA / L0 * (ln - L0)
        ma = np.stack([self.GJ / L0 * (ta[:, 0] - tb[:, 0]),
                       self.EIy / L0 * (4 * ta[:, 1] + 2 * tb[:, 1]),
                       self.EIz / L0 * (4 * ta[:, 2] + 2 * tb[:, 2])], -1)
        mb = np.stack([self.GJ / L0 * (tb[:, 0] - ta[:, 0]),
                       self.EIy / L0 * (2 * ta[:, 1] + 4 * tb[:, 1]),
                       self.EIz / L0 * (2 * ta[:, 2] + 4 * tb[:, 2])], -1)
        ma, mb = _moment_on_spin(ta, ma), _moment_on_spin(tb, mb)
        s = ma + mb
        q1 = np.einsum("ei,ei->e", q, e1)
        q2 = np.einsum("ei,ei->e", q, e2)
        start = -n[:, None] * e1 + (s[:, 2] / ln)[:, None] * e2 - ((s[:, 1] + s[:, 0] * q1 / q2) / ln)[:, None] * e3
        wa = np.einsum("eij,ej->ei", frame, ma) - (s[:, 0] / (2 * q2))[:, None] * _cross(ya, e3)
        wb = np.einsum("eij,ej->ei", frame, mb) - (s[:, 0] / (2 * q2))[:, None] * _cross(yb, e3)
        return np.concatenate([start, wa, -start, wb], axis=1)

    def _gather(self, x, r):
        a, b = self.el[:, 0], self.el[:, 1]
        return x[a], x[b], r[a], r[b]

    def forces(self, x, r):
        fe = self.element_forces(*self._gather(x, r))
        f = np.zeros((self.n, 6))
        np.add.at(f, self.el[:, 0], fe[:, :6])
        np.add.at(f, self.el[:, 1], fe[:, 6:])
        return f.ravel()

    def jacobian(self, x, r, h=1e-7):
        """The derivative of `forces` with respect to the translations and the spins (sparse)."""
        xa, xb, ra, rb = self._gather(x, r)
        ne = len(self.el)
        ke = np.zeros((ne, 12, 12))
        for j in range(12):
            d = np.zeros((ne, 3))
            d[:, j % 3] = h
            moved = []
            for sign in (1.0, -1.0):
                args = [xa, xb, ra, rb]
                if j < 3:
                    args[0] = xa + sign * d
                elif j < 6:
                    args[2] = exp_rotation(sign * d) @ ra
                elif j < 9:
                    args[1] = xb + sign * d
                else:
                    args[3] = exp_rotation(sign * d) @ rb
                moved.append(self.element_forces(*args))
            ke[:, :, j] = (moved[0] - moved[1]) / (2 * h)
        dofs = np.concatenate([6 * self.el[:, :1] + np.arange(6), 6 * self.el[:, 1:] + np.arange(6)], axis=1)
        rows = np.repeat(dofs, 12, axis=1).ravel()
        cols = np.tile(dofs, (1, 12)).ravel()
        return scipy.sparse.csc_matrix((ke.ravel(), (rows, cols)), shape=(6 * self.n, 6 * self.n))

    def rest(self):
        return self.X.copy(), np.tile(np.eye(3), (self.n, 1, 1))


def solve(model, held, load, steps=10, tol=1e-9, iterations=25, state=None, start=0.0):
    """The equilibrium under `load` (6 per node), the nodes in `held` fixed: positions (n, 3) and turns
    (n, 3, 3). The load goes on from `start` x load (whose equilibrium `state` is, rest when none) in
    `steps` steps, each halved where Newton does not meet tol x |load| within `iterations`."""
    x, r = state if state is not None else model.rest()
    free = np.ones(6 * model.n, bool)
    for i in held:
        free[6 * i:6 * i + 6] = False
    scale = np.linalg.norm(load)
    at, piece = start, (1.0 - start) / steps
    while at < 1.0 - 1e-12:
        target = min(1.0, at + piece)
        xt, rt = x, r
        converged = False
        for _ in range(iterations):
            res = model.forces(xt, rt) - target * load
            if np.linalg.norm(res[free]) < tol * scale:
                converged = True
                break
            k = model.jacobian(xt, rt)[free][:, free]
            d = np.zeros(6 * model.n)
            d[free] = -scipy.sparse.linalg.spsolve(k.tocsc(), res[free])
            if not np.all(np.isfinite(d)):
                break
            xt = xt + d.reshape(-1, 6)[:, :3]
            rt = exp_rotation(d.reshape(-1, 6)[:, 3:]) @ rt
        if converged:
            x, r, at = xt, rt, target
            continue
        piece /= 2.0
        if piece < 1e-4 / steps:
            raise RuntimeError(f"no equilibrium beyond {at} of the load")
    return x, r


def cantilever(pieces, length, *section, roll=0.0):
    """A cantilever along global X from the origin in `pieces` elements; node 0 is its root."""
    nodes = [(length * i / pieces, 0.0, 0.0) for i in range(pieces + 1)]
    return Model(nodes, [(i, i + 1) for i in range(pieces)], *section, roll=roll)


# --- plane frames with arc-length path following --------------------------------------------------


@dataclass
class Frame:
    nodes: list  # (x, y) per node
    elements: list  # (i, j, EA, EI) per element, nodes by index
    fixed: dict = field(default_factory=dict)  # node index -> three bools (u, v, theta)
    load: dict = field(default_factory=dict)  # node index -> (Fx, Fy, M): the reference load P

    def free(self):
        held = [3 * n + k for n, f in self.fixed.items() for k in range(3) if f[k]]
        return np.setdiff1d(np.arange(3 * len(self.nodes)), held)

    def reference(self):
        p = np.zeros(3 * len(self.nodes))
        for n, f in self.load.items():
            p[3 * n: 3 * n + 3] = f
        return p


# An increment this small against the displacement ends Newton: the iterate is an equilibrium to the
# rounding of its forces.
SETTLED = 1e-12


def _wrap(a):
    return (a + np.pi) % (2.0 * np.pi) - np.pi


def forces_and_tangent(frame, u):
    """The internal forces and the tangent stiffness at the displacement u (all DOFs)."""
    n = 3 * len(frame.nodes)
    f = np.zeros(n)
    k = np.zeros((n, n))
    x = np.asarray(frame.nodes, float)
    for i, j, ea, ei in frame.elements:
        dofs = [3 * i, 3 * i + 1, 3 * i + 2, 3 * j, 3 * j + 1, 3 * j + 2]
        d0 = x[j] - x[i]
        length0 = np.hypot(*d0)
        beta0 = np.arctan2(d0[1], d0[0])
        d = d0 + u[[3 * j, 3 * j + 1]] - u[[3 * i, 3 * i + 1]]
        length = np.hypot(*d)
        beta = np.arctan2(d[1], d[0])
        c, s = d / length
        t1 = _wrap(u[3 * i + 2] + beta0 - beta)
        t2 = _wrap(u[3 * j + 2] + beta0 - beta)
        axial = ea * (length - length0) / length0
        m1 = ei / length0 * (4 * t1 + 2 * t2)
        m2 = ei / length0 * (2 * t1 + 4 * t2)
        r = np.array([-c, -s, 0, c, s, 0])
        z = np.array([s, -c, 0, -s, c, 0])
        b = np.vstack([r, [0, 0, 1, 0, 0, 0] - z / length, [0, 0, 0, 0, 0, 1] - z / length])
        kl = np.array([[ea / length0, 0, 0], [0, 4 * ei / length0, 2 * ei / length0],
                       [0, 2 * ei / length0, 4 * ei / length0]])
        f[dofs] += b.T @ [axial, m1, m2]
        ke = b.T @ kl @ b + np.outer(z, z) * axial / length + (np.outer(r, z) + np.outer(z, r)) * (m1 + m2) / length ** 2
        k[np.ix_(dofs, dofs)] += ke
    return f, k


def _newton(frame, u, lam, free, p, iterations=50):
    """Newton at lam times the load from u: (u, converged), converged once an increment is negligible."""
    for _ in range(iterations):
        f, k = forces_and_tangent(frame, u)
        du = np.zeros_like(u)
        du[free] = np.linalg.solve(k[np.ix_(free, free)], (lam * p - f)[free])
        u = u + du
        if np.linalg.norm(du) <= SETTLED * max(1.0, np.linalg.norm(u)):
            return u, True
    return u, False


def stable(frame, u):
    """Whether the tangent at u is positive definite on the free DOFs."""
    free = frame.free()
    _, k = forces_and_tangent(frame, u)
    return bool(np.linalg.eigvalsh(k[np.ix_(free, free)])[0] > 0.0)


def solve_at(frame, lam, steps=20):
    """The equilibrium at lam times the load, by load steps from rest (below a limit)."""
    free, p = frame.free(), frame.reference()
    u = np.zeros(3 * len(frame.nodes))
    for s in range(1, steps + 1):
        u, ok = _newton(frame, u, lam * s / steps, free, p)
        if not ok:
            raise RuntimeError(f"no equilibrium at {lam * s / steps}")
    return u


def path(frame, arc, count, lam_first=None):
    """Up to `count` states (lambda, u) along the path from rest, each `arc` apart in displacement: the
    cylindrical arc-length method, the first step at `lam_first` of the load (or found by the arc)."""
    free, p = frame.free(), frame.reference()
    u = np.zeros(3 * len(frame.nodes))
    lam = 0.0
    states = [(0.0, u.copy())]
    previous = None  # the last step's increment (du, dlam)
    for _ in range(count):
        f, k = forces_and_tangent(frame, u)
        kff = k[np.ix_(free, free)]
        ut = np.zeros_like(u)
        ut[free] = np.linalg.solve(kff, p[free])
        dlam = arc / np.linalg.norm(ut)
        if previous is not None and ut @ previous[0] < 0:
            dlam = -dlam
        if previous is None and lam_first is not None:
            dlam = lam_first
        du = dlam * ut
        ui, li = u + du, lam + dlam
        ok = False
        for _ in range(60):
            f, k = forces_and_tangent(frame, ui)
            r = li * p - f
            kff = k[np.ix_(free, free)]
            a = np.zeros_like(u)
            b = np.zeros_like(u)
            a[free] = np.linalg.solve(kff, r[free])
            b[free] = np.linalg.solve(kff, p[free])
            # (du + a + d b)^2 = arc^2, the root nearer the step's direction.
            d0 = ui - u
            qa, qb, qc = b @ b, 2 * b @ (d0 + a), (d0 + a) @ (d0 + a) - arc ** 2
            disc = qb * qb - 4 * qa * qc
            if disc < 0:
                d = -qb / (2 * qa)
            else:
                roots = [(-qb + sgn * np.sqrt(disc)) / (2 * qa) for sgn in (1, -1)]
                d = max(roots, key=lambda x: (d0 + a + x * b) @ d0)
            ui = ui + a + d * b
            li = li + d
            if np.linalg.norm(a + d * b) <= SETTLED * max(1.0, np.linalg.norm(ui)):
                ok = True
                break
        if not ok:
            raise RuntimeError(f"the arc-length step after lambda = {lam} did not converge")
        previous = (ui - u, li - lam)
        u, lam = ui, li
        states.append((lam, u.copy()))
    return states


def limit_of(states):
    """The first maximum of the load factor along the states of a path, from the three around it (a parabola
    through them in the arc length)."""
    lams = [s[0] for s in states]
    for i in range(1, len(lams) - 1):
        if lams[i] >= lams[i - 1] and lams[i] > lams[i + 1]:
            y0, y1, y2 = lams[i - 1], lams[i], lams[i + 1]
            return y1 + (y0 - y2) ** 2 / (8 * (2 * y1 - y0 - y2))
    raise RuntimeError("no limit point on the path")


def limit_load(frame, arc, count=400):
    """The first maximum of the load factor along the path."""
    return limit_of(path(frame, arc, count))


def equilibrium_on(frame, states, lam, beyond_limit=False):
    """The first state of a path (`states`) at the load factor lam (past the first limit point where
    `beyond_limit`), refined by Newton at lam from between its neighbours: (u, stable)."""
    free, p = frame.free(), frame.reference()
    passed = not beyond_limit
    for (l0, u0), (l1, u1) in zip(states, states[1:]):
        if l1 < l0:
            passed = True
        if passed and (l0 - lam) * (l1 - lam) <= 0 and l1 != l0:
            t = (lam - l0) / (l1 - l0)
            u, ok = _newton(frame, u0 + t * (u1 - u0), lam, free, p)
            if ok:
                return u, stable(frame, u)
    raise RuntimeError(f"the path does not reach lambda = {lam}")


def equilibrium_at(frame, lam, arc, count=2000, beyond_limit=False):
    """The first state on the path at the load factor lam (past the first limit point where
    `beyond_limit`): (u, stable)."""
    return equilibrium_on(frame, path(frame, arc, count), lam, beyond_limit)


def chain(frame, a, b, pieces, ea, ei):
    """Elements from node a to node b (indices) in equal pieces, the nodes between them added; returns
    the node indices from a to b."""
    xa, xb = np.asarray(frame.nodes[a], float), np.asarray(frame.nodes[b], float)
    ids = [a]
    for k in range(1, pieces):
        frame.nodes.append(tuple(xa + (xb - xa) * k / pieces))
        ids.append(len(frame.nodes) - 1)
    ids.append(b)
    for p, q in zip(ids, ids[1:]):
        frame.elements.append((p, q, ea, ei))
    return ids
