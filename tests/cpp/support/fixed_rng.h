#ifndef QUENMARK_TESTS_FIXED_RNG_H_
#define QUENMARK_TESTS_FIXED_RNG_H_

#include <rng/RNG.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace quenmark_test {

// Hands out a fixed cycle of uniforms and counts them. Stock JAGS generators
// never return exactly 0 or 1; this one returns whatever it is given. Every
// exponential variate is the same given value.
class FixedRNG : public jags::RNG {
public:
    explicit FixedRNG(std::vector<double> values, double exponential_value = 1)
        : RNG("fixed"), values_(std::move(values)), exponential_(exponential_value) {}
    void init(unsigned int) override {}
    void getState(std::vector<int> &) const override {}
    bool setState(std::vector<int> const &) override { return true; }
    double uniform() override { return values_[used_++ % values_.size()]; }
    double normal() override { return 0; }
    double exponential() override { return exponential_; }
    std::size_t used() const { return used_; }

private:
    std::vector<double> values_;
    double exponential_;
    std::size_t used_ = 0;
};

}  // namespace quenmark_test

#endif
