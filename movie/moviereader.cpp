#include "movie/moviereader.h"

#include "movie/textmovie.h"
#include "movie/xmlmovie.h"

MovieReading MovieReader::read(QByteArrayView bytes, const QString &name)
{
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < bytes.size() && QChar::isSpace(uchar(bytes[start])))
        ++start;
    const char first = start < bytes.size() ? bytes[start] : '\0';
    // Some files have blank lines before the XML declaration, which XML itself does not allow.
    if (first == '<')
        return XmlMovie::read(bytes.sliced(start), name);
    if (first == '#' || first == '@')
        return TextMovie::read(bytes, name);
    MovieReading reading;
    reading.refusal = name + u": neither an XML movie nor a text movie";
    return reading;
}
