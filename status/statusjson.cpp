/*
 * Turns a snapshot into one indented JSON document. render() builds the root object and takes the
 * nested parts from frameObject() and outputObject(), which, like textOrNull(), write null where
 * the snapshot holds no value. It keeps no state: the result depends on the snapshot and on the
 * moment passed in, from which the frame's age is counted.
 */
#include "status/statusjson.h"

#include "status/snapshotage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace StatusJson {

namespace {

// An empty string means absent in the snapshot, so a client sees null rather than "".
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue frameObject(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now)
{
    if (!snapshot.lastFrame)
        return QJsonValue::Null;
    const RelaySnapshot::Frame &frame = *snapshot.lastFrame;
    // The size is that of the datagram as received, not what the header promises: 18 × 8 grey
    // pixels after 12 header bytes would make 156, but a datagram cut at 100 gives 100 here.
    return QJsonObject{{QStringLiteral("width"), frame.width},
        {QStringLiteral("height"), frame.height}, {QStringLiteral("channels"), frame.channels},
        {QStringLiteral("maxval"), frame.maxval},
        {QStringLiteral("bytes"), qint64(frame.datagram.size())},
        {QStringLiteral("age_seconds"), SnapshotAge::seconds(frame.at, now)}};
}

QJsonObject outputObject(const RelaySnapshot::Output &output)
{
    // A speed of 0 stands for an output without a line and becomes null, while counters of 0 stay
    // numbers.
    return QJsonObject{{QStringLiteral("name"), output.name}, {QStringLiteral("kind"), output.kind},
        {QStringLiteral("up"), output.up}, {QStringLiteral("state"), output.state},
        {QStringLiteral("speed"),
            output.speed > 0 ? QJsonValue(output.speed) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("framing"), textOrNull(output.framing)},
        {QStringLiteral("format"), output.format},
        {QStringLiteral("frames_written"), output.framesWritten},
        {QStringLiteral("bytes_written"), output.bytesWritten},
        {QStringLiteral("frames_dropped"),
            QJsonObject{{QStringLiteral("newer"), output.droppedNewer},
                {QStringLiteral("away"), output.droppedAway},
                {QStringLiteral("skipped"), output.droppedSkipped}}},
        {QStringLiteral("line_age_seconds"), output.lineAgeSeconds}};
}

} // namespace

QByteArray render(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now)
{
    QJsonArray outputs;
    for (const RelaySnapshot::Output &output : snapshot.outputs)
        outputs.append(outputObject(output));
    const RelaySnapshot::Ignored &ignored = snapshot.ignored;
    // subscribedSince is converted to UTC first, so the text ends in Z and doesn't depend on the
    // machine's time zone; an invalid time becomes null.
    const QJsonObject root{{QStringLiteral("version"), snapshot.version},
        {QStringLiteral("server"), snapshot.server},
        {QStringLiteral("latched"), textOrNull(snapshot.latched)},
        {QStringLiteral("subscribed_since"),
            snapshot.subscribedSince.isValid()
                ? QJsonValue(snapshot.subscribedSince.toUTC().toString(Qt::ISODate))
                : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("frames_received"), snapshot.framesReceived},
        {QStringLiteral("frames_per_second"), snapshot.framesPerSecond},
        {QStringLiteral("last_frame"), frameObject(snapshot, now)},
        {QStringLiteral("datagrams_ignored"),
            QJsonObject{{QStringLiteral("strangers"), ignored.strangers},
                {QStringLiteral("not_mcuf"), ignored.notMcuf},
                {QStringLiteral("short"), ignored.shortHeader},
                {QStringLiteral("channels"), ignored.channels}}},
        {QStringLiteral("outputs"), outputs}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace StatusJson
