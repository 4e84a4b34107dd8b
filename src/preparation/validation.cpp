// The validation frame and its first groups: document version, duplicate
// ids, node numbering, the self-weight load case, materials, sections and
// nodal supports. The other groups live in validate_*.cpp.
#include "preparation/validation.hpp"

#include <algorithm>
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

// Only a newer version is refused; equal and older ones pass. The finding does not stop the other
// checks, which still run on the document as read.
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
        // `counts` must come first: a record it rejects is then never entered in `seen`, so it
        // cannot make a later, admitted record with the same id look like a duplicate.
        if (!counts(r) || seen.insert(r.id).second) continue;
        // `reported` keeps a third or fourth occurrence quiet: ids 5, 5, 5 give one finding.
        if (reported.insert(r.id).second) ctx.add("duplicate {} id {}", kind, r.id);
    }
}

// The common case, in which each record counts.
template <class Records>
void check_duplicates(Context& ctx, std::string_view kind, const Records& records) {
    check_duplicates(ctx, kind, records, [](const auto&) { return true; });
}

// Each kind has its own id space, so node 1 and member 1 do not clash. The records themselves are
// scanned, because the id sets built later can no longer show a repeat.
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

// Checks the named self-weight case, or reserves an id for the one to be added. It changes
// `ctx.load_cases`, so it must run after that set is filled and before the checks on loads and
// combinations that look ids up in it.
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
    // Without any load case this stays 0 and the reserved id becomes 1; with cases 1, 2 and 5 it
    // becomes 6.
    for (const auto& lc : ctx.analysis.load_cases) largest = std::max(largest, lc.id);
    // The next id would wrap round to 0, so the case is reported and nothing is reserved.
    if (largest == std::numeric_limits<std::uint32_t>::max()) {
        ctx.add("analysis options enable self-weight without self_weight_load_case_id, but load case {} leaves no "
                "id for the self-weight load case that would be added; set self_weight_load_case_id",
                largest);
        return;
    }
    ctx.load_cases.insert(largest + 1);
}

// Relies on `ctx.materials` being filled; a section whose material is missing gets one finding
// here and is still checked for its own values.
void check_section_materials(Context& ctx) {
    for (const auto& s : ctx.model.sections)
        if (!ctx.materials.contains(s.material))
            ctx.add("section {} references missing material {}", s.id, s.material);
}

using detail::require_positive;

// For optional fields: an absent value passes, a given one must meet the same rule. The inner call
// passes a plain double and so picks the other overload instead of calling itself.
void require_positive(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key,
                      const std::optional<double>& value) {
    if (value) require_positive(ctx, kind, id, key, *value);
}

// A value that may be zero: a density, a warping constant.
void require_not_negative(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key,
                          double value) {
    // Infinity and NaN fail as well as negative values; zero is the one difference from
    // require_positive.
    if (!(std::isfinite(value) && value >= 0.0))
        ctx.add("{} {} has {} = {}: must be a finite value of zero or more", kind, id, key, Real{value});
}

// Density may be zero, for a material without weight, but the moduli may not. The orthotropic
// values are tested only when the material has that block, and their keys carry its name so that
// the finding points to the right field.
void check_materials(Context& ctx) {
    for (const auto& m : ctx.model.materials) {
        require_positive(ctx, "material", m.id, "e_mod", m.e_mod);
        require_positive(ctx, "material", m.id, "g_mod", m.g_mod);
        require_not_negative(ctx, "material", m.id, "density", m.density);
        if (const auto& p = m.orthotropic_plate) {
            require_positive(ctx, "material", m.id, "orthotropic_plate.e_x", p->e_x);
            require_positive(ctx, "material", m.id, "orthotropic_plate.e_y", p->e_y);
            require_positive(ctx, "material", m.id, "orthotropic_plate.g_xy", p->g_xy);
            require_positive(ctx, "material", m.id, "orthotropic_plate.g_xz", p->g_xz);
            require_positive(ctx, "material", m.id, "orthotropic_plate.g_yz", p->g_yz);
        }
    }
}

// The same condition as in require_positive, so check_sections skips the principal axes exactly
// when a second moment has already been reported.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

void check_sections(Context& ctx) {
    for (const auto& s : ctx.model.sections) {
        require_positive(ctx, "section", s.id, "area", s.area);
        require_positive(ctx, "section", s.id, "i_y", s.i_y);
        require_positive(ctx, "section", s.id, "i_z", s.i_z);
        require_positive(ctx, "section", s.id, "j", s.j);
        require_positive(ctx, "section", s.id, "a_sy", s.a_sy);
        require_positive(ctx, "section", s.id, "a_sz", s.a_sz);
        require_positive(ctx, "section", s.id, "wel_y", s.wel_y);
        require_positive(ctx, "section", s.id, "wel_z", s.wel_z);
        require_positive(ctx, "section", s.id, "wpl_y", s.wpl_y);
        require_positive(ctx, "section", s.id, "wpl_z", s.wpl_z);
        // Zero for a section that does not warp (closed, or a cross of
        // plates); a negative one turns the warping stiffness of every
        // member of the section the wrong way, and its stiffness singular.
        if (s.i_w) require_not_negative(ctx, "section", s.id, "i_w", *s.i_w);
        // Refused second moments already have their finding; the principal
        // axes of such a section say nothing more.
        if (!positive_finite(s.i_y) || !positive_finite(s.i_z)) continue;
        // Run only for its failure, and the axes are thrown away. Catching the Error here turns it
        // into a finding on this section, so the remaining sections and checks still get their
        // turn. Other exception types pass through.
        try {
            (void)elements::section_principal_axes(s);
        } catch (const Error& e) {
            ctx.add("section {} ('{}'): {}", s.id, s.name, e.message());
        }
    }
}

// A node without a support is fine; only an id that matches no support is reported. Geometric
// checks that look supports up treat such a node as unsupported.
void check_node_supports(Context& ctx) {
    for (const auto& node : ctx.model.nodes)
        if (node.nodal_support && !ctx.nodal_supports.contains(*node.nodal_support))
            ctx.add("node {} references missing nodal support {}", node.id, *node.nodal_support);
}

// An absent condition is not one-way.
bool is_one_way(const std::optional<document::SupportCondition>& c) {
    using T = document::SupportConditionType;
    return c && (c->condition_type == T::PositiveOnly || c->condition_type == T::NegativeOnly);
}

// One finding, however many supports are one-way.
void check_one_way_supports(Context& ctx) {
    if (ctx.analysis.options.rigid_strategy != document::RigidStrategy::LinearMpc) return;
    for (const document::NodalSupport& s : ctx.model.nodal_supports) {
        // All seven conditions count, warping included; a single one-way axis is enough to refuse
        // the model under LinearMpc.
        if (!(is_one_way(s.X) || is_one_way(s.Y) || is_one_way(s.Z) || is_one_way(s.RX) || is_one_way(s.RY) ||
              is_one_way(s.RZ) || is_one_way(s.warping_condition)))
            continue;
        ctx.add("one-way supports (PositiveOnly/NegativeOnly) are only supported with the RigidMember rigid "
                "strategy, not LinearMpc");
        // The finding names no support, so repeating it for others would add nothing.
        return;
    }
}

}  // namespace

// Shared through the detail header with the other validation groups. Zero, negative values, NaN
// and infinity are all refused, and the finding is added to the list instead of being thrown.
void detail::require_positive(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key,
                              double value) {
    if (!(std::isfinite(value) && value > 0.0))
        ctx.add("{} {} has {} = {}: must be a finite value greater than zero", kind, id, key, Real{value});
}

// Runs every group and returns all findings in the order of the calls; an empty list means that
// nothing was found. Bad input is gathered here and not thrown, so validate_model can report it in
// one go.
ValidationErrors validation_findings(const document::ZELK& document) {
    ValidationErrors errors;
    // The trailing braces are the id sets, empty at first. A check that looks up an id before its
    // set is filled would report valid references as missing.
    Context ctx{document, document.model, document.analysis, errors, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    const auto& m = document.model;

    check_schema_version(ctx);
    check_duplicate_ids(ctx);

    ctx.nodes = detail::id_set(m.nodes);
    ctx.sections = detail::id_set(m.sections);
    ctx.materials = detail::id_set(m.materials);
    ctx.member_hinges = detail::id_set(m.member_hinges);

    // Runs when only the node, section, material and member hinge sets are filled, so it cannot
    // rely on the others.
    detail::check_member_hinges(ctx);

    ctx.nodal_supports = detail::id_set(m.nodal_supports);
    ctx.members = detail::id_set(m.members);
    ctx.member_sets = detail::id_set(m.member_sets);
    ctx.plate_surfaces = detail::id_set(m.plate_surfaces);
    ctx.load_cases = detail::id_set(document.analysis.load_cases);

    // Must follow the filling of `load_cases` just above, which would otherwise overwrite the id
    // it reserves.
    check_self_weight_case(ctx);
    check_section_materials(ctx);
    check_materials(ctx);
    check_sections(ctx);
    check_node_supports(ctx);
    check_one_way_supports(ctx);

    detail::check_members(ctx);
    detail::check_plates(ctx);
    detail::check_member_sets(ctx);
    // Takes the document and the error list directly, as it builds its own tables; its findings
    // land in the same list in call order.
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
    // Each finding starts with its own line break, so the text can follow a heading directly: two
    // findings a and b give "\n - a\n - b", and none give an empty string.
    std::string text;
    for (const std::string& f : findings) {
        text += "\n - ";
        text += f;
    }
    return text;
}

}  // namespace

// The throwing form of validation_findings: returns quietly when there are no findings, otherwise
// throws one Error with their number and the full list.
void validate_model(const document::ZELK& document) {
    const ValidationErrors findings = validation_findings(document);
    if (!findings.empty()) throw Error(messages::kValidationFailed, findings.size(), finding_lines(findings));
}

}  // namespace zelk::preparation
