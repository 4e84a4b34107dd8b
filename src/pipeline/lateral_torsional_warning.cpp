#include "pipeline/lateral_torsional_warning.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include "checks/ec3_checks.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/coarse_members.hpp"
#include "elements/member_frame.hpp"

namespace zelk::pipeline {

std::vector<double> drawn_critical_moments(const model::PreparedModel& prepared) {
    const elements::AssemblyContext& context = prepared.context();
    const std::vector<document::Member>& members = prepared.model().members;
    // The length of each member as drawn: the sum of its pieces'.
    std::unordered_map<std::uint32_t, double> drawn_length;
    for (const document::Member& m : members)
        drawn_length[prepared.drawn_member(m.id)] +=
            (elements::member_end_position(m, context.nodes) - elements::member_start_position(m, context.nodes))
                .norm();
    std::vector<double> critical(members.size(), std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const document::Member& m = members[i];
        if (!document::member_kind(m).beam_column) continue;
        const elements::SectionAndMaterial found =
            elements::find_section_and_material(m, context.sections, context.materials);
        if (!found.complete()) continue;
        const elements::PrincipalAxes axes = elements::checked_principal_axes(*found.section);
        const checks::LateralTorsionalSection section{found.material->e_mod, found.material->g_mod,
                                                      std::min(axes.i_1, axes.i_2), found.section->i_w.value_or(0.0),
                                                      found.section->j};
        critical[i] = checks::elastic_critical_moment(section, drawn_length.at(prepared.drawn_member(m.id)), 1.0);
    }
    return critical;
}

void warn_of_moments_past_critical(std::span<const double> critical, recovery::SolvedSet& set,
                                   const model::PreparedModel& prepared) {
    const std::vector<double> moments = std::move(set.major_moments);
    set.major_moments = {};
    // A set without an equilibrium has no member forces to speak of.
    if (moments.empty() || !set.errors.empty() || set.beyond_limit_load) return;
    const std::vector<document::Member>& members = prepared.model().members;
    std::map<std::uint32_t, double> past;  // member as drawn -> largest M / Mcr
    for (std::size_t i = 0; i < members.size() && i < moments.size() && i < critical.size(); ++i) {
        if (!(moments[i] > critical[i])) continue;
        double& ratio = past[prepared.drawn_member(members[i].id)];
        ratio = std::max(ratio, moments[i] / critical[i]);
    }
    if (past.empty()) return;
    std::vector<std::uint32_t> ids;
    std::string ratios;
    for (const auto& [member, ratio] : past) {
        ids.push_back(member);
        if (ids.size() > dynamics::kListedMembers) continue;
        if (!ratios.empty()) ratios += ", ";
        ratios += logging::format("{} on member {}", fixed_f64_text(ratio, 2), member);
    }
    set.warnings.push_back(
        {document::codes::lateral_torsional_critical_moment_exceeded,
         logging::format("{} member(s) ({}) bend about their section's major axis past their elastic critical moment "
                         "of lateral-torsional buckling (M / Mcr = {}; Mcr between the member's ends as drawn, held "
                         "against twist and free to warp there, k = k_w = 1, under uniform moment, C1 = 1, with loads "
                         "at the shear centre and i_w as the section gives it, 0 where it gives none): the "
                         "second-order results do not include lateral-torsional buckling. Check those members for "
                         "it (the steel check with include_ltb), or hold them against it.",
                         ids.size(), dynamics::member_id_list(ids), ratios)});
}

}  // namespace zelk::pipeline
