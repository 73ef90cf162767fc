// Captures with their stills and subjects, and preview rendering.
#include "StateTestSupport.h"

using namespace StateTest;

namespace {

// Makes its state in the constructor, with the fakes as they stand by default. A test that must
// arrange them beforehand builds its own Fakes or StateEnv instead.
struct Env : StateEnv {
    Env() { state = fakes.make(); }
    // Events are drained after loading, so that what the load posts is handled before the test's
    // next step.
    void open(const QString &name = QStringLiteral("a.mov"))
    {
        state->loadVideo(dir.filePath(name));
        drainEvents(3);
    }
    // Searches every group and gives null when none holds the id. The pointer leads into the
    // state's own list, so look the frame up again after anything that may change the groups, as
    // the waits below do.
    const CapturedFrame *frame(const Uuid &id) const
    {
        for (const CaptureGroup &g : state->groups())
            for (const CapturedFrame &f : g.frames)
                if (f.id == id)
                    return &f;
        return nullptr;
    }
    Uuid capture(double seconds) { return captureAt(seconds); }
    // True once the attempt is over, whether or not it found a subject. A frame that is gone
    // counts as not extracted, so a wait on it fails instead of reading through null.
    bool extracted(const Uuid &id) const
    {
        const CapturedFrame *f = frame(id);
        return f && f->subjectExtracted;
    }
};

} // namespace

TEST(Capture, AppendsToTheActiveGroupSelectsAloneAndFillsTheImages)
{
    Env env;
    env.open();
    AppState &s = *env.state;
    const Uuid first = env.capture(1.5);
    // The new group becomes the active one, which is why the capture below is looked for in
    // groups()[1]. Selecting the first frame shows that a capture replaces the selection rather
    // than adding to it.
    s.addGroup();
    s.setSelection({first});
    // The tick makes 2.5 s the last observed time. The player then moves on to 3.0 s without a
    // tick, so a capture that used the observed time would be told apart.
    env.fakes.player->time = MediaTime::fromSeconds(2.5);
    env.fakes.player->tick();
    env.fakes.player->time = MediaTime::fromSeconds(3.0); // the player's time, not the last observed one
    s.captureCurrentFrame();
    // A copy, so the checks below see the frame as it stood right after the capture, before its
    // images arrived.
    const CapturedFrame added = s.groups()[1].frames.at(0);
    EXPECT_EQ(added.time, MediaTime::fromSeconds(3.0));
    EXPECT_FALSE(added.thumbnail);
    EXPECT_FALSE(added.subjectPreview);
    EXPECT_FALSE(added.subjectExtracted);
    EXPECT_TRUE(added.notes.isEmpty());
    EXPECT_TRUE(added.annotations.empty());
    EXPECT_EQ(s.selection(), std::set<Uuid>{added.id});
    EXPECT_TRUE(env.fakes.playerLog->calls.back() != "pause"); // the player is not paused

    // Both frames must finish: a later capture does not cancel the work of an earlier one.
    ASSERT_TRUE(waitUntil([&] { return env.extracted(added.id) && env.extracted(first); }));
    const CapturedFrame *done = env.frame(added.id);
    ASSERT_TRUE(done->thumbnail);
    // 30 tenths: the still comes from 3.0 s, the time of the capture, and not from 2.5 s, which
    // would give 25.
    EXPECT_EQ(tenthsOf(done->thumbnail.decoded()), 30);
    ASSERT_TRUE(done->subjectPreview);
    const QImage subject = done->subjectPreview.decoded();
    EXPECT_EQ(subject.size(), QSize(64, 48));
    EXPECT_EQ(qAlpha(subject.pixel(0, 0)), 0);     // outside the subject
    EXPECT_EQ(qAlpha(subject.pixel(16, 16)), 255); // inside it
}

TEST(Capture, WithAnActiveIdentifierThatNamesNoGroupGoesToTheFirstGroup)
{
    Env env;
    env.open();
    AppState &s = *env.state;
    // With a single group, falling back to the first could not be told from any other choice.
    s.addGroup();
    const Uuid stray = Uuid::create();
    // An unknown id is accepted and kept. The capture falls back to the first group without
    // correcting the active id.
    s.setActiveGroup(stray);
    env.capture(1);
    EXPECT_EQ(s.groups()[0].frames.size(), 1u);
    EXPECT_TRUE(s.groups()[1].frames.empty());
    EXPECT_EQ(s.activeGroupID(), stray);
}

TEST(Capture, TwoCapturesAtOneTimeGiveTwoFramesInOrder)
{
    Env env;
    env.open();
    // The player stays at 2 s for both captures. An equal time does not make a duplicate: each
    // capture appends a frame with its own id, which is why back() finds the new one.
    env.fakes.player->time = MediaTime(2, 1);
    env.state->captureCurrentFrame();
    const Uuid a = env.state->allFrames().back().id;
    env.state->captureCurrentFrame();
    const Uuid b = env.state->allFrames().back().id;
    const auto frames = env.state->allFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(a, b);
    EXPECT_EQ(frames[0].id, a);
    EXPECT_EQ(frames[1].id, b);
    EXPECT_EQ(frames[0].time, frames[1].time);
    // Not sorted by time either: an earlier time still goes last.
    env.fakes.player->time = MediaTime(1, 1);
    env.state->captureCurrentFrame();
    EXPECT_EQ(env.state->allFrames().back().time, MediaTime(1, 1));
    ASSERT_TRUE(waitUntil([&] { return env.extracted(a) && env.extracted(b); }));
}

TEST(Capture, TheThumbnailArrivesBeforeTheSubject)
{
    Env env;
    env.open();
    // Closed before the capture, so the work stops between its two steps and the frame can be seen
    // with a thumbnail and no subject. With the gate open, both could arrive within one wait.
    env.fakes.liftGate->close();
    const Uuid id = env.capture(1);
    ASSERT_TRUE(waitUntil([&] { return env.frame(id)->thumbnail.has_value(); }));
    EXPECT_FALSE(env.frame(id)->subjectPreview);
    EXPECT_FALSE(env.frame(id)->subjectExtracted);
    env.fakes.liftGate->open();
    ASSERT_TRUE(waitUntil([&] { return env.extracted(id); }));
    EXPECT_TRUE(env.frame(id)->subjectPreview);
}

TEST(Capture, AFrameDeletedBeforeItsImagesArriveLeavesNoTrace)
{
    struct Case {
        const char *what;
        bool holdGrab; // else the lift is held
    };
    for (const Case c : {Case{"deleted during the grab", true}, Case{"deleted during the lift", false}}) {
        SCOPED_TRACE(c.what);
        Env env;
        env.open();
        // This frame must be finished before a gate closes; otherwise its own late images could
        // announce "groups" and fail the check below.
        const Uuid keep = env.capture(0.5);
        ASSERT_TRUE(waitUntil([&] { return env.extracted(keep); }));
        (c.holdGrab ? env.fakes.grabGate : env.fakes.liftGate)->close();
        const Uuid gone = env.capture(1);
        // The second case needs the deletion to fall between the two steps, so it waits for the
        // thumbnail. In the first case the grab is held and that wait could not succeed.
        if (!c.holdGrab) {
            ASSERT_TRUE(waitUntil([&] { return env.frame(gone)->thumbnail.has_value(); }));
        }
        env.state->deleteFrame(gone);
        // Watching starts after the deletion, which changes the groups itself, so an announcement
        // seen from here on would come from late results.
        Announcements seen(*env.state);
        env.fakes.grabGate->open();
        env.fakes.liftGate->open();
        // Nothing should happen, so there is no condition to wait for; the drain gives late
        // results their chance to arrive before the checks.
        drainEvents(50);
        EXPECT_FALSE(seen.has("groups"));
        EXPECT_EQ(env.state->allFrames().size(), 1u);
        EXPECT_EQ(env.state->allFrames()[0].id, keep);
    }
}

TEST(Capture, FailedStepsLeaveTheFrameMarkedExtracted)
{
    struct Case {
        const char *what;
        std::function<void(Fakes &)> arrange;
        bool thumbnail;
        std::optional<QString> message; // none: silent
    };
    // The first row fails the grab at 1000 ms, which is the capture's MediaTime(1, 1), and leaves
    // the frame without either image. The other two get past the grab, so the thumbnail stays and
    // the subject alone is absent.
    const std::vector<Case> cases{
        {"the still cannot be grabbed", [](Fakes &f) { f.failingMs = {1000}; }, false, std::nullopt},
        {"the still has no subject", [](Fakes &f) { f.segmenter = FakeSegmenter::none(); }, true, std::nullopt},
        // A failure that is not "no subject" is said (once a window, see LiftingFailureTest).
        {"the segmenter fails", [](Fakes &f) { f.segmenter = FakeSegmenter::failing(PlatformError("modèle absent")); },
         true, QStringLiteral("modèle absent")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Arranged before make(), so that the state is built with this row's segmenter. Env would
        // have made its state already.
        Fakes fakes;
        c.arrange(fakes);
        auto state = fakes.make();
        QTemporaryDir dir;
        state->loadVideo(dir.filePath("a.mov"));
        fakes.player->time = MediaTime(1, 1);
        state->captureCurrentFrame();
        ASSERT_TRUE(waitUntil([&] { return state->allFrames()[0].subjectExtracted; }));
        const CapturedFrame f = state->allFrames()[0];
        EXPECT_EQ(f.thumbnail.has_value(), c.thumbnail);
        EXPECT_FALSE(f.subjectPreview);
        EXPECT_EQ(state->errorMessage(), c.message);
    }
}

TEST(Capture, UpdatesOfAnUnknownFrameChangeAndAnnounceNothing)
{
    Env env;
    env.open();
    env.capture(1);
    ASSERT_TRUE(waitUntil([&] { return env.state->allFrames()[0].subjectExtracted; }));
    // Watching starts once the capture has finished, so its own announcements are not counted.
    Announcements seen(*env.state);
    const auto before = env.state->allFrames()[0];
    // The state does hold a frame, so an update that fell back to an existing one would show in
    // the checks below.
    env.state->setNote("x", Uuid::create());
    env.state->setAnnotations({Annotation{}}, Uuid::create());
    EXPECT_TRUE(seen.all().empty());
    EXPECT_EQ(env.state->allFrames()[0].notes, before.notes);
    EXPECT_TRUE(env.state->allFrames()[0].annotations.empty());
}

TEST(Preview, AFrameWithoutSubjectGivesNoImage)
{
    Env env;
    // Marked as extracted, with a thumbnail but no subject, as a lift that found nothing leaves
    // it. The thumbnail must not be rendered in the subject's place.
    CapturedFrame frame(MediaTime(1, 1), QImage(4, 4, QImage::Format_RGBA8888_Premultiplied), std::nullopt, true);
    QFuture<std::optional<QImage>> result = env.state->rendered(frame, FilterStyle::comic);
    EXPECT_TRUE(result.isFinished()); // no background work
    EXPECT_FALSE(result.result());
}

TEST(Preview, RendersThePassedFramesOwnSubjectWithTheSettingsOfTheCall)
{
    Env env;
    // An opaque rectangle of 20 by 10 pixels, with 10 transparent pixels on each side.
    QImage subject(40, 30, QImage::Format_RGBA8888_Premultiplied);
    subject.fill(Qt::transparent);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 30; ++x)
            subject.setPixelColor(x, y, QColor(200, 40, 40));
    CapturedFrame frame(MediaTime(1, 1), std::nullopt, subject, true);

    // Plain: the very image comes back.
    auto plain = env.state->rendered(frame, FilterStyle::none);
    ASSERT_TRUE(waitUntil([&] { return plain.isFinished(); }));
    ASSERT_TRUE(plain.result());
    EXPECT_EQ(plain.result()->size(), subject.size());

    // An outline grows the image; an edge change after the call does not reach that render.
    EdgeOptions outline;
    outline.outline = true;
    outline.outlineWidth = 4;
    // The options return to their defaults before the outlined render is waited for. If a render
    // read them late, the first result would be 40 pixels wide like the subject, and the width
    // check would fail.
    env.state->setEdgeOptions(outline);
    auto withOutline = env.state->rendered(frame, FilterStyle::none);
    env.state->setEdgeOptions(EdgeOptions());
    auto after = env.state->rendered(frame, FilterStyle::none);
    ASSERT_TRUE(waitUntil([&] { return withOutline.isFinished() && after.isFinished(); }));
    EXPECT_GT(withOutline.result()->width(), subject.width());
    EXPECT_EQ(after.result()->size(), subject.size());

    // Every style gives an image of the subject's size.
    for (FilterStyle style : FilterStyles::allCases) {
        // The options are at their defaults here, so no outline widens the result and each style
        // must keep the 40 by 30 pixels.
        auto r = env.state->rendered(frame, style);
        ASSERT_TRUE(waitUntil([&] { return r.isFinished(); }));
        ASSERT_TRUE(r.result());
        EXPECT_EQ(r.result()->size(), subject.size());
    }
}

TEST(Preview, TheCallersCopyIsRenderedNotTheStatesFrame)
{
    Env env;
    env.open();
    const Uuid id = env.capture(1);
    ASSERT_TRUE(waitUntil([&] { return env.extracted(id); }));
    // A copy taken while the frame still has its own subject of 64 by 48.
    CapturedFrame held = *env.frame(id);
    QImage other(10, 10, QImage::Format_RGBA8888_Premultiplied);
    other.fill(Qt::red);
    auto groups = env.state->groups();
    // The ids stay as they were and frames compare by id, so the new list equals the old one
    // although its image differs. A render that looked the frame up in the state would now give 10
    // by 10.
    groups[0].frames[0].subjectPreview = other;
    env.state->setGroups(groups); // equal list: stored silently
    auto r = env.state->rendered(held, FilterStyle::none);
    ASSERT_TRUE(waitUntil([&] { return r.isFinished(); }));
    EXPECT_EQ(r.result()->size(), QSize(64, 48));
}

TEST(Preview, RenderersShareTheWindowsServices)
{
    Env env;
    const ExtractRenderer a = env.state->renderer();
    const ExtractRenderer b = env.state->renderer();
    // Pointers are compared, because the point is one shared filter and one shared edge object per
    // state, not two that behave alike. A second state has its own.
    EXPECT_EQ(a.filter().get(), b.filter().get());
    EXPECT_EQ(a.edge().get(), b.edge().get());
    Env other;
    EXPECT_NE(other.state->renderer().filter().get(), a.filter().get());
}

TEST(Capture, PackedImagesReadAsMadeAndRenderTheSamePreviews)
{
    // The same captures in a window that packs its frames' images and in one that keeps them as made. (The
    // export grabs its stills from the video again and a project file holds no image: packing reaches neither.)
    StateEnv packed, plain;
    for (StateEnv *env : {&packed, &plain}) {
        // StateEnv, unlike Env, leaves the state to the test, so packImages can be set before the
        // state is built. It is true for the first window alone.
        AppStateDependencies deps = env->fakes.dependencies();
        deps.packImages = env == &packed;
        env->state = std::make_unique<AppState>(deps);
    }
    for (StateEnv *env : {&packed, &plain}) {
        // Both windows load the same path, so the source cannot account for a difference between
        // their images.
        env->state->loadVideo(packed.path("a.mov"));
        drainEvents(3);
        env->captureAt(1.5);
        env->captureAt(2.5);
        ASSERT_TRUE(waitUntil([&] {
            const auto frames = env->state->allFrames();
            // all_of is true for an empty list, but a capture adds its frame at once, so the wait
            // cannot end before there are frames to look at.
            return std::all_of(frames.begin(), frames.end(), [](const CapturedFrame &f) { return f.subjectExtracted; });
        }));
    }
    const std::vector<CapturedFrame> a = packed.state->allFrames(), b = plain.state->allFrames();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(a[i].thumbnail && a[i].subjectPreview && b[i].thumbnail && b[i].subjectPreview);
        // Without this check the comparisons below would also pass if neither window packed
        // anything.
        EXPECT_TRUE(a[i].thumbnail.isPacked() && a[i].subjectPreview.isPacked());
        EXPECT_FALSE(b[i].thumbnail.isPacked() || b[i].subjectPreview.isPacked());
        // Packing must lose nothing: the decoded image equals the one kept as made.
        EXPECT_EQ(a[i].thumbnail.decoded(), b[i].thumbnail.decoded());
        EXPECT_EQ(a[i].subjectPreview.decoded(), b[i].subjectPreview.decoded());
        for (FilterStyle style : FilterStyles::allCases) {
            QFuture<std::optional<QImage>> fromPacked = packed.state->rendered(a[i], style);
            QFuture<std::optional<QImage>> fromPlain = packed.state->rendered(b[i], style); // the same renderer
            // result() blocks this thread until the image is there, so a render must be able to
            // finish without this thread's event loop.
            ASSERT_TRUE(fromPacked.result() && fromPlain.result());
            EXPECT_EQ(*fromPacked.result(), *fromPlain.result());
        }
    }
}
