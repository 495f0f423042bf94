/*
 * Reads a movie written as lines of text and ends with either a movie or a refusal. The bytes are
 * decoded once and split into views of that text, which is then gone through twice: first for the
 * comments, which must give the size, then for the frames, which are checked against it. A frame
 * that breaks a rule is dropped with a warning and the reading goes on. A missing size, too many
 * frames or no valid frame refuses the whole movie.
 */
#include "movie/textmovie.h"

#include <QRegularExpression>

namespace {

// Old Macs end lines with a lone CR; the rest with LF or CR LF.
QList<QStringView> linesOf(QStringView text)
{
    // The views point into the caller's text, which must outlive them. CR LF counts as one line
    // end: without the extra step after the CR, an empty line would follow each real one and be
    // counted as a row.
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.append(text.sliced(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // A last line without a line end still counts, while a text that does end with one adds no
    // empty line.
    if (start < text.size())
        lines.append(text.sliced(start));
    return lines;
}

struct Comments
{
    std::optional<int> width;
    std::optional<int> height;
    MovieHeader header;
};

// Gives nothing for 0, for more than kMaxSide, for text such as "12px", and for digits that
// overflow an int, where toInt() fails.
std::optional<int> side(const QString &digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok || value < 1 || value > MovieLimits::kMaxSide)
        return std::nullopt;
    return value;
}

// Goes through all lines, so comments between or after the frames count too, and a repeated key
// takes its last value.
Comments readComments(const QList<QStringView> &lines)
{
    static const QRegularExpression size(QStringLiteral("([0-9]+)x([0-9]+)"));
    static const QRegularExpression pair(QStringLiteral("^#\\s*([A-Za-z_]+)\\s*=\\s*(.*?)\\s*$"));
    Comments comments;
    bool first = true;
    std::optional<int> pairWidth;
    std::optional<int> pairHeight;
    for (const QStringView line : lines) {
        if (!line.startsWith(u'#'))
            continue;
        if (first) {
            first = false;
            // The size may stand anywhere in the first comment: "# blm 18x8" gives 18 and 8. If
            // there is none, or a side is out of range, the line is still tried as a pair.
            const QRegularExpressionMatch match = size.match(line);
            if (match.hasMatch()) {
                comments.width = side(match.captured(1));
                comments.height = side(match.captured(2));
                if (comments.width && comments.height)
                    continue;
            }
        }
        const QRegularExpressionMatch match = pair.match(line);
        if (!match.hasMatch())
            continue;
        const QString key = match.captured(1).toLower();
        const QString value = match.captured(2);
        if (key == u"name")
            comments.header.title = value;
        else if (key == u"description")
            comments.header.description = value;
        else if (key == u"duration")
            comments.header.duration = value;
        else if (key == u"width")
            pairWidth = side(value);
        else if (key == u"height")
            pairHeight = side(value);
    }
    // Some paint programs give the size as two comments instead of in the first one.
    if (!comments.width || !comments.height) {
        // Both sides are replaced together, so a width from the first comment is never joined to a
        // height from a pair.
        comments.width = pairWidth;
        comments.height = pairHeight;
    }
    return comments;
}

} // namespace

MovieReading TextMovie::read(QByteArrayView bytes, const QString &name)
{
    MovieReading reading;
    reading.format = MovieFormat::Text;
    const QString text = QString::fromUtf8(bytes);
    const QList<QStringView> lines = linesOf(text);
    const Comments comments = readComments(lines);
    if (!comments.width || !comments.height) {
        reading.refusal
            = name + u": no size: wants WxH in the first comment, or width = and height = comments";
        return reading;
    }
    Movie movie;
    movie.width = *comments.width;
    movie.height = *comments.height;
    movie.header = comments.header;

    // Counts skipped frames as well, so a message names a frame by its place in the file, from 1.
    int number = 0;
    const auto skip = [&](const QString &rule) {
        reading.warnings.append(name + QStringLiteral(": frame %1 skipped: ").arg(number) + rule);
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(u'@'))
            continue;
        if (++number > MovieLimits::kMaxFrames) {
            reading.refusal
                = name + QStringLiteral(": more than %1 frames").arg(MovieLimits::kMaxFrames);
            return reading;
        }
        const QStringView durationText = lines[i].sliced(1);
        QList<QStringView> rows;
        // Collects the rows and leaves out comments among them. It stops on the next frame's line,
        // and the step back below lets the outer ++i land on it: with frames at indexes 3 and 6, i
        // goes 6, 5, 6.
        for (++i; i < lines.size() && !lines[i].startsWith(u'@'); ++i) {
            if (!lines[i].startsWith(u'#'))
                rows.append(lines[i]);
        }
        --i;
        // Blank lines between frames belong to no frame.
        while (!rows.isEmpty() && rows.constLast().trimmed().isEmpty())
            rows.removeLast();

        const std::optional<int> duration = MovieLimits::duration(durationText);
        if (!duration) {
            skip(u"duration '" + durationText.toString()
                + u"' is not a positive whole number of milliseconds");
            continue;
        }
        // The size is the movie's, so one that is too large loses each frame here and is refused
        // at the end.
        if (!MovieLimits::fitsDatagram(movie.width, movie.height, 1)) {
            skip(QStringLiteral("%1x%2 pixels do not fit one datagram")
                     .arg(movie.width)
                     .arg(movie.height));
            continue;
        }
        if (rows.size() != movie.height) {
            skip(QStringLiteral("it has %1 rows, wants %2").arg(rows.size()).arg(movie.height));
            continue;
        }
        MovieFrame frame;
        frame.duration = *duration;
        frame.pixels.resize(qsizetype(movie.width) * movie.height);
        char *out = frame.pixels.data();
        QString problem;
        // The length is tested before the row is read, so row[x] stays inside it and out moves on
        // by exactly width values a row.
        for (int r = 0; r < movie.height && problem.isEmpty(); ++r) {
            const QStringView row = rows[r];
            if (row.size() < movie.width) {
                problem = QStringLiteral("row %1 has %2 characters, wants %3")
                              .arg(r + 1)
                              .arg(row.size())
                              .arg(movie.width);
                break;
            }
            // A longer row counts by its first characters.
            for (int x = 0; x < movie.width; ++x)
                *out++ = row[x] == u'1' ? 1 : 0;
        }
        if (!problem.isEmpty()) {
            skip(problem);
            continue;
        }
        movie.frames.append(frame);
    }
    if (movie.frames.isEmpty()) {
        reading.refusal = name + u": no valid frame";
        return reading;
    }
    // A refused reading returns before this, without the frames found so far.
    reading.movie = movie;
    return reading;
}
