// Members, member sets, the loads of every load case, load combinations and
// imperfection cases.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "document/unit_factors.hpp"
#include "plates/plate_loads.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation::detail {
namespace {

// A length as the solver measures it: in metres, by the root of the sum of
// squares. Coordinates near the top of the floating-point range overflow
// there (1e155 squared is infinite) and leave the member without an axis.
double solver_length(double dx, double dy, double dz, double to_metres) {
    dx *= to_metres;
    dy *= to_metres;
    dz *= to_metres;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// An end offset is a rigid arm of the element; its length must be a finite
// number, else every term of the member's stiffness is.
bool offset_is_measurable(Context& ctx, const document::Member& m, std::string_view end, std::uint32_t node,
                          const document::MemberEndOffset& offset, double to_metres) {
    if (std::isfinite(solver_length(offset.X, offset.Y, offset.Z, to_metres))) return true;
    ctx.add("member {} has an end offset too large to compute at its {} node {}", m.id, end, node);
    return false;
}

bool valid_extent(double start_frac, double end_frac) {
    return 0.0 <= start_frac && start_frac <= 1.0 && 0.0 <= end_frac && end_frac <= 1.0 && start_frac < end_frac;
}

void check_distributed_load(Context& ctx, std::uint32_t case_id, const document::DistributedLoad& d) {
    if (!ctx.members.contains(d.member))
        ctx.add("distributed load {} (case {}) references missing member {}", d.id, case_id, d.member);
    if (!valid_extent(d.start_frac, d.end_frac))
        ctx.add("distributed load {} (case {}) has invalid extent: start_frac {} must be < end_frac {} and both within "
                "[0, 1]",
                d.id, case_id, Real{d.start_frac}, Real{d.end_frac});
}

template <class PointLoad>
void check_point_load(Context& ctx, std::string_view kind, std::uint32_t case_id, const PointLoad& p) {
    if (!ctx.members.contains(p.member))
        ctx.add("{} {} (case {}) references missing member {}", kind, p.id, case_id, p.member);
}

// Every element but the rigid one takes its area, stiffness and material
// from the section; without one it cannot be built. Refused here, whichever
// solve would come to it first, in the words the element's own build uses.
void check_sectionless_member(Context& ctx, const document::Member& m) {
    using T = document::MemberType;
    switch (m.member_type) {
        case T::Normal:
            ctx.add("Member {} (Normal) is missing a section id.", m.id);
            return;
        case T::Truss:
            ctx.add("Member {} (Truss) failed to build truss stiffness.", m.id);
            return;
        case T::Tension:
        case T::Compression:
            ctx.add("Member {} ({}) missing section id required to compute axial force.", m.id,
                    document::member_type_name(m.member_type));
            return;
        case T::Cable:
        case T::Rigid:
            ctx.add("member {} ({}) has no section: `section` must name one of the model's sections (only a Rigid "
                    "member goes without)",
                    m.id, document::member_type_name(m.member_type));
            return;
    }
}

}  // namespace

void check_members(Context& ctx) {
    // Later records win, as in every id look-up of the engine.
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    for (const auto& n : ctx.model.nodes) nodes[n.id] = &n;
    const double to_metres = metres_per_length_unit(ctx.document.settings.unit_settings.lengthUnit);

    for (const auto& m : ctx.model.members) {
        const bool has_start = ctx.nodes.contains(m.start_node_id);
        const bool has_end = ctx.nodes.contains(m.end_node_id);
        if (!has_start) ctx.add("member {} references missing {} node {}", m.id, "start", m.start_node_id);
        if (!has_end) ctx.add("member {} references missing {} node {}", m.id, "end", m.end_node_id);
        if (m.start_node_id == m.end_node_id) {
            ctx.add("member {} has identical start and end node {}", m.id, m.start_node_id);
        } else if (has_start && has_end) {
            const document::Node& a = *nodes.at(m.start_node_id);
            const document::Node& b = *nodes.at(m.end_node_id);
            const double dx = b.X - a.X;
            const double dy = b.Y - a.Y;
            const double dz = b.Z - a.Z;
            const double length = std::sqrt(dx * dx + dy * dy + dz * dz) * to_metres;
            const bool measurable = std::isfinite(solver_length(dx, dy, dz, to_metres));
            if (!measurable) {
                ctx.add("member {} has a length too large to compute: nodes {} and {} lie too far apart", m.id,
                        m.start_node_id, m.end_node_id);
            } else if (length < 1e-9) {
                ctx.add("member {} has (near-)zero length: nodes {} and {} coincide", m.id, m.start_node_id,
                        m.end_node_id);
            }
            const document::MemberEndOffset none{};
            const document::MemberEndOffset& s = m.start_offset ? *m.start_offset : none;
            const document::MemberEndOffset& e = m.end_offset ? *m.end_offset : none;
            // Both ends are looked at, each with its own finding.
            const bool start_measurable = offset_is_measurable(ctx, m, "start", m.start_node_id, s, to_metres);
            const bool end_measurable = offset_is_measurable(ctx, m, "end", m.end_node_id, e, to_metres);
            const bool offsets_measurable = start_measurable && end_measurable;
            if (measurable && length >= 1e-9 && (m.start_offset || m.end_offset) && offsets_measurable) {
                // The element runs between the offset end points; where they
                // meet it has no axis, and every later stage would fail on it
                // without naming the member.
                const double ex = dx + e.X - s.X;
                const double ey = dy + e.Y - s.Y;
                const double ez = dz + e.Z - s.Z;
                if (!std::isfinite(solver_length(ex, ey, ez, to_metres)))
                    ctx.add("member {} has a length too large to compute between its offset ends at nodes {} and {}",
                            m.id, m.start_node_id, m.end_node_id);
                else if (!(std::sqrt(ex * ex + ey * ey + ez * ez) * to_metres >= 1e-9))
                    ctx.add("member {} has (near-)zero length: its end offsets bring the ends at nodes {} and {} "
                            "together",
                            m.id, m.start_node_id, m.end_node_id);
            }
        }
        if (m.section && !ctx.sections.contains(*m.section))
            ctx.add("member {} references missing section {}", m.id, *m.section);
        const document::MemberKind& kind = document::member_kind(m);
        if (!m.section && kind.needs_section) check_sectionless_member(ctx, m);
        if (m.pretension && !kind.takes_pretension)
            ctx.add("member {} has pretension but is {}: pretension is only supported on Cable, Tension, or "
                    "Compression members",
                    m.id, document::member_type_name(m.member_type));
        if (m.start_hinge && !ctx.member_hinges.contains(*m.start_hinge))
            ctx.add("member {} references missing {} hinge {}", m.id, "start", *m.start_hinge);
        if (m.end_hinge && !ctx.member_hinges.contains(*m.end_hinge))
            ctx.add("member {} references missing {} hinge {}", m.id, "end", *m.end_hinge);
    }
}

void check_member_sets(Context& ctx) {
    // A set's members are the first member carrying each listed id.
    std::unordered_map<std::uint32_t, const document::Member*> first_member;
    for (const auto& m : ctx.model.members) first_member.try_emplace(m.id, &m);

    for (const auto& set : ctx.model.member_sets) {
        IdSet set_nodes;
        for (const std::uint32_t id : set.member_ids) {
            const auto it = first_member.find(id);
            if (it == first_member.end()) {
                ctx.add("member set {} references missing member {}", set.id, id);
                continue;
            }
            set_nodes.insert(it->second->start_node_id);
            set_nodes.insert(it->second->end_node_id);
        }
        for (const auto& r : set.buckling_restraints)
            if (!set_nodes.contains(r.node_id))
                ctx.add("member set {} buckling restraint references node {} which is not on any of the set's members",
                        set.id, r.node_id);
    }
}

void check_loads(Context& ctx) {
    // The cables by id.
    std::unordered_set<std::uint32_t> cables;
    for (const auto& m : ctx.model.members)
        if (document::member_kind(m).catenary) cables.insert(m.id);
    for (const auto& lc : ctx.analysis.load_cases) {
        for (const auto& l : lc.nodal_loads)
            if (!ctx.nodes.contains(l.node))
                ctx.add("nodal load {} (case {}) references missing node {}", l.id, lc.id, l.node);
        for (const auto& l : lc.nodal_moments)
            if (!ctx.nodes.contains(l.node))
                ctx.add("nodal moment {} (case {}) references missing node {}", l.id, lc.id, l.node);
        for (const auto& d : lc.distributed_loads) {
            check_distributed_load(ctx, lc.id, d);
            if (cables.contains(d.member))
                ctx.add("distributed load {} (case {}) is on cable member {}: {}", d.id, lc.id, d.member,
                        kCableLineLoadAdvice);
        }
        for (const auto& d : lc.derived_distributed_loads) check_distributed_load(ctx, lc.id, d);
        for (const auto& p : lc.member_point_loads) check_point_load(ctx, "member point load", lc.id, p);
        for (const auto& p : lc.member_point_moments) {
            check_point_load(ctx, "member point moment", lc.id, p);
            // The cut it makes would join two cables alone, which carry no
            // moment: nothing would hold it.
            if (cables.contains(p.member) && p.position > kEndPlace && p.position < 1.0 - kEndPlace)
                ctx.add("member point moment {} (case {}) is inside cable member {}: a cable carries no moment; apply "
                        "it at a node that a member able to carry it reaches",
                        p.id, lc.id, p.member);
        }
        for (const auto& p : lc.plate_pressures) {
            const auto* surface = std::get_if<document::PlatePressureTarget::Surface>(&p.target.value);
            if (surface && !ctx.plate_surfaces.contains(surface->surface_id))
                ctx.add("plate pressure {} (case {}) references missing plate surface {}", p.id, lc.id,
                        surface->surface_id);
        }
    }
}

void check_load_combinations(Context& ctx) {
    for (const auto& c : ctx.analysis.load_combinations) {
        IdSet seen;
        for (const auto& f : c.load_case_factors) {
            if (!ctx.load_cases.contains(f.load_case_id))
                ctx.add("load combination {} references missing load case {}", c.id, f.load_case_id);
            if (!seen.insert(f.load_case_id).second)
                ctx.add("load combination {} lists load case {} more than once (its loads would be applied twice)",
                        c.id, f.load_case_id);
        }
    }
}

namespace {

// The most a case or a combination may apply, measured as the moment its
// loads would make over the model's reach (below): the equilibrium sums,
// reactions and moments formed from the loads stay within the range of
// floating-point numbers (about 1.8e308) with room for the sums of the
// checks. One nodal load of 1e308 N on a cantilever 3 m long is past it;
// 1e305 N is not.
constexpr double kLargestLoadMoment = std::numeric_limits<double>::max() / 16.0;

// The size of a case's loads in SI: their forces, each at its largest over
// its extent (a line load by its length, a pressure by the area it acts
// on, bounded for a plate pressure by the square of the model's reach),
// and their moments; with the largest single load named by its magnitude
// as the document gives it.
struct LoadSize {
    double forces = 0.0;
    double moments = 0.0;
    double largest = 0.0;  // in newtons, or newton-metres for a moment
    std::string largest_text;

    void add(double value, bool moment, std::string_view kind, std::uint32_t id, double magnitude,
             std::string_view unit) {
        const double size = std::fabs(value);
        (moment ? moments : forces) += size;
        // NaN (an infinity times zero) counts as the largest.
        if (!(size <= largest) || largest_text.empty()) {
            largest = size;
            largest_text = std::string(kind) + " " + std::to_string(id) + " of " + coordinate_f64_text(magnitude) +
                           " " + std::string(unit);
        }
    }
    // The moment these loads make over a lever of `reach` metres: any two
    // points of the model lie within twice the reach of each other.
    double moment_over(double reach) const { return 2.0 * reach * forces + moments; }
};

double direction_length(const document::LoadVector& d) { return std::hypot(d[0], d[1], d[2]); }

// The area of a polygon in the document's length unit squared (Newell's
// vector area).
double polygon_area(const std::vector<document::SurfaceLoadVertex>& polygon) {
    double ax = 0.0, ay = 0.0, az = 0.0;
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const document::SurfaceLoadVertex& p = polygon[k];
        const document::SurfaceLoadVertex& q = polygon[(k + 1) % polygon.size()];
        ax += (p.Y - q.Y) * (p.Z + q.Z);
        ay += (p.Z - q.Z) * (p.X + q.X);
        az += (p.X - q.X) * (p.Y + q.Y);
    }
    return 0.5 * std::hypot(ax, ay, az);
}

}  // namespace

void check_load_sizes(Context& ctx) {
    const document::UnitSettings& settings = ctx.document.settings.unit_settings;
    const document::UnitFactors units = document::unit_factors_from_settings(settings);
    const document::QuantityFactors factors = document::quantity_factors(units);
    const std::string force(units.force_unit);
    const std::string moment_unit = force + "\u00b7" + std::string(units.length_unit);
    const std::string line_unit = force + "/" + std::string(units.length_unit);
    const std::string pressure(json::written_name(settings.pressureUnit));

    // The model's reach: how far its farthest node lies from the origin, at
    // least a metre (the lever of a moment about the origin).
    double farthest = 0.0;
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    for (const auto& n : ctx.model.nodes) {
        nodes[n.id] = &n;
        farthest = std::max(farthest, std::hypot(n.X, n.Y, n.Z));
    }
    const double reach = std::max(1.0, farthest * factors.length);
    // Coordinates whose squares leave the range are a finding of their own
    // (the members between them have no length to compute).
    if (!std::isfinite(reach * reach)) return;
    std::unordered_map<std::uint32_t, double> member_lengths;
    for (const auto& m : ctx.model.members) {
        const auto a = nodes.find(m.start_node_id);
        const auto b = nodes.find(m.end_node_id);
        if (a == nodes.end() || b == nodes.end()) continue;
        member_lengths[m.id] = factors.length * std::hypot(b->second->X - a->second->X, b->second->Y - a->second->Y,
                                                           b->second->Z - a->second->Z);
    }
    const auto length_of = [&](std::uint32_t member) {
        const auto it = member_lengths.find(member);
        return it == member_lengths.end() ? 0.0 : it->second;
    };

    std::unordered_map<std::uint32_t, double> case_moments;
    for (const auto& lc : ctx.analysis.load_cases) {
        LoadSize size;
        // A force or a moment at a point: its magnitude along its direction.
        const auto add_each = [&](const auto& records, std::string_view kind, bool moment) {
            for (const auto& r : records)
                size.add(r.magnitude * direction_length(r.direction) * (moment ? factors.moment : factors.force),
                         moment, kind, r.id, r.magnitude, moment ? moment_unit : force);
        };
        add_each(lc.nodal_loads, "nodal load", false);
        add_each(lc.nodal_moments, "nodal moment", true);
        add_each(lc.member_point_loads, "member point load", false);
        add_each(lc.member_point_moments, "member point moment", true);
        for (const auto* list : {&lc.distributed_loads, &lc.derived_distributed_loads})
            for (const auto& d : *list) {
                const double peak = std::max(std::fabs(d.magnitude), std::fabs(d.end_magnitude));
                size.add(peak * direction_length(d.direction) * factors.force_per_length * length_of(d.member) *
                             std::fabs(d.end_frac - d.start_frac),
                         false, "distributed load", d.id, peak, line_unit);
            }
        for (const auto& l : lc.surface_loads)
            size.add(l.magnitude * direction_length(l.direction) * units.pressure_factor * polygon_area(l.polygon) *
                         factors.area,
                     false, "surface load", l.id, l.magnitude, pressure);
        // A pressure acts along its unit direction over its plate's area.
        for (const auto& p : lc.plate_pressures)
            size.add(p.magnitude * units.pressure_factor * 4.0 * reach * reach, false, "plate pressure", p.id,
                     p.magnitude, pressure);

        const double moment = size.moment_over(reach);
        case_moments[lc.id] = moment;
        if (!(moment <= kLargestLoadMoment))
            ctx.add("load case {} has loads too large to compute: with the {} that the model reaches from the origin "
                    "they make moments beyond the range of floating-point numbers (about 1.8e308 N\u00b7m); the "
                    "largest is {}",
                    lc.id, document::quoted_length(reach, units), size.largest_text);
    }

    for (const auto& c : ctx.analysis.load_combinations) {
        double moment = 0.0;
        double largest = 0.0;
        const document::LoadCaseFactor* governing = nullptr;
        for (const auto& f : c.load_case_factors) {
            const auto it = case_moments.find(f.load_case_id);
            // A case too large on its own is named by its own finding.
            if (it == case_moments.end() || !(it->second <= kLargestLoadMoment)) continue;
            const double share = std::fabs(f.factor) * it->second;
            moment += share;
            if (!(share <= largest) || governing == nullptr) {
                largest = share;
                governing = &f;
            }
        }
        if (governing != nullptr && !(moment <= kLargestLoadMoment))
            ctx.add("load combination {} is too large to compute: its factors times the loads of its cases make "
                    "moments beyond the range of floating-point numbers (about 1.8e308 N\u00b7m); the largest share "
                    "is load case {} times {}",
                    c.id, governing->load_case_id, coordinate_f64_text(governing->factor));
    }
}

void check_imperfection_cases(Context& ctx) {
    for (const auto& ic : ctx.analysis.imperfection_cases) {
        for (const auto& t : ic.translation_imperfections)
            for (const std::uint32_t id : t.memberset_ids)
                if (!ctx.member_sets.contains(id))
                    ctx.add("imperfection case {} references missing member set {}", ic.imperfection_case_id, id);
        for (const auto& s : ic.sway_imperfections) {
            const auto& a = s.axis;
            const auto& h = s.height_direction;
            const double cx = a[1] * h[2] - a[2] * h[1];
            const double cy = a[2] * h[0] - a[0] * h[2];
            const double cz = a[0] * h[1] - a[1] * h[0];
            if (cx * cx + cy * cy + cz * cz < 1e-18)
                ctx.add("imperfection case {}: sway imperfection has axis parallel to height_direction (or a zero "
                        "vector) \u2014 no sway direction is defined",
                        ic.imperfection_case_id);
        }
    }
}

}  // namespace zelk::preparation::detail
