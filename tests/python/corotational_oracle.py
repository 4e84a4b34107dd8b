"""An independent plane corotational frame solver with arc-length path following, for checking the engine.

Each element is an Euler-Bernoulli beam whose rigid turn is taken out exactly: its chord's current
length l and angle beta give the stretch l - L0 and the end turns against the chord, theta_i + beta0 -
beta (wrapped to (-pi, pi]); the forces in that frame are linear (N = EA (l - L0) / L0, the end moments
EI / L0 (4, 2; 2, 4) times the end turns), and the global forces and the consistent tangent follow from
the chord's geometry (Crisfield, Non-linear Finite Element Analysis of Solids and Structures, vol. 1,
ch. 7). Divided finely, it converges to the elastica of shallow and deep frames alike.

The path of a proportional load lambda P is followed from rest by the cylindrical arc-length method
(each step a fixed length in displacement, the load factor free, the root taken that keeps going the way
the path went), so limit points and snaps are passed; `path` returns the states, `limit_load` the first
maximum of lambda (refined by bisection of the arc), `equilibrium_at` the first state on the path at a
given load factor, below or beyond a snap, with whether its tangent is positive definite there.

Node DOFs: u, v (translations along x, y) and theta (counter-clockwise).
"""

from dataclasses import dataclass, field

import numpy as np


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
