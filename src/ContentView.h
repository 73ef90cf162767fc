#pragma once

#include <QMainWindow>

class AppState;
class Dialogs;

// A project window: owns its window state and lays out the player, the captured frames, the preview and the
// settings column.
class ContentView : public QMainWindow {
    Q_OBJECT
public:
    explicit ContentView(Dialogs &dialogs, QWidget *parent = nullptr);
    ~ContentView() override;

    AppState &state() const { return *m_state; }

private:
    Dialogs &m_dialogs;
    AppState *m_state;
};
