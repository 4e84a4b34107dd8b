// The stiffness and mass terms of a prepared model that lie beyond the range
// of floating-point numbers, found before any solve. A value the document
// gives as a finite number may still make a term that is none: a modulus of
// 1e308 kPa is 1e311 Pa, a warping constant of 1e308 m^6 times E is beyond
// 1.8e308, a thickness of 1e103 m cubed too. The solves met such terms as
// infinities and NaN and called the model singular.
//
// What is tested is what the solves form, asked of the code that forms it,
// so that the test cannot drift from it: each member's and plate element's
// elastic matrix at the start of a solve (the element families; a meshed
// surface's elements through its first, and all of them where that one's
// largest term comes within 1e100 of the range), and, where the call forms
// masses, each one's mass; each spring (nodal supports and
// their curves, member hinges and their curves, scissor hinges), whose
// stiffness is its value. A huge but finite term is no finding: a spring of
// 1e40 kN/m, an area of 1e30 m² solve as the rigid parts they stand for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assembly/context.hpp"

namespace zelk::assembly {

// One value of a record that the solves read, in the units they read it in.
struct RecordValue {
    // "section", "material", "member", "member hinge", "nodal support",
    // "scissor hinge", "plate surface", "plate element".
    std::string_view kind;
    std::uint32_t id = 0;
    // The field as the document spells it: "i_w", "orthotropic_plate.e_x",
    // "X.stiffness", "stiffness_curve_mz point 1" (the stiffness of that
    // point).
    std::string field;
    double value = 0.0;
    // The same value in another model of the same records (the document as
    // given, in its own units): the record of that kind and id (the last of
    // the list that has it), none where it lacks the record or the field.
    std::function<std::optional<double>(const document::Model&)> in;
};

// A stiffness or mass term that is no finite number.
struct TermBeyondRange {
    bool mass = false;  // the mass, else the stiffness
    // "member 3", "plate element 12" (a meshed element goes by its own id);
    // empty for a spring, which forms its own term.
    std::string formed_in;
    // The value that leaves the term so: the value itself where it is not
    // finite in the solves' units; else the one of the element's section,
    // material, member or plate values (in that order, the farthest from 1
    // first) whose change to 1 alone makes every term of the element
    // finite; else the farthest from 1. None for an element that reads none
    // of those.
    std::optional<RecordValue> value;
};

// The first such term, in this order: the springs (nodal supports, member
// hinges, scissor hinges, each list in order), the members' stiffness, the
// plate elements', then, when `masses`, the members' masses and the plate
// elements'. None where every term is finite. An element whose matrix
// cannot be formed at all (its own message, thrown by the solve that forms
// it) is no finding here.
std::optional<TermBeyondRange> first_term_beyond_range(const PreparedModel& prepared, bool masses);

}  // namespace zelk::assembly
