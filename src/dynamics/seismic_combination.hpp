// The combination of whole seismic result sets: the modal responses of one
// direction into that direction's set (CQC or SRSS), and the direction sets
// into the combined set of a method (SRSS or the 100 % + 30 % rule).
//
// Every combined value is one rule applied to one component across the sets,
// so it is a magnitude: the minimum blocks are the negated maximum blocks.
// The first set drives the combination: its node, reaction and member ids,
// its station positions and its reaction descriptions are taken over. The
// envelopes are formed in one set of axes each: `maximums` over the combined
// global end blocks, `local_maximums` over the combined local end blocks and
// every combined section station (stations are in member axes). Plate
// results are not combined.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "document/result_set.hpp"
#include "dynamics/combination_rules.hpp"
#include "model/kept_blocks.hpp"

namespace zelk::dynamics {

// A rule over seven-component records, SRSS, CQC (with its correlation
// matrix, which must outlive the rule) or 100/30.
class CombinationRule {
public:
    static CombinationRule srss() { return CombinationRule(Kind::Srss, nullptr); }
    static CombinationRule cqc(const CorrelationMatrix& rho) { return CombinationRule(Kind::Cqc, &rho); }
    static CombinationRule percent30() { return CombinationRule(Kind::Percent30, nullptr); }

    document::NodeForces operator()(std::span<const document::NodeForces> records) const;
    document::NodeDisplacement operator()(std::span<const document::NodeDisplacement> records) const;
    // One value over a list (the base shears of the modes).
    double operator()(std::span<const double> values) const;

private:
    enum class Kind { Srss, Cqc, Percent30 };
    CombinationRule(Kind kind, const CorrelationMatrix* rho) : kind_(kind), rho_(rho) {}
    Kind kind_;
    const CorrelationMatrix* rho_;
};

// One set with the factor its values enter the rule with: a mode's response
// to a unit amplitude times its modal amplitude, or a direction's set as it
// stands (factor 1).
struct WeightedSet {
    const document::Results* set = nullptr;
    double factor = 1.0;
};

// The member blocks a seismic result set holds: every block, whatever the
// result filter and the result requests (they trim the load-case and
// load-combination sets alone).
inline model::KeptBlocks seismic_set_blocks() { return model::KeptBlocks::all(); }

// The member blocks of a modal response (and of a direction's set) that the
// combinations read to form the blocks `kept` of the combined sets: the
// global end forces for themselves and the global envelope, the member-axes
// end forces and the section stations for themselves, the member-axes
// envelope and the internal force series, the local end displacements for
// themselves (envelopes and series are formed after the combination).
model::KeptBlocks seismic_combination_reads(const model::KeptBlocks& kept);

// The values of a result set that the rules combine, in the walk of
// `layout` (the first set of a combination): node displacements, reaction
// forces, then per member, of the blocks the layout's member holds, its
// global and member-axes end forces, its local end displacements and the
// forces of the layout's stations. A set that lacks an id, a block or a
// station of the layout is an InternalError. A modal response is kept in
// this form, a third of its records' size.
std::vector<double> flatten_result_set(const document::Results& set, const document::Results& layout);

// The flat values of one set with the factor they enter the rule with.
struct WeightedValues {
    const std::vector<double>* values = nullptr;
    double factor = 1.0;
};

// The rule over the sets, value by value (sets of different sizes are an
// InternalError).
std::vector<double> combine_flat_values(std::span<const WeightedValues> sets, const CombinationRule& rule);

// The envelopes of a combined member record, whose blocks are magnitudes:
// the global one where the global end forces are held (the larger magnitude
// of the two ends, and its negation), the member-axes one where the
// member-axes end forces are (over the two ends and the stations). `local`
// is room for the values the second one is taken over.
void combined_envelopes(document::MemberResult& m, std::vector<document::NodeForces>& local);
void combined_envelopes(document::MemberResult& m);

// The combined set of flat combined values in the walk of `layout`: its ids,
// station positions and reaction descriptions, the blocks its members hold,
// with the envelopes and the internal force series derived as above from the
// blocks they are made of (the global envelope where the global end forces
// are held, the member-axes envelope and the series where the member-axes
// end forces are).
document::Results combined_result_set(const document::Results& layout, std::span<const double> values,
                                      std::string name);

// The combination of a non-empty list of alike sets (computed on one model and
// DOF layout, before any result filter): a set that lacks an id or a station
// of the first set, or a member block, is an InternalError.
document::Results combine_result_sets(std::span<const WeightedSet> sets, const CombinationRule& rule,
                                      std::string name);

// The directional combination of a method's direction sets, 100/30 when
// `percent30`, else SRSS; an empty list gives the named set with nothing in
// it.
document::Results combine_seismic_directions(std::span<const document::Results> sets, bool percent30,
                                             std::string name);

}  // namespace zelk::dynamics
