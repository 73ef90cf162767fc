// The colour picker of the real dialogs: live changes, OK keeps the last one, every way of cancelling brings back
// what the setting held before the picker changed it, unless the window has changed it since. It is a window of
// its own, not modal.
#include "views/ViewTestSupport.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QPushButton>

using namespace ViewTest;

TEST(ColourPicker, CancelBringsBackOnlyWhatThePickerChanged)
{
    const QColor initial = QColor::fromRgbF(1, 0, 0, 1);
    const QColor first(0, 255, 0), second(0, 0, 255, 128), windows(255, 255, 0);
    const auto click = [](QColorDialog &d, QDialogButtonBox::StandardButton which) {
        QDialogButtonBox *box = d.findChild<QDialogButtonBox *>();
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->button(which), nullptr);
        QTest::mouseClick(box->button(which), Qt::LeftButton);
    };
    const auto cancel = [&](QColorDialog &d) { click(d, QDialogButtonBox::Cancel); };
    // The picker's two changes, as the user makes them.
    const auto twoChanges = [&](QColorDialog &d, QColor &) {
        d.setCurrentColor(first);
        d.setCurrentColor(second);
    };
    struct Case {
        const char *what;
        std::function<void(QColorDialog &, QColor &setting)> changes;
        std::function<void(QColorDialog &)> end;
        QColor setting; // the setting at the end
        bool restores;  // whether ending it reports a colour
    };
    const Case cases[] = {
        {"OK keeps the last change", twoChanges, [&](QColorDialog &d) { click(d, QDialogButtonBox::Ok); }, second,
         false},
        {"Annuler", twoChanges, cancel, initial, true},
        {"Escape", twoChanges, [](QColorDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); }, initial, true},
        {"closed by the window manager", twoChanges, [](QColorDialog &d) { d.close(); }, initial, true},
        {"Annuler with no change", [](QColorDialog &, QColor &) {}, cancel, initial, false},
        {"Annuler after the window changed it",
         [&](QColorDialog &d, QColor &setting) {
             twoChanges(d, setting);
             setting = windows;
         },
         cancel, windows, false},
        {"Annuler after the window changed it and the picker again",
         [&](QColorDialog &d, QColor &setting) {
             d.setCurrentColor(first);
             setting = windows;
             d.setCurrentColor(second);
         },
         cancel, windows, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget parent;
        QtDialogs dialogs;
        QColor setting = initial;
        std::vector<QColor> reported;
        dialogs.pickColour(
            &parent, initial, [&] { return setting; },
            [&](const QColor &colour) {
                reported.push_back(colour);
                setting = colour;
            });
        QColorDialog *dialog = parent.findChild<QColorDialog *>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(dialog->currentColor(), initial);
        c.changes(*dialog, setting);
        if (!reported.empty())
            EXPECT_EQ(reported.back().rgba(), dialog->currentColor().rgba()); // live
        const size_t before = reported.size();
        c.end(*dialog);
        drainEvents();
        EXPECT_EQ(setting.rgba(), c.setting.rgba());
        EXPECT_EQ(reported.size() - before, c.restores ? 1u : 0u);
        EXPECT_TRUE(parent.findChildren<QColorDialog *>().isEmpty()); // closed and deleted
    }
}
