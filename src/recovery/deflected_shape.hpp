// The deflected shape of a member between its nodes, and the pass that adds
// it (with the station of largest transverse deflection) to member results.
//
// Sampling: when the member carries loads and its section stiffness and start
// forces are known, the axial strain, curvatures and shear strains of the
// station forces are integrated along the member and the result is fitted to
// the end translations with a straight line. Otherwise the shape is the cubic
// Hermite interpolation of the end translations and rotations. Both give the
// local translations (ux, uy, uz) at equally spaced stations: a coarse series
// of n + 1 and a fine one of 16 n + 1, coarse station i being fine station
// 16 i.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "document/model.hpp"
#include "document/result_set.hpp"
#include "elements/member_frame.hpp"
#include "recovery/beam_column.hpp"
#include "recovery/member_load_integrals.hpp"

namespace zelk::recovery {

using elements::Mat3;

inline constexpr unsigned kFineSegmentsPerSegment = 16;
// Segments of the shape written to `member_displacements`.
inline constexpr unsigned kMemberShapeSegments = 10;

struct DeflectedShapeSamples {
    std::vector<Vec3> coarse;  // n + 1 stations at x_frac = i / n, member axes
    std::vector<Vec3> fine;    // 16 n + 1 stations at x_frac = j / (16 n)
};

// `start_forces` are the member's local start forces, `section` its stiffness
// in principal axes (`member_principal_section`); the two displacements are
// the member's local end displacements (only dx, dy, dz, ry, rz are read).
// n = 0 is an InternalError.
DeflectedShapeSamples sample_deflected_shape(const std::optional<StationForces>& start_forces,
                                             std::span<const MemberLoadPiece> pieces, double length,
                                             const std::optional<elements::SectionRigidities>& section,
                                             const document::NodeDisplacement& start_displacement,
                                             const document::NodeDisplacement& end_displacement, unsigned n);

// The station forces of a loaded member at x_frac (0 at the start, 1 at the
// end), member axes.
using StationForcesAt = std::function<StationForces(double x_frac)>;

// The same sampling for a member whose station forces come from `forces_at`
// (loads that are not all distributed, such as the point loads of a member
// that the solve split); an empty `forces_at` stands for an unloaded member,
// whose shape is the Hermite one.
DeflectedShapeSamples sample_deflected_shape(const StationForcesAt& forces_at, double length,
                                             const std::optional<elements::SectionRigidities>& section,
                                             const document::NodeDisplacement& start_displacement,
                                             const document::NodeDisplacement& end_displacement, unsigned n);

// The cubic Hermite shape at x_frac = i / n, i = 0 .. n (the last exactly 1).
std::vector<Vec3> hermite_deflected_shape(double length, const document::NodeDisplacement& start_displacement,
                                          const document::NodeDisplacement& end_displacement, unsigned n);

// The running integral of equally spaced samples (spacing h), starting at 0:
// piecewise cubic through four neighbouring samples from four samples on,
// trapezoids below that.
std::vector<double> cumulative_integral(std::span<const double> values, double h);

// The member's local axes as rows (x, y, z in global components) for the
// given end points; a local vector v has the global components R^T v.
Mat3 member_local_rotation(double rotation_angle, const Vec3& start, const Vec3& end);

// The station of largest transverse deflection sqrt(uy^2 + uz^2) of a fine
// series (member axes), refined by the parabola through its neighbours; the
// displacement reported (turned to global axes by R^T) is that of the nearest
// fine station. None for fewer than two samples.
std::optional<document::MemberDisplacementSample> deflection_peak(std::span<const Vec3> fine, const Mat3& rotation);

// Writes the coarse samples of `samples` (member axes, n + 1 of them) into
// the record's `member_displacements` (global axes, turned by R^T, x_frac =
// i / n) and the peak of its fine ones into `member_displacement_peak`.
void fill_member_shape(const DeflectedShapeSamples& samples, const Mat3& rotation, document::MemberResult& record);

// What the shape of one member reads besides its record: its stations (its
// load pieces and, in a second-order set, its own second-order solution) and,
// after a corotational solve, the turn R R_c^T from corotated into initial
// member axes.
struct MemberShapeStations {
    MemberStations stations;
    std::optional<Mat3> turn;
};
using HeldStations = std::unordered_map<std::uint32_t, MemberShapeStations>;

// Fills `member_displacements` (global axes, x_frac = i / 10) and
// `member_displacement_peak` of every record in `results`, from its local
// end displacements and its station forces: in a first-order set its local
// start forces and load pieces; in a second-order set the member's own
// stations (so the shape carries its deflection under its axial force, with
// or without loads). A member whose end node is missing gets an empty shape
// and no peak. A record without its local displacement blocks is an
// InternalError.
void add_member_deflected_shapes(const document::Model& model, const HeldStations& stations,
                                 std::map<std::uint32_t, document::MemberResult>& results);

}  // namespace zelk::recovery
