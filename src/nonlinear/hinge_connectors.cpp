#include "nonlinear/hinge_connectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "core/parallel.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/element_dofs.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"
#include "recovery/member_load_integrals.hpp"

namespace zelk::nonlinear {

namespace {

using document::CurveEndBehavior;
using document::CurvePoint;
using document::MemberHinge;
using document::MomentRotationCurve;
using elements::ReleaseKind;
using elements::HingeCurveKey;
using elements::HingeCurveState;
using elements::MemberHingeEndForces;

// Hinge DOFs 3, 4, 5 are the rotations mx, my, mz.
constexpr int kFirstRotationDof = 3;
constexpr int kHingeDofs = 6;
// Relative differences of a secant at the level of rounding.
constexpr double kSecantRounding = 1e-13;
// A connector that left its yielding line this often in one pass stays on
// its secant for the rest of the pass: it cannot swap between the two.
constexpr int kMaxYieldingExits = 2;

const MomentRotationCurve* diagram_of(const MemberHinge& hinge, int dof) {
    const auto pick = [](const std::optional<MomentRotationCurve>& c) { return c ? &*c : nullptr; };
    switch (dof) {
        case 3: return pick(hinge.moment_rotation_mx);
        case 4: return pick(hinge.moment_rotation_my);
        case 5: return pick(hinge.moment_rotation_mz);
        default: return nullptr;
    }
}

const char* dof_name(int dof) {
    static constexpr const char* kNames[kHingeDofs] = {"vx", "vy", "vz", "mx", "my", "mz"};
    return dof >= 0 && dof < kHingeDofs ? kNames[dof] : "?";
}

// The curved hinge of one member end, or null: a hinge the member names,
// that exists and carries a curve.
const MemberHinge* curved_hinge(const document::Member& member, const elements::HingeMap& hinges, int end) {
    const MemberHinge* hinge = end == 0 ? elements::member_start_hinge(member, hinges)
                                        : elements::member_end_hinge(member, hinges);
    return hinge != nullptr && document::has_curve(*hinge) ? hinge : nullptr;
}

// Which end of a diagram a moment lies beyond, strictly; none inside (or
// for NaN).
enum class Beyond { Inside, Start, End };

Beyond beyond_diagram(const MomentRotationCurve& curve, double moment) {
    if (moment > curve.points.back()[1]) return Beyond::End;
    if (moment < curve.points.front()[1]) return Beyond::Start;
    return Beyond::Inside;
}

CurveEndBehavior behaviour_at(const MomentRotationCurve& curve, Beyond side) {
    return side == Beyond::End ? curve.end : curve.start;
}

// The moment per rotation of the yielding line past the end point e: every
// further 1 % of its moment takes 49 times its rotation. Zero (the line held
// at the end moment) for a zero end rotation.
double yielding_slope(const CurvePoint& e) {
    return e[0] == 0.0 ? 0.0
                       : elements::kYieldingMomentShare * std::fabs(e[1]) /
                             (elements::kYieldingRotationFactor * std::fabs(e[0]));
}

// The moment of a diagram at rotation theta, read forwards, with the end
// behaviours beyond the first and last points.
double moment_at_rotation(const MomentRotationCurve& curve, double theta) {
    const auto& pts = curve.points;
    const auto beyond = [theta](CurveEndBehavior behaviour, const CurvePoint& e, const CurvePoint& n) {
        const double theta_e = e[0];
        const double m_e = e[1];
        switch (behaviour) {
            case CurveEndBehavior::Continuous:
                return theta_e == n[0] ? m_e : m_e + (theta - theta_e) * (m_e - n[1]) / (theta_e - n[0]);
            case CurveEndBehavior::Stop:
                return m_e;
            case CurveEndBehavior::Yielding:
                return m_e + (theta - theta_e) * yielding_slope(e);
            case CurveEndBehavior::Failure:
                return 0.0;
        }
        return 0.0;
    };
    if (theta > pts.back()[0]) return beyond(curve.end, pts[pts.size() - 1], pts[pts.size() - 2]);
    if (theta < pts.front()[0]) return beyond(curve.start, pts[0], pts[1]);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const CurvePoint& a = pts[i];
        const CurvePoint& b = pts[i + 1];
        if (a[0] <= theta && theta <= b[0]) {
            if (b[0] == a[0]) return b[1];
            return a[1] + (b[1] - a[1]) * (theta - a[0]) / (b[0] - a[0]);
        }
    }
    return pts.back()[1];
}

// The secant of a diagram at rotation theta (read at |theta| for a symmetric
// diagram): kind Spring or Released; the initial secant at zero rotation.
elements::CurveStiffness secant_at_rotation(const MomentRotationCurve& curve, double theta) {
    if (curve.symmetric) theta = std::fabs(theta);
    if (theta == 0.0) return elements::initial_secant(curve);
    const double s = moment_at_rotation(curve, theta) / theta;
    if (std::isfinite(s) && s != 0.0) return {ReleaseKind::Spring, std::fabs(s)};
    return {ReleaseKind::Released, 0.0};
}

// The yielding line a connector stands on at rotation theta: its slope and
// its moment at zero rotation, signed as the connector's moment. None inside
// the diagram, past an end that does not yield, or on a line without slope
// (held at the end moment: left to the secant).
struct YieldingLine {
    double slope = 0.0;
    double moment = 0.0;
    friend bool operator==(const YieldingLine&, const YieldingLine&) = default;
};

// The yielding line past the diagram's end (or its start), for a moment of
// the given sign.
std::optional<YieldingLine> yielding_line(const MomentRotationCurve& curve, bool past_end, double sign) {
    if ((past_end ? curve.end : curve.start) != CurveEndBehavior::Yielding) return std::nullopt;
    const CurvePoint& e = past_end ? curve.points.back() : curve.points.front();
    const double k = yielding_slope(e);
    if (!(k > 0.0) || !std::isfinite(k)) return std::nullopt;
    return YieldingLine{k, sign * (e[1] - k * e[0])};
}

std::optional<YieldingLine> yielding_line_at(const MomentRotationCurve& curve, double theta) {
    const double sign = curve.symmetric && theta < 0.0 ? -1.0 : 1.0;
    if (sign * theta > curve.points.back()[0]) return yielding_line(curve, true, sign);
    if (!curve.symmetric && theta < curve.points.front()[0]) return yielding_line(curve, false, 1.0);
    return std::nullopt;
}

// Visits every end of a member with a curved hinge and an entry in `forces`:
// members in model order, the start end first.
template <class Visit>
void for_each_curved_end(const model::PreparedModel& prepared, const MemberHingeEndForces& forces, Visit&& visit) {
    const elements::HingeMap& hinges = prepared.context().member_hinges;
    for (const document::Member& member : prepared.model().members) {
        const auto it = forces.find(member.id);
        if (it == forces.end()) continue;
        for (int end = 0; end < 2; ++end) {
            const MemberHinge* hinge = end == 0 ? elements::member_start_hinge(member, hinges)
                                                : elements::member_end_hinge(member, hinges);
            if (hinge == nullptr) continue;
            elements::EndActions actions;
            for (int d = 0; d < kHingeDofs; ++d) actions[d] = it->second[kHingeDofs * end + d];
            visit(member, static_cast<std::uint8_t>(end), *hinge, actions);
        }
    }
}

// The moments of one end (entries 3..5 of `v` from `base`) turned from
// member axes into the hinge's release axes.
void moments_in_release_axes(elements::Vector14& v, int base, const elements::AxesFrame& frame,
                             const elements::Mat3& r) {
    const elements::Vec3 m_local(v[base + 3], v[base + 4], v[base + 5]);
    const elements::Vec3 m_global = r.transpose() * m_local;
    v[base + 3] = frame.x.dot(m_global);
    v[base + 4] = frame.y.dot(m_global);
    v[base + 5] = frame.z.dot(m_global);
}

}  // namespace

bool has_nonlinear_member_hinges(const model::PreparedModel& prepared) {
    const elements::HingeMap& hinges = prepared.context().member_hinges;
    return std::any_of(prepared.model().members.begin(), prepared.model().members.end(),
                       [&](const document::Member& m) {
                           return curved_hinge(m, hinges, 0) != nullptr || curved_hinge(m, hinges, 1) != nullptr;
                       });
}

MemberHingeEndForces member_hinge_end_forces(const model::PreparedModel& prepared, const model::SolveState& state,
                                             std::span<const double> u, const HingeLoadReference& reference,
                                             bool include_geometric) {
    const elements::AssemblyContext& context = prepared.context();
    const MemberHingeEndForces& previous = state.trial.hinge_end_forces;
    const HingeCurveState& curve_state = state.trial.hinge_curve_states;
    const recovery::MemberLoadIndex loads = recovery::index_member_loads(prepared.loads(), reference.load);
    // Each member on the pool, entered in member order.
    const auto end_forces_of = [&](const document::Member& member) -> std::optional<std::array<double, 12>> {
        if (curved_hinge(member, context.member_hinges, 0) == nullptr &&
            curved_hinge(member, context.member_hinges, 1) == nullptr)
            return std::nullopt;
        std::optional<elements::Matrix14> k =
            elements::member_local_stiffness(member, context.nodes, context.materials, context.sections);
        if (!k) return std::nullopt;
        if (include_geometric) {
            if (const std::optional<elements::Matrix14> k_g = elements::member_geometric_stiffness_at_state(
                    prepared.options(), member, context, u, previous.empty() ? nullptr : &previous, &curve_state))
                *k += *k_g;
        }
        const elements::MemberEndReleases releases = elements::classify_release_dofs(
            elements::member_start_hinge(member, context.member_hinges),
            elements::member_end_hinge(member, context.member_hinges),
            elements::member_end_actions(previous, member.id, 0), elements::member_end_actions(previous, member.id, 1),
            &curve_state, member.id);
        const elements::Vec3 start = elements::member_start_position(member, context.nodes);
        const elements::Vec3 end = elements::member_end_position(member, context.nodes);
        const elements::Matrix14 t = elements::member_transformation(member.rotation_angle, start, end);
        const elements::Mat3 r = t.topLeftCorner<3, 3>();
        const elements::ReleaseFrames frames = elements::member_release_frames(member, context.member_hinges);

        elements::Vector14 f;
        try {
            const elements::Matrix14 k_c = elements::condense_released_stiffness(*k, releases, frames, r);
            const elements::ElementDofMap dofs = elements::member_end_dofs(*context.dof_layout, member);
            f = k_c * (t * elements::element_dof_gather(dofs, u));
        } catch (const Error&) {
            return std::nullopt;  // no condensation, or an end outside the displacement: no entry
        }
        // The member loads of the step: a partial step carries its share of
        // them, as it carries its share of the nodal loads.
        const double length = (end - start).norm();
        const elements::Vector14 f_load =
            reference.load_factor *
            recovery::member_fixed_end_forces(
                member.id, length, t, loads, recovery::EndShares::FixedEnded,
                elements::member_bending_shapes(member, context.materials, context.sections, length))
                .equivalent_forces;
        if (!f_load.isZero(0.0)) {
            try {
                f -= elements::condense_released_load_vector(*k, f_load, releases, frames, r);
            } catch (const Error&) {
                // The member keeps its elastic end forces.
            }
        }
        try {
            f += elements::condensed_spring_moments(*k, releases, frames, r);
        } catch (const Error&) {
            return std::nullopt;  // as the condensation of the stiffness
        }
        if (frames.start) moments_in_release_axes(f, 0, *frames.start, r);
        if (frames.end) moments_in_release_axes(f, 7, *frames.end, r);

        std::array<double, 12> values{};
        for (int i = 0; i < kHingeDofs; ++i) {
            values[i] = f[i];
            values[kHingeDofs + i] = f[7 + i];
        }
        return values;
    };
    const std::vector<document::Member>& members = prepared.model().members;
    MemberHingeEndForces out;
    parallel::for_each_in_order<std::array<double, 12>>(
        members.size(), [&](std::size_t i) { return end_forces_of(members[i]); },
        [&](std::size_t i, std::optional<std::array<double, 12>>&& values) {
            if (values) out[members[i].id] = *values;
        });
    return out;
}

bool fail_moment_rotation_connectors(const model::PreparedModel& prepared, const MemberHingeEndForces& forces,
                                     HingeCurveState& curve_state) {
    std::vector<HingeCurveKey> failed;
    for_each_curved_end(prepared, forces,
                        [&](const document::Member& member, std::uint8_t end, const MemberHinge& hinge,
                            const elements::EndActions& actions) {
                            for (int d = kFirstRotationDof; d < kHingeDofs; ++d) {
                                const HingeCurveKey key{member.id, end, static_cast<std::uint8_t>(d)};
                                if (curve_state.lookup(key).failed) continue;
                                const MomentRotationCurve* curve = diagram_of(hinge, d);
                                if (curve == nullptr || curve->points.size() < 2) continue;
                                const double m = curve->symmetric ? std::fabs(actions[d]) : actions[d];
                                const Beyond side = beyond_diagram(*curve, m);
                                if (side != Beyond::Inside && behaviour_at(*curve, side) == CurveEndBehavior::Failure)
                                    failed.push_back(key);
                            }
                        });
    for (const HingeCurveKey& key : failed) curve_state.entries[key].failed = true;
    return !failed.empty();
}

HingeSecantChange refresh_hinge_secants(const model::PreparedModel& prepared, const MemberHingeEndForces& forces,
                                        HingeCurveState& curve_state, YieldingExits* exits) {
    HingeSecantChange change;
    std::vector<std::pair<HingeCurveKey, elements::HingeCurveEntry>> updates;
    for_each_curved_end(prepared, forces, [&](const document::Member& member, std::uint8_t end,
                                              const MemberHinge& hinge, const elements::EndActions& actions) {
        for (int d = 0; d < kHingeDofs; ++d) {
            const HingeCurveKey key{member.id, end, static_cast<std::uint8_t>(d)};
            const elements::HingeCurveEntry stored = curve_state.lookup(key);
            if (stored.failed) continue;
            const MomentRotationCurve* curve = diagram_of(hinge, d);
            const bool diagram = curve != nullptr && curve->points.size() >= 2;
            const double m = diagram && curve->symmetric ? std::fabs(actions[d]) : actions[d];
            const std::optional<double> w = stored.secant;
            const bool valid_secant = w && std::isfinite(*w) && *w > 0.0;

            // The connector's rotation and the line it stands on after this
            // refresh: none for a secant.
            bool yielding = false;
            Beyond side = Beyond::Inside;
            std::optional<YieldingLine> line;  // the line the connector stands on after this refresh
            elements::CurveStiffness c;
            if (diagram && valid_secant && stored.branch_moment) {
                // On a yielding line: the moment is slope * rotation + the
                // line's moment at zero rotation, exact while the rotation
                // stays past the diagram; back inside, the connector takes
                // its secant there.
                yielding = true;
                const double theta = (actions[d] - *stored.branch_moment) / *w;
                line = yielding_line_at(*curve, theta);
                if (line) {
                    c = {ReleaseKind::Spring, line->slope};
                } else {
                    c = secant_at_rotation(*curve, theta);
                    if (exits != nullptr) ++(*exits)[key];
                }
            } else if (diagram && w && std::isfinite(*w) && *w > 0.0 && std::isfinite(m)) {
                side = beyond_diagram(*curve, m);
                yielding = side != Beyond::Inside && behaviour_at(*curve, side) == CurveEndBehavior::Yielding;
                if (yielding) {
                    // Past a Yielding end under a secant. With `exits` the
                    // connector enters the line its moment is past; once it
                    // left the line in this pass, only at a rotation past the
                    // diagram, and never a third time: it walks on instead,
                    // taking the secant of the diagram at the rotation its
                    // secant gives the moment.
                    const double theta = actions[d] / *w;
                    const auto left = exits != nullptr ? exits->find(key) : YieldingExits::iterator{};
                    const int times_left = exits != nullptr && left != exits->end() ? left->second : 0;
                    if (exits != nullptr && times_left == 0)
                        line = yielding_line(*curve, side == Beyond::End,
                                             curve->symmetric && actions[d] < 0.0 ? -1.0 : 1.0);
                    else if (exits != nullptr && times_left < kMaxYieldingExits)
                        line = yielding_line_at(*curve, theta);
                    c = line ? elements::CurveStiffness{ReleaseKind::Spring, line->slope}
                             : secant_at_rotation(*curve, theta);
                }
            }
            if (!yielding) {
                const std::optional<elements::CurveStiffness> own =
                    elements::hinge_curve_stiffness(hinge, d, actions, elements::HingeCurveEntry{});
                if (!own) continue;
                c = *own;
            }
            if (c.kind != ReleaseKind::Spring) continue;
            const std::optional<double> branch = line ? std::optional<double>(line->moment) : std::nullopt;
            const bool line_changed = branch != stored.branch_moment;
            if (line_changed) change.line_changed = true;
            if (!yielding) {
                const double moved = w && *w > 0.0 ? std::fabs(c.stiffness / *w - 1.0)
                                                   : std::numeric_limits<double>::infinity();
                change.worst_off_yielding = std::max(change.worst_off_yielding, moved);
            }
            if (w && *w > 0.0 && c.stiffness > 0.0) {
                const double moved = line_changed ? std::numeric_limits<double>::infinity()
                                                  : std::fabs(c.stiffness / *w - 1.0);
                if (yielding && moved > change.worst_a) {
                    change.worst_a = moved;
                    change.worst_a_at = key;
                }
                if (diagram && moved > change.worst_b) {
                    change.worst_b = moved;
                    change.worst_b_at = key;
                }
            }
            // A secant that differs from the stored one by rounding alone is
            // the same secant: keeping it keeps the stiffness built from it.
            if (!line_changed && w && std::fabs(c.stiffness - *w) <= kSecantRounding * std::fabs(*w)) continue;
            updates.emplace_back(key, elements::HingeCurveEntry{c.stiffness, false, branch});
        }
    });
    for (const auto& [key, entry] : updates) {
        elements::HingeCurveEntry& e = curve_state.entries[key];
        e.secant = entry.secant;
        e.branch_moment = entry.branch_moment;
    }
    change.stored = !updates.empty();
    return change;
}

void express_yielding_lines_as_secants(const model::PreparedModel& prepared, const MemberHingeEndForces& forces,
                                       HingeCurveState& curve_state) {
    for_each_curved_end(prepared, forces, [&](const document::Member& member, std::uint8_t end,
                                              const MemberHinge&, const elements::EndActions& actions) {
        for (int d = kFirstRotationDof; d < kHingeDofs; ++d) {
            const auto it = curve_state.entries.find({member.id, end, static_cast<std::uint8_t>(d)});
            if (it == curve_state.entries.end() || !it->second.branch_moment || !it->second.secant) continue;
            elements::HingeCurveEntry& e = it->second;
            const double theta = (actions[d] - *e.branch_moment) / *e.secant;
            const double s = actions[d] / theta;
            if (std::isfinite(s) && s > 0.0) e.secant = s;
            e.branch_moment.reset();
        }
    });
    // A connector without forces keeps its line's slope as its secant.
    for (auto& [key, entry] : curve_state.entries) entry.branch_moment.reset();
}

std::vector<std::uint32_t> failed_connector_members(const HingeCurveState& curve_state) {
    std::vector<std::uint32_t> ids;
    for (const auto& [key, entry] : curve_state.entries)
        if (entry.failed) ids.push_back(key.member_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void restore_failed_connectors(HingeCurveState& curve_state, const HingeCurveState& kept) {
    for (auto& [key, entry] : curve_state.entries)
        if (entry.failed) entry.failed = kept.lookup(key).failed;
}

std::optional<document::SolverMessage> moment_rotation_end_of_range_warning(const model::PreparedModel& prepared,
                                                                            const MemberHingeEndForces& forces) {
    // Moments in the document's units.
    const document::UnitFactors& units = prepared.document_units();
    const double moment_unit = units.force_factor * units.length_factor;
    std::string texts;
    for_each_curved_end(prepared, forces, [&](const document::Member& member, std::uint8_t end,
                                              const MemberHinge& hinge, const elements::EndActions& actions) {
        for (int d = kFirstRotationDof; d < kHingeDofs; ++d) {
            const MomentRotationCurve* curve = diagram_of(hinge, d);
            if (curve == nullptr || curve->points.empty()) continue;
            const double m = actions[d];
            const double last = curve->points.back()[1];
            const double first = curve->points.front()[1];
            Beyond side = Beyond::Inside;
            if (curve->symmetric) {
                if (std::fabs(m) > last) side = Beyond::End;
            } else if (m > last) {
                side = Beyond::End;
            } else if (m < first) {
                side = Beyond::Start;
            }
            if (side == Beyond::Inside) continue;
            const CurveEndBehavior behaviour = behaviour_at(*curve, side);
            const char* word = behaviour == CurveEndBehavior::Yielding ? "yielded"
                               : behaviour == CurveEndBehavior::Failure ? "failed"
                                                                        : nullptr;
            if (word == nullptr) continue;
            if (!texts.empty()) texts += "; ";
            texts += logging::format("hinge {} on member {} ({}, {}): {} at {} against a tabulated limit of {}",
                                     hinge.id, prepared.drawn_member(member.id), end == 0 ? "start" : "end",
                                     dof_name(d), word,
                                     fixed_f64_text(m / moment_unit, 4),
                                     fixed_f64_text((side == Beyond::End ? last : first) / moment_unit, 4));
        }
    });
    if (texts.empty()) return std::nullopt;
    return document::SolverMessage{
        document::codes::moment_rotation_end_of_range,
        logging::format("Moment-rotation connector(s) past the end of their diagram: {}. A yielded connector rotates "
                        "on at (very nearly) its capping moment and a failed one transmits none, so the reported "
                        "deflections there are the structure redistributing — or, if it cannot, a mechanism.",
                        texts)};
}

}  // namespace zelk::nonlinear
