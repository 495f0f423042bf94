#pragma once

#include <QByteArray>

// The animated picture the demo server streams: two gradients drifting against each other under
// a word that scrolls across, as MCUF frame datagrams with one channel.
class TestPicture
{
public:
    // Largest pixel count whose frame still fits one UDP datagram.
    static constexpr int kMaxPixels = 65507 - 12;

    TestPicture(int width, int height, int maxval);

    int width() const { return pictureWidth; }
    int height() const { return pictureHeight; }
    int maxval() const { return pictureMaxval; }

    // The whole datagram of frame number n: header, then width × height intensities 0..maxval.
    QByteArray frame(qint64 n) const;

private:
    // Whether the scrolling word covers pixel (x, y) in frame n.
    bool lettering(int x, int y, qint64 n) const;

    int pictureWidth;
    int pictureHeight;
    int pictureMaxval;
};
