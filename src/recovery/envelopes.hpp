// The summary blocks of a member result once its end forces are known: the
// envelopes in global and member axes, the section forces at the quarter
// points and the internal force series along the member.
//
// The end values enter the envelopes as reported (start and end forces, not
// negated), so they are the extremes over both reported end blocks and the
// stations. The internal force series instead follows the station
// convention throughout: it ends with the negated end forces.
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

struct BeamForces {
    Vector14 reported;  // `local_start_forces`, `local_end_forces` (initial member axes)
    Vector14 global;    // `start_node_forces`, `end_node_forces`
};

// Fills `section_forces`, `internal_force_series` (when `with_series`, else
// empty), `maximums` / `minimums` and `local_maximums` / `local_minimums` of
// a beam's record; the stations are those of `stations` (from the end
// forces as recovered: corotated axes in corotational mode). `rotation` is R
// (rows: local axes); `corotated_turn` is R R_c^T in corotational mode
// (stations turned from corotated into initial member axes), none otherwise.
void fill_beam_blocks(const BeamForces& forces, const Mat3& rotation, const std::optional<Mat3>& corotated_turn,
                      const MemberStations& stations, bool with_series, document::MemberResult& record);

// A station's forces turned by `turn` (forces and moments; bimoment kept).
StationForces turned_station(const Mat3& turn, const StationForces& s);

// The envelopes of a beam's record over its end blocks (global and local,
// absent ones counting as zero) and its section forces, turned into global
// axes by R^T for the global envelope.
void fill_beam_envelopes(const Mat3& rotation, document::MemberResult& record);

// The envelopes of an axial or cable member over its two end blocks (global
// and local); blocks that are absent count as zero.
void fill_end_envelopes(document::MemberResult& record);

}  // namespace zelk::recovery
