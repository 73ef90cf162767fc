// One subject lifting of a 1920x1080 still with the real model: the network's time against the time of
// everything around it (conversion and resizing to the input, the mask back to the still's size with edge
// refinement, instances, masked images), for a few OpenCV thread counts.
// Usage: bench_vision [runs per thread count, default 3]

#include "Platform/Vision/DnnSegmenter.h"
#include "Services/SubjectExtractionService.h"

#include <QGuiApplication>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The segmenter under test, keeping the timings of its last call.
struct Timed : ForegroundSegmenter {
    explicit Timed(std::shared_ptr<DnnSegmenter> s) : inner(std::move(s)) {}
    InstanceMasks segment(const QImage &still) override { return inner->segment(still, &last); }
    std::shared_ptr<DnnSegmenter> inner;
    DnnSegmenter::Timings last;
};

// A photograph shown through a horse-shaped mask over a grass photograph, 1920x1080.
QImage makeStill()
{
    const std::string dir = "/usr/lib/python3/dist-packages/skimage/data/";
    const cv::Size size(1920, 1080);
    cv::Mat grass = cv::imread(dir + "grass.png", cv::IMREAD_COLOR), subject = cv::imread(dir + "astronaut.png"),
            horse = cv::imread(dir + "horse.png", cv::IMREAD_GRAYSCALE);
    cv::Mat still(size, CV_8UC3, cv::Scalar(90, 120, 100));
    if (!grass.empty())
        cv::resize(grass, still, size, 0, 0, cv::INTER_LINEAR);
    if (!subject.empty() && !horse.empty()) {
        const cv::Rect box(460, 140, 1000, 820);
        cv::Mat mask, photo;
        cv::resize(horse < 128, mask, box.size(), 0, 0, cv::INTER_NEAREST);
        cv::resize(subject, photo, box.size(), 0, 0, cv::INTER_LINEAR);
        photo.copyTo(still(box), mask);
    }
    cv::Mat rgba;
    cv::cvtColor(still, rgba, cv::COLOR_BGR2RGBA);
    return QImage(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString path = SegmentationModel::locate();
    if (path.isEmpty()) {
        std::fprintf(stderr, "segmentation model not installed: run scripts/prepare-model.sh\n");
        return 1;
    }
    auto start = Clock::now();
    auto timed = std::make_shared<Timed>(std::make_shared<DnnSegmenter>(path));
    std::printf("model %s loaded in %.0f ms; %u hardware threads, OpenCV default %d threads\n",
                path.toUtf8().constData(), msSince(start), std::thread::hardware_concurrency(), cv::getNumThreads());

    const QImage still = makeStill();
    SubjectExtractionService service(timed);
    service.extract(still, ExportMode::merged, false); // warm-up: first-run allocations

    const int defaultThreads = cv::getNumThreads();
    std::vector<int> counts = {defaultThreads, std::max(1, defaultThreads / 2), std::max(1, defaultThreads / 4)};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::printf("\n1920x1080 still, merged, uncropped; median of %d runs (ms)\n", runs);
    std::printf("%8s %9s %9s %9s %9s %9s %10s %9s\n", "threads", "total", "model", "prepare", "refine", "masking",
                "around", "around%");
    for (int threads : counts) {
        cv::setNumThreads(threads);
        std::vector<double> total, model, prepare, refine, masking, around;
        for (int i = 0; i < runs; ++i) {
            start = Clock::now();
            const std::vector<QImage> images = service.extract(still, ExportMode::merged, false);
            const double t = msSince(start);
            const DnnSegmenter::Timings &s = timed->last;
            total.push_back(t);
            model.push_back(s.model);
            prepare.push_back(s.prepare);
            refine.push_back(s.refine);
            masking.push_back(t - s.prepare - s.model - s.refine - s.wait);
            around.push_back(t - s.model);
        }
        const double m = median(model), a = median(around);
        std::printf("%8d %9.1f %9.1f %9.1f %9.1f %9.1f %10.1f %8.1f%%\n", threads, median(total), m, median(prepare),
                    median(refine), median(masking), a, 100.0 * a / m);
    }
    cv::setNumThreads(defaultThreads);

    std::printf("\ninstances found: %zu\n", timed->inner->segment(still).instances().size());
    return 0;
}
