"""A small direct-stiffness solver of linear elastic 3D frames, for checking the engine.

Textbook Euler-Bernoulli frame elements (12 DOFs: three translations and three
rotations per end), no shear deformation, no warping, no end offsets. Truss
members carry only their axial stiffness. End releases are condensed out of the
element (its released local DOFs carry nothing). Everything is in consistent units;
the caller passes numbers, not documents.

Second order (`critical_load_factor`, `second_order`): each member's geometric
stiffness at its axial force, the consistent form of a cubic beam in both
planes (a truss member: N / L across its chord), its axial force read off the
displacements; the linear buckling load factor of a load, and the P-Delta
equilibrium of a load found by repeating the solve with the axial forces of
the last one.

Local axes, the same convention as the engine's member elements: x runs from
the start node to the end node; the reference vector is global Y, or global Z
for a member within about 0.8 degrees of the Y axis; z = x cross reference,
y = z cross x; a roll angle (degrees) turns y towards z about x. Bending in the
local x-y plane uses I_z, bending in the x-z plane uses I_y.

Node DOFs: ux, uy, uz, rx, ry, rz. Reactions are the forces and moments the
supports exert on the structure, so applied loads + reactions = 0.

Natural modes (`frequencies`) use the textbook consistent mass of a member of
density rho: linear shapes along the axis and in twist (polar inertia
rho (Iy + Iz)), the cubic Hermite shapes across it with no rotary inertia; a
truss's mass moves with its ends in every direction (linear shapes), and a
released end's mass follows the member's own end (the element mass reduced
with its static condensation).
"""

from dataclasses import dataclass, field

import numpy as np
import scipy.sparse
import scipy.sparse.linalg


@dataclass
class Member:
    start: int
    end: int
    E: float
    G: float
    A: float
    Iy: float
    Iz: float
    J: float
    roll_deg: float = 0.0
    truss: bool = False
    released: tuple = ()  # local DOFs (0..11: ux, uy, uz, rx, ry, rz of the start, then of the end) left free
    rho: float = 0.0  # density, for the mass


@dataclass
class Frame:
    nodes: dict  # node id -> (x, y, z)
    members: list  # of Member
    fixed: dict = field(default_factory=dict)  # node id -> six bools (ux, uy, uz, rx, ry, rz)


def local_axes(p1, p2, roll_deg=0.0):
    """Rows: local x, y, z in global components."""
    d = np.asarray(p2, float) - np.asarray(p1, float)
    x = d / np.linalg.norm(d)
    ref = np.array([0.0, 0.0, 1.0]) if abs(x[1]) > 0.9999 else np.array([0.0, 1.0, 0.0])
    z = np.cross(x, ref)
    z /= np.linalg.norm(z)
    y = np.cross(z, x)
    a = np.radians(roll_deg)
    y, z = np.cos(a) * y + np.sin(a) * z, np.cos(a) * z - np.sin(a) * y
    return np.vstack([x, y, z])


def local_stiffness(m, L):
    """The 12 x 12 element stiffness in local axes (Przemieniecki / McGuire et al.)."""
    k = np.zeros((12, 12))
    ea, gj = m.E * m.A / L, m.G * m.J / L
    k[np.ix_([0, 6], [0, 6])] = ea * np.array([[1, -1], [-1, 1]])
    if m.truss:
        return k
    k[np.ix_([3, 9], [3, 9])] = gj * np.array([[1, -1], [-1, 1]])

    def bending(ei):
        return ei / L**3 * np.array(
            [
                [12, 6 * L, -12, 6 * L],
                [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                [-12, -6 * L, 12, -6 * L],
                [6 * L, 2 * L * L, -6 * L, 4 * L * L],
            ]
        )

    # x-y plane: v and rz turn the same way.
    k[np.ix_([1, 5, 7, 11], [1, 5, 7, 11])] = bending(m.E * m.Iz)
    # x-z plane: a positive ry lowers w, hence the sign flip on the rotations.
    flip = np.diag([1.0, -1.0, 1.0, -1.0])
    k[np.ix_([2, 4, 8, 10], [2, 4, 8, 10])] = flip @ bending(m.E * m.Iy) @ flip
    return k


def condensed(k, f, released):
    """The stiffness and end forces of an element whose DOFs `released` carry nothing:
    K_kk - K_kr K_rr^-1 K_rk and f_k - K_kr K_rr^-1 f_r, zero rows and columns at the released DOFs."""
    r = np.asarray(released, int)
    if r.size == 0:
        return k, f
    keep = np.setdiff1d(np.arange(12), r)
    k_out, f_out = np.zeros_like(k), np.zeros_like(f)
    x = np.linalg.solve(k[np.ix_(r, r)], np.column_stack([k[np.ix_(r, keep)], f[r]]))
    k_out[np.ix_(keep, keep)] = k[np.ix_(keep, keep)] - k[np.ix_(keep, r)] @ x[:, :-1]
    f_out[keep] = f[keep] - k[np.ix_(keep, r)] @ x[:, -1]
    return k_out, f_out


def condensation(k, released):
    """T with u_element = T u_kept: the released DOFs of an element follow the kept ones statically."""
    t = np.eye(12)
    r = np.asarray(released, int)
    if r.size:
        keep = np.setdiff1d(np.arange(12), r)
        t[np.ix_(r, keep)] = -np.linalg.solve(k[np.ix_(r, r)], k[np.ix_(r, keep)])
        t[:, r] = 0.0
    return t


def local_mass(m, L, lumped=False):
    """The 12 x 12 consistent mass in local axes (see the module's note); lumped: half the mass and half the
    twist inertia at each end, nothing on the turns across the member."""
    mu = m.rho * m.A
    mass = np.zeros((12, 12))
    if lumped:
        for d in (0, 1, 2, 6, 7, 8):
            mass[d, d] = mu * L / 2.0
        for d in (3, 9):
            mass[d, d] = m.rho * (m.Iy + m.Iz) * L / 2.0
        t = condensation(local_stiffness(m, L), m.released)
        return t.T @ mass @ t
    rod = mu * L / 6.0 * np.array([[2.0, 1.0], [1.0, 2.0]])
    if m.truss:
        for a in range(3):
            mass[np.ix_([a, 6 + a], [a, 6 + a])] = rod
        return mass
    mass[np.ix_([0, 6], [0, 6])] = rod
    mass[np.ix_([3, 9], [3, 9])] = m.rho * (m.Iy + m.Iz) * L / 6.0 * np.array([[2.0, 1.0], [1.0, 2.0]])
    hermite = mu * L / 420.0 * np.array([[156, 22 * L, 54, -13 * L], [22 * L, 4 * L * L, 13 * L, -3 * L * L],
                                          [54, 13 * L, 156, -22 * L], [-13 * L, -3 * L * L, -22 * L, 4 * L * L]])
    mass[np.ix_([1, 5, 7, 11], [1, 5, 7, 11])] = hermite
    flip = np.diag([1.0, -1.0, 1.0, -1.0])
    mass[np.ix_([2, 4, 8, 10], [2, 4, 8, 10])] = flip @ hermite @ flip
    t = condensation(local_stiffness(m, L), m.released)
    return t.T @ mass @ t


def frequencies(frame, nodal_masses=None, count=None, lumped=False):
    """The angular frequencies (rad/s, ascending) of the frame's natural modes: all of them, or the lowest
    `count`. nodal_masses: node id -> mass (kg) on its three translations. DOFs that nothing stiffens are held.
    lumped: the members' mass lumped at their ends (`local_mass`)."""
    ids = sorted(frame.nodes)
    index = {nid: i for i, nid in enumerate(ids)}
    n = 6 * len(ids)
    rows, cols, k_vals, m_vals = [], [], [], []
    for m in frame.members:
        L = np.linalg.norm(np.subtract(frame.nodes[m.end], frame.nodes[m.start]))
        T = transformation(frame, m)
        a, b = 6 * index[m.start], 6 * index[m.end]
        d = np.r_[a : a + 6, b : b + 6]
        r, c = np.meshgrid(d, d, indexing="ij")
        rows.append(r.ravel())
        cols.append(c.ravel())
        k_vals.append((T.T @ condensed(local_stiffness(m, L), np.zeros(12), m.released)[0] @ T).ravel())
        m_vals.append((T.T @ local_mass(m, L, lumped) @ T).ravel())
    for nid, mass in (nodal_masses or {}).items():
        d = 6 * index[nid] + np.arange(3)
        rows.append(d)
        cols.append(d)
        k_vals.append(np.zeros(3))
        m_vals.append(np.full(3, float(mass)))
    rows, cols = np.concatenate(rows), np.concatenate(cols)
    K = scipy.sparse.csc_matrix((np.concatenate(k_vals), (rows, cols)), (n, n))
    M = scipy.sparse.csc_matrix((np.concatenate(m_vals), (rows, cols)), (n, n))
    free = np.ones(n, bool)
    for nid, flags in frame.fixed.items():
        free[6 * index[nid] : 6 * index[nid] + 6] &= ~np.asarray(flags, bool)
    diagonal = np.abs(K.diagonal())
    free &= diagonal > 1e-9 * np.max(diagonal)
    K, M = K[free][:, free], M[free][:, free]
    if count is not None:
        # Shift-invert about zero on the sparse matrices: a few modes of a large frame.
        w2 = scipy.sparse.linalg.eigsh(K.tocsc(), k=count, M=M.tocsc(), sigma=0.0, which="LM",
                                       return_eigenvectors=False)
        return np.sort(np.sqrt(w2))
    K, M = K.toarray(), M.toarray()
    # K is positive definite on the free DOFs: 1 / omega^2 are the eigenvalues of L^-1 M L^-T (K = L L^T),
    # the massless DOFs' at zero. L^-1 row by row (a dense solve of LAPACK spends seconds among busy cores).
    lower = np.linalg.cholesky(K)
    x = np.zeros_like(lower)
    for i in range(len(x)):
        row = -lower[i, :i] @ x[:i] if i else np.zeros(len(x))
        row[i] += 1.0
        x[i] = row / lower[i, i]
    inverse = np.linalg.eigvalsh(x @ M @ x.T)
    return np.sort(1.0 / np.sqrt(inverse[inverse > 1e-12 * np.max(inverse)]))


def largest_translation(frame, shape, samples=64):
    """The largest translation component (global X, Y or Z) of a displaced shape (node id -> six values)
    over the whole frame: at the nodes and, inside each member, along the cubic Hermite shapes across it (its
    ends' translations and turns; linear along it), sampled at `samples` points. A frame finely divided
    otherwise misses the peak of a half-wave that falls between its nodes (by 1 - cos(pi / 2n) with n
    pieces to it: 0.5 % with sixteen)."""
    largest = max(abs(v[k]) for v in shape.values() for k in range(3))
    x = np.linspace(0.0, 1.0, samples)
    h00, h10, h01, h11 = 1 - 3 * x ** 2 + 2 * x ** 3, x - 2 * x ** 2 + x ** 3, 3 * x ** 2 - 2 * x ** 3, x ** 3 - x ** 2
    for m in frame.members:
        r = local_axes(frame.nodes[m.start], frame.nodes[m.end], m.roll_deg)
        L = np.linalg.norm(np.subtract(frame.nodes[m.end], frame.nodes[m.start]))
        u0, t0 = r @ np.asarray(shape[m.start][:3]), r @ np.asarray(shape[m.start][3:6])
        u1, t1 = r @ np.asarray(shape[m.end][:3]), r @ np.asarray(shape[m.end][3:6])
        local = np.vstack([u0[0] + x * (u1[0] - u0[0]),
                           h00 * u0[1] + h10 * L * t0[2] + h01 * u1[1] + h11 * L * t1[2],
                           h00 * u0[2] - h10 * L * t0[1] + h01 * u1[2] - h11 * L * t1[1]])
        largest = max(largest, np.max(np.abs(r.T @ local)))
    return largest


def transformation(frame, m):
    r = local_axes(frame.nodes[m.start], frame.nodes[m.end], m.roll_deg)
    return np.kron(np.eye(4), r)


def uniform_load_end_forces(frame, m, w):
    """Global end forces (12) of a uniform load w (force per length, global vector)
    on a fixed-fixed member: the loads the member hands to its nodes."""
    p1, p2 = np.asarray(frame.nodes[m.start], float), np.asarray(frame.nodes[m.end], float)
    L = np.linalg.norm(p2 - p1)
    r = local_axes(p1, p2, m.roll_deg)
    q = r @ np.asarray(w, float)  # local components
    f = np.zeros(12)
    f[[0, 6]] = q[0] * L / 2
    f[[1, 7]] = q[1] * L / 2
    f[[2, 8]] = q[2] * L / 2
    if not m.truss:
        f[5], f[11] = q[1] * L * L / 12, -q[1] * L * L / 12
        f[4], f[10] = -q[2] * L * L / 12, q[2] * L * L / 12
    f = condensed(local_stiffness(m, L), f, m.released)[1]
    return np.kron(np.eye(4), r).T @ f


def rigid_ties(frame, ties):
    """u = T q: the full DOFs from the reduced ones under rigid ties.

    ties: (master, slave, dofs) in the order masters come before their slaves: the slave's DOFs `dofs`
    (0..5: ux, uy, uz, rx, ry, rz) follow the master as one rigid body (u_s = u_m + theta_m x r, theta_s = theta_m,
    r from the master to the slave); its other DOFs stay its own.
    """
    ids = sorted(frame.nodes)
    index = {nid: i for i, nid in enumerate(ids)}
    n = 6 * len(ids)
    rows = np.eye(n)
    kept = np.ones(n, bool)
    for master, slave, dofs in ties:
        r = np.subtract(frame.nodes[slave], frame.nodes[master])
        body = np.zeros((6, 6))  # slave DOFs from the master's
        body[:3, :3] = np.eye(3)
        body[:3, 3:] = -np.array([[0, -r[2], r[1]], [r[2], 0, -r[0]], [-r[1], r[0], 0]])  # theta x r
        body[3:, 3:] = np.eye(3)
        a, b = 6 * index[master], 6 * index[slave]
        for k in dofs:
            rows[b + k] = body[k] @ rows[a : a + 6]
            kept[b + k] = False
    return rows[:, kept], kept


def local_geometric_stiffness(m, L, N):
    """The 12 x 12 geometric stiffness in local axes at the axial force N (tension positive)."""
    g = np.zeros((12, 12))
    pair = N / L * np.array([[1.0, -1.0], [-1.0, 1.0]])
    if m.truss:
        for d in (1, 2):
            g[np.ix_([d, d + 6], [d, d + 6])] = pair
        return g
    g[np.ix_([0, 6], [0, 6])] = pair
    cubic = N / (30 * L) * np.array(
        [
            [36, 3 * L, -36, 3 * L],
            [3 * L, 4 * L * L, -3 * L, -L * L],
            [-36, -3 * L, 36, -3 * L],
            [3 * L, -L * L, -3 * L, 4 * L * L],
        ]
    )
    flip = np.diag([1.0, -1.0, 1.0, -1.0])
    g[np.ix_([1, 5, 7, 11], [1, 5, 7, 11])] = cubic
    g[np.ix_([2, 4, 8, 10], [2, 4, 8, 10])] = flip @ cubic @ flip
    return g


class _System:
    """The global matrices of a frame: K, and K_g at the axial forces of a displacement."""

    def __init__(self, frame, ties):
        self.frame = frame
        ids = sorted(frame.nodes)
        self.index = {nid: i for i, nid in enumerate(ids)}
        self.n = 6 * len(ids)
        self.members = []
        self.K = np.zeros((self.n, self.n))
        for m in frame.members:
            L = np.linalg.norm(np.subtract(frame.nodes[m.end], frame.nodes[m.start]))
            T = transformation(frame, m)
            d = self.dofs(m)
            self.members.append((m, L, T, d))
            self.K[np.ix_(d, d)] += T.T @ local_stiffness(m, L) @ T
        held = np.zeros(self.n, bool)
        for nid, flags in frame.fixed.items():
            held[6 * self.index[nid] : 6 * self.index[nid] + 6] = flags
        self.T, kept = rigid_ties(frame, ties)
        self.untied = not ties
        assert not np.any(held & ~kept), "a tied DOF is held"
        self.free = ~held[kept]

    def dofs(self, m):
        a, b = 6 * self.index[m.start], 6 * self.index[m.end]
        return np.r_[a : a + 6, b : b + 6]

    def load(self, nodal_loads):
        F = np.zeros(self.n)
        for nid, load in nodal_loads.items():
            F[6 * self.index[nid] : 6 * self.index[nid] + 6] += load
        return F

    def geometric(self, u):
        Kg = np.zeros((self.n, self.n))
        for m, L, T, d in self.members:
            local = T @ u[d]
            N = m.E * m.A / L * (local[6] - local[0])
            Kg[np.ix_(d, d)] += T.T @ local_geometric_stiffness(m, L, N) @ T
        return Kg

    def reduced(self, M):
        Mr = M if self.untied else self.T.T @ M @ self.T
        return Mr[np.ix_(self.free, self.free)]

    def solve(self, M, F):
        q = np.zeros(self.T.shape[1])
        q[self.free] = np.linalg.solve(self.reduced(M), (self.T.T @ F)[self.free])
        return self.T @ q

    def displacements(self, u):
        return {nid: u[6 * i : 6 * i + 6] for nid, i in self.index.items()}


def critical_load_factor(frame, nodal_loads, ties=()):
    """The smallest positive factor on `nodal_loads` at which K + factor K_g turns singular, K_g at the axial
    forces of the first-order solve."""
    s = _System(frame, ties)
    u = s.solve(s.K, s.load(nodal_loads))
    # K phi = -alpha K_g phi: alpha = 1 / mu for the eigenvalues mu of -K^-1 K_g.
    mu = np.linalg.eigvals(np.linalg.solve(s.reduced(s.K), -s.reduced(s.geometric(u))))
    mu = mu[np.abs(mu.imag) < 1e-9 * np.max(np.abs(mu))].real
    return 1.0 / np.max(mu)


def second_order(frame, nodal_loads, ties=(), rtol=1e-10, iterations=200):
    """The P-Delta equilibrium (K + K_g(N(u))) u = F, the axial forces taken from the last displacement until
    they no longer change; node id -> six displacements."""
    s = _System(frame, ties)
    F = s.load(nodal_loads)
    u = s.solve(s.K, F)
    for _ in range(iterations):
        v = s.solve(s.K + s.geometric(u), F)
        done = np.linalg.norm(v - u) <= rtol * np.linalg.norm(v)
        u = v
        if done:
            return s.displacements(u)
    raise AssertionError("the P-Delta iteration did not settle")


def solve(frame, nodal_loads=None, member_loads=None, ties=()):
    """Solve one load case.

    nodal_loads: node id -> six values (fx, fy, fz, mx, my, mz), global axes.
    member_loads: member index -> global uniform load vector (force per length).
    ties: rigid ties (see rigid_ties); a held DOF is never a tied one.
    Returns (displacements, reactions), both node id -> numpy array of six.
    """
    ids = sorted(frame.nodes)
    index = {nid: i for i, nid in enumerate(ids)}
    n = 6 * len(ids)
    K = np.zeros((n, n))
    F = np.zeros(n)

    def dofs(m):
        a, b = 6 * index[m.start], 6 * index[m.end]
        return np.r_[a : a + 6, b : b + 6]

    for m in frame.members:
        L = np.linalg.norm(np.subtract(frame.nodes[m.end], frame.nodes[m.start]))
        T = transformation(frame, m)
        d = dofs(m)
        K[np.ix_(d, d)] += T.T @ condensed(local_stiffness(m, L), np.zeros(12), m.released)[0] @ T
    for nid, load in (nodal_loads or {}).items():
        F[6 * index[nid] : 6 * index[nid] + 6] += load
    for mi, w in (member_loads or {}).items():
        F[dofs(frame.members[mi])] += uniform_load_end_forces(frame, frame.members[mi], w)

    held = np.zeros(n, bool)
    for nid, flags in frame.fixed.items():
        held[6 * index[nid] : 6 * index[nid] + 6] = flags
    T, kept = rigid_ties(frame, ties)
    assert not np.any(held & ~kept), "a tied DOF is held"
    free = ~held[kept]
    Kr, Fr = T.T @ K @ T, T.T @ F
    q = np.zeros(T.shape[1])
    if any(m.released for m in frame.members):
        # A release may leave a node's turn about some axis to nothing: least squares then takes no part along
        # it, and the forces are the same for any part.
        q[free] = np.linalg.lstsq(Kr[np.ix_(free, free)], Fr[free], rcond=1e-13)[0]
    else:
        q[free] = np.linalg.solve(Kr[np.ix_(free, free)], Fr[free])
    u = T @ q
    reaction = K @ u - F
    reaction[~held] = 0.0
    disp = {nid: u[6 * index[nid] : 6 * index[nid] + 6] for nid in ids}
    reac = {nid: reaction[6 * index[nid] : 6 * index[nid] + 6] for nid in ids}
    return disp, reac


def divided(frame, pieces, member_loads=None):
    """The frame with every member that is not a truss cut into `pieces` equal members (the new nodes free and
    numbered after the largest id), and `member_loads` (member index -> global uniform load) moved onto the
    pieces; returns the frame and the loads."""
    nodes, members, loads = dict(frame.nodes), [], {}
    next_id = max(nodes) + 1
    for index, m in enumerate(frame.members):
        count = 1 if m.truss else pieces
        a, b = np.asarray(nodes[m.start], float), np.asarray(nodes[m.end], float)
        ids = [m.start]
        for i in range(1, count):
            nodes[next_id] = tuple(a + (b - a) * i / count)
            ids.append(next_id)
            next_id += 1
        ids.append(m.end)
        for i in range(count):
            if member_loads and index in member_loads:
                loads[len(members)] = member_loads[index]
            members.append(Member(**{**m.__dict__, "start": ids[i], "end": ids[i + 1]}))
    return Frame(nodes, members, dict(frame.fixed)), loads


def buckling_modes(frame, nodal_loads=None, member_loads=None, count=1):
    """The `count` lowest positive critical load factors of the loads (nodal_loads: node id -> six values;
    member_loads: member index -> global uniform load) and their mode shapes (node id -> six values), on
    sparse matrices: K phi = alpha (-K_g) phi with K_g at each member's axial force in the first-order solve
    (its mean over the member). For frames finely divided (`divided`), whose every node a drawn node holds
    only through its members."""
    ids = sorted(frame.nodes)
    index = {nid: i for i, nid in enumerate(ids)}
    n = 6 * len(ids)
    rows, cols, k_vals, placed = [], [], [], []
    F = np.zeros(n)
    for mi, m in enumerate(frame.members):
        L = np.linalg.norm(np.subtract(frame.nodes[m.end], frame.nodes[m.start]))
        T = transformation(frame, m)
        d = np.r_[6 * index[m.start]: 6 * index[m.start] + 6, 6 * index[m.end]: 6 * index[m.end] + 6]
        r, c = np.meshgrid(d, d, indexing="ij")
        rows.append(r.ravel())
        cols.append(c.ravel())
        k_vals.append((T.T @ local_stiffness(m, L) @ T).ravel())
        placed.append((m, L, T, d))
        if member_loads and mi in member_loads:
            F[d] += uniform_load_end_forces(frame, m, member_loads[mi])
    for nid, load in (nodal_loads or {}).items():
        F[6 * index[nid]: 6 * index[nid] + 6] += load
    free = np.ones(n, bool)
    for nid, flags in frame.fixed.items():
        free[6 * index[nid]: 6 * index[nid] + 6] &= ~np.asarray(flags, bool)
    shape = (n, n)
    K = scipy.sparse.csc_matrix((np.concatenate(k_vals), (np.concatenate(rows), np.concatenate(cols))), shape)
    Kf = K[free][:, free].tocsc()
    factor = scipy.sparse.linalg.splu(Kf)
    u = np.zeros(n)
    u[free] = factor.solve(F[free])
    g_vals = []
    for m, L, T, d in placed:
        local = T @ u[d]
        N = m.E * m.A / L * (local[6] - local[0])
        g_vals.append((T.T @ local_geometric_stiffness(m, L, N) @ T).ravel())
    G = scipy.sparse.csc_matrix((np.concatenate(g_vals), (np.concatenate(rows), np.concatenate(cols))), shape)
    Gf = G[free][:, free].tocsc()
    # -K_g phi = mu K phi, mu = 1 / alpha: the largest mu are the lowest positive alpha.
    k_inverse = scipy.sparse.linalg.LinearOperator(Kf.shape, matvec=factor.solve)
    mu, vectors = scipy.sparse.linalg.eigsh(-Gf, k=count, M=Kf, Minv=k_inverse, which="LA", tol=1e-12)
    order = np.argsort(-mu)
    factors, shapes = [], []
    for j in order:
        phi = np.zeros(n)
        phi[free] = vectors[:, j]
        factors.append(1.0 / mu[j])
        shapes.append({nid: phi[6 * i: 6 * i + 6] for nid, i in index.items()})
    return factors, shapes
