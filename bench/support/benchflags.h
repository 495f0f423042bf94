#pragma once

#include <functional>
#include <initializer_list>

// A flag of the benchmark's own, `--name=N`, with what to do with N.
struct BenchFlag
{
    const char *prefix;
    std::function<void(int value)> take;
};

// Takes the benchmark's own flags out of argv, before Google Benchmark sees the rest.
void takeBenchFlags(int &argc, char **argv, std::initializer_list<BenchFlag> flags);

// Google Benchmark's run of every registered benchmark, then a blank line and the summary.
int runBenchmarks(int &argc, char **argv, const std::function<void()> &summary);
