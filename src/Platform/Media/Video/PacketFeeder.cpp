#include "Platform/Media/Video/PacketFeeder.h"

#include "Models/Models.h"
#include "Platform/Media/Ffmpeg/FormatInput.h"
#include "Platform/Media/Video/KeySeeker.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <utility>

namespace Ffmpeg {

PacketFeeder::PacketFeeder(const StreamFacts &facts) : m_facts(facts), m_packet(av_packet_alloc())
{
    if (!m_packet)
        throw PlatformError(describeError(AVERROR(ENOMEM)));
}

void PacketFeeder::restart(std::deque<PacketPtr> packets, std::deque<PacketPtr> ahead)
{
    m_toSend = std::move(packets);
    m_readAhead = std::move(ahead);
    m_held.clear();
    m_drainTarget.reset();
    m_sentAfterTarget.clear();
    m_drainQueued = false;
    m_endSent = false;
    m_linkLimit.reset();
}

void PacketFeeder::queueHeld(size_t count)
{
    for (size_t i = 0; i < count && !m_held.empty(); ++i) {
        m_sentAfterTarget.push_back(m_held.front()->pts);
        m_toSend.push_back(std::move(m_held.front()));
        m_held.pop_front();
    }
}

void PacketFeeder::feed(AVCodecContext *codec, KeySeeker &seeker)
{
    // H.264 and HEVC keep at most 16 frames for reordering: a frame at or before the target comes within this
    // many packets of the first one after it.
    constexpr size_t kReorderWindow = 16;
    for (;;) {
        if (!m_toSend.empty()) {
            const int r = avcodec_send_packet(codec, m_toSend.front().get());
            if (r == AVERROR(EAGAIN))
                return; // frames to take first; the packet stays first in line
            m_toSend.pop_front();
            if (r == 0)
                return;
            continue; // a damaged packet: skip it
        }
        if (m_drainQueued) {
            avcodec_send_packet(codec, nullptr);
            m_endSent = true;
            return;
        }
        PacketPtr packet;
        if (!m_readAhead.empty()) {
            packet = std::move(m_readAhead.front());
            m_readAhead.pop_front();
        } else if (seeker.readPacket(m_packet.get()) < 0) {
            // End of file, or a read error in a damaged file: whatever decodes so far is all there is.
            queueHeld(m_held.size());
            m_drainTarget.reset();
            m_drainQueued = true;
            continue;
        } else if (m_packet->stream_index != m_facts.index) {
            av_packet_unref(m_packet.get());
            continue;
        }
        AVPacket &read = packet ? *packet : *m_packet;
        if (!seeker.admit(read)) {
            av_packet_unref(&read);
            continue;
        }
        if (!packet) {
            packet.reset(av_packet_alloc());
            if (!packet) {
                av_packet_unref(m_packet.get());
                continue;
            }
            av_packet_move_ref(packet.get(), m_packet.get());
        }
        if (!m_drainTarget) {
            m_toSend.push_back(std::move(packet));
        } else if (packet->pts == AV_NOPTS_VALUE || packet->pts <= *m_drainTarget) {
            // Everything read before this frame is needed, as its references or as frames up to the target.
            queueHeld(m_held.size());
            if (packet->pts == AV_NOPTS_VALUE)
                m_drainTarget.reset(); // times unknown: decode on as usual
            m_toSend.push_back(std::move(packet));
        } else {
            m_held.push_back(std::move(packet));
            if (m_held.size() >= kReorderWindow) {
                // No frame at or before the target follows. Send what leads up to the two frames after it
                // (the second tells where the first ends) and drain.
                std::vector<int64_t> after = m_sentAfterTarget;
                for (const PacketPtr &held : m_held)
                    after.push_back(held->pts);
                std::sort(after.begin(), after.end());
                after.erase(std::unique(after.begin(), after.end()), after.end());
                const int64_t limit = after[std::min<size_t>(1, after.size() - 1)];
                size_t count = 0;
                for (size_t i = 0; i < m_held.size(); ++i)
                    if (m_held[i]->pts <= limit)
                        count = i + 1;
                queueHeld(count);
                m_held.clear();
                m_drainTarget.reset();
                m_linkLimit = limit;
                m_drainQueued = true;
            }
        }
    }
}

} // namespace Ffmpeg
