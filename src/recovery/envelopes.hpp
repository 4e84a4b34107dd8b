// The summary blocks of a member result once its end forces are known: the
// envelopes in global and member axes, the section forces at the quarter
// points and the internal force series along the member.
//
// Every value of an envelope is a value the member's force diagram takes,
// in the sign convention of the stations (the resultant of everything
// between the start and the station, moments about the station): the start
// forces as reported, the end forces negated, the stations, and the places
// inside the member where a component can take its extreme
// (recovery/extreme_stations: where the shear vanishes, where a load
// begins or ends). So a beam's largest sagging moment is its envelope's,
// wherever it lies, and a member in tension reads -N in both blocks. The
// global envelope is the same diagram turned into global axes; the
// bimoment, which the stations do not carry, is enveloped over the two
// ends. The internal force series holds the stations and, between them, the
// places where an envelope value lies inside the member, so the position of
// each extreme can be read there.
#pragma once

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

// b when a is NaN, else b when b > a, else a: a NaN never replaces a number,
// and on ties the first operand stays.
inline double envelope_max(double a, double b) { return std::isnan(a) || b > a ? b : a; }
inline double envelope_min(double a, double b) { return std::isnan(a) || b < a ? b : a; }

// The series is formed only when nothing asks for a narrower output: no
// result requests, and no result filter or one that lists it.
bool internal_force_series_wanted(const document::AnalysisOptions& options);

// The force diagram of a beam: its stations (from the end forces as
// recovered: corotated axes in corotational mode) turned by R R_c^T into
// the initial member axes in corotational mode.
struct BeamDiagram {
    const MemberStations& stations;
    std::optional<Mat3> corotated_turn;

    StationForces at(double x_frac) const;
};

// Fills `section_forces`, `internal_force_series` (when `with_series`, else
// empty), `maximums` / `minimums` and `local_maximums` / `local_minimums` of
// a beam's record from its reported local end forces (`local_start_forces`,
// `local_end_forces`) and its diagram. `rotation` is R (rows: local axes).
void fill_beam_blocks(const Vector14& reported, const Mat3& rotation, const BeamDiagram& diagram, bool with_series,
                      document::MemberResult& record);

// A station's forces turned by `turn` (forces and moments; bimoment kept).
StationForces turned_station(const Mat3& turn, const StationForces& s);

// The envelopes of a beam's record formed again from its local end blocks
// (absent ones counting as zero), its section forces and the diagram
// `stations` of its loads (a record summed from others: the extremes of a
// sum lie elsewhere than theirs); its internal force series too, when it
// holds one.
void fill_beam_envelopes(const Mat3& rotation, const MemberStations& stations, document::MemberResult& record);

// The envelopes of an axial or cable member over its two end blocks (global
// and local, the end ones negated); blocks that are absent count as zero.
void fill_end_envelopes(document::MemberResult& record);

}  // namespace zelk::recovery
