#include "checks/check_evaluation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "checks/chord_deflection.hpp"
#include "checks/ec3_checks.hpp"
#include "checks/generic_check.hpp"
#include "checks/member_quantities.hpp"
#include "checks/messages.hpp"
#include "checks/plate_stress.hpp"
#include "checks/status.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/overloaded.hpp"
#include "core/parallel.hpp"
#include "document/diagnostic_codes.hpp"

namespace zelk::checks {
namespace {

using document::EntityRef;
using document::EntitySelector;
using document::EntityUnityResult;
using document::UtilizationStatus;

constexpr const char* kEc3OnPlates =
    "EC3 steel checks do not apply to plate elements; use a generic plate-stress check.";

// Result-set errors after which the numbers are no physical state.
constexpr std::array<std::string_view, 2> kUnphysicalCodes{document::codes::second_order_instability,
                                                            document::codes::singular_model};
constexpr std::string_view kConnectorFailed = document::codes::hinge_connector_failed;

enum class EntityKind : std::uint8_t { Member, MemberSet, PlateElement };

const char* kind_text(EntityKind kind) {
    switch (kind) {
        case EntityKind::Member:
            return "member";
        case EntityKind::MemberSet:
            return "member set";
        case EntityKind::PlateElement:
            break;
    }
    return "plate element";
}

EntityRef entity_ref(EntityKind kind, std::uint32_t id) {
    switch (kind) {
        case EntityKind::Member:
            return {EntityRef::Member{id}};
        case EntityKind::MemberSet:
            return {EntityRef::MemberSet{id}};
        case EntityKind::PlateElement:
            break;
    }
    return {EntityRef::PlateElement{id}};
}

struct CheckEntity {
    EntityKind kind = EntityKind::Member;
    std::uint32_t id = 0;
    std::vector<std::uint32_t> member_ids;            // the member, or the set's members in order
    const document::PlateElement* plate = nullptr;   // plate entities
    bool found = true;                                // the id names a record of the model
};

bool is_plate_selector(const EntitySelector& selector) {
    return std::holds_alternative<EntitySelector::AllPlates>(selector.value) ||
           std::holds_alternative<EntitySelector::PlateSurfaces>(selector.value) ||
           std::holds_alternative<EntitySelector::PlateElements>(selector.value);
}

// Rigid members carry no internal forces and get no member results; a
// selection of every member, or of a classification, leaves them out (an
// explicit id does not).
bool checkable(const document::Member& m) { return document::member_kind(m).has_record; }

std::vector<CheckEntity> member_entities(const EntitySelector& selector, const UnityCheckContext& context) {
    std::vector<CheckEntity> out;
    const auto add_member = [&](std::uint32_t id, bool found) {
        out.push_back({EntityKind::Member, id, {id}, nullptr, found});
    };
    const std::vector<document::Member>& members = context.document.model.members;
    // A plate selector is plate_entities' (is_plate_selector).
    const auto plate_selector = [] { throw InternalError(messages::kPlateSelectorForMembers); };
    using S = EntitySelector;
    std::visit(
        Overloaded{
            [&](const S::AllMembers&) {
                for (const document::Member& m : members)
                    if (checkable(m)) add_member(m.id, true);
            },
            [&](const S::Members& s) {
                for (const std::uint32_t id : s.ids) add_member(id, context.member(id) != nullptr);
            },
            [&](const S::MemberSets& s) {
                for (const std::uint32_t id : s.ids) {
                    const document::MemberSet* set = find_by_id(context.member_sets, id);
                    out.push_back({EntityKind::MemberSet, id, set ? set->member_ids : std::vector<std::uint32_t>{},
                                   nullptr, set != nullptr});
                }
            },
            [&](const S::MemberClassification& s) {  // byte for byte
                for (const document::Member& m : members)
                    if (checkable(m) && m.classification && *m.classification == s.value) add_member(m.id, true);
            },
            [&](const S::AllPlates&) { plate_selector(); },
            [&](const S::PlateSurfaces&) { plate_selector(); },
            [&](const S::PlateElements&) { plate_selector(); },
        },
        selector.value);
    return out;
}

std::vector<CheckEntity> plate_entities(const EntitySelector& selector, const UnityCheckContext& context) {
    const std::vector<document::PlateElement>& elements = context.basis.plate_elements();
    std::vector<CheckEntity> out;
    const auto add = [&](const document::PlateElement* e, std::uint32_t id) {
        out.push_back({EntityKind::PlateElement, id, {}, e, e != nullptr});
    };
    if (const auto* listed = std::get_if<EntitySelector::PlateElements>(&selector.value)) {
        const auto by_id = first_by_id(elements);
        for (const std::uint32_t id : listed->ids) add(find_by_id(by_id, id), id);
        return out;
    }
    const auto* surfaces = std::get_if<EntitySelector::PlateSurfaces>(&selector.value);
    for (const document::PlateElement& e : elements) {
        const bool selected =
            surfaces == nullptr ||
            (e.source_surface_id && std::find(surfaces->ids.begin(), surfaces->ids.end(), *e.source_surface_id) !=
                                        surfaces->ids.end());
        if (selected) add(&e, e.id);
    }
    return out;
}

// Where an entity's governing value lies: a member, and x/L along it.
struct MemberPlace {
    std::uint32_t member_id = 0;
    double x_frac = 0.0;
};

// The place of an entity's governing value along another member than the
// entity itself, told beside its location.
void set_member_place(EntityUnityResult& r, const MemberPlace& place) {
    r.location_member_id = place.member_id;
    r.location_member_x_frac = place.x_frac;
}

// The member whose position a located value of `member` gives: a member
// force of its reference member is placed along that one.
std::uint32_t located_member(const document::QuantitySource& source, const document::Member& member) {
    const auto* force = std::get_if<document::QuantitySource::MemberForce>(&source.value);
    if (force != nullptr && force->of == document::QuantityOf::ReferenceMember && member.reference_member)
        return *member.reference_member;
    return member.id;
}

// Quantities of a member, keeping the place of the last value resolved with
// a position (as the evaluation keeps its location).
class MemberQuantities : public QuantityResolver {
public:
    MemberQuantities(const document::Member& member, const document::MemberResult& result,
                     const document::Results& set, const UnityCheckContext& context)
        : member_(member), result_(result), set_(set), context_(context) {}

    std::optional<QuantityValue> resolve(const document::QuantitySource& source) const override {
        std::optional<QuantityValue> q = member_quantity_value(source, member_, result_, set_, context_);
        if (q && q->location) place_ = MemberPlace{located_member(source, member_), *q->location};
        return q;
    }
    std::string unresolved_message(std::string_view name) const override {
        return logging::format("could not resolve variable '{}'", name);
    }
    const std::optional<MemberPlace>& place() const { return place_; }

private:
    const document::Member& member_;
    const document::MemberResult& result_;
    const document::Results& set_;
    const UnityCheckContext& context_;
    mutable std::optional<MemberPlace> place_;
};

// A whole member set as one chain: its deflection relative to the chord of
// the chain and its length along that chord; other quantities from its
// first member.
class SetQuantities : public QuantityResolver {
public:
    SetQuantities(const std::vector<std::uint32_t>& member_ids, const document::Results& set,
                  const UnityCheckContext& context)
        : ids_(member_ids), set_(set), context_(context) {}

    std::optional<QuantityValue> resolve(const document::QuantitySource& source) const override {
        using document::QuantitySource;
        if (const auto* d = std::get_if<QuantitySource::MemberDeflection>(&source.value)) {
            const auto series = member_result_series(ids_, set_, context_, d->component, d->aggregation);
            if (!series) return std::nullopt;
            place_ = MemberPlace{series->member_id, series->member_x_frac};
            return QuantityValue{series->value, DimensionKind::length, series->location};
        }
        if (const auto* g = std::get_if<QuantitySource::Geometry>(&source.value);
            g != nullptr && g->of == document::QuantityOf::SelfEntity) {
            const auto ends = chord_ends(ids_, context_);
            if (!ends) return std::nullopt;
            return QuantityValue{(node_position_si(*ends->second, context_.units) -
                                  node_position_si(*ends->first, context_.units))
                                     .norm(),
                                 DimensionKind::length, std::nullopt};
        }
        if (ids_.empty()) return std::nullopt;
        const document::Member* first = context_.member(ids_.front());
        if (first == nullptr) return std::nullopt;
        const auto result = set_.member_results.find(first->id);
        if (result == set_.member_results.end()) return std::nullopt;
        std::optional<QuantityValue> q = member_quantity_value(source, *first, result->second, set_, context_);
        if (q && q->location) place_ = MemberPlace{located_member(source, *first), *q->location};
        return q;
    }
    std::string unresolved_message(std::string_view name) const override {
        return logging::format("could not resolve variable '{}'", name);
    }
    // The place of the last value resolved with a position: its location
    // is a fraction of the chord or of one member, this names the member.
    const std::optional<MemberPlace>& place() const { return place_; }

private:
    const std::vector<std::uint32_t>& ids_;
    const document::Results& set_;
    const UnityCheckContext& context_;
    mutable std::optional<MemberPlace> place_;
};

// An entity's result, and a warning told beside it (the result stays as it
// is): that of `Ec3Outcome::warning`.
struct EntityOutcome {
    EntityUnityResult result;
    std::optional<Ec3Warning> warning{};
};

// One member's evaluation, with the place of its governing value.
struct PlacedResult {
    EntityOutcome outcome;
    std::optional<MemberPlace> place;
};

// The evaluation of one entity under one combination's result set, or none
// when the entity has nothing in that set.
using EvaluateUnder = std::function<std::optional<EntityOutcome>(const CheckEntity&, const document::Results&)>;

// Each member of the entity evaluated on its own; the first strictly worse
// member governs. Where the place of its governing value is not x/L of the
// entity's own member (the members of a set, a reference member's force),
// the result names that member.
template <class EvaluateMember>
EvaluateUnder member_by_member(const UnityCheckContext& context, EvaluateMember evaluate_member) {
    return [&context, evaluate_member](const CheckEntity& e,
                                       const document::Results& set) -> std::optional<EntityOutcome> {
        std::optional<PlacedResult> worst;
        for (const std::uint32_t id : e.member_ids) {
            const document::Member* m = context.member(id);
            if (m == nullptr) continue;
            const auto result = set.member_results.find(id);
            if (result == set.member_results.end()) continue;
            PlacedResult r = evaluate_member(*m, result->second, set);
            if (!worst || governs(r.outcome.result, worst->outcome.result)) worst = std::move(r);
        }
        if (!worst) return std::nullopt;
        if (worst->place && (e.kind == EntityKind::MemberSet || worst->place->member_id != e.id))
            set_member_place(worst->outcome.result, *worst->place);
        return std::move(worst->outcome);
    };
}

EvaluateUnder generic_evaluation(const GenericCheck& check, bool plates, const UnityCheckContext& context) {
    if (plates) {
        return [&check, &context](const CheckEntity& e,
                                  const document::Results& set) -> std::optional<EntityOutcome> {
            const auto result = set.plate_results.find(e.id);
            if (e.plate == nullptr || result == set.plate_results.end()) return std::nullopt;
            return EntityOutcome{check.evaluate(PlateQuantities(*e.plate, result->second, context), context.units)};
        };
    }
    if (check.set_level()) {
        // The entity as one chain: its location is a fraction of the chord,
        // and the result names the member and x/L along it.
        return [&check, &context](const CheckEntity& e,
                                  const document::Results& set) -> std::optional<EntityOutcome> {
            const SetQuantities quantities(e.member_ids, set, context);
            EntityUnityResult r = check.evaluate(quantities, context.units);
            if (r.location_x_frac && quantities.place()) set_member_place(r, *quantities.place());
            return EntityOutcome{std::move(r)};
        };
    }
    return member_by_member(context, [&check, &context](const document::Member& m, const document::MemberResult& r,
                                                        const document::Results& set) {
        const MemberQuantities quantities(m, r, set, context);
        PlacedResult placed{{check.evaluate(quantities, context.units)}, std::nullopt};
        if (placed.outcome.result.location_x_frac) placed.place = quantities.place();
        return placed;
    });
}

EvaluateUnder ec3_evaluation(const Ec3Check& check, const UnityCheckContext& context) {
    return member_by_member(context, [&check](const document::Member& m, const document::MemberResult& r,
                                              const document::Results& set) {
        Ec3Outcome outcome = check.evaluate(m, r, set);
        PlacedResult placed{{std::move(outcome.result), std::move(outcome.warning)}, std::nullopt};
        const std::optional<double>& x_frac = placed.outcome.result.location_x_frac;
        if (x_frac) placed.place = MemberPlace{m.id, *x_frac};
        return placed;
    });
}

// The entity's result over the combinations that solved to a physical
// state: the first strictly worse one governs. None when no combination
// gives it a result (a member that is not in the model, or has no results).
// The warning kept is that of the governing combination, whose numbers the
// result shows.
std::optional<EntityOutcome> evaluate_entity(const CheckEntity& entity, const CheckCombinations& combinations,
                                             const EvaluateUnder& evaluate_under) {
    // A member set that is not in the model is no entity.
    if (!entity.found && entity.kind == EntityKind::MemberSet) return std::nullopt;
    const EntityRef ref = entity_ref(entity.kind, entity.id);
    std::optional<EntityOutcome> kept;
    for (const auto& [set, combination_id] : combinations.solved) {
        std::optional<EntityOutcome> r = evaluate_under(entity, *set);
        if (!r) continue;
        r->result.entity = ref;
        r->result.governing_combination_id = combination_id;
        if (!kept || governs(r->result, kept->result)) kept = std::move(r);
    }
    return kept;
}

// A warning of the steel check on an entity in its governing combination:
// "interaction_past_critical_force" (graded by interaction factors of
// Annex A at or past an elastic critical force) or
// "bending_without_compression_not_combined" (lateral-torsional buckling
// and minor-axis bending not combined for want of compression); its text,
// from the steel check, names the member.
document::InputWarning entity_warning(const document::UnityCheckDefinition& definition, std::string_view path,
                                      const EntityUnityResult& result, const Ec3Warning& warning,
                                      const UnityCheckContext& context) {
    const std::uint32_t combination_id = result.governing_combination_id.value_or(0);
    std::string combination = logging::format("load combination {}", combination_id);
    for (const document::LoadCombination& c : context.document.analysis.load_combinations) {
        if (c.id != combination_id) continue;
        combination += logging::format(" ('{}')", c.name);
        break;
    }
    document::InputWarning w;
    w.code = warning.code;
    w.path = std::string(path);
    w.key = "spec";
    w.message = logging::format("Unity check '{}', {}: {}.", definition.id, combination, warning.text);
    return w;
}

// "unity_check_entity_not_checked": the selected entities that got no
// result although combinations solved, one warning naming the first with
// the count of all.
std::optional<document::InputWarning> unchecked_entities_warning(const document::UnityCheckDefinition& definition,
                                                                 std::string_view path,
                                                                 const std::vector<CheckEntity>& entities,
                                                                 const std::vector<bool>& checked) {
    std::optional<document::InputWarning> warning;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        if (checked[i] || count++ > 0) continue;
        const CheckEntity& e = entities[i];
        warning.emplace();
        warning->code = document::codes::unity_check_entity_not_checked;
        warning->path = std::string(path);
        warning->key = "applies_to";
        warning->message =
            logging::format("Unity check '{}' selects {} {}, which {}, so it is not checked.", definition.id,
                            kind_text(e.kind), e.id,
                            e.found ? "has no results in the load combinations the check covers"
                                    : "is not in the model");
    }
    if (warning && count > 1) {
        warning->count = count;
        warning->message += logging::format(" So are {} more of its entities.", count - 1);
    }
    return warning;
}

// "unity_check_nothing_checked": a check that covers no load combination,
// or whose selection names no entity.
document::InputWarning nothing_checked_warning(const document::UnityCheckDefinition& definition,
                                               std::string_view path, bool no_entity, EntityKind kind) {
    document::InputWarning w;
    w.code = document::codes::unity_check_nothing_checked;
    w.path = std::string(path);
    w.key = no_entity ? "applies_to" : "load_combination_ids";
    w.message = no_entity
                    ? logging::format("Unity check '{}' checks nothing: its applies_to selects no {}.", definition.id,
                                      kind_text(kind))
                    : logging::format("Unity check '{}' checks nothing: no load combination matches its limit_state "
                                      "and load_combination_ids.",
                                      definition.id);
    return w;
}

}  // namespace

std::optional<std::string> unphysical_reason(const document::Results& set) {
    for (const std::string_view code : kUnphysicalCodes) {
        for (const document::SolverMessage& m : set.errors_and_warnings.errors)
            if (m.code == code) return logging::format("its solve reports `{}`", code);
    }
    // Only a set that says how it was solved can say it did not converge
    // (a record without diagnostics keeps their defaults).
    const document::SolverDiagnostics& d = set.solver_diagnostics;
    if (d.analysis_method && !d.converged) {
        for (const document::SolverMessage& m : set.errors_and_warnings.errors)
            if (m.code == kConnectorFailed) return logging::format("its solve reports `{}` with a mechanism", m.code);
        return std::string("its solve did not converge (`converged` is false)");
    }
    return std::nullopt;
}

CheckCombinations select_check_combinations(const document::UnityCheckDefinition& definition,
                                            const UnityCheckContext& context) {
    CheckCombinations out;
    const std::unordered_set<std::uint32_t> ids(definition.load_combination_ids.begin(),
                                                definition.load_combination_ids.end());
    std::unordered_set<std::uint32_t> failed;
    for (const document::SolveFailure& f : context.results.solve_failures) failed.insert(f.combination_id);
    for (const document::LoadCombination& c : context.document.analysis.load_combinations) {
        if (definition.limit_state && c.limit_state != definition.limit_state) continue;
        if (!ids.empty() && !ids.contains(c.id)) continue;
        const auto set = context.results.loadcombinations.find(c.name);
        if (set != context.results.loadcombinations.end()) {
            // Numbers past the critical load or of a mechanism are no design
            // values: the combination grades nothing, as one that failed.
            if (unphysical_reason(set->second)) {
                out.unsolved.push_back(c.id);
            } else {
                out.solved.emplace_back(&set->second, c.id);
            }
            continue;
        }
        if (failed.contains(c.id)) out.unsolved.push_back(c.id);
    }
    return out;
}

document::UnityCheckResult evaluate_unity_check(const document::UnityCheckDefinition& definition,
                                                const UnityCheckContext& context, std::string_view path,
                                                std::vector<document::InputWarning>* warnings) {
    document::UnityCheckResult result;
    result.check_id = definition.id;
    result.name = definition.name;
    result.limit_state = definition.limit_state;

    const bool plates = is_plate_selector(definition.applies_to);
    const auto* generic = std::get_if<document::GenericSpec>(&definition.spec.value);
    if (generic == nullptr && plates) {
        EntityUnityResult refusal;
        refusal.entity = {EntityRef::PlateSurface{0}};
        refusal.status = UtilizationStatus::Yellow;
        refusal.message = kEc3OnPlates;
        result.governing = std::move(refusal);
        result.status = UtilizationStatus::Yellow;
        return result;
    }

    const CheckCombinations combinations = select_check_combinations(definition, context);
    result.unsolved_combination_ids = combinations.unsolved;
    // The combinations that did not solve leave the entities graded over the
    // others; the check says it is not fully evaluated.
    result.status =
        combinations.unsolved.empty() ? UtilizationStatus::Green : UtilizationStatus::Indeterminate;
    const std::vector<CheckEntity> entities =
        plates ? plate_entities(definition.applies_to, context) : member_entities(definition.applies_to, context);

    const auto warn = [&](document::InputWarning w) {
        if (warnings != nullptr) warnings->push_back(std::move(w));
    };
    if (entities.empty() || (combinations.solved.empty() && combinations.unsolved.empty())) {
        const EntityKind kind = plates ? EntityKind::PlateElement
                                : std::holds_alternative<EntitySelector::MemberSets>(definition.applies_to.value)
                                    ? EntityKind::MemberSet
                                    : EntityKind::Member;
        warn(nothing_checked_warning(definition, path, entities.empty(), kind));
        return result;
    }
    if (combinations.solved.empty()) return result;

    std::optional<GenericCheck> check;
    std::optional<Ec3Check> steel;
    EvaluateUnder evaluate_under;
    if (generic != nullptr) {
        check.emplace(*generic, definition.thresholds);
        evaluate_under = generic_evaluation(*check, plates, context);
    } else {
        steel.emplace(definition, std::get<document::Ec3SteelSpec>(definition.spec.value), context);
        evaluate_under = ec3_evaluation(*steel, context);
    }

    // Each entity in its own slot, collected in entity order.
    std::vector<std::optional<EntityOutcome>> slots = parallel::parallel_map(
        entities.size(), [&](std::size_t i) { return evaluate_entity(entities[i], combinations, evaluate_under); });
    std::vector<bool> checked(entities.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        checked[i] = slots[i].has_value();
        if (!slots[i]) continue;
        if (slots[i]->warning)
            warn(entity_warning(definition, path, slots[i]->result, *slots[i]->warning, context));
        result.per_entity.push_back(std::move(slots[i]->result));
    }
    if (std::optional<document::InputWarning> w = unchecked_entities_warning(definition, path, entities, checked))
        warn(std::move(*w));

    const EntityUnityResult* governing = nullptr;
    for (const EntityUnityResult& r : result.per_entity)
        if (governing == nullptr || governs_check(r, *governing)) governing = &r;
    if (governing != nullptr) {
        result.governing = *governing;
        result.max_utilization = governing->utilization;
        if (combinations.unsolved.empty()) result.status = governing->status;
    }
    return result;
}

}  // namespace zelk::checks
