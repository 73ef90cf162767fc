#pragma once

#ifndef Q_MOC_RUN
#include "Models/Uuid.h"
#endif

#include <QFrame>
#include <QPointer>

class AppState;
class QLabel;
class QPlainTextEdit;

// The popover that edits a group's description, shown against the button that opens it. Every edit is written
// to the state at once; the editor takes the state's text only when it differs, so that its cursor stays. Tab
// leaves it rather than typing a tab.
class GroupNotesPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int editorWidth = 280;
    static constexpr int editorHeight = 120;

    GroupNotesPopover(AppState &state, const Uuid &groupID, QWidget *parent);

    // Shows it with its bottom edge against the top of `anchor` (below it when there is no room above).
    void showAgainst(QWidget *anchor);
    // Takes the group's name and description from the state.
    void refresh();

    QPlainTextEdit *editor() const { return m_editor; }
    QLabel *title() const { return m_title; }

signals:
    void closed();

protected:
    // Tab and Shift+Tab leave the description: the popover closes and the keyboard goes back to its button.
    bool focusNextPrevChild(bool next) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    AppState &m_state;
    Uuid m_groupID;
    QLabel *m_title;
    QPlainTextEdit *m_editor;
    QPointer<QWidget> m_anchor;
    bool m_updating = false;
};
