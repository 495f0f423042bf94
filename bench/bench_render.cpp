// RenderFrame per frame against two plain loops on the same surface in the same run: a memset of
// the surface's bytes, and one 32-bit store per pixel byte through a 256-entry colour table.

#include "display/framerenderer.h"
#include "display/palette.h"
#include "platform/picturebox.h"
#include "platform/widgettextbox.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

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

// The window of the program in small: output box, hidden surface, labels and text boxes.
struct Rig
{
    explicit Rig(const Case &c)
    {
        window.setFixedSize(264, 352);
        picOutput.move(160, 8);
        picOutput.setTwipsWidth(1455);
        picOutput.setTwipsHeight(5055);
        picTemp.hide();
        zoomW.setText(QString::number(c.cellWidth));
        zoomH.setText(QString::number(c.cellHeight));
        renderer.CaptureMargins();

        datagram = QByteArray("#T&f\0\0\0\0\0\x01\0\xff", 12);
        datagram[4] = char(c.height >> 8);
        datagram[5] = char(c.height & 0xFF);
        datagram[6] = char(c.width >> 8);
        datagram[7] = char(c.width & 0xFF);
        quint32 seed = 12345;
        for (int i = 0; i < c.width * c.height; ++i) {
            seed = seed * 1103515245u + 12345u;
            datagram.append(char(seed >> 24));
        }
        renderer.RenderFrame(datagram); // lays out once; later frames only draw
        for (int i = 0; i < 256; ++i)
            colours[size_t(i)] = palette.brushTable.at(size_t(i)).rgb();
    }

    QImage &surface() { return picTemp.image(); }

    QWidget window;
    PictureBox picOutput{&window};
    PictureBox picTemp{&window};
    QLineEdit red{"255"}, green{"0"}, blue{"0"}, zoomW, zoomH;
    QLabel width, height, channels, max;
    LineEditTextBox txtR{&red}, txtG{&green}, txtB{&blue}, txtZoomW{&zoomW}, txtZoomH{&zoomH};
    WidgetLabel lblWidth{&width}, lblHeight{&height}, lblChannels{&channels}, lblMax{&max};
    Palette palette{txtR, txtG, txtB};
    FrameRenderer renderer{palette,
        RenderTargets{txtZoomW, txtZoomH, lblWidth, lblHeight, lblChannels, lblMax, picOutput,
            picTemp, window}};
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
        rig.renderer.RenderFrame(rig.datagram);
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
    const auto *in = reinterpret_cast<const uchar *>(rig.datagram.constData()) + 12;
    const qsizetype count = std::min<qsizetype>(
        rig.datagram.size() - 12, qsizetype(surface.width()) * surface.height());
    const std::array<QRgb, 256> table = rig.colours;
    for (auto _ : state) {
        for (qsizetype i = 0; i < count; ++i)
            out[i] = table[in[i]];
        benchmark::ClobberMemory();
    }
}

void rebuildPalette(benchmark::State &state)
{
    QLineEdit red{"255"}, green{"128"}, blue{"7"};
    LineEditTextBox txtR{&red}, txtG{&green}, txtB{&blue};
    Palette palette(txtR, txtG, txtB);
    palette.maxVal = 255;
    for (auto _ : state) {
        palette.RebuildPalette();
        benchmark::DoNotOptimize(palette.brushTable.data());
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
