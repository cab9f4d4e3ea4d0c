#ifndef QUENMARK_NUMERIC_NORMAL_CONDITIONAL_H_
#define QUENMARK_NUMERIC_NORMAL_CONDITIONAL_H_

#include <cstddef>
#include <vector>

/*
 * A multivariate normal given by its precision P and b = P mean, as the
 * conditional of normal coefficients given normal data: one Cholesky factor
 * L L' = P serves the log marginal of the data (through log|L| and
 * b' P^-1 b = |L^-1 b|^2) and the draw mean + L'^-1 e.
 */
namespace quenmark {
namespace normal {

class Conditional {
public:
    /** Factors P (p x p, row-major, only its lower triangle read) and solves
     *  L z = b; false when P is not positive definite or an entry is not
     *  finite. */
    bool factor(std::size_t p, double const *precision, double const *b);
    /** log|L| = log|P| / 2. */
    double half_log_det() const { return half_log_det_; }
    /** b' P^-1 b. */
    double quadratic() const { return quadratic_; }
    /** mean + L'^-1 e from p standard normal draws e; false when an entry
     *  is not finite. */
    bool draw(double const *normals, double *out) const;
    /** The log density at x (p values). */
    double log_density(double const *x) const;

private:
    std::size_t p_ = 0;
    std::vector<double> chol_;  // lower, row-major
    std::vector<double> z_;     // L^-1 b
    double half_log_det_ = 0;
    double quadratic_ = 0;
};

}  // namespace normal
}  // namespace quenmark

#endif
