#include "pipeline/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assembly/term_range.hpp"
#include "checks/unity_checks.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/numfmt.hpp"
#include "core/total_order.hpp"
#include "core/version.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/buckling_analysis.hpp"
#include "dynamics/coarse_members.hpp"
#include "dynamics/eigen_warnings.hpp"
#include "dynamics/modal_analysis.hpp"
#include "dynamics/reference_state.hpp"
#include "dynamics/seismic_analysis.hpp"
#include "dynamics/seismic_combination.hpp"
#include "json/sink.hpp"
#include "kernels/sparse.hpp"
#include "linear/batched.hpp"
#include "linear/node_records.hpp"
#include "linear/store_results.hpp"
#include "model/prepared_model.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/internal_forces.hpp"
#include "nonlinear/out_of_plane_axes.hpp"
#include "nonlinear/second_order_solve.hpp"
#include "pipeline/diagnostics.hpp"
#include "pipeline/imperfections.hpp"
#include "pipeline/input_warnings.hpp"
#include "pipeline/lateral_torsional_warning.hpp"
#include "pipeline/member_division.hpp"
#include "pipeline/messages.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/parse_report.hpp"
#include "pipeline/results_units.hpp"
#include "pipeline/self_checks.hpp"
#include "pipeline/solve_stages.hpp"
#include "pipeline/units.hpp"
#include "plates/plate_mesh.hpp"
#include "preparation/member_refinement.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/split_merge.hpp"
#include "preparation/surface_loads.hpp"
#include "preparation/validation.hpp"
#include "recovery/envelopes.hpp"
#include "recovery/member_pieces.hpp"
#include "recovery/result_filter.hpp"
#include "recovery/result_requests.hpp"

namespace zelk::pipeline {

namespace {

// What a plate element takes through a calculation, its share of the
// stiffness, its factor and its results included (measured: a slab of
// 88,045 elements peaked at 1,173 MiB, 13.6 kB an element; a little less
// here, so that a mesh that may fit is not refused).
constexpr double kBytesPerPlateElement = 12.0 * 1024.0;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

// A mesh whose analysis cannot fit in the memory the process may use is
// refused once meshed, before anything of its size is assembled (a surface
// alone may have 4,000,000 elements, some 50 GB of analysis).
void refuse_plates_beyond_memory(std::size_t elements) {
    const double need = static_cast<double>(elements) * kBytesPerPlateElement;
    const double have = usable_memory_bytes();
    if (!(have > 0.0) || need <= have) return;
    throw Error(logging::format(
        "The plates are meshed into {} elements, which with their analysis need about {} MB, more than the {} MB of "
        "memory this process may use; give the plate surfaces a larger mesh target size (or fewer divisions).",
        elements, fixed_f64_text(need / kBytesPerMegabyte, 0), fixed_f64_text(have / kBytesPerMegabyte, 0)));
}


// The first-order axial forces that divide members before any second-order
// solve are taken this much larger: second order changes a column's axial
// force by a few per cent, and a member the margin leaves out costs every
// set solved again.
constexpr double kFirstOrderForceMargin = 1.1;

using document::ZELK;


ZELK parse_document(std::string_view text, json::SkippedKeys& skipped) {
    try {
        return document::read_document_json(text, &skipped);
    } catch (const json::ParseError& error) {
        throw Error(report_json_parse_error(error, text));
    }
}

// The first member hinge with a stiffness curve or a moment-rotation
// diagram on any of its DOFs, or null.
const document::MemberHinge* first_nonlinear_member_hinge(const std::vector<document::MemberHinge>& hinges) {
    const auto it = std::find_if(hinges.begin(), hinges.end(),
                                 [](const document::MemberHinge& h) { return document::has_curve(h); });
    return it == hinges.end() ? nullptr : &*it;
}

const char* analysis_order_debug_name(document::AnalysisOrder order) {
    return order == document::AnalysisOrder::Nonlinear ? "Nonlinear" : "Linear";
}

const char* rigid_strategy_debug_name(document::RigidStrategy strategy) {
    return strategy == document::RigidStrategy::RigidMember ? "RigidMember" : "LinearMpc";
}

// Appends a "Self-weight" load case with the next free id when self-weight
// is on and no case is named for it; the parsed document keeps its cases.
void add_self_weight_load_case(ZELK& working) {
    document::AnalysisOptions& options = working.analysis.options;
    if (!options.enable_self_weight || options.self_weight_load_case_id) return;
    std::uint32_t id = 1;
    if (!working.analysis.load_cases.empty()) {
        std::uint32_t largest = 0;
        for (const document::LoadCase& lc : working.analysis.load_cases) largest = std::max(largest, lc.id);
        id = largest + 1;  // validation refuses a largest id of 2^32 - 1 here
    }
    document::LoadCase self_weight;
    self_weight.id = id;
    self_weight.name = "Self-weight";
    working.analysis.load_cases.push_back(std::move(self_weight));
    options.self_weight_load_case_id = id;
}

template <class Each>
void for_each_result_set(document::ResultsBundle& bundle, Each&& each) {
    for (auto& [name, set] : bundle.loadcases) each(set);
    for (auto& [name, set] : bundle.loadcombinations) each(set);
}

// `analysis()`, its failure prefixed with the name of its stage ("Modal",
// "Buckling", "Seismic").
template <class Analysis>
auto in_stage(const char* stage, Analysis&& analysis) {
    try {
        return analysis();
    } catch (const Error& e) {
        throw Error(logging::format("{} analysis error: {}", stage, e.message()));
    }
}

// The refusals of the modal, buckling and seismic analyses that no solve is
// needed for (a reference that names nothing), with the messages the
// analyses end the call with, in their order: a call that ends there ends
// before the static solves rather than after them.
void check_eigen_references(const model::PreparedModel& prepared) {
    const document::Analysis& a = prepared.analysis();
    if (a.modal)
        in_stage("Modal", [&] {
            dynamics::check_preload_reference(prepared, a.modal->stiffness_reference,
                                              a.modal->include_geometric_stiffness.value_or(false), "Modal analysis");
        });
    if (a.buckling) in_stage("Buckling", [&] { dynamics::check_buckling_references(prepared, *a.buckling); });
    if (a.seismic) in_stage("Seismic", [&] { dynamics::check_seismic_references(prepared, *a.seismic); });
}

// The model one eigen analysis runs on: the model as drawn, divided round
// by round as its modes ask. Each analysis divides its own, so that what it
// reports does not depend on what else the document asks for.
class EigenModel {
public:
    EigenModel(const model::PreparedModel& prepared, const DividedDocument& drawn)
        : prepared_(prepared), drawn_(drawn) {}

    const model::PreparedModel& solved() const { return model_ ? *model_ : prepared_; }
    const DividedDocument& document() const { return divided_ ? *divided_ : drawn_; }
    // The members as drawn that hold the members `ids` of the model solved.
    std::vector<std::uint32_t> drawn_ids(std::span<const std::uint32_t> ids) const {
        return drawn_members(document().split, ids);
    }
    std::vector<std::uint32_t> drawn_ids(const preparation::MemberDivision& division) const {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, pieces] : division) ids.push_back(id);
        return drawn_ids(ids);
    }

    // Whether the round divides for `division` and the analysis runs again.
    bool divides(int round, const preparation::MemberDivision& division) const {
        return !rounds_spent(round) && !capped_division(document(), division).empty();
    }
    // Whether `round` is past the last division the analysis makes.
    static bool rounds_spent(int round) { return round >= kDivisionRounds; }
    // Divides the model solved for `division`; false where the round or the
    // pieces a member takes leave nothing to divide.
    bool divide(int round, const preparation::MemberDivision& division) {
        if (rounds_spent(round)) return false;
        cancellation_point();
        DividedDocument next = copy_to_divide(document());
        if (!pipeline::divide(next, division)) return false;
        model_.reset();
        divided_ = std::move(next);
        model::KeptBlocks kept = prepared_.kept_blocks();
        kept.add(drawn_member_reads(kept));
        model_ = std::make_unique<const model::PreparedModel>(clone_model(divided_->document), kept,
                                                              analysis_pieces(*divided_));
        return true;
    }

private:
    const model::PreparedModel& prepared_;
    const DividedDocument& drawn_;
    std::optional<DividedDocument> divided_;
    std::unique_ptr<const model::PreparedModel> model_;
};

// The values (frequencies, load factors) of one round's modes, ascending.
template <class Mode, class Value>
std::vector<double> sorted_values(const std::vector<Mode>& modes, Value value) {
    std::vector<double> values;
    values.reserve(modes.size());
    for (const Mode& m : modes) values.push_back(value(m));
    std::sort(values.begin(), values.end(), total_order_less);
    return values;
}

// What a model still too coarse after round `round` is said with: where
// the rounds are spent, the largest relative change the last division made
// of the values asked, each against the value of the same order the round
// before found (the highest of two rounds may be two different modes), over
// the orders both solved; NaN where the members hold the most pieces a
// member takes already (whatever round that is).
double last_change(int round, std::span<const double> before, std::span<const double> now) {
    double change = std::numeric_limits<double>::quiet_NaN();
    if (!EigenModel::rounds_spent(round)) return change;
    change = 0.0;
    const std::size_t both = std::min(before.size(), now.size());
    for (std::size_t k = 0; k < both; ++k)
        if (now[k] > 0.0) change = std::max(change, std::fabs(before[k] - now[k]) / now[k]);
    return change;
}

// The modal analysis, run again on its model divided as its modes ask.
document::ModalResults divided_modal_analysis(EigenModel& model, const document::ModalAnalysisSettings& settings) {
    document::ModalResults modal;
    // The frequencies of the last two rounds, and what the modes asked were
    // served with (the model as drawn's free DOFs carried over).
    std::vector<double> frequencies, last_frequencies;
    dynamics::ModesServed served;
    // The modes of the rounds before the last beyond what the next one
    // solved, finest last, and the members divided after each.
    std::vector<dynamics::CoarserModes<document::ModeShape>> coarser;
    for (int round = 0;; ++round) {
        const dynamics::DividesAgain again = [&](const preparation::MemberDivision& own) {
            return model.divides(round, own);
        };
        // What the last round served is what the modes reported were.
        served.unresolved.clear();
        served.unresolved_frequency = 0.0;
        served.coarse.reset();
        dynamics::ModalRunOutput run = in_stage("Modal", [&] {
            return dynamics::run_modal_analysis(model.solved(), settings,
                                                {.divides = true, .served = served, .divides_again = again});
        });
        modal = std::move(run.results);
        served = std::move(run.served);
        const preparation::MemberDivision division = std::move(run.division);
        last_frequencies = std::exchange(
            frequencies, sorted_values(modal.modes, [](const document::ModeShape& m) { return m.natural_frequency; }));
        if (division.empty()) break;
        const std::vector<std::uint32_t> divided = model.drawn_ids(division);
        if (!model.divide(round, division)) {
            // Still too coarse after the last division (said with the change
            // it made), or at the most pieces a member takes.
            modal.warnings.push_back(
                dynamics::modal_unrefined_mesh_warning(divided, last_change(round, last_frequencies, frequencies)));
            break;
        }
        dynamics::keep_coarser_modes(coarser, std::span<const document::ModeShape>(modal.modes), served.most_modes,
                                     divided);
    }
    // The modes the last round left unsolved for the bound on its work, from
    // the finest round before that solved them.
    if (const auto from =
            dynamics::append_coarser_modes(modal.modes, coarser, dynamics::modes_asked(settings.num_modes),
                                           [](const document::ModeShape& m) { return m.natural_frequency; }))
        modal.warnings.push_back(dynamics::modal_coarser_modes_warning(from->members, from->first, from->count));
    // Fewer than asked where the bound left a count unsolved: every mode the
    // model as drawn has, and as many more as the bound allowed.
    if (served.capped && modal.modes.size() < dynamics::modes_asked(settings.num_modes) && served.allowance)
        modal.warnings.push_back(dynamics::fewer_modes_bounded_warning(settings.num_modes, modal.modes.size(),
                                                                       served.allowance->drawn_free_dofs));
    if (served.coarse && served.coarse->frequency > 0.0 && !served.coarse->members.empty())
        modal.warnings.push_back(dynamics::modal_undivided_members_warning(
            model.drawn_ids(served.coarse->members), served.coarse->frequency, served.coarse->divided_free_dofs,
            served.coarse->reference_free_dofs, dynamics::kReferencePieces));
    if (!served.unresolved.empty())
        modal.warnings.push_back(
            dynamics::modal_unresolved_modes_warning(model.drawn_ids(served.unresolved), served.unresolved_frequency));
    return modal;
}

// The modal settings whose modes divide the seismic analysis's model: the
// seismic block's own number of modes, mass, preload and solve settings.
document::ModalAnalysisSettings seismic_modal_settings(const document::SeismicAnalysisSettings& seismic) {
    document::ModalAnalysisSettings settings;
    settings.num_modes = seismic.num_modes;
    settings.mass_formulation = seismic.mass_formulation;
    settings.stiffness_reference = seismic.stiffness_reference;
    settings.include_geometric_stiffness = seismic.include_geometric_stiffness;
    settings.tolerance = seismic.tolerance;
    settings.max_iterations = seismic.max_iterations;
    return settings;
}

// Divides the seismic analysis's own model as the modes of `settings` ask.
// Those modes carry the structural mass alone; where it moves nothing (the
// seismic mass comes from load cases only) or its solve fails, the model
// stays as divided so far, and the seismic analysis's own solve says what
// fails of it.
void divide_for_seismic_modes(EigenModel& model, const document::ModalAnalysisSettings& settings) {
    try {
        divided_modal_analysis(model, settings);
    } catch (const Error&) {
    }
}

// The results of each run of `analyses` (the only one's, or each of
// several runs'), with the run's index.
template <class Visit>
void for_each_run(dynamics::BucklingAnalyses& analyses, Visit&& visit) {
    if (!analyses.runs) {
        visit(analyses.buckling, std::size_t{0});
        return;
    }
    for (std::size_t i = 0; i < analyses.runs->size(); ++i)
        if (auto& results = (*analyses.runs)[i].results) visit(*results, i);
}

// Keeps each run's factors beyond what its next round solves.
void keep_coarser_factors(dynamics::BucklingAnalyses& analyses,
                          std::vector<std::vector<dynamics::CoarserModes<document::BucklingMode>>>& coarser,
                          const std::vector<std::uint32_t>& divided) {
    for_each_run(analyses, [&](document::BucklingResults& results, std::size_t i) {
        if (coarser.size() <= i) coarser.resize(i + 1);
        const std::size_t next = i < analyses.served.size() ? analyses.served[i].most_modes : 0;
        dynamics::keep_coarser_modes(coarser[i], std::span<const document::BucklingMode>(results.modes), next, divided);
    });
}

// Appends to each run the factors its last round left unsolved for the
// bound on its work (`divided_modal_analysis`), and says what came back.
void append_coarser_factors(dynamics::BucklingAnalyses& analyses,
                            std::vector<std::vector<dynamics::CoarserModes<document::BucklingMode>>>& coarser,
                            const document::BucklingAnalysisSettings& settings) {
    const std::size_t asked = dynamics::modes_asked(settings.num_modes);
    bool first = true;
    for_each_run(analyses, [&](document::BucklingResults& results, std::size_t i) {
        if (i < coarser.size())
            if (const auto from = dynamics::append_coarser_modes(
                    results.modes, coarser[i], asked,
                    [](const document::BucklingMode& m) { return m.critical_load_factor; }))
                results.warnings.push_back(
                    dynamics::buckling_coarser_modes_warning(from->members, from->first, from->count));
        const dynamics::FactorsServed* served = i < analyses.served.size() ? &analyses.served[i] : nullptr;
        if (served != nullptr && served->capped && results.modes.size() < asked && served->allowance)
            results.warnings.push_back(dynamics::fewer_factors_bounded_warning(
                settings.num_modes, results.modes.size(), served->allowance->drawn_free_dofs));
        // The analysis's own results are the first successful run's.
        if (analyses.runs && first) analyses.buckling = results;
        first = false;
    });
}

// The buckling analysis, run again on its model divided as its modes ask;
// a divided model's solve starts from the modes found before.
dynamics::BucklingAnalyses divided_buckling_analysis(EigenModel& model,
                                                     const document::BucklingAnalysisSettings& settings) {
    std::optional<dynamics::BucklingAnalyses> buckling;
    // The first run's critical load factors of the last two rounds.
    std::vector<double> factors, last_factors;
    // Per run (one for a single reference): the modes of the rounds before
    // the last beyond what the next one solved (`divided_modal_analysis`).
    std::vector<std::vector<dynamics::CoarserModes<document::BucklingMode>>> coarser;
    for (int round = 0;; ++round) {
        // A run whose division this loop carries out below is run again on
        // the divided model, which reports.
        const dynamics::DividesAgain again = [&](const preparation::MemberDivision& own) {
            return model.divides(round, own);
        };
        buckling = in_stage("Buckling", [&] {
            return dynamics::run_buckling_analyses(model.solved(), settings, buckling ? &*buckling : nullptr, again);
        });
        last_factors = std::exchange(
            factors, sorted_values(buckling->buckling.modes,
                                   [](const document::BucklingMode& m) { return m.critical_load_factor; }));
        const preparation::MemberDivision division = buckling->division;
        if (division.empty()) break;
        const std::vector<std::uint32_t> divided = model.drawn_ids(division);
        if (!model.divide(round, division)) {
            // Every run's (the analysis's own results are the first run's,
            // copied from it below).
            const document::SolverMessage coarse =
                dynamics::buckling_unrefined_mesh_warning(divided, last_change(round, last_factors, factors));
            for_each_run(*buckling, [&](document::BucklingResults& results, std::size_t) {
                results.warnings.push_back(coarse);
            });
            break;
        }
        keep_coarser_factors(*buckling, coarser, divided);
    }
    append_coarser_factors(*buckling, coarser, settings);
    dynamics::add_undivided_buckling_warnings(*buckling, [&](std::span<const std::uint32_t> ids) {
        return model.drawn_ids(ids);
    });
    // The effective lengths of the pieces belong to the members as drawn.
    const preparation::MemberSplitMap& split = model.document().split;
    if (!split.empty()) {
        preparation::invert_split_member_map(buckling->buckling, split);
        if (buckling->runs)
            for (document::BucklingRun& run : *buckling->runs)
                if (run.results) preparation::invert_split_member_map(*run.results, split);
    }
    return std::move(*buckling);
}

// The modal, buckling and seismic analyses of the blocks the document
// holds, stored in the bundle (created when nothing else was solved); their
// fields are this run's, absent for an analysis not asked for. A failure
// ends the call, prefixed with the analysis's name. Each analysis runs on
// `prepared` first; where its modes ask for members to be divided (their
// own vibration or buckling), `drawn` is divided (its document taken back
// from `prepared`), each analysis's own copy, and it runs again. The seismic
// analysis's model is divided by the modes of its own settings; where the
// modal block asks for those same modes, the modal analysis's model serves.
// Nodes from `first_split_node` on were added by splitting members.
void run_eigen_analyses(const model::PreparedModel& prepared, const DividedDocument& drawn,
                        std::optional<document::ResultsBundle>& bundle, std::size_t first_split_node) {
    const document::Analysis& a = prepared.analysis();
    if (!a.modal && !a.buckling && !a.seismic) return;
    std::optional<document::ModalResults> modal;
    std::optional<dynamics::BucklingAnalyses> buckling;
    std::optional<document::SeismicResults> seismic;
    EigenModel modal_model(prepared, drawn);
    if (a.modal) modal = divided_modal_analysis(modal_model, *a.modal);
    if (a.buckling) {
        EigenModel buckling_model(prepared, drawn);
        buckling = divided_buckling_analysis(buckling_model, *a.buckling);
    }
    std::optional<EigenModel> seismic_own;
    const EigenModel* seismic_model = &modal_model;
    if (a.seismic) {
        const document::ModalAnalysisSettings settings = seismic_modal_settings(*a.seismic);
        if (!a.modal || *a.modal != settings) {
            divide_for_seismic_modes(seismic_own.emplace(prepared, drawn), settings);
            seismic_model = &*seismic_own;
        }
    }
    const model::PreparedModel& solved = seismic_model->solved();
    if (a.seismic)
        seismic = in_stage("Seismic",
                           [&] { return dynamics::run_seismic_analysis(solved, *a.seismic, first_split_node); });
    if (!bundle) bundle.emplace();
    bundle->modal = std::move(modal);
    bundle->buckling.reset();
    bundle->buckling_runs.reset();
    bundle->seismic = std::move(seismic);
    if (buckling) {
        bundle->buckling = std::move(buckling->buckling);
        bundle->buckling_runs = std::move(buckling->runs);
    }
    if (bundle->seismic) {
        // The seismic sets hold the pieces of the members its model was
        // divided into, and the nodes inside them.
        join_seismic_member_results(*bundle->seismic, seismic_model->document(), solved);
        std::vector<std::uint32_t> inside(solved.internal_nodes().begin(), solved.internal_nodes().end());
        std::sort(inside.begin(), inside.end());
        linear::drop_node_results(*bundle->seismic, inside);
    }
}


// Node records are read after the units are back by the unity checks and
// the result requests; without them the node blocks stay flat arrays up to
// the writer (the self-checks read the arrays).
bool node_records_read(const document::Analysis& analysis) {
    return analysis.options.result_requests || !analysis.unity_checks.empty();
}

// The second-order sets a call solved, or failed to.
std::size_t second_order_set_count(const recovery::ResultSets& results) {
    return results.sets(model::ResultKind::LoadCase).size() + results.sets(model::ResultKind::LoadCombination).size() +
           results.failures().size() + results.load_case_failures().size();
}

// A combination solved as it would be alone (`combinations_solved_alone`):
// its result set as that run returned it, or its failure.
struct AloneCombination {
    std::uint32_t id = 0;
    std::string name;
    std::optional<document::Results> set;
    std::optional<document::SolveFailure> failure;
};

// Puts the combinations solved alone in place of what the run beside the
// other sets gave them, their node and member blocks as `form` has them.
void take_alone_combinations(document::ResultsBundle& bundle, std::vector<AloneCombination> alone,
                             linear::NodeBlockForm form) {
    for (AloneCombination& a : alone) {
        // A failure takes the place of the one beside the others, where
        // there was one.
        const auto beside = std::find_if(bundle.solve_failures.begin(), bundle.solve_failures.end(),
                                         [&](const document::SolveFailure& f) { return f.combination_id == a.id; });
        if (beside != bundle.solve_failures.end() && a.failure)
            *beside = std::move(*a.failure);
        else if (beside != bundle.solve_failures.end())
            bundle.solve_failures.erase(beside);
        else if (a.failure)
            bundle.solve_failures.push_back(std::move(*a.failure));
        bundle.loadcombinations.erase(a.name);
        if (!a.set) continue;
        if (form == linear::NodeBlockForm::Records) {
            document::node_arrays_to_records(*a.set);
            document::member_arrays_to_records(*a.set);
        }
        bundle.loadcombinations.emplace(a.name, std::move(*a.set));
    }
}

void finish_results(const model::PreparedModel& prepared, recovery::ResultSets results, ZELK& returned,
                    const DividedDocument& drawn, std::size_t first_split_node, double length_factor,
                    double force_factor, checks::AnalysisBasis& check_basis,
                    std::span<const preparation::SurfaceLoadShortfall> shortfalls,
                    std::span<const document::SolverMessage> mesh_warnings, ImperfectStageResults imperfect,
                    std::vector<document::InputWarning> input_warnings, ReturnedNodeBlocks form,
                    std::vector<AloneCombination> alone) {
    // The records are written here, once, from the sets the solves stored;
    // the imperfect combinations come written on their own geometry.
    std::optional<document::ResultsBundle> bundle;
    const linear::NodeBlockForm node_form =
        form == ReturnedNodeBlocks::ForWriting && !node_records_read(prepared.analysis())
            ? linear::NodeBlockForm::Arrays
            : linear::NodeBlockForm::Records;
    if (!results.empty()) bundle = linear::result_sets_bundle(prepared, std::move(results), node_form);
    if (!imperfect.empty()) {
        if (!bundle) bundle.emplace();
        store_imperfect_results(imperfect, *bundle);
    }

    const preparation::MemberSplitMap& split = drawn.split;
    if (reports_pieces(drawn) && bundle) {
        // The pieces join under their parents as records; a member whose
        // pieces hold nothing stays a stub.
        const preparation::MemberSplitMap pieces = record_pieces(drawn);
        for_each_result_set(*bundle, [&](document::Results& set) { restore_piece_records(set, pieces); });
        // What the slab nodes on a member hand it is read from its pieces,
        // before they are joined.
        if (!returned.analysis.unity_checks.empty()) {
            const auto joints = recovery::slab_member_joints(split, prepared.context(), prepared.model(),
                                                             prepared.pieces().hosted_pieces);
            if (!joints.empty())
                for_each_result_set(*bundle,
                                    [&](const document::Results& set) { check_basis.take_slab_actions(set, joints); });
        }
        merge_drawn_member_results(*bundle, drawn, prepared, prepared.kept_blocks());
    }

    const std::vector<document::SolverMessage> diagnostics = analysis_diagnostics(prepared.model());
    std::vector<preparation::SurfaceLoadShortfall> shortfalls_by_case(shortfalls.begin(), shortfalls.end());
    std::stable_sort(shortfalls_by_case.begin(), shortfalls_by_case.end(),
                     [](const auto& a, const auto& b) { return a.load_case_id < b.load_case_id; });
    const document::UnitFactors document_units = unit_factors_from_settings(returned.settings.unit_settings);
    if (bundle && (!diagnostics.empty() || !shortfalls.empty() || !mesh_warnings.empty())) {
        for_each_result_set(*bundle, [&](document::Results& set) {
            std::vector<document::SolverMessage>& warnings = set.errors_and_warnings.warnings;
            for (const document::SolverMessage& m : diagnostics) warnings.push_back(m);
            for (const document::SolverMessage& m : mesh_warnings) warnings.push_back(m);
            for (document::SolverMessage& m :
                 surface_load_shortfall_warnings(shortfalls_by_case, prepared.loads(), set.result_type,
                                                 document_units))
                warnings.push_back(std::move(m));
        });
    }

    cancellation_point();
    run_eigen_analyses(prepared, drawn, bundle, first_split_node);
    cancellation_point();

    if (bundle) {
        for_each_result_set(*bundle, [](document::Results& set) {
            document::SolverDiagnostics& d = set.solver_diagnostics;
            if (!d.analysis_method) {
                d = document::SolverDiagnostics{};
                d.converged = true;
                d.analysis_method = "Linear";
            }
        });
    }

    AppliedTotalsMap totals = std::move(imperfect.totals);
    if (bundle) run_equilibrium_self_checks(prepared, *bundle, totals);
    // The self-checks took moments about every node the loads act at; the
    // nodes the analysis put inside the members it divided are then left
    // out of the results.
    if (bundle) {
        std::vector<std::uint32_t> inside(prepared.internal_nodes().begin(), prepared.internal_nodes().end());
        std::sort(inside.begin(), inside.end());
        linear::drop_node_results(*bundle, inside);
    }

    cancellation_point();

    // Results made only to carry the input warnings hold nothing to check.
    const bool solved = bundle.has_value();
    if (bundle || !input_warnings.empty()) {
        document::ResultsBundle scaled =
            bundle ? scale_model_units(std::move(*bundle), length_factor, force_factor) : document::ResultsBundle{};
        bundle.reset();
        scaled.engine_version = std::string(kEngineVersion);
        scaled.attribution = document::build_attribution();
        scaled.input_warnings = std::move(input_warnings);
        take_alone_combinations(scaled, std::move(alone), node_form);
        returned.results = std::move(scaled);
    } else {
        // Results handed in with the document belong to another run.
        returned.results.reset();
    }

    cancellation_point();
    if (solved) checks::run_unity_checks(returned, check_basis);
    recovery::apply_result_filter(returned);
    recovery::apply_result_requests(returned);
    if (returned.results && form == ReturnedNodeBlocks::Records)
        for_each_result_set(*returned.results, [](document::Results& set) {
            document::node_arrays_to_records(set);
            document::member_arrays_to_records(set);
        });
}

// The member-result blocks that the document returned shows and its unity
// checks read.
model::KeptBlocks blocks_shown_or_checked(const document::Analysis& analysis) {
    return recovery::blocks_in_output(analysis.options).add(checks::unity_check_reads(analysis));
}

// The member-result blocks of the load cases and combinations of this call:
// `shown` (`blocks_shown_or_checked`) and what is read before the filter
// (the self-checks, the merge of split members).
model::KeptBlocks kept_blocks_of_call(model::KeptBlocks shown, bool with_pieces) {
    shown.add(self_check_reads());
    if (with_pieces) shown.add(drawn_member_reads(shown));
    return shown;
}

// Members whose first-order axial force already needs pieces are divided
// before any second-order solve, so that a building whose columns need
// them is not solved twice (the 972-node building of the second-order
// benchmark divided 238 columns after solving its 10 combinations, and
// solved them again). A set past its members' own buckling loads has a
// limit to find, for which its members are divided as a buckling analysis
// would divide them at the share of its load near which that lies.
preparation::MemberDivision first_order_division(const model::PreparedModel& prepared,
                                                 const nonlinear::FirstOrderStarts& starts,
                                                 std::span<const std::uint32_t> combination_ids) {
    const FirstOrderForces forces = largest_first_order_axial_forces(prepared, starts, combination_ids);
    preparation::MemberDivision division =
        preparation::division_for_axial_forces(prepared, forces.within, kFirstOrderForceMargin,
                                               preparation::kSecondOrderWaveLimit, preparation::kMostCompressionWave);
    preparation::merge_division(division, preparation::division_for_axial_forces(
                                              prepared, forces.beyond, 1.0, preparation::kBucklingWaveLimit,
                                              preparation::kMostCompressionWave));
    return division;
}

// The warnings of the document as read (after validation) that the
// results carry.
void add_parsed_document_warnings(const ZELK& parsed, std::vector<document::InputWarning>& input_warnings) {
    if (std::optional<document::InputWarning> w = moment_nodal_load_warning(parsed.analysis))
        input_warnings.push_back(std::move(*w));
    for (document::InputWarning& w : duplicate_name_warnings(parsed.analysis)) input_warnings.push_back(std::move(w));
    if (std::optional<document::InputWarning> w = meshed_plate_elements_warning(parsed.model))
        input_warnings.push_back(std::move(*w));
    for (document::InputWarning& w :
         values_read_otherwise_warnings(parsed.model, parsed.analysis, parsed.settings.unit_settings))
        input_warnings.push_back(std::move(w));
}

// Meshes the working copy's plate surfaces, refuses a mesh beyond memory,
// and adds what meshing found to the input warnings; the warnings of the
// solver messages (plate edges without support).
std::vector<document::SolverMessage> mesh_plates(ZELK& working, const ZELK& parsed,
                                                 std::vector<document::InputWarning>& input_warnings) {
    const plates::MeshReport mesh_report =
        plates::mesh_plate_surfaces(working.model, plates::loaded_nodes(working.analysis),
                                    document::unit_factors_from_settings(parsed.settings.unit_settings));
    // A pressure on an element that meshing did not make either acts on
    // nothing: the loads match pressures to the elements there are.
    for (document::InputWarning& w : missing_plate_element_warnings(working)) input_warnings.push_back(std::move(w));
    refuse_plates_beyond_memory(working.model.plate_elements.size());
    for (document::InputWarning& w : plate_surfaces_without_interior_node(working.model))
        input_warnings.push_back(std::move(w));
    for (document::InputWarning& w :
         nodes_off_plate_plane(mesh_report.nodes_off_plane, parsed.model, parsed.settings.unit_settings))
        input_warnings.push_back(std::move(w));
    for (document::InputWarning& w : members_through_plate_plane(mesh_report.members_through_plane, parsed.model,
                                                                 parsed.settings.unit_settings))
        input_warnings.push_back(std::move(w));
    for (document::InputWarning& w :
         members_joined_as_drawn(mesh_report.members_as_drawn, parsed.model, parsed.settings.unit_settings))
        input_warnings.push_back(std::move(w));
    for (document::InputWarning& w : local_x_along_normal_warnings(mesh_report.local_x_along_normal, parsed.model))
        input_warnings.push_back(std::move(w));
    for (document::InputWarning& w : idle_opening_warnings(mesh_report.idle_openings, parsed.model))
        input_warnings.push_back(std::move(w));
    for (document::InputWarning& w : overlapping_plate_surfaces(mesh_report.overlapping_surfaces, parsed.model,
                                                                parsed.settings.unit_settings))
        input_warnings.push_back(std::move(w));
    return unsupported_edge_node_warnings(mesh_report.unsupported_edges);
}

// A stiffness or mass term that lies beyond the range of floating-point
// numbers is refused before any solve, naming the value of the document
// that makes it (assembly/term_range.hpp); before, the solves met its
// infinities and called the model singular. Masses are formed for the
// modal and seismic analyses and for self-weight.
void refuse_terms_beyond_range(const model::PreparedModel& prepared, const ZELK& parsed) {
    const document::Analysis& a = prepared.analysis();
    const bool masses = a.modal || a.seismic || a.options.enable_self_weight;
    const std::optional<assembly::TermBeyondRange> t = assembly::first_term_beyond_range(prepared, masses);
    if (!t) return;
    const std::string_view term = t->mass ? "mass" : "stiffness";
    if (!t->value) throw Error(messages::kTermBeyondRange, term, t->formed_in);
    const assembly::RecordValue& v = *t->value;
    const double as_given = v.in(parsed.model).value_or(v.value);
    const std::string_view size = std::fabs(v.value) < 1.0 ? "small" : "large";
    // A spring forms its own term, and so does a member's own weight.
    const std::string record = std::string(v.kind) + " " + std::to_string(v.id);
    const std::string where = t->formed_in.empty() || t->formed_in == record ? std::string() : " in " + t->formed_in;
    throw Error(messages::kValueBeyondRange, v.kind, v.id, v.field, short_f64_text(as_given), size, term, where);
}

// Support and hinge curves, which only a second-order analysis follows.
void refuse_curves_in_first_order(const document::Model& model) {
    if (nonlinear::any_support_stiffness_curve(model)) {
        throw Error(
            "StiffnessCurve support conditions require NonLinear (second-order) analysis order. Set "
            "analysis_options.order to \"Nonlinear\".");
    }
    if (first_nonlinear_member_hinge(model.member_hinges) != nullptr) {
        throw Error(
            "Nonlinear member hinges (StiffnessCurve or moment-rotation) require NonLinear (second-order) "
            "analysis order. Set analysis_options.order to \"Nonlinear\".");
    }
}

// The analysis configuration and the model's size, logged.
void log_configuration(const ZELK& working) {
    const document::AnalysisOptions& options = working.analysis.options;
    logging::info(logging::kAnalysisTarget,
                  "Analysis configuration → order={}, rigid_strategy={}, solve_loadcases={}, max_iterations={}, "
                  "tolerance={}",
                  analysis_order_debug_name(options.order), rigid_strategy_debug_name(options.rigid_strategy),
                  options.solve_loadcases, options.max_iterations.value_or(20), options.tolerance);
    logging::info(logging::kAnalysisTarget,
                  "Model summary → member_sets={}, members_total={}, load_cases={}, load_combinations={}",
                  working.model.member_sets.size(), working.model.members.size(),
                  working.analysis.load_cases.size(), working.analysis.load_combinations.size());
}

ZELK analyse(std::string_view text, ReturnedNodeBlocks form, std::optional<model::KeptBlocks> shown = std::nullopt);

// The combination `id` of the document `text` solved as it would be alone:
// the same document with that combination the only set it solves (no unity
// checks, filter or requests, nor the eigen analyses or the imperfect
// combinations, which read nothing of it), its member results holding the
// blocks that the document shows or checks, which the call's filter would
// leave of them anyway. The document is read from `text`, written as the
// text of that run and dropped before it: no copy of its records stands
// beside the run's solves.
AloneCombination solve_combination_alone(std::string_view text, std::uint32_t id, std::string name,
                                         ReturnedNodeBlocks form) {
    json::Sink sink(std::size_t{1} << 16);
    const model::KeptBlocks shown = [&] {
        json::SkippedKeys skipped;
        ZELK alone = parse_document(text, skipped);
        const model::KeptBlocks blocks = blocks_shown_or_checked(alone.analysis);
        alone.results.reset();
        document::Analysis& a = alone.analysis;
        std::erase_if(a.load_combinations, [&](const document::LoadCombination& c) { return c.id != id; });
        a.options.solve_loadcases = false;
        a.options.result_filter.reset();
        a.options.result_requests.reset();
        a.imperfection_cases.clear();
        a.unity_checks.clear();
        a.modal.reset();
        a.buckling.reset();
        a.seismic.reset();
        document::write_document_json(alone, sink);
        return blocks;
    }();
    ZELK solved = analyse(sink.buf, form, shown);
    AloneCombination out{id, std::move(name), std::nullopt, std::nullopt};
    if (!solved.results) return out;
    document::ResultsBundle& bundle = *solved.results;
    if (const auto it = bundle.loadcombinations.find(out.name); it != bundle.loadcombinations.end())
        out.set = std::move(it->second);
    for (document::SolveFailure& f : bundle.solve_failures)
        if (f.combination_id == id) out.failure = std::move(f);
    return out;
}

// `shown`, where given, stands for what the document shows and checks
// (`blocks_shown_or_checked`).
ZELK analyse(std::string_view text, ReturnedNodeBlocks form, std::optional<model::KeptBlocks> shown) {
    bound_freed_memory_retention();
    json::SkippedKeys skipped;
    ZELK parsed = parse_document(text, skipped);
    std::vector<document::InputWarning> input_warnings = document::skipped_key_warnings(skipped);
    cancellation_point();
    preparation::validate_model(parsed);
    add_parsed_document_warnings(parsed, input_warnings);

    const UnitFactors document_factors = unit_factors_from_settings(parsed.settings.unit_settings);

    ZELK working = clone_model(parsed);
    // Every result of this call comes from this run: results handed in with
    // the document are neither re-checked nor converted a second time.
    working.results.reset();
    scale_working_copy_to_si(working, unit_factors_from_settings(working.settings.unit_settings));
    drop_disabled_section_properties(working);
    add_self_weight_load_case(working);
    cancellation_point();
    const std::vector<document::SolverMessage> mesh_warnings = mesh_plates(working, parsed, input_warnings);
    cancellation_point();
    preparation::distribute_surface_loads(working);
    for (document::InputWarning& w : crossing_polygon_warnings(working.analysis))
        input_warnings.push_back(std::move(w));
    // The unity checks read the model as solved (loads distributed, plates
    // meshed) on the members the document defines: taken before the split.
    checks::AnalysisBasis check_basis =
        parsed.analysis.unity_checks.empty() ? checks::AnalysisBasis{} : checks::AnalysisBasis::capture(working);
    // Splitting appends the nodes it adds to the node list.
    const std::size_t first_split_node = working.model.nodes.size();
    const std::size_t drawn_members = working.model.members.size();
    preparation::PointLoadSplit split = preparation::split_members_at_point_loads(working);
    preparation::MemberSplitMap at_plates = preparation::cut_members_at_plate_nodes(working);
    // The solves read the member loads of surface loads and self-weight as
    // distributed onto the members they act on, split ones included; what
    // neither plates nor members carry of a surface load is said with the
    // results.
    std::vector<preparation::SurfaceLoadShortfall> shortfalls = preparation::distribute_surface_loads(working);
    cancellation_point();

    log_configuration(working);

    const bool second_order = second_order_analysis(working.model, working.analysis);
    if (!second_order) refuse_curves_in_first_order(working.model);

    // In-plane P-Delta without named axes: the out-of-plane axis of the
    // frame as solved (members split), for every solve of this run.
    if (second_order) nonlinear::derive_pdelta_suppress_axes(working.model, working.analysis.options);

    const std::vector<std::uint32_t> combination_ids = combination_ids_with_imperfections(working.analysis, false);
    const std::vector<std::uint32_t> imperfect_ids = combination_ids_with_imperfections(working.analysis, true);
    // The working copy is handed to the prepared model, and taken back where
    // it is solved again: divided for second order or the eigen analyses, or
    // copied for the imperfect combinations (loads distributed on the
    // perfect geometry).
    const bool eigen_analyses = working.analysis.modal || working.analysis.buckling || working.analysis.seismic;
    DividedDocument drawn = drawn_document(std::move(working), std::move(split), std::move(at_plates),
                                           std::move(shortfalls), drawn_members);
    if (!shown) shown = blocks_shown_or_checked(drawn.document.analysis);
    model::KeptBlocks kept = kept_blocks_of_call(*shown, reports_pieces(drawn));
    // The prepared model takes the working copy's records; `drawn` takes a
    // copy of them back where it is divided or read again, so that no second
    // copy stands beside the solves.
    const auto prepare = [&] { return prepare_drawn(drawn, kept); };
    std::unique_ptr<const model::PreparedModel> prepared = prepare();
    check_eigen_references(*prepared);
    refuse_terms_beyond_range(*prepared, parsed);
    // One symbolic analysis of the perfect model's stiffness pattern serves
    // the second-order stages: their solves start from it, and its factor
    // sizes how many of them, the imperfect ones too, run side by side.
    // Where no two may (one core, or ZELK_MAX_PARALLEL_SOLVES=1) it sizes
    // nothing: a stage makes it where its solves start from it.
    const bool solves_load_cases =
        prepared->analysis().options.solve_loadcases && !prepared->analysis().load_cases.empty();
    const bool solves_sets = solves_load_cases || !combination_ids.empty() || !imperfect_ids.empty();
    const bool solves_second_order = second_order && solves_sets;
    // The solves hold their factors (and second order its member terms):
    // the document as given does not stand beside them but is read again
    // from its text once they are done (a read takes milliseconds; on the
    // 4,961-node building the parsed records were 7 MB of the linear
    // call's peak).
    if (solves_sets) parsed = ZELK{};
    // The Simplified formulation takes a member's axial force along its
    // chord only: dividing it would add the member's own bending to it.
    const bool divides_for_second_order =
        solves_second_order &&
        prepared->analysis().options.pdelta_formulation == document::PDeltaFormulation::Consistent;
    const bool sized = solves_second_order && second_order_solves_may_share_the_cores();
    kernels::SymbolicCholeskyPtr pattern = sized ? linear::cache_symbolic_factorization(*prepared) : nullptr;
    recovery::ResultSets results;
    // Divides the members of `division`, drops what was solved and prepares
    // the divided model; false when nothing was divided.
    const auto divide_and_prepare = [&](const preparation::MemberDivision& division) {
        if (division.empty() || !divide(drawn, division, prepared.get())) return false;
        kept = kept_blocks_of_call(*shown, reports_pieces(drawn));
        pattern.reset();
        results = recovery::ResultSets{};
        prepared.reset();
        prepared = prepare();
        if (sized) pattern = linear::cache_symbolic_factorization(*prepared);
        return true;
    };
    const auto second_order_division = [&](std::span<const double> axial_forces, double factor) {
        return preparation::division_for_axial_forces(*prepared, axial_forces, factor,
                                                      preparation::kSecondOrderWaveLimit,
                                                      preparation::kMostCompressionWave);
    };
    // Where nothing was divided before the second-order solves
    // (`first_order_division`), the first-order displacements start them.
    std::shared_ptr<const nonlinear::FirstOrderStarts> starts =
        divides_for_second_order ? nonlinear::first_order_starts(*prepared, pattern) : nullptr;
    if (starts && divide_and_prepare(first_order_division(*prepared, *starts, combination_ids))) starts.reset();
    // The stages take the analysis over; its size bounds the imperfect
    // solves too.
    double pattern_bytes = second_order_solve_bytes(pattern);
    // The sets measure how near their critical loads they lie only for a
    // division round that reads it (under the Consistent formulation).
    run_solve_stages(*prepared, results, combination_ids, std::move(pattern), std::move(starts),
                     divides_for_second_order);
    cancellation_point();
    // Second order: members whose axial force at the solution needs (more)
    // pieces, or whose pieces the corotational correction turns too far (in
    // either formulation: that is no P-delta), are divided and every set
    // solved again on the divided model.
    const bool divides_for_rotation = solves_second_order && nonlinear::corotational_correction_applies(*prepared);
    for (int round = 0; (divides_for_second_order || divides_for_rotation) && round < kDivisionRounds; ++round) {
        preparation::MemberDivision division;
        if (divides_for_second_order) {
            division = second_order_division(largest_axial_forces(*prepared, results), 1.0);
            preparation::merge_division(division, division_near_critical_loads(*prepared, results));
        }
        preparation::merge_division(division, division_for_large_rotations(results, round == 0));
        // The sets' corotational answers start their corrections on the
        // divided model: the same equilibrium, their pieces refined.
        std::shared_ptr<const nonlinear::EarlierAnswers> earlier;
        {
            AnswersByNode answers = division.empty() ? AnswersByNode{} : corotational_answers(*prepared, results);
            if (!divide_and_prepare(division)) break;
            earlier = answers_on_divided(std::move(answers), *prepared, drawn.split);
        }
        pattern_bytes = second_order_solve_bytes(pattern);
        run_solve_stages(*prepared, results, combination_ids, std::move(pattern), nullptr,
                         divides_for_second_order && round + 1 < kDivisionRounds, std::move(earlier));
        cancellation_point();
    }
    if (second_order) name_buckled_members(*prepared, drawn.split, results);
    if (divides_for_second_order) warn_of_members_past_the_piece_cap(*prepared, drawn.split, results);
    if (solves_second_order) {
        const CriticalMoments critical = critical_moments(*prepared);
        for (const model::ResultKind kind : {model::ResultKind::LoadCase, model::ResultKind::LoadCombination})
            for (auto& [name, stored] : results.sets(kind)) warn_of_moments_past_critical(critical, stored, *prepared);
    }
    // The imperfect combinations copy the working document, and the eigen
    // analyses divide it. The imperfect copies analyse their own pattern;
    // the perfect one's size bounds their solves.
    if (eigen_analyses || !imperfect_ids.empty()) restore_document(drawn, *prepared);
    ImperfectStageResults imperfect = run_imperfect_combination_stage(drawn.document, *prepared, kept, results,
                                                                      imperfect_ids, pattern_bytes);
    cancellation_point();

    // Combinations whose answer the division shared with the other sets
    // would move are solved as they would be alone.
    const std::vector<std::uint32_t> alone_ids =
        solves_second_order && !drawn.divided.empty()
            ? combinations_solved_alone(results, prepared->loads(), combination_ids, second_order_set_count(results))
            : std::vector<std::uint32_t>{};
    std::vector<AloneCombination> alone;
    for (const std::uint32_t id : alone_ids) {
        cancellation_point();
        alone.push_back(solve_combination_alone(text, id, prepared->loads().load_combination(id)->name, form));
    }
    if (solves_sets) {
        json::SkippedKeys again;
        parsed = parse_document(text, again);
    }
    finish_results(*prepared, std::move(results), parsed, drawn, first_split_node, document_factors.length_factor,
                   document_factors.force_factor, check_basis, drawn.shortfalls, mesh_warnings, std::move(imperfect),
                   std::move(input_warnings), form, std::move(alone));
    return parsed;
}

}  // namespace

document::ZELK run_analysis(std::string_view text, ReturnedNodeBlocks form) {
    kernels::renew_blas_places();
    const kernels::OneBlasThread one_thread;
    return analyse(text, form);
}

}  // namespace zelk::pipeline
