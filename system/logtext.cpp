#include "system/logtext.h"

#include <QList>

namespace {

bool needsEscape(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfffd
        || (c >= 0xd800 && c <= 0xdfff);
}

void appendCodePoint(QString &out, char32_t c)
{
    switch (c) {
    case '\n':
        out += u"\\n";
        return;
    case '\r':
        out += u"\\r";
        return;
    case '\t':
        out += u"\\t";
        return;
    case '\'':
        out += u"\\'";
        return;
    default:
        break;
    }
    if (!needsEscape(c)) {
        const char32_t one[1]{c};
        out += QString::fromUcs4(one, 1);
    } else if (c < 0x80) {
        out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    } else {
        out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
}

// The code point of the UTF-8 sequence at bytes[at] and its length; length 0 when no valid
// sequence starts there (overlong forms, surrogates and values past U+10FFFF are invalid too).
std::pair<char32_t, qsizetype> decodeAt(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes[i]); };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    qsizetype length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        value = lead & 0x1f;
        lowest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        value = lead & 0x0f;
        lowest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    } else {
        return {0, 0};
    }
    if (at + length > bytes.size())
        return {0, 0};
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return {0, 0};
        value = (value << 6) | (byte(at + i) & 0x3f);
    }
    if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return {0, 0};
    return {value, length};
}

} // namespace

namespace LogText {

QString quoted(QStringView text)
{
    QString out(u'\'');
    for (const char32_t c : text.toUcs4())
        appendCodePoint(out, c);
    return out + u'\'';
}

QString quoted(QByteArrayView bytes)
{
    QString out(u'\'');
    for (qsizetype at = 0; at < bytes.size();) {
        const auto [c, length] = decodeAt(bytes, at);
        if (length == 0) {
            out += QStringLiteral("\\x%1").arg(uint(uchar(bytes[at])), 2, 16, QLatin1Char('0'));
            ++at;
            continue;
        }
        appendCodePoint(out, c);
        at += length;
    }
    return out + u'\'';
}

} // namespace LogText
