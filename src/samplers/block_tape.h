#ifndef QUENMARK_BLOCK_TAPE_H_
#define QUENMARK_BLOCK_TAPE_H_

#include <memory>
#include <string>

namespace jags {

class GraphView;
class Node;
struct RNG;

namespace Quenmark {

struct TapeProgram;

/*
 * A compiled copy of a declared block's part of the graph: the members, their
 * deterministic descendants and their stochastic children, recognised node by
 * node and laid out as a flat list of operations. One evaluation runs the list
 * forward for the log density and back once for its exact gradient, without
 * touching JAGS's nodes and without allocating.
 */
class BlockTape {
public:
    /**
     * Compiles the block's part of the graph: from the members (view.nodes(),
     * in the view's order) through their deterministic descendants to their
     * stochastic children. Returns nullptr when a node is not covered, with
     * the reason in *reason (e.g. "dweib is not differentiated here") and the
     * node in *culprit, for the caller to name (the engine knows no names).
     */
    static std::unique_ptr<BlockTape> compile(GraphView const &view, unsigned int chain,
                                              std::string *reason,
                                              Node const **culprit = nullptr);
    ~BlockTape();

    /** Number of member values, equal to view.length(). */
    unsigned int length() const;
    /**
     * Re-reads the values the tape takes from outside the block (stochastic
     * parents and other nodes that may have moved since the last update);
     * call at the start of each update.
     */
    void refresh(unsigned int chain);
    /**
     * Log of the block's full conditional at member values x on the model
     * scale (the view's value order), with its exact gradient written to grad
     * (which may be null). The value is the sum of JAGS's PDF_FULL log
     * densities of the members and the stochastic children, truncation
     * included, less terms that depend only on values outside the block: the
     * log factorials and binomial coefficients of discrete children, and the
     * truncation mass of nodes whose parameters do not move with the block.
     * It thus equals view.logFullConditional up to a constant. -inf outside
     * the support; a NaN anywhere, or a gradient that is not finite at a
     * finite density, is returned as NaN.
     */
    double log_density(double const *x, double *grad);
    /**
     * After log_density at the chain's current member values: whether the
     * values the tape computed for the deterministic nodes are JAGS's own
     * (to 1e-9 relative). Otherwise false, with the reason and the node.
     */
    bool matches_node_values(unsigned int chain, std::string *reason,
                             Node const **culprit = nullptr) const;

private:
    explicit BlockTape(std::unique_ptr<TapeProgram> program);
    std::unique_ptr<TapeProgram> program;
};

/**
 * The check that cannot be skipped: at the current state and at a few random
 * nearby points inside the support, the tape's log density must equal JAGS's
 * view.logFullConditional(chain) up to one constant, and the gradient must
 * agree with central differences of the tape's own log density (and of
 * JAGS's). Restores the chain's state. On disagreement returns false and sets
 * *reason.
 */
bool verify_block_tape(BlockTape &tape, GraphView &view, unsigned int chain, RNG *rng,
                       std::string *reason);

}  // namespace Quenmark
}  // namespace jags

#endif
