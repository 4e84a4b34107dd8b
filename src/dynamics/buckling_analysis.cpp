#include "dynamics/buckling_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/error.hpp"
#include "core/log.hpp"
#include "dynamics/eigen_solver.hpp"
#include "dynamics/mode_shapes.hpp"
#include "elements/element_dofs.hpp"

namespace zelk::dynamics {

namespace {

constexpr std::size_t kTripletsPerMember = 196;
constexpr std::size_t kWindowFactor = 2;  // the solver is asked for 2p + 4 pairs
constexpr std::size_t kWindowMargin = 4;

constexpr const char* kNoPositiveFactor =
    "Buckling analysis found no positive critical load factor. The reference load may place all members in tension, "
    "or more modes are needed.";

assembly::CscMatrix negated_geometric_stiffness(const assembly::MemberGeometricStiffnessList& contributions,
                                                std::size_t n) {
    assembly::SparseAssembler assembler(n, kTripletsPerMember * contributions.size());
    for (const auto& c : contributions)
        if (c) elements::element_matrix_assemble(c->dofs, assembler, c->matrix);
    assembly::CscMatrix b = assembly::build_csc(assembler);
    for (double& v : b.values) v = -v;
    return b;
}

std::size_t positive_count(const EigenSolution& s) {
    const auto positive = [](const EigenPair& p) { return p.eigenvalue > kPositiveLoadFactor; };
    return static_cast<std::size_t>(std::count_if(s.pairs.begin(), s.pairs.end(), positive));
}

}  // namespace

MemberSetMap first_member_set_of(const document::Model& model) {
    MemberSetMap map;
    for (const document::MemberSet& set : model.member_sets)
        for (const std::uint32_t id : set.member_ids) map.emplace(id, set.id);
    return map;
}

std::vector<std::optional<double>> member_mode_energies(const assembly::MemberGeometricStiffnessList& contributions,
                                                        std::span<const double> phi) {
    std::vector<std::optional<double>> energies;
    energies.reserve(contributions.size());
    for (const auto& c : contributions) {
        if (!c) {
            energies.emplace_back();
            continue;
        }
        const elements::Vector14 u = elements::element_dof_gather(c->dofs, phi);
        energies.emplace_back(u.dot(c->matrix * u));
    }
    return energies;
}

BucklingModes solve_buckling_problem(const BucklingProblem& problem, const EigenSettings& settings,
                                     const document::Model& model, const MemberSetMap& member_sets, const Vec3& up) {
    const std::size_t n = problem.stiffness.nrows;
    const std::size_t p = std::max<std::size_t>(settings.modes, 1);
    const assembly::CscMatrix b = negated_geometric_stiffness(problem.contributions, n);

    // An indefinite K_g (members in tension and in compression) gives
    // eigenvalues of both signs, and the window takes those nearest zero: many
    // small negative ones can fill it. A full window short of positive ones is
    // widened.
    std::size_t window = std::min(n, kWindowFactor * p + kWindowMargin);
    EigenSolution solution = solve_generalized_eigen(problem.stiffness, b, problem.held_dofs, window,
                                                     settings.tolerance, settings.max_iterations);
    for (int doubling = 0; doubling < kBucklingWindowDoublings && positive_count(solution) < p &&
                           solution.pairs.size() == window && window < n;
         ++doubling) {
        window = std::min(n, kWindowFactor * window);
        solution = solve_generalized_eigen(problem.stiffness, b, problem.held_dofs, window, settings.tolerance,
                                           settings.max_iterations);
    }

    BucklingModes result;
    for (const EigenPair& pair : solution.pairs) {
        if (result.kept.size() == p) break;
        if (!(pair.eigenvalue > kPositiveLoadFactor)) continue;
        KeptMode kept{pair.eigenvalue, normalize_mode_by_max_translation(model.nodes, pair.mode_vector)};

        document::BucklingMode mode;
        mode.mode = static_cast<std::uint32_t>(result.kept.size() + 1);
        mode.critical_load_factor = pair.eigenvalue;
        const std::vector<std::optional<double>> energies = member_mode_energies(problem.contributions, kept.vector);
        std::map<std::uint32_t, double> by_set;
        double total = 0.0;
        for (std::size_t i = 0; i < energies.size() && i < model.members.size(); ++i) {
            if (!energies[i]) continue;
            const double e = std::fabs(*energies[i]);
            total += e;
            const auto set = member_sets.find(model.members[i].id);
            if (set != member_sets.end()) by_set[set->second] += e;
        }
        if (total > 0.0)
            for (auto& [set, share] : by_set) share /= total;
        mode.participation_by_member_set = std::move(by_set);
        mode.classification = classify_buckling_mode(model.nodes, kept.vector, up);
        mode.displacements = mode_shape_node_displacements(model.nodes, kept.vector);
        result.modes.push_back(std::move(mode));
        result.kept.push_back(std::move(kept));
    }
    if (result.kept.empty()) throw Error(kNoPositiveFactor);

    // The caller asked for p load factors, not for the window: the shortfall
    // of kept modes is what it is told.
    result.warnings = eigen_solution_warnings(solution, window);
    std::erase_if(result.warnings, [](const document::SolverMessage& m) { return m.code == "eigen_fewer_modes"; });
    if (result.kept.size() < p)
        result.warnings.push_back(
            {"buckling_fewer_modes",
             logging::format("{} critical load factors were asked for and {} positive ones found among the {} "
                             "eigenvalues nearest zero; members in tension give negative eigenvalues that can fill "
                             "the window. The missing factors, if any, lie above the largest one reported.",
                             p, result.kept.size(), solution.pairs.size())});
    return result;
}

}  // namespace zelk::dynamics
