#include "elements/member_stiffness.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error.hpp"
#include "elements/messages.hpp"
#include "elements/warping_torsion.hpp"

namespace zelk::elements {
namespace {

using document::MemberType;

[[noreturn]] void missing_section_id(const document::Member& member) {
    throw InternalError(messages::kMemberWithoutSectionId, document::drawn_member_id(member),
                        document::member_type_name(member.member_type));
}

// The section of a member and its material; none where either is missing
// from the maps (a member without a section id is a broken invariant).
struct SectionMaterial {
    const document::Section& section;
    const document::Material& material;
};

std::optional<SectionMaterial> section_material(const document::Member& member, const MaterialMap& materials,
                                                const SectionMap& sections) {
    if (!member.section) missing_section_id(member);
    const document::Section* section = find_record(sections, *member.section);
    if (section == nullptr) return std::nullopt;
    const document::Material* material = find_record(materials, section->material);
    if (material == nullptr) return std::nullopt;
    return SectionMaterial{*section, *material};
}

double member_length(const document::Member& member, const NodeMap& nodes) {
    return (member_end_position(member, nodes) - member_start_position(member, nodes)).norm();
}

// The 4x4 bending block of one plane: DOFs (v1, r1, v2, r2) with the signs of
// that plane (sign +1 for x-y, -1 for x-z).
void put_bending(Matrix14& k, int v1, int r1, int v2, int r2, double sign, double ei, double length, double phi) {
    const double l2 = length * length;
    const double l3 = l2 * length;
    const double a = 12.0 * ei / ((1.0 + phi) * l3);
    const double b = sign * 6.0 * ei / ((1.0 + phi) * l2);
    const double c = (4.0 + phi) * ei / ((1.0 + phi) * length);
    const double d = (2.0 - phi) * ei / ((1.0 + phi) * length);
    k(v1, v1) = k(v2, v2) = a;
    k(v1, v2) = k(v2, v1) = -a;
    k(v1, r1) = k(r1, v1) = k(v1, r2) = k(r2, v1) = b;
    k(r1, v2) = k(v2, r1) = k(v2, r2) = k(r2, v2) = -b;
    k(r1, r1) = k(r2, r2) = c;
    k(r1, r2) = k(r2, r1) = d;
}

}  // namespace

double axial_series_factor(double k, const ReleaseState& start, const ReleaseState& end) {
    if (!(k > 0.0) || !std::isfinite(k)) return 1.0;
    double c = 1.0 / k;
    for (const ReleaseState* s : {&start, &end}) {
        if (s->kind == ReleaseKind::Fixed) continue;
        if (s->kind == ReleaseKind::Spring && s->stiffness > 0.0) {
            c += 1.0 / s->stiffness;
            continue;
        }
        return 0.0;  // no axial force is carried
    }
    return (1.0 / c) / k;
}

std::optional<Matrix14> member_local_stiffness(const document::Member& member, const NodeMap& nodes,
                                               const MaterialMap& materials, const SectionMap& sections) {
    const std::optional<SectionMaterial> found = section_material(member, materials, sections);
    if (!found) return std::nullopt;
    const document::Section* section = &found->section;
    const document::Material* material = &found->material;

    const double e = material->e_mod;
    const double g = material->g_mod;
    const double area = section->area;
    const double j = section->j;
    const double iw = section->i_w.value_or(0.0);
    const double length = member_length(member, nodes);
    const PrincipalAxes axes = checked_principal_axes(*section);

    Matrix14 k = Matrix14::Zero();
    const double ea_l = e * area / length;
    k(0, 0) = k(7, 7) = ea_l;
    k(0, 7) = k(7, 0) = -ea_l;

    const double l2 = length * length;
    const double phi_z = section->a_sz ? 12.0 * e * axes.i_2 / (g * *section->a_sz * l2) : 0.0;
    const double phi_y = section->a_sy ? 12.0 * e * axes.i_1 / (g * *section->a_sy * l2) : 0.0;
    put_bending(k, 1, 5, 8, 12, 1.0, e * axes.i_2, length, phi_z);
    put_bending(k, 2, 4, 9, 11, -1.0, e * axes.i_1, length, phi_y);

    if (iw > kNoWarpingConstant) {
        // Non-uniform torsion: the exact element of the twist and its
        // warping (elements/warping_torsion.hpp).
        put_torsion_warping(k, g * j, e * iw, length);
    } else {
        // St Venant torsion alone (the warping terms are nothing beside G J
        // / L); the warping DOFs keep a tiny diagonal so that they stay
        // regular. A negative constant keeps these cubic terms as given.
        const double l3 = l2 * length;
        const double twist = g * j / length + 12.0 * e * iw / l3;
        k(3, 3) = k(10, 10) = twist;
        k(3, 10) = k(10, 3) = -twist;
        const double tw = 6.0 * e * iw / l2;
        k(3, 6) = k(6, 3) = k(3, 13) = k(13, 3) = tw;
        k(6, 10) = k(10, 6) = k(10, 13) = k(13, 10) = -tw;
        k(6, 6) = k(13, 13) = 4.0 * e * iw / length;
        k(6, 13) = k(13, 6) = 2.0 * e * iw / length;
        if (std::abs(iw) < kNoWarpingConstant) {
            k(6, 6) += 1e-10 * e * area / length;
            k(13, 13) += 1e-10 * e * area / length;
        }
    }

    // Shear-centre coupling: the twist moves the shear centre sideways.
    double y_s = section->y_s.value_or(0.0);
    double z_s = section->z_s.value_or(0.0);
    if (member.mirror) y_s = -y_s;
    if (axes.angle_deg != 0.0) std::tie(y_s, z_s) = Roll(principal_angle(member.mirror, axes))(y_s, z_s);
    if (std::abs(y_s) > 1e-12 || std::abs(z_s) > 1e-12) {
        Matrix14 t = Matrix14::Identity();
        t(1, 3) = -z_s;
        t(2, 3) = y_s;
        t(8, 10) = -z_s;
        t(9, 10) = y_s;
        k = (t.transpose() * k * t).eval();
    }

    if (const auto rp = section_principal_rotation(member.mirror, *section)) k = (rp->transpose() * k * *rp).eval();
    return k;
}

std::optional<Matrix14> truss_local_stiffness(const document::Member& member, const NodeMap& nodes,
                                              const MaterialMap& materials, const SectionMap& sections) {
    const std::optional<SectionMaterial> found = section_material(member, materials, sections);
    if (!found) return std::nullopt;
    const Vec3 d = member_end_position(member, nodes) - member_start_position(member, nodes);
    const double l2 = d.squaredNorm();
    if (l2 == 0.0) return std::nullopt;
    const double ea_l = found->material.e_mod * found->section.area / std::sqrt(l2);
    Matrix14 k = Matrix14::Zero();
    // The trace that keeps a bar's nodes regular is that of the bar as
    // drawn: a piece of a cut bar keeps it by its share of the length, so
    // a short piece adds no spring the bar does not have (a piece a
    // millionth of the bar long would otherwise hold its end node's
    // rotation with a millionth of the bar's EA / L).
    for (int i = 0; i < 14; ++i) k(i, i) = kBarTraceFactor * member.drawn_share * ea_l;
    k(0, 0) = k(7, 7) = ea_l;
    k(0, 7) = k(7, 0) = -ea_l;
    return k;
}

std::optional<Matrix14> truss_element_stiffness(const document::Member& member, const NodeMap& nodes,
                                                const MaterialMap& materials, const SectionMap& sections) {
    const auto k = truss_local_stiffness(member, nodes, materials, sections);
    if (!k) return std::nullopt;
    const Matrix14 t = member_transformation(member.rotation_angle, member_start_position(member, nodes),
                                             member_end_position(member, nodes));
    Matrix14 out = t.transpose() * *k * t;
    return out;
}

namespace {

// What the axial force of a member at rest reads of the model: its EA / L
// and pretension, and the map of end displacements to its end points.
struct AxialForceTerms {
    double k = 0.0;  // EA / L
    double pretension = 0.0;
    std::optional<Matrix14> offsets;

    AxialForceTerms(const document::Member& member, const NodeMap& nodes, const MaterialMap& materials,
                    const SectionMap& sections) {
        if (!member.section) missing_section_id(member);
        const document::Section* section = find_record(sections, *member.section);
        if (section == nullptr)
            throw InternalError(messages::kMemberSectionMissing, document::drawn_member_id(member), *member.section);
        const document::Material* material = find_record(materials, section->material);
        if (material == nullptr)
            throw InternalError(messages::kMemberMaterialMissing, document::drawn_member_id(member), *member.section,
                                section->material);
        k = material->e_mod * section->area / member_length(member, nodes);
        pretension = document::member_kind(member).one_way && member.pretension ? *member.pretension : 0.0;
        if (member_has_offsets(member)) offsets = member_offset_transform(member);
    }

    // The force at u with the member's axis turned by t and the axial
    // series factor s.
    double at(const Matrix14& t, const Vector14& u, double s) const {
        Vector14 u_end = u;
        if (offsets) u_end = *offsets * u;
        const Vector14 u_local = t * u_end;
        return (u_local[7] - u_local[0]) * k * s + pretension;
    }
};

}  // namespace

double member_axial_force(const document::Member& member, const NodeMap& nodes, const Vector14& u,
                          const MaterialMap& materials, const SectionMap& sections, bool deformed,
                          const ReleaseState& start_axial, const ReleaseState& end_axial) {
    const AxialForceTerms terms(member, nodes, materials, sections);
    const Vec3 start = member_start_position(member, nodes);
    const Vec3 end = member_end_position(member, nodes);
    Matrix14 t;
    if (deformed) {
        const auto [ds, de] = member_deformed_end_positions(member, nodes, u);
        t = member_transformation(member.rotation_angle, ds, de);
    } else {
        t = member_transformation(member.rotation_angle, start, end);
    }
    return terms.at(t, u, axial_series_factor(terms.k, start_axial, end_axial));
}

Vector14 member_axial_force_row(const document::Member& member, const NodeMap& nodes, const MaterialMap& materials,
                                const SectionMap& sections) {
    const AxialForceTerms terms(member, nodes, materials, sections);
    const Matrix14 t = member_transformation(member.rotation_angle, member_start_position(member, nodes),
                                             member_end_position(member, nodes));
    const double s = axial_series_factor(terms.k, ReleaseState::fixed(), ReleaseState::fixed());
    const double at_rest = terms.at(t, Vector14::Zero(), s);
    Vector14 row;
    for (int j = 0; j < 14; ++j) row(j) = terms.at(t, Vector14::Unit(j), s) - at_rest;
    return row;
}

double effective_axial_stiffness(const document::Member& member, const AssemblyContext& context, double x,
                                 const MemberEndReleases& releases) {
    if (!member.section) return 0.0;
    const document::Section* section = find_record(context.sections, *member.section);
    if (section == nullptr) return 0.0;
    const document::Material* material = find_record(context.materials, section->material);
    if (material == nullptr) return 0.0;
    const double length = member_length(member, context.nodes);
    const double k = material->e_mod * section->area / length;
    // Only a beam-column carries axial end springs in series.
    const bool springs = document::member_kind(member).beam_column;
    const double s = springs ? axial_series_factor(k, releases.start[0], releases.end[0])
                             : axial_series_factor(k, ReleaseState::fixed(), ReleaseState::fixed());
    return x * k * s;
}

std::optional<MemberEndStiffness> member_end_stiffness(const AssemblyContext& context, const document::Member& member) {
    const document::Node* a = find_record(context.nodes, member.start_node_id);
    const document::Node* b = find_record(context.nodes, member.end_node_id);
    if (a == nullptr || b == nullptr || !member.section) return std::nullopt;
    const document::Section* section = find_record(context.sections, *member.section);
    if (section == nullptr) return std::nullopt;
    const document::Material* material = find_record(context.materials, section->material);
    if (material == nullptr) return std::nullopt;
    const double l2 = Vec3(b->X - a->X, b->Y - a->Y, b->Z - a->Z).squaredNorm();
    if (!(l2 > 0.0)) return std::nullopt;
    const double l = std::sqrt(l2);
    const double ei = material->e_mod * std::max(section->i_y, section->i_z);
    return MemberEndStiffness{std::max(material->e_mod * section->area / l, 12.0 * ei / (l2 * l)), 4.0 * ei / l};
}

double rigid_scale_target() {
    const char* text = std::getenv(kRigidScaleTargetVariable);
    if (text == nullptr) return kDefaultRigidScaleTarget;
    const std::string_view s(text);
    double value = 0.0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return kDefaultRigidScaleTarget;
    if (!(value > 0.0) || !std::isfinite(value)) return kDefaultRigidScaleTarget;
    return value;
}

RigidStiffElement rigid_member_stiff_element(const document::Model& model, const document::Member& member,
                                             const AssemblyContext& context) {
    // The beam it stands in as: its own section, else that of the member it
    // is measured against, else the model's section of the smallest id.
    const RigidReference reference = rigid_reference(model, member, context);
    std::optional<std::uint32_t> chosen = member.section;
    if (!chosen && reference.stiffest != nullptr) chosen = reference.stiffest->section;
    if (!chosen && !model.sections.empty())
        chosen = std::min_element(model.sections.begin(), model.sections.end(),
                                  [](const document::Section& a, const document::Section& b) { return a.id < b.id; })
                     ->id;
    if (!chosen) throw Error(messages::kRigidMemberWithoutSection, document::drawn_member_id(member));

    document::Member copy = member;
    copy.section = chosen;
    // The beam is made the same in every direction: both second moments the
    // larger of the section's and the torsion constant their sum, no shear
    // deformation, warping or shear-centre offset. A borrowed open section
    // would otherwise stand in soft in torsion (an H section's J is a
    // hundredth of its I), and a rigid body turned about the member's axis
    // would not be rigid.
    const document::Section* section = find_record(context.sections, *chosen);
    const document::Material* material = section != nullptr ? find_record(context.materials, section->material)
                                                            : nullptr;
    std::optional<Matrix14> k_r;
    document::Section uniform;
    if (section != nullptr) {
        uniform.id = section->id;
        uniform.material = section->material;
        uniform.area = section->area;
        uniform.i_y = uniform.i_z = std::max(section->i_y, section->i_z);
        uniform.j = uniform.i_y + uniform.i_z;
        const SectionMap only{{uniform.id, &uniform}};
        k_r = member_local_stiffness(copy, context.nodes, context.materials, only);
    }
    if (!k_r || material == nullptr) throw Error(messages::kRigidMemberStiffness, document::drawn_member_id(member));

    // At least `target` times as stiff as the members it is measured against,
    // against a translation and against a turn of either end; no stiffer, so
    // that the factorisation keeps its digits.
    double scale = 0.0;
    const double length = (member_end_position(copy, context.nodes) - member_start_position(copy, context.nodes)).norm();
    if (reference.stiffest != nullptr && length > 0.0) {
        const double e = material->e_mod;
        const double own_translation =
            std::min(e * uniform.area / length, 12.0 * e * uniform.i_y / (length * length * length));
        const double own_rotation = std::min(4.0 * e * uniform.i_y / length, material->g_mod * uniform.j / length);
        scale = rigid_scale_target() *
                std::max(reference.translation / own_translation, reference.rotation / own_rotation);
        if (!std::isfinite(scale)) scale = kRigidLargestScale;
    } else {
        // Nothing to measure against: the stiffest material of the model,
        // 1e4 times over.
        const double e_r = std::fmax(material->e_mod, 1.0);
        double e_max = 0.0;
        for (const auto& m : model.materials)
            if (std::isfinite(m.e_mod) && m.e_mod > e_max) e_max = m.e_mod;
        scale = (e_max > 0.0 ? kRigidMaterialScale * e_max : kRigidFallbackModulus) / e_r;
    }
    scale = std::clamp(scale, 1.0, kRigidLargestScale);
    return {copy, scale * *k_r};
}

Matrix14 rigid_member_local_stiffness(const document::Model& model, const document::Member& member,
                                      const AssemblyContext& context) {
    const RigidStiffElement stiff = rigid_member_stiff_element(model, member, context);
    return member_stiffness_elastic_releases(stiff.stiff_member, context.nodes, stiff.stiff_local,
                                             context.member_hinges, nullptr);
}

Vector14 rigid_stand_in_axial_row(const document::Member& member, const NodeMap& nodes, const Matrix14& k) {
    const Vec3 chord = member_end_position(member, nodes) - member_start_position(member, nodes);
    const double length = chord.norm();
    if (!(length > 0.0)) return Vector14::Zero();
    // The end's translation rows: what the node gives the end point, whatever
    // the offsets carry on to its rotations.
    return (chord / length).transpose() * k.middleRows<3>(7);
}

LocalStiffnessByKind member_local_stiffness_by_kind(const document::Model& model, const document::Member& member,
                                                    const AssemblyContext& context) {
    switch (member.member_type) {
        case MemberType::Rigid:
            return {rigid_member_stiff_element(model, member, context).stiff_local, true};
        case MemberType::Truss:
        case MemberType::Tension:
        case MemberType::Compression:
            return {truss_local_stiffness(member, context.nodes, context.materials, context.sections), false};
        case MemberType::Normal:
        case MemberType::Cable:
            break;
    }
    return {member_local_stiffness(member, context.nodes, context.materials, context.sections), true};
}

std::optional<Matrix14> truss_hinge_ground_springs(const document::Member& member, const AssemblyContext& context) {
    if (!document::member_kind(member).pinned_bar) return std::nullopt;
    const MemberEndReleases r =
        classify_release_dofs(member_start_hinge(member, context.member_hinges),
                              member_end_hinge(member, context.member_hinges), std::nullopt, std::nullopt, nullptr, 0);
    Matrix14 k = Matrix14::Zero();
    for (int d = 0; d < 3; ++d) {
        if (r.start[d].kind == ReleaseKind::Spring) k(d, d) = std::max(r.start[d].stiffness, 0.0);
        if (r.end[d].kind == ReleaseKind::Spring) k(d + 7, d + 7) = std::max(r.end[d].stiffness, 0.0);
    }
    if ((k.array() == 0.0).all()) return std::nullopt;
    const Matrix14 t = member_transformation(member.rotation_angle, member_start_position(member, context.nodes),
                                             member_end_position(member, context.nodes));
    Matrix14 out = t.transpose() * k * t;
    return out;
}

}  // namespace zelk::elements
