// What the modal and buckling results report of a mode vector: the vector
// scaled to a unit largest nodal translation (or rotation, for a mode that
// only turns), its node displacements, and the participation sums of a mode
// against unit ground motions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "document/model_frame.hpp"
#include "document/result_set.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_frame.hpp"

namespace zelk::dynamics {

// A translation at or below this share of the largest rotation times the
// model's extent is round-off of a mode that only turns.
inline constexpr double kRoundOffTranslationShare = 1e-6;

// Every function here reads the mode vector v (over a DOF layout) at the
// nodes of `nodes`, each at its place in the layout's `numbering`.

// The scale of a mode vector over the nodes (NaN ignored).
struct ModeScale {
    double translation = 0.0;  // largest |ux|, |uy|, |uz|
    double rotation = 0.0;     // largest |rx|, |ry|, |rz|
    double extent = 0.0;       // diagonal of the nodes' bounding box
    // The translations are more than round-off against rotation x extent.
    bool translates() const { return translation > kRoundOffTranslationShare * rotation * extent; }
    // The largest translation where the mode translates, else the largest
    // rotation; 0 when nothing moves.
    double divisor() const { return translates() ? translation : rotation; }
    // How far the nodes move: the largest translation, or rotation times the
    // extent where that is more.
    double motion() const { return std::max(translation, rotation * extent); }
};
ModeScale mode_scale(std::span<const document::Node> nodes, const elements::NodeNumbering& numbering,
                     std::span<const double> v);

// The nodes as drawn (`drawn`) move by more than round-off of the whole
// motion of the model (`whole`, its nodes inside divided members too).
inline bool drawn_nodes_move(const ModeScale& drawn, const ModeScale& whole) {
    return drawn.motion() > kRoundOffTranslationShare * whole.motion();
}

// `mode_scale` of the whole motion of a model (`scale`): its nodes and,
// inside each member that bends, the translation between its ends (across
// it the cubic of the ends' translations and turns, along it linear; a
// member with end hinges or offsets at its ends only), which a member drawn
// as one element carries on no node of its own. What the model gives of it
// is read once for many modes (a member's axes, length and end DOFs); the
// model and numbering are referred to.
class WholeMotion {
public:
    WholeMotion(const document::Model& model, const elements::NodeNumbering& numbering);
    ModeScale scale(std::span<const double> v) const;

private:
    struct Member {
        elements::Mat3 rotation;
        double length = 0.0;
        std::size_t start = 0, end = 0;  // first DOFs of its end nodes
    };
    std::span<const document::Node> nodes_;
    const elements::NodeNumbering& numbering_;
    std::vector<Member> members_;
};

// The divisor of a modal mode of a model whose members may be divided,
// `nodes` every node and `drawn` those outside divided members, whose
// displacements the results give: its largest translation (or rotation,
// `ModeScale::divisor`) on the nodes as drawn, unless their motion is
// round-off against the whole mode's (at most kRoundOffTranslationShare of
// it: a member twisting or vibrating on its own between joints that stay
// put), then the whole mode's, so that the nodes as drawn show their own
// small share of it.
double drawn_mode_divisor(std::span<const document::Node> nodes, std::span<const document::Node> drawn,
                          const elements::NodeNumbering& numbering, std::span<const double> v);
// v divided by a divisor (unchanged for 0: nothing moves).
std::vector<double> scaled_mode_shape(std::span<const double> v, double divisor);

// Where a mode moves most, for a message: "node 3 along X", or "node 3 about
// Z" for a mode that only turns ("no node" when nothing moves).
std::string largest_motion_text(std::span<const document::Node> nodes, const elements::NodeNumbering& numbering,
                                std::span<const double> v);

// The seven DOFs of every node of the list, by node id (a repeated id keeps
// the last node); connector DOFs are not reported.
std::map<std::uint32_t, document::NodeDisplacement> mode_shape_node_displacements(
    std::span<const document::Node> nodes, const elements::NodeNumbering& numbering, std::span<const double> v);

// The inverse: a vector of `length` entries holding each listed node's seven
// DOFs where `nodes` has a node of that id, 0 elsewhere (the nodes of a
// model divided since, its connector DOFs).
std::vector<double> mode_vector_at_nodes(std::span<const document::Node> nodes,
                                         const elements::NodeNumbering& numbering, std::size_t length,
                                         const std::map<std::uint32_t, document::NodeDisplacement>& displacements);

// L_k = iota_k^T (M phi) for the unit ground motions k = X, Y, Z, RX, RY,
// RZ: DOF k of every node slot below the layout's node DOF count, plus each
// connector DOF of the matching group (translations for X, Y, Z, rotations
// for RX, RY, RZ) weighted by its axis component.
std::array<double, 6> participation_sums(std::span<const double> mass_times_mode, const elements::DofLayout& layout);

}  // namespace zelk::dynamics
