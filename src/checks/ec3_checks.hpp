// The steel member checks of EN 1993-1-1 as a unity check: for one member
// under one solved combination, cross-section resistance (6.2), flexural
// and torsional-flexural buckling (6.3.1), lateral-torsional buckling
// (6.3.2) and the interaction of compression and bending (6.3.3 with
// Annex A or Annex B), with buckling lengths from the member's set. Every
// check made is one row of the calculation trace; the largest utilisation
// governs.
//
// A check that is due but cannot be made (no section or material, a class 4
// section without its effective values, a partial factor that is not
// positive, a force with no resistance to compare it with) makes the result
// Indeterminate, with the reason in the trace and the message; it is never
// passed as Green.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "checks/check_context.hpp"
#include "checks/ec3_member_chain.hpp"
#include "document/check_results.hpp"
#include "document/checks.hpp"

namespace zelk::checks {

// The class the checks take for a section: its ec3 block's section_class;
// without one, 1 when the section gives wpl_y and 3 otherwise, both
// assumed (the report says so).
struct SectionClassUsed {
    int value = 1;
    bool assumed = false;
};
SectionClassUsed ec3_section_class(const document::Section& section);

// What resists lateral-torsional buckling (SI, principal axes): E, G, the
// second moment about the minor axis, the warping constant and the torsion
// constant.
struct LateralTorsionalSection {
    double e = 0.0;
    double g = 0.0;
    double i_minor = 0.0;
    double i_w = 0.0;
    double j = 0.0;
};

// The elastic critical moment of lateral-torsional buckling of a segment of
// `length` held against twist at its ends and free to warp there (k = k_w =
// 1), by the three-factor formula with the moment factor `c1` and g = C2
// z_g - C3 z_j (`g`, 0 for loads at the shear centre of a doubly symmetric
// section); infinite for a length of 0 (a segment braced all along).
double elastic_critical_moment(const LateralTorsionalSection& s, double length, double c1, double g = 0.0);

// A warning told beside a member's result, which stays as the checks give
// it: its code and the text that names the member.
struct Ec3Warning {
    const char* code = nullptr;
    std::string text;
};

// A member's result under one combination, and what is told beside it:
// that its compression reaches an elastic critical force that the
// interaction factors of Annex A divide by, or that it is bent about both
// axes without compression, so that 6.3.3 does not combine its
// lateral-torsional buckling with the minor-axis bending.
struct Ec3Outcome {
    document::EntityUnityResult result;
    std::optional<Ec3Warning> warning{};
};

// One Ec3Steel definition for one run: shared read-only by the parallel
// evaluations.
class Ec3Check {
public:
    Ec3Check(const document::UnityCheckDefinition& definition, const document::Ec3SteelSpec& spec,
             const UnityCheckContext& context);

    // Sets everything of the result but `entity` and
    // `governing_combination_id`.
    Ec3Outcome evaluate(const document::Member& member, const document::MemberResult& result,
                        const document::Results& set) const;

private:
    const document::Ec3SteelSpec& spec_;
    std::array<double, 3> thresholds_;
    const UnityCheckContext& context_;
    MemberSetIndex sets_;
};

}  // namespace zelk::checks
