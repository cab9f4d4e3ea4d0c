#ifndef QUENMARK_JAGS_RANDOM_SOURCE_H_
#define QUENMARK_JAGS_RANDOM_SOURCE_H_

#include "numeric/polya_gamma.h"

#include <rng/RNG.h>

namespace jags {
namespace Quenmark {

/** The engine's generator as the variates a Polya-Gamma draw consumes, so
 *  that the draws follow the chain's seed. */
class JagsRandomSource final : public quenmark::polya_gamma::RandomSource {
public:
    explicit JagsRandomSource(RNG *rng) : rng(rng) {}
    double uniform() override { return rng->uniform(); }
    double normal() override { return rng->normal(); }
    double exponential() override { return rng->exponential(); }

private:
    RNG *rng;
};

}  // namespace Quenmark
}  // namespace jags

#endif
