#ifndef QUENMARK_GATE_PROPOSAL_H_
#define QUENMARK_GATE_PROPOSAL_H_

#include <vector>

namespace jags {

class RNG;

namespace Quenmark {

/**
 * The law from which the joint move draws a gated coefficient switching on:
 * Student-t laws about the modes of its conditional with the gate open,
 * mixed with the slab itself. The slab keeps the proposal's tails at least
 * as heavy as the target's, so the importance ratio stays bounded; where no
 * mode could be located it is the whole proposal. Which component a draw
 * takes depends on the generator alone, so the law does not depend on the
 * pair's current state.
 */
class GateProposal {
public:
    /** A Student-t component about location with the given scale (> 0). */
    void add_mode(double location, double scale);

    /** Whether the next draw is to come from the slab. Consumes one
     *  uniform; with no modes it is always the slab. */
    bool choose_slab(RNG *rng) const;

    /** A draw from the Student-t components, after choose_slab said no. */
    double draw_near_mode(RNG *rng) const;

    /** The log density at x, given the slab's normalised log density at
     *  x. */
    double log_density(double x, double log_slab) const;

    /** The share of the proposal that the slab carries while there are modes. */
    static constexpr double slab_weight = 0.1;

private:
    static constexpr double df = 4;
    std::vector<double> locations;
    std::vector<double> scales;
};

/**
 * Whether a central second difference up - 2 mid + down of a log density
 * shows curvature rather than rounding: it must be negative and well above
 * the rounding error of the three evaluations it is made of.
 */
bool clearly_concave(double up, double mid, double down);

}  // namespace Quenmark
}  // namespace jags

#endif
