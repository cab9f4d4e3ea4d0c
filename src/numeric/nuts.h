#ifndef QUENMARK_NUMERIC_NUTS_H_
#define QUENMARK_NUMERIC_NUTS_H_

// The No-U-Turn sampler (Hoffman & Gelman 2014) in the variant Stan uses
// today (Betancourt 2017, "A conceptual introduction to Hamiltonian Monte
// Carlo", appendix A): a trajectory doubled forwards or backwards at random,
// each new subtree accepted by biased progressive multinomial sampling,
// points within a subtree by uniform progressive multinomial sampling, and
// the generalised U-turn criterion checked across every subtree and across
// the seams between neighbouring subtrees. Divergent trajectories (an
// energy error above 1000) stop the doubling.
//
// Adaptation follows Stan's warm-up, fitted to an engine that does not say
// how long adaptation lasts: 75 transitions that tune only the step size,
// then windows of 25, 50, 100, ... transitions, each of which ends by setting
// the metric to the regularised variance (or covariance) of its states and
// restarting the step size's dual averaging (Nesterov 2009; Hoffman & Gelman
// 2014, section 3.2). adapt_off() freezes the step size at its averaged
// value.
//
// Plain numerics: the target is a callable on unconstrained coordinates and
// the random variates come through the interface the Polya-Gamma draws use.
// A transition allocates nothing, except where a window sets a dense metric.

#include "numeric/polya_gamma.h"

#include <cstddef>
#include <vector>

namespace quenmark {
namespace nuts {

using RandomSource = polya_gamma::RandomSource;

// The log density to sample, up to a constant, on unconstrained coordinates.
class Target {
  public:
    // The log density at z (dimension values) with its gradient written to
    // grad. Outside the support: -inf (or NaN), and grad is not read.
    virtual double log_density(double const *z, double *grad) = 0;

  protected:
    ~Target() = default;
};

struct Settings {
    double target_acceptance = 0.8;
    unsigned max_depth = 10;
    bool dense_metric = false;
};

// What one transition did.
struct Transition {
    double acceptance = 0;  // mean Metropolis acceptance over the trajectory
    unsigned leapfrog_steps = 0;
    unsigned depth = 0;
    bool divergent = false;
};

class Sampler {
  public:
    explicit Sampler(std::size_t dimension, Settings settings = Settings());

    // Moves z (dimension values, a point of finite log density) by one
    // transition, adapting while adaptation is on. When the log density at z
    // is not finite, z is left as it is and the acceptance is NaN.
    Transition transition(double *z, Target &target, RandomSource &random);

    void adapt_off();
    bool adapting() const { return adapting_; }
    // True once adaptation has set the metric at least once.
    bool metric_adapted() const { return metric_windows_ > 0; }
    // How often adaptation has set the metric.
    unsigned metric_windows() const { return metric_windows_; }
    double step_size() const { return step_size_; }
    // The inverse metric: its diagonal, or the full matrix row-major.
    std::vector<double> const &inverse_metric() const { return inverse_metric_; }
    std::size_t dimension() const { return n_; }

  private:
    struct Point {
        std::vector<double> q, p, grad;
        double log_density = 0;
        void resize(std::size_t n);
    };
    struct Level {  // one depth's scratch of the recursion
        Point propose_final;
        std::vector<double> p_init_end, p_sharp_init_end, rho_init;
        std::vector<double> p_final_beg, p_sharp_final_beg, rho_final;
    };

    bool evaluate(Point &point, Target &target);
    void sample_momentum(Point &point, RandomSource &random);
    void velocity(std::vector<double> const &p, std::vector<double> &out) const;
    double kinetic(std::vector<double> const &p) const;
    double energy(Point const &point) const { return kinetic(point.p) - point.log_density; }
    void leapfrog(Point &point, double epsilon, Target &target);
    bool u_turn_free(std::vector<double> const &p_sharp_minus,
                     std::vector<double> const &p_sharp_plus,
                     std::vector<double> const &rho) const;
    bool build_tree(unsigned depth, Point &current, Point &propose,
                    std::vector<double> &p_sharp_beg, std::vector<double> &p_sharp_end,
                    std::vector<double> &rho, std::vector<double> &p_beg,
                    std::vector<double> &p_end, double energy0, double sign,
                    double &log_sum_weight, Transition &record, double &sum_acceptance,
                    Target &target, RandomSource &random);
    void find_step_size(Point const &start, Target &target, RandomSource &random);
    void restart_dual_averaging();
    void learn_step_size(double acceptance);
    void record_state(double const *z);
    void end_window();

    std::size_t n_;
    Settings settings_;
    bool adapting_ = true;
    bool started_ = false;
    double step_size_ = 1;
    std::vector<double> inverse_metric_;
    std::vector<double> metric_factor_;  // dense: lower Cholesky factor of the inverse metric

    // Dual averaging of log step size.
    double mu_ = 0, s_bar_ = 0, x_bar_ = 0;
    unsigned counter_ = 0;

    // Metric windows.
    unsigned adapted_ = 0;
    unsigned window_size_;
    unsigned window_count_ = 0;
    unsigned metric_windows_ = 0;
    std::vector<double> window_mean_, window_m2_;

    // Scratch.
    Point current_, forward_, backward_, sample_, propose_;
    std::vector<Level> levels_;
    std::vector<double> rho_, rho_fwd_, rho_bck_, rho_extended_;
    std::vector<double> p_fwd_fwd_, p_fwd_bck_, p_bck_fwd_, p_bck_bck_;
    std::vector<double> ps_fwd_fwd_, ps_fwd_bck_, ps_bck_fwd_, ps_bck_bck_;
    std::vector<double> deviation_;
};

}  // namespace nuts
}  // namespace quenmark

#endif
