// Plays a 1080p file for a minute and prints the resident memory as it goes.
#include "fixtures/VideoFixtures.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Player.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {

long rssKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::printf("making the 1080p fixture (%d s)...\n", seconds + 2);
    std::fflush(stdout);
    const QString path = VideoFixtures::hd1080(seconds + 2);
    Player player;
    player.replaceCurrentItem(MovieAsset::create(path));
    int frames = 0;
    QObject::connect(&player, &Player::frameChanged, [&] { ++frames; });
    player.play();
    QElapsedTimer clock;
    clock.start();
    long first = -1, peak = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const long rss = rssKiB();
        peak = std::max(peak, rss);
        if (first < 0 && clock.elapsed() >= 3000)
            first = rss;
        std::printf("t=%5.1f s  media %6.2f s  frames shown %5d  RSS %7.1f MiB\n", clock.elapsed() / 1000.0,
                    player.currentTime().seconds(), frames, rss / 1024.0);
        std::fflush(stdout);
        if (clock.elapsed() >= seconds * 1000) {
            std::printf("RSS after 3 s %.1f MiB, peak %.1f MiB, end %.1f MiB, growth %.1f MiB; %d frames in %.1f s\n",
                        first / 1024.0, peak / 1024.0, rss / 1024.0, (rss - first) / 1024.0, frames,
                        clock.elapsed() / 1000.0);
            app.quit();
        }
    });
    sampler.start(5000);
    return app.exec();
}
