/*
 * Recovers a member's end forces when some of its 14 end DOFs are released or sprung. The
 * end-forces entry point splits the releases into triples and, if the hinges have their own axes,
 * turns the system into them first. The core then gathers the released DOFs, solves a small dense
 * system for the member's own displacements there, and multiplies the full stiffness by the
 * corrected vector.
 */
#include "elements/semi_rigid.hpp"

#include <cmath>
#include <vector>

#include <Eigen/Core>

#include "core/error.hpp"
#include "core/log.hpp"

namespace zelk::elements {
namespace {

constexpr std::string_view kResultsLogTarget = "zelk_calculations::functions::results";

struct Released {
    int dof = 0;
    double k = 0.0;
};

// A spring that is not stiffer than nothing (NaN included) is a free release.
void add_released(std::vector<Released>& list, int dof, const ReleaseState& s) {
    if (s.kind == ReleaseKind::Fixed) return;
    const double k = s.kind == ReleaseKind::Spring && s.stiffness > 0.0 ? s.stiffness : 0.0;
    list.push_back({dof, k});
}

// `first` is 0 for translations or 3 for rotations; anything above 3 would read past the six
// states.
ReleaseTriple triple(const std::array<ReleaseState, 6>& states, int first) {
    return {states[first], states[first + 1], states[first + 2]};
}

}  // namespace

Vector14 recover_semi_rigid_rotations(const Matrix14& k, const Vector14& u, const Vector14& f_eq,
                                      const ReleaseTriple& start_translation, const ReleaseTriple& start_rotation,
                                      const ReleaseTriple& end_translation, const ReleaseTriple& end_rotation,
                                      const ReleaseState& start_warping, const ReleaseState& end_warping,
                                      bool include_member_loads) {
    std::vector<Released> list;
    for (int i = 0; i < 3; ++i) {
        // Each end takes seven slots: translations at 0 and 7, rotations at 3 and 10, warping at 6
        // and 13.
        add_released(list, i, start_translation[i]);
        add_released(list, 3 + i, start_rotation[i]);
        add_released(list, 7 + i, end_translation[i]);
        add_released(list, 10 + i, end_rotation[i]);
    }
    add_released(list, 6, start_warping);
    add_released(list, 13, end_warping);
    if (list.empty()) return k * u - f_eq;

    Vector14 u_member = u;
    // With these entries zeroed, the row products below pick up only the coupling to the
    // unreleased DOFs. The zeros also serve as the fallback if the solve fails.
    for (const Released& r : list) u_member[r.dof] = 0.0;

    const auto m = static_cast<Eigen::Index>(list.size());
    Eigen::MatrixXd a(m, m);
    Eigen::MatrixXd b(m, 1);
    for (Eigen::Index i = 0; i < m; ++i) {
        const int di = list[static_cast<std::size_t>(i)].dof;
        const double ki = list[static_cast<std::size_t>(i)].k;
        for (Eigen::Index j = 0; j < m; ++j) a(i, j) = k(di, list[static_cast<std::size_t>(j)].dof);
        a(i, i) += ki;
        // Reads the node value from `u`, since `u_member` is already zero here. With a diagonal
        // stiffness of 4, a spring of 4, a node displacement of 1 and nothing else, r = 4 / 8 =
        // 0.5 and the end force is 4 * 0.5 = 2, equal to the spring's 4 * (1 - 0.5).
        b(i, 0) = ki * u[di] - k.row(di).dot(u_member);
        if (include_member_loads) b(i, 0) += f_eq[di];
    }
    // A singular system keeps the released DOFs at zero displacement (not at
    // the node's): nothing in the member decides where they are.
    if (lu_solve_in_place(a, b)) {
        // The solve leaves its solution in `b`, in list order, so each row is scattered back to
        // its DOF.
        for (Eigen::Index i = 0; i < m; ++i) u_member[list[static_cast<std::size_t>(i)].dof] = b(i, 0);
    } else {
        logging::warn(kResultsLogTarget, "Semi-rigid recovery: (K_rr + diag(k)) is singular. Falling back to r = 0.");
    }
    return k * u_member - f_eq;
}

Vector14 recover_semi_rigid_end_forces(const Matrix14& k, const Vector14& u, const Vector14& f_eq,
                                       const MemberEndReleases& releases, bool include_member_loads,
                                       const ReleaseFrames& frames, const Mat3& rotation) {
    const auto solve = [&](const Matrix14& kk, const Vector14& uu, const Vector14& ff) {
        return recover_semi_rigid_rotations(kk, uu, ff, triple(releases.start, 0), triple(releases.start, 3),
                                            triple(releases.end, 0), triple(releases.end, 3), releases.start_warping,
                                            releases.end_warping, include_member_loads);
    };
    const std::optional<Matrix14> q = release_axes_transform(frames, rotation);
    if (!q) return solve(k, u, f_eq);
    const Matrix14 qt = q->transpose();
    // Stiffness, displacements and loads must all be turned together, because the core pairs each
    // spring with the matching diagonal entry.
    const Matrix14 turned = qt * k * *q;
    return *q * solve(turned, qt * u, qt * f_eq);
}

}  // namespace zelk::elements
