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

Colour rgb(QRgb value);                            // from 0xRRGGBB
Colour mix(Colour a, Colour b, double t);          // t = 0 gives a, 1 gives b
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

// A picture under construction: colour and opacity per pixel.
class Canvas
{
public:
    Canvas(int width, int height, Colour background, double opacity = 1.0);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool contains(int x, int y) const;

    Colour colour(int x, int y) const;
    double opacity(int x, int y) const;

    // Paints colour over the pixel with the given opacity (source over).
    void blend(int x, int y, Colour colour, double opacity);
    // Replaces the pixel outright.
    void set(int x, int y, Colour colour, double opacity = 1.0);

    // Paints a shape in one colour, antialiased by its distance function.
    void fill(const Shape &shape, Colour colour, double opacity = 1.0);
    // Paints a shape; shade gives the colour of each covered pixel.
    void fill(const Shape &shape, const std::function<Colour(int x, int y, QPointF centre)> &shade);

    // Paints through a coverage mask (0..1 per pixel), shade giving the colour.
    void fillMask(const std::vector<double> &mask, const std::function<Colour(int x, int y)> &shade);

    QImage toRgb() const;   // opaque 24-bit picture
    QImage toArgb() const;  // picture with its opacity

private:
    int m_width;
    int m_height;
    std::vector<Colour> m_colour;
    std::vector<double> m_opacity;
};

// Coverage of a filled path over a width x height raster, row by row. Without
// antialiasing every pixel is either fully in or fully out.
std::vector<double> pathMask(const QPainterPath &path, int width, int height, bool antialias);

// Pictures carry a fixed resolution so that the written files never depend on
// the screen of the machine that drew them.
void setStandardResolution(QImage &image);

} // namespace Raster
