#pragma once

#include <QImage>

// The main window's background picture: 305 x 130 pixels, opaque 24-bit.
namespace Skin {

constexpr int kWidth = 305;
constexpr int kHeight = 130;

// Drawn at scale device pixels to each of its pixels.
QImage draw(double scale);

} // namespace Skin
