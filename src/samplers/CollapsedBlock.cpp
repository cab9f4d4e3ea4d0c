#include "samplers/CollapsedBlock.h"

#include "numeric/normal_conditional.h"
#include "numeric/selection_linear_algebra.h"
#include "samplers/node_values.h"
#include "samplers/FactorSliceFactory.h"
#include "samplers/GaussianBlock.h"
#include "samplers/collapsed_block_plan.h"
#include "samplers/sampler_assembly.h"
#include "samplers/factor_slice_geometry.h"

#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/Model.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>
#include <sampler/MutableSampleMethod.h>
#include <sampler/Slicer.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <memory>
#include <utility>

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
    GraphView *view = nullptr;  // R, then G; owned by the sampler
    std::unique_ptr<GraphView> rests_view;
    std::vector<std::unique_ptr<GraphView>> rest_views;  // each r_k alone
    std::unique_ptr<GraphView> part_view;
    std::vector<StochasticNode *> rests;
    std::vector<StochasticNode const *> members;
    std::vector<StochasticNode const *> children;
    std::vector<std::vector<StochasticNode const *>> rest_children;
    std::vector<unsigned int> linked;  // members whose prior mean moves with G
    std::vector<bool> graph_during_slice;
    std::vector<Coordinate> coordinates;
};


bool finite(double x) { return std::isfinite(x); }

// M = X' diag(w) Y over the first n rows of p columns each (stride apart);
// with symmetric, M + M' instead.
void weighted_cross(double const *X, double const *Y, std::size_t stride, std::size_t p,
                    std::size_t n, double const *w, bool symmetric, std::vector<double> &out) {
    out.assign(p * p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        for (std::size_t l = 0; l < p; ++l) {
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += X[j * stride + i] * w[i] * Y[l * stride + i];
            out[j * p + l] += sum;
            if (symmetric) out[l * p + j] += sum;
        }
    }
}

class CollapsedBlockMethod;

// The slice on one r_k's unconstrained value z, on its density with G
// integrated out, the other members left where they are.
class RestSlice : public Slicer {
public:
    RestSlice(CollapsedBlockMethod *owner, std::size_t k)
        : Slicer(initial_width, max_steps_out), owner(owner), k(k) {}
    void update(RNG *rng) override { updateStep(rng); }
    double value() const override { return z; }
    void setValue(double value) override;
    void getLimits(double *lower, double *upper) const override {
        *lower = minus_inf;
        *upper = -minus_inf;
    }
    double logDensity() const override { return density; }

    double z = 0;
    double density = minus_inf;

private:
    CollapsedBlockMethod *owner;
    std::size_t k;
};

// One chain: a slice on each r_k in turn, then G's draw. With t = R - a for
// the values a at which they were read, the means of G's children (rows
// 0..n-1) and linked priors (rows n..) are
//     offset + sum_k t_k e_k + (C + sum_k t_k D_k) G,
// the columns of C and of each D_k stored one member after another.
class CollapsedBlockMethod : public MutableSampleMethod {
public:
    CollapsedBlockMethod(std::shared_ptr<Shared> shared, unsigned int chain)
        : s(std::move(shared)), chain(chain), K(s->rests.size()), p(s->members.size()),
          n(s->children.size()), rows(n + s->linked.size()) {
        for (std::size_t k = 0; k < K; ++k) slices.emplace_back(new RestSlice(this, k));
        for (std::size_t k = 0; k < K; ++k) {
            for (std::size_t l = k; l < K; ++l) pairs.emplace_back(k, l);
        }
    }

    /** Reads the design and checks the collapsed density against JAGS's
     *  own at K + 1 values of R (K + 2 for two or more); false where they
     *  disagree. The graph is left as it was. */
    bool prepare();
    void update(RNG *rng) override;
    bool isAdaptive() const override { return true; }
    void adaptOff() override {
        for (auto &slice : slices) slice->adaptOff();
    }
    bool checkAdaptation() const override {
        for (auto const &slice : slices) {
            if (!slice->checkAdaptation()) return false;
        }
        return true;
    }
    /** The slice's log density with r_k at the unconstrained value z. */
    double evaluate(std::size_t k, double z);

private:
    void read_means(std::vector<double> &out) const {
        out.resize(rows);
        for (std::size_t i = 0; i < n; ++i) out[i] = s->children[i]->parents()[0]->value(chain)[0];
        for (std::size_t l = 0; l < s->linked.size(); ++l) {
            out[n + l] = s->members[s->linked[l]]->parents()[0]->value(chain)[0];
        }
    }
    bool read_design(std::vector<double> const &r, std::vector<double> &design,
                     std::vector<double> &offset);
    void start_update();
    void read_parameters();
    void set_precisions(std::vector<double> const &lambda);
    void refresh_scores();
    double log_marginal(bool reread);
    double log_density_long_way(double const *part);
    // Column j of the design at t, element i.
    double design_at(std::size_t j, std::size_t i) const {
        double x = C[j * rows + i];
        for (std::size_t k = 0; k < K; ++k) x += t[k] * D[(k * p + j) * rows + i];
        return x;
    }
    void restore_and_fail(char const *message) {
        s->view->setValue(original, chain);
        throwNodeError(s->rests[0], std::string("Collapsed block sampler: ") + message);
    }

    std::shared_ptr<Shared> s;
    unsigned int chain;
    std::size_t K, p, n, rows;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // k <= l
    std::vector<double> a;        // R at the reading
    std::vector<double> t;        // R - a now
    std::vector<double> C, D, e;  // the design at a, its slopes in R, the offset's slopes
    std::vector<double> offset;   // at a, for this update
    std::vector<double> y;
    // X' Lambda X = scale (G0 + sum_k t_k G_k + sum_{k <= l} t_k t_l G_kl)
    // with the reference precisions, and likewise the score and the
    // residual's square.
    std::vector<double> lambda_ref, lambda;
    double scale = 1;
    double log_det_ref = 0;
    // The pieces one after another: the constant, each t_k, each t_k t_l.
    std::vector<double> gram_terms, score_terms, square_terms, coefficients, linked_row;
    std::vector<double> weighted_residual, weighted_slopes;
    std::vector<double> prior_mean, prior_precision;
    double log_prior_precision = 0;  // sum_j log d_j
    std::vector<double> precision, b, cross;
    quenmark::normal::Conditional conditional;
    bool factored = false;  // conditional is that at t
    std::vector<double> original, probe_state, means, normals, drawn;
    std::vector<std::unique_ptr<RestSlice>> slices;
};

void RestSlice::setValue(double value) {
    z = value;
    density = owner->evaluate(k, value);
}

// The means at R = r with G at 0 (offset), and each member's column.
bool CollapsedBlockMethod::read_design(std::vector<double> const &r, std::vector<double> &design,
                                       std::vector<double> &out) {
    s->rests_view->setValue(r, chain);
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
    std::vector<double> initial(K + p);
    s->view->getValue(initial, chain);
    a.assign(initial.begin(), initial.begin() + K);
    t.assign(K, 0.0);
    // A second value of each r_k inside its support, for the slopes.
    std::vector<double> other(K);
    bool ok = true;
    for (std::size_t k = 0; k < K; ++k) {
        Coordinate const &coordinate = s->coordinates[k];
        other[k] = a[k] + 1 < coordinate.upper   ? a[k] + 1
                   : a[k] - 1 > coordinate.lower ? a[k] - 1
                                                 : (a[k] + coordinate.lower) / 2;
        ok = ok && other[k] != a[k] && finite(other[k]);
    }
    std::vector<double> c_a, c_b, X_b;
    ok = ok && read_design(a, C, c_a);
    D.assign(K * p * rows, 0.0);
    e.assign(K * rows, 0.0);
    for (std::size_t k = 0; k < K && ok; ++k) {
        std::vector<double> r(a);
        r[k] = other[k];
        ok = read_design(r, X_b, c_b);
        double const dr = other[k] - a[k];
        for (std::size_t q = 0; q < p * rows && ok; ++q) D[k * p * rows + q] = (X_b[q] - C[q]) / dr;
        for (std::size_t i = 0; i < rows && ok; ++i) e[k * rows + i] = (c_b[i] - c_a[i]) / dr;
    }
    // The marginal of G's children is their joint density with G's prior,
    // less G's conditional, at any G; at G's initial values alone (often all
    // 0) that would not see the Gram matrix, so G is moved off them by up to
    // a conditional standard deviation, differently for each member. R is
    // at a, at each reading point, and with every member moved (where the
    // products of the slopes enter).
    std::size_t const points = K > 1 ? K + 2 : K + 1;
    for (std::size_t point = 0; point < points && ok; ++point) {
        probe_state = initial;
        if (point < K) probe_state[point] = other[point];
        if (point == K + 1) std::copy(other.begin(), other.end(), probe_state.begin());
        s->view->setValue(probe_state, chain);
        start_update();
        double const closed = log_marginal(false);
        if (!finite(closed)) {
            ok = false;
            break;
        }
        for (std::size_t j = 0; j < p; ++j) {
            // Irregular steps between 0.3 and 1, that no pattern of the
            // design cancels.
            double const golden = 0.6180339887498949 * static_cast<double>(j + 1);
            double const step = 0.3 + 0.7 * (golden - std::floor(golden));
            probe_state[K + j] += step / std::sqrt(precision[j * p + j]);
        }
        s->view->setValue(probe_state, chain);
        double const long_way = log_density_long_way(&probe_state[K]);
        ok = finite(long_way) && std::fabs(closed - long_way) <= 1e-7 * (1 + std::fabs(long_way));
    }
    s->view->setValue(initial, chain);
    return ok;
}

// The joint density of G's children and prior at G = part (as the graph
// has it), less G's conditional there.
double CollapsedBlockMethod::log_density_long_way(double const *part) {
    double sum = 0;
    for (StochasticNode const *child : s->children) sum += child->logDensity(chain, PDF_FULL);
    for (StochasticNode const *member : s->members) sum += member->logDensity(chain, PDF_FULL);
    return sum - conditional.log_density(part);
}

// The prior of G and the children's precisions as the graph has them now.
void CollapsedBlockMethod::read_parameters() {
    prior_mean.resize(p);
    prior_precision.resize(p);
    log_prior_precision = 0;
    for (std::size_t j = 0; j < p; ++j) {
        prior_mean[j] = scalar_parameter(s->members[j], 0, chain);
        prior_precision[j] = scalar_parameter(s->members[j], 1, chain);
        log_prior_precision += std::log(prior_precision[j]);
    }
    lambda.resize(n);
    for (std::size_t i = 0; i < n; ++i) lambda[i] = scalar_parameter(s->children[i], 1, chain);
    set_precisions(lambda);
}

// The Gram pieces are kept while the precisions change by a common factor.
void CollapsedBlockMethod::set_precisions(std::vector<double> const &now) {
    if (quenmark::selection::common_multiple(now, lambda_ref, scale)) return;
    lambda_ref = now;
    scale = 1;
    log_det_ref = 0;
    for (double l : now) log_det_ref += std::log(l);
    std::size_t const pp = p * p;
    gram_terms.assign((1 + K + pairs.size()) * pp, 0.0);
    weighted_cross(C.data(), C.data(), rows, p, n, now.data(), false, cross);
    std::copy(cross.begin(), cross.end(), gram_terms.begin());
    for (std::size_t k = 0; k < K; ++k) {
        weighted_cross(C.data(), &D[k * p * rows], rows, p, n, now.data(), true, cross);
        std::copy(cross.begin(), cross.end(), gram_terms.begin() + (1 + k) * pp);
    }
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        std::size_t const k = pairs[q].first, l = pairs[q].second;
        weighted_cross(&D[k * p * rows], &D[l * p * rows], rows, p, n, now.data(), k != l, cross);
        std::copy(cross.begin(), cross.end(), gram_terms.begin() + (1 + K + q) * pp);
    }
    refresh_scores();
}

// X' Lambda (y - offset - sum_k t_k e_k) and the square of that residual
// as polynomials in t, with the reference precisions.
void CollapsedBlockMethod::refresh_scores() {
    std::size_t const terms = 1 + K + pairs.size();
    score_terms.assign(terms * p, 0.0);
    square_terms.assign(terms, 0.0);
    if (lambda_ref.size() != n || offset.size() != rows || y.size() != n) return;
    // Lambda res and Lambda e_k, then dot products.
    weighted_residual.resize(n);
    weighted_slopes.resize(K * n);
    for (std::size_t i = 0; i < n; ++i) weighted_residual[i] = lambda_ref[i] * (y[i] - offset[i]);
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t i = 0; i < n; ++i) weighted_slopes[k * n + i] = lambda_ref[i] * e[k * rows + i];
    }
    auto dot = [this](double const *u, double const *v) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += u[i] * v[i];
        return sum;
    };
    double const *wr = weighted_residual.data();
    for (std::size_t i = 0; i < n; ++i) square_terms[0] += wr[i] * (y[i] - offset[i]);
    for (std::size_t k = 0; k < K; ++k) square_terms[1 + k] = -2 * dot(&e[k * rows], wr);
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        std::size_t const k = pairs[q].first, l = pairs[q].second;
        square_terms[1 + K + q] = (k == l ? 1 : 2) * dot(&e[k * rows], &weighted_slopes[l * n]);
    }
    for (std::size_t j = 0; j < p; ++j) {
        double const *cj = &C[j * rows];
        score_terms[j] = dot(cj, wr);
        for (std::size_t k = 0; k < K; ++k) {
            score_terms[(1 + k) * p + j] =
                dot(&D[(k * p + j) * rows], wr) - dot(cj, &weighted_slopes[k * n]);
        }
        for (std::size_t q = 0; q < pairs.size(); ++q) {
            std::size_t const k = pairs[q].first, l = pairs[q].second;
            double v = dot(&D[(k * p + j) * rows], &weighted_slopes[l * n]);
            if (k != l) v += dot(&D[(l * p + j) * rows], &weighted_slopes[k * n]);
            score_terms[(1 + K + q) * p + j] = -v;
        }
    }
}

// The offset at a from the current means less G's terms at the current R.
void CollapsedBlockMethod::start_update() {
    original.resize(K + p);
    s->view->getValue(original, chain);
    for (std::size_t k = 0; k < K; ++k) t[k] = original[k] - a[k];
    read_means(offset);
    for (std::size_t i = 0; i < rows; ++i) {
        double x = offset[i];
        for (std::size_t j = 0; j < p; ++j) x -= original[K + j] * design_at(j, i);
        for (std::size_t k = 0; k < K; ++k) x -= t[k] * e[k * rows + i];
        offset[i] = x;
    }
    y.resize(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = s->children[i]->value(chain)[0];
    read_parameters();
    refresh_scores();
    factored = false;
}

// log p(children of G | R, everything outside the block), G integrated out,
// at the current t: with P = P0 + X' Lambda X and b = X' Lambda res + P0 m,
//     sum_j (log d_j - d_j m_j^2) / 2 - log|L| + b' P^-1 b / 2
//     + (log|Lambda| - res' Lambda res - n log(2 pi)) / 2,
// where a linked prior's mean is a_k + c_k' G, its a_k standing as m_k and
// the rest entering P and b (the prior's determinant stays prod d_j, a
// unit triangular change of variables). -Inf where it is not defined.
double CollapsedBlockMethod::log_marginal(bool reread) {
    factored = false;
    if (reread) read_parameters();
    std::size_t const pp = p * p;
    // The polynomials' coefficients at t: 1, each t_k, each t_k t_l.
    coefficients.resize(1 + K + pairs.size());
    coefficients[0] = 1;
    for (std::size_t k = 0; k < K; ++k) coefficients[1 + k] = t[k];
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        coefficients[1 + K + q] = t[pairs[q].first] * t[pairs[q].second];
    }
    std::size_t const terms = coefficients.size();
    for (double &c : coefficients) c *= scale;
    precision.resize(pp);
    b.resize(p);
    double const *G = gram_terms.data();
    double const *h = score_terms.data();
    for (std::size_t r = 0; r < pp; ++r) precision[r] = coefficients[0] * G[r];
    for (std::size_t j = 0; j < p; ++j) b[j] = coefficients[0] * h[j];
    double quad = coefficients[0] * square_terms[0];
    for (std::size_t m = 1; m < terms; ++m) {
        double const c = coefficients[m];
        if (c == 0) continue;
        double const *Gm = G + m * pp;
        double const *hm = h + m * p;
        for (std::size_t r = 0; r < pp; ++r) precision[r] += c * Gm[r];
        for (std::size_t j = 0; j < p; ++j) b[j] += c * hm[j];
        quad += c * square_terms[m];
    }
    for (std::size_t l = 0; l < s->linked.size(); ++l) {
        unsigned int const k = s->linked[l];
        std::size_t const row = n + l;
        double m = offset[row];
        for (std::size_t r = 0; r < K; ++r) m += t[r] * e[r * rows + row];
        prior_mean[k] = m;
        double const d = prior_precision[k];
        linked_row.resize(p);
        for (std::size_t j = 0; j < p; ++j) linked_row[j] = design_at(j, row);
        for (std::size_t j = 0; j < p; ++j) {
            double const cj = linked_row[j];
            if (cj == 0) continue;
            for (std::size_t q = 0; q < p; ++q) precision[j * p + q] += d * cj * linked_row[q];
            precision[j * p + k] -= d * cj;
            precision[k * p + j] -= d * cj;
            b[j] -= d * m * cj;
        }
    }
    double sum = 0.5 * log_prior_precision;
    for (std::size_t j = 0; j < p; ++j) {
        double const d = prior_precision[j];
        double const m = prior_mean[j];
        if (!(d > 0) || !finite(d) || !finite(m)) return minus_inf;
        precision[j * p + j] += d;
        b[j] += d * m;
        sum -= 0.5 * d * m * m;
    }
    if (!conditional.factor(p, precision.data(), b.data())) return minus_inf;
    factored = true;
    sum += 0.5 * conditional.quadratic() - conditional.half_log_det() +
           0.5 * (log_det_ref + static_cast<double>(n) * std::log(scale) - quad -
                  static_cast<double>(n) * log_two_pi);
    return std::isnan(sum) ? minus_inf : sum;
}

// r_k's prior, its other children, the marginal of G's children and the
// Jacobian.
double CollapsedBlockMethod::evaluate(std::size_t k, double z) {
    factored = false;
    double x = 0;
    if (!finite(z) || !s->coordinates[k].to_x(z, &x)) return minus_inf;
    t[k] = x - a[k];
    StochasticNode *rest = s->rests[k];
    if (s->graph_during_slice[k]) {
        s->rest_views[k]->setValue(&x, 1, chain);
    } else {
        // Nothing read below depends on r_k's descendants: they wait for
        // the end of the update.
        rest->setValue(&x, 1, chain);
    }
    double sum = rest->logDensity(chain, PDF_PRIOR);
    for (StochasticNode const *child : s->rest_children[k]) {
        if (!(sum > minus_inf)) break;
        sum += child->logDensity(chain, PDF_LIKELIHOOD);
    }
    if (!(sum > minus_inf)) return sum;
    sum += log_marginal(s->graph_during_slice[k]) + s->coordinates[k].log_jacobian(z);
    return std::isnan(sum) ? minus_inf : sum;
}

void CollapsedBlockMethod::update(RNG *rng) {
    start_update();
    for (std::size_t k = 0; k < K; ++k) {
        Coordinate const &coordinate = s->coordinates[k];
        if (!(original[k] > coordinate.lower && original[k] < coordinate.upper)) {
            restore_and_fail("the current value lies on a bound of its support");
        }
        RestSlice &slice = *slices[k];
        slice.setValue(coordinate.to_z(original[k]));
        if (!slice.updateStep(rng)) {
            restore_and_fail(slice.state() == SLICER_POSINF
                                 ? "stuck at a value with infinite density"
                                 : "the current value is inconsistent with data");
        }
        // Where the slice ended: its last evaluation, normally.
        double x = 0;
        coordinate.to_x(slice.value(), &x);
        if (!(t[k] == x - a[k])) slice.setValue(slice.value());
    }
    if (!factored && !finite(log_marginal(true))) {
        restore_and_fail("cannot factor the conditional precision of the block's normal part");
    }
    normals.resize(p);
    for (double &v : normals) v = rng->normal();
    drawn.resize(K + p);
    for (std::size_t k = 0; k < K; ++k) drawn[k] = a[k] + t[k];
    if (!conditional.draw(normals.data(), &drawn[K])) {
        restore_and_fail("the draw of the block's normal part is not finite");
    }
    s->view->setValue(drawn, chain);
}


// Null when the readings disagree with JAGS's densities.
std::unique_ptr<Sampler> make_sampler(CollapsedBlockPlan const &plan, Graph const &graph) {
    std::vector<StochasticNode *> nodes(plan.rests);
    nodes.insert(nodes.end(), plan.part.gaussian.begin(), plan.part.gaussian.end());
    std::unique_ptr<GraphView> view(new GraphView(nodes, graph, true));
    auto shared = std::make_shared<Shared>();
    shared->view = view.get();
    shared->rests_view.reset(new GraphView(plan.rests, graph, true));
    for (StochasticNode *rest : plan.rests) {
        shared->rest_views.emplace_back(new GraphView(std::vector<StochasticNode *>{rest}, graph, true));
        double lower = 0, upper = 0;
        rest->support(&lower, &upper, 1, 0);
        shared->coordinates.push_back(Coordinate::for_support(lower, upper));
    }
    shared->part_view.reset(new GraphView(plan.part.gaussian, graph, true));
    shared->rests = plan.rests;
    shared->members.assign(plan.part.gaussian.begin(), plan.part.gaussian.end());
    shared->children.assign(plan.part.children.begin(), plan.part.children.end());
    for (auto const &others : plan.rest_children) {
        shared->rest_children.emplace_back(others.begin(), others.end());
    }
    shared->linked = plan.part.linked;
    shared->graph_during_slice = plan.graph_during_slice;
    // The method's check of its plan reads the chain's values, so they are
    // checked first.
    auto make_method = [&shared](GraphView *whole_block, unsigned int chain) {
        whole_block->checkFinite(chain);
        std::unique_ptr<CollapsedBlockMethod> method(new CollapsedBlockMethod(shared, chain));
        if (!method->prepare()) method.reset();
        return method;
    };
    return assemble_sampler(std::move(view), factory_name, make_method, InitialValues::unchecked);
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
        if (!block_still_whole(block.first, block.second, graph)) continue;
        CollapsedBlockPlan const plan = plan_collapsed_block(block.second, graph);
        if (plan.rests.empty()) continue;
        std::unique_ptr<Sampler> sampler = make_sampler(plan, graph);
        if (sampler) built.push_back(std::move(sampler));
    }
    return hand_over(built);
}

std::string CollapsedBlockFactory::name() const { return factory_name; }

CollapsedBlockFactory *collapsed_block_factory() {
    static CollapsedBlockFactory factory;
    return &factory;
}

}  // namespace Quenmark
}  // namespace jags
