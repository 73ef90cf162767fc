#include "Platform/Media/SoundOutput.h"

#include <gtest/gtest.h>
#include <QApplication>

#include "Views/Shared/Icons.h"

// A widget application exists for every view test; offscreen unless a display is asked for.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Icons::setUpTheme();
    return SoundOutput::endProcess(RUN_ALL_TESTS());
}
