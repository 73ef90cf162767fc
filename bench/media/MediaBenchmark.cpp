// Still grabs at random times in a 1080p H.264 file (2 s GOP) against `ffmpeg -ss` accurate seek, and
// one-frame steps of the paused player. Prints the figures; run from the build folder.
#include "fixtures/VideoFixtures.h"
#include "Platform/Media/FfmpegFrameGenerator.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Player.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

double ffmpegStillMs(const QString &path, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-ss", QString::number(seconds, 'f', 6), "-i", path,
                             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    if (out.size() != 1920 * 1080 * 4)
        std::fprintf(stderr, "ffmpeg gave %lld bytes\n", static_cast<long long>(out.size()));
    return timer.nsecsElapsed() / 1e6;
}

struct Stats {
    std::vector<double> ms;
    double mean() const
    {
        double s = 0;
        for (double v : ms)
            s += v;
        return ms.empty() ? 0 : s / ms.size();
    }
    double median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void print(const char *name, const Stats &s)
{
    std::printf("%-44s mean %8.2f ms  median %8.2f ms  max %8.2f ms  (n=%zu)\n", name, s.mean(), s.median(), s.max(),
                s.ms.size());
}

double stepMs(Player &player, int count)
{
    QElapsedTimer timer;
    timer.start();
    player.stepByCount(count);
    while (player.isBusy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::printf("making the 1080p fixture...\n");
    const QString path = VideoFixtures::hd1080(20);
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> frameOf(0, 599);
    const int n = argc > 1 ? std::atoi(argv[1]) : 24;

    // Still grabs with one generator (file and decoder stay open), then ffmpeg for the same times.
    std::vector<double> times;
    for (int i = 0; i < n; ++i)
        times.push_back(frameOf(random) / 30.0 + 0.01);
    FfmpegFrameGenerator generator(path);
    generator.imageAt(MediaTime::zero()); // opening is not part of a grab
    Stats ours, theirs;
    for (double t : times) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = generator.imageAt(MediaTime::fromSeconds(t, 30000));
        ours.ms.push_back(timer.nsecsElapsed() / 1e6);
        if (image.isNull())
            std::fprintf(stderr, "no still at %f\n", t);
    }
    for (double t : times)
        theirs.ms.push_back(ffmpegStillMs(path, t));
    print("still at a random time (generator)", ours);
    print("still at a random time (ffmpeg -ss)", theirs);
    std::printf("ratio generator / ffmpeg (mean): %.3f\n\n", ours.mean() / theirs.mean());

    // Generator: neighbouring stills, as captures after steps.
    Stats genForward, genBackward;
    for (int i = 0; i < n / 2; ++i) {
        const int start = 30 + frameOf(random) % 500;
        generator.imageAt(MediaTime(start, 30));
        QElapsedTimer timer;
        timer.start();
        generator.imageAt(MediaTime(start + 1, 30));
        genForward.ms.push_back(timer.nsecsElapsed() / 1e6);
        for (int k = 0; k < 3; ++k) {
            timer.restart();
            generator.imageAt(MediaTime(start - k, 30));
            genBackward.ms.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    print("generator: next frame's still", genForward);
    print("generator: previous frames' stills", genBackward);

    // Paused player: one-frame steps forward, then backward.
    Player player;
    player.replaceCurrentItem(MovieAsset::create(path));
    while (player.isBusy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    Stats forward, backward, backwardAcrossKey;
    for (int round = 0; round < 4; ++round) {
        player.seek(MediaTime(75 + 120 * round, 30)); // in the middle of a group of pictures
        while (player.isBusy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        for (int i = 0; i < 10; ++i)
            forward.ms.push_back(stepMs(player, 1));
        for (int i = 0; i < 30; ++i) // 85 back to 55: crosses the key frame at 60
            (75 + 120 * round + 10 - i <= 60 ? backwardAcrossKey : backward).ms.push_back(stepMs(player, -1));
    }
    print("player: step +1 while paused", forward);
    print("player: step -1 while paused (same GOP)", backward);
    print("player: step -1 while paused (at/before key)", backwardAcrossKey);

    // References: one frame's decode and a whole GOP's decode, by the ffmpeg tool.
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-threads", "1", "-i", path, "-frames:v", "60", "-f",
                             "null", "-"});
    process.waitForFinished(-1);
    const double gop = timer.nsecsElapsed() / 1e6;
    std::printf("\nreference: decode of one GOP (60 frames, 1 thread, incl. start-up) %.1f ms, %.2f ms a frame\n", gop,
                gop / 60);
    return 0;
}
