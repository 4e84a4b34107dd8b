// A working copy built in code (SI units, rotation angles in radians): the
// loads, hinges and support conditions that tests of several layers share,
// and plates: nodes, materials, plate elements and surfaces, plate loads and
// the rectangular plate panel. Members and sections stay with each test,
// which numbers and sizes them its own way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/zelk.hpp"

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

struct ModelBuilder {
    document::ZELK z;

    // Conditions X, Y, Z, RX, RY, RZ, warping; absent where not given.
    document::NodalSupport& support(std::uint32_t id, std::array<std::optional<document::SupportCondition>, 7> c = {}) {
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

    void nodal_load(std::uint32_t lc, std::uint32_t node, double magnitude, std::array<double, 3> d) {
        document::NodalLoad l;
        l.node = node;
        l.magnitude = magnitude;
        l.direction = {d[0], d[1], d[2]};
        load_case(lc).nodal_loads.push_back(l);
    }

    void nodal_moment(std::uint32_t lc, std::uint32_t node, double magnitude, std::array<double, 3> d) {
        document::NodalMoment l;
        l.node = node;
        l.magnitude = magnitude;
        l.direction = {d[0], d[1], d[2]};
        load_case(lc).nodal_moments.push_back(l);
    }

    // q0 at `from`, q1 at `to` (fractions of the member), along d.
    document::DistributedLoad& line_load(std::uint32_t lc, std::uint32_t member, double q0, double q1,
                                         std::array<double, 3> d, double from = 0.0, double to = 1.0) {
        document::DistributedLoad l;
        l.member = member;
        l.magnitude = q0;
        l.end_magnitude = q1;
        l.direction = {d[0], d[1], d[2]};
        l.start_frac = from;
        l.end_frac = to;
        load_case(lc).distributed_loads.push_back(l);
        return load_case(lc).distributed_loads.back();
    }

    // ---------------------------------------------------------------------
    // Nodes, materials and plates

    document::Node& node(std::uint32_t id, double x, double y, double height,
                         std::optional<std::uint32_t> support = std::nullopt) {
        z.model.nodes.push_back({id, x, y, height, support});
        return z.model.nodes.back();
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
        p.id = static_cast<std::uint32_t>(load_case(lc).plate_pressures.size() + 1);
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
        l.id = static_cast<std::uint32_t>(load_case(lc).surface_loads.size() + 1);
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

    void combination(std::uint32_t id, const std::string& name, std::vector<document::LoadCaseFactor> factors) {
        document::LoadCombination c;
        c.id = id;
        c.name = name;
        c.load_case_factors = std::move(factors);
        c.check = "ULS";
        z.analysis.load_combinations.push_back(c);
    }
};

}  // namespace zelk::test_support
