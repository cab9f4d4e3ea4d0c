#include "distributions/DQMMNormChol.h"

#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <util/nainf.h>

#include <vector>

#include "numeric/mnorm_chol.h"

namespace jags {
namespace Quenmark {

namespace {

using Dims = std::vector<std::vector<unsigned int>>;

enum Slot { MU = 0, L = 1 };

// The shape of a node: K columns and N rows, with a mean shared by the rows
// (a K-vector, and then N = 1) or one mean per row (N x K, as the node).
// JAGS sizes a node from its parameters alone, so that N rows need N means.
struct Shape {
    bool valid;
    unsigned long rows;
    unsigned int columns;
    bool shared_mean;
};

// K from the dimensions of L: a K x K matrix, or a single value for K = 1.
bool factor_order(std::vector<unsigned int> const &d, unsigned int *K) {
    if (d.size() == 1 && d[0] == 1) {
        *K = 1;
        return true;
    }
    if (d.size() != 2 || d[0] != d[1] || d[0] == 0) return false;
    *K = d[0];
    return true;
}

// JAGS appends " in distribution dqm_mnorm_chol" to each message.
char const factor_dims_message[] = "'L' must be a square K x K matrix";
char const lower_message[] =
    "'L' must be lower triangular: every value above its diagonal must be 0";
char const mean_dims_message[] =
    "'mu' must be a vector of K values (the order of 'L') for a node of length K, or an "
    "N x K matrix, one mean per row, for an N x K node";

// Throws with the message when `raise` (only while a node is being built:
// the compiler's own message would say no more than "Non-conforming").
Shape shape_of(Dims const &dims, Distribution const *dist, bool raise) {
    Shape s{false, 0, 0, true};
    if (dims.size() != 2) return s;
    unsigned int K = 0;
    if (!factor_order(dims[L], &K)) {
        if (raise) throwDistError(dist, factor_dims_message);
        return s;
    }
    std::vector<unsigned int> const &m = dims[MU];
    if (m.size() == 1 && m[0] == K) {
        s = Shape{true, 1, K, true};
    } else if (m.size() == 1 && K == 1 && m[0] > 0) {
        // JAGS drops the unit dimension of y[1:N, 1:1]: N rows of one
        // column are a vector, laid out as the N x 1 matrix.
        s = Shape{true, m[0], 1, false};
    } else if (m.size() == 2 && m[1] == K && m[0] > 0) {
        s = Shape{true, m[0], K, false};
    } else if (raise) {
        throwDistError(dist, mean_dims_message);
    }
    return s;
}

// Scratch for the forward substitution, kept per thread so that an
// evaluation allocates only when a node larger than any before comes along.
double *substitution_scratch(unsigned long n) {
    thread_local std::vector<double> scratch;
    if (scratch.size() < n) scratch.resize(n);
    return scratch.data();
}

}  // namespace

DQMMNormChol::DQMMNormChol() : ArrayDist("dqm_mnorm_chol", 2) {}

bool DQMMNormChol::isSupportFixed(std::vector<bool> const &) const { return true; }

bool DQMMNormChol::checkParameterDiscrete(std::vector<bool> const &) const { return true; }

bool DQMMNormChol::isDiscreteValued(std::vector<bool> const &) const { return false; }

double DQMMNormChol::logDensity(double const *x, unsigned int, PDFType,
                                std::vector<double const *> const &parameters, Dims const &dims,
                                double const *, double const *) const {
    Shape const s = shape_of(dims, this, false);
    if (!s.valid) return JAGS_NEGINF;
    return quenmark::mnorm_chol::log_density(x, s.rows, s.columns, parameters[MU], s.shared_mean,
                                             parameters[L],
                                             substitution_scratch(s.rows * s.columns));
}

void DQMMNormChol::randomSample(double *x, unsigned int, std::vector<double const *> const &parameters,
                                Dims const &dims, double const *, double const *, RNG *rng) const {
    Shape const s = shape_of(dims, this, false);
    if (!s.valid) return;
    unsigned long const n = s.rows * s.columns;
    std::vector<double> normals(n);
    for (unsigned long i = 0; i < n; ++i) normals[i] = rng->normal();
    quenmark::mnorm_chol::draw(x, s.rows, s.columns, parameters[MU], s.shared_mean, parameters[L],
                               normals.data());
}

void DQMMNormChol::typicalValue(double *x, unsigned int length,
                                std::vector<double const *> const &parameters, Dims const &,
                                double const *, double const *) const {
    // The mean has the same layout as the node.
    for (unsigned int i = 0; i < length; ++i) x[i] = parameters[MU][i];
}

bool DQMMNormChol::checkParameterDim(Dims const &dims) const {
    return shape_of(dims, this, true).valid;
}

bool DQMMNormChol::checkParameterValue(std::vector<double const *> const &parameters,
                                       Dims const &dims) const {
    // Called before every density JAGS evaluates, where false is a density
    // of 0: a sampler that steps L to a zero diagonal is refused there, not
    // stopped. JAGS reports false at initialisation as "Invalid parent
    // values".
    Shape const s = shape_of(dims, this, false);
    if (!s.valid) return false;
    // A value above the diagonal is no step of a sampler but a model that
    // builds its factor wrongly: say so rather than "Invalid parent values".
    if (!quenmark::mnorm_chol::lower_triangular(parameters[L], s.columns)) {
        throwDistError(this, lower_message);
    }
    return quenmark::mnorm_chol::valid_factor(parameters[L], s.columns) &&
           quenmark::mnorm_chol::all_finite(parameters[MU],
                                            s.shared_mean ? s.columns : s.rows * s.columns);
}

std::vector<unsigned int> DQMMNormChol::dim(Dims const &dims) const {
    return dims[MU];
}

void DQMMNormChol::support(double *lower, double *upper, unsigned int length,
                           std::vector<double const *> const &, Dims const &) const {
    for (unsigned int i = 0; i < length; ++i) {
        lower[i] = JAGS_NEGINF;
        upper[i] = JAGS_POSINF;
    }
}

}  // namespace Quenmark
}  // namespace jags
