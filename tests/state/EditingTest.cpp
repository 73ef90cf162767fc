// Frame and group editing.
#include "StateTestSupport.h"

#include "State/ListMove.h"

using namespace StateTest;

namespace {

// Checks the list-move rule on strings of letters, then the frame and group edits of an AppState
// built on fakes. moved() runs one move on a copy of its string. The editing tests each make a
// fresh Env, which maps the identifiers of its captured frames to letters: id() gives the
// identifier to pass to an edit, and group() spells the resulting order back, so an expected order
// is a plain string. Where silence matters, Announcements is made after the set-up and tells
// whether "groups" was announced.
std::string moved(const std::string &letters, const std::set<int> &from, int to, bool *applied = nullptr)
{
    std::vector<char> list(letters.begin(), letters.end());
    const bool ok = applyListMove(list, from, to);
    if (applied)
        *applied = ok;
    // Returned even when the move was refused, so a test can see that the list was left as it was.
    return std::string(list.begin(), list.end());
}

// A state with a video and frames a b c d e (at 1 … 5 s) in its first group; no images are awaited.
struct Env {
    Fakes fakes;
    std::unique_ptr<AppState> state;
    QTemporaryDir dir;
    std::map<Uuid, char> letter;

    explicit Env(int frames = 5)
    {
        fakes.grabGate->close(); // images are not the point here
        state = fakes.make();
        state->loadVideo(dir.filePath("a.mov"));
        for (int i = 0; i < frames; ++i) {
            fakes.player->time = MediaTime(i + 1, 1);
            state->captureCurrentFrame();
            // A frame's identifier is known only once it is captured, so the letter is recorded
            // right after. With a single group the newest frame is the last of allFrames(): i = 0
            // gives a at 1 s, i = 4 gives e at 5 s.
            letter[state->allFrames().back().id] = char('a' + i);
        }
    }
    ~Env()
    {
        // Lets through a grab still held at the gate, then ends the state while the other members
        // are still alive.
        fakes.grabGate->open();
        state.reset();
    }
    // Searches by value, as the map is keyed by identifier. A deleted frame keeps its letter, so
    // its identifier can still be asked for; a letter not in the map gives a default Uuid.
    Uuid id(char c) const
    {
        for (const auto &[k, v] : letter)
            if (v == c)
                return k;
        return {};
    }
    // Both at() calls throw on a miss, so a frame that a test captures itself must be entered in
    // letter before its group is spelt.
    std::string group(size_t index) const
    {
        std::string s;
        for (const CapturedFrame &f : state->groups().at(index).frames)
            s += letter.at(f.id);
        return s;
    }
};

} // namespace

TEST(ListMove, FollowsTheMoveRule)
{
    struct Case {
        std::set<int> from;
        int to;
        const char *expected;
    };
    // The destination counts in the list as it stood before the move. {0} to 3 puts a ahead of d,
    // so it ends at index 2: bcade. {0, 4} to 2 gathers a and e ahead of c: b, then ae, then cd.
    // For c at index 2, both 2 and 3 mean its present place.
    const std::vector<Case> cases{
        {{1, 3}, 0, "bdace"}, {{0}, 3, "bcade"},    {{1, 2}, 5, "adebc"}, // to the end, in their order
        {{4}, 5, "abcde"},    {{0, 4}, 2, "baecd"}, {{}, 2, "abcde"},
        {{2}, 2, "abcde"},    {{2}, 3, "abcde"},    {{0, 1, 2, 3, 4}, 0, "abcde"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(moved("abcde", c.from, c.to), c.expected) << "to " << c.to;
}

TEST(ListMove, IgnoresOffsetsOutOfRange)
{
    struct Case {
        std::set<int> from;
        int to;
    };
    // For five letters a source may be 0 to 4 and a destination 0 to 5, one more because 5 means
    // the end. {0, 9} holds one good offset and one bad: the whole move is refused, not just the
    // bad part.
    for (const Case &c : {Case{{5}, 0}, Case{{-1}, 0}, Case{{1}, 6}, Case{{1}, -1}, Case{{0, 9}, 1}}) {
        // Starts as the opposite of the expected result, so the value must come from the call.
        bool applied = true;
        EXPECT_EQ(moved("abcde", c.from, c.to, &applied), "abcde");
        EXPECT_FALSE(applied);
    }
    bool applied = false;
    EXPECT_EQ(moved("", {}, 0, &applied), "");
    EXPECT_TRUE(applied);
}

TEST(Editing, MoveFramesReordersOneGroupAndIgnoresBadInput)
{
    struct Case {
        const char *what;
        std::set<int> from;
        int to;
        bool otherGroup;
        const char *expected;
        bool announced;
    };
    const std::vector<Case> cases{
        {"two frames to the front", {1, 3}, 0, false, "bdace", true},
        {"one frame down", {0}, 3, false, "bcade", true},
        {"to the end", {0, 1}, 5, false, "cdeab", true},
        {"an offset past the last frame", {5}, 0, false, "abcde", false},
        {"a destination past the end", {0}, 6, false, "abcde", false},
        {"a negative offset", {-1}, 0, false, "abcde", false},
        {"a group that does not exist", {1}, 0, true, "abcde", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        // Made after Env has captured its frames, so their announcements do not count as the
        // move's.
        Announcements seen(*env.state);
        env.state->moveFrames(c.otherGroup ? Uuid::create() : env.state->groups()[0].id, c.from, c.to);
        EXPECT_EQ(env.group(0), c.expected);
        EXPECT_EQ(seen.has("groups"), c.announced);
    }
}

TEST(Editing, DeleteFrameRemovesItFromItsGroupAndTheSelection)
{
    Env env;
    AppState &s = *env.state;
    s.setSelection({env.id('b'), env.id('c')});
    s.deleteFrame(env.id('b'));
    EXPECT_EQ(env.group(0), "acde");
    EXPECT_EQ(s.selection(), std::set<Uuid>{env.id('c')});
    // An identifier of no frame removes nothing and keeps the selection.
    s.deleteFrame(Uuid::create());
    EXPECT_EQ(env.group(0), "acde");
    EXPECT_EQ(s.selection(), std::set<Uuid>{env.id('c')});
}

TEST(Editing, DeletingTheOnlyFrameOfTheActiveGroupKeepsItActive)
{
    Env env(1);
    AppState &s = *env.state;
    s.addGroup();
    const Uuid second = s.activeGroupID();
    env.fakes.player->time = MediaTime(9, 1);
    s.captureCurrentFrame();
    // The new group is active, so the capture went into it. This frame has no letter, so the test
    // reads the group directly instead of through group().
    const Uuid only = s.groups()[1].frames[0].id;
    s.deleteFrame(only);
    EXPECT_TRUE(s.groups()[1].frames.empty());
    EXPECT_EQ(s.activeGroupID(), second);
    EXPECT_EQ(s.groups().size(), 2u);
}

TEST(Editing, NotesAndAnnotationsReplaceOnlyTheirField)
{
    Env env(2);
    AppState &s = *env.state;
    Annotation arrow;
    arrow.start = {0.1, 0.2};
    arrow.end = {0.5, 0.6};
    Annotation circle;
    circle.kind = AnnotationKind::circle;
    const MediaTime time = s.allFrames()[1].time;
    s.setNote("devant", env.id('b'));
    s.setAnnotations({arrow, circle}, env.id('b'));
    // A copy, which later edits do not change: it has to be read again after the note and
    // annotations are cleared.
    CapturedFrame b = s.allFrames()[1];
    EXPECT_EQ(b.notes, "devant");
    EXPECT_EQ(b.annotations, (std::vector<Annotation>{arrow, circle}));
    EXPECT_EQ(b.time, time);
    EXPECT_TRUE(s.allFrames()[0].notes.isEmpty());
    s.setNote("", env.id('b'));
    s.setAnnotations({}, env.id('b'));
    b = s.allFrames()[1];
    EXPECT_TRUE(b.notes.isEmpty());
    EXPECT_TRUE(b.annotations.empty());
}

TEST(Editing, MoveFrameGoesToTheEndOfTheTarget)
{
    struct Case {
        const char *what;
        char frame; // 'z': no such frame
        int target; // -1: no such group
        const char *first;
        const char *second;
    };
    const std::vector<Case> cases{
        {"to the other group", 'b', 1, "acde", "xb"},
        {"within its own group, to the end", 'b', 0, "acdeb", "x"},
        {"to a group that does not exist", 'b', -1, "abcde", "x"},
        {"a frame that does not exist", 'z', 1, "abcde", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        AppState &s = *env.state;
        s.addGroup();
        env.fakes.player->time = MediaTime(30, 1);
        s.captureCurrentFrame();
        // Gives the extra frame a letter, without which group(1) would throw.
        env.letter[s.groups()[1].frames[0].id] = 'x';
        // The selected frame is the one most cases move, and the second group is active since
        // addGroup(). A move that touched the selection or the active group would show below.
        s.setSelection({env.id('b')});
        const Uuid active = s.activeGroupID();
        const Uuid target = c.target < 0 ? Uuid::create() : s.groups()[size_t(c.target)].id;
        const Uuid frame = c.frame == 'z' ? Uuid::create() : env.id(c.frame);
        s.moveFrame(frame, target);
        EXPECT_EQ(env.group(0), c.first);
        EXPECT_EQ(env.group(1), c.second);
        EXPECT_EQ(s.selection(), std::set<Uuid>{env.id('b')});
        EXPECT_EQ(s.activeGroupID(), active);
    }
}

TEST(Editing, AddGroupNamesByCountAndMakesItActive)
{
    Env env(0);
    AppState &s = *env.state;
    // The state starts with one group, so this is the second. The number in a name is the count
    // with the new group included: 1 + 1 gives Groupe 2. Names can therefore repeat, and the
    // identifier is what tells groups apart.
    s.addGroup();
    s.addGroup();
    ASSERT_EQ(s.groups().size(), 3u);
    EXPECT_EQ(s.groups()[1].name, "Groupe 2");
    EXPECT_EQ(s.groups()[2].name, "Groupe 3");
    EXPECT_EQ(s.activeGroupID(), s.groups()[2].id);
    EXPECT_TRUE(s.groups()[2].notes.isEmpty());
    // After deleting the second, the next one is named by count again: two groups then share a name.
    s.deleteGroup(s.groups()[1].id);
    s.addGroup();
    ASSERT_EQ(s.groups().size(), 3u);
    EXPECT_EQ(s.groups()[1].name, "Groupe 3");
    EXPECT_EQ(s.groups()[2].name, "Groupe 3");
    EXPECT_NE(s.groups()[1].id, s.groups()[2].id);
}

TEST(Editing, SetActiveGroupTakesAnyIdentifier)
{
    Env env(0);
    const Uuid stray = Uuid::create();
    // The identifier is not checked against the groups, so code that looks up the active group
    // must allow for finding none.
    env.state->setActiveGroup(stray);
    EXPECT_EQ(env.state->activeGroupID(), stray);
}

TEST(Editing, DeleteGroup)
{
    struct Case {
        const char *what;
        int groups;    // made before the deletion
        int active;    // index of the active group
        int deleted;   // index, -1: an unknown identifier
        int remaining; // groups after
        // Counts in the list after the deletion. With three groups, the last active and the middle
        // one deleted, the same group stays active but its index goes from 2 to 1.
        int activeAfter;
    };
    const std::vector<Case> cases{
        {"the only group is kept", 1, 0, 0, 1, 0},
        {"the active group at the head: the second becomes active", 3, 0, 0, 2, 0},
        {"a group that is not active", 3, 2, 1, 2, 1},
        {"an unknown identifier", 2, 1, -1, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Env env(0);
        AppState &s = *env.state;
        for (int i = 1; i < c.groups; ++i)
            s.addGroup();
        // Identifiers are noted before the deletion, because indexes shift with it.
        std::vector<Uuid> ids;
        for (const CaptureGroup &g : s.groups())
            ids.push_back(g.id);
        s.setActiveGroup(ids[size_t(c.active)]);
        const Uuid victim = c.deleted < 0 ? Uuid::create() : ids[size_t(c.deleted)];
        s.deleteGroup(victim);
        EXPECT_EQ(int(s.groups().size()), c.remaining);
        EXPECT_EQ(s.activeGroupID(), s.groups()[size_t(c.activeAfter)].id);
        // Skipped when nothing was removed: the only group, although named as the victim, is still
        // in the list.
        if (c.remaining < c.groups) {
            for (const CaptureGroup &g : s.groups())
                EXPECT_NE(g.id, victim);
        }
    }
}

TEST(Editing, DeletingAGroupDropsItsFramesFromTheSelection)
{
    Env env(2); // a b in the first group
    AppState &s = *env.state;
    s.addGroup();
    env.fakes.player->time = MediaTime(10, 1);
    s.captureCurrentFrame();
    s.captureCurrentFrame();
    const Uuid x = s.groups()[1].frames[0].id;
    s.setSelection({env.id('a'), x});
    s.deleteGroup(s.groups()[1].id);
    EXPECT_EQ(s.selection(), std::set<Uuid>{env.id('a')});
    EXPECT_EQ(s.allFrames().size(), 2u); // its frames went with it
    // The second group was active as the last one added, so its deletion hands over to the group
    // that is left.
    EXPECT_EQ(s.activeGroupID(), s.groups()[0].id);
}

TEST(Editing, AnEmptyGroupListIsNotTaken)
{
    Env env(1);
    AppState &s = *env.state;
    const std::vector<CaptureGroup> before = s.groups();
    Announcements announced(s);
    s.setGroups({});
    EXPECT_EQ(s.groups(), before);
    EXPECT_FALSE(announced.has("groups"));
    // Captures still have a group to go to.
    s.captureCurrentFrame();
    ASSERT_EQ(s.groups().size(), 1u);
    // The player still stands at 1 s, where Env took its frame: a second capture at the same time
    // adds a frame of its own.
    EXPECT_EQ(s.groups()[0].frames.size(), 2u);
}
