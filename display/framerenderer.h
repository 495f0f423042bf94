#pragma once

#include "display/cellgrid.h"
#include "display/framecounter.h"
#include "widgets/solidbrush.h"

#include <QByteArrayView>
#include <QRgb>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class Label;
class QImage;
class Palette;
class PictureBox;
class TextBox;

// The output box's outer size in twips after a frame's layout changed it; the window fits itself
// around it.
using PictureSized = std::function<void(float twipsWidth, float twipsHeight)>;

// What a frame is drawn on and shown in; all of it belongs to the window.
struct RenderTargets
{
    const TextBox &txtZoomW;
    const TextBox &txtZoomH;
    Label &lblWidth;
    Label &lblHeight;
    Label &lblChannels;
    Label &lblMax;
    PictureBox &picOutput;
    PictureBox &picTemp;
    PictureSized pictureSized;
};

// The frame and cell sizes of the last layout, and the last cell drawn.
struct OutputGeometry
{
    qint32 lastWidth = 0;
    qint32 lastHeight = 0;
    qint32 lastZoomW = 0;
    qint32 lastZoomH = 0;
    CellRect cellRect;
};

// Draws one received datagram as a grid of enlarged cells and keeps the output geometry.
class FrameRenderer
{
public:
    FrameRenderer(Palette &palette, const RenderTargets &targets);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer &) = delete;
    FrameRenderer &operator=(const FrameRenderer &) = delete;

    void RenderFrame(QByteArrayView datagram);
    void ClearOutput();

    OutputGeometry geometry() const { return outputGeometry; }

    // The stream connection reads it every second, then resets it.
    FrameCounter frameCount;

private:
    // A column's pixels within the surface; the same for every row of cells.
    struct Span
    {
        qint32 x = 0;
        qint32 left = 0;
        qint32 right = 0;
    };

    // The text of a label's last number, kept so that an unchanged number makes no new text.
    struct Caption
    {
        bool made = false;
        std::optional<int> value;
        QString text;
    };

    // The column spans of the last frames and what they were worked out for.
    struct Columns
    {
        double cellWidth = 0;
        qint32 count = -1;
        qint32 surfaceWidth = -1;
        qint32 formable = 0; // columns from the first whose edges fit 32 bits
        bool tiled = true; // the spans join without a gap
        qint32 step = 0; // every span this many pixels wide, side by side; 0 when they differ
        qint32 tiledLeft = 0;
        qint32 tiledRight = 0;
    };

    struct Rows
    {
        double cellHeight = 0;
        qint32 count = -1;
        qint32 formable = 0;
    };

    struct RowSpan
    {
        qint32 top = 0;
        qint32 bottom = 0;
    };

    static const QString &captionOf(Caption &caption, std::optional<int> value);
    void layOut(qint32 width, qint32 height, double cellWidth, double cellHeight);
    void drawCells(
        QByteArrayView datagram, qint32 width, qint32 height, double cellWidth, double cellHeight);
    void prepareColumns(double cellWidth, qint32 count, qint32 surfaceWidth);
    void prepareRows(double cellHeight, qint32 count);
    void drawCellsByRows(QImage &surface, const uchar *pixels, qint32 width, qint64 cells,
        double cellWidth, double cellHeight, bool everyValueFills);
    void recordLastCell(qint32 width, qint64 cells, double cellWidth, double cellHeight);

    Palette &palette;
    RenderTargets targets;

    quint8 lastMaxVal = 0;
    OutputGeometry outputGeometry;

    // Reused from frame to frame so that drawing allocates nothing once the sizes are set.
    std::vector<Span> spans;
    Columns columnLayout;
    std::vector<RowSpan> rowSpans;
    Rows rowLayout;
    std::array<QRgb, 256> colours{};
    std::array<Caption, 4> captions;
    // What the hidden surface holds, kept as cells while it can be.
    CellGrid cellGrid;
};
