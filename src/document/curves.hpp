// Curves that make springs of the model nonlinear: support stiffness curves,
// member-hinge stiffness curves and moment-rotation diagrams, with the list of
// curve points they share (the custom design spectrum uses it too).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace zelk::document {

// One (x, y) pair of a curve; x first.
using CurvePoint = std::array<double, 2>;
using CurvePoints = std::vector<CurvePoint>;

// The component of a supported node at which a support curve is read.
// Codes 0..2 are forces (translations), 3..5 moments (rotations); the unit
// conversion relies on that split.
enum class SupportCurveDependency : std::uint8_t { Fx, Fy, Fz, Mx, My, Mz };

// The end force of a member that drives a hinge stiffness curve; the code is
// the index of that component among the six local end forces.
enum class MemberCurveDependency : std::uint8_t { N, Vy, Vz, Mx, My, Mz };

// Whether a curve is read at a moment (codes 3..5 of either dependency) or
// at a force.
template <class Dependency>
constexpr bool is_moment_dependency(Dependency d) {
    return static_cast<unsigned>(d) >= 3;
}

// A stiffness curve's point is [the force or moment the curve is read at,
// the stiffness there], the stiffness in the unit of the axis that holds the
// curve: the quantity of the first value, for the unit conversions.
template <class Curve>
constexpr json::Quantity curve_reading_quantity(const Curve& curve) {
    return is_moment_dependency(curve.depends_on) ? json::Quantity::Moment : json::Quantity::Force;
}

// What a moment-rotation diagram does beyond its first or last point.
enum class CurveEndBehavior : std::uint8_t { Continuous, Stop, Yielding, Failure };

struct SupportStiffnessCurve {
    SupportCurveDependency depends_on = SupportCurveDependency::Fx;
    CurvePoints points;
    bool is_signed = false;  // JSON key "signed"
};

struct MemberStiffnessCurve {
    MemberCurveDependency depends_on = MemberCurveDependency::N;
    CurvePoints points;
    bool is_signed = false;  // JSON key "signed"
};

struct MomentRotationCurve {
    CurvePoints points;
    bool symmetric = true;
    CurveEndBehavior start = CurveEndBehavior::Continuous;
    CurveEndBehavior end = CurveEndBehavior::Continuous;
};

inline constexpr char kCurvePointExpected[] = "an array of length 2";

// A list of points: a JSON array of two-number arrays, kept in document order.
using CurvePointsCodec = json::VectorCodec<CurvePoint, json::FixedArrayCodec<double, 2, kCurvePointExpected>>;

}  // namespace zelk::document

namespace zelk::json {

template <>
struct EnumDef<document::SupportCurveDependency> {
    using E = document::SupportCurveDependency;
    static constexpr std::array<std::string_view, 6> written{"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::MemberCurveDependency> {
    using E = document::MemberCurveDependency;
    static constexpr std::array<std::string_view, 6> written{"N", "Vy", "Vz", "Mx", "My", "Mz"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct EnumDef<document::CurveEndBehavior> {
    using E = document::CurveEndBehavior;
    static constexpr std::array<std::string_view, 4> written{"Continuous", "Stop", "Yielding", "Failure"};
    static constexpr auto accepted = exact_names<E>(written);
};

template <>
struct RecordDef<document::SupportStiffnessCurve> {
    using R = document::SupportStiffnessCurve;
    static constexpr std::string_view name = "SupportStiffnessCurve";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(
        required("depends_on", &R::depends_on),
        required<document::CurvePointsCodec>("points", &R::points).in(Quantity::FromRecord, Quantity::Inherited),
        defaulted("signed", &R::is_signed));
    static constexpr Quantity quantity_from(const R& r) { return document::curve_reading_quantity(r); }
};

template <>
struct RecordDef<document::MemberStiffnessCurve> {
    using R = document::MemberStiffnessCurve;
    static constexpr std::string_view name = "MemberStiffnessCurve";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = std::make_tuple(
        required("depends_on", &R::depends_on),
        required<document::CurvePointsCodec>("points", &R::points).in(Quantity::FromRecord, Quantity::Inherited),
        defaulted("signed", &R::is_signed));
    static constexpr Quantity quantity_from(const R& r) { return document::curve_reading_quantity(r); }
};

template <>
struct RecordDef<document::MomentRotationCurve> {
    using R = document::MomentRotationCurve;
    static constexpr std::string_view name = "MomentRotationCurve";
    static constexpr bool deny_unknown = true;
    // A point is [a rotation in radians, the moment there].
    static constexpr auto fields = std::make_tuple(
        required<document::CurvePointsCodec>("points", &R::points).in(Quantity::None, Quantity::Inherited),
        defaulted("symmetric", &R::symmetric), defaulted("start", &R::start), defaulted("end", &R::end));
};

}  // namespace zelk::json
