// Resident memory of a player on a 1080p file (30 fps, 2 s GOP): while it steps back through the file at
// the pace of a held arrow key (the frames behind are decoded ahead and kept), then while it plays (what
// was kept for steps is dropped). Prints the samples and the peaks beside the bound on kept frames.
// Usage: bench_media_playback [seconds of the file (20)] [steps back (300)]. Run from the build folder.
#include "fixtures/ProcessStats.h"
#include "fixtures/VideoFixtures.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/SoundOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <cstdio>

namespace {

constexpr double kPausedBoundMiB = 256; // the player's kept frames while paused
constexpr double kPlayingBoundMiB = 48; // while playing

void spin(Player &player)
{
    while (player.isBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
}

void idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::msleep(1);
    }
}

double mib(long kib)
{
    return kib / 1024.0;
}

int run(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 300;
    std::printf("making the 1080p fixture (%d s)...\n", seconds);
    std::fflush(stdout);
    const QString path = VideoFixtures::hd1080(seconds);
    std::printf("load average: %s\n", qPrintable(ProcessStats::loadAverage()));
    const long start = ProcessStats::residentKiB();
    Player player;
    player.replaceCurrentItem(MovieAsset::create(path));
    spin(player);
    idle(500);
    const long opened = ProcessStats::residentKiB();
    std::printf("RSS before the player %.1f MiB, with the item open and its first frame %.1f MiB\n", mib(start),
                mib(opened));

    // Stepping back from the last frame, 25 steps a second.
    const int last = seconds * 30 - 1;
    player.seek(MediaTime(last, 30));
    spin(player);
    long stepPeak = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < steps; ++i) {
        QElapsedTimer step;
        step.start();
        player.stepByCount(-1);
        spin(player);
        idle(std::max<qint64>(0, 40 - step.elapsed()));
        const long rss = ProcessStats::residentKiB();
        stepPeak = std::max(stepPeak, rss);
        if (i % 50 == 49) {
            std::printf("step back %4d  frame %4lld  RSS %7.1f MiB\n", i + 1,
                        static_cast<long long>(std::llround(player.currentTime().seconds() * 30)), mib(rss));
            std::fflush(stdout);
        }
    }
    idle(1000); // let the last fills end
    stepPeak = std::max(stepPeak, ProcessStats::residentKiB());
    const long afterSteps = ProcessStats::residentKiB();
    std::printf("stepping back: peak %.1f MiB, %.1f MiB over the open player (bound on kept frames %.0f MiB)\n",
                mib(stepPeak), mib(stepPeak - opened), kPausedBoundMiB);

    // Playing from the start.
    player.seek(MediaTime::zero());
    spin(player);
    int frames = 0;
    QObject::connect(&player, &Player::frameChanged, [&] { ++frames; });
    player.play();
    clock.restart();
    long playPeak = 0, playAfter3 = -1, playEnd = 0;
    while (clock.elapsed() < (seconds - 2) * 1000) {
        idle(1000);
        const long rss = ProcessStats::residentKiB();
        if (clock.elapsed() >= 3000) {
            playPeak = std::max(playPeak, rss);
            if (playAfter3 < 0)
                playAfter3 = rss;
        }
        playEnd = rss;
        std::printf("playing t=%5.1f s  media %6.2f s  frames shown %5d  RSS %7.1f MiB\n", clock.elapsed() / 1000.0,
                    player.currentTime().seconds(), frames, mib(rss));
        std::fflush(stdout);
    }
    player.pause();
    std::printf("before playing %.1f MiB (after the steps); playing, from 3 s on: peak %.1f MiB, %.1f MiB over the "
                "open player (bound on kept frames %.0f MiB), end %.1f MiB; %d frames in %.1f s\n",
                mib(afterSteps), mib(playPeak), mib(playPeak - opened), kPlayingBoundMiB, mib(playEnd), frames,
                clock.elapsed() / 1000.0);
    std::printf("load average at the end: %s\n", qPrintable(ProcessStats::loadAverage()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return SoundOutput::endProcess(run(argc, argv));
}
