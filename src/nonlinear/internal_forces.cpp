/*
 * Turns a global displacement u into the forces with which members, plates and springs resist it,
 * and into the tangent stiffness that goes with those forces. Members with prepared terms
 * (`MemberTerms`) take a short path through packed matrices; the others go through their element
 * call, and the corotational functions are a separate route that evaluates each member at its
 * turned position. Element results are computed in parallel but added in member order.
 * `axial_terms` has to run before `fill_tangent` and `add_axial_coupling`, which both read its
 * result. The last functions read forces at supported nodes and decide whether force-dependent
 * support springs have stopped changing.
 */
#include "nonlinear/internal_forces.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "assembly/element_assembly.hpp"
#include "assembly/element_family.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"
#include "elements/corotational_response.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_stiffness.hpp"
#include "model/set_formulation.hpp"
#include "nonlinear/member_terms.hpp"
#include "nonlinear/messages.hpp"

namespace zelk::nonlinear {

namespace {

// A full member matrix has 14 by 14 = 196 entries; multiplied by the number of members this gives
// the size handed to the assembler. Connector and support springs are not counted in it.
constexpr std::size_t kTripletsPerMember = 196;
// Members per task of the loops that write one slot per member.
constexpr std::size_t kMembersPerTask = 256;

// Null tells the element calls that the trial state holds no hinge end forces. Otherwise the
// pointer leads into `s` itself, so it must not outlive the state or be kept across a change of
// its trial part.
const elements::MemberHingeEndForces* hinge_forces_of(const SolveState& s) {
    return s.trial.hinge_end_forces.empty() ? nullptr : &s.trial.hinge_end_forces;
}

// The member loops index u by global DOF without a bounds check, so a vector of the wrong length
// has to be stopped before they start.
void check_length(std::span<const double> u, std::size_t n) {
    if (u.size() != n) index_out_of_bounds();
}

// The connector springs and the support springs k u, added after the members.
void add_spring_forces(const PreparedModel& prepared, const SolveState& state, std::span<const double> u,
                       std::span<double> f) {
    // Connector springs come from the DOF layout alone, while the support springs below depend on
    // the state. Both are also added to the corotational tangents, so force and stiffness there
    // describe the same springs.
    elements::add_connector_spring_forces(prepared.dof_layout().connector_springs, u, f);
    for (const auto& [dof, k] : assembly::support_springs(prepared, state)) f[dof] += k * u[dof];
}

// Member i's corotational response at u (none where it takes no part),
// with the nodes' turns at u formed once for every member and the members'
// constant terms kept with `terms` (may be null): its end forces alone where
// `Result` is elements::CorotationalMemberForces.
template <class Result>
std::optional<Result> corotational_response(const PreparedModel& prepared, const SolveState& state,
                                            std::span<const double> u, std::size_t i,
                                            elements::CorotationalTangent tangent, const elements::NodeTurns& turns,
                                            const MemberTerms* terms) {
    const document::Member& member = prepared.model().members[i];
    // An empty result makes the ordered loop skip this member, so it adds neither force nor
    // stiffness.
    if (!elements::takes_part_corotationally(prepared.options(), member, state.active_set)) return std::nullopt;
    const double dn = assembly::member_axial_force_change(prepared, state, member);
    // Only borrows the turns and the kept terms; i lets the element call find this member's entry
    // among them.
    const elements::CorotationalKept kept{&turns, terms != nullptr ? terms->corotational() : nullptr, i};
    // Chosen at compile time: a forces-only caller never forms a member tangent, and `tangent` is
    // not read in that branch.
    if constexpr (std::is_same_v<Result, elements::CorotationalMemberForces>)
        return elements::corotational_member_forces(prepared.model(), prepared.options(), prepared.context(), member, u,
                                                    hinge_forces_of(state), &state.trial.hinge_curve_states, dn, kept);
    else
        return elements::corotational_member_response(prepared.model(), prepared.options(), prepared.context(), member,
                                                      u, hinge_forces_of(state), &state.trial.hinge_curve_states,
                                                      tangent, dn, kept);
}

// Members that take part in the corotational form, with their end forces
// and the tangent asked (none for the forces alone), in member order.
template <class Result = elements::CorotationalMemberResponse, class Consume>
void for_each_corotational_response(const PreparedModel& prepared, const SolveState& state, std::span<const double> u,
                                    elements::CorotationalTangent tangent, const MemberTerms* terms,
                                    Consume&& consume) {
    // Each node's turn once, not once per member end.
    const elements::NodeTurns turns(prepared.dof_layout().node_dof_count, u);
    // The first function runs on several threads and must only read shared data; the second runs
    // in member order and may add to shared vectors without locks. The fixed order also keeps the
    // rounding of the sums the same on any thread count.
    parallel::for_each_in_order<Result>(
        prepared.model().members.size(),
        [&](std::size_t i) { return corotational_response<Result>(prepared, state, u, i, tangent, turns, terms); },
        [&](std::size_t i, std::optional<Result>&& r) {
            if (r) consume(i, *r);
        });
}

// Gathers the 14 end displacements through the member's own index list, in the order in which its
// packed matrices and axial row expect them.
elements::Vector14 member_displacement(const LinearMember& m, std::span<const double> u) {
    elements::Vector14 u_e;
    for (int j = 0; j < 14; ++j) u_e(j) = u[m.dofs.indices[static_cast<std::size_t>(j)]];
    return u_e;
}

// What the change of linear member m's axial force along it adds to its
// geometric stiffness at the state whose mean axial force is n: dN times
// that of a unit change; none where it has none, or acts below the threshold
// at both ends.
std::optional<elements::Matrix14> force_change_stiffness(const PreparedModel& prepared, const SolveState& state,
                                                         const LinearMember& m, double n) {
    const document::Member& member = prepared.model().members[m.member];
    // The force runs from n - dN/2 at one end to n + dN/2 at the other, so the larger end has
    // magnitude |n| + |dN|/2. With n = -10 and dN = 6 the ends carry -13 and -7, and 13 is
    // compared with the threshold.
    const double dn = assembly::member_axial_force_change(prepared, state, member);
    if (dn == 0.0 || std::fabs(n) + 0.5 * std::fabs(dn) < elements::geometric_force_threshold(prepared.options()))
        return std::nullopt;
    const std::optional<elements::Matrix14> unit = change_geometric_stiffness(prepared, member);
    if (!unit) return std::nullopt;
    // The term is linear in dN, so one unit matrix scaled here serves every state.
    return elements::Matrix14(dn * *unit);
}

// The resisting force of linear member l of `terms`.
elements::Vector14 linear_member_force(const PreparedModel& prepared, const SolveState& state, const MemberTerms& terms,
                                       std::size_t l, std::span<const double> u, bool with_geometric) {
    const LinearMember& m = terms.linear()[l];
    const MemberTerms::Matrices matrices = terms.matrices(l);
    const elements::Vector14 u_e = member_displacement(m, u);
    // Only a one-way member can be out of action; the flag is tested first so that other members
    // skip the lookup in the active set.
    const bool engaged =
        !m.one_way || elements::member_engaged(state.active_set, prepared.model().members[m.member].id);
    // A disengaged member keeps a scaled elastic stiffness and carries no geometric term, whatever
    // `with_geometric` says. `axial_terms` leaves such members out in the same way, which keeps
    // force and tangent in step.
    if (!engaged)
        return block_times(matrices.block, matrices.k, u_e) *
               elements::disengaged_stiffness_factor(prepared.model().members[m.member]);
    if (!with_geometric) return block_times(matrices.block, matrices.k, u_e);
    // The axial force is a fixed row times the end displacements plus the pretension, so a
    // pretensioned member has a geometric term even at u = 0.
    const double n = terms.axial(l).dot(u_e) + m.pretension;
    elements::Vector14 f;
    // A member with next to no axial force carries no geometric term (NaN passes).
    if (!(std::fabs(n) < elements::geometric_force_threshold(prepared.options()))) {
        // K u_e and G u_e in one pass over the block.
        const auto [ku, gu] = block_times_both(matrices.block, matrices.k, matrices.g, u_e);
        f = ku;
        f += n * gu;
    } else {
        f = block_times(matrices.block, matrices.k, u_e);
    }
    // Tested apart from the branch above because it has its own threshold check: a member with n =
    // 0 but a large enough change along its length still gets this term.
    if (const std::optional<elements::Matrix14> change = force_change_stiffness(prepared, state, m, n))
        f += *change * u_e;
    return f;
}

// f_int(u): the resisting forces of every element family, then the springs.
DofVector resisting_force_vector(const PreparedModel& prepared, const SolveState& state, std::span<const double> u,
                                 model::SetFormulation formulation, const MemberTerms* terms = nullptr) {
    const std::size_t n = prepared.dof_count();
    check_length(u, n);
    DofVector f(n, 0.0);
    assembly::EndForceOptions options;
    options.form = assembly::EndForceForm::Resisting;
    options.displacement = u;
    options.formulation = formulation;
    // The packed matrices hold only the elastic and the unit geometric part, so the corotational
    // form always goes through the families, as does a call without terms.
    if (terms != nullptr && formulation != model::SetFormulation::Corotational) {
        const bool with_geometric = formulation == model::SetFormulation::PDelta;
        const assembly::ElementFamily& members = assembly::member_family();
        parallel::for_each_in_order<assembly::ElementVector>(
            members.element_count(prepared),
            [&](std::size_t i) -> std::optional<assembly::ElementVector> {
                // A member without a linear slot goes through the same element call as in the
                // branch without terms. Mixing both kinds in one loop keeps the additions in
                // member order.
                const std::size_t l = terms->linear_index(i);
                if (l == MemberTerms::kGeneral) return members.end_forces(prepared, state, i, options);
                return assembly::ElementVector{
                    assembly::ElementVector::Member{elements::ElementDofMap{terms->linear()[l].dofs},
                                                    linear_member_force(prepared, state, *terms, l, u, with_geometric)}};
            },
            [&](std::size_t, const std::optional<assembly::ElementVector>& v) {
                if (v) assembly::element_vector_scatter(*v, f);
            });
        // Plates have no prepared terms here. They follow the members, as in the other branch.
        assembly::add_family_end_forces(assembly::plate_family(), prepared, state, options, f);
    } else {
        for (const assembly::ElementFamily* family : {&assembly::member_family(), &assembly::plate_family()})
            assembly::add_family_end_forces(*family, prepared, state, options, f);
    }
    add_spring_forces(prepared, state, u, f);
    return f;
}

}  // namespace

// The flag only picks the formulation: P-Delta adds the axial-force terms of the members, first
// order leaves them out. Support and connector springs are included either way.
DofVector internal_force_vector(const PreparedModel& prepared, const SolveState& state, std::span<const double> u,
                                bool with_geometric, const MemberTerms* terms) {
    return resisting_force_vector(prepared, state, u,
                                  with_geometric ? model::SetFormulation::PDelta : model::SetFormulation::FirstOrder,
                                  terms);
}

// Sums absolute products |K| |u| instead of signed ones, so contributions that cancel in the
// internal force still count. The result shows how large the numbers behind each entry are, which
// is the scale of its rounding error.
DofVector internal_force_magnitudes(const PreparedModel& prepared, const SolveState& state,
                                    std::span<const double> u, const MemberTerms* terms) {
    const std::size_t n = prepared.dof_count();
    check_length(u, n);
    DofVector out(n, 0.0);
    const std::vector<document::Member>& members = prepared.model().members;
    const double threshold = elements::geometric_force_threshold(prepared.options());
    const elements::HingeCurveState* curves = &state.trial.hinge_curve_states;
    parallel::for_each_in_order<assembly::ElementVector>(
        members.size(),
        [&](std::size_t i) -> std::optional<assembly::ElementVector> {
            const std::size_t l = terms != nullptr ? terms->linear_index(i) : MemberTerms::kGeneral;
            if (l == MemberTerms::kGeneral) {
                const elements::MemberInternalForces f = elements::member_internal_forces(
                    prepared.model(), prepared.options(), state.self_weight_factor, prepared.context(), members[i], u,
                    state.active_set, true, hinge_forces_of(state), curves);
                // The element call gives one scale for the whole member, which is shared evenly
                // over the 14 entries: a scale of 28 puts 2 on each. Where the DOF map is not
                // direct the member adds zeros instead.
                elements::Vector14 spread = elements::Vector14::Constant(f.force_scale / 14.0);
                if (!f.element_dofs.is_direct()) spread.setZero();
                return assembly::ElementVector{assembly::ElementVector::Member{f.element_dofs, spread}};
            }
            const LinearMember& m = terms->linear()[l];
            const MemberTerms::Matrices matrices = terms->matrices(l);
            const elements::Vector14 u_e = member_displacement(m, u);
            // The absolute value is taken once here, so the geometric part below can only raise
            // the magnitude.
            const double axial = std::fabs(terms->axial(l).dot(u_e) + m.pretension);
            const bool geometric = !(axial < threshold);
            elements::Vector14 spread = elements::Vector14::Zero();
            for (std::size_t e = 0; e < matrices.block.at.size(); ++e) {
                // `at` numbers the entries of the 14 by 14 matrix column by column. Entry 31, for
                // example, is row 31 % 14 = 3 and column 31 / 14 = 2: it multiplies u_e(2) and
                // adds to spread(3).
                const std::size_t local = matrices.block.at[e];
                double k = std::fabs(matrices.k[e]);
                if (geometric) k += axial * std::fabs(matrices.g[e]);
                spread(static_cast<Eigen::Index>(local % 14)) +=
                    k * std::fabs(u_e(static_cast<Eigen::Index>(local / 14)));
            }
            return assembly::ElementVector{
                assembly::ElementVector::Member{elements::ElementDofMap{m.dofs}, spread}};
        },
        [&](std::size_t, const std::optional<assembly::ElementVector>& v) {
            if (v) assembly::element_vector_scatter(*v, out);
        });
    for (const auto& [dof, k] : assembly::support_springs(prepared, state)) out[dof] += std::fabs(k * u[dof]);
    return out;
}

AxialTerms axial_terms(const PreparedModel& prepared, const SolveState& state, const MemberTerms& terms,
                       std::span<const double> u) {
    check_length(u, prepared.dof_count());
    const std::vector<LinearMember>& linear = terms.linear();
    AxialTerms out;
    // Every slot is sized and zeroed before the parallel loop, so the tasks never resize a vector,
    // and a member that returns early is left with zero force and `acting` 0.
    out.n.assign(linear.size(), 0.0);
    out.g_u.assign(linear.size(), elements::Vector14::Zero());
    out.acting.assign(linear.size(), 0);
    const double threshold = elements::geometric_force_threshold(prepared.options());
    // Each member writes its own slot: the same values on any thread count.
    const auto one = [&](std::size_t l) {
        const LinearMember& m = linear[l];
        if (m.one_way && !elements::member_engaged(state.active_set, prepared.model().members[m.member].id)) return;
        const elements::Vector14 u_e = member_displacement(m, u);
        const double n = terms.axial(l).dot(u_e) + m.pretension;
        // The force is stored before the threshold test because `fill_tangent` also needs it for
        // members that are not acting, to judge the change of force along them.
        out.n[l] = n;
        if (std::fabs(n) < threshold) return;
        out.acting[l] = 1;
        const MemberTerms::Matrices matrices = terms.matrices(l);
        // G u_e without the factor n. `add_axial_coupling` uses it as the direction in which the
        // member's resisting force moves when n changes.
        out.g_u[l] = block_times(matrices.block, matrices.g, u_e);
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, linear.size(), kMembersPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t l = r.begin(); l != r.end(); ++l) one(l);
                      });
    return out;
}

void fill_tangent(const PreparedModel& prepared, const SolveState& state, const MemberTerms& terms,
                  const AxialTerms& axial, std::span<const double> elastic, kernels::CscMatrix& tangent) {
    // `terms`, `axial`, `elastic` and `tangent` must belong together: values are addressed by slot
    // number and `axial` by linear member index. Only the value counts are checked below, so an
    // `axial` built from other terms would not be noticed.
    const TangentPattern& pattern = terms.pattern();
    if (tangent.values.size() != pattern.size() || elastic.size() != tangent.values.size())
        throw InternalError(messages::kTangentOfAnotherPattern, "fill_tangent");
    // Starts from the elastic values and overwrites whatever the last step left, so the same
    // matrix can be refilled in every iteration; everything after this line adds.
    std::copy(elastic.begin(), elastic.end(), tangent.values.begin());
    for (std::size_t l = 0; l < terms.linear().size(); ++l) {
        const LinearMember& m = terms.linear()[l];
        // Its force's change along it, where it carries one (its block holds
        // the entries of that term too).
        if (!state.axial_force_changes.empty() &&
            (!m.one_way || elements::member_engaged(state.active_set, prepared.model().members[m.member].id)))
            if (const std::optional<elements::Matrix14> change = force_change_stiffness(prepared, state, m, axial.n[l]))
                pattern.add_member(m.member, elements::ElementDofMap{m.dofs}, *change, tangent.values);
        // Comes after the force-change term on purpose: that term can act on a member whose mean
        // force lies below the threshold.
        if (!axial.acting[l]) continue;
        const double n = axial.n[l];
        // G1 is whole on the entries of the block.
        const MemberTerms::Matrices matrices = terms.matrices(l);
        const std::span<const TangentPattern::Slot> slots = matrices.block.slots;
        // Slot e is the place of block entry e in the value array, so no row or column search is
        // needed. Members that share a node add to the same slots, which is why this loop runs on
        // one thread.
        for (std::size_t e = 0; e < slots.size(); ++e) tangent.values[slots[e]] += n * matrices.g[e];
    }
    // The other members through their element call, in member order.
    const std::vector<document::Member>& members = prepared.model().members;
    // Collected first so that the parallel loop has one item per general member. Its index g
    // counts within this list, and `general[g]` gives back the model index that the pattern needs.
    std::vector<std::size_t> general;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (terms.linear_index(i) == MemberTerms::kGeneral) general.push_back(i);
    parallel::for_each_in_order<assembly::MemberGeometricStiffness>(
        general.size(),
        [&](std::size_t g) { return assembly::member_geometric_stiffness(prepared, state, members[general[g]], false); },
        [&](std::size_t g, const std::optional<assembly::MemberGeometricStiffness>& k) {
            if (k) pattern.add_member(general[g], k->dofs, k->matrix, tangent.values);
        });
}

// The resisting force n(u) G u changes with u in two ways: n G z, which `fill_tangent` puts in the
// matrix, and G u times the change of n, which is added here. The second part is in general not
// symmetric, so it is applied as a product. With a change of n of 2 and a `g_u` entry of 3, that
// DOF gains 6.
void add_axial_coupling(const MemberTerms& terms, const AxialTerms& axial, std::span<const double> z,
                        std::span<double> out) {
    const std::vector<LinearMember>& linear = terms.linear();
    for (std::size_t l = 0; l < linear.size(); ++l) {
        if (!axial.acting[l]) continue;
        const LinearMember& m = linear[l];
        const elements::Vector14 a = terms.axial(l);
        double dn = 0.0;
        // The sum has to be complete before anything is written. `z` and `out` must also be
        // separate storage, since later members read `z` at DOFs that earlier ones have already
        // added to in `out`.
        for (int j = 0; j < 14; ++j) dn += a(j) * z[m.dofs.indices[static_cast<std::size_t>(j)]];
        for (int j = 0; j < 14; ++j) out[m.dofs.indices[static_cast<std::size_t>(j)]] += axial.g_u[l](j) * dn;
    }
}

std::optional<DofVector> yielding_line_force_vector(const PreparedModel& prepared, const SolveState& state,
                                                    std::span<const double> u) {
    check_length(u, prepared.dof_count());
    // With no connector on its yielding line there is nothing to add, and the caller gets an empty
    // result instead of a zero vector, without a pass over the members.
    if (!state.trial.hinge_curve_states.any_line()) return std::nullopt;
    DofVector f(prepared.dof_count(), 0.0);
    const std::vector<document::Member>& members = prepared.model().members;
    // Each member on the pool, added in member order.
    struct MemberForces {
        elements::ElementDofMap dofs;
        elements::Vector14 values;
    };
    parallel::for_each_in_order<MemberForces>(
        members.size(),
        [&](std::size_t i) -> std::optional<MemberForces> {
            const std::optional<elements::Vector14> v = elements::member_yielding_line_forces(
                prepared.options(), prepared.context(), members[i], u, true, hinge_forces_of(state),
                &state.trial.hinge_curve_states);
            // Members without such a force are skipped, and their DOF map is not built.
            if (!v) return std::nullopt;
            return MemberForces{elements::member_end_dofs(prepared.dof_layout(), members[i]), *v};
        },
        [&](std::size_t, std::optional<MemberForces>&& r) {
            if (r) elements::element_dof_scatter(r->dofs, r->values, f);
        });
    return f;
}

DofVector corotational_internal_force_vector(const PreparedModel& prepared, const SolveState& state,
                                             std::span<const double> u, const MemberTerms* terms) {
    const std::size_t n = prepared.dof_count();
    check_length(u, n);
    DofVector f(n, 0.0);
    // The members as the member family's resisting forces give them, added
    // in member order, then the plates and the springs.
    for_each_corotational_response<elements::CorotationalMemberForces>(
        prepared, state, u, elements::CorotationalTangent::None, terms,
        [&](std::size_t, const elements::CorotationalMemberForces& r) {
            assembly::element_vector_scatter(
                assembly::ElementVector{assembly::ElementVector::Member{r.element_dofs, r.end_forces}}, f);
        });
    assembly::EndForceOptions options;
    options.form = assembly::EndForceForm::Resisting;
    options.displacement = u;
    // The plates are evaluated in the corotational form too, so that their forces match the
    // members' at the same u.
    options.formulation = model::SetFormulation::Corotational;
    assembly::add_family_end_forces(assembly::plate_family(), prepared, state, options, f);
    add_spring_forces(prepared, state, u, f);
    return f;
}

void fill_corotational_tangent(const PreparedModel& prepared, const SolveState& state, const MemberTerms& terms,
                               std::span<const double> u, kernels::CscMatrix& tangent,
                               elements::CorotationalTangent kind) {
    check_length(u, prepared.dof_count());
    const TangentPattern& pattern = terms.pattern();
    if (tangent.values.size() != pattern.size())
        throw InternalError(messages::kTangentOfAnotherPattern, "fill_corotational_tangent");
    // Unlike `fill_tangent` this starts from zero, because the members' stiffness at u replaces
    // their elastic stiffness. The springs therefore have to be added again below.
    std::fill(tangent.values.begin(), tangent.values.end(), 0.0);
    for_each_corotational_response(prepared, state, u, kind, &terms,
                                  [&](std::size_t i, const elements::CorotationalMemberResponse& r) {
                                      pattern.add_member(i, r.element_dofs, r.tangent, tangent.values);
                                  });
    // Springs do not turn with the members, so their constant values go straight to their places
    // in the pattern. Zero values are passed over before a place is looked up.
    for (const kernels::Triplet& t : assembly::connector_spring_triplets(prepared.dof_layout()))
        if (t.value != 0.0) tangent.values[pattern.place(t.row, t.col)] += t.value;
    for (const auto& [dof, k] : assembly::support_springs(prepared, state))
        if (k != 0.0) tangent.values[pattern.diagonal(dof)] += k;
}

// Gives the members and springs of `fill_corotational_tangent` without prepared terms: it collects
// triplets and builds a new sparsity pattern on each call, which costs more but needs no
// `MemberTerms`.
kernels::CscMatrix corotational_tangent_stiffness(const PreparedModel& prepared, const SolveState& state,
                                                  std::span<const double> u, elements::CorotationalTangent kind) {
    const std::size_t n = prepared.dof_count();
    check_length(u, n);
    kernels::SparseAssembler assembler(n, kTripletsPerMember * prepared.model().members.size());
    for_each_corotational_response(prepared, state, u, kind, nullptr,
                                  [&](std::size_t, const elements::CorotationalMemberResponse& r) {
                                      assembly::element_matrix_assemble(r.element_dofs, assembler, r.tangent);
                                  });
    for (const kernels::Triplet& t : assembly::connector_spring_triplets(prepared.dof_layout()))
        if (t.value != 0.0) assembler.push(t.row, t.col, t.value);
    for (const auto& [dof, k] : assembly::support_springs(prepared, state))
        if (k != 0.0) assembler.push(dof, dof, k);
    return kernels::build_csc(assembler);
}

SupportedNodeDisplacements supported_node_values(const PreparedModel& prepared, std::span<const double> vector) {
    const document::Model& model = prepared.model();
    SupportedNodeDisplacements out;
    if (model.nodal_supports.empty()) return out;
    // Holds the ids that exist in the model, so a node that refers to an unknown support is passed
    // over below.
    std::unordered_set<std::uint32_t> supports;
    for (const document::NodalSupport& s : model.nodal_supports) supports.insert(s.id);
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    for (const document::Node& node : model.nodes) nodes[node.id] = &node;

    // Nodes are reached through the member ends, so a supported node gets an entry only if a
    // member ends there. The set makes sure that a node shared by several members is handled once.
    std::unordered_set<std::uint32_t> visited;
    for (const document::Member& m : model.members) {
        for (const std::uint32_t id : {m.start_node_id, m.end_node_id}) {
            if (!visited.insert(id).second) continue;
            const auto it = nodes.find(id);
            if (it == nodes.end() || !it->second->nodal_support || !supports.contains(*it->second->nodal_support))
                continue;
            const std::size_t base = prepared.dof_layout().node_base(id);
            // All six values must fit: with a vector of 12, base 6 is the last that does. A node
            // that does not fit is left out, not filled in part.
            if (base + 6 > vector.size()) continue;
            std::array<double, 6> values{};
            for (std::size_t k = 0; k < 6; ++k) values[k] = vector[base + k];
            out.emplace(id, values);
        }
    }
    return out;
}

SupportedNodeDisplacements support_values(const PreparedModel& prepared, const SolveState& state,
                                          std::span<const double> f_int, std::span<const double> u) {
    // Works on a copy, since the caller still needs f_int with its springs.
    DofVector f(f_int.begin(), f_int.end());
    // Takes back the k u that `add_spring_forces` put into f_int, leaving what the rest of the
    // structure puts on the node. It cancels only if `state` and `u` are those f_int was formed
    // with: for k = 100 and u = 0.02 exactly 2 is removed.
    for (const auto& [dof, k] : assembly::support_springs(prepared, state)) f[dof] -= k * u[dof];
    return supported_node_values(prepared, f);
}

bool support_springs_settled(const PreparedModel& prepared, SolveState& state, std::span<const double> f_int,
                             std::span<const double> u, double tol) {
    // Must be formed while `state` still holds the values behind f_int, because the old springs
    // have to be taken out of it.
    SupportedNodeDisplacements fresh = support_values(prepared, state, f_int, u);
    const auto old_springs = assembly::support_springs(prepared, state);
    // A bare state with just the lifted DOFs and the fresh node values, so the second list differs
    // from the first only by what the fresh values change.
    SolveState at_fresh;
    at_fresh.lifted_support_dofs = state.lifted_support_dofs;
    at_fresh.supported_node_displacements = fresh;
    const auto new_springs = assembly::support_springs(prepared, at_fresh);
    bool settled = old_springs.size() == new_springs.size();
    // Entries are compared pair by pair, so a different DOF at the same position counts as a
    // change, and the loop stops at the first one.
    for (std::size_t i = 0; settled && i < old_springs.size(); ++i) {
        const auto [d0, k0] = old_springs[i];
        const auto [d1, k1] = new_springs[i];
        // Relative to the larger stiffness: with tol = 0.01, 100 against 100.5 passes (0.5 <=
        // 1.005), while 0 against 5 fails (5 > 0.05). Two zeros pass because the test allows
        // equality.
        settled = d0 == d1 && std::fabs(k0 - k1) <= tol * std::max(std::fabs(k0), std::fabs(k1));
    }
    // The state changes only when the springs have not settled, and the next evaluation then uses
    // the fresh values. On true it stays as it was, so f_int still belongs to it.
    if (!settled) state.supported_node_displacements = std::move(fresh);
    return settled;
}

// False for a model without nodal supports. It looks at the supports defined in the model, whether
// or not a node uses them.
bool any_support_stiffness_curve(const document::Model& model) {
    return std::any_of(model.nodal_supports.begin(), model.nodal_supports.end(),
                       [](const document::NodalSupport& s) { return document::has_stiffness_curve(s); });
}

}  // namespace zelk::nonlinear
