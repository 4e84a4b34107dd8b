// A working copy built in code (SI units, rotation angles in radians): the
// loads, hinges and support conditions that tests of several layers share.
// Nodes, members and sections stay with each test, which numbers and sizes
// them its own way.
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
