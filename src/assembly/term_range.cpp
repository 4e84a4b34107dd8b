/*
 * Finds the first spring, stiffness or mass term of a prepared model that is no finite number, and
 * names the record value to blame for it. Spring values are checked directly, since they enter as
 * they stand; elements have their matrices formed and scanned, members before plates. For the
 * element found, the values of its section, material, weight or thickness become candidates, and
 * each is tried by setting it to 1 in a copy and forming the element's matrix again. The field
 * tables drive both the listing of candidates and these trials. A reported value carries a reader
 * that looks it up again by record id in whichever model it is given.
 */
#include "assembly/term_range.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "assembly/element_family.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"
#include "elements/member_mass.hpp"
#include "plates/plate_family.hpp"
#include "plates/plate_geometry.hpp"

namespace zelk::assembly {
namespace {

using document::Material;
using document::Member;
using document::Model;
using document::Section;

// ---------------------------------------------------------------------------
// The values of a record, by the name the document gives them

template <class R>
struct Field {
    // Joined into the reported field name as it stands, so a nested value carries its path with a
    // dot, as in "orthotropic_plate.e_x".
    std::string_view name;
    // The value in a record (a copy that may be changed); null where the
    // record does not give it.
    double* (*at)(R&);
};

// The pointer leads into the optional's own storage, so it holds only while the record that owns
// the optional lives and the optional is not reset.
double* given(std::optional<double>& v) { return v ? &*v : nullptr; }

// The dereference of the optional binds tighter than `.*`, so the member pointer applies to the
// orthotropic record inside it. An isotropic material gives null, and the field is then passed
// over as not given.
double* orthotropic(Material& m, double document::OrthotropicPlateMaterial::*field) {
    return m.orthotropic_plate ? &(*m.orthotropic_plate.*field) : nullptr;
}

double* orthotropic(Material& m, std::optional<double> document::OrthotropicPlateMaterial::*field) {
    // Two things may be missing here, the orthotropic record and the value within it; both come
    // out as null.
    return m.orthotropic_plate ? given(*m.orthotropic_plate.*field) : nullptr;
}

using document::OrthotropicPlateMaterial;

// What a member's element reads of its section.
constexpr std::array<Field<Section>, 10> kSectionFields{{
    {"area", [](Section& s) { return &s.area; }},
    {"i_y", [](Section& s) { return &s.i_y; }},
    {"i_z", [](Section& s) { return &s.i_z; }},
    {"j", [](Section& s) { return &s.j; }},
    {"i_w", [](Section& s) { return given(s.i_w); }},
    {"a_sy", [](Section& s) { return given(s.a_sy); }},
    {"a_sz", [](Section& s) { return given(s.a_sz); }},
    {"i_yz", [](Section& s) { return given(s.i_yz); }},
    {"y_s", [](Section& s) { return given(s.y_s); }},
    {"z_s", [](Section& s) { return given(s.z_s); }},
}};

// What a member's or a plate element's terms read of its material.
constexpr std::array<Field<Material>, 8> kMaterialFields{{
    {"e_mod", [](Material& m) { return &m.e_mod; }},
    {"g_mod", [](Material& m) { return &m.g_mod; }},
    {"density", [](Material& m) { return &m.density; }},
    {"orthotropic_plate.e_x", [](Material& m) { return orthotropic(m, &OrthotropicPlateMaterial::e_x); }},
    {"orthotropic_plate.e_y", [](Material& m) { return orthotropic(m, &OrthotropicPlateMaterial::e_y); }},
    {"orthotropic_plate.g_xy", [](Material& m) { return orthotropic(m, &OrthotropicPlateMaterial::g_xy); }},
    {"orthotropic_plate.g_xz", [](Material& m) { return orthotropic(m, &OrthotropicPlateMaterial::g_xz); }},
    {"orthotropic_plate.g_yz", [](Material& m) { return orthotropic(m, &OrthotropicPlateMaterial::g_yz); }},
}};

// A member's own weight per length, where it gives one (0: its section and
// material give it).
constexpr Field<Member> kMemberWeight{"weight", [](Member& m) { return m.weight != 0.0 ? &m.weight : nullptr; }};

// Used for plate elements that belong to no surface; their thickness is their own record's value.
constexpr Field<document::PlateElement> kElementThickness{"thickness",
                                                          [](document::PlateElement& e) { return &e.thickness; }};
// Only `at` of this is used: the value reported for a surface is read from the meshed element, so
// plate_value builds that RecordValue itself instead of calling record_value.
constexpr Field<document::PlateSurface> kSurfaceThickness{"thickness",
                                                          [](document::PlateSurface& s) { return &s.thickness; }};

// The last record of `list` with `id` (later records win, as everywhere).
template <class R>
const R* last_with_id(const std::vector<R>& list, std::uint32_t id) {
    // Searching from the back makes a later duplicate win, in line with the maps filled by
    // insert_or_assign. The search is linear, which is fine for the few lookups a report needs but
    // not for a loop over all elements.
    const auto it = std::find_if(list.rbegin(), list.rend(), [&](const R& r) { return r.id == id; });
    return it == list.rend() ? nullptr : &*it;
}

// `RecordValue::in` for the value `at` of record `id` of `list`.
template <class R>
std::function<std::optional<double>(const Model&)> value_in(std::vector<R> Model::*list, std::uint32_t id,
                                                            double* (*at)(R&)) {
    // Everything is captured by value, so the reader outlives the record and the model it was made
    // from and can be applied to another model. It gives nothing where that model lacks the id or
    // the record no longer gives the field.
    return [list, id, at](const Model& model) -> std::optional<double> {
        const R* record = last_with_id(model.*list, id);
        if (record == nullptr) return std::nullopt;
        // `at` takes a record it may change, so a const record has to be copied first; the value
        // is then read out before the copy goes.
        R copy = *record;
        const double* v = at(copy);
        return v != nullptr ? std::optional(*v) : std::nullopt;
    };
}

// Precondition: the record gives the field, as the result of `at` is dereferenced unchecked.
// Callers test `at` for null first, or use a field that is always there, such as a thickness.
template <class R>
RecordValue record_value(std::string_view kind, std::vector<R> Model::*list, const R& record, const Field<R>& field) {
    R copy = record;
    return RecordValue{kind, record.id, std::string(field.name), *field.at(copy), value_in(list, record.id, field.at)};
}

// ---------------------------------------------------------------------------
// Springs: the stiffness is the value itself

// The spring values of a record: its field name and a reader of it from a
// record of that kind.
template <class R>
struct Spring {
    // The path of the value within its record, for instance "RX.stiffness" or "X.stiffness_curve
    // point 2".
    std::string field;
    // Takes the record as an argument instead of holding one, so the same reader serves the record
    // being checked and, later, the record with that id in another model.
    std::function<std::optional<double>(const R&)> read;
};

// The stiffness of each point of a curve, "{key} point {i}".
template <class R, class Curve>
void add_curve_points(std::vector<Spring<R>>& out, const std::string& key, const Curve& curve,
                      std::function<const std::optional<Curve>*(const R&)> curve_of) {
    // Points count from 0. The index is checked again inside the reader, because the record it is
    // given later may have a shorter curve or none; the answer is then nothing rather than a read
    // past the end.
    for (std::size_t i = 0; i < curve.points.size(); ++i)
        out.push_back({key + " point " + std::to_string(i), [curve_of, i](const R& r) -> std::optional<double> {
                           // The pointer itself is dereferenced without a test, so `curve_of` must
                           // return the address of an optional, empty or not, and never null.
                           const std::optional<Curve>* c = curve_of(r);
                           if (!*c || i >= (*c)->points.size()) return std::nullopt;
                           return (**c).points[i][1];
                       }});
}

std::vector<Spring<document::NodalSupport>> support_springs_of(const document::NodalSupport& s) {
    using document::NodalSupport;
    using T = document::SupportConditionType;
    // The order must match the index k that support_condition takes: translations 0 to 2,
    // rotations 3 to 5, warping 6. A swapped name would blame the wrong direction.
    constexpr std::array<std::string_view, 7> kNames{"X", "Y", "Z", "RX", "RY", "RZ", "warping_condition"};
    std::vector<Spring<NodalSupport>> out;
    for (int k = 0; k < static_cast<int>(kNames.size()); ++k) {
        const std::optional<document::SupportCondition>& c = document::support_condition(s, k);
        if (!c) continue;
        const std::string key(kNames[static_cast<std::size_t>(k)]);
        // A curve gives the spring whatever the condition; a held or a free
        // direction reads no stiffness.
        if (c->stiffness && !c->stiffness_curve && c->condition_type != T::Fixed && c->condition_type != T::Free)
            out.push_back({key + ".stiffness", [k](const NodalSupport& r) -> std::optional<double> {
                               // The condition is looked up again by k, since the reader may meet
                               // a support that no longer has it. Only k is captured, so nothing
                               // refers back to `s`.
                               const auto& condition = document::support_condition(r, k);
                               return condition ? condition->stiffness : std::nullopt;
                           }});
        // Checked apart from the plain stiffness, which is skipped when a curve is present, so a
        // condition contributes either its stiffness or its curve points and not both.
        if (c->stiffness_curve)
            add_curve_points<NodalSupport, document::SupportStiffnessCurve>(
                out, key + ".stiffness_curve", *c->stiffness_curve, [k](const NodalSupport& r) {
                    // Stands in for the curve of an absent condition. It is static because its
                    // address leaves the lambda, and a local optional would be gone by the time
                    // the caller reads it.
                    static const std::optional<document::SupportStiffnessCurve> none;
                    const auto& condition = document::support_condition(r, k);
                    return condition ? &condition->stiffness_curve : &none;
                });
    }
    return out;
}

// Lists a spring for each release the hinge gives, whatever its value, and one for each point of
// its curves. Unlike a support, a hinge that gives both a release and a curve for one direction
// has both listed.
std::vector<Spring<document::MemberHinge>> hinge_springs_of(const document::MemberHinge& h) {
    using document::MemberHinge;
    using Release = std::optional<double> MemberHinge::*;
    using Curve = std::optional<document::MemberStiffnessCurve> MemberHinge::*;
    constexpr std::array<std::pair<std::string_view, Release>, 7> kReleases{{
        {"translational_release_vx", &MemberHinge::translational_release_vx},
        {"translational_release_vy", &MemberHinge::translational_release_vy},
        {"translational_release_vz", &MemberHinge::translational_release_vz},
        {"rotational_release_mx", &MemberHinge::rotational_release_mx},
        {"rotational_release_my", &MemberHinge::rotational_release_my},
        {"rotational_release_mz", &MemberHinge::rotational_release_mz},
        {"rotational_release_warp", &MemberHinge::rotational_release_warp},
    }};
    // There is no curve for warping, hence six entries against seven releases.
    constexpr std::array<std::pair<std::string_view, Curve>, 6> kCurves{{
        {"stiffness_curve_vx", &MemberHinge::stiffness_curve_vx},
        {"stiffness_curve_vy", &MemberHinge::stiffness_curve_vy},
        {"stiffness_curve_vz", &MemberHinge::stiffness_curve_vz},
        {"stiffness_curve_mx", &MemberHinge::stiffness_curve_mx},
        {"stiffness_curve_my", &MemberHinge::stiffness_curve_my},
        {"stiffness_curve_mz", &MemberHinge::stiffness_curve_mz},
    }};
    std::vector<Spring<MemberHinge>> out;
    // `release` is a pointer to member, so the captured copy names the field and not a value;
    // reading through it from another hinge gives that hinge's value.
    for (const auto& [name, release] : kReleases)
        if (h.*release) out.push_back({std::string(name), [release](const MemberHinge& r) { return r.*release; }});
    for (const auto& [name, curve] : kCurves)
        if (h.*curve)
            add_curve_points<MemberHinge, document::MemberStiffnessCurve>(
                out, std::string(name), *(h.*curve), [curve](const MemberHinge& r) { return &(r.*curve); });
    return out;
}

std::vector<Spring<document::ScissorHinge>> scissor_springs_of(const document::ScissorHinge& h) {
    using document::ScissorHinge;
    using Release = std::optional<double> ScissorHinge::*;
    constexpr std::array<std::pair<std::string_view, Release>, 6> kReleases{{
        {"translational_release_x", &ScissorHinge::translational_release_x},
        {"translational_release_y", &ScissorHinge::translational_release_y},
        {"translational_release_z", &ScissorHinge::translational_release_z},
        {"rotational_release_x", &ScissorHinge::rotational_release_x},
        {"rotational_release_y", &ScissorHinge::rotational_release_y},
        {"rotational_release_z", &ScissorHinge::rotational_release_z},
    }};
    std::vector<Spring<ScissorHinge>> out;
    for (const auto& [name, release] : kReleases)
        if (h.*release) out.push_back({std::string(name), [release](const ScissorHinge& r) { return r.*release; }});
    return out;
}

// The first spring of the records of `list` whose ids `used` holds that is
// no finite number.
template <class R, class SpringsOf>
std::optional<TermBeyondRange> first_spring(std::string_view kind, std::vector<R> Model::*list, const Model& model,
                                            const std::unordered_set<std::uint32_t>& used,
                                            const SpringsOf& springs_of) {
    // Records are taken in list order and the springs of each in the order springs_of lists them,
    // which decides what counts as first. Records that nothing refers to are passed over, as their
    // springs enter no matrix.
    for (const R& record : model.*list) {
        if (!used.contains(record.id)) continue;
        for (Spring<R>& spring : springs_of(record)) {
            const std::optional<double> v = spring.read(record);
            // An infinity and a NaN both stop the search, while zero and negative numbers pass:
            // only finiteness matters here.
            if (!v || std::isfinite(*v)) continue;
            const std::uint32_t id = record.id;
            // The spring belongs to the temporary list the loop runs over, so its reader is moved
            // out into the closure below before the return ends that list. The id is copied for
            // the same reason: the closure must not refer to `record`.
            auto read = std::move(spring.read);
            // The flag is false because a spring is a stiffness term, not a mass, and the element
            // name stays empty because the value belongs to a record and not to one element.
            return TermBeyondRange{false,
                                   {},
                                   RecordValue{kind, id, std::move(spring.field), *v,
                                               [list, id, read](const Model& m) -> std::optional<double> {
                                                   const R* r = last_with_id(m.*list, id);
                                                   return r != nullptr ? read(*r) : std::nullopt;
                                               }}};
        }
    }
    return std::nullopt;
}

// Gathers the ids in use before looking at any value: supports from nodes, hinges from both member
// ends, scissor hinges from member sets. Sets make a record shared by many nodes or members count
// once.
std::optional<TermBeyondRange> first_spring_beyond_range(const Model& model) {
    std::unordered_set<std::uint32_t> supports, hinges, scissors;
    for (const document::Node& n : model.nodes)
        if (n.nodal_support) supports.insert(*n.nodal_support);
    for (const Member& m : model.members)
        for (const std::optional<std::uint32_t>& h : {m.start_hinge, m.end_hinge})
            if (h) hinges.insert(*h);
    for (const document::MemberSet& s : model.member_sets)
        if (s.scissor_hinge) scissors.insert(*s.scissor_hinge);
    // The order of these three searches is the order of precedence: a bad support spring is
    // reported even if a hinge is bad too.
    if (auto t = first_spring("nodal support", &Model::nodal_supports, model, supports, support_springs_of)) return t;
    if (auto t = first_spring("member hinge", &Model::member_hinges, model, hinges, hinge_springs_of)) return t;
    return first_spring("scissor hinge", &Model::scissor_hinges, model, scissors, scissor_springs_of);
}

// ---------------------------------------------------------------------------
// Elements

// The largest magnitude of an element matrix's entries; NaN, or an
// infinity, where one is no finite number.
double largest_entry(const ElementMatrix& m) {
    // Finiteness is tested first because the result of maxCoeff is not dependable when an entry is
    // NaN. Either kind of bad entry therefore comes out as infinity, and callers need only one
    // test with isfinite.
    return std::visit(
        [](const auto& form) {
            return form.matrix.allFinite() ? form.matrix.cwiseAbs().maxCoeff()
                                           : std::numeric_limits<double>::infinity();
        },
        m.form);
}

// `call` on the elements `which` (ascending) of `family`: the largest
// magnitude of each one's matrix (0 for none, infinity where an entry is
// no finite number). An element whose matrix cannot be formed counts 0: it
// is left to the solve that forms it, with its own message.
std::vector<double> largest_entries(const ElementFamily& family, ElementMatrixCall call, const PreparedModel& prepared,
                                    const SolveState& state, std::span<const std::size_t> which) {
    // The preset 0 is what remains for an element with no matrix and for one whose forming fails,
    // so neither can look out of range or near it.
    std::vector<double> out(which.size(), 0.0);
    parallel::for_each_in_order<double>(
        which.size(),
        [&](std::size_t k) -> std::optional<double> {
            try {
                // The empty braces ask for the default matrix options, so the terms scanned are
                // those of the default formulation.
                const std::optional<ElementMatrix> m = (family.*call)(prepared, state, which[k], {});
                if (m) return largest_entry(*m);
            } catch (const Error&) {
            }
            // Reached both after an Error and when the family gives no matrix; the second callable
            // then leaves the preset 0 in place.
            return std::nullopt;
        },
        [&](std::size_t k, std::optional<double>&& largest) {
            if (largest) out[k] = *largest;
        });
    return out;
}

// The first of the elements `which` whose matrix holds an entry that is no
// finite number.
std::optional<std::size_t> first_non_finite(const ElementFamily& family, ElementMatrixCall call,
                                            const PreparedModel& prepared, const SolveState& state,
                                            std::span<const std::size_t> which) {
    // All matrices are formed before the first result is looked at, with no early stop. What is
    // returned is the element's index taken from `which`, not its position k there, and as `which`
    // ascends it is the lowest one.
    const std::vector<double> largest = largest_entries(family, call, prepared, state, which);
    for (std::size_t k = 0; k < which.size(); ++k)
        if (!std::isfinite(largest[k])) return which[k];
    return std::nullopt;
}

std::vector<std::size_t> all_elements(const ElementFamily& family, const PreparedModel& prepared) {
    std::vector<std::size_t> all(family.element_count(prepared));
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

// The elements of one meshed plate surface share everything their
// stiffness reads but their geometry: material, thickness, offset and
// options. Its first element stands for them unless its largest term lies
// within this factor of the range (1.8e308): the shapes and sizes of one
// surface's elements change a term by far less. Every element's stiffness
// formed once more cost 3.5 % of a call on one core (0.17 s of 4.9 s, the
// slab of plate_bench.py, 50,000 elements). Elements the document gives are
// each their own.
constexpr double kSurfaceTermMargin = 1e100;

std::optional<std::size_t> first_non_finite_plate_stiffness(const PreparedModel& prepared, const SolveState& state) {
    const std::vector<plates::PreparedPlate>& plates = prepared.plates();
    // The first element of each surface and every element of none.
    std::unordered_map<std::uint32_t, std::size_t> first_of_surface;
    std::vector<std::size_t> standing;
    for (std::size_t i = 0; i < plates.size(); ++i) {
        // emplace succeeds only for the first element met of a surface, so `standing` gets one
        // index per surface. Elements without a surface are always added, and since i rises the
        // list stays ascending.
        const std::optional<std::uint32_t>& surface = plates[i].element->source_surface_id;
        if (!surface || first_of_surface.emplace(*surface, i).second) standing.push_back(i);
    }
    const ElementMatrixCall call = &ElementFamily::elastic_stiffness;
    const std::vector<double> largest = largest_entries(plate_family(), call, prepared, state, standing);
    std::unordered_set<std::uint32_t> near_the_range;
    std::optional<std::size_t> first;
    for (std::size_t k = 0; k < standing.size(); ++k) {
        if (!std::isfinite(largest[k])) {
            // The surface of such an element needs no second pass: its other elements have higher
            // indices, so none of them could become the first.
            first = std::min(first.value_or(standing[k]), standing[k]);
        } else if (largest[k] > std::numeric_limits<double>::max() / kSurfaceTermMargin) {
            // The limit is about 1.8e308 / 1e100 = 1.8e208. A largest term of 1e210 sends the
            // surface to the second pass, one of 1e150 does not. An element without a surface has
            // already been checked itself, so there is nothing more to form for it.
            if (const std::optional<std::uint32_t>& s = plates[standing[k]].element->source_surface_id)
                near_the_range.insert(*s);
        }
    }
    if (near_the_range.empty()) return first;
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < plates.size(); ++i) {
        const std::optional<std::uint32_t>& surface = plates[i].element->source_surface_id;
        // The element that stood for the surface is left out, as its matrix is known. `at` cannot
        // fail, because the first loop entered every surface id that occurs.
        if (surface && near_the_range.contains(*surface) && first_of_surface.at(*surface) != i) rest.push_back(i);
    }
    // The minimum matters here: with surface elements 0 to 39 near the range and a non-finite
    // element 40 from the first pass, a non-finite element 12 found now must replace 40.
    if (const std::optional<std::size_t> i = first_non_finite(plate_family(), call, prepared, state, rest))
        first = std::min(first.value_or(*i), *i);
    return first;
}

// A value of the element's records, and whether the element's terms are all
// finite with that value 1 instead.
struct Candidate {
    // The value as the record gives it, before the trial changes it to 1.
    RecordValue value;
    // Forms a matrix when called, so it is called only as far as needed. It refers to locals of
    // the function that made it and must run before that function returns, which holds as
    // named_value is called from there.
    std::function<bool()> finite_with_one;
};

// How far a value lies from 1, in decades; a value that is no finite number
// lies farthest, zero nowhere.
double decades_from_one(double v) {
    // Very large and very small values count alike: 1e200 gives 200 and 1e-5 gives 5. Zero needs
    // its own case, since its logarithm is minus infinity and would rank it with the values that
    // are not finite.
    if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
    return v == 0.0 ? 0.0 : std::fabs(std::log10(std::fabs(v)));
}

// Picks the value to blame: the first, from the farthest from 1 to the nearest, whose replacement
// by 1 alone makes the element finite. With an e_mod of 1e300 and an i_y of 1e20, e_mod is tried
// first and i_y only if that does not help.
std::optional<RecordValue> named_value(std::vector<Candidate> candidates) {
    // A stable sort keeps equally distant values in the order they were listed, so the choice does
    // not vary between runs.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return decades_from_one(a.value.value) > decades_from_one(b.value.value);
    });
    for (Candidate& c : candidates)
        if (c.finite_with_one()) return std::move(c.value);
    // No single replacement was enough, for instance when two values each overflow on their own.
    // The farthest value is then named, and nothing only where there was no candidate at all.
    if (candidates.empty()) return std::nullopt;
    return std::move(candidates.front().value);
}

// The context is passed apart from the prepared model so that a trial can swap in a changed
// section or material. An absent matrix counts as finite, having no bad entry.
bool member_finite(const PreparedModel& prepared, const AssemblyContext& context, const Member& member, bool mass) {
    try {
        if (mass) {
            const std::optional<elements::Matrix14> m =
                elements::member_global_mass(member, context, elements::gravity_acceleration(prepared.options()),
                                             ElementMatrixOptions{}.mass_formulation);
            return !m || m->allFinite();
        }
        const std::optional<elements::Matrix14> k = member_elastic_matrix(prepared, context, SolveState{}, member);
        return !k || k->allFinite();
    } catch (const Error&) {
        // A trial value that keeps the matrix from being formed explains nothing, so it counts as
        // not finite and the next candidate gets its turn.
        return false;
    }
}

// Lists the section's values, then the material's, then the member's own weight, which is also the
// order that settles ties in named_value. The result is empty if the member has none of these
// records and no weight of its own.
std::optional<RecordValue> member_value(const PreparedModel& prepared, const Member& member, bool mass) {
    const AssemblyContext& context = prepared.context();
    const elements::SectionAndMaterial found =
        elements::find_section_and_material(member, context.sections, context.materials);
    std::vector<Candidate> candidates;
    if (found.section != nullptr)
        for (const Field<Section>& field : kSectionFields) {
            Section copy = *found.section;
            // Must come before record_value, which dereferences the field. A value the record does
            // not give is no candidate, and setting it to 1 would add a term the element did not
            // have.
            if (field.at(copy) == nullptr) continue;
            candidates.push_back({record_value("section", &Model::sections, copy, field), [&, field, copy]() mutable {
                                      *field.at(copy) = 1.0;
                                      // The context is copied for each trial and only its entry
                                      // for this id is pointed at the changed section, so the
                                      // shared context stays as it is. The entry points into the
                                      // closure's own copy, which lasts through the call.
                                      AssemblyContext changed = context;
                                      changed.sections.insert_or_assign(copy.id, &copy);
                                      return member_finite(prepared, changed, member, mass);
                                  }});
        }
    if (found.material != nullptr)
        for (const Field<Material>& field : kMaterialFields) {
            Material copy = *found.material;
            if (field.at(copy) == nullptr) continue;
            candidates.push_back({record_value("material", &Model::materials, copy, field), [&, field, copy]() mutable {
                                      *field.at(copy) = 1.0;
                                      AssemblyContext changed = context;
                                      changed.materials.insert_or_assign(copy.id, &copy);
                                      return member_finite(prepared, changed, member, mass);
                                  }});
        }
    Member own = member;
    if (kMemberWeight.at(own) != nullptr) {
        // The reported value carries the drawn member's id, the same one that goes into the
        // element's name, so that its reader looks for that member in the document's list.
        own.id = document::drawn_member_id(member);
        candidates.push_back({record_value("member", &Model::members, own, kMemberWeight), [&, own]() mutable {
                                  // The id is put back for the trial, so the matrix is formed for
                                  // the same member that failed, with nothing but its weight
                                  // changed.
                                  own.id = member.id;
                                  *kMemberWeight.at(own) = 1.0;
                                  return member_finite(prepared, context, own, mass);
                              }});
    }
    return named_value(std::move(candidates));
}

// Reads the resolved material and the element through the prepared plate, so a trial has to change
// those and not merely the records behind them. As for members, an absent mass counts as finite.
bool plate_finite(const plates::PreparedPlate& plate, bool mass) {
    try {
        if (mass) {
            const std::optional<double> m =
                plates::plate_node_mass(plate.material.density, plate.element->thickness, plate.corners);
            return !m || std::isfinite(*m);
        }
        return plates::plate_elastic_stiffness(plate).allFinite();
    } catch (const Error&) {
        return false;
    }
}

// Tries the material's values and then the thickness. The thickness is always listed, so unlike
// for a member there is always a value to name.
std::optional<RecordValue> plate_value(const plates::PreparedPlate& plate, const elements::MaterialMap& materials,
                                       bool mass) {
    const document::PlateElement& element = *plate.element;
    std::vector<Candidate> candidates;
    if (const Material* material = elements::find_record(materials, element.material))
        for (const Field<Material>& field : kMaterialFields) {
            Material copy = *material;
            if (field.at(copy) == nullptr) continue;
            candidates.push_back({record_value("material", &Model::materials, copy, field), [&, field, copy]() mutable {
                                      *field.at(copy) = 1.0;
                                      // A map with just the changed material is enough, since
                                      // resolving this element looks up its own material id.
                                      const elements::MaterialMap changed{{copy.id, &copy}};
                                      plates::PreparedPlate p = plate;
                                      try {
                                          // The prepared plate holds a material that is already
                                          // resolved, so changing the record alone would have no
                                          // effect; it is resolved again into a copy of the plate.
                                          p.material = plates::resolve_plate_material(element, changed);
                                      } catch (const Error&) {
                                          return false;
                                      }
                                      return plate_finite(p, mass);
                                  }});
        }
    // A meshed element has the thickness of its surface.
    RecordValue thickness =
        element.source_surface_id
            ? RecordValue{"plate surface", *element.source_surface_id, "thickness", element.thickness,
                          value_in(&Model::plate_surfaces, *element.source_surface_id, kSurfaceThickness.at)}
            : record_value("plate element", &Model::plate_elements, element, kElementThickness);
    // The closure owns a copy of the element, and the plate's pointer is turned to it for the
    // trial. The corners and the resolved material stay those of the failing plate.
    candidates.push_back({std::move(thickness), [&, copy = element]() mutable {
                              copy.thickness = 1.0;
                              plates::PreparedPlate p = plate;
                              p.element = &copy;
                              return plate_finite(p, mass);
                          }});
    return named_value(std::move(candidates));
}

// Elements meshed from a surface are named by that surface, whose id is the one the thickness is
// reported under as well.
std::string plate_name(const document::PlateElement& element) {
    return element.source_surface_id ? "plate surface " + std::to_string(*element.source_surface_id)
                                     : "plate element " + std::to_string(element.id);
}

std::optional<TermBeyondRange> first_element_beyond_range(const PreparedModel& prepared, bool mass) {
    const ElementMatrixCall call = mass ? &ElementFamily::mass : &ElementFamily::elastic_stiffness;
    // A state left at its defaults, the same that member_finite uses, so a trial differs from the
    // scan only by the changed value.
    const SolveState state;
    if (const std::optional<std::size_t> i =
            first_non_finite(member_family(), call, prepared, state, all_elements(member_family(), prepared))) {
        // The index found by the member family is used directly in the model's member list, so the
        // two must keep the same order; the same goes for the prepared plates below.
        const Member& member = prepared.model().members[*i];
        return TermBeyondRange{mass, "member " + std::to_string(document::drawn_member_id(member)),
                               member_value(prepared, member, mass)};
    }
    // Only stiffness takes the shortcut of one element per surface; for masses every plate is
    // formed. Plates are reached only when no member has a bad term.
    if (const std::optional<std::size_t> i =
            mass ? first_non_finite(plate_family(), call, prepared, state, all_elements(plate_family(), prepared))
                 : first_non_finite_plate_stiffness(prepared, state)) {
        const plates::PreparedPlate& plate = prepared.plates()[*i];
        return TermBeyondRange{mass, plate_name(*plate.element),
                               plate_value(plate, prepared.context().materials, mass)};
    }
    return std::nullopt;
}

}  // namespace

// The order sets what is reported when several terms are bad: springs, then stiffness, then
// masses. Springs need no matrix, so a bad one is found before any element is formed. Masses are
// formed only on request, and an empty result means that no such term was found in what was
// checked.
std::optional<TermBeyondRange> first_term_beyond_range(const PreparedModel& prepared, bool masses) {
    if (auto t = first_spring_beyond_range(prepared.model())) return t;
    if (auto t = first_element_beyond_range(prepared, false)) return t;
    if (masses) return first_element_beyond_range(prepared, true);
    return std::nullopt;
}

}  // namespace zelk::assembly
