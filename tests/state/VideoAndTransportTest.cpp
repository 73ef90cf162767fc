// Opening a video and moving through it.
#include "StateTestSupport.h"

using namespace StateTest;

namespace {

// With automaticDurations left on, the fake answers each load by itself. With false, automatic is
// empty and a load stays open until the test answers it by index through finish or fail.
struct Env : StateEnv {
    explicit Env(bool automaticDurations = true)
    {
        if (!automaticDurations)
            fakes.durations->automatic.reset();
        state = fakes.make();
    }
    // The length reaches the state some time after loadVideo returns, so this waits for it. A
    // failed ASSERT leaves only this helper, not the calling test. If the state already has the
    // same length, the wait ends at once and proves nothing about the new load.
    void open(const QString &name, double durationSeconds)
    {
        fakes.durations->automatic = MediaTime::fromSeconds(durationSeconds);
        state->loadVideo(path(name));
        ASSERT_TRUE(waitUntil([&] { return state->duration() == MediaTime::fromSeconds(durationSeconds); }));
    }
    // Returns the log itself, not a copy, so calls().clear() drops what opening the video recorded
    // and the next check sees only the action under test.
    std::vector<std::string> &calls() { return fakes.playerLog->calls; }
};

} // namespace

TEST(VideoLoading, ReplacesTheCaptureListAndKeepsTheSettings)
{
    Env env;
    AppState &s = *env.state;
    env.open("a.mov", 10);
    // One capture before addGroup and one after give two groups with frames, so the later check
    // for a single empty group shows a real replacement.
    s.captureCurrentFrame();
    s.addGroup();
    s.captureCurrentFrame();
    const QString out = env.path("out");
    QDir().mkpath(out);
    s.setOutputFolder(out);
    s.setCropToSubject(true);
    s.setSelectedFilter(FilterStyle::poster);
    EdgeOptions edge;
    edge.feather = 3;
    s.setEdgeOptions(edge);
    // Set before the second load to show that a successful load does not clear an older message.
    s.setErrorMessage(QStringLiteral("déjà là"));
    s.saveProject(env.path("p.tindral"));
    ASSERT_TRUE(s.projectURL());
    // No export runs in this test, so the failure is planted through the peer; otherwise the list
    // would be empty before the load and its clearing would go unnoticed.
    AppStateTestPeer::setFailures(s, {ExportFailure("00:01.000", "x")});
    const Uuid before = s.groups()[0].id;

    // Created after all the setup, so only what loadVideo announces is counted.
    Announcements seen(s);
    s.loadVideo(env.path("b.mov"));
    ASSERT_EQ(s.groups().size(), 1u);
    EXPECT_EQ(s.groups()[0].name, "Captures");
    EXPECT_TRUE(s.groups()[0].frames.empty());
    // The default name is the same as before, so the identifier is what tells a new group from the
    // old one merely emptied.
    EXPECT_NE(s.groups()[0].id, before);
    EXPECT_EQ(s.activeGroupID(), s.groups()[0].id);
    EXPECT_TRUE(s.selection().empty());
    EXPECT_TRUE(s.failures().empty());
    EXPECT_FALSE(s.projectURL());
    EXPECT_EQ(s.videoURL(), env.path("b.mov"));
    EXPECT_EQ(s.outputFolder(), out);
    EXPECT_TRUE(s.cropToSubject());
    EXPECT_EQ(s.selectedFilter(), FilterStyle::poster);
    EXPECT_EQ(s.edgeOptions().feather, 3);
    EXPECT_EQ(s.errorMessage(), QStringLiteral("déjà là"));
    EXPECT_EQ(env.calls().back(), "replace " + env.path("b.mov").toStdString());
    // The previous length stays until the new one has arrived.
    EXPECT_EQ(s.duration(), MediaTime::fromSeconds(10));
    for (const char *p : {"videoURL", "groups", "activeGroupID", "selection", "failures", "projectURL"})
        EXPECT_TRUE(seen.has(p)) << p;
}

TEST(VideoLoading, TheSameFileAgainStillMakesANewGroup)
{
    Env env;
    env.open("a.mov", 10);
    env.state->captureCurrentFrame();
    const Uuid before = env.state->groups()[0].id;
    Announcements seen(*env.state);
    env.state->loadVideo(env.path("a.mov"));
    EXPECT_NE(env.state->groups()[0].id, before);
    EXPECT_TRUE(env.state->groups()[0].frames.empty());
    // The path is compared before it is announced, while the group list is rebuilt whatever the
    // path: its new group has a new identifier and so differs from the old list.
    EXPECT_FALSE(seen.has("videoURL"));
    EXPECT_TRUE(seen.has("groups"));
    EXPECT_TRUE(seen.has("selection")); // emptied in place, though already empty
}

TEST(VideoLoading, AFailedDurationLoadShowsTheMessageAndKeepsTheLength)
{
    Env env(false);
    AppState &s = *env.state;
    s.loadVideo(env.path("a.mov"));
    // The index counts the loads in the order they were asked for: 0 is a.mov, 1 is b.mov.
    env.fakes.durations->finish(0, MediaTime(20, 1));
    ASSERT_TRUE(waitUntil([&] { return s.duration() == MediaTime(20, 1); }));
    s.loadVideo(env.path("b.mov"));
    env.fakes.durations->fail(1, QStringLiteral("Fichier illisible."));
    ASSERT_TRUE(waitUntil([&] { return s.errorMessage().has_value(); }));
    // The state puts its own prefix in front of the loader's text.
    EXPECT_EQ(*s.errorMessage(), QStringLiteral("Échec de l'extraction de l'image : Fichier illisible."));
    EXPECT_EQ(s.duration(), MediaTime(20, 1));
    // The failure does not bring back the earlier video: the address is already b.mov while the
    // length is still the 20 s of a.mov.
    EXPECT_EQ(s.videoURL(), env.path("b.mov"));
}

// The two loads are answered in reverse order. The answer for b.mov sets 7 s, then the one for
// a.mov arrives and must change neither the length nor the message.
TEST(VideoLoading, ALoadThatEndsAfterAnotherVideoWasOpenedIsDropped)
{
    struct Case {
        const char *what;
        bool firstFails;
    };
    for (const Case c : {Case{"a late length", false}, Case{"a late failure", true}}) {
        SCOPED_TRACE(c.what);
        Env env(false);
        AppState &s = *env.state;
        s.loadVideo(env.path("a.mov"));
        s.loadVideo(env.path("b.mov"));
        env.fakes.durations->finish(1, MediaTime(7, 1));
        ASSERT_TRUE(waitUntil([&] { return s.duration() == MediaTime(7, 1); }));
        if (c.firstFails)
            env.fakes.durations->fail(0, QStringLiteral("ancienne"));
        else
            env.fakes.durations->finish(0, MediaTime(99, 1));
        // Gives the late answer its chance to be delivered. Without this the checks below could
        // pass simply because nothing had arrived yet.
        drainEvents();
        EXPECT_EQ(s.duration(), MediaTime(7, 1));
        EXPECT_FALSE(s.errorMessage());
    }
}

TEST(Transport, WithoutAVideoOnlyPauseActs)
{
    Env env;
    AppState &s = *env.state;
    // With a playing status, a toggle that got through would leave a pause in the log.
    env.fakes.player->status = PlayerControl::Status::playing;
    Announcements seen(s);
    s.togglePlayPause();
    s.stepFrame(1);
    s.stepFrame(-1);
    s.stepInterval(true);
    s.stepInterval(false);
    s.seek(MediaTime(3, 1));
    s.captureCurrentFrame();
    EXPECT_TRUE(env.calls().empty());
    EXPECT_EQ(env.fakes.player->status, PlayerControl::Status::playing);
    // Comparing the whole set also shows that no step, seek or toggle announced anything.
    EXPECT_TRUE(seen.all() == std::set<std::string>{"errorMessage"}); // from the capture alone
    EXPECT_EQ(s.errorMessage(), QStringLiteral("Aucune vidéo chargée."));
    EXPECT_TRUE(s.allFrames().empty());
    // Pause has no check for a loaded video and goes straight to the player.
    s.pause();
    EXPECT_EQ(env.calls(), std::vector<std::string>{"pause"});
}

// Waiting to play counts as playing, so the toggle pauses there too. Only the paused status leads
// to play.
TEST(Transport, ToggleFollowsThePlayersStatus)
{
    const std::vector<std::pair<PlayerControl::Status, std::string>> cases{
        {PlayerControl::Status::paused, "play"},
        {PlayerControl::Status::waitingToPlayAtSpecifiedRate, "pause"},
        {PlayerControl::Status::playing, "pause"},
    };
    for (const auto &[status, call] : cases) {
        Env env;
        env.open("a.mov", 10);
        env.calls().clear();
        env.fakes.player->status = status;
        const bool playingBefore = env.state->isPlaying();
        env.state->togglePlayPause();
        EXPECT_EQ(env.calls(), std::vector<std::string>{call});
        // No tick follows the toggle, so the observer has not run. A change here would mean that
        // the toggle wrote the flag itself.
        EXPECT_EQ(env.state->isPlaying(), playingBefore); // left to the observer
    }
}

TEST(Transport, StepsPauseFirstAndClearPlayingAtOnce)
{
    Env env;
    env.open("a.mov", 10);
    env.fakes.player->status = PlayerControl::Status::playing;
    // The tick runs the time observer, which copies the player's status into isPlaying. Setting
    // the status alone would not change the state.
    env.fakes.player->tick();
    ASSERT_TRUE(env.state->isPlaying());
    env.calls().clear();
    env.state->stepFrame(-1);
    // Checked without another tick, so the step itself must have cleared the flag.
    EXPECT_FALSE(env.state->isPlaying());
    EXPECT_EQ(env.calls(), (std::vector<std::string>{"pause", "step -1"}));

    env.fakes.player->status = PlayerControl::Status::playing;
    env.fakes.player->tick();
    ASSERT_TRUE(env.state->isPlaying());
    env.calls().clear();
    // From 2 s, one interval of 1 s forward gives 3 s, which is 1800/600.
    env.fakes.player->time = MediaTime::fromSeconds(2);
    env.state->stepInterval(true);
    EXPECT_FALSE(env.state->isPlaying());
    EXPECT_EQ(env.calls(), (std::vector<std::string>{"pause", "seek 1800/600"}));
}

// The target is the playhead plus or minus 1 s, held between zero and the length. Thus 0.4 - 1
// becomes 0, and 9.5 + 1 becomes 10 s, or 6000/600. The log shows value and timescale, so a
// bounded target appears in the timescale of the bound: zero is 0/1, not 0/600.
TEST(Transport, IntervalStepsStayWithinTheVideo)
{
    struct Case {
        const char *what;
        std::optional<double> duration; // none: the load has not ended
        MediaTime playhead;
        bool forward;
        std::string seek;
    };
    const std::vector<Case> cases{
        {"back from 0.4 s lands on zero", 10, MediaTime::fromSeconds(0.4), false, "seek 0/1"},
        {"forward from just before the end lands on the end", 10, MediaTime::fromSeconds(9.5), true, "seek 6000/600"},
        {"forward in the middle", 10, MediaTime(3, 1), true, "seek 2400/600"},
        {"back in the middle", 10, MediaTime(3, 1), false, "seek 1200/600"},
        {"forward while the length is still zero", std::nullopt, MediaTime(0, 1), true, "seek 0/1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A case without a duration turns the automatic answer off, so the length is still zero
        // when the step is made.
        Env env(c.duration.has_value());
        if (c.duration)
            env.open("a.mov", *c.duration);
        else
            env.state->loadVideo(env.path("a.mov"));
        // Set without a tick: the step starts from the player's own time, not from the currentTime
        // last written by the observer.
        env.fakes.player->time = c.playhead;
        env.calls().clear();
        env.state->stepInterval(c.forward);
        // Stops here on an empty log, because back() on an empty vector is undefined.
        ASSERT_FALSE(env.calls().empty());
        EXPECT_EQ(env.calls().back(), c.seek);
    }
}

TEST(Transport, StepsAreBoundedByThePreviousLengthUntilTheNewOneArrives)
{
    Env env(false);
    env.state->loadVideo(env.path("a.mov"));
    env.fakes.durations->finish(0, MediaTime(5, 1));
    ASSERT_TRUE(waitUntil([&] { return env.state->duration() == MediaTime(5, 1); }));
    env.state->loadVideo(env.path("b.mov")); // its length never arrives here
    // 8 s lies beyond the 5 s still known from a.mov, so the target of 9 s is cut to 5/1, the old
    // length in its own timescale.
    env.fakes.player->time = MediaTime(8, 1);
    env.calls().clear();
    env.state->stepInterval(true);
    EXPECT_EQ(env.calls().back(), "seek 5/1");
}

TEST(Transport, SeekPassesTheTimeUnchanged)
{
    Env env;
    env.open("a.mov", 10);
    env.calls().clear();
    // 60000/600 is 100 s in a video of 10 s. Unlike an interval step, seek neither bounds the time
    // nor pauses first.
    env.state->seek(MediaTime(60000, 600)); // after the end
    EXPECT_EQ(env.calls(), std::vector<std::string>{"seek 60000/600"});
}
