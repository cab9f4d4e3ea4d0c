/*
 * Decides whether the arguments of an LKJ transform fit together, and derives the matrix
 * dimensions from them. The checks build on one another: the geometry check proves K usable, the
 * value check adds finiteness and position, and only then is K converted to an integer. Everything
 * is computed from the arguments, with no state kept between calls.
 */
#include "distributions/lkj_geometry.h"
#include "numeric/double_classes.h"

#include <module/ModuleError.h>

#include <cfloat>
#include <cmath>

#include "numeric/lkj.h"

namespace jags {
namespace Quenmark {

namespace {

enum Slot { U = 0, K = 1, POSITION = 2 };

char const geometry_message[] =
    "Invalid LKJ geometry: K must be an integer >= 2 whose square fits in an unsigned int, "
    "and u must have K * (K - 1) / 2 elements.";

bool all_finite(double const *x, unsigned int n) {
    for (unsigned int i = 0; i < n; ++i) {
        if (!quenmark::is_finite(x[i])) return false;
    }
    return true;
}

}  // namespace

unsigned int element_count(std::vector<unsigned int> const &dim) {
    unsigned int n = 1;
    // An empty dim gives the empty product 1, and a zero extent gives 0.
    for (unsigned int d : dim) n *= d;
    return n;
}

bool valid_lkj_geometry(std::vector<double const *> const &args, ParameterDims const &dims) {
    if (element_count(dims[K]) != 1) return false;
    // K is read only once it is known to have exactly one element.
    double const k = args[K][0];
    // The square bound keeps every K^2 index of the fills inside unsigned int.
    if (!quenmark::is_finite(k) || k < 2 || !quenmark::is_whole_number(k) || k * k > 4294967295.0) {
        // K = 65535 passes, its square being 4294836225; 65536 squares to 4294967296 and fails.
        return false;
    }
    return quenmark::lkj::n_cpc(static_cast<unsigned int>(k)) == element_count(dims[U]);
}

bool valid_lkj_parameter_dims(ParameterDims const &dims, bool ordered) {
    return element_count(dims[U]) != 0 && element_count(dims[K]) == 1 &&
           (!ordered || element_count(dims[POSITION]) != 0);
}

bool valid_lkj_values(std::vector<double const *> const &args, ParameterDims const &dims,
                      bool ordered) {
    // The geometry must come first, since lkj_dimension() below casts K without checking it.
    if (!valid_lkj_geometry(args, dims) || !all_finite(args[U], element_count(dims[U]))) {
        return false;
    }
    if (!ordered) return true;
    unsigned int const k = lkj_dimension(args);
    return element_count(dims[POSITION]) == k && quenmark::lkj::valid_position(args[POSITION], k);
}

unsigned int lkj_dimension(std::vector<double const *> const &args) {
    return static_cast<unsigned int>(args[K][0]);
}

std::vector<unsigned int> lkj_value_dim(Function const *function,
                                        std::vector<double const *> const &args,
                                        ParameterDims const &dims) {
    if (!valid_lkj_geometry(args, dims)) throwFuncError(function, geometry_message);
    unsigned int const k = lkj_dimension(args);
    return {k, k};
}

}  // namespace Quenmark
}  // namespace jags
