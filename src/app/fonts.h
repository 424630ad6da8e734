#pragma once

#include <QFont>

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

} // namespace Fonts
