// A JAGS module for benchmarks: the function bench_count(x) returns 0 and
// counts its evaluations. Given all of a block's parameters as its argument
// it is a deterministic child of each of them, so JAGS re-evaluates it
// whenever a sampler sets new parameter values before computing a density:
// the count is the number of density evaluations at points the sampler moved
// to. The module's file must be named eval_counter.so for rjags to load it.

#include <function/VectorFunction.h>
#include <module/Module.h>

// R's macro named length would clash with VectorFunction::length.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <vector>

namespace {

// A double, not an int: a long benchmark may pass 2^31 evaluations.
double evaluations = 0;

class CountFunction : public jags::VectorFunction {
public:
    CountFunction() : jags::VectorFunction("bench_count", 1) {}

    void evaluate(double *value, std::vector<double const *> const &,
                  std::vector<unsigned int> const &) const override {
        evaluations += 1;
        *value = 0;
    }

    unsigned int length(std::vector<unsigned int> const &,
                        std::vector<double const *> const &) const override {
        return 1;
    }
};

class EvalCounterModule : public jags::Module {
public:
    EvalCounterModule() : jags::Module("eval_counter") { insert(new CountFunction); }
    ~EvalCounterModule() override {
        for (jags::Function *function : functions()) delete function;
    }
};

EvalCounterModule eval_counter_module;

}  // namespace

// The number of evaluations since the previous call; resets the count.
extern "C" SEXP eval_counter_take(void) {
    double const taken = evaluations;
    evaluations = 0;
    return Rf_ScalarReal(taken);
}
