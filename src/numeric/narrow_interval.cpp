#include "numeric/narrow_interval.h"

#include "numeric/double_classes.h"
#include "numeric/gamma.h"
#include "numeric/log_space.h"

#include <array>
#include <cmath>
#include <limits>

namespace quenmark {
namespace gamma {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Gauss-Legendre, 12 points on [-1, 1]: the positive nodes and their weights.
constexpr int half_nodes = 6;
constexpr double node[half_nodes] = {0x1.f68f1d8e42e81p-1, 0x1.cee874ffb88b4p-1,
                                     0x1.8a30aeed88f36p-1, 0x1.2cb4f05c077f9p-1,
                                     0x1.78a8d20a8b19dp-2, 0x1.007a5f8f630e4p-3};
constexpr double weight[half_nodes] = {0x1.8275d9dea6d8fp-5, 0x1.b60602bce6181p-4,
                                       0x1.47d7258f22d8fp-3, 0x1.a0163e6b1ab72p-3,
                                       0x1.de3155c256ab5p-3, 0x1.fe40ce6d4f025p-3};

constexpr int max_panels = 600;
// The rest beyond the last panel is below 2^-64 of the mass found.
constexpr double log_negligible = -44.3614195558365;  // -64 ln 2
constexpr int max_halvings = 2200;

// e^s - 1 - s, by its series where the two terms would cancel.
double em(double s) {
    if (std::fabs(s) <= 1) {
        double term = 0.5 * s * s, sum = 0;
        for (int k = 3; k <= 28; ++k) {
            sum += term;
            term *= s / k;
        }
        return sum;
    }
    return std::expm1(s) - s;
}

// The log density of t relative to the anchor, as a function of s = t - t_A.
struct Law {
    double a, ya;
    double phi(double s) const { return (a - ya) * s - ya * em(s); }
    double slope(double s) const { return (a - ya) - ya * std::expm1(s); }
    double y(double s) const { return ya * std::exp(s); }
};

bool panel_fits(Law const &law, double u, double v) {
    double const h = v - u;
    double const change = h * std::fmax(std::fabs(law.slope(u)), std::fabs(law.slope(v)));
    double const curvature = law.y(v) * em(2 * h);
    return change <= 1 && curvature <= 2;
}

// log of the integral of e^phi over [u, v], u < v.
double panel_log_integral(Law const &law, double u, double v) {
    double const half = 0.5 * (v - u);
    double const mid = u + half;
    std::array<double, 2 * half_nodes> values;
    double top = -inf;
    for (int i = 0; i < half_nodes; ++i) {
        values[2 * i] = law.phi(mid - half * node[i]);
        values[2 * i + 1] = law.phi(mid + half * node[i]);
        top = std::fmax(top, std::fmax(values[2 * i], values[2 * i + 1]));
    }
    double sum = 0;
    for (int i = 0; i < half_nodes; ++i) {
        sum += weight[i] * (std::exp(values[2 * i] - top) + std::exp(values[2 * i + 1] - top));
    }
    return top + std::log(half) + std::log(sum);
}

// Panels in increasing s over [s_lo, s_hi] (or the part of it that holds
// the mass), the anchor 0 among their edges.
struct Plan {
    Law law;
    double s_lo = 0, s_hi = 0;
    double log_anchor_density = nan;
    int count = 0;
    std::array<double, max_panels + 1> edge;
    std::array<double, max_panels> log_mass;
    bool cut_lo = false, cut_hi = false;
    double log_total = -inf;
};

// Panels from 0 toward end (direction +1 or -1), written into edges and
// masses in marching order. Returns the number made, or -1.
int march(Law const &law, double end, int direction, int room, double *edges, double *masses,
          double *log_total, bool *cut) {
    int n = 0;
    double p = 0;
    edges[0] = 0;
    while (direction > 0 ? p < end : p > end) {
        if (n >= room) return -1;
        double const remaining = std::fabs(end - p);
        double const guess = 1 / (std::fabs(law.slope(p)) + std::sqrt(law.y(p)));
        double h = std::fmin(remaining, guess);
        int halvings = 0;
        while (true) {
            double const q = direction > 0 ? p + h : p - h;
            double const u = direction > 0 ? p : q, v = direction > 0 ? q : p;
            if (panel_fits(law, u, v)) break;
            if (++halvings > max_halvings) return -1;
            h *= 0.5;
        }
        double const q = h == remaining ? end : (direction > 0 ? p + h : p - h);
        if (q == p) return -1;
        double const u = direction > 0 ? p : q, v = direction > 0 ? q : p;
        masses[n] = panel_log_integral(law, u, v);
        if (std::isnan(masses[n])) return -1;
        *log_total = logaddexp(*log_total, masses[n]);
        edges[++n] = q;
        p = q;
        if (p != end) {
            // Beyond p phi falls at least as fast as its tangent there.
            double const rest = law.phi(p) - std::log(std::fabs(law.slope(p)));
            if (rest < *log_total + log_negligible) {
                *cut = true;
                break;
            }
        }
    }
    return n;
}

bool make_plan(double a, LogInterval const &iv, Plan *plan) {
    if (!is_finite(a) || !(a > 0) || !is_finite(iv.y_lo) || !(iv.y_lo >= 0) ||
        !(iv.y_hi >= iv.y_lo) || !is_finite(iv.width) || !(iv.width > 0)) {
        return false;
    }
    double log_y_anchor, y_anchor;
    if (iv.y_lo >= a) {
        y_anchor = iv.y_lo;
        log_y_anchor = iv.log_y_lo;
        plan->s_lo = 0;
        plan->s_hi = iv.width;
    } else if (iv.y_hi <= a) {
        y_anchor = iv.y_hi;
        log_y_anchor = iv.log_y_hi;
        plan->s_lo = -iv.width;
        plan->s_hi = 0;
    } else {
        // The mode y = a inside: the ends' places relative to it, the
        // nearer one from its own y, so that the width keeps its digits.
        y_anchor = a;
        log_y_anchor = std::log(a);
        double const to_lo =
            iv.y_lo > 0 ? std::log(iv.y_lo / a) : iv.log_y_lo - log_y_anchor;
        double const to_hi = std::log(iv.y_hi / a);
        if (-to_lo <= to_hi) {
            plan->s_lo = to_lo;
            plan->s_hi = to_lo + iv.width;
        } else {
            plan->s_hi = to_hi;
            plan->s_lo = to_hi - iv.width;
        }
        if (!(plan->s_lo < 0 && plan->s_hi > 0)) return false;
    }
    plan->law = Law{a, y_anchor};
    plan->log_anchor_density = log_prefix(a, log_y_anchor, y_anchor, nan);

    // Downward and upward from the anchor, each written outward from 0.
    std::array<double, max_panels + 1> down_edges, up_edges;
    std::array<double, max_panels> down_masses, up_masses;
    plan->log_total = -inf;
    int const below = march(plan->law, plan->s_lo, -1, max_panels, down_edges.data(),
                            down_masses.data(), &plan->log_total, &plan->cut_lo);
    if (below < 0) return false;
    int const above = march(plan->law, plan->s_hi, 1, max_panels - below, up_edges.data(),
                            up_masses.data(), &plan->log_total, &plan->cut_hi);
    if (above < 0) return false;
    for (int i = 0; i < below; ++i) {
        plan->edge[i] = down_edges[below - i];
        plan->log_mass[i] = down_masses[below - 1 - i];
    }
    for (int i = 0; i <= above; ++i) plan->edge[below + i] = up_edges[i];
    for (int i = 0; i < above; ++i) plan->log_mass[below + i] = up_masses[i];
    plan->count = below + above;
    return plan->count > 0 && is_finite(plan->log_total);
}

// log of the integral of e^phi between e and e + direction * z.
double partial_log_integral(Law const &law, double e, int direction, double z) {
    if (!(z > 0)) return -inf;
    double const q = e + direction * z;
    return direction > 0 ? panel_log_integral(law, e, q) : panel_log_integral(law, q, e);
}

// The z in [0, h] with log of the integral from e over z equal to target,
// within the panel that starts at e (direction +1) or ends at e (-1).
double solve_in_panel(Law const &law, double e, int direction, double h, double panel_mass,
                      double target) {
    double low = 0, high = h;
    double z = h * std::exp(target - panel_mass);
    if (!(z > 0)) z = 0.5 * h;
    if (z > h) z = h;
    for (int step = 0; step < 100; ++step) {
        double const f = partial_log_integral(law, e, direction, z);
        if (f > target) {
            high = z;
        } else {
            low = z;
        }
        double const density = law.phi(e + direction * z);
        double next = z + std::expm1(target - f) * std::exp(f - density);
        if (!(next > low && next < high)) next = 0.5 * (low + high);
        if (next == z || std::fabs(next - z) <= 0x1p-54 * next) return next;
        z = next;
    }
    return z;
}

}  // namespace

bool narrow_on_law_scale(double a, LogInterval const &iv) {
    if (!is_finite(a) || !(a > 0) || !is_finite(iv.y_lo) || !is_finite(iv.y_hi)) return false;
    double const change =
        iv.width * std::fmax(std::fabs(a - iv.y_lo), std::fabs(a - iv.y_hi));
    return change <= 1 && iv.y_hi * em(2 * iv.width) <= 2;
}

double quadrature_log_mass(double a, LogInterval const &interval) {
    Plan plan;
    if (!make_plan(a, interval, &plan)) return nan;
    double const r = plan.log_anchor_density + plan.log_total;
    return std::isnan(r) ? nan : r;
}

IntervalPoint quadrature_point(double log_w, double a, LogInterval const &interval) {
    IntervalPoint none{false, nan};
    if (std::isnan(log_w) || log_w > 0) return none;
    Plan plan;
    if (!make_plan(a, interval, &plan)) return none;
    double const log_rest = log1mexp(log_w);
    bool const from_below = log_w <= log_rest;
    double const share = from_below ? log_w : log_rest;
    // Where the panels stopped short of an end, a point within that
    // neglected part is not placed.
    if (share < log_negligible + 8 && (from_below ? plan.cut_lo : plan.cut_hi)) return none;
    double const target = share + plan.log_total;
    double before = -inf;
    for (int k = 0; k < plan.count; ++k) {
        int const j = from_below ? k : plan.count - 1 - k;
        double const with = logaddexp(before, plan.log_mass[j]);
        if (with < target && k < plan.count - 1) {
            before = with;
            continue;
        }
        double const rest = before == -inf ? target : logdiffexp(target, std::fmin(before, target));
        double const lo = plan.edge[j], hi = plan.edge[j + 1];
        double s;
        if (from_below) {
            s = lo + solve_in_panel(plan.law, lo, 1, hi - lo, plan.log_mass[j], rest);
        } else {
            s = hi - solve_in_panel(plan.law, hi, -1, hi - lo, plan.log_mass[j], rest);
        }
        double const from_lo = s - plan.s_lo, from_hi = plan.s_hi - s;
        if (from_lo <= from_hi) return {false, std::fmax(from_lo, 0.0)};
        return {true, std::fmax(from_hi, 0.0)};
    }
    return none;
}

}  // namespace gamma
}  // namespace quenmark
