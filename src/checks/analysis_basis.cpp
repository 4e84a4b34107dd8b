/*
 * Turns the loads of each load case into distributed pieces and point actions in member axes, kept
 * unfactored, and answers later for the loading of a member under a case or a combination.
 * `capture` comes first and reads the working document once, through a `Loader` that lives for
 * that call. `take_slab_actions` may then add, for one set of results, what slab nodes put into a
 * member, worked out from the end forces of its pieces. `member_loading` joins the two: scaled
 * loads of the cases, then the slab actions of that set.
 */
#include "checks/analysis_basis.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "preparation/member_splitting.hpp"

namespace zelk::checks {
namespace {

using elements::Vec3;

// A point load whose place is this close to a slab node on its member (a
// fraction of the member) acts on that node, the split's reach with room for
// the rounding of composed splits; one further off acts where it is drawn.
constexpr double kOnSlabNode = 1.001 * preparation::kOnPlateNode;

// Both values come from the same two end points, so load positions, lengths and axes agree.
struct MemberGeometry {
    elements::Matrix14 transformation;
    double length = 0.0;  // between the end points, offsets included
};

// Holds pointers into the document's node and member lists, so those lists must stay in place and
// unchanged while it is in use.
class Loader {
public:
    explicit Loader(const document::ZELK& working) {
        nodes_.reserve(working.model.nodes.size());
        for (const document::Node& n : working.model.nodes) nodes_.emplace(n.id, &n);
        members_.reserve(working.model.members.size());
        // `emplace` keeps the first member where an id occurs twice.
        for (const document::Member& m : working.model.members) members_.emplace(m.id, &m);
    }

    const document::Member* member(std::uint32_t id) const { return elements::find_record(members_, id); }

    // Worked out at the first load of a member and reused for its others. The returned reference
    // outlasts later insertions, since an `unordered_map` does not move its elements when it
    // grows.
    const MemberGeometry& geometry(const document::Member& m) {
        const auto it = geometry_.find(m.id);
        if (it != geometry_.end()) return it->second;
        const Vec3 start = elements::member_start_position(m, nodes_);
        const Vec3 end = elements::member_end_position(m, nodes_);
        MemberGeometry g{elements::member_transformation(m.rotation_angle, start, end), (end - start).norm()};
        return geometry_.emplace(m.id, g).first->second;
    }

private:
    elements::NodeMap nodes_;
    std::unordered_map<std::uint32_t, const document::Member*> members_;
    std::unordered_map<std::uint32_t, MemberGeometry> geometry_;
};

// A point force or moment inside a member, in member axes, where it is
// drawn (the solve takes it there too); none at or beyond an end, where it
// acts on the end node, and none on a bar, which is searched at its
// stations alone (its cut holds the jump of its axial force on both sides).
template <class Action>
std::optional<std::pair<double, Vec3>> interior_action(const Action& action, const document::Member& member,
                                                       const elements::Matrix14& transformation) {
    const double at = action.position;
    // Written as a negated test so that a NaN position is turned away too. A position of 0.25
    // passes; 0 and 1 do not.
    if (!(at > 0.0 && at < 1.0) || !document::member_kind(member).loaded_along) return std::nullopt;
    const Vec3 d(action.direction[0], action.direction[1], action.direction[2]);
    const Vec3 local = action.axes == document::LoadAxes::Local ? d : elements::rotation_block(transformation) * d;
    // The magnitude multiplies the direction as it stands: (0, 0, -1) with 10 gives (0, 0, -10).
    return std::pair{at, Vec3(local * action.magnitude)};
}

// Appends scaled copies and leaves `from` as it was, for other combinations to use. Nothing is
// merged, so pieces that overlap add up for whoever sums them. The two arguments must be different
// objects, as appending to a list while walking it would invalidate the walk.
void scale_into(MemberLoading& into, const MemberLoading& from, double factor) {
    for (recovery::MemberLoadPiece p : from.pieces) {
        p.q_start *= factor;
        p.q_end *= factor;
        into.pieces.push_back(p);
    }
    for (PointAction a : from.points) {
        a.force *= factor;
        a.moment *= factor;
        into.points.push_back(a);
    }
}

}  // namespace

AnalysisBasis AnalysisBasis::capture(const document::ZELK& working) {
    AnalysisBasis basis;
    Loader loader(working);

    for (const document::LoadCase& lc : working.analysis.load_cases) {
        // Creates the entry even for a case without loads.
        CaseLoads& loads = basis.cases_[lc.id];
        for (const auto* list : {&lc.distributed_loads, &lc.derived_distributed_loads}) {
            for (const document::DistributedLoad& load : *list) {
                const document::Member* m = loader.member(load.member);
                if (m == nullptr) continue;
                const MemberGeometry& g = loader.geometry(*m);
                recovery::MemberLoadForces forces;
                // The factor is 1 here because `own_loading` applies the combination's factor
                // later; a factor here would count twice. Of `forces`, the pieces alone are kept.
                recovery::integrate_distributed_load(load, 1.0, g.length, g.transformation, forces);
                MemberLoading& into = loads[m->id];
                into.pieces.insert(into.pieces.end(), forces.pieces.begin(), forces.pieces.end());
            }
        }
        for (const document::MemberPointLoad& load : lc.member_point_loads) {
            const document::Member* m = loader.member(load.member);
            if (m == nullptr) continue;
            if (const auto f = interior_action(load, *m, loader.geometry(*m).transformation))
                loads[m->id].points.push_back({f->first, f->second, Vec3::Zero()});
        }
        for (const document::MemberPointMoment& moment : lc.member_point_moments) {
            const document::Member* m = loader.member(moment.member);
            if (m == nullptr) continue;
            if (const auto c = interior_action(moment, *m, loader.geometry(*m).transformation))
                loads[m->id].points.push_back({c->first, Vec3::Zero(), c->second});
        }
    }

    // The factors stay a list of pairs, not a map, so a case named twice with 1.35 and 0.5 counts
    // with 1.85 in all.
    for (const document::LoadCombination& c : working.analysis.load_combinations) {
        auto& factors = basis.combinations_[c.id];
        for (const document::LoadCaseFactor& f : c.load_case_factors) factors.emplace_back(f.load_case_id, f.factor);
    }

    std::unordered_map<std::uint32_t, const document::Section*> sections;
    for (const document::Section& s : working.model.sections) sections.emplace(s.id, &s);
    std::unordered_map<std::uint32_t, const document::Material*> materials;
    for (const document::Material& m : working.model.materials) materials.emplace(m.id, &m);
    for (const document::Member& m : working.model.members) {
        // A member without a section, a known material or a principal section gets no entry, which
        // `rigidities` reports as null.
        if (!m.section) continue;
        const document::Section* s = elements::find_record(sections, *m.section);
        const document::Material* material = s ? elements::find_record(materials, s->material) : nullptr;
        if (material == nullptr) continue;
        if (auto r = elements::member_principal_section(m.mirror, *s, material->e_mod, material->g_mod))
            basis.rigidities_.emplace(m.id, *r);
    }

    basis.plate_elements_ = working.model.plate_elements;
    return basis;
}

// The slab actions go in unscaled: they come from the forces of this very set, which hold its
// factors already. Before `take_slab_actions` has run for the set, the result is the member's own
// loading. The points are not sorted by position.
MemberLoading AnalysisBasis::member_loading(std::uint32_t member_id, const document::LoadReference& type) const {
    MemberLoading out = own_loading(member_id, type);
    const auto set = slab_actions_.find(type);
    if (set == slab_actions_.end()) return out;
    const auto member = set->second.find(member_id);
    if (member != set->second.end())
        out.points.insert(out.points.end(), member->second.begin(), member->second.end());
    return out;
}

// At a slab node, the sum of what the node exerts on the piece before and the piece after is what
// enters the member there. With an end force of 12 and a start force of -7, 5 enters; if a point
// load of 2 sits on that node, 3 is left for the slab.
void AnalysisBasis::take_slab_actions(const document::Results& set,
                                      const std::map<std::uint32_t, std::vector<recovery::PieceJoint>>& joints) {
    const auto record = [&set](std::uint32_t id) -> const document::MemberResult* {
        const auto it = set.member_results.find(id);
        return it == set.member_results.end() ? nullptr : &it->second;
    };
    for (const auto& [member_id, member_joints] : joints) {
        // Taken from `own_loading`, not `member_loading`, which would include slab actions stored
        // earlier for this set. Its points carry the set's factors, as the piece forces do, so the
        // two can be subtracted.
        const std::vector<PointAction> own = own_loading(member_id, set.result_type).points;
        std::vector<PointAction> actions;
        bool complete = true;
        for (const recovery::PieceJoint& joint : member_joints) {
            if (!joint.slab_node) continue;
            const document::MemberResult* before = record(joint.before);
            const document::MemberResult* after = record(joint.after);
            if (before == nullptr || after == nullptr || !before->local_end_forces || !after->local_start_forces) {
                // A member is taken whole or not at all: one missing piece drops the actions found
                // so far, since a partial list would pass for a full one.
                complete = false;
                break;
            }
            // What the node exerts on each piece; the pieces of a member
            // share its axes.
            const document::NodeForces& a = *before->local_end_forces;
            const document::NodeForces& b = *after->local_start_forces;
            PointAction action{joint.x_frac, Vec3(a.fx + b.fx, a.fy + b.fy, a.fz + b.fz),
                               Vec3(a.mx + b.mx, a.my + b.my, a.mz + b.mz)};
            // A point load of the member at the place of a slab node was put
            // on that node, and the pieces' forces there hold it; the loading
            // has it already. Every other point load has a joint of its own at
            // its position, the nearest to it.
            for (const PointAction& p : own) {
                // The search covers joints that are no slab nodes as well, so a load with a joint
                // of its own close to a slab node finds that one and is not subtracted here.
                const auto nearest = std::min_element(
                    member_joints.begin(), member_joints.end(),
                    [&p](const recovery::PieceJoint& l, const recovery::PieceJoint& r) {
                        return std::fabs(l.x_frac - p.x_frac) < std::fabs(r.x_frac - p.x_frac);
                    });
                // Joints are compared by address, which works because `joint` is a reference into
                // the same list; a copy would never match. Each load has one nearest joint, so it
                // is subtracted at most once.
                if (&*nearest != &joint || !(std::fabs(joint.x_frac - p.x_frac) <= kOnSlabNode)) continue;
                action.force -= p.force;
                action.moment -= p.moment;
            }
            actions.push_back(action);
        }
        // Assigned, not appended, so taking the same set again replaces the member's actions
        // instead of doubling them.
        if (complete && !actions.empty()) slab_actions_[set.result_type][member_id] = std::move(actions);
    }
}

// An unknown case, combination or member gives an empty loading, not an error. For a combination
// of 1.35 times case 1 and 1.5 times case 2, pieces of 10 and 4 come out as two pieces of 13.5 and
// 6.
MemberLoading AnalysisBasis::own_loading(std::uint32_t member_id, const document::LoadReference& type) const {
    MemberLoading out;
    const auto add_case = [&](std::uint32_t case_id, double factor) {
        const auto c = cases_.find(case_id);
        if (c == cases_.end()) return;
        const auto m = c->second.find(member_id);
        if (m != c->second.end()) scale_into(out, m->second, factor);
    };
    if (type.kind() == document::LoadReference::Kind::LoadCase) {
        add_case(type.id(), 1.0);
        return out;
    }
    const auto combination = combinations_.find(type.id());
    if (combination == combinations_.end()) return out;
    for (const auto& [case_id, factor] : combination->second) add_case(case_id, factor);
    return out;
}

// The pointer leads into this object and is valid no longer than it.
const elements::SectionRigidities* AnalysisBasis::rigidities(std::uint32_t member_id) const {
    const auto it = rigidities_.find(member_id);
    return it == rigidities_.end() ? nullptr : &it->second;
}

}  // namespace zelk::checks
