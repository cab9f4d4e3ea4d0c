// Gated regression coefficients integrated out: the log marginal of each
// active set and the posterior mean against values computed with mpmath in
// the data space (tests/reference/selection: the generator and its output),
// and the single-coefficient changes, carried from set to set, against fresh
// factorisations.

#include "numeric/selection_linear_algebra.h"

#include "support/reference_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

namespace sel = quenmark::selection;
using quenmark_test::number;

// One regression problem in the form the numeric code takes: a p x p gram matrix as a flat array,
// plus one score, prior mean and prior precision per coefficient.
struct Case {
    unsigned int p = 0;
    std::vector<double> gram, score, mean, precision;
    // Hands out pointers into this Case's vectors without copying them, so the Case must stay
    // alive and its vectors unresized while the Problem is in use.
    sel::Problem problem() const {
        return {p, gram.data(), score.data(), mean.data(), precision.data()};
    }
};

// A reference answer for one active set. The id is the key of its Case, and posterior_mean follows
// the order of active, not that of all p coefficients.
struct Subset {
    unsigned int id;
    std::vector<unsigned int> active;
    double log_marginal;
    std::vector<double> posterior_mean;
};

// Fills both tables from rows tagged in field 0, with the case id in field 1. Results come back
// through references because a fatal ASSERT can return only from a void function.
void read_table(std::map<unsigned int, Case> &cases, std::vector<Subset> &subsets) {
    for (auto const &row : quenmark_test::read_reference("selection/selection.txt")) {
        unsigned int const id = static_cast<unsigned int>(std::stoul(row.at(1)));
        if (row.at(0) == "case") {
            Case c;
            c.p = static_cast<unsigned int>(std::stoul(row.at(2)));
            std::size_t at = 3;
            // Each call moves the shared cursor on, so the four calls below must keep the order of
            // the fields in the row.
            auto take = [&](std::vector<double> &into, std::size_t count) {
                for (std::size_t i = 0; i < count; ++i) into.push_back(number(row.at(at++)));
            };
            take(c.gram, c.p * c.p);
            take(c.score, c.p);
            take(c.mean, c.p);
            take(c.precision, c.p);
            // Catches a row with leftover fields; a short one already throws in row.at. For p = 2
            // the row has 3 + 4 + 3 * 2 = 13 fields.
            ASSERT_EQ(at, row.size());
            cases[id] = c;
        } else {
            Subset s;
            s.id = id;
            // The set size fixes every later offset. With k = 2 the indices sit in fields 3 and 4,
            // the log marginal in 5 and the means in 6 and 7, 8 fields in all; an empty set has 4.
            unsigned int const k = static_cast<unsigned int>(std::stoul(row.at(2)));
            for (unsigned int i = 0; i < k; ++i) s.active.push_back(std::stoul(row.at(3 + i)));
            s.log_marginal = number(row.at(3 + k));
            for (unsigned int i = 0; i < k; ++i) s.posterior_mean.push_back(number(row.at(4 + k + i)));
            ASSERT_EQ(row.size(), 4 + 2 * k);
            subsets.push_back(s);
        }
    }
}

// Relative to the size of the answer or 1: the inputs are exact, so only the
// double arithmetic of a k x k factorisation (k <= 6) is left.
bool within(double got, double want, double tolerance) {
    // For want = -250 and a tolerance of 1e-11 the allowed error is 2.5e-9; for want = 0.01 it
    // stays 1e-11. A NaN on either side makes the comparison false, so it fails the test.
    return std::fabs(got - want) <= tolerance * std::max(1.0, std::fabs(want));
}

bool close(double got, double want) { return within(got, want, 1e-11); }

TEST(SelectionLinearAlgebra, LogMarginalAndMeanMatchTheDataSpaceReference) {
    std::map<unsigned int, Case> cases;
    std::vector<Subset> subsets;
    read_table(cases, subsets);
    // Without these counts an empty or truncated table would let the loop below pass with little
    // or nothing checked.
    ASSERT_EQ(cases.size(), 3u);
    ASSERT_GT(subsets.size(), 100u);
    for (Subset const &s : subsets) {
        Case const &c = cases.at(s.id);
        sel::ActiveSetFactor factor;
        ASSERT_TRUE(factor.factor(c.problem(), s.active));
        EXPECT_PRED2(close, factor.log_marginal(), s.log_marginal) << "case " << s.id << " k " << s.active.size();
        EXPECT_PRED2(close, sel::log_marginal(c.problem(), s.active), s.log_marginal);
        // With no noise the draw is the posterior mean.
        std::vector<double> drawn;
        // The noise vector needs one entry per active coefficient, hence its size is that of the
        // set, which may be 0.
        ASSERT_TRUE(factor.draw(std::vector<double>(s.active.size(), 0.0), drawn));
        for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_PRED2(close, drawn[i], s.posterior_mean[i]);
    }
}

// For each coefficient j, flips its membership and compares the single-change answer with a
// factorisation from scratch. One factor serves all j, so the queries must leave its active set as
// it was.
TEST(SelectionLinearAlgebra, OneCoefficientMoreOrLessMatchesAFreshFactor) {
    std::map<unsigned int, Case> cases;
    std::vector<Subset> subsets;
    read_table(cases, subsets);
    for (Subset const &s : subsets) {
        Case const &c = cases.at(s.id);
        sel::ActiveSetFactor factor;
        ASSERT_TRUE(factor.factor(c.problem(), s.active));
        for (unsigned int j = 0; j < c.p; ++j) {
            std::vector<unsigned int> other;
            bool inside = false;
            for (unsigned int a : s.active) {
                if (a == j) inside = true; else other.push_back(a);
            }
            // A new index goes at the end, so the set need not be sorted: {0, 2} with j = 1
            // becomes {0, 2, 1}.
            if (!inside) other.push_back(j);
            double const fresh = sel::log_marginal(c.problem(), other);
            double const changed = inside ? factor.log_marginal_without(j) : factor.log_marginal_with(j);
            EXPECT_PRED3(within, changed, fresh, 1e-10) << "case " << s.id << " j " << j;
            // Asking for the wrong direction is not an answer.
            EXPECT_TRUE(std::isnan(inside ? factor.log_marginal_with(j) : factor.log_marginal_without(j)));
        }
    }
}

TEST(SelectionLinearAlgebra, CarriedChangesMatchAFreshFactorAlongAWalk) {
    std::map<unsigned int, Case> cases;
    std::vector<Subset> subsets;
    read_table(cases, subsets);
    for (auto const &entry : cases) {
        Case const &c = entry.second;
        sel::ActiveSetFactor factor;
        // The walk starts from the empty set, which must count as a valid factorisation.
        ASSERT_TRUE(factor.factor(c.problem(), {}));
        std::vector<char> in(c.p, 0);
        // A fixed walk through the sets, 400 changes, each followed by the
        // answers a sweep asks for.
        unsigned int state = 12345;
        for (int step = 0; step < 400; ++step) {
            // Unsigned arithmetic wraps, so the walk is the same on each run. The index comes from
            // the high bits because the low bits of such a generator repeat quickly. With 32-bit
            // unsigned, the first state is 3554416254, which shifts to 54236 and for p = 6 would
            // pick j = 2.
            state = state * 1103515245u + 12345u;
            unsigned int const j = (state >> 16) % c.p;
            ASSERT_TRUE(in[j] ? factor.remove(j) : factor.add(j));
            in[j] = !in[j];
            std::vector<unsigned int> fresh_set;
            for (unsigned int l = 0; l < c.p; ++l) {
                if (in[l]) fresh_set.push_back(l);
            }
            // Compares sizes rather than contents, since fresh_set is ascending while active()
            // keeps an order of its own.
            ASSERT_EQ(factor.active().size(), fresh_set.size());
            // The tolerance is wider than for a single factorisation because rounding can build up
            // over the carried changes.
            EXPECT_PRED3(within, factor.log_marginal(), sel::log_marginal(c.problem(), fresh_set), 1e-9)
                << "case " << entry.first << " step " << step;
            for (unsigned int l = 0; l < c.p; ++l) {
                std::vector<unsigned int> other;
                for (unsigned int a : fresh_set) {
                    if (a != l) other.push_back(a);
                }
                if (!in[l]) other.push_back(l);
                double const changed = in[l] ? factor.log_marginal_without(l) : factor.log_marginal_with(l);
                EXPECT_PRED3(within, changed, sel::log_marginal(c.problem(), other), 1e-9);
            }
        }
        // The draw follows active()'s order: with no noise, the fresh mean.
        sel::ActiveSetFactor fresh;
        // Factorises in the carried order, not the ascending one, so that the two means line up
        // entry by entry.
        ASSERT_TRUE(fresh.factor(c.problem(), factor.active()));
        std::vector<double> carried_mean, fresh_mean;
        ASSERT_TRUE(factor.draw(std::vector<double>(factor.active().size(), 0.0), carried_mean));
        ASSERT_TRUE(fresh.draw(std::vector<double>(fresh.active().size(), 0.0), fresh_mean));
        // Exact equality: the mean drawn after 400 changes must carry no trace of their
        // accumulated rounding.
        EXPECT_EQ(carried_mean, fresh_mean);
    }
}

// Checks the covariance through its product with the posterior precision, which holds whichever
// square root the draw uses.
TEST(SelectionLinearAlgebra, DrawsHaveThePosteriorCovariance) {
    std::map<unsigned int, Case> cases;
    std::vector<Subset> subsets;
    read_table(cases, subsets);
    Case const &c = cases.at(2);  // two nearly collinear columns
    std::vector<unsigned int> const active{0, 1, 3};
    sel::ActiveSetFactor factor;
    ASSERT_TRUE(factor.factor(c.problem(), active));
    std::vector<double> mean;
    ASSERT_TRUE(factor.draw({0, 0, 0}, mean));
    // The draws at the unit vectors give the columns of a square root S of
    // the covariance; P S S' must be the identity.
    std::size_t const k = active.size();
    std::vector<std::vector<double>> root;
    for (std::size_t i = 0; i < k; ++i) {
        std::vector<double> unit(k, 0.0), drawn;
        unit[i] = 1;
        ASSERT_TRUE(factor.draw(unit, drawn));
        // A draw is the mean plus S times the noise, so taking off the mean leaves column i of S,
        // stored as root[i].
        for (std::size_t l = 0; l < k; ++l) drawn[l] -= mean[l];
        root.push_back(drawn);
    }
    for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < k; ++b) {
            double product = 0;
            for (std::size_t l = 0; l < k; ++l) {
                // The posterior precision is the gram matrix plus the prior precisions on the
                // diagonal. Positions in the set are mapped to full indices first: a = 2, l = 1
                // reads row 3, column 1.
                double const P = c.gram[active[a] * c.p + active[l]] + (a == l ? c.precision[active[a]] : 0);
                double covariance = 0;
                for (std::size_t i = 0; i < k; ++i) covariance += root[i][l] * root[i][b];
                product += P * covariance;
            }
            EXPECT_NEAR(product, a == b ? 1.0 : 0.0, 1e-10) << a << "," << b;
        }
    }
}

TEST(SelectionLinearAlgebra, InvalidInputGivesNaN) {
    double const gram[4] = {2, 1, 1, 2};
    double const score[2] = {1, -1};
    double const mean[2] = {0, 0};
    double const good[2] = {1, 1};
    double const zero[2] = {1, 0};
    double const infinite[2] = {1, std::numeric_limits<double>::infinity()};
    double const indefinite[4] = {-5, 0, 0, 1};
    // The valid baseline: each call below changes one thing about it, so a NaN there comes from
    // that change.
    EXPECT_FALSE(std::isnan(sel::log_marginal({2, gram, score, mean, good}, {0, 1})));
    // The zero precision belongs to coefficient 1, which is not in the set {0}: precisions are
    // checked for inactive coefficients too. The infinite one below works the same way.
    EXPECT_TRUE(std::isnan(sel::log_marginal({2, gram, score, mean, zero}, {0})));
    EXPECT_TRUE(std::isnan(sel::log_marginal({2, gram, score, mean, infinite}, {0})));
    // Adding the prior precision 1 to the entry -5 leaves -4 on the diagonal, so the matrix has no
    // Cholesky factor.
    EXPECT_TRUE(std::isnan(sel::log_marginal({2, indefinite, score, mean, good}, {0, 1})));
    // A repeated index is refused, and so is index 2 in the next call, as p = 2 allows just 0 and
    // 1.
    EXPECT_TRUE(std::isnan(sel::log_marginal({2, gram, score, mean, good}, {0, 0})));
    EXPECT_TRUE(std::isnan(sel::log_marginal({2, gram, score, mean, good}, {2})));
    EXPECT_TRUE(std::isnan(sel::log_marginal({2, nullptr, score, mean, good}, {0})));
    sel::ActiveSetFactor factor;
    // After a failed factorisation the object must go on refusing: draw returns false and the
    // queries give NaN.
    EXPECT_FALSE(factor.factor({2, indefinite, score, mean, good}, {0, 1}));
    std::vector<double> out;
    EXPECT_FALSE(factor.draw({0, 0}, out));
    EXPECT_TRUE(std::isnan(factor.log_marginal_with(0)));
}

}  // namespace

namespace {

TEST(SelectionLinearAlgebra, WeightedGramIsXtWXOfStridedColumns) {
    // Two columns of three values, stored with one value of padding each.
    std::vector<double> const design = {1, 2, 3, 99, -1, 0.5, 4, 99};
    std::vector<double> const w = {2, 1, 0.25};
    std::vector<double> gram;
    // The stride 4 skips the padding; reading a 99 would throw the sums far off.
    sel::weighted_gram(design.data(), 4, 2, 3, w.data(), gram);
    ASSERT_EQ(gram.size(), 4u);
    EXPECT_DOUBLE_EQ(gram[0], 2 * 1 + 1 * 4 + 0.25 * 9);
    // The weighted products are 2 * (1 * -1), 1 * (2 * 0.5) and 0.25 * (3 * 4), which sum to 2.
    // The mirrored entry must be filled as well.
    EXPECT_DOUBLE_EQ(gram[1], 2 * -1 + 1 * 1 + 0.25 * 12);
    EXPECT_DOUBLE_EQ(gram[2], gram[1]);
    EXPECT_DOUBLE_EQ(gram[3], 2 * 1 + 1 * 0.25 + 0.25 * 16);
}

TEST(SelectionLinearAlgebra, CommonMultipleOnlyForOneScaleOfEveryPrecision) {
    double scale = 0;
    // The ratios 3 / 2, 6 / 4 and 1.5 / 1 all equal 1.5. Changing the last value to 1.6 breaks the
    // match, and unequal lengths, empty input or a NaN also give false.
    EXPECT_TRUE(sel::common_multiple({3, 6, 1.5}, {2, 4, 1}, scale));
    EXPECT_DOUBLE_EQ(scale, 1.5);
    EXPECT_FALSE(sel::common_multiple({3, 6, 1.6}, {2, 4, 1}, scale));
    EXPECT_FALSE(sel::common_multiple({3, 6}, {2, 4, 1}, scale));
    EXPECT_FALSE(sel::common_multiple({}, {}, scale));
    EXPECT_FALSE(sel::common_multiple({3, std::nan("")}, {2, 4}, scale));
}

}  // namespace
