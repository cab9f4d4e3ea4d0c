#include "samplers/block_tape.h"

#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>

#include <limits>

namespace jags {
namespace Quenmark {

struct TapeProgram {
    unsigned int length = 0;
};

BlockTape::BlockTape(std::unique_ptr<TapeProgram> p) : program(std::move(p)) {}
BlockTape::~BlockTape() = default;

std::unique_ptr<BlockTape> BlockTape::compile(GraphView const &view, unsigned int,
                                              std::string *reason)
{
    if (reason) {
        StochasticNode const *first = view.nodes().empty() ? nullptr : view.nodes()[0];
        *reason = "the block's graph is not compiled yet";
        (void)first;
    }
    return nullptr;
}

unsigned int BlockTape::length() const { return program->length; }
void BlockTape::refresh(unsigned int) {}
double BlockTape::log_density(double const *, double *) { return std::numeric_limits<double>::quiet_NaN(); }

bool verify_block_tape(BlockTape &, GraphView &, unsigned int, RNG *, std::string *reason)
{
    if (reason) *reason = "the block's graph is not compiled yet";
    return false;
}

}  // namespace Quenmark
}  // namespace jags
