// What the status endpoint adds to the relay's datagram path, against work the path does anyway:
//   Publish    one snapshot built and swapped onto the board (what the relay does after each
//              datagram with --status), for a 64 x 48 grey frame and one output
//   Copy       the baseline: one deep copy of the same 3084-byte datagram, as a line writer makes
//              of a datagram it has to keep
//   Render*    what the endpoint's thread does per request, off the datagram path: the JSON, the
//              metrics, the page, and the picture at scale 1 and 8
// Rounds alternate, and the summary at the end gives each as a ratio to Copy.
#include "bench/support/rounds.h"
#include "protocol/frameheader.h"
#include "relay/relayfigures.h"
#include "status/framepng.h"
#include "status/snapshotboard.h"
#include "status/statusjson.h"
#include "status/statusmetrics.h"
#include "status/statuspage.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace {

constexpr int kRounds = 7;
RoundsReporter reporter;

QByteArray datagram()
{
    QByteArray pixels(64 * 48, Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7) & 0xFF);
    return FrameDatagram(64, 48, 1, 255, pixels);
}

RelaySnapshot::Output line()
{
    RelaySnapshot::Output output;
    output.name = QStringLiteral("/dev/ttyUSB0");
    output.kind = QStringLiteral("serial");
    output.state = QStringLiteral("ON");
    output.up = true;
    output.speed = 1000000;
    output.framing = QStringLiteral("8n1");
    output.format = QStringLiteral("raw");
    return output;
}

// As StreamRelay::publishStatus does it: the figures, the output, the swap.
void publish(benchmark::State &state)
{
    const QByteArray bytes = datagram();
    SnapshotBoard board;
    RelayFigures figures;
    const RelaySnapshot::Output output = line();
    for (auto _ : state) {
        figures.take(bytes);
        RelaySnapshot snapshot;
        snapshot.version = QStringLiteral("1.2.0");
        snapshot.server = QStringLiteral("192.168.1.20:23231");
        figures.fill(snapshot);
        snapshot.outputs.append(output);
        board.publish(std::move(snapshot));
    }
}

void copy(benchmark::State &state)
{
    const QByteArray bytes = datagram();
    for (auto _ : state) {
        QByteArray kept(bytes.constData(), bytes.size());
        benchmark::DoNotOptimize(kept.data());
    }
}

template <typename Render> void render(benchmark::State &state, Render renderer)
{
    RelayFigures figures;
    figures.take(datagram());
    RelaySnapshot snapshot;
    snapshot.version = QStringLiteral("1.2.0");
    snapshot.server = QStringLiteral("192.168.1.20:23231");
    figures.fill(snapshot);
    snapshot.outputs.append(line());
    for (auto _ : state) {
        const QByteArray out = renderer(snapshot);
        benchmark::DoNotOptimize(out.constData());
    }
}

const char *const kNames[]
    = {"Publish", "Copy", "RenderJson", "RenderMetrics", "RenderPage", "RenderPng1", "RenderPng8"};

void registerRounds()
{
    const auto now = [] { return RelaySnapshot::Clock::now(); };
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark(inRound("Publish", round).c_str(), publish)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(inRound("Copy", round).c_str(), copy)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(inRound("RenderJson", round).c_str(), [now](auto &state) {
            render(state, [now](const RelaySnapshot &s) { return StatusJson::render(s, now()); });
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(inRound("RenderMetrics", round).c_str(), [now](auto &state) {
            render(
                state, [now](const RelaySnapshot &s) { return StatusMetrics::render(s, now()); });
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(inRound("RenderPage", round).c_str(), [now](auto &state) {
            render(state, [now](const RelaySnapshot &s) { return StatusPage::render(s, now()); });
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(inRound("RenderPng1", round).c_str(), [](auto &state) {
            render(state, [](const RelaySnapshot &s) { return FramePng::encode(*s.lastFrame, 1); });
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(inRound("RenderPng8", round).c_str(), [](auto &state) {
            render(state, [](const RelaySnapshot &s) { return FramePng::encode(*s.lastFrame, 8); });
        })->Unit(benchmark::kNanosecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    registerRounds();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double baseline = reporter.median("Copy");
    std::printf("\nmedians of %d rounds, as ratios to one copy of the datagram (%.0f ns):\n",
        reporter.rounds("Copy"), baseline);
    for (const char *name : kNames)
        std::printf("  %-14s %10.0f ns  %8.1f x copy\n", name, reporter.median(name),
            baseline > 0 ? reporter.median(name) / baseline : 0.0);
    return 0;
}
