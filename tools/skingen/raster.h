#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRgb>

#include <functional>
#include <vector>

// Pixel-level drawing for the pictures. Shapes are described by signed distance
// functions (negative inside, in pixels) and painted pixel by pixel, so that
// shading can follow a shape's edge and the output depends on nothing but
// arithmetic. Pixel (x, y) covers the square from (x, y) to (x + 1, y + 1);
// shapes are sampled at the pixel centre.
namespace Raster {

// A colour kept in floating point while shading, so that blends round only once.
struct Colour {
    double r = 0;
    double g = 0;
    double b = 0;
};

Colour rgb(QRgb value);                   // from 0xRRGGBB
Colour mix(Colour a, Colour b, double t); // t = 0 gives a, 1 gives b
double smoothstep(double edge0, double edge1, double x);

// Distance functions.
struct Corners {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;
};
Corners allCorners(double radius);
double roundedBox(QPointF p, const QRectF &box, const Corners &radii);
double disc(QPointF p, QPointF centre, double radius);
double capsule(QPointF p, QPointF a, QPointF b, double halfWidth);
// A convex polygon with its corners in either winding order; exact along the
// edges, slightly sharp at the corners.
double convexPolygon(QPointF p, const std::vector<QPointF> &corners);
double smoothUnion(double a, double b, double k);
double smoothIntersection(double a, double b, double k);

// Share of a pixel inside a shape, from the distance at its centre.
double coverage(double distance);

using Shape = std::function<double(QPointF)>;
// Unit outward normal of a shape at p.
QPointF normal(const Shape &shape, QPointF p);

// A picture under construction: colour and opacity per pixel. It is laid out
// in logical pixels and stored at `scale` device pixels to each of them, so
// that the same geometry gives the 1x picture and its sharper larger sizes;
// a picture of logical width w is ceil(w * scale) device pixels wide.
// Shapes, rectangles, paths and shading all take logical coordinates.
class Canvas {
public:
    Canvas(int width, int height, double scale, Colour background, double opacity = 1.0);

    // Size in device pixels.
    int width() const { return m_width; }
    int height() const { return m_height; }
    double scale() const { return m_scale; }
    bool contains(int x, int y) const;
    // Centre of device pixel (x, y) in logical coordinates.
    QPointF centre(int x, int y) const;

    Colour colour(int x, int y) const;
    double opacity(int x, int y) const;

    // Paints colour over the pixel with the given opacity (source over).
    void blend(int x, int y, Colour colour, double opacity);
    // Replaces the pixel outright.
    void set(int x, int y, Colour colour, double opacity = 1.0);

    using Shade = std::function<Colour(QPointF centre)>;

    // Paints a shape in one colour, antialiased by its distance function.
    void fill(const Shape &shape, Colour colour, double opacity = 1.0);
    // Paints a shape; shade gives the colour of each covered pixel.
    void fill(const Shape &shape, const Shade &shade);
    // Paints a rectangle; its edges are antialiased where they fall inside a pixel.
    void fillRect(const QRectF &box, const Shade &shade);
    void fillRect(const QRectF &box, Colour colour);
    // Paints colour over every pixel with the opacity that weight gives it.
    void wash(Colour colour, const std::function<double(QPointF centre)> &weight);

    // Coverage of a filled path (logical coordinates), one value per device pixel.
    std::vector<double> pathMask(const QPainterPath &path, bool antialias) const;
    // Paints through a coverage mask (0..1 per device pixel), shade giving the colour.
    void fillMask(const std::vector<double> &mask, const Shade &shade);
    void fillPath(const QPainterPath &path, bool antialias, const Shade &shade);

    QImage toRgb() const;  // opaque 24-bit picture
    QImage toArgb() const; // picture with its opacity

private:
    int m_width;
    int m_height;
    double m_scale;
    std::vector<Colour> m_colour;
    std::vector<double> m_opacity;
};

// Pictures carry a fixed resolution so that the written files never depend on
// the screen of the machine that drew them.
void setStandardResolution(QImage &image);

} // namespace Raster
