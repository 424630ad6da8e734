#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// The main icon's design as a desktop application icon: drawn from its
// geometry at each size a desktop asks for, and as SVG, laid out in the
// hicolor icon theme's folders.
namespace AppIcons {

// The pixel sizes drawn, each into <size>x<size>/apps/.
const QList<int> &sizes();

// The design drawn at size x size pixels: opaque 24-bit. At 32 pixels it has
// exactly the pixels of the window's icon.
QImage draw(int size);

// The design as a scalable picture, for scalable/apps/.
QByteArray svg();

// Writes every size and the SVG under root, named after applicationId
// ("16x16/apps/<id>.png", ..., "scalable/apps/<id>.svg"). On failure answers
// false with a message in error.
bool write(const QString &root, const QString &applicationId, QString *error);

} // namespace AppIcons
