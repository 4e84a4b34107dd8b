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
        const QuantityFactors q = quantity_factors(u);
        const bool l_one = factor_is_one(u.length_factor);
        const bool f_one = factor_is_one(u.force_factor);
        const auto set_unless = [&](bool one, Quantity quantity, double value) {
            if (!one) scales.set(quantity, value);
        };
        set_unless(l_one, Quantity::Length, q.length);
        set_unless(f_one, Quantity::Force, q.force);
        set_unless(factor_is_one(u.pressure_factor), Quantity::Pressure, u.pressure_factor);
        set_unless(factor_is_one(u.density_factor), Quantity::Density, u.density_factor);
        set_unless(f_one && l_one, Quantity::ForcePerLength, q.force_per_length);
        set_unless(f_one && l_one, Quantity::Moment, q.moment);
        set_unless(f_one && l_one, Quantity::Bimoment, q.bimoment);
        set_unless(f_one && l_one, Quantity::ForcePerArea, q.force_per_area);
        set_unless(l_one, Quantity::Area, q.area);
        set_unless(l_one, Quantity::SecondMoment, q.second_moment);
        set_unless(l_one, Quantity::WarpingConstant, q.warping_constant);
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
