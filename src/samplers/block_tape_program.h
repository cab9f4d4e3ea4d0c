#ifndef QUENMARK_BLOCK_TAPE_PROGRAM_H_
#define QUENMARK_BLOCK_TAPE_PROGRAM_H_

#include "numeric/tape_densities.h"
#include "numeric/tape_mnorm_chol.h"

#include <cstdint>
#include <vector>

namespace jags {

class Node;

namespace Quenmark {

/*
 * The flat form of a block's graph. Every value sits in one slot of
 * `values`: first the members' values in the view's order, then values read
 * from outside the block, then the results of the steps. A step reads its
 * operands from slots and writes one slot; its partial derivatives in its
 * operands go to `partials` at the operands' own positions, so the backward
 * sweep needs no bookkeeping of its own.
 */
enum class TapeOp : unsigned char {
    sum,       // scale * (sum of the operands)
    subtract,  // a - b
    product,   // product of the operands
    divide,    // a / b
    negate,
    exp,
    log,
    ilogit,
    logit,
    pow,
    sqrt,
    abs,
    phi,       // standard normal distribution function
    icloglog,  // 1 - exp(-exp(a))
    dot,       // sum of a[i] * b[i]: operands a[0..n), b[0..n)
    select,    // (cond, a, b): a when cond is not 0, else b
    density,   // log density: (x, parameters..., lower?, upper?)
    mnorm_chol,  // log density of rows: (rows..., mean..., L...), or (mean, L) of summarised rows
};

struct TapeStep {
    TapeOp op;
    quenmark::tape::Family family;  // densities only
    bool lower = false;             // densities: a lower bound follows the parameters
    bool upper = false;
    bool normalise = false;         // densities: subtract the log mass of the bounds
    unsigned char parameters = 0;   // densities: the family's parameter count
    std::uint32_t out = 0;
    std::uint32_t first = 0;        // operands[first, first + count)
    std::uint32_t count = 0;
    double scale = 1;
    std::uint32_t term = 0;         // mnorm_chol: its entry in TapeProgram::mnorm
};

// One multivariate normal step: its shape, the summarised rows where the
// rows are data sharing one mean, and room to gather the operands.
struct MNormTerm {
    unsigned int K = 0;
    unsigned long N = 0;
    bool shared_mean = true;
    bool summarised = false;
    quenmark::tape::MNormSummary summary;
    std::vector<double> x, mu, L, dx, dmu, dL, scratch;
};

struct OutsideValues {
    Node const *node;
    std::uint32_t first;  // the node's values go to values[first, first + length)
};

struct CheckedNode {
    Node const *node;
    std::vector<std::uint32_t> slots;  // element e of the node sits in slots[e]
};

/** Whether the step's value is a term of the log density. */
bool is_log_density_step(TapeOp op);

struct TapeProgram {
    std::uint32_t length = 0;          // member values: slots [0, length)
    std::vector<TapeStep> steps;
    std::vector<std::uint32_t> operands;
    std::vector<double> partials;      // parallel to operands
    std::vector<double> values;
    std::vector<double> adjoints;
    std::vector<OutsideValues> outside;  // re-read at each refresh
    std::vector<CheckedNode> checked;  // deterministic nodes the tape computes
    std::vector<char> computed;        // per slot: holds a value after an evaluation
    std::vector<MNormTerm> mnorm;

    /** Log density at the values now in the member slots; adjoints filled when gradient. */
    double run(bool gradient);
};

}  // namespace Quenmark
}  // namespace jags

#endif
