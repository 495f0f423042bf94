// RenderFrame per frame against two plain loops on the same surface in the same run: a memset of
// the surface's bytes, and one 32-bit store per pixel byte through a 256-entry colour table.

#include "display/framerenderer.h"
#include "display/palette.h"
#include "protocol/frameheader.h"
#include "tests/support/plaintext.h"
#include "tests/support/renderrig.h"

#include <QApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

// Outside the anonymous namespace: with internal linkage the compiler may take it that no other
// file's code (which is what calls malloc here) ever changes it.
std::atomic<long long> allocations{0};

namespace {

struct Case
{
    int width;
    int height;
    int cellWidth;
    int cellHeight;

    std::string name() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + "/cell"
            + std::to_string(cellWidth) + "x" + std::to_string(cellHeight);
    }
};

constexpr std::array<Case, 6> kCases{{{18, 8, 10, 20}, {96, 32, 10, 20}, {256, 200, 10, 20},
    {18, 8, 1, 1}, {96, 32, 1, 1}, {256, 200, 1, 1}}};

// The renderer wired as in the window, at the case's cell size, with one frame of noise that it
// has laid out once, so later frames only draw.
struct Rig
{
    explicit Rig(const Case &c)
    {
        parts.txtZoomW.setText(QString::number(c.cellWidth));
        parts.txtZoomH.setText(QString::number(c.cellHeight));
        QByteArray pixels(qsizetype(c.width) * c.height, Qt::Uninitialized);
        quint32 seed = 12345;
        for (char &pixel : pixels) {
            seed = seed * 1103515245u + 12345u;
            pixel = char(seed >> 24);
        }
        datagram = FrameDatagram(c.width, c.height, 1, 255, pixels);
        parts.renderer.RenderFrame(datagram);
        for (int i = 0; i < 256; ++i)
            colours[size_t(i)] = parts.brush(i);
    }

    QImage &surface() { return parts.picTemp.image(); }

    RenderRig parts;
    QByteArray datagram;
    std::array<QRgb, 256> colours{};
};

std::map<std::string, std::unique_ptr<Rig>> &rigs()
{
    static std::map<std::string, std::unique_ptr<Rig>> all;
    return all;
}

Rig &rigFor(const Case &c)
{
    auto &rig = rigs()[c.name()];
    if (!rig)
        rig = std::make_unique<Rig>(c);
    return *rig;
}

void renderFrame(benchmark::State &state, Case c)
{
    Rig &rig = rigFor(c);
    const long long before = allocations.load();
    for (auto _ : state) {
        rig.parts.renderer.RenderFrame(rig.datagram);
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        double(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void memsetSurface(benchmark::State &state, Case c)
{
    QImage &surface = rigFor(c).surface();
    uchar *bits = surface.bits();
    const size_t bytes = size_t(surface.sizeInBytes());
    int value = 0;
    for (auto _ : state) {
        std::memset(bits, ++value & 0xFF, bytes);
        benchmark::ClobberMemory();
    }
}

void colourTable(benchmark::State &state, Case c)
{
    Rig &rig = rigFor(c);
    QImage &surface = rig.surface();
    auto *out = reinterpret_cast<QRgb *>(surface.bits());
    const auto *in = reinterpret_cast<const uchar *>(rig.datagram.constData()) + kHeaderSize;
    const qsizetype count = std::min<qsizetype>(
        rig.datagram.size() - kHeaderSize, qsizetype(surface.width()) * surface.height());
    const std::array<QRgb, 256> table = rig.colours;
    for (auto _ : state) {
        for (qsizetype i = 0; i < count; ++i)
            out[i] = table[in[i]];
        benchmark::ClobberMemory();
    }
}

void rebuildPalette(benchmark::State &state)
{
    PlainTextBox txtR{QStringLiteral("255")}, txtG{QStringLiteral("128")},
        txtB{QStringLiteral("7")};
    Palette palette(txtR, txtG, txtB);
    palette.maxVal = 255;
    for (auto _ : state) {
        palette.RebuildPalette();
        benchmark::DoNotOptimize(palette.brushes().data());
    }
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the fastest run stands for the benchmark: other work on the machine
        // only ever adds time.
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration && !fastest.count(name))
                times[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                times[name] = run.GetAdjustedRealTime();
                fastest.insert(name);
            }
        }
    }

    void printRatios() const
    {
        std::printf("\nRenderFrame per frame as a ratio of the baselines on the same surface:\n");
        std::printf("%-22s %12s %12s %12s %10s %10s\n", "frame/cell", "render us", "memset us",
            "table us", "/memset", "/table");
        for (const Case &c : kCases) {
            const double render = time("render/" + c.name());
            const double memset = time("memset/" + c.name());
            const double table = time("table/" + c.name());
            if (render <= 0 || memset <= 0 || table <= 0)
                continue;
            std::printf("%-22s %12.2f %12.2f %12.2f %10.2f %10.2f\n", c.name().c_str(), render,
                memset, table, render / memset, render / table);
        }
        const double rebuild = time("palette/rebuild256");
        if (rebuild > 0)
            std::printf("palette rebuild, 256 entries: %.2f us\n", rebuild);
    }

private:
    double time(const std::string &name) const
    {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> times;
    std::set<std::string> fastest;
};

} // namespace

// Qt allocates with malloc, not operator new, so the count sits on glibc's allocator itself.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    ++allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size)
{
    ++allocations;
    return __libc_realloc(p, size);
}
}

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto fastest = [](const std::vector<double> &times) {
        return *std::min_element(times.begin(), times.end());
    };
    for (const Case &c : kCases) {
        benchmark::RegisterBenchmark(("render/" + c.name()).c_str(), renderFrame, c)
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark(("memset/" + c.name()).c_str(), memsetSurface, c)
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark(("table/" + c.name()).c_str(), colourTable, c)
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", fastest);
    }
    benchmark::RegisterBenchmark("palette/rebuild256", rebuildPalette)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    rigs().clear();
    return 0;
}
