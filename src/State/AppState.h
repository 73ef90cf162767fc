#pragma once

#ifndef Q_MOC_RUN // moc cannot parse the C++20 headers that the model pulls in
#include "Models/CaptureGroup.h"
#include "Models/EdgeOptions.h"
#include "Models/FilterStyle.h"
#include "Models/Models.h"
#include "Persistence/ProjectFile.h"
#include "Services/EdgeProcessingService.h"
#include "Services/ExtractRenderer.h"
#include "Services/ImageExportService.h"
#include "Services/ImageFilterService.h"
#include "Services/SubjectExtractionService.h"
#include "Services/VideoFrameExtractorService.h"
#include "State/PlayerControl.h"
#endif

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class MovieAsset;
class FrameGenerator;
class ForegroundSegmenter;
class Player;

// What a window state is built from. Every empty member means the real one.
struct AppStateDependencies {
    // The window's player.
    std::function<std::unique_ptr<PlayerControl>()> makePlayer;
    // The still generator of a newly opened video.
    std::function<std::shared_ptr<FrameGenerator>(const std::shared_ptr<MovieAsset> &)> makeFrameGenerator;
    // The duration load of a newly opened video.
    std::function<QFuture<MediaTime>(const std::shared_ptr<MovieAsset> &)> loadDuration;
    // The segmenter that lifts subjects; null: the bundled model.
    std::shared_ptr<ForegroundSegmenter> segmenter;
    // Shows a folder in the file browser.
    std::function<void(const QString &path)> openFolder;
    // The frames' images are packed (the still once grabbed, the subject once lifted); otherwise kept as made.
    bool packImages = true;
};

// The state of one project window: the video and its player, the playhead, the capture groups, the selection,
// the rendering and export settings, the export's progress and failures, the project file and the one error
// message. Used on the main thread only.
//
// Every observed property has a getter and a signal named after it. A whole assignment announces only when the
// value differs by its type's equality, except edgeOptions, progress and failures, which announce every
// assignment; a change made in place by an operation announces without comparison. Work left running when the
// state is destroyed (stills, subjects, an export) finishes on its own and writes nothing back.
class AppState : public QObject {
    Q_OBJECT
public:
    explicit AppState(AppStateDependencies dependencies = {}, QObject *parent = nullptr);
    ~AppState() override;

    static QString defaultGroupName() { return QStringLiteral("Captures"); }
    // The step of the interval commands, in seconds.
    static constexpr double smallInterval = 1.0;

    // Observed properties (paths are absolute file paths).
    const std::optional<QString> &videoURL() const { return m_videoURL; }
    MediaTime currentTime() const { return m_currentTime; }
    MediaTime duration() const { return m_duration; }
    bool isPlaying() const { return m_isPlaying; }
    const std::vector<CaptureGroup> &groups() const { return m_groups; }
    Uuid activeGroupID() const { return m_activeGroupID; }
    const std::set<Uuid> &selection() const { return m_selection; }
    const std::optional<QString> &outputFolder() const { return m_outputFolder; }
    bool cropToSubject() const { return m_cropToSubject; }
    FilterStyle selectedFilter() const { return m_selectedFilter; }
    const EdgeOptions &edgeOptions() const { return m_edgeOptions; }
    const ExportProgress &progress() const { return m_progress; }
    const std::vector<ExportFailure> &failures() const { return m_failures; }
    const std::optional<QString> &exportFinishedFolder() const { return m_exportFinishedFolder; }
    const std::optional<QString> &projectURL() const { return m_projectURL; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Whether what a project file holds of this window (groups, frames, notes, marks, the active group, the
    // output folder, the settings, a video found for a project opened without it) differs from what was last
    // saved or opened, or from a new window or a newly opened video. Compare rule.
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }

    // What the views write. An empty group list is not taken.
    void setGroups(std::vector<CaptureGroup> groups);
    void setSelection(std::set<Uuid> selection);
    void setCropToSubject(bool crop);
    void setSelectedFilter(FilterStyle style);
    void setEdgeOptions(const EdgeOptions &options);
    void setExportFinishedFolder(std::optional<QString> folder);
    void setErrorMessage(std::optional<QString> message);
    // A group's name or notes, as the list's binding writes them (compare rule on the whole list).
    void renameGroup(const Uuid &groupID, const QString &name);
    void setGroupNotes(const Uuid &groupID, const QString &notes);

    // Derived.
    // The video's file name without its last extension; "video" without a video.
    QString videoName() const;
    std::vector<CapturedFrame> allFrames() const;
    // The first selected frame in list order; else the last frame of the last group that has frames.
    std::optional<CapturedFrame> previewFrame() const;
    // The player to show, null with a test player.
    Player *player() const;
    PlayerControl &playerControl() const { return *m_player; }
    // A new renderer on the window's own filter and edge services.
    ExtractRenderer renderer() const;

    // Video. Opening one replaces the groups, unless the window waits for the video of the project it opened.
    void loadVideo(const QString &path);
    bool awaitsProjectVideo() const { return m_awaitingProjectVideo; }

    // Transport; without a video every one but pause() does nothing.
    void togglePlayPause();
    void pause();
    void stepFrame(int frames);
    void stepInterval(bool forward);
    void seek(const MediaTime &t);

    // Capture: a frame at the player's time into the active group, selected alone; its images follow.
    void captureCurrentFrame();

    // The frame's own subject preview in a style with the current edge settings, rendered on a worker thread.
    // Call on the main thread; the future holds no image when the frame has no subject preview.
    QFuture<std::optional<QImage>> rendered(const CapturedFrame &frame, FilterStyle style) const;

    // Frame and group editing. Identifiers that match nothing are ignored.
    void deleteFrame(const Uuid &frameID);
    void setNote(const QString &note, const Uuid &frameID);
    void setAnnotations(std::vector<Annotation> annotations, const Uuid &frameID);
    // Offsets out of range leave the group as it is.
    void moveFrames(const Uuid &groupID, const std::set<int> &from, int to);
    void moveFrame(const Uuid &frameID, const Uuid &toGroupID);
    void addGroup();
    void setActiveGroup(const Uuid &groupID);
    void deleteGroup(const Uuid &groupID);

    // Export.
    void setOutputFolder(const QString &folder);
    void runExport(ExportMode mode);
    void openExportFolder();

    // Project files. A save answers whether the file was written.
    bool saveProject(const QString &path);
    void openProject(const QString &path);

signals:
    void videoURLChanged();
    void currentTimeChanged();
    void durationChanged();
    void isPlayingChanged();
    void groupsChanged();
    void activeGroupIDChanged();
    void selectionChanged();
    void outputFolderChanged();
    void cropToSubjectChanged();
    void selectedFilterChanged();
    void edgeOptionsChanged();
    void progressChanged();
    void failuresChanged();
    void exportFinishedFolderChanged();
    void projectURLChanged();
    void errorMessageChanged();
    void hasUnsavedChangesChanged();

private:
    friend class AppStateTestPeer;

    // Whole assignments (compare rule unless said otherwise).
    void setVideoURL(std::optional<QString> url);
    void setCurrentTime(const MediaTime &t);
    void setDuration(const MediaTime &t);
    void setIsPlaying(bool playing);
    void setActiveGroupID(const Uuid &id);
    void setOutputFolderValue(std::optional<QString> folder);
    void setProgress(const ExportProgress &progress);      // always
    void setFailures(std::vector<ExportFailure> failures); // always
    void setProjectURL(std::optional<QString> url);

    // Changes in place, always announced.
    void mutateGroups(const std::function<void(std::vector<CaptureGroup> &)> &change);
    void mutateSelection(const std::function<void(std::set<Uuid> &)> &change);
    void mutateProgress(const std::function<void(ExportProgress &)> &change);
    void mutateFailures(const std::function<void(std::vector<ExportFailure> &)> &change);

    void prepareVideo(const QString &path);
    void detachVideo();
    int indexOfActiveGroup() const;
    void regenerateFrame(const Uuid &frameID, const MediaTime &time);
    void regenerateAllFrames();
    bool updateFrame(const Uuid &frameID, const std::function<void(CapturedFrame &)> &change);
    ProjectFile makeProjectFile() const;
    void apply(const ProjectFile &project);
    // What a save would write, kept to tell unsaved changes.
    struct SavedContent;
    SavedContent savedContent() const;
    // The window as it is now counts as saved.
    void markSaved();
    void refreshUnsavedChanges();
    // Shows why subjects cannot be lifted, the first time only.
    void reportLiftingFailure(const QString &reason);

    template <class T, class F> void whenFinished(const QFuture<T> &future, F continuation);

    AppStateDependencies m_deps;
    std::unique_ptr<PlayerControl> m_player;

    std::optional<QString> m_videoURL;
    MediaTime m_currentTime = MediaTime::zero();
    MediaTime m_duration = MediaTime::zero();
    bool m_isPlaying = false;
    std::vector<CaptureGroup> m_groups;
    Uuid m_activeGroupID;
    std::set<Uuid> m_selection;
    std::optional<QString> m_outputFolder;
    bool m_cropToSubject = false;
    FilterStyle m_selectedFilter = FilterStyle::none;
    EdgeOptions m_edgeOptions;
    ExportProgress m_progress = ExportProgress::idle();
    std::vector<ExportFailure> m_failures;
    std::optional<QString> m_exportFinishedFolder;
    std::optional<QString> m_projectURL;
    std::optional<QString> m_errorMessage;
    bool m_hasUnsavedChanges = false;
    std::unique_ptr<const SavedContent> m_saved;
    bool m_holdUnsavedChanges = false; // while an operation replaces the whole project
    bool m_liftingFailureShown = false;

    VideoFrameExtractorService m_extractor;
    std::shared_ptr<const SubjectExtractionService> m_subjectExtractor;
    std::shared_ptr<const ImageExportService> m_imageExporter;
    std::shared_ptr<const ImageFilterService> m_imageFilter;
    std::shared_ptr<const EdgeProcessingService> m_edgeProcessor;

    std::optional<int> m_timeObserver;
    // Counts video changes, so that a duration load of a video no longer loaded is dropped.
    uint64_t m_videoGeneration = 0;
    // A project was opened whose video was not found: the next video opened is taken as its video, and until
    // then a save writes back what the project said of it.
    bool m_awaitingProjectVideo = false;
    std::optional<QByteArray> m_unresolvedVideoBookmark;
    QString m_unresolvedVideoName;
    // An opened project's output folder bookmark that did not resolve; written back until a folder is chosen.
    std::optional<QByteArray> m_unresolvedFolderBookmark;
    // Cleared when the state begins to go, so that queued background work it started skips what is left and the
    // export's calls do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive;
    // Owns the watchers of the work the state waits for; deleted first when the state goes.
    std::unique_ptr<QObject> m_watchers;
};
