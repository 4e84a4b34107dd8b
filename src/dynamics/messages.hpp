// The messages of dynamics/: the refusals of modal, buckling and seismic
// runs (their reference loads, masses, preloads and mechanisms) and the
// invariants of mode shapes and of the seismic combinations. The mechanism:
// core/error.hpp.
#pragma once

#include "core/messages.hpp"
#include "linear/messages.hpp"

namespace zelk::dynamics::messages {

using linear::messages::kLoadCaseNotFound;
using zelk::messages::kBlockReadAfterFilter;

// Masses.
// The member as drawn, its mass per length, its weight and the force and
// length units of the document.
inline constexpr MessageFormat kNegativeMemberMass{
    "negative_member_mass",
    "Member {} has a negative mass per length ({} kg/m from its weight of {} {}/{}): a mass must not be negative."};
// The node, the field ("mass", "inertia_x", ...) and its value.
inline constexpr MessageFormat kNegativeNodalMass{
    "negative_nodal_mass", "Nodal mass at node {} has a negative {} ({}): a mass must not be negative."};

// Reference loads and preloads.
// The analysis's label.
inline constexpr MessageFormat kPreloadWithoutReference{
    "preload_without_reference",
    "{}: include_geometric_stiffness requires a stiffness_reference \u2014 the geometric stiffness is the stress "
    "state of a specific load."};
// The eigen solver's message.
inline constexpr MessageFormat kPreloadedFailure{
    "preloaded_eigen_failure",
    "{} (with include_geometric_stiffness the preloaded operator K + K_g may be indefinite \u2014 the structure could "
    "be unstable at the stiffness_reference load; check its buckling \u03b1_cr)"};
// The analysis's label and the eigenvalue.
inline constexpr MessageFormat kPreloadedNegativeEigenvalue{
    "preloaded_negative_eigenvalue",
    "{} under the stiffness_reference preload found a negative eigenvalue (\u03c9\u00b2 = {}): the structure is "
    "unstable at that load level (\u03b1_cr \u2264 1). Reduce the reference load or run a buckling analysis."};
// Handed to the reference state's solve as its singular message.
inline constexpr MessageFormat kReferenceSingular{"buckling_reference_singular",
                                                  "Sparse Cholesky failed in buckling reference state."};

// Buckling.
inline constexpr MessageFormat kNoCombinations{
    "buckling_no_combinations", "Buckling analysis requested all_combinations but the model has no load combinations."};
inline constexpr MessageFormat kEmptyReferences{
    "buckling_empty_references",
    "Buckling settings contain an empty `references` list; provide at least one reference or omit the field."};
inline constexpr MessageFormat kNoReference{
    "buckling_no_reference",
    "Buckling analysis needs a reference load: set `reference`, a non-empty `references` list, or "
    "`all_combinations: true`."};
// The number of references and the first one's message.
inline constexpr MessageFormat kAllRunsFailed{"buckling_all_references_failed",
                                              "All {} buckling references failed; first error: {}"};
inline constexpr MessageFormat kPlatesAlone{
    "buckling_plates_alone",
    "Buckling of plates is not computed: plate elements add no geometric stiffness, and no member of the model "
    "carries an axial force under this reference load, so there is nothing to buckle."};
inline constexpr MessageFormat kNoPositiveFactor{
    "buckling_no_positive_factor",
    "Buckling analysis found no positive critical load factor. The reference load may place all members in tension, "
    "or more modes are needed."};
// What moves most in the free motion.
inline constexpr MessageFormat kBucklingMechanism{
    "buckling_mechanism",
    "Buckling analysis: the structure is a mechanism without its reference load (a free motion moves {} most): its "
    "stiffness is not positive definite, so its critical load factor is 0 and no positive one is reported. Support "
    "or connect what moves freely."};

// Seismic runs.
inline constexpr MessageFormat kScissorHingeMassSources{
    "seismic_mass_sources_scissor_hinge",
    "seismic mass_sources are read off each node's assembled load, which cannot tell a member set a scissor hinge "
    "releases along a translation from the members it crosses; give that set's mass as structural mass (its "
    "section's density, or Member.weight) or as nodal masses instead"};
inline constexpr MessageFormat kUnknownMassSource{"seismic_mass_source_unknown_case",
                                                  "Seismic mass source references unknown load case {}."};
inline constexpr MessageFormat kLateralReferenceSingular{
    "seismic_lateral_reference_singular", "Singular reference-linearized operator in the seismic lateral-force solve."};
// The direction, Sd, T1, the mass, lambda and the spectrum's scale.
inline constexpr MessageFormat kBaseShearNotFinite{
    "seismic_base_shear_not_finite",
    "Seismic lateral {}: the base shear Sd(T1) m \u03bb is no finite number (Sd {} m/s\u00b2 at T1 {} s, m {} kg, "
    "\u03bb {}): no lateral force can be formed from it; check the spectrum ({}) and the masses."};

// Invariants.
inline constexpr MessageFormat kBucklingStiffnessOtherDofs{
    "buckling_stiffness_other_dofs", "BucklingSolve: the factorised stiffness is not on the problem's free DOFs"};
inline constexpr MessageFormat kClassifiedNodeOutside{"classified_node_outside_mode",
                                                      "classify_buckling_mode: node outside the mode vector"};
inline constexpr MessageFormat kModeLacksNode{"mode_lacks_node", "mode vector does not hold node {}"};
inline constexpr MessageFormat kModeDoesNotFitMass{"mode_does_not_fit_mass",
                                                   "solve_modal_problem: a mode vector does not fit the mass matrix"};
// The correlation matrix's modes and the responses.
inline constexpr MessageFormat kCorrelationSize{"cqc_correlation_size",
                                                "cqc_combine: correlation matrix of {} modes for {} responses"};
inline constexpr MessageFormat kVectorLengths{"times_each_vector_lengths", "times_each: vectors of different lengths"};
// What the set lacks and its id.
inline constexpr MessageFormat kSetLacksEntry{"seismic_set_lacks_entry",
                                              "seismic combination: a result set lacks {} {}"};
inline constexpr MessageFormat kTooFewValues{"seismic_too_few_values", "seismic combination: too few values"};
inline constexpr MessageFormat kMemberLacksStation{"seismic_member_lacks_station",
                                                   "seismic combination: a member lacks a station"};
inline constexpr MessageFormat kSetSizes{"seismic_set_sizes", "seismic combination: result sets of different sizes"};
inline constexpr MessageFormat kNoResultSets{"seismic_no_result_sets", "combine_result_sets: no result sets"};

}  // namespace zelk::dynamics::messages
