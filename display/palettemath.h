#pragma once

#include <QtGlobal>

#include <optional>

class QStringView;

// The arithmetic of the intensity palette, free of widgets so that it can be checked alone.
namespace PaletteMath {

// A colour text's share per intensity step: its low 8 bits over maxVal, in single precision.
// Empty when the text's number is outside the signed 32-bit range (the fraction then stays 0);
// with maxVal 0 it is infinite or not a number.
std::optional<float> colourFraction(QStringView text, quint8 maxVal);

// Component of entry i: the exact product of i and the fraction, halves to even; empty when that
// product has no integer value.
std::optional<qint32> component(float fraction, int i);

} // namespace PaletteMath
