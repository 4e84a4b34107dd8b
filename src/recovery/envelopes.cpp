#include "recovery/envelopes.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "recovery/extreme_stations.hpp"

namespace zelk::recovery {
namespace {

constexpr double kQuarterPoints[] = {0.25, 0.5, 0.75};

// Force and moment components: the bimoment (index 6) is not carried by the
// stations.
constexpr std::size_t kStationComponents = 6;
constexpr std::size_t kComponents = 7;

// A place inside the member moves an extreme to itself only when it raises
// it by more than this fraction of the component's largest magnitude at the
// ends and stations: less is the round-off of a component that does not
// vary there, and the place would crowd the series for nothing. The value
// is taken in either case.
constexpr double kSignificantGain = 1e-9;

StationForces start_of(const Vector14& v) { return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]}; }
StationForces negated_end_of(const Vector14& v) { return {-v[7], -v[8], -v[9], -v[10], -v[11], -v[12], -v[13]}; }

StationForces negated(const StationForces& s) {
    StationForces out;
    for (std::size_t k = 0; k < kComponents; ++k) out[k] = -s[k];
    return out;
}

// The largest and smallest value of each component over the places folded
// in, and whether a place inside the member (not an end, not a station)
// holds it.
struct Envelope {
    StationForces max;
    StationForces min;
    std::array<double, kComponents> max_at{};
    std::array<double, kComponents> min_at{};
    std::array<bool, kComponents> max_inside{};
    std::array<bool, kComponents> min_inside{};
    std::array<double, kComponents> margin{};

    // The diagram's two ends: the start at x_frac 0, the end at 1.
    Envelope(const StationForces& start, const StationForces& end) {
        for (std::size_t k = 0; k < kComponents; ++k) {
            max[k] = envelope_max(start[k], end[k]);
            min[k] = envelope_min(start[k], end[k]);
            max_at[k] = max[k] == start[k] ? 0.0 : 1.0;
            min_at[k] = min[k] == start[k] ? 0.0 : 1.0;
        }
    }

    void fold_station(const StationForces& s, double x_frac) {
        for (std::size_t k = 0; k < kStationComponents; ++k) {
            if (std::isnan(max[k]) || s[k] > max[k]) {
                max[k] = s[k];
                max_at[k] = x_frac;
            }
            if (std::isnan(min[k]) || s[k] < min[k]) {
                min[k] = s[k];
                min_at[k] = x_frac;
            }
        }
    }

    // Called once the ends and stations are in: what a place inside must
    // gain to count as the extreme's place.
    void set_margins() {
        for (std::size_t k = 0; k < kComponents; ++k)
            margin[k] = kSignificantGain * std::max(std::abs(max[k]), std::abs(min[k]));
    }

    void fold_inside(const StationForces& s, double x_frac) {
        for (std::size_t k = 0; k < kStationComponents; ++k) {
            if (std::isnan(max[k]) || s[k] > max[k]) {
                if (!(s[k] - max[k] <= margin[k])) {
                    max_at[k] = x_frac;
                    max_inside[k] = true;
                }
                max[k] = s[k];
            }
            if (std::isnan(min[k]) || s[k] < min[k]) {
                if (!(min[k] - s[k] <= margin[k])) {
                    min_at[k] = x_frac;
                    min_inside[k] = true;
                }
                min[k] = s[k];
            }
        }
    }

    void places_inside(std::vector<double>& out) const {
        for (std::size_t k = 0; k < kStationComponents; ++k) {
            if (max_inside[k]) out.push_back(max_at[k]);
            if (min_inside[k]) out.push_back(min_at[k]);
        }
    }
};

// The envelopes of a beam over its diagram, in member axes and turned into
// global axes, with the places inside the member that hold an extreme.
struct BeamEnvelopes {
    Envelope local;
    Envelope global;
    std::vector<double> inside;
};

BeamEnvelopes beam_envelopes(const StationForces& start, const StationForces& end,
                             std::span<const document::SectionForce> stations, const Mat3& rotation,
                             const BeamDiagram& diagram) {
    const Mat3 to_global = rotation.transpose();
    BeamEnvelopes e{Envelope(start, end), Envelope(turned_station(to_global, start), turned_station(to_global, end)),
                    {}};
    for (const document::SectionForce& s : stations) {
        const StationForces f = station_forces_of(s.forces);
        e.local.fold_station(f, s.x_frac);
        e.global.fold_station(turned_station(to_global, f), s.x_frac);
    }
    const MemberStations& member = diagram.stations;
    if (member.linear()) return e;
    e.local.set_margins();
    e.global.set_margins();

    // The places where some component, in member or in global axes, can
    // take its extreme: every such component is a value of the diagram.
    std::vector<double> places;
    const std::vector<double> breaks = stretch_breaks(member.pieces(), member.curved());
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        const double a = breaks[i];
        const double b = breaks[i + 1];
        if (b - a < kShortestStretch) continue;
        const double h = (b - a) / 3.0;
        const std::array<double, 4> at{a, a + h, a + 2.0 * h, b};
        std::array<StationForces, 4> local;
        std::array<StationForces, 4> global;
        for (std::size_t j = 0; j < at.size(); ++j) {
            local[j] = diagram.at(at[j]);
            global[j] = turned_station(to_global, local[j]);
            // The samples are the diagram's values too; the member's ends
            // stand as reported.
            if (at[j] > 0.0 && at[j] < 1.0) {
                e.local.fold_inside(local[j], at[j]);
                e.global.fold_inside(global[j], at[j]);
            }
        }
        for (std::size_t k = 0; k < kStationComponents; ++k) {
            fitted_extreme_positions(a, b, {local[0][k], local[1][k], local[2][k], local[3][k]}, places);
            fitted_extreme_positions(a, b, {global[0][k], global[1][k], global[2][k], global[3][k]}, places);
        }
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const double x : places) {
        const StationForces f = diagram.at(x);
        e.local.fold_inside(f, x);
        e.global.fold_inside(turned_station(to_global, f), x);
    }

    e.local.places_inside(e.inside);
    e.global.places_inside(e.inside);
    std::sort(e.inside.begin(), e.inside.end());
    e.inside.erase(std::unique(e.inside.begin(), e.inside.end(),
                               [](double p, double q) { return q - p < kShortestStretch; }),
                   e.inside.end());
    return e;
}

void store_envelopes(const BeamEnvelopes& e, document::MemberResult& record) {
    record.maximums = node_forces_of(e.global.max);
    record.minimums = node_forces_of(e.global.min);
    record.local_maximums = node_forces_of(e.local.max);
    record.local_minimums = node_forces_of(e.local.min);
}

// The series: the start, the stations and the places inside the member
// that hold an extreme in order along it, the end.
void form_series(const StationForces& start, const StationForces& end, std::span<const double> inside,
                 const BeamDiagram& diagram, document::MemberResult& record) {
    std::vector<document::SectionForce> series;
    series.reserve(record.section_forces.size() + inside.size() + 2);
    series.push_back({0.0, node_forces_of(start)});
    auto place = inside.begin();
    const auto add_places_before = [&](double x_frac) {
        for (; place != inside.end() && *place <= x_frac; ++place)
            if (*place != x_frac) series.push_back({*place, node_forces_of(diagram.at(*place))});
    };
    for (const document::SectionForce& s : record.section_forces) {
        add_places_before(s.x_frac);
        series.push_back(s);
    }
    add_places_before(1.0);
    series.push_back({1.0, node_forces_of(end)});
    record.internal_force_series = std::move(series);
}

// The values of an end block; an absent block counts as zero.
StationForces values(const std::optional<document::NodeForces>& f) {
    return f ? station_forces_of(*f) : StationForces{};
}

void form_beam_blocks(const StationForces& start, const StationForces& end, const Mat3& rotation,
                      const BeamDiagram& diagram, bool with_series, document::MemberResult& record) {
    const BeamEnvelopes e = beam_envelopes(start, end, record.section_forces, rotation, diagram);
    store_envelopes(e, record);
    record.internal_force_series.clear();
    if (with_series) form_series(start, end, e.inside, diagram, record);
}

}  // namespace

StationForces BeamDiagram::at(double x_frac) const {
    const StationForces s = stations.at(x_frac);
    return corotated_turn ? turned_station(*corotated_turn, s) : s;
}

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

void fill_beam_blocks(const Vector14& reported, const Mat3& rotation, const BeamDiagram& diagram, bool with_series,
                      document::MemberResult& record) {
    std::vector<document::SectionForce> stations;
    stations.reserve(std::size(kQuarterPoints));
    for (const double x : kQuarterPoints) stations.push_back({x, node_forces_of(diagram.at(x))});
    record.section_forces = std::move(stations);
    form_beam_blocks(start_of(reported), negated_end_of(reported), rotation, diagram, with_series, record);
}

void fill_beam_envelopes(const Mat3& rotation, const MemberStations& stations, document::MemberResult& record) {
    const bool with_series = !record.internal_force_series.empty();
    form_beam_blocks(values(record.local_start_forces), negated(values(record.local_end_forces)), rotation,
                     BeamDiagram{stations, std::nullopt}, with_series, record);
}

void fill_end_envelopes(document::MemberResult& record) {
    Envelope global(values(record.start_node_forces), negated(values(record.end_node_forces)));
    Envelope local(values(record.local_start_forces), negated(values(record.local_end_forces)));
    record.maximums = node_forces_of(global.max);
    record.minimums = node_forces_of(global.min);
    record.local_maximums = node_forces_of(local.max);
    record.local_minimums = node_forces_of(local.min);
}

}  // namespace zelk::recovery
