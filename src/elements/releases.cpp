/*
 * Turns a member's end hinges into a state per end DOF and removes the freed DOFs from the
 * element's 14 x 14 stiffness, mass and load. Data runs one way: hinges and curve states become
 * MemberEndReleases, these become a flat ReleasedDofList, and widen() builds from the list a
 * larger system whose extra rows a linear solve then eliminates. The position of a DOF in the list
 * fixes its extra row, so stiffness, mass, load and spring moments of one member agree only when
 * they use the same releases and frames. The condense_* functions wrap this elimination in a turn
 * to the hinge's own axes and back, and the last group carries the result to global axes and
 * through the end offsets. No state is kept between calls.
 */
#include "elements/releases.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "elements/corotational_products.hpp"
#include "elements/dof_layout.hpp"
#include "elements/messages.hpp"

namespace zelk::elements {
namespace {

// The release rule of one value: absent Fixed, > 0 Spring, otherwise (0,
// negative, NaN) Released.
ReleaseState release_rule(const std::optional<double>& value) {
    if (!value) return ReleaseState::fixed();
    // An infinite value passes this test and becomes a Spring; released_dof_list later enters it
    // with k = 0.
    if (*value > 0.0) return ReleaseState::spring(*value);
    return ReleaseState::released();
}

// The order is the index d used everywhere else: 0..2 are the translations, 3..5 the rotations.
// member_released_dofs cuts the states at index 3, and d is also part of the curve state key, so
// the order here can't change alone.
std::array<std::optional<double>, 6> hinge_releases(const document::MemberHinge& h) {
    return {h.translational_release_vx, h.translational_release_vy, h.translational_release_vz,
            h.rotational_release_mx,    h.rotational_release_my,    h.rotational_release_mz};
}

// Fills the six states of one end (0 start, 1 end), asking the hinge's curve first for each DOF
// and falling back to its release value. `out` must arrive with its defaults, because an end
// without a hinge is left untouched.
void classify_end(std::array<ReleaseState, 6>& out, const document::MemberHinge* hinge,
                  const std::optional<EndActions>& actions, const HingeCurveState* curve_states,
                  std::uint32_t member_id, std::uint8_t end) {
    if (hinge == nullptr) return;  // every DOF Fixed
    const auto values = hinge_releases(*hinge);
    for (int d = 0; d < 6; ++d) {
        // Without curve states the entry is a default one, and the curve is evaluated from the
        // actions alone.
        const HingeCurveEntry entry =
            curve_states ? curve_states->lookup({member_id, end, static_cast<std::uint8_t>(d)}) : HingeCurveEntry{};
        const std::optional<CurveStiffness> c = hinge_curve_stiffness(*hinge, d, actions, entry);
        // An empty result means that no curve decides this DOF, so the plain release value does.
        if (!c) {
            out[d] = release_rule(values[d]);
            continue;
        }
        // The stiffness is kept for a Spring only, so that a Fixed or Released state from a curve
        // compares equal to one from release_rule. The assignment also resets the moment to 0,
        // which is why the moment is set after it.
        out[d] = {c->kind, c->kind == ReleaseKind::Spring ? c->stiffness : 0.0};
        if (c->kind == ReleaseKind::Spring && entry.branch_moment && !entry.failed)
            out[d].moment = *entry.branch_moment;
    }
}

// The element stiffness widened by one interface DOF (the member's own end)
// per released or spring DOF.
struct InterfaceSystem {
    // Entry j owns row and column 14 + j of w.
    ReleasedDofList list;
    // A DOF that is neither released nor sprung maps to itself.
    std::array<int, 14> map{};  // element DOF -> row of w
    Eigen::MatrixXd w;

    Eigen::Index m() const { return static_cast<Eigen::Index>(list.size()); }
};

// Builds w by sending each entry of k to its mapped row and column, then adding the springs. With
// DOF 4 alone in the list, w is 15 x 15 and map[4] is 14: the beam's row 4 lands in row 14, and
// row 4 is left empty for the node. A spring of 50 then adds 50 at (4, 4) and (14, 14) and -50 at
// (4, 14) and (14, 4).
InterfaceSystem widen(const Eigen::MatrixXd& k, ReleasedDofList list) {
    InterfaceSystem s;
    s.list = std::move(list);
    const Eigen::Index m = s.m();
    const Eigen::Index n = 14 + m;
    for (int a = 0; a < 14; ++a) s.map[a] = a;
    // Each DOF may occur once in the list: a repeat would overwrite the map and leave the earlier
    // interface row without the beam's stiffness.
    for (Eigen::Index j = 0; j < m; ++j) s.map[s.list[j].dof] = static_cast<int>(14 + j);
    s.w = Eigen::MatrixXd::Zero(n, n);
    // The beam's stiffness acts on the interface DOFs in place of the
    // released node DOFs.
    for (int b = 0; b < 14; ++b)
        for (int a = 0; a < 14; ++a)
            if (k(a, b) != 0.0) s.w(s.map[a], s.map[b]) += k(a, b);
    for (Eigen::Index j = 0; j < m; ++j) {
        const int r = s.list[j].dof;
        const double spring = s.list[j].k;
        // A free release gets no coupling, so its node row and column stay zero through the
        // condensation.
        if (!(spring > 0.0)) continue;
        const Eigen::Index i = 14 + j;
        s.w(r, r) += spring;
        s.w(i, i) += spring;
        s.w(r, i) -= spring;
        s.w(i, r) -= spring;
    }
    return s;
}

// g_c - W_ci W_ii^-1 g_i: a vector of the widened system condensed onto the
// element's 14 DOFs; none when the interface block is singular.
std::optional<Vector14> condense_widened_vector(const InterfaceSystem& s, const Eigen::VectorXd& g) {
    // The interface DOFs are the last m rows, so the tail of g is their part; the solve turns it
    // into W_ii^-1 g_i.
    const Eigen::Index m = s.m();
    Eigen::MatrixXd y = g.tail(m);
    // The solver takes its matrix by value and eliminates in that copy, so s.w is still whole for
    // the product below.
    if (!lu_solve_in_place(s.w.bottomRightCorner(m, m), y)) return std::nullopt;
    Vector14 out = g.head(14) - s.w.topRightCorner(14, m) * y;
    return out;
}

}  // namespace

// Solves A X = B in place of B by LU with partial (row) pivoting. False when
// a pivot is exactly zero: the interface block is singular.
bool lu_solve_in_place(Eigen::MatrixXd a, Eigen::MatrixXd& b) {
    // Each column of b is a right-hand side of its own, and row operations on a are repeated on b
    // at once, so no permutation or L factor is stored. For A = [0 2; 4 1] and b = [2; 5] the rows
    // swap first, then x2 = 2 / 2 = 1 and x1 = (5 - 1) / 4 = 1.
    const Eigen::Index n = a.rows();
    for (Eigen::Index k = 0; k < n; ++k) {
        Eigen::Index p = k;
        double largest = std::abs(a(k, k));
        for (Eigen::Index i = k + 1; i < n; ++i) {
            if (std::abs(a(i, k)) > largest) {
                largest = std::abs(a(i, k));
                p = i;
            }
        }
        // The comparison is exact, without a tolerance. Checking the largest candidate is enough:
        // if it is zero, the rest of the column is too.
        if (a(p, k) == 0.0) return false;
        if (p != k) {
            a.row(p).swap(a.row(k));
            b.row(p).swap(b.row(k));
        }
        // Entries below the pivot are not set to zero. Neither later pivot columns nor the back
        // substitution read them.
        for (Eigen::Index i = k + 1; i < n; ++i) {
            const double l = a(i, k) / a(k, k);
            for (Eigen::Index j = k + 1; j < n; ++j) a(i, j) -= l * a(k, j);
            for (Eigen::Index c = 0; c < b.cols(); ++c) b(i, c) -= l * b(k, c);
        }
    }
    // Runs from the last row up, since row i needs the solutions of the rows below it, which b
    // already holds by then.
    for (Eigen::Index i = n - 1; i >= 0; --i) {
        for (Eigen::Index c = 0; c < b.cols(); ++c) {
            double x = b(i, c);
            for (Eigen::Index j = i + 1; j < n; ++j) x -= a(i, j) * b(j, c);
            b(i, c) = x / a(i, i);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Classification

MemberEndReleases classify_release_dofs(const document::MemberHinge* start_hinge,
                                        const document::MemberHinge* end_hinge,
                                        const std::optional<EndActions>& start_actions,
                                        const std::optional<EndActions>& end_actions,
                                        const HingeCurveState* curve_states, std::uint32_t member_id) {
    // The 0 and 1 passed here are the end numbers in the curve state key and must match those
    // under which the states were stored.
    MemberEndReleases r;
    classify_end(r.start, start_hinge, start_actions, curve_states, member_id, 0);
    classify_end(r.end, end_hinge, end_actions, curve_states, member_id, 1);
    // Curves never apply to warping.
    if (start_hinge) r.start_warping = release_rule(start_hinge->rotational_release_warp);
    if (end_hinge) r.end_warping = release_rule(end_hinge->rotational_release_warp);
    return r;
}

// A member without a hinge id and an id that no record carries both give null, which
// classification treats as a fully Fixed end.
const document::MemberHinge* member_start_hinge(const document::Member& member, const HingeMap& hinges) {
    return member.start_hinge ? find_record(hinges, *member.start_hinge) : nullptr;
}

const document::MemberHinge* member_end_hinge(const document::Member& member, const HingeMap& hinges) {
    return member.end_hinge ? find_record(hinges, *member.end_hinge) : nullptr;
}

// The frames belong to the same hinges as the releases; pass both on together, or the rotational
// releases act about the wrong axes.
ReleaseFrames member_release_frames(const document::Member& member, const HingeMap& hinges) {
    ReleaseFrames frames;
    if (const auto* h = member_start_hinge(member, hinges)) frames.start = rotation_axes_frame(h->rotation_axes);
    if (const auto* h = member_end_hinge(member, hinges)) frames.end = rotation_axes_frame(h->rotation_axes);
    return frames;
}

MemberEndReleases member_end_releases(const document::Member& member, const AssemblyContext& context,
                                      const MemberHingeEndForces* hinge_end_forces,
                                      const HingeCurveState* curve_states) {
    const auto* start = member_start_hinge(member, context.member_hinges);
    const auto* end = member_end_hinge(member, context.member_hinges);
    // Without end forces the curve states are dropped even if the caller gave some. The member id
    // is then only part of an unused key, so 0 will do.
    if (hinge_end_forces == nullptr) return classify_release_dofs(start, end, std::nullopt, std::nullopt, nullptr, 0);
    return classify_release_dofs(start, end, member_end_actions(*hinge_end_forces, member.id, 0),
                                 member_end_actions(*hinge_end_forces, member.id, 1), curve_states, member.id);
}

// ---------------------------------------------------------------------------
// Released DOF lists

void released_dof_list(ReleasedDofList& list, int end, bool rotations, std::span<const ReleaseState, 3> states) {
    // A node has seven DOFs: three translations, three rotations, warping. The rotations of the
    // end node thus start at 7 + 3 = 10 and cover DOFs 10 to 12.
    const int base = (end == 0 ? 0 : kDofsPerNode) + (rotations ? 3 : 0);
    for (int i = 0; i < 3; ++i) {
        // A Fixed state adds nothing, so the list holds just the DOFs that need an interface row.
        const ReleaseState& s = states[i];
        if (s.kind == ReleaseKind::Released) {
            list.push_back({base + i, 0.0});
        } else if (s.kind == ReleaseKind::Spring) {
            // A negative or infinite spring acts as a free release.
            list.push_back({base + i, std::isfinite(s.stiffness) ? std::max(s.stiffness, 0.0) : 0.0, s.moment});
        }
    }
}

// Flattens the states into the list that numbers the interface rows. The groups cover separate DOF
// ranges, so no DOF is entered twice, as widen() requires.
ReleasedDofList member_released_dofs(const MemberEndReleases& r) {
    ReleasedDofList list;
    const auto group = [&](const std::array<ReleaseState, 6>& states, int end, bool rotations) {
        released_dof_list(list, end, rotations, std::span<const ReleaseState, 3>(states.data() + (rotations ? 3 : 0), 3));
    };
    group(r.start, 0, false);
    group(r.start, 0, true);
    group(r.end, 1, false);
    group(r.end, 1, true);
    // A warping spring enters without a moment, which is why has_spring_moments looks at the six
    // other DOFs of each end only.
    const auto warping = [&](const ReleaseState& s, int dof) {
        if (s.kind == ReleaseKind::Fixed) return;
        const bool spring = s.kind == ReleaseKind::Spring && std::isfinite(s.stiffness) && s.stiffness > 0.0;
        list.push_back({dof, spring ? s.stiffness : 0.0});
    };
    warping(r.start_warping, 6);
    warping(r.end_warping, 13);
    return list;
}

// ---------------------------------------------------------------------------
// Condensation

std::optional<Matrix14> release_axes_transform(const ReleaseFrames& frames, const Mat3& r) {
    // None tells the callers to skip the turn to release axes and back.
    if (!frames.start && !frames.end) return std::nullopt;
    Matrix14 t = Matrix14::Identity();
    // Only the rotation DOFs 3 to 5 and 10 to 12 turn; translations and warping keep the member's
    // axes. Callers use the transpose of T as its inverse, which needs both R and F to have
    // orthonormal rows.
    if (frames.start) t.block<3, 3>(3, 3) = r * frames.start->rows().transpose();
    if (frames.end) t.block<3, 3>(10, 10) = r * frames.end->rows().transpose();
    return t;
}

// Worked on one DOF with beam stiffness 100 and a spring of 100: K_cc = 100, K_ci = -100, K_ii =
// 200, so x = -0.5 and the result is 100 - 50 = 50, two equal springs in series. With a spring of
// 0 the result is 0.
Matrix14 apply_end_releases_to_local_beam_k(const Eigen::MatrixXd& k, const MemberEndReleases& releases) {
    if (k.rows() != 14 || k.cols() != 14)
        throw Error(messages::kReleaseStiffnessSize, 14, 14);
    ReleasedDofList list = member_released_dofs(releases);
    if (list.empty()) return k;

    const InterfaceSystem s = widen(k, std::move(list));
    const Eigen::Index m = s.m();
    // k_cc and k_ci are views into s.w, not copies, so s must outlive the final product.
    const auto k_cc = s.w.topLeftCorner(14, 14);
    const auto k_ci = s.w.topRightCorner(14, m);
    const Eigen::MatrixXd k_ii = s.w.bottomRightCorner(m, m);
    Eigen::MatrixXd x = s.w.bottomLeftCorner(m, 14);  // K_ic, solved in place into K_ii^-1 K_ic

    // Fails, for example, when a beam with pure torsion stiffness g is released about its axis at
    // both ends (DOFs 3 and 10): K_ii is [g -g; -g g], and its second pivot is g - g = 0. The
    // message lists each DOF with its spring and the diagonal of K_ii, which the solve has left
    // unchanged.
    if (!lu_solve_in_place(k_ii, x)) {
        std::string rels;
        for (std::size_t j = 0; j < s.list.size(); ++j) {
            if (j > 0) rels += ", ";
            rels += "dof";
            append_i64(rels, s.list[j].dof);
            rels += "(k=" + plain_f64_text(s.list[j].k) + ")";
        }
        std::string diag;
        for (Eigen::Index j = 0; j < m; ++j) {
            if (j > 0) diag += ", ";
            append_sci_f64(diag, k_ii(j, j), 4);
        }
        throw Error(messages::kReleaseStiffnessSingular, static_cast<int>(m), rels, diag);
    }
    Matrix14 out = k_cc - k_ci * x;
    return out;
}

Vector14 apply_end_releases_to_local_beam_f(const Eigen::MatrixXd& k, const Eigen::MatrixXd& f,
                                            const MemberEndReleases& releases) {
    if (k.rows() != 14 || k.cols() != 14)
        throw Error(messages::kReleaseLoadStiffnessSize, 14, 14);
    // More columns are accepted, but only the first is condensed.
    if (f.rows() != 14 || f.cols() < 1)
        throw Error(messages::kReleaseLoadRows, 14);
    ReleasedDofList list = member_released_dofs(releases);
    if (list.empty()) return f.col(0);

    const InterfaceSystem s = widen(k, std::move(list));
    Eigen::VectorXd g = Eigen::VectorXd::Zero(14 + s.m());
    // The load on a released DOF moves to its member end.
    for (int a = 0; a < 14; ++a) g(s.map[a]) = f(a, 0);
    // With beam stiffness 100, a spring of 100 and a load of 10 on that DOF, the member end moves
    // by 10 / 200 = 0.05 and the node receives 100 * 0.05 = 5. At a free release the node receives
    // 0.
    const std::optional<Vector14> out = condense_widened_vector(s, g);
    if (!out) throw Error(messages::kReleaseLoadSingular);
    return *out;
}

// The stiffness is needed as well as the mass, because it decides how the member's own end follows
// the node.
Matrix14 apply_end_releases_to_local_beam_m(const Matrix14& k, const Matrix14& mass, const MemberEndReleases& releases) {
    ReleasedDofList list = member_released_dofs(releases);
    if (list.empty()) return mass;
    const InterfaceSystem s = widen(k, std::move(list));
    const Eigen::Index m = s.m();
    // The mass on the element's DOFs, a released one at its member end.
    Eigen::MatrixXd w = Eigen::MatrixXd::Zero(14 + m, 14 + m);
    // Uses the map of the widened stiffness, so row 14 + j means the same member end in both
    // matrices. Springs have no mass and add nothing.
    for (int b = 0; b < 14; ++b)
        for (int a = 0; a < 14; ++a) w(s.map[a], s.map[b]) += mass(a, b);
    Eigen::MatrixXd x = s.w.bottomLeftCorner(m, 14);  // K_ic, solved in place into K_ii^-1 K_ic
    if (!lu_solve_in_place(s.w.bottomRightCorner(m, m), x))
        throw Error(messages::kReleaseMassSingular);
    const Eigen::MatrixXd m_ci_x = w.topRightCorner(14, m) * x;
    // This is T^T M T multiplied out. The third term reuses the transpose of M_ci x in place of
    // x^T M_ic, so the mass must be symmetric.
    Matrix14 out = w.topLeftCorner(14, 14) - m_ci_x - m_ci_x.transpose() +
                   x.transpose() * w.bottomRightCorner(m, m) * x;
    return out;
}

// Lets callers skip the widening and the solve when the answer is a zero vector.
bool has_spring_moments(const MemberEndReleases& releases) {
    const auto carries = [](const ReleaseState& s) { return s.kind == ReleaseKind::Spring && s.moment != 0.0; };
    return std::any_of(releases.start.begin(), releases.start.end(), carries) ||
           std::any_of(releases.end.begin(), releases.end.end(), carries);
}

Vector14 condensed_spring_moments(const Matrix14& k, const MemberEndReleases& releases, const ReleaseFrames& frames,
                                  const Mat3& r) {
    // Past this return at least one spring is in the list, so the interface block is never empty.
    if (!has_spring_moments(releases)) return Vector14::Zero();
    const std::optional<Matrix14> t = release_axes_transform(frames, r);
    const InterfaceSystem s = widen(t ? Matrix14(t->transpose() * k * *t) : k, member_released_dofs(releases));
    // The spring's moment acts on the node DOF and, opposite, on the
    // member's own end, as the spring's k (u_node - u_end) does.
    Eigen::VectorXd g = Eigen::VectorXd::Zero(14 + s.m());
    // With beam stiffness 100, a spring of 100 and a moment of 10, g is 10 at the node and -10 at
    // the member end. The end turns by -0.05 and the node keeps 10 - 5 = 5, because the beam gives
    // way.
    for (Eigen::Index j = 0; j < s.m(); ++j) {
        const ReleasedDof& d = s.list[static_cast<std::size_t>(j)];
        g(d.dof) += d.moment;
        g(14 + j) -= d.moment;
    }
    const std::optional<Vector14> out = condense_widened_vector(s, g);
    if (!out) throw Error(messages::kReleaseSpringMomentsSingular);
    // Back from release axes to member axes; forces turn with the same T as displacements because
    // T is orthogonal.
    return t ? Vector14(*t * *out) : *out;
}

Matrix14 condense_released_stiffness(const Matrix14& k, const MemberEndReleases& releases, const ReleaseFrames& frames,
                                     const Mat3& r) {
    const std::optional<Matrix14> t = release_axes_transform(frames, r);
    if (!t) {
        // Nothing released: K as it is, without the dynamic matrix the
        // condensation works in (a member's forces and tangents ask this
        // of every member at every evaluation).
        if (member_released_dofs(releases).empty()) return k;
        return apply_end_releases_to_local_beam_k(k, releases);
    }
    // The releases act on single rows and columns, so K must first be expressed in the axes they
    // act about.
    const Matrix14 turned = t->transpose() * k * *t;
    const Matrix14 condensed = apply_end_releases_to_local_beam_k(turned, releases);
    return *t * condensed * t->transpose();
}

Matrix14 condense_released_mass(const Matrix14& k, const Matrix14& mass, const MemberEndReleases& releases,
                                const ReleaseFrames& frames, const Mat3& r) {
    const std::optional<Matrix14> t = release_axes_transform(frames, r);
    if (!t) return apply_end_releases_to_local_beam_m(k, mass, releases);
    // Stiffness and mass turn with the same T; otherwise the condensation of one would not fit the
    // DOFs of the other.
    const Matrix14 reduced =
        apply_end_releases_to_local_beam_m(t->transpose() * k * *t, t->transpose() * mass * *t, releases);
    return *t * reduced * t->transpose();
}

Vector14 condense_released_load_vector(const Matrix14& k, const Vector14& f, const MemberEndReleases& releases,
                                       const ReleaseFrames& frames, const Mat3& r) {
    const std::optional<Matrix14> t = release_axes_transform(frames, r);
    if (!t) return apply_end_releases_to_local_beam_f(k, f, releases);
    // K is turned along with f, since the share of a load that reaches the nodes depends on the
    // stiffness in the same axes.
    const Matrix14 turned = t->transpose() * k * *t;
    const Vector14 turned_f = t->transpose() * f;
    const Vector14 condensed = apply_end_releases_to_local_beam_f(turned, turned_f, releases);
    return *t * condensed;
}

// ---------------------------------------------------------------------------
// Local to global with releases

Matrix14 member_local_stiffness_with_releases(const document::Member& member, const NodeMap& nodes,
                                              const Matrix14& k_local, const MemberEndReleases& releases,
                                              const ReleaseFrames& frames, const Vector14* displacements) {
    Vec3 start;
    Vec3 end;
    // The displacements affect only the direction of the member axes here; k_local is used as
    // given.
    if (displacements != nullptr) {
        std::tie(start, end) = member_deformed_end_positions(member, nodes, *displacements);
    } else {
        start = member_start_position(member, nodes);
        end = member_end_position(member, nodes);
    }
    const Matrix14 lambda = member_transformation(member.rotation_angle, start, end);
    Matrix14 condensed;
    // The condensation sees only matrices, so the member's id is added to its message here.
    try {
        condensed = condense_released_stiffness(k_local, releases, frames, rotation_block(lambda));
    } catch (const Error& e) {
        throw Error(e, message_text(messages::kOnMember, e.message(), document::drawn_member_id(member)));
    }
    const Mat3 r = rotation_block(lambda);
    Matrix14 k_global = block_congruence(condensed, lambda, {&r, &r, &r, &r});
    // Offsets come last: the releases sit at the member's ends, so they must be condensed before
    // the matrix is carried on to the nodes.
    if (member_has_offsets(member)) {
        k_global = offset_congruence(k_global, member_offset_transform(member));
    }
    return k_global;
}

Matrix14 member_stiffness_elastic_releases(const document::Member& member, const NodeMap& nodes,
                                           const Matrix14& k_local, const HingeMap& hinges,
                                           const Vector14* displacements) {
    // No actions and no curve states are passed, so the member id 0 is never used for a look-up.
    const MemberEndReleases releases = classify_release_dofs(member_start_hinge(member, hinges),
                                                             member_end_hinge(member, hinges), std::nullopt,
                                                             std::nullopt, nullptr, 0);
    return member_local_stiffness_with_releases(member, nodes, k_local, releases,
                                                member_release_frames(member, hinges), displacements);
}

Vector14 member_spring_moment_forces(const document::Member& member, const NodeMap& nodes, const Matrix14& k_local,
                                     const MemberEndReleases& releases, const ReleaseFrames& frames) {
    // Returning here also spares the node look-ups for the end positions.
    if (!has_spring_moments(releases)) return Vector14::Zero();
    const Matrix14 lambda =
        member_transformation(member.rotation_angle, member_start_position(member, nodes), member_end_position(member, nodes));
    // The transpose of lambda turns local forces to global ones, and the transpose of the offset
    // transform then moves them to the nodes, in the same order as for the stiffness.
    Vector14 f = lambda.transpose() * condensed_spring_moments(k_local, releases, frames, rotation_block(lambda));
    if (member_has_offsets(member)) f = member_offset_transform(member).transpose() * f;
    return f;
}

Matrix14 member_stiffness_curve_releases(const document::Member& member, const NodeMap& nodes,
                                         const Matrix14& k_local, const HingeMap& hinges,
                                         const Vector14* displacements, const MemberHingeEndForces& hinge_end_forces,
                                         const HingeCurveState& curve_states) {
    // Differs from the elastic variant only in this classification: each end's curves see that
    // end's own current actions and the states stored under this member's id.
    const MemberEndReleases releases = classify_release_dofs(
        member_start_hinge(member, hinges), member_end_hinge(member, hinges),
        member_end_actions(hinge_end_forces, member.id, 0), member_end_actions(hinge_end_forces, member.id, 1),
        &curve_states, member.id);
    return member_local_stiffness_with_releases(member, nodes, k_local, releases,
                                                member_release_frames(member, hinges), displacements);
}

}  // namespace zelk::elements
