// Saving and opening projects, and a project whose video cannot be found.
#include "StateTestSupport.h"

#include "Services/ProjectStore.h"

using namespace StateTest;

namespace {

// Drives an AppState built on fakes through saving, opening and reopening projects, and compares
// what comes out of the file with what went in. Several tests use two environments: one state
// saves and a second one opens, so nothing held in memory can stand in for the file. Frame images
// arrive while the event loop runs, so tests wait for extraction before they look at them. Some
// tests also read or edit the record through ProjectStore to see or shape what the file holds.
const QString notFound = QStringLiteral("Vidéo introuvable. Rouvrez-la via « Ouvrir une vidéo ».");

struct Env : StateEnv {
    Env() { state = fakes.make(); }
    QString file(const QString &name) const { return emptyFile(name); }
    Uuid capture(double seconds) { return captureAt(seconds); }
    bool allExtracted() const
    {
        for (const CapturedFrame &f : state->allFrames())
            if (!f.subjectExtracted)
                return false;
        return true;
    }
};

// x goes into both points, so 0.1 gives (0.1, 0.25) to (0.75, 0.1) and 0.5 gives (0.5, 0.25) to
// (0.75, 0.5). The four colour parts all differ, so parts swapped on the way through the file
// would break the comparison.
Annotation mark(AnnotationKind kind, double x)
{
    Annotation a;
    a.kind = kind;
    a.start = {x, 0.25};
    a.end = {0.75, x};
    a.r = 0.1;
    a.g = 0.2;
    a.b = 0.3;
    a.a = 0.9;
    a.lineWidth = 0.01;
    return a;
}

// What must survive a save and an open, in the same order. Group and frame identifiers are left
// out because opening makes new ones, and images because they are made again from the video;
// comparing groups() directly would fail.
struct Shape {
    QString name, notes;
    std::vector<std::tuple<MediaTime, QString, std::vector<Annotation>>> frames;
    friend bool operator==(const Shape &, const Shape &) = default;
};

std::vector<Shape> shapeOf(const AppState &s)
{
    std::vector<Shape> out;
    for (const CaptureGroup &g : s.groups()) {
        Shape shape{g.name, g.notes, {}};
        for (const CapturedFrame &f : g.frames)
            shape.frames.emplace_back(f.time, f.notes, f.annotations);
        out.push_back(std::move(shape));
    }
    return out;
}

} // namespace

TEST(Project, SaveAndOpenGiveTheSameProjectWithNewIdentifiers)
{
    Env a;
    AppState &s = *a.state;
    const QString video = a.file("Holiday.2024.mov");
    s.loadVideo(video);
    const Uuid f1 = a.capture(1.5);
    // Set on the player directly: 1001/30000 s is 20.02/600 s, so a file that rounded times to
    // 600ths would bring back 20/600 and fail the shape comparison.
    a.fakes.player->time = MediaTime(1001, 30000);
    s.captureCurrentFrame(); // a time that is not a multiple of 1/600
    s.renameGroup(s.groups()[0].id, "Plage");
    s.setGroupNotes(s.groups()[0].id, "Au bord de l'eau\nsur deux lignes");
    s.addGroup();
    const Uuid f3 = a.capture(4);
    s.setNote("le saut", f3);
    s.setAnnotations({mark(AnnotationKind::arrow, 0.1), mark(AnnotationKind::circle, 0.5)}, f1);
    s.setActiveGroup(s.groups()[1].id);
    s.addGroup(); // an empty third group
    // addGroup makes the new group active, so the middle one is chosen again. Index 1 of 0 to 2 is
    // neither first nor last, so falling back to either end on opening would be noticed.
    s.setActiveGroup(s.groups()[1].id);
    s.setCropToSubject(true);
    s.setSelectedFilter(FilterStyle::sketch);
    EdgeOptions edge;
    edge.shrink = 1.5;
    edge.feather = 2.5;
    edge.outline = true;
    edge.outlineWidth = 9;
    edge.outlineColor = Rgba{0.2, 0.4, 0.6, 0.8};
    s.setEdgeOptions(edge);
    const QString out = a.folder("out");
    s.setOutputFolder(out);
    ASSERT_TRUE(waitUntil([&] { return a.allExtracted(); }));

    const QString file = a.path("Trip.tindral");
    s.saveProject(file);
    ASSERT_FALSE(s.errorMessage()) << s.errorMessage()->toStdString();
    EXPECT_EQ(s.projectURL(), file);

    Env b;
    AppState &t = *b.state;
    t.setSelection({Uuid::create()});
    t.openProject(file);
    EXPECT_FALSE(t.errorMessage());
    EXPECT_EQ(shapeOf(t), shapeOf(s));
    EXPECT_EQ(t.activeGroupID(), t.groups()[1].id);
    EXPECT_TRUE(t.selection().empty());
    EXPECT_TRUE(t.cropToSubject());
    EXPECT_EQ(t.selectedFilter(), FilterStyle::sketch);
    EXPECT_EQ(t.edgeOptions().signature(), edge.signature());
    EXPECT_EQ(t.edgeOptions().outlineColor, edge.outlineColor);
    EXPECT_EQ(t.outputFolder(), out);
    EXPECT_EQ(t.videoURL(), video);
    // Only the last suffix is cut off; cutting at the first dot would give "Holiday".
    EXPECT_EQ(t.videoName(), "Holiday.2024");
    EXPECT_EQ(t.projectURL(), file);
    for (size_t g = 0; g < s.groups().size(); ++g) {
        EXPECT_NE(t.groups()[g].id, s.groups()[g].id);
        for (size_t f = 0; f < s.groups()[g].frames.size(); ++f)
            EXPECT_NE(t.groups()[g].frames[f].id, s.groups()[g].frames[f].id);
    }
    // Annotations keep their identifiers (they are part of the compared shape as well).
    EXPECT_EQ(t.groups()[0].frames[0].annotations[1].id, s.groups()[0].frames[0].annotations[1].id);

    // Every frame is made again from the video, one still per frame.
    ASSERT_TRUE(waitUntil([&] { return b.allExtracted(); }));
    for (const CapturedFrame &f : t.allFrames()) {
        EXPECT_TRUE(f.thumbnail);
        EXPECT_TRUE(f.subjectPreview);
    }
    ASSERT_EQ(b.fakes.generators.size(), 1u);
    std::vector<MediaTime> asked = b.fakes.generators[0]->times();
    std::vector<MediaTime> expected;
    for (const CapturedFrame &f : t.allFrames())
        expected.push_back(f.time);
    // Frames may be grabbed in any order, so both lists are sorted. Duplicates stay in, so a frame
    // asked for twice or left out makes the lists differ.
    std::sort(asked.begin(), asked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
}

TEST(Project, WhatASaveWritesWithoutVideoOrFolder)
{
    Env env;
    AppState &s = *env.state;
    // This identifier belongs to no group, yet the index written must be 0, which is valid for the
    // one group.
    s.setActiveGroup(Uuid::create());
    s.saveProject(env.path("p.tindral"));
    const ProjectFile p = ProjectStore::load(env.path("p.tindral"));
    EXPECT_FALSE(p.videoBookmark);
    EXPECT_FALSE(p.outputFolderBookmark);
    EXPECT_EQ(p.videoName, "video");
    EXPECT_EQ(p.activeGroupIndex, 0);
    EXPECT_EQ(p.filter, "none");
    EXPECT_EQ(p.version, 1);
    ASSERT_EQ(p.groups.size(), 1u);
    EXPECT_EQ(p.groups[0].name, "Captures");
    QFile raw(env.path("p.tindral"));
    raw.open(QIODevice::ReadOnly);
    // The loaded optionals cannot show how an absent value is written; the raw text shows that the
    // keys themselves are left out.
    const QByteArray text = raw.readAll();
    EXPECT_FALSE(text.contains("videoBookmark"));
    EXPECT_FALSE(text.contains("outputFolderBookmark"));
}

TEST(Project, FailuresCarryTheirPrefixAndChangeNothingElse)
{
    Env env;
    AppState &s = *env.state;
    s.loadVideo(env.file("a.mov"));
    env.capture(1);
    s.saveProject(env.path("first.tindral"));
    ASSERT_EQ(s.projectURL(), env.path("first.tindral"));

    s.saveProject(env.path("missing/dir/p.tindral"));
    ASSERT_TRUE(s.errorMessage());
    EXPECT_TRUE(s.errorMessage()->startsWith("Échec de l'enregistrement : ")) << s.errorMessage()->toStdString();
    EXPECT_GT(s.errorMessage()->size(), QString("Échec de l'enregistrement : ").size());
    EXPECT_EQ(s.projectURL(), env.path("first.tindral"));

    struct Case {
        const char *what;
        QByteArray content; // empty: no file at all
    };
    // The second text parses as JSON and even has a version, so it must be rejected for what it
    // lacks as a project. The third case writes nothing and opens a path that does not exist.
    const std::vector<Case> cases{
        {"not JSON", "ceci n'est pas un projet"},
        {"JSON but not a project", "{\"version\": 1}"},
        {"no file", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = env.path(QStringLiteral("bad-%1.tindral").arg(c.what));
        if (!c.content.isEmpty()) {
            // Closed by its destructor at the end of this block, so the bytes are written out
            // before openProject reads them.
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(c.content);
        }
        // The last message is cleared first; otherwise it could satisfy the assertion below even
        // if this open reported nothing.
        s.setErrorMessage(std::nullopt);
        s.setSelection({s.allFrames()[0].id});
        const auto groupsBefore = s.groups();
        // Starts listening after the message and selection were set, so it records only what
        // openProject announces. The exact set below then fails if any watched property other than
        // the error is announced.
        Announcements seen(s);
        s.openProject(path);
        ASSERT_TRUE(s.errorMessage());
        EXPECT_TRUE(s.errorMessage()->startsWith("Échec de l'ouverture : ")) << s.errorMessage()->toStdString();
        EXPECT_GT(s.errorMessage()->size(), QString("Échec de l'ouverture : ").size());
        EXPECT_EQ(seen.all(), std::set<std::string>{"errorMessage"});
        EXPECT_EQ(s.groups(), groupsBefore);
        EXPECT_EQ(s.selection().size(), 1u);
        EXPECT_EQ(s.projectURL(), env.path("first.tindral"));
        EXPECT_EQ(s.videoURL(), env.path("a.mov"));
    }
}

// Each case edits a record, writes it with ProjectStore and opens it in a new state, so the odd
// values pass through the real file format.
TEST(Project, OpeningAppliesRecordsLeniently)
{
    struct Case {
        const char *what;
        std::function<void(ProjectFile &)> edit;
        std::function<void(const AppState &)> check;
    };
    // Makes three groups, so valid indices are 0 to 2: -1 must come out as 0 and 99 as 2.
    const auto twoGroups = [](ProjectFile &p) {
        p.groups = {GroupDTO{"Un", "", {}}, GroupDTO{"Deux", "", {}}, GroupDTO{"Trois", "", {}}};
    };
    const std::vector<Case> cases{
        {"a negative active index selects the first group",
         [&](ProjectFile &p) {
             twoGroups(p);
             p.activeGroupIndex = -1;
         },
         [](const AppState &s) { EXPECT_EQ(s.activeGroupID(), s.groups()[0].id); }},
        {"an index past the end selects the last group",
         [&](ProjectFile &p) {
             twoGroups(p);
             p.activeGroupIndex = 99;
         },
         [](const AppState &s) { EXPECT_EQ(s.activeGroupID(), s.groups()[2].id); }},
        {"no group gives one empty active group Captures", [](ProjectFile &p) { p.groups.clear(); },
         [](const AppState &s) {
             // A failed ASSERT leaves only this lambda, which is enough to keep groups()[0] from
             // being read on an empty list.
             ASSERT_EQ(s.groups().size(), 1u);
             EXPECT_EQ(s.groups()[0].name, "Captures");
             EXPECT_TRUE(s.groups()[0].frames.empty());
             EXPECT_EQ(s.activeGroupID(), s.groups()[0].id);
         }},
        {"an unknown style selects none", [](ProjectFile &p) { p.filter = "Sketch"; },
         [](const AppState &s) { EXPECT_EQ(s.selectedFilter(), FilterStyle::none); }},
        {"frames without annotations get an empty list",
         [](ProjectFile &p) {
             p.groups = {GroupDTO{"G", "", {FrameDTO(30, 600, "n", std::nullopt)}}};
         },
         [](const AppState &s) {
             const CapturedFrame f = s.allFrames().at(0);
             EXPECT_TRUE(f.annotations.empty());
             EXPECT_EQ(f.time, MediaTime(30, 600));
             EXPECT_EQ(f.notes, "n");
             EXPECT_FALSE(f.subjectExtracted);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        ProjectFile p;
        p.filter = "comic";
        c.edit(p);
        ProjectStore::save(p, env.path("p.tindral"));
        env.state->openProject(env.path("p.tindral"));
        c.check(*env.state);
    }
}

TEST(Project, AMissingVideoKeepsTheGroupsAndLeavesTheWindowWithoutVideo)
{
    struct Case {
        const char *what;
        bool savedWithVideo; // else the project never had one
    };
    for (const Case c : {Case{"its video was removed", true}, Case{"saved without a video", false}}) {
        SCOPED_TRACE(c.what);
        Env env;
        AppState &s = *env.state;
        const QString video = env.file("Holiday.mov");
        s.loadVideo(video);
        env.capture(1);
        env.capture(2);
        s.setNote("à garder", s.allFrames()[1].id);
        s.addGroup();
        ASSERT_TRUE(waitUntil([&] { return env.allExtracted(); }));
        s.saveProject(env.path("p.tindral"));
        // The second case takes the video reference out of the saved file and writes the rest
        // back, so the frames stay but nothing points to the video file.
        if (!c.savedWithVideo) {
            ProjectFile project = ProjectStore::load(env.path("p.tindral"));
            project.videoBookmark.reset();
            ProjectStore::save(project, env.path("p.tindral"));
        }
        // Removed only after the save, so in the first case the project holds a reference that
        // leads nowhere.
        QFile::remove(video);

        // Another window that has a video of its own opens the project.
        Env other;
        AppState &t = *other.state;
        t.loadVideo(other.file("other.mov"));
        drainEvents(3);
        // The fake duration is 6000/600, ten seconds. Without a real length here, the zero checked
        // after opening would prove nothing.
        ASSERT_EQ(t.duration(), MediaTime(6000, 600));
        t.openProject(env.path("p.tindral"));
        EXPECT_EQ(t.errorMessage(), notFound);
        EXPECT_EQ(shapeOf(t), shapeOf(s));
        EXPECT_EQ(t.projectURL(), env.path("p.tindral"));
        for (const CapturedFrame &f : t.allFrames()) {
            EXPECT_FALSE(f.thumbnail);
            EXPECT_FALSE(f.subjectPreview);
            EXPECT_FALSE(f.subjectExtracted);
        }
        // The previous video is not left in place.
        EXPECT_FALSE(t.videoURL());
        EXPECT_EQ(t.videoName(), "video");
        EXPECT_EQ(t.duration(), MediaTime::zero());
        EXPECT_FALSE(t.playerControl().hasItem());
        // Work that must not start can only be ruled out by letting the event loop run for a
        // while. The one generator counted below belongs to other.mov, and it must not be asked
        // for these frames either.
        drainEvents(10);
        EXPECT_EQ(other.fakes.generators.size(), 1u); // no regeneration on any video
        EXPECT_TRUE(other.fakes.generators[0]->times().empty());
        // With a folder set, the refusal below cannot be about a missing output folder.
        t.setOutputFolder(other.folder("out"));
        t.setErrorMessage(std::nullopt);
        t.runExport(ExportMode::merged);
        EXPECT_EQ(t.errorMessage(), QStringLiteral("Aucune vidéo chargée."));
        t.setErrorMessage(std::nullopt);
        t.captureCurrentFrame();
        EXPECT_EQ(t.errorMessage(), QStringLiteral("Aucune vidéo chargée."));
    }
}

// loadVideo normally starts a new project, but while a project waits for its video it adopts the
// one opened and keeps the groups, their identifiers and the project's path. Once adopted, the
// next load starts afresh again.
TEST(Project, TheNextVideoOpenedBecomesTheProjectsVideo)
{
    Env env;
    AppState &s = *env.state;
    const QString video = env.file("Holiday.mov");
    s.loadVideo(video);
    env.capture(1);
    env.capture(2);
    s.addGroup();
    env.capture(3);
    s.setActiveGroup(s.groups()[0].id);
    ASSERT_TRUE(waitUntil([&] { return env.allExtracted(); }));
    s.saveProject(env.path("p.tindral"));
    QFile::remove(video);

    Env other;
    AppState &t = *other.state;
    t.openProject(env.path("p.tindral"));
    ASSERT_EQ(t.errorMessage(), notFound);
    const auto groups = t.groups();
    const Uuid active = t.activeGroupID();

    // The user follows the advice.
    const QString moved = other.file("Holiday-moved.mov");
    t.loadVideo(moved);
    EXPECT_EQ(t.videoURL(), moved);
    EXPECT_EQ(t.groups(), groups); // same groups, same identifiers
    EXPECT_EQ(t.activeGroupID(), active);
    EXPECT_EQ(t.projectURL(), env.path("p.tindral"));
    ASSERT_TRUE(waitUntil([&] {
        for (const CapturedFrame &f : t.allFrames())
            if (!f.subjectExtracted)
                return false;
        return true;
    }));
    for (const CapturedFrame &f : t.allFrames()) {
        ASSERT_TRUE(f.thumbnail);
        // The fake still's red channel is the time in tenths of a second: frames at 1, 2 and 3 s
        // give 10, 20 and 30, so a thumbnail made for the wrong frame shows up.
        EXPECT_EQ(tenthsOf(f.thumbnail.decoded()), qRound(f.time.seconds() * 10));
        EXPECT_TRUE(f.subjectPreview);
    }
    t.setOutputFolder(other.folder("out"));
    t.runExport(ExportMode::merged);
    ASSERT_TRUE(waitUntil([&] { return t.exportFinishedFolder().has_value(); }));
    // Either folder is accepted. What counts is the file name: it takes the name of the video just
    // opened, not the one saved, and the frame at 3 s becomes 00-00-03-000.
    EXPECT_TRUE(QFileInfo::exists(other.path("out/Captures/Holiday-moved_00-00-03-000.png")) ||
                QFileInfo::exists(other.path("out/Groupe 2/Holiday-moved_00-00-03-000.png")));

    // Any later video load behaves as usual.
    t.loadVideo(other.file("next.mov"));
    ASSERT_EQ(t.groups().size(), 1u);
    EXPECT_TRUE(t.allFrames().empty());
    EXPECT_FALSE(t.projectURL());
}

TEST(Project, APlainSaveKeepsWhatCouldNotBeFound)
{
    Env env;
    AppState &s = *env.state;
    const QString video = env.file("Holiday.mov");
    const QString folder = env.folder("gone-out");
    s.loadVideo(video);
    env.capture(1);
    s.setOutputFolder(folder);
    ASSERT_TRUE(waitUntil([&] { return env.allExtracted(); }));
    s.saveProject(env.path("p.tindral"));
    const ProjectFile original = ProjectStore::load(env.path("p.tindral"));
    // Both references must exist here, or the equality checks after the next save could pass by
    // comparing two empty values.
    ASSERT_TRUE(original.videoBookmark);
    ASSERT_TRUE(original.outputFolderBookmark);
    QFile::remove(video);
    QDir(folder).removeRecursively();

    Env other;
    AppState &t = *other.state;
    const QString keptFolder = other.folder("kept-out");
    t.setOutputFolder(keptFolder);
    t.openProject(env.path("p.tindral"));
    ASSERT_EQ(t.errorMessage(), notFound);
    EXPECT_EQ(t.outputFolder(), keptFolder); // the folder set before stays for exports

    // Opening set projectURL although the video was missing, so this save overwrites the same
    // file. The references written must therefore come from what the state kept when it opened the
    // project.
    t.saveProject(*t.projectURL());
    ProjectFile again = ProjectStore::load(env.path("p.tindral"));
    EXPECT_EQ(again.videoBookmark, original.videoBookmark);
    EXPECT_EQ(again.videoName, "Holiday");
    // The project's own folder reference wins over keptFolder, which was chosen before the project
    // was opened.
    EXPECT_EQ(again.outputFolderBookmark, original.outputFolderBookmark);

    // A folder chosen now replaces the kept reference; the video reference stays.
    const QString newFolder = other.folder("new-out");
    t.setOutputFolder(newFolder);
    t.saveProject(*t.projectURL());
    again = ProjectStore::load(env.path("p.tindral"));
    EXPECT_EQ(again.outputFolderBookmark, ProjectStore::makeBookmark(newFolder));
    EXPECT_EQ(again.videoBookmark, original.videoBookmark);

    // A video opened now is the project's video from then on.
    const QString found = other.file("Found.mov");
    t.loadVideo(found);
    t.saveProject(*t.projectURL());
    again = ProjectStore::load(env.path("p.tindral"));
    EXPECT_EQ(again.videoBookmark, ProjectStore::makeBookmark(found));
    EXPECT_EQ(again.videoName, "Found");
}
