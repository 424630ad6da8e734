#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>

// Lettering for the pictures. The typefaces are read straight from their font
// files, so the outlines, and with them the pictures, do not depend on which
// fonts the machine has configured. Outlines are unhinted.
namespace Lettering {

enum class Face {
    Bold, // DejaVu Sans Bold
    Book, // DejaVu Sans
};

// Loads every face. On failure answers false and sets error to a message
// naming the file that could not be read.
bool load(QString *error);

// The outline of text, scaled so that its ink exactly fills box.
QPainterPath stretched(Face face, const QString &text, const QRectF &box);

// The outline of text with its ink inkHeight pixels high, centred in area and
// narrowed where it would be wider than the area. The ink's top lands on a
// whole pixel so that the tops of the letters stay crisp.
QPainterPath centred(Face face, const QString &text, const QRectF &area, double inkHeight);

} // namespace Lettering
