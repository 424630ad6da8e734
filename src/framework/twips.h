#pragma once

#include <QRect>
#include <QSize>

// Window designs place controls in twips: 15 twips to a pixel at 96 dots per inch.
namespace twips {

constexpr int px(int twips)
{
    return twips / 15;
}
constexpr QRect rect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}
constexpr QSize size(int width, int height)
{
    return QSize(px(width), px(height));
}

} // namespace twips
