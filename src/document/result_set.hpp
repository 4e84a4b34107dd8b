// One result set (`Results`): the solved state of one load case or load
// combination, and the small records it is made of. The seismic results hold
// result sets of their own, so these records stand apart from the bundle
// (results.hpp) that holds everything else.
//
// Every record is read from an object or from an array of its values in
// field order and written as a compact object in field order. Numbers that
// are not finite are written as null, and inside the results bundle a null
// where a number stands reads back as not-a-number (Codec<ResultsBundle>), so
// that every document the engine wrote reads again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "document/loads.hpp"
#include "json/maps.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"

namespace zelk::document {

// ---------------------------------------------------------------------------
// Per-node and per-station values

// The seven DOFs of a node in DOF-layout order (ux, uy, uz, rx, ry, rz,
// warping). Axes are those of the field holding it.
struct NodeDisplacement {
    double dx = 0.0;
    double dy = 0.0;
    double dz = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
    double warp = 0.0;

    friend bool operator==(const NodeDisplacement&, const NodeDisplacement&) = default;
};

// Seven generalised forces at a node or a section; `bw` is the bimoment.
struct NodeForces {
    double fx = 0.0;
    double fy = 0.0;
    double fz = 0.0;
    double mx = 0.0;
    double my = 0.0;
    double mz = 0.0;
    double bw = 0.0;

    friend bool operator==(const NodeForces&, const NodeForces&) = default;
};

// Three unnamed numbers, written as a JSON array.
struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend bool operator==(const Vector3&, const Vector3&) = default;
};

// The deflection of a member's axis at one station, in global axes.
struct MemberDisplacementSample {
    double x_frac = 0.0;  // 0 at the start node, 1 at the end node
    Vector3 displacement;

    friend bool operator==(const MemberDisplacementSample&, const MemberDisplacementSample&) = default;
};

// Global coordinates of a node (a reaction) or of a plate centroid.
struct NodeLocation {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;

    friend bool operator==(const NodeLocation&, const NodeLocation&) = default;
};

// Internal forces at one station of a member, in member axes.
struct SectionForce {
    double x_frac = 0.0;
    NodeForces forces;

    friend bool operator==(const SectionForce&, const SectionForce&) = default;
};

// ---------------------------------------------------------------------------
// Member and plate results

// Everything about one member in one result set. The blocks are held inline
// and are either there whole or not at all; the result filter empties them
// by resetting the optional. The member id is the key of the map holding it.
struct MemberResult {
    std::optional<NodeForces> start_node_forces;  // global axes
    std::optional<NodeForces> end_node_forces;
    std::optional<NodeForces> maximums;  // global envelope
    std::optional<NodeForces> minimums;
    std::optional<NodeForces> local_start_forces;  // member axes
    std::optional<NodeForces> local_end_forces;
    std::optional<NodeForces> local_maximums;  // member-axes envelope
    std::optional<NodeForces> local_minimums;
    std::optional<NodeDisplacement> local_displacement_start_node;
    std::optional<NodeDisplacement> local_displacement_end_node;
    std::vector<SectionForce> section_forces;         // interior stations
    std::vector<SectionForce> internal_force_series;  // ends included
    std::vector<MemberDisplacementSample> member_displacements;  // global axes
    std::optional<MemberDisplacementSample> member_displacement_peak;

    friend bool operator==(const MemberResult&, const MemberResult&) = default;
};

// Stress resultants of a plate element at its centroid, per unit width, in
// element axes.
struct PlateResultants {
    double nx = 0.0;
    double ny = 0.0;
    double nxy = 0.0;
    double mx = 0.0;
    double my = 0.0;
    double mxy = 0.0;
    double qx = 0.0;
    double qy = 0.0;

    friend bool operator==(const PlateResultants&, const PlateResultants&) = default;
};

struct PlateResult {
    std::uint32_t plate_id = 0;
    NodeLocation centroid;
    NodeDisplacement centroid_displacement_global;
    NodeDisplacement centroid_displacement_local;
    PlateResultants resultants;
    std::map<std::uint32_t, NodeForces> nodal_forces_global;  // node id, global axes

    friend bool operator==(const PlateResult&, const PlateResult&) = default;
};

// ---------------------------------------------------------------------------
// The result set and its small records

// The reaction at one supported node, in global axes.
struct ReactionNodeResult {
    NodeForces nodal_forces;
    NodeLocation location;
    std::uint32_t support_id = 0;

    friend bool operator==(const ReactionNodeResult&, const ReactionNodeResult&) = default;
};

// Counts taken when the set is built, on the model that was solved. Nothing
// recomputes them, so after merging or filtering they may differ from the
// sizes of the maps beside them.
struct ResultsSummary {
    std::uint64_t total_displacements = 0;
    std::uint64_t total_reaction_forces = 0;  // nodal support records
    std::uint64_t total_member_forces = 0;    // members, rigid and split pieces included
    std::uint64_t total_plate_forces = 0;

    friend bool operator==(const ResultsSummary&, const ResultsSummary&) = default;
};

struct SolverMessage {
    std::string code;  // lower_case_with_underscores
    std::string message;

    friend bool operator==(const SolverMessage&, const SolverMessage&) = default;
};

struct ErrorsAndWarnings {
    std::vector<SolverMessage> errors;
    std::vector<SolverMessage> warnings;

    friend bool operator==(const ErrorsAndWarnings&, const ErrorsAndWarnings&) = default;
};

// How a solve went. A first-order set keeps the defaults throughout.
struct SolverDiagnostics {
    std::optional<std::uint32_t> iterations;
    std::optional<double> solve_time_ms;
    bool converged = false;
    std::optional<double> residual_norm;  // engine units, never converted
    std::optional<std::string> analysis_method;  // "P_DELTA" or "COROTATIONAL"
    // Members whose engagement at the end differs from the starting state;
    // absent (not empty) when none changed.
    std::optional<std::vector<std::uint32_t>> unilateral_engagement_flips;

    friend bool operator==(const SolverDiagnostics&, const SolverDiagnostics&) = default;
};

// Where the node blocks of a calculation's result sets lie in their flat
// arrays: the nodes with a displacement record and those with a reaction
// record, each in ascending id order, seven values per node in that order.
// One layout serves every set of a calculation.
struct NodeBlockLayout {
    struct Reaction {
        std::uint32_t node_id = 0;
        std::uint32_t support_id = 0;
        NodeLocation location;  // SI

        friend bool operator==(const Reaction&, const Reaction&) = default;
    };
    std::vector<std::uint32_t> displacement_ids;
    std::vector<Reaction> reactions;

    friend bool operator==(const NodeBlockLayout&, const NodeBlockLayout&) = default;
};

// In memory only: the node displacements and reactions of a set as its
// solve left them, seven SI values per node of the layout, written straight
// into the text with the multipliers into the document's units applied as
// each value is written (rotations and warping stay as they are). No record
// is built for them unless a reader asks (`node_arrays_to_records`). An
// empty array is a block the result filter emptied.
struct NodeArrays {
    std::shared_ptr<const NodeBlockLayout> layout;  // null: the set holds records
    std::vector<double> displacements;
    std::vector<double> reactions;
    double length = 1.0;
    double force = 1.0;
    double moment = 1.0;
    double bimoment = 1.0;

    bool held() const { return layout != nullptr; }

    // Equal layouts count, wherever they are held.
    friend bool operator==(const NodeArrays& a, const NodeArrays& b) {
        const bool same_layout = a.layout == b.layout || (a.layout && b.layout && *a.layout == *b.layout);
        return same_layout && a.displacements == b.displacements && a.reactions == b.reactions &&
               a.length == b.length && a.force == b.force && a.moment == b.moment && a.bimoment == b.bimoment;
    }
};

inline constexpr std::size_t kNodeArrayStride = 7;

// In memory only: the end forces of a set's member records as flat arrays,
// where no record holds anything else (the call keeps no other member
// block). Per member, ascending ids: which of the four blocks it holds
// (`kGlobalEndForces`, `kLocalEndForces` bits) and 28 SI values: global start
// and end forces, then local start and end forces, seven each. The writer
// forms each record on the stack with the multipliers applied
// (`member_record_at`); `member_arrays_to_records` gives the records back.
struct MemberEndForceArrays {
    static constexpr std::uint8_t kGlobalEndForces = 1;
    static constexpr std::uint8_t kLocalEndForces = 2;
    static constexpr std::size_t kStride = 4 * kNodeArrayStride;

    std::vector<std::uint32_t> ids;
    std::vector<std::uint8_t> blocks;
    std::vector<double> values;
    double force = 1.0;
    double moment = 1.0;
    double bimoment = 1.0;

    bool held() const { return !ids.empty(); }

    friend bool operator==(const MemberEndForceArrays&, const MemberEndForceArrays&) = default;
};

// What a result set was solved from, as its `result_type` writes it:
// {"Loadcase":id} or {"Loadcombination":id}, the load reference in a
// spelling of its own.
struct ResultTypeSpelling {
    static constexpr std::string_view name = "ResultType";
    static constexpr std::array<std::string_view, 2> variants{"Loadcase", "Loadcombination"};
    static constexpr auto value = &LoadReference::value;
};
using ResultTypeCodec = json::ExternallyTaggedCodec<LoadReference, ResultTypeSpelling>;

struct Results {
    std::string name;
    LoadReference result_type;  // what the set was solved from
    std::map<std::uint32_t, NodeDisplacement> displacement_nodes;  // node id
    std::map<std::uint32_t, ReactionNodeResult> reaction_nodes;     // node id
    std::map<std::uint32_t, MemberResult> member_results;           // member id
    // In memory only: members whose record holds nothing (every block
    // filtered out, no deflected shape), by ascending id, kept apart from
    // `member_results` so that no record is built for them. They are written
    // among the records of `member_results`, in id order, as empty records.
    std::vector<std::uint32_t> member_stubs;
    std::map<std::uint32_t, PlateResult> plate_results;             // plate element id
    ResultsSummary summary;
    ErrorsAndWarnings errors_and_warnings;
    SolverDiagnostics solver_diagnostics;
    // In memory only: the node blocks as flat arrays instead of the two
    // maps above (which stay empty while it is held).
    NodeArrays node_arrays;
    // In memory only: member records that hold end forces alone, as flat
    // arrays instead of records of `member_results`.
    MemberEndForceArrays member_end_forces;
    // In memory only: the solve's stiffness could be factorised only with its
    // diagonal regularised, so some motion is held by nothing.
    bool stiffness_regularised = false;
    // In memory only: where the motion the regularisation held is largest,
    // named by direction and node; empty when it could not be named.
    std::string regularised_motion;
    // In memory only: what says that the load stands only on the trace of
    // stiffness slack tension- or compression-only members keep; empty when
    // it does not.
    std::string slack_mechanism;

    friend bool operator==(const Results&, const Results&) = default;
};

// The record of the k-th node of a flat block, in the document's units as
// the multipliers say.
NodeDisplacement displacement_at(const NodeArrays& arrays, std::size_t k);
ReactionNodeResult reaction_at(const NodeArrays& arrays, std::size_t k);

// The records of the flat node blocks, as above.
std::map<std::uint32_t, NodeDisplacement> displacement_records(const NodeArrays& arrays);
std::map<std::uint32_t, ReactionNodeResult> reaction_records(const NodeArrays& arrays);

// Turns the flat node blocks of a set into its two maps, for a reader of
// records; nothing when the set holds records.
void node_arrays_to_records(Results& set);

// Member records and their end forces as flat arrays. A record holds end
// forces alone when no block but the global and local end forces is there.
bool holds_end_forces_only(const MemberResult& record);
MemberResult member_record_at(const MemberEndForceArrays& arrays, std::size_t k);
// The arrays of `records`, each of which holds end forces alone.
MemberEndForceArrays member_end_force_arrays(const std::map<std::uint32_t, MemberResult>& records);
// Turns the flat end forces of a set into records of `member_results`;
// nothing when it holds none.
void member_arrays_to_records(Results& set);
// Drops the global or the local end forces from every member of the arrays.
void keep_only_end_forces(MemberEndForceArrays& arrays, bool global, bool local);

// The internal force series of a member: the start forces at x_frac 0, the
// section forces at their stations, the end forces negated at x_frac 1 (the
// forces of the section there, in the convention of the stations).
std::vector<SectionForce> internal_force_series(const NodeForces& start, std::span<const SectionForce> stations,
                                                const NodeForces& end);

// Empties a node block of a set, whichever form it is held in, giving its
// memory back.
void release_node_displacements(Results& set);
void release_reactions(Results& set);

}  // namespace zelk::document

namespace zelk::json {

template <>
struct RecordDef<document::NodeDisplacement> {
    using R = document::NodeDisplacement;
    static constexpr std::string_view name = "NodeDisplacement";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("dx", &R::dx).in(Quantity::Length), required("dy", &R::dy).in(Quantity::Length),
        required("dz", &R::dz).in(Quantity::Length), required("rx", &R::rx).in(Quantity::None),
        required("ry", &R::ry).in(Quantity::None), required("rz", &R::rz).in(Quantity::None),
        defaulted("warp", &R::warp).in(Quantity::None));
};

template <>
struct RecordDef<document::NodeForces> {
    using R = document::NodeForces;
    static constexpr std::string_view name = "NodeForces";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("fx", &R::fx).in(Quantity::Force), required("fy", &R::fy).in(Quantity::Force),
        required("fz", &R::fz).in(Quantity::Force), required("mx", &R::mx).in(Quantity::Moment),
        required("my", &R::my).in(Quantity::Moment), required("mz", &R::mz).in(Quantity::Moment),
        defaulted("bw", &R::bw).in(Quantity::Bimoment));
};

// The fields of a Vector3, for what the tables say beyond the JSON form
// (its quantity); the codec below reads and writes the array form only.
template <>
struct RecordDef<document::Vector3> {
    using R = document::Vector3;
    static constexpr std::string_view name = "Vector3";
    static constexpr auto fields = std::make_tuple(required("x", &R::x).in(Quantity::Inherited),
                                                   required("y", &R::y).in(Quantity::Inherited),
                                                   required("z", &R::z).in(Quantity::Inherited));
};

// Array form only: [x, y, z].
template <>
struct Codec<document::Vector3> {
    static void read(Reader& r, document::Vector3& v);
    static void write(Sink& s, const document::Vector3& v);
};

template <>
struct RecordDef<document::MemberDisplacementSample> {
    using R = document::MemberDisplacementSample;
    static constexpr std::string_view name = "MemberDisplacementSample";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("x_frac", &R::x_frac).in(Quantity::None),
        required("displacement", &R::displacement).in(Quantity::Length));
};

template <>
struct RecordDef<document::NodeLocation> {
    using R = document::NodeLocation;
    static constexpr std::string_view name = "NodeLocation";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("X", &R::X).in(Quantity::Length), required("Y", &R::Y).in(Quantity::Length),
        required("Z", &R::Z).in(Quantity::Length));
};

template <>
struct RecordDef<document::SectionForce> {
    using R = document::SectionForce;
    static constexpr std::string_view name = "SectionForce";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("x_frac", &R::x_frac).in(Quantity::None), required("forces", &R::forces));
};

// Only `section_forces` is required; the blocks before it default, so a short
// array form is "invalid length 10".
template <>
struct RecordDef<document::MemberResult> {
    using R = document::MemberResult;
    static constexpr std::string_view name = "MemberResult";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> field_notes{{
        {"member_displacements", "with `include_member_deflected_shape`: the displacement of the member's axis at "
                                 "x/L 0, 0.1, ..., 1 in global axes, its whole motion (the end nodes' included), "
                                 "not its deflection from the chord between its ends"},
        {"member_displacement_peak", "with `include_member_deflected_shape`: the point where the axis moves "
                                     "farthest across the member (the whole motion, not the deflection from the "
                                     "chord, which a unity check's MemberDeflection measures), with its "
                                     "displacement in global axes"}}};
    static constexpr auto fields = std::make_tuple(
        defaulted("start_node_forces", &R::start_node_forces, Emit::WhenPresent),
        defaulted("end_node_forces", &R::end_node_forces, Emit::WhenPresent),
        defaulted("maximums", &R::maximums, Emit::WhenPresent),
        defaulted("minimums", &R::minimums, Emit::WhenPresent),
        defaulted("local_start_forces", &R::local_start_forces, Emit::WhenPresent),
        defaulted("local_end_forces", &R::local_end_forces, Emit::WhenPresent),
        defaulted("local_maximums", &R::local_maximums, Emit::WhenPresent),
        defaulted("local_minimums", &R::local_minimums, Emit::WhenPresent),
        defaulted("local_displacement_start_node", &R::local_displacement_start_node, Emit::WhenPresent),
        defaulted("local_displacement_end_node", &R::local_displacement_end_node, Emit::WhenPresent),
        required("section_forces", &R::section_forces),
        defaulted("internal_force_series", &R::internal_force_series),
        defaulted("member_displacements", &R::member_displacements, Emit::WhenNotEmpty),
        defaulted("member_displacement_peak", &R::member_displacement_peak, Emit::WhenPresent));
};

template <>
struct RecordDef<document::PlateResultants> {
    using R = document::PlateResultants;
    static constexpr std::string_view name = "PlateResultants";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("nx", &R::nx).in(Quantity::ForcePerLength), required("ny", &R::ny).in(Quantity::ForcePerLength),
        required("nxy", &R::nxy).in(Quantity::ForcePerLength), required("mx", &R::mx).in(Quantity::Force),
        required("my", &R::my).in(Quantity::Force), required("mxy", &R::mxy).in(Quantity::Force),
        required("qx", &R::qx).in(Quantity::ForcePerLength), required("qy", &R::qy).in(Quantity::ForcePerLength));
};

template <>
struct RecordDef<document::PlateResult> {
    using R = document::PlateResult;
    static constexpr std::string_view name = "PlateResult";
    static constexpr auto fields = std::make_tuple(
        required("plate_id", &R::plate_id), required("centroid", &R::centroid),
        required("centroid_displacement_global", &R::centroid_displacement_global),
        required("centroid_displacement_local", &R::centroid_displacement_local),
        required("resultants", &R::resultants), required("nodal_forces_global", &R::nodal_forces_global));
};


template <>
struct RecordDef<document::ReactionNodeResult> {
    using R = document::ReactionNodeResult;
    static constexpr std::string_view name = "ReactionNodeResult";
    static constexpr auto fields = std::make_tuple(required("nodal_forces", &R::nodal_forces),
                                                   required("location", &R::location),
                                                   required("support_id", &R::support_id));
};

template <>
struct RecordDef<document::ResultsSummary> {
    using R = document::ResultsSummary;
    static constexpr std::string_view name = "ResultsSummary";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> field_notes{{
        {"total_reaction_forces", "the number of support records (`model.nodal_supports`) of the solved model, not "
                                  "of `reaction_nodes` entries: one record that four nodes name counts 1 (a "
                                  "seismic set's: its `reaction_nodes` entries)"}}};
    static constexpr auto fields = std::make_tuple(
        required("total_displacements", &R::total_displacements),
        required("total_reaction_forces", &R::total_reaction_forces),
        required("total_member_forces", &R::total_member_forces), defaulted("total_plate_forces", &R::total_plate_forces));
};

template <>
struct RecordDef<document::SolverMessage> {
    using R = document::SolverMessage;
    static constexpr std::string_view name = "SolverMessage";
    static constexpr auto fields = std::make_tuple(required("code", &R::code), required("message", &R::message));
};

template <>
struct RecordDef<document::ErrorsAndWarnings> {
    using R = document::ErrorsAndWarnings;
    static constexpr std::string_view name = "ErrorsAndWarnings";
    static constexpr auto fields = std::make_tuple(defaulted("errors", &R::errors), defaulted("warnings", &R::warnings));
};

template <>
struct RecordDef<document::SolverDiagnostics> {
    using R = document::SolverDiagnostics;
    static constexpr std::string_view name = "SolverDiagnostics";
    // The residual norm stays in the engine's units.
    static constexpr auto fields = std::make_tuple(
        defaulted("iterations", &R::iterations), defaulted("solve_time_ms", &R::solve_time_ms).in(Quantity::None),
        defaulted("converged", &R::converged), defaulted("residual_norm", &R::residual_norm).as_given("the solve's own N and N·m, whatever the unit settings"),
        defaulted("analysis_method", &R::analysis_method),
        defaulted("unilateral_engagement_flips", &R::unilateral_engagement_flips, Emit::WhenPresent));
};

template <>
struct RecordDef<document::Results> {
    using R = document::Results;
    static constexpr std::string_view name = "Results";
    static constexpr auto fields = std::make_tuple(
        required("name", &R::name), required<document::ResultTypeCodec>("result_type", &R::result_type),
        required("displacement_nodes", &R::displacement_nodes), required("reaction_nodes", &R::reaction_nodes),
        required("member_results", &R::member_results), defaulted("plate_results", &R::plate_results),
        required("summary", &R::summary), defaulted("errors_and_warnings", &R::errors_and_warnings),
        defaulted("solver_diagnostics", &R::solver_diagnostics));
};

// The table reads a result set and writes it, its member stubs written
// among the records of `member_results` (document/results.cpp).
template <>
struct Codec<document::Results> {
    static void read(Reader& r, document::Results& v) { read_record(r, v); }
    static void write(Sink& s, const document::Results& v);
};

}  // namespace zelk::json
