// A seek of the window's real player that cannot land: the window says so, and its playhead stays on the frame shown.
#include "fixtures/VideoFixtures.h"
#include "Views/Shared/UiTexts.h"
#include "Views/Window/ErrorAlertView.h"
#include "views/WindowTestSupport.h"

#include <QMessageBox>

using namespace ViewTest;

TEST(PlayerArea, ASeekThatCannotLandIsToldInTheWindow)
{
    Fakes fakes;
    FakeDialogs dialogs;
    AppStateDependencies dependencies = fakes.dependencies();
    dependencies.makePlayer = nullptr; // the real one
    QPointer<ContentView> window = new ContentView(
        dialogs, [] {}, std::move(dependencies));
    ASSERT_TRUE(showActive(*window));
    AppState &state = window->state();
    Player *player = state.player();
    ASSERT_TRUE(player);
    std::vector<QString> reasons;
    QObject::connect(player, &Player::seekFailed, [&](const QString &reason) { reasons.push_back(reason); });

    // The header tells 90 frames; the data stops in the middle of them.
    state.loadVideo(VideoFixtures::truncated());
    state.seek(MediaTime(30, 30));
    ASSERT_TRUE(waitUntil([&] { return !player->isBusy() && state.currentTime() == MediaTime(30, 30); }));
    EXPECT_FALSE(state.errorMessage());
    state.seek(MediaTime(80, 30));
    ASSERT_TRUE(waitUntil([&] { return !reasons.empty(); }));
    ASSERT_EQ(reasons.size(), 1u);
    const QString message = UiText::seekFailed(reasons.front());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Impossible d'aller à cet instant de la vidéo : ")));
    EXPECT_EQ(state.errorMessage(), std::optional(message));
    QMessageBox *box = window->errorAlert()->box();
    ASSERT_TRUE(waitUntil([&] { return box->isVisible(); }));
    EXPECT_EQ(box->text(), message);
    // The playhead comes back to the frame on screen.
    EXPECT_TRUE(waitUntil([&] { return state.currentTime() == MediaTime(30, 30); }));
    delete window.data();
}
