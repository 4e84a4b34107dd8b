// Length scale of a structure and the words for a bad residual.
//
// The median member length weights the moment and warping rows of the
// second-order residual (residual.hpp) and sets the length below which a
// member counts as short. A member that is short, or rigid, moves almost as a
// rigid body; its end forces are large differences of large terms, and that
// is where a residual that will not fall usually sits. The row summary names
// the largest residual rows with the kinds of member meeting at their node,
// for the debug log of the solve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "document/model.hpp"
#include "elements/dof_layout.hpp"
#include "elements/record_maps.hpp"

namespace zelk::nonlinear {

// Members shorter than median / kShortMemberDivisor are short.
inline constexpr double kShortMemberDivisor = 50.0;
// The residual summary lists this many rows at most.
inline constexpr std::size_t kSummaryRows = 10;

enum class MemberLengthClass : std::uint8_t { Rigid = 0, Short = 1, Other = 2 };

// The node map of a model: id -> node, the later of two equal ids.
elements::NodeMap node_map_of(const document::Model& model);

// The distance between a member's end nodes (end offsets play no part); none
// when an end node is not in the map.
std::optional<double> member_node_distance(const document::Member& member, const elements::NodeMap& nodes);

// The median of the lengths of the members whose end nodes exist, Rigid
// members included: for an even count the upper of the two middle values
// (1, 2, 3, 4 give 3); 0.0 without such a member.
double median_member_length(const document::Model& model);

// The diagonal of the bounding box of the nodes: the size of the structure
// that a displacement is measured against. 0 without nodes; an axis with no
// finite span adds nothing.
double model_extent(const std::vector<document::Node>& nodes);

// Rigid members are Rigid; a member shorter than `threshold` Short (a member
// with a missing end node counts as infinitely long; NaN is not short);
// everything else Other.
MemberLengthClass member_length_class(const document::Member& member, const elements::NodeMap& nodes,
                                      double threshold);

// The kSummaryRows largest |r_i| of `residual`, largest first (equal
// magnitudes in ascending index order), as "node {} {} |r|={:.3e} (rigid {},
// short {}, other {})" for a node DOF (the counts of member ends of each
// class at the node) and "released dof {} |r|={:.3e}" for a connector DOF
// (those past the seven of every node of `numbering`), joined by "; ".
std::string residual_rows_summary(const document::Model& model, std::span<const double> residual,
                                  const elements::NodeMap& nodes, const elements::NodeNumbering& numbering);

}  // namespace zelk::nonlinear
