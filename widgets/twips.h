#pragma once

#include <optional>

// Places and sizes of the window and its boxes are in twips; drawing is in pixels.
constexpr int kTwipsPerPixel = 15;

// Whole pixels (nearest, halves to even) for a size in twips; empty for a negative size, not a
// number, or one no widget can take.
std::optional<int> pixelsFromTwips(float twips);
