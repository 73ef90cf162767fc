// A window going while the event loop runs in its player's destruction, as Qt's PulseAudio sink runs it there:
// nothing the window deferred runs into its parts already gone, and a Space press finds no state.
#include "Support/KeyboardCoordinator.h"
#include "views/WindowTestSupport.h"

#include <QScrollArea>

using namespace ViewTest;

TEST(WindowTeardown, NothingDeferredRunsWhileThePlayerGoes)
{
    struct Case {
        const char *what;
        std::function<void(WindowEnv &)> defer;
    };
    const std::vector<Case> cases{
        {"the preview's layout",
         [](WindowEnv &e) {
             QEvent layout(QEvent::LayoutRequest);
             QCoreApplication::sendEvent(e.window->previewScroll()->widget(), &layout);
         }},
        {"the export brought into sight",
         [](WindowEnv &e) {
             AppStateTestPeer::setProgress(e.state(), ExportProgress{0, 1, true});
         }},
        {"a drop over unsaved work",
         [](WindowEnv &e) {
             e.state().captureCurrentFrame();
             e.dialogs.saveAnswers.push_back(Dialogs::SaveAnswer::discard);
             emit e.window->playerArea()->videoDropped(e.path("b.mov"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WindowEnv env;
        ASSERT_TRUE(showActive(*env.window));
        env.open(QStringLiteral("a.mov"));
        drainEvents();
        ASSERT_EQ(KeyboardCoordinator::shared().focusedState(), &env.state());
        c.defer(env);
        env.dialogs.calls.clear();
        bool ran = false;
        AppState *routed = nullptr;
        env.fakes.playerLog->whenDestroyed = [&] {
            ran = true;
            drainEvents(20);
            routed = KeyboardCoordinator::shared().focusedState();
        };
        delete env.window.data();
        EXPECT_TRUE(ran);
        EXPECT_EQ(routed, nullptr);
        EXPECT_TRUE(env.dialogs.calls.empty()); // the drop's question is not asked
        drainEvents();
    }
}
