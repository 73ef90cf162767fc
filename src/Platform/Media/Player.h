#pragma once

#ifndef Q_MOC_RUN // moc cannot parse the C++20 headers that MediaTime.h pulls in
#include "Platform/Media/MediaTime.h"
#endif

#include <QElapsedTimer>
#include <QImage>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class MovieAsset;
class QTimer;
class QAudioSink;
class PlayerEngine;
namespace Ffmpeg {
class AudioBuffer;
}

// A video player on FFmpeg: its own decode thread, play and pause, exact seeks, steps by frames, and
// periodic time callbacks on the main thread. Sound goes to the default audio device when there is one.
// Used on the main thread only.
class Player : public QObject {
    Q_OBJECT
public:
    enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

    explicit Player(QObject *parent = nullptr);
    ~Player() override;

    // nullptr: no item. A playing player goes on playing the new item from its start.
    void replaceCurrentItem(std::shared_ptr<MovieAsset> asset);
    std::shared_ptr<MovieAsset> currentItem() const { return m_item; }
    bool hasItem() const { return m_item != nullptr; }

    // Play at the end of the video starts again from the beginning.
    void play();
    void pause();
    TimeControlStatus timeControlStatus() const { return m_status; }

    // The playhead now. The time selects the frame on screen: a still grabbed at this time is that frame.
    MediaTime currentTime() const;

    // Moves by a signed number of video frames from the frame on screen and pauses; no item: nothing.
    void stepByCount(int frames);
    // Exact seek (times outside the video land on its first or last frame); returns at once.
    void seek(const MediaTime &t);

    // Calls cb on the main thread every interval with the current time; returns a token.
    int addPeriodicTimeObserver(const MediaTime &interval, std::function<void(const MediaTime &)> cb);
    void removeTimeObserver(int token);

    QImage currentFrameImage() const { return m_frame; }

    // True while a seek, a step or an item change has not shown its frame yet.
    bool isBusy() const;
    // The length of the current item once it has been opened; invalid before.
    MediaTime itemDuration() const { return m_duration; }
    // The last error of the current item ("" when none), for instance an unreadable file.
    QString itemError() const { return m_error; }
    // Whether the sound goes to an audio device: one was found that takes the player's format.
    bool hasSound() const { return m_sink != nullptr; }

signals:
    void frameChanged();
    void timeControlStatusChanged();
    // A seek could not show the frame of its time (reason: a short French text): the frame on screen stays, and
    // the current time is its time.
    void seekFailed(const QString &reason);

private:
    struct Shown {
        QImage image;
        int64_t value = 0; // start of the frame, in m_timescale
        int64_t end = 0;   // end of the frame, in m_timescale
    };

    void onEngineEvent();
    void present();
    void setStatus(TimeControlStatus status);
    void show(const Shown &frame);
    int64_t clockValue() const;
    void startClock();
    void startAudio();
    void stopAudio();

    std::shared_ptr<MovieAsset> m_item;
    std::unique_ptr<PlayerEngine> m_engine;
    QImage m_frame;
    TimeControlStatus m_status = TimeControlStatus::paused;
    bool m_rate = false; // play requested

    // Times are kept in the stream's own timescale once it is known.
    int32_t m_timescale = 600;
    MediaTime m_time = MediaTime::zero(); // while paused or waiting
    MediaTime m_duration;
    QString m_error;
    int64_t m_shownValue = 0, m_shownEnd = 0;
    bool m_hasShown = false;
    bool m_atEnd = false;
    uint64_t m_generation = 0;
    uint64_t m_itemGeneration = 0;
    int m_pendingCommands = 0;

    QTimer *m_presentTimer = nullptr;
    QElapsedTimer m_clock;
    int64_t m_clockBase = 0; // value in m_timescale where the clock started

    QAudioSink *m_sink = nullptr;
    Ffmpeg::AudioBuffer *m_audioBuffer = nullptr;

    struct Observer {
        std::function<void(const MediaTime &)> callback;
        QTimer *timer = nullptr;
    };
    std::map<int, Observer> m_observers;
    int m_nextToken = 1;
};
