#include "views/ViewTestSupport.h"

#include <QLineEdit>

// The shared environment builds a state on fakes and a window that becomes active.
TEST(ViewSupport, StateOnFakesAndActiveWindow)
{
    ViewTest::StateEnv env;
    env.state = env.fakes.make();
    EXPECT_FALSE(env.state->videoURL().has_value());

    QWidget w;
    auto *edit = new QLineEdit(&w);
    ASSERT_TRUE(ViewTest::showActive(w));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
}
