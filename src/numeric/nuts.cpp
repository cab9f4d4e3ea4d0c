/*
 * Runs one No-U-Turn transition at a time on a caller-owned position and, while adaptation is on,
 * tunes the step size and metric from the results. A transition loads the position into a working
 * point, draws a momentum, then repeatedly extends one end of the trajectory with a recursively
 * built subtree until a turn, a divergence or the depth limit stops it. Each leapfrog step feeds
 * three accumulators: subtree weight, summed momentum and acceptance. Buffers are allocated up
 * front and shared between methods, so a sampler serves one transition at a time and call order
 * matters where scratch is reused.
 */
#include "numeric/nuts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenmark {
namespace nuts {

namespace {

// Doubles as the energy of an unusable point and, negated, as the log of a zero weight.
constexpr double inf = std::numeric_limits<double>::infinity();
// An energy error this large marks the trajectory as divergent (Stan's value).
constexpr double max_energy_error = 1000;
// Transitions before the first metric window, and the first window's length.
constexpr unsigned initial_buffer = 75;
// Recording starts with adaptive transition 76, so the first window closes at 100, the next at 150
// and the one after at 250.
constexpr unsigned first_window = 25;
// Dual averaging constants (Hoffman & Gelman 2014; Stan's defaults).
constexpr double da_gamma = 0.05;
constexpr double da_kappa = 0.75;
// Damps the early updates: the first one after a restart moves the running error by 1/11 rather
// than by the whole error.
constexpr double da_t0 = 10;
// The step-size search doubles or halves at most this often.
constexpr int max_step_search = 100;

// Factoring out the larger term keeps exp from overflowing; two equal inputs of 0 give log 2,
// about 0.693. The early returns matter when both inputs are -inf, where a - b would be NaN.
double log_sum_exp(double a, double b) {
    if (a == -inf) return b;
    if (b == -inf) return a;
    double const m = std::max(a, b);
    return m + std::log1p(std::exp(-std::fabs(a - b)));
}

double dot(std::vector<double> const &a, std::vector<double> const &b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

void add_to(std::vector<double> &a, std::vector<double> const &b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
}

void set_sum(std::vector<double> &out, std::vector<double> const &a,
             std::vector<double> const &b) {
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
}

// Lower Cholesky factor of the n x n row-major matrix a, into l; false when a
// is not numerically positive definite.
bool cholesky(std::vector<double> const &a, std::size_t n, std::vector<double> &l) {
    std::fill(l.begin(), l.end(), 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (std::size_t k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
        // Written as !(d > 0) so that a NaN pivot is rejected along with zero and negative ones.
        if (!(d > 0) || !std::isfinite(d)) return false;
        double const ljj = std::sqrt(d);
        l[j * n + j] = ljj;
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (std::size_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
            l[i * n + j] = s / ljj;
        }
    }
    return true;
}

}  // namespace

void Sampler::Point::resize(std::size_t n) {
    q.assign(n, 0.0);
    p.assign(n, 0.0);
    grad.assign(n, 0.0);
}

Sampler::Sampler(std::size_t dimension, Settings settings)
    : n_(dimension), settings_(settings), window_size_(first_window) {
    // At least one doubling must be allowed: it guarantees a leapfrog step, and transition()
    // divides by the number of steps.
    if (settings_.max_depth < 1) settings_.max_depth = 1;
    std::size_t const n = n_;
    if (settings_.dense_metric) {
        inverse_metric_.assign(n * n, 0.0);
        metric_factor_.assign(n * n, 0.0);
        // The identity is its own Cholesky factor, so metric and factor start out consistent;
        // end_window() later replaces them together.
        for (std::size_t i = 0; i < n; ++i) inverse_metric_[i * n + i] = metric_factor_[i * n + i] = 1;
        window_m2_.assign(n * n, 0.0);
    } else {
        inverse_metric_.assign(n, 1.0);
        window_m2_.assign(n, 0.0);
    }
    window_mean_.assign(n, 0.0);
    deviation_.assign(n, 0.0);
    for (Point *point : {&current_, &forward_, &backward_, &sample_, &propose_}) point->resize(n);
    // Recursion at depth d uses entry d - 1, and transition() asks for at most max_depth - 1, so
    // this size covers every index.
    levels_.resize(settings_.max_depth);
    for (Level &level : levels_) {
        level.propose_final.resize(n);
        for (auto *v : {&level.p_init_end, &level.p_sharp_init_end, &level.rho_init,
                        &level.p_final_beg, &level.p_sharp_final_beg, &level.rho_final})
            v->assign(n, 0.0);
    }
    for (auto *v : {&rho_, &rho_fwd_, &rho_bck_, &rho_extended_, &p_fwd_fwd_, &p_fwd_bck_,
                    &p_bck_fwd_, &p_bck_bck_, &ps_fwd_fwd_, &ps_fwd_bck_, &ps_bck_fwd_,
                    &ps_bck_bck_})
        v->assign(n, 0.0);
}

// Folds every unusable result (NaN, +inf, or a finite density with a non-finite gradient entry)
// into a log density of -inf, so callers need only that one test. The gradient is inspected only
// when the density itself is usable.
bool Sampler::evaluate(Point &point, Target &target) {
    double const lp = target.log_density(point.q.data(), point.grad.data());
    if (std::isnan(lp) || lp == inf) {
        point.log_density = -inf;
    } else {
        point.log_density = lp;
    }
    bool const ok = point.log_density > -inf;
    if (ok) {
        for (double g : point.grad)
            if (!std::isfinite(g)) {
                point.log_density = -inf;
                return false;
            }
    }
    return ok;
}

void Sampler::sample_momentum(Point &point, RandomSource &random) {
    std::size_t const n = n_;
    if (!settings_.dense_metric) {
        // Momentum variance is the reciprocal of the inverse metric: an entry of 4 gives a
        // standard deviation of 0.5.
        for (std::size_t i = 0; i < n; ++i) point.p[i] = random.normal() / std::sqrt(inverse_metric_[i]);
        return;
    }
    // p ~ N(0, Sigma^-1) for the inverse metric Sigma = L L': p solves L' p = u.
    for (std::size_t i = 0; i < n; ++i) deviation_[i] = random.normal();
    // Back substitution from the last row. The factor is stored lower and row-major, so element
    // (i, k) of L' is read at k * n + i.
    for (std::size_t i = n; i-- > 0;) {
        double s = deviation_[i];
        for (std::size_t k = i + 1; k < n; ++k) s -= metric_factor_[k * n + i] * point.p[k];
        point.p[i] = s / metric_factor_[i * n + i];
    }
}

void Sampler::velocity(std::vector<double> const &p, std::vector<double> &out) const {
    std::size_t const n = n_;
    if (!settings_.dense_metric) {
        for (std::size_t i = 0; i < n; ++i) out[i] = inverse_metric_[i] * p[i];
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::size_t k = 0; k < n; ++k) s += inverse_metric_[i * n + k] * p[k];
        out[i] = s;
    }
}

double Sampler::kinetic(std::vector<double> const &p) const {
    std::size_t const n = n_;
    double s = 0;
    if (!settings_.dense_metric) {
        for (std::size_t i = 0; i < n; ++i) s += inverse_metric_[i] * p[i] * p[i];
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            double row = 0;
            for (std::size_t k = 0; k < n; ++k) row += inverse_metric_[i * n + k] * p[k];
            s += p[i] * row;
        }
    }
    return 0.5 * s;
}

// Half step in momentum, full step in position, half step in momentum; a negative epsilon
// integrates backwards in time. The position update overwrites deviation_, which here holds the
// velocity. If the new position is unusable the closing half step is skipped, because its gradient
// cannot be relied on, and the caller sees log_density == -inf.
void Sampler::leapfrog(Point &point, double epsilon, Target &target) {
    std::size_t const n = n_;
    for (std::size_t i = 0; i < n; ++i) point.p[i] += 0.5 * epsilon * point.grad[i];
    velocity(point.p, deviation_);
    for (std::size_t i = 0; i < n; ++i) point.q[i] += epsilon * deviation_[i];
    if (evaluate(point, target)) {
        for (std::size_t i = 0; i < n; ++i) point.p[i] += 0.5 * epsilon * point.grad[i];
    }
}

bool Sampler::u_turn_free(std::vector<double> const &p_sharp_minus,
                          std::vector<double> const &p_sharp_plus,
                          std::vector<double> const &rho) const {
    // Both ends must still move along the summed momentum. A NaN product compares false and so
    // counts as a turn, which stops the growth.
    return dot(p_sharp_plus, rho) > 0 && dot(p_sharp_minus, rho) > 0;
}

// Advances current by 2^depth leapfrog steps and leaves it at the far end, ready for the next
// extension. The "beg" outputs belong to the step nearest the old trajectory and the "end" outputs
// to the farthest, whichever way sign points. The subtree's weight and momentum sum are added to
// log_sum_weight and rho, so callers start those at -inf and zero. On false, the outputs may be
// incomplete and must be discarded.
bool Sampler::build_tree(unsigned depth, Point &current, Point &propose,
                         std::vector<double> &p_sharp_beg, std::vector<double> &p_sharp_end,
                         std::vector<double> &rho, std::vector<double> &p_beg,
                         std::vector<double> &p_end, double energy0, double sign,
                         double &log_sum_weight, Transition &record, double &sum_acceptance,
                         Target &target, RandomSource &random) {
    if (depth == 0) {
        leapfrog(current, sign * step_size_, target);
        ++record.leapfrog_steps;
        double h = current.log_density > -inf ? energy(current) : inf;
        if (std::isnan(h)) h = inf;
        // An unusable point has h = inf, so it always trips this test; it then adds zero weight
        // and zero acceptance below.
        if (h - energy0 > max_energy_error) record.divergent = true;
        log_sum_weight = log_sum_exp(log_sum_weight, energy0 - h);
        // The step is counted before the divergence exit, so failed steps pull down the mean
        // acceptance that drives step-size learning.
        sum_acceptance += energy0 - h > 0 ? 1.0 : std::exp(energy0 - h);
        if (record.divergent) return false;
        propose.q = current.q;
        propose.grad = current.grad;
        propose.log_density = current.log_density;
        velocity(current.p, p_sharp_beg);
        p_sharp_end = p_sharp_beg;
        add_to(rho, current.p);
        p_beg = current.p;
        p_end = current.p;
        return true;
    }

    // Both halves recurse into lower entries only, so the first half's results kept here survive
    // the second half's recursion.
    Level &level = levels_[depth - 1];
    // The first half of the subtree.
    std::fill(level.rho_init.begin(), level.rho_init.end(), 0.0);
    double log_sum_weight_init = -inf;
    if (!build_tree(depth - 1, current, propose, p_sharp_beg, level.p_sharp_init_end,
                    level.rho_init, p_beg, level.p_init_end, energy0, sign, log_sum_weight_init,
                    record, sum_acceptance, target, random))
        return false;

    // The second half.
    std::fill(level.rho_final.begin(), level.rho_final.end(), 0.0);
    double log_sum_weight_final = -inf;
    if (!build_tree(depth - 1, current, level.propose_final, level.p_sharp_final_beg,
                    p_sharp_end, level.rho_final, level.p_final_beg, p_end, energy0, sign,
                    log_sum_weight_final, record, sum_acceptance, target, random))
        return false;

    // Uniform progressive sampling between the two halves.
    double const log_sum_weight_subtree = log_sum_exp(log_sum_weight_init, log_sum_weight_final);
    log_sum_weight = log_sum_exp(log_sum_weight, log_sum_weight_subtree);
    // Picks the second half with probability equal to its share of the weight: equal halves give
    // exp(-0.693) = 0.5. The direct comparison covers rounding that puts the share above 1.
    if (log_sum_weight_final > log_sum_weight_subtree ||
        random.uniform() < std::exp(log_sum_weight_final - log_sum_weight_subtree)) {
        propose.q = level.propose_final.q;
        propose.grad = level.propose_final.grad;
        propose.log_density = level.propose_final.log_density;
    }

    // The U-turn criterion across the subtree and across its seam.
    set_sum(rho_extended_, level.rho_init, level.rho_final);
    add_to(rho, rho_extended_);
    bool persist = u_turn_free(p_sharp_beg, p_sharp_end, rho_extended_);
    set_sum(rho_extended_, level.rho_init, level.p_final_beg);
    // Each seam check covers one half plus the first momentum of its neighbour, which catches a
    // turn that falls between the halves.
    persist = persist && u_turn_free(p_sharp_beg, level.p_sharp_final_beg, rho_extended_);
    set_sum(rho_extended_, level.rho_final, level.p_init_end);
    persist = persist && u_turn_free(level.p_sharp_init_end, p_sharp_end, rho_extended_);
    return persist;
}

void Sampler::find_step_size(Point const &start, Target &target, RandomSource &random) {
    // Stan's heuristic: double or halve until one leapfrog step's acceptance
    // crosses 0.8.
    double const log_threshold = std::log(0.8);
    // Borrows propose_ as scratch, so this may run only when no pending proposal is needed; start
    // must be a different point.
    Point &trial = propose_;
    int direction = 0;
    for (int i = 0; i < max_step_search; ++i) {
        trial.q = start.q;
        trial.grad = start.grad;
        trial.log_density = start.log_density;
        sample_momentum(trial, random);
        double const h0 = energy(trial);
        leapfrog(trial, step_size_, target);
        double h = trial.log_density > -inf ? energy(trial) : inf;
        if (std::isnan(h)) h = inf;
        bool const high = h0 - h > log_threshold;
        // The first trial fixes the direction. When doubling, the search ends on the first step
        // size that fails the threshold; when halving, on the first that passes.
        if (direction == 0) direction = high ? 1 : -1;
        if (direction == 1 && !high) return;
        if (direction == -1 && high) return;
        double const next = direction == 1 ? 2 * step_size_ : 0.5 * step_size_;
        // Keeps the last step size when the next would underflow to zero or reach 1e7, as could
        // happen on a nearly flat density.
        if (!(next > 0) || !(next < 1e7)) return;
        step_size_ = next;
    }
}

void Sampler::restart_dual_averaging() {
    // Iterates are drawn towards ten times the current step size, so find_step_size() has to run
    // before this.
    mu_ = std::log(10 * step_size_);
    s_bar_ = 0;
    x_bar_ = 0;
    counter_ = 0;
}

void Sampler::learn_step_size(double acceptance) {
    ++counter_;
    double const a = std::min(1.0, acceptance);
    double const eta = 1.0 / (counter_ + da_t0);
    // Acceptance above target makes the running error negative, which lengthens the step. With
    // target 0.8 and a first acceptance of 1, s_bar_ is -0.2 / 11 = -0.018 and x is mu_ + 0.36.
    s_bar_ = (1 - eta) * s_bar_ + eta * (settings_.target_acceptance - a);
    double const x = mu_ - s_bar_ * std::sqrt(static_cast<double>(counter_)) / da_gamma;
    double const x_eta = std::pow(static_cast<double>(counter_), -da_kappa);
    // The first update has x_eta = 1, so it replaces the reset value of x_bar_ entirely; later
    // weights shrink, reaching 0.125 at update 16.
    x_bar_ = (1 - x_eta) * x_bar_ + x_eta * x;
    step_size_ = std::exp(x);
}

// Welford's running update: the deviation from the old mean times the deviation from the new one
// accumulates the centred sum of squares or products without storing states. All means must
// therefore be updated before the second loop.
void Sampler::record_state(double const *z) {
    std::size_t const n = n_;
    ++window_count_;
    double const k = window_count_;
    for (std::size_t i = 0; i < n; ++i) {
        deviation_[i] = z[i] - window_mean_[i];
        window_mean_[i] += deviation_[i] / k;
    }
    if (!settings_.dense_metric) {
        for (std::size_t i = 0; i < n; ++i) window_m2_[i] += deviation_[i] * (z[i] - window_mean_[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                window_m2_[i * n + j] += deviation_[i] * (z[j] - window_mean_[j]);
    }
}

void Sampler::end_window() {
    std::size_t const n = n_;
    double const k = window_count_;
    // Shrunk towards 1e-3 times the identity, as Stan does.
    double const weight = k / (k + 5.0);
    // For k = 25, a sample variance of 2 becomes 25/30 * 2 + 0.000167, about 1.667. The positive
    // ridge keeps a coordinate that never moved from getting zero variance.
    double const ridge = 1e-3 * 5.0 / (k + 5.0);
    bool usable = true;
    if (!settings_.dense_metric) {
        std::vector<double> &next = window_m2_;
        for (std::size_t i = 0; i < n; ++i) {
            next[i] = weight * next[i] / (k - 1) + ridge;
            if (!(next[i] > 0) || !std::isfinite(next[i])) usable = false;
        }
        if (usable) inverse_metric_ = next;
    } else {
        std::vector<double> &next = window_m2_;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double &v = next[i * n + j];
                v = weight * v / (k - 1) + (i == j ? ridge : 0.0);
            }
        // Factored into a temporary so that a failure leaves the current metric and its factor
        // intact and matching.
        std::vector<double> factor(n * n);
        usable = cholesky(next, n, factor);
        if (usable) {
            inverse_metric_ = next;
            metric_factor_ = factor;
        }
    }
    if (usable) ++metric_windows_;
    // Done even when the estimate was rejected: the old metric stays, and the next, longer window
    // starts afresh.
    std::fill(window_m2_.begin(), window_m2_.end(), 0.0);
    std::fill(window_mean_.begin(), window_mean_.end(), 0.0);
    window_count_ = 0;
    window_size_ *= 2;
}

Transition Sampler::transition(double *z, Target &target, RandomSource &random) {
    Transition record;
    std::size_t const n = n_;
    std::copy(z, z + n, current_.q.begin());
    // This early return comes before any adaptation, so an unusable start neither counts as a
    // transition nor affects the step size.
    if (!evaluate(current_, target)) {
        record.acceptance = std::numeric_limits<double>::quiet_NaN();
        return record;
    }
    if (!started_) {
        // Also without adaptation: the first state only sets a fixed step.
        find_step_size(current_, target, random);
        restart_dual_averaging();
        started_ = true;
    }

    sample_momentum(current_, random);
    double const energy0 = energy(current_);
    forward_.q = backward_.q = sample_.q = current_.q;
    forward_.p = backward_.p = current_.p;
    forward_.grad = backward_.grad = sample_.grad = current_.grad;
    forward_.log_density = backward_.log_density = sample_.log_density = current_.log_density;
    velocity(current_.p, ps_fwd_fwd_);
    ps_fwd_bck_ = ps_bck_fwd_ = ps_bck_bck_ = ps_fwd_fwd_;
    p_fwd_fwd_ = p_fwd_bck_ = p_bck_fwd_ = p_bck_bck_ = current_.p;
    rho_ = current_.p;
    // The starting point has weight exp(energy0 - energy0) = 1, whose log is 0.
    double log_sum_weight = 0;
    double sum_acceptance = 0;

    // Each pass adds 2^depth steps, so a max_depth of 10 allows at most 1023 leapfrog steps.
    while (record.depth < settings_.max_depth) {
        std::fill(rho_fwd_.begin(), rho_fwd_.end(), 0.0);
        std::fill(rho_bck_.begin(), rho_bck_.end(), 0.0);
        double log_sum_weight_subtree = -inf;
        bool valid;
        if (random.uniform() > 0.5) {
            // Forwards: the trajectory so far is the backward subtree.
            rho_bck_ = rho_;
            // The old outer end becomes the inner side of the seam. It must be saved before
            // build_tree() overwrites the outer-end vectors.
            p_bck_fwd_ = p_fwd_fwd_;
            ps_bck_fwd_ = ps_fwd_fwd_;
            valid = build_tree(record.depth, forward_, propose_, ps_fwd_bck_, ps_fwd_fwd_,
                               rho_fwd_, p_fwd_bck_, p_fwd_fwd_, energy0, 1.0,
                               log_sum_weight_subtree, record, sum_acceptance, target, random);
        } else {
            rho_fwd_ = rho_;
            p_fwd_bck_ = p_bck_bck_;
            ps_fwd_bck_ = ps_bck_bck_;
            valid = build_tree(record.depth, backward_, propose_, ps_bck_fwd_, ps_bck_bck_,
                               rho_bck_, p_bck_fwd_, p_bck_bck_, energy0, -1.0,
                               log_sum_weight_subtree, record, sum_acceptance, target, random);
        }
        // A subtree that diverged or turned internally is dropped whole: neither sample_ nor the
        // depth changes, though its steps still count towards acceptance.
        if (!valid) break;
        ++record.depth;

        // Biased progressive sampling: the new subtree wins outright when it
        // outweighs the old trajectory.
        if (log_sum_weight_subtree > log_sum_weight ||
            random.uniform() < std::exp(log_sum_weight_subtree - log_sum_weight)) {
            sample_.q = propose_.q;
            sample_.grad = propose_.grad;
            sample_.log_density = propose_.log_density;
        }
        log_sum_weight = log_sum_exp(log_sum_weight, log_sum_weight_subtree);

        set_sum(rho_, rho_bck_, rho_fwd_);
        bool persist = u_turn_free(ps_bck_bck_, ps_fwd_fwd_, rho_);
        set_sum(rho_extended_, rho_bck_, p_fwd_bck_);
        persist = persist && u_turn_free(ps_bck_bck_, ps_fwd_bck_, rho_extended_);
        set_sum(rho_extended_, rho_fwd_, p_bck_fwd_);
        persist = persist && u_turn_free(ps_bck_fwd_, ps_fwd_fwd_, rho_extended_);
        // Unlike the break above, this comes after the sample update, so a turn across the joined
        // trajectory stops further growth but keeps the new subtree's points eligible.
        if (!persist) break;
    }
    record.acceptance = sum_acceptance / record.leapfrog_steps;
    std::copy(sample_.q.begin(), sample_.q.end(), z);

    if (adapting_) {
        learn_step_size(record.acceptance);
        ++adapted_;
        if (adapted_ > initial_buffer) {
            record_state(z);
            if (window_count_ == window_size_) {
                end_window();
                // The search must start from the state just reached, whose density and gradient
                // are already known; a new metric changes which step size suits, so the averaging
                // restarts as well.
                current_.q = sample_.q;
                current_.grad = sample_.grad;
                current_.log_density = sample_.log_density;
                find_step_size(current_, target, random);
                restart_dual_averaging();
            }
        }
    }
    return record;
}

void Sampler::adapt_off() {
    // The counter test matters right after a restart: x_bar_ is then 0 and would set the step size
    // to exp(0) = 1, discarding the one just found. Clearing adapting_ makes repeated calls
    // harmless.
    if (adapting_ && counter_ > 0) step_size_ = std::exp(x_bar_);
    adapting_ = false;
}

}  // namespace nuts
}  // namespace quenmark
