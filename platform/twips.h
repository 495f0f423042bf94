#pragma once

// Places and sizes of the window and its boxes are in twips; drawing is in pixels.
constexpr int kTwipsPerPixel = 15;
