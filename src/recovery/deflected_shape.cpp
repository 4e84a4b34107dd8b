/*
 * Turns the forces along a member into its deflected shape, and writes the shape and its peak into
 * the member's result record. The main path integrates strains and curvatures twice along a fine
 * grid and then ties the ends to the nodal displacements; without section rigidities or station
 * forces, or when a value is not finite, a cubic through the end displacements and rotations
 * stands in. Sampling happens in local axes, and the record receives global components. The pass
 * over the model needs the local end displacements still present in the records, so it must run
 * before they are emptied.
 */
#include "recovery/deflected_shape.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "recovery/envelopes.hpp"
#include "recovery/messages.hpp"

namespace zelk::recovery {
namespace {

// Read only by recovery steps that must run before the result filter empties
// blocks; meeting an emptied block means the stages ran out of order.
// Below this distance `member_transformation` finds no member axis.
constexpr double kCoincidentEnds = 1e-12;


// The integrated shape at m + 1 stations, or none when a value is not finite.
std::optional<std::vector<Vec3>> integrated_shape(const StationForcesAt& forces_at, double length,
                                                  const elements::SectionRigidities& section,
                                                  const document::NodeDisplacement& start,
                                                  const document::NodeDisplacement& end, unsigned m) {
    // m must not be zero, since both the step and the station fractions divide by it. The result
    // is in the member's local axes and has m + 1 entries, the two ends included.
    const std::size_t count = static_cast<std::size_t>(m) + 1;
    const double h = length / static_cast<double>(m);
    std::vector<double> axial_strain(count);
    std::vector<double> curvature_y(count);  // v''
    std::vector<double> curvature_z(count);  // w''
    std::vector<double> shear_y(count);
    std::vector<double> shear_z(count);

    // The angle between the member axes and the section's principal axes. When it is zero the two
    // coincide and the turning in the loop below can be skipped.
    const double phi = section.principal_angle;
    const elements::Roll turn(phi);
    // G a_sz carries shear along local y, G a_sy along local z.
    const auto shear_strain = [](double v, const std::optional<double>& rigidity) {
        // A section without a shear rigidity is taken as rigid in shear, so the shear adds nothing
        // to the slope.
        return rigidity ? -v / *rigidity : 0.0;
    };
    for (std::size_t j = 0; j < count; ++j) {
        const double xi = static_cast<double>(j) / static_cast<double>(m);
        const StationForces f = forces_at(xi);
        const double n = f[0];
        const double vy = f[1];
        const double vz = f[2];
        const double my = f[4];
        const double mz = f[5];
        // A positive f[0] shortens the member, hence the minus sign.
        axial_strain[j] = -n / section.axial_rigidity;
        if (phi == 0.0) {
            curvature_y[j] = -mz / section.bending_rigidity_z;
            curvature_z[j] = my / section.bending_rigidity_y;
            shear_y[j] = shear_strain(vy, section.shear_rigidity_z);
            shear_z[j] = shear_strain(vz, section.shear_rigidity_y);
        } else {
            // Moment and curvature are proportional only about the principal axes, so the moments
            // are turned into them, divided there by their own rigidity and the curvatures turned
            // back. With unequal rigidities a moment about one member axis therefore also bends
            // the member in the other plane.
            const auto [m1, m2] = turn(my, mz);
            const auto [k_y, k_z] = turn.back(-m1 / section.bending_rigidity_y, -m2 / section.bending_rigidity_z);
            // The signs match the unturned branch: a positive my gives a positive w'' and a
            // positive mz a negative v''.
            curvature_z[j] = -k_y;
            curvature_y[j] = k_z;
            const auto [v1, v2] = turn(vy, vz);
            std::tie(shear_y[j], shear_z[j]) = turn.back(shear_strain(v1, section.shear_rigidity_z),
                                                         shear_strain(v2, section.shear_rigidity_y));
        }
    }

    std::vector<double> slope_y = cumulative_integral(curvature_y, h);
    std::vector<double> slope_z = cumulative_integral(curvature_z, h);
    // The shear strain is itself a slope, not a curvature, so it joins after the first integration
    // and is integrated only once. Adding it to the curvatures would integrate it twice.
    for (std::size_t j = 0; j < count; ++j) {
        slope_y[j] += shear_y[j];
        slope_z[j] += shear_z[j];
    }
    std::vector<double> ux = cumulative_integral(axial_strain, h);
    std::vector<double> uy = cumulative_integral(slope_y, h);
    std::vector<double> uz = cumulative_integral(slope_z, h);

    // The integration starts from zero displacement and slope; the straight
    // line puts the rigid-body part back so that both ends match the nodes.
    const auto fit = [m](std::vector<double>& v, double a, double b) {
        // The integrals start at zero, so station 0 becomes a, and station m becomes last + a + (b
        // - last - a) = b. With a = 1, b = 3 and last = 4 the end is corrected by 1 + (3 - 4 - 1)
        // = -1, giving 3. Only translations are matched; the nodes' rotations do not enter the
        // integrated shape.
        const double last = v[m];
        for (std::size_t j = 0; j < v.size(); ++j)
            v[j] += a + (static_cast<double>(j) / static_cast<double>(m)) * (b - last - a);
    };
    fit(ux, start.dx, end.dx);
    fit(uy, start.dy, end.dy);
    fit(uz, start.dz, end.dz);

    std::vector<Vec3> out(count);
    for (std::size_t j = 0; j < count; ++j) {
        // A zero rigidity, for instance, yields an infinite or undefined value here. One such
        // station discards the whole shape, and the caller falls back to the cubic instead of
        // mixing the two.
        if (!std::isfinite(ux[j]) || !std::isfinite(uy[j]) || !std::isfinite(uz[j])) return std::nullopt;
        out[j] = Vec3(ux[j], uy[j], uz[j]);
    }
    return out;
}

}  // namespace

// Running integral of equally spaced samples with step h: out[i] is the integral from the first
// sample to sample i, so out[0] is zero. An empty series gives an empty result and a single sample
// gives one zero.
std::vector<double> cumulative_integral(std::span<const double> f, double h) {
    const std::size_t k = f.size();
    std::vector<double> out(k, 0.0);
    if (k < 2) return out;
    // Two or three samples cannot carry a cubic, so the trapezoidal rule serves.
    if (k < 4) {
        for (std::size_t i = 0; i + 1 < k; ++i) out[i + 1] = out[i] + h * (f[i] + f[i + 1]) / 2.0;
        return out;
    }
    // Each interval integrates the cubic through four neighbouring samples:
    // the interval's own two and the two after it, and at the end of the
    // series the last four, taken centred and then trailing.
    const double w = h / 24.0;
    // The weights sum to 24, so a constant series integrates to h times its value per interval.
    // For the samples 0, 1, 8, 27 of x cubed with h = 1 the first interval gives (19 - 40 + 27) /
    // 24 = 0.25, which is exact.
    for (std::size_t i = 0; i + 3 < k; ++i)
        out[i + 1] = out[i] + w * (9.0 * f[i] + 19.0 * f[i + 1] - 5.0 * f[i + 2] + f[i + 3]);
    const std::size_t l = k - 4;  // first of the last four samples
    // The loop above stops at out[k - 3], as it needs two samples beyond the interval. The last
    // two entries build on it in turn, so their order matters. In the x cubed example they give
    // 0.25 + 90 / 24 = 4 and 4 + 390 / 24 = 20.25.
    out[k - 2] = out[k - 3] + w * (-f[l] + 13.0 * f[l + 1] + 13.0 * f[l + 2] - f[l + 3]);
    out[k - 1] = out[k - 2] + w * (f[l] - 5.0 * f[l + 1] + 19.0 * f[l + 2] + 9.0 * f[l + 3]);
    return out;
}

// Shape from the end displacements alone, at n + 1 stations: linear along the member, cubic
// Hermite across it. Loads between the ends leave no trace in it.
std::vector<Vec3> hermite_deflected_shape(double length, const document::NodeDisplacement& s,
                                          const document::NodeDisplacement& e, unsigned n) {
    if (n == 0) throw InternalError(messages::kNoDeflectedSegment, "hermite_deflected_shape");
    std::vector<Vec3> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (unsigned i = 0; i <= n; ++i) {
        const double xi = i == n ? 1.0 : static_cast<double>(i) / static_cast<double>(n);
        const double xi2 = xi * xi;
        const double xi3 = xi2 * xi;
        // The weights of start deflection, start slope, end deflection and end slope. At midspan
        // they are 0.5, 0.125, 0.5 and -0.125, so a start rotation rz of 0.01 alone on a length of
        // 4 deflects the middle by 0.125 * 4 * 0.01 = 0.005.
        const double n1 = 1.0 - 3.0 * xi2 + 2.0 * xi3;
        const double n2 = xi - 2.0 * xi2 + xi3;
        const double n3 = 3.0 * xi2 - 2.0 * xi3;
        const double n4 = xi3 - xi2;
        // The slope along z is the negative of the rotation about y, so the ry terms change sign
        // against the rz terms. The length turns a slope per unit length into one per unit xi.
        out.emplace_back((1.0 - xi) * s.dx + xi * e.dx,
                         n1 * s.dy + n2 * length * s.rz + n3 * e.dy + n4 * length * e.rz,
                         n1 * s.dz - n2 * length * s.ry + n3 * e.dz - n4 * length * e.ry);
    }
    return out;
}

// First-order variant: builds the station forces from the start forces and the load pieces.
// Without either, the force function stays empty, which the overload below takes as the signal to
// use the cubic.
DeflectedShapeSamples sample_deflected_shape(const std::optional<StationForces>& start_forces,
                                             std::span<const MemberLoadPiece> pieces, double length,
                                             const std::optional<elements::SectionRigidities>& section,
                                             const document::NodeDisplacement& start_displacement,
                                             const document::NodeDisplacement& end_displacement, unsigned n) {
    StationForcesAt forces_at;
    if (start_forces && !pieces.empty()) {
        // Capturing by reference is enough, as the function is called only within this call, while
        // the arguments are still alive.
        forces_at = [&](double x_frac) { return section_forces_at_station(*start_forces, pieces, length, x_frac); };
    }
    return sample_deflected_shape(forces_at, length, section, start_displacement, end_displacement, n);
}

DeflectedShapeSamples sample_deflected_shape(const StationForcesAt& forces_at, double length,
                                             const std::optional<elements::SectionRigidities>& section,
                                             const document::NodeDisplacement& start_displacement,
                                             const document::NodeDisplacement& end_displacement, unsigned n) {
    if (n == 0) throw InternalError(messages::kNoDeflectedSegment, "sample_deflected_shape");
    const unsigned m = kFineSegmentsPerSegment * n;
    const bool integrate = section && forces_at && std::isfinite(length) && length > 0.0;
    if (integrate) {
        if (auto fine = integrated_shape(forces_at, length, *section, start_displacement, end_displacement, m)) {
            DeflectedShapeSamples out;
            out.coarse.reserve(static_cast<std::size_t>(n) + 1);
            // Fine station k * i of k * n lies at the same fraction as coarse station i of n, so
            // the coarse samples are exact copies of fine ones.
            for (unsigned i = 0; i <= n; ++i) out.coarse.push_back((*fine)[kFineSegmentsPerSegment * i]);
            out.fine = std::move(*fine);
            return out;
        }
    }
    return {hermite_deflected_shape(length, start_displacement, end_displacement, n),
            hermite_deflected_shape(length, start_displacement, end_displacement, m)};
}

// Rotation from global to local axes; its transpose takes local vectors back. The ends must be
// distinct, which the model pass checks before calling.
Mat3 member_local_rotation(double rotation_angle, const Vec3& start, const Vec3& end) {
    return elements::rotation_block(elements::member_transformation(rotation_angle, start, end));
}

// Finds the largest deflection across the member; the axial displacement does not count towards
// it. Here m is the number of stations, not of segments, and fewer than two give no peak.
std::optional<document::MemberDisplacementSample> deflection_peak(std::span<const Vec3> fine, const Mat3& rotation) {
    const std::size_t m = fine.size();
    if (m < 2) return std::nullopt;
    const auto v = [&](std::size_t j) { return std::sqrt(fine[j].y() * fine[j].y() + fine[j].z() * fine[j].z()); };

    // Ties keep the earliest station; a NaN never wins.
    std::size_t best = 0;
    double largest = v(0);
    for (std::size_t j = 1; j < m; ++j) {
        const double vj = v(j);
        if (vj > largest) best = j;
        largest = envelope_max(largest, vj);
    }

    // The vertex of the parabola through the largest value and its two
    // neighbours, when it stays within half a station of it.
    double xi = static_cast<double>(best);
    if (best != 0 && best != m - 1) {
        const double a = v(best - 1);
        const double c = v(best + 1);
        const double den = a - 2.0 * v(best) + c;
        if (den != 0.0 && std::isfinite(den)) {
            // With 1, 4 and 3 around the largest value, den is 1 - 8 + 3 = -4 and delta is 0.5 *
            // (1 - 3) / -4 = 0.25, a quarter station towards the larger neighbour.
            const double delta = 0.5 * (a - c) / den;
            if (std::isfinite(delta) && std::abs(delta) <= 0.5) xi = static_cast<double>(best) + delta;
        }
    }
    const double last = static_cast<double>(m - 1);
    const double x_frac = xi / last;
    double nearest = std::round(x_frac * last);  // halves away from zero
    // Written as a negated comparison so that a NaN also becomes 0 before the cast to an index.
    if (!(nearest > 0.0)) nearest = 0.0;
    if (nearest > last) nearest = last;
    // The displacement is that of the nearest fine station, not interpolated, while x_frac keeps
    // the refined place; the two can lie up to half a station apart.
    const Vec3 global = rotation.transpose() * fine[static_cast<std::size_t>(nearest)];
    return document::MemberDisplacementSample{x_frac, {global.x(), global.y(), global.z()}};
}

// Replaces the samples already in the record. At least two coarse samples are needed, since a
// single one would make the station fraction 0 / 0. The peak comes from the fine samples and may
// fall between the recorded stations.
void fill_member_shape(const DeflectedShapeSamples& samples, const Mat3& rotation, document::MemberResult& record) {
    record.member_displacements.clear();
    record.member_displacements.reserve(samples.coarse.size());
    const double segments = static_cast<double>(samples.coarse.size() - 1);
    for (std::size_t i = 0; i < samples.coarse.size(); ++i) {
        const Vec3 g = rotation.transpose() * samples.coarse[i];
        record.member_displacements.push_back({static_cast<double>(i) / segments, {g.x(), g.y(), g.z()}});
    }
    record.member_displacement_peak = deflection_peak(samples.fine, rotation);
}

void add_member_deflected_shapes(const document::Model& m, const HeldStations& stations,
                                 std::map<std::uint32_t, document::MemberResult>& results) {
    // The first node of each id, looked up per member (a scan of the node
    // list per member would grow with the square of the model).
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    nodes.reserve(m.nodes.size());
    // try_emplace leaves an existing entry alone, so the first node wins when an id occurs twice.
    for (const document::Node& n : m.nodes) nodes.try_emplace(n.id, &n);
    const auto first_node = [&](std::uint32_t id) -> const document::Node* {
        const auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : it->second;
    };
    // Each member writes only its own record, so the members run in
    // parallel; the first failure in model order is the one reported.
    std::vector<std::pair<const document::Member*, document::MemberResult*>> work;
    // Members without a result record are left out. The pointers stay valid because neither the
    // model nor the map gains or loses entries during the pass.
    for (const document::Member& member : m.members) {
        const auto it = results.find(member.id);
        if (it != results.end()) work.emplace_back(&member, &it->second);
    }
    const auto shape_one = [&](const document::Member& member, document::MemberResult& record) {

        const document::Node* start_node = first_node(member.start_node_id);
        const document::Node* end_node = first_node(member.end_node_id);
        // A member with a missing end node has no geometry, so its shape is cleared and the run
        // goes on.
        if (start_node == nullptr || end_node == nullptr) {
            record.member_displacements.clear();
            record.member_displacement_peak.reset();
            return;
        }
        const Vec3 p_s(start_node->X, start_node->Y, start_node->Z);
        const Vec3 p_e(end_node->X, end_node->Y, end_node->Z);
        // Members whose end nodes coincide reach this pass only with the zero
        // record (their recovery gives nothing else): their samples are zero
        // in any axes, and they have no axes of their own to turn.
        const Mat3 r = (p_e - p_s).norm() < kCoincidentEnds
                           ? Mat3::Identity()
                           : member_local_rotation(member.rotation_angle, p_s, p_e);

        if (!record.local_displacement_start_node || !record.local_displacement_end_node)
            throw InternalError(messages::kBlockReadAfterFilter);

        std::optional<elements::SectionRigidities> section;
        if (member.section) {
            const document::Section* sec = nullptr;
            for (const document::Section& s : m.sections) {
                if (s.id == *member.section) {
                    sec = &s;
                    break;
                }
            }
            const document::Material* mat = nullptr;
            if (sec != nullptr) {
                for (const document::Material& x : m.materials) {
                    if (x.id == sec->material) {
                        mat = &x;
                        break;
                    }
                }
            }
            // If the section or its material is not found, section stays empty and the sampling
            // falls back to the cubic.
            if (sec != nullptr && mat != nullptr)
                section = elements::member_principal_section(member.mirror, *sec, mat->e_mod, mat->g_mod);
        }

        const auto held = stations.find(member.id);
        const MemberShapeStations* own = held == stations.end() ? nullptr : &held->second;
        DeflectedShapeSamples samples;
        // The other branch passes on only start forces and load pieces, so it would lose both the
        // second-order moments and the jumps of point actions.
        if (own != nullptr && (own->stations.second_order() || !own->stations.points().empty())) {
            // The member's own stations, in the axes of its record: its
            // second-order ones (a member without loads has them too), or
            // those of its point actions.
            const StationForcesAt forces_at = [own](double x_frac) {
                const StationForces f = own->stations.at(x_frac);
                // The end displacements are in the record's axes, so forces held in other axes are
                // turned before they are integrated.
                return own->turn ? turned_station(*own->turn, f) : f;
            };
            samples = sample_deflected_shape(forces_at, (p_e - p_s).norm(), section,
                                             *record.local_displacement_start_node,
                                             *record.local_displacement_end_node, kMemberShapeSegments);
        } else {
            std::optional<StationForces> start_forces;
            if (record.local_start_forces) start_forces = station_forces_of(*record.local_start_forces);
            const std::span<const MemberLoadPiece> member_pieces =
                own == nullptr ? std::span<const MemberLoadPiece>() : own->stations.pieces();
            samples = sample_deflected_shape(start_forces, member_pieces, (p_e - p_s).norm(), section,
                                             *record.local_displacement_start_node,
                                             *record.local_displacement_end_node, kMemberShapeSegments);
        }
        fill_member_shape(samples, r, record);
    };
    parallel::FirstFailure failure;
    parallel::parallel_map(work.size(), [&](std::size_t i) {
        // Exceptions are caught per member and kept with their index, which follows model order,
        // then rethrown once the parallel run is over.
        if (failure.after_failure(i)) return false;
        try {
            shape_one(*work[i].first, *work[i].second);
        } catch (...) {
            failure.keep(i);
        }
        return true;
    });
    failure.rethrow();
}

}  // namespace zelk::recovery
