// Stills and steps of the player and the still generator, each beside the `ffmpeg -ss` process for the same frames, in
// one run, on a 1920x1080 H.264 file (30 fps, 2 s GOP, B-frames):
//   - stills at random times and stills of the next frame, from one extractor kept open;
//   - one-frame steps of the paused player: -1 onto the last frame of the previous GOP, -1 elsewhere, +1,
//     made at the pace of a held arrow key (25 a second) and as fast as they complete.
// Beside the random stills, libavcodec alone decoding the same frames: the limit of what a still can cost.
// Prints the machine's load with the figures: the numbers only compare within one run.
// Then what the window reads of 500 MB files in each container, and of 2 GB damaged or unusual ones, and what Play
// reads near the end of a 2 GB file with sound (FileReads.cpp).
// Usage: bench_media [stills (24)] [rounds of steps (6)] [--files-only | --sound-only | --no-files] [--megabytes N
// (500)] [--damaged-megabytes N (2000)] [--sound-megabytes N (2000)]; a size of 0 for the first two leaves their files
// out. Run from the build folder.
#include "bench/media/FileReads.h"
#include "fixtures/ProcessStats.h"
#include "fixtures/VideoFixtures.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/SoundOutput.h"
#include "Services/VideoFrameExtractorService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double kFps = 30.0;
constexpr int kGop = 60;
constexpr int kFrames = 600;

double ffmpegStillMs(const QString &path, int frame)
{
    // The frame's own start time, as the tools' accurate seek reads it.
    const double seconds = std::max(0.0, frame / kFps - 0.0001);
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
    std::vector<int> frames; // the frame each sample gave, for the ffmpeg column
    void add(double v, int frame)
    {
        ms.push_back(v);
        frames.push_back(frame);
    }
    double quantile(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5))];
    }
    double median() const { return quantile(0.5); }
    double p90() const { return quantile(0.9); }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// The same frames through the ffmpeg tool: at most `limit` of them, spread over the samples.
Stats ffmpegFor(const QString &path, const Stats &ours, size_t limit)
{
    Stats theirs;
    if (ours.frames.empty())
        return theirs;
    const size_t n = std::min(limit, ours.frames.size());
    for (size_t i = 0; i < n; ++i) {
        const int frame = ours.frames[i * ours.frames.size() / n];
        theirs.add(ffmpegStillMs(path, frame), frame);
    }
    return theirs;
}

// libavcodec alone, with as many threads as the still decoder: for each frame, a seek to the key frame before it
// and a decode up to it, one request after the other, without colour conversion. No still can come faster.
Stats decodingLimit(const QString &path, const Stats &ours)
{
    Stats limit;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return limit;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    AVCodecContext *context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0) {
        context->thread_count = Ffmpeg::VideoDecoder::defaultThreads();
        if (avcodec_open2(context, codec, nullptr) >= 0) {
            const AVRational timeBase = format->streams[stream]->time_base;
            for (const int index : ours.frames) {
                const int64_t target = av_rescale_q(index, AVRational{1, int(kFps)}, timeBase);
                QElapsedTimer timer;
                timer.start();
                av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(context);
                bool done = false, flushed = false;
                while (!done) {
                    const int r = avcodec_receive_frame(context, frame);
                    if (r == 0) {
                        done = frame->best_effort_timestamp >= target;
                        av_frame_unref(frame);
                    } else if (r != AVERROR(EAGAIN) || flushed) {
                        break;
                    } else if (av_read_frame(format, packet) < 0) {
                        avcodec_send_packet(context, nullptr);
                        flushed = true;
                    } else {
                        if (packet->stream_index == stream)
                            avcodec_send_packet(context, packet);
                        av_packet_unref(packet);
                    }
                }
                limit.add(timer.nsecsElapsed() / 1e6, index);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return limit;
}

void row(const char *name, const Stats &ours, const Stats &theirs)
{
    std::printf("%-52s median %7.1f  p90 %7.1f  max %7.1f ms (n=%3zu) | ffmpeg -ss median %6.1f ms (n=%2zu) | "
                "ratio %.3f\n",
                name, ours.median(), ours.p90(), ours.max(), ours.ms.size(), theirs.median(), theirs.ms.size(),
                theirs.median() > 0 ? ours.median() / theirs.median() : 0.0);
    std::fflush(stdout);
}

void spin(Player &player)
{
    while (player.isBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (player.isBusy())
            QThread::usleep(100);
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

int shownFrame(const Player &player)
{
    return int(std::llround(player.currentTime().seconds() * kFps));
}

struct StepStats {
    Stats ontoPreviousGop, backElsewhere, forward;
};

// Rounds of: an exact seek into the middle of a GOP, steps back across two key frames, 10 steps forward. paceMs: the
// time from one step's start to the next one's (0: as soon as the frame is shown).
StepStats stepRounds(Player &player, int rounds, int paceMs, std::mt19937 &random)
{
    StepStats s;
    std::uniform_int_distribution<int> gopOf(3, kFrames / kGop - 1);
    std::uniform_int_distribution<int> offsetOf(5, kGop - 5);
    for (int round = 0; round < rounds; ++round) {
        const int start = gopOf(random) * kGop + offsetOf(random);
        player.seek(MediaTime(start, int(kFps)));
        spin(player);
        auto one = [&](int count, Stats &elsewhere) {
            QElapsedTimer timer;
            timer.start();
            player.stepByCount(count);
            spin(player);
            const double ms = timer.nsecsElapsed() / 1e6;
            const int frame = shownFrame(player);
            (count < 0 && frame % kGop == kGop - 1 ? s.ontoPreviousGop : elsewhere).add(ms, frame);
            if (paceMs > 0)
                idle(std::max(0, paceMs - int(ms)));
        };
        const int back = start % kGop + kGop + 5;
        for (int i = 0; i < back && shownFrame(player) > 0; ++i)
            one(-1, s.backElsewhere);
        for (int i = 0; i < 10; ++i)
            one(1, s.forward);
    }
    return s;
}

int run(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int megabytes = args.contains("--megabytes") ? args.value(args.indexOf("--megabytes") + 1).toInt() : 500;
    const int damagedMegabytes =
        args.contains("--damaged-megabytes") ? args.value(args.indexOf("--damaged-megabytes") + 1).toInt() : 2000;
    const int soundMegabytes =
        args.contains("--sound-megabytes") ? args.value(args.indexOf("--sound-megabytes") + 1).toInt() : 2000;
    if (args.contains("--files-only"))
        return fileReads(megabytes, damagedMegabytes);
    if (args.contains("--sound-only"))
        return soundReads(soundMegabytes);
    const int stills = argc > 1 && args[1].toInt() > 0 ? args[1].toInt() : 24;
    const int rounds = argc > 2 && args[2].toInt() > 0 ? args[2].toInt() : 6;
    std::printf("making the 1080p fixture...\n");
    const QString path = VideoFixtures::hd1080(kFrames / int(kFps));
    std::printf("%u hardware threads; load average at the start: %s\n\n", std::thread::hardware_concurrency(),
                qPrintable(ProcessStats::loadAverage()));
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> frameOf(0, kFrames - 1);

    // Stills from one extractor kept open (the file and the decoder stay open between grabs).
    const std::shared_ptr<MovieAsset> asset = MovieAsset::create(path);
    VideoFrameExtractorService extractor;
    extractor.prepare(asset);
    extractor.grab(MediaTime::zero()); // opening is not part of a grab
    Stats randomStills, nextStills;
    for (int i = 0; i < stills; ++i) {
        const int frame = frameOf(random);
        QElapsedTimer timer;
        timer.start();
        const QImage image = extractor.grab(MediaTime(frame, int(kFps)));
        randomStills.add(timer.nsecsElapsed() / 1e6, frame);
        if (image.isNull())
            std::fprintf(stderr, "no still of frame %d\n", frame);
    }
    for (int i = 0; i < stills / 2; ++i) {
        const int frame = frameOf(random) % (kFrames - 1);
        extractor.grab(MediaTime(frame, int(kFps)));
        QElapsedTimer timer;
        timer.start();
        extractor.grab(MediaTime(frame + 1, int(kFps)));
        nextStills.add(timer.nsecsElapsed() / 1e6, frame + 1);
    }

    // The paused player's steps.
    Player player;
    player.replaceCurrentItem(asset);
    spin(player);
    const StepStats paced = stepRounds(player, rounds, 40, random);
    const StepStats burst = stepRounds(player, rounds, 0, random);
    const QString loadAfterOurs = ProcessStats::loadAverage();

    std::printf("operation (ours)                                     | the ffmpeg tool for the same frames\n");
    row("still at a random time, extractor kept open", randomStills, ffmpegFor(path, randomStills, 24));
    const Stats limit = decodingLimit(path, randomStills);
    std::printf("%-52s median %7.1f  p90 %7.1f  max %7.1f ms (n=%3zu) | ours over this: median %.2f, p90 %.2f\n",
                "  libavcodec alone, decoding the same frames", limit.median(), limit.p90(), limit.max(),
                limit.ms.size(), limit.median() > 0 ? randomStills.median() / limit.median() : 0.0,
                limit.p90() > 0 ? randomStills.p90() / limit.p90() : 0.0);
    row("still of the next frame, extractor kept open", nextStills, ffmpegFor(path, nextStills, 8));
    row("step -1 onto the last frame of the previous GOP, 25/s", paced.ontoPreviousGop,
        ffmpegFor(path, paced.ontoPreviousGop, 8));
    row("step -1 anywhere else, 25/s", paced.backElsewhere, ffmpegFor(path, paced.backElsewhere, 8));
    row("step +1, 25/s", paced.forward, ffmpegFor(path, paced.forward, 8));
    row("step -1 onto the last frame of the previous GOP, burst", burst.ontoPreviousGop,
        ffmpegFor(path, burst.ontoPreviousGop, 8));
    row("step -1 anywhere else, burst", burst.backElsewhere, ffmpegFor(path, burst.backElsewhere, 8));
    row("step +1, burst", burst.forward, ffmpegFor(path, burst.forward, 8));

    // Reference: a whole GOP's decode by the ffmpeg tool on one thread.
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-threads", "1", "-i", path, "-frames:v", "60", "-f",
                             "null", "-"});
    process.waitForFinished(-1);
    const double gop = timer.nsecsElapsed() / 1e6;
    std::printf("\nreference: decode of one GOP (60 frames, 1 thread, incl. start-up) %.1f ms, %.2f ms a frame\n", gop,
                gop / 60);
    std::printf("load average after our part: %s; at the end: %s\n", qPrintable(loadAfterOurs),
                qPrintable(ProcessStats::loadAverage()));
    if (args.contains("--no-files"))
        return 0;
    const int files = fileReads(megabytes, damagedMegabytes);
    return soundReads(soundMegabytes) != 0 ? 1 : files;
}

} // namespace

int main(int argc, char **argv)
{
    return SoundOutput::endProcess(run(argc, argv));
}
