#ifndef QUENMARK_FACTOR_SLICE_GEOMETRY_H_
#define QUENMARK_FACTOR_SLICE_GEOMETRY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jags {
namespace Quenmark {

/*
 * Geometry of the factor slice sampler: a block moves in unconstrained
 * coordinates z, one per block member, along axes learned from the block's
 * own history. Plain value types; nothing here touches the JAGS graph.
 */
namespace factor_slice {

/** log(a - b) for a > b, without overflow when a - b exceeds DBL_MAX. */
double log_difference(double a, double b);

/**
 * One block member's support and its map between the model value x and the
 * unconstrained value z: the identity, a log of the distance to one bound,
 * or the logit of the position between two bounds.
 */
struct Coordinate {
    enum Kind : std::int32_t { unbounded = 0, lower_bounded = 1, interval = 2, upper_bounded = 3 };

    std::int32_t kind;
    double lower;      // -inf when unbounded below
    double upper;      // +inf when unbounded above
    double log_width;  // log(upper - lower) for an interval, 0 otherwise

    /** The coordinate for a support; a bound counts when |bound| <= DBL_MAX. */
    static Coordinate for_support(double lower, double upper);

    /** Writes the model value of z to *x; true when it lies strictly inside
     *  the support. A z whose value rounds onto a bound is not usable. */
    bool to_x(double z, double *x) const;

    /** The unconstrained value of a model value inside the support. */
    double to_z(double x) const;

    /** log |dx/dz| at z. */
    double log_jacobian(double z) const;
};

/**
 * Running mean and covariance of a block's states in z, and the axes and
 * initial slice widths derived from them: the eigenvectors of the covariance
 * and 2.5 standard deviations along each.
 */
struct Axes {
    explicit Axes(std::size_t dimension);

    /** Records one update that moved the block from first to second. */
    void adapt(std::vector<double> const &first, std::vector<double> const &second);

    /** Recomputes basis and widths from the covariance, unless an eigenvalue
     *  is not positive and finite, in which case both are kept. */
    void refresh();

    std::uint64_t dimension;
    std::uint32_t updates = 0;
    bool started = false;
    std::vector<double> mean;        // n
    std::vector<double> covariance;  // n x n, row-major, symmetric
    std::vector<double> basis;       // n x n, row-major; axis i is column i
    std::vector<double> widths;      // n
};

}  // namespace factor_slice
}  // namespace Quenmark
}  // namespace jags

#endif
