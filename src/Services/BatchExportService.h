#pragma once

#include "Models/CaptureGroup.h"
#include "Models/EdgeOptions.h"
#include "Models/FilterStyle.h"
#include "Models/Models.h"
#include "Services/ExtractRenderer.h"
#include "Services/ImageExportService.h"
#include "Services/SubjectExtractionService.h"
#include "Services/VideoFrameExtractorService.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// What a finished export has to tell the user besides its per-frame failures: one message per Markdown file
// that could not be written.
struct ExportSummary {
    std::vector<QString> errors;
};

// Writes the captured groups of a window as PNG files (one per frame, or one per subject) and a Markdown file
// per group that has a subfolder or any note.
//
// Threading rules:
// - run() returns at once; the whole export runs on a worker thread of its own, one frame after the other.
//   It never throws: the future always ends with a summary.
// - For every frame, onFailure (only when the frame failed) and then onProgress run on the thread of the
//   QCoreApplication, each exactly once and in that order; the worker waits until each has returned.
// - So never block the main thread on the future (waitForFinished(), result()) while the run is going: wait
//   with a continuation (QFuture::then with a context object) or an event loop. Should the main thread end up
//   running the task itself, the callbacks are called directly there.
// - With no QCoreApplication the callbacks run on the worker. Once the application is closing down, callbacks
//   that could not be delivered are dropped rather than waited for.
// - The stills come only from the extractor given at construction, a copy taken when the service is made:
//   opening another video meanwhile does not change what this export reads.
class BatchExportService {
public:
    BatchExportService(VideoFrameExtractorService extractor,
                       std::shared_ptr<const SubjectExtractionService> subjectExtractor,
                       std::shared_ptr<const ImageExportService> imageExporter, ExtractRenderer renderer);

    QFuture<ExportSummary> run(std::vector<ExportGroup> groups, QString videoName, QString outputFolder,
                               ExportMode mode, bool crop, FilterStyle filter, EdgeParams edge,
                               std::function<void(int completed)> onProgress,
                               std::function<void(const ExportFailure &)> onFailure);

private:
    VideoFrameExtractorService m_extractor;
    std::shared_ptr<const SubjectExtractionService> m_subjectExtractor;
    std::shared_ptr<const ImageExportService> m_imageExporter;
    ExtractRenderer m_renderer;
};
