// The one way tests build a model: a document built in code (SI units,
// rotation angles in radians, nothing converted), record by record or from
// the ready shapes below, and written as JSON text for the tests that go
// through the reader, the driver or the module entry.
//
// Records take the id the test gives them, or the next free one (`add_node`,
// `add_member` and the shapes). Loads are numbered within their list. The
// ready shapes are the frames the tests come back to: a cantilever, a
// simply supported beam, a portal, a braced bay and a building frame (plane
// or spatial, columns cut into pieces if asked); each says how it numbers
// its nodes and members. A plate panel (`plate_grid`) serves the plate tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/zelk.hpp"
#include "json/sink.hpp"

namespace zelk::test_support {

inline document::SupportCondition fixed() {
    return {document::SupportConditionType::Fixed, std::nullopt, std::nullopt};
}
inline document::SupportCondition free_() {
    return {document::SupportConditionType::Free, std::nullopt, std::nullopt};
}
inline document::SupportCondition spring(double k) {
    return {document::SupportConditionType::Spring, k, std::nullopt};
}
inline document::SupportCondition positive_only() {
    return {document::SupportConditionType::PositiveOnly, std::nullopt, std::nullopt};
}
inline document::SupportCondition negative_only() {
    return {document::SupportConditionType::NegativeOnly, std::nullopt, std::nullopt};
}

using SupportConditions = std::array<std::optional<document::SupportCondition>, 7>;

// The conditions of X, Y, Z, RX, RY, RZ and warping, one character each:
// 'F' fixed, '-' free, 'P' positive only, 'N' negative only, '.' or nothing
// absent (an absent X .. RZ holds its axis, an absent warping leaves it).
inline SupportConditions conditions(std::string_view codes) {
    SupportConditions c;
    for (std::size_t k = 0; k < codes.size() && k < c.size(); ++k) {
        switch (codes[k]) {
            case 'F': c[k] = fixed(); break;
            case '-': c[k] = free_(); break;
            case 'P': c[k] = positive_only(); break;
            case 'N': c[k] = negative_only(); break;
            case '.': break;
            default: throw std::invalid_argument("support code " + std::string(codes));
        }
    }
    return c;
}

// The node and member ids of a ready shape, in the order the shape names them.
struct Shape {
    std::vector<std::uint32_t> nodes;
    std::vector<std::uint32_t> members;
};

// A building frame: `floor(level, i, k)` is the node of column line (i, k)
// at `level` (0 the base); members by kind, each level after the one below.
struct BuildingFrame {
    std::uint32_t lines_x = 0, lines_z = 0;
    std::vector<std::uint32_t> floor_nodes;  // level, then i, then k
    std::vector<std::uint32_t> columns, beams_x, beams_z;
    std::uint32_t floor(std::uint32_t level, std::uint32_t i, std::uint32_t k = 0) const {
        return floor_nodes.at((static_cast<std::size_t>(level) * lines_x + i) * lines_z + k);
    }
};

struct ModelBuilder {
    document::ZELK z;

    // A document always gives a tolerance: the one solves usually take.
    ModelBuilder() { z.analysis.options.tolerance = 1e-6; }

    document::AnalysisOptions& options() { return z.analysis.options; }

    // Conditions X, Y, Z, RX, RY, RZ, warping; absent where not given.
    document::NodalSupport& support(std::uint32_t id, std::string_view codes) {
        return support(id, conditions(codes));
    }
    document::NodalSupport& support(std::uint32_t id, SupportConditions c = {}) {
        document::NodalSupport s;
        s.id = id;
        s.X = c[0], s.Y = c[1], s.Z = c[2], s.RX = c[3], s.RY = c[4], s.RZ = c[5], s.warping_condition = c[6];
        z.model.nodal_supports.push_back(s);
        return z.model.nodal_supports.back();
    }

    document::MemberHinge& hinge(std::uint32_t id) {
        document::MemberHinge h;
        h.id = id;
        z.model.member_hinges.push_back(h);
        return z.model.member_hinges.back();
    }

    // A hinge between the members of a set (named by the set's
    // scissor_hinge), releasing what the test sets on it.
    document::ScissorHinge& scissor_hinge(std::uint32_t id) {
        document::ScissorHinge h;
        h.id = id;
        z.model.scissor_hinges.push_back(h);
        return z.model.scissor_hinges.back();
    }

    // The load case with `id`, added (named `name`, or "LC{id}") when missing.
    document::LoadCase& load_case(std::uint32_t id, const std::string& name = "") {
        for (auto& c : z.analysis.load_cases)
            if (c.id == id) return c;
        document::LoadCase c;
        c.id = id;
        c.name = name.empty() ? "LC" + std::to_string(id) : name;
        z.analysis.load_cases.push_back(c);
        return z.analysis.load_cases.back();
    }

    document::NodalLoad& nodal_load(std::uint32_t lc, std::uint32_t node, double magnitude, std::array<double, 3> d) {
        auto& list = load_case(lc).nodal_loads;
        list.push_back({next_id(list), node, magnitude, d});
        return list.back();
    }

    document::NodalMoment& nodal_moment(std::uint32_t lc, std::uint32_t node, double magnitude,
                                        std::array<double, 3> d) {
        auto& list = load_case(lc).nodal_moments;
        list.push_back({next_id(list), node, magnitude, d});
        return list.back();
    }

    // q0 at `from`, q1 at `to` (fractions of the member), along d.
    document::DistributedLoad& line_load(std::uint32_t lc, std::uint32_t member, double q0, double q1,
                                         std::array<double, 3> d, double from = 0.0, double to = 1.0) {
        auto& list = load_case(lc).distributed_loads;
        list.push_back({next_id(list), member, q0, d, from, to, q1});
        return list.back();
    }

    // A force (point_load) or a moment (point_moment) at `position`, a
    // fraction of the member, along d, in global or member axes.
    document::MemberPointLoad& point_load(std::uint32_t lc, std::uint32_t member, double position, double magnitude,
                                          std::array<double, 3> d,
                                          document::LoadAxes axes = document::LoadAxes::Global) {
        return point_action(load_case(lc).member_point_loads, member, position, magnitude, d, axes);
    }

    document::MemberPointMoment& point_moment(std::uint32_t lc, std::uint32_t member, double position,
                                              double magnitude, std::array<double, 3> d,
                                              document::LoadAxes axes = document::LoadAxes::Global) {
        return point_action(load_case(lc).member_point_moments, member, position, magnitude, d, axes);
    }

    // ---------------------------------------------------------------------
    // Nodes, materials and plates

    document::Node& node(std::uint32_t id, double x, double y, double height,
                         std::optional<std::uint32_t> support = std::nullopt) {
        z.model.nodes.push_back({id, x, y, height, support});
        return z.model.nodes.back();
    }

    // Nodes first, first + 1, ... at the given places.
    void nodes(std::uint32_t first, const std::vector<std::array<double, 3>>& at) {
        for (const auto& p : at) node(first++, p[0], p[1], p[2]);
    }

    document::Member& member(std::uint32_t id, std::uint32_t start, std::uint32_t end,
                             std::optional<std::uint32_t> section = std::nullopt,
                             document::MemberType type = document::MemberType::Normal) {
        document::Member m;
        m.id = id;
        m.start_node_id = start;
        m.end_node_id = end;
        m.section = section;
        m.member_type = type;
        z.model.members.push_back(m);
        return z.model.members.back();
    }

    // The next free ids: one above the largest in use.
    std::uint32_t next_node_id() const { return next_id(z.model.nodes); }
    std::uint32_t next_member_id() const { return next_id(z.model.members); }

    std::uint32_t add_node(double x, double y, double height, std::optional<std::uint32_t> support = std::nullopt) {
        return node(next_node_id(), x, y, height, support).id;
    }

    document::Member& add_member(std::uint32_t start, std::uint32_t end,
                                 std::optional<std::uint32_t> section = std::nullopt,
                                 document::MemberType type = document::MemberType::Normal) {
        return member(next_member_id(), start, end, section, type);
    }

    document::MemberSet& member_set(std::uint32_t id, std::vector<std::uint32_t> member_ids) {
        document::MemberSet set;
        set.id = id;
        set.member_ids = std::move(member_ids);
        z.model.member_sets.push_back(set);
        return z.model.member_sets.back();
    }

    // A section of `material` with its area, second moments about local y
    // and z, and torsion constant.
    document::Section& section(std::uint32_t id, double area, double i_y, double i_z, double j,
                               std::uint32_t material = 1) {
        document::Section s;
        s.id = id;
        s.name = "S" + std::to_string(id);
        s.material = material;
        s.area = area;
        s.i_y = i_y;
        s.i_z = i_z;
        s.j = j;
        z.model.sections.push_back(s);
        return z.model.sections.back();
    }

    // Structural steel, named "steel": E = 210 GPa, G = 81 GPa, 7850 kg/m³
    // and the yield stress fy unless the test gives others.
    document::Material& steel(std::uint32_t id = 1, double fy = 355e6, double e = 2.1e11, double g = 8.1e10,
                              double density = 7850.0) {
        document::Material& m = material(id, e, g, density);
        m.name = "steel";
        m.yield_stress = fy;
        return m;
    }

    // An isotropic material of Young's modulus e and shear modulus g.
    document::Material& material(std::uint32_t id, double e, double g, double density = 0.0) {
        document::Material m;
        m.id = id;
        m.name = "M" + std::to_string(id);
        m.e_mod = e;
        m.g_mod = g;
        m.density = density;
        z.model.materials.push_back(m);
        return z.model.materials.back();
    }

    document::PlateElement& plate(std::uint32_t id, std::vector<std::uint32_t> node_ids, std::uint32_t material,
                                  double thickness) {
        document::PlateElement e;
        e.id = id;
        e.node_ids = std::move(node_ids);
        e.material = material;
        e.thickness = thickness;
        z.model.plate_elements.push_back(e);
        return z.model.plate_elements.back();
    }

    document::PlateSurface& plate_surface(std::uint32_t id, std::vector<std::uint32_t> boundary,
                                          std::uint32_t material, double thickness) {
        document::PlateSurface s;
        s.id = id;
        s.boundary_node_ids = std::move(boundary);
        s.material = material;
        s.thickness = thickness;
        z.model.plate_surfaces.push_back(s);
        return z.model.plate_surfaces.back();
    }

    // A pressure on plate surface `surface` (Surface target) or, with
    // `element`, on that one plate element.
    document::PlatePressure& plate_pressure(std::uint32_t lc, std::uint32_t target, double magnitude,
                                            std::array<double, 3> d, bool element = false, bool projected = false) {
        document::PlatePressure p;
        p.id = next_id(load_case(lc).plate_pressures);
        if (element) {
            p.target.value = document::PlatePressureTarget::Element{target};
        } else {
            p.target.value = document::PlatePressureTarget::Surface{target};
        }
        p.magnitude = magnitude;
        p.direction = {d[0], d[1], d[2]};
        p.projected = projected;
        load_case(lc).plate_pressures.push_back(p);
        return load_case(lc).plate_pressures.back();
    }

    document::SurfaceLoad& surface_load(std::uint32_t lc, std::vector<document::SurfaceLoadVertex> polygon,
                                        double magnitude, std::array<double, 3> d) {
        document::SurfaceLoad l;
        l.id = next_id(load_case(lc).surface_loads);
        l.polygon = std::move(polygon);
        l.magnitude = magnitude;
        l.direction = {d[0], d[1], d[2]};
        load_case(lc).surface_loads.push_back(l);
        return load_case(lc).surface_loads.back();
    }

    // The plate panel: an a x b rectangle in the global x-y plane divided
    // into nx x ny cells, nodes (i, j) numbered first_node + j (nx + 1) + i,
    // each cell a quad (counter-clockwise about +z) or two triangles whose
    // diagonals alternate from cell to cell. Elements are numbered from
    // first_element in cell order. Returns the node id of (i, j).
    struct PlateGrid {
        std::uint32_t first_node = 1;
        std::uint32_t nx = 1;
        std::uint32_t id(std::uint32_t i, std::uint32_t j) const { return first_node + j * (nx + 1) + i; }
    };
    PlateGrid plate_grid(std::uint32_t nx, std::uint32_t ny, double a, double b, bool quads, std::uint32_t material,
                         double thickness, std::uint32_t first_node = 1, std::uint32_t first_element = 1) {
        const PlateGrid g{first_node, nx};
        for (std::uint32_t j = 0; j <= ny; ++j)
            for (std::uint32_t i = 0; i <= nx; ++i) node(g.id(i, j), a * i / nx, b * j / ny, 0.0);
        std::uint32_t e = first_element;
        for (std::uint32_t j = 0; j < ny; ++j) {
            for (std::uint32_t i = 0; i < nx; ++i) {
                const std::uint32_t n00 = g.id(i, j), n10 = g.id(i + 1, j), n11 = g.id(i + 1, j + 1),
                                    n01 = g.id(i, j + 1);
                if (quads) {
                    plate(e++, {n00, n10, n11, n01}, material, thickness);
                } else if ((i + j) % 2 == 0) {
                    plate(e++, {n00, n10, n11}, material, thickness);
                    plate(e++, {n00, n11, n01}, material, thickness);
                } else {
                    plate(e++, {n00, n10, n01}, material, thickness);
                    plate(e++, {n10, n11, n01}, material, thickness);
                }
            }
        }
        return g;
    }

    // The distorted plate patch: a 2.4 x 2 rectangle in the x-y plane with
    // eight boundary nodes (1-8, counter-clockwise from the origin) and three
    // inner nodes (9-11) placed off any grid, covered by twelve triangles or
    // by five quads and three triangles; elements numbered from 1.
    struct PlatePatch {
        std::vector<std::uint32_t> boundary{1, 2, 3, 4, 5, 6, 7, 8};
        std::vector<std::uint32_t> inner{9, 10, 11};
    };
    PlatePatch plate_patch(bool quads, std::uint32_t material, double thickness) {
        nodes(1, {{0, 0, 0},
                  {1.1, 0, 0},
                  {2.4, 0, 0},
                  {2.4, 0.9, 0},
                  {2.4, 2.0, 0},
                  {1.3, 2.0, 0},
                  {0, 2.0, 0},
                  {0, 1.1, 0},
                  {0.6, 0.7, 0},
                  {1.5, 0.6, 0},
                  {1.2, 1.3, 0}});
        std::vector<std::vector<std::uint32_t>> cells;
        if (quads) {
            cells = {{1, 2, 10, 9}, {2, 3, 4, 10}, {10, 4, 5, 11}, {11, 5, 6}, {11, 6, 7}, {8, 9, 11, 7}, {9, 10, 11},
                     {1, 9, 8}};
        } else {
            cells = {{1, 2, 9},  {2, 10, 9}, {2, 3, 10}, {3, 4, 10}, {10, 4, 11}, {4, 5, 11},
                     {11, 5, 6}, {11, 6, 7}, {8, 11, 7}, {8, 9, 11}, {9, 10, 11}, {1, 9, 8}};
        }
        std::uint32_t id = 1;
        for (const auto& c : cells) plate(id++, c, material, thickness);
        return {};
    }

    document::LoadCombination& combination(std::uint32_t id, const std::string& name,
                                           std::vector<document::LoadCaseFactor> factors) {
        document::LoadCombination c;
        c.id = id;
        c.name = name;
        c.load_case_factors = std::move(factors);
        c.check = "ULS";
        z.analysis.load_combinations.push_back(c);
        return z.analysis.load_combinations.back();
    }

    // ---------------------------------------------------------------------
    // Ready shapes. Each takes the next free node and member ids, in the
    // order it lists them, and uses sections and supports the test made (or
    // none, where only the geometry matters).

    using SectionId = std::optional<std::uint32_t>;
    using SupportId = std::optional<std::uint32_t>;

    // From `origin` along the unit vector `along` (X unless given),
    // `segments` members of equal length; the first node stands on `root`,
    // the last one is the tip.
    Shape cantilever(double length, SectionId section, SupportId root, std::uint32_t segments = 1,
                     std::array<double, 3> origin = {0.0, 0.0, 0.0}, std::array<double, 3> along = {1.0, 0.0, 0.0}) {
        return beam_line(length, section, root, std::nullopt, segments, origin, along);
    }

    // Along X from `origin`, `segments` members of equal length, the first
    // node on `start`, the last on `end`.
    Shape simply_supported_beam(double span, SectionId section, SupportId start, SupportId end, std::uint32_t segments = 1,
                                std::array<double, 3> origin = {0.0, 0.0, 0.0}) {
        return beam_line(span, section, start, end, segments, origin, {1.0, 0.0, 0.0});
    }

    // In the X-Y plane: nodes base (0, 0), top (0, h), top (b, h), base
    // (b, 0), the bases on `base`; members column 1-2, beam 2-3, column 4-3.
    Shape portal(double span, double height, SectionId column, SectionId beam, SupportId base) {
        Shape s;
        s.nodes = {add_node(0.0, 0.0, 0.0, base), add_node(0.0, height, 0.0), add_node(span, height, 0.0),
                   add_node(span, 0.0, 0.0, base)};
        s.members = {add_member(s.nodes[0], s.nodes[1], column).id, add_member(s.nodes[1], s.nodes[2], beam).id,
                     add_member(s.nodes[3], s.nodes[2], column).id};
        return s;
    }

    // One bay in the X-Y plane: nodes base (0, 0) and (b, 0) on `base`, top
    // (0, h) and (b, h) on `top` (if any); members post 1-3, post 2-4 and
    // chord 3-4 of `frame_type`, then the diagonals 1-4 and 2-3 of
    // `diagonal_type` and section `diagonal`.
    Shape braced_bay(double span, double height, SectionId frame, SectionId diagonal, document::MemberType frame_type,
                     document::MemberType diagonal_type, SupportId base, SupportId top = std::nullopt) {
        Shape s;
        s.nodes = {add_node(0.0, 0.0, 0.0, base), add_node(span, 0.0, 0.0, base), add_node(0.0, height, 0.0, top),
                   add_node(span, height, 0.0, top)};
        const auto& n = s.nodes;
        s.members = {add_member(n[0], n[2], frame, frame_type).id, add_member(n[1], n[3], frame, frame_type).id,
                     add_member(n[2], n[3], frame, frame_type).id, add_member(n[0], n[3], diagonal, diagonal_type).id,
                     add_member(n[1], n[2], diagonal, diagonal_type).id};
        return s;
    }

    // Columns along Y at x = i bay (i = 0 .. bays_x) and z = k bay
    // (k = 0 .. bays_z; bays_z = 0 keeps the frame in the X-Y plane), beams
    // along X and Z at every floor. The base nodes stand on `base` (when
    // given). Every column is cut into `pieces` members. Nodes: the base
    // floor, then per storey each column line's intermediate nodes and floor
    // node (i outer, k inner); members per storey: columns, beams along X,
    // beams along Z.
    BuildingFrame building_frame(std::uint32_t bays_x, std::uint32_t bays_z, std::uint32_t storeys, double bay,
                                 double storey, SectionId column, SectionId beam, SupportId base,
                                 std::uint32_t pieces = 1) {
        BuildingFrame f;
        f.lines_x = bays_x + 1;
        f.lines_z = bays_z + 1;
        for (std::uint32_t i = 0; i < f.lines_x; ++i)
            for (std::uint32_t k = 0; k < f.lines_z; ++k)
                f.floor_nodes.push_back(add_node(i * bay, 0.0, k * bay, base));
        for (std::uint32_t level = 1; level <= storeys; ++level) {
            for (std::uint32_t i = 0; i < f.lines_x; ++i) {
                for (std::uint32_t k = 0; k < f.lines_z; ++k) {
                    std::uint32_t below = f.floor(level - 1, i, k);
                    for (std::uint32_t p = 1; p <= pieces; ++p) {
                        const double y = storey * (level - 1) + storey * p / pieces;
                        const std::uint32_t above = add_node(i * bay, y, k * bay);
                        f.columns.push_back(add_member(below, above, column).id);
                        below = above;
                    }
                    f.floor_nodes.push_back(below);
                }
            }
            for (std::uint32_t i = 0; i + 1 < f.lines_x; ++i)
                for (std::uint32_t k = 0; k < f.lines_z; ++k)
                    f.beams_x.push_back(add_member(f.floor(level, i, k), f.floor(level, i + 1, k), beam).id);
            for (std::uint32_t i = 0; i < f.lines_x; ++i)
                for (std::uint32_t k = 0; k + 1 < f.lines_z; ++k)
                    f.beams_z.push_back(add_member(f.floor(level, i, k), f.floor(level, i, k + 1), beam).id);
        }
        return f;
    }

    // ---------------------------------------------------------------------
    // The document as JSON text, as a host would hand it to the engine.

    std::string text() const {
        json::Sink sink(4096);
        document::write_document_json(z, sink);
        return std::move(sink.buf);
    }

private:
    template <class Action>
    static Action& point_action(std::vector<Action>& list, std::uint32_t member, double position, double magnitude,
                                std::array<double, 3> d, document::LoadAxes axes) {
        list.push_back({next_id(list), member, position, d, magnitude, axes});
        return list.back();
    }

    template <class Record>
    static std::uint32_t next_id(const std::vector<Record>& records) {
        std::uint32_t largest = 0;
        for (const Record& r : records) largest = std::max(largest, r.id);
        return largest + 1;
    }

    Shape beam_line(double length, SectionId section, SupportId start, SupportId end, std::uint32_t segments,
                    std::array<double, 3> origin, std::array<double, 3> along) {
        Shape s;
        for (std::uint32_t k = 0; k <= segments; ++k) {
            SupportId support;
            if (k == 0) support = start;
            else if (k == segments) support = end;
            const double t = length * k / segments;
            s.nodes.push_back(
                add_node(origin[0] + t * along[0], origin[1] + t * along[1], origin[2] + t * along[2], support));
        }
        for (std::uint32_t k = 0; k < segments; ++k)
            s.members.push_back(add_member(s.nodes[k], s.nodes[k + 1], section).id);
        return s;
    }
};

}  // namespace zelk::test_support
