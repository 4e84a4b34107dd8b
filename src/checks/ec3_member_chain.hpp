// Buckling lengths of a steel member from its member set: the set as a
// straight chain of members with the braced positions along its chord, and
// the flexural, torsional and lateral-torsional lengths that follow from the
// spacing of those braces, from lengths or factors the set gives outright,
// or from the member's own length.
//
// The set of a member is the first set (in model order) that lists it. A set
// of one member without braces makes no chain; a set whose nodes do not lie
// on one straight line makes none either (its braces cannot be spaced along
// a chord), which the checks note.
//
// The checks read the sets of the returned document; the analysis reads
// those of its prepared model (`ChainRecords`), for the warning of members
// bent past their critical moment (pipeline/lateral_torsional_warning).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "checks/check_context.hpp"
#include "document/model_sections.hpp"

namespace zelk::checks {

// One member of a chain: its start and end projected onto the chord (SI).
struct ChainSpan {
    double s_start = 0.0;
    std::uint32_t member_id = 0;
    double s_end = 0.0;
};

// The records a set's chain is read from: nodes and members by id, and the
// factors that take node coordinates and the lengths a set gives to SI. The
// checks read the returned document in its units (both factors its length
// factor); a prepared model holds its coordinates in SI and a set's lengths
// as the document gives them.
struct ChainRecords {
    const elements::NodeMap& nodes;
    const elements::MemberMap& members;
    double coordinate_factor = 1.0;
    double given_length_factor = 1.0;

    const document::Node* node(std::uint32_t id) const { return find_by_id(nodes, id); }
    const document::Member* member(std::uint32_t id) const { return find_by_id(members, id); }
};

// The records of the returned document the checks read.
ChainRecords chain_records(const UnityCheckContext& context);

// Restraint kinds: against displacement along local y, along local z, and
// against twist.
enum class RestraintKind : std::uint8_t { y, z, torsion };

struct MemberChain {
    elements::Vec3 origin = elements::Vec3::Zero();  // P0, document coordinates
    elements::Vec3 axis = elements::Vec3::UnitX();   // unit chord direction
    double length = 0.0;                             // SI
    // Braced positions along the chord (SI), sorted, each list starting as
    // [0, length].
    std::array<std::vector<double>, 3> restraints;
    std::vector<ChainSpan> spans;  // members whose both nodes exist, in set order
    bool restraints_declared = false;

    // Position along the chord (SI) of a point in document coordinates.
    double position(const elements::Vec3& point, double length_factor) const {
        return (point - origin).dot(axis) * length_factor;
    }
    const std::vector<double>& list(RestraintKind kind) const { return restraints[static_cast<std::size_t>(kind)]; }
};

inline constexpr const char* kNotCollinearNote =
    "buckling_restraints ignored: the member set is not collinear, so restraint spacing along a chord is "
    "ill-defined \u2014 set explicit buckling lengths instead.";

// What a member set gives the buckling checks of its members.
struct SetBuckling {
    const document::MemberSet* set = nullptr;
    std::optional<MemberChain> chain;
    bool not_collinear = false;  // braces given or implied, but no straight chord
};

SetBuckling set_buckling(const document::MemberSet& set, const ChainRecords& records);

// The first set of each member id, over the model's sets in order.
class MemberSetIndex {
public:
    // The sets of the returned document.
    explicit MemberSetIndex(const UnityCheckContext& context);
    MemberSetIndex(const std::vector<document::MemberSet>& sets, const ChainRecords& records);
    // Null when the member is in no set.
    const SetBuckling* of(std::uint32_t member_id) const;

private:
    std::vector<SetBuckling> sets_;
    std::unordered_map<std::uint32_t, const SetBuckling*> by_member_;
};

// The segment between the braces on either side of a member's midpoint.
struct BracedSegment {
    double lower = 0.0;
    double upper = 0.0;
    double length() const { return upper - lower; }
};

// The distance between member-end nodes in SI; 1 document length unit when
// a node is missing.
double member_length_si(const document::Member& member, const ChainRecords& records);

struct FlexuralLengths {
    double about_y = 0.0;  // principal y' (SI)
    double about_z = 0.0;  // principal z'
    bool from_spacing = false;
    std::optional<std::string> principal_note;  // the lengths were swapped or evened out
    std::optional<std::string> source_note;      // where spaced lengths came from
};

// L_cr about y' and z': the set's lengths, else its factors on the member
// length, else the brace spacing of the chain (braces against displacement
// along local z hold buckling about y, and the other way round), else the
// member length; then assigned to the principal axes turned `angle_deg`
// from the member axes.
FlexuralLengths flexural_buckling_lengths(const SetBuckling* set, const document::Member& member, double angle_deg,
                                          const UnityCheckContext& context);

struct LtbLength {
    double length = 0.0;                   // SI
    std::optional<BracedSegment> segment;  // when the length is a brace spacing
};

// L_LT: the set's `ltb_length`, else the spacing of the torsional braces
// around the member, else the member length.
LtbLength ltb_segment_length(const SetBuckling* set, const document::Member& member, const ChainRecords& records);

// L_T: the set's `buckling_length_t`, else `ltb_length`.
double torsional_buckling_length(const SetBuckling* set, const LtbLength& ltb, const UnityCheckContext& context);

}  // namespace zelk::checks
