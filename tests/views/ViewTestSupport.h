#pragma once

#include "state/StateTestSupport.h"
#include "Views/Window/Dialogs.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <deque>

namespace ViewTest {

using namespace StateTest;

// Dialogs that answer from queues and record what they were asked; an empty queue answers "cancelled".
class FakeDialogs : public Dialogs {
public:
    std::deque<std::optional<QString>> projectsToOpen;
    std::deque<std::optional<QString>> projectsToSave;
    std::deque<std::optional<VideoChoice>> videos;
    std::deque<std::optional<QString>> folders;
    std::deque<QColor> colours;         // each pickColour reports these changes in order
    std::deque<SaveAnswer> saveAnswers; // an empty queue answers "cancel"

    // "openProject", "saveProject", "openVideo", "chooseFolder", "pickColour", "askToSave"
    std::vector<std::string> calls;
    std::vector<QString> proposedNames; // the names the save dialog was given
    std::vector<QColor> initialColours; // the colours the colour picker opened with
    std::vector<QString> askedNames;    // the project names the save question was asked about

    std::optional<QString> openProjectFile(QWidget *) override
    {
        calls.push_back("openProject");
        return pop(projectsToOpen);
    }
    std::optional<QString> saveProjectFile(QWidget *, const QString &proposedName) override
    {
        calls.push_back("saveProject");
        proposedNames.push_back(proposedName);
        return pop(projectsToSave);
    }
    std::optional<VideoChoice> openVideoFile(QWidget *) override
    {
        calls.push_back("openVideo");
        return pop(videos);
    }
    std::optional<QString> chooseOutputFolder(QWidget *) override
    {
        calls.push_back("chooseFolder");
        return pop(folders);
    }
    SaveAnswer askToSaveChanges(QWidget *, const QString &projectName) override
    {
        calls.push_back("askToSave");
        askedNames.push_back(projectName);
        if (saveAnswers.empty())
            return SaveAnswer::cancel;
        const SaveAnswer answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    void pickColour(QWidget *, const QColor &initial, std::function<QColor()>,
                    std::function<void(const QColor &)> changed) override
    {
        calls.push_back("pickColour");
        initialColours.push_back(initial);
        while (!colours.empty()) {
            changed(colours.front());
            colours.pop_front();
        }
    }

private:
    template <class T> static std::optional<T> pop(std::deque<std::optional<T>> &queue)
    {
        if (queue.empty())
            return std::nullopt;
        auto v = queue.front();
        queue.pop_front();
        return v;
    }
};

// Shows a widget as an active top-level window and waits until it is.
inline bool showActive(QWidget &w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

} // namespace ViewTest
