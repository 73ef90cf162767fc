/*
 * Exports groups of captured frames on a detached thread. run() packs its arguments and the
 * services into an ExportJob, whose execute() takes the frames one by one: grab the still, extract
 * the subjects, render, write the PNG, then note a Markdown line for the group's listing. A failed
 * frame is reported and the run goes on; a failed listing goes into the summary. Callbacks are
 * posted to the main thread and waited for, so that thread must keep its event loop running until
 * the future finishes.
 */
#include "Services/BatchExportService.h"

#include "Services/AnnotationRenderer.h"
#include "Services/ImageCrop.h"
#include "Support/ExportNaming.h"
#include "Support/TimeFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QPromise>
#include <QSet>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// ---- Callbacks on the main thread ------------------------------------------------------------------------

// Opened when the posted call has run, or has been dropped unrun (its event deleted with the receiver).
struct Latch {
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;

    void open()
    {
        {
            // The flag changes under the mutex so that the waiter cannot miss it between testing
            // it and going to sleep.
            std::lock_guard lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }
};

// Opens the latch from its destructor, which covers both a call that ran and one deleted unrun. It
// cannot be copied; the posted closure shares one instance through a shared_ptr, so the latch
// opens when the last holder goes.
class LatchOpener {
public:
    explicit LatchOpener(std::shared_ptr<Latch> latch) : m_latch(std::move(latch)) {}
    LatchOpener(const LatchOpener &) = delete;
    LatchOpener &operator=(const LatchOpener &) = delete;
    ~LatchOpener() { m_latch->open(); }

private:
    std::shared_ptr<Latch> m_latch;
};

void callGuarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (...) {
        // A callback that throws must not end the export or escape into the event loop.
    }
}

// Runs fn on the application's thread and returns once it has run. Called there already, or with no
// application, fn runs at once. While the application closes down, an undelivered call is given up.
void callOnMainThread(const std::function<void()> &fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        callGuarded(fn);
        return;
    }
    if (QCoreApplication::closingDown())
        return;

    // Shared and not on the stack: the waiter may give up and return while the queued call still
    // holds the opener, which will touch the latch later.
    auto latch = std::make_shared<Latch>();
    {
        // The inner block drops this thread's own reference before the wait. If it lived on, the
        // opener would not be destroyed after the call and the latch would stay shut.
        auto opener = std::make_shared<LatchOpener>(latch);
        QMetaObject::invokeMethod(
            app, [opener, fn] { callGuarded(fn); }, Qt::QueuedConnection);
    }
    std::unique_lock lock(latch->mutex);
    // The loop absorbs spurious wake-ups. Every 50 ms without a signal it looks for a shutdown,
    // since a stopped event loop may no longer deliver the call.
    while (!latch->isOpen) {
        if (latch->opened.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout &&
            (QCoreApplication::closingDown() || !QCoreApplication::instance()))
            return;
    }
}

// ---- Names -------------------------------------------------------------------------------------------------

QString timeText(const MediaTime &t)
{
    return displayString(t);
}

const QString pngExtension = QStringLiteral(".png");
const QString markdownExtension = QStringLiteral(".md");

// The names this export has written, so that a later file or folder of the same name gets "-2", "-3"…
// instead of replacing it. Files left by earlier exports are not looked at.
class WrittenNames {
public:
    // `stem` + `extension` in `folder`, or the first of stem-2, stem-3… + extension not written yet.
    QString freeName(const QString &folder, const QString &stem, const QString &extension) const
    {
        // With "a.png" and "a-2.png" already written to the folder, stem "a" gives "a-3.png". The
        // name is not reserved here: the caller must add() it before asking for the next one.
        QString name = stem + extension;
        for (int n = 2; m_paths.contains(QDir(folder).filePath(name)); ++n)
            name = stem + QLatin1Char('-') + QString::number(n) + extension;
        return name;
    }
    // The key is the whole path, so the same name in two folders does not clash.
    void add(const QString &folder, const QString &name) { m_paths.insert(QDir(folder).filePath(name)); }

private:
    QSet<QString> m_paths;
};

// A file name split into the part a suffix goes after and its ".png".
std::pair<QString, QString> splitPngName(const QString &name)
{
    // A name without this ending is all stem, and a suffix then goes at its very end.
    if (name.endsWith(pngExtension))
        return {name.chopped(pngExtension.size()), pngExtension};
    return {name, QString()};
}

// ---- Markdown ----------------------------------------------------------------------------------------------

// The link target: the name itself, or in angle brackets when a space or a parenthesis would end or break a
// bare target.
QString linkTarget(const QString &name)
{
    if (!name.contains(QLatin1Char(' ')) && !name.contains(QLatin1Char('(')) && !name.contains(QLatin1Char(')')))
        return name;
    QString escaped = name;
    escaped.replace(QLatin1Char('<'), QStringLiteral("\\<")).replace(QLatin1Char('>'), QStringLiteral("\\>"));
    return QLatin1Char('<') + escaped + QLatin1Char('>');
}

QString imageLine(const QString &name, const MediaTime &time, const QString &note)
{
    QString line = QStringLiteral("- [") + name + QStringLiteral("](") + linkTarget(name) +
                   QStringLiteral(") \u2014 ") + timeText(time);
    // Line breaks become spaces so that the note fits the single quoted line, indented to stay
    // inside its list item. A note of blanks only adds nothing.
    QString cleaned = note;
    cleaned.replace(QLatin1Char('\n'), QLatin1Char(' '));
    cleaned = cleaned.trimmed();
    if (!cleaned.isEmpty())
        line += QStringLiteral("\n  > ") + cleaned;
    return line;
}

QString markdown(const QString &name, const QString &notes, const QStringList &imageLines)
{
    QString text = QStringLiteral("# ") + name + QStringLiteral("\n\n");
    if (!notes.isEmpty())
        text += notes + QStringLiteral("\n\n");
    text += QStringLiteral("## Images\n");
    // Reached for a group without frames, and also when none of its frames could be written.
    if (imageLines.isEmpty())
        text += QStringLiteral("_Aucune image_\n");
    else
        text += imageLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return text;
}

// Decides whether a group without a subfolder of its own still gets a Markdown file; a group with
// one gets it in any case.
bool hasAnyNote(const ExportGroup &group)
{
    if (!group.notes.isEmpty())
        return true;
    for (const CapturedFrame &frame : group.frames)
        if (!frame.notes.isEmpty())
            return true;
    return false;
}

// ---- The run -----------------------------------------------------------------------------------------------

struct ExportJob {
    // run() fills these members by position, so a change to their order or number must be matched
    // in its initialiser.
    VideoFrameExtractorService extractor;
    std::shared_ptr<const SubjectExtractionService> subjectExtractor;
    std::shared_ptr<const ImageExportService> imageExporter;
    ExtractRenderer renderer;

    std::vector<ExportGroup> groups;
    QString videoName;
    QString outputFolder;
    ExportMode mode;
    bool crop;
    FilterStyle filter;
    EdgeParams edge;
    std::function<void(int)> onProgress;
    std::function<void(const ExportFailure &)> onFailure;

    // Kept for the whole run, not per group: groups that share the output folder must not
    // overwrite each other's files.
    WrittenNames written;
    // Receives the failures of Markdown files only; those of frames go to onFailure.
    ExportSummary summary;

    ExportSummary execute()
    {
        // Counts failed frames too and runs on across the groups, so the last progress call
        // carries the total number of frames.
        int completed = 0;
        for (const ExportGroup &group : groups) {
            // Also the stem of the Markdown file's name, with or without a subfolder.
            QString folderName = ExportNaming::folderName(group.name);
            QString folder = outputFolder;
            if (group.useSubfolder) {
                // Claimed before any frame is written: two groups that both give "Plan" go to
                // "Plan" and "Plan-2", and the second one's listing is "Plan-2.md".
                folderName = written.freeName(outputFolder, folderName, QString());
                written.add(outputFolder, folderName);
                folder = QDir(outputFolder).filePath(folderName);
            }
            QDir().mkpath(folder); // a failure shows as failed writes

            QStringList lines;
            for (const CapturedFrame &frame : group.frames) {
                const std::optional<QString> failure = exportFrame(frame, folder, lines);
                ++completed;
                // The calls own what they use: one given up at shutdown may still run later.
                if (failure && onFailure)
                    callOnMainThread([report = ExportFailure(timeText(frame.time), *failure), callback = onFailure] {
                        callback(report);
                    });
                if (onProgress)
                    callOnMainThread([completed, callback = onProgress] { callback(completed); });
            }

            if (group.useSubfolder || hasAnyNote(group))
                writeMarkdown(group, folder, folderName, lines);
        }
        // A member is not moved implicitly on return. The job's own summary is spent afterwards,
        // so execute() is for one call per job.
        return std::move(summary);
    }

    // Writes the frame's file or files and appends their lines; the failure's message when it failed.
    std::optional<QString> exportFrame(const CapturedFrame &frame, const QString &folder, QStringList &lines)
    {
        // Any exception becomes a message here, which keeps one bad frame from ending the run.
        // Files and lines already produced for the frame stay, for instance subject 1 when writing
        // subject 2 fails.
        try {
            if (mode == ExportMode::merged)
                exportMerged(frame, folder, lines);
            else
                exportPerSubject(frame, folder, lines);
        } catch (...) {
            return describeError(std::current_exception());
        }
        return std::nullopt;
    }

    void exportMerged(const CapturedFrame &frame, const QString &folder, QStringList &lines)
    {
        // The inner block frees the still and the extracted subjects before the drawing and the
        // writing, which need only the rendered image.
        QImage image;
        {
            const QImage still = extractor.grab(frame.time);
            // No crop at this stage, whatever the option says: marks are placed as fractions of
            // the image's size, so cropping first would shift them. The trim below comes after the
            // drawing.
            const std::vector<QImage> subjects = subjectExtractor->extract(still, ExportMode::merged, false);
            if (subjects.empty())
                throw AppError::noSubjectFound();
            image = renderer.render(subjects.front(), filter, edge);
        }
        image = AnnotationRenderer::draw(frame.annotations, image);
        if (crop)
            image = ImageCrop::trimmedToContent(image);
        writeImage(image, frame, std::nullopt, folder, lines);
    }

    void exportPerSubject(const CapturedFrame &frame, const QString &folder, QStringList &lines)
    {
        // All the subjects are rendered before the first is written, so a failure in extraction or
        // rendering leaves no file of this frame. Annotations are not drawn in this mode.
        std::vector<QImage> rendered;
        {
            const QImage still = extractor.grab(frame.time);
            std::vector<QImage> subjects = subjectExtractor->extract(still, ExportMode::perSubject, crop);
            if (subjects.empty())
                throw AppError::noSubjectFound();
            rendered.reserve(subjects.size());
            for (QImage &subject : subjects) {
                rendered.push_back(renderer.render(subject, filter, edge));
                // Lets go of each extracted image once it is rendered, so that the two full sets
                // are not held together.
                subject = QImage();
            }
        }
        for (size_t i = 0; i < rendered.size(); ++i) {
            // Subjects are numbered from 1 in the order of extraction.
            writeImage(rendered[i], frame, int(i + 1), folder, lines);
            rendered[i] = QImage();
        }
    }

    void writeImage(const QImage &image, const CapturedFrame &frame, std::optional<int> subjectIndex,
                    const QString &folder, QStringList &lines)
    {
        // The extension is split off so that a counter lands before it, as in "x-2.png" and not
        // "x.png-2".
        const auto [stem, extension] = splitPngName(ExportNaming::fileName(videoName, frame.time, subjectIndex));
        const QString name = written.freeName(folder, stem, extension);
        imageExporter->writePNG(image, QDir(folder).filePath(name));
        // Reached only when the write did not throw: a failed image claims no name and gets no
        // line in the listing.
        written.add(folder, name);
        lines.append(imageLine(name, frame.time, frame.notes));
    }

    void writeMarkdown(const ExportGroup &group, const QString &folder, const QString &folderName,
                       const QStringList &lines)
    {
        const QString name = written.freeName(folder, folderName, markdownExtension);
        try {
            imageExporter->writeText(markdown(group.name, group.notes, lines), QDir(folder).filePath(name));
            written.add(folder, name);
        } catch (const AppError &error) {
            // The text is wrapped by exportFailed() again below, so an error already of that kind
            // gives its bare payload to avoid a double wrapping.
            const QString reason =
                error.kind() == AppError::Kind::exportFailed ? error.payload() : error.errorDescription();
            summary.errors.push_back(AppError::exportFailed(name + QStringLiteral(" : ") + reason).errorDescription());
        } catch (...) {
            const QString reason = describeError(std::current_exception());
            summary.errors.push_back(AppError::exportFailed(name + QStringLiteral(" : ") + reason).errorDescription());
        }
    }
};

} // namespace

BatchExportService::BatchExportService(VideoFrameExtractorService extractor,
                                       std::shared_ptr<const SubjectExtractionService> subjectExtractor,
                                       std::shared_ptr<const ImageExportService> imageExporter,
                                       ExtractRenderer renderer)
    : m_extractor(std::move(extractor)), m_subjectExtractor(std::move(subjectExtractor)),
      m_imageExporter(std::move(imageExporter)), m_renderer(std::move(renderer))
{
    // A null service is replaced by a default one, so the job can use both pointers without
    // testing them.
    if (!m_subjectExtractor)
        m_subjectExtractor = std::make_shared<SubjectExtractionService>();
    if (!m_imageExporter)
        m_imageExporter = std::make_shared<ImageExportService>();
}

QFuture<ExportSummary> BatchExportService::run(std::vector<ExportGroup> groups, QString videoName, QString outputFolder,
                                               ExportMode mode, bool crop, FilterStyle filter, EdgeParams edge,
                                               std::function<void(int completed)> onProgress,
                                               std::function<void(const ExportFailure &)> onFailure)
{
    // The job holds its own copies and shared pointers and the thread never uses this object, so
    // the service may be destroyed while an export runs.
    auto job = std::make_unique<ExportJob>(ExportJob{m_extractor,
                                                     m_subjectExtractor,
                                                     m_imageExporter,
                                                     m_renderer,
                                                     std::move(groups),
                                                     std::move(videoName),
                                                     std::move(outputFolder),
                                                     mode,
                                                     crop,
                                                     filter,
                                                     edge,
                                                     std::move(onProgress),
                                                     std::move(onFailure),
                                                     {},
                                                     {}});
    QPromise<ExportSummary> promise;
    // The future is taken and the promise started before the thread exists, because the promise is
    // then moved into it.
    QFuture<ExportSummary> future = promise.future();
    promise.start();
    std::thread([job = std::shared_ptr<ExportJob>(std::move(job)), promise = std::move(promise)]() mutable {
        ExportSummary summary;
        try {
            summary = job->execute();
        } catch (...) {
            // execute() handles every failure itself; nothing may stop the future from finishing.
        }
        // The callbacks and the services are released on the main thread, before the caller hears of the end.
        if (QCoreApplication *app = QCoreApplication::instance(); app && !QCoreApplication::closingDown())
            QMetaObject::invokeMethod(
                app, [job = std::move(job)] {}, Qt::QueuedConnection);
        // Does nothing when the job was handed to the main thread above; without a running
        // application it releases the thread's reference here.
        job.reset();
        // Sent even after an exception, with an empty summary, so a waiting caller gets a result
        // in either case.
        promise.addResult(std::move(summary));
        promise.finish();
    }).detach();
    return future;
}
