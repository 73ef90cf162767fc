#pragma once
// A subject with thin parts and a known mask: scikit-image's cameraman (camera.png: the tripod's legs, centre
// column, spreaders and pan handle, the gaps between them) cut out along a mask drawn here and pasted over the
// brick texture (brick.png). Every pixel inside the mask comes from the photograph and every pixel outside from
// the texture, so the mask is the exact truth for the composite however closely it follows the photographed
// outline. Used by the real-model tests and by bench_vision; the measures (IoU, boundary F-score) are here too.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cmath>

#include <stdexcept>
#include <string>
#include <vector>

namespace ThinParts {

inline const std::string photos = "/usr/lib/python3/dist-packages/skimage/data/";

inline cv::Mat readGrey(const std::string &name)
{
    cv::Mat m = cv::imread(photos + name, cv::IMREAD_GRAYSCALE);
    if (m.empty())
        throw std::runtime_error("missing sample photograph " + photos + name + " (package python3-skimage)");
    return m;
}

// Fills a polygon given in pixels, to a quarter of a pixel.
inline void fill(cv::Mat &mask, const std::vector<cv::Point2d> &polygon)
{
    std::vector<cv::Point> fixed;
    for (const cv::Point2d &p : polygon)
        fixed.emplace_back(int(std::lround(p.x * 4)), int(std::lround(p.y * 4)));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{fixed}, 255, cv::LINE_8, 2);
}

// The tripod alone, in camera.png's 512x512 pixels.
inline cv::Mat tripodMask()
{
    cv::Mat m = cv::Mat::zeros(512, 512, CV_8UC1);
    fill(m, {{289, 188}, {297, 188}, {297, 488}, {289, 488}});                         // centre column
    fill(m, {{288, 333}, {292.5, 335}, {241, 506}, {236, 505}});                       // left front leg
    fill(m, {{284, 336}, {289, 338}, {233, 508}, {227, 507}});                         // left back leg
    fill(m, {{306.5, 333}, {311, 332}, {402, 505}, {397.5, 507.5}});                   // right leg
    fill(m, {{261, 467}, {262, 472}, {289, 484}, {290, 479}});                         // left spreader
    fill(m, {{297, 480}, {380, 481}, {380, 484}, {297, 484}});                         // right spreader
    fill(m, {{308, 312}, {336, 300}, {338, 305}, {310, 318}});                         // pan handle
    fill(m, {{279, 312}, {310, 312}, {312, 330}, {305, 348}, {285, 348}, {279, 330}}); // head
    return m;
}

// The cameraman and his tripod, in camera.png's 512x512 pixels (255 inside).
inline cv::Mat cameramanMask()
{
    const cv::Mat grey = readGrey("camera.png");
    // The dark coat, hair and gloves: the large dark regions left of the tripod's handle, without the tripod's
    // own dark parts (they would close loops around the grass between its legs).
    const cv::Mat tripod = tripodMask();
    cv::Mat dark = grey < 100, nearTripod;
    cv::dilate(tripod, nearTripod, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    dark.setTo(0, nearTripod);
    dark(cv::Rect(338, 0, 512 - 338, 512)).setTo(0);
    dark(cv::Rect(0, 0, 512, 58)).setTo(0);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
    cv::Mat body = cv::Mat::zeros(grey.size(), CV_8UC1);
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= 400)
            body.setTo(255, labels == i);
    // Face, ear, collar and the camera, which are not dark.
    fill(body, {{185, 120},
                {240, 118},
                {250, 135},
                {255, 160},
                {250, 172},
                {246, 180},
                {243, 190},
                {235, 198},
                {215, 200},
                {195, 205},
                {180, 210},
                {165, 200},
                {160, 160},
                {170, 150},
                {180, 130}});
    fill(body, {{260, 138}, {325, 140}, {325, 153}, {317, 157}, {317, 180}, {307, 183}, {263, 183}, {260, 180}});
    cv::morphologyEx(body, body, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    // Holes in the body are part of it (the gaps of the tripod are not: it is added after).
    cv::Mat outside = body.clone();
    cv::copyMakeBorder(outside, outside, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::floodFill(outside, cv::Point(0, 0), 128);
    body.setTo(255, outside(cv::Rect(1, 1, 512, 512)) != 128);
    return body | tripod;
}

struct Scene {
    QImage still;  // premultiplied RGBA
    cv::Mat known; // CV_8UC1, 255 inside the subject
    cv::Mat thin;  // CV_8UC1, 255 around the thin parts (the tripod and the gaps between its parts)
};

// The cut-out photograph scaled to the canvas height at its left edge (where the photograph's own left and
// bottom edges cut the coat, they are the canvas's), over the brick texture covering the canvas.
inline Scene scene(cv::Size canvas = cv::Size(1920, 1080))
{
    const double k = double(canvas.height) / 512.0;
    const int side = int(std::lround(512 * k));
    cv::Mat photo, mask, tripod;
    cv::resize(readGrey("camera.png"), photo, cv::Size(side, side), 0, 0, cv::INTER_CUBIC);
    cv::resize(cameramanMask(), mask, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    cv::resize(tripodMask(), tripod, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    mask = mask >= 128;
    tripod = tripod >= 128;

    const cv::Mat brick = readGrey("brick.png");
    const double cover = std::max(double(canvas.width) / brick.cols, double(canvas.height) / brick.rows);
    cv::Mat texture;
    cv::resize(brick, texture, cv::Size(), cover, cover, cv::INTER_CUBIC);
    texture = texture(cv::Rect(0, 0, canvas.width, canvas.height)).clone();

    Scene s;
    s.known = cv::Mat::zeros(canvas, CV_8UC1);
    const cv::Rect at(0, 0, std::min(side, canvas.width), canvas.height);
    photo(cv::Rect(0, 0, at.width, at.height)).copyTo(texture(at), mask(cv::Rect(0, 0, at.width, at.height)));
    mask(cv::Rect(0, 0, at.width, at.height)).copyTo(s.known(at));
    // The thin parts' surroundings: the tripod grown by a few of its widths, so the gaps between legs,
    // column and spreaders count as much as the parts.
    s.thin = cv::Mat::zeros(canvas, CV_8UC1);
    cv::Mat around;
    cv::dilate(tripod, around, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(31, 31)));
    around(cv::Rect(0, 0, at.width, at.height)).copyTo(s.thin(at));

    cv::Mat rgba;
    cv::cvtColor(texture, rgba, cv::COLOR_GRAY2RGBA);
    s.still = QImage(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888)
                  .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    return s;
}

inline double iou(const cv::Mat &a, const cv::Mat &b, const cv::Mat &within = cv::Mat())
{
    cv::Mat both = a & b, either = a | b;
    if (!within.empty()) {
        both &= within;
        either &= within;
    }
    const double u = cv::countNonZero(either);
    return u > 0 ? cv::countNonZero(both) / u : 1.0;
}

// The mask's boundary: its pixels with a 4-neighbour outside it (outside the image counts as outside).
inline cv::Mat boundary(const cv::Mat &mask)
{
    cv::Mat eroded;
    cv::erode(mask, eroded, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, 0);
    return mask & ~eroded;
}

// Boundary F-score: the share of each mask's boundary within `tolerance` pixels of the other's (precision for
// the found mask, recall for the known one), combined as their harmonic mean; only boundary pixels inside
// `within` when given.
inline double boundaryF(const cv::Mat &found, const cv::Mat &known, double tolerance = 2.0,
                        const cv::Mat &within = cv::Mat())
{
    const cv::Mat bf = boundary(found), bk = boundary(known);
    auto near = [&](const cv::Mat &from, const cv::Mat &to) {
        cv::Mat distance;
        cv::distanceTransform(~to, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        cv::Mat counted = from.clone();
        if (!within.empty())
            counted &= within;
        const double total = cv::countNonZero(counted);
        if (total == 0)
            return 1.0;
        return cv::countNonZero(counted & (distance <= tolerance)) / total;
    };
    const double precision = near(bf, bk), recall = near(bk, bf);
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
}

} // namespace ThinParts
