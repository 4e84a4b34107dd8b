// The `analysis` block: options, loads, combinations, imperfections, unity
// checks and the optional modal, buckling and seismic settings.
//
// The reader fills in only the document's own defaults. The values the
// solvers take for absent settings (20 iterations, a tolerance of 1e-6, ...)
// are theirs, so an absent setting stays absent in the written document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "document/checks.hpp"
#include "document/model_frame.hpp"
#include "document/curves.hpp"
#include "document/loads.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"

namespace zelk::document {

// ---------------------------------------------------------------------------
// Option enumerations

enum class Dimensionality : std::uint8_t { TwoD, ThreeD };
enum class AnalysisOrder : std::uint8_t { Linear, Nonlinear };
enum class RigidStrategy : std::uint8_t { LinearMpc, RigidMember };

// Under LinearMpc a Rigid member is a rigid link, which the solve eliminates
// as a constraint, unless it names a hinge: a link cannot free a part of
// itself, so a hinged Rigid member stands in as the stiff member it is under
// RigidMember, its hinges honoured. Under RigidMember every Rigid member is
// such a stand-in.
inline bool is_rigid_link(const Member& m, RigidStrategy strategy) {
    return member_kind(m).rigid && strategy == RigidStrategy::LinearMpc && !m.start_hinge &&
           !m.end_hinge;
}
inline bool is_rigid_stand_in(const Member& m, RigidStrategy strategy) {
    return member_kind(m).rigid && !is_rigid_link(m, strategy);
}
enum class NonlinearMethod : std::uint8_t { PDelta, Corotational };
enum class PDeltaFormulation : std::uint8_t { Consistent, Simplified };
enum class PDeltaMode : std::uint8_t { Full, InPlaneOnly };

// ---------------------------------------------------------------------------
// Result selection vocabulary

enum class ResultBlock : std::uint8_t {
    local_envelopes,
    global_envelopes,
    local_end_forces,
    global_end_forces,
    section_forces,
    internal_force_series,
    local_displacements,
    node_displacements,
    reactions,
};

// Codes 0..6 are the force components, 7..13 the displacement components.
enum class ResultComponent : std::uint8_t { fx, fy, fz, mx, my, mz, bw, dx, dy, dz, rx, ry, rz, warp };

enum class RequestEnd : std::uint8_t { Start, End };

// The name a message shows for a component ("Fx", ..., "Warp").
std::string_view display_name(ResultComponent value);

// The nodes a request reports: by id, or the end nodes of selected members.
struct NodeSelector {
    struct Nodes {
        std::vector<std::uint32_t> ids;
    };
    // Read from the buffered selector, so its entity selectors may also be
    // tagged by variant index.
    struct NodesOfMembers {
        std::vector<EntitySelector> members;
    };
    std::variant<Nodes, NodesOfMembers> value;
};

struct ResultRequest {
    ResultBlock block = ResultBlock::local_envelopes;
    // Empty, or holding an `AllMembers` selector: every member.
    std::vector<EntitySelector> members;
    // None: every node.
    std::optional<NodeSelector> nodes;
    std::optional<LimitState> limit_state;
    std::vector<std::uint32_t> load_combination_ids;
    std::vector<ResultComponent> components;
    std::optional<RequestEnd> end;
};

// ---------------------------------------------------------------------------
// Options

inline constexpr char kGravityDirectionExpected[] = "an array of length 3";

struct AnalysisOptions {
    bool solve_loadcases = true;
    double tolerance = 0.0;
    std::optional<std::uint32_t> max_iterations;
    Dimensionality dimensionality = Dimensionality::ThreeD;
    AnalysisOrder order = AnalysisOrder::Linear;
    RigidStrategy rigid_strategy = RigidStrategy::LinearMpc;
    double axial_slack = 0.001;
    bool include_shear_deformation = true;
    bool include_warping = true;
    bool include_shear_center_coupling = true;
    std::optional<NonlinearMethod> nonlinear_method;
    PDeltaFormulation pdelta_formulation = PDeltaFormulation::Consistent;
    // Kept as written ("z" stays "z"); the geometric stiffness folds the case.
    std::vector<std::string> pdelta_suppress_axes;
    PDeltaMode pdelta_mode = PDeltaMode::Full;
    bool enable_self_weight = false;
    std::array<double, 3> gravity_direction{0.0, -1.0, 0.0};
    double gravity_factor = -9.81;
    std::optional<std::uint32_t> self_weight_load_case_id;
    bool include_report_html = false;
    bool render_unity_reports = false;
    bool include_member_deflected_shape = false;
    std::optional<std::vector<ResultBlock>> result_filter;
    std::optional<std::vector<ResultRequest>> result_requests;
};

// ---------------------------------------------------------------------------
// Modal and buckling settings

enum class MassFormulation : std::uint8_t { Consistent, Lumped };

struct ModalAnalysisSettings {
    std::uint32_t num_modes = 0;
    MassFormulation mass_formulation = MassFormulation::Consistent;
    std::optional<LoadReference> stiffness_reference;
    std::optional<bool> include_geometric_stiffness;
    std::optional<double> tolerance;
    std::optional<std::uint32_t> max_iterations;
    friend bool operator==(const ModalAnalysisSettings&, const ModalAnalysisSettings&) = default;
};

struct BucklingAnalysisSettings {
    std::uint32_t num_modes = 0;
    std::optional<LoadReference> reference;
    std::optional<std::vector<LoadReference>> references;
    std::optional<bool> all_combinations;
    std::optional<double> tolerance;
    std::optional<std::uint32_t> max_iterations;
    std::optional<bool> member_effective_lengths;
    std::optional<double> participation_threshold;
};

// ---------------------------------------------------------------------------
// Seismic settings

enum class SeismicMethod : std::uint8_t { ModalResponseSpectrum, LateralForce, Both };
enum class ModalCombination : std::uint8_t { Cqc, Srss };
enum class DirectionalCombination : std::uint8_t { Srss, Percent30 };
// A global direction of excitation; the seismic results name theirs with it.
enum class SeismicDirection : std::uint8_t { X, Y, Z };
enum class SpectrumType : std::uint8_t { Type1, Type2 };
enum class GroundType : std::uint8_t { A, B, C, D, E };

inline constexpr double kDefaultSpectrumBeta = 0.2;
// The unit of a spectrum's accelerations: the masses are in kg and the
// forces in N whatever the unit settings, so F = m Sa holds in m/s².
inline constexpr std::string_view kSpectralAcceleration = "m/s², whatever the unit settings";
inline constexpr std::string_view kSpectrumPoints = "[period in s, Sa in m/s²], whatever the unit settings";

// The variants of a design spectrum. They stand outside `ResponseSpectrum`
// because a nested class with member initialisers is not default-constructible
// until the enclosing class is complete, which the variant member needs.
namespace spectrum {

struct EurocodeParametric {
    double ag = 0.0;
    GroundType ground_type = GroundType::A;
    SpectrumType spectrum_type = SpectrumType::Type1;
    double q = 0.0;
    double beta = kDefaultSpectrumBeta;
};

struct DirectParameters {
    double ag = 0.0;
    double s = 0.0;
    double tb = 0.0;
    double tc = 0.0;
    double td = 0.0;
    double q = 0.0;
    double beta = kDefaultSpectrumBeta;
};

struct CustomPoints {
    CurvePoints points;
};

}  // namespace spectrum

// A design spectrum: parametric after EN 1998-1, the same spectrum from its
// parameters given directly, or a list of (period, acceleration) points.
struct ResponseSpectrum {
    using EurocodeParametric = spectrum::EurocodeParametric;
    using DirectParameters = spectrum::DirectParameters;
    using CustomPoints = spectrum::CustomPoints;
    std::variant<EurocodeParametric, DirectParameters, CustomPoints> value;
};

struct SeismicMassSource {
    std::uint32_t load_case_id = 0;
    double psi = 0.0;
};

// The directions of a seismic analysis, in order, each as often as it is
// named, and whether the document named them: a list read from it is
// `named`; without one the settings hold X, then Y, not named, until the
// reader of the whole document puts the two global axes across gravity in
// their place (`fill_default_seismic_directions`).
struct SeismicDirections : std::vector<SeismicDirection> {
    SeismicDirections() = default;
    SeismicDirections(std::initializer_list<SeismicDirection> list) : std::vector<SeismicDirection>(list) {}
    SeismicDirections(std::vector<SeismicDirection> list) : std::vector<SeismicDirection>(std::move(list)) {}
    bool named = true;
};

// The directions the settings hold when the document names none: X, then
// Y, not named.
inline SeismicDirections default_seismic_directions() {
    SeismicDirections d{SeismicDirection::X, SeismicDirection::Y};
    d.named = false;
    return d;
}

struct SeismicAnalysisSettings {
    SeismicMethod method = SeismicMethod::ModalResponseSpectrum;
    std::uint32_t num_modes = 0;
    MassFormulation mass_formulation = MassFormulation::Consistent;
    bool include_structural_mass = true;
    std::vector<SeismicMassSource> mass_sources;
    ResponseSpectrum spectrum_x;
    std::optional<ResponseSpectrum> spectrum_y;
    std::optional<ResponseSpectrum> spectrum_z;
    // The directions analysed, in order, each as often as it is named.
    SeismicDirections directions = default_seismic_directions();
    ModalCombination modal_combination = ModalCombination::Cqc;
    double damping = 0.05;
    DirectionalCombination directional_combination = DirectionalCombination::Srss;
    std::optional<double> tolerance;
    std::optional<std::uint32_t> max_iterations;
    std::optional<LoadReference> stiffness_reference;
    std::optional<bool> include_geometric_stiffness;
};

// Below this length a gravity direction points nowhere: self-weight then acts
// along -Y, and the seismic default takes the axes of a gravity of no length.
inline constexpr double kShortestGravity = 1e-12;

// The global axis nearest a gravity direction and the two across it, in
// axis order: the axis of its largest component (the later of two equally
// large) is the vertical. None for a gravity of no length (kShortestGravity
// or less, as self-weight reads it).
struct GravityAxes {
    SeismicDirection vertical = SeismicDirection::Y;
    SeismicDirection first = SeismicDirection::X;
    SeismicDirection second = SeismicDirection::Z;
};
std::optional<GravityAxes> gravity_axes(const std::array<double, 3>& gravity_direction);

// The directions of seismic settings that name none, not named: the two
// global axes across `gravity_direction` in axis order (X and Z under the
// default -Y, X and Y under -Z, Y and Z under -X), so that a horizontal
// design spectrum shakes the structure horizontally. A gravity between the
// axes has no pair of global axes across it: the two across the axis nearest
// it are taken, as nearly horizontal as global axes come. A gravity of no
// length says nothing of the vertical: X and Y.
SeismicDirections directions_across_gravity(const AnalysisOptions& options);

// ---------------------------------------------------------------------------
// The block

struct Analysis {
    AnalysisOptions options;
    std::vector<LoadCase> load_cases;
    std::vector<LoadCombination> load_combinations;
    std::vector<ImperfectionCase> imperfection_cases;
    std::vector<UnityCheckDefinition> unity_checks;
    std::optional<ModalAnalysisSettings> modal;
    std::optional<BucklingAnalysisSettings> buckling;
    std::optional<SeismicAnalysisSettings> seismic;
};

// Seismic settings that name no directions take those across gravity
// (`directions_across_gravity`), still not named: the reader of a whole
// document does it, so that the document written back, solved or not, names
// the directions a calculation analyses.
void fill_default_seismic_directions(Analysis& analysis);

// The load cases and combinations of an analysis by id, made once so that
// finding one costs the same however many there are (a pass over the list
// per look-up made a call with 40,000 load cases quadratic). A repeated id
// finds the first record of that id, the one every stage reads. The index
// points into the analysis, which must neither change nor move while it is
// used.
class LoadIndex {
public:
    LoadIndex() = default;
    explicit LoadIndex(const Analysis& analysis);

    // The first load case (combination) with the id, or null.
    const LoadCase* load_case(std::uint32_t id) const;
    const LoadCombination* load_combination(std::uint32_t id) const;
    // How many load cases carry the id.
    std::size_t load_case_count(std::uint32_t id) const;

private:
    struct Cases {
        const LoadCase* first = nullptr;
        std::size_t count = 0;
    };
    std::unordered_map<std::uint32_t, Cases> load_cases_;
    std::unordered_map<std::uint32_t, const LoadCombination*> combinations_;
};

}  // namespace zelk::document

namespace zelk::json {

// ---------------------------------------------------------------------------
// Enumerations

template <>
struct EnumDef<document::Dimensionality> {
    using E = document::Dimensionality;
    static constexpr std::array<std::pair<std::string_view, E>, 4> accepted{
        {{"2D", E::TwoD}, {"2d", E::TwoD}, {"3D", E::ThreeD}, {"3d", E::ThreeD}}};
    static constexpr std::array<std::string_view, 2> written{"2D", "3D"};
};

template <>
struct EnumDef<document::AnalysisOrder> {
    using E = document::AnalysisOrder;
    static constexpr std::array<std::pair<std::string_view, E>, 6> accepted{{{"LINEAR", E::Linear},
                                                                             {"Linear", E::Linear},
                                                                             {"linear", E::Linear},
                                                                             {"NONLINEAR", E::Nonlinear},
                                                                             {"Nonlinear", E::Nonlinear},
                                                                             {"nonlinear", E::Nonlinear}}};
    static constexpr std::array<std::string_view, 2> written{"LINEAR", "NONLINEAR"};
};

template <>
struct EnumDef<document::RigidStrategy> {
    using E = document::RigidStrategy;
    static constexpr std::array<std::pair<std::string_view, E>, 6> accepted{{{"LinearMpc", E::LinearMpc},
                                                                             {"Linear_MPC", E::LinearMpc},
                                                                             {"linear_mpc", E::LinearMpc},
                                                                             {"RigidMember", E::RigidMember},
                                                                             {"Rigid_Member", E::RigidMember},
                                                                             {"rigid_member", E::RigidMember}}};
    static constexpr std::array<std::string_view, 2> written{"LinearMpc", "RigidMember"};
};

template <>
struct EnumDef<document::NonlinearMethod> {
    using E = document::NonlinearMethod;
    static constexpr std::array<std::pair<std::string_view, E>, 10> accepted{{{"PDelta", E::PDelta},
                                                                              {"P_DELTA", E::PDelta},
                                                                              {"P_Delta", E::PDelta},
                                                                              {"p_delta", E::PDelta},
                                                                              {"pdelta", E::PDelta},
                                                                              {"COROT", E::Corotational},
                                                                              {"COROTATIONAL", E::Corotational},
                                                                              {"Corotational", E::Corotational},
                                                                              {"corot", E::Corotational},
                                                                              {"corotational", E::Corotational}}};
    static constexpr std::array<std::string_view, 2> written{"P_DELTA", "COROTATIONAL"};
};

// "commercial" is an alias of both `Simplified` here and `InPlaneOnly` below.
template <>
struct EnumDef<document::PDeltaFormulation> {
    using E = document::PDeltaFormulation;
    static constexpr std::array<std::pair<std::string_view, E>, 7> accepted{{{"CONSISTENT", E::Consistent},
                                                                             {"Consistent", E::Consistent},
                                                                             {"consistent", E::Consistent},
                                                                             {"SIMPLIFIED", E::Simplified},
                                                                             {"Simplified", E::Simplified},
                                                                             {"commercial", E::Simplified},
                                                                             {"simplified", E::Simplified}}};
    static constexpr std::array<std::string_view, 2> written{"CONSISTENT", "SIMPLIFIED"};
};

template <>
struct EnumDef<document::PDeltaMode> {
    using E = document::PDeltaMode;
    static constexpr std::array<std::pair<std::string_view, E>, 7> accepted{{{"FULL", E::Full},
                                                                             {"Full", E::Full},
                                                                             {"full", E::Full},
                                                                             {"IN_PLANE_ONLY", E::InPlaneOnly},
                                                                             {"InPlaneOnly", E::InPlaneOnly},
                                                                             {"commercial", E::InPlaneOnly},
                                                                             {"in_plane_only", E::InPlaneOnly}}};
    static constexpr std::array<std::string_view, 2> written{"FULL", "IN_PLANE_ONLY"};
};

template <>
struct EnumDef<document::ResultBlock> {
    using E = document::ResultBlock;
    // A block that is neither a string nor a one-key object is refused as a
    // value of the wrong kind, not as a malformed value.
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::string_view, 9> written{
        "local_envelopes",     "global_envelopes",      "local_end_forces",
        "global_end_forces",   "section_forces",        "internal_force_series",
        "local_displacements", "node_displacements",    "reactions"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::ResultComponent> {
    using E = document::ResultComponent;
    static constexpr std::array<std::string_view, 14> written{"fx", "fy", "fz", "mx", "my", "mz", "bw",
                                                              "dx", "dy", "dz", "rx", "ry", "rz", "warp"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::RequestEnd> {
    using E = document::RequestEnd;
    static constexpr std::array<std::string_view, 2> written{"start", "end"};
    static constexpr auto accepted = exact_names<E>(written);
};

// The enumerations of the seismic settings (method, mass formulation, modal and
// directional combination) refuse a value of the wrong kind, null included, as
// "invalid type"; the mass formulation of the modal block shares the rule.
template <>
struct EnumDef<document::MassFormulation> {
    using E = document::MassFormulation;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::pair<std::string_view, E>, 6> accepted{{{"CONSISTENT", E::Consistent},
                                                                             {"Consistent", E::Consistent},
                                                                             {"consistent", E::Consistent},
                                                                             {"LUMPED", E::Lumped},
                                                                             {"Lumped", E::Lumped},
                                                                             {"lumped", E::Lumped}}};
    static constexpr std::array<std::string_view, 2> written{"CONSISTENT", "LUMPED"};
};

template <>
struct EnumDef<document::SeismicMethod> {
    using E = document::SeismicMethod;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::pair<std::string_view, E>, 10> accepted{
        {{"MODAL_RESPONSE_SPECTRUM", E::ModalResponseSpectrum},
         {"MRSA", E::ModalResponseSpectrum},
         {"ModalResponseSpectrum", E::ModalResponseSpectrum},
         {"mrsa", E::ModalResponseSpectrum},
         {"LATERAL_FORCE", E::LateralForce},
         {"LateralForce", E::LateralForce},
         {"lateral_force", E::LateralForce},
         {"BOTH", E::Both},
         {"Both", E::Both},
         {"both", E::Both}}};
    static constexpr std::array<std::string_view, 3> written{"MODAL_RESPONSE_SPECTRUM", "LATERAL_FORCE", "BOTH"};
};

template <>
struct EnumDef<document::ModalCombination> {
    using E = document::ModalCombination;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::pair<std::string_view, E>, 6> accepted{
        {{"CQC", E::Cqc}, {"Cqc", E::Cqc}, {"cqc", E::Cqc}, {"SRSS", E::Srss}, {"Srss", E::Srss}, {"srss", E::Srss}}};
    static constexpr std::array<std::string_view, 2> written{"CQC", "SRSS"};
};

template <>
struct EnumDef<document::DirectionalCombination> {
    using E = document::DirectionalCombination;
    static constexpr NonString non_string = NonString::VariantIdentifier;
    static constexpr std::array<std::pair<std::string_view, E>, 7> accepted{{{"SRSS", E::Srss},
                                                                             {"Srss", E::Srss},
                                                                             {"srss", E::Srss},
                                                                             {"100_30", E::Percent30},
                                                                             {"PERCENT30", E::Percent30},
                                                                             {"Percent30", E::Percent30},
                                                                             {"percent_30", E::Percent30}}};
    static constexpr std::array<std::string_view, 2> written{"SRSS", "PERCENT30"};
};

template <>
struct EnumDef<document::SeismicDirection> {
    using E = document::SeismicDirection;
    static constexpr std::array<std::string_view, 3> written{"X", "Y", "Z"};
    static constexpr auto accepted = exact_names<E>(written);
};

// "1" and "2" are names (JSON strings); the numbers 1 and 2 are refused.
template <>
struct EnumDef<document::SpectrumType> {
    using E = document::SpectrumType;
    static constexpr std::array<std::pair<std::string_view, E>, 8> accepted{{{"1", E::Type1},
                                                                             {"TYPE1", E::Type1},
                                                                             {"Type1", E::Type1},
                                                                             {"type1", E::Type1},
                                                                             {"2", E::Type2},
                                                                             {"TYPE2", E::Type2},
                                                                             {"Type2", E::Type2},
                                                                             {"type2", E::Type2}}};
    static constexpr std::array<std::string_view, 2> written{"TYPE1", "TYPE2"};
};

template <>
struct EnumDef<document::GroundType> {
    using E = document::GroundType;
    static constexpr std::array<std::string_view, 5> written{"A", "B", "C", "D", "E"};
    static constexpr auto accepted = exact_names<E>(written);
};

// ---------------------------------------------------------------------------
// Records

template <>
struct RecordDef<document::NodeSelector::Nodes> {
    using R = document::NodeSelector::Nodes;
    static constexpr std::string_view name = "Nodes";
    static constexpr auto fields = std::make_tuple(required("ids", &R::ids));
};

template <>
struct RecordDef<document::NodeSelector::NodesOfMembers> {
    using R = document::NodeSelector::NodesOfMembers;
    static constexpr std::string_view name = "NodesOfMembers";
    static constexpr auto fields = std::make_tuple(required("members", &R::members));
};

template <>
struct TaggedDef<document::NodeSelector> {
    static constexpr std::string_view name = "NodeSelector";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 2> variants{"Nodes", "NodesOfMembers"};
    static constexpr auto value = &document::NodeSelector::value;
};

template <>
struct RecordDef<document::ResultRequest> {
    using R = document::ResultRequest;
    static constexpr std::string_view name = "ResultRequest";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields =
        std::make_tuple(required("block", &R::block), defaulted("members", &R::members, Emit::WhenNotEmpty),
                        defaulted("nodes", &R::nodes, Emit::WhenPresent),
                        defaulted("limit_state", &R::limit_state, Emit::WhenPresent),
                        defaulted("load_combination_ids", &R::load_combination_ids, Emit::WhenNotEmpty),
                        defaulted("components", &R::components, Emit::WhenNotEmpty),
                        defaulted("end", &R::end, Emit::WhenPresent));
};

template <>
struct RecordDef<document::AnalysisOptions> {
    using R = document::AnalysisOptions;
    using GravityCodec = FixedArrayCodec<double, 3, document::kGravityDirectionExpected>;
    static constexpr std::string_view name = "AnalysisOptions";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> field_notes{{
        {"solve_loadcases", "true: every load case is solved on its own, its result set in `results.loadcases`; "
                            "false: no load case is (the combinations, modal, buckling and seismic analyses run "
                            "all the same, from the loads)"},
        {"include_shear_deformation", "true: a member whose section gives `a_sy` or `a_sz` deforms in shear "
                                      "(Timoshenko); false: the analysis leaves the shear areas out "
                                      "(Euler-Bernoulli), the steel checks still read them"}}};
    // The gravity factor is an acceleration, taken as given.
    static constexpr auto fields = std::make_tuple(
        required("solve_loadcases", &R::solve_loadcases),
        required("tolerance", &R::tolerance).in(Quantity::None),
        optional("max_iterations", &R::max_iterations), required("dimensionality", &R::dimensionality),
        required("order", &R::order), required("rigid_strategy", &R::rigid_strategy),
        defaulted("axial_slack", &R::axial_slack).in(Quantity::None),
        defaulted("include_shear_deformation", &R::include_shear_deformation),
        defaulted("include_warping", &R::include_warping),
        defaulted("include_shear_center_coupling", &R::include_shear_center_coupling),
        defaulted("nonlinear_method", &R::nonlinear_method, Emit::WhenPresent),
        defaulted("pdelta_formulation", &R::pdelta_formulation),
        defaulted("pdelta_suppress_axes", &R::pdelta_suppress_axes), defaulted("pdelta_mode", &R::pdelta_mode),
        defaulted("enable_self_weight", &R::enable_self_weight),
        defaulted<GravityCodec>("gravity_direction", &R::gravity_direction).in(Quantity::None),
        defaulted("gravity_factor", &R::gravity_factor).as_given("m/s², whatever the unit settings"),
        defaulted("self_weight_load_case_id", &R::self_weight_load_case_id),
        defaulted("include_report_html", &R::include_report_html),
        defaulted("render_unity_reports", &R::render_unity_reports),
        defaulted("include_member_deflected_shape", &R::include_member_deflected_shape),
        defaulted("result_filter", &R::result_filter, Emit::WhenPresent),
        defaulted("result_requests", &R::result_requests, Emit::WhenPresent));
};

template <>
struct RecordDef<document::ModalAnalysisSettings> {
    using R = document::ModalAnalysisSettings;
    static constexpr std::string_view name = "ModalAnalysisSettings";
    static constexpr auto fields = std::make_tuple(
        required("num_modes", &R::num_modes), defaulted("mass_formulation", &R::mass_formulation),
        defaulted("stiffness_reference", &R::stiffness_reference, Emit::WhenPresent),
        defaulted("include_geometric_stiffness", &R::include_geometric_stiffness, Emit::WhenPresent),
        defaulted("tolerance", &R::tolerance, Emit::WhenPresent),
        defaulted("max_iterations", &R::max_iterations, Emit::WhenPresent));
};

template <>
struct RecordDef<document::BucklingAnalysisSettings> {
    using R = document::BucklingAnalysisSettings;
    static constexpr std::string_view name = "BucklingAnalysisSettings";
    static constexpr auto fields = std::make_tuple(
        required("num_modes", &R::num_modes), defaulted("reference", &R::reference, Emit::WhenPresent),
        defaulted("references", &R::references, Emit::WhenPresent),
        defaulted("all_combinations", &R::all_combinations, Emit::WhenPresent),
        defaulted("tolerance", &R::tolerance, Emit::WhenPresent),
        defaulted("max_iterations", &R::max_iterations, Emit::WhenPresent),
        defaulted("member_effective_lengths", &R::member_effective_lengths, Emit::WhenPresent),
        defaulted("participation_threshold", &R::participation_threshold, Emit::WhenPresent));
};

// What the field reference says of a design spectrum's ground acceleration.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kGroundAccelerationNote{{
    {"ag", "the design ground acceleration in m/s² (0.25 g is 2.4525), never in g; one above 0 but below 0.3924 "
           "m/s² (0.04 g) is taken as given, with the input warning `seismic_ground_acceleration_low`, which "
           "gives what the same number in g would be"}}};

template <>
struct RecordDef<document::ResponseSpectrum::EurocodeParametric> {
    using R = document::ResponseSpectrum::EurocodeParametric;
    static constexpr std::string_view name = "EurocodeParametric";
    static constexpr auto field_notes = kGroundAccelerationNote;
    static constexpr auto fields = std::make_tuple(
        required("ag", &R::ag).as_given(document::kSpectralAcceleration), required("ground_type", &R::ground_type),
        required("spectrum_type", &R::spectrum_type), required("q", &R::q), defaulted("beta", &R::beta));
};

template <>
struct RecordDef<document::ResponseSpectrum::DirectParameters> {
    using R = document::ResponseSpectrum::DirectParameters;
    static constexpr std::string_view name = "DirectParameters";
    static constexpr auto field_notes = kGroundAccelerationNote;
    static constexpr auto fields =
        std::make_tuple(required("ag", &R::ag).as_given(document::kSpectralAcceleration), required("s", &R::s),
                        required("tb", &R::tb), required("tc", &R::tc), required("td", &R::td), required("q", &R::q),
                        defaulted("beta", &R::beta));
};

template <>
struct RecordDef<document::ResponseSpectrum::CustomPoints> {
    using R = document::ResponseSpectrum::CustomPoints;
    static constexpr std::string_view name = "CustomPoints";
    static constexpr auto fields = std::make_tuple(required<document::CurvePointsCodec>("points", &R::points)
                                                       .as_given(document::kSpectrumPoints));
};

template <>
struct TaggedDef<document::ResponseSpectrum> {
    static constexpr std::string_view name = "ResponseSpectrum";
    static constexpr std::array<std::string_view, 3> variants{"EurocodeParametric", "DirectParameters",
                                                              "CustomPoints"};
    static constexpr auto value = &document::ResponseSpectrum::value;
};

// A list of directions read from a document is one it names.
template <>
struct Codec<document::SeismicDirections> {
    static void read(Reader& r, document::SeismicDirections& v) {
        VectorCodec<document::SeismicDirection>::read(r, v);
        v.named = true;
    }
    static void write(Sink& s, const document::SeismicDirections& v) {
        VectorCodec<document::SeismicDirection>::write(s, v);
    }
};

template <>
struct RecordDef<document::SeismicMassSource> {
    using R = document::SeismicMassSource;
    static constexpr std::string_view name = "SeismicMassSource";
    static constexpr auto fields = std::make_tuple(
        required("load_case_id", &R::load_case_id), required("psi", &R::psi));
};

template <>
struct RecordDef<document::SeismicAnalysisSettings> {
    using R = document::SeismicAnalysisSettings;
    static constexpr std::string_view name = "SeismicAnalysisSettings";
    // What the field reference says of a key beside its unit.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> field_notes{{
        {"spectrum_y", "absent: Y takes `spectrum_x`"},
        {"spectrum_z", "absent: Z takes `spectrum_x`"},
        {"directions", "absent: the two global axes across `gravity_direction`, written back into the settings "
                       "returned (X and Z under the default -Y, X and Y under -Z, Y and Z under -X; for a gravity "
                       "between the axes, the two across the axis nearest it; X and Y for a gravity of no length)"}}};
    // What the field reference gives as the default of a key whose absence
    // stands for a rule rather than a value.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> absent_means{
        {{"directions", "the two axes across gravity"}}};
    static constexpr auto fields = std::make_tuple(
        required("method", &R::method), required("num_modes", &R::num_modes),
        defaulted("mass_formulation", &R::mass_formulation),
        defaulted("include_structural_mass", &R::include_structural_mass), defaulted("mass_sources", &R::mass_sources),
        required("spectrum_x", &R::spectrum_x), defaulted("spectrum_y", &R::spectrum_y, Emit::WhenPresent),
        defaulted("spectrum_z", &R::spectrum_z, Emit::WhenPresent), defaulted("directions", &R::directions),
        defaulted("modal_combination", &R::modal_combination),
        defaulted("damping", &R::damping),
        defaulted("directional_combination", &R::directional_combination),
        defaulted("tolerance", &R::tolerance, Emit::WhenPresent),
        defaulted("max_iterations", &R::max_iterations, Emit::WhenPresent),
        defaulted("stiffness_reference", &R::stiffness_reference, Emit::WhenPresent),
        defaulted("include_geometric_stiffness", &R::include_geometric_stiffness, Emit::WhenPresent));
};

template <>
struct RecordDef<document::Analysis> {
    using R = document::Analysis;
    static constexpr std::string_view name = "Analysis";
    // Unity checks and the modal, buckling and seismic settings state their
    // own units; the unit settings do not convert them.
    static constexpr auto fields = std::make_tuple(
        required("options", &R::options), defaulted("load_cases", &R::load_cases),
        defaulted("load_combinations", &R::load_combinations), defaulted("imperfection_cases", &R::imperfection_cases),
        defaulted("unity_checks", &R::unity_checks).in(Quantity::Unconverted),
        defaulted("modal", &R::modal, Emit::WhenPresent).in(Quantity::Unconverted),
        defaulted("buckling", &R::buckling, Emit::WhenPresent).in(Quantity::Unconverted),
        defaulted("seismic", &R::seismic, Emit::WhenPresent).in(Quantity::Unconverted));
};

}  // namespace zelk::json
