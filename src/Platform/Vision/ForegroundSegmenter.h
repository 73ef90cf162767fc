#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

// The foreground of one still, split into numbered instances.
struct InstanceMasks {
    cv::Mat alpha;  // CV_8UC1 at the still's size: soft foreground coverage, 0 (background) to 255
    cv::Mat labels; // CV_32SC1 at the still's size: 0 background, 1..N the instances, numbered in a stable order

    // The instance numbers present in `labels`, ascending. Empty when there is no instance.
    std::vector<int> instances() const;
};

// Segments a still into foreground instances. Blocking and safe to call from several threads at once.
// Throws PlatformError (or AppError) when segmentation cannot run.
class ForegroundSegmenter {
public:
    virtual ~ForegroundSegmenter();
    virtual InstanceMasks segment(const QImage &still) = 0;
};

// The segmenter backed by the bundled model: one network per process, run by one inference thread, never by
// the calling thread. The first call loads the model and blocks until it is ready; later calls return the same
// object. Throws PlatformError with a French message when the model is missing or cannot be read.
std::shared_ptr<ForegroundSegmenter> defaultSegmenter();

namespace SegmentationModel {
// The model file's name, as the set-up script writes it.
QString fileName();
// Where the model is looked for, in order: beside the executable (also its models/ subfolder and
// ../share/tindral/), then the user's cache folder. When the TINDRAL_MODEL environment variable is set, its
// path is the only candidate.
std::vector<QString> candidatePaths();
// The first candidate that exists, or an empty string.
QString locate();
} // namespace SegmentationModel
