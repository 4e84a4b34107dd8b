#include "recovery/envelopes.hpp"

#include <algorithm>
#include <iterator>

namespace zelk::recovery {
namespace {

constexpr double kQuarterPoints[] = {0.25, 0.5, 0.75};

StationForces start_of(const Vector14& v) { return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]}; }
StationForces end_of(const Vector14& v) { return {v[7], v[8], v[9], v[10], v[11], v[12], v[13]}; }

struct Envelope {
    StationForces max;
    StationForces min;

    Envelope(const StationForces& start, const StationForces& end) {
        for (std::size_t k = 0; k < 7; ++k) {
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
// envelope.
void fold_beam_envelopes(const StationForces& global_start, const StationForces& global_end,
                         const StationForces& local_start, const StationForces& local_end, const Mat3& rotation,
                         document::MemberResult& record) {
    // Global envelope: the station bimoment (always 0) is not folded, so the
    // global bw envelope is that of the two ends alone.
    const Mat3 to_global = rotation.transpose();
    Envelope global(global_start, global_end);
    for (const document::SectionForce& s : record.section_forces)
        global.fold(turned_station(to_global, station_forces_of(s.forces)), 6);

    Envelope local(local_start, local_end);
    for (const document::SectionForce& s : record.section_forces) local.fold(station_forces_of(s.forces), 7);

    record.maximums = node_forces_of(global.max);
    record.minimums = node_forces_of(global.min);
    record.local_maximums = node_forces_of(local.max);
    record.local_minimums = node_forces_of(local.min);
}

}  // namespace

bool internal_force_series_wanted(const document::AnalysisOptions& options) {
    if (options.result_requests) return false;
    if (!options.result_filter) return true;
    const auto& blocks = *options.result_filter;
    return std::find(blocks.begin(), blocks.end(), document::ResultBlock::internal_force_series) != blocks.end();
}

StationForces turned_station(const Mat3& m, const StationForces& s) {
    const Vec3 f = m * Vec3(s[0], s[1], s[2]);
    const Vec3 mo = m * Vec3(s[3], s[4], s[5]);
    return {f.x(), f.y(), f.z(), mo.x(), mo.y(), mo.z(), s[6]};
}

void fill_beam_blocks(const BeamForces& forces, const Mat3& rotation, const std::optional<Mat3>& corotated_turn,
                      const MemberStations& member, bool with_series, document::MemberResult& record) {
    std::vector<document::SectionForce> stations;
    stations.reserve(std::size(kQuarterPoints));
    for (const double x : kQuarterPoints) stations.push_back({x, node_forces_of(member.at(x))});
    if (corotated_turn) {
        for (document::SectionForce& s : stations)
            s.forces = node_forces_of(turned_station(*corotated_turn, station_forces_of(s.forces)));
    }
    record.section_forces = std::move(stations);
    fold_beam_envelopes(start_of(forces.global), end_of(forces.global), start_of(forces.reported),
                        end_of(forces.reported), rotation, record);

    record.internal_force_series.clear();
    if (with_series) {
        StationForces end = end_of(forces.reported);
        for (double& v : end) v = -v;
        record.internal_force_series.reserve(record.section_forces.size() + 2);
        record.internal_force_series.push_back({0.0, node_forces_of(start_of(forces.reported))});
        record.internal_force_series.insert(record.internal_force_series.end(), record.section_forces.begin(),
                                            record.section_forces.end());
        record.internal_force_series.push_back({1.0, node_forces_of(end)});
    }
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
