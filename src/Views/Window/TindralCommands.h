#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class AppState;
class Dialogs;
class QAction;
class QMenuBar;
class QWidget;

// The menu commands of a project window, declared once in a table, each sent to the focused window state.
class TindralCommands : public QObject {
    Q_OBJECT
public:
    enum class Command {
        newProject,
        openProject,
        save,
        saveAs,
        exportMerged,
        exportPerSubject,
        playPause,
        previousFrame,
        nextFrame,
        backInterval,
        forwardInterval,
        capture,
        closeWindow,
        quit,
    };
    enum class Menu { file, video };

    struct Item {
        Command command;
        Menu menu;
        int group; // items of different groups are parted by a divider
        QKeySequence shortcut;
        bool needsState; // disabled without a focused state
    };
    // The items in menu order.
    static const std::vector<Item> &items();

    struct Environment {
        // The state of the focused project window, or null.
        std::function<AppState *()> focusedState;
        std::function<void()> openWindow;
        std::function<void()> closeWindow;
        std::function<void()> quit;
        Dialogs *dialogs = nullptr;
        QWidget *dialogParent = nullptr;
        // Before the focused window's work is replaced: true when it may go (saved, given up, or nothing to
        // lose). Empty: it may always go.
        std::function<bool()> mayReplaceWork;
    };

    TindralCommands(Environment environment, QObject *parent = nullptr);

    // Builds the two menus into a menu bar.
    void install(QMenuBar *menuBar);
    // Applies the titles and the enabling rules for the focused state of this moment.
    void refresh();
    // Runs a command as its menu item does.
    void run(Command command);

    QAction *action(Command command) const { return m_actions.at(command); }
    // The title an item shows for a focused state (or none).
    static QString title(Command command, const AppState *state);

    // The project dialogs' steps. The saves answer whether the project was written.
    static void openProject(AppState &state, Dialogs &dialogs, QWidget *parent,
                            const std::function<bool()> &mayReplaceWork = {});
    static bool save(AppState &state, Dialogs &dialogs, QWidget *parent);
    static bool saveAs(AppState &state, Dialogs &dialogs, QWidget *parent);

private:
    Environment m_env;
    std::map<Command, QAction *> m_actions;
    QMetaObject::Connection m_playing;
    AppState *m_watched = nullptr;
};
