#include "DnnSegmenter.h"

#include "Models/Models.h"

#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr float threshold = 0.5f;   // probability above which a pixel belongs to an instance
constexpr float opaqueFrom = 0.75f; // probability from which a pixel is fully opaque
constexpr int refineSide = 1024;    // the edge refinement's coefficients are computed at most this large
constexpr int guideRadius = 2;      // box radius of the guided filter, in refinement pixels
constexpr double guideEps = 1e-4;   // regularisation of the guided filter (guide in 0..1)
// Where the network is sure (probability at least this far from the threshold) it decides alone; elsewhere, in the
// band along its edges, the refined value is the mean of its probability and the guided filter's. Measured on the
// cameraman composite (tests/vision/ThinPartsScene.h): the guided filter alone loses thin parts (legs, spokes)
// whose shading it cannot follow, the network alone is a little less exact along edges.
constexpr float sureMargin = 0.3f;
constexpr float guideWeight = 0.5f;

// The still as 8-bit RGBA (colour premultiplied when it has transparency).
QImage rgbaOf(const QImage &still)
{
    switch (still.format()) {
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888:
        return still;
    default:
        return still.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    }
}

cv::Mat viewOf(const QImage &rgba)
{
    return cv::Mat(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar *>(rgba.constBits()), rgba.bytesPerLine());
}

// Resizing that averages when shrinking a lot and interpolates otherwise (averaging by an uneven factor is slow
// in OpenCV and gains little below a factor of two).
void resizeTo(const cv::Mat &src, cv::Mat &dst, cv::Size size)
{
    if (src.size() == size) {
        dst = src;
        return;
    }
    const bool shrinkMuch = src.cols >= 2 * size.width && src.rows >= 2 * size.height;
    cv::resize(src, dst, size, 0, 0, shrinkMuch ? cv::INTER_AREA : cv::INTER_LINEAR);
}

// Bilinear sampling positions from `full` pixels onto `low` pixels along one axis (pixel centres aligned).
struct Taps {
    std::vector<int> i0, i1;
    std::vector<float> w1;
    Taps(int full, int low) : i0(size_t(full)), i1(size_t(full)), w1(size_t(full))
    {
        const double scale = double(low) / double(full);
        for (int x = 0; x < full; ++x) {
            const double src = std::clamp((x + 0.5) * scale - 0.5, 0.0, double(low - 1));
            const int f = int(src);
            i0[size_t(x)] = f;
            i1[size_t(x)] = std::min(f + 1, low - 1);
            w1[size_t(x)] = float(src - f);
        }
    }
};

// Fast colour guided filter: the linear coefficients a (per colour) and b of q = a . I + b are found on a copy
// of the guide reduced to at most refineSide pixels, against the network's probability at that size. They are
// smooth, so sampling them bilinearly at full size and applying them to the full-size guide gives a mask that
// follows the still's own edges. Returns {a (CV_32FC3), b (CV_32FC1)} at the reduced size.
std::pair<cv::Mat, cv::Mat> guideCoefficients(const cv::Mat &rgba, const cv::Mat &probability)
{
    const cv::Size full = rgba.size();
    const double scale = std::min(1.0, double(refineSide) / std::max(full.width, full.height));
    const cv::Size low(std::max(1, int(std::lround(full.width * scale))),
                       std::max(1, int(std::lround(full.height * scale))));

    cv::Mat guideLow;
    resizeTo(rgba, guideLow, low);
    cv::Mat I;
    guideLow.convertTo(I, CV_32FC4, 1.0 / 255.0);
    cv::Mat p;
    resizeTo(probability, p, low);

    // The values whose local means the filter needs: (r, g, b, p), (rr, rg, rb, gg), (gb, bb, rp, gp) and bp.
    cv::Mat first(low, CV_32FC4), second(low, CV_32FC4), third(low, CV_32FC4), fourth(low, CV_32FC1);
    cv::parallel_for_(cv::Range(0, low.height), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec4f *i = I.ptr<cv::Vec4f>(y);
            const float *pp = p.ptr<float>(y);
            cv::Vec4f *f1 = first.ptr<cv::Vec4f>(y), *f2 = second.ptr<cv::Vec4f>(y), *f3 = third.ptr<cv::Vec4f>(y);
            float *f4 = fourth.ptr<float>(y);
            for (int x = 0; x < low.width; ++x) {
                const float r = i[x][0], g = i[x][1], b = i[x][2], q = pp[x];
                f1[x] = cv::Vec4f(r, g, b, q);
                f2[x] = cv::Vec4f(r * r, r * g, r * b, g * g);
                f3[x] = cv::Vec4f(g * b, b * b, r * q, g * q);
                f4[x] = b * q;
            }
        }
    });
    const cv::Size box(2 * guideRadius + 1, 2 * guideRadius + 1);
    auto mean = [&](cv::Mat &m) { cv::boxFilter(m, m, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REPLICATE); };
    mean(first);
    mean(second);
    mean(third);
    mean(fourth);

    cv::Mat a(low, CV_32FC3), b(low, CV_32FC1);
    cv::parallel_for_(cv::Range(0, low.height), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec4f *m1 = first.ptr<cv::Vec4f>(y), *m2 = second.ptr<cv::Vec4f>(y),
                            *m3 = third.ptr<cv::Vec4f>(y);
            const float *m4 = fourth.ptr<float>(y);
            cv::Vec3f *ar = a.ptr<cv::Vec3f>(y);
            float *br = b.ptr<float>(y);
            for (int x = 0; x < low.width; ++x) {
                const double mr = m1[x][0], mg = m1[x][1], mb = m1[x][2], mp = m1[x][3];
                const double rr = m2[x][0] - mr * mr + guideEps, rg = m2[x][1] - mr * mg, rb = m2[x][2] - mr * mb,
                             gg = m2[x][3] - mg * mg + guideEps, gb = m3[x][0] - mg * mb,
                             bb = m3[x][1] - mb * mb + guideEps;
                const double cr = m3[x][2] - mr * mp, cg = m3[x][3] - mg * mp, cb = m4[x] - mb * mp;
                // Inverse of the symmetric 3x3 covariance through its cofactors.
                const double i00 = gg * bb - gb * gb, i01 = gb * rb - rg * bb, i02 = rg * gb - gg * rb;
                const double i11 = rr * bb - rb * rb, i12 = rb * rg - rr * gb, i22 = rr * gg - rg * rg;
                const double det = rr * i00 + rg * i01 + rb * i02;
                const double a0 = (i00 * cr + i01 * cg + i02 * cb) / det;
                const double a1 = (i01 * cr + i11 * cg + i12 * cb) / det;
                const double a2 = (i02 * cr + i12 * cg + i22 * cb) / det;
                ar[x] = cv::Vec3f(float(a0), float(a1), float(a2));
                br[x] = float(mp - a0 * mr - a1 * mg - a2 * mb);
            }
        }
    });
    cv::boxFilter(a, a, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::boxFilter(b, b, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    return {a, b};
}

} // namespace

DnnSegmenter::DnnSegmenter(const QString &modelPath, const EngineOptions &options) : m_options(options)
{
    if (!QFileInfo(modelPath).isFile())
        throw PlatformError(QStringLiteral("Modèle de segmentation introuvable : %1").arg(modelPath));
    std::promise<void> loaded;
    std::future<void> ready = loaded.get_future();
    m_thread = std::thread([this, modelPath, &loaded] {
        std::unique_ptr<InferenceEngine> engine;
        try {
            engine = makeEngine(modelPath, m_options);
            loaded.set_value();
        } catch (const PlatformError &) {
            loaded.set_exception(std::current_exception());
            return;
        } catch (const std::exception &e) {
            loaded.set_exception(std::make_exception_ptr(
                PlatformError(QStringLiteral("Impossible de lire le modèle de segmentation %1 : %2")
                                  .arg(modelPath, QString::fromLocal8Bit(e.what()).trimmed()))));
            return;
        }
        for (;;) {
            std::function<void(InferenceEngine &)> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job(*engine);
        }
    });
    try {
        ready.get();
    } catch (...) {
        m_thread.join();
        throw;
    }
}

DnnSegmenter::~DnnSegmenter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DnnSegmenter::post(std::function<void(InferenceEngine &)> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

cv::Mat DnnSegmenter::inputBlob(const cv::Mat &rgba)
{
    CV_Assert(rgba.type() == CV_8UC4 && !rgba.empty());
    cv::Mat resized;
    resizeTo(rgba, resized, cv::Size(inputSide, inputSide));
    // NCHW, RGB order, x / 255 - 0.5.
    const int dims[] = {1, 3, inputSide, inputSide};
    cv::Mat blob(4, dims, CV_32F);
    float *planes = blob.ptr<float>();
    constexpr size_t plane = size_t(inputSide) * inputSide;
    cv::parallel_for_(cv::Range(0, inputSide), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *px = resized.ptr<uchar>(y);
            float *r = planes + size_t(y) * inputSide, *g = r + plane, *b = g + plane;
            for (int x = 0; x < inputSide; ++x, px += 4) {
                r[x] = px[0] * (1.0f / 255.0f) - 0.5f;
                g[x] = px[1] * (1.0f / 255.0f) - 0.5f;
                b[x] = px[2] * (1.0f / 255.0f) - 0.5f;
            }
        }
    });
    return blob;
}

cv::Mat DnnSegmenter::probability(const cv::Mat &blob, double *modelMilliseconds)
{
    std::packaged_task<cv::Mat(InferenceEngine &)> task([&blob, modelMilliseconds](InferenceEngine &engine) {
        const auto begin = Clock::now();
        cv::Mat out = engine.forward(blob);
        if (modelMilliseconds)
            *modelMilliseconds = millisecondsSince(begin);
        return out;
    });
    std::future<cv::Mat> result = task.get_future();
    post([&task](InferenceEngine &engine) { task(engine); });
    return result.get();
}

int DnnSegmenter::minimumArea(cv::Size still)
{
    // Regions under 0.2 % of the still are specks, not subjects.
    return std::max(16, int(0.002 * double(still.width) * double(still.height)));
}

InstanceMasks DnnSegmenter::refine(const cv::Mat &probability, const cv::Mat &rgba)
{
    CV_Assert(rgba.type() == CV_8UC4 && probability.type() == CV_32FC1);
    const cv::Size size = rgba.size();
    const auto [a, b] = guideCoefficients(rgba, probability);
    const float sureInside = threshold + sureMargin, sureOutside = threshold - sureMargin;

    // The refined mask at full size, in one pass: coverage and the pixels above the threshold.
    InstanceMasks masks;
    masks.alpha.create(size, CV_8UC1);
    cv::Mat inside(size, CV_8UC1);
    const Taps tx(size.width, a.cols), ty(size.height, a.rows);
    const Taps px(size.width, probability.cols), py(size.height, probability.rows);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range &rows) {
        constexpr float k = 1.0f / 255.0f;
        constexpr float gain = 255.0f / (opaqueFrom - threshold);
        for (int y = rows.start; y < rows.end; ++y) {
            const int y0 = ty.i0[size_t(y)], y1 = ty.i1[size_t(y)];
            const cv::Vec3f *a0 = a.ptr<cv::Vec3f>(y0), *a1 = a.ptr<cv::Vec3f>(y1);
            const float *b0 = b.ptr<float>(y0), *b1 = b.ptr<float>(y1);
            const float wy = ty.w1[size_t(y)];
            const float *p0 = probability.ptr<float>(py.i0[size_t(y)]), *p1 = probability.ptr<float>(py.i1[size_t(y)]);
            const float pwy = py.w1[size_t(y)];
            const uchar *g = rgba.ptr<uchar>(y);
            uchar *al = masks.alpha.ptr<uchar>(y), *in = inside.ptr<uchar>(y);
            for (int x = 0; x < size.width; ++x, g += 4) {
                // The network's own probability here; where it is sure, it decides alone.
                const int q0 = px.i0[size_t(x)], q1 = px.i1[size_t(x)];
                const float pwx = px.w1[size_t(x)];
                const float ptop = p0[q0] + (p0[q1] - p0[q0]) * pwx, pbottom = p1[q0] + (p1[q1] - p1[q0]) * pwx;
                const float pv = ptop + (pbottom - ptop) * pwy;
                float q = pv;
                if (pv > sureOutside && pv < sureInside) {
                    const int x0 = tx.i0[size_t(x)], x1 = tx.i1[size_t(x)];
                    const float wx = tx.w1[size_t(x)];
                    auto lerp = [&](float v00, float v01, float v10, float v11) {
                        const float top = v00 + (v01 - v00) * wx, bottom = v10 + (v11 - v10) * wx;
                        return top + (bottom - top) * wy;
                    };
                    const float guided = k * (lerp(a0[x0][0], a0[x1][0], a1[x0][0], a1[x1][0]) * g[0] +
                                              lerp(a0[x0][1], a0[x1][1], a1[x0][1], a1[x1][1]) * g[1] +
                                              lerp(a0[x0][2], a0[x1][2], a1[x0][2], a1[x1][2]) * g[2]) +
                                         lerp(b0[x0], b0[x1], b1[x0], b1[x1]);
                    q = pv + guideWeight * (guided - pv);
                }
                const bool on = q > threshold;
                in[x] = on ? 255 : 0;
                // Coverage rises from nothing at the threshold to full at opaqueFrom, so the edge is soft inside
                // the instance and nothing of the old background around it shows.
                al[x] = on ? cv::saturate_cast<uchar>(std::max(1.0f, (q - threshold) * gain)) : 0;
            }
        }
    });

    cv::Mat stats, centroids;
    const int found = cv::connectedComponentsWithStats(inside, masks.labels, stats, centroids, 8, CV_32S);
    struct Region {
        int label, left, top;
    };
    std::vector<Region> kept;
    const int minArea = minimumArea(size);
    for (int label = 1; label < found; ++label)
        if (stats.at<int>(label, cv::CC_STAT_AREA) >= minArea)
            kept.push_back({label, stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP)});
    std::sort(kept.begin(), kept.end(), [](const Region &l, const Region &r) {
        return std::tie(l.left, l.top, l.label) < std::tie(r.left, r.top, r.label);
    });
    if (kept.size() + 1 == size_t(found) &&
        std::is_sorted(kept.begin(), kept.end(), [](const Region &l, const Region &r) { return l.label < r.label; }))
        return masks; // every region kept, already numbered in order

    std::vector<int> number(size_t(std::max(found, 1)), 0);
    for (size_t i = 0; i < kept.size(); ++i)
        number[size_t(kept[i].label)] = int(i) + 1;
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            int *l = masks.labels.ptr<int>(y);
            uchar *al = masks.alpha.ptr<uchar>(y);
            for (int x = 0; x < size.width; ++x) {
                l[x] = number[size_t(l[x])];
                if (!l[x])
                    al[x] = 0;
            }
        }
    });
    return masks;
}

InstanceMasks DnnSegmenter::segment(const QImage &still)
{
    return segment(still, nullptr);
}

InstanceMasks DnnSegmenter::segment(const QImage &still, Timings *timings)
{
    if (still.isNull() || still.width() < 1 || still.height() < 1)
        throw PlatformError(QStringLiteral("Image vide : rien à segmenter."));
    auto start = Clock::now();
    const QImage rgba = rgbaOf(still);
    if (rgba.isNull())
        throw PlatformError(QStringLiteral("Image illisible pour la segmentation."));
    const cv::Mat pixels = viewOf(rgba);
    const cv::Mat blob = inputBlob(pixels);
    const double prepare = millisecondsSince(start);

    start = Clock::now();
    double model = 0;
    const cv::Mat prob = probability(blob, &model);
    const double waited = millisecondsSince(start) - model;

    start = Clock::now();
    InstanceMasks masks = refine(prob, pixels);
    if (timings)
        *timings = {prepare, model, millisecondsSince(start), std::max(0.0, waited)};
    return masks;
}

std::shared_ptr<ForegroundSegmenter> defaultSegmenter()
{
    static std::mutex mutex;
    static std::shared_ptr<DnnSegmenter> instance;
    std::lock_guard lock(mutex);
    if (!instance) {
        const QString path = SegmentationModel::locate();
        if (path.isEmpty()) {
            const QString chosen = qEnvironmentVariable("TINDRAL_MODEL");
            if (!chosen.isEmpty())
                throw PlatformError(
                    QStringLiteral("Modèle de segmentation introuvable : %1 (variable TINDRAL_MODEL).").arg(chosen));
            throw PlatformError(QStringLiteral("Modèle de segmentation introuvable. Lancez scripts/setup.sh pour "
                                               "l'installer, ou indiquez son chemin dans la variable "
                                               "d'environnement TINDRAL_MODEL."));
        }
        try {
            instance = std::make_shared<DnnSegmenter>(path);
        } catch (const PlatformError &runtime) {
            // OpenCV's DNN module runs the same model about three times slower: the fallback when ONNX Runtime
            // cannot be loaded or cannot read the model. Said once, at this first lifting.
            qWarning("%s", qUtf8Printable(QStringLiteral("Segmentation : %1 Repli sur OpenCV DNN, environ trois "
                                                         "fois plus lent.")
                                              .arg(runtime.description())));
            try {
                instance = std::make_shared<DnnSegmenter>(path, EngineOptions{Engine::openCv});
            } catch (const PlatformError &fallback) {
                throw PlatformError(QStringLiteral("%1 Le repli sur OpenCV DNN a aussi échoué : %2")
                                        .arg(runtime.description(), fallback.description()));
            }
        }
    }
    return instance;
}
