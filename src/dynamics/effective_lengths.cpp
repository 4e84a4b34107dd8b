/*
 * Turns the modes of a buckling run into effective lengths of compressed members, one about each
 * bending axis. One pass over the contributions sets the compression cut-off, a second sums each
 * mode's geometric energy, and the member loop then searches the modes in order for the first that
 * passes the share, energy and bending-plane tests. That mode's load factor and the member's axial
 * force give the length. The contributions, the member energies and the model's members share one
 * index, and kept and modes share another, so their orders have to match.
 */
#include "dynamics/effective_lengths.hpp"

#include <array>
#include <cmath>
#include <optional>

#include "elements/corotational.hpp"
#include "elements/element_dofs.hpp"
#include "elements/geometric_stiffness.hpp"

namespace zelk::dynamics {

namespace {

using elements::Matrix14;
using elements::Vector14;

constexpr double kPi = 3.141592653589793;
constexpr double kCompressionShare = 1e-4;  // of the largest compression: the cut-off
constexpr double kOwnEnergyShare = 1e-6;    // of the mode's geometric energy
// Element DOFs of bending about local z (uy, rz) and about local y (uz, ry).
constexpr std::array<int, 4> kBendingAboutZ{1, 5, 8, 12};
constexpr std::array<int, 4> kBendingAboutY{2, 4, 9, 11};

// Keeps the 4 x 4 entries of one bending plane at their places in the full 14 x 14 matrix, because
// the rotation and the releases that follow work on all element DOFs.
Matrix14 bending_plane_block(const Matrix14& m, const std::array<int, 4>& dofs) {
    Matrix14 out = Matrix14::Zero();
    for (const int r : dofs)
        for (const int c : dofs) out(r, c) = m(r, c);
    return out;
}

// Forms S^T m S; without a rotation the matrix passes through unchanged.
Matrix14 principal_axes_congruence(const std::optional<Matrix14>& rotation, const Matrix14& m) {
    return rotation ? Matrix14(rotation->transpose() * m * *rotation) : m;
}

// The bending parts of a Normal member's geometric stiffness at N, with its
// releases, in global element axes.
struct BendingMatrices {
    Matrix14 about_z;
    Matrix14 about_y;
};

// Each plane is cut out before the turn from principal to element axes: after it, a rotated
// section would have both planes mixed in the same entries. The releases come last, on each plane
// by itself, so that u^T K u gives the energy of one plane.
BendingMatrices bending_matrices(const document::Member& member, const document::Section& section,
                                 const elements::AssemblyContext& context, double n,
                                 const elements::MemberHingeEndForces* end_forces,
                                 const elements::HingeCurveState* curve_state) {
    const Matrix14 k_g =
        elements::member_geometric_stiffness(member, context.nodes, n, elements::member_twist(member, context));
    const std::optional<Matrix14> s = elements::section_principal_rotation(member.mirror, section);
    const auto released = [&](const std::array<int, 4>& dofs) {
        return elements::apply_member_releases_to_matrix(
            member, context, principal_axes_congruence(s, bending_plane_block(k_g, dofs)), end_forces, curve_state);
    };
    return {released(kBendingAboutZ), released(kBendingAboutY)};
}

}  // namespace

std::vector<document::MemberEffectiveLengths> buckling_effective_lengths(
    const model::PreparedModel& prepared, const assembly::MemberGeometricStiffnessList& contributions,
    std::span<const KeptMode> kept, std::span<const document::BucklingMode> modes, const MemberSetMap& member_sets,
    double participation_threshold, const model::SolveState& state) {
    const elements::AssemblyContext& context = prepared.context();
    // As the geometric stiffness of the run took them (none when empty).
    const elements::MemberHingeEndForces* end_forces =
        state.trial.hinge_end_forces.empty() ? nullptr : &state.trial.hinge_end_forces;
    const elements::HingeCurveState* curve_state = &state.trial.hinge_curve_states;
    const auto& members = prepared.model().members;
    double largest_compression = 0.0;
    // Compression is negative, so tension cannot raise a maximum that starts at 0.
    for (const auto& c : contributions)
        if (c && c->axial_force) largest_compression = std::max(largest_compression, -*c->axial_force);
    // A largest compression of 1000 gives a cut-off of 0.1, unless the axial force threshold of
    // the options is higher.
    const double cut_off =
        std::max(kCompressionShare * largest_compression, assembly::axial_force_threshold(prepared.options()));

    // Per mode: each member's geometric energy and their total.
    std::vector<std::vector<std::optional<double>>> member_energy;
    std::vector<double> mode_energy(kept.size(), 0.0);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // Absolute values are summed, so that energies of opposite sign do not cancel and make the
        // mode's total look small.
        member_energy.push_back(member_mode_energies(contributions, kept[k].vector));
        for (const std::optional<double>& e : member_energy.back())
            if (e) mode_energy[k] += std::fabs(*e);
    }

    std::vector<document::MemberEffectiveLengths> out;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const document::Member& member = members[i];
        if (!document::member_kind(member).effective_length) continue;
        // Made before the tests below, so a member in tension or without a fitting mode still has
        // its record, with no lengths in it.
        document::MemberEffectiveLengths& record = out.emplace_back();
        record.member_id = member.id;
        if (i >= contributions.size() || !contributions[i]) continue;
        const assembly::MemberGeometricStiffness& c = *contributions[i];
        // The negated comparison also skips a NaN force. What passes has N < 0, so the division by
        // |N| further down has a nonzero divisor.
        if (!c.axial_force || !(*c.axial_force < 0.0) || std::fabs(*c.axial_force) < cut_off) continue;
        const auto [section, material] =
            elements::find_section_and_material(member, context.sections, context.materials);
        if (material == nullptr) continue;
        // A lambda does not capture a structured binding under every compiler
        // the fuzzing build uses (clang before 16): the modulus is named apart.
        const double e_mod = material->e_mod;

        const double n = *c.axial_force;
        std::optional<BendingMatrices> bending;
        if (document::member_kind(member).beam_column)
            bending = bending_matrices(member, *section, context, n, end_forces, curve_state);
        const elements::PrincipalAxes axes = elements::checked_principal_axes(*section);
        const auto set = member_sets.find(member.id);

        // Whether mode k passes the participation and energy tests, and with
        // which bending energies about z and y.
        const auto energies_in = [&](std::size_t k) -> std::optional<std::pair<double, double>> {
            // A member in no set has no share.
            double share = 0.0;
            if (set != member_sets.end() && modes[k].participation_by_member_set)
                if (const auto it = modes[k].participation_by_member_set->find(set->second);
                    it != modes[k].participation_by_member_set->end())
                    share = it->second;
            // Written as a negation so that a NaN share fails the test.
            if (!(share >= participation_threshold)) return std::nullopt;
            if (std::fabs(*member_energy[k][i]) < kOwnEnergyShare * mode_energy[k]) return std::nullopt;
            // Without bending matrices the planes cannot be compared; the zero pair lets the mode
            // count for both axes.
            if (!bending) return std::pair{0.0, 0.0};
            const Vector14 u = elements::element_dof_gather(c.dofs, kept[k].vector);
            const double e_z = std::fabs(u.dot(bending->about_z * u));
            const double e_y = std::fabs(u.dot(bending->about_y * u));
            if (!(e_z + e_y > 0.0)) return std::nullopt;
            return std::pair{e_z, e_y};
        };
        const auto length_about = [&](bool about_z) -> std::optional<document::EffectiveLengthValue> {
            const double i_axis = about_z ? axes.i_2 : axes.i_1;
            // Each axis searches by itself, so the two lengths of a member can come from different
            // modes.
            for (std::size_t k = 0; k < kept.size() && k < modes.size(); ++k) {
                const auto e = energies_in(k);
                if (!e) continue;
                // With e_z = 3 and e_y = 1 the mode serves z, and the search for y goes on to the
                // next mode. Equal energies serve both axes.
                if (bending && (about_z ? e->first < e->second : e->second < e->first)) continue;
                const double alpha = kept[k].load_factor;
                const double length = kPi * std::sqrt(i_axis * e_mod / (std::fabs(n) * alpha));
                return document::EffectiveLengthValue{length, modes[k].mode, alpha, std::fabs(n)};
            }
            return std::nullopt;
        };
        record.about_y = length_about(false);
        record.about_z = length_about(true);
    }
    return out;
}

}  // namespace zelk::dynamics
