#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

class QWidget;

// The file, folder and colour dialogs and the save question of the windows, behind one interface so that tests
// answer them.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The property of a window that names the folder its file dialogs open in.
    static constexpr const char *documentFolderProperty = "documentFolder";

    // A project file to open; none when cancelled.
    virtual std::optional<QString> openProjectFile(QWidget *parent) = 0;
    // Where to save a project, proposing a file name; none when cancelled.
    virtual std::optional<QString> saveProjectFile(QWidget *parent, const QString &proposedName) = 0;
    // The video files chosen (possibly none), or the dialog's error description.
    using VideoChoice = std::variant<QStringList, QString>;
    virtual std::optional<VideoChoice> openVideoFile(QWidget *parent) = 0;
    // The output folder; none when cancelled.
    virtual std::optional<QString> chooseOutputFolder(QWidget *parent) = 0;
    // Asks whether to save the unsaved changes of the named project before they go.
    enum class SaveAnswer { save, discard, cancel };
    virtual SaveAnswer askToSaveChanges(QWidget *parent, const QString &projectName) = 0;
    // A colour picker with opacity, beside the window, that reports every change live while it is open. When it
    // is cancelled, it brings back the colour the setting had before the picker changed it, and only while the
    // setting (read by `current`) still holds the picker's last change: a change made meanwhile in the window
    // stays.
    virtual void pickColour(QWidget *parent, const QColor &initial, std::function<QColor()> current,
                            std::function<void(const QColor &)> changed) = 0;
};

// The real dialogs: the desktop's file choosers where its platform theme offers them, else Qt's own; they open
// in the window's document folder or the home folder. The colour picker is Qt's own, for its opacity.
class QtDialogs final : public Dialogs {
public:
    // The folder the dialogs of `parent`'s window open in: its document folder, else the home folder.
    static QString startFolder(QWidget *parent);

    std::optional<QString> openProjectFile(QWidget *parent) override;
    std::optional<QString> saveProjectFile(QWidget *parent, const QString &proposedName) override;
    std::optional<VideoChoice> openVideoFile(QWidget *parent) override;
    std::optional<QString> chooseOutputFolder(QWidget *parent) override;
    SaveAnswer askToSaveChanges(QWidget *parent, const QString &projectName) override;
    void pickColour(QWidget *parent, const QColor &initial, std::function<QColor()> current,
                    std::function<void(const QColor &)> changed) override;
};
