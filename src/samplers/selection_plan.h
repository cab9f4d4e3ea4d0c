#ifndef QUENMARK_SELECTION_PLAN_H_
#define QUENMARK_SELECTION_PLAN_H_

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace jags {

class Graph;
class StochasticNode;

namespace Quenmark {

/*
 * Which gated pairs are drawn together, with every gated coefficient
 * integrated out. A pair qualifies when its own exact draw applies (see
 * collapsed_gate_plan.h) with a "dnorm" or "dqm_moment" slab, "dnorm"
 * children, an untruncated activity that the model sees only through its
 * coefficient (so that with the coefficient at 0 no density changes with
 * the activity), and a slab and an activity probability that depend on no
 * other qualifying pair. Normal slabs are integrated out together; a
 * moment slab is not conjugate, so its pair is drawn on its own from the
 * group's statistics, given the others. Pairs that share a child are joined into one group, in which the
 * children's means must be linear in all the coefficients together. Then
 * every child mean is
 *     intercept + sum_j g_j beta_j x_j,
 * with intercept and design x_j free of every pair of the group: a closed
 * gate hides its coefficient, a coefficient at 0 hides its activity, and
 * the joint linearity leaves no product of coefficients. The design is
 * fixed when every other node the means depend on enters them additively
 * with fixed coefficients.
 *
 * The children are either all "dnorm" (normal groups) or all "dbern" or
 * "dbin" whose probability is a logit link node (logit(q) <- eta, or
 * q <- ilogit(eta)) of a linear predictor eta that takes the place of the
 * mean above (logistic groups); a binomial size must not depend on the
 * group. A target whose children mix the two kinds is left out.
 */
struct SelectionGroup {
    std::vector<StochasticNode *> activities;
    std::vector<StochasticNode *> targets;
    /** The children of the targets ("dnorm", or "dbern"/"dbin" for a
     *  logistic group), each once. */
    std::vector<StochasticNode *> children;
    bool fixed_design = false;
    bool logistic = false;
};

struct SelectionPlan {
    std::vector<SelectionGroup> groups;
    /** For a gated target kept out of every group, why; absent for those
     *  taken and for a pair that no other pair could join. */
    std::map<StochasticNode const *, std::string> reasons;
};

/** The groups among the gated targets of nodes (each with its activity
 *  among nodes too) within graph, the nodes JAGS samples. */
SelectionPlan plan_selection(std::list<StochasticNode *> const &nodes, Graph const &graph);

}  // namespace Quenmark
}  // namespace jags

#endif
