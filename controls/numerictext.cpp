/*
 * Turns text into numbers, and numbers into narrower types or back into text. val gathers the
 * longest numeric prefix, lets std::from_chars read it and settles out-of-range results itself.
 * The integer conversions round with nearestEven before they check the range, so val followed by
 * toInt32 gives an empty result for a number that does not fit.
 */
#include "controls/numerictext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace NumericText {

namespace {

// ASCII digits only: QChar::isDigit also accepts digits of other scripts, which val could not pass
// to from_chars as a char.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

template <typename Int> std::optional<Int> toInt(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // Rounding comes before the range check: for 16 bits 32767.4 becomes 32767 and fits, while
    // 32767.5 becomes 32768 and does not.
    const double rounded = nearestEven(value);
    if (rounded < double(std::numeric_limits<Int>::min())
        || rounded > double(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return Int(rounded);
}

// For a number that from_chars finds out of range: too large (true) or too small (false)?
// Decided by the decimal position of its first significant digit.
bool overflows(const std::string &number)
{
    const auto exponentAt = number.find('e');
    const std::string mantissa = number.substr(0, exponentAt);
    const auto pointAt = std::min(mantissa.find('.'), mantissa.size());
    const auto firstSignificant = mantissa.find_first_of("123456789");
    // Digits before the point count up, zeros after it count down: 123.4 gives 3, 0.001 gives -2.
    // With the exponent added, 1e400 ends at 401 (too large) and 1e-400 at -399 (too small).
    long long position = firstSignificant < pointAt ? (long long)(pointAt - firstSignificant)
                                                    : -(long long)(firstSignificant - pointAt - 1);
    if (exponentAt != std::string::npos) {
        const std::string exponent = number.substr(exponentAt + 1);
        // Exponents long enough to overflow long long are clamped; the sign is all that matters.
        long long e = 0;
        // from_chars reads a minus sign but no plus, so a leading plus is stepped over.
        std::from_chars(
            exponent.data() + (exponent[0] == '+'), exponent.data() + exponent.size(), e);
        if (exponent.size() > 18)
            e = exponent[0] == '-' ? -(1LL << 40) : (1LL << 40);
        position += e;
    }
    return position > 0;
}

} // namespace

double val(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;

    // The longest prefix that forms a number, as ASCII for from_chars (short texts stay in place).
    std::string number;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    auto takeDigits = [&] {
        const auto before = number.size();
        while (i < n && isDigit(text[i]))
            number += char(text[i++].unicode());
        return number.size() - before;
    };
    auto mantissaDigits = takeDigits();
    if (i < n && text[i] == u'.') {
        number += '.';
        ++i;
        mantissaDigits += takeDigits();
    }
    if (mantissaDigits == 0)
        return 0.0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        // j only looks ahead: without a digit after the e and its sign, i stays put and "12e+"
        // reads as 12.
        qsizetype j = i + 1;
        const bool signedExponent = j < n && (text[j] == u'+' || text[j] == u'-');
        if (signedExponent)
            ++j;
        if (j < n && isDigit(text[j])) {
            number += 'e';
            if (signedExponent)
                number += char(text[j - 1].unicode());
            i = j;
            takeDigits();
        }
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range)
        value = overflows(number) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

double nearestEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction < 0.5)
        return below;
    if (fraction > 0.5)
        return below + 1.0;
    // Only an exact half gets here. For -2.5 below is -3, which is odd, so the result is -2.
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

std::optional<std::int16_t> toInt16(double value)
{
    return toInt<std::int16_t>(value);
}

std::optional<std::int32_t> toInt32(double value)
{
    return toInt<std::int32_t>(value);
}

std::optional<float> toSingle(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
        return std::nullopt;
    return float(value);
}

QString numberText(std::int64_t value)
{
    return QString::number(value);
}

} // namespace NumericText
