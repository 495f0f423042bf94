/*
 * Collects benchmark results over several rounds and reduces them to one figure per name. inRound
 * gives each round a name of its own; ReportRuns strips that suffix and appends the round's time
 * and counters under the bare name. The lookups read those lists and give 0 for a name or counter
 * that was not recorded.
 */
#include "bench/support/rounds.h"

#include "tests/support/pacedsender.h"

#include <numeric>

std::string inRound(const std::string &name, int round)
{
    return name + "@" + std::to_string(round);
}

void RoundsReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        // Aggregate rows and failed runs are left out, as they would skew the medians and the
        // round count.
        if (run.error_occurred || run.run_type != Run::RT_Iteration)
            continue;
        std::string name = run.run_name.str();
        // Cutting at the last '@' keeps earlier ones: "a@b@3" becomes "a@b". A name without one
        // stays whole.
        name = name.substr(0, name.rfind('@'));
        times[name].push_back(run.GetAdjustedRealTime());
        for (const auto &[counter, value] : run.counters)
            counters[name][counter].push_back(value.value);
    }
}

double RoundsReporter::median(const std::string &name) const
{
    const auto found = times.find(name);
    // With two rounds percentile picks position 1, the larger time, not their mean.
    return found == times.end() ? 0.0 : percentile(found->second, 0.5);
}

double RoundsReporter::medianCounter(const std::string &name, const std::string &counter) const
{
    const auto found = counters.find(name);
    if (found == counters.end())
        return 0.0;
    const auto values = found->second.find(counter);
    return values == found->second.end() ? 0.0 : percentile(values->second, 0.5);
}

double RoundsReporter::sumCounter(const std::string &name, const std::string &counter) const
{
    const auto found = counters.find(name);
    if (found == counters.end())
        return 0.0;
    const auto values = found->second.find(counter);
    if (values == found->second.end())
        return 0.0;
    return std::accumulate(values->second.begin(), values->second.end(), 0.0);
}

int RoundsReporter::rounds(const std::string &name) const
{
    const auto found = times.find(name);
    return found == times.end() ? 0 : int(found->second.size());
}
