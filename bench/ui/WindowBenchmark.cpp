// A real project window on a 1080p video with the real model: how long the main event loop is held while
// captures are lifted, while the preview renders after an edge change and while an export runs; the time from
// an edge change to the four new preview images on screen; and the memory a captured frame costs.
// With --memory [1080|2160] [captures]: an account of the memory over a long session of captures on a video
// with two subjects, and over the project saved and opened again.
#include "ContentView.h"
#include "export/SubjectVideo.h"
#include "fixtures/ProcessStats.h"
#include "Models/EdgeOptions.h"
#include "Platform/Imaging/ImagingPool.h"
#include "Platform/Media/FrameStore.h"
#include "Platform/Media/SoundOutput.h"
#include "Views/FramesList/ThumbnailCache.h"
#include "Views/Preview/BigPreviewView.h"
#include "Views/Preview/ExtractionPreviewView.h"
#include "Views/Preview/PreviewRenderController.h"
#include "Views/Shared/Icons.h"
#include "Views/Window/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <set>
#include <vector>

namespace {

class NoDialogs final : public Dialogs {
public:
    std::optional<QString> openProjectFile(QWidget *) override { return std::nullopt; }
    std::optional<QString> saveProjectFile(QWidget *, const QString &) override { return std::nullopt; }
    std::optional<VideoChoice> openVideoFile(QWidget *) override { return std::nullopt; }
    std::optional<QString> chooseOutputFolder(QWidget *) override { return std::nullopt; }
    SaveAnswer askToSaveChanges(QWidget *, const QString &) override { return SaveAnswer::discard; }
    void pickColour(QWidget *, const QColor &, std::function<QColor()>, std::function<void(const QColor &)>) override {}
};

// Ticks every 2 ms on the main thread and keeps the longest gap between two ticks.
class StallMonitor {
public:
    StallMonitor()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
    }
    double longestMs() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

template <class Pred> bool spinUntil(Pred pred, int guardMs = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

double residentMiB()
{
    return ProcessStats::residentKiB() / 1024.0;
}

// Counts the paint events a widget receives.
struct PaintWatch : QObject {
    explicit PaintWatch(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs measure(window, state, monitor) on a shown window with the video open in it, and returns what it
// returns; 1 when the video does not open.
template <class Measure> int withWindowOn(const QString &video, Measure measure)
{
    NoDialogs dialogs;
    ContentView window(dialogs, [] {});
    // On the stack here: a close must not also delete it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1500, 940);
    window.show();
    window.state().loadVideo(video);
    if (!spinUntil([&] { return window.state().duration() > MediaTime::zero(); })) {
        std::fprintf(stderr, "the video did not open\n");
        return 1;
    }
    spinUntil([] { return false; }, 500);
    StallMonitor monitor;
    return measure(window, window.state(), monitor);
}

bool allLifted(const AppState &state)
{
    const auto frames = state.allFrames();
    return std::all_of(frames.begin(), frames.end(), [](const CapturedFrame &f) { return f.subjectExtracted; });
}

// Resident memory beside the bytes of images each holder keeps, in MiB; shared images are counted once.
void account(const char *when, ContentView &window)
{
    const double mib = 1024.0 * 1024.0;
    std::set<qint64> seen;
    const auto add = [&seen](const QImage &image) {
        return image.isNull() || !seen.insert(image.cacheKey()).second ? 0.0 : double(image.sizeInBytes());
    };
    // What a record holds, packed or not, without decoding it.
    const auto held = [&seen](const FrameImage &image) {
        return !image || !seen.insert(image.key()).second ? 0.0 : double(image.heldBytes());
    };
    double stills = 0, subjects = 0, renders = 0;
    for (const CapturedFrame &f : window.state().allFrames()) {
        stills += held(f.thumbnail);
        subjects += held(f.subjectPreview);
    }
    for (const auto &[style, image] : window.preview()->renderController().renders())
        renders += add(image);
    double thumbnails = 0;
    for (const ThumbnailCache *cache : window.findChildren<ThumbnailCache *>())
        thumbnails += double(cache->bytes());
    const struct mallinfo2 heap = mallinfo2();
    std::printf("  %-26s resident %6.0f | records: stills %6.1f subjects %6.1f | list thumbnails %5.1f | preview "
                "renders %5.1f | frame stores %5.1f | imaging pool idle %5.1f | heap in use %6.0f, free kept %6.0f "
                "(MiB)  load %s\n",
                when, residentMiB(), stills / mib, subjects / mib, thumbnails / mib, renders / mib,
                double(Ffmpeg::FrameStore::allBytes()) / mib, double(ImagingPool::idleBytes()) / mib,
                double(heap.uordblks + heap.hblkhd) / mib, double(heap.fordblks) / mib,
                qPrintable(ProcessStats::loadAverage()));
    std::fflush(stdout);
}

// Captures `captures` frames one after the other, each once the one before is lifted, then saves the project
// and opens it again.
int memoryAccount(ContentView &window, AppState &state, StallMonitor &monitor, int width, int height, int captures)
{
    std::printf("memory of a session on a %dx%d video with two subjects, real model, %d captures\n", width, height,
                captures);
    account("opened", window);
    const double duration = state.duration().seconds();
    QElapsedTimer clock;
    double firstMs = 0, lastMs = 0;
    for (int i = 0; i < captures; ++i) {
        state.seek(MediaTime::fromSeconds((i + 0.5) * duration / captures));
        spinUntil([] { return false; }, 60);
        clock.restart();
        state.captureCurrentFrame();
        spinUntil([&] { return allLifted(state); });
        (i == 0 ? firstMs : lastMs) = clock.elapsed();
        if (i == 0) {
            spinUntil([] { return false; }, 500);
            account("after the first lifting", window);
        } else if ((i + 1) % 25 == 0) {
            spinUntil([] { return false; }, 500);
            account(qPrintable(QStringLiteral("after %1 captures").arg(i + 1)), window);
        }
    }
    std::printf("  capture to lifted: first %.0f ms, last %.0f ms\n", firstMs, lastMs);

    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("session.tindral"));
    state.saveProject(project);
    spinUntil([] { return false; }, 300);
    account("saved", window);
    monitor.reset();
    clock.restart();
    state.openProject(project);
    const bool done = spinUntil([&] { return !state.allFrames().empty() && allLifted(state); });
    const double reopenMs = clock.elapsed();
    const double stall = monitor.longestMs();
    spinUntil([] { return false; }, 500);
    account("opened again, regenerated", window);
    std::printf("  reopening: %s %zu frames regenerated in %.0f ms, longest main-loop stall %.1f ms\n",
                done ? "all" : "NOT ALL", state.allFrames().size(), reopenMs, stall);
    window.close();
    return 0;
}

// The times of captures, previews and an export, and the memory a captured frame costs.
int timings(ContentView &window, AppState &state, StallMonitor &monitor, int captures)
{
    // One capture first, so that the model is loaded before memory is counted.
    state.seek(MediaTime::fromSeconds(0.2));
    spinUntil([] { return false; }, 150);
    state.captureCurrentFrame();
    spinUntil([&] { return state.allFrames().front().subjectExtracted; });
    spinUntil([] { return false; }, 500);

    // Captures: each lifted by the model off the main thread.
    const double before = residentMiB();
    monitor.reset();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < captures; ++i) {
        state.seek(MediaTime::fromSeconds(0.5 + i * 1.3));
        spinUntil([] { return false; }, 150);
        state.captureCurrentFrame();
    }
    const bool lifted = spinUntil([&] { return allLifted(state); });
    const double captureMs = clock.elapsed();
    const double captureStall = monitor.longestMs();
    spinUntil([] { return false; }, 1000);
    const double afterFirst = residentMiB();

    // As many again: the bounded caches (decoded frames, image buffers) are full by now, so what the resident
    // memory still grows by is what the captured frames themselves hold.
    for (int i = 0; i < captures; ++i) {
        state.seek(MediaTime::fromSeconds(0.9 + i * 1.3));
        spinUntil([] { return false; }, 150);
        state.captureCurrentFrame();
    }
    spinUntil([&] { return allLifted(state); });
    spinUntil([] { return false; }, 1000);
    const double afterSecond = residentMiB();
    const double perFrame = (afterSecond - afterFirst) / captures;

    // Preview: an edge change, then the four new images stored and painted.
    ExtractionPreviewView *preview = window.preview();
    PreviewRenderController &renders = preview->renderController();
    int stored = 0;
    QObject::connect(&renders, &PreviewRenderController::rendersChanged, [&stored] { ++stored; });
    PaintWatch painted(preview->bigPreview());
    state.setSelection({state.allFrames().front().id});
    spinUntil([&] { return stored > 0; });
    std::vector<double> updates, stalls;
    for (int i = 0; i < 8; ++i) {
        EdgeOptions o = state.edgeOptions();
        o.shrink = 1 + (i % 4);
        o.feather = 2;
        o.outline = true;
        o.outlineWidth = 6;
        spinUntil([] { return false; }, 300);
        const int storedBefore = stored;
        monitor.reset();
        clock.restart();
        state.setEdgeOptions(o);
        spinUntil([&] { return stored > storedBefore; });
        const int paintsBefore = painted.count;
        spinUntil([&] { return painted.count > paintsBefore; }, 5000);
        updates.push_back(clock.nsecsElapsed() / 1e6);
        stalls.push_back(monitor.longestMs());
    }

    // Export of every captured frame, merged.
    QTemporaryDir out;
    state.setOutputFolder(out.path());
    monitor.reset();
    clock.restart();
    state.runExport(ExportMode::merged);
    spinUntil([&] { return !state.progress().isRunning && state.exportFinishedFolder(); });
    const double exportMs = clock.elapsed();
    const double exportStall = monitor.longestMs();

    std::printf("window on a 1080p video, real model, %d captures after a first one (target: no stall above 50 ms)\n",
                captures);
    std::printf("  captures lifted          %s in %.0f ms, longest main-loop stall %.1f ms\n",
                lifted ? "all" : "NOT ALL", captureMs, captureStall);
    std::printf("  edge change -> 4 images  median %.1f ms, worst %.1f ms (target < 150 ms); longest stall %.1f ms\n",
                median(updates), *std::max_element(updates.begin(), updates.end()),
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("  export, merged           %.0f ms for %d frames, longest main-loop stall %.1f ms\n", exportMs,
                2 * captures + 1, exportStall);
    std::printf(
        "  memory per captured frame %.1f MiB (resident growth over the second %d captures; %.0f MiB before the "
        "first %d, %.0f after, %.0f after the second)\n",
        perFrame, captures, before, captures, afterFirst, afterSecond);
    window.close();
    return 0;
}

int run(int argc, char **argv)
{
    QApplication app(argc, argv);
    Icons::setUpTheme();
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
        const int height = argc > 2 && atoi(argv[2]) == 2160 ? 2160 : 1080, width = height * 16 / 9;
        const int captures = argc > 3 ? std::max(1, atoi(argv[3])) : 100;
        return withWindowOn(SubjectVideo::make(width, height, 300, true, 2),
                            [&](auto &window, auto &state, auto &monitor) {
                                return memoryAccount(window, state, monitor, width, height, captures);
                            });
    }
    const int captures = argc > 1 ? std::max(1, atoi(argv[1])) : 6;
    return withWindowOn(SubjectVideo::make(1920, 1080, 300, true), [&](auto &window, auto &state, auto &monitor) {
        return timings(window, state, monitor, captures);
    });
}

} // namespace

int main(int argc, char **argv)
{
    return SoundOutput::endProcess(run(argc, argv));
}
