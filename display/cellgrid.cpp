/*
 * Keeps a picture as a grid of coloured cells rather than pixels and tells which parts of it need
 * painting. arrange lays the grid over a surface and fill colours it from a frame. takeChanged
 * then reports the cells whose colour differs from the one last shown, paint draws a region, and
 * markShown records what that painting showed; until then a cell is reported again. When arrange
 * refuses a new layout because filled cells would be lost, flatten draws them into an image and
 * empties the grid, which lifts that refusal.
 */
#include "display/cellgrid.h"

#include "controls/numerictext.h"

#include <QImage>
#include <QRect>
#include <QRegion>

#include <algorithm>
#include <cstring>

namespace {

// More cells than this are drawn as pixels: the cells would take more memory than the surface.
constexpr std::size_t kMaxCells = std::size_t(1) << 20;
// A cell of a pixel or two costs more to keep (colour and size) than its pixels cost to draw.
constexpr double kMinCellArea = 3;
// Indices along an axis run from 0 to 32766 at most.
constexpr qint32 kMaxIndex = 32767;
// No colour a brush gives (they are opaque): a cell shown with it always counts as changed.
constexpr QRgb kForceChange = 1;
constexpr QRgb kBlack = 0xFF000000u;

// Start of surface line y within the target, whose pixel at origin is the surface's corner;
// callers add a surface x to it.
QRgb *lineOf(QImage &target, const QPoint &origin, int y)
{
    return reinterpret_cast<QRgb *>(
               target.bits() + qsizetype(origin.y() + y) * target.bytesPerLine())
        + origin.x();
}

} // namespace

// Lays cells along one axis, each from its rounded multiple of the cell size to that start plus
// the size, rounded again. Size 2.4 gives 0-2, 2-4, 5-7, with a gap at pixel 4; size 1.5 gives
// 0-2, 2-4, 3-4, where the last two overlap. overlap is only ever set to true, so one flag can
// serve both axes.
std::vector<CellGrid::Span> CellGrid::spansOf(double cell, qint32 extent, bool &overlap)
{
    std::vector<Span> spans;
    // Below half a pixel every cell rounds to nothing.
    if (!(cell >= 0.5))
        return spans;
    for (qint32 i = 0; i < kMaxIndex; ++i) {
        const auto start = NumericText::toInt32(cell * double(i));
        // A start or end beyond 32 bits ends the loop, as does a start at or past the extent:
        // starts never decrease, so no later cell could be visible.
        const auto end = start ? NumericText::toInt32(double(*start) + cell) : std::nullopt;
        if (!end || *start >= extent)
            break;
        const qint32 clipped = std::min(*end, extent);
        // Cells that round to nothing are left out, so a span's place in the vector may differ
        // from its index: at size 0.5 cells 0 and 1 vanish and cell 2, at pixel 1, comes first.
        if (clipped <= *start)
            continue;
        if (!spans.empty() && *start < spans.back().end)
            overlap = true;
        spans.push_back({i, *start, clipped});
    }
    return spans;
}

// Returns whether the grid holds the picture for this size and surface. False has two meanings: if
// filled cells would be lost, nothing is changed and the caller can flatten and call again; if the
// cells cannot be kept at all, the grid is cleared and the new size stored, so that the same call
// later returns at once.
bool CellGrid::arrange(double newCellWidth, double newCellHeight, QSize newSurface)
{
    if (newCellWidth == cellWidth && newCellHeight == cellHeight && newSurface == surface)
        return active;
    const bool sameCells = newCellWidth == cellWidth && newCellHeight == cellHeight;
    bool overlap = false;
    std::vector<Span> newColumns = spansOf(newCellWidth, newSurface.width(), overlap);
    std::vector<Span> newRows = spansOf(newCellHeight, newSurface.height(), overlap);
    // Overlapping cells cannot be kept, because a cell holds one colour and nothing about which of
    // two was drawn last.
    const bool keepable = !overlap && newCellWidth * newCellHeight >= kMinCellArea
        && newColumns.size() * newRows.size() <= kMaxCells;
    if (anyFilled && active && (!keepable || !sameCells))
        return false;
    // Any new layout makes the next takeChanged report the whole surface, so outdated shown
    // colours cannot hide a needed repaint.
    wholeChanged = true;
    if (!keepable) {
        clear();
        cellWidth = newCellWidth;
        cellHeight = newCellHeight;
        surface = newSurface;
        return false;
    }
    if (sameCells && active)
        carryOver(newColumns, newRows);
    else {
        clear();
        cells.assign(newColumns.size() * newRows.size(), Cell{});
        shownColour.assign(cells.size(), 0);
    }
    // carryOver compares against the old columns and rows, so they are replaced only after it has
    // run.
    columns = std::move(newColumns);
    rows = std::move(newRows);
    cellWidth = newCellWidth;
    cellHeight = newCellHeight;
    surface = newSurface;
    active = true;
    // Tiled means that each span starts where the one before it ends; paint may then write each
    // pixel once through fillTiled.
    tiled = true;
    for (std::size_t i = 1; i < columns.size(); ++i)
        tiled = tiled && columns[i].start == columns[i - 1].end;
    for (std::size_t j = 1; j < rows.size(); ++j)
        tiled = tiled && rows[j].start == rows[j - 1].end;
    return true;
}

// The same cell size over another surface: the columns and rows that stay are the first ones,
// and a cell keeps no more of itself than both surfaces held.
void CellGrid::carryOver(const std::vector<Span> &newColumns, const std::vector<Span> &newRows)
{
    const auto sameSpan = [](const Span &a, const Span &b) {
        return a.index == b.index && a.start == b.start && a.end == b.end;
    };
    const std::size_t keptRows = std::min(rows.size(), newRows.size());
    // Only rows come or go (a frame one row higher or lower): the cells stay where they are.
    if (std::equal(
            columns.begin(), columns.end(), newColumns.begin(), newColumns.end(), sameSpan)) {
        // Cells are stored row by row and the stride is unchanged, so resizing adds or drops whole
        // rows at the end and the shown colours still match their cells.
        cells.resize(newRows.size() * columns.size());
        shownColour.resize(cells.size());
        for (std::size_t j = 0; j < keptRows; ++j) {
            // A row that grew keeps the old height in its cells: one cut to 10 lines that now has
            // 20 still says 10, until fill sees the difference and forces a change.
            if (newRows[j].end - newRows[j].start >= rows[j].end - rows[j].start)
                continue;
            const auto height = quint16(newRows[j].end - newRows[j].start);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                Cell &cell = cells[j * columns.size() + i];
                cell.height = std::min(cell.height, height);
            }
        }
        return;
    }
    std::vector<Cell> carried(newColumns.size() * newRows.size());
    // Column i is the same cell in both layouts, since the cell size is equal and spans are cut
    // only at the far edge.
    const std::size_t keptColumns = std::min(columns.size(), newColumns.size());
    for (std::size_t j = 0; j < keptRows; ++j) {
        const int height = newRows[j].end - newRows[j].start;
        for (std::size_t i = 0; i < keptColumns; ++i) {
            Cell cell = cells[j * columns.size() + i];
            cell.width
                = quint16(std::min<int>(cell.width, newColumns[i].end - newColumns[i].start));
            cell.height = quint16(std::min<int>(cell.height, height));
            if (cell.width == 0 || cell.height == 0)
                cell = Cell{};
            carried[j * newColumns.size() + i] = cell;
        }
    }
    cells = std::move(carried);
    // The stride has changed, so the old shown colours no longer line up; with 0 each filled cell
    // counts as changed until it is marked shown.
    shownColour.assign(cells.size(), 0);
}

void CellGrid::clear()
{
    active = false;
    anyFilled = false;
    columns.clear();
    rows.clear();
    cells.clear();
    shownColour.clear();
}

// Reads only the pixels that have a column and a row in the layout, so the cost follows the
// visible cells, not the frame. Each byte indexes colours without a check, so colours needs an
// entry for every byte value that occurs.
void CellGrid::fill(const uchar *pixels, qint32 width, qint64 count, const QRgb *colours)
{
    if (!active || count <= 0 || width <= 0)
        return;
    // The last row may be incomplete: 25 pixels at width 10 give last row 2 and last column 4, so
    // that row offers 5 pixels and the cells beyond them keep what they had.
    const qint64 lastRow = (count - 1) / width;
    const qint32 lastColumn = qint32((count - 1) % width);
    const std::size_t stride = columns.size();
    const Span *column = columns.data();
    Cell *cell = cells.data();
    QRgb *shown = shownColour.data();
    for (std::size_t j = 0; j < rows.size() && rows[j].index <= lastRow; ++j) {
        const qint32 y = rows[j].index;
        const qint32 available = y < lastRow ? width : lastColumn + 1;
        const uchar *bytes = pixels + qint64(y) * width;
        const auto height = quint16(rows[j].end - rows[j].start);
        const std::size_t line = j * stride;
        for (std::size_t i = 0; i < stride && column[i].index < available; ++i) {
            const QRgb colour = colours[bytes[column[i].index]];
            // Colour 0 draws nothing: the cell keeps its earlier colour and size.
            if (colour == 0)
                continue;
            Cell &filled = cell[line + i];
            const auto widthNow = quint16(column[i].end - column[i].start);
            // A cell that regains what a smaller surface cut off is shown anew even in its old
            // colour.
            if (filled.width != widthNow || filled.height != height) {
                filled.width = widthNow;
                filled.height = height;
                shown[line + i] = kForceChange;
            }
            filled.colour = colour;
        }
    }
    // Set even if each colour was 0, so it tells that a fill ran, not that some cell has a colour.
    anyFilled = true;
}

// True when filled cells of full size hide every pixel of the surface, so that nothing beneath
// them shows.
bool CellGrid::coversSurface() const
{
    if (!active || !tiled || columns.empty() || rows.empty() || columns.front().start != 0
        || rows.front().start != 0 || columns.back().end < surface.width()
        || rows.back().end < surface.height())
        return false;
    const std::size_t stride = columns.size();
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const int height = rows[j].end - rows[j].start;
        for (std::size_t i = 0; i < stride; ++i) {
            const Cell &cell = cells[j * stride + i];
            if (cell.colour == 0 || cell.width != columns[i].end - columns[i].start
                || cell.height != height)
                return false;
        }
    }
    return true;
}

// Runs of changed cells, a row of cells at a time, with rows of the same runs merged downwards,
// so that the window system is told a few rectangles rather than one per cell.
QRegion CellGrid::takeChanged(bool &whole)
{
    // With whole set, the empty region returned means everything, not nothing. An inactive grid
    // reports whole on each call, as it has no cells to compare.
    whole = wholeChanged || !active;
    wholeChanged = false;
    if (whole)
        return {};
    std::vector<QRect> rects;
    std::size_t previousBegin = 0;
    std::size_t previousEnd = 0;
    const std::size_t stride = columns.size();
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::size_t begin = rects.size();
        const int top = rows[j].start;
        const int height = rows[j].end - top;
        int runStart = -1;
        int runEnd = -1;
        for (std::size_t i = 0; i < stride; ++i) {
            const std::size_t k = j * stride + i;
            // Until the paint that follows shows it, a cell stays changed: a newer colour may
            // reach the paint, and the cell may return to this one before the next hand-out.
            if (cells[k].colour == shownColour[k])
                continue;
            // Skipping an unchanged cell leaves runEnd behind, so the next changed cell does not
            // join on and starts a new run; a gap between columns has the same effect.
            if (columns[i].start == runEnd) {
                runEnd = columns[i].end;
                continue;
            }
            if (runStart >= 0)
                rects.emplace_back(runStart, top, runEnd - runStart, height);
            runStart = columns[i].start;
            runEnd = columns[i].end;
        }
        // Closes the run that was still open at the last column.
        if (runStart >= 0)
            rects.emplace_back(runStart, top, runEnd - runStart, height);
        const std::size_t end = rects.size();
        const bool same = begin > 0 && end - begin == previousEnd - previousBegin
            && rects[previousBegin].bottom() + 1 == top
            && std::equal(rects.begin() + qsizetype(begin), rects.end(),
                rects.begin() + qsizetype(previousBegin), [](const QRect &a, const QRect &b) {
                    return a.left() == b.left() && a.right() == b.right();
                });
        if (same) {
            for (std::size_t r = previousBegin; r < previousEnd; ++r)
                rects[r].setBottom(rows[j].end - 1);
            rects.resize(begin);
        } else if (end > begin) {
            previousBegin = begin;
            previousEnd = end;
        }
    }
    QRegion region;
    // setRects needs rectangles sorted by top and then left, without overlap and of equal height
    // within a band. Scanning in order and merging only entire rows of runs keeps to that.
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

void CellGrid::paint(
    QImage &target, const QPoint &origin, const QRegion &area, const QImage &base) const
{
    // Lines are written as 32-bit QRgb values, so a target of another depth is left untouched.
    if (target.depth() != 32)
        return;
    // The part of the surface that the target can hold, in surface coordinates: origin x 10 and a
    // target 100 wide give -10 to 89, then cut to the surface.
    const QRect bounds = QRect(-origin, target.size()) & QRect(QPoint(0, 0), surface);
    for (const QRect &part : area) {
        const QRect rect = part & bounds;
        if (rect.isEmpty())
            continue;
        if (active && tiled && base.isNull()) {
            fillTiled(target, origin, rect);
            continue;
        }
        fillBase(target, origin, rect, base);
        if (active)
            fillCells(target, origin, rect);
    }
}

// Draws the cells into base where it is 32 bits deep and empties them either way; the layout
// stays, so fill can go on at once.
void CellGrid::flatten(QImage &base)
{
    if (active && anyFilled && base.depth() == 32)
        fillCells(base, QPoint(0, 0), QRect(QPoint(0, 0), base.size()));
    std::fill(cells.begin(), cells.end(), Cell{});
    anyFilled = false;
    wholeChanged = true;
}

// Only cells that lie wholly within one painted rectangle count as shown: a cell painted in part
// still holds older pixels elsewhere.
void CellGrid::markShown(const QRegion &area)
{
    if (!active)
        return;
    const auto byStart = [](const Span &span, int value) { return span.start < value; };
    const std::size_t stride = columns.size();
    for (const QRect &rect : area) {
        // The search by start skips a row that begins above the rectangle: with rows 0-20 and
        // 20-40 and a top of 5, the first candidate is 20-40.
        const auto firstRow = std::lower_bound(rows.begin(), rows.end(), rect.top(), byStart);
        const auto firstColumn
            = std::lower_bound(columns.begin(), columns.end(), rect.left(), byStart);
        for (auto row = firstRow; row != rows.end() && row->end <= rect.bottom() + 1; ++row) {
            const std::size_t line = std::size_t(row - rows.begin()) * stride;
            for (auto column = firstColumn;
                 column != columns.end() && column->end <= rect.right() + 1; ++column) {
                const std::size_t k = line + std::size_t(column - columns.begin());
                // Records the colour the cell holds now, so this belongs right after paint: a fill
                // in between would mark a colour as shown that was never drawn.
                shownColour[k] = cells[k].colour;
            }
        }
    }
}

// The image beneath the cells, black beyond it.
void CellGrid::fillBase(
    QImage &target, const QPoint &origin, const QRect &area, const QImage &base) const
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRgb *line = lineOf(target, origin, y);
        int x = area.left();
        // A base 100 wide under an area from 80 to 119 gives 20 copied pixels and 20 black ones.
        // On a line below the base, or with a null base, x stays at the left edge and the whole
        // line turns black.
        if (y < base.height() && x < base.width() && base.depth() == 32) {
            const int end = std::min(area.right() + 1, base.width());
            std::memcpy(line + x, reinterpret_cast<const QRgb *>(base.constScanLine(y)) + x,
                std::size_t(end - x) * sizeof(QRgb));
            x = end;
        }
        std::fill(line + x, line + area.right() + 1, kBlack);
    }
}

// The filled cells over whatever lies beneath them.
void CellGrid::fillCells(QImage &target, const QPoint &origin, const QRect &area) const
{
    // Unlike markShown, this search by end also finds cells that lie only partly in the area: a
    // top of 25 starts at row 20-40.
    const auto byEnd = [](const Span &span, int value) { return span.end <= value; };
    const auto firstRow = std::lower_bound(rows.begin(), rows.end(), area.top(), byEnd);
    const auto firstColumn = std::lower_bound(columns.begin(), columns.end(), area.left(), byEnd);
    const std::size_t stride = columns.size();
    for (auto row = firstRow; row != rows.end() && row->start <= area.bottom(); ++row) {
        const Cell *line = cells.data() + std::size_t(row - rows.begin()) * stride;
        for (auto column = firstColumn; column != columns.end() && column->start <= area.right();
             ++column) {
            const Cell &cell = line[column - columns.begin()];
            if (cell.colour == 0)
                continue;
            const int left = std::max(column->start, area.left());
            // Uses the width the cell still holds, not the column's. After carryOver that may end
            // left of the area, as with width 4 at column start 0 and an area from 6, hence the
            // floor of 0 on the fill length.
            const int right = std::min(column->start + int(cell.width), area.right() + 1);
            const int top = std::max(row->start, area.top());
            const int bottom = std::min(row->start + int(cell.height), area.bottom() + 1);
            for (int y = top; y < bottom; ++y)
                std::fill_n(
                    lineOf(target, origin, y) + left, std::max(right - left, 0), cell.colour);
        }
    }
}

// Cells that join without a gap and nothing beneath them: every pixel is written once, black
// where a cell was never filled or lost its part, and the lines of a row of cells after its
// first are copies of it where every cell reaches down that far.
void CellGrid::fillTiled(QImage &target, const QPoint &origin, const QRect &area) const
{
    // This QRect constructor takes the bottom right pixel as included, hence the - 1 on both ends.
    const QRect grid(QPoint(columns.front().start, rows.front().start),
        QPoint(columns.back().end - 1, rows.back().end - 1));
    const QRect inside = area & grid;
    // Outside the cells: above, below, left and right of them.
    const QRegion outside = QRegion(area) - QRegion(inside);
    for (const QRect &rect : outside)
        fillBase(target, origin, rect, QImage());
    if (inside.isEmpty())
        return;

    const auto byEnd = [](const Span &span, int value) { return span.end <= value; };
    const auto firstRow = std::lower_bound(rows.begin(), rows.end(), inside.top(), byEnd);
    const auto firstColumn = std::lower_bound(columns.begin(), columns.end(), inside.left(), byEnd);
    const std::size_t stride = columns.size();
    const std::size_t rowBytes = std::size_t(inside.width()) * sizeof(QRgb);
    for (auto row = firstRow; row != rows.end() && row->start <= inside.bottom(); ++row) {
        const Cell *line = cells.data() + std::size_t(row - rows.begin()) * stride;
        const int top = std::max(row->start, inside.top());
        const int bottom = std::min(row->end, inside.bottom() + 1);
        int reach = bottom;
        const auto fillLine = [&](int y) {
            QRgb *out = lineOf(target, origin, y);
            for (auto column = firstColumn;
                 column != columns.end() && column->start <= inside.right(); ++column) {
                const Cell &cell = line[column - columns.begin()];
                const int left = std::max(column->start, inside.left());
                const int right = std::min(column->end, inside.right() + 1);
                const bool shown = cell.colour != 0 && y < row->start + int(cell.height);
                // Colour goes left of split and black right of it: a column 0-10 whose cell holds
                // width 4 splits at 4. The clamp keeps split in the painted part, so an area that
                // starts at 6 gets black only.
                const int split
                    = shown ? std::clamp(column->start + int(cell.width), left, right) : left;
                std::fill(out + left, out + split, cell.colour);
                std::fill(out + split, out + right, kBlack);
            }
        };
        for (auto column = firstColumn; column != columns.end() && column->start <= inside.right();
             ++column) {
            const Cell &cell = line[column - columns.begin()];
            if (cell.colour != 0)
                reach = std::min(reach, row->start + int(cell.height));
        }
        fillLine(top);
        const QRgb *first = lineOf(target, origin, top) + inside.left();
        for (int y = top + 1; y < bottom; ++y) {
            if (y < reach)
                std::memcpy(lineOf(target, origin, y) + inside.left(), first, rowBytes);
            else
                fillLine(y);
        }
    }
}
