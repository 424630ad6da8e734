#include "skin.h"

#include "lettering.h"
#include "raster.h"

#include <algorithm>
#include <cmath>

namespace Skin {

namespace {

using namespace Raster;

const Colour kBody = rgb(0x2B2B34);
const Colour kBlack = rgb(0x000000);
const Colour kWindowGreen = rgb(0x8DA872);

// Edge depth of a band in pixels, measured from the shape's edge to a pixel
// centre: 0.5 is the outermost row, 1.5 the next one, 2.5 and beyond the inside.
// Drawn larger, the bands keep their width and meet in a one-pixel step.
Colour edgeBand(double depth, double scale, Colour outer, Colour inner, Colour inside)
{
    const double steps = depth * scale;
    if (steps <= scale + 0.5)
        return mix(outer, inner, std::clamp(steps - (scale - 0.5), 0.0, 1.0));
    return mix(inner, inside, std::clamp(steps - (2 * scale - 0.5), 0.0, 1.0));
}

// A recessed channel running under the display housing to a rounded right end.
// Light falls from above: the upper wall is in shadow, the lower wall lit.
void drawGroove(Canvas &c)
{
    const QRectF box(-10, 78, 310, 18);
    const Shape groove = [box](QPointF p) { return roundedBox(p, box, {0, 9, 9, 0}); };
    c.fill(groove, [&](QPointF centre) {
        const double depth = -groove(centre);
        const QPointF n = normal(groove, centre);
        const double light = std::clamp(n.y() + 0.35 * n.x(), -1.0, 1.0);
        const Colour wall = light < 0
            ? mix(kBody, edgeBand(depth, c.scale(), rgb(0x1F1F27), rgb(0x25252D), kBody), -light)
            : mix(kBody, edgeBand(depth, c.scale(), rgb(0x444453), rgb(0x34343F), kBody), light);
        return wall;
    });
}

// A concave recess under the transport buttons: it darkens towards its left,
// right and bottom edges and is flush with the body along its top.
void drawTransportTray(Canvas &c)
{
    const QRectF box(4, 60, 153, 66); // the top lies above the tray, out of reach
    const Shape edges = [box](QPointF p) { return roundedBox(p, box, {0, 0, 9, 9}); };
    const Shape tray = [edges](QPointF p) { return std::max(edges(p), 96.0 - p.y()); };
    const Colour deepest = rgb(0x1B1B22);
    c.fill(tray, [&](QPointF centre) {
        const double depth = -edges(centre);
        const double t = std::clamp(1.0 - (depth - 0.5) / 7.0, 0.0, 1.0);
        return mix(kBody, deepest, t * t);
    });
}

// The dark recess around the "Options" picture, with a light rim where its
// lower left edge catches the light.
void drawOptionsPill(Canvas &c)
{
    const QRectF box(196, 97, 69, 25);
    const Shape pill = [box](QPointF p) { return roundedBox(p, box, allCorners(8)); };
    const Colour inside = rgb(0x17171C);
    c.fill(pill, [&](QPointF centre) {
        const double depth = -pill(centre);
        const QPointF n = normal(pill, centre);
        const double rim = std::clamp((n.y() - n.x()) / std::sqrt(2.0), 0.0, 1.0);
        return mix(inside, edgeBand(depth, c.scale(), rgb(0x4B4B58), rgb(0x2A2A33), inside), rim);
    });
}

// The shadow and highlight rows under the info bar's lower strip.
void drawInfoBarShadow(Canvas &c)
{
    const Colour shadow = rgb(0x27272F);
    const Colour highlight = rgb(0x2F2F39);
    const auto fade = [](QPointF centre) { return smoothstep(297.0, 289.0, centre.x()); };
    c.fillRect(QRectF(130, 59, 167, 1), [&](QPointF centre) { return mix(kBody, shadow, fade(centre)); });
    c.fillRect(QRectF(130, 60, 167, 1), [&](QPointF centre) { return mix(kBody, highlight, fade(centre)); });
}

// The black display housing with its wide arched top, joined on its right by
// the two black strips of the info bar.
void drawHousingAndInfoBar(Canvas &c)
{
    const Shape housing = [](QPointF p) {
        const double body = roundedBox(p, QRectF(7, 1, 123, 88), {12, 12, 16, 16});
        const double arch = disc(p, QPointF(68.5, 1 + 190), 190);
        return smoothIntersection(body, arch, 3);
    };
    const Shape infoBar = [](QPointF p) {
        const double upper = roundedBox(p, QRectF(120, 24, 180, 19), {0, 9.5, 9.5, 0});
        const double lower = roundedBox(p, QRectF(120, 45, 180, 14), {0, 7, 7, 0});
        const double between = roundedBox(p, QRectF(120, 42, 178, 4), {});
        return std::min({upper, lower, between});
    };
    c.fill([&](QPointF p) { return smoothUnion(housing(p), infoBar(p), 4); }, kBlack);
}

void drawInfoBarDivider(Canvas &c)
{
    c.fillRect(QRectF(130, 43, 168, 1), rgb(0x1B1B22));
    c.fillRect(QRectF(130, 44, 168, 1), rgb(0x2E2E37));
}

// The green display window, its edges sinking into the black housing, and the
// faint reflection line under it.
void drawDisplayWindow(Canvas &c)
{
    // Depth of the shadow on each side, in pixels: deeper under the top edge.
    // distance runs from the window's edge to a pixel centre. The ramp is
    // laid out for 1x pixels; drawn larger, it reaches full light where the
    // 1x drawing does, shadowDepth pixels in from the edge.
    const double lead = 0.5 - 0.5 / c.scale();
    const auto lit = [lead](double distance, double shadowDepth) {
        const double t = std::clamp((distance + lead) / (shadowDepth + 0.5), 0.0, 1.0);
        return std::pow(t, 1.3);
    };
    c.fillRect(QRectF(25, 25, 89, 54), [&](QPointF p) {
        const double f = lit(p.x() - 25, 3) * lit(114 - p.x(), 3) * lit(p.y() - 25, 4) * lit(79 - p.y(), 3);
        return mix(kBlack, kWindowGreen, f);
    });
    const Colour grey = rgb(0x56565E);
    const auto fade = [](QPointF p) { return smoothstep(28.0, 44.0, p.x()) * smoothstep(111.0, 95.0, p.x()); };
    c.fillRect(QRectF(28, 81, 83, 1), [&](QPointF p) { return mix(kBlack, grey, 0.45 * fade(p)); });
    c.fillRect(QRectF(28, 82, 83, 1), [&](QPointF p) { return mix(kBlack, grey, 0.2 * fade(p)); });
}

void drawProductTitle(Canvas &c)
{
    const QPainterPath title = Lettering::stretched(Lettering::Face::Bold, QStringLiteral("Mp3 Vantor32"),
                                                    QRectF(24, 8, 89, 12));
    c.fillPath(title, true, [](QPointF) { return rgb(0xFFFFFF); });
}

void drawPublisherCaption(Canvas &c)
{
    const QRectF box(131, 6, 140, 13);
    const QPainterPath caption = Lettering::stretched(Lettering::Face::Book, QStringLiteral("Vantor Audio Works"), box);
    const Colour top = rgb(0xDBD6E8);
    const Colour bottom = rgb(0xB5B0C0);
    c.fillPath(caption, true,
               [&](QPointF p) { return mix(top, bottom, std::clamp((p.y() - box.top()) / box.height(), 0.0, 1.0)); });
}

// Three black discs in the top-right corner, each with a faint lit lower rim.
void drawDiscs(Canvas &c)
{
    for (const double cx : {277.0, 287.5, 298.0}) {
        const Shape d = [cx](QPointF p) { return disc(p, QPointF(cx, 8), 4.5); };
        c.fill(d, [&](QPointF centre) {
            const double rim = std::max(0.0, normal(d, centre).y()) * std::clamp(1.5 + d(centre), 0.0, 1.0);
            return mix(kBlack, rgb(0x4A4A55), 0.6 * rim);
        });
    }
}

void drawBevels(Canvas &c)
{
    c.fillRect(QRectF(3, 127, kWidth - 3, 1), rgb(0x38383F));
    c.fillRect(QRectF(3, 128, kWidth - 3, 1), rgb(0x4A4A51));
    c.fillRect(QRectF(0, 0, 1, kHeight), rgb(0x60605F));
    c.fillRect(QRectF(1, 0, 1, kHeight), rgb(0x494951));
    c.fillRect(QRectF(2, 0, 1, kHeight), mix(rgb(0x494951), kBody, 0.5));
}

} // namespace

QImage draw(double scale)
{
    Canvas c(kWidth, kHeight, scale, kBody);
    drawGroove(c);
    drawTransportTray(c);
    drawOptionsPill(c);
    drawInfoBarShadow(c);
    drawHousingAndInfoBar(c);
    drawInfoBarDivider(c);
    drawDisplayWindow(c);
    drawProductTitle(c);
    drawPublisherCaption(c);
    drawDiscs(c);
    drawBevels(c);
    return c.toRgb();
}

} // namespace Skin
