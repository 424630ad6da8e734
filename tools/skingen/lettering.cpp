/*
 * Loads the two DejaVu faces into a static array indexed by each Face's numeric value, then builds
 * text outlines by laying glyph paths along their kerned advances and mapping the ink's bounding
 * box onto a target rectangle. stretched and centred read the fonts that load stores, so load must
 * succeed before either is called.
 */
#include "lettering.h"

#include <QFile>
#include <QList>
#include <QRawFont>
#include <QTransform>

#include <array>
#include <cmath>

namespace Lettering {

namespace {

const char *const kFontDir = "/usr/share/fonts/truetype/dejavu/";

// Outlines are taken at a large size so that scaling them down loses nothing.
constexpr double kDesignPixels = 200.0;

struct FaceFile {
    Face face;
    const char *fileName;
};

// load stores each face at the index of its Face value, so every enum value must appear here
// exactly once for the fonts() array, sized by this list, to hold them all.
constexpr std::array<FaceFile, 2> kFaceFiles{{
    {Face::Bold, "DejaVuSans-Bold.ttf"},
    {Face::Book, "DejaVuSans.ttf"},
}};

std::array<QRawFont, kFaceFiles.size()> &fonts()
{
    static std::array<QRawFont, kFaceFiles.size()> loaded;
    return loaded;
}

const QRawFont &fontFor(Face face)
{
    return fonts()[static_cast<size_t>(face)];
}

// Each glyph is shifted by the sum of the kerned advances of the glyphs before it; winding fill
// keeps overlapping glyph parts filled.
QPainterPath outline(Face face, const QString &text)
{
    const QRawFont &font = fontFor(face);
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    QPointF pen;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        path.addPath(font.pathForGlyph(glyphs[i]).translated(pen));
        pen += advances[i];
    }
    return path;
}

QPainterPath mapInk(const QPainterPath &path, const QRectF &target)
{
    const QRectF ink = path.boundingRect();
    // QTransform applies the last call first: points are moved so the ink's top left is the
    // origin, then scaled, then placed at the target. Ink (10, -140, 100 x 140) into (24, 8, 89,
    // 12) scales by 0.89 and about 0.0857.
    QTransform t;
    t.translate(target.left(), target.top());
    t.scale(target.width() / ink.width(), target.height() / ink.height());
    t.translate(-ink.left(), -ink.top());
    QPainterPath mapped = t.map(path);
    mapped.setFillRule(Qt::WindingFill);
    return mapped;
}

} // namespace

bool load(QString *error)
{
    for (size_t i = 0; i < kFaceFiles.size(); ++i) {
        const QString path = QString::fromLatin1(kFontDir) + QLatin1String(kFaceFiles[i].fileName);
        if (!QFile::exists(path)) {
            *error = QStringLiteral("font file %1 is missing (Debian package fonts-dejavu-core)").arg(path);
            return false;
        }
        QRawFont font(path, kDesignPixels, QFont::PreferNoHinting);
        if (!font.isValid()) {
            *error = QStringLiteral("font file %1 could not be read").arg(path);
            return false;
        }
        fonts()[static_cast<size_t>(kFaceFiles[i].face)] = font;
    }
    return true;
}

QPainterPath stretched(Face face, const QString &text, const QRectF &box)
{
    return mapInk(outline(face, text), box);
}

QPainterPath centred(Face face, const QString &text, const QRectF &area, double inkHeight)
{
    const QPainterPath path = outline(face, text);
    const QRectF ink = path.boundingRect();
    // Ink 300 x 200 at inkHeight 10 keeps its proportions at width 15, narrowed further only if
    // the area is narrower.
    const double width = std::min(ink.width() * inkHeight / ink.height(), area.width());
    const double left = area.left() + (area.width() - width) / 2;
    const double top = std::round(area.top() + (area.height() - inkHeight) / 2);
    return mapInk(path, QRectF(left, top, width, inkHeight));
}

} // namespace Lettering
