/*
 * Builds the warnings for members whose division stayed too coarse for an eigen analysis. Each
 * public function pairs a diagnostic code with one of the text templates above it and fills in the
 * member count, the shortened id list and the figures. All modal warnings share one code and all
 * buckling warnings another, so only the text tells the cases apart. The functions keep no state
 * and decide nothing about the division itself; the caller chooses the warning that applies.
 */
#include "dynamics/coarse_members.hpp"

#include <cmath>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "preparation/member_refinement.hpp"

namespace zelk::dynamics {

namespace {

// Filled by warning_naming with three values: member count, id list and percentage.
// kModalUnrefined must keep the same three in the same order, since both pass through one format
// call.
constexpr const char* kBucklingUnrefined =
    "{} member(s) ({}) would need dividing more finely than the analysis went for their own buckling shape: the "
    "last division changed the critical load factors asked by up to {} % (each against the factor of the same order "
    "before it), so they may still be overstated by about as much.";
constexpr const char* kModalUnrefined =
    "{} member(s) ({}) would need dividing more finely than the analysis went for their own vibration: the last "
    "division changed the frequencies asked by up to {} % (each against the frequency of the same order before it), "
    "so they may still be off by about as much (overstated with consistent mass, understated with lumped).";

// Takes the member count, the id list, the largest number of pieces and the frequency, in that
// order.
constexpr const char* kModalUnresolved =
    "{} member(s) ({}) would need more than {} pieces (or pieces shorter than their section's weaker-axis radius of "
    "gyration) for the modes asked from {} Hz up: no division serves those modes, and their frequencies are those "
    "of the model divided for the modes below.";

// The number of pieces comes before the reference DOF count here, while the functions take these
// two parameters the other way round. Both are plain sizes, so a swap would compile and print
// wrong figures.
constexpr const char* kModalUndivided =
    "{} member(s) ({}) were divided more coarsely than the modes asked from {} Hz up need: the eigen solve of the "
    "model divided for every mode asked ({} free DOFs) would pass the bound on its work (for a count of up to a "
    "quarter of the model's free DOFs as drawn, that of the same count on the model with every member cut into {} "
    "pieces, {} free DOFs), so those modes come from the coarser division and their frequencies may be overstated. "
    "Ask for fewer modes, or draw those members as several members.";

constexpr const char* kBucklingUndivided =
    "{} member(s) ({}) were divided more coarsely than the critical load factors asked from {} up need: the eigen "
    "solve of the model divided for every factor asked ({} free DOFs) would pass the bound on its work (for a count "
    "of up to a quarter of the model's free DOFs as drawn, that of the same count on the model with every member "
    "cut into {} pieces, {} free DOFs), so those factors come from the coarser division and may be overstated. Ask "
    "for fewer modes, or draw those members as several members.";

// Serves both analyses, so the noun and the unit arrive as arguments. Unlike the other texts it
// starts with the number of modes, and the member count comes fourth.
constexpr const char* kCoarserModes =
    "{} {} from {} up come from a coarser division of the model, {} member(s) ({}) divided less: the eigen solve "
    "of every one asked on the model divided for the lowest ones would pass the bound on its work, so they are those "
    "of the model divided before, and may be overstated. Ask for fewer modes, or draw those members as several "
    "members.";

// Members that could not be divided at all (they hold the most pieces a
// member takes already).
constexpr const char* kUndivided =
    "{} member(s) ({}) would need dividing more finely for {}, but hold the most pieces a member takes already: "
    "{} may be overstated.";

// `text` is used only when a change was measured. NaN means that there was no division to compare
// with, so kUndivided is chosen, and only that text uses `what` and `result`.
document::SolverMessage warning_naming(const char* code, const char* text, std::span<const std::uint32_t> ids,
                                       double last_change, const char* what, const char* result) {
    if (std::isnan(last_change))
        return {code, logging::format(kUndivided, ids.size(), member_id_list(ids), what, result)};
    // `last_change` is a signed fraction: -0.034 is reported as 3.4 %, the sign dropped because
    // the text speaks of a change "by up to" that amount.
    return {code, logging::format(text, ids.size(), member_id_list(ids),
                                  fixed_f64_text(100.0 * std::fabs(last_change), 2))};
}

}  // namespace

// Ids are printed in the order given and repeats are not removed, so the caller must pass each
// member once for the list and the count to be right. An empty list gives an empty text.
std::string member_id_list(std::span<const std::uint32_t> ids) {
    std::string text;
    const std::size_t listed = ids.size() > kListedMembers ? kListedMembers : ids.size();
    for (std::size_t i = 0; i < listed; ++i) {
        // " and " goes before the last id only when every id is listed. For 4 and 9 the second id
        // is both the last listed and the last of all, giving "4 and 9". With 12 ids the tenth is
        // not the last of all, so it follows a comma and the line below the loop closes with " and
        // 2 more".
        if (i > 0) text += (i + 1 == listed && listed == ids.size()) ? " and " : ", ";
        text += std::to_string(ids[i]);
    }
    if (listed < ids.size()) text += logging::format(" and {} more", ids.size() - listed);
    return text;
}

// The last two arguments complete the sentence used when no division was possible; otherwise they
// do not appear.
document::SolverMessage buckling_unrefined_mesh_warning(std::span<const std::uint32_t> ids, double last_change) {
    return warning_naming(document::codes::buckling_unrefined_mesh, kBucklingUnrefined, ids, last_change,
                          "their own buckling shape", "α_cr");
}

document::SolverMessage modal_unrefined_mesh_warning(std::span<const std::uint32_t> ids, double last_change) {
    return warning_naming(document::codes::modal_unrefined_mesh, kModalUnrefined, ids, last_change,
                          "their own vibration", "the frequencies");
}

// Has no measured change to report: it states the limit on pieces and the frequency from which the
// modes are affected.
document::SolverMessage modal_unresolved_modes_warning(std::span<const std::uint32_t> ids, double frequency) {
    return {document::codes::modal_unrefined_mesh,
            logging::format(kModalUnresolved, ids.size(), member_id_list(ids), preparation::kMostPieces,
                            fixed_f64_text(frequency, 3))};
}

document::SolverMessage buckling_undivided_members_warning(std::span<const std::uint32_t> ids, double load_factor,
                                                           std::size_t divided_free_dofs,
                                                           std::size_t reference_free_dofs, std::size_t pieces) {
    // The arguments follow the placeholders of the text, so `pieces` goes in before
    // `reference_free_dofs`, against the order of the parameters.
    return {document::codes::buckling_unrefined_mesh,
            logging::format(kBucklingUndivided, ids.size(), member_id_list(ids), fixed_f64_text(load_factor, 3),
                            divided_free_dofs, pieces, reference_free_dofs)};
}

document::SolverMessage modal_undivided_members_warning(std::span<const std::uint32_t> ids, double frequency,
                                                        std::size_t divided_free_dofs, std::size_t reference_free_dofs,
                                                        std::size_t pieces) {
    // Same argument order as in buckling_undivided_members_warning; the two texts have to change
    // together with these calls.
    return {document::codes::modal_unrefined_mesh,
            logging::format(kModalUndivided, ids.size(), member_id_list(ids), fixed_f64_text(frequency, 3),
                            divided_free_dofs, pieces, reference_free_dofs)};
}

// `count` is the number of modes taken from the coarser division and `ids` the members, two
// independent numbers. `frequency` belongs to the lowest of those modes.
document::SolverMessage modal_coarser_modes_warning(std::span<const std::uint32_t> ids, double frequency,
                                                    std::size_t count) {
    // The unit is attached to the number here because the shared text names none.
    return {document::codes::modal_unrefined_mesh,
            logging::format(kCoarserModes, count, count == 1 ? "mode" : "modes", fixed_f64_text(frequency, 3) + " Hz",
                            ids.size(), member_id_list(ids))};
}

// A load factor has no unit, so the value goes in bare.
document::SolverMessage buckling_coarser_modes_warning(std::span<const std::uint32_t> ids, double load_factor,
                                                       std::size_t count) {
    return {document::codes::buckling_unrefined_mesh,
            logging::format(kCoarserModes, count, count == 1 ? "critical load factor" : "critical load factors",
                            fixed_f64_text(load_factor, 3), ids.size(), member_id_list(ids))};
}

}  // namespace zelk::dynamics
