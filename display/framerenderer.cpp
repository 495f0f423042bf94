#include "display/framerenderer.h"

#include "display/palette.h"
#include "platform/numerictext.h"
#include "platform/picturebox.h"
#include "platform/textbox.h"
#include "platform/twips.h"
#include "platform/windowsize.h"
#include "protocol/frameheader.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// A size computed in double precision, set as a single-precision one; a value that has no
// single-precision form is not set.
template <typename Set> void setSingle(double value, Set set)
{
    if (std::isfinite(value) && std::fabs(value) <= double(std::numeric_limits<float>::max()))
        set(float(value));
}

// One pixel per byte through the colour table; the pointers never overlap.
void mapRow(
    QRgb *__restrict out, const uchar *__restrict bytes, const QRgb *__restrict table, qint32 count)
{
    for (qint32 x = 0; x < count; ++x)
        out[x] = table[bytes[x]];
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
{ }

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

    targets.picOutput.setPicture(&targets.picTemp.image());

    if (frameCount < std::numeric_limits<qint32>::max())
        ++frameCount;
}

void FrameRenderer::CaptureMargins()
{
    const float windowWidth = WindowSize::twipsWidth(targets.window);
    const float windowHeight = WindowSize::twipsHeight(targets.window);
    storeWhole(
        double(windowWidth) - double(targets.picOutput.twipsWidth()), outputGeometry.marginW);
    storeWhole(
        double(windowHeight) - double(targets.picOutput.twipsHeight()), outputGeometry.marginH);
    storeWhole(double(windowHeight), outputGeometry.minHeight);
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
    const float borderWidth = output.twipsWidth() - float(output.scaleWidth() * kTwipsPerPixel);
    setSingle(cellWidth * double(width * kTwipsPerPixel) + double(borderWidth),
        [&](float twips) { output.setTwipsWidth(twips); });
    const float borderHeight = output.twipsHeight() - float(output.scaleHeight() * kTwipsPerPixel);
    setSingle(cellHeight * double(height * kTwipsPerPixel) + double(borderHeight),
        [&](float twips) { output.setTwipsHeight(twips); });

    targets.picTemp.setTwipsWidth(output.twipsWidth());
    targets.picTemp.setTwipsHeight(output.twipsHeight());

    outputGeometry.lastWidth = width;
    outputGeometry.lastHeight = height;
    storeWhole(cellWidth, outputGeometry.lastZoomW);
    storeWhole(cellHeight, outputGeometry.lastZoomH);

    setSingle(double(output.twipsWidth()) + double(outputGeometry.marginW),
        [&](float twips) { WindowSize::setTwipsWidth(targets.window, twips); });
    const double windowHeight = double(output.twipsHeight()) + double(outputGeometry.marginH);
    setSingle(windowHeight < double(outputGeometry.minHeight) ? double(outputGeometry.minHeight)
                                                              : windowHeight,
        [&](float twips) { WindowSize::setTwipsHeight(targets.window, twips); });
}

void FrameRenderer::drawCells(
    QByteArrayView datagram, qint32 width, qint32 height, double cellWidth, double cellHeight)
{
    // Cells past the last pixel byte would fill nothing, so the loop ends with the bytes: a short
    // datagram announcing a huge frame costs no more than its bytes.
    const qint64 pixelBytes = std::max<qint64>(datagram.size() - kHeaderSize, 0);
    const qint64 cells = std::min(qint64(width) * qint64(height), pixelBytes);
    if (cells == 0)
        return;
    if (drawCellsByRows(datagram, width, cells, cellWidth, cellHeight))
        return;

    // Cell by cell: a coordinate that does not fit keeps the value the last cell left there.
    QImage &surface = targets.picTemp.image();
    const std::vector<SolidBrush> &brushes = palette.brushes();
    for (qint64 cell = 0; cell < cells; ++cell) {
        const qint64 x = cell % width;
        const qint64 y = cell / width;
        storeWhole(cellWidth * double(x), outputGeometry.cellRect.left);
        storeWhole(cellHeight * double(y), outputGeometry.cellRect.top);
        storeWhole(double(outputGeometry.cellRect.left) + cellWidth, outputGeometry.cellRect.right);
        storeWhole(
            double(outputGeometry.cellRect.top) + cellHeight, outputGeometry.cellRect.bottom);
        const auto value = quint8(datagram[kHeaderSize + cell]);
        if (value < brushes.size())
            FillRect(surface, outputGeometry.cellRect, brushes[value]);
    }
}

// Column spans for a cell width, a number of columns and a surface width, worked out again only
// when one of these changes. False when a coordinate does not fit 32 bits.
bool FrameRenderer::prepareColumns(double cellWidth, qint32 count, qint32 surfaceWidth)
{
    Columns &layout = columnLayout;
    if (layout.cellWidth == cellWidth && layout.count == count
        && layout.surfaceWidth == surfaceWidth)
        return layout.fit;
    layout = Columns{cellWidth, count, surfaceWidth};
    spans.clear();
    for (qint32 x = 0; x < count; ++x) {
        const auto l = NumericText::toInt32(cellWidth * double(x));
        const auto r = l ? NumericText::toInt32(double(*l) + cellWidth) : std::nullopt;
        if (!r)
            return false;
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
        layout.unit = layout.unit && right - left == 1
            && (spans.empty() || (left == spans.back().left + 1 && x == spans.back().x + 1));
        spans.push_back({x, left, right});
    }
    layout.fit = true;
    return true;
}

// Top and bottom of at least the first count rows of cells, kept while the cell height stays.
bool FrameRenderer::prepareRows(double cellHeight, qint32 count)
{
    Rows &layout = rowLayout;
    if (layout.cellHeight == cellHeight && layout.count >= count)
        return layout.fit;
    layout = Rows{cellHeight, count};
    rowSpans.clear();
    for (qint32 y = 0; y < count; ++y) {
        const auto t = NumericText::toInt32(cellHeight * double(y));
        const auto b = t ? NumericText::toInt32(double(*t) + cellHeight) : std::nullopt;
        if (!b)
            return false;
        rowSpans.push_back({*t, *b});
    }
    layout.fit = true;
    return true;
}

// The same drawing as cell by cell, a row of cells at a time: the first image row of a cell row
// is copied to its other rows when that gives the same pixels. Declines (returns false) when a
// coordinate does not fit 32 bits.
bool FrameRenderer::drawCellsByRows(
    QByteArrayView datagram, qint32 width, qint64 cells, double cellWidth, double cellHeight)
{
    const qint32 lastRow = qint32((cells - 1) / width);
    const qint32 lastColumn = qint32((cells - 1) % width);
    const qint32 columns = lastRow > 0 ? width : lastColumn + 1;

    QImage &surface = targets.picTemp.image();
    const qint32 surfaceWidth = surface.width();
    const qint32 surfaceHeight = surface.height();
    if (!prepareRows(cellHeight, lastRow + 1) || !prepareColumns(cellWidth, columns, surfaceWidth))
        return false;
    const bool tiled = columnLayout.tiled;
    const bool unitColumns = columnLayout.unit;
    const qint32 tiledLeft = columnLayout.tiledLeft;
    const qint32 tiledRight = columnLayout.tiledRight;

    const std::vector<SolidBrush> &brushes = palette.brushes();
    bool everyValueFills = true;
    for (size_t v = 0; v < colours.size(); ++v) {
        colours[v] = v < brushes.size() && !brushes[v].isNull() ? brushes[v].rgb() : 0;
        everyValueFills = everyValueFills && colours[v] != 0;
    }

    const auto *pixels = reinterpret_cast<const uchar *>(datagram.data()) + kHeaderSize;
    uchar *bits = surfaceWidth > 0 && surfaceHeight > 0 ? surface.bits() : nullptr;
    const qsizetype stride = surface.bytesPerLine();

    // Fills one image row with the cells of one row of bytes; tells whether every cell was filled.
    // A pixel colour of 0 (no alpha) stands for "no brush": every brush is opaque.
    auto fillRow = [&](QRgb *line, const uchar *bytes, qint32 available) {
        bool complete = true;
        if (unitColumns && !spans.empty()) {
            const qint32 first = spans.front().x;
            const qint32 all = spans.back().x + 1 - first;
            const qint32 count = std::min(spans.back().x + 1, available) - first;
            QRgb *out = line + spans.front().left;
            const uchar *in = bytes + first;
            if (everyValueFills) {
                if (count > 0)
                    mapRow(out, in, colours.data(), count);
                return count == all;
            }
            for (qint32 i = 0; i < count; ++i) {
                const QRgb colour = colours[in[i]];
                complete = complete && colour != 0;
                if (colour != 0)
                    out[i] = colour;
            }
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

    for (qint32 y = 0; y <= lastRow; ++y) {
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

    outputGeometry.cellRect.left = *NumericText::toInt32(cellWidth * double(lastColumn));
    outputGeometry.cellRect.top = rowSpans[size_t(lastRow)].top;
    outputGeometry.cellRect.right
        = *NumericText::toInt32(double(outputGeometry.cellRect.left) + cellWidth);
    outputGeometry.cellRect.bottom = rowSpans[size_t(lastRow)].bottom;
    return true;
}
