#include "framework/pictures.h"

#include <QImageReader>

#include <array>

namespace pictures {

namespace {

struct Drawing {
    qreal ratio;
    const char *suffix;
};

// The ratios the pictures are drawn at, smallest first, with the suffix that
// names each drawing.
constexpr std::array<Drawing, 4> kDrawings{{{1.0, ""}, {1.5, "@1.5x"}, {2.0, "@2x"}, {3.0, "@3x"}}};

} // namespace

qreal drawnRatio(qreal devicePixelRatio)
{
    for (const Drawing &drawing : kDrawings) {
        // A ratio a hair above a drawn one (1.5000001 from arithmetic on a
        // scale factor) is served by that drawing.
        if (devicePixelRatio <= drawing.ratio + 1e-6)
            return drawing.ratio;
    }
    return kDrawings.back().ratio;
}

QString path(const QString &name, qreal ratio)
{
    QString file = QStringLiteral(":/assets/") + name;
    for (const Drawing &drawing : kDrawings) {
        if (drawing.ratio == ratio) {
            file.insert(file.lastIndexOf(QLatin1Char('.')), QLatin1String(drawing.suffix));
            break;
        }
    }
    return file;
}

QPixmap load(const QString &name, qreal devicePixelRatio)
{
    const qreal ratio = drawnRatio(devicePixelRatio);
    // Read as the PNG it is: a reader left to guess asks every image plugin
    // first, loading them and the libraries behind them before the window shows.
    QImageReader reader(path(name, ratio), "png");
    reader.setAutoDetectImageFormat(false);
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon icon(const QString &name)
{
    // Added as pictures read like every other one: given file names, the icon
    // would read them with a reader that asks every image plugin first.
    QIcon icon;
    for (const Drawing &drawing : kDrawings)
        icon.addPixmap(load(name, drawing.ratio));
    return icon;
}

} // namespace pictures

const QPixmap &ScaledPicture::forRatio(qreal devicePixelRatio) const
{
    const qreal ratio = pictures::drawnRatio(devicePixelRatio);
    if (m_pixmap.isNull() || ratio != m_ratio) {
        m_pixmap = pictures::load(m_name, ratio);
        m_ratio = ratio;
    }
    return m_pixmap;
}
