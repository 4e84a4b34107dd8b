// The validation frame and its first groups: document version, duplicate
// ids, node numbering, the self-weight load case, materials, sections and
// nodal supports. The other groups live in validate_*.cpp.
#include "preparation/validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "elements/member_frame.hpp"
#include "preparation/messages.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation {
namespace {

using detail::Context;
using detail::IdSet;
using detail::Real;

// The newest document layout this engine reads.
constexpr std::uint32_t kSupportedSchemaVersion = document::kSchemaVersion;

void check_schema_version(Context& ctx) {
    if (ctx.document.schema_version > kSupportedSchemaVersion)
        ctx.add("schema_version {} is newer than this solver supports ({}); solve it with a newer ZELK engine",
                ctx.document.schema_version, kSupportedSchemaVersion);
}

// Each duplicated id once, at its second occurrence, among the records that
// `counts` admits.
template <class Records, class Counts>
void check_duplicates(Context& ctx, std::string_view kind, const Records& records, Counts counts) {
    IdSet seen;
    IdSet reported;
    for (const auto& r : records) {
        if (!counts(r) || seen.insert(r.id).second) continue;
        if (reported.insert(r.id).second) ctx.add("duplicate {} id {}", kind, r.id);
    }
}

template <class Records>
void check_duplicates(Context& ctx, std::string_view kind, const Records& records) {
    check_duplicates(ctx, kind, records, [](const auto&) { return true; });
}

void check_duplicate_ids(Context& ctx) {
    const auto& m = ctx.model;
    const auto& a = ctx.analysis;
    check_duplicates(ctx, "node", m.nodes);
    check_duplicates(ctx, "member", m.members);
    check_duplicates(ctx, "section", m.sections);
    check_duplicates(ctx, "material", m.materials);
    check_duplicates(ctx, "member hinge", m.member_hinges);
    check_duplicates(ctx, "scissor hinge", m.scissor_hinges);
    check_duplicates(ctx, "nodal support", m.nodal_supports);
    check_duplicates(ctx, "member set", m.member_sets);
    check_duplicates(ctx, "plate surface", m.plate_surfaces);
    // Elements meshed from a surface by an earlier run are meshed again.
    check_duplicates(ctx, "plate element", m.plate_elements, detail::given_plate_element);
    check_duplicates(ctx, "load case", a.load_cases);
    check_duplicates(ctx, "load combination", a.load_combinations);
}

void check_self_weight_case(Context& ctx) {
    const auto& options = ctx.analysis.options;
    if (!options.enable_self_weight) return;
    if (options.self_weight_load_case_id) {
        if (!ctx.load_cases.contains(*options.self_weight_load_case_id))
            ctx.add("analysis options reference missing self-weight load case {}", *options.self_weight_load_case_id);
        return;
    }
    // The analysis driver adds a "Self-weight" case with the next free id;
    // combinations may name it already.
    std::uint32_t largest = 0;
    for (const auto& lc : ctx.analysis.load_cases) largest = std::max(largest, lc.id);
    if (largest == std::numeric_limits<std::uint32_t>::max()) {
        ctx.add("analysis options enable self-weight without self_weight_load_case_id, but load case {} leaves no "
                "id for the self-weight load case that would be added; set self_weight_load_case_id",
                largest);
        return;
    }
    ctx.load_cases.insert(largest + 1);
}

void check_section_materials(Context& ctx) {
    for (const auto& s : ctx.model.sections)
        if (!ctx.materials.contains(s.material))
            ctx.add("section {} references missing material {}", s.id, s.material);
}

using detail::require_positive;

void require_positive(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key,
                      const std::optional<double>& value) {
    if (value) require_positive(ctx, kind, id, key, *value);
}

// A value that may be zero: a density, a warping constant.
void require_not_negative(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key,
                          double value) {
    if (!(std::isfinite(value) && value >= 0.0))
        ctx.add("{} {} has {} = {}: must be a finite value of zero or more", kind, id, key, Real{value});
}

// A value that must be above zero, within the range a stiffness is formed in.
void require_stiffness(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key,
                       const std::optional<double>& value, double to_si) {
    require_positive(ctx, kind, id, key, value);
    detail::require_computable(ctx.errors, kind, id, key, value, to_si);
}

void check_materials(Context& ctx) {
    const document::UnitFactors units = document::unit_factors_from_settings(ctx.document.settings.unit_settings);
    const double pa = units.pressure_factor;
    for (const auto& m : ctx.model.materials) {
        require_stiffness(ctx, "material", m.id, "e_mod", m.e_mod, pa);
        require_stiffness(ctx, "material", m.id, "g_mod", m.g_mod, pa);
        require_not_negative(ctx, "material", m.id, "density", m.density);
        detail::require_computable(ctx.errors, "material", m.id, "density", m.density, units.density_factor);
        if (const auto& p = m.orthotropic_plate) {
            require_stiffness(ctx, "material", m.id, "orthotropic_plate.e_x", p->e_x, pa);
            require_stiffness(ctx, "material", m.id, "orthotropic_plate.e_y", p->e_y, pa);
            require_stiffness(ctx, "material", m.id, "orthotropic_plate.g_xy", p->g_xy, pa);
            require_stiffness(ctx, "material", m.id, "orthotropic_plate.g_xz", p->g_xz, pa);
            require_stiffness(ctx, "material", m.id, "orthotropic_plate.g_yz", p->g_yz, pa);
        }
    }
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

void check_sections(Context& ctx) {
    const document::QuantityFactors si = detail::si_factors(ctx.document);
    for (const auto& s : ctx.model.sections) {
        require_stiffness(ctx, "section", s.id, "area", s.area, si.area);
        require_stiffness(ctx, "section", s.id, "i_y", s.i_y, si.second_moment);
        require_stiffness(ctx, "section", s.id, "i_z", s.i_z, si.second_moment);
        require_stiffness(ctx, "section", s.id, "j", s.j, si.second_moment);
        require_stiffness(ctx, "section", s.id, "a_sy", s.a_sy, si.area);
        require_stiffness(ctx, "section", s.id, "a_sz", s.a_sz, si.area);
        require_positive(ctx, "section", s.id, "wel_y", s.wel_y);
        require_positive(ctx, "section", s.id, "wel_z", s.wel_z);
        require_positive(ctx, "section", s.id, "wpl_y", s.wpl_y);
        require_positive(ctx, "section", s.id, "wpl_z", s.wpl_z);
        // Zero for a section that does not warp (closed, or a cross of
        // plates); a negative one turns the warping stiffness of every
        // member of the section the wrong way, and its stiffness singular.
        if (s.i_w) require_not_negative(ctx, "section", s.id, "i_w", *s.i_w);
        detail::require_computable(ctx.errors, "section", s.id, "i_w", s.i_w, si.warping_constant);
        // Refused second moments already have their finding; the principal
        // axes of such a section say nothing more.
        if (!positive_finite(s.i_y) || !positive_finite(s.i_z)) continue;
        try {
            (void)elements::section_principal_axes(s);
        } catch (const Error& e) {
            ctx.add("section {} ('{}'): {}", s.id, s.name, e.message());
        }
    }
}

void check_node_supports(Context& ctx) {
    for (const auto& node : ctx.model.nodes)
        if (node.nodal_support && !ctx.nodal_supports.contains(*node.nodal_support))
            ctx.add("node {} references missing nodal support {}", node.id, *node.nodal_support);
}

bool is_one_way(const std::optional<document::SupportCondition>& c) {
    using T = document::SupportConditionType;
    return c && (c->condition_type == T::PositiveOnly || c->condition_type == T::NegativeOnly);
}

// One finding, however many supports are one-way.
void check_one_way_supports(Context& ctx) {
    if (ctx.analysis.options.rigid_strategy != document::RigidStrategy::LinearMpc) return;
    for (const document::NodalSupport& s : ctx.model.nodal_supports) {
        if (!(is_one_way(s.X) || is_one_way(s.Y) || is_one_way(s.Z) || is_one_way(s.RX) || is_one_way(s.RY) ||
              is_one_way(s.RZ) || is_one_way(s.warping_condition)))
            continue;
        ctx.add("one-way supports (PositiveOnly/NegativeOnly) are only supported with the RigidMember rigid "
                "strategy, not LinearMpc");
        return;
    }
}

// The springs of the nodal supports and the nodal masses: each within the
// range a stiffness or a mass is formed in.
void check_springs_and_masses(Context& ctx) {
    const document::QuantityFactors si = detail::si_factors(ctx.document);
    constexpr std::array<std::string_view, 7> kConditionKeys{"X.stiffness",
                                                             "Y.stiffness",
                                                             "Z.stiffness",
                                                             "RX.stiffness",
                                                             "RY.stiffness",
                                                             "RZ.stiffness",
                                                             "warping_condition.stiffness"};
    using T = document::SupportConditionType;
    for (const document::NodalSupport& s : ctx.model.nodal_supports)
        for (int k = 0; k < static_cast<int>(kConditionKeys.size()); ++k) {
            const std::optional<document::SupportCondition>& c = document::support_condition(s, k);
            // A held or a free direction reads no stiffness.
            if (!c || c->condition_type == T::Fixed || c->condition_type == T::Free) continue;
            const double to_si = k < 3 ? si.force_per_length : k < 6 ? si.moment : si.bimoment;
            detail::require_computable(ctx.errors, "nodal support", s.id, kConditionKeys[k], c->stiffness, to_si);
            if (c->stiffness_curve)
                detail::require_computable_curve(ctx.errors, "nodal support", s.id,
                                                 std::string(kConditionKeys[k]) + "_curve", c->stiffness_curve->points,
                                                 to_si);
        }
    // Kilograms and kilogram square metres whatever the units.
    for (const document::NodalMass& m : ctx.model.nodal_masses) {
        detail::require_computable(ctx.errors, "nodal mass at node", m.node, "mass", m.mass, 1.0);
        detail::require_computable(ctx.errors, "nodal mass at node", m.node, "inertia_x", m.inertia_x, 1.0);
        detail::require_computable(ctx.errors, "nodal mass at node", m.node, "inertia_y", m.inertia_y, 1.0);
        detail::require_computable(ctx.errors, "nodal mass at node", m.node, "inertia_z", m.inertia_z, 1.0);
    }
}

}  // namespace

void detail::require_positive(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key,
                              double value) {
    if (!(std::isfinite(value) && value > 0.0))
        ctx.add("{} {} has {} = {}: must be a finite value greater than zero", kind, id, key, Real{value});
}

void detail::require_computable(ValidationErrors& errors, std::string_view kind, std::uint32_t id, std::string_view key,
                                const std::optional<double>& value, double to_si) {
    if (!value || !(std::isfinite(*value) && *value > 0.0)) return;
    const double si = *value * to_si;
    if (si >= kSmallestStiffnessValue && si <= kLargestStiffnessValue) return;
    errors.push_back(format_message(
        "{} {} has {} = {}: too {} to compute: in SI units (N, m, Pa, kg) a stiffness, mass or section value must "
        "lie between {} and {}",
        kind, id, key, Real{*value}, si > kLargestStiffnessValue ? "large" : "small", Real{kSmallestStiffnessValue},
        Real{kLargestStiffnessValue}));
}

void detail::require_computable_curve(ValidationErrors& errors, std::string_view kind, std::uint32_t id,
                                      std::string_view key, const document::CurvePoints& points, double to_si) {
    for (std::size_t i = 0; i < points.size(); ++i)
        require_computable(errors, kind, id, format_message("{} point {}", key, i), points[i][1], to_si);
}

ValidationErrors validation_findings(const document::ZELK& document) {
    ValidationErrors errors;
    Context ctx{document, document.model, document.analysis, errors, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    const auto& m = document.model;

    check_schema_version(ctx);
    check_duplicate_ids(ctx);

    ctx.nodes = detail::id_set(m.nodes);
    ctx.sections = detail::id_set(m.sections);
    ctx.materials = detail::id_set(m.materials);
    ctx.member_hinges = detail::id_set(m.member_hinges);

    detail::check_member_hinges(ctx);

    ctx.nodal_supports = detail::id_set(m.nodal_supports);
    ctx.members = detail::id_set(m.members);
    ctx.member_sets = detail::id_set(m.member_sets);
    ctx.plate_surfaces = detail::id_set(m.plate_surfaces);
    ctx.load_cases = detail::id_set(document.analysis.load_cases);

    check_self_weight_case(ctx);
    check_section_materials(ctx);
    check_materials(ctx);
    check_sections(ctx);
    check_node_supports(ctx);
    check_one_way_supports(ctx);
    check_springs_and_masses(ctx);

    detail::check_members(ctx);
    detail::check_plates(ctx);
    detail::check_member_sets(ctx);
    detail::validate_scissor_hinges(document, errors);
    detail::check_loads(ctx);
    detail::check_load_combinations(ctx);
    detail::check_load_sizes(ctx);
    detail::check_imperfection_cases(ctx);
    detail::check_result_requests(ctx);
    detail::check_unity_check_texts(ctx);
    return errors;
}

namespace {

// The findings, each on a line of its own after " - ".
std::string finding_lines(const ValidationErrors& findings) {
    std::string text;
    for (const std::string& f : findings) {
        text += "\n - ";
        text += f;
    }
    return text;
}

}  // namespace

void validate_model(const document::ZELK& document) {
    const ValidationErrors findings = validation_findings(document);
    if (!findings.empty()) throw Error(messages::kValidationFailed, findings.size(), finding_lines(findings));
}

}  // namespace zelk::preparation
