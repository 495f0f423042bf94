#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

// Benchmarks registered once per round under "<name>@<round>", in round order, so that each
// round runs every benchmark once and all of them meet the same load on the machine. The
// reporter keeps the time of every round and gives the median per name.
std::string inRound(const std::string &name, int round);

// A benchmark of the round that runs once and reports the time it measured itself, in ms.
template <typename Function, typename... Args>
void addTimedOnce(const std::string &name, int round, Function function, Args... args)
{
    benchmark::RegisterBenchmark(inRound(name, round).c_str(), function, args...)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

class RoundsReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override;

    // Median over the rounds of the adjusted real time, in the benchmark's unit; 0 when none ran.
    double median(const std::string &name) const;
    // Median over the rounds of a counter.
    double medianCounter(const std::string &name, const std::string &counter) const;
    // Sum over the rounds of a counter, for counts such as losses.
    double sumCounter(const std::string &name, const std::string &counter) const;
    int rounds(const std::string &name) const;

private:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters;
};
