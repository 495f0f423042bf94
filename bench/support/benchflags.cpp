/*
 * Separates a benchmark's own flags from Google Benchmark's, then runs the registered benchmarks
 * and a closing summary.
 */
#include "bench/support/benchflags.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void takeBenchFlags(int &argc, char **argv, std::initializer_list<BenchFlag> flags)
{
    // The program's name in argv[0] stays. As kept never passes i, closing the gaps in place
    // overwrites only arguments already looked at.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        for (const BenchFlag &flag : flags) {
            const std::size_t length = std::strlen(flag.prefix);
            if (std::strncmp(argv[i], flag.prefix, length) == 0) {
                flag.take(std::atoi(argv[i] + length));
                taken = true;
                break;
            }
        }
        if (!taken)
            argv[kept++] = argv[i];
    }
    argc = kept;
}

int runBenchmarks(int &argc, char **argv, const std::function<void()> &summary)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    summary();
    return 0;
}
