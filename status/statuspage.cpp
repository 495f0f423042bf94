/*
 * Builds the status page as a string and returns it as UTF-8. render() writes the head and the
 * picture, then relayTable(), one outputTable() per output, and the footer with the reload script.
 * The picture isn't embedded: the page links to /frame.png with the scale from pictureScale(), so
 * the browser fetches it in a second request, which may already find a newer frame than the one
 * the table describes.
 */
#include "status/statuspage.h"

#include "status/framepng.h"
#include "status/snapshotage.h"

#include <QStringList>

#include <algorithm>

namespace StatusPage {

namespace {

// Escapes both cells, so callers pass plain text; text escaped beforehand would show its entities.
QString row(const QString &name, const QString &value)
{
    return u"<tr><th>" + name.toHtmlEscaped() + u"</th><td>" + value.toHtmlEscaped()
        + u"</td></tr>\n";
}

// Two decimals below 10, none from there on: 3.456 gives "3.46 s" and 12.7 gives "13 s".
QString seconds(double value)
{
    return QString::number(value, 'f', value < 10 ? 2 : 0) + u" s";
}

QString relayTable(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now)
{
    QString table = u"<table>\n"_qs;
    table += row(u"Server"_qs, snapshot.server);
    table += row(u"Latched address"_qs,
        snapshot.latched.isEmpty() ? QStringLiteral("none") : snapshot.latched);
    table += row(u"Subscribed since"_qs,
        snapshot.subscribedSince.isValid() ? snapshot.subscribedSince.toUTC().toString(Qt::ISODate)
                                           : QStringLiteral("not subscribed"));
    table += row(u"Frames/s"_qs, QString::number(snapshot.framesPerSecond, 'f', 1));
    table += row(u"Frames received"_qs, QString::number(snapshot.framesReceived));
    if (const std::optional<RelaySnapshot::Frame> &frame = snapshot.lastFrame) {
        table += row(u"Last frame"_qs,
            QStringLiteral("%1 × %2, %3 channel%4, maxval %5, %6 bytes")
                .arg(frame->width)
                .arg(frame->height)
                .arg(frame->channels)
                .arg(frame->channels == 1 ? QString() : QStringLiteral("s"))
                .arg(frame->maxval)
                .arg(frame->datagram.size()));
        table += row(u"Last frame's age"_qs, seconds(SnapshotAge::seconds(frame->at, now)));
    } else {
        table += row(u"Last frame"_qs, u"none yet"_qs);
    }
    const RelaySnapshot::Ignored &ignored = snapshot.ignored;
    table += row(u"Ignored"_qs,
        QStringLiteral("%1 from strangers, %2 not MCUF, %3 cut short, %4 with other channels")
            .arg(ignored.strangers)
            .arg(ignored.notMcuf)
            .arg(ignored.shortHeader)
            .arg(ignored.channels));
    return table + u"</table>\n";
}

QString outputTable(const RelaySnapshot::Output &output)
{
    // The name goes in outside row(), so it has to be escaped here.
    QString table = u"<h2>"_qs + output.name.toHtmlEscaped() + u"</h2>\n<table>\n";
    table += row(u"Kind"_qs, output.kind);
    table += row(u"State"_qs, output.state);
    // A speed of 0 means there is no line, and the row is left out.
    if (output.speed > 0)
        table
            += row(u"Line"_qs, QStringLiteral("%1 baud, %2").arg(output.speed).arg(output.framing));
    table += row(u"Format"_qs, output.format);
    table += row(u"Written"_qs,
        QStringLiteral("%1 frames, %2 bytes").arg(output.framesWritten).arg(output.bytesWritten));
    table += row(u"Dropped"_qs,
        QStringLiteral("%1 for a newer frame, %2 while off, %3 unfit for the format")
            .arg(output.droppedNewer)
            .arg(output.droppedAway)
            .arg(output.droppedSkipped));
    table += row(u"Age at the far end"_qs, seconds(output.lineAgeSeconds));
    return table + u"</table>\n";
}

} // namespace

// Whole-number division rounds the scale down: a frame of 18 × 8 gets 480 / 18 = 26 and shows 468
// pixels wide. Below 15 columns the result passes 32 and is cut to that; above 480 columns it is
// 0, which fittingScale() raises to 1. The max() keeps a width of 0 from dividing by zero.
int pictureScale(const RelaySnapshot::Frame &frame)
{
    return FramePng::fittingScale(frame, kPictureWidth / std::max(frame.width, 1));
}

QByteArray render(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now)
{
    // The one arg() call fills both %1 marks, in the title and in the heading. The 100% in the
    // style is left alone because no digit follows its percent sign.
    QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>vexilo-relay %1</title>\n"
        "<style>body{font-family:sans-serif;margin:1em;max-width:40em}"
        "table{border-collapse:collapse;margin-bottom:1em}"
        "th,td{text-align:left;padding:.2em .8em .2em 0;vertical-align:top}"
        "th{font-weight:normal;color:#555;white-space:nowrap}"
        "img{image-rendering:pixelated;max-width:100%;background:#000}</style>\n"
        "</head><body>\n<h1>vexilo-relay %1</h1>\n")
                       .arg(snapshot.server.toHtmlEscaped());
    // FramePng::encode() gives nothing for a frame without pixels, so no image is linked then.
    if (snapshot.lastFrame && snapshot.lastFrame->width > 0 && snapshot.lastFrame->height > 0)
        page += QStringLiteral("<p><img src=\"/frame.png?scale=%1\" alt=\"the last frame\"></p>\n")
                    .arg(pictureScale(*snapshot.lastFrame));
    else
        page += u"<p>No picture yet.</p>\n"_qs;
    page += relayTable(snapshot, now);
    for (const RelaySnapshot::Output &output : snapshot.outputs)
        page += outputTable(output);
    page += QStringLiteral("<p>vexilo-relay %1 · <a href=\"/status.json\">JSON</a> · "
                           "<a href=\"/metrics\">metrics</a></p>\n"
                           "<script>setTimeout(function(){location.reload()},%2)</script>\n"
                           "</body></html>\n")
                .arg(snapshot.version.toHtmlEscaped())
                .arg(kRefreshMilliseconds);
    return page.toUtf8();
}

} // namespace StatusPage
