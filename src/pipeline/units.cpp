#include "pipeline/units.hpp"

#include "pipeline/unit_walk.hpp"

namespace zelk::pipeline {

using namespace zelk::document;

namespace {

// The multiplier of every quantity, each product computed once. A quantity
// is left out (its fields are not touched) when every factor it is made of
// counts as 1, so a document already in SI units is not walked value by
// value; leaving out a factor of exactly 1 changes nothing. Angles are
// always turned into radians.
struct ToSi {
    QuantityScales scales;

    explicit ToSi(const UnitFactors& u) {
        const double l = u.length_factor;
        const double f = u.force_factor;
        const double l2 = l * l;
        const double l4 = l2 * l2;
        const bool l_one = factor_is_one(l);
        const bool f_one = factor_is_one(f);
        const auto set_unless = [&](bool one, Quantity q, double value) {
            if (!one) scales.set(q, value);
        };
        set_unless(l_one, Quantity::Length, l);
        set_unless(f_one, Quantity::Force, f);
        set_unless(factor_is_one(u.pressure_factor), Quantity::Pressure, u.pressure_factor);
        set_unless(factor_is_one(u.density_factor), Quantity::Density, u.density_factor);
        set_unless(f_one && l_one, Quantity::ForcePerLength, f / l);
        set_unless(f_one && l_one, Quantity::Moment, f * l);
        set_unless(f_one && l_one, Quantity::Bimoment, f * l2);
        set_unless(f_one && l_one, Quantity::ForcePerArea, f / l2);
        set_unless(l_one, Quantity::Area, l2);
        set_unless(l_one, Quantity::SecondMoment, l4);
        set_unless(l_one, Quantity::WarpingConstant, l4 * l2);
        scales.set(Quantity::Angle, kDegreesToRadians);
    }
};

}  // namespace

// The model and the analysis block; a `results` block of the input is left
// as it is.
void scale_working_copy_to_si(ZELK& w, const UnitFactors& factors) {
    ToSi to_si(factors);
    scale_record_quantities(w.model, to_si);
    scale_record_quantities(w.analysis, to_si);
}

void drop_disabled_section_properties(ZELK& w) {
    const AnalysisOptions& options = w.analysis.options;
    for (Section& section : w.model.sections) {
        if (!options.include_shear_deformation) {
            section.a_sy.reset();
            section.a_sz.reset();
        }
        if (!options.include_warping) section.i_w.reset();
        if (!options.include_shear_center_coupling) {
            section.y_s.reset();
            section.z_s.reset();
        }
    }
}

}  // namespace zelk::pipeline
