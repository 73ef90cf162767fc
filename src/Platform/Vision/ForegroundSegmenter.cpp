/*
 * Lists the instance numbers found in a label image, and settles which model file is used:
 * locate() takes the first existing path from candidatePaths(), which TINDRAL_MODEL overrides.
 */
#include "ForegroundSegmenter.h"

#include "InstalledFiles.h"

#include <QDir>
#include <QFileInfo>

ForegroundSegmenter::~ForegroundSegmenter() = default;

// Marks the labels met in a table indexed by label, so the result is ascending without duplicates:
// 0, 3, 1, 3 gives {1, 3}.
std::vector<int> InstanceMasks::instances() const
{
    std::vector<int> found;
    if (labels.empty() || labels.type() != CV_32SC1)
        return found;
    double lo = 0, hi = 0;
    cv::minMaxLoc(labels, &lo, &hi);
    // Also keeps a negative maximum from reaching the size_t conversion below.
    if (hi < 1)
        return found;
    std::vector<char> seen(size_t(hi) + 1, 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int *row = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (row[x] > 0)
                seen[size_t(row[x])] = 1;
    }
    for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i])
            found.push_back(int(i));
    return found;
}

namespace SegmentationModel {

QString fileName()
{
    return QStringLiteral("isnet-medium-fp32.onnx");
}

std::vector<QString> candidatePaths()
{
    std::vector<QString> paths;
    const QString fromEnv = qEnvironmentVariable("TINDRAL_MODEL");
    if (!fromEnv.isEmpty())
        return {fromEnv}; // an explicit choice is the only candidate

    const QString dir = InstalledFiles::executableFolder();
    // With an empty folder, these paths would start at the filesystem root.
    if (!dir.isEmpty()) {
        paths.push_back(dir + "/" + fileName());
        paths.push_back(dir + "/models/" + fileName());
        paths.push_back(QDir::cleanPath(dir + "/../share/tindral/" + fileName()));
    }
    paths.push_back(InstalledFiles::cacheFolder() + "/" + fileName());
    return paths;
}

QString locate()
{
    return InstalledFiles::firstExisting(candidatePaths());
}

} // namespace SegmentationModel
