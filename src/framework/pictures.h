#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <utility>

// The pictures compiled in as resources under :/assets. Each one is stored
// drawn for four device pixel ratios, side by side: "skin.png" (1x),
// "skin@1.5x.png", "skin@2x.png" and "skin@3x.png". The toolkit's own @Nx
// lookup knows whole ratios only, so the drawing is chosen here: the smallest
// drawn at or above the screen's ratio, which is then only ever scaled down,
// or the largest for screens beyond 3x. Every picture a window shows is loaded
// through this file.
namespace pictures {

// The drawn ratio that serves a screen of the given device pixel ratio.
qreal drawnRatio(qreal devicePixelRatio);

// The resource path of the drawing of `name` ("skin.png") at a drawn ratio.
QString path(const QString &name, qreal drawnRatio);

// The drawing of `name` for a screen of the given device pixel ratio, carrying
// its own ratio so that it paints at the picture's logical size.
QPixmap load(const QString &name, qreal devicePixelRatio);

// An icon holding every drawing of `name`: the toolkit picks the drawing for
// the screen and the size it shows the icon at.
QIcon icon(const QString &name);

} // namespace pictures

// One picture kept for the surface it is painted on: loaded on first use and
// loaded again when the surface's device pixel ratio changes (the window moved
// to another screen).
class ScaledPicture {
public:
    explicit ScaledPicture(QString name) : m_name(std::move(name)) {}

    const QString &name() const { return m_name; }
    // The drawing for a surface of the given device pixel ratio.
    const QPixmap &forRatio(qreal devicePixelRatio) const;

private:
    QString m_name;
    mutable qreal m_ratio = 0; // the drawn ratio of m_pixmap
    mutable QPixmap m_pixmap;
};
