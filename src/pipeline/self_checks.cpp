#include "pipeline/self_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "assembly/context.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/member_load_forces.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/parallel.hpp"
#include "document/diagnostic_codes.hpp"
#include "document/unit_factors.hpp"
#include "elements/member_frame.hpp"
#include "elements/record_maps.hpp"
#include "linear/active_set.hpp"
#include "nonlinear/load_vector.hpp"
#include "nonlinear/second_order_entries.hpp"
#include "recovery/deflected_shape.hpp"

namespace zelk::pipeline {

using document::Results;
using model::ResultKind;

namespace {

// Relative tolerances of the checks: forces and first-order moments must
// close within 1 % of their scale; moments of a second-order state within
// 5 %, since the deformed geometry is itself an approximation.
constexpr double kForceTolerance = 0.01;
constexpr double kLinearMomentTolerance = 0.01;
constexpr double kSecondOrderMomentTolerance = 0.05;
// A node rotation beyond this (rad) is no deflection a first-order analysis
// describes.
constexpr double kLargestRotation = 1.0;
// Below this scale there is nothing to balance.
constexpr double kScaleFloor = 1e-9;

constexpr std::string_view kAxisLabels[3] = {"X", "Y", "Z"};

// The larger of the two, a NaN losing against a number.
double nan_max(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

using Point = std::array<double, 3>;

// At most this many load-case vectors are held at once for the totals.
constexpr std::size_t kMaxSharedLoadCaseVectors = 64;

void add_force_at(Vector6& totals, const Point& r, double fx, double fy, double fz) {
    totals[0] += fx;
    totals[1] += fy;
    totals[2] += fz;
    totals[3] += r[1] * fz - r[2] * fy;
    totals[4] += r[2] * fx - r[0] * fz;
    totals[5] += r[0] * fy - r[1] * fx;
}

Point moved(Point r, std::uint32_t node_id, const DisplacementMap* displacements) {
    if (displacements == nullptr) return r;
    const auto it = displacements->find(node_id);
    if (it == displacements->end()) return r;
    r[0] += it->second.dx;
    r[1] += it->second.dy;
    r[2] += it->second.dz;
    return r;
}

NodePositions node_positions(const document::Model& model) {
    NodePositions positions;
    positions.reserve(model.nodes.size());
    for (const auto& n : model.nodes) positions.insert_or_assign(n.id, Point{n.X, n.Y, n.Z});
    return positions;
}

GoverningAxis governing_axis(const Vector6& applied, const Vector6& reactions, int offset) {
    GoverningAxis g;
    for (int k = 0; k < 3; ++k) {
        const double s = applied[offset + k] + reactions[offset + k];
        if (std::fabs(s) > std::fabs(g.sum)) {
            g.axis = kAxisLabels[k];
            g.sum = s;
        }
    }
    return g;
}

std::span<const double> forces_of(const Vector6& v) { return std::span<const double>(v.data(), 3); }
std::span<const double> moments_of(const Vector6& v) { return std::span<const double>(v.data() + 3, 3); }

bool has_error_code(const Results& r, std::string_view code) {
    return std::any_of(r.errors_and_warnings.errors.begin(), r.errors_and_warnings.errors.end(),
                       [&](const document::SolverMessage& m) { return m.code == code; });
}

// The node records of a set: its maps, or, for a set that holds its node
// blocks as flat arrays, records made for the check and dropped after it.
class NodeRecordsOf {
public:
    explicit NodeRecordsOf(const Results& r) {
        if (!r.node_arrays.held()) {
            displacements_ = &r.displacement_nodes;
            reactions_ = &r.reaction_nodes;
            return;
        }
        made_displacements_ = document::displacement_records(r.node_arrays);
        made_reactions_ = document::reaction_records(r.node_arrays);
    }
    NodeRecordsOf(const NodeRecordsOf&) = delete;
    NodeRecordsOf& operator=(const NodeRecordsOf&) = delete;

    const DisplacementMap& displacements() const { return *displacements_; }
    const ReactionMap& reactions() const { return *reactions_; }

private:
    DisplacementMap made_displacements_;
    ReactionMap made_reactions_;
    const DisplacementMap* displacements_ = &made_displacements_;
    const ReactionMap* reactions_ = &made_reactions_;
};

// A NaN or an infinity anywhere in the solved state: whatever produced it,
// the numbers are no equilibrium.
bool has_non_finite_state(const NodeRecordsOf& nodes) {
    for (const auto& [id, d] : nodes.displacements())
        for (const double v : {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz, d.warp})
            if (!std::isfinite(v)) return true;
    for (const auto& [id, reaction] : nodes.reactions()) {
        const auto& f = reaction.nodal_forces;
        for (const double v : {f.fx, f.fy, f.fz, f.mx, f.my, f.mz, f.bw})
            if (!std::isfinite(v)) return true;
    }
    return false;
}

// A set of a first-order solve (or one that names no method).
bool first_order(const Results& r) {
    const auto& method = r.solver_diagnostics.analysis_method;
    return !method || *method == "Linear";
}

// The reason a result set is no equilibrium, or none. The load-free signs of
// a mechanism come last, after the ones that measure what the load did.
std::optional<std::string> mechanism_detail(const Results& r, const NodeRecordsOf& nodes,
                                            const AppliedLoadTotals* totals, double extent, bool restrained,
                                            const document::UnitFactors& units) {
    if (has_non_finite_state(nodes)) return std::string("the solved displacements or reactions are not finite numbers");
    // What no support holds cannot balance any load: said before the
    // balance that shows it.
    if (!restrained) return std::string(assembly::kNoSupportDetail);
    // The traces of slack members balance the load (the reactions close),
    // so this one is known from the solve itself.
    if (!r.slack_mechanism.empty()) return r.slack_mechanism;

    if (totals != nullptr) {
        const AppliedLoadTotals& t = *totals;
        const Vector6 r0 = reaction_totals(nodes.reactions(), nullptr);

        // An applied moment counts with the force that it makes over the
        // model's extent, so that the round-off of the reactions to a pure
        // moment is measured against the size of that moment.
        double force_scale = nan_max(t.gross_force, max_abs_nan_aware(forces_of(t.undeformed), forces_of(r0)));
        if (extent > 0.0) force_scale = nan_max(force_scale, max_abs_nan_aware(moments_of(t.undeformed), {}) / extent);
        if (force_scale > kScaleFloor) {
            const GoverningAxis g = governing_force_axis(t.undeformed, r0);
            if (std::fabs(g.sum) > kForceTolerance * force_scale)
                return "global equilibrium does not close in " + std::string(g.axis) +
                       ": the reactions miss the applied load by " + document::quoted_force(std::fabs(g.sum), units) +
                       " against " + document::quoted_force(force_scale, units) + " applied";
        }

        // A first-order state balances on the undeformed geometry; a
        // second-order one on the deformed geometry, loads and reactions both
        // moved with their nodes.
        const bool linear = first_order(r);
        const Vector6& applied = linear ? t.undeformed : t.deformed;
        const Vector6 reactions = linear ? r0 : reaction_totals(nodes.reactions(), &nodes.displacements());
        const double factor = linear ? kLinearMomentTolerance : kSecondOrderMomentTolerance;

        double force_size = 0.0;
        for (const double v : {t.gross_force, std::fabs(t.undeformed[0]), std::fabs(t.undeformed[1]),
                               std::fabs(t.undeformed[2])})
            force_size = nan_max(force_size, v);
        const double moment_scale =
            nan_max(force_size * extent, max_abs_nan_aware(moments_of(applied), moments_of(reactions)));
        if (moment_scale > kScaleFloor) {
            const GoverningAxis g = governing_moment_axis(applied, reactions);
            if (std::fabs(g.sum) > factor * moment_scale)
                return "global moment equilibrium does not close about " + std::string(g.axis) +
                       ": taken about the origin, the reactions miss the applied moment by " +
                       document::quoted_moment(std::fabs(g.sum), units) + " against " +
                       document::quoted_moment(moment_scale, units);
        }
    }

    if (r.stiffness_regularised) return linear::regularised_stiffness_detail(r.regularised_motion);
    return std::nullopt;
}

// The largest |rx|, |ry|, |rz| over all nodes, NaN ignored; 0 for none.
double max_abs_rotation(const DisplacementMap& displacements) {
    double m = 0.0;
    for (const auto& [id, d] : displacements)
        for (const double x : {d.rx, d.ry, d.rz})
            if (std::fabs(x) > m) m = std::fabs(x);
    return m;
}

// A beam as its own loads bend it: its span between the points it is drawn
// to, its axes and rigidities, and the most a unit transverse force
// anywhere on it deflects it between held ends. That is bounded by a simply
// supported span loaded at its middle (L^3 / 48 EI + L / 4 G a_s, with the
// weaker axis' rigidities): a beam whose loads, all taken at that worst
// place, stay within its span needs no shape.
struct BeamSpan {
    const document::Member* member = nullptr;
    double length = 0.0;
    elements::Matrix14 transformation;
    elements::SectionRigidities section;
    double most_per_force = 0.0;
};

// A point moment M deflects a span held at its ends at most by M L^2 / (9
// sqrt(3) E I), at its end; a force of 4 M / L at its middle deflects it
// more (M L^2 / 12 E I).
constexpr double kMomentAsMidspanForce = 4.0;

// The beams of the prepared model that have a section, by member id.
std::unordered_map<std::uint32_t, BeamSpan> beam_spans(const model::PreparedModel& prepared) {
    const assembly::AssemblyContext& context = prepared.context();
    std::unordered_map<std::uint32_t, BeamSpan> out;
    for (const document::Member& member : prepared.model().members) {
        if (!document::member_kind(member).beam_column) continue;
        const elements::SectionAndMaterial found =
            elements::find_section_and_material(member, context.sections, context.materials);
        if (!found.complete()) continue;
        const std::optional<elements::SectionRigidities> section = elements::member_principal_section(
            member.mirror, *found.section, found.material->e_mod, found.material->g_mod);
        if (!section) continue;
        const elements::Vec3 a = elements::member_start_position(member, context.nodes);
        const elements::Vec3 b = elements::member_end_position(member, context.nodes);
        const double length = (b - a).norm();
        if (!(length > kScaleFloor)) continue;
        double most = length * length * length /
                      (48.0 * std::min(section->bending_rigidity_y, section->bending_rigidity_z));
        double shear = std::numeric_limits<double>::infinity();
        for (const std::optional<double>& g : {section->shear_rigidity_y, section->shear_rigidity_z})
            if (g) shear = std::min(shear, *g);
        if (std::isfinite(shear)) most += length / (4.0 * shear);
        out.emplace(member.id, BeamSpan{&member, length,
                                        elements::member_transformation(member.rotation_angle, a, b), *section, most});
    }
    return out;
}

// What the first-order sets' beams are judged by: their spans and the
// loads of the analysis.
struct BeamBending {
    std::unordered_map<std::uint32_t, BeamSpan> beams;
    const document::LoadIndex* loads = nullptr;
};

// A beam bent by its own loads, its ends held, further than its span.
struct BentBeam {
    const BeamSpan* beam = nullptr;
    double deflection = 0.0;
};

// The beam of the set `reference` names that its loads alone, between held ends, bend
// furthest beyond its span (by the ratio; the lower id on a tie); none when
// every beam stays within its span. Only a beam whose bound passes its span
// has its shape sampled.
std::optional<BentBeam> beam_bent_beyond_its_span(const BeamBending& bending,
                                                  const document::LoadReference& reference) {
    const assembly::MemberLoadIndex loads = assembly::index_member_loads(*bending.loads, reference);
    std::optional<BentBeam> worst;
    for (const auto& [member_id, list] : loads) {
        const auto it = bending.beams.find(member_id);
        if (it == bending.beams.end()) continue;
        const BeamSpan& beam = it->second;
        double total = 0.0;
        for (const assembly::FactoredMemberLoad& entry : list) {
            std::visit(
                [&](const auto* load) {
                    const double direction = std::hypot(load->direction[0], load->direction[1], load->direction[2]);
                    double size = std::fabs(load->magnitude);
                    if constexpr (std::is_same_v<decltype(load), const document::DistributedLoad*>)
                        size = std::fabs(load->end_frac - load->start_frac) * beam.length * 0.5 *
                               (std::fabs(load->magnitude) + std::fabs(load->end_magnitude));
                    else if constexpr (std::is_same_v<decltype(load), const document::MemberPointMoment*>)
                        size *= kMomentAsMidspanForce / beam.length;
                    total += std::fabs(entry.factor) * direction * size;
                },
                entry.load);
        }
        if (!(total * beam.most_per_force > beam.length)) continue;
        assembly::MemberLoadForces held = assembly::member_fixed_end_forces(
            member_id, beam.length, beam.transformation, loads, assembly::EndShares::FixedEnded,
            elements::bending_shapes(beam.section, beam.length));
        const elements::Vector14& f = held.equivalent_forces;
        const recovery::StationForces start{-f[0], -f[1], -f[2], -f[3], -f[4], -f[5], -f[6]};
        const recovery::MemberStations stations(start, std::move(held.pieces), beam.length, std::move(held.points));
        const recovery::DeflectedShapeSamples shape =
            recovery::sample_deflected_shape([&stations](double x_frac) { return stations.at(x_frac); }, beam.length,
                                             beam.section, {}, {}, recovery::kMemberShapeSegments);
        double most = 0.0;
        for (const elements::Vec3& v : shape.fine) most = nan_max(most, std::hypot(v.y(), v.z()));
        if (!(most > beam.length)) continue;
        const auto ratio = [](const BentBeam& b) { return b.deflection / b.beam->length; };
        const BentBeam found{&beam, most};
        if (!worst || ratio(found) > ratio(*worst) ||
            (ratio(found) == ratio(*worst) && member_id < worst->beam->member->id))
            worst = found;
    }
    return worst;
}

// The largest translation of a first-order set when it passes the model's
// extent (the extent itself, no factor): no deflection, whatever the
// stiffness. None for a second-order set, which its own solve judges (its
// tangent at the solution): a cantilever curled by its tip moment into
// three quarters of a circle moves its tip by more than its length.
std::optional<double> translation_beyond_extent(const Results& r, const NodeRecordsOf& nodes, double extent) {
    if (!(extent > 0.0) || !first_order(r)) return std::nullopt;
    const double d = max_abs_translation(nodes.displacements());
    if (!(d > extent)) return std::nullopt;
    return d;
}

// A first-order set displaced beyond the model, the engine's diagnosis: no
// mechanism (that shows in its factorisation or in its balance), yet no
// deflection a first-order analysis describes either: a node moved further
// than the model's extent (which is also the error "singular_model" beside
// it), or turned by more than a radian (the members at it then bend by
// about their own length: a member held at its ends, sections in metres
// read in a model in millimetres, turns its ends where its joints stay),
// or a beam that its own loads alone, its ends held, bend further than its
// span (such a beam between joints that neither move nor turn). The last
// is told from the loads and the section in closed form and sampled only
// for a beam that may pass its span: no deflected shape is formed for it.
std::optional<document::SolverMessage> displacement_beyond_model(const Results& r, ResultKind kind,
                                                                 const NodeRecordsOf& nodes, double extent,
                                                                 const BeamBending& bending,
                                                                 const document::UnitFactors& units) {
    if (!(extent > 0.0) || !first_order(r)) return std::nullopt;
    const double turn = max_abs_rotation(nodes.displacements());
    std::string reach;
    if (const std::optional<double> d = translation_beyond_extent(r, nodes, extent)) {
        reach = "The solved displacement under '" + r.name + "' reaches " + document::quoted_length(*d, units) +
                " against a model extent of " + document::quoted_length(extent, units);
    } else if (turn > kLargestRotation) {
        reach = "A node under '" + r.name + "' turns by " + sci_f64_text(turn, 3) +
                " rad, more than a radian: the members at it bend by about their own length";
    } else if (const std::optional<BentBeam> bent =
                   beam_bent_beyond_its_span(bending, document::LoadReference::of(kind, r.result_type.id()))) {
        reach = "Under '" + r.name + "' the loads on member " +
                std::to_string(document::drawn_member_id(*bent->beam->member)) + " alone, its ends held, bend it by " +
                document::quoted_length(bent->deflection, units) + ", more than its span of " +
                document::quoted_length(bent->beam->length, units);
    } else {
        return std::nullopt;
    }
    return document::SolverMessage{
        document::codes::displacement_beyond_model,
        reach + ". The stiffness is sound (it factorised without regularisation and the reactions balance the load), "
            "so this is no mechanism but the deflection of a very soft structure, far beyond the small "
            "displacements a first-order analysis assumes: check the stiffness of the sections and materials (and "
            "their units), or analyse to second order."};
}

void check_result_set(Results& r, ResultKind kind, const AppliedTotalsMap& totals, double extent, bool restrained,
                      const BeamBending& bending, const document::UnitFactors& units) {
    const NodeRecordsOf nodes(r);
    if (has_error_code(r, document::codes::second_order_instability) ||
        has_error_code(r, document::codes::hinge_connector_failed) ||
        has_error_code(r, document::codes::singular_model)) {
        // Its own error explains the set; still, numbers that are not finite,
        // or of a mechanism, never count as converged.
        if (has_non_finite_state(nodes) || has_error_code(r, document::codes::singular_model))
            r.solver_diagnostics.converged = false;
        return;
    }
    const auto it = totals.find(AppliedTotalsKey{kind, r.name});
    std::optional<std::string> detail =
        mechanism_detail(r, nodes, it == totals.end() ? nullptr : &it->second, extent, restrained, units);
    if (!detail) {
        if (std::optional<document::SolverMessage> w = displacement_beyond_model(r, kind, nodes, extent, bending, units))
            r.errors_and_warnings.warnings.push_back(std::move(*w));
        // Beyond the extent the numbers are no answer either, whatever the
        // diagnosis: a caller that reads only `errors` or `converged` must
        // not take them for one.
        const std::optional<double> d = translation_beyond_extent(r, nodes, extent);
        if (!d) return;
        detail = "the solved displacement reaches " + document::quoted_length(*d, units) + " against a model extent of " +
                 document::quoted_length(extent, units) + ", which is not a deflection";
    }

    r.errors_and_warnings.errors.push_back(
        document::SolverMessage{document::codes::singular_model, linear::no_unique_equilibrium_text(r.name, *detail)});
    r.solver_diagnostics.converged = false;
}

// The sets of one kind that have no totals yet.
template <class Visit>
void for_each_missing(const document::ResultSetMap& sets, ResultKind kind, const AppliedTotalsMap& totals,
                      const Visit& visit) {
    for (const auto& [name, r] : sets)
        if (!totals.contains(AppliedTotalsKey{kind, name})) visit(name, r);
}

// A result set of the bundle with its kind.
struct KindedSet {
    ResultKind kind;
    const std::string* name;  // its key in the bundle
    Results* set;
};

std::vector<KindedSet> sets_of(document::ResultsBundle& bundle) {
    std::vector<KindedSet> out;
    out.reserve(bundle.loadcases.size() + bundle.loadcombinations.size());
    for (auto& [name, r] : bundle.loadcases) out.push_back({ResultKind::LoadCase, &name, &r});
    for (auto& [name, r] : bundle.loadcombinations) out.push_back({ResultKind::LoadCombination, &name, &r});
    return out;
}

// The totals of the sets without any, one job per set, stored in the order
// of the sets.
void fill_missing_totals(const model::PreparedModel& prepared, std::span<const KindedSet> sets,
                         const assembly::LoadCaseVectors* cases, AppliedTotalsMap& totals) {
    std::vector<KindedSet> missing;
    for (const KindedSet& k : sets)
        if (!totals.contains(AppliedTotalsKey{k.kind, *k.name})) missing.push_back(k);
    std::vector<std::optional<AppliedLoadTotals>> found = parallel::parallel_map(missing.size(), [&](std::size_t i) {
        const Results& r = *missing[i].set;
        return result_set_applied_totals(prepared, document::LoadReference::of(missing[i].kind, r.result_type.id()),
                                         NodeRecordsOf(r).displacements(), cases);
    });
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (found[i]) totals.emplace(AppliedTotalsKey{missing[i].kind, *missing[i].name}, *found[i]);
}

}  // namespace

std::optional<AppliedLoadTotals> result_set_applied_totals(const model::PreparedModel& prepared,
                                                           const document::LoadReference& reference,
                                                           const DisplacementMap& displacements,
                                                           const assembly::LoadCaseVectors* cases) {
    const model::SolveState first_order;
    const ResultKind kind = reference.kind();
    const std::uint32_t id = reference.id();
    model::DofVector load;
    try {
        if (cases != nullptr)
            load = kind == ResultKind::LoadCase ? cases->load_case_with_pretension(prepared, id)
                                                : cases->combination(prepared, id);
        else
            load = kind == ResultKind::LoadCase ? assembly::load_case_vector_with_pretension(prepared, first_order, id)
                                                : assembly::assemble_combination_vector(prepared, first_order, id);
    } catch (const Error&) {
        // Without its load the set is checked for its displacements only.
        return std::nullopt;
    }
    nonlinear::add_cable_self_weight(prepared, nonlinear::self_weight_share(prepared, reference), load);
    return applied_load_totals(prepared, load, displacements);
}

Vector6 load_vector_totals(std::span<const double> load, const NodePositions& positions,
                           const DisplacementMap* displacements, const elements::DofLayout& layout) {
    const auto entry = [&](std::uint64_t index) { return index < load.size() ? load[index] : 0.0; };
    const auto position = [&](std::uint32_t node_id) {
        const auto it = positions.find(node_id);
        return moved(it == positions.end() ? Point{0.0, 0.0, 0.0} : it->second, node_id, displacements);
    };

    Vector6 totals{};
    for (const elements::ConnectorDof& c : layout.connector_dofs) {
        const double e = entry(c.dof);
        if (c.axis_group == 0) {
            if (e == 0.0) continue;  // a NaN is not 0 and is carried on
            add_force_at(totals, position(c.node_id), e * c.axis[0], e * c.axis[1], e * c.axis[2]);
        } else {
            for (int k = 0; k < 3; ++k) totals[3 + k] += e * c.axis[k];
        }
    }

    for (std::uint64_t k = 0; k < layout.nodes.size(); ++k) {
        const std::uint64_t base = k * elements::kDofsPerNode;
        double v[6];
        bool all_zero = true;
        for (int j = 0; j < 6; ++j) {
            v[j] = entry(base + static_cast<std::uint64_t>(j));
            all_zero = all_zero && v[j] == 0.0;
        }
        if (all_zero) continue;
        add_force_at(totals, position(layout.nodes.id(static_cast<std::size_t>(k))), v[0], v[1], v[2]);
        totals[3] += v[3];
        totals[4] += v[4];
        totals[5] += v[5];
    }
    return totals;
}

AppliedLoadTotals applied_load_totals(const model::PreparedModel& prepared, std::span<const double> load,
                                      const DisplacementMap& displacements) {
    const elements::DofLayout* layout = &prepared.dof_layout();
    const NodePositions positions = node_positions(prepared.model());
    const auto entry = [&](std::uint64_t index) { return index < load.size() ? load[index] : 0.0; };

    AppliedLoadTotals t;
    const std::uint64_t slots = layout->node_dof_count / elements::kDofsPerNode;
    for (std::uint64_t k = 0; k < slots; ++k) {
        const std::uint64_t base = k * elements::kDofsPerNode;
        t.gross_force += std::fabs(entry(base)) + std::fabs(entry(base + 1)) + std::fabs(entry(base + 2));
    }
    for (const elements::ConnectorDof& c : layout->connector_dofs)
        if (c.axis_group == 0) t.gross_force += std::fabs(entry(c.dof));
    t.undeformed = load_vector_totals(load, positions, nullptr, *layout);
    t.deformed = load_vector_totals(load, positions, &displacements, *layout);
    return t;
}

Vector6 reaction_totals(const ReactionMap& reactions, const DisplacementMap* displacements) {
    Vector6 totals{};
    for (const auto& [node_id, reaction] : reactions) {
        const auto& f = reaction.nodal_forces;
        const Point r = moved({reaction.location.X, reaction.location.Y, reaction.location.Z}, node_id, displacements);
        add_force_at(totals, r, f.fx, f.fy, f.fz);
        totals[3] += f.mx;
        totals[4] += f.my;
        totals[5] += f.mz;
    }
    return totals;
}

GoverningAxis governing_force_axis(const Vector6& applied, const Vector6& reactions) {
    return governing_axis(applied, reactions, 0);
}

GoverningAxis governing_moment_axis(const Vector6& applied, const Vector6& reactions) {
    return governing_axis(applied, reactions, 3);
}

double max_abs_nan_aware(std::span<const double> a, std::span<const double> b) {
    double m = 0.0;
    for (const auto list : {a, b})
        for (const double x : list)
            if (std::fabs(x) > m) m = std::fabs(x);
    return m;
}

double max_abs_translation(const DisplacementMap& displacements) {
    double m = 0.0;
    for (const auto& [id, d] : displacements)
        for (const double x : {d.dx, d.dy, d.dz})
            if (std::fabs(x) > m) m = std::fabs(x);
    return m;
}

void run_equilibrium_self_checks(const model::PreparedModel& prepared, document::ResultsBundle& bundle,
                                 AppliedTotalsMap& totals) {
    // A run of eigen analyses alone has no set to check.
    if (bundle.loadcases.empty() && bundle.loadcombinations.empty()) return;
    // The load cases of the sets without totals are built once for all of
    // them, unless there are so many that their vectors would weigh more
    // than building each set's load on its own.
    std::vector<std::uint32_t> case_ids;
    std::vector<std::uint32_t> combination_ids;
    for_each_missing(bundle.loadcases, ResultKind::LoadCase, totals,
                     [&](const std::string&, const Results& r) { case_ids.push_back(r.result_type.id()); });
    for_each_missing(bundle.loadcombinations, ResultKind::LoadCombination, totals,
                     [&](const std::string&, const Results& r) { combination_ids.push_back(r.result_type.id()); });
    std::optional<assembly::LoadCaseVectors> cases;
    if (case_ids.size() + combination_ids.size() >= 2) {
        const std::vector<std::uint32_t> needed =
            assembly::LoadCaseVectors::needed_by(prepared, case_ids, combination_ids);
        if (needed.size() <= kMaxSharedLoadCaseVectors) cases.emplace(prepared, model::SolveState{}, needed);
    }
    const assembly::LoadCaseVectors* shared = cases ? &*cases : nullptr;
    const std::vector<KindedSet> sets = sets_of(bundle);
    fill_missing_totals(prepared, sets, shared, totals);

    // Each set is checked on its own, one job per set.
    const double extent = model_extent(prepared.model().nodes);
    const bool restrained = assembly::some_support_restrains(prepared.model());
    const BeamBending bending{beam_spans(prepared), &prepared.loads()};
    parallel::run_in_pool([&] {
        tbb::parallel_for(std::size_t{0}, sets.size(), [&](std::size_t i) {
            check_result_set(*sets[i].set, sets[i].kind, totals, extent, restrained, bending,
                             prepared.document_units());
        });
    });
}

model::KeptBlocks self_check_reads() {
    return model::KeptBlocks().add(document::ResultBlock::node_displacements).add(document::ResultBlock::reactions);
}

}  // namespace zelk::pipeline
