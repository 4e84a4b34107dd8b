#include "recovery/envelopes.hpp"

#include <algorithm>
#include <vector>

namespace zelk::recovery {
namespace {

// Force and moment components: the bimoment (index 6) is not carried into
// the global envelope by the stations.
constexpr std::size_t kStationComponents = 6;
constexpr std::size_t kComponents = 7;

StationForces start_of(const Vector14& v) { return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]}; }
StationForces end_of(const Vector14& v) { return {v[7], v[8], v[9], v[10], v[11], v[12], v[13]}; }

// The largest and smallest value of each component over the values folded
// in, the start value first.
struct Envelope {
    StationForces max;
    StationForces min;

    Envelope(const StationForces& start, const StationForces& end) {
        for (std::size_t k = 0; k < kComponents; ++k) {
            max[k] = envelope_max(start[k], end[k]);
            min[k] = envelope_min(start[k], end[k]);
        }
    }

    void fold(const StationForces& s, std::size_t components) {
        for (std::size_t k = 0; k < components; ++k) {
            max[k] = envelope_max(max[k], s[k]);
            min[k] = envelope_min(min[k], s[k]);
        }
    }
};

// The values of an end block; an absent block counts as zero.
StationForces values(const std::optional<document::NodeForces>& f) {
    return f ? station_forces_of(*f) : StationForces{};
}

// The envelopes of a beam over its ends (global and member axes) and the
// section forces of `record`, turned into global axes by R^T for the global
// envelope, whose bimoment is that of the two ends alone.
void fold_beam_envelopes(const StationForces& global_start, const StationForces& global_end,
                         const StationForces& local_start, const StationForces& local_end, const Mat3& rotation,
                         document::MemberResult& record) {
    const Mat3 to_global = rotation.transpose();
    Envelope global(global_start, global_end);
    Envelope local(local_start, local_end);
    for (const document::SectionForce& s : record.section_forces) {
        const StationForces f = station_forces_of(s.forces);
        global.fold(turned_station(to_global, f), kStationComponents);
        local.fold(f, kComponents);
    }
    record.maximums = node_forces_of(global.max);
    record.minimums = node_forces_of(global.min);
    record.local_maximums = node_forces_of(local.max);
    record.local_minimums = node_forces_of(local.min);
}

}  // namespace

StationForces BeamDiagram::at(double x_frac, bool past_point) const {
    const double x = x_frac == 1.0 ? to : from + x_frac * (to - from);
    const StationForces s = stations.at(x, past_point);
    return corotated_turn ? turned_station(*corotated_turn, s) : s;
}

StationForces turned_station(const Mat3& m, const StationForces& s) {
    const Vec3 f = m * Vec3(s[0], s[1], s[2]);
    const Vec3 mo = m * Vec3(s[3], s[4], s[5]);
    return {f.x(), f.y(), f.z(), mo.x(), mo.y(), mo.z(), s[6]};
}

void fill_beam_blocks(const Vector14& reported, const Vector14& global, const Mat3& rotation,
                      const BeamDiagram& diagram, std::span<const double> stations, bool with_series,
                      document::MemberResult& record) {
    std::vector<document::SectionForce> at;
    at.reserve(stations.size());
    for (const double x : stations) at.push_back({x, node_forces_of(diagram.at(x))});
    record.section_forces = std::move(at);
    fold_beam_envelopes(start_of(global), end_of(global), start_of(reported), end_of(reported), rotation, record);
    record.internal_force_series.clear();
    if (with_series)
        record.internal_force_series = document::internal_force_series(
            node_forces_of(start_of(reported)), record.section_forces, node_forces_of(end_of(reported)));
}

void fill_beam_envelopes(const Mat3& rotation, document::MemberResult& record) {
    fold_beam_envelopes(values(record.start_node_forces), values(record.end_node_forces),
                        values(record.local_start_forces), values(record.local_end_forces), rotation, record);
}

void fill_end_envelopes(document::MemberResult& record) {
    const Envelope global(values(record.start_node_forces), values(record.end_node_forces));
    const Envelope local(values(record.local_start_forces), values(record.local_end_forces));
    record.maximums = node_forces_of(global.max);
    record.minimums = node_forces_of(global.min);
    record.local_maximums = node_forces_of(local.max);
    record.local_minimums = node_forces_of(local.min);
}

}  // namespace zelk::recovery
