// Member-end displacements that honour released ends, and the deflection of
// a member or a chain of members (a member set) relative to the straight
// chord between the displaced end nodes of the chain.
//
// Both read the returned document (its units) and answer in SI: the shape
// of every member is sampled from its SI start forces, its SI section
// stiffness and its loads as the solve applied them, so a document in
// millimetres and kilonewtons gives the same deflection as one in metres and
// newtons.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "checks/check_context.hpp"
#include "document/checks.hpp"
#include "document/result_set.hpp"

namespace zelk::checks {

// Stations sampled per member: the fine series of 20 segments, 16 x 20 + 1.
inline constexpr unsigned kChordSampleSegments = 20;
// A chain whose end nodes lie closer than this (document length unit) has no
// chord.
inline constexpr double kShortestChord = 1e-9;

enum class MemberEnd : std::uint8_t { start = 0, end = 1 };

// The displacement of one member end, translations in metres: the end node's
// displacement, except in the directions in which that member end has a
// degree of freedom of its own (a release), where the member's own end
// displacement is taken, turned to global axes. None when the node has no
// displacement, or a released end has no member result.
std::optional<document::NodeDisplacement> member_end_displacement(const document::Member& member, MemberEnd end,
                                                                  const document::Results& result_set,
                                                                  const UnityCheckContext& context);

// The two end nodes of a chain: its two free ends, the one with the smaller
// id first; otherwise (a loop, a branched set) the two nodes farthest apart,
// pairs tried in node-id order so that ties always resolve the same way.
struct ChordEnds {
    const document::Node* first = nullptr;
    const document::Node* second = nullptr;
};
std::optional<ChordEnds> chord_ends(std::span<const std::uint32_t> member_ids, const UnityCheckContext& context);

struct ChordDeflection {
    double value = 0.0;     // metres
    double location = 0.0;  // chord fraction of the chosen station, 0 at the first end
    // The member of the chosen station, and its place along that member.
    std::uint32_t member_id = 0;
    double member_x_frac = 0.0;
};

// The deflection of the members `member_ids` relative to their chord, one
// component aggregated over every station of every member.
std::optional<ChordDeflection> member_result_series(std::span<const std::uint32_t> member_ids,
                                                    const document::Results& result_set,
                                                    const UnityCheckContext& context,
                                                    document::MemberDeflectionComponent component,
                                                    const document::Aggregation& aggregation);

}  // namespace zelk::checks
