// A new window state, the announcement rule of every property, the derived values and the time observer.
#include "StateTestSupport.h"

#include "Support/TimeFormat.h"

using namespace StateTest;

namespace {

struct Env : StateEnv {
    Env() { state = fakes.make(); }
    // One frame captured at `seconds`, with its images made.
    Uuid capture(double seconds)
    {
        captureAt(seconds);
        // Relies on a capture leaving just the new frame selected; with several selected, begin()
        // would give whichever identifier sorts first.
        const Uuid id = *state->selection().begin();
        // The new frame is back() only if no later group holds frames. Captures must therefore go
        // into the last group that has any, or this waits on the wrong frame.
        EXPECT_TRUE(waitUntil([&] { return state->previewFrame() && state->allFrames().back().subjectExtracted; }));
        return id;
    }
};

} // namespace

TEST(WindowState, NewStateHoldsOneEmptyActiveGroupAndDefaults)
{
    Env env;
    AppState &s = *env.state;
    ASSERT_EQ(s.groups().size(), 1u);
    EXPECT_EQ(s.groups()[0].name, "Captures");
    EXPECT_TRUE(s.groups()[0].notes.isEmpty());
    EXPECT_TRUE(s.groups()[0].frames.empty());
    EXPECT_EQ(s.activeGroupID(), s.groups()[0].id);
    EXPECT_TRUE(s.allFrames().empty());
    EXPECT_FALSE(s.previewFrame());
    EXPECT_EQ(s.videoName(), "video");
    EXPECT_FALSE(s.videoURL());
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(s.currentTime(), MediaTime::zero());
    EXPECT_EQ(s.duration(), MediaTime::zero());
    EXPECT_EQ(AppState::smallInterval, 1.0);
    EXPECT_TRUE(s.selection().empty());
    EXPECT_FALSE(s.projectURL());
    EXPECT_FALSE(s.errorMessage());
    EXPECT_FALSE(s.outputFolder());
    EXPECT_FALSE(s.cropToSubject());
    EXPECT_EQ(s.selectedFilter(), FilterStyle::none);
    // Compared through the signature rather than field by field.
    EXPECT_EQ(s.edgeOptions().signature(), EdgeOptions().signature());
    EXPECT_EQ(s.progress().completed, 0);
    EXPECT_EQ(s.progress().total, 0);
    EXPECT_FALSE(s.progress().isRunning);
    EXPECT_TRUE(s.failures().empty());
    EXPECT_FALSE(s.exportFinishedFolder());
    // The observer asks for a call every 1/30 s.
    EXPECT_EQ(env.fakes.playerLog->observers.size(), 1u);
    EXPECT_EQ(env.fakes.playerLog->interval, MediaTime(1, 30));
    // Checked apart from the value because times are equal across timescales: 20/600 would pass
    // the line above too.
    EXPECT_EQ(env.fakes.playerLog->interval.timescale, 30);
}

// Most properties compare the new value with the old one and stay silent when they are equal.
// edgeOptions, progress and failures announce on every write, and a change made in place announces
// even when nothing differs afterwards. The table holds a case for each side of these rules.
TEST(WindowState, EachPropertyAnnouncesByItsRule)
{
    // setup runs before the listener exists and action after it, so announced speaks of the action
    // alone.
    struct Case {
        const char *what;
        std::string property;
        std::function<void(Env &)> setup;
        std::function<void(Env &)> action;
        bool announced;
    };
    const auto nothing = [](Env &) {};
    const auto withVideo = [](Env &e) {
        e.state->loadVideo(e.path("Holiday.2024.mov"));
        // Lets the automatic length arrive, so the load is over before the action begins.
        drainEvents();
    };
    const auto withFrame = [withVideo](Env &e) {
        withVideo(e);
        e.capture(1.0);
    };
    const std::vector<Case> cases{
        {"videoURL: the same file again", "videoURL", withVideo,
         [](Env &e) { e.state->loadVideo(e.path("Holiday.2024.mov")); }, false},
        {"videoURL: another file", "videoURL", withVideo, [](Env &e) { e.state->loadVideo(e.path("b.mov")); }, true},
        {"currentTime: the same time", "currentTime", nothing, [](Env &e) { e.fakes.player->tick(); }, false},
        {"currentTime: an equal time in another timescale", "currentTime", nothing,
         [](Env &e) {
             // 0/600 equals the initial zero time, so only the timescale differs and nothing is
             // announced.
             e.fakes.player->time = MediaTime(0, 600);
             e.fakes.player->tick();
         },
         false},
        {"currentTime: another time", "currentTime", nothing,
         [](Env &e) {
             e.fakes.player->time = MediaTime(1, 30);
             e.fakes.player->tick();
         },
         true},
        {"isPlaying: still paused", "isPlaying", nothing, [](Env &e) { e.fakes.player->tick(); }, false},
        {"isPlaying: now playing", "isPlaying", nothing,
         [](Env &e) {
             // The observer reads the status when it is called, so it must be set before the tick.
             e.fakes.player->status = PlayerControl::Status::playing;
             e.fakes.player->tick();
         },
         true},
        {"duration: a load of the same length", "duration",
         [](Env &e) {
             // Both loads get the same automatic length, so the second one writes an equal value.
             e.state->loadVideo(e.path("a.mov"));
             drainEvents();
         },
         [](Env &e) {
             e.state->loadVideo(e.path("b.mov"));
             drainEvents();
         },
         false},
        {"duration: a load of another length", "duration",
         [](Env &e) {
             e.state->loadVideo(e.path("a.mov"));
             drainEvents();
             // Changed only after the first load has been answered, so the second load alone
             // brings 3 s.
             e.fakes.durations->automatic = MediaTime(3, 1);
         },
         [](Env &e) {
             e.state->loadVideo(e.path("b.mov"));
             drainEvents();
         },
         true},
        {"groups: the same list", "groups", nothing, [](Env &e) { e.state->setGroups(e.state->groups()); }, false},
        {"groups: a list that differs only inside a frame", "groups", withFrame,
         [](Env &e) {
             // A copy, edited outside the state. setGroups compares the lists without looking at a
             // frame's notes or thumbnail, so this counts as equal; the next case makes the same
             // change through setNote, in place, and is announced.
             auto groups = e.state->groups();
             groups[0].frames[0].notes = "autre";
             groups[0].frames[0].thumbnail.reset();
             e.state->setGroups(groups);
         },
         false},
        {"groups: the same change made in place", "groups", withFrame,
         [](Env &e) { e.state->setNote("autre", e.state->allFrames()[0].id); }, true},
        {"groups: a renamed group", "groups", nothing,
         [](Env &e) { e.state->renameGroup(e.state->groups()[0].id, "Plage"); }, true},
        {"groups: renamed to its own name", "groups", nothing,
         [](Env &e) { e.state->renameGroup(e.state->groups()[0].id, "Captures"); }, false},
        {"groups: group notes", "groups", nothing,
         [](Env &e) { e.state->setGroupNotes(e.state->groups()[0].id, "note"); }, true},
        {"activeGroupID: the active group again", "activeGroupID", nothing,
         [](Env &e) { e.state->setActiveGroup(e.state->activeGroupID()); }, false},
        {"activeGroupID: another group", "activeGroupID", nothing, [](Env &e) { e.state->setActiveGroup(Uuid()); },
         true},
        {"selection: the same set", "selection", nothing, [](Env &e) { e.state->setSelection({}); }, false},
        {"selection: another set", "selection", nothing, [](Env &e) { e.state->setSelection({Uuid::create()}); }, true},
        {"selection: emptied in place while empty", "selection", nothing,
         [](Env &e) { e.state->deleteFrame(Uuid::create()); }, true},
        {"outputFolder: the same folder", "outputFolder", [](Env &e) { e.state->setOutputFolder(e.folder("out")); },
         [](Env &e) { e.state->setOutputFolder(e.folder("out")); }, false},
        {"outputFolder: another folder", "outputFolder", [](Env &e) { e.state->setOutputFolder(e.folder("out")); },
         [](Env &e) { e.state->setOutputFolder(e.folder("other")); }, true},
        {"cropToSubject: the same", "cropToSubject", nothing, [](Env &e) { e.state->setCropToSubject(false); }, false},
        {"cropToSubject: changed", "cropToSubject", nothing, [](Env &e) { e.state->setCropToSubject(true); }, true},
        {"selectedFilter: the same", "selectedFilter", nothing,
         [](Env &e) { e.state->setSelectedFilter(FilterStyle::none); }, false},
        {"selectedFilter: changed", "selectedFilter", nothing,
         [](Env &e) { e.state->setSelectedFilter(FilterStyle::comic); }, true},
        {"edgeOptions: the same value", "edgeOptions", nothing,
         [](Env &e) { e.state->setEdgeOptions(e.state->edgeOptions()); }, true},
        {"edgeOptions: changed", "edgeOptions", nothing,
         [](Env &e) {
             // The same value is announced as well, as the case above shows, so a listener cannot
             // take the signal as proof of a change.
             EdgeOptions o;
             o.shrink = 2;
             e.state->setEdgeOptions(o);
         },
         true},
        {"progress: the same value", "progress", nothing,
         [](Env &e) { AppStateTestPeer::setProgress(*e.state, e.state->progress()); }, true},
        {"progress: a field set in place", "progress", nothing,
         [](Env &e) { AppStateTestPeer::mutateProgress(*e.state); }, true},
        {"failures: the same empty list", "failures", nothing,
         [](Env &e) { AppStateTestPeer::setFailures(*e.state, {}); }, true},
        {"failures: emptied in place while empty", "failures", nothing,
         [](Env &e) { AppStateTestPeer::mutateFailures(*e.state); }, true},
        {"exportFinishedFolder: none again", "exportFinishedFolder", nothing,
         [](Env &e) { e.state->setExportFinishedFolder(std::nullopt); }, false},
        {"exportFinishedFolder: a folder", "exportFinishedFolder", nothing,
         [](Env &e) { e.state->setExportFinishedFolder(QStringLiteral("/tmp")); }, true},
        {"projectURL: saved to the same file again", "projectURL",
         [](Env &e) { e.state->saveProject(e.path("p.tindral")); },
         [](Env &e) { e.state->saveProject(e.path("p.tindral")); }, false},
        {"projectURL: saved to another file", "projectURL", [](Env &e) { e.state->saveProject(e.path("p.tindral")); },
         [](Env &e) { e.state->saveProject(e.path("q.tindral")); }, true},
        {"errorMessage: the same text", "errorMessage", [](Env &e) { e.state->setErrorMessage(QStringLiteral("x")); },
         [](Env &e) { e.state->setErrorMessage(QStringLiteral("x")); }, false},
        {"errorMessage: another text", "errorMessage", nothing,
         [](Env &e) { e.state->setErrorMessage(QStringLiteral("x")); }, true},
        {"errorMessage: cleared", "errorMessage", [](Env &e) { e.state->setErrorMessage(QStringLiteral("x")); },
         [](Env &e) { e.state->setErrorMessage(std::nullopt); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case, so that nothing left by an earlier row decides the result.
        Env env;
        c.setup(env);
        // Events still pending from the setup are delivered before listening starts; otherwise
        // they would be counted as coming from the action.
        drainEvents(3);
        Announcements seen(*env.state);
        c.action(env);
        // Also catches announcements that come only through the event loop, such as a new length.
        drainEvents(3);
        // Checks the named property alone; the action may announce others as well.
        EXPECT_EQ(seen.has(c.property), c.announced);
    }
}

// The selection decides first. If it is empty or names no frame in the list, the last frame in
// list order is shown.
TEST(WindowState, PreviewFrameFollowsSelectionElseLastFrame)
{
    Env env;
    AppState &s = *env.state;
    s.loadVideo(env.path("a.mov"));
    const Uuid a = env.capture(1);
    const Uuid b = env.capture(2);
    // The new group becomes the active one, so the next capture goes into it.
    s.addGroup(); // group 2 gets c
    const Uuid c = env.capture(3);
    // An empty group at the end shows that the fallback passes over it to c, instead of finding no
    // frame.
    s.addGroup(); // group 3 stays empty

    struct Case {
        const char *what;
        std::set<Uuid> selection;
        Uuid expected;
    };
    // A set is ordered by identifier, not by capture, so {b, a} tells nothing about order. The
    // expected frame is a because it comes first in the list.
    const std::vector<Case> cases{
        {"empty selection: the last frame of the last group that has frames", {}, c},
        {"one selected frame", {a}, a},
        {"an identifier that names no frame", {Uuid::create()}, c},
        {"several: the first in list order", {b, a}, a},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        s.setSelection(k.selection);
        ASSERT_TRUE(s.previewFrame());
        EXPECT_EQ(s.previewFrame()->id, k.expected);
    }
    // allFrames goes through the groups in order and through the frames within each, which is the
    // list order the cases above depend on.
    std::vector<Uuid> order;
    for (const CapturedFrame &f : s.allFrames())
        order.push_back(f.id);
    EXPECT_EQ(order, (std::vector<Uuid>{a, b, c}));
}

// Holiday.2024.mov keeps its inner dot and becomes Holiday.2024. In .mov the only dot comes first
// and starts the name rather than an extension, so the name stays whole.
TEST(WindowState, VideoNameDropsOnlyTheLastExtension)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"Holiday.2024.mov", "Holiday.2024"}, {"clip.mp4", "clip"}, {"noext", "noext"}, {".mov", ".mov"},
        {"Été à Paris.MOV", "Été à Paris"},
    };
    for (const auto &[file, name] : cases) {
        SCOPED_TRACE(file.toStdString());
        Env env;
        env.state->loadVideo(env.path(file));
        EXPECT_EQ(env.state->videoName(), name);
    }
}

// The observer works without a loaded video. Waiting to play is written as playing, in line with
// the toggle, which pauses in that status.
TEST(WindowState, ObserverWritesTimeAndPlayingForEveryStatus)
{
    const std::vector<std::pair<PlayerControl::Status, bool>> cases{
        {PlayerControl::Status::paused, false},
        {PlayerControl::Status::waitingToPlayAtSpecifiedRate, true},
        {PlayerControl::Status::playing, true},
    };
    for (const auto &[status, playing] : cases) {
        Env env;
        env.fakes.player->status = status;
        // 45/30 is 1.5 s, which differs from the initial zero, so the check shows a real write.
        env.fakes.player->time = MediaTime(45, 30);
        env.fakes.player->tick();
        EXPECT_EQ(env.state->isPlaying(), playing);
        EXPECT_EQ(env.state->currentTime(), MediaTime(45, 30));
    }
}

TEST(WindowState, DestructionRemovesTheObserverAndLateCallsDoNothing)
{
    // Uses the fakes directly so that the state can be destroyed on its own while the player's log
    // lives on to be read.
    Fakes fakes;
    auto state = fakes.make();
    ASSERT_EQ(fakes.playerLog->observers.size(), 1u);
    // A copy, because destroying the state removes the entry from the map and a reference would be
    // left dangling.
    const auto callback = fakes.playerLog->observers.begin()->second;
    const int token = fakes.playerLog->observers.begin()->first;
    state.reset();
    EXPECT_TRUE(fakes.playerLog->observers.empty());
    // The token given at registration must be the one handed back, and just once.
    EXPECT_EQ(fakes.playerLog->removed, std::vector<int>{token});
    // The copied callback outlives the state, so it has to notice that the state is gone before
    // writing the time. The test passes if this call returns without touching freed memory.
    callback(MediaTime(5, 1)); // a call that was already under way: no state to write into
}
