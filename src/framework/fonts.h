#pragma once

#include <QFont>

class QWidget;

// The fonts the window designs name. MS Sans Serif and Tahoma are not on Linux:
// the free look-alikes from Wine's font set are loaded once at start-up and the
// design names are mapped onto them; DejaVu Sans stands in when they are missing.
namespace Fonts {

// Loads the look-alike fonts and maps the design names onto them. Safe to call
// more than once; later calls do nothing.
void install();

// Sizes are given in points as in the designs; they are turned into pixels at
// 96 dots per inch so that a control's text fits its box on any screen.
QFont msSansSerif(qreal points, bool bold = false, bool italic = false);
QFont tahoma(qreal points, bool bold = false);
QFont timesNewRoman(qreal points, bool bold = false);

// Keeps the text of `window` and of the controls in it legible at the device
// pixel ratio of the screen it is shown on, now and whenever it moves to
// another. The MS Sans Serif look-alike is a bitmap font: the font engine
// draws its glyphs at their own pixel size whatever the ratio, so on a screen
// scaled by 1.5 or 2 they would come out at two thirds or half the size of
// the window around them. Where the window's ratio is not 1, every font of
// that face set on the window or a control in it is replaced by the scalable
// look-alike at the same size, and put back at ratio 1.
void followScreenScale(QWidget *window);

// The font a control set to `font` shows at device pixel ratio `ratio`.
QFont forPixelRatio(const QFont &font, qreal ratio);

} // namespace Fonts
