// Image pipeline timings: one preview update (the four styles of a 1920x1080 subject with shrink 2,
// feather 2 and the outline at width 6, as four parallel tasks), then each style and edge operation
// beside the plain OpenCV primitives for the same pixels.
//   bench_imaging [repetitions] [update]   (run under `taskset -c 0-7` to measure on 8 cores;
//                                           "update" times the preview update alone;
//                                           BENCH_CV_THREADS=n sets OpenCV's own thread count)
#include "Platform/Imaging/ImageOps.h"
#include "Services/ExtractRenderer.h"

#include <QGuiApplication>
#include <QtConcurrent>
#include <QThreadPool>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A textured subject inside a soft-edged ellipse, on transparency.
QImage makeSubject(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-20, 20);
    const double cx = w / 2.0, cy = h / 2.0, rx = w * 0.35, ry = h * 0.42;
    for (int y = 0; y < h; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
            const double a = std::clamp((1.0 - d) * rx / 1.5, 0.0, 1.0);
            const int r = std::clamp(int(128 + 100 * std::sin(x * 0.01) + noise(rng)), 0, 255);
            const int g = std::clamp(int(128 + 100 * std::cos(y * 0.013) + noise(rng)), 0, 255);
            const int b = ((x / 40 + y / 40) % 2) ? 210 : 50;
            row[4 * x] = uchar(r * a + 0.5);
            row[4 * x + 1] = uchar(g * a + 0.5);
            row[4 * x + 2] = uchar(b * a + 0.5);
            row[4 * x + 3] = uchar(255 * a + 0.5);
        }
    }
    return image;
}

struct Stats {
    double median, best;
};

Stats timeIt(int repetitions, const std::function<void()> &work)
{
    work(); // warm up
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

void row(const char *name, const Stats &ours, const Stats &raw)
{
    std::printf("%-34s %9.2f %9.2f %9.2f %7.2fx\n", name, ours.median, ours.best, raw.median, ours.median / raw.median);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (const char *threads = std::getenv("BENCH_CV_THREADS"))
        cv::setNumThreads(std::atoi(threads));
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("cores available: %u, OpenCV threads: %d\n", cores, cv::getNumThreads());

    const QImage subject = makeSubject(1920, 1080);
    const ExtractRenderer renderer(std::make_shared<ImageFilterService>(), std::make_shared<EdgeProcessingService>());
    EdgeParams edge;
    edge.shrink = 2;
    edge.feather = 2;
    edge.outline = true;
    edge.outlineWidth = 6;

    // One preview update: four styles as four parallel tasks.
    const Stats update = timeIt(repetitions, [&] {
        std::vector<QFuture<QImage>> tasks;
        for (FilterStyle style : FilterStyles::allCases)
            tasks.push_back(QtConcurrent::run([&, style] { return renderer.render(subject, style, edge); }));
        for (auto &t : tasks)
            t.waitForFinished();
    });
    std::printf("\npreview update (4 styles in parallel, 1920x1080, shrink 2, feather 2, outline 6):\n"
                "  median %.1f ms, best %.1f ms (target < 150 ms on 8 cores)\n",
                update.median, update.best);
    if (argc > 2 && std::strcmp(argv[2], "update") == 0)
        return 0;
    for (FilterStyle style : FilterStyles::allCases) {
        const Stats one = timeIt(repetitions, [&] { renderer.render(subject, style, edge); });
        std::printf("  render %-8s alone: median %.1f ms\n", FilterStyles::rawValue(style).toUtf8().constData(),
                    one.median);
    }

    // Each operation beside the OpenCV primitive it rests on, for the same pixels.
    const cv::Mat src = ImageOps::view(subject);
    const cv::Mat alpha = ImageOps::alphaChannel(src);
    cv::Mat alphaF;
    alpha.convertTo(alphaF, CV_32F, 1.0 / 255.0);
    const cv::Mat padded = ImageOps::pad(src, 8);
    const cv::Mat paddedAlpha = ImageOps::alphaChannel(padded);
    const ImageFilterService filter;
    const EdgeProcessingService edges;

    std::printf("\n%-34s %9s %9s %9s %8s\n", "operation (ms)", "median", "best", "OpenCV", "ratio");
    {
        const cv::Mat k = ImageOps::discKernel(2);
        row("erode disc r2 (alpha)", timeIt(repetitions, [&] { ImageOps::erodeDisc(alpha, 2); }),
            timeIt(repetitions, [&] {
                cv::Mat o;
                cv::erode(alpha, o, k, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            }));
    }
    {
        const cv::Mat k = ImageOps::discKernel(6);
        row("dilate disc r6 (padded alpha)", timeIt(repetitions, [&] { ImageOps::dilateDisc(paddedAlpha, 6); }),
            timeIt(repetitions, [&] {
                cv::Mat o;
                cv::dilate(paddedAlpha, o, k, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            }));
    }
    {
        const cv::Mat k = ImageOps::discKernel(20);
        row("dilate disc r20 (padded alpha)", timeIt(repetitions, [&] { ImageOps::dilateDisc(paddedAlpha, 20); }),
            timeIt(repetitions, [&] {
                cv::Mat o;
                cv::dilate(paddedAlpha, o, k, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            }));
    }
    row("gaussian blur sigma 2 (alpha)", timeIt(repetitions, [&] { ImageOps::gaussianBlurClamped(alphaF, 2); }),
        timeIt(repetitions, [&] {
            cv::Mat o;
            cv::GaussianBlur(alphaF, o, cv::Size(0, 0), 2, 2, cv::BORDER_REPLICATE);
        }));
    row("blend with alpha mask", timeIt(repetitions, [&] { ImageOps::blendWithAlphaMask(src, alphaF); }),
        timeIt(repetitions, [&] {
            cv::Mat m4, f, o;
            cv::merge(std::vector<cv::Mat>(4, alphaF), m4);
            src.convertTo(f, CV_32F);
            cv::multiply(f, m4, f);
            f.convertTo(o, CV_8U);
        }));
    row("cleanEdges(2, 2)", timeIt(repetitions, [&] { edges.cleanEdges(subject, 2, 2); }), timeIt(repetitions, [&] {
            const cv::Mat k = ImageOps::discKernel(2);
            cv::Mat er, erF, bl, m4, f, o;
            cv::erode(alpha, er, k, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            er.convertTo(erF, CV_32F, 1.0 / 255.0);
            cv::GaussianBlur(erF.mul(alphaF), bl, cv::Size(0, 0), 2, 2, cv::BORDER_REPLICATE);
            cv::merge(std::vector<cv::Mat>(4, erF.mul(bl)), m4);
            src.convertTo(f, CV_32F);
            cv::multiply(f, m4, f);
            f.convertTo(o, CV_8U);
        }));
    row("addOutline(6)",
        timeIt(repetitions,
               [&] {
                   edges.addOutline(subject, 6, Rgba{1, 1, 1, 1});
               }),
        timeIt(repetitions, [&] {
            const cv::Mat k = ImageOps::discKernel(6);
            cv::Mat p, a, d, band, o;
            cv::copyMakeBorder(src, p, 8, 8, 8, 8, cv::BORDER_CONSTANT, cv::Scalar::all(0));
            cv::extractChannel(p, a, 3);
            cv::dilate(a, d, k, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            cv::cvtColor(d, band, cv::COLOR_GRAY2RGBA);
            cv::Mat inv;
            cv::subtract(cv::Scalar::all(255), a, inv);
            cv::cvtColor(inv, inv, cv::COLOR_GRAY2RGBA);
            cv::multiply(band, inv, band, 1.0 / 255.0);
            cv::add(p, band, o);
        }));
    // The primitives the line styles rest on: grey, noise blur, unsharp mask, Sobel pair, magnitude.
    auto linePrimitives = [&] {
        cv::Mat grey, b, soft, sharp, gx, gy, fx, fy, mag;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        cv::GaussianBlur(grey, b, cv::Size(0, 0), 0.8, 0.8, cv::BORDER_REPLICATE);
        cv::GaussianBlur(b, soft, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_REPLICATE);
        cv::addWeighted(b, 1.71, soft, -0.71, 0.0, sharp, CV_16S);
        cv::Sobel(sharp, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(sharp, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        gx.convertTo(fx, CV_32F);
        gy.convertTo(fy, CV_32F);
        cv::magnitude(fx, fy, mag);
    };
    row("style sketch", timeIt(repetitions, [&] { filter.apply(FilterStyle::sketch, subject); }),
        timeIt(repetitions, linePrimitives));
    row("style comic", timeIt(repetitions, [&] { filter.apply(FilterStyle::comic, subject); }),
        timeIt(repetitions, [&] {
            cv::Mat smooth;
            cv::GaussianBlur(src, smooth, cv::Size(0, 0), 1.5, 1.5, cv::BORDER_REPLICATE);
            linePrimitives();
        }));
    row("style poster", timeIt(repetitions, [&] { filter.apply(FilterStyle::poster, subject); }),
        timeIt(repetitions, [&] {
            cv::Mat lut(1, 256, CV_8UC4), o;
            for (int i = 0; i < 256; ++i)
                lut.at<cv::Vec4b>(0, i) = cv::Vec4b::all(uchar(std::min(i * 6 / 256, 5) * 51));
            cv::LUT(src, lut, o);
        }));
    return 0;
}
