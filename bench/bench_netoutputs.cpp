// CPU per frame of a 64 x 64 RGB stream at 60 frames/s through an output: a DDP and an E1.31
// network panel against an adalight panel on a serial line (a pseudo-terminal at 4,000,000 baud
// whose master a thread drains). The main thread's CPU is measured over a second of the stream
// with the event loop running between frames, so the writers' and timers' work is counted; the
// drain thread and the receiving socket (bound, never read) are not. The three alternate in
// rounds.
#include "bench/support/benchclock.h"
#include "bench/support/rounds.h"
#include "outputs/networkoutput.h"
#include "outputs/outputoptions.h"
#include "outputs/serialoutput.h"
#include "protocol/frameheader.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRounds = 5;
constexpr int kFps = 60;
constexpr int kFrames = 60;
constexpr int kSide = 64;

DrainedLine *line;
quint16 panelPort = 0;

QByteArray frameOf(int k)
{
    QByteArray pixels(kSide * kSide * 3, '\0');
    for (qsizetype i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 13 + k);
    return FrameDatagram(kSide, kSide, 3, 255, pixels);
}

std::unique_ptr<Output> outputOf(const std::string &kind)
{
    OutputSettings settings;
    QString described;
    if (kind == "adalight")
        described = line->slavePath() + QStringLiteral(",format=adalight,speed=4000000");
    else
        described
            = QStringLiteral("%1://127.0.0.2:%2").arg(QString::fromStdString(kind)).arg(panelPort);
    if (!OutputOptions::parseOutput(described, settings).isEmpty())
        return nullptr;
    if (settings.isNetwork())
        return std::make_unique<NetworkOutput>(settings);
    return std::make_unique<SerialOutput>(settings);
}

void Stream(benchmark::State &state, const std::string &kind)
{
    const std::vector<QByteArray> frames = [] {
        std::vector<QByteArray> made;
        for (int k = 0; k < kFrames; ++k)
            made.push_back(frameOf(k));
        return made;
    }();
    double cpuPerFrame = 0;
    Output::Figures figures;
    for (auto _ : state) {
        const std::unique_ptr<Output> output = outputOf(kind);
        if (!output) {
            state.SkipWithError("output refused");
            return;
        }
        output->start();
        settle(std::chrono::milliseconds(50));
        QElapsedTimer clock;
        clock.start();
        const double began = threadCpuMicros();
        for (int k = 0; k < kFrames; ++k) {
            output->showFrame(frames[size_t(k)]);
            // The event loop runs until the next frame is due, as it does between datagrams.
            QEventLoop loop;
            const qint64 due = qint64(k + 1) * 1000 / kFps - clock.elapsed();
            QTimer::singleShot(
                std::max<qint64>(0, due), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double used = threadCpuMicros() - began;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        figures = output->figures();
        output->stop();
        cpuPerFrame = used / kFrames;
    }
    state.counters["cpu_us"] = cpuPerFrame;
    state.counters["written"] = double(figures.framesWritten);
    state.counters["dropped"] = double(figures.framesDropped);
}

const std::string kKinds[] = {"adalight", "ddp", "e131"};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    DrainedLine drained;
    const int panel = Loopback::plainSocket(Loopback::serverAddress());
    if (!drained.isValid() || panel < 0) {
        std::fprintf(stderr, "no pseudo-terminal or no socket on 127.0.0.2\n");
        return 1;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(panel, reinterpret_cast<sockaddr *>(&bound), &size);
    panelPort = ntohs(bound.sin_port);
    line = &drained;

    for (int round = 0; round < kRounds; ++round) {
        for (const std::string &kind : kKinds)
            addTimedOnce(kind, round, Stream, kind);
    }
    RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ::close(panel);

    std::printf("\n64 x 64 RGB at %d frames/s, CPU of the main thread per frame, medians of %d "
                "alternating rounds:\n",
        kFps, kRounds);
    const double serial = reporter.medianCounter("adalight", "cpu_us");
    for (const std::string &kind : kKinds) {
        const double cpu = reporter.medianCounter(kind, "cpu_us");
        std::printf("%-9s %6.1f us, %.2f x adalight; frames written %.0f, dropped %.0f\n",
            kind.c_str(), cpu, serial > 0 ? cpu / serial : 0.0,
            reporter.medianCounter(kind, "written"), reporter.medianCounter(kind, "dropped"));
    }
    return 0;
}
