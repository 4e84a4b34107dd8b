#include "preparation/member_refinement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <Eigen/Cholesky>

#include "core/parallel.hpp"
#include "elements/corotational.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_frame.hpp"
#include "elements/member_mass.hpp"
#include "elements/member_stiffness.hpp"

namespace zelk::preparation {

namespace {

// Where a corotational state keeps the member's elongation.
constexpr int kElongation = 7;
// k L of a member at its own buckling load between fixed ends.
constexpr double kOwnBucklingWave = 2.0 * std::numbers::pi;

// k L for the axial force `force`: of bending, or of twist where the section
// warps and that is the larger (`twist` then set).
double axial_wave(const BendingProperties& member, double force, bool* twist = nullptr) {
    const double n = std::fabs(force);
    double k = std::sqrt(n / member.ei);
    if (twist != nullptr) *twist = false;
    // Twist: E I_w phi'''' - (G J - N r0^2) phi'' = 0 in compression.
    if (member.ei_w > 0.0 && force < 0.0) {
        const double excess = n * member.polar_radius2 - member.gj;
        if (excess > 0.0 && std::sqrt(excess / member.ei_w) > k) {
            k = std::sqrt(excess / member.ei_w);
            if (twist != nullptr) *twist = true;
        }
    }
    return k * member.length;
}

// b L at the angular frequency `omega`; 0 without mass.
double frequency_wave(const BendingProperties& member, double omega) {
    if (!(member.mass > 0.0)) return 0.0;
    return std::sqrt(std::sqrt(omega * omega * member.mass / member.ei)) * member.length;
}

// k^2 of twist at the angular frequency `omega`: rho Ip w^2 = G J k^2 +
// E Iw k^4 (the root of the quadratic in k^2 written so that a small E Iw
// loses nothing); 0 without torsional mass or stiffness.
double twist_wave_number2(double gj, double ei_w, double torsional_mass, double omega) {
    const double inertia = torsional_mass * omega * omega;
    if (!(inertia > 0.0)) return 0.0;
    if (ei_w > 0.0) return 2.0 * inertia / (gj + std::sqrt(gj * gj + 4.0 * ei_w * inertia));
    return gj > 0.0 ? inertia / gj : 0.0;
}

// k L of twist and of stretch at `omega`.
double twist_wave(const BendingProperties& member, double omega) {
    return std::sqrt(twist_wave_number2(member.gj, member.ei_w, member.torsional_mass, omega)) * member.length;
}

double stretch_wave(const BendingProperties& member, double omega) {
    if (!(member.mass > 0.0) || !(member.ea > 0.0)) return 0.0;
    return omega * std::sqrt(member.mass / member.ea) * member.length;
}

double bending_vibration_limit(document::MassFormulation mass) {
    return mass == document::MassFormulation::Lumped ? kLumpedVibrationWaveLimit : kVibrationWaveLimit;
}

// The pieces the member's waves at `omega` ask for, neither rounded nor
// bounded.
double pieces_needed(const BendingProperties& member, double omega, document::MassFormulation mass) {
    return std::max({frequency_wave(member, omega) / bending_vibration_limit(mass),
                     twist_wave(member, omega) / kLinearShapeWaveLimit,
                     stretch_wave(member, omega) / kLinearShapeWaveLimit});
}

std::uint32_t pieces_for_need(double need) {
    const double pieces = std::ceil(need);
    // A NaN divides nothing: the solve says what went wrong.
    if (!(pieces > 1.0)) return 1;
    return pieces >= kMostPieces ? kMostPieces : static_cast<std::uint32_t>(pieces);
}

std::uint32_t pieces_for_wave_number(double wave_number_times_length, double limit) {
    return pieces_for_need(wave_number_times_length / limit);
}

// The most pieces a member is cut into for its vibration: none shorter
// than the radius of gyration of its section's weaker axis (sqrt(EI / EA)),
// the axis its bending waves are counted about. Beam theory tells a member's
// bending only over lengths its section is small against, and far shorter
// pieces make the stiffness ill-conditioned (a 30 m cantilever of 1 m
// members in 32 pieces each: its first eigenvalue, 0.01, lay within the
// round-off of a mechanism's, and it was reported as one). The polar radius
// (of both axes) stopped a cantilever whose stronger axis is far stiffer at
// three pieces, where its weaker axis's third mode needs five.
std::uint32_t vibration_piece_cap(const BendingProperties& member) {
    const double radius = member.ea > 0.0 ? std::sqrt(member.ei / member.ea) : 0.0;
    if (!(radius > 0.0)) return kMostPieces;
    const double pieces = std::floor(member.length / radius);
    if (!(pieces > 1.0)) return 1;
    return pieces >= kMostPieces ? kMostPieces : static_cast<std::uint32_t>(pieces);
}

}  // namespace

std::optional<BendingProperties> bending_properties(const model::PreparedModel& prepared,
                                                    const document::Member& member) {
    if (!document::member_kind(member).beam_column) return std::nullopt;
    const elements::AssemblyContext& context = prepared.context();
    const elements::SectionAndMaterial found =
        elements::find_section_and_material(member, context.sections, context.materials);
    if (found.section == nullptr || found.material == nullptr) return std::nullopt;
    if (!context.nodes.contains(member.start_node_id) || !context.nodes.contains(member.end_node_id))
        return std::nullopt;
    const document::Section& section = *found.section;
    const document::Material& material = *found.material;
    BendingProperties p;
    p.length = (elements::member_end_position(member, context.nodes) -
                elements::member_start_position(member, context.nodes))
                   .norm();
    const elements::PrincipalAxes axes = elements::section_principal_axes(section);
    p.ei = material.e_mod * std::min(axes.i_1, axes.i_2);
    if (!(p.length > 0.0) || !(p.ei > 0.0)) return std::nullopt;
    p.ei_w = section.i_w ? material.e_mod * *section.i_w : 0.0;
    p.gj = material.g_mod * section.j;
    p.ea = material.e_mod * section.area;
    p.polar_radius2 = section.area > 0.0 ? (section.i_y + section.i_z) / section.area : 0.0;
    const elements::MemberMassDensity density = elements::member_mass_density(
        member, context.materials, context.sections, elements::gravity_acceleration(prepared.options()));
    p.mass = density.per_length;
    p.torsional_mass = density.torsional;
    return p;
}

std::uint32_t pieces_for_frequency(const BendingProperties& member, double omega,
                                   document::MassFormulation mass) {
    return std::min(pieces_for_need(pieces_needed(member, omega, mass)), vibration_piece_cap(member));
}

double resolved_frequency(const BendingProperties& member, document::MassFormulation mass, double pieces) {
    double omega = std::numeric_limits<double>::infinity();
    if (member.mass > 0.0) {
        // b = (w^2 mu / EI)^(1/4); the stretch k = w sqrt(mu / EA).
        const double b = pieces * bending_vibration_limit(mass) / member.length;
        omega = std::min(omega, b * b * std::sqrt(member.ei / member.mass));
        if (member.ea > 0.0)
            omega = std::min(omega, pieces * kLinearShapeWaveLimit / member.length * std::sqrt(member.ea / member.mass));
    }
    if (member.torsional_mass > 0.0 && (member.gj > 0.0 || member.ei_w > 0.0)) {
        const double k = pieces * kLinearShapeWaveLimit / member.length;
        omega = std::min(omega, std::sqrt((member.gj * k * k + member.ei_w * k * k * k * k) / member.torsional_mass));
    }
    return omega;
}

namespace {

// Each member's resolved frequency with the pieces its member as drawn has
// left, in model order (infinite for a member that does not bend).
std::vector<double> resolved_frequencies(const model::PreparedModel& prepared, document::MassFormulation mass) {
    const auto& drawn = prepared.drawn_members();
    std::unordered_map<std::uint32_t, std::uint32_t> pieces;
    for (const auto& [id, parent] : drawn) ++pieces[parent];
    const auto& members = prepared.model().members;
    std::vector<double> omega(members.size(), std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::optional<BendingProperties> p = bending_properties(prepared, members[i]);
        if (!p) continue;
        const auto parent = drawn.find(members[i].id);
        const double cut = parent == drawn.end() ? 1.0 : static_cast<double>(pieces[parent->second]);
        omega[i] = resolved_frequency(
            *p, mass, std::min(static_cast<double>(kMostPieces) / cut, static_cast<double>(vibration_piece_cap(*p))));
    }
    return omega;
}

}  // namespace

double resolved_frequency(const model::PreparedModel& prepared, document::MassFormulation mass) {
    const std::vector<double> omega = resolved_frequencies(prepared, mass);
    return omega.empty() ? std::numeric_limits<double>::infinity() : *std::min_element(omega.begin(), omega.end());
}

std::vector<std::uint32_t> members_unresolved_at(const model::PreparedModel& prepared, double omega,
                                                 document::MassFormulation mass) {
    const std::vector<double> resolved = resolved_frequencies(prepared, mass);
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < resolved.size(); ++i)
        if (resolved[i] < omega) ids.push_back(prepared.model().members[i].id);
    return ids;
}

std::vector<double> bending_axial_forces(const model::PreparedModel& prepared, std::span<const double> u,
                                         model::SetFormulation formulation, std::span<const double> changes) {
    const auto& members = prepared.model().members;
    const elements::AssemblyContext& context = prepared.context();
    std::vector<double> forces(members.size(), 0.0);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const document::Member& m = members[i];
        if (!document::member_kind(m).beam_column) continue;
        const elements::SectionAndMaterial found =
            elements::find_section_and_material(m, context.sections, context.materials);
        if (found.section == nullptr || found.material == nullptr) continue;
        if (!context.nodes.contains(m.start_node_id) || !context.nodes.contains(m.end_node_id)) continue;
        const elements::Vector14 u_e =
            elements::element_dof_gather(elements::member_end_dofs(prepared.dof_layout(), m), u);
        if (formulation == model::SetFormulation::Corotational) {
            const double elongation = elements::corotational_deformation(m, context.nodes, u_e)
                                          .deformational_displacements(kElongation);
            const double length = (elements::member_end_position(m, context.nodes) -
                                   elements::member_start_position(m, context.nodes))
                                      .norm();
            forces[i] = found.material->e_mod * found.section->area * elongation / length;
        } else {
            forces[i] =
                elements::member_axial_force(m, context.nodes, u_e, context.materials, context.sections, false);
        }
        if (i < changes.size()) {
            // The end where the force is the larger.
            const double start = forces[i] - 0.5 * changes[i], end = forces[i] + 0.5 * changes[i];
            forces[i] = std::fabs(start) > std::fabs(end) ? start : end;
        }
    }
    return forces;
}

MemberDivision division_for_axial_forces(const model::PreparedModel& prepared, std::span<const double> force,
                                         double factor, double limit, double most_compression_wave) {
    MemberDivision division;
    const auto& members = prepared.model().members;
    for (std::size_t i = 0; i < members.size() && i < force.size(); ++i) {
        if (!(std::fabs(force[i]) > 0.0)) continue;
        const std::optional<BendingProperties> p = bending_properties(prepared, members[i]);
        if (!p) continue;
        double wave = axial_wave(*p, factor * force[i]);
        if (force[i] * factor < 0.0) wave = std::min(wave, most_compression_wave);
        const std::uint32_t pieces = pieces_for_wave_number(wave, limit);
        if (pieces > 1) division[members[i].id] = pieces;
    }
    return division;
}

double amplified_wave_limit(double beta) {
    const double b = std::clamp(beta, 1.0 / kAmplifiedLoadShare, kAmplifiedResponse);
    const double limit = std::sqrt(std::sqrt(kAmplifiedTolerance * (b - 1.0) / (kPieceCriticalError * b * b)));
    return std::min(limit, kSecondOrderWaveLimit);
}

double amplified_critical_factor(double wave) {
    if (!(wave > amplified_wave_limit(1.0))) return 1.0;
    // The smaller root of c wave^4 beta^2 = tolerance (beta - 1).
    const double a = kPieceCriticalError * wave * wave * wave * wave / kAmplifiedTolerance;
    if (!(4.0 * a < 1.0)) return kAmplifiedResponse;
    return std::min((1.0 - std::sqrt(1.0 - 4.0 * a)) / (2.0 * a), kAmplifiedResponse);
}

double largest_wave(const model::PreparedModel& prepared, std::span<const double> force) {
    const auto& members = prepared.model().members;
    double largest = 0.0;
    for (std::size_t i = 0; i < members.size() && i < force.size(); ++i) {
        if (!(std::fabs(force[i]) > 0.0)) continue;
        if (const std::optional<BendingProperties> p = bending_properties(prepared, members[i]))
            largest = std::max(largest, axial_wave(*p, force[i]));
    }
    return largest;
}

MemberDivision division_near_the_critical_load(const model::PreparedModel& prepared, std::span<const double> force,
                                               double beta, std::span<const double> mode, double metric) {
    const MemberDivision asked = division_for_axial_forces(prepared, force, 1.0, amplified_wave_limit(beta));
    if (asked.empty() || !(beta > 1.0)) return {};
    const EigenPairView pair{beta, mode, metric};
    // The response near beta: the change over beta - 1, at 0.9 at most.
    const double b = std::max(beta, 1.0 / kAmplifiedLoadShare);
    return division_the_modes_need(prepared, asked, {true, force}, std::span<const EigenPairView>(&pair, 1),
                                   kAmplifiedTolerance * (b - 1.0));
}

double own_buckling_share(const model::PreparedModel& prepared, std::span<const double> force) {
    const auto& members = prepared.model().members;
    double share = 1.0;
    for (std::size_t i = 0; i < members.size() && i < force.size(); ++i) {
        if (!(force[i] < 0.0)) continue;
        const std::optional<BendingProperties> p = bending_properties(prepared, members[i]);
        if (!p) continue;
        const double wave = axial_wave(*p, force[i]);
        // k L grows with the square root of the force (of bending; of twist
        // faster, which the share then overstates a little).
        if (wave > kOwnBucklingWave) share = std::min(share, (kOwnBucklingWave / wave) * (kOwnBucklingWave / wave));
    }
    return share;
}

namespace {

// Rotation DOFs of a member's 14: its start's and its end's.
constexpr int kStartTurn = 3;
constexpr int kEndTurn = 10;
constexpr int kEndTranslation = 7;
constexpr int kBendingAxes[] = {1, 2};  // about local y and local z

// Whether a member's ends cannot turn a piece past `limit`: its nodes turn
// by at most t and its chord by at most (pi / 2) |u_end - u_start| / L, so
// its ends turn against the chord by at most their sum, and a piece's by
// three times that. Offsets, which move the chord's ends with the turns,
// are left to the exact measure.
bool turns_within(const document::Member& member, const elements::Vector14& u_e, double length, double limit) {
    if (elements::member_has_offsets(member)) return false;
    const double turn = std::max(u_e.segment<3>(kStartTurn).norm(), u_e.segment<3>(kEndTurn).norm());
    const double chord = 0.5 * std::numbers::pi *
                         (u_e.segment<3>(kEndTranslation) - u_e.segment<3>(0)).norm() / length;
    return 3.0 * (turn + chord) <= limit;
}

}  // namespace

MemberDivision division_for_rotations(const model::PreparedModel& prepared, std::span<const double> u,
                                      double scale) {
    MemberDivision division;
    const elements::AssemblyContext& context = prepared.context();
    const double limit = kPieceTurnLimit / scale;
    for (const document::Member& m : prepared.model().members) {
        if (m.start_hinge || m.end_hinge) continue;
        const std::optional<BendingProperties> p = bending_properties(prepared, m);
        if (!p) continue;
        const elements::Vector14 u_e =
            elements::element_dof_gather(elements::member_end_dofs(prepared.dof_layout(), m), u);
        if (turns_within(m, u_e, p->length, limit)) continue;
        const elements::Vector14 d =
            elements::corotational_deformation(m, context.nodes, u_e).deformational_displacements;
        double turn = 0.0;
        for (const int k : kBendingAxes) {
            const double a = d(kStartTurn + k), b = d(kEndTurn + k);
            turn = std::max({turn, std::fabs(2.0 * a + b), std::fabs(a + 2.0 * b)});
        }
        if (const std::uint32_t pieces = pieces_for_need(turn / limit); pieces > 1) division[m.id] = pieces;
    }
    return division;
}

std::vector<ChordShortening> chord_shortenings(const model::PreparedModel& prepared, std::span<const double> u) {
    std::vector<ChordShortening> out;
    const elements::AssemblyContext& context = prepared.context();
    for (const document::Member& m : prepared.model().members) {
        if (m.start_hinge || m.end_hinge || elements::member_has_offsets(m)) continue;
        const std::optional<BendingProperties> p = bending_properties(prepared, m);
        if (!p || !(p->length > 0.0)) continue;
        const elements::Vector14 u_e =
            elements::element_dof_gather(elements::member_end_dofs(prepared.dof_layout(), m), u);
        const elements::CorotationalState state = elements::corotational_deformation(m, context.nodes, u_e);
        const elements::Vector14& d = state.deformational_displacements;
        double shortening = 0.0;
        for (const int k : kBendingAxes) {
            const double a = d(kStartTurn + k), b = d(kEndTurn + k);
            shortening += p->length * (2.0 * a * a - a * b + 2.0 * b * b) / 30.0;
        }
        // The current axis: the first row of the turned frame.
        const elements::Vec3 direction = state.corotated_frame.block<1, 3>(0, 0).transpose();
        out.push_back({m.id, shortening, direction, p->ea / p->length});
    }
    return out;
}

MemberDivision division_for_shortening(std::span<const ChordShortening> shortenings, double error) {
    MemberDivision division;
    if (!(error > kBowShare)) return division;
    const std::uint32_t pieces = pieces_for_need(std::sqrt(error / kBowShare));
    double largest = 0.0;
    for (const ChordShortening& c : shortenings) largest = std::max(largest, c.shortening * c.axial_stiffness);
    for (const ChordShortening& c : shortenings)
        if (pieces > 1 && c.shortening * c.axial_stiffness >= kBowFloor * largest && c.shortening > 0.0)
            division[c.member] = pieces;
    return division;
}

MemberDivision division_for_frequency(const model::PreparedModel& prepared, double omega,
                                      document::MassFormulation mass) {
    MemberDivision division;
    if (!(omega > 0.0)) return division;
    for (const document::Member& m : prepared.model().members) {
        const std::optional<BendingProperties> p = bending_properties(prepared, m);
        if (!p) continue;
        const std::uint32_t pieces = pieces_for_frequency(*p, omega, mass);
        if (pieces > 1) division[m.id] = pieces;
    }
    return division;
}

namespace {

using Matrix4 = Eigen::Matrix4d;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

// The first element DOF of each end's translation and turn.
constexpr int kUx0 = 0, kRx0 = 3, kUx1 = 7, kRx1 = 10;
// The change two pieces make is 15/16 of what a fine division makes where
// the error falls with h^4 (cubic bending with consistent mass), 3/4 where
// it falls with h^2 (bending with lumped mass, the linear shapes of twist
// and stretch).
constexpr double kFineDivisionScale = 16.0 / 15.0;
constexpr double kFineDivisionScaleH2 = 4.0 / 3.0;

// K + N G - lambda M (vibration) or K + lambda N G (buckling) of one
// bending plane of a cubic element of length h, on (w0, theta0, w1, theta1);
// N G at the mean force n of a force that changes by dn along the element
// (the element's own form: the change against the shapes' slopes).
Matrix4 plane_pencil(double ei, double mu, double h, const EigenPencil& pencil, bool lumped, double n, double dn,
                     double lambda) {
    Matrix4 k;
    k << 12.0, 6.0 * h, -12.0, 6.0 * h, 6.0 * h, 4.0 * h * h, -6.0 * h, 2.0 * h * h, -12.0, -6.0 * h, 12.0,
        -6.0 * h, 6.0 * h, 2.0 * h * h, -6.0 * h, 4.0 * h * h;
    k *= ei / (h * h * h);
    Matrix4 g;
    g << 36.0, 3.0 * h, -36.0, 3.0 * h, 3.0 * h, 4.0 * h * h, -3.0 * h, -h * h, -36.0, -3.0 * h, 36.0, -3.0 * h,
        3.0 * h, -h * h, -3.0 * h, 4.0 * h * h;
    g *= n / (30.0 * h);
    if (dn != 0.0) {
        Matrix4 change;
        change << 0.0, 1.0 / 20.0, 0.0, -1.0 / 20.0, 1.0 / 20.0, -h / 30.0, -1.0 / 20.0, 0.0, 0.0, -1.0 / 20.0, 0.0,
            1.0 / 20.0, -1.0 / 20.0, 0.0, 1.0 / 20.0, h / 30.0;
        g += dn * change;
    }
    if (pencil.buckling) return k + lambda * g;
    Matrix4 m = Matrix4::Zero();
    if (lumped) {
        m(0, 0) = m(2, 2) = mu * h / 2.0;
    } else {
        m << 156.0, 22.0 * h, 54.0, -13.0 * h, 22.0 * h, 4.0 * h * h, 13.0 * h, -3.0 * h * h, 54.0, 13.0 * h, 156.0,
            -22.0 * h, -13.0 * h, -3.0 * h * h, -22.0 * h, 4.0 * h * h;
        m *= mu * h / 420.0;
    }
    return k + g - lambda * m;
}

// The change of a plane's matrix were the member cut in two (the middle
// node condensed out); none where the middle node is past its own mode.
// The axial force: n at the middle, changing by dn from start to end; the
// mass lumped or consistent.
std::optional<Matrix4> halving_change(double ei, double mu, double length, const EigenPencil& pencil, bool lumped,
                                      double n, double dn, double lambda) {
    const Matrix4 whole = plane_pencil(ei, mu, length, pencil, lumped, n, dn, lambda);
    const Matrix4 start_half = plane_pencil(ei, mu, length / 2.0, pencil, lumped, n - 0.25 * dn, 0.5 * dn, lambda);
    const Matrix4 end_half = plane_pencil(ei, mu, length / 2.0, pencil, lumped, n + 0.25 * dn, 0.5 * dn, lambda);
    // On (w0, theta0, w1, theta1, w_mid, theta_mid).
    Matrix6 both = Matrix6::Zero();
    constexpr int first[4] = {0, 1, 4, 5}, second[4] = {4, 5, 2, 3};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            both(first[i], first[j]) += start_half(i, j);
            both(second[i], second[j]) += end_half(i, j);
        }
    const Eigen::Matrix2d middle = both.bottomRightCorner<2, 2>();
    const Eigen::LLT<Eigen::Matrix2d> factor(middle);
    if (factor.info() != Eigen::Success) return std::nullopt;
    const Matrix4 halved =
        both.topLeftCorner<4, 4>() - both.topRightCorner<4, 2>() * factor.solve(both.bottomLeftCorner<2, 4>());
    return halved - whole;
}

// The change of the energy v^T (K - lambda M) v of a linear-shape element
// (twist or stretch: stiffness s per length, mass m per length) with end
// values v0 and v1 were it cut in two (the middle DOF condensed out); none
// where the middle is past its own mode. Each matrix is [d o; o d].
std::optional<double> linear_halving_change(double s, double m, double length, bool lumped, double lambda,
                                            double v0, double v1) {
    const double share_d = lumped ? 0.5 : 1.0 / 3.0, share_o = lumped ? 0.0 : 1.0 / 6.0;
    const auto diagonal = [&](double h) { return s / h - lambda * m * h * share_d; };
    const auto off = [&](double h) { return -s / h - lambda * m * h * share_o; };
    const double half = length / 2.0;
    // On (x0, x1, x_mid): the halves join x0 and x_mid, x_mid and x1.
    const double middle = 2.0 * diagonal(half);
    if (!(middle > 0.0)) return std::nullopt;
    const double coupled = off(half) * off(half) / middle;
    const double d = diagonal(half) - coupled - diagonal(length);
    const double o = -coupled - off(length);
    return d * (v0 * v0 + v1 * v1) + 2.0 * o * v0 * v1;
}

// What the estimate reads of one member.
struct EstimatedMember {
    std::optional<elements::ElementDofMap> dofs;
    elements::Mat3 to_principal;      // global axes to principal member axes (bending)
    elements::Vec3 axis;              // the member's axis (twist and stretch)
    double ei_y = 0.0, ei_z = 0.0, mass = 0.0, length = 0.0, axial = 0.0, axial_change = 0.0;
    double ea = 0.0, gj = 0.0, ei_w = 0.0, torsional_mass = 0.0;
    bool bending = true, linear = false;  // which parts the estimate reads
    std::size_t plane_pair = 0;  // its bending planes' values among those the members share
};

// The values a member's bending planes are read with (EI about principal y
// and z, mass per length, length, axial force and its change along the
// member): members of one section, length and force share the change a
// halving makes of them.
using PlanePairKey = std::array<double, 6>;

}  // namespace

MemberDivision division_the_modes_need(const model::PreparedModel& prepared, const MemberDivision& division,
                                       const EigenPencil& pencil, std::span<const EigenPairView> pairs,
                                       double change_limit) {
    if (division.empty() || pairs.empty()) return division;
    double highest = 0.0;
    for (const EigenPairView& pair : pairs) highest = std::max(highest, pair.eigenvalue);
    if (!(highest > 0.0)) return division;
    const elements::AssemblyContext& context = prepared.context();
    const auto& members = prepared.model().members;

    const bool lumped = !pencil.buckling && pencil.mass == document::MassFormulation::Lumped;
    MemberDivision needed;
    std::vector<EstimatedMember> estimated;
    estimated.reserve(members.size());
    std::map<PlanePairKey, std::size_t> plane_pair_index;
    std::vector<PlanePairKey> plane_pairs;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const document::Member& m = members[i];
        const std::optional<BendingProperties> p = bending_properties(prepared, m);
        if (!p) continue;
        const double axial = i < pencil.axial_forces.size() ? pencil.axial_forces[i] : 0.0;
        const double axial_change = i < pencil.axial_force_changes.size() ? pencil.axial_force_changes[i] : 0.0;
        // The compression at the end where it is the larger, and the force
        // of either sign there.
        const double compression = std::min(axial - 0.5 * std::fabs(axial_change), 0.0);
        const double largest = axial + (axial < 0.0 ? -0.5 : 0.5) * std::fabs(axial_change);
        bool twist = false;
        // The member's waves at the highest eigenvalue: of bending (with the
        // compression of a preload), and of twist and stretch.
        const double bending_wave = pencil.buckling ? axial_wave(*p, compression * highest, &twist)
                                                    : std::max(frequency_wave(*p, std::sqrt(highest)),
                                                               compression < 0.0 ? axial_wave(*p, compression, &twist)
                                                                                 : 0.0);
        const double linear_wave =
            pencil.buckling ? 0.0 : std::max(twist_wave(*p, std::sqrt(highest)), stretch_wave(*p, std::sqrt(highest)));
        const auto asked = division.find(m.id);
        const bool readable = !m.start_hinge && !m.end_hinge && !elements::member_has_offsets(m) && !twist;
        if (asked != division.end() && (!readable || std::max(bending_wave, linear_wave) >= kOwnModeWaveLimit))
            needed.insert(*asked);
        if (!readable) continue;
        // What of the member the estimate reads: its bending (up to the
        // floor of its bending wave, with lumped mass always) and its twist
        // and stretch (up to theirs).
        // A buckling mode bends a member in tension too, which one element
        // stiffens where taut past the floor.
        const double read_wave =
            pencil.taut ? std::max(bending_wave, axial_wave(*p, largest * highest)) : bending_wave;
        const bool bending = read_wave >= kEstimatedWaveFloor || lumped;
        const bool linear = linear_wave >= kEstimatedLinearWaveFloor;
        if (!bending && !linear) continue;
        EstimatedMember e;
        e.dofs = elements::member_end_dofs(prepared.dof_layout(), m);
        const elements::Vec3 start = elements::member_start_position(m, context.nodes);
        const elements::Vec3 end = elements::member_end_position(m, context.nodes);
        e.axis = (end - start) / (end - start).norm();
        if (bending) {
            const elements::SectionAndMaterial found =
                elements::find_section_and_material(m, context.sections, context.materials);
            const std::optional<elements::SectionRigidities> rigidities = elements::member_principal_section(
                m.mirror, *found.section, found.material->e_mod, found.material->g_mod);
            if (!rigidities) return division;
            e.to_principal = elements::rotation_block(elements::member_transformation(m.rotation_angle, start, end));
            if (const auto turn = elements::section_principal_rotation(m.mirror, *found.section))
                e.to_principal = (elements::rotation_block(*turn) * e.to_principal).eval();
            e.ei_y = rigidities->bending_rigidity_y;
            e.ei_z = rigidities->bending_rigidity_z;
        }
        e.mass = p->mass;
        e.length = p->length;
        e.axial = axial;
        e.axial_change = axial_change;
        e.ea = p->ea;
        e.gj = p->gj;
        e.ei_w = p->ei_w;
        e.torsional_mass = p->torsional_mass;
        e.bending = bending;
        e.linear = linear;
        if (bending) {
            const PlanePairKey key{e.ei_y, e.ei_z, e.mass, e.length, e.axial, e.axial_change};
            const auto [at, fresh] = plane_pair_index.try_emplace(key, plane_pairs.size());
            if (fresh) plane_pairs.push_back(key);
            e.plane_pair = at->second;
        }
        estimated.push_back(e);
    }
    if (needed.size() == division.size()) return division;

    const double bending_scale = lumped ? kFineDivisionScaleH2 : kFineDivisionScale;
    // The estimated relative change of each eigenvalue (none where the
    // estimate cannot read it): the pairs in parallel, each summed in member
    // order.
    const std::vector<std::optional<double>> changes =
        parallel::parallel_map(pairs.size(), [&](std::size_t k) -> std::optional<double> {
            const EigenPairView& pair = pairs[k];
            if (!(pair.metric > 0.0) || !(pair.eigenvalue > 0.0)) return std::nullopt;
            const double omega = std::sqrt(pair.eigenvalue);
            // The change of each pair of bending planes the members share:
            // about principal z (the x-y plane), about principal y.
            std::vector<std::pair<Matrix4, Matrix4>> plane_changes;
            plane_changes.reserve(plane_pairs.size());
            for (const auto& [ei_y, ei_z, mass, length, axial, change] : plane_pairs) {
                const std::optional<Matrix4> dz =
                    halving_change(ei_z, mass, length, pencil, lumped, axial, change, pair.eigenvalue);
                const std::optional<Matrix4> dy =
                    halving_change(ei_y, mass, length, pencil, lumped, axial, change, pair.eigenvalue);
                if (!dz || !dy) return std::nullopt;
                plane_changes.emplace_back(*dz, *dy);
            }
            double change = 0.0;
            for (const EstimatedMember& e : estimated) {
                const elements::Vector14 global = elements::element_dof_gather(*e.dofs, pair.vector);
                if (e.bending) {
                    // Bending about principal z in the x-y plane, about
                    // principal y in the x-z plane (a positive ry turns the
                    // axis towards -z).
                    const auto turned = [&](int first) -> elements::Vec3 {
                        return e.to_principal * global.segment<3>(first);
                    };
                    const elements::Vec3 u0 = turned(kUx0), r0 = turned(kRx0), u1 = turned(kUx1), r1 = turned(kRx1);
                    const Eigen::Vector4d in_xy(u0.y(), r0.z(), u1.y(), r1.z());
                    const Eigen::Vector4d in_xz(u0.z(), -r0.y(), u1.z(), -r1.y());
                    const auto& [dz, dy] = plane_changes[e.plane_pair];
                    change += bending_scale * (in_xy.dot(dz * in_xy) + in_xz.dot(dy * in_xz));
                }
                if (!e.linear) continue;
                // Twist (its stiffness at the wave number of the eigenvalue,
                // the warping's share included) and stretch.
                const double twist_stiffness =
                    e.gj + e.ei_w * twist_wave_number2(e.gj, e.ei_w, e.torsional_mass, omega);
                const auto along = [&](int first) { return e.axis.dot(global.segment<3>(first)); };
                const std::optional<double> dt = linear_halving_change(
                    twist_stiffness, e.torsional_mass, e.length, lumped, pair.eigenvalue, along(kRx0), along(kRx1));
                const std::optional<double> da =
                    linear_halving_change(e.ea, e.mass, e.length, lumped, pair.eigenvalue, along(kUx0), along(kUx1));
                if (!dt || !da) return std::nullopt;
                change += kFineDivisionScaleH2 * (*dt + *da);
            }
            return change / (pair.eigenvalue * pair.metric);
        });
    for (const std::optional<double>& change : changes)
        if (!change || !(std::fabs(*change) <= change_limit)) return division;
    return needed;
}

MemberDivision halved_members(const model::PreparedModel& prepared,
                              const std::function<bool(std::size_t, const BendingProperties&)>& carries) {
    constexpr std::uint32_t kHalves = 2;
    MemberDivision division;
    const auto& members = prepared.model().members;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (const std::optional<BendingProperties> p = bending_properties(prepared, members[i]); p && carries(i, *p))
            division[members[i].id] = kHalves;
    return division;
}

void merge_division(MemberDivision& division, const MemberDivision& more) {
    for (const auto& [id, pieces] : more) {
        std::uint32_t& kept = division[id];
        kept = std::max(kept, pieces);
    }
}

}  // namespace zelk::preparation
