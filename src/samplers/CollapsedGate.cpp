#include "samplers/CollapsedGate.h"

#include "finite/FiniteMethod.h"
#include "finite/FiniteSamplerFactory.h"
#include "numeric/double_classes.h"
#include "numeric/gaussian_slab.h"
#include "numeric/prior_modes.h"
#include "samplers/node_values.h"
#include "samplers/DQMSamplerMarker.h"
#include "samplers/GatedSlice.h"
#include "samplers/gate_proposal.h"
#include "samplers/conditional_draws.h"
#include "samplers/gate_likelihood.h"
#include "samplers/sampler_assembly.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>
#include <sampler/MutableSampleMethod.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <stdexcept>

namespace jags {
namespace Quenmark {

namespace {

using quenmark::is_finite;

char const exact_name[] = "Quenmark::CollapsedGate";
char const joint_name[] = "Quenmark::GateJointMove";

// The log of zero: it marks an impossible state and is the starting value of the mixture sum in
// Proposal::log_density.
constexpr double neg_inf = -std::numeric_limits<double>::infinity();

// What the chains of one pair share.
struct Pair {
    StochasticNode *activity = nullptr;
    StochasticNode *target = nullptr;
    GraphView *joint = nullptr;  // {activity, target}, owned by the sampler
    std::unique_ptr<GraphView> activity_view;
    // Serves the gated slice and lists the deterministic children that target_children_finite
    // checks.
    std::unique_ptr<GraphView> target_view;
    // The target's normal children, and the activity's children that do not
    // see the target; markers aside, as they carry no density.
    std::vector<StochasticNode const *> normal_children;
    std::vector<StochasticNode const *> other_children;
    // Chooses the closed form used by update_exact; false means a normal slab.
    bool moment_slab = false;
    // Null unless the pair is tagged.
    StochasticNode const *witness = nullptr;
    // True only if the activity's tags agree and there is at least one of them.
    bool tagged = false;
    // Declared last, so destroyed first: it reads its target through
    // activity_view when it leaves the owner map.
    std::unique_ptr<FiniteMethod> readout;

    // The values must stand in the order in which make_sampler lists the nodes of the joint view:
    // activity first, then target.
    void set(unsigned int chain, double a, double t) const {
        double const values[2] = {a, t};
        joint->setValue(values, 2, chain);
    }

    // The log full conditional of the pair; a state JAGS cannot evaluate
    // counts as impossible.
    double log_full_conditional(unsigned int chain) const {
        // A trial point that throws is thereby rejected by the mode search or the flip instead of
        // ending the run.
        try {
            double const value = joint->logFullConditional(chain);
            return std::isnan(value) ? neg_inf : value;
        } catch (std::exception const &) {
            return neg_inf;
        }
    }

    // Looks at the values the chain holds now, so the candidate state must be set before the call.
    // A target without deterministic children passes.
    bool target_children_finite(unsigned int chain) const {
        for (DeterministicNode const *child : target_view->deterministicChildren()) {
            double const *values = child->value(chain);
            for (unsigned int i = 0; i < child->length(); ++i) {
                if (!is_finite(values[i])) return false;
            }
        }
        return true;
    }

    // Null means that there is nothing to write to: the pair is untagged, no reader is attached,
    // or this chain has no storage. The caller must test for it.
    double *record(unsigned int chain) const {
        if (!tagged) return nullptr;
        FiniteRecords &records = *readout->records();
        if (records.attached == 0 || chain >= records.per_chain.size() ||
            records.per_chain[chain].empty()) {
            return nullptr;
        }
        return records.per_chain[chain].data();
    }
};


class PairMethod : public MutableSampleMethod {
public:
    // Only the joint move has a slice, so a null slice elsewhere in the class means the exact
    // path, which has nothing to adapt.
    PairMethod(std::shared_ptr<Pair> pair, unsigned int chain, bool exact)
        : pair(std::move(pair)), chain(chain), exact(exact) {
        if (!exact) {
            // The parameter of the same name has been moved from by now, so the member has to be
            // named through this.
            slice = make_gated_slice_method(this->pair->target_view.get(), chain,
                                            this->pair->activity);
        }
    }

    void update(RNG *rng) override {
        if (exact) {
            update_exact(rng);
        } else {
            flip(rng);
            // The activity given the target, for the readout's record; the
            // flip already moves the activity, so untagged pairs skip it.
            if (pair->tagged) pair->readout->update(chain, rng);
            slice->update(rng);
        }
    }

    bool isAdaptive() const override { return slice && slice->isAdaptive(); }
    void adaptOff() override {
        if (slice) slice->adaptOff();
    }
    bool checkAdaptation() const override { return !slice || slice->checkAdaptation(); }

private:
    void update_exact(RNG *rng) {
        Pair const &p = *pair;
        double *record = p.record(chain);
        if (record && p.witness) record[6] = p.witness->value(chain)[0];
        double const current = p.target->value(chain)[0];

        // Switched off, the target is hidden: the likelihood is that of any
        // value of it, its current one included.
        p.set(chain, 0, current);
        double const off = p.activity->logDensity(chain, PDF_PRIOR) +
                           sum_log_likelihood(p.other_children, chain) +
                           sum_log_likelihood(p.normal_children, chain);

        p.set(chain, 1, 0);
        double on = p.activity->logDensity(chain, PDF_PRIOR) +
                    sum_log_likelihood(p.other_children, chain) +
                    sum_log_likelihood(p.normal_children, chain);
        read_child_means(p.normal_children, chain, at_zero);
        p.set(chain, 1, 1);
        read_child_means(p.normal_children, chain, at_one);
        LikelihoodQuadratic const q = likelihood_quadratic(p.normal_children, chain, at_zero, at_one);
        quenmark::gaussian_slab::Conditional const c =
            p.moment_slab ? quenmark::gaussian_slab::moment_slab(
                                scalar_parameter(p.target, 0, chain), scalar_parameter(p.target, 1, chain),
                                scalar_parameter(p.target, 2, chain), q.linear, q.quadratic)
                          : quenmark::gaussian_slab::normal_slab(
                                scalar_parameter(p.target, 0, chain), scalar_parameter(p.target, 1, chain),
                                q.linear, q.quadratic);
        on += c.log_marginal;

        double const largest = std::max(off, on);
        double const w_off = std::exp(off - largest);
        double const w_on = std::exp(on - largest);
        double const total = w_off + w_on;
        if (!is_finite(total) || !(total > 0)) {
            p.set(chain, 0, current);
            throwNodeError(p.activity, "Cannot normalize density");
        }
        bool const active = rng->uniform() * total >= w_off;

        if (active) {
            double const draw =
                p.moment_slab
                    ? draw_moment_weighted_normal(scalar_parameter(p.target, 0, chain), c.mean, c.precision,
                                                  static_cast<unsigned int>(scalar_parameter(p.target, 2, chain)),
                                                  rng)
                    : c.mean + rng->normal() / std::sqrt(c.precision);
            if (!is_finite(draw)) {
                p.set(chain, 0, current);
                throwNodeError(p.target, "Cannot draw the gated node from its conditional");
            }
            p.set(chain, 1, draw);
        } else {
            redraw_from_prior(rng, current);
        }

        if (record) {
            double const log_total = std::log(total);
            record[0] = w_off / total;
            record[1] = w_on / total;
            record[2] = off - largest - log_total;
            record[3] = on - largest - log_total;
            record[4] = active ? 1 : 0;
            record[5] = 0;
        }
    }

    // With the gate closed the target's conditional is its prior. A draw the
    // rest of the model cannot represent is not kept.
    void redraw_from_prior(RNG *rng, double keep) {
        Pair const &p = *pair;
        p.set(chain, 0, keep);
        // This writes the draw into the target node alone. Setting the pair afterwards goes
        // through the joint view, which also brings the deterministic descendants up to date.
        p.target->randomSample(rng, chain);
        double const draw = p.target->value(chain)[0];
        p.set(chain, 0, is_finite(draw) ? draw : keep);
        // A finite draw can still overflow in a descendant, for example through an exponential, so
        // the children are checked after the update and the old value is restored if one fails.
        if (!p.target_children_finite(chain)) p.set(chain, 0, keep);
    }

    // Both limits count as inside, and an infinite value is refused even where the support is
    // unbounded.
    bool in_support(double x) const {
        double lower, upper;
        pair->target->support(&lower, &upper, 1, chain);
        return is_finite(x) && x >= lower && x <= upper;
    }

    // The log full conditional with the gate open and the target at x, up
    // to a constant, for locating the conditional's modes.
    double log_on(double x) const {
        if (!in_support(x)) return neg_inf;
        pair->set(chain, 1, x);
        return pair->log_full_conditional(chain);
    }

    // The slab's log density at the target's current value: PDF_FULL, with
    // its normalising constant and the mass within any bounds, since the
    // joint move weighs states with and without the target against each
    // other and against the proposal's normalised density. JAGS's PDF_PRIOR
    // leaves out whatever does not depend on the value.
    double log_slab() const {
        try {
            double const value = pair->target->logDensity(chain, PDF_FULL);
            return std::isnan(value) ? neg_inf : value;
        } catch (std::exception const &) {
            return neg_inf;
        }
    }

    // The slab's term in the full conditional, PDF_PRIOR as the graph sums it.
    double log_slab_prior() const {
        try {
            double const value = pair->target->logDensity(chain, PDF_PRIOR);
            return std::isnan(value) ? neg_inf : value;
        } catch (std::exception const &) {
            return neg_inf;
        }
    }

    // The full conditional at the current state with the slab's term
    // normalised (see log_slab); slab receives that term.
    double log_normalised(double &slab) const {
        slab = log_slab();
        double const full = pair->log_full_conditional(chain);
        double const prior = log_slab_prior();
        if (!is_finite(full) || !is_finite(prior) || !is_finite(slab)) return neg_inf;
        return full - prior + slab;
    }

    // The same with the slab's term left out: the activity's prior and the
    // likelihood, which with the gate closed does not see the target.
    double log_without_slab() const {
        double const full = pair->log_full_conditional(chain);
        double const prior = log_slab_prior();
        if (!is_finite(full) || !is_finite(prior)) return neg_inf;
        return full - prior;
    }

    // Starting points of the mode search, from the slab's parameters alone.
    std::vector<double> starting_points() const {
        StochasticNode const *t = pair->target;
        std::string const &slab = t->distribution()->name();
        if (slab == "dqm_moment" || slab == "dqm_invmoment") {
            double const location = scalar_parameter(t, 0, chain);
            double const d = slab == "dqm_moment"
                                 ? quenmark::prior_modes::moment_mode_distance(
                                       scalar_parameter(t, 1, chain), scalar_parameter(t, 2, chain))
                                 : quenmark::prior_modes::invmoment_mode_distance(
                                       scalar_parameter(t, 1, chain), scalar_parameter(t, 2, chain),
                                       scalar_parameter(t, 3, chain));
            return {location - d, location + d};
        }
        double lower, upper;
        t->support(&lower, &upper, 1, chain);
        if (is_finite(lower) && is_finite(upper)) return {0.5 * (lower + upper)};
        if (is_finite(lower)) return {lower + 1};
        if (is_finite(upper)) return {upper - 1};
        // Location-family slabs put their location first.
        double const location = scalar_parameter(t, 0, chain);
        return {is_finite(location) ? location : 0.0};
    }

    // Newton steps from each starting point towards a mode of the open-gate
    // conditional. A mode joins the proposal only when the steps converge on
    // a curvature that stands clear of rounding and that the conditional
    // bears out over the component's width. A slab whose log density is
    // nearly linear (dexp, ddexp, dchisqr(2)) under data that say little
    // shows no such curvature, a start at an inflection point or at a kink
    // (ddexp at its location) a misleading one; the spread then comes from
    // the slab alone. A scale from a second difference of rounding errors or
    // of an inflection is arbitrary, often in the thousands, and the move
    // would all but stop.
    GateProposal build_proposal() {
        GateProposal proposal;
        for (double x : starting_points()) {
            double scale = std::max(1.0, std::fabs(x));
            bool converged = false;
            double g = log_on(x);
            for (int step = 0; step < 8 && is_finite(g); ++step) {
                double const h = 1e-3 * scale;
                double const up = log_on(x + h);
                double const down = log_on(x - h);
                double const slope = (up - down) / (2 * h);
                if (!is_finite(slope) || !clearly_concave(up, g, down)) break;
                double const curvature = (up - 2 * g + down) / (h * h);
                scale = 1 / std::sqrt(-curvature);
                double move = -slope / curvature;
                // The proposal needs the mode only to a fraction of its
                // width. Decided before the step: so close to the mode the
                // gain of a step can be below the rounding of the log
                // density, and a step that seems to lose is no failure.
                if (std::fabs(move) < 0.05 * scale) {
                    converged = true;
                    break;
                }
                double next = x + move;
                double g_next = log_on(next);
                for (int halve = 0; halve < 6 && !(g_next >= g); ++halve) {
                    move /= 2;
                    next = x + move;
                    g_next = log_on(next);
                }
                if (!(g_next >= g)) break;
                x = next;
                g = g_next;
            }
            double const width = 1.5 * scale;
            if (converged && is_finite(x) && is_finite(width) && width > 0 &&
                falls_over(x, g, width)) {
                proposal.add_mode(x, width);
            }
        }
        return proposal;
    }

    // Whether the open-gate conditional, log_mode at x, falls by a visible
    // amount within width on each side that lies in the support (a normal
    // law falls by 1.125 at 1.5 standard deviations); at a kink the second
    // difference gives a width far narrower than the fall.
    bool falls_over(double x, double log_mode, double width) const {
        bool seen = false;
        for (double side : {x - width, x + width}) {
            if (!in_support(side)) continue;
            seen = true;
            if (!(log_mode - log_on(side) > 0.05)) return false;
        }
        return seen;
    }

    // A draw of the target from its slab, honouring any bounds; the caller
    // sets the state afterwards.
    double draw_from_slab(RNG *rng) const {
        pair->target->randomSample(rng, chain);
        return pair->target->value(chain)[0];
    }

    // Metropolis-Hastings between (0, t) and (1, x): switching on draws x
    // from the proposal, switching off draws the target from its slab, the
    // law it has with the gate closed, so that the slab's density cancels
    // on the closed side.
    void flip(RNG *rng) {
        Pair const &p = *pair;
        double const a = p.activity->value(chain)[0];
        double const t = p.target->value(chain)[0];
        GateProposal const proposal = build_proposal();

        double log_ratio;
        double next;
        bool const switching_on = a == 0;
        if (switching_on) {
            next = proposal.choose_slab(rng) ? draw_from_slab(rng) : proposal.draw_near_mode(rng);
            if (!in_support(next)) {
                p.set(chain, a, t);
                return;
            }
            p.set(chain, 0, t);
            double const closed = log_without_slab();
            p.set(chain, 1, next);
            double slab;
            double const open = log_normalised(slab);
            log_ratio = open - closed - proposal.log_density(next, slab);
        } else {
            p.set(chain, a, t);
            double slab;
            double const open = log_normalised(slab);
            next = draw_from_slab(rng);
            if (!in_support(next)) {
                p.set(chain, a, t);
                return;
            }
            p.set(chain, 0, next);
            double const closed = log_without_slab();
            log_ratio = closed - open + proposal.log_density(t, slab);
        }
        if (std::isnan(log_ratio) || !(std::log(rng->uniform()) < log_ratio) ||
            !p.target_children_finite(chain)) {
            p.set(chain, a, t);
            return;
        }
        p.set(chain, switching_on ? 1 : 0, next);
    }

    // Declared before the slice and so destroyed after it, because the slice was given a raw
    // pointer to a view that the pair owns.
    std::shared_ptr<Pair> pair;
    unsigned int chain;
    bool exact;
    std::unique_ptr<MutableSampleMethod> slice;
    // Kept between updates so that read_means can reuse their storage.
    std::vector<double> at_zero;
    std::vector<double> at_one;
};

}  // namespace

std::unique_ptr<Sampler> make_collapsed_gate_sampler(StochasticNode *target, StochasticNode *activity,
                                                     bool exact, Graph const &graph,
                                                     std::shared_ptr<FiniteOwners> const &owners) {
    std::unique_ptr<GraphView> joint(
        new GraphView(std::vector<StochasticNode *>{activity, target}, graph, false));
    auto pair = std::make_shared<Pair>();
    pair->activity = activity;
    pair->target = target;
    pair->joint = joint.get();
    pair->activity_view.reset(new GraphView(std::vector<StochasticNode *>{activity}, graph, false));
    pair->target_view.reset(new GraphView(std::vector<StochasticNode *>{target}, graph, false));
    std::set<StochasticNode const *> seen_by_target;
    for (StochasticNode const *child : pair->target_view->stochasticChildren()) {
        if (is_sampler_marker(child)) continue;
        seen_by_target.insert(child);
        pair->normal_children.push_back(child);
    }
    for (StochasticNode const *child : pair->activity_view->stochasticChildren()) {
        if (!is_sampler_marker(child) && !seen_by_target.count(child)) pair->other_children.push_back(child);
    }
    pair->moment_slab = target->distribution()->name() == "dqm_moment";

    std::vector<Node const *> tags;
    StochasticNode const *witness = nullptr;
    bool const agree = collect_finite_tags(activity, graph, tags, witness);
    pair->tagged = agree && !tags.empty();
    if (!pair->tagged) tags.clear();
    pair->witness = pair->tagged ? witness : nullptr;
    pair->readout.reset(new FiniteMethod(pair->activity_view.get(), 0, 2, tags, pair->witness, owners));
    if (pair->tagged && !pair->readout->register_owner()) {
        throw std::logic_error("Two finite samplers own the same Quenmark target");
    }

    auto make_method = [&pair, exact](GraphView *, unsigned int chain) {
        return std::unique_ptr<PairMethod>(new PairMethod(pair, chain, exact));
    };
    return assemble_sampler(std::move(joint), exact ? exact_name : joint_name, make_method);
}

}  // namespace Quenmark
}  // namespace jags
