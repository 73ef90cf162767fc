#pragma once

#include "Models/Models.h"
#include "Platform/Vision/ForegroundSegmenter.h"

#include <QImage>

#include <memory>
#include <mutex>
#include <vector>

// Lifts the foreground subjects of a still onto transparency. Blocking and thread-safe; never call it on the
// main thread (one segmentation takes about a second).
class SubjectExtractionService {
public:
    // A null segmenter means the default one, looked up at the first extraction (so a missing model surfaces
    // as an extraction error, not at construction).
    explicit SubjectExtractionService(std::shared_ptr<ForegroundSegmenter> segmenter = nullptr);

    // Merged: one image holding every subject. Per subject: one image per instance, in instance order. Each is
    // the still's size, or with `crop` cut to the bounding box of its instances. Pixels outside the instances
    // are fully transparent. Throws AppError::noSubjectFound when there is no subject, the segmenter's error
    // unchanged when segmentation fails, AppError::exportFailed when a masked image cannot be made.
    std::vector<QImage> extract(const QImage &still, ExportMode mode, bool crop) const;

private:
    std::shared_ptr<ForegroundSegmenter> segmenter() const;

    mutable std::mutex m_mutex;
    mutable std::shared_ptr<ForegroundSegmenter> m_segmenter;
};
