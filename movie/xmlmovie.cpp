/*
 * Turns an XML movie into a Movie and back. Reading takes one parser forward through the document:
 * the root comes first, as its size and depth are what each frame is checked against. A bad frame
 * is dropped with a warning, while a bad root or broken XML refuses the movie. Writing joins a
 * head, the frames and a tail; frame() adds up the exact size of its text and then fills it piece
 * by piece. The functions that write in place check no bounds, so the size functions must change
 * along with them.
 */
#include "movie/xmlmovie.h"

#include "movie/avx2.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct FrameCheck
{
    QString problem;
    MovieFrame frame;
};

// Lower case, like the digits the vector code makes by itself. Changing only this would make the
// text depend on the processor.
constexpr char kHexDigits[] = "0123456789abcdef";

// The reader, rowSize() and writeRows() all ask here, so they agree on the width: 4 bits reach 15,
// the one digit f, while 5 bits reach 31, the two digits 1f.
int digitsPerValue(int bits)
{
    return bits <= 4 ? 1 : 2;
}

// Takes upper case too, though the writer uses lower case. Any other character gives -1.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Spaces around the number are allowed. An empty text, a unit after the digits, 0 or more than
// kMaxSide gives nothing.
std::optional<int> sideOf(QStringView text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > MovieLimits::kMaxSide)
        return std::nullopt;
    return value;
}

// The state of one reading. The parser only moves forward, so a Reader serves for a single read().
class Reader
{
public:
    // The parser gets its own copy of the bytes and does not depend on the caller's buffer.
    Reader(QByteArrayView bytes, const QString &name)
        : xml(bytes.toByteArray())
        , name(name)
    { }

    MovieReading read();

private:
    QString refuse(const QString &what) const { return name + u": " + what; }
    // Empty when the root is good, otherwise the text of the refusal.
    std::optional<QString> readRoot();
    void readHeader();
    void readFrame(int number);
    QString checkRow(QStringView row, int number, char *out) const;

    QXmlStreamReader xml;
    QString name;
    // Filled as the parsing goes on; read() hands it over only once nothing has refused it.
    Movie movie;
    MovieReading reading;
};

MovieReading Reader::read()
{
    reading.format = MovieFormat::Xml;
    if (const std::optional<QString> refusal = readRoot()) {
        reading.refusal = *refusal;
        return reading;
    }
    int number = 0;
    // Each branch must leave the parser at its element's end tag, or the next call would go on
    // inside that element. The loop ends at the root's end tag or on an error, which the tests
    // below tell apart.
    while (xml.readNextStartElement()) {
        if (xml.name() == u"header") {
            readHeader();
        } else if (xml.name() == u"frame") {
            // Counted before the frame is read, with the skipped ones included. One too many
            // refuses the whole movie, not just the surplus.
            if (++number > MovieLimits::kMaxFrames) {
                reading.refusal
                    = refuse(QStringLiteral("more than %1 frames").arg(MovieLimits::kMaxFrames));
                return reading;
            }
            readFrame(number);
        } else {
            xml.skipCurrentElement();
        }
    }
    // A file whose writing was cut off ends like this, so its complete frames are kept. Other XML
    // errors refuse the movie, even after good frames.
    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        reading.warnings.append(name
            + QStringLiteral(
                ": ends before its closing tags; the %1 frames before the cut are kept")
                  .arg(movie.frames.size()));
    } else if (xml.hasError()) {
        reading.refusal = refuse(QStringLiteral("not well-formed XML at line %1: %2")
                                     .arg(xml.lineNumber())
                                     .arg(xml.errorString()));
        return reading;
    }
    // A cut file can come here too: if it breaks off within its first frame, it gets both the
    // warning above and this refusal.
    if (movie.frames.isEmpty()) {
        reading.refusal = refuse(QStringLiteral("no valid frame"));
        return reading;
    }
    reading.movie = movie;
    return reading;
}

std::optional<QString> Reader::readRoot()
{
    if (!xml.readNextStartElement()) {
        if (xml.hasError())
            return refuse(QStringLiteral("not well-formed XML at line %1: %2")
                              .arg(xml.lineNumber())
                              .arg(xml.errorString()));
        return refuse(QStringLiteral("no root element"));
    }
    if (xml.name() != u"blm")
        return refuse(u"the root element is '" + xml.name().toString() + u"', not 'blm'");
    const QXmlStreamAttributes attributes = xml.attributes();
    if (!attributes.hasAttribute(QLatin1StringView("width"))
        || !attributes.hasAttribute(QLatin1StringView("height")))
        return refuse(QStringLiteral("no size: the blm element wants width and height"));
    const std::optional<int> width = sideOf(attributes.value(QLatin1StringView("width")));
    const std::optional<int> height = sideOf(attributes.value(QLatin1StringView("height")));
    if (!width || !height)
        return refuse(u"size " + attributes.value(QLatin1StringView("width")).toString() + u'x'
            + attributes.value(QLatin1StringView("height")).toString()
            + QStringLiteral(" is not whole numbers from 1 to %1").arg(MovieLimits::kMaxSide));
    movie.width = *width;
    movie.height = *height;
    // Old files leave out the attributes that have their default.
    if (attributes.hasAttribute(QLatin1StringView("bits"))) {
        // An attribute that is present must be valid; a wrong one refuses the movie and does not
        // fall back to the default. More than 8 bits would fit neither the byte that stores a
        // value nor its two digits.
        bool ok = false;
        movie.bits = attributes.value(QLatin1StringView("bits")).trimmed().toInt(&ok);
        if (!ok || movie.bits < 1 || movie.bits > 8)
            return refuse(u"bits '" + attributes.value(QLatin1StringView("bits")).toString()
                + u"' is not 1 to 8");
    }
    if (attributes.hasAttribute(QLatin1StringView("channels"))) {
        bool ok = false;
        movie.channels = attributes.value(QLatin1StringView("channels")).trimmed().toInt(&ok);
        if (!ok || (movie.channels != 1 && movie.channels != 3))
            return refuse(u"channels '" + attributes.value(QLatin1StringView("channels")).toString()
                + u"' is not 1 or 3");
    }
    return std::nullopt;
}

// Fills the fields through a table of names and pointers into movie.header. Unknown elements are
// skipped, the last of a repeated element stands, and text inside an element's children is taken
// along with its own.
void Reader::readHeader()
{
    MovieHeader &header = movie.header;
    const std::array<std::pair<QStringView, QString *>, 8> fields{
        {{u"title", &header.title}, {u"description", &header.description},
            {u"creator", &header.creator}, {u"author", &header.author}, {u"email", &header.email},
            {u"url", &header.url}, {u"duration", &header.duration}, {u"loop", &header.loop}}};
    while (xml.readNextStartElement()) {
        const auto field = std::find_if(fields.begin(), fields.end(),
            [this](const auto &entry) { return xml.name() == entry.first; });
        if (field == fields.end()) {
            xml.skipCurrentElement();
            continue;
        }
        *field->second = xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
}

// Reads the whole frame first and judges it afterwards, so the parser stands at the frame's end
// tag whatever the verdict and read() can go on with the next one.
void Reader::readFrame(int number)
{
    // Taken before the rows, because the parser holds only the attributes of the current start
    // tag.
    const QString durationText = xml.attributes().value(QLatin1StringView("duration")).toString();
    QStringList rows;
    while (xml.readNextStartElement()) {
        // A child element within a row is passed over with its text. With the parser's default
        // behaviour it would raise an error, and that would refuse the movie.
        if (xml.name() == u"row")
            rows.append(xml.readElementText(QXmlStreamReader::SkipChildElements));
        else
            xml.skipCurrentElement();
    }
    // A frame cut off by the end of the file is no frame, and no fault of its own.
    if (xml.hasError())
        return;
    const auto skip = [&](const QString &rule) {
        reading.warnings.append(name + QStringLiteral(": frame %1 skipped: ").arg(number) + rule);
    };
    const std::optional<int> duration = MovieLimits::duration(durationText);
    if (!duration)
        return skip(
            u"duration '" + durationText + u"' is not a positive whole number of milliseconds");
    // Stands before the resize below, so a size that fits no datagram allocates no pixels.
    if (!MovieLimits::fitsDatagram(movie.width, movie.height, movie.channels))
        return skip(QStringLiteral("%1x%2 pixels of %3 channels do not fit one datagram")
                        .arg(movie.width)
                        .arg(movie.height)
                        .arg(movie.channels));
    if (rows.size() != movie.height)
        return skip(QStringLiteral("it has %1 rows, wants %2").arg(rows.size()).arg(movie.height));
    MovieFrame frame;
    frame.duration = *duration;
    const qsizetype rowValues = qsizetype(movie.width) * movie.channels;
    frame.pixels.resize(rowValues * movie.height);
    // Each row fills its own slice: with width 18 and 3 channels rowValues is 54, so the row at r
    // = 2 starts at 108. One bad row drops the frame, which is appended only after all have
    // passed.
    for (int r = 0; r < movie.height; ++r) {
        const QString problem = checkRow(rows[r], r + 1, frame.pixels.data() + r * rowValues);
        if (!problem.isEmpty())
            return skip(problem);
    }
    movie.frames.append(frame);
}

// Stores the row's values at out, which needs room for width * channels of them, and returns the
// problem or an empty text. After a problem some values may already be stored, so the caller must
// drop the frame.
QString Reader::checkRow(QStringView row, int number, char *out) const
{
    const QStringView digits = row.trimmed();
    const int perValue = digitsPerValue(movie.bits);
    const qsizetype wanted = qsizetype(movie.width) * movie.channels * perValue;
    // Only a row that is too short fails; whatever follows the wanted digits is ignored. Width 2
    // with 3 channels and two digits a value wants 12.
    if (digits.size() < wanted)
        return QStringLiteral("row %1 has %2 digits, wants %3")
            .arg(number)
            .arg(digits.size())
            .arg(wanted);
    const int maxval = movie.maxval();
    for (qsizetype i = 0; i < wanted; i += perValue) {
        int value = 0;
        for (int d = 0; d < perValue; ++d) {
            const int digit = hexValue(digits[i + d]);
            if (digit < 0)
                return QStringLiteral("row %1: '%2' is not a hexadecimal digit")
                    .arg(number)
                    .arg(digits[i + d]);
            // The high digit comes first: 1f gives 1 * 16 + 15 = 31, and 20 gives 32, which a
            // maxval of 31 refuses.
            value = value * 16 + digit;
        }
        if (value > maxval)
            return QStringLiteral("row %1: value %2 exceeds maxval %3")
                .arg(number)
                .arg(value)
                .arg(maxval);
        *out++ = char(value);
    }
    return {};
}

} // namespace

MovieReading XmlMovie::read(QByteArrayView bytes, const QString &name)
{
    return Reader(bytes, name).read();
}

// Leaves the root element open for the frames, so the text is complete only once tail() has been
// added.
QByteArray XmlMovie::head(const Movie &movie)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("blm"));
    xml.writeAttribute(QStringLiteral("width"), QString::number(movie.width));
    xml.writeAttribute(QStringLiteral("height"), QString::number(movie.height));
    xml.writeAttribute(QStringLiteral("bits"), QString::number(movie.bits));
    xml.writeAttribute(QStringLiteral("channels"), QString::number(movie.channels));
    const MovieHeader &header = movie.header;
    // The same names as in readHeader(). A field added to only one of the two lists would be lost
    // in reading or never written.
    const std::array<std::pair<QString, const QString *>, 8> fields{{
        {QStringLiteral("title"), &header.title},
        {QStringLiteral("description"), &header.description},
        {QStringLiteral("creator"), &header.creator},
        {QStringLiteral("author"), &header.author},
        {QStringLiteral("email"), &header.email},
        {QStringLiteral("url"), &header.url},
        {QStringLiteral("duration"), &header.duration},
        {QStringLiteral("loop"), &header.loop},
    }};
    // Empty fields are left out, and with all of them empty there is no header element at all.
    if (std::any_of(
            fields.begin(), fields.end(), [](const auto &f) { return !f.second->isEmpty(); })) {
        xml.writeStartElement(QStringLiteral("header"));
        for (const auto &[element, text] : fields) {
            if (!text->isEmpty())
                xml.writeTextElement(element, *text);
        }
        xml.writeEndElement();
    }
    // Closes the root's start tag; the frames follow as plain text.
    xml.writeCharacters(QString());
    return bytes;
}

QByteArray XmlMovie::frame(const Movie &movie, const MovieFrame &frame)
{
    // A frame short of values (never one read or recorded) gets zeros for the rest.
    QByteArray values = frame.pixels;
    // Also cuts a frame that has too many values. This works on a copy, so the caller's frame
    // stays as it is.
    values.resize(qsizetype(movie.width) * movie.height * movie.channels, '\0');
    // Allocated once and left uninitialised, so the pieces must fill it to the last byte. For 18x8
    // pixels of 8 bits, one channel and a duration of 40 it is 26 + 8 * 56 + 13 = 487 bytes.
    QByteArray bytes(frameStartSize(frame.duration) + movie.height * rowSize(movie) + kFrameEndSize,
        Qt::Uninitialized);
    char *out = writeFrameStart(bytes.data(), frame.duration);
    writeFrameEnd(writeRows(out, movie, values.constData(), movie.height));
    return bytes;
}

namespace {

// Each piece that opens a line brings its own line break and indent, so they follow one another
// without separators. The size functions take their lengths from these texts.
constexpr QByteArrayView kFrameStart("\n    <frame duration=\"");
constexpr QByteArrayView kFrameStartEnd("\">");
constexpr QByteArrayView kRowStart("\n        <row>");
constexpr QByteArrayView kRowEnd("</row>");
constexpr QByteArrayView kFrameEnd("\n    </frame>");
// The header gives this size as a plain number; here it is tied to the text: a line break, 4
// spaces and 8 characters.
static_assert(kFrameEnd.size() == XmlMovie::kFrameEndSize);

// Checks no bounds. Returns the end of the copy, where the next piece goes.
char *put(char *out, QByteArrayView text)
{
    return std::copy(text.begin(), text.end(), out);
}

#if defined(VEXILO_AVX2)
// hexPairs() 32 values at a time; returns how many it did.
VEXILO_AVX2_FUNCTION qsizetype hexPairsAvx2(const quint8 *in, qsizetype count, char *out)
{
    // The shift below works on 16-bit units, so bits of the neighbouring byte slide in; this mask
    // removes them and leaves an index from 0 to 15.
    const __m256i low = _mm256_set1_epi8(0x0F);
    // Listed twice because the shuffle looks up within each 128-bit lane. A byte 0x5a splits into
    // 5 and 10, which pick '5' and 'a'.
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a',
        'b', 'c', 'd', 'e', 'f', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c',
        'd', 'e', 'f');
    qsizetype i = 0;
    // Full blocks only, so nothing is read past in or written past out; the caller does the rest.
    for (; i + 32 <= count; i += 32, out += 64) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        const __m256i high
            = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low));
        const __m256i lowDigits = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, low));
        // Interleaved within each 128-bit lane: values 0-7 and 16-23, then 8-15 and 24-31.
        const __m256i first = _mm256_unpacklo_epi8(high, lowDigits);
        const __m256i second = _mm256_unpackhi_epi8(high, lowDigits);
        // Brings the lanes back into order: 0x20 joins the two low ones, values 0 to 15, and 0x31
        // the two high ones, values 16 to 31.
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out + 32), _mm256_permute2x128_si256(first, second, 0x31));
    }
    return i;
}
#endif

// Two lower-case hexadecimal digits per byte. A recording writes some 10,000 values a frame,
// a thousand frames a second, so sixteen or 32 at a time where the processor has the
// instructions.
char *hexPairs(const quint8 *in, qsizetype count, char *out)
{
    // Built once, on the first call. Entry 0x5a holds '5' and 'a'.
    static const std::array<std::array<char, 2>, 256> kDigits = [] {
        std::array<std::array<char, 2>, 256> digits{};
        for (int v = 0; v < 256; ++v)
            digits[v] = {kHexDigits[v >> 4], kHexDigits[v & 0xF]};
        return digits;
    }();
    // Shared by the stages below, each going on where the one before stopped. With both vector
    // stages, 50 values go as 32, 16 and 2.
    qsizetype i = 0;
#if defined(VEXILO_AVX2)
    if (hasAvx2()) {
        i = hexPairsAvx2(in, count, out);
        out += 2 * i;
    }
#endif
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    // What a digit past nine needs on top of '0': 97 - 48 - 10 = 39. So 11 becomes 48 + 11 + 39 =
    // 98, 'b', while 9 gets no extra and becomes 57, '9'.
    const __m128i pastNine = _mm_set1_epi8('a' - '0' - 10);
    const auto digits = [&](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), pastNine);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero), letters);
    };
    for (; i + 16 <= count; i += 16, out += 32) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low));
        const __m128i lowDigits = digits(_mm_and_si128(bytes, low));
        // The high digit goes first in each pair. The low half holds values 0 to 7 and the other 8
        // to 15, so a single lane needs no reordering.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(high, lowDigits));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(high, lowDigits));
    }
#endif
    // Takes what the blocks left over, or everything where there are no vector instructions.
    for (; i < count; ++i, out += 2)
        std::memcpy(out, kDigits[in[i]].data(), 2);
    return out;
}

// A duration's digits, without an allocation for them.
struct Digits
{
    explicit Digits(int value)
    {
        end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    }
    QByteArrayView view() const { return QByteArrayView(text.data(), end); }
    // The longest int, -2147483648, has 11 characters, so to_chars() has room for any value.
    std::array<char, 12> text;
    // Points into this object's own text, so a view is good only while the object lives. The
    // callers use it up within one expression.
    char *end;
};

} // namespace

// Must count exactly what writeFrameStart() writes: 22 + 2 + 2 = 26 bytes for a duration of 40.
qsizetype XmlMovie::frameStartSize(int duration)
{
    return kFrameStart.size() + Digits(duration).view().size() + kFrameStartEnd.size();
}

char *XmlMovie::writeFrameStart(char *out, int duration)
{
    out = put(out, kFrameStart);
    out = put(out, Digits(duration).view());
    return put(out, kFrameStartEnd);
}

// One row with its line break and tags: 14 + 18 * 3 * 2 + 6 = 128 bytes for width 18, 3 channels
// and 8 bits.
qsizetype XmlMovie::rowSize(const Movie &movie)
{
    return kRowStart.size() + qsizetype(movie.width) * movie.channels * digitsPerValue(movie.bits)
        + kRowEnd.size();
}

// rows may be less than the movie's height, so a frame can be written in parts. values must hold
// rows * width * channels bytes.
char *XmlMovie::writeRows(char *out, const Movie &movie, const char *values, int rows)
{
    const qsizetype rowValues = qsizetype(movie.width) * movie.channels;
    // Unsigned, because a value above 127 would be negative in a signed char and index outside the
    // digit tables.
    const quint8 *in = reinterpret_cast<const quint8 *>(values);
    const bool pairs = digitsPerValue(movie.bits) == 2;
    for (int r = 0; r < rows; ++r, in += rowValues) {
        out = put(out, kRowStart);
        if (pairs) {
            out = hexPairs(in, rowValues, out);
        } else {
            // The mask keeps the index within the sixteen digits; of a larger value only the low
            // four bits are written.
            for (qsizetype i = 0; i < rowValues; ++i)
                *out++ = kHexDigits[in[i] & 0xF];
        }
        out = put(out, kRowEnd);
    }
    return out;
}

char *XmlMovie::writeFrameEnd(char *out)
{
    return put(out, kFrameEnd);
}

QByteArray XmlMovie::tail()
{
    // Closes the root that head() left open. The line break comes first because a frame ends
    // without one.
    return QByteArrayLiteral("\n</blm>\n");
}

QByteArray XmlMovie::write(const Movie &movie)
{
    // Joins the same pieces that a file written as it goes is made of, so both give the same text.
    QByteArray bytes = head(movie);
    for (const MovieFrame &each : movie.frames)
        bytes += frame(movie, each);
    return bytes + tail();
}
