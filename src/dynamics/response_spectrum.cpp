// The modal response-spectrum method: per direction, each mode's
// participation L = iota^T M psi, its spectral acceleration Sa(T), its peak
// amplitude q = L Sa / omega^2 and its response q psi, combined over the
// modes by CQC or SRSS; then the directions combined.
//
// A mode's response is linear in its amplitude (an increment recovered
// without loads), so each mode is recovered once at unit amplitude and every
// direction weighs that set by its own q: the cost is one recovery per mode,
// whatever the number of directions.
#include <cmath>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "dynamics/combination_rules.hpp"
#include "dynamics/design_spectrum.hpp"
#include "dynamics/seismic_analysis.hpp"
#include "dynamics/seismic_combination.hpp"

namespace zelk::dynamics {

namespace {

std::string mode_set_name(std::size_t k) { return logging::format("mode {}", k + 1); }

}  // namespace

document::MrsaResults run_response_spectrum_analysis(const SeismicRun& run) {
    const document::SeismicAnalysisSettings& settings = run.settings;
    const std::size_t n = run.modes.size();
    std::vector<double> omegas(n);
    for (std::size_t k = 0; k < n; ++k) omegas[k] = run.modes[k].omega;
    const CorrelationMatrix rho = cqc_correlation_matrix(omegas, settings.damping);
    const CombinationRule modal_rule =
        settings.modal_combination == document::ModalCombination::Cqc ? CombinationRule::cqc(rho)
                                                                       : CombinationRule::srss();

    // Each mode at unit amplitude, recovered once for every direction and
    // kept as flat values in the walk of the first mode's set.
    std::optional<document::Results> layout;
    std::vector<std::vector<double>> unit_values;
    if (!run.directions.empty()) {
        unit_values.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            document::Results set =
                seismic_response_set(run.prepared, run.state, run.modes[k].mode_shape, mode_set_name(k),
                                     seismic_combination_reads(seismic_set_blocks()));
            if (!layout) layout = std::move(set);
            unit_values.push_back(flatten_result_set(k == 0 ? *layout : set, *layout));
        }
    }

    document::MrsaResults out;
    std::vector<document::Results> direction_sets;
    for (const document::SeismicDirection direction : run.directions) {
        const std::vector<double> iota = influence_vector(run.prepared.dof_layout(), direction);
        // The effective masses L^2 of all modes add up to the movable mass:
        // the ratios are taken against it, never above 1.
        const double total_mass = run.movable.of(iota);
        const document::ResponseSpectrum& spectrum = direction_spectrum(settings, direction);

        document::SeismicDirectionResult result;
        result.direction = direction;
        result.total_seismic_mass = total_mass;
        std::vector<double> base_shears;
        std::vector<WeightedValues> weighted;
        double effective_sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const SeismicModeData& mode = run.modes[k];
            const double l = dot(iota, mode.mass_times_mode_shape);
            const double sa = design_spectrum_value(spectrum, mode.period);
            const double q = mode.omega > kSeismicOmegaFloor ? l * sa / (mode.omega * mode.omega) : 0.0;
            // Its response would be no finite number, which the solve of
            // it would call singular.
            if (!std::isfinite(q))
                throw Error(logging::format(
                    "Seismic MRSA {}: the amplitude L Sa / ω² of mode {} is no finite number (Sa {} m/s² at T {} s, "
                    "L {} kg^0.5, ω² {} 1/s²): no response can be formed from it; check the spectrum ({}) and the "
                    "masses.",
                    direction_letter(direction), k + 1, sci_f64_text(sa, 3), sci_f64_text(mode.period, 3),
                    sci_f64_text(l, 3), sci_f64_text(mode.omega * mode.omega, 3),
                    spectrum_scale_text(settings, direction)));
            document::SeismicModeContribution c;
            c.mode = static_cast<std::uint32_t>(k + 1);
            if (std::isfinite(mode.period)) c.period = mode.period;
            c.spectral_acceleration = sa;
            c.participation_factor = l;
            c.effective_mass = l * l;
            c.effective_mass_ratio = total_mass > 0.0 ? l * l / total_mass : 0.0;
            c.base_shear = sa * l * l;
            effective_sum += l * l;
            base_shears.push_back(c.base_shear);
            result.modes.push_back(c);
            weighted.push_back({&unit_values[k], q});
        }
        result.base_shear = modal_rule(std::span<const double>(base_shears));
        result.participating_mass_ratio = total_mass > 0.0 ? effective_sum / total_mass : 0.0;
        std::string name = logging::format("Seismic MRSA {}", direction_letter(direction));
        if (weighted.empty())
            result.combined = combine_seismic_directions({}, false, std::move(name));
        else
            result.combined = combined_result_set(*layout, combine_flat_values(weighted, modal_rule), std::move(name));
        direction_sets.push_back(result.combined);
        out.per_direction.push_back(std::move(result));
    }
    out.combined = combine_seismic_directions(
        direction_sets, settings.directional_combination == document::DirectionalCombination::Percent30,
        "Seismic MRSA combined");
    return out;
}

}  // namespace zelk::dynamics
