#include "samplers/CollapsedBlock.h"

#include "numeric/normal_conditional.h"
#include "numeric/selection_linear_algebra.h"
#include "samplers/FactorSliceFactory.h"
#include "samplers/GaussianBlock.h"
#include "samplers/collapsed_block_plan.h"
#include "samplers/factor_slice_geometry.h"

#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/Model.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>
#include <sampler/MutableSampler.h>
#include <sampler/Slicer.h>

#include <cmath>
#include <limits>
#include <memory>

namespace jags {
namespace Quenmark {

namespace {

char const factory_name[] = "Quenmark::CollapsedBlock";

// The stock real-valued slicer's settings, on the unconstrained scale.
constexpr double initial_width = 1.0;
constexpr unsigned int max_steps_out = 10;
constexpr double log_two_pi = 1.8378770664093454836;
constexpr double minus_inf = -std::numeric_limits<double>::infinity();

using factor_slice::Coordinate;

// What the chains of one block share.
struct Shared {
    GraphView *view = nullptr;  // r, then G; owned by the sampler
    std::unique_ptr<GraphView> rest_view;
    std::unique_ptr<GraphView> part_view;
    StochasticNode *rest = nullptr;
    std::vector<StochasticNode const *> members;
    std::vector<StochasticNode const *> children;
    std::vector<StochasticNode const *> rest_children;
    std::vector<unsigned int> linked;  // members whose prior mean moves with G
    bool graph_during_slice = false;
    Coordinate coordinate{};
};

double parameter(StochasticNode const *node, unsigned int i, unsigned int chain) {
    return node->parents()[i]->value(chain)[0];
}

bool finite(double x) { return std::isfinite(x); }

// One chain: a slice on z, r's unconstrained value, then G's draw. The
// means of G's children (rows 0..n-1) and linked priors (rows n..) are,
// with t = r - a for the value a at which they were read,
//     offset + t e + (C + t D) G,
// the columns of C and D stored one member after another.
class CollapsedBlockMethod : public Slicer {
public:
    CollapsedBlockMethod(std::shared_ptr<Shared> shared, unsigned int chain)
        : Slicer(initial_width, max_steps_out), s(std::move(shared)), chain(chain),
          p(s->members.size()), n(s->children.size()), rows(n + s->linked.size()) {}

    /** Reads the design and checks the collapsed density against JAGS's
     *  own at two values of r; false where they disagree. The graph is left
     *  as it was. */
    bool prepare();
    void update(RNG *rng) override;
    double value() const override { return z; }
    void setValue(double value) override;
    void getLimits(double *lower, double *upper) const override {
        *lower = minus_inf;
        *upper = -minus_inf;
    }
    double logDensity() const override { return density; }

private:
    void read_means(std::vector<double> &out) const {
        out.resize(rows);
        for (std::size_t i = 0; i < n; ++i) out[i] = s->children[i]->parents()[0]->value(chain)[0];
        for (std::size_t l = 0; l < s->linked.size(); ++l) {
            out[n + l] = s->members[s->linked[l]]->parents()[0]->value(chain)[0];
        }
    }
    bool read_design(double r, std::vector<double> &design, std::vector<double> &offset);
    void start_update();
    void read_parameters();
    void set_precisions(std::vector<double> const &lambda);
    void refresh_scores();
    double log_marginal(double r);
    double log_density_long_way();
    void restore_and_fail(char const *message) {
        s->view->setValue(original, chain);
        throwNodeError(s->rest, std::string("Collapsed block sampler: ") + message);
    }

    std::shared_ptr<Shared> s;
    unsigned int chain;
    std::size_t p, n, rows;
    double a = 0;                 // r at the reading
    std::vector<double> C, D, e;  // the design at a, its slope in r, the offset's slope
    std::vector<double> offset;   // at a, for this update
    std::vector<double> y;
    // X' Lambda X = scale (A0 + t A1 + t^2 A2) with the reference precisions,
    // and likewise the score and the residual's square.
    std::vector<double> lambda_ref, lambda;
    double scale = 1;
    double log_det_ref = 0;
    std::vector<double> A0, A1, A2, h0, h1, h2;
    double q0 = 0, q1 = 0, q2 = 0;
    std::vector<double> prior_mean, prior_precision;
    double log_prior_precision = 0;  // sum_j log d_j
    std::vector<double> precision, b;
    quenmark::normal::Conditional conditional;
    double evaluated = std::numeric_limits<double>::quiet_NaN();  // r of conditional
    std::vector<double> original, probe_state, means, normals, drawn;
    double x = 0, z = 0, density = minus_inf;
};

// The means at r with G at 0 (offset), and each member's column.
bool CollapsedBlockMethod::read_design(double r, std::vector<double> &design,
                                       std::vector<double> &out) {
    s->rest_view->setValue(&r, 1, chain);
    std::vector<double> probe(p, 0.0);
    s->part_view->setValue(probe, chain);
    read_means(out);
    design.assign(p * rows, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        probe[j] = 1;
        s->part_view->setValue(probe, chain);
        read_means(means);
        for (std::size_t i = 0; i < rows; ++i) design[j * rows + i] = means[i] - out[i];
        probe[j] = 0;
    }
    for (double v : design) {
        if (!finite(v)) return false;
    }
    for (double v : out) {
        if (!finite(v)) return false;
    }
    return true;
}

bool CollapsedBlockMethod::prepare() {
    std::vector<double> initial(1 + p);
    s->view->getValue(initial, chain);
    a = initial[0];
    // A second value inside the support, for the slope in r.
    Coordinate const &coordinate = s->coordinate;
    double const other = a + 1 < coordinate.upper   ? a + 1
                         : a - 1 > coordinate.lower ? a - 1
                                                    : (a + coordinate.lower) / 2;
    std::vector<double> c_a, c_b, X_b;
    bool ok = other != a && read_design(a, C, c_a) && read_design(other, X_b, c_b);
    if (ok) {
        double const dr = other - a;
        D.resize(p * rows);
        for (std::size_t k = 0; k < D.size(); ++k) D[k] = (X_b[k] - C[k]) / dr;
        e.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) e[i] = (c_b[i] - c_a[i]) / dr;
    }
    // The marginal of G's children is their joint density with G's prior,
    // less G's conditional, at any G: here the current one.
    for (double r : {a, other}) {
        if (!ok) break;
        probe_state = initial;
        probe_state[0] = r;
        s->view->setValue(probe_state, chain);
        start_update();
        double const closed = log_marginal(r);
        double const long_way = log_density_long_way();
        ok = finite(closed) && finite(long_way) &&
             std::fabs(closed - long_way) <= 1e-7 * (1 + std::fabs(long_way));
    }
    s->view->setValue(initial, chain);
    return ok;
}

double CollapsedBlockMethod::log_density_long_way() {
    double sum = 0;
    for (StochasticNode const *child : s->children) sum += child->logDensity(chain, PDF_FULL);
    for (StochasticNode const *member : s->members) sum += member->logDensity(chain, PDF_FULL);
    return sum - conditional.log_density(&original[1]);
}

// The prior of G and the children's precisions as the graph has them now.
void CollapsedBlockMethod::read_parameters() {
    prior_mean.resize(p);
    prior_precision.resize(p);
    log_prior_precision = 0;
    for (std::size_t j = 0; j < p; ++j) {
        prior_mean[j] = parameter(s->members[j], 0, chain);
        prior_precision[j] = parameter(s->members[j], 1, chain);
        log_prior_precision += std::log(prior_precision[j]);
    }
    lambda.resize(n);
    for (std::size_t i = 0; i < n; ++i) lambda[i] = parameter(s->children[i], 1, chain);
    set_precisions(lambda);
}

// The Gram pieces are kept while the precisions change by a common factor.
void CollapsedBlockMethod::set_precisions(std::vector<double> const &now) {
    if (quenmark::selection::common_multiple(now, lambda_ref, scale)) return;
    lambda_ref = now;
    scale = 1;
    log_det_ref = 0;
    for (double l : now) log_det_ref += std::log(l);
    quenmark::selection::weighted_gram(C.data(), rows, p, n, now.data(), A0);
    quenmark::selection::weighted_gram(D.data(), rows, p, n, now.data(), A2);
    A1.assign(p * p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        for (std::size_t k = 0; k < p; ++k) {
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += C[j * rows + i] * now[i] * D[k * rows + i];
            A1[j * p + k] += sum;
            A1[k * p + j] += sum;
        }
    }
    refresh_scores();
}

// X' Lambda (y - offset - t e) and |y - offset - t e|^2_Lambda as
// polynomials in t, with the reference precisions.
void CollapsedBlockMethod::refresh_scores() {
    h0.assign(p, 0.0);
    h1.assign(p, 0.0);
    h2.assign(p, 0.0);
    q0 = q1 = q2 = 0;
    if (lambda_ref.size() != n || offset.size() != rows) return;
    for (std::size_t i = 0; i < n; ++i) {
        double const w = lambda_ref[i];
        double const res = y[i] - offset[i];
        q0 += w * res * res;
        q1 -= 2 * w * e[i] * res;
        q2 += w * e[i] * e[i];
    }
    for (std::size_t j = 0; j < p; ++j) {
        double const *cj = &C[j * rows];
        double const *dj = &D[j * rows];
        double s0 = 0, s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double const w = lambda_ref[i];
            double const res = y[i] - offset[i];
            s0 += cj[i] * w * res;
            s1 += w * (dj[i] * res - cj[i] * e[i]);
            s2 -= dj[i] * w * e[i];
        }
        h0[j] = s0;
        h1[j] = s1;
        h2[j] = s2;
    }
}

// The offset at a from the current means less G's terms at the current r.
void CollapsedBlockMethod::start_update() {
    original.resize(1 + p);
    s->view->getValue(original, chain);
    double const t = original[0] - a;
    read_means(offset);
    for (std::size_t j = 0; j < p; ++j) {
        double const g = original[1 + j];
        double const *cj = &C[j * rows];
        double const *dj = &D[j * rows];
        for (std::size_t i = 0; i < rows; ++i) offset[i] -= g * (cj[i] + t * dj[i]);
    }
    for (std::size_t i = 0; i < rows; ++i) offset[i] -= t * e[i];
    y.resize(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = s->children[i]->value(chain)[0];
    read_parameters();
    refresh_scores();
    evaluated = std::numeric_limits<double>::quiet_NaN();
}

// log p(children of G | r, everything outside the block), G integrated out:
// with P = P0 + X' Lambda X and b = X' Lambda res + P0 m,
//     sum_j (log d_j - d_j m_j^2) / 2 - log|L| + b' P^-1 b / 2
//     + (log|Lambda| - res' Lambda res - n log(2 pi)) / 2,
// where a linked prior's mean is a_k + c_k' G, its a_k standing as m_k and
// the rest entering P and b (the prior's determinant stays prod d_j, a
// unit triangular change of variables). -Inf where it is not defined.
double CollapsedBlockMethod::log_marginal(double r) {
    evaluated = std::numeric_limits<double>::quiet_NaN();
    if (s->graph_during_slice) read_parameters();
    double const t = r - a;
    precision.resize(p * p);
    for (std::size_t k = 0; k < p * p; ++k) precision[k] = scale * (A0[k] + t * (A1[k] + t * A2[k]));
    b.resize(p);
    for (std::size_t j = 0; j < p; ++j) b[j] = scale * (h0[j] + t * (h1[j] + t * h2[j]));
    for (std::size_t l = 0; l < s->linked.size(); ++l) {
        unsigned int const k = s->linked[l];
        std::size_t const row = n + l;
        prior_mean[k] = offset[row] + t * e[row];
        double const d = prior_precision[k];
        double const m = prior_mean[k];
        for (std::size_t j = 0; j < p; ++j) {
            double const cj = C[j * rows + row] + t * D[j * rows + row];
            if (cj == 0) continue;
            for (std::size_t q = 0; q < p; ++q) {
                double const cq = C[q * rows + row] + t * D[q * rows + row];
                precision[j * p + q] += d * cj * cq;
            }
            precision[j * p + k] -= d * cj;
            precision[k * p + j] -= d * cj;
            b[j] -= d * m * cj;
        }
    }
    double sum = 0;
    for (std::size_t j = 0; j < p; ++j) {
        double const d = prior_precision[j];
        double const m = prior_mean[j];
        if (!(d > 0) || !finite(d) || !finite(m)) return minus_inf;
        precision[j * p + j] += d;
        b[j] += d * m;
        sum -= 0.5 * d * m * m;
    }
    sum += 0.5 * log_prior_precision;
    if (!conditional.factor(p, precision.data(), b.data())) return minus_inf;
    evaluated = r;
    double const quad = scale * (q0 + t * (q1 + t * q2));
    sum += 0.5 * conditional.quadratic() - conditional.half_log_det() +
           0.5 * (log_det_ref + static_cast<double>(n) * std::log(scale) - quad -
                  static_cast<double>(n) * log_two_pi);
    return std::isnan(sum) ? minus_inf : sum;
}

// The slice's density at z: r's prior, its other children, the marginal of
// G's children and the Jacobian.
void CollapsedBlockMethod::setValue(double value) {
    z = value;
    density = minus_inf;
    if (!finite(z) || !s->coordinate.to_x(z, &x)) return;
    if (s->graph_during_slice) {
        s->rest_view->setValue(&x, 1, chain);
    } else {
        // Nothing read below depends on r's descendants: they wait for the
        // end of the update.
        s->rest->setValue(&x, 1, chain);
    }
    double sum = s->rest->logDensity(chain, PDF_PRIOR);
    for (StochasticNode const *child : s->rest_children) {
        if (!(sum > minus_inf)) break;
        sum += child->logDensity(chain, PDF_LIKELIHOOD);
    }
    if (!(sum > minus_inf)) return;
    sum += log_marginal(x) + s->coordinate.log_jacobian(z);
    density = std::isnan(sum) ? minus_inf : sum;
}

void CollapsedBlockMethod::update(RNG *rng) {
    start_update();
    if (!(original[0] > s->coordinate.lower && original[0] < s->coordinate.upper)) {
        restore_and_fail("the current value lies on a bound of its support");
    }
    setValue(s->coordinate.to_z(original[0]));
    if (!updateStep(rng)) {
        restore_and_fail(Slicer::state() == SLICER_POSINF ? "stuck at a value with infinite density"
                                                  : "the current value is inconsistent with data");
    }
    double const r = x;
    if (!(evaluated == r) && !finite(log_marginal(r))) {
        restore_and_fail("cannot factor the conditional precision of the block's normal part");
    }
    normals.resize(p);
    for (double &v : normals) v = rng->normal();
    drawn.resize(1 + p);
    drawn[0] = r;
    if (!conditional.draw(normals.data(), &drawn[1])) {
        restore_and_fail("the draw of the block's normal part is not finite");
    }
    s->view->setValue(drawn, chain);
}

// Whether every member of the block is still free: JAGS asks again after
// each round it took nodes in.
bool whole(unsigned int id, std::vector<StochasticNode *> const &members, Graph const &graph) {
    std::size_t in_graph = 0;
    for (Node *node : graph) {
        auto *stochastic = dynamic_cast<StochasticNode *>(node);
        if (stochastic && !isObserved(stochastic) && declared_block(stochastic) == id) ++in_graph;
    }
    return in_graph == members.size();
}

// Null when the readings disagree with JAGS's densities.
std::unique_ptr<Sampler> make_sampler(CollapsedBlockPlan const &plan, Graph const &graph) {
    std::vector<StochasticNode *> nodes{plan.rest};
    nodes.insert(nodes.end(), plan.part.gaussian.begin(), plan.part.gaussian.end());
    std::unique_ptr<GraphView> view(new GraphView(nodes, graph, true));
    auto shared = std::make_shared<Shared>();
    shared->view = view.get();
    shared->rest_view.reset(new GraphView(std::vector<StochasticNode *>{plan.rest}, graph, true));
    shared->part_view.reset(new GraphView(plan.part.gaussian, graph, true));
    shared->rest = plan.rest;
    shared->members.assign(plan.part.gaussian.begin(), plan.part.gaussian.end());
    shared->children.assign(plan.part.children.begin(), plan.part.children.end());
    shared->rest_children.assign(plan.rest_children.begin(), plan.rest_children.end());
    shared->linked = plan.part.linked;
    shared->graph_during_slice = plan.graph_during_slice;
    double lower = 0, upper = 0;
    plan.rest->support(&lower, &upper, 1, 0);
    shared->coordinate = Coordinate::for_support(lower, upper);
    std::vector<std::unique_ptr<CollapsedBlockMethod>> methods;
    for (unsigned int c = 0; c < plan.rest->nchain(); ++c) {
        view->checkFinite(c);
        methods.emplace_back(new CollapsedBlockMethod(shared, c));
        if (!methods.back()->prepare()) return nullptr;
    }
    std::vector<MutableSampleMethod *> chain_methods;
    for (auto const &method : methods) chain_methods.push_back(method.get());
    std::unique_ptr<Sampler> sampler(new MutableSampler(view.get(), chain_methods, factory_name));
    // The sampler now owns the view and the methods.
    view.release();
    for (auto &method : methods) method.release();
    return sampler;
}

// The collapsed move rests on the normal part's exact draw: switching that
// off gives whole blocks to the factor slice.
bool gaussian_block_on() {
    for (auto const &entry : Model::samplerFactories()) {
        if (entry.first == gaussian_block_factory()) return entry.second;
    }
    return false;
}

}  // namespace

std::vector<Sampler *> CollapsedBlockFactory::makeSamplers(std::list<StochasticNode *> const &nodes,
                                                           Graph const &graph) const {
    // Owned here until every block is built, so that an error on a later one
    // frees the earlier ones.
    std::vector<std::unique_ptr<Sampler>> built;
    if (!gaussian_block_on()) return {};
    for (auto const &block : declared_blocks(nodes)) {
        if (!whole(block.first, block.second, graph)) continue;
        CollapsedBlockPlan const plan = plan_collapsed_block(block.second, graph);
        if (!plan.rest) continue;
        std::unique_ptr<Sampler> sampler = make_sampler(plan, graph);
        if (sampler) built.push_back(std::move(sampler));
    }
    std::vector<Sampler *> samplers;
    for (auto &sampler : built) samplers.push_back(sampler.release());
    return samplers;
}

std::string CollapsedBlockFactory::name() const { return factory_name; }

CollapsedBlockFactory *collapsed_block_factory() {
    static CollapsedBlockFactory factory;
    return &factory;
}

}  // namespace Quenmark
}  // namespace jags
