// The export run of a window: its guards, what it is given, its progress, failures and end.
#include "StateTestSupport.h"

#include "Support/ExportNaming.h"

#include <QDirIterator>

using namespace StateTest;

namespace {

// Runs exports of an AppState on fakes and checks the guards, the files written, the signals and
// the end. A test loads a video, captures frames, sets an output folder and calls runExport(),
// which returns while the work goes on; finished() then tells the end by the finished folder being
// set. Closing the grab or lift gate holds a run midway, so that edits, loads or a second call can
// be tried against it. Captures must be complete before a gate is closed, since capture() waits
// for their images.
struct Env : StateEnv {
    Env() { state = fakes.make(); }
    ~Env()
    {
        // An export held at either gate could not end, and the wait below would be in vain.
        // Waiting here keeps the run from outlasting the fakes and folders it uses.
        fakes.grabGate->open();
        fakes.liftGate->open();
        if (state && state->progress().isRunning)
            waitUntil([&] { return !state->progress().isRunning; });
    }
    QString video(const QString &name) const { return emptyFile(name); }
    // Captures at `seconds` and waits for the frame's images.
    Uuid capture(double seconds)
    {
        const Uuid id = captureAt(seconds);
        // subjectExtracted says that the attempt has ended, not that it succeeded: a capture whose
        // grab is set to fail gets through this wait too.
        EXPECT_TRUE(waitUntil([&] {
            for (const CapturedFrame &f : state->allFrames())
                if (f.id == id)
                    return f.subjectExtracted;
            return false;
        }));
        return id;
    }
    bool finished() const { return state->exportFinishedFolder().has_value(); }
};

// The files under a folder, relative, sorted.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    // Only files are listed, so an empty folder leaves no trace in the result.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting makes the list comparable with a literal one.
    files.sort();
    return files;
}

QString readText(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(ExportRun, GuardsReportOrStaySilent)
{
    struct Case {
        const char *what;
        bool video, folder, frames, running;
        std::optional<QString> message;
    };
    // The video is checked before the folder, as the first case shows with both absent. No message
    // means that the call returns silently, which is what happens without frames or during another
    // run.
    const std::vector<Case> cases{
        {"no video and no folder: the video message", false, false, false, false, "Aucune vidéo chargée."},
        {"no video", false, true, false, false, "Aucune vidéo chargée."},
        {"no folder", true, false, true, false, "Aucun dossier de sortie sélectionné."},
        {"no frame", true, true, false, false, std::nullopt},
        {"an export already running", true, true, true, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        AppState &s = *env.state;
        if (c.video)
            s.loadVideo(env.path("a.mov"));
        if (c.frames)
            env.capture(1);
        if (c.folder)
            s.setOutputFolder(env.folder("out"));
        if (c.running) {
            // Closed after the capture has its images, so the first export is what gets held and
            // is still running at the second call.
            env.fakes.grabGate->close();
            s.runExport(ExportMode::merged);
            ASSERT_TRUE(s.progress().isRunning);
            // A marker: a run that starts clears the failures, so finding it afterwards proves
            // that the second call stopped at its guard.
            AppStateTestPeer::setFailures(s, {ExportFailure("00:00.000", "marqueur")});
        }
        // Lets signals left over from the set-up arrive before the recorder is made.
        drainEvents(3);
        Announcements seen(s);
        s.runExport(ExportMode::merged);
        EXPECT_EQ(s.errorMessage(), c.message);
        const std::set<std::string> announced =
            c.message ? std::set<std::string>{"errorMessage"} : std::set<std::string>{};
        EXPECT_EQ(seen.all(), announced);
        if (c.running) {
            EXPECT_EQ(s.failures().size(), 1u);
        }
    }
}

TEST(ExportRun, OneGroupWritesIntoTheFolderAndSeveralIntoSubfolders)
{
    struct Case {
        const char *what;
        int groups;
        QStringList files;
    };
    // A lone group writes straight into the output folder, here without Markdown as no frame has a
    // note. With two groups each gets a subfolder under its name with a Markdown file, even when
    // it has no frames. File names join the video's base name and the time: 1 s of a.mov gives
    // a_00-00-01-000.
    const std::vector<Case> cases{
        {"one group", 1, {"a_00-00-01-000.png", "a_00-00-02-000.png"}},
        {"an empty second group still gets its folder",
         2,
         {"Captures/Captures.md", "Captures/a_00-00-01-000.png", "Captures/a_00-00-02-000.png",
          "Groupe 2/Groupe 2.md"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        AppState &s = *env.state;
        s.loadVideo(env.path("a.mov"));
        env.capture(1);
        env.capture(2);
        for (int i = 1; i < c.groups; ++i)
            s.addGroup();
        const QString out = env.folder("out");
        s.setOutputFolder(out);
        s.runExport(ExportMode::merged);
        EXPECT_TRUE(s.progress().isRunning);
        EXPECT_EQ(s.progress().completed, 0);
        // The total counts frames, not groups: it is 2 in both cases.
        EXPECT_EQ(s.progress().total, 2);
        ASSERT_TRUE(waitUntil([&] { return env.finished(); }));
        EXPECT_EQ(filesUnder(out), c.files);
        EXPECT_EQ(s.progress().completed, 2);
        EXPECT_EQ(s.progress().total, 2);
        EXPECT_FALSE(s.progress().isRunning);
        EXPECT_TRUE(s.failures().empty());
        EXPECT_EQ(s.exportFinishedFolder(), out);
        EXPECT_FALSE(s.errorMessage());
    }
}

TEST(ExportRun, PerSubjectWritesOneFilePerSubject)
{
    Env env;
    env.fakes.segmenter = FakeSegmenter::rects({QRect(2, 2, 10, 10), QRect(30, 20, 12, 12)});
    // Replaces the state that Env's constructor made before the segmenter was set.
    env.state = env.fakes.make();
    AppState &s = *env.state;
    s.loadVideo(env.path("clip.mp4"));
    env.capture(1);
    const QString out = env.folder("out");
    s.setOutputFolder(out);
    s.setCropToSubject(true);
    s.runExport(ExportMode::perSubject);
    ASSERT_TRUE(waitUntil([&] { return env.finished(); }));
    EXPECT_EQ(filesUnder(out), (QStringList{"clip_00-00-01-000_s1.png", "clip_00-00-01-000_s2.png"}));
    // Cropping gives the file the size of its subject: the second rectangle is 12 by 12, while an
    // uncropped still is 64 by 48.
    EXPECT_EQ(QImage(QDir(out).filePath("clip_00-00-01-000_s2.png")).size(), QSize(12, 12));
}

TEST(ExportRun, WorksOnTheGroupsAndSettingsOfItsStart)
{
    Env env;
    AppState &s = *env.state;
    s.loadVideo(env.path("a.mov"));
    const Uuid first = env.capture(1);
    env.capture(2);
    s.setNote("note de départ", first);
    s.addGroup();
    env.capture(3);
    const QString out = env.folder("out");
    s.setOutputFolder(out);

    // Holds the export at its first still, so the edits below all happen before it can finish.
    env.fakes.grabGate->close();
    s.runExport(ExportMode::merged);
    // Edits while it runs do not reach it.
    s.deleteFrame(first);
    s.renameGroup(s.groups()[0].id, "Renommé");
    // With the 1 s frame deleted, the first of allFrames() is the 2 s one. It gets a new note and
    // moves to the other group, yet the export must write it under Captures with the old content.
    s.setNote("note changée", s.allFrames()[0].id);
    s.moveFrame(s.allFrames()[0].id, s.groups()[1].id);
    s.setSelectedFilter(FilterStyle::comic);
    s.setCropToSubject(true);
    s.setOutputFolder(env.folder("elsewhere"));
    env.fakes.grabGate->open();
    ASSERT_TRUE(waitUntil([&] { return env.finished(); }));

    EXPECT_EQ(filesUnder(out),
              (QStringList{"Captures/Captures.md", "Captures/a_00-00-01-000.png", "Captures/a_00-00-02-000.png",
                           "Groupe 2/Groupe 2.md", "Groupe 2/a_00-00-03-000.png"}));
    EXPECT_TRUE(filesUnder(env.path("elsewhere")).isEmpty());
    EXPECT_EQ(s.exportFinishedFolder(), out); // the folder of its start
    const QString md = readText(QDir(out).filePath("Captures/Captures.md"));
    EXPECT_TRUE(md.startsWith("# Captures\n"));
    EXPECT_TRUE(md.contains("note de départ"));
    EXPECT_FALSE(md.contains("note changée"));
    // Not cropped: the still's full size.
    EXPECT_EQ(QImage(QDir(out).filePath("Captures/a_00-00-02-000.png")).size(), QSize(64, 48));
}

TEST(ExportRun, AFailureComesBeforeItsProgressStepAndTheEndAfterTheLast)
{
    Env env;
    // In milliseconds: the frame at 2 s fails, the second of three.
    env.fakes.failingMs = {2000};
    env.state = env.fakes.make();
    AppState &s = *env.state;
    s.loadVideo(env.path("a.mov"));
    env.capture(1);
    env.capture(2);
    env.capture(3);
    s.setOutputFolder(env.folder("out"));

    QStringList log;
    // Declared after log and so destroyed before it, which cuts the connections: signals sent
    // while Env winds down cannot reach a log that is gone.
    QObject context;
    QObject::connect(&s, &AppState::failuresChanged, &context,
                     [&] { log << QStringLiteral("failures %1").arg(s.failures().size()); });
    QObject::connect(&s, &AppState::progressChanged, &context, [&] {
        log << QStringLiteral("progress %1/%2%3")
                   .arg(s.progress().completed)
                   .arg(s.progress().total)
                   .arg(s.progress().isRunning ? " running" : "");
    });
    QObject::connect(&s, &AppState::exportFinishedFolderChanged, &context,
                     [&] { log << QStringLiteral("finished%1").arg(s.progress().isRunning ? " running" : ""); });
    s.runExport(ExportMode::merged);
    log << "returned";
    ASSERT_TRUE(waitUntil([&] { return env.finished(); }));
    // The start is announced within the call, the steps after it returns. A failed frame still
    // counts as a step: failures goes to 1, then progress to 2/3. Running ends in a progress
    // signal of its own, 3/3 without "running", and the finished folder comes last.
    EXPECT_EQ(log, (QStringList{"failures 0", "progress 0/3 running", "returned", "progress 1/3 running", "failures 1",
                                "progress 2/3 running", "progress 3/3 running", "progress 3/3", "finished"}));
    ASSERT_EQ(s.failures().size(), 1u);
    EXPECT_EQ(s.failures()[0].timestamp, "00:02.000");
    EXPECT_TRUE(s.failures()[0].message.contains("image illisible"));
    EXPECT_FALSE(s.errorMessage()); // per-frame failures are listed, not alerted

    // The next export clears them before it starts.
    env.fakes.grabGate->close();
    // finished() looks at this folder. Left over from the first run, it would satisfy the last
    // wait at once, before the second run had ended.
    s.setExportFinishedFolder(std::nullopt);
    s.runExport(ExportMode::merged);
    EXPECT_TRUE(s.failures().empty());
    EXPECT_EQ(s.progress().completed, 0);
    env.fakes.grabGate->open();
    ASSERT_TRUE(waitUntil([&] { return env.finished(); }));
}

TEST(ExportRun, MarkdownErrorsAreShownAfterTheEnd)
{
    Env env;
    AppState &s = *env.state;
    s.loadVideo(env.path("a.mov"));
    const Uuid id = env.capture(1);
    // The note makes a lone group write a Markdown file; without notes it would write images only
    // and there would be nothing to fail.
    s.setNote("une note", id);
    const QString out = env.folder("out");
    QDir(out).mkpath("Captures.md"); // a folder where the Markdown file should go
    s.setOutputFolder(out);
    s.runExport(ExportMode::merged);
    ASSERT_TRUE(waitUntil([&] { return env.finished(); }));
    ASSERT_TRUE(s.errorMessage());
    EXPECT_TRUE(s.errorMessage()->startsWith("Échec de l'export : Captures.md")) << s.errorMessage()->toStdString();
    // A Markdown error goes to the alert and not into the list of frame failures, and the image is
    // written all the same.
    EXPECT_TRUE(s.failures().empty());
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath("a_00-00-01-000.png")));
}

TEST(ExportRun, OpeningAVideoOrProjectMeanwhileDoesNotDisturbIt)
{
    for (const bool viaProject : {false, true}) {
        SCOPED_TRACE(viaProject ? "a project is opened" : "a video is opened");
        Env env;
        env.fakes.failingMs = {1000};
        env.state = env.fakes.make();
        AppState &s = *env.state;
        s.loadVideo(env.video("a.mov"));
        env.capture(1);
        env.capture(2);
        const QString out = env.folder("out");
        s.setOutputFolder(out);
        QString project;
        if (viaProject) {
            s.saveProject(env.path("p.tindral"));
            project = env.path("p.tindral");
        }

        env.fakes.liftGate->close(); // the first frame fails at its grab, the second waits at its lift
        s.runExport(ExportMode::merged);
        // From here the run is halfway: one failure reported, one frame still held, so both the
        // failure list and the progress can be watched across the opening.
        ASSERT_TRUE(waitUntil([&] { return s.failures().size() == 1; }));
        if (viaProject) {
            // Points the window at a second video: save a project of it, then open it.
            Env other;
            other.state->loadVideo(env.video("b.mov"));
            other.state->saveProject(env.path("b.tindral"));
            s.openProject(env.path("b.tindral"));
            EXPECT_EQ(s.videoURL(), env.path("b.mov"));
        } else {
            s.loadVideo(env.path("b.mov"));
        }
        EXPECT_EQ(s.failures().size(), 1u); // not cleared while the export runs
        EXPECT_TRUE(s.progress().isRunning);
        env.fakes.liftGate->open();
        ASSERT_TRUE(waitUntil([&] { return env.finished(); }));
        EXPECT_EQ(s.failures().size(), 1u);
        EXPECT_EQ(s.progress().completed, 2);
        // The still came from the video of the export's start (the first generator), under its name.
        const QImage written(QDir(out).filePath("a_00-00-02-000.png"));
        ASSERT_FALSE(written.isNull());
        // A PNG may load in another pixel format, so the image is converted before the tag is read
        // from the single pixel at (16, 16).
        EXPECT_EQ(tagOf(written.convertToFormat(QImage::Format_ARGB32).copy(16, 16, 1, 1)), 1);
        // A later load clears them as usual.
        s.loadVideo(env.path("c.mov"));
        EXPECT_TRUE(s.failures().empty());
    }
}

TEST(ExportRun, OpenExportFolderShowsTheFinishedFolderOnce)
{
    Env env;
    AppState &s = *env.state;
    s.openExportFolder();
    EXPECT_TRUE(env.fakes.openedFolders.empty());
    EXPECT_FALSE(s.exportFinishedFolder());
    s.setExportFinishedFolder(env.path("done"));
    // Opening also clears the folder, so a further call would find nothing to open, like the call
    // at the top.
    s.openExportFolder();
    EXPECT_EQ(env.fakes.openedFolders, std::vector<QString>{env.path("done")});
    EXPECT_FALSE(s.exportFinishedFolder());
}
