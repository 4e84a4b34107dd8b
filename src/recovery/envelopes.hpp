// The summary blocks of a member result once its end forces are known: the
// envelopes in global and member axes, the section forces at the quarter
// points and the internal force series along the member.
//
// An envelope holds, component by component, the largest and the smallest
// of the member's reported end forces (start and end as the record has
// them, the forces the nodes exert on the member) and its section forces at
// the quarter points. The global envelope takes the global end forces and
// the stations turned into global axes; its bimoment is enveloped over the
// two ends alone (the stations' bimoment, that of a section which warps,
// enters the member-axes envelope). The internal force series
// runs through the start forces, the three stations and the end forces
// negated, in the convention of the stations.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "document/analysis.hpp"
#include "document/result_set.hpp"
#include "elements/member_frame.hpp"
#include "recovery/beam_column.hpp"
#include "recovery/member_load_integrals.hpp"

namespace zelk::recovery {

using elements::Mat3;

// The stations of a beam's section forces.
inline constexpr std::array<double, 3> kQuarterPoints{0.25, 0.5, 0.75};

// b when a is NaN, else b when b > a, else a: a NaN never replaces a number,
// and on ties the first operand stays.
inline double envelope_max(double a, double b) { return std::isnan(a) || b > a ? b : a; }
inline double envelope_min(double a, double b) { return std::isnan(a) || b < a ? b : a; }

// The force diagram of a beam: its stations (from the end forces as
// recovered: corotated axes in corotational mode) turned by R R_c^T into
// the initial member axes in corotational mode; over the part of it from
// `from` to `to` (a part of an element that the results report as a member
// of its own), x_frac a fraction of that part.
struct BeamDiagram {
    const MemberStations& stations;
    std::optional<Mat3> corotated_turn;
    double from = 0.0;
    double to = 1.0;

    // At a point action's own place, the side before its jump, or with
    // `past_point` the side after it.
    StationForces at(double x_frac, bool past_point = false) const;
};

// Fills `section_forces` (at `stations`, fractions of the member in
// ascending order), `internal_force_series` (when `with_series`, else
// empty), `maximums` / `minimums` and `local_maximums` / `local_minimums` of
// a beam's record from its reported local end forces (`local_start_forces`,
// `local_end_forces`), its global end forces (`start_node_forces`,
// `end_node_forces`) and its diagram. `rotation` is R (rows: local axes).
void fill_beam_blocks(const Vector14& reported, const Vector14& global, const Mat3& rotation,
                      const BeamDiagram& diagram, std::span<const double> stations, bool with_series,
                      document::MemberResult& record);

// A station's forces turned by `turn` (forces and moments; bimoment kept).
StationForces turned_station(const Mat3& turn, const StationForces& s);

// The envelopes of a beam's record formed from its end blocks (absent ones
// counting as zero) and its section forces (a record summed from others, or
// joined from the pieces of a member: the extremes of a sum are not the sum
// of the extremes).
void fill_beam_envelopes(const Mat3& rotation, document::MemberResult& record);

// The envelopes of an axial or cable member over its two end blocks (global
// and local); blocks that are absent count as zero.
void fill_end_envelopes(document::MemberResult& record);

}  // namespace zelk::recovery
