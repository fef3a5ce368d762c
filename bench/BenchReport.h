#pragma once

// Figures printed after the benchmarks have run: "RATIO <name> <ours / reference>" for a
// pair of benchmarks measured in the same run, a benchmark's time against a fixed
// duration, a plain time in milliseconds, or the value of a counter a benchmark set.
#include <string>
#include <vector>

namespace quarniva::bench
{

struct Figure
{
    std::string name, numerator, denominator; // empty denominator: numerator's time in ms
    double referenceSeconds = 0.0;            // above 0: numerator's time over this duration
    std::string counter = {};                 // when set: that counter of the numerator
};

std::vector<Figure>& figures();

struct FigureRegistration
{
    FigureRegistration (Figure f) { figures().push_back (std::move (f)); }
};

} // namespace quarniva::bench

#define QUARNIVA_BENCH_RATIO(name, ours, reference) \
    static quarniva::bench::FigureRegistration name##_ratio ({ #name, ours, reference });
#define QUARNIVA_BENCH_RATIO_TO_SECONDS(name, ours, seconds) \
    static quarniva::bench::FigureRegistration name##_seconds ({ #name, ours, "", seconds });
#define QUARNIVA_BENCH_TIME_MS(name, ours) \
    static quarniva::bench::FigureRegistration name##_time ({ #name, ours, "" });
#define QUARNIVA_BENCH_COUNTER(name, ours, counterName) \
    static quarniva::bench::FigureRegistration name##_counter ({ #name, ours, "", 0.0, counterName });
