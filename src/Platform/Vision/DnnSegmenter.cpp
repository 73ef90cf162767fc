#include "DnnSegmenter.h"

#include "Models/Models.h"

#include <QFileInfo>

#include <opencv2/imgproc.hpp>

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
constexpr float opaqueFrom = 0.95f; // probability from which a pixel is fully opaque
constexpr int refineSide = 1024;    // the edge refinement's coefficients are computed at most this large
constexpr int guideRadius = 4;      // box radius of the guided filter, in refinement pixels
constexpr double guideEps = 1e-3;   // regularisation of the guided filter (guide in 0..1)

// The still as 8-bit RGB, tightly packed.
cv::Mat rgbOf(const QImage &still)
{
    const QImage rgba = (still.format() == QImage::Format_RGBA8888_Premultiplied ||
                         still.format() == QImage::Format_RGBA8888 || still.format() == QImage::Format_RGBX8888)
                            ? still
                            : still.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull())
        throw PlatformError(QStringLiteral("Image illisible pour la segmentation."));
    const cv::Mat view(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar *>(rgba.constBits()),
                       rgba.bytesPerLine());
    cv::Mat rgb;
    cv::cvtColor(view, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

// Fast colour guided filter: the linear coefficients are found on a reduced copy of the guide and the input,
// then applied to the full-size guide, so the result follows the still's own edges.
// `guide` is CV_8UC3 at full size; `input` is CV_32FC1 at any size. Returns CV_32FC1 at the guide's size.
cv::Mat guidedRefine(const cv::Mat &guide, const cv::Mat &input)
{
    const cv::Size full = guide.size();
    const double scale = std::min(1.0, double(refineSide) / std::max(full.width, full.height));
    const cv::Size low(std::max(1, int(std::lround(full.width * scale))),
                       std::max(1, int(std::lround(full.height * scale))));

    cv::Mat guideLow8;
    cv::resize(guide, guideLow8, low, 0, 0, low == full ? cv::INTER_NEAREST : cv::INTER_AREA);
    cv::Mat I;
    guideLow8.convertTo(I, CV_32FC3, 1.0 / 255.0);
    cv::Mat p;
    cv::resize(input, p, low, 0, 0, input.cols > low.width ? cv::INTER_AREA : cv::INTER_LINEAR);

    const cv::Size box(2 * guideRadius + 1, 2 * guideRadius + 1);
    auto mean = [&](const cv::Mat &m) {
        cv::Mat out;
        cv::boxFilter(m, out, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        return out;
    };

    std::vector<cv::Mat> c(3);
    cv::split(I, c);
    const cv::Mat meanP = mean(p);
    cv::Mat meanI[3], covIp[3];
    for (int k = 0; k < 3; ++k) {
        meanI[k] = mean(c[k]);
        covIp[k] = mean(c[k].mul(p)) - meanI[k].mul(meanP);
    }
    // Variances of the guide: rr, rg, rb, gg, gb, bb.
    const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    cv::Mat var[6];
    for (int k = 0; k < 6; ++k)
        var[k] = mean(c[pairs[k][0]].mul(c[pairs[k][1]])) - meanI[pairs[k][0]].mul(meanI[pairs[k][1]]);

    cv::Mat a(low, CV_32FC3), b(low, CV_32FC1);
    cv::parallel_for_(cv::Range(0, low.height), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::Vec3f *ar = a.ptr<cv::Vec3f>(y);
            float *br = b.ptr<float>(y);
            for (int x = 0; x < low.width; ++x) {
                const double rr = var[0].at<float>(y, x) + guideEps, rg = var[1].at<float>(y, x),
                             rb = var[2].at<float>(y, x), gg = var[3].at<float>(y, x) + guideEps,
                             gb = var[4].at<float>(y, x), bb = var[5].at<float>(y, x) + guideEps;
                // Inverse of the symmetric 3x3 matrix through its cofactors.
                const double i00 = gg * bb - gb * gb, i01 = gb * rb - rg * bb, i02 = rg * gb - gg * rb;
                const double i11 = rr * bb - rb * rb, i12 = rb * rg - rr * gb, i22 = rr * gg - rg * rg;
                const double det = rr * i00 + rg * i01 + rb * i02;
                const double cr = covIp[0].at<float>(y, x), cg = covIp[1].at<float>(y, x),
                             cb = covIp[2].at<float>(y, x);
                const double ar0 = (i00 * cr + i01 * cg + i02 * cb) / det;
                const double ar1 = (i01 * cr + i11 * cg + i12 * cb) / det;
                const double ar2 = (i02 * cr + i12 * cg + i22 * cb) / det;
                ar[x] = cv::Vec3f(float(ar0), float(ar1), float(ar2));
                br[x] = float(meanP.at<float>(y, x) - ar0 * meanI[0].at<float>(y, x) - ar1 * meanI[1].at<float>(y, x) -
                              ar2 * meanI[2].at<float>(y, x));
            }
        }
    });
    cv::Mat meanA = mean(a), meanB = mean(b);
    if (low != full) {
        cv::resize(meanA, meanA, full, 0, 0, cv::INTER_LINEAR);
        cv::resize(meanB, meanB, full, 0, 0, cv::INTER_LINEAR);
    }

    cv::Mat q(full, CV_32FC1);
    cv::parallel_for_(cv::Range(0, full.height), [&](const cv::Range &rows) {
        constexpr float k = 1.0f / 255.0f;
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *g = guide.ptr<uchar>(y);
            const cv::Vec3f *ar = meanA.ptr<cv::Vec3f>(y);
            const float *br = meanB.ptr<float>(y);
            float *qr = q.ptr<float>(y);
            for (int x = 0; x < full.width; ++x, g += 3)
                qr[x] = k * (ar[x][0] * g[0] + ar[x][1] * g[1] + ar[x][2] * g[2]) + br[x];
        }
    });
    return q;
}

} // namespace

DnnSegmenter::DnnSegmenter(const QString &modelPath)
{
    if (!QFileInfo(modelPath).isFile())
        throw PlatformError(QStringLiteral("Modèle de segmentation introuvable : %1").arg(modelPath));
    std::promise<void> loaded;
    std::future<void> ready = loaded.get_future();
    m_thread = std::thread([this, modelPath, &loaded] {
        cv::dnn::Net net;
        try {
            net = cv::dnn::readNetFromONNX(modelPath.toStdString());
            if (net.empty())
                throw PlatformError(QStringLiteral("Le modèle de segmentation est vide : %1").arg(modelPath));
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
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
            std::function<void(cv::dnn::Net &)> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job(net);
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

void DnnSegmenter::post(std::function<void(cv::dnn::Net &)> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

int DnnSegmenter::threadCount()
{
    return cv::getNumThreads();
}

cv::Mat DnnSegmenter::inputBlob(const cv::Mat &rgb)
{
    CV_Assert(rgb.type() == CV_8UC3 && !rgb.empty());
    cv::Mat input;
    if (rgb.size() == cv::Size(inputSide, inputSide))
        input = rgb;
    else
        cv::resize(rgb, input, cv::Size(inputSide, inputSide), 0, 0,
                   std::max(rgb.cols, rgb.rows) > inputSide ? cv::INTER_AREA : cv::INTER_LINEAR);
    // (x / 255 - 0.5) per channel, RGB order, NCHW.
    return cv::dnn::blobFromImage(input, 1.0 / 255.0, cv::Size(), cv::Scalar(127.5, 127.5, 127.5), false, false,
                                  CV_32F);
}

cv::Mat DnnSegmenter::probability(const cv::Mat &blob, double *modelMilliseconds)
{
    std::packaged_task<cv::Mat(cv::dnn::Net &)> task([&blob, modelMilliseconds](cv::dnn::Net &net) {
        const auto begin = Clock::now();
        try {
            net.setInput(blob);
            const cv::Mat out = net.forward();
            if (out.total() != size_t(inputSide) * inputSide || out.depth() != CV_32F)
                throw PlatformError(QStringLiteral("Le modèle de segmentation a rendu un masque inattendu."));
            cv::Mat copy = cv::Mat(inputSide, inputSide, CV_32FC1, const_cast<uchar *>(out.ptr())).clone();
            if (modelMilliseconds)
                *modelMilliseconds = millisecondsSince(begin);
            return copy;
        } catch (const cv::Exception &e) {
            throw PlatformError(QStringLiteral("Échec de la segmentation : %1").arg(QString::fromStdString(e.msg)));
        }
    });
    std::future<cv::Mat> result = task.get_future();
    post([&task](cv::dnn::Net &net) { task(net); });
    return result.get();
}

int DnnSegmenter::minimumArea(cv::Size still)
{
    // Regions under 0.2 % of the still are specks, not subjects.
    return std::max(16, int(0.002 * double(still.width) * double(still.height)));
}

InstanceMasks DnnSegmenter::refine(const cv::Mat &probability, const cv::Mat &rgb)
{
    const cv::Size size = rgb.size();
    const cv::Mat q = guidedRefine(rgb, probability);

    cv::Mat inside;
    cv::compare(q, threshold, inside, cv::CMP_GT);
    cv::Mat components, stats, centroids;
    const int found = cv::connectedComponentsWithStats(inside, components, stats, centroids, 8, CV_32S);

    struct Region {
        int label, left, top;
    };
    std::vector<Region> kept;
    const int minArea = minimumArea(size);
    for (int label = 1; label < found; ++label)
        if (stats.at<int>(label, cv::CC_STAT_AREA) >= minArea)
            kept.push_back({label, stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP)});
    std::sort(kept.begin(), kept.end(), [](const Region &a, const Region &b) {
        return std::tie(a.left, a.top, a.label) < std::tie(b.left, b.top, b.label);
    });
    std::vector<int> number(size_t(std::max(found, 1)), 0);
    for (size_t i = 0; i < kept.size(); ++i)
        number[size_t(kept[i].label)] = int(i) + 1;

    InstanceMasks masks;
    masks.labels.create(size, CV_32SC1);
    masks.alpha.create(size, CV_8UC1);
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range &rows) {
        constexpr float gain = 255.0f / (opaqueFrom - threshold);
        for (int y = rows.start; y < rows.end; ++y) {
            const int *c = components.ptr<int>(y);
            const float *p = q.ptr<float>(y);
            int *l = masks.labels.ptr<int>(y);
            uchar *a = masks.alpha.ptr<uchar>(y);
            for (int x = 0; x < size.width; ++x) {
                const int n = number[size_t(c[x])];
                l[x] = n;
                // Coverage rises from nothing at the threshold to full at opaqueFrom, so the edge is soft inside
                // the instance and nothing of the old background around it shows.
                a[x] = n ? cv::saturate_cast<uchar>(std::max(1.0f, (p[x] - threshold) * gain)) : 0;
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
    const cv::Mat rgb = rgbOf(still);
    const cv::Mat blob = inputBlob(rgb);
    const double prepare = millisecondsSince(start);

    start = Clock::now();
    double model = 0;
    const cv::Mat prob = probability(blob, &model);
    const double waited = millisecondsSince(start) - model;

    start = Clock::now();
    InstanceMasks masks = refine(prob, rgb);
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
        if (path.isEmpty())
            throw PlatformError(QStringLiteral("Modèle de segmentation introuvable. Lancez scripts/setup.sh pour "
                                               "l'installer, ou indiquez son chemin dans la variable "
                                               "d'environnement TINDRAL_MODEL."));
        instance = std::make_shared<DnnSegmenter>(path);
    }
    return instance;
}
