#include "icons.h"

#include "lettering.h"
#include "raster.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <cmath>

namespace Icons {

namespace {

using namespace Raster;
using Lettering::Face;

constexpr int kSize = 32;

// Pixels within `steps` steps of a mask, outside it.
std::vector<double> ring(const std::vector<double> &mask, int width, int height, int steps)
{
    std::vector<double> out(mask.size(), 0.0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (mask[size_t(y) * width + x] > 0)
                continue;
            bool touches = false;
            for (int dy = -steps; dy <= steps && !touches; ++dy) {
                for (int dx = -steps; dx <= steps && !touches; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    touches = nx >= 0 && ny >= 0 && nx < width && ny < height && mask[size_t(ny) * width + nx] > 0;
                }
            }
            out[size_t(y) * width + x] = touches ? 1.0 : 0.0;
        }
    }
    return out;
}

// A palette picture holding the same pixels as image, or a null image when
// image has more than maxColours different pixel values.
QImage toPalette(const QImage &image, int maxColours)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QList<QRgb> table;
    QHash<QRgb, int> index;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QRgb p = source.pixel(x, y);
            if (!index.contains(p)) {
                index.insert(p, int(table.size()));
                table.append(p);
            }
        }
    }
    if (table.size() > maxColours)
        return {};
    QImage out(source.size(), QImage::Format_Indexed8);
    out.setColorTable(table);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            out.setPixel(x, y, uint(index.value(source.pixel(x, y))));
    setStandardResolution(out);
    return out;
}

} // namespace

QImage mainIcon(double scale)
{
    Canvas c(kSize, kSize, scale, rgb(0x1E50FF));
    // The blue field, a little deeper towards the lower right.
    c.fillRect(QRectF(0, 0, kSize, kSize),
               [](QPointF p) { return mix(rgb(0x2E6BFF), rgb(0x0B2FC8), (p.x() + p.y()) / (2.0 * kSize)); });

    // Two broad dark-red bands crossing along the diagonals, their edges a
    // shade darker.
    const QPointF centre(16, 16);
    for (const double direction : {1.0, -1.0}) {
        const Shape band = [centre, direction](QPointF p) {
            const double across = ((p.x() - centre.x()) - direction * (p.y() - centre.y())) / std::sqrt(2.0);
            return std::abs(across) - 3.4;
        };
        c.fill(band, [&](QPointF at) { return mix(rgb(0x5A0608), rgb(0x9A1012), smoothstep(0.0, 2.2, -band(at))); });
    }

    // Thin diamonds about the centre, gold inside grey: one-pixel steps at
    // a fixed distance from the centre, counted along the axes.
    const Colour gold = rgb(0xE8B53A);
    const Colour grey = rgb(0xB4B4BC);
    const auto steps = [centre](QPointF p) { return int(std::abs(p.x() - centre.x()) + std::abs(p.y() - centre.y())); };
    c.wash(gold, [&](QPointF p) { return steps(p) == 4 || steps(p) == 12 ? 1.0 : 0.0; });
    c.wash(grey, [&](QPointF p) { return steps(p) == 8 ? 1.0 : 0.0; });

    // The bands' soft edges are the only blends, well within the palette.
    return toPalette(c.toRgb(), 256);
}

QImage trayIcon(double scale)
{
    Canvas c(kSize, kSize, scale, rgb(0x000000), 0.0);

    // The end of the M before the P: a black block in the upper left.
    c.fillRect(QRectF(0, 0, 8, 14), rgb(0x000000));

    // Hard-edged letters, each with a one-pixel dark outline so that the 3
    // stands clear where it overlaps the P.
    const int outline = std::max(1, int(std::lround(scale)));
    const auto letter = [&](const QString &text, const QRectF &box, Colour face, Colour edge) {
        const QPainterPath path = Lettering::stretched(Face::Bold, text, box);
        const std::vector<double> mask = c.pathMask(path, false);
        c.fillMask(ring(mask, c.width(), c.height(), outline), [edge](QPointF) { return edge; });
        c.fillMask(mask, [face](QPointF) { return face; });
    };
    letter(QStringLiteral("P"), QRectF(4, 3, 17, 25), rgb(0xFF1010), rgb(0x700000));
    letter(QStringLiteral("3"), QRectF(15, 9, 15, 22), rgb(0x1848FF), rgb(0x000C5C));

    return toPalette(c.toArgb(), 16);
}

} // namespace Icons
