#pragma once

#include <QObject>
#include <QPointer>

#include "State/AppState.h"

class AppState;
class QWidget;

// The one keyboard router of the process: an application-wide filter that turns a Space press into play or
// pause of the project window that last became active, unless an editable text has the focus or that window
// has no video. Every other key passes untouched.
class KeyboardCoordinator : public QObject {
    Q_OBJECT
public:
    // The coordinator, created (and its filter installed on the application) on the first call.
    static KeyboardCoordinator &shared();

    // The state of the project window that last became active; null once that state is gone.
    AppState *focusedState() const { return m_focusedState.data(); }
    void setFocusedState(AppState *state) { m_focusedState = state; }

    // Runs the Space decision: toggles the focused state's playback and answers true, or answers false.
    bool handleSpace();

    // Whether the object with the keyboard focus is a text that can be typed into.
    static bool isEditableText(const QObject *focusObject);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KeyboardCoordinator();

    QPointer<AppState> m_focusedState;
};

// Records a project window's state in the coordinator whenever that window is or becomes active.
class WindowFocusReporter : public QObject {
    Q_OBJECT
public:
    WindowFocusReporter(QWidget *window, AppState *state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reportIfActive();

    QWidget *m_window;
    QPointer<AppState> m_state;
};
