#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// The one numeric reading of box texts that the whole program shares.
namespace NumericText {

// Leading number of a text as a double: blanks skipped, then an optional sign, digits, a decimal
// point and an exponent. A text that begins with no number reads as 0 ("COM3" is 0, "12abc" 12).
double val(QStringView text);

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double nearestEven(double value);

// Conversions to a signed integer of a fixed width; empty when the rounded value does not fit or
// the value is infinite or not a number.
std::optional<std::int16_t> toInt16(double value);
std::optional<std::int32_t> toInt32(double value);

// A value worked out in double precision, as single precision; empty when it has no
// single-precision form (infinite, not a number, or beyond the largest float).
std::optional<float> toSingle(double value);

// Plain decimal digits, a minus sign only when negative.
QString numberText(std::int64_t value);

} // namespace NumericText
