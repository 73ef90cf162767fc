#pragma once

#include "fixtures/FakeSegmenter.h"
#include "Platform/Media/FrameGenerator.h"
#include "Platform/Media/MovieAsset.h"
#include "State/AppState.h"
#include "State/PlayerControl.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

// Reaches the state's private whole assignments, to check their announcement rules.
class AppStateTestPeer {
public:
    static void setProgress(AppState &s, const ExportProgress &p) { s.setProgress(p); }
    static void setFailures(AppState &s, std::vector<ExportFailure> f) { s.setFailures(std::move(f)); }
    static void mutateFailures(AppState &s)
    {
        s.mutateFailures([](std::vector<ExportFailure> &) {});
    }
    static void mutateProgress(AppState &s)
    {
        s.mutateProgress([](ExportProgress &) {});
    }
    static void mutateSelection(AppState &s)
    {
        s.mutateSelection([](std::set<Uuid> &) {});
    }
};

namespace StateTest {

// Spins the event loop until the condition holds; fails the test after a long guard (never a timing check).
template <class Pred> bool waitUntil(Pred pred, int guardMs = 30000)
{
    QDeadlineTimer deadline(guardMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline void drainEvents(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// A player that does what it is told, records what it was asked and calls its observers on demand.
class FakePlayer : public PlayerControl {
public:
    struct Log {
        std::vector<std::string> calls; // "play", "pause", "step 1", "seek v/ts", "replace path|none"
        std::map<int, std::function<void(const MediaTime &)>> observers;
        std::vector<int> removed;
        MediaTime interval;
        // Runs when the player is destroyed, as the real player's sound output runs the event loop then.
        std::function<void()> whenDestroyed;
    };

    explicit FakePlayer(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    ~FakePlayer() override
    {
        if (m_log->whenDestroyed)
            m_log->whenDestroyed();
    }

    Status status = Status::paused;
    MediaTime time = MediaTime::zero();

    void replaceCurrentItem(std::shared_ptr<MovieAsset> asset) override
    {
        m_hasItem = asset != nullptr;
        m_log->calls.push_back("replace " + (asset ? asset->path().toStdString() : std::string("none")));
    }
    bool hasItem() const override { return m_hasItem; }
    void play() override
    {
        status = Status::playing;
        m_log->calls.push_back("play");
    }
    void pause() override
    {
        status = Status::paused;
        m_log->calls.push_back("pause");
    }
    Status timeControlStatus() const override { return status; }
    MediaTime currentTime() const override { return time; }
    void stepByCount(int frames) override { m_log->calls.push_back("step " + std::to_string(frames)); }
    void seek(const MediaTime &t) override
    {
        m_log->calls.push_back("seek " + std::to_string(t.value) + "/" + std::to_string(t.timescale));
    }
    int addPeriodicTimeObserver(const MediaTime &interval, std::function<void(const MediaTime &)> cb) override
    {
        m_log->interval = interval;
        const int token = m_next++;
        m_log->observers[token] = std::move(cb);
        return token;
    }
    void removeTimeObserver(int token) override
    {
        m_log->observers.erase(token);
        m_log->removed.push_back(token);
    }

    // Calls every observer with the current time, as the real player does on its timer.
    void tick()
    {
        const auto observers = m_log->observers;
        for (const auto &[token, cb] : observers)
            cb(time);
    }

private:
    std::shared_ptr<Log> m_log;
    bool m_hasItem = false;
    int m_next = 1;
};

// A gate that worker threads wait at until the test opens it.
class Gate {
public:
    explicit Gate(bool open = true) : m_open(open) {}
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_cv.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    int waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open;
    int m_waiting = 0;
};

// Stills of a flat colour: red encodes the time in tenths of a second, blue the generator's tag (one per video).
// Chosen times fail; every call passes the gate first and is recorded.
class FakeFrames : public FrameGenerator {
public:
    FakeFrames(int tag, std::shared_ptr<Gate> gate) : m_tag(tag), m_gate(std::move(gate)) {}

    std::set<int> failingMs;

    QImage imageAt(const MediaTime &t) override
    {
        m_gate->pass();
        const double s = t.seconds();
        {
            std::lock_guard lock(m_mutex);
            m_times.push_back(t);
        }
        if (failingMs.count(qRound(s * 1000)))
            throw AppError::frameExtractionFailed(QStringLiteral("image illisible"));
        QImage image(64, 48, QImage::Format_RGBA8888_Premultiplied);
        image.fill(QColor(qBound(0, qRound(s * 10), 255), 128, m_tag, 255));
        return image;
    }

    std::vector<MediaTime> times() const
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    int m_tag;
    std::shared_ptr<Gate> m_gate;
    mutable std::mutex m_mutex;
    std::vector<MediaTime> m_times;
};

// Reads the tag and the time (tenths of a second) back from a still of FakeFrames.
inline int tagOf(const QImage &image)
{
    return qBlue(image.pixel(0, 0));
}
inline int tenthsOf(const QImage &image)
{
    return qRed(image.pixel(0, 0));
}

// A segmenter that waits at a gate, then segments like the given fake.
class GatedSegmenter : public ForegroundSegmenter {
public:
    GatedSegmenter(std::shared_ptr<ForegroundSegmenter> inner, std::shared_ptr<Gate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate))
    {
    }
    InstanceMasks segment(const QImage &still) override
    {
        m_gate->pass();
        return m_inner->segment(still);
    }

private:
    std::shared_ptr<ForegroundSegmenter> m_inner;
    std::shared_ptr<Gate> m_gate;
};

// Duration loads that the test finishes, or that finish at once with `automatic`.
class FakeDurations {
public:
    std::optional<MediaTime> automatic = MediaTime(600 * 10, 600);

    QFuture<MediaTime> load(const QString &path)
    {
        paths.push_back(path);
        if (automatic)
            return QtFuture::makeReadyFuture(*automatic);
        auto promise = std::make_shared<QPromise<MediaTime>>();
        promise->start();
        pending.push_back(promise);
        return promise->future();
    }
    void finish(size_t index, const MediaTime &t)
    {
        pending.at(index)->addResult(t);
        pending.at(index)->finish();
    }
    void fail(size_t index, const QString &description)
    {
        pending.at(index)->setException(PlatformError(description));
        pending.at(index)->finish();
    }

    std::vector<QString> paths;
    std::vector<std::shared_ptr<QPromise<MediaTime>>> pending;
};

// Everything a state on fakes is made of; the state itself is made by make().
struct Fakes {
    std::shared_ptr<FakePlayer::Log> playerLog = std::make_shared<FakePlayer::Log>();
    FakePlayer *player = nullptr; // owned by the state
    std::shared_ptr<Gate> grabGate = std::make_shared<Gate>();
    std::shared_ptr<Gate> liftGate = std::make_shared<Gate>();
    std::shared_ptr<ForegroundSegmenter> segmenter = FakeSegmenter::rects({QRect(8, 8, 24, 24)});
    std::shared_ptr<FakeDurations> durations = std::make_shared<FakeDurations>();
    std::vector<std::shared_ptr<FakeFrames>> generators; // one per video opened, tagged 1, 2, …
    std::set<int> failingMs;                             // times at which every generator fails
    std::vector<QString> openedFolders;

    std::unique_ptr<AppState> make() { return std::make_unique<AppState>(dependencies()); }

    // What make() builds the state from, for a state that something else owns (a window).
    AppStateDependencies dependencies()
    {
        AppStateDependencies deps;
        deps.makePlayer = [this] {
            auto p = std::make_unique<FakePlayer>(playerLog);
            player = p.get();
            return p;
        };
        deps.makeFrameGenerator = [this](const std::shared_ptr<MovieAsset> &) {
            auto g = std::make_shared<FakeFrames>(int(generators.size()) + 1, grabGate);
            g->failingMs = failingMs;
            generators.push_back(g);
            return std::shared_ptr<FrameGenerator>(g);
        };
        auto durationsRef = durations;
        deps.loadDuration = [durationsRef](const std::shared_ptr<MovieAsset> &asset) {
            return durationsRef->load(asset->path());
        };
        deps.segmenter = std::make_shared<GatedSegmenter>(segmenter, liftGate);
        deps.openFolder = [this](const QString &path) { openedFolders.push_back(path); };
        return deps;
    }
};

// Which properties announced a change since the last reset, and in which order.
class Announcements {
public:
    explicit Announcements(AppState &state)
    {
        add(state, &AppState::videoURLChanged, "videoURL");
        add(state, &AppState::currentTimeChanged, "currentTime");
        add(state, &AppState::durationChanged, "duration");
        add(state, &AppState::isPlayingChanged, "isPlaying");
        add(state, &AppState::groupsChanged, "groups");
        add(state, &AppState::activeGroupIDChanged, "activeGroupID");
        add(state, &AppState::selectionChanged, "selection");
        add(state, &AppState::outputFolderChanged, "outputFolder");
        add(state, &AppState::cropToSubjectChanged, "cropToSubject");
        add(state, &AppState::selectedFilterChanged, "selectedFilter");
        add(state, &AppState::edgeOptionsChanged, "edgeOptions");
        add(state, &AppState::progressChanged, "progress");
        add(state, &AppState::failuresChanged, "failures");
        add(state, &AppState::exportFinishedFolderChanged, "exportFinishedFolder");
        add(state, &AppState::projectURLChanged, "projectURL");
        add(state, &AppState::errorMessageChanged, "errorMessage");
    }
    bool has(const std::string &property) const { return m_seen.count(property) > 0; }
    const std::set<std::string> &all() const { return m_seen; }
    const std::vector<std::string> &order() const { return m_order; }
    void reset()
    {
        m_seen.clear();
        m_order.clear();
    }

private:
    template <class Signal> void add(AppState &state, Signal signal, const char *name)
    {
        QObject::connect(&state, signal, &m_context, [this, name] {
            m_seen.insert(name);
            m_order.push_back(name);
        });
    }

    QObject m_context;
    std::set<std::string> m_seen;
    std::vector<std::string> m_order;
};

// A state on fakes with a temporary folder, and the steps most tests take. Each test file's environment
// builds on it and makes the state once its fakes are set up.
struct StateEnv {
    Fakes fakes;
    std::unique_ptr<AppState> state;
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }
    // A folder made under the temporary folder.
    QString folder(const QString &name) const
    {
        QDir(dir.path()).mkpath(name);
        return dir.filePath(name);
    }
    // An empty file made under the temporary folder.
    QString emptyFile(const QString &name) const
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        return dir.filePath(name);
    }
    // Captures at `seconds`; the new frame's identifier, its images not awaited.
    Uuid captureAt(double seconds)
    {
        fakes.player->time = MediaTime::fromSeconds(seconds);
        state->captureCurrentFrame();
        return state->allFrames().back().id;
    }
};

} // namespace StateTest
