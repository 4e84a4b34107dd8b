// Where the load of a second-order solve lies past the structure's limit:
// the search for the largest load the structure carries, in a bounded
// number of Newton passes.
//
// A solve whose answer does not depend on the load path (no member that
// switches, no hinge or support curve) and whose one step of the whole load
// failed, or ended where its tangent was not positive definite, looks for
// its path from rest as load steps of its own choosing, guided by the
// critical load that the tangent of each equilibrium gives. At an
// equilibrium of load factor lambda with the geometric stiffness K_g, the
// lowest positive beta with K_es + beta K_g singular puts the critical load,
// where the axial forces grow on in proportion, at beta lambda: the
// estimate. (At rest the first-order state of the whole load gives it.)
// Each attempt aims halfway from the last equilibrium to the estimate where
// that lies below the lowest failed load, kLimitSteadyShare of the way where
// the last two estimates agree within kLimitSteady, or, once the last
// equilibrium lies within kLimitNear of it, just past it; without such an
// estimate, at the load the one step failed at (from an equilibrium, once),
// then halfway to the lowest failed load. An attempt fails when its Newton
// pass does not converge, when its iterations met a tangent that is not
// positive definite (the step crossed a limit point, or reached a branch
// beyond one), or when the equilibrium it found is not stable itself; a
// failure is evidence of the limit when the tangent said so (a tangent that
// is not positive definite, an unstable equilibrium, a pass stopped above
// the rounding of its forces, a line search without descent, a singular
// tangent). So is a path that has gone soft: the load per unit of
// displacement between the last two equilibria at most kLimitSoftPath of
// what it was on the way from rest (a fold of the P-Delta equations, whose
// Jacobian turns singular while the symmetric tangent the estimate reads is
// still positive definite, shows there). The search ends:
//  - at the whole load, reached by a stable equilibrium: the answer;
//  - with the limit, when the last equilibrium and the lowest failed load
//    lie within kLimitBracket of each other and the failure or the estimate
//    says the structure's limit lies between them, or within kLimitTight
//    whatever failed: no equilibrium under the load, the last one at the
//    lower end. A failed load below the whole load is first tried once more
//    as a solve of that load alone starts, from its first-order state (a
//    step from an equilibrium close below the critical load can fail where
//    the displacement grows many times over, and the load still has an
//    equilibrium): found, it is the last equilibrium and the search goes
//    on, so that no solve of a load above the bracket finds one;
//  - given up, when the attempts run out without evidence: the solve then
//    refines its substeps as before.
// Nothing here computes: the solve measures, this decides.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zelk::nonlinear {

// The last equilibrium within this share of the estimated critical load:
// the next attempt goes just past the estimate, by this share.
inline constexpr double kLimitNear = 0.01;
// Two estimates this close (relative): the next attempt goes
// kLimitSteadyShare of the way to the estimate instead of half.
inline constexpr double kLimitSteady = 0.02;
inline constexpr double kLimitSteadyShare = 0.9;
// A limit located to this share of the lowest failed load factor ends the
// search where the failures or the estimate evidence it; to this share
// whatever failed (a step this short of a smooth path's equilibrium fails
// only at its limit).
inline constexpr double kLimitBracket = 0.02;
inline constexpr double kLimitTight = 0.005;
// The path's stiffness between the last two equilibria, as a share of its
// stiffness from rest to the first, at which the path is taken to reach
// its limit.
inline constexpr double kLimitSoftPath = 0.1;
// Attempts (Newton passes) after which the search ends with what it found,
// and the Newton directions of one: a step of a smooth path from an
// equilibrium close below converges in a handful, or lies past the limit.
inline constexpr std::uint32_t kLimitAttempts = 16;
inline constexpr std::uint64_t kLimitAttemptDirections = 8;

class LimitSearch {
public:
    // Verify: the load `target` failed from an equilibrium and closes the
    // bracket; it is tried from its first-order state (`direct_failed` when
    // that fails too, `equilibrium` when it holds).
    enum class Verdict { Attempt, Verify, Limit, GiveUp };
    struct Next {
        Verdict verdict = Verdict::Attempt;
        double target = 1.0;  // the load factor of the next attempt
    };

    explicit LimitSearch(std::uint32_t attempt_limit = kLimitAttempts) : attempt_limit_(attempt_limit) {}

    // The critical load factor the state at the last equilibrium gives (none:
    // no positive one, or not measured).
    void estimate(std::optional<double> critical) { critical_ = critical; }
    // An attempt at `lambda` found a stable equilibrium there, whose tangent
    // puts the critical load at `critical`, `moved` (a norm of the
    // displacement) away from the last one. Failures at or below it are
    // forgotten: the load has an equilibrium.
    void equilibrium(double lambda, std::optional<double> critical, double moved);
    // An attempt at `lambda` found none; `evidence`: the tangent said why.
    // `from_equilibrium` false: the failure of the one step of the whole
    // load, before the search, which the search tries again from an
    // equilibrium close below before it takes it for the limit.
    void failed(double lambda, bool evidence, bool from_equilibrium = true);
    // The load `lambda` of a Verify verdict found no equilibrium from its
    // first-order state either.
    void direct_failed(double lambda, bool evidence);

    Next next() const;

    double last_equilibrium() const { return lo_; }
    // The lowest load factor at which an attempt failed.
    std::optional<double> lowest_failure() const;
    std::optional<double> critical() const { return critical_; }
    std::uint32_t attempts() const { return attempts_; }

private:
    struct Failure {
        double lambda = 1.0;
        bool evidence = false;
        bool attempted = false;  // an attempt from an equilibrium failed there
        bool direct = false;     // ... and the load from its first-order state
    };

    // The failure at the lowest failed load, none before the first.
    const Failure* lowest() const;
    Failure& at(double lambda);

    // Whether the failure at the lowest failed load, or the estimate, says
    // that the limit lies below it.
    bool limit_evidenced() const;

    std::uint32_t attempt_limit_;
    std::uint32_t attempts_ = 0;
    double lo_ = 0.0;
    std::vector<Failure> failures_;
    std::optional<double> critical_;
    std::optional<double> earlier_critical_;  // the estimate before
    // The load factor per unit of displacement from rest to the first
    // equilibrium, and between the last two.
    std::optional<double> first_stiffness_;
    std::optional<double> last_stiffness_;
};

// Where the load of a solve on the grid of substeps (one whose answer
// depends on the load path: curved hinges, members that switch) lies past
// the structure's limit: the steps from the last equilibrium keep failing
// on tangents that are not positive definite, each refinement of the grid
// failing again short of the load the last one failed at, and finer steps
// find no equilibrium beyond (a connector yielded through, the frame sways
// away). The watch is told of every accepted step and of every failed step,
// with whether the tangent said why (a tangent that is not positive
// definite met on the way, a line search without descent, a singular
// tangent). The failures that no accepted step has passed since stand; a
// step accepted at or past a failed load clears that failure (the load had
// an equilibrium there). The watch locates the limit once kGridLimitLevels
// failures stand, the last equilibrium within kLimitBracket of the lowest
// of their loads, as the search of a path-independent solve does.
//
// A step that goes where a standing failure says the tangent gave out (to
// a load at or past the lowest failed one, or from the equilibrium a
// standing failure started from, a shorter step of the same way) is a
// retry: its pass takes at most kLimitAttemptDirections Newton directions,
// as the attempts of that search do. A short step from an equilibrium
// converges in a handful or lies past the limit, and the retries that
// narrow the bracket need not spend the Newton limit's directions, each on
// an LU-factorised tangent, to fail. A retry that fails without evidence
// says nothing (its directions ran out); any other failure without
// evidence clears the standing ones: the count starts anew. Where a retry
// from an equilibrium failed on the tangent's word, the grid is refined at
// once to steps that would close the bracket, rather than one level a
// retry.
inline constexpr std::uint32_t kGridLimitLevels = 2;

class GridLimitWatch {
public:
    // A step was accepted: the load reached is `lambda`. The failures at
    // loads up to it are cleared.
    void accepted(double lambda);
    // Whether a step from `reached` to `target` is a retry.
    bool retry(double reached, double target) const;
    // Whether a failure that started from `reached` stands.
    bool failed_from(double reached) const;
    // Whether a failure at `target`, from the last equilibrium, would close
    // the bracket: within kLimitBracket of it.
    bool closes_the_bracket(double target) const { return target - reached_ <= kLimitBracket * target; }
    // A step from `reached` to `target` failed; `evidence`: the tangent said
    // why; `retried`: it was a retry.
    void failed(double reached, double target, bool evidence, bool retried);
    // Whether the limit lies between the last equilibrium and the lowest
    // failed load.
    bool located() const;

    double last_equilibrium() const { return reached_; }
    // The lowest load of the failures that stand (past the last equilibrium,
    // where none was found); none without.
    std::optional<double> lowest_failure() const;

private:
    struct Failure {
        double from = 0.0;    // the equilibrium the step started from
        double target = 1.0;  // the load it failed at
    };
    double reached_ = 0.0;
    std::vector<Failure> failures_;  // the evidenced failures that stand, one entry each
};

}  // namespace zelk::nonlinear
