#include "SubjectExtractionService.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

const QString conversionFailed = QStringLiteral("Conversion du masque en image impossible.");

// The still's pixels where `keep` is set, scaled by the soft alpha; fully transparent elsewhere. `still` is
// premultiplied RGBA; the result is cut to `box`.
QImage maskedImage(const cv::Mat &still, const cv::Mat &alpha, const cv::Mat &keep, const cv::Rect &box)
{
    QImage image(box.width, box.height, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        throw AppError::exportFailed(conversionFailed);
    cv::Mat out(box.height, box.width, CV_8UC4, image.bits(), image.bytesPerLine());
    for (int y = 0; y < box.height; ++y) {
        const uchar *src = still.ptr<uchar>(box.y + y) + 4 * box.x;
        const uchar *a = alpha.ptr<uchar>(box.y + y) + box.x;
        const uchar *k = keep.ptr<uchar>(box.y + y) + box.x;
        uchar *dst = out.ptr<uchar>(y);
        for (int x = 0; x < box.width; ++x, src += 4, dst += 4) {
            const unsigned m = k[x] ? a[x] : 0;
            if (m == 255) {
                std::copy(src, src + 4, dst);
            } else {
                // Rounded src * m / 255 for each premultiplied component keeps colour <= alpha.
                for (int c = 0; c < 4; ++c) {
                    const unsigned v = src[c] * m + 128;
                    dst[c] = uchar((v + (v >> 8)) >> 8);
                }
            }
        }
    }
    return image;
}

} // namespace

SubjectExtractionService::SubjectExtractionService(std::shared_ptr<ForegroundSegmenter> segmenter)
    : m_segmenter(std::move(segmenter))
{
}

std::shared_ptr<ForegroundSegmenter> SubjectExtractionService::segmenter() const
{
    std::lock_guard lock(m_mutex);
    if (!m_segmenter)
        m_segmenter = defaultSegmenter();
    return m_segmenter;
}

std::vector<QImage> SubjectExtractionService::extract(const QImage &still, ExportMode mode, bool crop) const
{
    if (still.isNull())
        throw AppError::noSubjectFound();
    const InstanceMasks masks = segmenter()->segment(still);
    const std::vector<int> instances = masks.instances();
    if (instances.empty())
        throw AppError::noSubjectFound();

    const cv::Size size(still.width(), still.height());
    if (masks.labels.size() != size || masks.alpha.size() != size || masks.labels.type() != CV_32SC1 ||
        masks.alpha.type() != CV_8UC1)
        throw AppError::exportFailed(conversionFailed);

    const QImage rgba = still.format() == QImage::Format_RGBA8888_Premultiplied
                            ? still
                            : still.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull())
        throw AppError::exportFailed(conversionFailed);
    const cv::Mat pixels(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar *>(rgba.constBits()),
                         rgba.bytesPerLine());
    const cv::Rect whole(0, 0, size.width, size.height);

    auto lift = [&](const cv::Mat &keep) {
        const cv::Rect box = crop ? cv::boundingRect(keep) : whole;
        return maskedImage(pixels, masks.alpha, keep, box);
    };

    std::vector<QImage> images;
    if (mode == ExportMode::merged) {
        images.push_back(lift(masks.labels > 0));
    } else {
        images.reserve(instances.size());
        for (int instance : instances)
            images.push_back(lift(masks.labels == instance));
    }
    return images;
}
