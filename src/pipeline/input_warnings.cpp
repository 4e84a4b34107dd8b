/*
 * Builds warning records, each with a code, the path of the record concerned and a message, for
 * input that is accepted but handled otherwise than its author may expect. Some functions scan the
 * document themselves; of these, the checks of moment loads, repeated names and elements marked as
 * meshed fold repeats into one warning with a count. Others take findings of the plate code and
 * put them into words, looking up paths by id in the document as read and converting lengths
 * through LengthText. The functions share no state and leave their input unchanged, so they may
 * run in any order once their input exists.
 */
#include "pipeline/input_warnings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "document/unit_factors.hpp"
#include "plates/plate_geometry.hpp"
#include "plates/plate_mesh.hpp"

namespace zelk::pipeline {

namespace {

using Vec3 = Eigen::Vector3d;

// The list may also be the tail of a longer path, so nested paths are made by joining two results:
// "analysis.load_cases[1]" and ".nodal_loads[0]" give "analysis.load_cases[1].nodal_loads[0]".
// Indices count from 0.
std::string index_path(const char* list, std::size_t index) {
    return logging::format("{}[{}]", list, index);
}

// The distance of `p` from the segment a-b.
double distance_to_segment(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a;
    const double length2 = ab.squaredNorm();
    // The foot of the perpendicular is clamped to the segment, so beyond an end the distance is to
    // that end. With a = (0,0,0), b = (4,0,0) and p = (7,4,0), 28/16 = 1.75 becomes 1 and the
    // distance is 5. Where a and b coincide, t = 0 avoids dividing by zero and gives the distance
    // to a.
    const double t = length2 > 0.0 ? std::clamp((p - a).dot(ab) / length2, 0.0, 1.0) : 0.0;
    return (p - (a + t * ab)).norm();
}

}  // namespace

// Walks all load cases to the end even after the first hit, since the count covers them all. The
// result is empty when no load has the moment type.
std::optional<document::InputWarning> moment_nodal_load_warning(const document::Analysis& analysis) {
    std::optional<document::InputWarning> warning;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < analysis.load_cases.size(); ++i) {
        const document::LoadCase& lc = analysis.load_cases[i];
        for (std::size_t j = 0; j < lc.nodal_loads.size(); ++j) {
            const document::NodalLoad& load = lc.nodal_loads[j];
            if (load.load_type != document::NodalLoadType::moment) continue;
            // The count goes up for each hit, but only the first, which sees 0, goes on to build
            // the warning. Three such loads leave count at 3 and the text of the first.
            if (count++ > 0) continue;
            const std::string case_path = index_path("analysis.load_cases", i);
            // The optional has to hold a warning before its fields are written below.
            warning.emplace();
            warning->code = document::codes::nodal_load_moment_type;
            warning->path = case_path + index_path(".nodal_loads", j);
            warning->key = "load_type";
            warning->suggestion = case_path + ".nodal_moments";
            warning->message = logging::format(
                "Nodal load {} of load case {} says load_type \"moment\" but stands in `nodal_loads`, so it is "
                "applied as a force: moments belong in `nodal_moments`.",
                load.id, lc.id);
        }
    }
    // For a single hit the count field keeps its default and the message stays as built. With
    // count at 3 the added sentence speaks of 2 more, the first being named already.
    if (warning && count > 1) {
        warning->count = count;
        warning->message += logging::format(" So are {} more nodal loads.", count - 1);
    }
    return warning;
}

namespace {

// One list's records named as an earlier one: a warning for the first, with
// the count of them all. `replaces(a, b)` says whether the result set of
// one of the records a and b replaces the other's under the name (a
// combination solved with imperfections) rather than both being kept.
template <class Record, class Replaces>
std::optional<document::InputWarning> duplicate_names(const std::vector<Record>& records, const char* list,
                                                      const char* kind, const Replaces& replaces) {
    // The keys are views of the names, not copies, so the records must not change while this map
    // is in use.
    std::unordered_map<std::string_view, std::uint32_t> first_id;
    std::optional<document::InputWarning> warning;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        // An entry already there is left alone, so `it->second` stays the id of the first record
        // with the name. Of ids 1, 2 and 3 all named "A", record 2 is reported against record 1,
        // and record 3 is only counted.
        const auto [it, first] = first_id.try_emplace(r.name, r.id);
        // The order of the two tests matters: the first holder of a name leaves by the left one
        // and must not raise the count, which is of repeats alone.
        if (first || count++ > 0) continue;
        warning.emplace();
        warning->code = document::codes::duplicate_name;
        warning->path = index_path(list, i);
        warning->key = "name";
        std::string capitalised = kind;
        // Works by ASCII arithmetic, 'l' becoming 'L', so `kind` must not be empty and must begin
        // with a lower-case ASCII letter.
        capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
        // `replaces` is asked about the first repeat only, and its answer picks the wording. Each
        // text has its own list of arguments, which must follow its placeholders in order.
        warning->message =
            replaces(r.id, it->second)
                ? logging::format("{} {} has the name \"{}\" of {} {}: a combination solved with imperfections "
                                  "stores its result set under that name in place of any other, so give each {} a "
                                  "name of its own.",
                                  capitalised, r.id, r.name, kind, it->second, kind)
                : logging::format("{} {} has the name \"{}\" of {} {}: its result set is stored as \"{} (2)\" (or "
                                  "the next number free), so give each {} a name of its own.",
                                  capitalised, r.id, r.name, kind, it->second, r.name, kind);
    }
    // The count is of the repeats, without the records that had their names first: three records
    // of one name give a count of 2 and "1 more".
    if (warning && count > 1) {
        warning->count = count;
        warning->message += logging::format(" So are {} more.", count - 1);
    }
    return warning;
}

}  // namespace

std::optional<document::InputWarning> meshed_plate_elements_warning(const document::Model& model) {
    std::optional<document::InputWarning> warning;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < model.plate_elements.size(); ++i) {
        const document::PlateElement& e = model.plate_elements[i];
        // Tests whether the key is present, not its value, so an id of 0 counts as well. Elements
        // without the key leave before the count is raised.
        if (!e.source_surface_id || count++ > 0) continue;
        warning.emplace();
        warning->code = document::codes::plate_element_from_mesh;
        warning->path = index_path("model.plate_elements", i);
        warning->key = "source_surface_id";
        warning->message = logging::format(
            "Plate element {} carries `source_surface_id` {}, so it is taken as one that meshing made and is left "
            "out: every calculation meshes its plate surfaces anew. Remove the key to keep an element written by "
            "hand.",
            e.id, *e.source_surface_id);
    }
    if (warning && count > 1) {
        warning->count = count;
        warning->message += logging::format(" So are {} more plate elements.", count - 1);
    }
    return warning;
}

std::vector<document::InputWarning> duplicate_name_warnings(const document::Analysis& analysis) {
    std::vector<document::InputWarning> out;
    // Two load cases of one name never replace each other, so they always get the wording with the
    // numbered name.
    const auto kept_apart = [](std::uint32_t, std::uint32_t) { return false; };
    if (auto w = duplicate_names(analysis.load_cases, "analysis.load_cases", "load case", kept_apart))
        out.push_back(std::move(*w));
    // The imperfect combinations' sets go in after the others, each in the
    // place of a set of its name.
    std::unordered_set<std::uint32_t> imperfect;
    // Collects the combinations of all imperfection cases by id; one used by several cases is held
    // once.
    for (const document::ImperfectionCase& c : analysis.imperfection_cases)
        imperfect.insert(c.load_combinations.begin(), c.load_combinations.end());
    // True if either record is imperfect, whatever their order in the list: the imperfect set is
    // stored last, so it displaces the other even when its combination comes first.
    const auto replaces = [&](std::uint32_t a, std::uint32_t b) {
        return imperfect.contains(a) || imperfect.contains(b);
    };
    if (auto w =
            duplicate_names(analysis.load_combinations, "analysis.load_combinations", "load combination", replaces))
        out.push_back(std::move(*w));
    // Holds at most two warnings, that of the load cases before that of the combinations.
    return out;
}

std::vector<document::InputWarning> plate_surfaces_without_interior_node(const document::Model& model) {
    std::vector<document::InputWarning> out;
    // Spares a model without plates the building of the two maps below.
    if (model.plate_surfaces.empty()) return out;
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    // Holds pointers into `model.nodes`, which stay good because the model is const here. Of equal
    // ids emplace keeps the first, unlike places_by_id below, which keeps the last.
    for (const document::Node& n : model.nodes) nodes.emplace(n.id, &n);
    std::unordered_map<std::uint32_t, const document::PlateElement*> elements;
    for (const document::PlateElement& e : model.plate_elements) elements.emplace(e.id, &e);
    const auto position = [&](std::uint32_t id) -> const document::Node* {
        const auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : it->second;
    };

    for (std::size_t i = 0; i < model.plate_surfaces.size(); ++i) {
        const document::PlateSurface& s = model.plate_surfaces[i];
        // A surface without generated elements was not meshed. Without this test it would be
        // reported, since the search below finds no interior node in an empty list.
        if (s.generated_plate_element_ids.empty()) continue;
        std::unordered_set<std::uint32_t> on_boundary(s.boundary_node_ids.begin(), s.boundary_node_ids.end());
        std::vector<std::pair<Vec3, Vec3>> edges;
        // Adds one closed ring: its node ids, and its edges as pairs of points. The modulo joins
        // the last node to the first, so with four ids k = 3 gives the edge from ids[3] to ids[0].
        // An edge with an unknown node is left out, though its ids still count as boundary.
        const auto add_polygon = [&](const std::vector<std::uint32_t>& ids) {
            for (std::size_t k = 0; k < ids.size(); ++k) {
                on_boundary.insert(ids[k]);
                const document::Node* a = position(ids[k]);
                const document::Node* b = position(ids[(k + 1) % ids.size()]);
                if (a != nullptr && b != nullptr) edges.emplace_back(Vec3(a->X, a->Y, a->Z), Vec3(b->X, b->Y, b->Z));
            }
        };
        add_polygon(s.boundary_node_ids);
        // The rim of an opening counts as boundary too, so a node on it does not make the surface
        // pass.
        for (const document::PlateOpening& o : s.openings) add_polygon(o.boundary_node_ids);

        // The id test settles the corners cheaply. The distance test is needed for nodes that lie
        // along an edge without being listed in its polygon; one exactly at the tolerance still
        // counts as on the edge. A node whose id is unknown has no position and is not taken as
        // interior.
        const auto interior = [&](std::uint32_t id) {
            if (on_boundary.contains(id)) return false;
            const document::Node* n = position(id);
            if (n == nullptr) return false;
            const Vec3 p(n->X, n->Y, n->Z);
            return std::none_of(edges.begin(), edges.end(), [&](const auto& e) {
                return distance_to_segment(p, e.first, e.second) <= plates::kPlateEdgeTolerance;
            });
        };
        // One interior node in one element is enough, and the search stops there. Ids that match
        // no element are passed over.
        const bool has_interior = std::any_of(
            s.generated_plate_element_ids.begin(), s.generated_plate_element_ids.end(), [&](std::uint32_t id) {
                const auto it = elements.find(id);
                return it != elements.end() &&
                       std::any_of(it->second->node_ids.begin(), it->second->node_ids.end(), interior);
            });
        if (has_interior) continue;

        document::InputWarning w;
        w.code = document::codes::plate_surface_without_interior_node;
        w.path = index_path("model.plate_surfaces", i);
        w.key = "mesh";
        w.suggestion = w.path + ".mesh.target_size";
        // The bracketed remark is added only where no target size was given, so a surface that has
        // one is not told that it lacks it.
        w.message = logging::format(
            "Plate surface {} was meshed without a node inside its boundary{}: its elements join boundary nodes "
            "alone, so it cannot bend between them, and held along its boundary it does not deflect at all. Give "
            "it a `mesh.target_size` of a fraction of its span.",
            s.id, s.mesh && s.mesh->target_size ? "" : " (it has no `mesh.target_size`)");
        out.push_back(std::move(w));
    }
    return out;
}

namespace {

// A node's distance from a plane, as a message gives it: to six significant
// digits, no rounding noise of the coordinates.
constexpr int kOffsetDecimals = 5;
// The decimals of a point's coordinates in metres in a message: those of a
// coordinate key, finer than any place meshing tells apart.
constexpr int kPointDecimals = 9;

// Lengths of the meshed working copy (metres) as a message gives them: in
// the document's length unit.
class LengthText {
public:
    // The factor is metres per document unit, so its rounded logarithm shifts the decimals to keep
    // about the same fineness in any unit. For millimetres, 0.001 gives -3 and 9 - 3 = 6 decimals;
    // for metres 9 remain; for 0.3048 the logarithm of about -0.52 rounds to -1 and leaves 8. The
    // maximum keeps the number from falling below 0 for very small units.
    explicit LengthText(const document::UnitSettings& units)
        : factors_(document::unit_factors_from_settings(units)),
          point_decimals_(static_cast<int>(
              std::max(0L, kPointDecimals + std::lround(std::log10(factors_.length_factor))))) {}

    // Rounds by writing the number as text and reading it back: 0.0123456789 m in a millimetre
    // document is 12.3456789 and comes out as 12.3457.
    double distance(double metres) const {
        return std::stod(sci_f64_text(metres / factors_.length_factor, kOffsetDecimals));
    }

    // An area is divided by the factor twice: 0.5 square metres with a factor of 0.001 become
    // 500000 square millimetres.
    double area(double square_metres) const {
        return std::stod(
            sci_f64_text(square_metres / (factors_.length_factor * factors_.length_factor), kOffsetDecimals));
    }

    // "(X, Y, Z) unit", each rounded to a coordinate key's fineness (adding
    // 0.0 writes a coordinate rounded to -0 as 0).
    std::string point(const Vec3& metres) const {
        // Each coordinate is converted first and rounded after, as point_decimals_ counts decimals
        // of the document's unit, not of metres.
        std::array<double, 3> c{};
        for (std::size_t i = 0; i < c.size(); ++i)
            c[i] = std::stod(fixed_f64_text(metres[static_cast<Eigen::Index>(i)] / factors_.length_factor,
                                            point_decimals_)) +
                   0.0;
        return logging::format("({}, {}, {}) {}", c[0], c[1], c[2], factors_.length_unit);
    }

    std::string_view unit() const { return factors_.length_unit; }

private:
    // Must stay declared before point_decimals_: members are initialised in the order of
    // declaration, and the constructor works out the decimals from these factors.
    document::UnitFactors factors_;
    int point_decimals_;
};

// The path of the record with id `id` in `list` ("model.nodes[3]"), by
// `places` (places_by_id), or the list's own path when no record has it.
std::string record_path(const std::unordered_map<std::uint32_t, std::size_t>& places, const char* list,
                        std::uint32_t id) {
    const auto it = places.find(id);
    return it == places.end() ? std::string(list) : index_path(list, it->second);
}

// Record id to its index in `records`: of equal ids the later one's.
template <class Record>
std::unordered_map<std::uint32_t, std::size_t> places_by_id(const std::vector<Record>& records) {
    std::unordered_map<std::uint32_t, std::size_t> places;
    // With ids 7, 8, 7 the map holds 7 at index 2 and 8 at index 1.
    for (std::size_t i = 0; i < records.size(); ++i) places.insert_or_assign(records[i].id, i);
    return places;
}

}  // namespace

// Gives one warning per finding, in the order of `nodes`. Each message is a common first part,
// saying where the node stands, followed by a second part that depends on the outcome.
std::vector<document::InputWarning> nodes_off_plate_plane(std::span<const plates::NodeOffPlane> nodes,
                                                          const document::Model& given,
                                                          const document::UnitSettings& units) {
    std::vector<document::InputWarning> out;
    if (nodes.empty()) return out;
    // Indices come from the document as read, not from the working copy, so the path points at
    // what the author wrote.
    const std::unordered_map<std::uint32_t, std::size_t> places = places_by_id(given.nodes);
    const LengthText length(units);
    using Outcome = plates::NodeOffPlane::Outcome;
    for (const plates::NodeOffPlane& n : nodes) {
        document::InputWarning w;
        w.code = document::codes::plate_node_off_plane;
        w.path = record_path(places, "model.nodes", n.node);
        const std::string where =
            logging::format("Node {} stands inside plate surface {} and within its thickness, {} {} off its plane",
                            n.node, n.surface_id, length.distance(n.offset), length.unit());
        // What became of it: the rest of the message, with `other`.
        const char* rest = nullptr;
        // Each case must set `rest` to a text with exactly one placeholder, because one argument
        // is passed to it below. A new outcome needs a case here, or `rest` would still be null
        // when it is formatted.
        switch (n.outcome) {
            case Outcome::Joined:
                rest = ": the calculation takes it into the plane, along the surface's normal, to {}, where it joins "
                       "the plate as a node of its mesh.";
                break;
            // In this case `n.other` is the id of a node; in the two cases after it, the id of a
            // plate surface.
            case Outcome::NodeThere:
                rest = ", right over node {}, which stands in the plane: it stays where it is and is not a node of "
                       "the surface's mesh. Make the two one node to join it to the plate.";
                break;
            case Outcome::LeavesSurface:
                rest = ": taken into the plane it would leave plate surface {}, which it stands in, so it stays "
                       "where it is and is not a node of this surface's mesh.";
                break;
            case Outcome::JoinsOther:
                rest = ": it joins plate surface {}, whose plane is nearer, and is not a node of this surface's mesh.";
                break;
        }
        // Only a joined node has a target point to show; the other outcomes fill the placeholder
        // with the id in `n.other`. The first part is already formatted and is only joined on, not
        // formatted again.
        w.message = where + (n.outcome == Outcome::Joined ? logging::format(rest, length.point(n.to))
                                                          : logging::format(rest, n.other));
        out.push_back(std::move(w));
    }
    return out;
}

namespace {

// One warning of `code` per record of `records`, naming its member (the
// place of `record.member` in `given`), its message `message(record,
// length)` with the lengths in the document's unit.
template <class Record, class Message>
std::vector<document::InputWarning> member_warnings(std::span<const Record> records, const document::Model& given,
                                                    const document::UnitSettings& units, const char* code,
                                                    const Message& message) {
    std::vector<document::InputWarning> out;
    // With no findings the member index and the unit factors are not worked out at all.
    if (records.empty()) return out;
    const std::unordered_map<std::uint32_t, std::size_t> places = places_by_id(given.members);
    const LengthText length(units);
    for (const Record& r : records) {
        document::InputWarning w;
        w.code = code;
        // A member id that `given` does not hold still gets its warning, with the path of the
        // whole list "model.members".
        w.path = record_path(places, "model.members", r.member);
        w.message = message(r, length);
        out.push_back(std::move(w));
    }
    return out;
}

}  // namespace

std::vector<document::InputWarning> members_through_plate_plane(std::span<const plates::MemberThroughPlane> members,
                                                                const document::Model& given,
                                                                const document::UnitSettings& units) {
    // The node, where there is one, changes the text in two places. With node 12 it reads
    // "crossing its plane at node 12, (X, Y, Z) m" and ends "through that node of its mesh";
    // without, "at (X, Y, Z) m" and "at a node of its mesh". The plain "at " is made a std::string
    // so that both branches have one type.
    return member_warnings(members, given, units, document::codes::plate_member_joined,
                           [](const plates::MemberThroughPlane& m, const LengthText& length) {
                               return logging::format(
                                   "Member {} runs through plate surface {}, crossing its plane {}{}: the "
                                   "calculation cuts it there and joins it to the plate {}.",
                                   m.member, m.surface_id,
                                   m.node ? logging::format("at node {}, ", *m.node) : std::string("at "),
                                   length.point(m.point),
                                   m.node ? "through that node of its mesh" : "at a node of its mesh");
                           });
}

std::vector<document::InputWarning> members_joined_as_drawn(std::span<const plates::MemberAsDrawn> members,
                                                            const document::Model& given,
                                                            const document::UnitSettings& units) {
    // `m.crosses` picks both the verb and the ending, and the two must agree: a member that
    // crosses the plane is joined at one node, one that lies in it at every mesh node along its
    // line.
    return member_warnings(members, given, units, document::codes::plate_member_joined_as_drawn,
                           [](const plates::MemberAsDrawn& m, const LengthText& length) {
                               return logging::format(
                                   "Member {} {} plate surface {} as drawn, from node to node, while its end "
                                   "offsets put its axis up to {} {} off that line: the calculation joins it to "
                                   "the plate {}, each piece of the member keeping its offsets as rigid arms from "
                                   "those nodes to its axis.",
                                   m.member, m.crosses ? "runs through" : "lies in", m.surface_id,
                                   length.distance(m.off), length.unit(),
                                   m.crosses ? "at the node of its mesh where the line crosses the plane"
                                             : "at every node of its mesh along the line");
                           });
}

std::vector<document::InputWarning> overlapping_plate_surfaces(std::span<const plates::OverlappingSurfaces> overlaps,
                                                               const document::Model& given,
                                                               const document::UnitSettings& units) {
    std::vector<document::InputWarning> out;
    if (overlaps.empty()) return out;
    const std::unordered_map<std::uint32_t, std::size_t> places = places_by_id(given.plate_surfaces);
    const LengthText length(units);
    for (const plates::OverlappingSurfaces& o : overlaps) {
        document::InputWarning w;
        w.code = document::codes::plate_surfaces_overlap;
        // A warning has one path, so it points at the second surface; the message names both.
        w.path = record_path(places, "model.plate_surfaces", o.second_surface);
        w.key = "boundary_node_ids";
        // The unit is followed by a written "²", so the number before it must come from area(),
        // which divides by the factor squared, and not from distance().
        w.message = logging::format(
            "Plate surfaces {} and {} lie in one plane and overlap over {} {}²: each is meshed whole, so there the "
            "plate is counted twice, with the stiffness, mass and self-weight of both, and a surface load over it "
            "acts on both. Cut the overlap out of one of them with an opening, or draw them to meet along an edge.",
            o.first_surface, o.second_surface, length.area(o.area), length.unit());
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<document::InputWarning> idle_opening_warnings(std::span<const plates::IdleOpening> openings,
                                                          const document::Model& given) {
    std::vector<document::InputWarning> out;
    if (openings.empty()) return out;
    const std::unordered_map<std::uint32_t, std::size_t> places = places_by_id(given.plate_surfaces);
    for (const plates::IdleOpening& o : openings) {
        document::InputWarning w;
        w.code = document::codes::plate_opening_cuts_nothing;
        w.path = record_path(places, "model.plate_surfaces", o.surface_id);
        // Narrows the path as far as the ids can be found: "model.plate_surfaces[2].openings[0]"
        // when both are known, "model.plate_surfaces[2]" when the opening is not, and the bare
        // list when the surface is not. The test also guards the indexing on the next line.
        if (const auto it = places.find(o.surface_id); it != places.end()) {
            const auto& list = given.plate_surfaces[it->second].openings;
            // Searched within this surface's openings alone, so an opening id used again on
            // another surface does no harm.
            const auto at = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == o.opening_id; });
            if (at != list.end())
                w.path = index_path((w.path + ".openings").c_str(), static_cast<std::size_t>(at - list.begin()));
        }
        w.key = "boundary_node_ids";
        w.message = logging::format(
            "Opening {} of plate surface {} cuts nothing out of it: it lies outside the outline, touching it at "
            "most, or encloses no area, so the plate is whole there. Give the opening the nodes of the hole in "
            "this surface, or give it to the surface it lies in.",
            o.opening_id, o.surface_id);
        out.push_back(std::move(w));
    }
    return out;
}

// The surfaces come already judged, as ids, and are only put into words. Plate elements written by
// hand are judged here from their nodes. Surface warnings come first, in the order of the ids,
// then those of the elements in model order.
std::vector<document::InputWarning> local_x_along_normal_warnings(std::span<const std::uint32_t> surfaces,
                                                                  const document::Model& given) {
    std::vector<document::InputWarning> out;
    const auto warning = [&](std::string path, std::string message) {
        document::InputWarning w;
        w.code = document::codes::plate_local_x_along_normal;
        w.path = std::move(path);
        w.key = "local_x_direction";
        w.message = std::move(message);
        out.push_back(std::move(w));
    };
    for (const std::uint32_t id : surfaces) {
        const auto& list = given.plate_surfaces;
        // Takes the first surface with the id; if there is none, the warning is still given, with
        // the path of the list.
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == id; });
        warning(it == list.end() ? std::string("model.plate_surfaces")
                                 : index_path("model.plate_surfaces", static_cast<std::size_t>(it - list.begin())),
                logging::format("Plate surface {} has a `local_x_direction` along its normal, with no part in its "
                                "plane: its elements take the default axes, x along global X in the plane (global Y "
                                "where X is within 1e-3 of the normal).",
                                id));
    }
    std::unordered_map<std::uint32_t, Vec3> positions;
    for (const document::Node& n : given.nodes) positions.insert_or_assign(n.id, Vec3(n.X, n.Y, n.Z));
    for (std::size_t i = 0; i < given.plate_elements.size(); ++i) {
        const document::PlateElement& e = given.plate_elements[i];
        // Passes over elements marked as made by meshing, those without a direction of their own,
        // and those with fewer than three nodes, which the corner loop below could not index.
        if (e.source_surface_id || !e.local_x_direction || e.node_ids.size() < 3) continue;
        std::array<Vec3, 3> corners;
        bool complete = true;
        // Stops at the first node that has no position; the element is then skipped, as its normal
        // cannot be known.
        for (std::size_t k = 0; k < corners.size() && complete; ++k) {
            const auto it = positions.find(e.node_ids[k]);
            complete = it != positions.end();
            if (complete) corners[k] = it->second;
        }
        if (!complete) continue;
        // Taken from the first three nodes alone. Their order sets the sign of the normal, which
        // makes no difference to the projection below.
        const Vec3 normal = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
        // Three nodes on one line give a normal of length 0, which cannot be scaled to 1. Written
        // as a negated comparison, the test also skips a length that is not a number.
        if (!(normal.norm() > 0.0)) continue;
        const Vec3 z = normal / normal.norm();
        const Vec3 d((*e.local_x_direction)[0], (*e.local_x_direction)[1], (*e.local_x_direction)[2]);
        // Taking away the part of d along z leaves its part in the plane. With z = (0,0,1), d =
        // (0,0,5) leaves length 0 and is reported, while d = (1,0,5) leaves 1 and is not. The
        // length compared is that of d as given, not scaled to 1 first.
        if ((d - d.dot(z) * z).norm() > plates::kMinLocalAxisProjection) continue;
        warning(index_path("model.plate_elements", i),
                logging::format("Plate element {} has a `local_x_direction` along its normal, with no part in its "
                                "plane: its x runs along its first side, from its first node to its second.",
                                e.id));
    }
    return out;
}

}  // namespace zelk::pipeline
