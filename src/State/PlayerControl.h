#pragma once

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/Player.h"

#include <functional>
#include <memory>

class MovieAsset;

// What the window state asks of its player. The default one drives the FFmpeg player; tests give their own.
// Main thread only.
class PlayerControl {
public:
    using Status = Player::TimeControlStatus;

    virtual ~PlayerControl();

    virtual void replaceCurrentItem(std::shared_ptr<MovieAsset> asset) = 0; // nullptr: no item
    virtual bool hasItem() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual Status timeControlStatus() const = 0;
    virtual MediaTime currentTime() const = 0;
    virtual void stepByCount(int frames) = 0;
    virtual void seek(const MediaTime &t) = 0;
    virtual int addPeriodicTimeObserver(const MediaTime &interval, std::function<void(const MediaTime &)> cb) = 0;
    virtual void removeTimeObserver(int token) = 0;

    // The player that a view can show; null when there is none (tests).
    virtual Player *player() const { return nullptr; }
};

// The real player of a window.
class DefaultPlayerControl final : public PlayerControl {
public:
    DefaultPlayerControl();
    ~DefaultPlayerControl() override;

    void replaceCurrentItem(std::shared_ptr<MovieAsset> asset) override;
    bool hasItem() const override;
    void play() override;
    void pause() override;
    Status timeControlStatus() const override;
    MediaTime currentTime() const override;
    void stepByCount(int frames) override;
    void seek(const MediaTime &t) override;
    int addPeriodicTimeObserver(const MediaTime &interval, std::function<void(const MediaTime &)> cb) override;
    void removeTimeObserver(int token) override;
    Player *player() const override { return m_player.get(); }

private:
    std::unique_ptr<Player> m_player;
};
