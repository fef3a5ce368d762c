// Benchmark entry: runs every registered benchmark, then prints the figures as
// "RATIO <name> <value>" lines (ours / reference, measured in the same run).
#include "bench/BenchReport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <map>

namespace quarniva::bench
{

std::vector<Figure>& figures()
{
    static std::vector<Figure> list;
    return list;
}

/** Prints as usual and keeps each benchmark's CPU time per iteration (steadier than wall time on a shared machine), in nanoseconds. */
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // No colours: the figures that follow must start their lines.
    CollectingReporter() : benchmark::ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            {
                nanoseconds[run.benchmark_name()] = run.cpu_accumulated_time * 1e9 / (double) run.iterations;

                for (auto& counter : run.counters)
                    counters[run.benchmark_name() + "/" + counter.first] = counter.second.value;
            }

        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> nanoseconds;
    std::map<std::string, double> counters;
};

} // namespace quarniva::bench

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    quarniva::bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    std::fflush (stdout);

    for (auto& figure : quarniva::bench::figures())
    {
        if (! figure.counter.empty())
        {
            const auto value = reporter.counters.find (figure.numerator + "/" + figure.counter);

            if (value != reporter.counters.end())
                std::printf ("RATIO %s %.4f\n", figure.name.c_str(), value->second);

            continue;
        }

        const auto ours = reporter.nanoseconds.find (figure.numerator);

        if (ours == reporter.nanoseconds.end())
            continue;

        if (figure.referenceSeconds > 0.0)
        {
            std::printf ("RATIO %s %.5f\n", figure.name.c_str(), ours->second / (figure.referenceSeconds * 1e9));
            continue;
        }

        if (figure.denominator.empty())
        {
            std::printf ("RATIO %s %.4f\n", figure.name.c_str(), ours->second / 1e6);
            continue;
        }

        const auto reference = reporter.nanoseconds.find (figure.denominator);

        if (reference != reporter.nanoseconds.end() && reference->second > 0.0)
            std::printf ("RATIO %s %.4f\n", figure.name.c_str(), ours->second / reference->second);
    }

    return 0;
}
