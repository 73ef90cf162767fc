#include "Platform/Media/Player.h"

#include "Platform/Media/MovieAsset.h"

#include <QTimer>

class PlayerEngine {};

Player::Player(QObject *parent) : QObject(parent)
{
}
Player::~Player() = default;

void Player::replaceCurrentItem(std::shared_ptr<MovieAsset> asset)
{
    m_item = std::move(asset);
}
void Player::play()
{
}
void Player::pause()
{
}
Player::TimeControlStatus Player::timeControlStatus() const
{
    return m_status;
}
MediaTime Player::currentTime() const
{
    return MediaTime::zero();
}
void Player::stepByCount(int)
{
}
void Player::seek(const MediaTime &)
{
}
int Player::addPeriodicTimeObserver(const MediaTime &interval, std::function<void(const MediaTime &)> cb)
{
    const int token = m_nextToken++;
    m_observers[token] = Observer{interval, std::move(cb), nullptr};
    return token;
}
void Player::removeTimeObserver(int token)
{
    m_observers.erase(token);
}
bool Player::isBusy() const
{
    return false;
}
void Player::onEngineEvent()
{
}
void Player::updateStatus()
{
}
void Player::tickObservers()
{
}
