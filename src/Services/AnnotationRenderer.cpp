/*
 * Paints marks over a copy of an image with QPainter. draw() makes a transparent canvas, lays the
 * image on it and hands the marks in turn to drawMark(), which turns fractions of the width and
 * height into pixels. Lines, arrow shafts and circles shrunk to a point share strokeSegment(). The
 * strokes get their pen as an argument, so they do not depend on the painter's own.
 */
#include "AnnotationRenderer.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double unit(double v)
{
    return std::clamp(v >= 0 ? v : 0.0, 0.0, 1.0); // NaN counts as 0
}

// Qt paints nothing for a zero-length round-capped stroke; a dot of the stroke's diameter stands in for it.
void strokeSegment(QPainter &p, const QPen &pen, const QPointF &from, const QPointF &to)
{
    if (from == to) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(pen.color());
        p.drawEllipse(from, pen.widthF() / 2, pen.widthF() / 2);
        p.restore();
        return;
    }
    QPainterPath path(from);
    path.lineTo(to);
    p.strokePath(path, pen);
}

void drawMark(QPainter &p, const Annotation &mark, double W, double H)
{
    const QColor colour =
        QColor::fromRgbF(float(unit(mark.r)), float(unit(mark.g)), float(unit(mark.b)), float(unit(mark.a)));
    // The thickness is a fraction of the width, not of the height: 0.004 on an image 1000 pixels
    // wide gives 4.
    double width = mark.lineWidth * W;
    // Written as a negation so that NaN also ends up as 1.
    if (!(width >= 1))
        width = 1;
    const QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPointF p0(mark.start.x * W, mark.start.y * H), p1(mark.end.x * W, mark.end.y * H);

    switch (mark.kind) {
    case AnnotationKind::line:
        strokeSegment(p, pen, p0, p1);
        break;
    case AnnotationKind::arrow: {
        strokeSegment(p, pen, p0, p1);
        // Two open barbs from the tip, 0.45 rad either side of the reversed shaft; one stroke for both.
        const double theta = std::atan2(p1.y() - p0.y(), p1.x() - p0.x());
        // The barbs grow with the stroke but keep at least 8 pixels: width 2 gives 8, width 4
        // gives 14. When both ends coincide, theta is 0 and the head points right.
        const double length = std::max(3.5 * width, 8.0);
        const double pi = std::numbers::pi;
        QPainterPath head(p1);
        head.lineTo(p1.x() + length * std::cos(theta + pi - 0.45), p1.y() + length * std::sin(theta + pi - 0.45));
        head.moveTo(p1);
        head.lineTo(p1.x() + length * std::cos(theta + pi + 0.45), p1.y() + length * std::sin(theta + pi + 0.45));
        p.strokePath(head, pen);
        break;
    }
    case AnnotationKind::circle: {
        // The two points are opposite corners in either order, hence the minimum and the absolute
        // differences.
        const QRectF box(std::min(p0.x(), p1.x()), std::min(p0.y(), p1.y()), std::abs(p1.x() - p0.x()),
                         std::abs(p1.y() - p0.y()));
        // Only a box empty in both directions becomes a dot; a flat one still has an outline to
        // stroke.
        if (box.width() == 0 && box.height() == 0) {
            strokeSegment(p, pen, p0, p1);
            break;
        }
        QPainterPath path;
        path.addEllipse(box);
        p.strokePath(path, pen);
        break;
    }
    }
}

} // namespace

QImage AnnotationRenderer::draw(const std::vector<Annotation> &annotations, const QImage &image)
{
    if (annotations.empty() || image.isNull())
        return image;
    const int W = image.width(), H = image.height();
    QImage out(W, H, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull())
        return image;
    out.fill(Qt::transparent);
    QPainter p(&out);
    if (!p.isActive())
        return image;
    p.setRenderHint(QPainter::Antialiasing);
    // Unscaled whatever the image's device pixel ratio. The canvas is top-left origin like the points.
    p.drawImage(QRectF(0, 0, W, H), image, QRectF(0, 0, W, H));
    p.setBrush(Qt::NoBrush);
    for (const Annotation &mark : annotations)
        drawMark(p, mark, W, H);
    p.end();
    return out;
}
