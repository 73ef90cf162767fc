// A window closing while its work still runs.
#include "StateTestSupport.h"

#include "fixtures/VideoFixtures.h"

#include <QDirIterator>

using namespace StateTest;

// Destroys an AppState with work still under way and checks that nothing comes back into it. Each
// case starts one kind of work and leaves it held by a gate or an unanswered duration load;
// finishWork then releases it, either after the state is gone or from within the player's
// destruction. The fakes are declared before the state and outlive it, so they can still release
// the work and keep the player's log. A second test closes a window on the real player during
// playback.
TEST(Lifetime, WorkLeftRunningWritesNothingIntoAGoneState)
{
    struct Case {
        const char *what;
        std::function<void(Fakes &, AppState &, const QTemporaryDir &)> start;
    };
    const std::vector<Case> cases{
        {"a capture waiting for its still",
         [](Fakes &f, AppState &s, const QTemporaryDir &) {
             f.grabGate->close();
             s.captureCurrentFrame();
         }},
        {"a capture waiting for its subject",
         [](Fakes &f, AppState &s, const QTemporaryDir &) {
             f.liftGate->close();
             s.captureCurrentFrame();
             // The thumbnail shows that the grab is done, so what is left is held at the lift.
             waitUntil([&] { return s.allFrames()[0].thumbnail.has_value(); });
         }},
        {"an export under way",
         [](Fakes &f, AppState &s, const QTemporaryDir &dir) {
             for (int i = 0; i < 3; ++i) {
                 f.player->time = MediaTime(i + 1, 1);
                 s.captureCurrentFrame();
             }
             waitUntil([&] { return s.allFrames()[2].subjectExtracted; });
             QDir(dir.path()).mkpath("out");
             s.setOutputFolder(dir.filePath("out"));
             // Closed only once the captures have been served, so that the export is what it
             // holds.
             f.grabGate->close();
             s.runExport(ExportMode::merged);
         }},
        {"a duration load",
         [](Fakes &f, AppState &s, const QTemporaryDir &dir) {
             // Without an automatic answer the load stays pending until finishWork gives it one.
             f.durations->automatic.reset();
             s.loadVideo(dir.filePath("b.mov"));
         }},
    };
    // The work finishes once the state is gone, or while it goes: in the player's destruction, which runs the
    // event loop (Qt's PulseAudio sink does), where nothing may call back into the state half destroyed.
    for (const bool whileGoing : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (whileGoing ? ", finishing while the state goes" : ""));
            Fakes fakes;
            QTemporaryDir dir;
            auto state = fakes.make();
            state->loadVideo(dir.filePath("a.mov"));
            c.start(fakes, *state, dir);
            const auto finishWork = [&] {
                fakes.grabGate->open();
                fakes.liftGate->open();
                for (size_t i = 0; i < fakes.durations->pending.size(); ++i)
                    fakes.durations->finish(i, MediaTime(1, 1));
                // Runs the event loop so that late results are delivered now, when a call into the
                // state would show.
                drainEvents(50);
                // Matches the text of the case above: if one is changed without the other, the
                // wait for the export is skipped.
                if (std::string(c.what) == "an export under way") {
                    // The export itself goes on to its end on its own thread.
                    EXPECT_TRUE(waitUntil([&] {
                        QCoreApplication::processEvents();
                        return QFileInfo::exists(dir.filePath("out/a_00-00-03-000.png"));
                    }));
                    drainEvents(20);
                }
            };
            // Drops the calls of the set-up, so the log compared below holds those of the closing
            // alone.
            fakes.playerLog->calls.clear();
            Announcements announced(*state);
            if (whileGoing)
                fakes.playerLog->whenDestroyed = finishWork;
            state.reset();
            EXPECT_EQ(fakes.playerLog->calls, std::vector<std::string>{"pause"}); // playback stopped
            if (!whileGoing)
                finishWork();
            EXPECT_TRUE(announced.all().empty());
        }
    }
}

TEST(Lifetime, TheRealPlayerStopsWithItsWindow)
{
    const QString video = VideoFixtures::basic();
    AppStateDependencies deps;
    // Only the segmenter is replaced; the player and the duration load are the default ones, which
    // is why a real video is needed.
    deps.segmenter = FakeSegmenter::rects({QRect(10, 10, 40, 40)});
    auto state = std::make_unique<AppState>(std::move(deps));
    ASSERT_NE(state->player(), nullptr);
    state->loadVideo(video);
    ASSERT_TRUE(waitUntil([&] { return state->duration() > MediaTime::zero(); }));
    EXPECT_EQ(state->duration(), MediaTime(3, 1));
    state->togglePlayPause();
    ASSERT_TRUE(waitUntil([&] { return state->isPlaying(); }));
    // Its images are not awaited: the state goes with both playback and a capture in progress.
    state->captureCurrentFrame();
    state.reset();
    // Gives late callbacks the time to arrive. No expectation follows; the test passes by getting
    // through this.
    drainEvents(50);
}
