#ifndef QUENMARK_SAMPLER_ASSEMBLY_H_
#define QUENMARK_SAMPLER_ASSEMBLY_H_

#include <sampler/GraphView.h>
#include <sampler/MutableSampleMethod.h>
#include <sampler/MutableSampler.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jags {
namespace Quenmark {

/** Whether each chain's initial values are checked (GraphView::checkFinite)
 *  as soon as the chain's method is made. */
enum class InitialValues { checked, unchecked };

/** Checks a freshly made method of one chain after its values are checked:
 *  the default checks nothing. */
struct NoMethodCheck {
    template <class Method>
    void operator()(Method const &) const {}
};

/**
 * The MutableSampler named name of view, with one update method per chain:
 * make_method(view, chain) for chain 0, 1, ..., each followed by the check of
 * the chain's initial values (unless unchecked) and then by
 * check_method(method). A make_method that gives no method for a chain
 * gives up the whole sampler: the result is then null. The sampler takes the view and the methods over
 * once it is built; until then they are owned here, so that a throw from a
 * method, a check or the sampler frees them.
 */
template <class MakeMethod, class CheckMethod = NoMethodCheck>
std::unique_ptr<Sampler> assemble_sampler(std::unique_ptr<GraphView> view, std::string const &name,
                                          MakeMethod make_method,
                                          InitialValues initial = InitialValues::checked,
                                          CheckMethod check_method = CheckMethod()) {
    std::vector<std::unique_ptr<MutableSampleMethod>> methods;
    unsigned int const chains = nchain(view.get());
    for (unsigned int c = 0; c < chains; ++c) {
        auto method = make_method(view.get(), c);
        if (!method) return nullptr;
        if (initial == InitialValues::checked) view->checkFinite(c);
        check_method(*method);
        methods.push_back(std::move(method));
    }
    std::vector<MutableSampleMethod *> chain_methods;
    for (auto const &method : methods) chain_methods.push_back(method.get());
    std::unique_ptr<Sampler> sampler(new MutableSampler(view.get(), chain_methods, name));
    view.release();
    for (auto &method : methods) method.release();
    return sampler;
}

/** Hands the samplers a factory built over to JAGS, which owns them from
 *  then on. A factory keeps them owned until every one is built, so that an
 *  error on a later one frees the earlier ones. */
inline std::vector<Sampler *> hand_over(std::vector<std::unique_ptr<Sampler>> &built) {
    std::vector<Sampler *> samplers;
    samplers.reserve(built.size());
    for (auto &sampler : built) samplers.push_back(sampler.release());
    return samplers;
}

}  // namespace Quenmark
}  // namespace jags

#endif
