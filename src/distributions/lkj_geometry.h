#ifndef QUENMARK_LKJ_GEOMETRY_H_
#define QUENMARK_LKJ_GEOMETRY_H_

// Checks shared by the three LKJ transforms qm_lkj_cholesky,
// qm_lkj_cholesky_ordered and qm_lkj_corr, whose parameters are
// (u, K) or (u, K, position) and whose value is a K x K matrix.

#include <vector>

namespace jags {

class Function;

namespace Quenmark {

using ParameterDims = std::vector<std::vector<unsigned int>>;

/** Number of elements of a parameter with dimensions dim. */
unsigned int element_count(std::vector<unsigned int> const &dim);

/**
 * K is a single finite integer value >= 2 with K * K <= 4294967295, and u
 * has exactly K (K - 1) / 2 elements.
 */
bool valid_lkj_geometry(std::vector<double const *> const &args, ParameterDims const &dims);

/** u is not empty, K has one element and, when `ordered`, position is not empty. */
bool valid_lkj_parameter_dims(ParameterDims const &dims, bool ordered);

/**
 * The geometry holds, every u value is finite and, when `ordered`, position
 * is a permutation of 1, ..., K. u values outside (0, 1) are allowed: the
 * fills clamp them to partial correlations of exactly -1 or +1.
 */
bool valid_lkj_values(std::vector<double const *> const &args, ParameterDims const &dims,
                      bool ordered);

/** K as an unsigned integer; only meaningful once the geometry holds. */
unsigned int lkj_dimension(std::vector<double const *> const &args);

/**
 * The value dimensions (K, K); raises JAGS's function error for `function`
 * when the geometry does not hold.
 */
std::vector<unsigned int> lkj_value_dim(Function const *function,
                                        std::vector<double const *> const &args,
                                        ParameterDims const &dims);

}  // namespace Quenmark
}  // namespace jags

#endif
