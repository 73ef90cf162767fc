// Subject lifting of a 1920x1080 still with the real model on both engines in one run, side by side: the
// forward pass, the whole lifting (input, network, refinement, masked image) and the ratio. Then ONNX Runtime's
// thread counts, quiet and with the machine busy, and the thin parts: IoU and boundary F-score against the known
// mask of the cameraman composite (tests/vision/ThinPartsScene.h), for the network's raw mask, the refined one and
// a flip-averaged second pass.
// Usage: bench_vision [runs, default 5] [--no-arena] [--no-sweep] [--no-thin]

#include "fixtures/ProcessStats.h"
#include "Platform/Vision/DnnSegmenter.h"
#include "Services/SubjectExtractionService.h"
#include "vision/ThinPartsScene.h"

#include <QCoreApplication>
#include <QGuiApplication>

#if TINDRAL_HAVE_ONNXRUNTIME
#include <onnxruntime_c_api.h>
#endif

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Clock is a steady clock, so a change of the system time during a run cannot bend a duration. The
// result keeps its fraction, as in 0.25 ms.
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The segmenter under test, keeping the timings of its last call.
struct Timed : ForegroundSegmenter {
    // Shares ownership of the segmenter, so several wrappers, and the direct calls to
    // probability(), can use one loaded session.
    explicit Timed(std::shared_ptr<DnnSegmenter> s) : inner(std::move(s)) {}
    // Passes `last` along, which the ForegroundSegmenter interface has no parameter for. Each call
    // writes to the same object, so measure() has to read it before the next extraction.
    InstanceMasks segment(const QImage &still) override { return inner->segment(still, &last); }
    std::shared_ptr<DnnSegmenter> inner;
    DnnSegmenter::Timings last;
};

// A photograph shown through a horse-shaped mask over a grass photograph, 1920x1080.
QImage makeStill()
{
    const std::string dir = ThinParts::photos;
    const cv::Size size(1920, 1080);
    cv::Mat grass = cv::imread(dir + "grass.png", cv::IMREAD_COLOR), subject = cv::imread(dir + "astronaut.png"),
            horse = cv::imread(dir + "horse.png", cv::IMREAD_GRAYSCALE);
    // imread gives an empty matrix for a file it cannot read. Without the grass this flat colour
    // stays as the background, and without the subject or the horse nothing is laid over it;
    // either way the still keeps its size.
    cv::Mat still(size, CV_8UC3, cv::Scalar(90, 120, 100));
    if (!grass.empty())
        cv::resize(grass, still, size, 0, 0, cv::INTER_LINEAR);
    if (!subject.empty() && !horse.empty()) {
        // The box has to lie inside the still, or taking still(box) throws: 460 + 1000 = 1460 of
        // 1920 across, 140 + 820 = 960 of 1080 down.
        const cv::Rect box(460, 140, 1000, 820);
        cv::Mat mask, photo;
        // The comparison gives 255 where the horse picture is darker than 128 and 0 elsewhere.
        // Nearest-neighbour scaling keeps those two values, while a linear one would make
        // in-between values that copyTo would also count as set.
        cv::resize(horse < 128, mask, box.size(), 0, 0, cv::INTER_NEAREST);
        cv::resize(subject, photo, box.size(), 0, 0, cv::INTER_LINEAR);
        // still(box) is a view of the still's own pixels. Mask and photo both have the box's size,
        // so the copy lands in the still itself.
        photo.copyTo(still(box), mask);
    }
    cv::Mat rgba;
    cv::cvtColor(still, rgba, cv::COLOR_BGR2RGBA);
    // This QImage only wraps the memory of `rgba`, which dies on return. The conversion to another
    // format gives the returned image pixels of its own, so it must stay even if the format seems
    // not to matter.
    return QImage(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// Takes a copy, so sorting leaves the caller's samples in the order of the runs. An even count
// gives the upper of the two middle values: 1, 2, 3, 4 gives v[2] = 3. No samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A matrix header over the image's pixels, without a copy. The image must outlive it and have four
// bytes per pixel, and nothing may write through the view, since the const is cast away.
cv::Mat viewOf(const QImage &image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                   image.bytesPerLine());
}

// Busy threads that keep `count` cores working (floating-point loops) while they live.
class Load {
public:
    // A count of 0, which cores / 2 gives on a single core, starts no thread.
    explicit Load(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                // Volatile makes each read and write of x count, so the compiler cannot drop a
                // loop whose result nobody uses.
                volatile double x = 1.0;
                // The flag is looked at once per 100000 square roots, so the thread spends its
                // time computing. Relaxed order is enough because the flag guards no other data.
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k)
                        x = std::sqrt(x * 1.0000001 + 1e-9);
            });
    }
    ~Load()
    {
        // Has to come before the joins: the threads end only on this flag, and join would
        // otherwise wait for ever.
        m_stop = true;
        for (auto &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Medians in milliseconds. Each column is taken by itself, so the parts of a row need not add up
// to its total.
struct Row {
    double total = 0, model = 0, prepare = 0, refine = 0, masking = 0;
};

Row measure(const std::shared_ptr<DnnSegmenter> &segmenter, const QImage &still, int runs)
{
    // The service calls the segmenter through this wrapper, and the timings of the phases inside
    // are read back from it after each extraction.
    auto timed = std::make_shared<Timed>(segmenter);
    SubjectExtractionService service(timed);
    service.extract(still, ExportMode::merged, false); // warm-up: first-run allocations
    std::vector<double> total, model, prepare, refine, masking;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        service.extract(still, ExportMode::merged, false);
        const double t = msSince(start);
        const DnnSegmenter::Timings &s = timed->last;
        total.push_back(t);
        model.push_back(s.model);
        prepare.push_back(s.prepare);
        refine.push_back(s.refine);
        // Not timed directly: it is what remains of the whole call after the segmenter's phases
        // and its wait. With 200 ms in all, 10 to prepare, 150 in the model, 20 to refine and no
        // wait, 20 ms are left.
        masking.push_back(t - s.prepare - s.model - s.refine - s.wait);
    }
    return {median(total), median(model), median(prepare), median(refine), median(masking)};
}

// The time covers the constructor alone. An exception from it passes to the caller and leaves *ms
// unwritten.
std::shared_ptr<DnnSegmenter> load(const QString &path, EngineOptions options, double *ms = nullptr)
{
    const auto start = Clock::now();
    auto s = std::make_shared<DnnSegmenter>(path, options);
    if (ms)
        *ms = msSince(start);
    return s;
}

// The network's own mask: its probability at the still's size above one half, nothing else.
cv::Mat rawMask(const cv::Mat &probability, cv::Size size)
{
    cv::Mat p;
    // Scaling comes before the threshold, so the edge is interpolated between the network's
    // values. Thresholding first would scale up a mask of hard steps.
    cv::resize(probability, p, size, 0, 0, cv::INTER_LINEAR);
    return p > 0.5f;
}

void thinParts(const std::shared_ptr<DnnSegmenter> &segmenter, const char *engine)
{
    const ThinParts::Scene scene = ThinParts::scene();
    const cv::Mat pixels = viewOf(scene.still);
    // Made before the timed call, so preparing the input is not part of the forward time.
    const cv::Mat blob = DnnSegmenter::inputBlob(pixels);
    double forwardMs = 0, flippedMs = 0;
    const cv::Mat p = segmenter->probability(blob, &forwardMs);

    // The mirrored still through the network, mirrored back, averaged with the first pass.
    cv::Mat mirrored;
    cv::flip(pixels, mirrored, 1);
    cv::Mat pf = segmenter->probability(DnnSegmenter::inputBlob(mirrored), &flippedMs);
    // Mirrors the result back, so that each value again belongs to the same place as in `p`.
    // Without this the average would mix the left side of the picture with the right.
    cv::flip(pf, pf, 1);
    // A pixel at 0.4 in the first pass and 0.8 in the mirrored one averages 0.6, and so passes the
    // 0.5 threshold that the first pass alone misses.
    const cv::Mat averaged = (p + pf) * 0.5;

    struct Variant {
        const char *name;
        cv::Mat mask;
        double ms;
    };
    // Joins all labelled instances into one mask of 0 and 255, the form rawMask() gives too, so
    // the scores compare like with like.
    auto refined = [&](const cv::Mat &probability, double *ms) {
        const auto start = Clock::now();
        const InstanceMasks m = DnnSegmenter::refine(probability, pixels);
        *ms = msSince(start);
        return cv::Mat(m.labels > 0);
    };
    double refineMs = 0, refineAvgMs = 0;
    // The order inside each entry matters: a braced list is evaluated from left to right, so
    // refined() has stored its time before the sum beside it reads it. The flip-averaged entries
    // carry the cost of both forward passes.
    const std::vector<Variant> variants = {
        {"raw", rawMask(p, pixels.size()), forwardMs},
        {"refined", refined(p, &refineMs), forwardMs + refineMs},
        {"raw, flip-averaged", rawMask(averaged, pixels.size()), forwardMs + flippedMs},
        {"refined, flip-averaged", refined(averaged, &refineAvgMs), forwardMs + flippedMs + refineAvgMs},
    };
    std::printf("\nthin parts (%s): the cameraman and his tripod over bricks, 1920x1080; boundary F at 2 px\n", engine);
    std::printf("%24s %9s %9s %12s %12s %10s\n", "mask", "IoU", "BF2", "IoU thin", "BF2 thin", "ms");
    for (const Variant &v : variants)
        std::printf("%24s %9.4f %9.4f %12.4f %12.4f %10.0f\n", v.name, ThinParts::iou(v.mask, scene.known),
                    ThinParts::boundaryF(v.mask, scene.known, 2.0), ThinParts::iou(v.mask, scene.known, scene.thin),
                    ThinParts::boundaryF(v.mask, scene.known, 2.0, scene.thin), v.ms);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The number of runs counts only as the first argument. An option there, such as --no-thin,
    // reads as 0 and leaves the default of 5.
    const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
    const QString path = SegmentationModel::locate();
    if (path.isEmpty()) {
        std::fprintf(stderr, "segmentation model not installed: run scripts/prepare-model.sh\n");
        return 1;
    }
    // hardware_concurrency() may return 0 when the number is unknown; it then counts as one core.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    double average[3] = {0, 0, 0};
    getloadavg(average, 3);
    std::printf("load average %.1f\n", average[0]);
    std::printf("model %s; %d hardware threads; ONNX Runtime %s, default %d intra-op threads, no spinning; OpenCV "
                "%d threads\n",
                path.toUtf8().constData(), cores, OnnxRuntime::version().toUtf8().constData(),
                OnnxRuntime::defaultThreads(), cv::getNumThreads());

    double ortLoad = 0, cvLoad = 0;
    std::shared_ptr<DnnSegmenter> ort;
    // The comparison, the arena part and the sweep all need this engine, so a failure to load it
    // ends the run.
    try {
        ort = load(path, EngineOptions{Engine::onnxRuntime}, &ortLoad);
    } catch (const PlatformError &e) {
        std::fprintf(stderr, "ONNX Runtime unavailable: %s\n", e.description().toUtf8().constData());
        return 1;
    }
    auto opencv = load(path, EngineOptions{Engine::openCv}, &cvLoad);
    std::printf("loading: ONNX Runtime %.0f ms, OpenCV DNN %.0f ms\n", ortLoad, cvLoad);

    const QImage still = makeStill();
    // This one input serves the comparison of the engines, the arena runs and the sweep, so
    // preparing it weighs on none of their forward times.
    const cv::Mat blob = DnnSegmenter::inputBlob(viewOf(still));

    // Same output from both engines.
    const cv::Mat a = ort->probability(blob), b = opencv->probability(blob);
    double largest = 0;
    cv::minMaxLoc(cv::abs(a - b), nullptr, &largest);
    const cv::Mat ma = DnnSegmenter::refine(a, viewOf(still)).labels > 0,
                  mb = DnnSegmenter::refine(b, viewOf(still)).labels > 0;
    // The count takes in pixels set in one mask and not in the other, whichever engine set them.
    std::printf("same input: largest probability difference %.2g, refined masks differ in %d pixels\n", largest,
                cv::countNonZero(ma != mb));

    std::printf("\n1920x1080 still, merged, uncropped; median of %d runs (ms)\n", runs);
    std::printf("%14s %9s %9s %9s %9s %9s\n", "engine", "forward", "lifting", "prepare", "refine", "masking");
    const Row o = measure(ort, still, runs), c = measure(opencv, still, runs);
    for (const auto &[name, r] : {std::pair{"ONNX Runtime", o}, std::pair{"OpenCV DNN", c}})
        std::printf("%14s %9.1f %9.1f %9.1f %9.1f %9.1f\n", name, r.model, r.total, r.prepare, r.refine, r.masking);
    // Above 1 means that OpenCV DNN is the slower one: 500 ms against 200 ms prints 2.50x.
    std::printf("%14s %8.2fx %8.2fx   (OpenCV DNN / ONNX Runtime; target for the lifting: 2.5x)\n", "ratio",
                c.model / o.model, c.total / o.total);

#if TINDRAL_HAVE_ONNXRUNTIME
    if (!args.contains(QStringLiteral("--no-arena"))) {
        // The session's CPU arena keeps a run's buffers for the next one; shrunk, it gives them back after each. The
        // application runs without it; the other two are set through the engine's tuning.
        const auto arena = [](const OrtApi &api, OrtSessionOptions *options) { return api.EnableCpuMemArena(options); };
        const auto shrink = [](const OrtApi &api, OrtRunOptions *options) {
            return api.AddRunConfigEntry(options, "memory.enable_memory_arena_shrinkage", "cpu:0");
        };
        // The order is none, shrunk, kept. The printed lines below pick results by index, so a
        // change here has to be made there too.
        const EngineTuning arenas[] = {{}, {arena, shrink}, {arena, {}}};
        // Resident memory each session adds by loading and by its first run, what the allocator holds free given
        // back before each reading.
        const auto residentMiB = [] {
            malloc_trim(0);
            return double(ProcessStats::residentKiB()) / 1024.0;
        };
        // Holds all three sessions to the end of the block. Freeing one early would lower the
        // readings for the next, and the timed rounds need them all.
        std::vector<std::shared_ptr<DnnSegmenter>> sessions;
        double loaded[3], ran[3];
        for (size_t i = 0; i < 3; ++i) {
            const double before = residentMiB();
            sessions.push_back(load(path, EngineOptions{Engine::onnxRuntime, 0, false, arenas[i]}));
            const double afterLoad = residentMiB();
            sessions.back()->probability(blob);
            // With 400 MiB before, 600 after loading and 750 after the first run, the session is
            // charged 200 for loading and 150 for running.
            loaded[i] = afterLoad - before;
            ran[i] = residentMiB() - afterLoad;
        }
        std::vector<double> times[3];
        // At least nine rounds, each running every session once, so a drift in the machine's load
        // spreads over the three. Their first runs were spent on the memory readings above.
        for (int r = 0; r < std::max(runs, 9); ++r)
            for (size_t i = 0; i < sessions.size(); ++i) {
                double m = 0;
                sessions[i]->probability(blob, &m);
                times[i].push_back(m);
            }
        std::printf(
            "\nONNX Runtime forward pass by CPU arena, median of %zu interleaved runs (ms): none (as the application "
            "runs it) %.1f, shrunk after each run %.1f, kept %.1f\n",
            times[0].size(), median(times[0]), median(times[1]), median(times[2]));
        std::printf("resident MiB a session adds by loading / by its first run: none %.0f / %.0f, shrunk %.0f / %.0f, "
                    "kept %.0f / %.0f\n",
                    loaded[0], ran[0], loaded[1], ran[1], loaded[2], ran[2]);
    }
#endif

    if (!args.contains(QStringLiteral("--no-sweep"))) {
        // One session per setting, all loaded at once and run in turn, so that a change in the machine's load
        // during the sweep weighs on every setting alike.
        struct Setting {
            int threads;
            bool spinning;
            std::shared_ptr<DnnSegmenter> session;
            // One time per round, in milliseconds, kept apart for the two passes.
            std::vector<double> quiet, busy;
        };
        std::vector<Setting> settings;
        // Counts above the number of hardware threads are left out: with 12 of them, 2, 4, 8 and
        // 12 are run.
        for (int t : {2, 4, 8, 12, 16, 24, 32})
            if (t <= cores)
                settings.push_back({t, false, load(path, EngineOptions{Engine::onnxRuntime, t, false}), {}, {}});
        settings.push_back({OnnxRuntime::defaultThreads(),
                            true,
                            load(path, EngineOptions{Engine::onnxRuntime, OnnxRuntime::defaultThreads(), true}),
                            {},
                            {}});
        const int rounds = std::max(runs, 9);
        // An untimed run each, so that first-run allocations stay out of the samples.
        for (Setting &s : settings)
            s.session->probability(blob);
        for (int busy = 0; busy < 2; ++busy) {
            // The first pass runs without other load. In the second the threads live until the end
            // of the loop body, where the destructor stops and joins them, so none still computes
            // while the results are printed.
            std::unique_ptr<Load> others = busy ? std::make_unique<Load>(cores / 2) : nullptr;
            for (int r = 0; r < rounds; ++r)
                for (Setting &s : settings) {
                    double m = 0;
                    s.session->probability(blob, &m);
                    (busy ? s.busy : s.quiet).push_back(m);
                }
        }
        // Shown beside the median because a few slow runs move it alone: 10, 10 and 40 ms have a
        // median of 10 and a mean of 20.
        auto mean = [](const std::vector<double> &v) {
            double sum = 0;
            for (double x : v)
                sum += x;
            return v.empty() ? 0.0 : sum / double(v.size());
        };
        std::printf("\nONNX Runtime forward pass by intra-op threads, %d interleaved rounds (ms); busy: %d other "
                    "threads computing\n",
                    rounds, cores / 2);
        std::printf("%8s %9s %13s %11s %13s\n", "threads", "spinning", "quiet median", "quiet mean", "busy median");
        for (const Setting &s : settings)
            std::printf("%8d %9s %13.1f %11.1f %13.1f   busy mean %.1f\n", s.threads, s.spinning ? "yes" : "no",
                        median(s.quiet), mean(s.quiet), median(s.busy), mean(s.busy));
    }

    if (!args.contains(QStringLiteral("--no-thin"))) {
        thinParts(ort, "ONNX Runtime");
        thinParts(opencv, "OpenCV DNN");
    }
    // The targets are only printed; missing one does not change the exit status.
    return 0;
}
