#pragma once

// The packets of the video stream on their way to the codec: those a seek read, those read on demand, and, for a
// still, those after the target held back until it is known whether the codec needs them. Internal to the media
// library.

#include "Platform/Media/Ffmpeg/FfmpegPointers.h"
#include "Platform/Media/Video/StreamFacts.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct AVCodecContext;

namespace Ffmpeg {

class KeySeeker;

// Not thread-safe.
class PacketFeeder {
public:
    // Throws PlatformError when memory is short.
    explicit PacketFeeder(const StreamFacts &facts);

    // Sends the codec its next packet, read through the seeker, or the end of the stream once the packets are all
    // sent (or, after a target, once the packets up to the second frame after it are).
    void feed(AVCodecContext *codec, KeySeeker &seeker);
    // After a seek: nothing held any more, then the packets read from the key frame on, and those read after them
    // that were not looked at yet.
    void restart(std::deque<PacketPtr> packets = {}, std::deque<PacketPtr> ahead = {});
    // Stills: after a seek for target, the codec is given the packets up to the second frame after target and is
    // then drained.
    void drainAfter(int64_t target) { m_drainTarget = target; }
    // The end of the stream was sent to the codec.
    bool endSent() const { return m_endSent; }
    // Whether the codec was drained before the end of the file.
    bool drained() const { return m_linkLimit.has_value(); }
    // Whether the frame at pts is known to follow the one before it: once drained, only up to the last frame the
    // codec was sent packets for.
    bool linked(int64_t pts) const { return !m_linkLimit || pts <= *m_linkLimit; }

private:
    void queueHeld(size_t count);

    const StreamFacts &m_facts;
    PacketPtr m_packet;
    // Packets read and not sent yet, in decoding order; those read ahead after a seek, not yet looked at.
    std::deque<PacketPtr> m_toSend;
    std::deque<PacketPtr> m_readAhead;
    // While draining after a target: the target, the packets after it held back until it is known that no frame at
    // or before it follows, and the times of those after it that were sent.
    std::optional<int64_t> m_drainTarget; // none: the packets go to the codec as they are read
    std::deque<PacketPtr> m_held;
    std::vector<int64_t> m_sentAfterTarget;
    bool m_drainQueued = false; // the end of the stream follows the packets to send
    bool m_endSent = false;
    // Once the codec is drained before the end of the file: the last frame it was sent packets for.
    std::optional<int64_t> m_linkLimit;
};

} // namespace Ffmpeg
