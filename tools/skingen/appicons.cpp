#include "appicons.h"

#include "raster.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <cmath>

namespace AppIcons {

namespace {

using namespace Raster;

// The design, in the units of the 32-pixel window icon.
constexpr double kDesignSize = 32;
constexpr QRgb kFieldLight = 0x2E6BFF; // upper left
constexpr QRgb kFieldDeep = 0x0B2FC8;  // lower right
constexpr QRgb kBandEdge = 0x5A0608;
constexpr QRgb kBandCore = 0x9A1012;
constexpr double kBandHalfWidth = 3.4;
constexpr double kBandEdgeWidth = 2.2; // from the edge to the full core colour
constexpr QRgb kGold = 0xE8B53A;
constexpr QRgb kGrey = 0xB4B4BC;

struct Diamond {
    int steps; // distance from the centre, counted along the axes
    QRgb colour;
};
constexpr Diamond kDiamonds[] = {{4, kGold}, {8, kGrey}, {12, kGold}};

// Up to this size the diamonds are whole-pixel steps, as in the window icon;
// above it they are smooth lines.
constexpr int kLargestStepped = 48;

QString hexColour(QRgb value)
{
    return QStringLiteral("#%1").arg(value & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QString number(double value)
{
    QString text = QString::number(value, 'f', 4);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

const QList<int> &sizes()
{
    static const QList<int> list{16, 24, 32, 48, 64, 128, 256};
    return list;
}

QImage draw(int size)
{
    const double scale = size / kDesignSize;
    const double middle = size / 2.0;
    // Drawn in device pixels: one unit of the canvas is one pixel here.
    Canvas c(size, size, 1.0, rgb(kFieldDeep));

    // The blue field, a little deeper towards the lower right.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            c.set(x, y, mix(rgb(kFieldLight), rgb(kFieldDeep), (x + y + 1.0) / (2.0 * size)));

    // Two broad dark-red bands along the diagonals, their edges a shade darker.
    for (const double direction : {1.0, -1.0}) {
        const Shape band = [=](QPointF p) {
            const double across = ((p.x() - middle) - direction * (p.y() - middle)) / std::sqrt(2.0);
            return std::abs(across) - kBandHalfWidth * scale;
        };
        c.fill(band, [&](QPointF at) {
            return mix(rgb(kBandEdge), rgb(kBandCore), smoothstep(0.0, kBandEdgeWidth * scale, -band(at)));
        });
    }

    // Thin diamonds about the centre.
    if (size <= kLargestStepped) {
        // Whole pixels at a fixed number of steps from the centre: a line
        // as thick as one design unit, never thinner than a pixel.
        const int thickness = std::max(1, int(std::lround(scale)));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int steps = int(std::abs(x + 0.5 - middle) + std::abs(y + 0.5 - middle));
                for (const Diamond &d : kDiamonds) {
                    const int from = int(std::floor(d.steps * scale));
                    if (steps >= from && steps < from + thickness)
                        c.set(x, y, rgb(d.colour));
                }
            }
        }
    } else {
        for (const Diamond &d : kDiamonds) {
            const double along = d.steps * scale;
            const Shape line = [=](QPointF p) {
                const double steps = std::abs(p.x() - middle) + std::abs(p.y() - middle);
                return (std::abs(steps - along) - scale / 2) / std::sqrt(2.0);
            };
            c.fill(line, rgb(d.colour));
        }
    }
    return c.toRgb();
}

QByteArray svg()
{
    const double middle = kDesignSize / 2;
    const double length = kDesignSize * 2; // reaches past every corner when turned
    QString out;
    out += QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 %1 %1\">\n")
               .arg(number(kDesignSize));
    out +=
        QStringLiteral(
            "  <defs>\n"
            "    <linearGradient id=\"field\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"%1\" y2=\"%1\">\n"
            "      <stop offset=\"0\" stop-color=\"%2\"/>\n"
            "      <stop offset=\"1\" stop-color=\"%3\"/>\n"
            "    </linearGradient>\n")
            .arg(number(kDesignSize), hexColour(kFieldLight), hexColour(kFieldDeep));
    const double edge = kBandEdgeWidth / (2 * kBandHalfWidth);
    out += QStringLiteral(
               "    <linearGradient id=\"band\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
               "      <stop offset=\"0\" stop-color=\"%1\"/>\n"
               "      <stop offset=\"%3\" stop-color=\"%2\"/>\n"
               "      <stop offset=\"%4\" stop-color=\"%2\"/>\n"
               "      <stop offset=\"1\" stop-color=\"%1\"/>\n"
               "    </linearGradient>\n"
               "  </defs>\n")
               .arg(hexColour(kBandEdge), hexColour(kBandCore), number(edge), number(1 - edge));
    out += QStringLiteral("  <rect width=\"%1\" height=\"%1\" fill=\"url(#field)\"/>\n").arg(number(kDesignSize));
    for (const int angle : {45, -45}) {
        out += QStringLiteral(
                   "  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"url(#band)\" transform=\"rotate(%5 %6 "
                   "%6)\"/>\n")
                   .arg(number(middle - length / 2), number(middle - kBandHalfWidth), number(length),
                        number(2 * kBandHalfWidth), QString::number(angle), number(middle));
    }
    // The stepped diamonds of the pixel picture are the pixels whose centres
    // lie `steps` from the centre along the axes, one pixel a row: a line on
    // that diamond, 1/sqrt(2) wide.
    for (const Diamond &d : kDiamonds) {
        const double r = d.steps;
        out +=
            QStringLiteral(
                "  <path d=\"M %1 %2 L %3 %1 L %1 %4 L %2 %1 Z\" fill=\"none\" stroke=\"%5\" stroke-width=\"%6\"/>\n")
                .arg(number(middle), number(middle - r), number(middle + r), number(middle + r), hexColour(d.colour),
                     number(1 / std::sqrt(2.0)));
    }
    out += QStringLiteral("</svg>\n");
    return out.toUtf8();
}

bool write(const QString &root, const QString &applicationId, QString *error)
{
    const auto save = [&](const QString &folder, const QString &fileName, const auto &writeTo) {
        const QString dir = QDir(root).filePath(folder);
        if (!QDir().mkpath(dir)) {
            *error = QStringLiteral("cannot create %1").arg(dir);
            return false;
        }
        const QString path = QDir(dir).filePath(fileName);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !writeTo(file) || !file.commit()) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            return false;
        }
        return true;
    };

    for (const int size : sizes()) {
        const QImage image = draw(size);
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        if (!save(folder, applicationId + QStringLiteral(".png"),
                  [&](QSaveFile &file) { return QImageWriter(&file, "png").write(image); }))
            return false;
    }
    return save(QStringLiteral("scalable/apps"), applicationId + QStringLiteral(".svg"),
                [](QSaveFile &file) { return file.write(svg()) >= 0; });
}

} // namespace AppIcons
