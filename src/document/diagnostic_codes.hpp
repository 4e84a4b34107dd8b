// Every code the engine writes into a solved document, in one table: the
// errors and warnings of a result set, the warnings of the modal, buckling
// and seismic results, and the input warnings. Each row says how grave the
// code is, where it is written, when it comes and what to do about it.
//
// Whatever raises or reads a code names it by its constant in `codes`
// (`codes::singular_model`), never by a string of its own: a constant
// exists only for a code of the table (`diagnostic_code` refuses any other
// at compile time), docs/diagnostics.md is written from the table by
// tools/field_reference.cpp, and a test scans the sources for codes written
// as strings elsewhere. A new code is a new row here and a new constant
// below it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::document {

// How grave a code is, kept apart from where it is written. The two are set separately in each row
// and nothing ties them together: `interaction_past_critical_force` and
// `bending_without_compression_not_combined` are of severity Warning, yet stand in the input
// warnings' list. A reader that needs the severity must take it from the row and not infer it from
// the list in which the code was found.
enum class CodeSeverity : std::uint8_t {
    // Four of the five Error rows go to a result set's error list. The fifth,
    // `non_finite_solution`, leaves no result set behind, since the call is refused.
    // `hinge_connector_failed` is the row with a condition: its numbers describe the structure
    // without the failed connection, and its action text says when they may still be used.
    Error,         // the result set's numbers are no answer
    // A warning does not promise that the solve converged: `second_order_residual_floor` and
    // `unilateral_slack_resolve` both come with `converged` false. Nor does it rule out an error
    // beside it, as `displacement_beyond_model` can stand next to `singular_model`. Read the set's
    // errors and its `converged` flag before trusting the numbers on the strength of a mere
    // warning.
    Warning,       // the results stand; read them with what the message says
    // Rows of this severity are all written to `code_lists::input`. The reverse does not hold,
    // since that list also takes two rows of severity Warning. Many of these rows tell of a value
    // replaced or ignored (0 modes counted as 1), others of a value taken as given although it is
    // unusual, such as a tolerance above 1.
    InputWarning,  // the input is read, otherwise than it may seem to say
};

// Turns a severity into the words shown to a reader. The view points at a string literal, so it
// stays valid for the whole run and the caller has nothing to keep alive or free. Being constexpr,
// it can serve compile-time checks as well as run-time output.
constexpr std::string_view severity_text(CodeSeverity s) {
    // The switch has no default label on purpose of use: with warnings for unhandled enumerators
    // switched on, a compiler can point here when a severity is added to the enum. With a default
    // label that hint would be lost and the new severity would silently take the default's text.
    switch (s) {
        case CodeSeverity::Error:
            return "error";
        case CodeSeverity::Warning:
            return "warning";
        case CodeSeverity::InputWarning:
            // Two words with a space, unlike the enumerator's name. Code that compares or groups
            // by this text has to match it exactly, and a search for "warning" as a substring
            // finds both this text and that of CodeSeverity::Warning.
            return "input warning";
    }
    // Reached only by a value that is none of the enumerators, such as
    // static_cast<CodeSeverity>(3), which the fixed underlying type std::uint8_t allows. Without
    // this return such a value would run off the end of a function that returns a value, which is
    // undefined behaviour. The caller gets an empty view instead.
    return "";
}

// One row of the table, an aggregate filled by position. Four of the five members are `const
// char*`, so the compiler accepts a row whose `when` and `action` are swapped, and `rows_complete`
// sees only that neither is empty: keep to the order below. The pointers refer to string literals
// and own nothing. A trailing member left out becomes a null pointer, and building a string_view
// from it in `rows_complete` is no constant expression, so the build stops.
struct DiagnosticCode {
    // Serves as the text in the solved document and, letter for letter, as the name of the
    // constant in `codes`, so it must also be a valid C++ identifier and no keyword. Renaming a
    // code therefore means changing the row, the macro line below and the uses of the constant,
    // and it changes the text that consumers of the document see.
    const char* code;
    // Not looked at by `rows_complete`: a wrong severity compiles without complaint, so it has to
    // be checked by eye when a row is added.
    CodeSeverity severity;
    // Prose for people, with key paths in backticks, and not a path that a program could follow:
    // one value may name several lists or carry a condition. The rows take it from the constants
    // in `code_lists`, so that codes written to the same place describe it in the same words.
    const char* written_to;  // the list of the document that holds it
    // The condition under which the code comes, in general terms. The particulars (which member,
    // which load factor, which node) belong to the message raised with the code, and many rows
    // send the reader there. Where a row states a limit, such as 50 re-solves or 32 pieces, it is
    // plain text: nothing here links it to the code that applies the limit, so the two have to be
    // changed together.
    const char* when;
    // Must hold text even where nothing is to be done, because an empty string fails
    // `rows_complete`. Such rows say so in words, as `eigen_rigid_links_as_members` does with
    // "Nothing:" followed by what the reader should know about the results.
    const char* action;  // what to do
};

namespace code_lists {
// Used by four of the five Error rows; the fifth uses `refusal`. The backticks are part of the
// text and mark document keys as code where the text is rendered as Markdown.
inline constexpr const char* set_errors = "`errors_and_warnings.errors` of a load case's or combination's result set";
// For codes that depend on the load or on the course of one solve, so that one load case may carry
// the code while the next does not. The two surface load rows belong here for that reason: they
// concern the sets in which that load acts.
inline constexpr const char* set_warnings =
    "`errors_and_warnings.warnings` of a load case's or combination's result set";
// For findings about the model itself and not about one load: full restraint, supports joined by
// rigid members, springs in truss hinges, and an unsupported node on a plate's edge. The same
// warning then stands in each result set, so a reader that gathers warnings over all sets should
// expect it repeated.
inline constexpr const char* every_set_warnings = "`errors_and_warnings.warnings` of every result set";
// Only for codes that the modal analysis alone can raise (`modal_mechanism`,
// `modal_unrefined_mesh`). A code that other eigen analyses share takes `eigen`, `preload` or
// `reference` instead, so the modal warnings can hold codes from rows with any of those four
// texts.
inline constexpr const char* modal = "`results.modal.warnings`";
// Names two places because a document may hold several buckling runs, each with results of its
// own. Code that gathers buckling warnings has to look into each run as well as into
// `results.buckling`, or it misses those of the runs.
inline constexpr const char* buckling = "`results.buckling.warnings` (and each `buckling_runs[].results`)";
// For codes that arise from response-spectrum work: participating mass, modal combination, base
// shear and modes that carry no response. Doubtful seismic input, such as a negative `psi` or
// corner periods out of order, goes to `input` instead, although those codes also begin with
// `seismic_`. The prefix of a code thus does not tell its list.
inline constexpr const char* seismic = "`results.seismic.warnings`";
// For codes that any of the three eigen analyses can raise under the same name: pairs not
// converged, fewer modes than asked for, and rigid members solved as stiff ones. The code alone
// does not say which analysis it came from; the list that holds it does. Buckling has
// `buckling_fewer_modes` besides, for missing positive load factors.
inline constexpr const char* eigen =
    "`warnings` of `results.modal`, `results.buckling` (and each `buckling_runs[].results`) and `results.seismic`";
// Leaves buckling out: these rows speak of a preload that alters the frequencies and shapes of a
// modal or seismic analysis with geometric stiffness. Plates in a buckling analysis have a row of
// their own, `buckling_plates_ignored`, with a different consequence, since there it is α_cr that
// leaves the plates out.
inline constexpr const char* preload = "`warnings` of `results.modal` and `results.seismic`";
// Used by `buckling_spring_secant_not_converged` alone. Despite its prefix, that code can stand in
// modal and seismic results too: with geometric stiffness they also need the state under a
// reference load, at which the stiffness curves of supports and hinges have to settle. Without
// geometric stiffness the code comes from buckling only.
inline constexpr const char* reference =
    "`warnings` of `results.buckling` (and each `buckling_runs[].results`), and of `results.modal` and "
    "`results.seismic` with geometric stiffness";
// One list for the whole document, not one for each result set. It is not complete once the input
// has been read: `unity_check_entity_not_checked` and the two steel check rows depend on
// combinations that were solved, and so can only be known after the solves.
inline constexpr const char* input = "`results.input_warnings`";
// Not a list in a document at all, and used by `non_finite_solution` alone. Since no solved
// document comes back, whoever looks for this code has to find it at the start of the refusal's
// message; a search through `errors_and_warnings` cannot meet it.
inline constexpr const char* refusal =
    "the message of the call's refusal, which begins with the code (no solved document is returned)";
}  // namespace code_lists

// `std::to_array` counts the rows, so adding one needs no size changed; the element type is spelt
// out because a braced row has no type of its own to deduce. The order of the rows does not matter
// to the lookup. Long texts are adjacent literals joined by the compiler, so each piece must end
// with its own space, or two words run together. Figures are worked out by hand: 0.04 g is 0.04 ×
// 9.81 = 0.3924 m/s², and a lean of 1/200 over 3 m is 0.015 m.
inline constexpr auto kDiagnosticCodes = std::to_array<DiagnosticCode>({
    // Errors of a result set.
    {"singular_model", CodeSeverity::Error, code_lists::set_errors,
     "The structure has no unique equilibrium under the load: it is a mechanism (a part no support or member "
     "holds, tension- or compression-only members gone slack), no support holds the model at all, the solved "
     "state does not balance the load, or a first-order state moved further than the model's extent (then with "
     "the warning `displacement_beyond_model` beside it). `converged` is false.",
     "Read the message: it names the free nodes and directions, the missing supports, the slack members or the "
     "displacement against the extent. Support or connect what moves freely; do not use the numbers."},
    {"second_order_instability", CodeSeverity::Error, code_lists::set_errors,
     "A second-order solve found the load at or above the structure's elastic critical load (the tangent "
     "stiffness is not positive definite at equilibrium), or found no equilibrium up to the full load (the limit "
     "load, with the last load factor reached, is in the message; in a corotational run the limit of its own "
     "path, which then says it was not followed past the limit).",
     "The load exceeds what the structure carries in second order: stiffen or brace it (a buckling analysis "
     "gives α_cr and the shape), or check the load. The displacements are no answer."},
    {"second_order_not_converged", CodeSeverity::Error, code_lists::set_errors,
     "A second-order solve ended with `converged` false and no other error says why: its corotational solve "
     "found no equilibrium under the load (the displacements are then the P-Δ field of its load steps, linear in "
     "the rotations), its load steps stopped above the tolerance, or tension- or compression-only members left "
     "no converged state. The message says which.",
     "Read the message and the set's warnings. Where the corotational solve failed while nodes turn far, the load "
     "is likely more than the structure carries, or members that turn far want drawing in more pieces; check the "
     "load and the model. Do not use the numbers as an equilibrium of the load."},
    {"non_finite_solution", CodeSeverity::Error, code_lists::refusal,
     "A solved displacement vector, or the reactions found from it, holds NaN or an infinity: the stiffness is "
     "not finite rather than merely singular (a material or section property that is 0 or not finite is the "
     "usual cause), or a singular system gave no usable solution. The call stops; the message names the load "
     "case or combination where the solve names it.",
     "Check the materials and sections for zero or non-finite properties (e_mod, g_mod, area, i_y, i_z, j, a_sy, "
     "a_sz), and that the model is held."},
    {"hinge_connector_failed", CodeSeverity::Error, code_lists::set_errors,
     "A moment-rotation hinge connector went past the end of its diagram and failed during a second-order solve; "
     "the message names the members and whether the rest of the structure still stands.",
     "The results are the structure without that connection: use them only if it can redistribute. If the "
     "message says it is a mechanism, the numbers are no answer."},

    // Warnings of a result set.
    {"displacement_beyond_model", CodeSeverity::Warning, code_lists::set_warnings,
     "A first-order result set whose stiffness is sound (it factorised and the reactions balance the load) "
     "displaces further than the extent of the model (it then carries the error `singular_model` too: the "
     "numbers are no answer), turns a node by more than a radian, or has a member that its own loads alone, its "
     "ends held, bend further than its span.",
     "Check the stiffness of the sections and materials and their units, or analyse to second order: such "
     "deflections are far beyond what a first-order analysis assumes."},
    {"second_order_residual_floor", CodeSeverity::Warning, code_lists::set_warnings,
     "A second-order solve stopped with its displacements no longer changing and the relative residual still "
     "above the tolerance; `converged` is false. The message says whether that is the rounding floor of the "
     "internal forces (stiff stand-ins, very short members under a small load) or equilibrium still out.",
     "At the rounding floor the results are the best the model solves to. Otherwise read the set's other "
     "warnings (a connector at the end of its diagram, a limit point near)."},
    {"hinge_secant_not_settled", CodeSeverity::Warning, code_lists::set_warnings,
     "A second-order step met its displacement criterion while a hinge connector's secant stiffness was still "
     "changing (the message names the hinge and by how much).",
     "Treat the moment that connector carries as approximate; a diagram with a steep segment then a near-flat "
     "plateau is the usual cause."},
    {"corotational_not_used", CodeSeverity::Warning, code_lists::set_warnings,
     "`nonlinear_method` COROTATIONAL was asked for (or left to the engine) and the set was solved "
     "Total-Lagrangian P-Δ: the model holds cables, the corotational correction did not converge, or it reached "
     "the load only past the structure's critical load, where the P-Δ solve found its limit.",
     "`solver_diagnostics.analysis_method` says what was used. With cables nothing is to be done; where the "
     "correction did not converge the set carries the error `second_order_not_converged` too, which says why; "
     "past the critical load the set carries `second_order_instability`."},
    {"second_order_snap_through", CodeSeverity::Warning, code_lists::set_warnings,
     "A corotational solve passed a limit load of the structure below the load applied (the message gives it) and "
     "followed its path beyond it to an equilibrium under the whole load on a stable branch: the structure snaps "
     "through to that shape, which it reaches only by a jump through the limit.",
     "Read the limit as the largest load the structure carries before it snaps; the state reported is the one "
     "after the snap. Where the snap is not acceptable, the load must stay below that limit."},
    {"active_set_frozen", CodeSeverity::Warning, code_lists::set_warnings,
     "The tension- and compression-only members of a second-order solve cycled between two engagement states, "
     "so their engagement was frozen and the state reached accepted.",
     "Check the axial force of the members in `unilateral_engagement_flips`: one sits within rounding of its "
     "engagement threshold."},
    {"unilateral_slack_resolve", CodeSeverity::Warning, code_lists::set_warnings,
     "Tension- or compression-only members were slack at the second-order solution and the solve did not "
     "converge again at the full load without them; the displacements are the linear solution without them and "
     "`converged` is false.",
     "Check the axial forces of the members in `unilateral_engagement_flips`, and whether the structure stands "
     "without them."},
    {"moment_rotation_end_of_range", CodeSeverity::Warning, code_lists::set_warnings,
     "Moment-rotation connectors (named in the message) are past the end of their diagram at the final forces: "
     "yielded at their capping moment, or failed.",
     "The deflections there are the structure redistributing; check that it can, and the connectors' "
     "diagrams."},
    {"unilateral_engagement_flip", CodeSeverity::Warning, code_lists::set_warnings,
     "Tension- or compression-only members (named) changed engagement during a second-order solve against its "
     "first-order starting state.",
     "Verify the equilibrium branch reached: check those members' axial forces."},
    {"one_way_support_engagement_not_converged", CodeSeverity::Warning, code_lists::set_warnings,
     "The lifting of one-way supports did not settle within 50 re-solves.",
     "The results are those of the last solve: a support may still pull, or a lifted node lie beyond its "
     "support. Check the supports' directions and the load."},
    {"one_way_support_engagement_cycle", CodeSeverity::Warning, code_lists::set_warnings,
     "The lifting of one-way supports came back to an earlier set of lifted supports and was stopped.",
     "The results are those of the last solve: a support may still pull, or a lifted node lie beyond its "
     "support. A support near zero reaction under this load is the usual cause."},
    {"second_order_unrefined_mesh", CodeSeverity::Warning, code_lists::set_warnings,
     "A member's axial force in a second-order set asks for more pieces (by its k L) than a member is divided "
     "into; the message names the members.",
     "Their moments and deflections between their ends may be off by much more than 1 %: draw such a member as "
     "several members, or check it otherwise."},
    {"lateral_torsional_critical_moment_exceeded", CodeSeverity::Warning, code_lists::set_warnings,
     "A member of a second-order set (P-Δ or corotational) bends about its section's major axis past its elastic "
     "critical moment of lateral-torsional buckling, taken over its span, held against twist and free to warp at "
     "the span's ends (k = k_w = 1), under uniform moment (C1 = 1), loads at the shear centre, i_w as the section "
     "gives it (0 where it gives none). The span is the member as drawn with the members drawn on in line with it, "
     "of its section and principal axes, joined at nodes that nothing else holds sideways or against twist (no "
     "support holding that, no other member or plate); in a member set, the set's `ltb_length` or the spacing of "
     "its braces against twist. The message names every member of each span with M / Mcr.",
     "The second-order results do not include lateral-torsional buckling: check those members for it (the "
     "steel check with `include_ltb`, the members of one span given as one member set), or hold them against "
     "it."},
    {"fully_restrained_model", CodeSeverity::Warning, code_lists::every_set_warnings,
     "Every node that carries a member or a plate element is held rigidly in all six directions: nothing can "
     "deform, and only the reactions mean anything.",
     "If that was not intended, check whether one support was given to every node."},
    {"rigid_supports_combined", CodeSeverity::Warning, code_lists::every_set_warnings,
     "Rigid members join two or more supported nodes into one rigid group (named): their reactions are one "
     "reaction of the group, shared out as the message says.",
     "Read the group's reactions together; support one node of a rigid group if the shares matter."},
    {"truss_hinge_springs_grounded", CodeSeverity::Warning, code_lists::every_set_warnings,
     "A Truss, Tension or Compression member's hinge has a translational spring at an end whose node no support "
     "holds in X, Y and Z (the ends are listed).",
     "Model a flexible connection on a Normal member and a restraint as a spring support."},
    {"surface_load_not_applied", CodeSeverity::Warning, code_lists::set_warnings,
     "A surface load lies partly over plate elements and no member can carry the rest: the share of its area not "
     "applied is in the message.",
     "Give the rest of its area members or plates to land on, or shape the surface load to the plates."},
    {"surface_load_on_members", CodeSeverity::Warning, code_lists::set_warnings,
     "A surface load lies partly over the plate elements of a plate surface in its plane, and the rest of it, over "
     "an opening or beyond the outline, goes to the members in its plane as line loads: the message names the "
     "load, the surface and the force moved.",
     "Nothing, if members are meant to carry it (trimmers around an opening); else shape the surface load to the "
     "slab, leaving the opening out."},
    {"plate_edge_node_unsupported", CodeSeverity::Warning, code_lists::every_set_warnings,
     "Meshing put a node without support between two supported nodes on a plate surface's outline: the edge is "
     "not held there.",
     "Give the edge more supported nodes, or a larger mesh target size."},

    // Warnings of the eigen analyses.
    {"eigen_not_converged", CodeSeverity::Warning, code_lists::eigen,
     "Some eigenpairs had not converged within the eigen solver's iterations.",
     "Follow the remedy in the message: more iterations, a looser tolerance, or fewer modes."},
    {"eigen_fewer_modes", CodeSeverity::Warning, code_lists::eigen,
     "Fewer modes were found than were asked for: the free degrees of freedom, or the part of them the mass (or "
     "geometric stiffness) reaches, hold no more, or the members were not divided for more because the divided "
     "model's eigen solve would pass the bound on its work, or the model as the analysis divided its members (a "
     "member into at most 32 pieces) holds no more (the message says which).",
     "Nothing, if the modes found cover what is needed; ask for fewer modes, give mass where modes are "
     "missing, or draw the members as several members."},
    {"eigen_rigid_links_as_members", CodeSeverity::Warning, code_lists::eigen,
     "Rigid members were solved as very stiff members for the eigen analysis, the static solves' elimination of "
     "rigid links having no eigen counterpart.",
     "Nothing: frequencies and critical load factors include the small flexibility of those stand-ins."},
    {"modal_mechanism", CodeSeverity::Warning, code_lists::modal,
     "The stiffness of a modal analysis is not positive definite, or resists some modes so little that their own "
     "weight along them would move the structure more than 20 times its extent: those modes (counted) are motions "
     "of a mechanism at a frequency of nearly zero.",
     "Support or connect what moves freely."},
    {"modal_unrefined_mesh", CodeSeverity::Warning, code_lists::modal,
     "Members (named) vibrating on their own still changed the frequencies when the division of members stopped, "
     "or would need more pieces than a member takes (or pieces shorter than its section's weaker-axis radius of "
     "gyration) for the modes from the frequency given up (those modes are the model's divided for the modes "
     "below), or were not divided for those modes because the divided model's eigen solve would pass the bound "
     "on its work (the lower ones are served).",
     "Draw those members as several members, or check those frequencies otherwise."},
    {"buckling_fewer_modes", CodeSeverity::Warning, code_lists::buckling,
     "Fewer positive critical load factors were found than asked for: members in tension give negative "
     "eigenvalues that can fill the eigen solver's window, or the model (as the analysis divided its members, a "
     "member into at most 32 pieces) holds no more, or the bound on the divided model's eigen solve left them "
     "unsolved (the message says which).",
     "The missing factors, if any, lie above the largest one reported; ask for more modes to find them."},
    {"buckling_plates_ignored", CodeSeverity::Warning, code_lists::buckling,
     "The model holds plate elements: the geometric stiffness is assembled from members only, so plates add no "
     "buckling stiffness.",
     "α_cr covers the frame alone and is unconservative where plate stability governs: check the plates "
     "otherwise."},
    {"buckling_unrefined_mesh", CodeSeverity::Warning, code_lists::buckling,
     "Members (named) buckling on their own still changed α_cr when the division of members stopped, or were not "
     "divided for the critical load factors from the one given up because the divided model's eigen solve would "
     "pass the bound on its work (the lower ones are served).",
     "Draw those members as several members, or check α_cr otherwise."},
    {"buckling_spring_secant_not_converged", CodeSeverity::Warning, code_lists::reference,
     "The support or hinge stiffness curves did not settle at the reference load's state within the iterations "
     "allowed; the last iterate is used.",
     "Check the curves near the forces they carry, or raise `max_iterations`."},
    {"preload_plates_ignored", CodeSeverity::Warning, code_lists::preload,
     "A modal or seismic analysis with geometric stiffness on a model with plate elements: the plates take no "
     "stress stiffening from the preload.",
     "Plate-dominated modes ignore the preload: check them otherwise where it matters."},
    {"preload_recovery_elastic_forces", CodeSeverity::Warning, code_lists::preload,
     "A modal or seismic analysis with geometric stiffness: member forces and reactions of the modes are "
     "recovered with the elastic stiffness; the preload enters the frequencies and shapes only.",
     "Nothing; read the modal forces as elastic."},
    {"seismic_rigid_body_modes", CodeSeverity::Warning, code_lists::seismic,
     "Modes of the seismic analysis (counted) are rigid-body motions of a mechanism: they carry no seismic "
     "response.",
     "Support or connect what moves freely."},
    {"seismic_no_participating_mass", CodeSeverity::Warning, code_lists::seismic,
     "A response-spectrum direction has a seismic mass and its computed modes carry none of it (participating "
     "mass ratio at most 1e-9): its base shear and forces are 0; the message names the direction and the number of "
     "modes.",
     "Ask for more modes (`num_modes`), up to those that move along the direction; EN 1998-1 4.3.3.3.1(3) asks the "
     "modes taken to carry at least 90 % of the mass. Where the modes computed are every one the model has (the "
     "message says so), the mass sits at the supports: draw the members that carry it as several members."},
    {"seismic_participating_mass_low", CodeSeverity::Warning, code_lists::seismic,
     "A response-spectrum direction's computed modes carry some of its seismic mass, but less than 90 % "
     "(participating mass ratio above 1e-9 and below 0.9): its base shear and forces are those modes' alone; the "
     "message names the direction, the number of modes and the share.",
     "Ask for more modes (`num_modes`): EN 1998-1 4.3.3.3.1(3) asks the modes taken to carry at least 90 % of the "
     "mass, or every mode of more than 5 % to be taken. Where the modes computed are every one the model has (the "
     "message says so), the rest of the mass sits at the supports: draw the members that carry it as several "
     "members."},
    {"seismic_srss_close_periods", CodeSeverity::Warning, code_lists::seismic,
     "The response-spectrum modes are combined by SRSS and two of them have periods within 10 % of each other "
     "(EN 1998-1 4.3.3.3.2 takes modes as independent only where T_j <= 0.9 T_i); the message names the pairs.",
     "Combine by CQC (`modal_combination`), which weighs each pair by its correlation."},
    {"seismic_value_not_finite", CodeSeverity::Warning, code_lists::seismic,
     "A response-spectrum direction has modes without a finite period (written null: their ω is not above "
     "1e-12 rad/s, and with ω = 0 they carry no response), or a modal or combined base shear that is no finite "
     "number; the message names the direction and the modes.",
     "A negative eigenvalue comes of a negative seismic mass (a mass source with psi below 0) or a stiffness that "
     "is not positive: check those. A base shear out of range comes of a spectrum or mass out of range."},

    // Input warnings.
    {"unknown_key", CodeSeverity::InputWarning, code_lists::input,
     "The reader skipped a key that no record has; `suggestion` holds the key probably meant.",
     "Correct the spelling if the key was meant for the engine; a host's own keys may stay."},
    {"nodal_load_moment_type", CodeSeverity::InputWarning, code_lists::input,
     "Nodal loads whose `load_type` says moment are applied as forces: the list decides.",
     "Give moments in `nodal_moments`."},
    {"duplicate_name", CodeSeverity::InputWarning, code_lists::input,
     "Load cases, or load combinations, are named as an earlier one of their list: their result sets are stored "
     "under a numbered name (\"Dead (2)\").",
     "Give each a name of its own."},
    {"plate_element_from_mesh", CodeSeverity::InputWarning, code_lists::input,
     "Plate elements given with a `source_surface_id` are taken as made by meshing and left out: every "
     "calculation meshes its plate surfaces anew.",
     "Nothing, for a document that came back from the engine; otherwise drop `source_surface_id`."},
    {"plate_surface_without_interior_node", CodeSeverity::InputWarning, code_lists::input,
     "A plate surface was meshed without a node off its boundary and opening edges: it cannot bend between its "
     "boundary nodes.",
     "Give the surface a smaller mesh target size."},
    {"plate_node_off_plane", CodeSeverity::InputWarning, code_lists::input,
     "A node stands inside a plate surface's outline, within its thickness but off its plane: the message says "
     "whether it was taken into the plane (how far, and to which point) and joins the plate, or why it stays "
     "free.",
     "Put the node on the plane, or away from the slab, as meant."},
    {"plate_member_joined", CodeSeverity::InputWarning, code_lists::input,
     "A member (not a bar) runs through a plate surface's plane, its ends on either side, and crosses it on or "
     "inside the outline: it is cut where it crosses (the point, or the node standing there, is named) and joins "
     "the plate there. One warning a member and surface.",
     "Nothing, if the member is meant to join the slab there (a column through a floor); else give the surface "
     "an opening where the member passes."},
    {"plate_member_joined_as_drawn", CodeSeverity::InputWarning, code_lists::input,
     "A member's end offsets put its axis off the line between its nodes, and that line, as drawn, lies in a "
     "plate surface (inside it or along an edge) or runs through its plane inside the outline: the member joins "
     "the plate along the line as drawn, at the nodes of the plate's mesh on it (or where it crosses), each piece "
     "keeping the member's offsets as rigid arms from those nodes to its axis. One warning a member and surface.",
     "Nothing, if the member hangs off the slab as drawn (a down-stand beam drawn at the slab's nodes with its "
     "axis offset below them); else draw it without the offsets, or away from the slab."},
    {"plate_local_x_along_normal", CodeSeverity::InputWarning, code_lists::input,
     "A plate surface's or element's `local_x_direction` has no part in its plane: the default axes are used.",
     "Give a `local_x_direction` in the plane of the plate, or none."},
    {"plate_opening_cuts_nothing", CodeSeverity::InputWarning, code_lists::input,
     "An opening of a plate surface meshed unstructured cuts nothing out of it: it lies outside the outline "
     "(touching it at most) or encloses no area (fewer than three nodes, or all in a line), so the plate is whole "
     "where the opening was likely meant. One warning an opening.",
     "Give the opening the nodes of the hole in this surface, or move it to the surface it lies in."},
    {"plate_surfaces_overlap", CodeSeverity::InputWarning, code_lists::input,
     "Two plate surfaces lie in one plane and overlap (one drawn over another, or the same outline given twice): "
     "each is meshed whole, so the overlap is counted twice: the stiffness, mass and self-weight of both, and "
     "a surface load over it on the elements of both. The message names the two surfaces and the area of the "
     "overlap; one warning a pair.",
     "Cut the overlap out of one surface with an opening, or draw the surfaces to meet along an edge."},
    {"num_modes_zero", CodeSeverity::InputWarning, code_lists::input,
     "A modal, buckling or seismic block asks for 0 modes: it is counted as 1.", "Ask for the modes needed."},
    {"tolerance_not_positive", CodeSeverity::InputWarning, code_lists::input,
     "A tolerance of 0 or below: the second-order solves take 1e-6, an eigen block the eigen solver's finest.",
     "Give a positive tolerance."},
    {"tolerance_below_floor", CodeSeverity::InputWarning, code_lists::input,
     "A tolerance above 0 but finer than its solves work to: `analysis.options.tolerance` below 1e-6 in a "
     "second-order analysis (its solves take 1e-6), an eigen block's below 1e-10 (taken as 1e-10).",
     "Give a tolerance the solves work to, or leave it: the results are those of the floor."},
    {"tolerance_above_one", CodeSeverity::InputWarning, code_lists::input,
     "`analysis.options.tolerance` is above 1: taken as given, it lets a second-order solve accept a residual as "
     "large as the load.",
     "Give a tolerance of 1e-6 to 1e-3."},
    {"pdelta_suppress_axis_ignored", CodeSeverity::InputWarning, code_lists::input,
     "Entries of `pdelta_suppress_axes` that name no axis (X, Y or Z) are ignored.", "Name axes X, Y or Z."},
    {"gravity_direction_zero", CodeSeverity::InputWarning, code_lists::input,
     "Self-weight is on along a `gravity_direction` of no length: it acts along -Y.",
     "Give the direction of gravity."},
    {"load_direction_zero", CodeSeverity::InputWarning, code_lists::input,
     "Loads whose direction has no length apply none (one warning a load list, the first named, all counted).",
     "Give those loads a direction."},
    {"surface_load_edges_cross", CodeSeverity::InputWarning, code_lists::input,
     "A surface load's polygon whose edges cross each other (a star drawn from corner to corner) is taken as "
     "given: its load is the pressure times the polygon's signed area, which counts a part that the outline winds "
     "round twice two times. The message names the first two edges that cross by their corners, counted from 1 "
     "(one warning a load list, the first named, all counted).",
     "Give the corners in their order round the area loaded."},
    {"load_position_outside_member", CodeSeverity::InputWarning, code_lists::input,
     "A point load or moment beyond an end of its member acts at that end's node (one warning a load list).",
     "Give a position within the member."},
    {"plate_pressure_element_missing", CodeSeverity::InputWarning, code_lists::input,
     "A plate pressure targets a plate element that the model does not have, written by hand or meshed: it acts on "
     "nothing (one warning a load list, the first named, all counted).",
     "Give the id of a plate element of the model, or target the plate surface."},
    {"nodal_mass_node_missing", CodeSeverity::InputWarning, code_lists::input,
     "A nodal mass is on a node that the model does not have: it is ignored (the first named, all counted).",
     "Give the id of a node of the model."},
    {"mesh_target_size_not_positive", CodeSeverity::InputWarning, code_lists::input,
     "A plate surface's mesh target size is not above 0: it is meshed without refinement.",
     "Give a positive target size."},
    {"sway_imperfection_steep", CodeSeverity::InputWarning, code_lists::input,
     "A sway imperfection's `magnitude` (the sway per unit of height) is steeper than 1/10: taken as given; one of "
     "1 or more is read with its reciprocal named, as given for 1/200.",
     "Give the lean as a fraction (0.005 for 1/200), or leave it if so steep a lean was meant."},
    {"translation_imperfection_steep", CodeSeverity::InputWarning, code_lists::input,
     "A translation imperfection's `magnitude` (the shift of a member set's farthest node, in the document's length "
     "unit) is more than 1/10 of that node's distance from the set's reference node: taken as given; the message "
     "names the set leaned most steeply and its lean.",
     "Give the shift as a length (the distance times the lean: 0.015 for 1/200 over 3 m), or leave it if so steep a "
     "lean was meant."},
    {"seismic_damping_out_of_range", CodeSeverity::InputWarning, code_lists::input,
     "The seismic `damping` is below 0 or not below 1: the CQC correlation takes it as given (its square).",
     "Give the damping ratio, 0.05 for 5 %."},
    {"seismic_spectrum_value_negative", CodeSeverity::InputWarning, code_lists::input,
     "A spectrum's `ag`, `s`, `beta` or `tb`, or a tabulated ordinate, is below 0: taken as given (one warning a "
     "spectrum for its ordinates).",
     "Give the value without its sign."},
    {"seismic_behaviour_factor_below_one", CodeSeverity::InputWarning, code_lists::input,
     "A spectrum's behaviour factor `q` is below 1: it is counted as 1.", "Give the behaviour factor meant."},
    {"seismic_spectrum_periods_out_of_order", CodeSeverity::InputWarning, code_lists::input,
     "A spectrum's corner periods are not tb <= tc <= td, or its tabulated periods go down: taken as given.",
     "Give the periods in ascending order."},
    {"seismic_spectrum_too_few_points", CodeSeverity::InputWarning, code_lists::input,
     "A tabulated spectrum has one point (its Sa at every period) or none (Sa 0).", "Give at least two points."},
    {"seismic_direction_repeated", CodeSeverity::InputWarning, code_lists::input,
     "A seismic direction is named more than once: it is analysed and combined as often.",
     "Name each direction once."},
    {"seismic_mass_source_psi_negative", CodeSeverity::InputWarning, code_lists::input,
     "A seismic mass source's `psi` is below 0: its loads take mass away.", "Give psi without its sign."},
    {"seismic_direction_along_gravity", CodeSeverity::InputWarning, code_lists::input,
     "The seismic `directions` named hold the global axis along `gravity_direction`: it is analysed as named, its "
     "horizontal design spectrum shaking the structure vertically.",
     "Name the horizontal axes in `directions`, as the message lists them, or leave `directions` out."},
    {"seismic_directions_across_gravity", CodeSeverity::InputWarning, code_lists::input,
     "The seismic settings name no `directions`, and the two global axes across `gravity_direction` are not X and "
     "Y: those two are analysed (X and Z under the default -Y) and written back into the settings returned; for a "
     "gravity between the axes, the two across the axis nearest it.",
     "Nothing, if the horizontal axes were meant; else name the directions."},
    {"seismic_ground_acceleration_low", CodeSeverity::InputWarning, code_lists::input,
     "A spectrum's `ag` is above 0 but below 0.3924 m/s² (0.04 g, very low seismicity in EN 1998-1 3.2.1(5)): "
     "taken in m/s² as given, as every `ag` is; an `ag` given in g gives accelerations and base shears 9.81 "
     "times too small.",
     "Give `ag` in m/s² (its value in g times 9.81), or leave it if so low a ground acceleration was meant."},
    {"interaction_past_critical_force", CodeSeverity::Warning, code_lists::input,
     "A steel check by Annex A (`interaction_method` `AnnexA`) grades a member whose compression N_Ed, in the "
     "combination that governs it, is at or past an elastic critical force its interaction factors divide by "
     "(N_cr,y, N_cr,z, or N_cr,TF where the lateral-torsional check is made). The factors are not defined there: "
     "the member buckles already, and the utilisation of its buckling interaction (6.3.3), mostly of the order "
     "of 1e8, measures nothing; its numbers and status stay as graded. The message names the check, the "
     "combination, the member and N_Ed against the lowest critical force reached.",
     "Read the member's flexural or torsional-flexural buckling row for its verdict; redesign the member, or "
     "shorten its buckling length with restraints."},
    {"bending_without_compression_not_combined", CodeSeverity::Warning, code_lists::input,
     "A steel check grades a member that carries no compression, in the combination that governs it, under "
     "bending about both principal axes, with a lateral-torsional buckling check that reduces its major-axis "
     "resistance (chi_LT < 1), where the two ratios together exceed 1. The buckling interaction (6.3.3) is made "
     "for members in compression only, so lateral-torsional buckling and the minor-axis bending are not checked "
     "together: the LTB row and the cross-section rows each take one of them, and the member may pass although "
     "their sum exceeds 1 (the same member under the least compression gets the interaction row). Its numbers "
     "and status stay as graded. The message names the check, the combination, the member, N_Ed and the two "
     "ratios.",
     "Check the member for the two together (6.3.3 with N_Ed = 0, or the sum of the two ratios as a "
     "conservative bound), or hold it against lateral-torsional buckling."},
    {"unity_check_entity_not_checked", CodeSeverity::InputWarning, code_lists::input,
     "Entities a unity check selects got no result although combinations solved: they are not in the model, or "
     "have no results in the combinations the check covers (the first named, all counted).",
     "Correct the check's `applies_to`, or the combinations it covers."},
    {"unity_check_nothing_checked", CodeSeverity::InputWarning, code_lists::input,
     "A unity check checks nothing: it covers no load combination (none of its limit state, or none in "
     "`load_combination_ids`), or its `applies_to` selects no entity.",
     "Give the combinations a `limit_state`, or correct the check's selection."},
    {"yield_stress_negative", CodeSeverity::InputWarning, code_lists::input,
     "A material's `yield_stress` is below 0 in a document with unity checks: the steel checks of the members it "
     "makes are Indeterminate, and a generic check grades |demand| / |capacity|, so a capacity made from it counts "
     "by its magnitude.",
     "Give the yield stress without its sign."},

});

// The table's own text of `name`; a name the table does not hold stops the
// build.
consteval const char* diagnostic_code(std::string_view name) {
    // A linear search by text, run during compilation only, so its length costs nothing at run
    // time. It returns the row's own pointer and not the argument's, hence a constant in `codes`
    // and its row share one string. The first match wins, which is sound only while
    // `rows_complete` keeps each code to a single row.
    for (const DiagnosticCode& d : kDiagnosticCodes)
        if (std::string_view(d.code) == name) return d.code;
    // Nothing is ever thrown at run time. The function is consteval, so each call must be a
    // constant expression, and reaching a throw makes it none: the compiler rejects the call. A
    // constant declared as `singular_modle`, say, passes the loop without a match, arrives here
    // and fails the build at its own macro line.
    throw "not a code of kDiagnosticCodes";
}

// Every row a code of lower-case words joined by underscores, once, with
// its list, when and what to do.
consteval bool rows_complete() {
    // Goes by index and not by range, because the search for duplicates below has to start at the
    // row after this one. The first faulty row ends the check with false, and the result does not
    // say which row it was or which rule it broke; look first at the row edited last.
    for (std::size_t i = 0; i < kDiagnosticCodes.size(); ++i) {
        const DiagnosticCode& d = kDiagnosticCodes[i];
        // Measures the literal up to its terminating null character and lets the tests below
        // compare text. Comparing the `const char*` members directly would compare addresses,
        // which say nothing about whether two codes read the same.
        const std::string_view code(d.code);
        // The test for an empty code has to come first: `front()` and `back()` of an empty view
        // are undefined, and `||` stops before them once `empty()` is true. A code such as
        // "_slack" or "slack_" is refused here, since the test of the characters below would let
        // its underscore pass.
        if (code.empty() || code.front() == '_' || code.back() == '_') return false;
        // Digits are allowed as well as lower-case letters and underscores. "Eigen_modes" fails at
        // its E and "eigen-modes" at its hyphen. The ranges are written out because `std::islower`
        // is not constexpr and could not be called in this function; the result does not depend on
        // a locale either.
        for (const char c : code)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        // Tests that the three texts are there, not what they say. Casting each to a string_view
        // is what makes the test possible, because a `const char*` to an empty string is itself
        // not null. The severity is left out, having no empty value that could be tested.
        if (std::string_view(d.written_to).empty() || std::string_view(d.when).empty() ||
            std::string_view(d.action).empty())
            return false;
        // Starting at i + 1 compares each pair once and never a row with itself, which would
        // always match. With 80 rows that makes 80 × 79 / 2 = 3160 comparisons, all during
        // compilation; the number grows with the square of the rows. A second row for a code has
        // to be refused because `diagnostic_code` would return the first and the other row's
        // severity and advice would never be found through it.
        for (std::size_t j = i + 1; j < kDiagnosticCodes.size(); ++j)
            if (code == kDiagnosticCodes[j].code) return false;
    }
    return true;
}
// Evaluated wherever this header is included, so a bad row stops the build even where no code is
// used. One message covers all the rules of `rows_complete`. It does not compare the table with
// the constants below: a row without a constant compiles, whereas a constant without a row does
// not.
static_assert(rows_complete(), "a row of kDiagnosticCodes is incomplete, misspelt or there twice");

// codes::X is the table's text "X".
#define ZELK_DIAGNOSTIC_CODE(name) inline constexpr const char* name = diagnostic_code(#name);
namespace codes {
// The macro uses its argument twice, as the constant's name and, through #name, as the text looked
// up, so the two cannot differ. This line becomes `inline constexpr const char* singular_model =
// diagnostic_code("singular_model");`. The order of the lines is free and need not follow the
// table; a line given twice is a redefinition and fails to compile. The constants are plain
// pointers: to test a code read from a document, compare through std::string_view, because ==
// between two `const char*` compares addresses. The macro is undefined after the list and so does
// not reach files that include this header.
ZELK_DIAGNOSTIC_CODE(singular_model)
ZELK_DIAGNOSTIC_CODE(second_order_instability)
ZELK_DIAGNOSTIC_CODE(non_finite_solution)
ZELK_DIAGNOSTIC_CODE(hinge_connector_failed)
ZELK_DIAGNOSTIC_CODE(second_order_not_converged)
ZELK_DIAGNOSTIC_CODE(displacement_beyond_model)
ZELK_DIAGNOSTIC_CODE(second_order_residual_floor)
ZELK_DIAGNOSTIC_CODE(hinge_secant_not_settled)
ZELK_DIAGNOSTIC_CODE(corotational_not_used)
ZELK_DIAGNOSTIC_CODE(second_order_snap_through)
ZELK_DIAGNOSTIC_CODE(active_set_frozen)
ZELK_DIAGNOSTIC_CODE(unilateral_slack_resolve)
ZELK_DIAGNOSTIC_CODE(moment_rotation_end_of_range)
ZELK_DIAGNOSTIC_CODE(unilateral_engagement_flip)
ZELK_DIAGNOSTIC_CODE(one_way_support_engagement_not_converged)
ZELK_DIAGNOSTIC_CODE(one_way_support_engagement_cycle)
ZELK_DIAGNOSTIC_CODE(second_order_unrefined_mesh)
ZELK_DIAGNOSTIC_CODE(lateral_torsional_critical_moment_exceeded)
ZELK_DIAGNOSTIC_CODE(fully_restrained_model)
ZELK_DIAGNOSTIC_CODE(rigid_supports_combined)
ZELK_DIAGNOSTIC_CODE(truss_hinge_springs_grounded)
ZELK_DIAGNOSTIC_CODE(surface_load_not_applied)
ZELK_DIAGNOSTIC_CODE(surface_load_on_members)
ZELK_DIAGNOSTIC_CODE(plate_edge_node_unsupported)
ZELK_DIAGNOSTIC_CODE(eigen_not_converged)
ZELK_DIAGNOSTIC_CODE(eigen_fewer_modes)
ZELK_DIAGNOSTIC_CODE(eigen_rigid_links_as_members)
ZELK_DIAGNOSTIC_CODE(modal_mechanism)
ZELK_DIAGNOSTIC_CODE(modal_unrefined_mesh)
ZELK_DIAGNOSTIC_CODE(buckling_fewer_modes)
ZELK_DIAGNOSTIC_CODE(buckling_plates_ignored)
ZELK_DIAGNOSTIC_CODE(buckling_unrefined_mesh)
ZELK_DIAGNOSTIC_CODE(buckling_spring_secant_not_converged)
ZELK_DIAGNOSTIC_CODE(preload_plates_ignored)
ZELK_DIAGNOSTIC_CODE(preload_recovery_elastic_forces)
ZELK_DIAGNOSTIC_CODE(seismic_rigid_body_modes)
ZELK_DIAGNOSTIC_CODE(seismic_no_participating_mass)
ZELK_DIAGNOSTIC_CODE(seismic_participating_mass_low)
ZELK_DIAGNOSTIC_CODE(seismic_srss_close_periods)
ZELK_DIAGNOSTIC_CODE(seismic_value_not_finite)
ZELK_DIAGNOSTIC_CODE(unknown_key)
ZELK_DIAGNOSTIC_CODE(nodal_load_moment_type)
ZELK_DIAGNOSTIC_CODE(duplicate_name)
ZELK_DIAGNOSTIC_CODE(plate_element_from_mesh)
ZELK_DIAGNOSTIC_CODE(plate_surface_without_interior_node)
ZELK_DIAGNOSTIC_CODE(plate_node_off_plane)
ZELK_DIAGNOSTIC_CODE(plate_member_joined)
ZELK_DIAGNOSTIC_CODE(plate_member_joined_as_drawn)
ZELK_DIAGNOSTIC_CODE(plate_local_x_along_normal)
ZELK_DIAGNOSTIC_CODE(plate_opening_cuts_nothing)
ZELK_DIAGNOSTIC_CODE(plate_surfaces_overlap)
ZELK_DIAGNOSTIC_CODE(num_modes_zero)
ZELK_DIAGNOSTIC_CODE(tolerance_not_positive)
ZELK_DIAGNOSTIC_CODE(tolerance_below_floor)
ZELK_DIAGNOSTIC_CODE(tolerance_above_one)
ZELK_DIAGNOSTIC_CODE(pdelta_suppress_axis_ignored)
ZELK_DIAGNOSTIC_CODE(gravity_direction_zero)
ZELK_DIAGNOSTIC_CODE(load_direction_zero)
ZELK_DIAGNOSTIC_CODE(surface_load_edges_cross)
ZELK_DIAGNOSTIC_CODE(load_position_outside_member)
ZELK_DIAGNOSTIC_CODE(plate_pressure_element_missing)
ZELK_DIAGNOSTIC_CODE(nodal_mass_node_missing)
ZELK_DIAGNOSTIC_CODE(mesh_target_size_not_positive)
ZELK_DIAGNOSTIC_CODE(sway_imperfection_steep)
ZELK_DIAGNOSTIC_CODE(translation_imperfection_steep)
ZELK_DIAGNOSTIC_CODE(seismic_damping_out_of_range)
ZELK_DIAGNOSTIC_CODE(seismic_spectrum_value_negative)
ZELK_DIAGNOSTIC_CODE(seismic_behaviour_factor_below_one)
ZELK_DIAGNOSTIC_CODE(seismic_spectrum_periods_out_of_order)
ZELK_DIAGNOSTIC_CODE(seismic_spectrum_too_few_points)
ZELK_DIAGNOSTIC_CODE(seismic_direction_repeated)
ZELK_DIAGNOSTIC_CODE(seismic_mass_source_psi_negative)
ZELK_DIAGNOSTIC_CODE(seismic_direction_along_gravity)
ZELK_DIAGNOSTIC_CODE(seismic_directions_across_gravity)
ZELK_DIAGNOSTIC_CODE(seismic_ground_acceleration_low)
ZELK_DIAGNOSTIC_CODE(interaction_past_critical_force)
ZELK_DIAGNOSTIC_CODE(bending_without_compression_not_combined)
ZELK_DIAGNOSTIC_CODE(unity_check_entity_not_checked)
ZELK_DIAGNOSTIC_CODE(unity_check_nothing_checked)
ZELK_DIAGNOSTIC_CODE(yield_stress_negative)
}  // namespace codes
#undef ZELK_DIAGNOSTIC_CODE

}  // namespace zelk::document
