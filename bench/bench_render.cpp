// RenderFrame per frame against plain loops on the same surface in alternating rounds: for
// enlarged cells a memset of the surface's bytes and a plain row fill (a cell row's first image
// row filled cell by cell, then copied), for cells of one pixel one 32-bit store per pixel byte
// through a 256-entry colour table. Medians over the rounds.

#include "bench/support/allocations.h"
#include "bench/support/frameshape.h"
#include "bench/support/rounds.h"
#include "display/framerenderer.h"
#include "display/palette.h"
#include "protocol/frameheader.h"
#include "tests/support/plaintext.h"
#include "tests/support/renderrig.h"

#include <QApplication>

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using Case = FrameShape;

// Nine enlarged cases come first, then three with one-pixel cells. The fields are width, height,
// cell width and cell height, so {96, 32, 10, 20} asks for an image of 960 by 640 pixels.
constexpr std::array<Case, 12> kCases{{{18, 8, 10, 20}, {96, 32, 10, 20}, {256, 200, 10, 20},
    {96, 32, 2, 2}, {96, 32, 3, 3}, {96, 32, 4, 4}, {256, 200, 2, 2}, {256, 200, 3, 3},
    {256, 200, 4, 4}, {18, 8, 1, 1}, {96, 32, 1, 1}, {256, 200, 1, 1}}};
constexpr int kRounds = 7;

// Decides in main which baselines are registered for a case and in printRatios which columns are
// filled; both must use the same test, or ratios would be looked up under names that never ran.
bool unitCells(const Case &c)
{
    return c.cellWidth == 1 && c.cellHeight == 1;
}

// The renderer wired as in the window, at the case's cell size, with one frame of noise that it
// has laid out once, so later frames only draw.
struct Rig
{
    explicit Rig(const Case &c)
        : shape(c)
    {
        // The zoom texts go in before the first RenderFrame, so that the layout it makes already
        // has the case's cell size.
        parts.txtZoomW.setText(QString::number(c.cellWidth));
        parts.txtZoomH.setText(QString::number(c.cellHeight));
        QByteArray pixels(qsizetype(c.width) * c.height, Qt::Uninitialized);
        // The fixed seed gives each run the same noise.
        quint32 seed = 12345;
        for (char &pixel : pixels) {
            // Unsigned arithmetic wraps at 32 bits. The top byte is taken because the low bits of
            // such a generator repeat after short periods; the first step gives 3554416254, so the
            // first pixel is 211.
            seed = seed * 1103515245u + 12345u;
            pixel = char(seed >> 24);
        }
        datagram = FrameDatagram(c.width, c.height, 1, 255, pixels);
        parts.renderer.RenderFrame(datagram);
        // The baselines write these same colours without calling into the renderer.
        for (int i = 0; i < 256; ++i)
            colours[size_t(i)] = parts.brush(i);
    }

    QImage &surface() { return parts.picTemp.image(); }

    Case shape;
    RenderRig parts;
    QByteArray datagram;
    std::array<QRgb, 256> colours{};
};

// Rigs are kept across rounds, so setup and the first layout happen once per frame shape. Main
// empties the map before it returns, because a static would otherwise outlive the QApplication.
std::map<std::string, std::unique_ptr<Rig>> &rigs()
{
    static std::map<std::string, std::unique_ptr<Rig>> all;
    return all;
}

Rig &rigFor(const Case &c)
{
    // A new name inserts a null pointer, which the next lines fill; cases with equal names would
    // share one rig.
    auto &rig = rigs()[c.name()];
    if (!rig)
        rig = std::make_unique<Rig>(c);
    return *rig;
}

void renderFrame(benchmark::State &state, Case c)
{
    Rig &rig = rigFor(c);
    // Read after rigFor, so that building the rig in the first round is not counted as allocations
    // of the frames.
    const long long before = allocationCount();
    for (auto _ : state) {
        rig.parts.renderer.RenderFrame(rig.datagram);
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        double(allocationCount() - before), benchmark::Counter::kAvgIterations);
}

void memsetSurface(benchmark::State &state, Case c)
{
    QImage &surface = rigFor(c).surface();
    // Fetched once outside the loop, since bits() makes a deep copy if the image data is shared.
    uchar *bits = surface.bits();
    const size_t bytes = size_t(surface.sizeInBytes());
    int value = 0;
    for (auto _ : state) {
        // The fill byte changes with each pass and wraps from 255 to 0.
        std::memset(bits, ++value & 0xFF, bytes);
        benchmark::ClobberMemory();
    }
}

// What a plain program does: the first image row of each cell row filled cell by cell with the
// pixel's colour, then copied to the cell row's other image rows.
void rowFill(benchmark::State &state, Case c)
{
    Rig &rig = rigFor(c);
    QImage &surface = rig.surface();
    uchar *bits = surface.bits();
    const qsizetype stride = surface.bytesPerLine();
    const auto *in = reinterpret_cast<const uchar *>(rig.datagram.constData()) + kHeaderSize;
    // A local copy, so that the compiler need not assume that a store to the surface changes the
    // table.
    const std::array<QRgb, 256> table = rig.colours;
    // Only whole cells that fit are drawn: a surface 400 pixels high with cells of 20 takes at
    // most 20 rows.
    const int rows = std::min(c.height, surface.height() / c.cellHeight);
    const int columns = std::min(c.width, surface.width() / c.cellWidth);
    // Covers the drawn pixels only, not the rest of the stride: 96 columns of 10 pixels make 3840
    // bytes.
    const size_t rowBytes = size_t(columns * c.cellWidth) * sizeof(QRgb);
    for (auto _ : state) {
        for (int y = 0; y < rows; ++y) {
            // Steps by the full frame width even when columns is smaller, so pixels cut off at the
            // right are skipped.
            const uchar *bytes = in + y * c.width;
            uchar *first = bits + y * c.cellHeight * stride;
            auto *out = reinterpret_cast<QRgb *>(first);
            for (int x = 0; x < columns; ++x)
                std::fill_n(out + x * c.cellWidth, c.cellWidth, table[bytes[x]]);
            // Starts at 1 because image row 0 is the source; with a cell height of 1 nothing is
            // copied.
            for (int line = 1; line < c.cellHeight; ++line)
                std::memcpy(first + line * stride, first, rowBytes);
        }
        benchmark::ClobberMemory();
    }
}

void colourTable(benchmark::State &state, Case c)
{
    Rig &rig = rigFor(c);
    QImage &surface = rig.surface();
    auto *out = reinterpret_cast<QRgb *>(surface.bits());
    const auto *in = reinterpret_cast<const uchar *>(rig.datagram.constData()) + kHeaderSize;
    // The smaller of the two sizes keeps the loop within both buffers. The surface is walked as
    // one run of 32-bit pixels, without row arithmetic.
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
    // The text boxes and the palette are set up outside the loop, so only the rebuild is timed.
    PlainTextBox txtR{QStringLiteral("255")}, txtG{QStringLiteral("128")},
        txtB{QStringLiteral("7")};
    Palette palette(txtR, txtG, txtB);
    palette.maxVal = 255;
    for (auto _ : state) {
        palette.RebuildPalette();
        benchmark::DoNotOptimize(palette.brushes().data());
    }
}

void printRatios(const RoundsReporter &reporter)
{
    std::printf("\nRenderFrame per frame against the plain loops on the same surface, medians of "
                "%d alternating rounds:\n",
        kRounds);
    std::printf("%-22s %12s %10s %10s %10s %12s\n", "frame/cell", "render us", "/memset",
        "/row fill", "/table", "allocs/frame");
    // Gives empty text when the baseline has no positive median, which avoids a division by zero;
    // 30 us against 20 us gives "1.50".
    const auto ratio = [&reporter](double render, const std::string &name) {
        const double baseline = reporter.median(name);
        return baseline > 0 ? QString::number(render / baseline, 'f', 2) : QString();
    };
    for (const Case &c : kCases) {
        // A case without a positive render median gets no line.
        const double render = reporter.median("render/" + c.name());
        if (render <= 0)
            continue;
        const bool unit = unitCells(c);
        // The temporary strings behind c_str() and qPrintable live until the end of this
        // statement, so they must stay inside the call.
        std::printf("%-22s %12.2f %10s %10s %10s %12.2f\n", c.name().c_str(), render,
            qPrintable(unit ? QString() : ratio(render, "memset/" + c.name())),
            qPrintable(unit ? QString() : ratio(render, "rowfill/" + c.name())),
            qPrintable(unit ? ratio(render, "table/" + c.name()) : QString()),
            reporter.medianCounter("render/" + c.name(), "allocs/frame"));
    }
    const double rebuild = reporter.median("palette/rebuild256");
    if (rebuild > 0)
        std::printf("palette rebuild, 256 entries: %.2f us\n", rebuild);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to happen before the QApplication is constructed, which is when Qt picks its platform; a
    // value already set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    countAllocationsOfThisThread();
    // Round after round, each frame shape with its baselines straight after it.
    const auto add = [](const std::string &name, int round, auto function, auto... args) {
        // The round is part of the name, so each round is a benchmark of its own.
        benchmark::RegisterBenchmark(inRound(name, round).c_str(), function, args...)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.05);
    };
    // A round registers 9 x 3 + 3 x 2 + 1 = 34 benchmarks, 238 over the seven rounds.
    for (int round = 0; round < kRounds; ++round) {
        for (const Case &c : kCases) {
            add("render/" + c.name(), round, renderFrame, c);
            if (unitCells(c)) {
                add("table/" + c.name(), round, colourTable, c);
            } else {
                add("memset/" + c.name(), round, memsetSurface, c);
                add("rowfill/" + c.name(), round, rowFill, c);
            }
        }
        add("palette/rebuild256", round, rebuildPalette);
    }

    benchmark::Initialize(&argc, argv);
    RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    // Destroys the rigs while app still exists.
    rigs().clear();
    return 0;
}
