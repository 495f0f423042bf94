/*
 * Turns UDP datagrams into a painted grid of red cells. Each readyRead drains the socket through
 * showFrame, which decodes a frame into cellValues and, for Image, into the image as well.
 * repaintChanged then asks Qt for a repaint, at once or, when paced, on the next timer tick that
 * finds dirty set. paintEvent runs later and draws the values current at that moment, so several
 * frames may share one paint.
 */
#include "bench/peerviewer.h"

#include <QNetworkDatagram>
#include <QPaintEvent>
#include <QPainter>

PeerViewer::PeerViewer(Kind kind, bool paced, int cellWidth, int cellHeight)
    : kind(kind)
    , paced(paced)
    , cellWidth(cellWidth)
    , cellHeight(cellHeight)
{
    // Qt then skips erasing the background, so paintEvent has to cover the window itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&socket, &QUdpSocket::readyRead, this, [this] { readDatagrams(); });
    pace.setInterval(16);
    connect(&pace, &QTimer::timeout, this, [this] {
        if (dirty)
            repaintChanged();
        dirty = false;
    });
    if (paced)
        pace.start();
}

bool PeerViewer::listen(quint16 port)
{
    return socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), port);
}

void PeerViewer::readDatagrams()
{
    while (socket.hasPendingDatagrams())
        showFrame(socket.receiveDatagram().data());
}

void PeerViewer::showFrame(const QByteArray &datagram)
{
    if (datagram.size() < 12 || !datagram.startsWith("#T&f"))
        return;
    // Fields are big-endian: bytes 0x01 0x40 read as 320. The uchar casts keep bytes above 127
    // from turning negative.
    const auto field = [&](int at) { return (uchar(datagram[at]) << 8) | uchar(datagram[at + 1]); };
    const int height = field(4);
    const int width = field(6);
    const int maxval = std::max(field(10), 1);
    // The table is rebuilt when maxval changes, not per frame. With maxval 100, value 50 gives 50
    // * 255 / 100 = 127, and values above 100 clamp to 255.
    if (maxval != shadesFor) {
        for (int v = 0; v < 256; ++v)
            shades[size_t(v)] = qRgb(std::min(v, maxval) * 255 / maxval, 0, 0);
        shadesFor = maxval;
    }
    if (width != frameWidth || height != frameHeight) {
        frameWidth = width;
        frameHeight = height;
        setFixedSize(width * cellWidth, height * cellHeight);
        image = QImage(width, height, QImage::Format_RGB32);
        image.fill(Qt::black);
        cellValues = QByteArray(width * height, '\0');
        shownValues = QByteArray(width * height, '\xff');
        update();
    }
    // A short datagram replaces just the leading cells and the others keep their values: a 4x2
    // frame with 5 value bytes updates 5 of 8. Bytes beyond the grid are ignored.
    const int count = std::min<int>(width * height, int(datagram.size()) - 12);
    std::memcpy(cellValues.data(), datagram.constData() + 12, size_t(count));
    if (kind == Kind::Image) {
        for (int i = 0; i < count; ++i)
            image.setPixel(i % width, i / width, shades[uchar(cellValues[i])]);
    }
    ++frames;
    if (paced)
        dirty = true;
    else
        repaintChanged();
}

void PeerViewer::repaintChanged()
{
    if (kind != Kind::Changed) {
        update();
        return;
    }
    QRegion changed;
    for (int i = 0; i < cellValues.size(); ++i) {
        if (cellValues[i] == shownValues[i])
            continue;
        // With frameWidth 4 and 10x20 cells, i = 5 is column 1 of row 1, at pixel (10, 20).
        changed += QRect(
            i % frameWidth * cellWidth, i / frameWidth * cellHeight, cellWidth, cellHeight);
    }
    shownValues = cellValues;
    update(changed);
}

void PeerViewer::paintEvent(QPaintEvent *event)
{
    ++paints;
    for (const QRect &rect : event->region())
        paintedPixels += qint64(rect.width()) * rect.height();
    QPainter painter(this);
    if (kind == Kind::Image) {
        painter.drawImage(rect(), image);
        return;
    }
    // This is the bounding rectangle of the region, so unchanged cells lying between changed ones
    // are filled too, though Qt clips the drawing to the region.
    const QRect area = event->rect();
    for (int y = 0; y < frameHeight; ++y) {
        for (int x = 0; x < frameWidth; ++x) {
            const QRect cell(x * cellWidth, y * cellHeight, cellWidth, cellHeight);
            if (cell.intersects(area))
                painter.fillRect(cell, QColor(shades[uchar(cellValues[y * frameWidth + x])]));
        }
    }
}
