#include "display/framerenderer.h"

#include "controls/numerictext.h"
#include "controls/textbox.h"
#include "display/palette.h"
#include "protocol/frameheader.h"
#include "widgets/picturebox.h"
#include "widgets/twips.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// One cell of width pixels per byte through the colour table, side by side; a colour of 0 (no
// brush) leaves its cell alone. Tells whether every cell was filled. The pointers never overlap.
template <int width>
bool fillCellsOf(QRgb *__restrict out, const uchar *__restrict bytes, const QRgb *__restrict table,
    qint32 count, qint32 runtimeWidth, bool everyValueFills)
{
    const qint32 step = width > 0 ? width : runtimeWidth;
    if (everyValueFills) {
        for (qint32 x = 0; x < count; ++x)
            std::fill_n(out + x * step, step, table[bytes[x]]);
        return true;
    }
    bool complete = true;
    for (qint32 x = 0; x < count; ++x) {
        const QRgb colour = table[bytes[x]];
        if (colour == 0) {
            complete = false;
            continue;
        }
        std::fill_n(out + x * step, step, colour);
    }
    return complete;
}

// The narrow cells get a loop of their own whose fill the compiler unrolls.
bool fillCells(QRgb *out, const uchar *bytes, const QRgb *table, qint32 count, qint32 width,
    bool everyValueFills)
{
    switch (width) {
    case 1:
        return fillCellsOf<1>(out, bytes, table, count, width, everyValueFills);
    case 2:
        return fillCellsOf<2>(out, bytes, table, count, width, everyValueFills);
    case 3:
        return fillCellsOf<3>(out, bytes, table, count, width, everyValueFills);
    case 4:
        return fillCellsOf<4>(out, bytes, table, count, width, everyValueFills);
    default:
        return fillCellsOf<0>(out, bytes, table, count, width, everyValueFills);
    }
}

void storeWhole(double value, qint32 &field)
{
    if (const auto whole = NumericText::toInt32(value))
        field = *whole;
}

} // namespace

FrameRenderer::FrameRenderer(Palette &palette, const RenderTargets &targets)
    : palette(palette)
    , targets(targets)
{
    this->targets.picTemp.setDrawing(&cellGrid);
}

void FrameRenderer::RenderFrame(QByteArrayView datagram)
{
    const auto header = ReadFrameHeader(datagram);
    if (!header)
        return;
    const qint32 width = header->width.value_or(0);
    const qint32 height = header->height.value_or(0);

    if (header->maxval && *header->maxval <= 255)
        palette.maxVal = quint8(*header->maxval);

    const double cellWidth = NumericText::val(targets.txtZoomW.text());
    const double cellHeight = NumericText::val(targets.txtZoomH.text());

    targets.lblWidth.setCaption(captionOf(captions[0], header->width));
    targets.lblHeight.setCaption(captionOf(captions[1], header->height));
    targets.lblChannels.setCaption(captionOf(captions[2], header->channels));
    targets.lblMax.setCaption(captionOf(captions[3], int(palette.maxVal)));

    if (palette.maxVal != lastMaxVal) {
        lastMaxVal = palette.maxVal;
        palette.RebuildPalette();
    }

    if (width != outputGeometry.lastWidth || height != outputGeometry.lastHeight
        || cellWidth != double(outputGeometry.lastZoomW)
        || cellHeight != double(outputGeometry.lastZoomH))
        layOut(width, height, cellWidth, cellHeight);

    drawCells(datagram, width, height, cellWidth, cellHeight);

    targets.picOutput.setPicture(targets.picTemp);

    frameCount.count();
}

void FrameRenderer::ClearOutput()
{
    targets.picOutput.setPicture(nullptr);
}

const QString &FrameRenderer::captionOf(Caption &caption, std::optional<int> value)
{
    if (!caption.made || caption.value != value) {
        caption.text = value ? NumericText::numberText(*value) : QString();
        caption.value = value;
        caption.made = true;
    }
    return caption.text;
}

void FrameRenderer::layOut(qint32 width, qint32 height, double cellWidth, double cellHeight)
{
    PictureBox &output = targets.picOutput;
    // Sizes are worked out in double precision and set as single-precision numbers; one that has
    // no single-precision form is not set.
    const float borderWidth = output.twipsWidth() - float(output.scaleWidth() * kTwipsPerPixel);
    if (const auto twips
        = NumericText::toSingle(cellWidth * double(width * kTwipsPerPixel) + double(borderWidth)))
        output.setTwipsWidth(*twips);
    const float borderHeight = output.twipsHeight() - float(output.scaleHeight() * kTwipsPerPixel);
    if (const auto twips = NumericText::toSingle(
            cellHeight * double(height * kTwipsPerPixel) + double(borderHeight)))
        output.setTwipsHeight(*twips);

    targets.picTemp.setTwipsWidth(output.twipsWidth());
    targets.picTemp.setTwipsHeight(output.twipsHeight());

    outputGeometry.lastWidth = width;
    outputGeometry.lastHeight = height;
    storeWhole(cellWidth, outputGeometry.lastZoomW);
    storeWhole(cellHeight, outputGeometry.lastZoomH);

    if (targets.pictureSized)
        targets.pictureSized(output.twipsWidth(), output.twipsHeight());
}

FrameRenderer::~FrameRenderer()
{
    targets.picTemp.setDrawing(nullptr);
}

// The cells are kept as cells while they can be, and drawn as pixels into the surface's image
// otherwise; either way what the surface holds afterwards is the same.
void FrameRenderer::drawCells(
    QByteArrayView datagram, qint32 width, qint32 height, double cellWidth, double cellHeight)
{
    PictureBox &surface = targets.picTemp;
    const QSize size(surface.scaleWidth(), surface.scaleHeight());
    bool keptAsCells = cellGrid.arrange(cellWidth, cellHeight, size);
    // Cells of another size cannot take over the old ones: these go into the surface's image
    // first, once, while their cuts still match the surface.
    if (!keptAsCells && cellGrid.holdsCells()) {
        surface.image();
        keptAsCells = cellGrid.arrange(cellWidth, cellHeight, size);
    }
    // Cells past the last pixel byte would fill nothing, so the loop ends with the bytes: a short
    // datagram announcing a huge frame costs no more than its bytes.
    const qint64 pixelBytes = std::max<qint64>(datagram.size() - kHeaderSize, 0);
    const qint64 cells = std::min(qint64(width) * qint64(height), pixelBytes);
    if (cells == 0)
        return;

    const std::vector<SolidBrush> &brushes = palette.brushes();
    bool everyValueFills = true;
    for (size_t v = 0; v < colours.size(); ++v) {
        colours[v] = v < brushes.size() && !brushes[v].isNull() ? brushes[v].rgb() : 0;
        everyValueFills = everyValueFills && colours[v] != 0;
    }
    const auto *pixels = reinterpret_cast<const uchar *>(datagram.data()) + kHeaderSize;
    if (keptAsCells) {
        cellGrid.fill(pixels, width, cells, colours.data());
        if (surface.hasImage() && cellGrid.coversSurface())
            surface.releaseImage();
    } else {
        // Cells that overlap, or too many to keep: drawn as pixels, as they come.
        drawCellsByRows(
            surface.image(), pixels, width, cells, cellWidth, cellHeight, everyValueFills);
        cellGrid.markWhole();
    }
    recordLastCell(width, cells, cellWidth, cellHeight);
}

// Column spans for a cell width, a number of columns and a surface width, worked out again only
// when one of these changes. A column whose edges do not fit 32 bits has no span and fills
// nothing; the edges grow with the column, so every later column lies further out still.
void FrameRenderer::prepareColumns(double cellWidth, qint32 count, qint32 surfaceWidth)
{
    Columns &layout = columnLayout;
    if (layout.cellWidth == cellWidth && layout.count == count
        && layout.surfaceWidth == surfaceWidth)
        return;
    layout = Columns{cellWidth, count, surfaceWidth};
    spans.clear();
    for (qint32 x = 0; x < count; ++x) {
        const auto l = NumericText::toInt32(cellWidth * double(x));
        const auto r = l ? NumericText::toInt32(double(*l) + cellWidth) : std::nullopt;
        if (!r)
            return;
        layout.formable = x + 1;
        const qint32 left = std::max(*l, 0);
        const qint32 right = std::min(*r, surfaceWidth);
        if (right <= left)
            continue;
        if (spans.empty()) {
            layout.tiledLeft = left;
            layout.tiledRight = right;
        } else {
            layout.tiled = layout.tiled && left >= spans.back().left && left <= layout.tiledRight;
            layout.tiledRight = std::max(layout.tiledRight, right);
        }
        if (spans.empty())
            layout.step = right - left;
        else if (right - left != layout.step || left != spans.back().right
            || x != spans.back().x + 1)
            layout.step = 0;
        spans.push_back({x, left, right});
    }
}

// Top and bottom of at least the first count rows of cells, kept while the cell height stays.
// As with the columns, the rows end at the first whose edges do not fit 32 bits.
void FrameRenderer::prepareRows(double cellHeight, qint32 count)
{
    Rows &layout = rowLayout;
    if (layout.cellHeight == cellHeight && layout.count >= count)
        return;
    layout = Rows{cellHeight, count};
    rowSpans.clear();
    for (qint32 y = 0; y < count; ++y) {
        const auto t = NumericText::toInt32(cellHeight * double(y));
        const auto b = t ? NumericText::toInt32(double(*t) + cellHeight) : std::nullopt;
        if (!b)
            break;
        rowSpans.push_back({*t, *b});
    }
    layout.formable = qint32(rowSpans.size());
}

// The same drawing as cell by cell, a row of cells at a time: the first image row of a cell row
// is copied to its other rows when that gives the same pixels. A cell whose rectangle cannot be
// formed fills nothing and leaves cellRect as it was, so only the cells that can be drawn cost.
void FrameRenderer::drawCellsByRows(QImage &surface, const uchar *pixels, qint32 width,
    qint64 cells, double cellWidth, double cellHeight, bool everyValueFills)
{
    const qint32 lastRow = qint32((cells - 1) / width);
    const qint32 lastColumn = qint32((cells - 1) % width);
    const qint32 columns = lastRow > 0 ? width : lastColumn + 1;

    const qint32 surfaceWidth = surface.width();
    const qint32 surfaceHeight = surface.height();
    prepareRows(cellHeight, lastRow + 1);
    prepareColumns(cellWidth, columns, surfaceWidth);
    const qint32 formableRows = std::min(rowLayout.formable, lastRow + 1);
    const qint32 formableColumns = columnLayout.formable;
    if (formableRows == 0 || formableColumns == 0)
        return;
    const bool tiled = columnLayout.tiled;
    const qint32 step = columnLayout.step;
    const qint32 tiledLeft = columnLayout.tiledLeft;
    const qint32 tiledRight = columnLayout.tiledRight;

    uchar *bits = surfaceWidth > 0 && surfaceHeight > 0 ? surface.bits() : nullptr;
    const qsizetype stride = surface.bytesPerLine();

    // Fills one image row with the cells of one row of bytes; tells whether every cell was filled.
    // A pixel colour of 0 (no alpha) stands for "no brush": every brush is opaque.
    auto fillRow = [&](QRgb *line, const uchar *bytes, qint32 available) {
        bool complete = true;
        if (step > 0) {
            const qint32 first = spans.front().x;
            const qint32 all = spans.back().x + 1 - first;
            const qint32 count = std::min(spans.back().x + 1, available) - first;
            if (count > 0)
                complete = fillCells(line + spans.front().left, bytes + first, colours.data(),
                    count, step, everyValueFills);
            return complete && count == all;
        }
        for (const Span &span : spans) {
            if (span.x >= available)
                return false;
            const QRgb colour = colours[bytes[span.x]];
            if (colour == 0) {
                complete = false;
                continue;
            }
            std::fill(line + span.left, line + span.right, colour);
        }
        return complete;
    };

    for (qint32 y = 0; y < formableRows; ++y) {
        const qint32 firstLine = std::max(rowSpans[size_t(y)].top, 0);
        const qint32 endLine = std::min(rowSpans[size_t(y)].bottom, surfaceHeight);
        if (endLine <= firstLine || spans.empty())
            continue;
        const uchar *bytes = pixels + qint64(y) * width;
        const qint32 available = y < lastRow ? width : lastColumn + 1;
        auto *line = reinterpret_cast<QRgb *>(bits + firstLine * stride);
        const bool complete = fillRow(line, bytes, available);
        for (qint32 i = firstLine + 1; i < endLine; ++i) {
            auto *next = reinterpret_cast<QRgb *>(bits + i * stride);
            if (complete && tiled)
                std::memcpy(next + tiledLeft, line + tiledLeft,
                    size_t(tiledRight - tiledLeft) * sizeof(QRgb));
            else
                fillRow(next, bytes, available);
        }
    }
}

// The last cell that could be formed: in the last row when that row can be, else at the end of the
// last row that can (a whole row, as it comes before the last). A cell whose rectangle cannot be
// formed leaves cellRect as it was.
void FrameRenderer::recordLastCell(qint32 width, qint64 cells, double cellWidth, double cellHeight)
{
    const qint32 lastRow = qint32((cells - 1) / width);
    const qint32 lastColumn = qint32((cells - 1) % width);
    prepareRows(cellHeight, lastRow + 1);
    prepareColumns(cellWidth, lastRow > 0 ? width : lastColumn + 1, targets.picTemp.scaleWidth());
    const qint32 formableRows = std::min(rowLayout.formable, lastRow + 1);
    const qint32 formableColumns = columnLayout.formable;
    if (formableRows == 0 || formableColumns == 0)
        return;
    const qint32 y = formableRows - 1;
    const qint32 x = std::min(y == lastRow ? lastColumn : width - 1, formableColumns - 1);
    outputGeometry.cellRect.left = *NumericText::toInt32(cellWidth * double(x));
    outputGeometry.cellRect.top = rowSpans[size_t(y)].top;
    outputGeometry.cellRect.right
        = *NumericText::toInt32(double(outputGeometry.cellRect.left) + cellWidth);
    outputGeometry.cellRect.bottom = rowSpans[size_t(y)].bottom;
}
