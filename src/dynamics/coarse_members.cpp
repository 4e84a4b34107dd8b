#include "dynamics/coarse_members.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "dynamics/buckling_classification.hpp"
#include "elements/member_mass.hpp"

namespace zelk::dynamics {

namespace {

constexpr double kCompressionShare = 1e-4;  // of the largest compression

constexpr const char* kBucklingUnrefined =
    "α_cr was computed with a single element spanning {} compressed member(s) ({}): one cubic element cannot take "
    "the shape of a buckling half-wave, so α_cr is overstated, which is unconservative: by 22 % for a member pinned "
    "at both ends, by 49 % for one fixed at one end and pinned at the other, and a member fixed at both ends has no "
    "buckling mode of its own at all (the next mode found can be three times its load); the torsional buckling of "
    "such a member is missed. Split those members into at least 4 elements (within 0.2 %; 2 elements are within "
    "3 %). Every other result here is mesh-independent for a straight member; this one is not.";
constexpr const char* kPreloadUnrefined =
    "The geometric stiffness of the preload spans {} compressed member(s) with a single element each ({}): their "
    "buckling load is overstated (by 22 % pinned at both ends, 49 % fixed and pinned, a fixed-fixed member has none "
    "of its own), so a preload beyond their true buckling load can still give positive eigenvalues and the softening "
    "it causes is understated. Split those members into at least 4 elements.";
constexpr const char* kModalUnrefined =
    "{} member(s) with mass are a single element each ({}): a mode needs at least as many elements as half-waves, "
    "so their own bending frequencies are overstated (with consistent mass by 11 % for a member pinned at both ends "
    "and 33 % for one fixed and pinned; a member fixed at both ends has no mode of its own), their modes with more "
    "half-waves and their torsional modes are missed, and with lumped mass a member held at both ends has no "
    "bending mode at all. Split those members into at least 4 elements where their own vibration matters; modes "
    "that move the frame's nodes as a whole are far less affected.";

std::vector<std::pair<std::uint32_t, std::uint32_t>> end_nodes(const document::Model& model) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    ends.reserve(model.members.size());
    for (const document::Member& m : model.members) ends.emplace_back(m.start_node_id, m.end_node_id);
    return ends;
}

NodePositions node_positions(const document::Model& model) {
    NodePositions positions;
    for (const document::Node& n : model.nodes) positions[n.id] = Vec3(n.X, n.Y, n.Z);
    return positions;
}

// The ids of the compressed members of `k_g` that are one element each.
std::vector<std::uint32_t> compressed_single_elements(const model::PreparedModel& prepared,
                                                      const assembly::MemberGeometricStiffnessList& k_g) {
    const auto& members = prepared.model().members;
    std::vector<std::optional<double>> forces;
    double largest = 0.0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        forces.push_back(i < k_g.size() && k_g[i] ? k_g[i]->axial_force : std::nullopt);
        if (forces.back()) largest = std::max(largest, -*forces.back());
    }
    const double threshold =
        std::max(kCompressionShare * largest, assembly::axial_force_threshold(prepared.options()));
    std::vector<std::uint32_t> ids;
    for (const std::size_t i : single_element_compressed_members(end_nodes(prepared.model()),
                                                                 node_positions(prepared.model()), forces, threshold))
        ids.push_back(members[i].id);
    return ids;
}

std::optional<document::SolverMessage> warning_naming(const char* code, const char* text,
                                                      const std::vector<std::uint32_t>& ids) {
    if (ids.empty()) return std::nullopt;
    return document::SolverMessage{code, logging::format(text, ids.size(), member_id_list(ids))};
}

}  // namespace

std::string member_id_list(std::span<const std::uint32_t> ids) {
    std::string text;
    const std::size_t listed = ids.size() > kListedMembers ? kListedMembers : ids.size();
    for (std::size_t i = 0; i < listed; ++i) {
        if (i > 0) text += (i + 1 == listed && listed == ids.size()) ? " and " : ", ";
        text += std::to_string(ids[i]);
    }
    if (listed < ids.size()) text += logging::format(" and {} more", ids.size() - listed);
    return text;
}

std::optional<document::SolverMessage> buckling_unrefined_mesh_warning(
    const model::PreparedModel& prepared, const assembly::MemberGeometricStiffnessList& k_g) {
    return warning_naming("buckling_unrefined_mesh", kBucklingUnrefined, compressed_single_elements(prepared, k_g));
}

std::optional<document::SolverMessage> preload_unrefined_mesh_warning(
    const model::PreparedModel& prepared, const assembly::MemberGeometricStiffnessList& k_g) {
    return warning_naming("preload_unrefined_mesh", kPreloadUnrefined, compressed_single_elements(prepared, k_g));
}

std::optional<document::SolverMessage> modal_unrefined_mesh_warning(const model::PreparedModel& prepared) {
    const document::Model& model = prepared.model();
    const std::vector<bool> single = single_element_members(end_nodes(model), node_positions(model));
    const elements::AssemblyContext& context = prepared.context();
    const double gravity = elements::gravity_acceleration(prepared.options());
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < model.members.size(); ++i) {
        const document::Member& m = model.members[i];
        if (!single[i] || m.member_type == document::MemberType::Rigid || m.member_type == document::MemberType::Cable)
            continue;
        if (elements::member_mass_density(m, context.materials, context.sections, gravity).per_length > 0.0)
            ids.push_back(m.id);
    }
    return warning_naming("modal_unrefined_mesh", kModalUnrefined, ids);
}

}  // namespace zelk::dynamics
