#pragma once

#include <QByteArray>
#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>

#include <array>

// A plain Qt viewer of the same frame stream, as a Qt developer would write one without any of
// Vexilo's code: it listens on a UDP port and shows each frame as a grid of cells in shades of
// red. What is measured against:
//   Image    a frame-sized QImage, one pixel per cell, drawn scaled with drawImage on update()
//   Direct   paintEvent fills every cell straight into the window, no surface of its own
//   Changed  as Direct, but only the cells whose value changed are updated (update(QRegion))
// Paced viewers repaint at most 60 times a second, from the latest frame.
class PeerViewer : public QWidget
{
public:
    enum class Kind { Image, Direct, Changed };

    PeerViewer(Kind kind, bool paced, int cellWidth, int cellHeight);

    bool listen(quint16 port);
    qint64 frames = 0;
    qint64 paints = 0;
    qint64 paintedPixels = 0;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void readDatagrams();
    void showFrame(const QByteArray &datagram);
    void repaintChanged();

    Kind kind;
    bool paced;
    int cellWidth;
    int cellHeight;
    int frameWidth = 0;
    int frameHeight = 0;
    std::array<QRgb, 256> shades{};
    int shadesFor = -1;
    QUdpSocket socket;
    QImage image;
    QByteArray cellValues; // the latest frame's values
    QByteArray shownValues; // what the last update asked for (Changed)
    QTimer pace;
    bool dirty = false;
};
