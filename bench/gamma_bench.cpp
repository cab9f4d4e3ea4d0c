// Cost of the gamma engine on ordinary arguments next to the host calls it
// makes (JAGS's nmath): tail_probabilities makes two jags_pgamma calls,
// log_prefix one jags_dgamma call, log_quantile one jags_qgamma call. The
// engine's own work is the difference between each pair.

#include "numeric/gamma.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>

extern "C" {
// These prototypes are written by hand with C linkage, so the linker matches them by name alone: a
// wrong argument type or order would still link, and the timings would be of a call on garbage.
double jags_pgamma(double x, double shape, double scale, int lower_tail, int log_p);
double jags_qgamma(double p, double shape, double scale, int lower_tail, int log_p);
double jags_dgamma(double x, double shape, double scale, int give_log);
}

namespace {

namespace g = quenmark::gamma;

// Shape 3 at y = 2.5 (P about 0.46), and the log probability log 0.3.
double const shape = 3.0;
double const y_value = 2.5;
// Must stay the log of y_value: the engine calls take both, and nothing ties the two literals
// together.
double const log_y_value = std::log(2.5);
double const log_p_value = std::log(0.3);
double const no_bound = std::numeric_limits<double>::quiet_NaN();

// The constants are copied into non-const locals that pass through DoNotOptimize on each
// iteration, so the compiler must assume they may have changed. Otherwise it could fold the
// arguments or move the call out of the loop, and the timing would miss the work.
void BM_tail_probabilities(benchmark::State &state) {
    double a = shape, log_y = log_y_value, y = y_value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(log_y);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(g::tail_probabilities(a, log_y, y, no_bound));
    }
}
BENCHMARK(BM_tail_probabilities);

void BM_raw_pgamma_one_tail(benchmark::State &state) {
    double a = shape, y = y_value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(jags_pgamma(y, a, 1.0, 1, 1));
    }
}
BENCHMARK(BM_raw_pgamma_one_tail);

void BM_raw_pgamma_both_tails(benchmark::State &state) {
    double a = shape, y = y_value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(jags_pgamma(y, a, 1.0, 1, 1));
        // With lower_tail = 0 this is the upper tail, log 0.544 here, beside log 0.456 from the
        // call above.
        benchmark::DoNotOptimize(jags_pgamma(y, a, 1.0, 0, 1));
    }
}
BENCHMARK(BM_raw_pgamma_both_tails);

void BM_log_prefix(benchmark::State &state) {
    double a = shape, log_y = log_y_value, y = y_value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(log_y);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(g::log_prefix(a, log_y, y, no_bound));
    }
}
BENCHMARK(BM_log_prefix);

void BM_raw_dgamma(benchmark::State &state) {
    double a = shape, y = y_value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(y);
        // With scale 1 and give_log 1 this is 2 log 2.5 - 2.5 - log 2, about -1.36.
        benchmark::DoNotOptimize(jags_dgamma(y, a, 1.0, 1));
    }
}
BENCHMARK(BM_raw_dgamma);

void BM_log_quantile(benchmark::State &state) {
    double a = shape, log_p = log_p_value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(log_p);
        benchmark::DoNotOptimize(g::log_quantile(log_p, a, true, nullptr, nullptr));
    }
}
BENCHMARK(BM_log_quantile);

void BM_raw_qgamma(benchmark::State &state) {
    double a = shape, log_p = log_p_value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(log_p);
        // The last flag marks the first argument as a log probability. Without it log 0.3, about
        // -1.20, would be taken as a probability outside [0, 1] and give NaN.
        benchmark::DoNotOptimize(jags_qgamma(log_p, a, 1.0, 1, 1));
    }
}
BENCHMARK(BM_raw_qgamma);

}  // namespace
