#include "Platform/Media/Player.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegAudio.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/SoundOutput.h"
#include "Platform/Media/StepBackPrefetcher.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr size_t kQueuedFrames = 3; // decoded ahead while playing
constexpr double kAudioAhead = 0.3; // seconds of sound decoded ahead

// Decoded frames kept in the decoder's own format. Paused: for steps, with the groups of pictures behind
// the frame on screen decoded ahead (256 MiB: about 80 frames of 1080p 4:2:0, 20 of 4K, 10 of 4K 10-bit).
// Playing: a short trail of the frames shown, the rest is dropped.
constexpr int64_t kPausedBudget = 256ll << 20;
constexpr int64_t kPlayingBudget = 48ll << 20;
constexpr int kAheadWeight = 3; // frames after the one on screen go first, three times as fast

// Each frame thread holds a frame in flight (about 6.5 MiB at 1080p, four times that at 4K). The groups of
// pictures behind the frame on screen are decoded with StepBackPrefetcher::threadsFor threads, while paused.
constexpr int kDecodeThreads = 4; // the frames on screen

} // namespace

// The decode thread of a player: opens the item, carries out seeks and steps, decodes ahead while
// playing, and hands results to the main thread.
class PlayerEngine {
public:
    struct Frame {
        QImage image;
        int64_t value = 0;
        int64_t end = 0;
        uint64_t generation = 0;
    };
    enum class Kind { open, seek, step };
    struct Result {
        Kind kind = Kind::open;
        uint64_t generation = 0;
        bool ok = false;
        Frame frame;
        MediaTime time;     // the position the command lands on
        bool atEnd = false; // a seek to or past the end
        int32_t timescale = 600;
        MediaTime duration;
        QString error;
    };

    PlayerEngine(std::function<void()> notify, int sampleRate, int channels, Ffmpeg::AudioBuffer *audio)
        : m_notify(std::move(notify)), m_sampleRate(sampleRate), m_channels(channels), m_audioBuffer(audio)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~PlayerEngine()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_interrupt = true; // an opening or a seek under way stops reading
        }
        {
            std::lock_guard lock(m_prefetchMutex);
            if (m_prefetch)
                m_prefetch->stop(); // a step waiting for its fill goes on at once
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void open(std::shared_ptr<MovieAsset> asset, uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        m_commands.clear();
        m_frames.clear();
        m_interrupt = true; // the item being opened or read is replaced: it stops at its next read
        m_openAsset = std::move(asset);
        m_openPending = true;
        m_openGeneration = generation;
        m_wake.notify_all();
    }

    void seek(const MediaTime &t, uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        m_commands.clear(); // an absolute position makes earlier moves moot
        m_commands.push_back(Command{Kind::seek, t, 0, std::nullopt, generation});
        m_wake.notify_all();
    }

    void step(int count, std::optional<int64_t> fromValue, uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        if (!m_commands.empty() && m_commands.back().kind == Kind::step) {
            m_commands.back().count += count;
            m_commands.back().generation = generation;
        } else {
            m_commands.push_back(Command{Kind::step, {}, count, fromValue, generation});
        }
        m_wake.notify_all();
    }

    // shownValue: when pausing, the start of the frame on screen, in the item's timescale.
    void setPlaying(bool playing, std::optional<int64_t> shownValue = std::nullopt)
    {
        std::lock_guard lock(m_mutex);
        m_playing = playing;
        if (!playing && shownValue)
            m_pausedOn = shownValue;
        m_wake.notify_all();
    }

    void seekAudio(double seconds)
    {
        std::lock_guard lock(m_mutex);
        m_audioSeek = seconds;
        m_wake.notify_all();
    }

    std::vector<Result> takeResults()
    {
        std::lock_guard lock(m_mutex);
        std::vector<Result> out;
        out.swap(m_results);
        return out;
    }

    // The next frame decoded ahead for this generation, dropping stale ones.
    std::optional<Frame> peek(uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        while (!m_frames.empty() && m_frames.front().generation != generation)
            m_frames.pop_front();
        if (m_frames.empty())
            return std::nullopt;
        return m_frames.front();
    }

    void pop()
    {
        std::lock_guard lock(m_mutex);
        if (!m_frames.empty())
            m_frames.pop_front();
        m_wake.notify_all();
    }

    bool ended(uint64_t generation) const
    {
        std::lock_guard lock(m_mutex);
        return m_ended && m_endedGeneration == generation && m_frames.empty();
    }

private:
    struct Command {
        Kind kind;
        MediaTime time;
        int count = 0;
        std::optional<int64_t> fromValue;
        uint64_t generation = 0;
    };

    Frame makeFrame(const Ffmpeg::VideoDecoder::Frame &f, uint64_t generation)
    {
        Frame frame;
        frame.image = m_video->toImage(f);
        frame.value = m_video->toMediaTime(f.pts).value;
        frame.end = m_video->toMediaTime(f.pts + std::max<int64_t>(1, f.duration)).value;
        frame.generation = generation;
        return frame;
    }

    void post(Result result)
    {
        {
            std::lock_guard lock(m_mutex);
            m_results.push_back(std::move(result));
        }
        m_notify();
    }

    void doOpen(const std::shared_ptr<MovieAsset> &asset, uint64_t generation, bool playing)
    {
        {
            std::lock_guard lock(m_prefetchMutex);
            m_prefetch.reset(); // stops its fill and joins
        }
        m_audio.reset();
        m_video.reset();
        m_store.reset();
        Result result;
        result.kind = Kind::open;
        result.generation = generation;
        if (!asset) {
            result.ok = true;
            post(std::move(result));
            return;
        }
        try {
            m_store = std::make_shared<Ffmpeg::FrameStore>(playing ? kPlayingBudget : kPausedBudget, kAheadWeight);
            m_video = std::make_unique<Ffmpeg::VideoDecoder>(asset, kDecodeThreads, m_store, &m_interrupt);
            m_video->setWaitsForFills(true);
            m_video->setFastConversion(true);
            const MediaTime zero = m_video->toMediaTime(m_video->firstPts());
            result.timescale = zero.timescale;
            result.duration = m_video->duration();
            QString error;
            if (auto f = m_video->frameAt(m_video->firstPts(), &error)) {
                result.frame = makeFrame(*f, generation);
                result.ok = true;
                m_resultPts = f->pts;
            } else {
                result.error = error;
            }
            result.time = MediaTime(0, zero.timescale);
        } catch (const PlatformError &error) {
            m_video.reset();
            m_store.reset();
            result.error = error.description();
        }
        if (m_video) {
            std::lock_guard lock(m_prefetchMutex);
            m_prefetch = std::make_unique<Ffmpeg::StepBackPrefetcher>(
                asset, m_store, Ffmpeg::StepBackPrefetcher::threadsFor(m_video->displaySize()), m_video->firstPts());
        }
        if (m_video && m_sampleRate > 0) {
            try {
                const MediaTime start = m_video->toMediaTime(0);
                m_audio = std::make_unique<Ffmpeg::AudioDecoder>(asset, m_sampleRate, m_channels, -start.seconds(),
                                                                 &m_interrupt);
            } catch (const PlatformError &) {
                m_audio.reset(); // no sound track: the picture plays alone
            }
        }
        post(std::move(result));
    }

    void doCommand(const Command &command)
    {
        Result result;
        result.kind = command.kind;
        result.generation = command.generation;
        if (!m_video) {
            post(std::move(result));
            return;
        }
        const int32_t timescale = m_video->toMediaTime(0).timescale;
        result.timescale = timescale;
        result.duration = m_video->duration();
        QString error;
        std::optional<Ffmpeg::VideoDecoder::Frame> frame;
        if (command.kind == Kind::seek) {
            MediaTime t = command.time;
            if (!t.isNumeric() || t < MediaTime::zero())
                t = t.isPositiveInfinity() && result.duration.isValid() ? result.duration : MediaTime::zero();
            if (result.duration.isValid() && t > result.duration)
                t = result.duration;
            bool ok = false;
            const int64_t pts = m_video->toPts(t, &ok);
            if (m_prefetch && !m_playingApplied) // a fill elsewhere stops, the group before starts now
                m_prefetch->expect(ok ? pts : m_video->firstPts());
            frame = m_video->frameAt(ok ? pts : m_video->firstPts(), &error);
            result.time = t;
            result.atEnd = result.duration.isValid() && t >= result.duration;
        } else {
            const int64_t from =
                command.fromValue ? m_video->toPts(MediaTime(*command.fromValue, timescale)) : m_resultPts;
            frame = m_video->step(from, command.count, &error);
            if (frame)
                result.time = m_video->toMediaTime(frame->pts);
        }
        if (frame) {
            if (m_prefetch && !m_playingApplied)
                m_prefetch->follow(frame->pts);
            result.frame = makeFrame(*frame, command.generation);
            result.ok = true;
            m_resultPts = frame->pts;
        } else {
            result.error = error;
        }
        post(std::move(result));
    }

    // Playing keeps a short trail of frames and decodes nothing ahead of steps; pausing brings back the
    // paused budget and decodes behind the frame on screen.
    void applyPlaying(bool playing, std::optional<int64_t> pausedOn)
    {
        if (!m_video)
            return;
        if (playing) {
            m_prefetch->stop();
            m_store->setBudget(kPlayingBudget);
            return;
        }
        m_store->setBudget(kPausedBudget);
        if (pausedOn) {
            const int32_t timescale = m_video->toMediaTime(0).timescale;
            if (auto shown = m_store->shownAt(m_video->toPts(MediaTime(*pausedOn, timescale))))
                m_prefetch->follow(shown->pts);
        }
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stop)
                return;
            if (m_openPending) {
                const std::shared_ptr<MovieAsset> asset = std::move(m_openAsset);
                m_interrupt = false;
                const uint64_t generation = m_openGeneration;
                m_openPending = false;
                m_ended = false;
                m_generation = generation;
                const bool playing = m_playing;
                m_playingApplied = playing;
                m_pausedOn.reset();
                lock.unlock();
                doOpen(asset, generation, playing);
                lock.lock();
                continue;
            }
            if (m_playing != m_playingApplied) {
                const bool playing = m_playing;
                const std::optional<int64_t> pausedOn = m_pausedOn;
                m_playingApplied = playing;
                m_pausedOn.reset();
                lock.unlock();
                applyPlaying(playing, pausedOn);
                lock.lock();
                continue;
            }
            if (!m_commands.empty()) {
                const Command command = m_commands.front();
                m_commands.pop_front();
                m_frames.clear();
                m_ended = false;
                m_generation = command.generation;
                lock.unlock();
                doCommand(command);
                lock.lock();
                continue;
            }
            if (m_audioSeek) {
                const double seconds = *m_audioSeek;
                m_audioSeek.reset();
                m_audioEnded = false;
                lock.unlock();
                if (m_audio)
                    m_audio->seek(seconds);
                lock.lock();
                continue;
            }
            const bool wantVideo = m_playing && m_video && !m_ended && m_frames.size() < kQueuedFrames;
            const bool wantAudio = m_playing && m_audio && m_audioBuffer && !m_audioEnded &&
                                   m_audioBuffer->buffered() < qint64(kAudioAhead * m_audio->bytesPerSecond());
            if (wantVideo) {
                const uint64_t generation = m_generation;
                lock.unlock();
                QString error;
                std::optional<Ffmpeg::VideoDecoder::Frame> next = m_video->next(&error);
                std::optional<Frame> frame;
                if (next)
                    frame = makeFrame(*next, generation);
                lock.lock();
                if (generation == m_generation && m_commands.empty() && !m_openPending) {
                    if (frame) {
                        m_frames.push_back(std::move(*frame));
                    } else {
                        m_ended = true;
                        m_endedGeneration = generation;
                    }
                }
                continue;
            }
            if (wantAudio) {
                lock.unlock();
                QByteArray samples;
                const bool more = m_audio->decode(samples);
                if (!samples.isEmpty())
                    m_audioBuffer->append(samples);
                lock.lock();
                if (!more)
                    m_audioEnded = true;
                continue;
            }
            if (m_playing && m_audio)
                m_wake.wait_for(lock, std::chrono::milliseconds(10)); // the sink drains the sound on its own
            else
                m_wake.wait(lock);
        }
    }

    std::function<void()> m_notify;
    const int m_sampleRate;
    const int m_channels;
    Ffmpeg::AudioBuffer *m_audioBuffer;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_openPending = false;
    std::shared_ptr<MovieAsset> m_openAsset;
    std::atomic<bool> m_interrupt{false}; // stops the reads of the item's decoder
    uint64_t m_openGeneration = 0;
    std::deque<Command> m_commands;
    std::deque<Frame> m_frames;
    std::vector<Result> m_results;
    bool m_playing = false;
    bool m_ended = false;
    uint64_t m_endedGeneration = 0;
    uint64_t m_generation = 0;
    std::optional<double> m_audioSeek;
    bool m_audioEnded = false;

    std::optional<int64_t> m_pausedOn;

    // Decode thread only.
    bool m_playingApplied = false;
    std::shared_ptr<Ffmpeg::FrameStore> m_store;
    std::unique_ptr<Ffmpeg::VideoDecoder> m_video;
    // Made and dropped by the decode thread; stopped by the destructor too.
    std::mutex m_prefetchMutex;
    std::unique_ptr<Ffmpeg::StepBackPrefetcher> m_prefetch;
    std::unique_ptr<Ffmpeg::AudioDecoder> m_audio;
    int64_t m_resultPts = 0;

    std::thread m_thread;
};

Player::Player(QObject *parent) : QObject(parent)
{
    int sampleRate = 0, channels = 0;
    const QAudioDevice device = SoundOutput::defaultDevice();
    if (!device.isNull()) {
        const QAudioFormat preferred = device.preferredFormat();
        QAudioFormat format;
        format.setSampleRate(preferred.sampleRate() > 0 ? preferred.sampleRate() : 48000);
        format.setChannelCount(std::clamp(preferred.channelCount(), 1, 2));
        format.setSampleFormat(QAudioFormat::Int16);
        if (device.isFormatSupported(format)) {
            m_audioBuffer = new Ffmpeg::AudioBuffer(this);
            m_audioBuffer->open(QIODevice::ReadOnly);
            m_sink = new QAudioSink(device, format, this);
            sampleRate = format.sampleRate();
            channels = format.channelCount();
        }
    }
    QPointer<Player> self(this);
    m_engine = std::make_unique<PlayerEngine>(
        [self] {
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->onEngineEvent();
                },
                Qt::QueuedConnection);
        },
        sampleRate, channels, m_audioBuffer);
    m_presentTimer = new QTimer(this);
    m_presentTimer->setTimerType(Qt::PreciseTimer);
    m_presentTimer->setInterval(4);
    connect(m_presentTimer, &QTimer::timeout, this, &Player::present);
}

Player::~Player()
{
    // Nothing of the player runs once it goes, also from the event loop that Qt's PulseAudio sink runs in its
    // destructor: no signal, no observer, no present; the decode thread stops and what it posted is dropped; then
    // the sound goes while every member is still whole.
    blockSignals(true);
    for (auto &[token, observer] : m_observers)
        delete observer.timer;
    m_observers.clear();
    pause();
    m_engine.reset(); // joins the decode thread, which never runs this destructor itself
    if (m_item)
        m_item->cancelEndSearch(); // nothing shows the file any more: its other readers do not wait for the end
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    delete m_sink;
    m_sink = nullptr;
    delete m_audioBuffer;
    m_audioBuffer = nullptr;
}

void Player::replaceCurrentItem(std::shared_ptr<MovieAsset> asset)
{
    stopAudio();
    if (m_item && m_item != asset)
        m_item->cancelEndSearch(); // the file is shown no more: a search for its end under way stops
    m_item = std::move(asset);
    ++m_generation;
    m_itemGeneration = m_generation;
    m_pendingCommands = 0;
    m_timescale = 600;
    m_time = MediaTime::zero();
    m_duration = MediaTime::invalid();
    m_error.clear();
    m_hasShown = false;
    m_atEnd = false;
    m_frame = QImage();
    emit frameChanged();
    m_engine->open(m_item, m_generation);
    if (!m_item) {
        m_rate = false;
        m_engine->setPlaying(false);
        m_presentTimer->stop();
        setStatus(TimeControlStatus::paused);
    } else if (m_rate) {
        setStatus(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    }
}

void Player::play()
{
    if (!m_item || m_rate)
        return;
    if (m_atEnd || (m_duration.isValid() && m_time >= m_duration))
        seek(MediaTime::zero());
    m_rate = true;
    m_engine->setPlaying(true);
    setStatus(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    m_presentTimer->start();
}

void Player::pause()
{
    if (m_status == TimeControlStatus::playing)
        m_time = currentTime();
    m_rate = false;
    m_engine->setPlaying(false, m_hasShown ? std::optional<int64_t>(m_shownValue) : std::nullopt);
    m_presentTimer->stop();
    stopAudio();
    setStatus(TimeControlStatus::paused);
}

MediaTime Player::currentTime() const
{
    if (m_status != TimeControlStatus::playing)
        return m_time;
    int64_t value = clockValue();
    int64_t upper = m_shownEnd;
    if (auto next = m_engine->peek(m_generation))
        upper = next->value;
    // Until the next frame is on screen the time stays within the frame shown.
    if (value >= upper)
        value = upper - 1;
    if (value < m_shownValue)
        value = m_shownValue;
    return MediaTime(value, m_timescale);
}

void Player::stepByCount(int frames)
{
    if (!m_item)
        return;
    pause();
    const bool settled = m_pendingCommands == 0 && m_hasShown;
    ++m_generation;
    ++m_pendingCommands;
    m_atEnd = false;
    m_engine->step(frames, settled ? std::optional<int64_t>(m_shownValue) : std::nullopt, m_generation);
}

void Player::seek(const MediaTime &t)
{
    if (!m_item)
        return;
    ++m_generation;
    ++m_pendingCommands;
    stopAudio();
    m_engine->seek(t, m_generation);
    MediaTime target = t.isNumeric() ? t : MediaTime::zero();
    if (target < MediaTime::zero())
        target = MediaTime::zero();
    if (m_duration.isValid() && target > m_duration)
        target = m_duration;
    m_time = target;
    m_atEnd = false;
    if (m_rate)
        setStatus(TimeControlStatus::waitingToPlayAtSpecifiedRate);
}

int Player::addPeriodicTimeObserver(const MediaTime &interval, std::function<void(const MediaTime &)> cb)
{
    const int token = m_nextToken++;
    const double seconds = interval.isNumeric() && interval.seconds() > 0 ? interval.seconds() : 1.0 / 30.0;
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::max(1, int(std::lround(seconds * 1000))));
    connect(timer, &QTimer::timeout, this, [this, token] {
        const auto it = m_observers.find(token);
        if (it != m_observers.end() && it->second.callback) {
            const auto callback = it->second.callback; // the callback may remove its own observer
            callback(currentTime());
        }
    });
    m_observers[token] = Observer{std::move(cb), timer};
    timer->start();
    return token;
}

void Player::removeTimeObserver(int token)
{
    const auto it = m_observers.find(token);
    if (it == m_observers.end())
        return;
    it->second.timer->stop();
    it->second.timer->deleteLater();
    m_observers.erase(it);
}

bool Player::isBusy() const
{
    return m_pendingCommands > 0 || (m_item && !m_hasShown && m_error.isEmpty());
}

void Player::onEngineEvent()
{
    for (PlayerEngine::Result &r : m_engine->takeResults()) {
        if (r.kind == PlayerEngine::Kind::open) {
            if (r.generation != m_itemGeneration)
                continue; // an item that has been replaced since
            m_timescale = r.timescale;
            m_duration = r.duration;
            m_error = r.ok ? QString() : (r.error.isEmpty() ? QStringLiteral("inconnu") : r.error);
            if (r.generation != m_generation)
                continue; // a move made meanwhile shows its own frame
            m_time = MediaTime(0, m_timescale);
            if (r.ok)
                show(Shown{r.frame.image, r.frame.value, r.frame.end});
            continue;
        }
        if (r.generation < m_itemGeneration)
            continue; // a move of an item replaced since: neither its frame nor its count
        if (m_pendingCommands > 0)
            --m_pendingCommands;
        if (r.generation > m_generation)
            continue;
        if (r.ok)
            show(Shown{r.frame.image, r.frame.value, r.frame.end});
        if (r.generation != m_generation)
            continue; // a newer move follows; its result sets the time
        m_pendingCommands = 0;
        m_timescale = r.timescale;
        if (r.ok)
            m_time = r.time;
        else if (m_hasShown)
            m_time = MediaTime(m_shownValue, m_timescale); // the frame on screen stays: its time is the playhead's
        m_atEnd = r.ok && r.atEnd;
        if (m_rate) {
            setStatus(TimeControlStatus::waitingToPlayAtSpecifiedRate);
            m_presentTimer->start();
        }
        if (!r.ok && r.kind == PlayerEngine::Kind::seek)
            emit seekFailed(r.error.isEmpty() ? QStringLiteral("inconnu") : r.error);
    }
}

void Player::show(const Shown &frame)
{
    m_shownValue = frame.value;
    m_shownEnd = frame.end;
    m_hasShown = true;
    m_frame = frame.image;
    emit frameChanged();
}

int64_t Player::clockValue() const
{
    const __int128 elapsed = m_clock.isValid() ? m_clock.nsecsElapsed() : 0;
    return m_clockBase + int64_t(elapsed * m_timescale / 1000000000);
}

void Player::startClock()
{
    m_clockBase = m_time.convertScale(m_timescale).value;
    if (m_clockBase < m_shownValue)
        m_clockBase = m_shownValue;
    m_clock.start();
    setStatus(TimeControlStatus::playing);
    startAudio();
}

void Player::present()
{
    if (!m_rate) {
        m_presentTimer->stop();
        return;
    }
    if (m_pendingCommands > 0 || !m_hasShown)
        return; // waiting for the frame of a move or of a new item
    if (m_status == TimeControlStatus::waitingToPlayAtSpecifiedRate) {
        if (m_engine->peek(m_generation) || m_engine->ended(m_generation))
            startClock();
        else
            return;
    }
    const int64_t now = clockValue();
    std::optional<PlayerEngine::Frame> due;
    while (auto next = m_engine->peek(m_generation)) {
        if (next->value > now)
            break;
        due = std::move(next);
        m_engine->pop();
    }
    if (due)
        show(Shown{due->image, due->value, due->end});
    if (m_engine->peek(m_generation))
        return;
    if (m_engine->ended(m_generation)) {
        if (now >= m_shownEnd) { // the end: pause on the last frame, at the end of the video
            m_time = m_duration.isValid() ? m_duration : MediaTime(m_shownEnd, m_timescale);
            m_atEnd = true;
            m_rate = false;
            m_engine->setPlaying(false);
            m_presentTimer->stop();
            stopAudio();
            setStatus(TimeControlStatus::paused);
        }
        return;
    }
    if (now >= m_shownEnd + m_timescale / 4) { // decoding fell behind: wait for it
        m_time = currentTime();
        stopAudio();
        setStatus(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    }
}

void Player::setStatus(TimeControlStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit timeControlStatusChanged();
}

void Player::startAudio()
{
    if (!m_sink || !m_audioBuffer)
        return;
    m_sink->stop();
    m_audioBuffer->clear();
    m_engine->seekAudio(MediaTime(m_clockBase, m_timescale).seconds());
    m_sink->start(m_audioBuffer);
}

void Player::stopAudio()
{
    if (m_sink)
        m_sink->stop();
    if (m_audioBuffer)
        m_audioBuffer->clear();
}
