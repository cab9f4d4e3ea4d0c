#ifndef QUENMARK_GAUSSIAN_BLOCK_PLAN_H_
#define QUENMARK_GAUSSIAN_BLOCK_PLAN_H_

#include <map>
#include <string>
#include <vector>

namespace jags {

class Graph;
class StochasticNode;

namespace Quenmark {

/*
 * The part of a declared block whose joint full conditional, given the
 * block's other members, is multivariate normal: members with untruncated
 * "dnorm" priors whose precision depends on no member of the part and whose
 * mean is linear in the part (a hierarchical mean may be another member),
 * whose stochastic children (markers aside) are untruncated "dnorm" or
 * "dmnorm" nodes with a precision free of the part and a mean linear in the
 * part jointly.
 * Then every child mean, and every prior mean, is
 *     intercept + sum_j x_j beta_j,
 * with intercept and design x_j free of the part, and the conditional
 * precision is the prior precision plus X' Lambda X, the prior means that
 * move with the part adding their own terms. Members join in the block's
 * order while the part stays normal. The design is fixed when every other
 * node these means depend on enters them additively with fixed
 * coefficients.
 */
struct GaussianBlockPlan {
    std::vector<StochasticNode *> gaussian;
    /** The "dnorm" and "dmnorm" children of the normal part, each once. */
    std::vector<StochasticNode *> children;
    /** The members (indices into gaussian) whose prior mean depends on
     *  another member of the part. */
    std::vector<unsigned int> linked;
    bool fixed_design = false;
    /** The one member left besides the normal part when it is a "dgamma"
     *  precision of normal terms only (every stochastic child, markers
     *  aside, an untruncated "dnorm" node whose mean is free of it and whose
     *  precision is a scale transformation of it), else null; and those
     *  children. */
    StochasticNode *precision = nullptr;
    std::vector<StochasticNode *> precision_children;
    /** For each member left out of the normal part, why. */
    std::map<StochasticNode const *, std::string> reasons;
};

/** The normal part of block (its members in JAGS's order) within graph. */
GaussianBlockPlan plan_gaussian_block(std::vector<StochasticNode *> const &block,
                                      Graph const &graph);

}  // namespace Quenmark
}  // namespace jags

#endif
