#pragma once

#include "widgets/surface.h"

#include <QRgb>
#include <QSize>
#include <QtGlobal>

#include <cstddef>
#include <vector>

class QRect;

// The hidden surface kept as cells rather than pixels: for every cell that lies on the surface,
// the colour it was last filled with and how much of it the surface held at the time. A frame
// then costs a store per cell, and pixels are made only where the visible box shows them. This
// works while no two cells overlap (the later cell would have to win pixel by pixel) and the
// cells are neither too many nor too small to be worth keeping; otherwise the surface is drawn
// as pixels, as an image.
class CellGrid : public Drawing
{
public:
    // Lays the cells of a cell size over a surface of the given size, and tells whether they can
    // be kept as cells. A surface that shrinks loses the parts of cells beyond it for good; one
    // that grows shows black there until a cell is filled again. Cells of another cell size
    // cannot take over the old ones: while any is filled this refuses and changes nothing, and
    // the old cells must be flattened into the surface's image first.
    bool arrange(double cellWidth, double cellHeight, QSize surface);

    bool holdsCells() const { return active && anyFilled; }

    // Fills the first cells (row by row, width to a row) with their byte's colour from the table;
    // a colour of 0 (no brush) leaves its cell as it was.
    void fill(const uchar *pixels, qint32 width, qint64 cells, const QRgb *colours);

    // Every pixel of the surface lies in a cell that was filled and holds its whole part: an
    // image beneath shows nowhere.
    bool coversSurface() const;

    // The drawing was made in pixels: show all of it.
    void markWhole() { wholeChanged = true; }

    QRegion takeChanged(bool &whole) override;
    void paint(QImage &target, const QPoint &origin, const QRegion &area,
        const QImage &base) const override;
    void flatten(QImage &base) override;
    void markShown(const QRegion &area) override;

private:
    // A column's (or row's) pixels on the surface, and the number of the column (row).
    struct Span
    {
        qint32 index = 0;
        qint32 start = 0;
        qint32 end = 0;
    };

    // The colour a cell was last filled with (0: never since it was laid out), and the part of
    // it the surface held then, from its top-left corner.
    struct Cell
    {
        QRgb colour = 0;
        quint16 width = 0;
        quint16 height = 0;
    };

    static std::vector<Span> spansOf(double cell, qint32 extent, bool &overlap);
    void carryOver(const std::vector<Span> &newColumns, const std::vector<Span> &newRows);
    void clear();
    void fillBase(
        QImage &target, const QPoint &origin, const QRect &area, const QImage &base) const;
    void fillCells(QImage &target, const QPoint &origin, const QRect &area) const;
    void fillTiled(QImage &target, const QPoint &origin, const QRect &area) const;

    double cellWidth = -1;
    double cellHeight = -1;
    QSize surface{-1, -1};
    bool active = false;
    bool tiled = false; // the cells join without a gap
    bool anyFilled = false;
    bool wholeChanged = true;
    std::vector<Span> columns;
    std::vector<Span> rows;
    std::vector<Cell> cells;
    // The colour each cell had when it was last painted whole on the window; 1 (no colour) forces
    // a change.
    std::vector<QRgb> shownColour;
};
