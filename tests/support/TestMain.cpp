#include "Platform/Media/SoundOutput.h"

#include <gtest/gtest.h>
#include <QGuiApplication>

// A GUI application object exists for every test, so Qt's image, font and event-loop code can run.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    return SoundOutput::endProcess(RUN_ALL_TESTS());
}
