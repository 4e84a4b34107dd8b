// Non-uniform torsion of a straight member: the twist phi and the warping
// DOF phi' (its rate along the member) under
//
//     E Iw phi'''' - G J phi'' = m_t        (m_t: distributed torque)
//
// between the member's ends. With lambda = sqrt(G J / E Iw) and mu = lambda L
// the unloaded member twists as phi = a + b x + c cosh(lambda x) +
// d sinh(lambda x), and the element's torsion block is that solution's exact
// stiffness (the hyperbolic shape functions): the twist and the bimoment of a
// member drawn as one element are those of the equation at any length, with
// no division of the member. Each entry is a multiple of E Iw / L^n whose
// factor depends on mu alone:
//
//     (phi1, phi1)  twist     E Iw / L^3   mu^3 sinh mu / D          -> 12
//     (phi1, phi1') coupling  E Iw / L^2   mu^2 (cosh mu - 1) / D     -> 6
//     (phi1', phi1') near     E Iw / L     mu (mu cosh mu - sinh mu) / D -> 4
//     (phi1', phi2') far      E Iw / L     mu (sinh mu - mu) / D      -> 2
//
// with D = 2 (1 - cosh mu) + mu sinh mu, and the signs of a beam's bending
// block (the twist as the deflection, phi' as the rotation). As mu -> 0 (St
// Venant stiffness small beside the warping one) the factors tend to the
// cubic element of pure warping (12, 6, 4, 2); as mu grows, the twist entry
// tends to G J / L mu / (mu - 2), each end's own warping entry grows as mu
// and their coupling stays near E Iw / L. The factors are evaluated by their
// power series (all terms positive) up to mu = 2 and in exp(-mu) form above
// it, so that they keep their digits near 0 and never overflow (mu of 10^12
// is finite).
//
// The geometric stiffness of the same element under an axial force N with
// the section's Wagner coefficient k_t is N k_t times the integral of phi'_i
// phi'_j over its shape functions, which is N k_t times the derivative of
// the elastic block in G J (the element's shapes make its energy
// stationary): factors d f / d(mu^2) of twist / L, coupling, near L and far
// L, from the consistent cubic's 6/5, 1/10, 2/15, -1/30 at mu = 0 to St
// Venant's 1, 0, 0, 0 (N k_t / L on the twists) as mu grows.
//
// Between the ends the bimoment B = -E Iw phi'' obeys B'' = lambda^2 B where
// no torque is distributed along the member (the engine's loads give none:
// torques act at nodes, and a torque at a point of a member cuts it there),
// so it follows from its two end values alone:
//
//     B(x) = (B(0) sinh(lambda (L - x)) + B(L) sinh(lambda x)) / sinh(mu).
#pragma once

#include <optional>

#include "elements/member_frame.hpp"

namespace zelk::elements {

// A warping constant at or below this (in m^6) is no warping stiffness: the
// member keeps St Venant torsion alone and its warping DOFs a regularising
// diagonal.
inline constexpr double kNoWarpingConstant = 1e-30;

// The factors of a torsion block as above.
struct TorsionWarpingFactors {
    double twist = 0.0;
    double coupling = 0.0;
    double near = 0.0;
    double far = 0.0;
};

// The elastic factors for mu = lambda L >= 0 (a negative or NaN mu is taken
// as 0).
TorsionWarpingFactors torsion_warping_factors(double mu);

// The geometric factors, the same way.
TorsionWarpingFactors torsion_warping_geometric_factors(double mu);

// mu = L sqrt(G J / E Iw); 0 when G J is not positive, E Iw is not positive
// or the quotient is not finite.
double warping_length_ratio(double gj, double ei_w, double length);

// mu of a member of `length` with this section and material; none when the
// section gives no warping stiffness (`i_w` absent or at most
// kNoWarpingConstant), so that the member keeps St Venant torsion alone.
std::optional<double> section_warping_ratio(const document::Section& section, const document::Material& material,
                                            double length);

// Writes the exact torsion block of a member with G J, E Iw > 0 and length L
// into the twist (3, 10) and warping (6, 13) rows and columns of `k`, member
// local axes; the other entries are left as they are.
void put_torsion_warping(Matrix14& k, double gj, double ei_w, double length);

// Writes the geometric torsion block of that element at N k_t = `n_kt`
// (tension positive) into the same rows and columns of `k`.
void put_torsion_warping_geometric(Matrix14& k, double n_kt, double mu, double length);

// The bimoment at `x_frac` of a member without distributed torque whose
// bimoment is `start` at its start and `end` at its end, for mu as above (a
// straight line between them at mu = 0).
double bimoment_between(double start, double end, double mu, double x_frac);

}  // namespace zelk::elements
