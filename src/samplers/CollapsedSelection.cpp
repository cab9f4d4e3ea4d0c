#include "samplers/CollapsedSelection.h"

#include "finite/FiniteMethod.h"
#include "finite/FiniteSamplerFactory.h"
#include "numeric/gaussian_slab.h"
#include "numeric/polya_gamma.h"
#include "numeric/selection_linear_algebra.h"
#include "samplers/node_values.h"
#include "samplers/conditional_draws.h"
#include "samplers/jags_random_source.h"
#include "samplers/sampler_assembly.h"
#include "samplers/selection_plan.h"

#include <distribution/Distribution.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>
#include <sampler/MutableSampleMethod.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace jags {
namespace Quenmark {

namespace {

char const factory_name[] = "Quenmark::CollapsedSelection";

struct Member {
    StochasticNode *activity = nullptr;
    StochasticNode *target = nullptr;
    std::unique_ptr<GraphView> activity_view;
    StochasticNode const *witness = nullptr;
    bool tagged = false;
    // A "dqm_moment" slab, drawn as a pair on its own, not integrated out
    // with the normal slabs.
    bool moment = false;
    // Declared last, so destroyed first: it reads its target through
    // activity_view when it leaves the owner map.
    std::unique_ptr<FiniteMethod> readout;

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

// What the chains of one group share.
struct Group {
    GraphView *view = nullptr;  // activities, then targets; owned by the sampler
    std::vector<std::unique_ptr<Member>> members;
    std::vector<StochasticNode const *> children;
    // What each child's mean, or for a logistic child its linear predictor,
    // is read from.
    std::vector<Node const *> predictors;
    bool fixed_design = false;
    bool logistic = false;
};


class SelectionMethod : public MutableSampleMethod {
public:
    SelectionMethod(std::shared_ptr<Group> group, unsigned int chain)
        : group(std::move(group)), chain(chain) {}

    void update(RNG *rng) override;
    bool isAdaptive() const override { return false; }
    void adaptOff() override {}
    bool checkAdaptation() const override { return true; }

private:
    void read_means(std::vector<double> &out) const {
        out.resize(group->predictors.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = group->predictors[i]->value(chain)[0];
    }
    void read_design(std::vector<double> &intercept);
    void normal_statistics(std::vector<double> const &intercept, std::vector<double> &residual);
    void logistic_statistics(std::vector<double> const &intercept, RNG *rng,
                             std::vector<double> &weighted);
    void gram_and_score(std::vector<double> const &residual);
    void draw_moment_pair(unsigned int j, RNG *rng);
    void draw_normal_block(RNG *rng);
    [[noreturn]] void fail(StochasticNode const *node, char const *message) {
        // Leave the graph as it was found.
        group->view->setValue(original, chain);
        throwNodeError(node, message);
        // The host always throws there but does not declare it.
        throw std::logic_error(message);
    }

    std::shared_ptr<Group> group;
    unsigned int chain;
    bool design_read = false;
    std::vector<double> design;  // p columns of n
    std::vector<double> gram_base;
    std::vector<double> precision_base;
    std::vector<double> gram;
    std::vector<double> score;
    std::vector<double> precision;
    std::vector<double> values;
    std::vector<double> original;
    // The normal-slab members' statistics given the moment members.
    std::vector<unsigned int> normal_members;
    std::vector<double> block_gram;
    std::vector<double> block_score;
    quenmark::selection::ActiveSetFactor factor;
};

void SelectionMethod::read_design(std::vector<double> &intercept) {
    std::size_t const p = group->members.size();
    std::size_t const n = group->children.size();
    // Every activity at 1 and every coefficient at 0: the means are the
    // intercept, and a coefficient at 1 adds its column.
    std::vector<double> probe(2 * p, 0.0);
    std::fill(probe.begin(), probe.begin() + p, 1.0);
    group->view->setValue(probe, chain);
    read_means(intercept);
    design.assign(p * n, 0.0);
    std::vector<double> means;
    for (std::size_t j = 0; j < p; ++j) {
        probe[p + j] = 1;
        group->view->setValue(probe, chain);
        read_means(means);
        for (std::size_t i = 0; i < n; ++i) design[j * n + i] = means[i] - intercept[i];
        probe[p + j] = 0;
    }
    design_read = true;
    precision_base.clear();
}

// The children's precisions and the residual r.
void SelectionMethod::normal_statistics(std::vector<double> const &intercept,
                                        std::vector<double> &residual) {
    std::size_t const n = group->children.size();
    precision.resize(n);
    residual.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        StochasticNode const *child = group->children[i];
        residual[i] = child->value(chain)[0] - intercept[i];
        precision[i] = scalar_parameter(child, 1, chain);
        if (!std::isfinite(residual[i]) || !std::isfinite(precision[i]) || !(precision[i] > 0)) {
            fail(child, "Cannot read a normal child of the gated coefficients");
        }
    }
}

// Given omega_i ~ PG(n_i, eta_i) at the current linear predictor, the
// likelihood of eta is proportional to exp(kappa' eta - eta' Omega eta / 2)
// with kappa_i = y_i - n_i / 2: normal pseudo-data kappa_i / omega_i with
// precisions omega_i. The precisions are the omegas and Lambda r is
// kappa - Omega intercept, which needs no division by omega.
void SelectionMethod::logistic_statistics(std::vector<double> const &intercept, RNG *rng,
                                          std::vector<double> &weighted) {
    std::size_t const p = group->members.size();
    std::size_t const n = group->children.size();
    // The predictor the model sees: closed gates add nothing.
    std::vector<double> eta(intercept);
    for (std::size_t j = 0; j < p; ++j) {
        if (values[j] == 0) continue;
        double const b = values[p + j];
        double const *xj = &design[j * n];
        for (std::size_t i = 0; i < n; ++i) eta[i] += b * xj[i];
    }
    JagsRandomSource random(rng);
    precision.resize(n);
    weighted.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        StochasticNode const *child = group->children[i];
        double const size = child->parents().size() > 1 ? scalar_parameter(child, 1, chain) : 1;
        double const y = child->value(chain)[0];
        if (!(size >= 0 && size <= quenmark::polya_gamma::max_draw_shape) || size != std::floor(size) ||
            !(y >= 0 && y <= size) || !std::isfinite(eta[i]) || !std::isfinite(intercept[i])) {
            fail(child, "Cannot read a logistic child of the gated coefficients");
        }
        double const omega = size > 0 ? quenmark::polya_gamma::draw(size, eta[i], random) : 0;
        if (!std::isfinite(omega)) fail(child, "Cannot draw the Polya-Gamma variable of a logistic child");
        precision[i] = omega;
        weighted[i] = (y - size / 2) - omega * intercept[i];
    }
}

// X' Lambda X is kept while the design is fixed and the precisions change
// only by a common factor (a shared noise precision); X' Lambda r is new.
// The Polya-Gamma precisions are new at every update, and a logistic
// group's residual comes weighted by them.
void SelectionMethod::gram_and_score(std::vector<double> const &residual) {
    std::size_t const p = group->members.size();
    std::size_t const n = group->children.size();
    double scale = 1;
    bool const reuse = group->fixed_design && !group->logistic &&
                       quenmark::selection::common_multiple(precision, precision_base, scale);
    if (!reuse) {
        precision_base = precision;
        quenmark::selection::weighted_gram(design.data(), n, p, n, precision.data(), gram_base);
        scale = 1;
    }
    gram.resize(p * p);
    for (std::size_t k = 0; k < p * p; ++k) gram[k] = scale * gram_base[k];
    score.assign(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        double const *xj = &design[j * n];
        double s = 0;
        if (group->logistic) {
            for (std::size_t i = 0; i < n; ++i) s += xj[i] * residual[i];
        } else {
            for (std::size_t i = 0; i < n; ++i) s += xj[i] * precision[i] * residual[i];
        }
        score[j] = s;
    }
}

void SelectionMethod::update(RNG *rng) {
    Group &g = *group;
    unsigned int const p = static_cast<unsigned int>(g.members.size());
    std::size_t const n = g.children.size();
    values.resize(2 * p);
    for (unsigned int j = 0; j < p; ++j) {
        values[j] = g.members[j]->activity->value(chain)[0];
        values[p + j] = g.members[j]->target->value(chain)[0];
        Member const &m = *g.members[j];
        if (m.witness) {
            if (double *record = m.record(chain)) record[6] = m.witness->value(chain)[0];
        }
    }
    original = values;

    std::vector<double> intercept;
    if (!g.fixed_design || !design_read) {
        read_design(intercept);
    } else {
        // The current means less the active terms.
        read_means(intercept);
        for (unsigned int j = 0; j < p; ++j) {
            if (values[j] == 0) continue;
            double const b = values[p + j];
            double const *xj = &design[j * n];
            for (std::size_t i = 0; i < n; ++i) intercept[i] -= b * xj[i];
        }
    }
    for (double x : design) {
        if (!std::isfinite(x)) fail(g.members[0]->target, "The design of the gated coefficients is not finite");
    }
    std::vector<double> residual;
    if (g.logistic) {
        logistic_statistics(intercept, rng, residual);
    } else {
        normal_statistics(intercept, residual);
    }
    gram_and_score(residual);

    for (unsigned int j = 0; j < p; ++j) {
        if (g.members[j]->moment) draw_moment_pair(j, rng);
    }
    draw_normal_block(rng);
    g.view->setValue(values, chain);
}

// The exact pair draw of a moment slab: g_j with beta_j integrated out, then
// beta_j given g_j, everything else at its current value. Given the others,
// the log likelihood in beta_j is linear beta_j - quadratic beta_j^2 / 2
// with linear = x_j' Lambda (r - X_-j beta_-j) = h_j - sum G_jl beta_l over
// the open gates and quadratic = G_jj: O(p) from the statistics.
void SelectionMethod::draw_moment_pair(unsigned int j, RNG *rng) {
    Group &g = *group;
    unsigned int const p = static_cast<unsigned int>(g.members.size());
    Member const &m = *g.members[j];
    double linear = score[j];
    for (unsigned int l = 0; l < p; ++l) {
        if (l != j && values[l] != 0) linear -= gram[j * p + l] * values[p + l];
    }
    double const quadratic = gram[j * p + j];
    double const location = scalar_parameter(m.target, 0, chain);
    double const tau = scalar_parameter(m.target, 1, chain);
    double const order = scalar_parameter(m.target, 2, chain);
    quenmark::gaussian_slab::Conditional const c =
        quenmark::gaussian_slab::moment_slab(location, tau, order, linear, quadratic);
    double const w = scalar_parameter(m.activity, 0, chain);
    if (!(w >= 0 && w <= 1)) fail(m.activity, "The activity's probability is not in [0, 1]");
    double const off = std::log1p(-w);
    double const on = std::log(w) + c.log_marginal;
    double const largest = std::max(off, on);
    double const w_off = std::exp(off - largest);
    double const w_on = std::exp(on - largest);
    double const total = w_off + w_on;
    if (!std::isfinite(total) || !(total > 0)) fail(m.activity, "Cannot normalize density");
    bool const now_on = rng->uniform() * total >= w_off;
    unsigned int const k = static_cast<unsigned int>(order);
    // Off, the coefficient's conditional is its slab: N(location, tau)
    // weighted by (beta - location)^(2 order).
    double const draw = now_on ? draw_moment_weighted_normal(location, c.mean, c.precision, k, rng)
                               : draw_moment_weighted_normal(location, location, 1 / tau, k, rng);
    if (!std::isfinite(draw)) fail(m.target, "Cannot draw the gated node from its conditional");
    values[j] = now_on ? 1 : 0;
    values[p + j] = draw;
    if (double *record = m.record(chain)) {
        double const log_total = std::log(total);
        record[0] = w_off / total;
        record[1] = w_on / total;
        record[2] = off - largest - log_total;
        record[3] = on - largest - log_total;
        record[4] = now_on ? 1 : 0;
        record[5] = 0;
    }
}

// The normal-slab members, all their coefficients integrated out, given the
// moment members' current values, which enter as a fixed part of the mean.
void SelectionMethod::draw_normal_block(RNG *rng) {
    Group &g = *group;
    unsigned int const p = static_cast<unsigned int>(g.members.size());
    normal_members.clear();
    for (unsigned int j = 0; j < p; ++j) {
        if (!g.members[j]->moment) normal_members.push_back(j);
    }
    unsigned int const q = static_cast<unsigned int>(normal_members.size());
    if (q == 0) return;
    double const *block_g = gram.data();
    double const *block_h = score.data();
    if (q < p) {
        block_gram.resize(q * q);
        block_score.resize(q);
        for (unsigned int a = 0; a < q; ++a) {
            unsigned int const j = normal_members[a];
            for (unsigned int b = 0; b < q; ++b) block_gram[a * q + b] = gram[j * p + normal_members[b]];
            double h = score[j];
            for (unsigned int l = 0; l < p; ++l) {
                if (g.members[l]->moment && values[l] != 0) h -= gram[j * p + l] * values[p + l];
            }
            block_score[a] = h;
        }
        block_g = block_gram.data();
        block_h = block_score.data();
    }

    std::vector<double> slab_mean(q), slab_precision(q), log_on(q), log_off(q);
    std::vector<unsigned int> active;
    for (unsigned int a = 0; a < q; ++a) {
        unsigned int const j = normal_members[a];
        Member const &m = *g.members[j];
        slab_mean[a] = scalar_parameter(m.target, 0, chain);
        slab_precision[a] = scalar_parameter(m.target, 1, chain);
        double const w = scalar_parameter(m.activity, 0, chain);
        if (!(w >= 0 && w <= 1)) fail(m.activity, "The activity's probability is not in [0, 1]");
        log_on[a] = std::log(w);
        log_off[a] = std::log1p(-w);
        if (values[j] != 0) active.push_back(a);
    }
    quenmark::selection::Problem const problem{q, block_g, block_h, slab_mean.data(), slab_precision.data()};
    StochasticNode const *first = g.members[normal_members[0]]->target;
    if (!factor.factor(problem, active)) {
        fail(first, "Cannot factor the gated coefficients' posterior precision");
    }

    for (unsigned int a = 0; a < q; ++a) {
        unsigned int const j = normal_members[a];
        Member const &m = *g.members[j];
        bool const was_on = values[j] != 0;
        double const f_on = was_on ? factor.log_marginal() : factor.log_marginal_with(a);
        double const f_off = was_on ? factor.log_marginal_without(a) : factor.log_marginal();
        double const off = log_off[a] + f_off;
        double const on = log_on[a] + f_on;
        double const largest = std::max(off, on);
        double const w_off = std::exp(off - largest);
        double const w_on = std::exp(on - largest);
        double const total = w_off + w_on;
        if (!std::isfinite(total) || !(total > 0)) fail(m.activity, "Cannot normalize density");
        bool const now_on = rng->uniform() * total >= w_off;
        if (double *record = m.record(chain)) {
            double const log_total = std::log(total);
            record[0] = w_off / total;
            record[1] = w_on / total;
            record[2] = off - largest - log_total;
            record[3] = on - largest - log_total;
            record[4] = now_on ? 1 : 0;
            record[5] = 0;
        }
        if (now_on == was_on) continue;
        values[j] = now_on ? 1 : 0;
        if (now_on ? factor.add(a) : factor.remove(a)) continue;
        // Rounding has worn the carried inverse down: start afresh.
        active.clear();
        for (unsigned int b = 0; b < q; ++b) {
            if (values[normal_members[b]] != 0) active.push_back(b);
        }
        if (!factor.factor(problem, active)) {
            fail(m.target, "Cannot factor the gated coefficients' posterior precision");
        }
    }
    active = factor.active();

    std::vector<double> normals(active.size());
    for (double &z : normals) z = rng->normal();
    std::vector<double> drawn;
    if (!factor.draw(normals, drawn)) {
        fail(first, "Cannot draw the gated coefficients from their conditional");
    }
    std::vector<char> is_active(q, 0);
    for (std::size_t k = 0; k < active.size(); ++k) {
        values[p + normal_members[active[k]]] = drawn[k];
        is_active[active[k]] = 1;
    }
    // A closed gate leaves its coefficient with its slab as conditional.
    for (unsigned int a = 0; a < q; ++a) {
        if (is_active[a]) continue;
        values[p + normal_members[a]] = slab_mean[a] + rng->normal() / std::sqrt(slab_precision[a]);
    }
}

std::unique_ptr<Sampler> make_sampler(SelectionGroup const &plan, Graph const &graph,
                                      std::shared_ptr<FiniteOwners> const &owners) {
    std::vector<StochasticNode *> nodes(plan.activities);
    nodes.insert(nodes.end(), plan.targets.begin(), plan.targets.end());
    std::unique_ptr<GraphView> view(new GraphView(nodes, graph, false));
    auto group = std::make_shared<Group>();
    group->view = view.get();
    group->children.assign(plan.children.begin(), plan.children.end());
    group->fixed_design = plan.fixed_design;
    group->logistic = plan.logistic;
    for (StochasticNode const *child : plan.children) {
        Node const *mean = child->parents()[0];
        group->predictors.push_back(plan.logistic ? mean->parents()[0] : mean);
    }
    for (std::size_t j = 0; j < plan.targets.size(); ++j) {
        std::unique_ptr<Member> m(new Member);
        m->activity = plan.activities[j];
        m->target = plan.targets[j];
        m->moment = m->target->distribution()->name() == "dqm_moment";
        m->activity_view.reset(new GraphView(std::vector<StochasticNode *>{m->activity}, graph, false));
        std::vector<Node const *> tags;
        StochasticNode const *witness = nullptr;
        bool const agree = collect_finite_tags(m->activity, graph, tags, witness);
        m->tagged = agree && !tags.empty();
        if (!m->tagged) tags.clear();
        m->witness = m->tagged ? witness : nullptr;
        m->readout.reset(new FiniteMethod(m->activity_view.get(), 0, 2, tags, m->witness, owners));
        if (m->tagged && !m->readout->register_owner()) {
            throw std::logic_error("Two finite samplers own the same Quenmark target");
        }
        group->members.push_back(std::move(m));
    }

    auto make_method = [&group](GraphView *, unsigned int chain) {
        return std::unique_ptr<SelectionMethod>(new SelectionMethod(group, chain));
    };
    return assemble_sampler(std::move(view), factory_name, make_method);
}

}  // namespace

CollapsedSelectionFactory::CollapsedSelectionFactory(std::shared_ptr<FiniteOwners> owners)
    : owners(std::move(owners)) {}

std::vector<Sampler *> CollapsedSelectionFactory::makeSamplers(
    std::list<StochasticNode *> const &nodes, Graph const &graph) const {
    SelectionPlan const plan = plan_selection(nodes, graph);
    // Owned here until every group is built, so that an error on a later one
    // frees the earlier ones.
    std::vector<std::unique_ptr<Sampler>> built;
    for (SelectionGroup const &group : plan.groups) built.push_back(make_sampler(group, graph, owners));
    return hand_over(built);
}

std::string CollapsedSelectionFactory::name() const { return factory_name; }

}  // namespace Quenmark
}  // namespace jags
