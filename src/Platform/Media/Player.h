#pragma once

#ifndef Q_MOC_RUN // moc cannot parse the C++20 headers that MediaTime.h pulls in
#include "Platform/Media/MediaTime.h"
#endif

#include <QImage>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class MovieAsset;
class QTimer;
class PlayerEngine;

// A video player on FFmpeg: its own decode thread, play and pause, exact seeks, steps by frames, and
// periodic time callbacks on the main thread. Sound goes to the default audio device when there is one.
// Used on the main thread only.
class Player : public QObject {
    Q_OBJECT
public:
    enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

    explicit Player(QObject *parent = nullptr);
    ~Player() override;

    // nullptr: no item.
    void replaceCurrentItem(std::shared_ptr<MovieAsset> asset);
    std::shared_ptr<MovieAsset> currentItem() const { return m_item; }
    bool hasItem() const { return m_item != nullptr; }

    void play();
    void pause();
    TimeControlStatus timeControlStatus() const;

    // The playhead now. The time selects the frame on screen: a still grabbed at this time is that frame.
    MediaTime currentTime() const;

    // Moves by a signed number of video frames and pauses there; no item: nothing.
    void stepByCount(int frames);
    // Exact seek; returns at once.
    void seek(const MediaTime &t);

    // Calls cb on the main thread every interval with the current time; returns a token.
    int addPeriodicTimeObserver(const MediaTime &interval, std::function<void(const MediaTime &)> cb);
    void removeTimeObserver(int token);

    QImage currentFrameImage() const { return m_frame; }

    // True while a seek, a step or an item change has not shown its frame yet.
    bool isBusy() const;

signals:
    void frameChanged();
    void timeControlStatusChanged();

private:
    void onEngineEvent();
    void updateStatus();
    void tickObservers();

    std::shared_ptr<MovieAsset> m_item;
    std::unique_ptr<PlayerEngine> m_engine;
    QImage m_frame;
    TimeControlStatus m_status = TimeControlStatus::paused;
    struct Observer {
        MediaTime interval;
        std::function<void(const MediaTime &)> callback;
        QTimer *timer = nullptr;
    };
    std::map<int, Observer> m_observers;
    int m_nextToken = 1;
};
