#include "pipeline/results_units.hpp"

#include "pipeline/unit_walk.hpp"
#include "pipeline/units.hpp"

namespace zelk::pipeline {

using namespace zelk::document;

namespace {

// The multipliers back into the document's units, of every quantity that
// results carry. Every one is applied, even when it is exactly 1: the walk
// also empties the extra-DOF snapshot of every result set.
struct Back {
    QuantityScales scales;

    Back(double inv_length, double inv_force, double inv_moment, double inv_bimoment, double length) {
        scales.set(Quantity::Length, inv_length);
        scales.set(Quantity::Force, inv_force);
        scales.set(Quantity::Moment, inv_moment);
        scales.set(Quantity::Bimoment, inv_bimoment);
        scales.set(Quantity::ForcePerLength, length * inv_force);
    }

    // Flat node blocks take the multipliers that the walk applies to their
    // records' fields, applied as they are written.
    void finish(Results& results) const {
        NodeArrays& a = results.node_arrays;
        if (a.held()) {
            scales.apply(Quantity::Length, a.length);
            scales.apply(Quantity::Force, a.force);
            scales.apply(Quantity::Moment, a.moment);
            scales.apply(Quantity::Bimoment, a.bimoment);
        }
        MemberEndForceArrays& m = results.member_end_forces;
        if (m.held()) {
            scales.apply(Quantity::Force, m.force);
            scales.apply(Quantity::Moment, m.moment);
            scales.apply(Quantity::Bimoment, m.bimoment);
        }
    }
};

Back back_from_factors(double length_factor, double force_factor) {
    const double l = length_factor;
    const double f = force_factor;
    return Back(1.0 / l, 1.0 / f, 1.0 / (f * l), 1.0 / (f * (l * l)), l);
}

// A factor that counts as 1 left the working copy unconverted, so it must
// not convert the results either.
double exact_one_if_one(double factor) { return factor_is_one(factor) ? 1.0 : factor; }

}  // namespace

ResultsBundle scale_model_units(ResultsBundle bundle, double length_factor, double force_factor) {
    Back back = back_from_factors(exact_one_if_one(length_factor), exact_one_if_one(force_factor));
    scale_record_quantities(bundle, back);
    return bundle;
}

}  // namespace zelk::pipeline
