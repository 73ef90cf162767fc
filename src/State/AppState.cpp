/*
 * Holds the editing state of a window (groups of captured frames, selection, video, export
 * settings) and steers the player, the extractor, the exporter and the project files around it.
 * Changes go through setters and mutate functions that emit a signal; some of these signals lead
 * to a comparison of the content with the last saved snapshot. Slow work runs on workers with
 * copies of what it needs, and whenFinished() brings the result back, where frames are looked up
 * again by id. Replacing a whole project holds the comparison back until the end, then takes a new
 * snapshot.
 */
#include "State/AppState.h"

#include "Platform/Files/SecurityScope.h"
#include "Platform/Media/FrameGenerator.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Memory/ProcessMemory.h"
#include "Platform/Vision/ForegroundSegmenter.h"
#include "Services/BatchExportService.h"
#include "Services/ProjectStore.h"
#include "State/ListMove.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>
#include <QThreadPool>
#include <QUrl>

namespace {

// Stills and subjects of captured frames are made here, away from the pool that renders previews, so that a
// project with many frames does not hold up the preview.
QThreadPool *regenerationPool()
{
    // Created on first use and owned by the application object, which must exist by then. Two
    // threads limit how many stills and liftings are in memory at once.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

const QString videoNotFoundMessage = QStringLiteral("Vidéo introuvable. Rouvrez-la via « Ouvrir une vidéo ».");

// What a lifting gave: the subject image, or none with the reason when it failed for another reason than
// finding no subject.
struct Lifted {
    FrameImage subject;
    std::optional<QString> failure;
};

} // namespace

// What counts as a change to the project, in a form that == can compare. Ids, images, the
// selection and the playback position are left out, so selecting a frame or receiving its
// thumbnail does not make the project unsaved.
struct AppState::SavedContent {
    struct Frame {
        // Value and scale are compared separately, so 1/30 and 2/60 count as different here.
        int64_t timeValue = 0;
        int32_t timeScale = 0;
        QString notes;
        std::vector<Annotation> annotations;
        friend bool operator==(const Frame &, const Frame &) = default;
    };
    struct Group {
        QString name;
        QString notes;
        std::vector<Frame> frames;
        friend bool operator==(const Group &, const Group &) = default;
    };
    std::vector<Group> groups;
    int activeGroupIndex = 0;
    bool awaitsProjectVideo = false;
    std::optional<QString> outputFolder;
    // Filled instead of outputFolder while the project's folder could not be found.
    std::optional<QByteArray> unresolvedFolder;
    bool cropToSubject = false;
    FilterStyle filter = FilterStyle::none;
    double shrink = 0, feather = 0, outlineWidth = 0;
    bool outline = false;
    Rgba outlineColor;
    friend bool operator==(const SavedContent &, const SavedContent &) = default;
};

// Runs the continuation on the main thread once the future has finished, unless the state has begun to go by then.
template <class T, class F> void AppState::whenFinished(const QFuture<T> &future, F continuation)
{
    // The watchers belong to m_watchers, so resetting it in the destructor deletes the pending
    // ones and their continuations never run. The signal is connected before setFuture(), since a
    // future that has already finished could otherwise report before anyone listens.
    auto *watcher = new QFutureWatcher<T>(m_watchers.get());
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, continuation = std::move(continuation)]() mutable {
        // Deferred because the watcher is still delivering its signal here.
        watcher->deleteLater();
        continuation(watcher->future());
    });
    watcher->setFuture(future);
}

AppState::AppState(AppStateDependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)),
      m_player(m_deps.makePlayer ? m_deps.makePlayer() : std::make_unique<DefaultPlayerControl>()),
      m_subjectExtractor(std::make_shared<SubjectExtractionService>(m_deps.segmenter)),
      m_imageExporter(std::make_shared<ImageExportService>()), m_imageFilter(std::make_shared<ImageFilterService>()),
      m_edgeProcessor(std::make_shared<EdgeProcessingService>()), m_alive(std::make_shared<std::atomic<bool>>(true)),
      m_watchers(std::make_unique<QObject>())
{
    CaptureGroup first(defaultGroupName());
    m_activeGroupID = first.id;
    m_groups.push_back(std::move(first));
    // The blank state counts as saved, so an untouched window has no unsaved changes.
    markSaved();
    // These signals cover what SavedContent compares, except the output folder, for which
    // setOutputFolder() calls the refresh itself. A field added there needs its signal here too.
    for (auto changed :
         {&AppState::groupsChanged, &AppState::activeGroupIDChanged, &AppState::videoURLChanged,
          &AppState::cropToSubjectChanged, &AppState::selectedFilterChanged, &AppState::edgeOptionsChanged})
        connect(this, changed, this, &AppState::refreshUnsavedChanges);

    QPointer<AppState> self(this);
    // Asks for a call every thirtieth of a second. The QPointer turns null once the state is
    // destroyed.
    m_timeObserver = m_player->addPeriodicTimeObserver(MediaTime(1, 30), [self](const MediaTime &time) {
        if (!self)
            return;
        self->setCurrentTime(time);
        // Playing is read from the player's own status at each call; any status but paused counts
        // as playing.
        self->setIsPlaying(self->m_player->timeControlStatus() != PlayerControl::Status::paused);
    });
}

AppState::~AppState()
{
    // Nothing calls back into the state once it goes, also from the event loop that the player's sound output
    // runs in its destructor: the continuations, the export's calls and the observer are cut first, then the player
    // stops and goes while every other member is still whole.
    m_alive->store(false);
    m_watchers.reset();
    if (m_timeObserver)
        m_player->removeTimeObserver(*m_timeObserver);
    m_player->pause();
    m_player.reset();
}

// ---- Announcements

void AppState::setGroups(std::vector<CaptureGroup> groups)
{
    // There is always a group for captures to go to.
    if (groups.empty() || groups == m_groups)
        return;
    m_groups = std::move(groups);
    emit groupsChanged();
}

// An equal selection emits nothing, which ends the chain when a listener sets the value it has
// just been told.
void AppState::setSelection(std::set<Uuid> selection)
{
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    emit selectionChanged();
}

void AppState::setCropToSubject(bool crop)
{
    if (crop == m_cropToSubject)
        return;
    m_cropToSubject = crop;
    emit cropToSubjectChanged();
}

void AppState::setSelectedFilter(FilterStyle style)
{
    if (style == m_selectedFilter)
        return;
    m_selectedFilter = style;
    emit selectedFilterChanged();
}

// Emits even when the options are equal, so listeners run at each call.
void AppState::setEdgeOptions(const EdgeOptions &options)
{
    m_edgeOptions = options;
    emit edgeOptionsChanged();
}

void AppState::setExportFinishedFolder(std::optional<QString> folder)
{
    if (folder == m_exportFinishedFolder)
        return;
    m_exportFinishedFolder = std::move(folder);
    emit exportFinishedFolderChanged();
}

void AppState::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

// Edits a copy and hands it to setGroups(), so an unchanged name emits nothing; an unknown id has
// no effect. setGroupNotes() works the same way.
void AppState::renameGroup(const Uuid &groupID, const QString &name)
{
    std::vector<CaptureGroup> groups = m_groups;
    for (CaptureGroup &group : groups) {
        if (group.id == groupID) {
            group.name = name;
            setGroups(std::move(groups));
            return;
        }
    }
}

void AppState::setGroupNotes(const Uuid &groupID, const QString &notes)
{
    std::vector<CaptureGroup> groups = m_groups;
    for (CaptureGroup &group : groups) {
        if (group.id == groupID) {
            group.notes = notes;
            setGroups(std::move(groups));
            return;
        }
    }
}

void AppState::setVideoURL(std::optional<QString> url)
{
    if (url == m_videoURL)
        return;
    m_videoURL = std::move(url);
    emit videoURLChanged();
}

void AppState::setCurrentTime(const MediaTime &t)
{
    if (t == m_currentTime)
        return;
    m_currentTime = t;
    emit currentTimeChanged();
}

void AppState::setDuration(const MediaTime &t)
{
    if (t == m_duration)
        return;
    m_duration = t;
    emit durationChanged();
}

void AppState::setIsPlaying(bool playing)
{
    if (playing == m_isPlaying)
        return;
    m_isPlaying = playing;
    emit isPlayingChanged();
}

void AppState::setActiveGroupID(const Uuid &id)
{
    if (id == m_activeGroupID)
        return;
    m_activeGroupID = id;
    emit activeGroupIDChanged();
}

void AppState::setOutputFolderValue(std::optional<QString> folder)
{
    if (folder == m_outputFolder)
        return;
    m_outputFolder = std::move(folder);
    emit outputFolderChanged();
}

void AppState::setProgress(const ExportProgress &progress)
{
    m_progress = progress;
    emit progressChanged();
}

void AppState::setFailures(std::vector<ExportFailure> failures)
{
    m_failures = std::move(failures);
    emit failuresChanged();
}

void AppState::setProjectURL(std::optional<QString> url)
{
    if (url == m_projectURL)
        return;
    m_projectURL = std::move(url);
    emit projectURLChanged();
}

// Edits in place and always emits, unlike setGroups(). The change must leave at least one group in
// the list.
void AppState::mutateGroups(const std::function<void(std::vector<CaptureGroup> &)> &change)
{
    change(m_groups);
    emit groupsChanged();
}

void AppState::mutateSelection(const std::function<void(std::set<Uuid> &)> &change)
{
    change(m_selection);
    emit selectionChanged();
}

void AppState::mutateProgress(const std::function<void(ExportProgress &)> &change)
{
    change(m_progress);
    emit progressChanged();
}

void AppState::mutateFailures(const std::function<void(std::vector<ExportFailure> &)> &change)
{
    change(m_failures);
    emit failuresChanged();
}

// ---- Derived

QString AppState::videoName() const
{
    if (!m_videoURL)
        return QStringLiteral("video");
    const QString name = QFileInfo(*m_videoURL).fileName();
    // Only the last extension goes; a leading dot does not start one.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "clip.final.mp4" gives "clip.final", while ".mp4" has its dot at 0 and stays whole.
    return dot > 0 ? name.left(dot) : name;
}

std::vector<CapturedFrame> AppState::allFrames() const
{
    std::vector<CapturedFrame> frames;
    for (const CaptureGroup &group : m_groups)
        frames.insert(frames.end(), group.frames.begin(), group.frames.end());
    return frames;
}

// Picks the first selected frame in group order, not in order of selection. With none found, falls
// back to the last frame of the last group that has one.
std::optional<CapturedFrame> AppState::previewFrame() const
{
    if (!m_selection.empty()) {
        for (const CaptureGroup &group : m_groups)
            for (const CapturedFrame &frame : group.frames)
                if (m_selection.count(frame.id))
                    return frame;
    }
    for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group)
        if (!group->frames.empty())
            return group->frames.back();
    return std::nullopt;
}

Player *AppState::player() const
{
    return m_player->player();
}

ExtractRenderer AppState::renderer() const
{
    return ExtractRenderer(m_imageFilter, m_edgeProcessor);
}

// ---- Video

void AppState::prepareVideo(const QString &path)
{
    if (m_videoURL)
        SecurityScope::stopAccessing(*m_videoURL);
    SecurityScope::startAccessing(path);
    setVideoURL(path);

    const std::shared_ptr<MovieAsset> asset = MovieAsset::create(path);
    m_player->replaceCurrentItem(asset);
    // A factory given in the dependencies takes the place of the FFmpeg generator.
    if (m_deps.makeFrameGenerator)
        m_extractor.prepare(m_deps.makeFrameGenerator(asset));
    else
        m_extractor.prepare(asset);

    // detachVideo() raises the same counter, so a duration still loading is also ignored once the
    // window has no video.
    const uint64_t generation = ++m_videoGeneration;
    const QFuture<MediaTime> load = m_deps.loadDuration ? m_deps.loadDuration(asset) : asset->loadDuration();
    whenFinished(load, [this, generation](const QFuture<MediaTime> &done) {
        if (generation != m_videoGeneration) // another video has been opened since
            return;
        try {
            // result() throws again here what the load threw.
            setDuration(done.result());
        } catch (...) {
            setErrorMessage(
                AppError::frameExtractionFailed(describeError(std::current_exception())).errorDescription());
        }
    });
}

// Leaves the window without a video.
void AppState::detachVideo()
{
    if (m_videoURL)
        SecurityScope::stopAccessing(*m_videoURL);
    ++m_videoGeneration;
    m_player->pause();
    m_player->replaceCurrentItem(nullptr);
    // With an empty service a later grab throws noVideoLoaded instead of reading the old video;
    // copies already taken keep their generator.
    m_extractor = VideoFrameExtractorService();
    setVideoURL(std::nullopt);
    setDuration(MediaTime::zero());
}

// Opening a video has two meanings. While a project waits for its missing video, the file is taken
// as that one and the frames get their images; otherwise a new project starts, with one empty
// group and no project file.
void AppState::loadVideo(const QString &path)
{
    if (m_awaitingProjectVideo) {
        // The video of the project opened last: its frames stay and get their images.
        m_awaitingProjectVideo = false;
        m_unresolvedVideoBookmark.reset();
        m_unresolvedVideoName.clear();
        prepareVideo(path);
        regenerateAllFrames();
        return;
    }
    m_holdUnsavedChanges = true; // the old project goes and a new one comes: told once, at the end
    prepareVideo(path);
    CaptureGroup group(defaultGroupName());
    const Uuid id = group.id;
    // The groups go in before the active id, so that the id announced names a group already in the
    // list. Between the two calls indexOfActiveGroup() falls back to the first group.
    setGroups({std::move(group)});
    setActiveGroupID(id);
    mutateSelection([](std::set<Uuid> &s) { s.clear(); });
    if (!m_progress.isRunning) // a running export's failures stay until it ends
        mutateFailures([](std::vector<ExportFailure> &f) { f.clear(); });
    setProjectURL(std::nullopt);
    // The hold has to end before markSaved(), whose refresh would otherwise return without
    // updating the unsaved flag.
    m_holdUnsavedChanges = false;
    markSaved(); // a new project, with nothing in it to lose
}

// ---- Transport

void AppState::togglePlayPause()
{
    if (!m_videoURL)
        return;
    if (m_player->timeControlStatus() == PlayerControl::Status::paused)
        m_player->play();
    else
        m_player->pause();
}

void AppState::pause()
{
    m_player->pause();
    // Set at once instead of waiting for the observer's next call.
    setIsPlaying(false);
}

void AppState::stepFrame(int frames)
{
    if (!m_videoURL)
        return;
    pause();
    if (m_player->hasItem())
        m_player->stepByCount(frames);
}

void AppState::stepInterval(bool forward)
{
    if (!m_videoURL)
        return;
    pause();
    const MediaTime offset = MediaTime::fromSeconds(forward ? smallInterval : -smallInterval, 600);
    MediaTime target = m_player->currentTime() + offset;
    // A step back from a time shorter than the interval gives a negative target, which becomes
    // zero. The upper limit applies only with a valid duration, as that is loaded after the video
    // opens.
    if (target < MediaTime::zero())
        target = MediaTime::zero();
    else if (m_duration.isValid() && target > m_duration)
        target = m_duration;
    seek(target);
}

void AppState::seek(const MediaTime &t)
{
    if (!m_videoURL)
        return;
    m_player->seek(t);
}

// ---- Capture and regeneration

int AppState::indexOfActiveGroup() const
{
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].id == m_activeGroupID)
            return int(i);
    // An id that matches no group falls back to the first one; callers index the list with the
    // result, so it must not be empty.
    return 0;
}

// Adds the frame at once without images and selects it, then leaves the images to
// regenerateFrame(), so the list shows the capture without waiting for the grab.
void AppState::captureCurrentFrame()
{
    if (!m_videoURL) {
        setErrorMessage(AppError::noVideoLoaded().errorDescription());
        return;
    }
    const MediaTime time = m_player->currentTime();
    CapturedFrame frame(time, std::nullopt, std::nullopt, false);
    // Kept aside because the frame itself is moved into the group below.
    const Uuid id = frame.id;
    const int index = indexOfActiveGroup();
    mutateGroups([&](std::vector<CaptureGroup> &groups) { groups[index].frames.push_back(std::move(frame)); });
    setSelection({id});
    regenerateFrame(id, time);
}

// Looks the frame up by id at each call, since it may have moved or been deleted while a worker
// ran; false means it is gone. The change works on a copy that is put back inside mutateGroups(),
// so groupsChanged follows each update.
bool AppState::updateFrame(const Uuid &frameID, const std::function<void(CapturedFrame &)> &change)
{
    for (size_t g = 0; g < m_groups.size(); ++g) {
        std::vector<CapturedFrame> &frames = m_groups[g].frames;
        for (size_t f = 0; f < frames.size(); ++f) {
            if (frames[f].id == frameID) {
                CapturedFrame copy = frames[f];
                change(copy);
                mutateGroups([&](std::vector<CaptureGroup> &groups) { groups[g].frames[f] = std::move(copy); });
                return true;
            }
        }
    }
    return false;
}

// Runs two chained stages on the regeneration pool, each applying its result on the main thread:
// the still goes into thumbnail, then the subject lifted from it goes into subjectPreview.
// subjectExtracted becomes true at the end on success and failure alike, so the frame does not
// stay pending.
void AppState::regenerateFrame(const Uuid &frameID, const MediaTime &time)
{
    const VideoFrameExtractorService extractor = m_extractor; // the video of this moment
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    // When the window packs its images, the still is packed as soon as it is grabbed and the subject once lifted,
    // so that a queue of regenerations holds packed stills only.
    const bool pack = m_deps.packImages;
    const QFuture<FrameImage> grab = QtConcurrent::run(regenerationPool(), [extractor, time, alive, pack] {
        // Tested when the task starts, so tasks still queued end quickly once the state is going.
        if (!alive->load())
            return FrameImage();
        const FrameImage still = extractor.grab(time);
        return pack ? still.packed() : still;
    });
    whenFinished(grab, [this, frameID, alive, pack](const QFuture<FrameImage> &done) {
        FrameImage still;
        try {
            still = done.result();
        } catch (...) {
        }
        // A grab that threw and one that gave an empty image end alike: the thumbnail stays as it
        // was and the frame is marked as done without a subject.
        if (!still || still.size().isEmpty()) {
            updateFrame(frameID, [](CapturedFrame &frame) {
                frame.subjectPreview.reset();
                frame.subjectExtracted = true;
            });
            return;
        }
        if (!updateFrame(frameID, [&still](CapturedFrame &frame) { frame.thumbnail = still; }))
            return; // the frame is gone
        // The worker holds its own reference to the service, so it can finish after the state is
        // gone.
        const std::shared_ptr<const SubjectExtractionService> lifter = m_subjectExtractor;
        const QFuture<Lifted> lift = QtConcurrent::run(regenerationPool(), [lifter, still, alive, pack] {
            Lifted lifted;
            if (!alive->load())
                return lifted;
            try {
                // Merged and uncropped, so the preview holds all the subjects at the still's own
                // size.
                const std::vector<QImage> images = lifter->extract(still.decoded(), ExportMode::merged, false);
                if (!images.empty())
                    lifted.subject = pack ? FrameImage(images.front()).packed() : FrameImage(images.front());
            } catch (const AppError &error) {
                // Finding no subject is an ordinary outcome: failure stays empty and no message
                // appears.
                if (error.kind() != AppError::Kind::noSubjectFound)
                    lifted.failure = error.errorDescription();
            } catch (...) {
                lifted.failure = describeError(std::current_exception());
            }
            // The lifting's buffers and the unpacked images are freed by now.
            ProcessMemory::giveBackFreed();
            return lifted;
        });
        whenFinished(lift, [this, frameID](const QFuture<Lifted> &done) {
            const Lifted lifted = done.result();
            if (lifted.failure)
                reportLiftingFailure(*lifted.failure);
            updateFrame(frameID, [&lifted](CapturedFrame &frame) {
                frame.subjectPreview = lifted.subject;
                frame.subjectExtracted = true;
            });
        });
    });
}

void AppState::reportLiftingFailure(const QString &reason)
{
    // A missing model or engine fails every lifting alike: said once, beside a message already shown.
    if (m_liftingFailureShown)
        return;
    m_liftingFailureShown = true;
    setErrorMessage(m_errorMessage ? *m_errorMessage + QStringLiteral("\n\n") + reason : reason);
}

void AppState::regenerateAllFrames()
{
    // regenerateFrame() only queues work here; the groups change later, from the continuations, so
    // the loop can walk the list directly.
    for (const CaptureGroup &group : m_groups)
        for (const CapturedFrame &frame : group.frames)
            regenerateFrame(frame.id, frame.time);
}

// ---- Preview

QFuture<std::optional<QImage>> AppState::rendered(const CapturedFrame &frame, FilterStyle style) const
{
    // A frame without a subject answers at once with an empty optional, which the caller can tell
    // from a rendered image.
    if (!frame.subjectPreview)
        return QtFuture::makeReadyFuture(std::optional<QImage>());
    // All that the worker needs is copied here, so later changes to the options do not reach a
    // rendering under way.
    const ExtractRenderer renderer = this->renderer();
    const EdgeParams edge = m_edgeOptions.params();
    const FrameImage subject = frame.subjectPreview; // decoded on the worker
    return QtConcurrent::run(QThreadPool::globalInstance(), [renderer, subject, style, edge] {
        return std::optional<QImage>(renderer.render(subject.decoded(), style, edge));
    });
}

// ---- Editing

void AppState::deleteFrame(const Uuid &frameID)
{
    mutateGroups([&](std::vector<CaptureGroup> &groups) {
        for (CaptureGroup &group : groups)
            std::erase_if(group.frames, [&](const CapturedFrame &frame) { return frame.id == frameID; });
    });
    // The selection loses the id too, or it would name a frame that no longer exists.
    mutateSelection([&](std::set<Uuid> &selection) { selection.erase(frameID); });
}

void AppState::setNote(const QString &note, const Uuid &frameID)
{
    updateFrame(frameID, [&note](CapturedFrame &frame) { frame.notes = note; });
}

void AppState::setAnnotations(std::vector<Annotation> annotations, const Uuid &frameID)
{
    updateFrame(frameID, [&annotations](CapturedFrame &frame) { frame.annotations = annotations; });
}

void AppState::moveFrames(const Uuid &groupID, const std::set<int> &from, int to)
{
    for (size_t g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g].id != groupID)
            continue;
        // Works on a copy, so that a move refused by applyListMove() leaves the group alone and
        // emits nothing.
        std::vector<CapturedFrame> frames = m_groups[g].frames;
        if (!applyListMove(frames, from, to))
            return;
        mutateGroups([&](std::vector<CaptureGroup> &groups) { groups[g].frames = std::move(frames); });
        return;
    }
}

// Moves the frame to the end of the target group. Both places are found before anything changes,
// so an unknown group or frame leaves everything as it is.
void AppState::moveFrame(const Uuid &frameID, const Uuid &toGroupID)
{
    const auto target =
        std::find_if(m_groups.begin(), m_groups.end(), [&](const CaptureGroup &g) { return g.id == toGroupID; });
    if (target == m_groups.end())
        return;
    const size_t targetIndex = size_t(target - m_groups.begin());
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const std::vector<CapturedFrame> &frames = m_groups[g].frames;
        const auto found =
            std::find_if(frames.begin(), frames.end(), [&](const CapturedFrame &f) { return f.id == frameID; });
        if (found == frames.end())
            continue;
        const size_t frameIndex = size_t(found - frames.begin());
        mutateGroups([&](std::vector<CaptureGroup> &groups) {
            // Taken out before the erase and appended after it, which also works when both groups
            // are the same: moving A within A, B, C gives B, C, A.
            CapturedFrame frame = std::move(groups[g].frames[frameIndex]);
            groups[g].frames.erase(groups[g].frames.begin() + qsizetype(frameIndex));
            groups[targetIndex].frames.push_back(std::move(frame));
        });
        return;
    }
}

void AppState::addGroup()
{
    // With two groups present the new one is called "Groupe 3".
    CaptureGroup group(QStringLiteral("Groupe ") + QString::number(m_groups.size() + 1));
    const Uuid id = group.id;
    mutateGroups([&](std::vector<CaptureGroup> &groups) { groups.push_back(std::move(group)); });
    setActiveGroupID(id);
}

void AppState::setActiveGroup(const Uuid &groupID)
{
    setActiveGroupID(groupID);
}

void AppState::deleteGroup(const Uuid &groupID)
{
    // The last group cannot be deleted, because captures always need one to go to.
    if (m_groups.size() < 2)
        return;
    const auto found =
        std::find_if(m_groups.begin(), m_groups.end(), [&](const CaptureGroup &g) { return g.id == groupID; });
    if (found == m_groups.end())
        return;
    const size_t index = size_t(found - m_groups.begin());
    if (!found->frames.empty()) {
        // Done while the group still exists, since the ids to drop are read from its frames.
        mutateSelection([&](std::set<Uuid> &selection) {
            for (const CapturedFrame &frame : m_groups[index].frames)
                selection.erase(frame.id);
        });
    }
    mutateGroups([&](std::vector<CaptureGroup> &groups) { groups.erase(groups.begin() + qsizetype(index)); });
    // Comes after the erase, so front() is a group that remains.
    if (m_activeGroupID == groupID)
        setActiveGroupID(m_groups.front().id);
}

// ---- Export

void AppState::setOutputFolder(const QString &folder)
{
    if (m_outputFolder)
        SecurityScope::stopAccessing(*m_outputFolder);
    SecurityScope::startAccessing(folder);
    // Choosing a folder replaces the one the project could not find; left in place, the old
    // bookmark would win over this folder in makeProjectFile().
    m_unresolvedFolderBookmark.reset();
    setOutputFolderValue(folder);
    refreshUnsavedChanges(); // also when the folder is the one the project could not find
}

// Checks what an export needs, copies its inputs, then starts the service, so edits made during
// the run do not change what is written. Only one export runs at a time. The callbacks bring the
// count and the failures, and the continuation ends the run.
void AppState::runExport(ExportMode mode)
{
    if (!m_videoURL) {
        setErrorMessage(AppError::noVideoLoaded().errorDescription());
        return;
    }
    if (!m_outputFolder) {
        setErrorMessage(AppError::noOutputFolder().errorDescription());
        return;
    }
    int total = 0;
    for (const CaptureGroup &group : m_groups)
        total += int(group.frames.size());
    if (total < 1 || m_progress.isRunning)
        return;

    // Subfolders are asked for only when there are several groups to keep apart.
    const bool useSubfolder = m_groups.size() > 1;
    std::vector<ExportGroup> groups;
    groups.reserve(m_groups.size());
    for (const CaptureGroup &group : m_groups)
        groups.push_back(ExportGroup{group.name, group.notes, group.frames, useSubfolder});
    const QString name = videoName();
    const bool crop = m_cropToSubject;
    const FilterStyle filter = m_selectedFilter;
    const EdgeParams edge = m_edgeOptions.params();
    const QString folder = *m_outputFolder;

    // Reset before the run starts, so that the first callback finds an empty list and a running
    // export.
    setFailures({});
    setProgress(ExportProgress{0, total, true});

    // The service keeps a copy of the extractor: opening another video meanwhile does not reach this export.
    BatchExportService service(m_extractor, m_subjectExtractor, m_imageExporter, renderer());
    // The calls come on the main thread; from the state's destructor on they do nothing.
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    const QFuture<ExportSummary> run = service.run(
        std::move(groups), name, folder, mode, crop, filter, edge,
        [this, alive](int completed) {
            if (alive->load())
                mutateProgress([completed](ExportProgress &p) { p.completed = completed; });
        },
        [this, alive](const ExportFailure &failure) {
            if (alive->load())
                mutateFailures([&failure](std::vector<ExportFailure> &f) { f.push_back(failure); });
        });
    whenFinished(run, [this, folder](const QFuture<ExportSummary> &done) {
        ExportSummary summary;
        try {
            summary = done.result();
        } catch (...) {
        }
        // Has to happen whether the run failed or not, because runExport() refuses to start while
        // isRunning is true.
        mutateProgress([](ExportProgress &p) { p.isRunning = false; });
        if (!summary.errors.empty()) {
            QStringList lines;
            for (const QString &error : summary.errors)
                lines << error;
            setErrorMessage(lines.join(QLatin1Char('\n')));
        }
        // Announced also after a run with errors, as other files may have been written.
        setExportFinishedFolder(folder);
    });
}

void AppState::openExportFolder()
{
    if (m_exportFinishedFolder) {
        if (m_deps.openFolder)
            m_deps.openFolder(*m_exportFinishedFolder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(*m_exportFinishedFolder));
    }
    // Cleared even when no folder was opened. Otherwise a second export to the same folder would
    // emit nothing, as the setter ignores an equal value.
    setExportFinishedFolder(std::nullopt);
}

// ---- Project files

ProjectFile AppState::makeProjectFile() const
{
    ProjectFile project;
    const Rgba colour = EdgeOptions::components(m_edgeOptions.outlineColor);
    project.edge = EdgeDTO{m_edgeOptions.shrink,
                           m_edgeOptions.feather,
                           m_edgeOptions.outline,
                           m_edgeOptions.outlineWidth,
                           colour.r,
                           colour.g,
                           colour.b,
                           colour.a};
    // Frames are saved as time, notes and annotations only; their images are made again from the
    // video on opening.
    for (const CaptureGroup &group : m_groups) {
        GroupDTO dto{group.name, group.notes, {}};
        for (const CapturedFrame &frame : group.frames)
            dto.frames.emplace_back(frame.time, frame.notes, frame.annotations);
        project.groups.push_back(std::move(dto));
    }
    project.activeGroupIndex = 0;
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].id == m_activeGroupID) {
            project.activeGroupIndex = int64_t(i);
            break;
        }
    }
    if (m_videoURL) {
        project.videoBookmark = ProjectStore::makeBookmark(*m_videoURL);
        project.videoName = videoName();
    } else if (m_awaitingProjectVideo) {
        // Writes back the bookmark and name read from the project, so saving while its video is
        // missing does not lose the reference.
        project.videoBookmark = m_unresolvedVideoBookmark;
        project.videoName = m_unresolvedVideoName;
    } else {
        project.videoName = videoName();
    }
    // A bookmark that could not be resolved wins over the current folder, so a save keeps the
    // project's own choice until the user picks another.
    if (m_unresolvedFolderBookmark)
        project.outputFolderBookmark = m_unresolvedFolderBookmark;
    else if (m_outputFolder)
        project.outputFolderBookmark = ProjectStore::makeBookmark(*m_outputFolder);
    project.cropToSubject = m_cropToSubject;
    project.filter = FilterStyles::rawValue(m_selectedFilter);
    return project;
}

bool AppState::saveProject(const QString &path)
{
    try {
        ProjectStore::save(makeProjectFile(), path);
    } catch (...) {
        setErrorMessage(QStringLiteral("Échec de l'enregistrement : ") + describeError(std::current_exception()));
        return false;
    }
    // Reached only once the file is written, so a failed save keeps the old path and the old
    // snapshot.
    setProjectURL(path);
    markSaved();
    return true;
}

void AppState::openProject(const QString &path)
{
    ProjectFile project;
    try {
        // Loaded completely before anything changes, so a file that cannot be read leaves the
        // current project as it is.
        project = ProjectStore::load(path);
    } catch (...) {
        setErrorMessage(QStringLiteral("Échec de l'ouverture : ") + describeError(std::current_exception()));
        return;
    }
    // apply() emits signals while the content is only partly replaced; the hold keeps them from
    // comparing that mixture with the old snapshot.
    m_holdUnsavedChanges = true;
    apply(project);
    setProjectURL(path);
    m_holdUnsavedChanges = false;
    markSaved();
}

AppState::SavedContent AppState::savedContent() const
{
    SavedContent content;
    for (const CaptureGroup &group : m_groups) {
        SavedContent::Group saved{group.name, group.notes, {}};
        for (const CapturedFrame &frame : group.frames)
            saved.frames.push_back({frame.time.value, frame.time.timescale, frame.notes, frame.annotations});
        content.groups.push_back(std::move(saved));
    }
    content.activeGroupIndex = indexOfActiveGroup();
    // Another video makes a new project, but for the video found for a project opened without it.
    content.awaitsProjectVideo = m_awaitingProjectVideo;
    // Same precedence as in makeProjectFile(), so the comparison follows what a save would write.
    if (m_unresolvedFolderBookmark)
        content.unresolvedFolder = m_unresolvedFolderBookmark;
    else
        content.outputFolder = m_outputFolder;
    content.cropToSubject = m_cropToSubject;
    content.filter = m_selectedFilter;
    content.shrink = m_edgeOptions.shrink;
    content.feather = m_edgeOptions.feather;
    content.outline = m_edgeOptions.outline;
    content.outlineWidth = m_edgeOptions.outlineWidth;
    content.outlineColor = m_edgeOptions.outlineColor;
    return content;
}

void AppState::markSaved()
{
    m_saved = std::make_unique<const SavedContent>(savedContent());
    refreshUnsavedChanges();
}

void AppState::refreshUnsavedChanges()
{
    if (m_holdUnsavedChanges)
        return;
    // Compares whole contents instead of raising a flag at each edit, so undoing a change by hand
    // makes the project count as saved again.
    const bool unsaved = !m_saved || !(savedContent() == *m_saved);
    if (unsaved == m_hasUnsavedChanges)
        return;
    m_hasUnsavedChanges = unsaved;
    emit hasUnsavedChangesChanged();
}

// Replaces the content with that of a loaded project: settings first, then groups, folder and
// video. The video comes after the groups because regenerateAllFrames() needs both the frames and
// a prepared extractor.
void AppState::apply(const ProjectFile &project)
{
    setCropToSubject(project.cropToSubject);
    // A style name that is not recognised becomes none.
    setSelectedFilter(FilterStyles::fromRawValue(project.filter.toStdString()).value_or(FilterStyle::none));
    EdgeOptions edge;
    edge.shrink = project.edge.shrink;
    edge.feather = project.edge.feather;
    edge.outline = project.edge.outline;
    edge.outlineWidth = project.edge.outlineWidth;
    edge.outlineColor = Rgba{project.edge.r, project.edge.g, project.edge.b, project.edge.a};
    setEdgeOptions(edge);

    std::vector<CaptureGroup> groups;
    for (const GroupDTO &dto : project.groups) {
        CaptureGroup group(dto.name, dto.notes);
        // Frames start without images, which regenerateAllFrames() fills in once the video is
        // there.
        for (const FrameDTO &frame : dto.frames)
            group.frames.emplace_back(frame.time(), std::nullopt, std::nullopt, false, frame.notes,
                                      frame.annotations.value_or(std::vector<Annotation>{}));
        groups.push_back(std::move(group));
    }
    if (groups.empty())
        groups.emplace_back(defaultGroupName());
    const int64_t last = int64_t(groups.size()) - 1;
    // An index outside the list is clamped: with three groups 5 becomes 2, and -1 becomes 0. The
    // id is read before the groups are moved away.
    const Uuid active = groups[size_t(std::clamp<int64_t>(project.activeGroupIndex, 0, last))].id;
    setGroups(std::move(groups));
    setActiveGroupID(active);

    mutateSelection([](std::set<Uuid> &s) { s.clear(); });
    if (!m_progress.isRunning) // a running export's failures stay until it ends
        mutateFailures([](std::vector<ExportFailure> &f) { f.clear(); });

    m_unresolvedFolderBookmark.reset();
    if (project.outputFolderBookmark) {
        if (const std::optional<QString> folder = ProjectStore::resolveBookmark(*project.outputFolderBookmark))
            setOutputFolderValue(*folder);
        else
            m_unresolvedFolderBookmark = project.outputFolderBookmark;
    }

    const std::optional<QString> video =
        project.videoBookmark ? ProjectStore::resolveBookmark(*project.videoBookmark) : std::nullopt;
    if (video) {
        m_awaitingProjectVideo = false;
        m_unresolvedVideoBookmark.reset();
        m_unresolvedVideoName.clear();
        prepareVideo(*video);
        regenerateAllFrames();
    } else {
        // The frames must not be paired with another video: the window has none until the user opens this one.
        detachVideo();
        // From here loadVideo() takes the next video as the project's own, and makeProjectFile()
        // writes these stored values back.
        m_awaitingProjectVideo = true;
        m_unresolvedVideoBookmark = project.videoBookmark;
        m_unresolvedVideoName = project.videoName;
        setErrorMessage(videoNotFoundMessage);
    }
}
