// The seismic analysis: the seismic mass (structural mass and masses from
// load cases), the natural modes (optionally preloaded), and the modal
// response-spectrum method and the lateral-force method per ground
// direction, with modal combination (CQC or SRSS) and directional
// combination (SRSS or 100/30).
//
// Every seismic response is an increment about the static state (the
// preload state when a stiffness reference is set): it is recovered without
// member loads, without the pretension of one-way members and without
// clipping one-way support reactions (`linear::recover_increment_results`).
// The seismic result sets stay inside `SeismicResults`.
//
// Units: the working model is in metres and newtons; masses are in
// kilograms, periods in seconds, and spectral accelerations in the unit of
// the spectrum (m/s^2 for consistent results).
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/analysis.hpp"
#include "document/results.hpp"
#include "document/results_dynamic.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"

namespace zelk::dynamics {

// gravity_direction / max(|gravity_direction|, 1e-12): zero when gravity
// has no direction. Heights are measured against it.
std::array<double, 3> gravity_unit(const document::AnalysisOptions& options);

// M v for a sparse M; M v_j for each of vectors of one length, in one product
// of the block (each what M v_j alone gives, bit for bit); a . b summed in
// index order.
std::vector<double> times(const kernels::CscMatrix& m, std::span<const double> v);
std::vector<std::vector<double>> times_each(const kernels::CscMatrix& m, std::span<const std::span<const double>> vs);
double dot(std::span<const double> a, std::span<const double> b);

// One natural mode as both seismic methods read it.
struct SeismicModeData {
    std::vector<double> mode_shape;             // psi, unit modal mass: psi^T M psi = 1
    std::vector<double> mass_times_mode_shape;  // M psi
    double eigenvalue = 0.0;                    // lambda = omega^2 as solved
    bool rigid_body = false;                    // a rigid-body motion under the spectral shift: omega 0
    double omega = 0.0;                         // sqrt(max(lambda, 0)); 0 for NaN
    double period = 0.0;                        // 2 pi / omega, +inf when omega <= kSeismicOmegaFloor
};

// The circular frequency at or below which a mode has no period (written
// null, Sa read at an infinite period) and no modal amplitude; its L^2 still
// enters the effective mass and the base shears.
inline constexpr double kSeismicOmegaFloor = 1e-12;

struct SeismicModes {
    std::vector<SeismicModeData> modes;  // ascending eigenvalue
    std::vector<document::SolverMessage> warnings;
};

// The modes of an eigen solution scaled to unit modal mass. Without a shift
// psi = omega phi (phi^T K phi = 1 makes that unit modal mass); with a shift
// sigma, phi^T M phi = 1 / (lambda + sigma), so psi = phi / sqrt(phi^T M phi),
// and a pair with lambda <= 1e-6 sigma is a rigid-body motion: psi = 0, and
// the warning "seismic_rigid_body_modes" says how many.
SeismicModes seismic_mode_data(const kernels::EigenSolution& solution, const kernels::CscMatrix& mass);

// The seismic mass: the structural mass matrix (none when
// `include_structural_mass` is false) plus, on the translations of every
// node, |load along gravity| psi / g of each mass source's load case (its
// loads alone; the state condenses them at hinges). Throws zelk::Error for
// an unknown load case, a negative psi, a negative structural mass, and
// mass sources in a model whose scissor hinges release a translation.
struct SeismicMassMatrix {
    kernels::CscMatrix mass;
    // Its masses that sit at one DOF each: nodal masses and those of the
    // sources.
    std::vector<kernels::DiagonalPair> points;
};
SeismicMassMatrix seismic_mass_matrix(const model::PreparedModel& prepared, const model::SolveState& state,
                                      const document::SeismicAnalysisSettings& settings);

// The mass a unit ground translation along a direction sets moving, the
// one reference of both methods (`total_seismic_mass`): iota^T M iota, the
// whole mass it accelerates, less the masses that sit at one held DOF
// each (nodal masses and the masses of the sources on supported nodes: a
// heavy base node is no mass above the foundation). A member's or a plate
// element's mass counts whole, its share on held nodes too: it lies above
// the foundation, and the pieces the eigen analyses cut the members into
// for the modes asked, which put more of it on free DOFs, change it not at
// all. The effective masses L^2 of all modes add up to p^T M_ff^-1 p with
// p = M iota on the free DOFs, which is at most this (the Schur complement
// of M_ff on the held DOFs holds their point masses at least): no ratio
// exceeds 1.
class SeismicMass {
public:
    // `points`: the masses of M that sit at one DOF each.
    SeismicMass(const kernels::CscMatrix& mass, std::span<const std::size_t> held_dofs,
                std::span<const kernels::DiagonalPair> points);
    double of(std::span<const double> iota) const;
    // M iota with the rows of the held DOFs zero: the inertia the free DOFs
    // feel.
    std::vector<double> free_inertia(std::span<const double> iota) const;

private:
    const kernels::CscMatrix& mass_;
    std::vector<bool> free_;
    std::vector<kernels::DiagonalPair> held_points_;
};

// iota of a unit ground translation along `direction`: 1 at that
// translation of every node slot, the axis component at every translational
// connector DOF whose axis has one along it.
std::vector<double> influence_vector(const elements::DofLayout& layout, document::SeismicDirection direction);

// The directions a seismic run analyses: those the settings name, in their
// order, else the two across gravity (`document::directions_across_gravity`;
// the document's reader puts them in settings that name none).
document::SeismicDirections seismic_directions(const document::SeismicAnalysisSettings& settings,
                                               const document::AnalysisOptions& options);

// The input warning "seismic_directions_across_gravity" (analysis.seismic,
// directions) when the settings name no directions and the two analysed
// are not X and Y: which axes are analysed and why, that the settings come
// back with them, and, for a gravity between the axes, that they are only
// nearly horizontal.
std::optional<document::InputWarning> default_directions_warning(const document::SeismicAnalysisSettings& settings,
                                                                 const document::AnalysisOptions& options);

// The input warning "seismic_direction_along_gravity" (analysis.seismic,
// directions) when the directions the settings name hold the global axis
// nearest gravity (Y under the default gravity): its horizontal spectrum
// shakes the structure vertically. None without a gravity direction, and
// none for directions the settings do not name (those are across gravity).
std::optional<document::InputWarning> direction_along_gravity_warning(const document::SeismicAnalysisSettings& settings,
                                                                      const document::AnalysisOptions& options);

// The spectrum of a direction: spectrum_y / spectrum_z, or spectrum_x when
// that one is absent.
const document::ResponseSpectrum& direction_spectrum(const document::SeismicAnalysisSettings& settings,
                                                     document::SeismicDirection direction);

// "X", "Y" or "Z".
const char* direction_letter(document::SeismicDirection direction);

// The field that scales the spectrum of a direction, with its value, for a
// message whose response is no finite number: "analysis.seismic.spectrum_x.
// EurocodeParametric.ag is 1e+308 m/s²" (DirectParameters: its ag and s;
// CustomPoints: the largest ordinate of its points).
std::string spectrum_scale_text(const document::SeismicAnalysisSettings& settings,
                                document::SeismicDirection direction);

// The result set of displacement u as an increment about `state` under the
// forces `applied` (none for a modal response), named `name`, result type
// Loadcombination 0, with `blocks` of its member results. Throws the
// non-finite solution message naming the set, and the messages of recovery.
document::Results seismic_response_set(const model::PreparedModel& prepared, const model::SolveState& state,
                                       std::vector<double> u, std::string name, const model::KeptBlocks& blocks,
                                       std::span<const double> applied = {});

// What both methods read of one seismic run.
struct SeismicRun {
    const model::PreparedModel& prepared;
    const document::SeismicAnalysisSettings& settings;
    std::span<const document::SeismicDirection> directions;  // in the order analysed
    const kernels::CscMatrix& mass;          // with the masses of the mass sources
    std::span<const std::size_t> held_dofs;   // the DOFs the supports hold
    const model::SolveState& state;           // the preload state (active set, curves)
    std::span<const SeismicModeData> modes;
    const SeismicMass& seismic_mass;  // the reference mass of every direction
    // The elastic stiffness of the eigen problem when it has no preload:
    // the lateral forces of every direction are then solved on one
    // factorisation of it, unless members switch (tension- or
    // compression-only members).
    const kernels::CscMatrix* elastic_stiffness = nullptr;
    // Nodes at this index of the node list and beyond were added by splitting
    // members: they make no storey of their own.
    std::size_t first_split_node = std::numeric_limits<std::size_t>::max();
};

// The modal response-spectrum method. Throws zelk::Error with the messages
// of recovery (a mode's set named "mode {}").
document::MrsaResults run_response_spectrum_analysis(const SeismicRun& run);

// "seismic_srss_close_periods" where `modes` are combined by SRSS and two
// of them have finite periods within kIndependentPeriods of each other
// (EN 1998-1 4.3.3.3.2: independent only where T_j <= 0.9 T_i): SRSS takes
// them as independent, and with equal periods its answer hangs on which
// pair of shapes the eigen solver returned.
inline constexpr double kIndependentPeriods = 0.9;
std::vector<document::SolverMessage> close_periods_warnings(const document::SeismicAnalysisSettings& settings,
                                                            std::span<const SeismicModeData> modes);

// For each direction of `results` that has a seismic mass:
// "seismic_no_participating_mass" where its computed modes carry none of it
// (`kNoParticipation`): its base shear and forces are 0 for want of modes;
// "seismic_participating_mass_low" where they carry some of it, but less
// than `kParticipatingMassAsked` (EN 1998-1 4.3.3.3.1(3): the modes taken
// carry at least 90 % of the mass, or every mode of more than 5 % is taken):
// its base shear is those modes' alone. Where the modes computed are every
// one the model has (`every_mode`: fewer came back than were asked for),
// more modes are no remedy: the rest of the mass sits at the supports.
inline constexpr double kNoParticipation = 1e-9;
inline constexpr double kParticipatingMassAsked = 0.9;
std::vector<document::SolverMessage> unparticipating_mrsa_warnings(const document::MrsaResults& results,
                                                                   bool every_mode);

// "seismic_value_not_finite" for each direction of `results` whose modes
// have no finite period (omega 0: rigid-body motions, or eigenvalues not
// above 0, named from `modes`), and for each whose modal or combined base
// shear is no finite number: the mode numbers and the direction, what is
// written for them and why.
std::vector<document::SolverMessage> non_finite_mrsa_warnings(const document::MrsaResults& results,
                                                              std::span<const SeismicModeData> modes);

// The lateral-force method. `reference_stiffness` is the stiffness of the
// preload state without geometric stiffness, when a stiffness reference is
// set; the static solve then uses it, else a first-order solve of the
// lateral forces alone. Throws zelk::Error "Singular reference-linearized
// operator in the seismic lateral-force solve.", one naming the direction
// whose base shear is no finite number (no lateral force can be formed from
// it), and the messages of the solve and recovery.
document::LateralForceResults run_lateral_force_analysis(const SeismicRun& run,
                                                         const kernels::CscMatrix* reference_stiffness);

// The storeys of a model for the correction factor lambda: the distinct
// heights above the lowest node (to 1 mm, h_min the lowest of `heights`) of
// the nodes that carry mass (`masses` > 0) and come before
// `first_split_node`. `heights` and `masses` run along the node list.
std::size_t count_storeys(std::span<const double> heights, std::span<const double> masses,
                          std::size_t first_split_node);

// The refusals of the seismic analysis that no solve is needed for, in the
// order the analysis meets them: its stiffness reference, and its mass
// sources. Throws zelk::Error with the analysis's own message.
void check_seismic_references(const model::PreparedModel& prepared,
                              const document::SeismicAnalysisSettings& settings);

// The seismic analysis of the `seismic` block. Throws zelk::Error with the
// message of the step that failed (the caller prefixes "Seismic analysis
// error: ").
document::SeismicResults run_seismic_analysis(const model::PreparedModel& prepared,
                                              const document::SeismicAnalysisSettings& settings,
                                              std::size_t first_split_node = std::numeric_limits<std::size_t>::max());

}  // namespace zelk::dynamics
