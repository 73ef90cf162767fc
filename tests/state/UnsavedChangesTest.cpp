// Which changes leave a window with work that a save would keep, and what makes it saved again.
#include "StateTestSupport.h"

using namespace StateTest;

namespace {

// Checks hasUnsavedChanges() after edits, saves, opens and video loads on an AppState built on
// fakes. The table test starts every case from the same saved project, applies one change and,
// where it counts, saves and reopens to see the flag cleared. The other tests follow a state
// through captures, failed and working saves and opens, and a project whose video is gone. A gate
// holds back image work so that images can be made to arrive after a save or an open.
struct Env : StateEnv {
    Env() { state = fakes.make(); }
    bool allExtracted() const
    {
        for (const CapturedFrame &f : state->allFrames())
            if (!f.subjectExtracted)
                return false;
        return true;
    }
    // A saved project: two groups, three frames with their images, an output folder.
    void makeSavedProject()
    {
        // The file can be empty because the fakes supply its duration and its stills.
        state->loadVideo(emptyFile("Holiday.mov"));
        captureAt(1);
        captureAt(2);
        state->addGroup();
        captureAt(3);
        // addGroup left the second group active. Going back to the first makes choosing the second
        // a real change for the table, and sends later captures to the first.
        state->setActiveGroup(state->groups()[0].id);
        state->setOutputFolder(folder("out"));
        // A failed ASSERT in a helper returns only from the helper; the calling test is marked as
        // failed but runs on.
        ASSERT_TRUE(waitUntil([&] { return allExtracted(); }));
        ASSERT_TRUE(state->saveProject(path("p.tindral")));
        ASSERT_FALSE(state->hasUnsavedChanges());
    }
    // Takes the group first, then the frame: the saved project has (0, 0), (0, 1) and (1, 0).
    const CapturedFrame &frame(size_t group, size_t index) const { return state->groups()[group].frames[index]; }
};

Annotation arrow()
{
    Annotation a;
    a.kind = AnnotationKind::arrow;
    a.start = {0.1, 0.2};
    a.end = {0.5, 0.6};
    return a;
}

} // namespace

TEST(UnsavedChanges, EachKindOfChangeAndWhatIsNoChange)
{
    struct Case {
        const char *what;
        std::function<void(Env &)> change;
        bool unsaved;
    };
    const std::vector<Case> cases{
        {"a capture", [](Env &e) { e.captureAt(4); }, true},
        {"a frame's note", [](Env &e) { e.state->setNote("vu", e.frame(0, 0).id); }, true},
        {"a frame's marks", [](Env &e) { e.state->setAnnotations({arrow()}, e.frame(0, 1).id); }, true},
        {"a group's name", [](Env &e) { e.state->renameGroup(e.state->groups()[1].id, "Plage"); }, true},
        {"a group's description", [](Env &e) { e.state->setGroupNotes(e.state->groups()[0].id, "Matin"); }, true},
        {"a new group", [](Env &e) { e.state->addGroup(); }, true},
        {"a group deleted", [](Env &e) { e.state->deleteGroup(e.state->groups()[1].id); }, true},
        {"a frame deleted", [](Env &e) { e.state->deleteFrame(e.frame(0, 0).id); }, true},
        {"frames reordered", [](Env &e) { e.state->moveFrames(e.state->groups()[0].id, {1}, 0); }, true},
        {"a frame moved to another group",
         [](Env &e) { e.state->moveFrame(e.frame(0, 0).id, e.state->groups()[1].id); }, true},
        {"another active group", [](Env &e) { e.state->setActiveGroup(e.state->groups()[1].id); }, true},
        {"an edge setting",
         [](Env &e) {
             EdgeOptions o = e.state->edgeOptions();
             o.outlineWidth = 4.8;
             e.state->setEdgeOptions(o);
         },
         true},
        {"the outline colour",
         [](Env &e) {
             EdgeOptions o = e.state->edgeOptions();
             o.outlineColor = Rgba{1, 0, 0, 0.5};
             e.state->setEdgeOptions(o);
         },
         true},
        {"the crop option", [](Env &e) { e.state->setCropToSubject(true); }, true},
        {"the style", [](Env &e) { e.state->setSelectedFilter(FilterStyle::comic); }, true},
        {"the output folder", [](Env &e) { e.state->setOutputFolder(e.folder("elsewhere")); }, true},
        // What the project file does not hold, or holds unchanged.
        {"the selection", [](Env &e) { e.state->setSelection({e.frame(1, 0).id}); }, false},
        {"the playhead and playback",
         [](Env &e) {
             // The fake player only records the seek and the step; the time of 3 s reaches the
             // state through tick(), which calls the player's observers.
             e.state->seek(MediaTime::fromSeconds(2.5));
             e.state->stepFrame(1);
             e.fakes.player->time = MediaTime::fromSeconds(3);
             e.fakes.player->tick();
         },
         false},
        {"an error message", [](Env &e) { e.state->setErrorMessage(QStringLiteral("Erreur")); }, false},
        {"the same edge settings again", [](Env &e) { e.state->setEdgeOptions(e.state->edgeOptions()); }, false},
        {"the same output folder again", [](Env &e) { e.state->setOutputFolder(*e.state->outputFolder()); }, false},
        {"a note typed and taken back",
         [](Env &e) {
             // The note starts empty, so this ends where the save left it: the flag follows the
             // content, not the fact that edits were made.
             e.state->setNote("brouillon", e.frame(0, 0).id);
             e.state->setNote("", e.frame(0, 0).id);
         },
         false},
        {"the last group cannot be deleted",
         [](Env &e) {
             // The first deletion is a change, so it is saved before the real check: deleting the
             // only group left must do nothing.
             e.state->deleteGroup(e.state->groups()[1].id);
             e.state->saveProject(e.path("p.tindral"));
             e.state->deleteGroup(e.state->groups()[0].id);
         },
         false},
        {"a frame's images arriving after the save",
         [](Env &e) {
             // Closed before the capture so that the frame is saved without its images. Opening
             // the gate then lets them arrive, which must not count as a change.
             e.fakes.grabGate->close();
             e.captureAt(5);
             e.state->saveProject(e.path("p.tindral"));
             e.fakes.grabGate->open();
             ASSERT_TRUE(waitUntil([&] { return e.allExtracted(); }));
         },
         false},
        {"another video opened: a new project", [](Env &e) { e.state->loadVideo(e.emptyFile("b.mov")); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        env.makeSavedProject();
        c.change(env);
        EXPECT_EQ(env.state->hasUnsavedChanges(), c.unsaved);
        if (!c.unsaved)
            continue;
        // A save keeps it, and the project opened again is saved as it is.
        ASSERT_TRUE(env.state->saveProject(env.path("p.tindral")));
        EXPECT_FALSE(env.state->hasUnsavedChanges());
        Env other;
        other.state->openProject(env.path("p.tindral"));
        EXPECT_FALSE(other.state->hasUnsavedChanges());
    }
}

TEST(UnsavedChanges, NewWindowsOpenedProjectsAndFailedSaves)
{
    Env env;
    AppState &s = *env.state;
    // Counts signals, not edits: the load leaves the value false, the capture turns it true and
    // the note finds it true already, so one is expected.
    int announced = 0;
    QObject::connect(&s, &AppState::hasUnsavedChangesChanged, [&] { ++announced; });
    EXPECT_FALSE(s.hasUnsavedChanges());
    s.loadVideo(env.emptyFile("a.mov")); // nothing to lose yet
    EXPECT_FALSE(s.hasUnsavedChanges());
    env.captureAt(1);
    EXPECT_TRUE(s.hasUnsavedChanges());
    s.setNote("un", s.allFrames()[0].id); // still unsaved: announced once for both
    EXPECT_EQ(announced, 1);

    // A save that fails keeps the changes unsaved.
    EXPECT_FALSE(s.saveProject(env.path("missing/p.tindral")));
    EXPECT_TRUE(s.hasUnsavedChanges());
    ASSERT_TRUE(waitUntil([&] { return env.allExtracted(); }));
    ASSERT_TRUE(s.saveProject(env.path("p.tindral")));
    EXPECT_FALSE(s.hasUnsavedChanges());

    // An open that fails changes nothing; one that works starts saved, its frames' images arriving after.
    s.setCropToSubject(true);
    s.openProject(env.emptyFile("broken.tindral"));
    // The crop option set above is still unsaved work, and failing to open an empty file must not
    // clear it.
    EXPECT_TRUE(s.hasUnsavedChanges());
    // Held shut so that the flag is checked once before the images arrive and once after. The gate
    // has to open before the wait, or the wait would run into its 30-second guard.
    env.fakes.grabGate->close();
    s.openProject(env.path("p.tindral"));
    EXPECT_FALSE(s.hasUnsavedChanges());
    env.fakes.grabGate->open();
    ASSERT_TRUE(waitUntil([&] { return env.allExtracted(); }));
    EXPECT_FALSE(s.hasUnsavedChanges());
}

TEST(UnsavedChanges, TheVideoFoundForAProjectOpenedWithoutItIsAChange)
{
    Env env;
    AppState &s = *env.state;
    const QString video = env.emptyFile("Holiday.mov");
    s.loadVideo(video);
    env.captureAt(1);
    ASSERT_TRUE(waitUntil([&] { return env.allExtracted(); }));
    ASSERT_TRUE(s.saveProject(env.path("p.tindral")));
    QFile::remove(video);

    Env other;
    AppState &t = *other.state;
    t.openProject(env.path("p.tindral"));
    EXPECT_TRUE(t.awaitsProjectVideo());
    // A missing video is not an edit, so the project counts as saved while it waits for one.
    EXPECT_FALSE(t.hasUnsavedChanges());
    // Opening the video keeps the frames; the project file does not name it yet.
    t.loadVideo(other.emptyFile("Holiday-moved.mov"));
    EXPECT_FALSE(t.awaitsProjectVideo());
    // An ordinary load would have started a new project without frames; this one keeps the frame
    // because the project was waiting for its video.
    EXPECT_EQ(t.allFrames().size(), 1u);
    EXPECT_TRUE(t.hasUnsavedChanges());
}
