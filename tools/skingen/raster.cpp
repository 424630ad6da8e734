/*
 * Colour arithmetic, signed distance functions and a Canvas that keeps floating-point colour and
 * opacity for each device pixel. Shape fills sample a distance at each device pixel's centre, in
 * logical coordinates, turn it into coverage and composite source over; paths go through QPainter
 * into a coverage mask first. Channels are rounded to bytes only in toRgb or toArgb, which also
 * stamp the fixed resolution.
 */
#include "raster.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Raster {

namespace {

// Rounds to nearest before clamping: 255.6 gives 255, -0.4 gives 0.
int toByte(double channel)
{
    return std::clamp(static_cast<int>(std::lround(channel)), 0, 255);
}

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

} // namespace

Colour rgb(QRgb value)
{
    return {double(qRed(value)), double(qGreen(value)), double(qBlue(value))};
}

Colour mix(Colour a, Colour b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double smoothstep(double edge0, double edge1, double x)
{
    // edge0 may exceed edge1 for a falling ramp: smoothstep(297, 289, x) is 1 up to x = 289 and 0
    // from 297; the middle gives 0.5.
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

Corners allCorners(double radius)
{
    return {radius, radius, radius, radius};
}

double roundedBox(QPointF p, const QRectF &box, const Corners &radii)
{
    const QPointF c = box.center();
    const double qx = p.x() - c.x();
    const double qy = p.y() - c.y();
    // Points with qx == 0 use the left radii and points with qy == 0 the top ones. For box (0, 0,
    // 10, 10) with no rounding and p = (5, -1): dx = -5, dy = 1, giving 1, one pixel outside.
    const double radius = qx > 0 ? (qy > 0 ? radii.bottomRight : radii.topRight)
                                 : (qy > 0 ? radii.bottomLeft : radii.topLeft);
    const double dx = std::abs(qx) - box.width() / 2 + radius;
    const double dy = std::abs(qy) - box.height() / 2 + radius;
    return std::min(std::max(dx, dy), 0.0) + std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) - radius;
}

double disc(QPointF p, QPointF centre, double radius)
{
    return length(p - centre) - radius;
}

double capsule(QPointF p, QPointF a, QPointF b, double halfWidth)
{
    const QPointF pa = p - a;
    const QPointF ba = b - a;
    // h is the nearest point's position along the segment, clamped so the ends round off.
    const double h = std::clamp(QPointF::dotProduct(pa, ba) / QPointF::dotProduct(ba, ba), 0.0, 1.0);
    return length(pa - ba * h) - halfWidth;
}

double convexPolygon(QPointF p, const std::vector<QPointF> &corners)
{
    // Signed area decides which side of each edge is inside.
    double area = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const QPointF &a = corners[i];
        const QPointF &b = corners[(i + 1) % corners.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    // The sign flips the normal so it points outward whatever the winding; inside, every edge
    // distance is negative.
    const double sign = area > 0 ? 1.0 : -1.0;
    // Starts far below any distance so the first edge sets d. Beyond a corner the larger edge-line
    // distance is less than the true one, which makes corners slightly sharp.
    double d = -1e9;
    for (size_t i = 0; i < corners.size(); ++i) {
        const QPointF &a = corners[i];
        const QPointF &b = corners[(i + 1) % corners.size()];
        const QPointF edge = b - a;
        // Outward normal of the edge.
        const QPointF n = QPointF(edge.y(), -edge.x()) * (sign / length(edge));
        d = std::max(d, QPointF::dotProduct(p - a, n));
    }
    return d;
}

double smoothUnion(double a, double b, double k)
{
    // Where a and b differ by less than k the result dips below both by up to k / 4: a = b = 0
    // with k = 4 gives h = 0.5 and -1, a one-pixel bulge.
    const double h = std::clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return b + (a - b) * h - k * h * (1.0 - h);
}

double smoothIntersection(double a, double b, double k)
{
    return -smoothUnion(-a, -b, k);
}

double coverage(double distance)
{
    // One device pixel wide linear ramp: distance -0.5 gives 1, 0 gives 0.5, 0.5 gives 0.
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

QPointF normal(const Shape &shape, QPointF p)
{
    // Central differences a quarter logical pixel apart; a flat spot gives the zero vector.
    const double e = 0.25;
    const QPointF g(shape(p + QPointF(e, 0)) - shape(p - QPointF(e, 0)),
                    shape(p + QPointF(0, e)) - shape(p - QPointF(0, e)));
    const double len = length(g);
    return len > 0 ? g / len : QPointF();
}

// Width 23 at scale 1.5 is 34.5, so 35 device pixels.
Canvas::Canvas(int width, int height, double scale, Colour background, double opacity)
    : m_width(int(std::ceil(width * scale))),
      m_height(int(std::ceil(height * scale))),
      m_scale(scale),
      m_colour(size_t(m_width) * m_height, background),
      m_opacity(size_t(m_width) * m_height, opacity)
{
}

bool Canvas::contains(int x, int y) const
{
    return x >= 0 && y >= 0 && x < m_width && y < m_height;
}

QPointF Canvas::centre(int x, int y) const
{
    // At scale 2 device pixel 0 is centred at logical 0.25.
    return QPointF((x + 0.5) / m_scale, (y + 0.5) / m_scale);
}

Colour Canvas::colour(int x, int y) const
{
    return m_colour[size_t(y) * m_width + x];
}

double Canvas::opacity(int x, int y) const
{
    return m_opacity[size_t(y) * m_width + x];
}

void Canvas::blend(int x, int y, Colour colour, double opacity)
{
    if (!contains(x, y) || opacity <= 0)
        return;
    const size_t i = size_t(y) * m_width + x;
    // Source over on straight colours: over an opaque pixel at opacity 0.25, below is 0.75, out is
    // 1 and the colour is a quarter new, three quarters old. out is above zero because opacity is.
    const double below = m_opacity[i] * (1.0 - opacity);
    const double out = opacity + below;
    const Colour &c = m_colour[i];
    m_colour[i] = {(colour.r * opacity + c.r * below) / out, (colour.g * opacity + c.g * below) / out,
                   (colour.b * opacity + c.b * below) / out};
    m_opacity[i] = out;
}

void Canvas::set(int x, int y, Colour colour, double opacity)
{
    if (!contains(x, y))
        return;
    const size_t i = size_t(y) * m_width + x;
    m_colour[i] = colour;
    m_opacity[i] = opacity;
}

void Canvas::fill(const Shape &shape, Colour colour, double opacity)
{
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            // Distances are logical: a device pixel's coverage needs them in its own size.
            const double cover = coverage(shape(centre(x, y)) * m_scale);
            if (cover > 0)
                blend(x, y, colour, cover * opacity);
        }
    }
}

void Canvas::fill(const Shape &shape, const Shade &shade)
{
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            const QPointF at = centre(x, y);
            const double cover = coverage(shape(at) * m_scale);
            if (cover > 0)
                blend(x, y, shade(at), cover);
        }
    }
}

void Canvas::fillRect(const QRectF &box, const Shade &shade)
{
    // No corner radii gives sharp corners; at scale 1 an edge on a whole coordinate lies half a
    // pixel from each centre, so coverage is exactly 0 or 1.
    fill([box](QPointF p) { return roundedBox(p, box, {}); }, shade);
}

void Canvas::fillRect(const QRectF &box, Colour colour)
{
    fill([box](QPointF p) { return roundedBox(p, box, {}); }, colour);
}

void Canvas::wash(Colour colour, const std::function<double(QPointF)> &weight)
{
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            blend(x, y, colour, weight(centre(x, y)));
}

std::vector<double> Canvas::pathMask(const QPainterPath &path, bool antialias) const
{
    QImage target(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    {
        // The painter is closed at the brace before the pixels are read. Without antialiasing
        // every mask value is 0 or 1.
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing, antialias);
        if (m_scale != 1.0)
            painter.scale(m_scale, m_scale);
        painter.fillPath(path, Qt::black);
    }
    std::vector<double> mask(size_t(m_width) * m_height);
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            mask[size_t(y) * m_width + x] = qAlpha(target.pixel(x, y)) / 255.0;
    return mask;
}

void Canvas::fillMask(const std::vector<double> &mask, const Shade &shade)
{
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            // mask must hold width() times height() values in row order, as pathMask returns for
            // this canvas.
            const double cover = mask[size_t(y) * m_width + x];
            if (cover > 0)
                blend(x, y, shade(centre(x, y)), cover);
        }
    }
}

void Canvas::fillPath(const QPainterPath &path, bool antialias, const Shade &shade)
{
    fillMask(pathMask(path, antialias), shade);
}
QImage Canvas::toRgb() const
{
    QImage image(m_width, m_height, QImage::Format_RGB888);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            const Colour c = colour(x, y);
            // Opacity is dropped; each channel is rounded once here.
            image.setPixel(x, y, qRgb(toByte(c.r), toByte(c.g), toByte(c.b)));
        }
    }
    setStandardResolution(image);
    return image;
}

QImage Canvas::toArgb() const
{
    QImage image(m_width, m_height, QImage::Format_ARGB32);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            const Colour c = colour(x, y);
            const int alpha = toByte(opacity(x, y) * 255.0);
            // Fully transparent pixels are written as 0, so they all share one value whatever
            // colour lies beneath.
            image.setPixel(x, y, alpha == 0 ? 0u : qRgba(toByte(c.r), toByte(c.g), toByte(c.b), alpha));
        }
    }
    setStandardResolution(image);
    return image;
}

void setStandardResolution(QImage &image)
{
    // 96 dots per inch.
    image.setDotsPerMeterX(3780);
    // 3780 per metre is 96 divided by 0.0254, rounded.
    image.setDotsPerMeterY(3780);
}

} // namespace Raster
