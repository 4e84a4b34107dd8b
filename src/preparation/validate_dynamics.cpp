// Validation of the seismic settings: the numbers of a design spectrum and
// the damping ratio in their ranges, a direction named once. Each finding
// names the field by its path in the document. (A num_modes of 0 and a
// tolerance not above 0 in the eigen blocks are read as 1 mode and the
// eigen solver's finest tolerance, with an input warning.)
#include <array>
#include <cmath>
#include <string>
#include <variant>

#include "preparation/validation_detail.hpp"

namespace zelk::preparation::detail {

namespace {

constexpr std::string_view kSeismic = "analysis.seismic";
constexpr double kDampingCeiling = 1.0;  // a damping ratio of 1 is critical damping: no vibration left
constexpr std::array<std::string_view, 3> kDirectionLetters{"X", "Y", "Z"};

void not_negative(Context& ctx, const std::string& field, double value) {
    if (!(value >= 0.0)) ctx.add("{}.{} is {}: it must be a number not below 0", kSeismic, field, Real{value});
}

void check_spectrum(Context& ctx, const document::ResponseSpectrum& spectrum, std::string_view name) {
    const std::string base(name);
    if (const auto* e = std::get_if<document::ResponseSpectrum::EurocodeParametric>(&spectrum.value)) {
        not_negative(ctx, base + ".EurocodeParametric.ag", e->ag);
        not_negative(ctx, base + ".EurocodeParametric.q", e->q);
        not_negative(ctx, base + ".EurocodeParametric.beta", e->beta);
    } else if (const auto* p = std::get_if<document::ResponseSpectrum::DirectParameters>(&spectrum.value)) {
        const std::string direct = base + ".DirectParameters.";
        not_negative(ctx, direct + "ag", p->ag);
        not_negative(ctx, direct + "s", p->s);
        not_negative(ctx, direct + "q", p->q);
        not_negative(ctx, direct + "beta", p->beta);
        not_negative(ctx, direct + "tb", p->tb);
        if (!(p->tb <= p->tc && p->tc <= p->td))
            ctx.add("{}.{} has tb {}, tc {} and td {}: the corner periods must hold tb <= tc <= td", kSeismic,
                    base + ".DirectParameters", Real{p->tb}, Real{p->tc}, Real{p->td});
    } else if (const auto* c = std::get_if<document::ResponseSpectrum::CustomPoints>(&spectrum.value)) {
        for (std::size_t i = 0; i < c->points.size(); ++i)
            if (!(c->points[i][1] >= 0.0))
                ctx.add("{}.{}.CustomPoints.points[{}] has the spectral acceleration {}: it must be a number not "
                        "below 0",
                        kSeismic, base, i, Real{c->points[i][1]});
    }
}

}  // namespace

void check_seismic_settings(Context& ctx) {
    if (!ctx.analysis.seismic) return;
    const document::SeismicAnalysisSettings& s = *ctx.analysis.seismic;
    if (!(s.damping >= 0.0 && s.damping < kDampingCeiling))
        ctx.add("{}.damping is {}: the damping ratio must be at least 0 and below 1 (0.05 for 5 %)", kSeismic,
                Real{s.damping});
    check_spectrum(ctx, s.spectrum_x, "spectrum_x");
    if (s.spectrum_y) check_spectrum(ctx, *s.spectrum_y, "spectrum_y");
    if (s.spectrum_z) check_spectrum(ctx, *s.spectrum_z, "spectrum_z");
    std::array<unsigned, 3> count{};
    if (s.directions)
        for (const document::SeismicDirection d : *s.directions) ++count[static_cast<std::size_t>(d)];
    for (std::size_t k = 0; k < count.size(); ++k)
        if (count[k] > 1)
            ctx.add("{}.directions names {} {} times: each direction is analysed once, and a repeated one "
                    "would enter the directional combination again",
                    kSeismic, kDirectionLetters[k], count[k]);
}

}  // namespace zelk::preparation::detail
