#include "samplers/GaussianBlock.h"

#include "numeric/normal_conditional.h"
#include "numeric/selection_linear_algebra.h"
#include "samplers/node_values.h"
#include "samplers/FactorSliceFactory.h"
#include "samplers/block_precision.h"
#include "samplers/gaussian_block_plan.h"
#include "samplers/sampler_assembly.h"

#include <distribution/Distribution.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>
#include <sampler/MutableSampleMethod.h>

#include <cmath>
#include <memory>

namespace jags {
namespace Quenmark {

namespace {

char const factory_name[] = "Quenmark::GaussianBlock";

// What the chains of one normal part share.
struct Part {
    GraphView *view = nullptr;  // owned by the sampler
    std::vector<StochasticNode const *> members;
    std::vector<StochasticNode const *> children;
    std::vector<unsigned int> linked;  // members whose prior mean moves with the part
    std::vector<StochasticNode const *> vector_children;  // "dmnorm"
    // The rows of the design: the "dnorm" children's means, the linked
    // priors' means, then the "dmnorm" children's means one after another.
    std::size_t rows = 0;
    bool fixed_design = false;
};


class GaussianBlockMethod : public MutableSampleMethod {
public:
    GaussianBlockMethod(std::shared_ptr<Part> part, unsigned int chain)
        : part(std::move(part)), chain(chain) {}

    void update(RNG *rng) override;
    bool isAdaptive() const override { return false; }
    void adaptOff() override {}
    bool checkAdaptation() const override { return true; }

private:
    // The children's means, then the linked members' prior means, then the
    // vector children's means.
    void read_means(std::vector<double> &out) const {
        std::size_t const n = part->children.size();
        out.resize(part->rows);
        for (std::size_t i = 0; i < n; ++i) out[i] = part->children[i]->parents()[0]->value(chain)[0];
        for (std::size_t l = 0; l < part->linked.size(); ++l) {
            out[n + l] = part->members[part->linked[l]]->parents()[0]->value(chain)[0];
        }
        std::size_t row = n + part->linked.size();
        for (StochasticNode const *child : part->vector_children) {
            double const *mean = child->parents()[0]->value(chain);
            for (unsigned int a = 0; a < child->length(); ++a) out[row++] = mean[a];
        }
    }
    void add_linked_priors();
    void add_vector_children();
    void read_design(std::vector<double> &intercept);
    void gram_and_score(std::vector<double> const &residual);
    void fail(StochasticNode const *node, char const *message) {
        // Leave the graph as it was found.
        part->view->setValue(original, chain);
        throwNodeError(node, std::string("Gaussian block sampler: ") + message);
    }

    std::shared_ptr<Part> part;
    unsigned int chain;
    bool design_read = false;
    std::vector<double> design;  // p columns of n + linked
    std::vector<double> gram_base;
    std::vector<double> precision_base;
    std::vector<double> gram;
    std::vector<double> score;
    std::vector<double> precision;
    std::vector<double> intercept;
    std::vector<double> residual;
    std::vector<double> means;
    std::vector<double> prior_mean;
    std::vector<double> prior_precision;
    std::vector<double> normals;
    std::vector<double> drawn;
    std::vector<double> original;
    std::vector<double> vector_residual;
    std::vector<double> weighted;
    quenmark::normal::Conditional conditional;
};

// At the part all 0 the means are the intercept; a member at 1 adds its
// column.
void GaussianBlockMethod::read_design(std::vector<double> &out) {
    std::size_t const p = part->members.size();
    std::size_t const n = part->rows;
    std::vector<double> probe(p, 0.0);
    part->view->setValue(probe, chain);
    read_means(out);
    design.assign(p * n, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        probe[j] = 1;
        part->view->setValue(probe, chain);
        read_means(means);
        for (std::size_t i = 0; i < n; ++i) design[j * n + i] = means[i] - out[i];
        probe[j] = 0;
    }
    design_read = true;
    precision_base.clear();
}

// X' Lambda X is kept while the design is fixed and the precisions change
// only by a common factor (a shared noise precision); X' Lambda r is new.
void GaussianBlockMethod::gram_and_score(std::vector<double> const &r) {
    std::size_t const p = part->members.size();
    std::size_t const n = part->children.size();
    std::size_t const stride = part->rows;
    double scale = 1;
    bool const reuse =
        part->fixed_design && quenmark::selection::common_multiple(precision, precision_base, scale);
    if (!reuse) {
        precision_base = precision;
        quenmark::selection::weighted_gram(design.data(), stride, p, n, precision.data(), gram_base);
        scale = 1;
    }
    gram.resize(p * p);
    for (std::size_t k = 0; k < p * p; ++k) gram[k] = scale * gram_base[k];
    score.assign(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        double const *xj = &design[j * stride];
        double s = 0;
        for (std::size_t i = 0; i < n; ++i) s += xj[i] * precision[i] * r[i];
        score[j] = s;
    }
}

// A member k whose prior mean is a_k + c_k' beta adds
//     d_k ((e_k - c_k)' beta - a_k)^2 / 2
// to minus the log density. Its prior with mean a_k and precision d_k gives
// the e_k e_k' and e_k a_k parts; the rest goes to the Gram matrix (which
// alone need not be positive definite) and the score.
void GaussianBlockMethod::add_linked_priors() {
    std::size_t const p = part->members.size();
    std::size_t const n = part->children.size();
    std::size_t const stride = part->rows;
    std::vector<unsigned int> nonzero;
    for (std::size_t l = 0; l < part->linked.size(); ++l) {
        unsigned int const k = part->linked[l];
        double const d = prior_precision[k];
        double const a = prior_mean[k];
        nonzero.clear();
        for (unsigned int j = 0; j < p; ++j) {
            if (design[j * stride + n + l] != 0) nonzero.push_back(j);
        }
        for (unsigned int j : nonzero) {
            double const cj = design[j * stride + n + l];
            for (unsigned int q : nonzero) gram[j * p + q] += d * cj * design[q * stride + n + l];
            gram[j * p + k] -= d * cj;
            gram[k * p + j] -= d * cj;
            score[j] -= d * a * cj;
        }
    }
}

// A "dmnorm" child y ~ N(X_c beta + c, Omega^-1) adds X_c' Omega X_c to the
// Gram matrix and X_c' Omega (y - c) to the score.
void GaussianBlockMethod::add_vector_children() {
    std::size_t const p = part->members.size();
    std::size_t const stride = part->rows;
    std::size_t row = part->children.size() + part->linked.size();
    for (StochasticNode const *child : part->vector_children) {
        std::size_t const k = child->length();
        double const *omega = child->parents()[1]->value(chain);
        double const *value = child->value(chain);
        vector_residual.resize(k);
        for (std::size_t a = 0; a < k; ++a) {
            vector_residual[a] = value[a] - intercept[row + a];
            if (!std::isfinite(vector_residual[a])) {
                fail(child, "cannot read this normal child of the block's normal part");
            }
        }
        for (std::size_t a = 0; a < k * k; ++a) {
            if (!std::isfinite(omega[a])) fail(child, "cannot read this normal child of the block's normal part");
        }
        // Omega X_c, column by column.
        weighted.assign(p * k, 0.0);
        for (std::size_t j = 0; j < p; ++j) {
            double const *xj = &design[j * stride + row];
            for (std::size_t a = 0; a < k; ++a) {
                double sum = 0;
                for (std::size_t c = 0; c < k; ++c) sum += omega[a * k + c] * xj[c];
                weighted[j * k + a] = sum;
            }
        }
        for (std::size_t j = 0; j < p; ++j) {
            double const *wj = &weighted[j * k];
            for (std::size_t l = 0; l <= j; ++l) {
                double const *xl = &design[l * stride + row];
                double sum = 0;
                for (std::size_t a = 0; a < k; ++a) sum += xl[a] * wj[a];
                gram[j * p + l] += sum;
                if (l != j) gram[l * p + j] += sum;
            }
            double sum = 0;
            for (std::size_t a = 0; a < k; ++a) sum += wj[a] * vector_residual[a];
            score[j] += sum;
        }
        row += k;
    }
}

void GaussianBlockMethod::update(RNG *rng) {
    Part &g = *part;
    unsigned int const p = static_cast<unsigned int>(g.members.size());
    std::size_t const n = g.children.size();
    original.resize(p);
    g.view->getValue(original, chain);
    std::size_t const stride = g.rows;

    if (!g.fixed_design || !design_read) {
        read_design(intercept);
    } else {
        // The current means less the part's terms.
        read_means(intercept);
        for (unsigned int j = 0; j < p; ++j) {
            double const b = original[j];
            double const *xj = &design[j * stride];
            for (std::size_t i = 0; i < stride; ++i) intercept[i] -= b * xj[i];
        }
    }
    residual.resize(n);
    precision.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        StochasticNode const *child = g.children[i];
        residual[i] = child->value(chain)[0] - intercept[i];
        precision[i] = scalar_parameter(child, 1, chain);
        if (!std::isfinite(residual[i]) || !std::isfinite(precision[i]) || !(precision[i] > 0)) {
            fail(child, "cannot read this normal child of the block's normal part");
        }
    }
    for (double x : design) {
        if (!std::isfinite(x)) fail(g.members[0], "the design of the block's normal part is not finite");
    }
    gram_and_score(residual);
    add_vector_children();

    prior_mean.resize(p);
    prior_precision.resize(p);
    for (unsigned int j = 0; j < p; ++j) {
        prior_mean[j] = scalar_parameter(g.members[j], 0, chain);
        prior_precision[j] = scalar_parameter(g.members[j], 1, chain);
    }
    for (std::size_t l = 0; l < g.linked.size(); ++l) prior_mean[g.linked[l]] = intercept[n + l];
    add_linked_priors();
    // P = prior precision + Gram matrix, P mean = score + prior precision
    // times prior mean: one Cholesky factor gives the draw.
    for (unsigned int j = 0; j < p; ++j) {
        double const d = prior_precision[j];
        if (!(d > 0) || !std::isfinite(d) || !std::isfinite(prior_mean[j]) || !std::isfinite(score[j])) {
            fail(g.members[j], "cannot factor the conditional precision of the block's normal part");
        }
        gram[j * p + j] += d;
        score[j] += d * prior_mean[j];
    }
    normals.resize(p);
    for (double &z : normals) z = rng->normal();
    drawn.resize(p);
    if (!conditional.factor(p, gram.data(), score.data()) ||
        !conditional.draw(normals.data(), drawn.data())) {
        fail(g.members[0], "cannot factor the conditional precision of the block's normal part");
    }
    g.view->setValue(drawn, chain);
}

std::unique_ptr<Sampler> make_sampler(GaussianBlockPlan const &plan, Graph const &graph) {
    // Multilevel: a member's prior mean may be another member.
    std::unique_ptr<GraphView> view(new GraphView(plan.gaussian, graph, true));
    auto part = std::make_shared<Part>();
    part->view = view.get();
    part->members.assign(plan.gaussian.begin(), plan.gaussian.end());
    for (StochasticNode const *child : plan.children) {
        if (child->distribution()->name() == "dmnorm") {
            part->vector_children.push_back(child);
        } else {
            part->children.push_back(child);
        }
    }
    part->linked = plan.linked;
    part->rows = part->children.size() + part->linked.size();
    for (StochasticNode const *child : part->vector_children) part->rows += child->length();
    part->fixed_design = plan.fixed_design;
    auto make_method = [&part](GraphView *, unsigned int chain) {
        return std::unique_ptr<GaussianBlockMethod>(new GaussianBlockMethod(part, chain));
    };
    return assemble_sampler(std::move(view), factory_name, make_method);
}


}  // namespace

std::vector<Sampler *> GaussianBlockFactory::makeSamplers(std::list<StochasticNode *> const &nodes,
                                                          Graph const &graph) const {
    // Owned here until every block is built, so that an error on a later one
    // frees the earlier ones.
    std::vector<std::unique_ptr<Sampler>> built;
    for (auto const &block : declared_blocks(nodes)) {
        if (!block_still_whole(block.first, block.second, graph)) continue;
        GaussianBlockPlan const plan = plan_gaussian_block(block.second, graph);
        if (plan.gaussian.empty()) continue;
        built.push_back(make_sampler(plan, graph));
        if (plan.precision) {
            built.push_back(make_block_precision(plan.precision, plan.precision_children, graph));
        }
    }
    return hand_over(built);
}

std::string GaussianBlockFactory::name() const { return factory_name; }

GaussianBlockFactory *gaussian_block_factory() {
    static GaussianBlockFactory factory;
    return &factory;
}

}  // namespace Quenmark
}  // namespace jags
