/*
 * Turns the part of a JAGS graph that depends on a block into a flat list of arithmetic steps that
 * yields the block's log density and its gradient. Compiler gives each node element a numbered
 * slot and appends steps in dependency order, so a slot is written before it is read. Three passes
 * then shorten the list: fuse_links, merge_linear_steps and drop_unused, in that order. In use,
 * refresh loads values from outside the block, log_density runs the steps at a point, and
 * matches_node_values compares the results with JAGS's own. Whatever cannot be compiled throws a
 * Refusal, which compile turns into a null result with a reason.
 */
#include "samplers/block_tape.h"

#include "samplers/DQMSamplerMarker.h"
#include "samplers/block_tape_program.h"

#include "numeric/lkj.h"

#include <distribution/Distribution.h>
#include <graph/AggNode.h>
#include <graph/DeterministicNode.h>
#include <graph/LinkNode.h>
#include <graph/LogicalNode.h>
#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace jags {
namespace Quenmark {

namespace {

using quenmark::tape::Family;
using Slots = std::vector<std::uint32_t>;

// Thrown from any depth of the compilation and caught in BlockTape::compile, which passes on both
// fields.
struct Refusal {
    Node const *node;
    std::string reason;
};

// Returns false for a name not in the table and then leaves family as it was.
bool family_of(std::string const &name, Family &family) {
    static std::map<std::string, Family> const table = {
        {"dnorm", Family::normal},       {"dt", Family::student_t},
        {"dlogis", Family::logistic},    {"dbern", Family::bernoulli},
        {"dbin", Family::binomial},      {"dpois", Family::poisson},
        {"dgamma", Family::gamma},       {"dexp", Family::exponential},
        {"dlnorm", Family::lognormal},   {"dbeta", Family::beta},
        {"dunif", Family::uniform},      {"dqm_invgamma", Family::invgamma},
        {"dqm_moment", Family::moment},  {"dqm_invmoment", Family::invmoment},
        {"dqm_lkj_cpc", Family::symmetric_beta},
    };
    auto const it = table.find(name);
    if (it == table.end()) return false;
    family = it->second;
    return true;
}

// What a logical node computes. JAGS keeps the function to itself but renders
// the node through it: with placeholder names for the parents, the text shows
// the function and the order of its arguments.
enum class Function {
    unknown, add, subtract, multiply, divide, negate, exp, log, ilogit, logit, pow, sqrt, abs,
    phi, icloglog, inprod, sum, mean, matmult, ifelse, transpose, lkj_cholesky, lkj_cov_cholesky
};

// Besides the function, sets name for use in a refusal message, including when the result is
// unknown.
Function function_of(LogicalNode const *node, std::string &name) {
    // A link is named after the function on the left of the model line, while the node computes
    // its inverse: log(mu) <- x makes a node of value exp(x).
    if (auto const *link = dynamic_cast<LinkNode const *>(node)) {
        name = link->linkName();
        if (name == "logit") return Function::ilogit;
        if (name == "log") return Function::exp;
        if (name == "probit") return Function::phi;
        if (name == "cloglog") return Function::icloglog;
        name += " link";
        return Function::unknown;
    }
    std::size_t const n = node->parents().size();
    std::vector<std::string> names;
    // The control character on both sides keeps a placeholder apart from operators and function
    // names, and keeps argument 1 distinct from the start of argument 10.
    for (std::size_t i = 0; i < n; ++i) names.push_back("\x1f" + std::to_string(i) + "\x1f");
    std::string text = node->deparse(names);
    // An infix expression may come wrapped in one outer pair of parentheses, which is removed
    // before the comparisons.
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        text = text.substr(1, text.size() - 2);
    }
    auto joined = [&names](std::string const &separator) {
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? separator : "") + names[i];
        return out;
    };
    if (n == 1 && (text == "-" + names[0] || text == "(-" + names[0] + ")")) {
        return Function::negate;
    }
    static std::pair<char const *, Function> const infix[] = {
        {"+", Function::add},    {"-", Function::subtract}, {"*", Function::multiply},
        {"/", Function::divide}, {"^", Function::pow},      {"%*%", Function::matmult}};
    if (n >= 2) {
        for (auto const &op : infix) {
            // The whole text must match, with the parents in their own order. For three parents
            // and "+", that is placeholder 0, plus, placeholder 1, plus, placeholder 2; an
            // expression that mixes operators matches none of them.
            if (text == joined(op.first)) {
                name = op.first;
                return op.second;
            }
        }
    }
    std::size_t const open = text.find('(');
    name = open == std::string::npos ? text : text.substr(0, open);
    // Again an exact match of the full call, so that a familiar name with arguments in another
    // form or order is not taken for the known function.
    if (open == std::string::npos || text != name + "(" + joined(",") + ")") {
        // Named by what is left of the text without its arguments: "cos", ">".
        name.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\x1f') {
                // Jumps to the closing delimiter, so that the placeholder's digits stay out of the
                // name.
                i = text.find('\x1f', i + 1);
                if (i == std::string::npos) break;
            } else if (text[i] != '(' && text[i] != ')' && text[i] != ',') {
                name += text[i];
            }
        }
        return Function::unknown;
    }
    static std::map<std::string, Function> const prefix = {
        {"exp", Function::exp},       {"log", Function::log},           {"ilogit", Function::ilogit},
        {"logit", Function::logit},   {"pow", Function::pow},           {"sqrt", Function::sqrt},
        {"abs", Function::abs},       {"phi", Function::phi},           {"icloglog", Function::icloglog},
        {"inprod", Function::inprod}, {"sum", Function::sum},           {"mean", Function::mean},
        {"%*%", Function::matmult},   {"ifelse", Function::ifelse},     {"t", Function::transpose},
        {"qm_lkj_cholesky", Function::lkj_cholesky},
        {"qm_lkj_cov_cholesky", Function::lkj_cov_cholesky}};
    auto const it = prefix.find(name);
    return it == prefix.end() ? Function::unknown : it->second;
}

// Compiles for one chain into a program owned by the caller. A node is either pending (in the
// block, not yet built) or known (has slots); one that is neither lies outside the block and is
// read as a value. The live flags track which slots move with the block and decide what must be
// refused and what can be treated as constant.
class Compiler {
public:
    Compiler(GraphView const &view, unsigned int chain, TapeProgram &program)
        : view(view), chain(chain), p(program) {
        for (DeterministicNode *node : view.deterministicChildren()) pending.insert(node);
    }

    void compile() {
        std::uint32_t base = 0;
        for (StochasticNode const *member : view.nodes()) {
            Slots slots;
            // Members take the first slots, in the order of view.nodes(): lengths 1 and 3 give
            // slot 0 and slots 1 to 3. log_density relies on this when it copies its point to the
            // front of the values.
            for (unsigned int e = 0; e < member->length(); ++e) slots.push_back(base + e);
            base += member->length();
            known[member] = slots;
        }
        p.length = base;
        p.values.assign(base, 0.0);
        live.assign(base, 1);
        for (StochasticNode const *member : view.nodes()) {
            if (member->isDiscreteValued()) throw Refusal{member, "a discrete member cannot take a gradient"};
            add_density(member);
        }
        for (StochasticNode const *child : view.stochasticChildren()) {
            std::string const &name = child->distribution()->name();
            // Markers are observed at 0, where their density is the constant 1.
            if (name == gate_marker_name || name == block_marker_name) continue;
            add_density(child);
        }
        // Has to wait until the last child has been added, because rows from different nodes can
        // join one group.
        for (auto const &group : mnorm_groups) emit_summarised_rows(group.first, group.second);
        // Builds the deterministic nodes that no density asked for. A node that cannot be
        // differentiated therefore refuses the block even when no density reads it.
        for (DeterministicNode *node : view.deterministicChildren()) slots_of(node);
        // Sized last, since slots and operands are added right up to this point.
        p.adjoints.assign(p.values.size(), 0.0);
        p.partials.assign(p.operands.size(), 0.0);
    }

private:
    // Values and live flags grow together, so one index serves both.
    std::uint32_t new_slot(double value, bool is_live) {
        p.values.push_back(value);
        live.push_back(is_live ? 1 : 0);
        return static_cast<std::uint32_t>(p.values.size() - 1);
    }

    // Appends a step with its own copy of the operands and returns its output slot. The inputs
    // must already have slots, which keeps the list in an order that can be run from front to
    // back.
    std::uint32_t emit(TapeOp op, Slots const &in, double scale = 1) {
        TapeStep step;
        step.op = op;
        step.first = static_cast<std::uint32_t>(p.operands.size());
        step.count = static_cast<std::uint32_t>(in.size());
        step.scale = scale;
        bool any = false;
        // One moving input is enough to make the result move with the block.
        for (std::uint32_t s : in) any = any || live[s];
        p.operands.insert(p.operands.end(), in.begin(), in.end());
        step.out = new_slot(0.0, any);
        p.steps.push_back(step);
        // Holds a position in p.steps, so it is valid only until drop_unused removes steps.
        producer[step.out] = p.steps.size() - 1;
        return step.out;
    }

    bool is_live(Slots const &slots) const {
        for (std::uint32_t s : slots) {
            if (live[s]) return true;
        }
        return false;
    }

    // The returned reference stays valid while further nodes are added, because inserting into a
    // std::map does not move its existing elements.
    Slots const &slots_of(Node const *node) {
        auto const found = known.find(node);
        if (found != known.end()) return found->second;
        Slots slots;
        if (pending.count(node)) {
            build_with_ancestors(node);
            return known[node];
        } else {
            // Outside the block: read at each refresh, or once when fixed.
            double const *value = node->value(chain);
            // The elements get consecutive slots, so that refresh can copy the whole node starting
            // from this first one.
            std::uint32_t const first = static_cast<std::uint32_t>(p.values.size());
            for (unsigned int e = 0; e < node->length(); ++e) slots.push_back(new_slot(value[e], false));
            if (!node->isFixed()) p.outside.push_back({node, first});
        }
        return known[node] = slots;
    }

    // Depth first without recursion: a long chain of deterministic nodes
    // (a running sum, say) must not exhaust the stack.
    void build_with_ancestors(Node const *node) {
        // The top of the stack is only looked at until no parent of it is pending. For a chain a
        // -> b -> c asked for at c, the stack grows to c, b, a and the nodes are then built as a,
        // b, c.
        std::vector<Node const *> stack{node};
        while (!stack.empty()) {
            Node const *top = stack.back();
            Node const *waiting = nullptr;
            for (Node const *parent : top->parents()) {
                if (pending.count(parent)) {
                    waiting = parent;
                    break;
                }
            }
            if (waiting) {
                refuse_early(top);
                stack.push_back(waiting);
                continue;
            }
            stack.pop_back();
            // Once erased, the node no longer holds up its readers. The slots_of calls inside
            // build find parents that are known or outside the block, so they do not come back
            // into this loop.
            pending.erase(top);
            Slots const slots = build(static_cast<DeterministicNode const *>(top));
            // Remembered so that matches_node_values can compare these slots with the node's value
            // in JAGS.
            p.checked.push_back({top, slots});
            known[top] = slots;
        }
    }

    // What can be refused from the node alone is refused before its
    // ancestors are built, so that the reason names the node itself.
    void refuse_early(Node const *node) {
        auto const *logical = dynamic_cast<LogicalNode const *>(node);
        if (!logical || node->parents().size() != 3) return;
        std::string name;
        if (function_of(logical, name) == Function::ifelse && view.isDependent(node->parents()[0])) {
            throw Refusal{node, "ifelse() on a condition that moves with the block"};
        }
    }

    Slots build(DeterministicNode const *node) {
        if (auto const *agg = dynamic_cast<AggNode const *>(node)) return build_aggregate(agg);
        auto const *logical = dynamic_cast<LogicalNode const *>(node);
        if (!logical) throw Refusal{node, "a mixture node (a stochastic index) cannot take a gradient"};
        std::string name;
        Function const f = function_of(logical, name);
        if (f == Function::unknown) {
            throw Refusal{node, "the function " + name + " is not differentiated here"};
        }
        // Repeated here because a node whose parents were all ready was never passed to
        // refuse_early.
        if (f == Function::ifelse && view.isDependent(node->parents()[0])) {
            throw Refusal{node, "ifelse() on a condition that moves with the block"};
        }
        std::vector<Slots> in;
        for (Node const *parent : node->parents()) in.push_back(slots_of(parent));
        switch (f) {
        case Function::inprod: {
            // Leaving the switch leads to the refusal at the end of the function.
            if (in.size() != 2 || in[0].size() != in[1].size()) break;
            Slots both(in[0]);
            // A dot step reads its left factors first and then its right ones: a0, a1, b0, b1 for
            // vectors of length 2.
            both.insert(both.end(), in[1].begin(), in[1].end());
            return {emit(TapeOp::dot, both)};
        }
        case Function::sum:
        case Function::mean: {
            Slots all;
            for (Slots const &s : in) all.insert(all.end(), s.begin(), s.end());
            // A mean is a sum with scale 1/n, so three elements get a scale of 1/3.
            // merge_linear_steps leaves such a scaled sum alone.
            return {emit(TapeOp::sum, all, f == Function::mean ? 1.0 / all.size() : 1.0)};
        }
        case Function::matmult: return build_matmult(node, in);
        case Function::transpose: return build_transpose(node, in);
        case Function::lkj_cholesky:
        case Function::lkj_cov_cholesky:
            return build_lkj(node, in, f == Function::lkj_cov_cholesky);
        default: return build_elementwise(node, f, in);
        }
        throw Refusal{node, "unexpected arguments of " + name};
    }

    Slots build_aggregate(AggNode const *node) {
        std::vector<Node const *> const &parents = node->parents();
        std::vector<unsigned int> const &offsets = node->offsets();
        if (parents.size() != node->length() || offsets.size() != node->length()) {
            throw Refusal{node, "an aggregate whose layout JAGS does not show"};
        }
        Slots slots;
        // Needs no step: an element of the aggregate is the very slot of the parent element it was
        // taken from, so gradients reach the parent directly.
        for (unsigned int e = 0; e < node->length(); ++e) slots.push_back(slots_of(parents[e])[offsets[e]]);
        return slots;
    }

    // JAGS's matrices are column-major; a vector is a row on the left of
    // %*% and a column on its right.
    Slots build_matmult(DeterministicNode const *node, std::vector<Slots> const &in) {
        std::vector<unsigned int> const &da = node->parents()[0]->dim();
        std::vector<unsigned int> const &db = node->parents()[1]->dim();
        if (da.size() > 2 || db.size() > 2) throw Refusal{node, "%*% of arrays"};
        // A 2 x 3 matrix times a vector of length 3 gives rows = 2, inner = 3 and cols = 1, hence
        // two dot products of three pairs each.
        unsigned int const rows = da.size() == 1 ? 1 : da[0];
        unsigned int const inner = da.size() == 1 ? da[0] : da[1];
        unsigned int const inner_b = db[0];
        unsigned int const cols = db.size() == 1 ? 1 : db[1];
        if (inner != inner_b || rows * cols != node->length()) {
            throw Refusal{node, "%*% with dimensions the tape does not follow"};
        }
        Slots slots(node->length());
        for (unsigned int j = 0; j < cols; ++j) {
            for (unsigned int i = 0; i < rows; ++i) {
                if (inner == 1) {
                    // An outer product with a fixed factor of exactly 1 (a
                    // column of ones spreading a vector over rows) copies the
                    // other factor: 1 * x is x to the last bit.
                    std::uint32_t const a = in[0][i], b = in[1][j];
                    // The value alone is not enough: an unfixed node outside the block may be 1
                    // now and something else at the next refresh. The live test excludes slots
                    // that move with the block.
                    if (!live[a] && p.values[a] == 1 && node->parents()[0]->isFixed()) {
                        slots[i + j * rows] = b;
                        continue;
                    }
                    if (!live[b] && p.values[b] == 1 && node->parents()[1]->isFixed()) {
                        slots[i + j * rows] = a;
                        continue;
                    }
                }
                Slots pairs(2 * inner);
                for (unsigned int k = 0; k < inner; ++k) {
                    // Row i of the left matrix is read with a stride of rows, while column j of
                    // the right one is contiguous. With two rows, element (1, 2) of the left
                    // matrix, counted from 0, is at 1 + 2 * 2 = 5.
                    pairs[k] = in[0][i + k * rows];
                    pairs[inner + k] = in[1][k + j * inner];
                }
                slots[i + j * rows] = emit(TapeOp::dot, pairs);
            }
        }
        return slots;
    }

    Slots build_transpose(DeterministicNode const *node, std::vector<Slots> const &in) {
        std::vector<unsigned int> const &d = node->parents()[0]->dim();
        if (in.size() != 1 || d.size() > 2 || in[0].size() != node->length()) {
            throw Refusal{node, "t() of arrays"};
        }
        // A vector turns into a 1 x n matrix: the same values in the same order.
        if (d.size() == 1) return in[0];
        unsigned int const rows = d[0], cols = d[1];
        Slots slots(node->length());
        for (unsigned int j = 0; j < cols; ++j) {
            // Only slot numbers are rearranged, so no step is needed. For a 2 x 3 matrix, element
            // (0, 1) at position 2 goes to position 1 of the 3 x 2 result.
            for (unsigned int i = 0; i < rows; ++i) slots[j + i * cols] = in[0][i + j * rows];
        }
        return slots;
    }

    // Equal constants share one slot. build_lkj depends on this when it recognises the number 1 by
    // its slot.
    std::uint32_t constant(double value) {
        auto const found = constants.find(value);
        if (found != constants.end()) return found->second;
        return constants[value] = new_slot(value, false);
    }

    // The CPC to Cholesky recursion with the numeric core's own arithmetic,
    // so that the tape's factor is JAGS's to the last bit: with x = u,
    //   L[r, c] = (2x - 1) e,   e <- e (2 sqrt(x)) sqrt(1 - x),
    // e starting at 1 in each row and ending as its diagonal. qm_lkj_cholesky
    // holds the factor transposed, qm_lkj_cov_cholesky scales row r by sigma[r].
    Slots build_lkj(DeterministicNode const *node, std::vector<Slots> const &in, bool scaled) {
        std::vector<unsigned int> const &d = node->dim();
        // A result that is not a square matrix gives K = 0, which the test below refuses together
        // with K = 1.
        unsigned int const K = d.size() == 2 && d[0] == d[1] ? d[0] : 0;
        if (in.size() != 2 || K < 2 || in[0].size() != quenmark::lkj::n_cpc(K) ||
            (scaled && in[1].size() != K)) {
            throw Refusal{node, "unexpected arguments of an LKJ factor"};
        }
        Slots const &u = in[0];
        std::uint32_t const one = constant(1.0);
        Slots factor(K * K, constant(0.0));  // row-major, (r, c) at r K + c
        factor[0] = one;
        for (unsigned int r = 1; r < K; ++r) {
            // Starts as the slot of the constant 1, which the tests against one use to skip
            // multiplications by 1 in the first column.
            std::uint32_t e = one;
            for (unsigned int c = 0; c < r; ++c) {
                std::uint32_t const x = u[quenmark::lkj::cpc_index(c + 1, r + 1)];
                // For x = 0.75 this gives z = 0.5, and f below is 2 * 0.866 * 0.5 = 0.866. The
                // squares add up to 0.25 + 0.75 = 1, so that each row of the unscaled factor has
                // unit length.
                std::uint32_t const z = emit(TapeOp::subtract, {emit(TapeOp::sum, {x, x}), one});
                factor[r * K + c] = e == one ? z : emit(TapeOp::product, {z, e});
                std::uint32_t const root = emit(TapeOp::sqrt, {x});
                std::uint32_t const f = emit(TapeOp::product, {emit(TapeOp::sum, {root, root}),
                                                               emit(TapeOp::sqrt, {emit(TapeOp::subtract, {one, x})})});
                e = e == one ? f : emit(TapeOp::product, {e, f});
            }
            factor[r * K + r] = e;
        }
        Slots slots(K * K);
        for (unsigned int j = 0; j < K; ++j) {
            for (unsigned int i = 0; i < K; ++i) {
                if (!scaled) {
                    // Reads the row-major factor at (j, i) for the column-major element (i, j), so
                    // the result has its zeros below the diagonal.
                    slots[i + j * K] = factor[j * K + i];
                } else if (i < j) {
                    slots[i + j * K] = factor[i * K + j];  // an exact 0 whatever sigma
                } else {
                    // On and below the diagonal the factor keeps its orientation, and row i is
                    // multiplied by its own sigma.
                    slots[i + j * K] = emit(TapeOp::product, {in[1][i], factor[i * K + j]});
                }
            }
        }
        return slots;
    }

    Slots build_elementwise(DeterministicNode const *node, Function f,
                            std::vector<Slots> const &in) {
        unsigned int const length = node->length();
        for (Slots const &s : in) {
            // An argument of length 1 is reused for each element; any other length must be that of
            // the node.
            if (s.size() != 1 && s.size() != length) throw Refusal{node, "arguments of unequal lengths"};
        }
        auto arg = [&in](unsigned int i, unsigned int e) { return in[i][in[i].size() == 1 ? 0 : e]; };
        Slots slots;
        for (unsigned int e = 0; e < length; ++e) {
            Slots args;
            for (unsigned int i = 0; i < in.size(); ++i) args.push_back(arg(i, e));
            slots.push_back(element(node, f, args));
        }
        return slots;
    }

    std::uint32_t element(DeterministicNode const *node, Function f, Slots const &args) {
        switch (f) {
        case Function::add: return emit(TapeOp::sum, args);
        case Function::subtract: return emit(TapeOp::subtract, args);
        case Function::multiply: return emit(TapeOp::product, args);
        case Function::divide: return emit(TapeOp::divide, args);
        case Function::negate: return emit(TapeOp::negate, args);
        case Function::exp: return emit(TapeOp::exp, args);
        case Function::log: return emit(TapeOp::log, args);
        case Function::ilogit: return emit(TapeOp::ilogit, args);
        case Function::logit: return emit(TapeOp::logit, args);
        case Function::pow: return emit(TapeOp::pow, args);
        case Function::sqrt: return emit(TapeOp::sqrt, args);
        case Function::abs: return emit(TapeOp::abs, args);
        case Function::phi: return emit(TapeOp::phi, args);
        case Function::icloglog: return emit(TapeOp::icloglog, args);
        case Function::ifelse:
            // A fixed condition picks its branch once and for all.
            if (node->parents()[0]->isFixed()) return p.values[args[0]] != 0 ? args[1] : args[2];
            // The condition does not move with the block, but it is not fixed either. Picking a
            // branch here would freeze a choice that a later refresh may change.
            return emit(TapeOp::select, args);
        default: throw Refusal{node, "unexpected function"};
        }
    }

    // The rows of a dqm_mnorm_chol node: data rows whose mean is one set of
    // slots join every other such row of the same mean and factor, whichever
    // node they belong to, and are summarised once; other rows are evaluated
    // as they are.
    void add_mnorm(StochasticNode const *node) {
        std::vector<Node const *> const &parents = node->parents();
        if (parents.size() != 2 || node->lowerBound() || node->upperBound()) {
            throw Refusal{node, "unexpected parameters of dqm_mnorm_chol"};
        }
        Slots const x = slots_of(node);
        Slots const mu = slots_of(parents[0]);
        Slots const L = slots_of(parents[1]);
        // The smallest K whose square reaches the length of the factor: 9 gives 3, while 8 also
        // gives 3 and is refused because 3 * 3 is not 8.
        unsigned int K = 0;
        while (static_cast<std::size_t>(K) * K < L.size()) ++K;
        if (K == 0 || static_cast<std::size_t>(K) * K != L.size() || x.size() % K != 0) {
            throw Refusal{node, "unexpected dimensions of dqm_mnorm_chol"};
        }
        unsigned long const N = x.size() / K;
        // A mean of length K serves a node of one row. With more rows the mean must have an entry
        // for each element of the node.
        bool const shared = mu.size() == K && N == 1;
        if (!shared && mu.size() != x.size()) throw Refusal{node, "unexpected dimensions of dqm_mnorm_chol"};
        // Element (n, k) of the node and of a per-row mean sits at n + k N.
        Slots mean_row(K);
        for (unsigned int k = 0; k < K; ++k) mean_row[k] = mu[shared ? k : k * N];
        bool same_mean = true;
        for (unsigned long n = 0; n < N && same_mean; ++n) {
            // Compares slots, not values: rows join only if their means are the same quantities at
            // any state, not if they merely agree at this one.
            for (unsigned int k = 0; k < K; ++k) same_mean = same_mean && mu[shared ? k : n + k * N] == mean_row[k];
        }
        // Fixed rows cannot change after compilation, so their values can be copied now and need
        // no slots among the operands.
        if (node->isFixed() && !is_live(x) && same_mean) {
            std::vector<double> &rows = mnorm_groups[{mean_row, L}];
            for (unsigned long n = 0; n < N; ++n) {
                for (unsigned int k = 0; k < K; ++k) rows.push_back(p.values[x[n + k * N]]);
            }
            return;
        }
        Slots in;
        // The operands are the rows one after another, then the mean in the same layout, then the
        // factor. The node itself is column-major, so with N = 2 and K = 2 its positions are read
        // as 0, 2, 1, 3.
        for (unsigned long n = 0; n < N; ++n) {
            for (unsigned int k = 0; k < K; ++k) in.push_back(x[n + k * N]);
        }
        if (shared) {
            in.insert(in.end(), mu.begin(), mu.end());
        } else {
            for (unsigned long n = 0; n < N; ++n) {
                for (unsigned int k = 0; k < K; ++k) in.push_back(mu[n + k * N]);
            }
        }
        in.insert(in.end(), L.begin(), L.end());
        MNormTerm t;
        t.K = K;
        t.N = N;
        t.shared_mean = shared;
        t.x.resize(N * K);
        t.dx.resize(N * K);
        t.mu.resize(shared ? K : N * K);
        t.dmu.resize(t.mu.size());
        emit_mnorm(in, std::move(t));
    }

    void emit_summarised_rows(std::pair<Slots, Slots> const &key, std::vector<double> const &rows) {
        // The key holds the mean row, whose length is the dimension; the collected values were
        // stored row by row.
        unsigned int const K = static_cast<unsigned int>(key.first.size());
        unsigned long const N = rows.size() / K;
        // The summary reads an N x K matrix column-major.
        std::vector<double> matrix(rows.size());
        for (unsigned long n = 0; n < N; ++n) {
            for (unsigned int k = 0; k < K; ++k) matrix[n + k * N] = rows[n * K + k];
        }
        MNormTerm t;
        t.K = K;
        t.N = N;
        t.summarised = true;
        // Data are finite: JAGS refuses a node with missing values in a vector.
        quenmark::tape::summarise_rows(matrix.data(), N, K, t.summary);
        t.mu.resize(K);
        t.dmu.resize(K);
        // Only the mean and the factor remain as operands, since the data now live in the summary.
        Slots in(key.first);
        in.insert(in.end(), key.second.begin(), key.second.end());
        emit_mnorm(in, std::move(t));
    }

    // Takes a term whose x and mean buffers are already sized and adds those that depend on K
    // alone.
    void emit_mnorm(Slots const &in, MNormTerm t) {
        t.L.resize(static_cast<std::size_t>(t.K) * t.K);
        t.dL.resize(t.L.size());
        t.scratch.resize(2 * t.K);
        emit(TapeOp::mnorm_chol, in);
        // The index of the entry pushed on the next line, so it must be read before that push.
        p.steps.back().term = static_cast<std::uint32_t>(p.mnorm.size());
        p.mnorm.push_back(std::move(t));
    }

    // Adds one density step per element of the node, except for dqm_mnorm_chol, whose rows are
    // handled together. The same code serves the block's members and their children.
    void add_density(StochasticNode const *node) {
        std::string const &name = node->distribution()->name();
        if (name == "dqm_mnorm_chol") return add_mnorm(node);
        Family family;
        if (!family_of(name, family)) throw Refusal{node, name + " is not differentiated here"};
        unsigned int const npar = quenmark::tape::parameter_count(family);
        std::vector<Node const *> const &parents = node->parents();
        Node const *lower = node->lowerBound();
        Node const *upper = node->upperBound();
        // Truncation bounds count among the parents, so a normal node with only a lower bound has
        // 2 + 1 of them. The loop below takes the first npar as the parameters.
        if (parents.size() != npar + (lower ? 1 : 0) + (upper ? 1 : 0)) {
            throw Refusal{node, "unexpected parameters of " + name};
        }
        Slots const x = slots_of(node);
        std::vector<Slots> par;
        bool moving = false;
        for (unsigned int j = 0; j < npar; ++j) {
            par.push_back(slots_of(parents[j]));
            // Unlike in elementwise functions, a parameter of length 1 is not spread over a longer
            // node.
            if (par[j].size() != x.size()) throw Refusal{node, "unexpected parameter lengths of " + name};
            if (is_live(par[j])) {
                if (quenmark::tape::is_fixed_count(family, j)) {
                    throw Refusal{node, "a count parameter of " + name + " moves with the block"};
                }
                moving = true;
            }
        }
        for (Node const *bound : {lower, upper}) {
            if (!bound) continue;
            Slots const &b = slots_of(bound);
            // A bound may still be an unfixed node outside the block; it must only stay put while
            // the block moves.
            if (is_live(b) || b.size() != x.size()) {
                throw Refusal{node, "truncation bounds that move with the block"};
            }
        }
        // The probability between the bounds depends on the parameters and the bounds alone. If
        // none of them moves, it is a constant of the block's density and can be left out.
        bool const normalise = moving && (lower || upper);
        if (normalise && !quenmark::tape::has_mass_gradient(family)) {
            throw Refusal{node, "a truncated " + name + " whose parameters move with the block"};
        }
        for (unsigned int e = 0; e < x.size(); ++e) {
            // The operand order is the value, the parameters, then the lower and upper bounds.
            // fuse_links counts on the first parameter being right after the value.
            Slots in{x[e]};
            for (Slots const &s : par) in.push_back(s[e]);
            if (lower) in.push_back(slots_of(lower)[e]);
            if (upper) in.push_back(slots_of(upper)[e]);
            emit(TapeOp::density, in);
            // emit fills in only what is common to all steps. The reference is used before another
            // step is added, which could move the vector's contents.
            TapeStep &step = p.steps.back();
            step.family = family;
            step.lower = lower != nullptr;
            step.upper = upper != nullptr;
            step.normalise = normalise;
            step.parameters = static_cast<unsigned char>(npar);
        }
    }

    GraphView const &view;
    unsigned int chain;
    TapeProgram &p;
    // Slots of each node met so far, whether member, built node or outside value.
    std::map<Node const *, Slots> known;
    std::set<Node const *> pending;  // deterministic children not yet built
    std::vector<char> live;          // per slot: moves with the block
    std::map<std::uint32_t, std::size_t> producer;
    std::map<double, std::uint32_t> constants;
    std::map<std::pair<Slots, Slots>, std::vector<double>> mnorm_groups;  // (mean, L) -> data rows

public:
    std::vector<char> const &live_slots() const { return live; }
    std::map<std::uint32_t, std::size_t> const &producers() const { return producer; }
};

// A Bernoulli, binomial or Poisson child of an ilogit or exp step reads the
// linear predictor itself: exact where p rounds to 0 or 1, and one step fewer.
void fuse_links(TapeProgram &p, std::map<std::uint32_t, std::size_t> const &producer) {
    for (TapeStep &s : p.steps) {
        // A truncated density keeps its original family, as the fused ones are used without bounds
        // only.
        if (s.op != TapeOp::density || s.lower || s.upper) continue;
        std::uint32_t &parameter = p.operands[s.first + 1];
        auto const made = producer.find(parameter);
        // The parameter is a member, a constant or an outside value, so there is no step to
        // absorb.
        if (made == producer.end()) continue;
        TapeStep const &link = p.steps[made->second];
        Family fused;
        if (link.op == TapeOp::ilogit && s.family == Family::bernoulli) {
            fused = Family::bernoulli_logit;
        } else if (link.op == TapeOp::ilogit && s.family == Family::binomial) {
            fused = Family::binomial_logit;
        } else if (link.op == TapeOp::exp && s.family == Family::poisson) {
            fused = Family::poisson_log;
        } else {
            continue;
        }
        // Redirects this density past the link to the link's own input. The operand entry belongs
        // to this step alone, so other readers of the link are unaffected; if there are none,
        // drop_unused removes the link step.
        parameter = p.operands[link.first];
        s.family = fused;
    }
}

// A sum, product or dot product whose only reader is another one joins it as
// pairs of factors (a plain term pairs with a slot holding 1): the linear
// predictor of a child then takes one step instead of two or three.
void merge_linear_steps(TapeProgram &p) {
    std::vector<unsigned int> uses(p.values.size(), 0);
    // Counts each occurrence, so a step that adds a slot to itself counts as two uses and does not
    // absorb it.
    for (std::uint32_t s : p.operands) ++uses[s];
    std::uint32_t const one = static_cast<std::uint32_t>(p.values.size());
    // Adds a slot after the adjoints were sized; drop_unused sizes them again, so it has to follow
    // this pass.
    p.values.push_back(1.0);
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    std::map<std::uint32_t, Pairs> pairs_of;  // out slot of a linear step -> its pairs
    for (TapeStep &s : p.steps) {
        // Points into p.operands, which may be reallocated when operands are appended below. The
        // pairs are therefore copied out first.
        std::uint32_t const *in = &p.operands[s.first];
        Pairs pairs;
        // A scaled sum is no plain list of pairs, so a mean is neither merged into another step
        // nor expanded.
        if (s.op == TapeOp::sum && s.scale == 1) {
            for (std::uint32_t k = 0; k < s.count; ++k) pairs.push_back({in[k], one});
        } else if (s.op == TapeOp::product && s.count == 2) {
            pairs.push_back({in[0], in[1]});
        } else if (s.op == TapeOp::dot) {
            std::uint32_t const n = s.count / 2;
            for (std::uint32_t k = 0; k < n; ++k) pairs.push_back({in[k], in[n + k]});
        } else {
            continue;
        }
        Pairs merged;
        bool changed = false;
        for (auto const &pair : pairs) {
            auto const inner = pairs_of.find(pair.first);
            // Only a plain term can be replaced by its pairs; expanding one factor of a product
            // would change the result. The single use ensures that no other step still needs the
            // inner result. For alpha + sigma * eta the pairs (alpha, 1) and (sigma, eta) give the
            // operands alpha, sigma, 1, eta.
            if (pair.second == one && inner != pairs_of.end() && uses[pair.first] == 1) {
                merged.insert(merged.end(), inner->second.begin(), inner->second.end());
                changed = true;
            } else {
                merged.push_back(pair);
            }
        }
        if (changed) {
            s.op = TapeOp::dot;
            // The longer list goes at the end of the operands and the old range is abandoned in
            // place; drop_unused later leaves it behind.
            s.first = static_cast<std::uint32_t>(p.operands.size());
            s.count = static_cast<std::uint32_t>(2 * merged.size());
            for (auto const &pair : merged) p.operands.push_back(pair.first);
            for (auto const &pair : merged) p.operands.push_back(pair.second);
        }
        // Stored after merging, so a chain of sums flattens step by step: the third sum takes over
        // the pairs that the second already took from the first.
        pairs_of[s.out] = merged;
    }
}

// Steps whose result nothing reads any more; the slots they wrote are no
// longer computed and drop out of the value check.
void drop_unused(TapeProgram &p) {
    std::vector<unsigned int> uses(p.values.size(), 0);
    // Counts through the steps rather than over p.operands, which can still hold ranges that
    // merging abandoned.
    for (TapeStep const &s : p.steps) {
        for (std::uint32_t k = 0; k < s.count; ++k) ++uses[p.operands[s.first + k]];
    }
    std::vector<char> keep(p.steps.size(), 1);
    // Going backwards, a removed reader gives up its inputs before their own steps are looked at,
    // so a whole unused chain goes in one pass.
    for (std::size_t i = p.steps.size(); i-- > 0;) {
        TapeStep const &s = p.steps[i];
        // Nothing reads a log density step's slot, yet it contributes to the final result and must
        // stay.
        if (is_log_density_step(s.op) || uses[s.out] != 0) continue;
        keep[i] = 0;
        for (std::uint32_t k = 0; k < s.count; ++k) --uses[p.operands[s.first + k]];
    }
    std::vector<TapeStep> steps;
    std::vector<std::uint32_t> operands;
    // Slots that no step writes, such as members and constants, keep the 1 as well.
    p.computed.assign(p.values.size(), 1);
    for (std::size_t i = 0; i < p.steps.size(); ++i) {
        TapeStep s = p.steps[i];
        if (!keep[i]) {
            p.computed[s.out] = 0;
            continue;
        }
        std::uint32_t const first = static_cast<std::uint32_t>(operands.size());
        // Operands are packed anew, but slot numbers do not change, so the members, the outside
        // nodes and the checked nodes keep their indices.
        operands.insert(operands.end(), p.operands.begin() + s.first,
                        p.operands.begin() + s.first + s.count);
        s.first = first;
        steps.push_back(s);
    }
    p.steps.swap(steps);
    p.operands.swap(operands);
    p.partials.assign(p.operands.size(), 0.0);
    p.adjoints.assign(p.values.size(), 0.0);
}

}  // namespace

BlockTape::BlockTape(std::unique_ptr<TapeProgram> p) : program(std::move(p)) {}
// Defined here because destroying the unique_ptr needs the complete TapeProgram.
BlockTape::~BlockTape() = default;

std::unique_ptr<BlockTape> BlockTape::compile(GraphView const &view, unsigned int chain,
                                              std::string *reason, Node const **culprit) {
    std::unique_ptr<TapeProgram> program(new TapeProgram);
    try {
        Compiler compiler(view, chain, *program);
        compiler.compile();
        // Runs first because it uses step positions recorded by the compiler, and inside the try
        // block because the compiler's map lives there.
        fuse_links(*program, compiler.producers());
    } catch (Refusal const &refusal) {
        // Both outputs are optional. The half-built program is freed by its unique_ptr on return.
        if (reason) *reason = refusal.reason;
        if (culprit) *culprit = refusal.node;
        return nullptr;
    }
    merge_linear_steps(*program);
    drop_unused(*program);
    return std::unique_ptr<BlockTape>(new BlockTape(std::move(program)));
}

unsigned int BlockTape::length() const { return program->length; }

// Needed whenever nodes outside the block may have changed, before the next log_density. Fixed
// nodes were read at compilation and are not read again.
void BlockTape::refresh(unsigned int chain) {
    for (OutsideValues const &o : program->outside) {
        double const *value = o.node->value(chain);
        std::copy(value, value + o.node->length(), program->values.begin() + o.first);
    }
}

// Expects length() values in x and, unless grad is null, room for as many derivatives.
double BlockTape::log_density(double const *x, double *grad) {
    TapeProgram &p = *program;
    std::copy(x, x + p.length, p.values.begin());
    double const value = p.run(grad != nullptr);
    // True for minus infinity and for NaN; grad is then left unwritten, so callers must look at
    // the value first.
    if (!grad || !(value > -std::numeric_limits<double>::infinity())) return value;
    for (std::uint32_t i = 0; i < p.length; ++i) {
        grad[i] = p.adjoints[i];
        // A finite density with a gradient that is not is an evaluation
        // that went wrong somewhere: say so rather than steer by it.
        if (!std::isfinite(grad[i])) return NAN;
    }
    return value;
}

// Compares what the last run left in the slots, so log_density must first have been called at the
// chain's current state, after a refresh. Stops at the first element that disagrees.
bool BlockTape::matches_node_values(unsigned int chain, std::string *reason,
                                    Node const **culprit) const {
    for (CheckedNode const &c : program->checked) {
        double const *value = c.node->value(chain);
        for (std::size_t e = 0; e < c.slots.size(); ++e) {
            // Its step was fused or merged away, so the slot holds no current value.
            if (!program->computed[c.slots[e]]) continue;
            double const mine = program->values[c.slots[e]];
            double const jags = value[e];
            // Lets equal infinities pass, whose difference would be NaN. A NaN on either side
            // fails both tests and counts as a mismatch.
            if (mine == jags) continue;
            // The tolerance is absolute near 0 and relative for large values: 1e-9 at 0, and about
            // 1e-6 at 1000.
            if (std::fabs(mine - jags) <= 1e-9 * (1 + std::fabs(jags))) continue;
            if (reason) {
                *reason = "the tape computes " + std::to_string(mine) + " for element " +
                          std::to_string(e + 1) + " of a deterministic node where JAGS has " +
                          std::to_string(jags);
            }
            if (culprit) *culprit = c.node;
            return false;
        }
    }
    return true;
}

}  // namespace Quenmark
}  // namespace jags
