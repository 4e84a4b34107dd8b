// The modal response-spectrum method: per direction, each mode's
// participation L = iota^T M psi, its spectral acceleration Sa(T), its peak
// amplitude q = L Sa / omega^2 and its response q psi, combined over the
// modes by CQC or SRSS; then the directions combined.
//
// A mode's response is linear in its amplitude (an increment recovered
// without loads), so each mode is recovered once at unit amplitude and every
// direction weighs that set by its own q: the cost is one recovery per mode,
// whatever the number of directions.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/combination_rules.hpp"
#include "dynamics/design_spectrum.hpp"
#include "dynamics/seismic_analysis.hpp"
#include "dynamics/seismic_combination.hpp"
#include "linear/messages.hpp"

namespace zelk::dynamics {

namespace {

std::string mode_set_name(std::size_t k) { return logging::format("mode {}", k + 1); }

// Mode k's response q psi holds no value that is no finite number (an
// amplitude beyond the range of doubles, or one that carries the mode's
// values past it); else the refusal of the mode's set.
void refuse_non_finite_response(double q, std::span<const double> psi, std::size_t k) {
    const bool finite =
        std::isfinite(q) && std::all_of(psi.begin(), psi.end(), [q](double v) { return std::isfinite(q * v); });
    if (!finite) throw Error(linear::messages::kNonFiniteDisplacement, mode_set_name(k));
}

constexpr MessageFormat kNonFiniteCombination{
    document::codes::non_finite_solution,
    "non_finite_solution: the combined results of '{}' contain NaN/Inf \u2014 their modal responses combine "
    "beyond the range of floating-point numbers (about 1.8e308); check the spectrum ({}) and the masses"};

// A combined set whose values are all finite numbers; else its refusal.
void refuse_non_finite_combination(std::span<const double> values, const std::string& name,
                                   const std::string& spectrum) {
    if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        throw Error(kNonFiniteCombination, name, spectrum);
}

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
        // The effective masses L^2 of all modes add up to at most the
        // seismic mass: the ratios are taken against it, never above 1.
        const double total_mass = run.seismic_mass.of(iota);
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
            // Its response q psi, as the mode's own set would be formed: one
            // that is no finite number is refused as that set would be.
            refuse_non_finite_response(q, mode.mode_shape, k);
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
        if (weighted.empty()) {
            result.combined = combine_seismic_directions({}, false, std::move(name));
        } else {
            const std::vector<double> combined = combine_flat_values(weighted, modal_rule);
            refuse_non_finite_combination(combined, name, spectrum_scale_text(settings, direction));
            result.combined = combined_result_set(*layout, combined, std::move(name));
        }
        direction_sets.push_back(result.combined);
        out.per_direction.push_back(std::move(result));
    }
    out.combined = combine_seismic_directions(
        direction_sets, settings.directional_combination == document::DirectionalCombination::Percent30,
        "Seismic MRSA combined");
    if (!direction_sets.empty())
        refuse_non_finite_combination(flatten_result_set(out.combined, direction_sets.front()), out.combined.name,
                                      spectrum_scale_text(settings, run.directions.front()));
    return out;
}

}  // namespace zelk::dynamics
