/*
 * Translates LED output options between text and values, and gives the LED limit of each format.
 * Parsing and printing share one table of format names and one string of colour letters, so they
 * agree. Matching is case-sensitive, and unknown text gives nothing.
 */
#include "leds/ledoptions.h"

namespace {

constexpr std::array<std::pair<LedFormat, const char *>, 4> kFormatNames{{
    {LedFormat::Raw, "raw"},
    {LedFormat::Adalight, "adalight"},
    {LedFormat::Tpm2, "tpm2"},
    {LedFormat::Glediator, "glediator"},
}};

constexpr char kColours[] = "rgb";

} // namespace

QString LedOptions::formatName(LedFormat format)
{
    for (const auto &[each, name] : kFormatNames) {
        if (each == format)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<LedFormat> LedOptions::parseFormat(const QString &text)
{
    for (const auto &[each, name] : kFormatNames) {
        if (text == QLatin1StringView(name))
            return each;
    }
    return std::nullopt;
}

// Three letters with none repeated make the result a permutation of 0, 1 and 2: "grb" gives {1, 0,
// 2}, while "rrb" fails at its second letter.
std::optional<std::array<int, 3>> LedOptions::parseOrder(const QString &text)
{
    if (text.size() != 3)
        return std::nullopt;
    std::array<int, 3> order{};
    bool seen[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The search covers three characters and so leaves out the terminating zero, which
        // toLatin1() returns for a character outside Latin-1.
        const char *at = std::char_traits<char>::find(kColours, 3, text[i].toLatin1());
        if (!at || seen[at - kColours])
            return std::nullopt;
        order[size_t(i)] = int(at - kColours);
        seen[at - kColours] = true;
    }
    return order;
}

QString LedOptions::orderName(const std::array<int, 3> &order)
{
    QString name;
    for (const int colour : order)
        name += QLatin1Char(kColours[colour]);
    return name;
}

qint64 LedOptions::maxLeds(LedFormat format)
{
    switch (format) {
    case LedFormat::Raw:
        return std::numeric_limits<qint64>::max();
    case LedFormat::Tpm2:
        // Its 16-bit size counts payload bytes, three per LED.
        return 65535 / 3;
    case LedFormat::Adalight:
    case LedFormat::Glediator:
        return 65535;
    }
    return 0;
}
