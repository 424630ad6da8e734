/*
 * Draws small skin pictures (transport buttons, window controls and word labels), each on a Raster
 * canvas laid out in fixed design units and scaled by `scale`. The canvas returns the finished
 * image. Shapes are functions that are negative inside and positive outside. Two shapes joined
 * with std::min fill as one. Most buttons start with drawPill, which washes a shadow, then fills a
 * black pill whose upward-facing edge blends into a grey rim. Later fills paint over earlier ones,
 * so the white or red sign always comes after its body. Labels go through word, which fills a
 * centred Lettering path.
 */
#include "buttons.h"

#include "lettering.h"
#include "raster.h"

#include <algorithm>
#include <cmath>

namespace Buttons {

namespace {

using namespace Raster;
using Lettering::Face;

const Colour kBody = rgb(0x2B2B34);
const Colour kBlack = rgb(0x000000);
const Colour kWhite = rgb(0xFFFFFF);
const Colour kRimGrey = rgb(0x8E8E98);
const Colour kSignRed = rgb(0xFF2A2A);
const Colour kWordRed = rgb(0xF5281E);

using BodyShade = std::function<Colour(QPointF centre)>;

// A rounded black pill with a grey rim along its top and a soft shadow under
// it; bodyShade colours its face.
void drawPill(Canvas &c, const QRectF &box, const BodyShade &bodyShade)
{
    // A radius of half the height makes both ends semicircles. The shadow is the same pill moved
    // 1.2 units down. smoothstep(1.6, -1.0, d) is 0 from 1.6 units outside and 1 from 1.0 unit
    // inside. At the shadow's own outline (d = 0) it gives about 0.67, which the 0.6 factor turns
    // into roughly 40% of the shadow colour.
    const Corners round = allCorners(box.height() / 2);
    const QRectF shadowBox = box.translated(0, 1.2);
    c.wash(rgb(0x0C0C10), [&](QPointF p) { return 0.6 * smoothstep(1.6, -1.0, roundedBox(p, shadowBox, round)); });
    const Shape pill = [box, round](QPointF p) { return roundedBox(p, box, round); };
    c.fill(pill, [&](QPointF centre) {
        const double depth = -pill(centre);
        // Only the part of the outline normal pointing up counts, so the lower half gets no rim.
        // The rim fades over the first 1.6 units inward. At the top edge the weight is 1, pure
        // grey; one unit in it is 0.6.
        const double up = std::max(0.0, -normal(pill, centre).y());
        const double rim = std::pow(up, 1.5) * std::clamp(1.6 - depth, 0.0, 1.0);
        return mix(bodyShade(centre), kRimGrey, rim);
    });
}

BodyShade plainBlack()
{
    return [](QPointF) { return kBlack; };
}

// Black fading to dark grey as u runs from 0 to 1.
Colour fadeToGrey(double u)
{
    // Pure black below u = 0.45. At u = 1 smoothstep reaches only about 0.82, so shades that stay
    // within 0 to 1 never reach the full grey.
    return mix(kBlack, rgb(0x36363E), smoothstep(0.45, 1.2, u));
}

// The background fills the whole canvas, and the text's path is centred in `area` at inkHeight.
// `antialias` is passed straight on to fillPath.
QImage word(double scale, int width, int height, Colour background, Face face, const QString &text, const QRectF &area,
            double inkHeight, Colour ink, bool antialias)
{
    Canvas c(width, height, scale, background);
    const QPainterPath path = Lettering::centred(face, text, area, inkHeight);
    c.fillPath(path, antialias, [ink](QPointF) { return ink; });
    return c.toRgb();
}

} // namespace

QImage play(double scale)
{
    Canvas c(23, 18, scale, kBody);
    drawPill(c, QRectF(1, 1, 21, 14), plainBlack());
    c.fill([](QPointF p) { return convexPolygon(p, {{8.6, 4.3}, {15.6, 8}, {8.6, 11.7}}); }, kWhite);
    return c.toRgb();
}

QImage stop(double scale)
{
    Canvas c(23, 14, scale, kBody);
    drawPill(c, QRectF(1, 1, 21, 11), plainBlack());
    c.fill([](QPointF p) { return roundedBox(p, QRectF(9, 4, 5, 5), allCorners(1.2)); }, kWhite);
    return c.toRgb();
}

QImage rewind(double scale)
{
    Canvas c(23, 14, scale, kBody);
    const QRectF box(1, 1, 21, 11);
    drawPill(c, box, [box](QPointF p) {
        const double fromRight = (box.right() - p.x()) / box.width();
        const double fromTop = (p.y() - box.top()) / box.height();
        // u is 0 at the top-right corner and 1.35 at the bottom-left. The face therefore runs from
        // black at the top right to full grey at the lower left.
        return fadeToGrey(0.75 * fromRight + 0.6 * fromTop);
    });
    c.fill(
        [](QPointF p) {
            const double bar = roundedBox(p, QRectF(12.4, 3.6, 1.5, 5.8), {});
            const double arrow = convexPolygon(p, {{19.4, 3.6}, {19.4, 9.4}, {14.4, 6.5}});
            return std::min(bar, arrow);
        },
        kWhite);
    return c.toRgb();
}

QImage fastForward(double scale)
{
    Canvas c(22, 13, scale, kBody);
    const QRectF box(1, 1, 20, 10);
    // u climbs from 0 at the pill's left edge to 1.1 at its right, so only the right end nears
    // grey.
    drawPill(c, box, [box](QPointF p) { return fadeToGrey(1.1 * (p.x() - box.left()) / box.width()); });
    c.fill(
        [](QPointF p) {
            const double arrow = convexPolygon(p, {{3.6, 3.3}, {8.4, 6}, {3.6, 8.7}});
            const double bar = roundedBox(p, QRectF(8.9, 3.3, 1.5, 5.4), {});
            return std::min(arrow, bar);
        },
        kWhite);
    return c.toRgb();
}

QImage pause(double scale)
{
    Canvas c(24, 15, scale, kBody);
    drawPill(c, QRectF(1, 1, 22, 12), plainBlack());
    c.fill(
        [](QPointF p) {
            return std::min(roundedBox(p, QRectF(9.5, 4, 1.5, 6), {}), roundedBox(p, QRectF(13, 4, 1.5, 6), {}));
        },
        kWhite);
    return c.toRgb();
}

QImage eject(double scale)
{
    Canvas c(20, 10, scale, kBody);
    // A tab narrowing downward, its corners softened by growing an inset outline.
    const Shape tab = [](QPointF p) {
        return convexPolygon(p, {{1.3, 1.3}, {18.7, 1.3}, {15.9, 8.7}, {4.1, 8.7}}) - 0.8;
    };
    c.fill(tab, [&](QPointF centre) {
        const double up = std::max(0.0, -normal(tab, centre).y());
        // This works like drawPill's rim, but squared and over 1.5 units. tab(centre) is negative
        // inside, so 1.5 + tab is what is left of that band.
        const double rim = std::pow(up, 2.0) * std::clamp(1.5 + tab(centre), 0.0, 1.0);
        return mix(kBlack, rgb(0x8A8A92), rim);
    });
    const Colour signRed = rgb(0xE3000D);
    // The triangle's base lies at y = 6 and the bar starts at y = 7, leaving a one-unit gap
    // between them.
    c.fill([](QPointF p) { return convexPolygon(p, {{10, 2}, {14, 6}, {6, 6}}); }, signRed);
    c.fill([](QPointF p) { return roundedBox(p, QRectF(6, 7, 8, 1.4), {}); }, signRed);
    return c.toRgb();
}

QImage minimise(double scale)
{
    Canvas c(10, 10, scale, kBody);
    c.fill([](QPointF p) { return disc(p, QPointF(5, 5), 4.6); }, kBlack);
    c.fill([](QPointF p) { return roundedBox(p, QRectF(2, 4, 6, 2), {}); }, kSignRed);
    return c.toRgb();
}

QImage close(double scale)
{
    Canvas c(12, 12, scale, kBody);
    c.fill([](QPointF p) { return disc(p, QPointF(6, 6), 5.6); }, kBlack);
    c.fill(
        [](QPointF p) {
            return std::min(capsule(p, {3.6, 3.6}, {8.4, 8.4}, 0.8), capsule(p, {8.4, 3.6}, {3.6, 8.4}, 0.8));
        },
        kSignRed);
    return c.toRgb();
}

QImage options(double scale)
{
    // Options is the only label drawn with antialias false, in pure red at ink height 18.
    return word(scale, 77, 29, kBody, Face::Bold, QStringLiteral("Options"), QRectF(3, 0, 71, 29), 18, rgb(0xFF0000),
                false);
}

QImage khz(double scale)
{
    return word(scale, 20, 20, kBlack, Face::Bold, QStringLiteral("KhZ"), QRectF(1, 0, 18, 20), 8, kWordRed, true);
}

QImage kbits(double scale)
{
    return word(scale, 27, 20, kBlack, Face::Bold, QStringLiteral("KBits"), QRectF(1, 0, 25, 20), 8, kWordRed, true);
}

QImage playing(double scale)
{
    // Unlike every other picture here, the canvas takes a fifth argument, 0.0, and the result
    // comes back through toArgb instead of toRgb.
    Canvas c(70, 20, scale, kBlack, 0.0);
    const QPainterPath path = Lettering::centred(Face::Bold, QStringLiteral("Playing..."), QRectF(1, 0, 68, 20), 13);
    const Colour maroon = rgb(0x290000);
    c.fillPath(path, true, [maroon](QPointF) { return maroon; });
    return c.toArgb();
}

QImage volume(double scale)
{
    // The marquee covers the picture's upper nine rows on the main window: the word sits below them.
    return word(scale, 65, 20, rgb(0x292931), Face::Bold, QStringLiteral("Volume"), QRectF(1, 9, 63, 11), 10,
                rgb(0xFF4A1A), true);
}

} // namespace Buttons
