#pragma once

// Where a video stream ends when its file does not say: read near the end of the file (by our own parser for
// Matroska and FLV, else on a context of its own), or counted from the start for a stream without times. Internal
// to the media library.

#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Video/StreamFacts.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace Ffmpeg {

struct ReadGuard;

// A frame's time and length (0: not given) in the stream's time base.
struct TimedPacket {
    int64_t time = 0;
    int64_t duration = 0;
};

// The end of the last frame among packets in decoding order (not empty), strays (farther than `jump` from their
// neighbours) left out or placed after the rest; frames without a length last frameDuration.
int64_t endOf(const std::vector<TimedPacket> &packets, int64_t jump, int64_t frameDuration);

// One search, on the stream of a decoder's open context, stopped by the decoder's guard or by the file's cancel of
// end searches. The bytes it reads are added to `bytes`.
class EndSearch {
public:
    EndSearch(const MovieAsset &asset, const ReadGuard &guard, const StreamFacts &facts, std::atomic<int64_t> &bytes);

    // Where the video ends (none in it when the file does not tell); nullopt when stopped.
    std::optional<MovieAsset::End> find() const;

private:
    // The last frames of the video stream, in decoding order: from our own parser for Matroska and FLV, else the
    // packets from a byte position near the end.
    std::optional<std::vector<TimedPacket>> tailPackets(std::optional<MovieAsset::End::Place> *lastPicture) const;
    // The length of a stream without times, from its frames.
    std::optional<int64_t> countedEnd() const;

    const MovieAsset &m_asset;
    const ReadGuard &m_guard;
    const StreamFacts &m_facts;
    std::atomic<int64_t> &m_bytes;
};

} // namespace Ffmpeg
