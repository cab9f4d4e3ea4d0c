/*
 * Offers each declared block to the gradient sampler and builds it only if every chain's compiled
 * density passes its check. makeSamplers and gradient_block_refusal go through the same tests in
 * the same order, supports first and then tapes; the first builds a sampler from the result, the
 * second only reports the reason. A refused block yields no sampler and raises no error here.
 * Tapes are built one per chain and moved into the chains' methods.
 */
#include "samplers/GradientBlockFactory.h"

#include "numeric/double_classes.h"
#include "samplers/FactorSliceFactory.h"
#include "samplers/GradientBlock.h"
#include "samplers/block_tape.h"
#include "samplers/sampler_assembly.h"

#include <graph/StochasticNode.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace jags {
namespace Quenmark {

namespace {

char const sampler_name[] = "Quenmark::GradientBlock";

// The construction check's own generator: taking or refusing a block must
// not move any chain's random stream, so that a refused block gets the very
// draws the factor slice gives it with this factory switched off.
class CheckRng final : public RNG {
public:
    // The seed is fixed and each call of compile_tapes makes a new generator, so a block's check
    // does not depend on which blocks were tried before it.
    CheckRng() : RNG("Quenmark::GradientBlockCheck"), engine(20270102) {}
    void init(unsigned int seed) override { engine.seed(seed); }
    void getState(std::vector<int> &state) const override { state.clear(); }
    bool setState(std::vector<int> const &) override { return false; }
    // The top 53 bits give a multiple of 2^-53, and the added half keeps 0 out: the smallest
    // result is 2^-54, so the logarithm in exponential() stays finite.
    double uniform() override { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; }
    double normal() override { return gaussian(engine); }
    double exponential() override { return -std::log(uniform()); }

private:
    std::mt19937_64 engine;
    std::normal_distribution<double> gaussian;
};

// The chains' tapes, or the reason why there are none.
std::vector<std::unique_ptr<BlockTape>> compile_tapes(GraphView &view, std::string *reason,
                                                      Node const **culprit = nullptr) {
    std::vector<std::unique_ptr<BlockTape>> tapes;
    CheckRng rng;
    for (unsigned int c = 0; c < view.nodes()[0]->nchain(); ++c) {
        std::unique_ptr<BlockTape> tape = BlockTape::compile(view, c, reason, culprit);
        // All or nothing: one chain without a tape discards those already built, so the result is
        // either empty or indexed by chain.
        if (!tape) return {};
        // GradientBlock sizes its x and gradient buffers by the view's length, so a tape of
        // another length must not get through, nor reach the check below.
        if (tape->length() != view.length()) {
            *reason = "the compiled block does not hold every member value";
            return {};
        }
        if (!verify_block_tape(*tape, view, c, &rng, reason)) return {};
        tapes.push_back(std::move(tape));
    }
    return tapes;
}

// An interval whose width overflows has no usable logit map; the factor
// slice reports such a block.
bool supports_usable(GraphView const &view) {
    for (StochasticNode *node : view.nodes()) {
        std::vector<double> lower(node->length()), upper(node->length());
        node->support(lower.data(), upper.data(), node->length(), 0);
        for (std::size_t i = 0; i < lower.size(); ++i) {
            // Only intervals bounded on both sides have a width. With limits -1e308 and 1e308 each
            // end is finite but the difference overflows to infinity, and the block is refused.
            if (quenmark::is_finite(lower[i]) && quenmark::is_finite(upper[i]) &&
                !quenmark::is_finite(upper[i] - lower[i]))
                return false;
        }
    }
    return true;
}

std::unique_ptr<Sampler> make_sampler(std::vector<StochasticNode *> const &members,
                                      Graph const &graph) {
    std::unique_ptr<GraphView> view(new GraphView(members, graph, true));
    if (!supports_usable(*view)) return nullptr;
    std::string reason;
    std::vector<std::unique_ptr<BlockTape>> tapes = compile_tapes(*view, &reason);
    // The reason is dropped here; gradient_block_refusal works it out again when it is asked for.
    if (tapes.empty()) return nullptr;
    // The tapes were checked against the chains' values as they were built.
    auto make_method = [&tapes](GraphView *block, unsigned int chain) {
        // Moves the tape out, so the maker may be called only once per chain, and only while the
        // local tapes vector exists.
        return std::unique_ptr<GradientBlock>(new GradientBlock(block, chain, std::move(tapes[chain])));
    };
    return assemble_sampler(std::move(view), sampler_name, make_method, InitialValues::unchecked);
}

}  // namespace

std::vector<Sampler *> GradientBlockFactory::makeSamplers(std::list<StochasticNode *> const &nodes,
                                                          Graph const &graph) const {
    // Holds the samplers until all blocks are done, so an exception on a later block frees the
    // earlier ones.
    std::vector<std::unique_ptr<Sampler>> built;
    for (auto const &block : declared_blocks(nodes)) {
        std::unique_ptr<Sampler> sampler = make_sampler(block.second, graph);
        if (sampler) built.push_back(std::move(sampler));
    }
    return hand_over(built);
}

std::string GradientBlockFactory::name() const { return sampler_name; }

GradientBlockFactory *gradient_block_factory() {
    static GradientBlockFactory factory;
    return &factory;
}

// Returns an empty string when the block would be accepted. culprit is cleared first, so a refusal
// over the supports leaves it null.
std::string gradient_block_refusal(std::vector<StochasticNode *> const &members,
                                   Graph const &graph, Node const **culprit) {
    *culprit = nullptr;
    GraphView view(members, graph, true);
    if (!supports_usable(view)) {
        return "the support of a member is too wide for the logit scale";
    }
    std::string reason;
    // The substitute text keeps a refusal without a reason from reading as acceptance.
    if (compile_tapes(view, &reason, culprit).empty()) return reason.empty() ? "not compiled" : reason;
    return "";
}

}  // namespace Quenmark
}  // namespace jags
