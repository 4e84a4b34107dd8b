#include "elements/cable.hpp"

#include <cmath>

#include <Eigen/Geometry>

namespace zelk::elements {

namespace {

struct CableProperties {
    double ea = 0.0;
    double density = 0.0;
    double area = 0.0;
};

std::optional<CableProperties> cable_properties(const document::Member& member, const MaterialMap& materials,
                                                const SectionMap& sections) {
    if (!member.section) return std::nullopt;
    const document::Section* section = find_record(sections, *member.section);
    if (section == nullptr) return std::nullopt;
    const document::Material* material = find_record(materials, section->material);
    if (material == nullptr) return std::nullopt;
    return CableProperties{material->e_mod * section->area, material->density, section->area};
}

// The length at rest; both forms of the element use the same rule.
double rest_length(const document::Member& member, double chord, double ea) {
    if (member.unstretched_length) return std::fmax(*member.unstretched_length, 1e-9);
    if (ea > 0.0 && member.pretension) return std::fmax(chord / (*member.pretension / ea + 1.0), 1e-9);
    return chord;
}

double slack_stiffness(double ea, double rest) { return 1e-10 * ea / std::fmax(rest, 1e-12); }

// The cable's behaviour in its vertical plane (up, h) and out of it (n):
// forces H along h and V (at the start, along up) and the tangent terms.
struct PlaneState {
    double k_vv = 0.0;
    double k_hh = 0.0;
    double k_vh = 0.0;
    double k_nn = 0.0;
    double h_force = 0.0;
    double v_force = 0.0;
    bool slack = false;  // tangent k_s I, no forces
};

// A straight elastic bar between the ends: tension EA (Lc - L0) / L0 along
// the chord, nothing when the chord is not longer than the rest length.
PlaneState straight_bar(double chord, double rise, double span, double ea, double rest) {
    PlaneState s;
    if (chord <= 1e-12 || chord <= rest) {
        s.slack = true;
        return s;
    }
    const double t = ea * (chord - rest) / rest;
    const double m_v = rise / chord;
    const double m_h = span / chord;
    const double axial = ea / rest;
    const double geometric = t / chord;
    s.k_vv = geometric * (1.0 - m_v * m_v) + axial * (m_v * m_v);
    s.k_hh = geometric * (1.0 - m_h * m_h) + axial * (m_h * m_h);
    s.k_vh = m_v * m_h * (axial - geometric);
    s.k_nn = geometric;
    s.h_force = t * m_h;
    s.v_force = t * m_v;
    return s;
}

// The elastic catenary: Newton on the horizontal force H and the start's
// vertical force V until span and rise match the chord. The flexibility
// matrix of (span, rise) by (H, V) is symmetric; its inverse is the
// in-plane tangent. None when the iteration fails.
std::optional<PlaneState> elastic_catenary(double chord, double rise, double span, double ea, double rest,
                                           double q, double k_s) {
    const double w = q * rest;
    const double lm = std::fmax(chord, 1e-12);
    const double t0 = lm > rest ? (lm - rest) * ea / rest : 1e-4 * ea;
    const double r = std::fmax(std::fmax(t0, w / 2.0), 1e-8);
    const double h_min = std::fmax(0.05 * w, 1e-9);
    double h = std::fmax(r * span / lm, h_min);
    double v = r * rise / lm - w / 2.0;
    const double tol = std::fmax(chord, 1e-9) * 1e-10;
    const double elastic = rest / ea;

    for (int iteration = 0; iteration < 60; ++iteration) {
        const double t_s = std::sqrt(h * h + v * v);
        const double t_e = std::sqrt(h * h + (v + w) * (v + w));
        const double a = std::asinh((v + w) / h) - std::asinh(v / h);
        const double x = h / q * a + h * elastic;
        const double z = (t_e - t_s) / q + (v + w / 2.0) * elastic;
        const double r_x = x - span;
        const double r_z = z - rise;
        const double f_hh = a / q + elastic + (v / t_s - (v + w) / t_e) / q;
        const double f_hv = h / q * (1.0 / t_e - 1.0 / t_s);
        const double f_vv = ((v + w) / t_e - v / t_s) / q + elastic;
        const double det = f_hh * f_vv - f_hv * f_hv;

        if (std::fabs(r_x) <= tol && std::fabs(r_z) <= tol) {
            PlaneState s;
            if (std::fabs(det) > 1e-300) {
                s.k_vv = f_hh / det;
                s.k_hh = f_vv / det;
                s.k_vh = -f_hv / det;
            }
            // Out of the plane the chord turns about the up axis: H over the span.
            const double f_nn = a / q + elastic;
            const double k_nn = 1.0 / f_nn;
            s.k_nn = (std::isfinite(k_nn) && std::fabs(f_nn) > 1e-300 && !(k_nn < k_s)) ? k_nn : k_s;
            s.h_force = h;
            s.v_force = v;
            return s;
        }
        if (std::fabs(det) < 1e-300) break;

        const double d_h = (r_x * f_vv - f_hv * r_z) / det;
        const double d_v = (f_hh * r_z - f_hv * r_x) / det;
        // Keep H above its floor: the catenary has no meaning at H <= 0.
        double step = 1.0;
        while (h - step * d_h <= h_min) {
            step *= 0.5;
            if (step < 1e-4) break;
        }
        const double h_next = h - step * d_h;
        h = std::isnan(h_next) ? h_min : std::fmax(h_next, h_min);
        v = v - step * d_v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Mat3> taut_cable_axial_tangent(const document::Member& member, const NodeMap& nodes,
                                             const MaterialMap& materials, const SectionMap& sections) {
    const std::optional<CableProperties> props = cable_properties(member, materials, sections);
    if (!props) return std::nullopt;
    const Vec3 d = member_end_position(member, nodes) - member_start_position(member, nodes);
    const double chord = d.norm();
    const double rest = rest_length(member, chord, props->ea);
    Mat3 k = slack_stiffness(props->ea, rest) * Mat3::Identity();
    if (chord >= 1e-12) {
        const Vec3 e = d / chord;
        k += (props->ea / rest) * (e * e.transpose());
    }
    return k;
}

double cable_weight(const document::Member& member, const NodeMap& nodes, const MaterialMap& materials,
                    const SectionMap& sections, double weight_scale) {
    const std::optional<CableProperties> props = cable_properties(member, materials, sections);
    if (!props) return 0.0;
    const double chord = (member_end_position(member, nodes) - member_start_position(member, nodes)).norm();
    return weight_scale * props->density * props->area * rest_length(member, chord, props->ea);
}

std::optional<double> cable_axial_stiffness(const document::Member& member, const MaterialMap& materials,
                                            const SectionMap& sections) {
    const std::optional<CableProperties> props = cable_properties(member, materials, sections);
    if (!props) return std::nullopt;
    return props->ea;
}

std::optional<double> cable_rest_length(const document::Member& member, const NodeMap& nodes,
                                        const MaterialMap& materials, const SectionMap& sections) {
    const std::optional<CableProperties> props = cable_properties(member, materials, sections);
    if (!props) return std::nullopt;
    const double chord = (member_end_position(member, nodes) - member_start_position(member, nodes)).norm();
    return rest_length(member, chord, props->ea);
}

Matrix14 cable_element_matrix(const Mat3& tangent, double regularisation) {
    Matrix14 k = Matrix14::Zero();
    k.block<3, 3>(0, 0) = tangent;
    k.block<3, 3>(7, 7) = tangent;
    k.block<3, 3>(0, 7) = -tangent;
    k.block<3, 3>(7, 0) = -tangent;
    for (int dof : {3, 4, 5, 6, 10, 11, 12, 13}) k(dof, dof) += regularisation;
    return k;
}

std::optional<CableElementState> catenary_cable_stiffness(const document::Member& member, const NodeMap& nodes,
                                                          const MaterialMap& materials, const SectionMap& sections,
                                                          const Vector14& u, const Vec3& gravity,
                                                          double weight_scale, bool self_weight) {
    const std::optional<CableProperties> props = cable_properties(member, materials, sections);
    if (!props) return std::nullopt;
    const double ea = props->ea;

    const Vec3 x1 = member_start_position(member, nodes);
    const Vec3 x2 = member_end_position(member, nodes);
    const double rest = rest_length(member, (x2 - x1).norm(), ea);
    const double k_s = slack_stiffness(ea, rest);
    const double q = self_weight ? weight_scale * props->density * props->area : 0.0;
    const double w = q * rest;

    // Current chord from the end translations; offsets only shift the ends.
    const Vec3 c = (x2 + u.segment<3>(7)) - (x1 + u.segment<3>(0));
    const double chord = c.norm();

    // The cable's vertical plane: up against gravity, h the horizontal
    // direction of the chord, n normal to both.
    const Vec3 up = gravity.norm() > 1e-12 ? Vec3(-gravity) : Vec3(0.0, 1.0, 0.0);
    const double rise = c.dot(up);
    const Vec3 horizontal = c - rise * up;
    const double span = horizontal.norm();
    Vec3 h_dir;
    if (span > 1e-12) {
        h_dir = horizontal / span;
    } else {
        // A vertical chord has no horizontal direction of its own.
        const Vec3 base = std::fabs(up.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
        h_dir = (base - base.dot(up) * up).normalized();
    }
    const Vec3 n_dir = up.cross(h_dir).normalized();

    PlaneState s;
    bool converged = true;
    if (w <= 1e-9 * std::fmax(ea, 1.0) || q <= 0.0) {
        s = straight_bar(chord, rise, span, ea, rest);
    } else if (const std::optional<PlaneState> cat = elastic_catenary(chord, rise, span, ea, rest, q, k_s)) {
        s = *cat;
    } else {
        // No catenary state: the straight bar, with half the weight hung on
        // each end so that the weight still reaches the supports.
        s = straight_bar(chord, rise, span, ea, rest);
        s.v_force -= w / 2.0;
        converged = false;
    }

    CableElementState out;
    if (s.slack) {
        out.cable_tangent = k_s * Mat3::Identity();
    } else {
        out.cable_tangent = s.k_vv * (up * up.transpose()) + s.k_hh * (h_dir * h_dir.transpose()) +
                            s.k_vh * (up * h_dir.transpose() + h_dir * up.transpose()) +
                            s.k_nn * (n_dir * n_dir.transpose());
    }
    const double hf = s.h_force;
    const double vf = s.v_force;
    out.start_force = -(hf * h_dir + vf * up);
    out.end_force = hf * h_dir + (vf + w) * up;
    out.start_tension = std::sqrt(hf * hf + vf * vf);
    out.end_tension = std::sqrt(hf * hf + (vf + w) * (vf + w));
    out.catenary_converged = converged;
    return out;
}

}  // namespace zelk::elements
