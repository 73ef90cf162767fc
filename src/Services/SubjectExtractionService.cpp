/*
 * Cuts the foreground subjects out of a still with a segmenter's two maps, a label and a soft
 * alpha for each pixel. The extraction segments first, checks both maps against the still,
 * converts the still to premultiplied RGBA, then scales the pixels of the chosen labels by their
 * alpha. The segmenter pointer is the only shared state: a mutex guards it, and the segmentation
 * itself runs outside that lock.
 */
#include "SubjectExtractionService.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>

namespace {

const QString conversionFailed = QStringLiteral("Conversion du masque en image impossible.");

// The still's pixels inside the chosen instances (`only` > 0: that instance; 0: all), scaled by the soft alpha;
// fully transparent elsewhere. `still` is premultiplied RGBA; the result is cut to `box`.
QImage maskedImage(const cv::Mat &still, const InstanceMasks &masks, int only, const cv::Rect &box)
{
    QImage image(box.width, box.height, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        throw AppError::exportFailed(conversionFailed);
    uchar *bits = image.bits(); // a new image: not shared
    const qsizetype stride = image.bytesPerLine();
    // The pointer and stride are fetched once before the parallel part; the row ranges do not
    // overlap, so the threads write without a lock.
    cv::parallel_for_(cv::Range(0, box.height), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *src = still.ptr<uchar>(box.y + y) + 4 * box.x;
            const uchar *a = masks.alpha.ptr<uchar>(box.y + y) + box.x;
            const int *l = masks.labels.ptr<int>(box.y + y) + box.x;
            uchar *dst = bits + y * stride;
            for (int x = 0; x < box.width; ++x, src += 4, dst += 4) {
                const bool in = only > 0 ? l[x] == only : l[x] > 0;
                const unsigned m = in ? a[x] : 0;
                if (m == 255) {
                    std::copy(src, src + 4, dst);
                } else {
                    // Rounded src * m / 255 for each premultiplied component keeps colour <= alpha.
                    for (int c = 0; c < 4; ++c) {
                        // Divides by 255 with shifts: a component of 200 with m = 128 gives v =
                        // 25728, then (25728 + 100) >> 8 = 100, the rounded value of 100.39.
                        const unsigned v = src[c] * m + 128;
                        dst[c] = uchar((v + (v >> 8)) >> 8);
                    }
                }
            }
        }
    });
    return image;
}

// The bounding box of every instance number present (index = number; empty boxes for absent numbers), and of
// all of them at index 0.
std::vector<cv::Rect> instanceBoxes(const cv::Mat &labels, int largest)
{
    // Starts inverted, so the first pixel added sets all four bounds; a right still at -1 marks a
    // number that never occurred.
    struct Extent {
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
        void add(int x, int y)
        {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    };
    // One slot per label plus slot 0 for the union, so no label may exceed `largest`.
    std::vector<Extent> extents(size_t(largest) + 1);
    for (int y = 0; y < labels.rows; ++y) {
        const int *row = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (row[x] > 0) {
                extents[size_t(row[x])].add(x, y);
                extents[0].add(x, y);
            }
    }
    std::vector<cv::Rect> boxes;
    for (const Extent &e : extents)
        boxes.push_back(e.right < 0 ? cv::Rect() : cv::Rect(e.left, e.top, e.right - e.left + 1, e.bottom - e.top + 1));
    return boxes;
}

} // namespace

SubjectExtractionService::SubjectExtractionService(std::shared_ptr<ForegroundSegmenter> segmenter)
    : m_segmenter(std::move(segmenter))
{
}

// The lock covers the creation too, so extractions starting together share one segmenter. If
// defaultSegmenter() throws, the pointer stays null and the next call tries again.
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
    // The loops above read both maps through raw int and uchar row pointers at the still's
    // coordinates, so another size or type would read the wrong memory.
    if (masks.labels.size() != size || masks.alpha.size() != size || masks.labels.type() != CV_32SC1 ||
        masks.alpha.type() != CV_8UC1)
        throw AppError::exportFailed(conversionFailed);

    const QImage rgba = still.format() == QImage::Format_RGBA8888_Premultiplied
                            ? still
                            : still.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull())
        throw AppError::exportFailed(conversionFailed);
    // The matrix borrows the pixels of rgba, which must outlive it. cv::Mat takes a plain pointer,
    // hence the const_cast; the pixels are only read.
    const cv::Mat pixels(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar *>(rgba.constBits()),
                         rgba.bytesPerLine());
    const cv::Rect whole(0, 0, size.width, size.height);
    std::vector<cv::Rect> boxes;
    // The last instance number is taken as the largest and sizes the box table.
    if (crop)
        boxes = instanceBoxes(masks.labels, instances.back());

    std::vector<QImage> images;
    if (mode == ExportMode::merged) {
        images.push_back(maskedImage(pixels, masks, 0, crop ? boxes[0] : whole));
    } else {
        images.reserve(instances.size());
        for (int instance : instances)
            images.push_back(maskedImage(pixels, masks, instance, crop ? boxes[size_t(instance)] : whole));
    }
    return images;
}
