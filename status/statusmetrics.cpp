/*
 * Writes a snapshot as metric text for a scraper. render() goes through the metrics in a fixed
 * order, opening each with family() and following it with its samples; outputFamilies() does the
 * same for the figures kept per output. Both append to one Exposition, which remembers the name of
 * the family opened last, so the order of calls decides which metric a sample belongs to.
 */
#include "status/statusmetrics.h"

#include "status/snapshotage.h"

#include <QList>
#include <QLocale>

#include <utility>

namespace StatusMetrics {

namespace {

using Labels = QList<std::pair<QString, QString>>;

// Collects the text. A sample carries no name of its own, so family() has to come before the first
// sample().
class Exposition
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        // All three texts go into one arg() call, so a percent sign in a help text isn't taken for
        // a place marker. The help is written as it stands and so must hold no line feed or
        // backslash.
        text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                    .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
        current = QLatin1String(name);
    }

    void sample(double value, const Labels &labels = {})
    {
        text += current;
        // Without labels the braces are left out: name, space, value.
        if (!labels.isEmpty()) {
            QStringList pairs;
            for (const auto &[label, labelValue] : labels)
                pairs.append(label + u"=\"" + escapeLabel(labelValue) + u'"');
            text += u'{' + pairs.join(u',') + u'}';
        }
        // The shortest text that reads back as the same double: counts print as whole numbers.
        text += u' ' + QString::number(value, 'g', QLocale::FloatingPointShortest) + u'\n';
    }

    QByteArray bytes() const { return text.toUtf8(); }

private:
    QString text;
    QString current;
};

// The format wants the samples of one metric together, so the list of outputs is walked once per
// metric rather than once in all. With no outputs, the HELP and TYPE lines stand alone.
void outputFamilies(Exposition &out, const QList<RelaySnapshot::Output> &outputs)
{
    out.family(
        "vexilo_relay_frames_written_total", "counter", "Frames handed to the output whole.");
    for (const RelaySnapshot::Output &output : outputs)
        out.sample(double(output.framesWritten), {{u"output"_qs, output.name}});
    out.family(
        "vexilo_relay_bytes_written_total", "counter", "Bytes of the frames handed to the output.");
    for (const RelaySnapshot::Output &output : outputs)
        out.sample(double(output.bytesWritten), {{u"output"_qs, output.name}});
    out.family("vexilo_relay_frames_dropped_total", "counter",
        "Frames that did not reach the output: newer (a newer frame came while the line was "
        "busy), away (the output was off) or skipped (unfit for the output's format).");
    // Three samples per output, told apart by the reason label, so a sum over reason gives its
    // total drops.
    for (const RelaySnapshot::Output &output : outputs) {
        out.sample(double(output.droppedNewer),
            {{u"output"_qs, output.name}, {u"reason"_qs, u"newer"_qs}});
        out.sample(
            double(output.droppedAway), {{u"output"_qs, output.name}, {u"reason"_qs, u"away"_qs}});
        out.sample(double(output.droppedSkipped),
            {{u"output"_qs, output.name}, {u"reason"_qs, u"skipped"_qs}});
    }
    out.family("vexilo_relay_output_up", "gauge", "1 while the output is on, else 0.");
    for (const RelaySnapshot::Output &output : outputs)
        out.sample(output.up ? 1 : 0, {{u"output"_qs, output.name}});
    out.family("vexilo_relay_line_age_seconds", "gauge",
        "Estimated age of the picture at the output's far end, from what still waits for it.");
    for (const RelaySnapshot::Output &output : outputs)
        out.sample(output.lineAgeSeconds, {{u"output"_qs, output.name}});
}

} // namespace

// One pass over the characters, so a backslash added here isn't escaped again: the three
// characters a, quote, b become a, backslash, quote, b.
QString escapeLabel(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += u"\\\\";
        else if (c == u'"')
            escaped += u"\\\"";
        else if (c == u'\n')
            escaped += u"\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray render(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now)
{
    Exposition out;
    out.family("vexilo_relay_build_info", "gauge", "Always 1; the version is in the label.");
    out.sample(1, {{u"version"_qs, snapshot.version}});
    out.family(
        "vexilo_relay_frames_received_total", "counter", "MCUF frames taken from the server.");
    // Counters go through double, which is exact for whole numbers up to 2^53.
    out.sample(double(snapshot.framesReceived));
    out.family("vexilo_relay_datagrams_ignored_total", "counter",
        "Datagrams the relay took no frame from: strangers (not from the server), not_mcuf, "
        "short (header cut off), channels (neither 1 nor 3).");
    const RelaySnapshot::Ignored &ignored = snapshot.ignored;
    out.sample(double(ignored.strangers), {{u"reason"_qs, u"strangers"_qs}});
    out.sample(double(ignored.notMcuf), {{u"reason"_qs, u"not_mcuf"_qs}});
    out.sample(double(ignored.shortHeader), {{u"reason"_qs, u"short"_qs}});
    out.sample(double(ignored.channels), {{u"reason"_qs, u"channels"_qs}});
    out.family("vexilo_relay_frames_per_second", "gauge", "Frames taken in the last second.");
    out.sample(snapshot.framesPerSecond);
    // No frame yet: no sample, rather than an age that means nothing.
    out.family(
        "vexilo_relay_last_frame_age_seconds", "gauge", "Seconds since the last frame was taken.");
    if (snapshot.lastFrame)
        out.sample(SnapshotAge::seconds(snapshot.lastFrame->at, now));
    outputFamilies(out, snapshot.outputs);
    return out.bytes();
}

} // namespace StatusMetrics
