#pragma once

#ifndef Q_MOC_RUN
#include "State/AppState.h"
#endif

#include <QMainWindow>

#include <functional>

class CapturedFramesListView;
class Dialogs;
class EdgeControlsView;
class ExportPanelView;
class ExtractionPreviewView;
class QAction;
class ErrorAlertView;
class PlayerAreaView;
class QLabel;
class QScrollArea;
class QSplitter;
class TimelineControlsView;
class TindralCommands;
class WindowFocusReporter;

// A project window: owns its window state and publishes it to its panels, its menus and the keyboard routing;
// lays out the player with its transport bar, the captured frames, the preview and the settings column.
class ContentView : public QMainWindow {
    Q_OBJECT
public:
    // `openWindow` opens one more project window.
    ContentView(Dialogs &dialogs, std::function<void()> openWindow, AppStateDependencies dependencies = {},
                QWidget *parent = nullptr);
    ~ContentView() override;

    AppState &state() const { return *m_state; }
    TindralCommands &commands() const { return *m_commands; }
    PlayerAreaView *playerArea() const { return m_playerArea; }
    TimelineControlsView *timeline() const { return m_timeline; }
    ErrorAlertView *errorAlert() const { return m_alert; }
    QSplitter *mainSplit() const { return m_split; }
    QSplitter *sideSplit() const { return m_sideSplit; }
    QScrollArea *previewScroll() const { return m_previewScroll; }
    QScrollArea *settingsScroll() const { return m_settingsScroll; }
    QLabel *videoNameLabel() const { return m_videoName; }
    CapturedFramesListView *framesList() const { return m_framesList; }
    ExtractionPreviewView *preview() const { return m_preview; }
    EdgeControlsView *edgeControls() const { return m_edgeControls; }
    ExportPanelView *exportPanel() const { return m_exportPanel; }

    // The size a window opens at on a screen with `available` room: its usual size where that fits, never
    // larger than the room unless its panes' minimum sizes are.
    static QSize firstSize(const QSize &available, const QSize &minimum);

    // The title the window shows: the project's name, else the video's, else the application's.
    QString windowTitleText() const;
    // Shows the video dialog and loads the chosen video.
    void openVideo();
    // Before the window's work goes (the window closes, another video or a project replaces it): with unsaved
    // changes, asks whether to save them first. True when the work may go: nothing was unsaved, it was saved,
    // or the user gave it up.
    bool mayReplaceWork();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshTitle();
    // Calls `call` on a later turn of the event loop, unless the window has begun to go by then.
    void later(int ms, std::function<void()> call);
    // Loads a video dropped on the player, once the unsaved work is settled.
    void openDroppedVideo(const QString &path);
    // Shares the side column between the preview and the settings for a window this high.
    void splitForHeight(int windowHeight);
    // Scrolls the settings so that the export's button, progress and failures are in sight.
    void revealExportLater();
    void growPreviewToItsContent();
    // Shrinks and moves the window, framed, into the screen's room when its frame reaches past it.
    void fitFrameOnScreen();
    // Names the controls an automated run aims at.
    void nameForProbe();

    Dialogs &m_dialogs;
    // The context of the deferred calls; deleted first when the window goes.
    QObject *m_deferred = new QObject(this);
    AppState *m_state;
    TindralCommands *m_commands;
    WindowFocusReporter *m_focusReporter;
    PlayerAreaView *m_playerArea;
    TimelineControlsView *m_timeline;
    ErrorAlertView *m_alert;
    QSplitter *m_split;
    QSplitter *m_sideSplit;
    QScrollArea *m_previewScroll;
    QScrollArea *m_settingsScroll;
    bool m_exportWasRunning = false;
    bool m_shownOnce = false;
    QLabel *m_videoName;
    QAction *m_videoNameAction;
    CapturedFramesListView *m_framesList;
    ExtractionPreviewView *m_preview;
    EdgeControlsView *m_edgeControls;
    ExportPanelView *m_exportPanel;
};
