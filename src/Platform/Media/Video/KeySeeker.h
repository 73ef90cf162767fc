#pragma once

// Seeking a video stream to the key frame that decoding for a time starts from: the demuxer's index made ready for
// the seek (by our own parser in Matroska and FLV), the seek, and the reads after it up to the key frame, all within
// the read bounds. Internal to the media library.

#include "Platform/Media/Container/UnitSearch.h"
#include "Platform/Media/Ffmpeg/FfmpegPointers.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Video/StreamFacts.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

struct AVPacket;

namespace Ffmpeg {

struct ReadGuard;

// The demuxer's position in the file, moved by seeks and read through readPacket. The bytes read by our own parser
// are added to `bytes`. Not thread-safe.
class KeySeeker {
public:
    // Throws PlatformError when memory is short.
    KeySeeker(MovieAsset &asset, ReadGuard &guard, const StreamFacts &facts, std::atomic<int64_t> &bytes);

    // The key frame that a seek found, with the packets read from it on.
    struct KeyFrame {
        int64_t time = INT64_MIN;      // its time, or its decoding time when it has no time of its own
        std::optional<int64_t> pts;    // its own time, when its packet has one
        std::deque<PacketPtr> packets; // from the key frame on, in decoding order, for the decoder
        std::deque<PacketPtr> ahead;   // read on after them up to the target, not looked at yet
    };
    // The one way back to a key frame: seeks from `point` for the frame shown at target, further back as long as
    // the key frame found starts after target, within the read bounds. From the start of the stream no packet is
    // read yet. Fails with a French *error. Whatever it returns, the demuxer has moved: what the decoder holds is
    // stale.
    std::optional<KeyFrame> seekToKey(int64_t point, int64_t target, QString *error);
    // Seeks to the start of the file; fails with a French *error.
    bool seekToStart(QString *error) { return seekBefore(INT64_MIN, error); }

    // av_read_frame into packet within a bound of its own.
    int readPacket(AVPacket *packet);
    // Whether a packet read for decoding goes to the decoder: after a seek, those before the first key frame are
    // skipped. Key frames are noted.
    bool admit(const AVPacket &packet);

    // Whether the demuxer's index holds every key frame (MP4, AVI, Matroska with its cues), so that the key frame
    // of a time can be read from it; not for files searched by time stamps or by our own parser.
    bool indexComplete() const { return m_index.complete; }
    // Since the last seek: whether there was one since the opening, whether it went to the start of the file, and
    // the time of the key frame that decoding starts from (frames shown before it are dropped).
    bool sought() const { return m_sought; }
    bool fromStart() const { return m_fromStart; }
    std::optional<int64_t> keyPts() const { return m_keyPts; }
    // Since the last seek, a packet's read was stopped by its bound.
    bool readCut() const { return m_readCut; }
    // Whether packets were skipped while waiting for a key frame: a stream may flag none.
    bool skippedForKey() const { return m_skippedForKey; }
    // Off for streams whose packets carry no key flags: decoding starts anywhere.
    void setKeyFlags(bool flagged) { m_keyFlags = flagged; }

private:
    // Where the key frame search after one seek ended.
    struct Wait {
        std::optional<KeyFrame> key;
        std::optional<int64_t> landing; // the time of the first packet after the seek
    };

    // Seeks so that the demuxer's next packets start at or before pts (INT64_MIN: the start of the file).
    bool seekBefore(int64_t pts, QString *error);
    // Makes sure the demuxer's index holds an entry at or before pts and one after it (Matroska, FLV), so that its
    // seek goes straight there instead of reading on from its last entry.
    void prepareIndex(int64_t pts);
    // Matroska: learns once whether the file has cues (which the demuxer then reads) and the number of its video
    // track.
    void checkIndex();
    // The clusters or tags around a time, found by our own parser from those any decoder of the file found before.
    Container::Bracket unitsAround(int64_t time);
    // Where a seek lands at or just before the last key frame at or before target, read by our own parser from the
    // headers of clusters and blocks hopping forward to the target (Matroska without cues) or of tags walking back
    // from it (FLV); none when not found within the read bounds.
    std::optional<int64_t> keyFromUnits(int64_t target);
    // Reads packets after a seek up to the first key frame that starts at or before target (kept), within `budget`
    // bytes; stops as soon as a packet shows that none can follow, or once the packets pass `stopAt`.
    Wait awaitKey(int64_t target, int64_t stopAt, int64_t budget);
    // After the key frame found by awaitKey: reads on up to the target, so that the last key frame at or before it
    // is the one decoding starts from (a seek that lands on a cluster or tag may land groups of pictures early).
    void readOnToTheTarget(int64_t target, KeyFrame &key);
    // A key frame read at this time, in the order of the file: what lies between key frames is learnt from them.
    void noteKey(int64_t time);
    // The bytes a search from `point` up to target may read while waiting for a key frame.
    int64_t keyWaitBudget(int64_t span) const;
    bool cancelled() const;

    MovieAsset &m_asset;
    ReadGuard &m_guard;
    const StreamFacts &m_facts;
    std::atomic<int64_t> &m_bytes;
    PacketPtr m_packet;

    // What the demuxer's index holds.
    struct Index {
        bool checked = false;    // Matroska: whether the file has cues is known
        int64_t videoTrack = -1; // Matroska: the number of the video track, once the index is checked
        bool complete = true;
        bool lastPictureAdded = false; // searched by time stamps: the last picture near the end is in the index
    } m_index;
    // Key frames read one after the other: the last intervals between them, and the longest of those.
    struct KeyIntervals {
        std::optional<int64_t> last; // the key frame read last since the last seek
        std::array<int64_t, 8> recent{};
        size_t count = 0;
        int64_t longest = 0; // 0: none known yet
    } m_keys;

    bool m_keyFlags = true;
    bool m_skippedForKey = false;
    bool m_awaitingKey = true; // the packets before the next key frame are skipped
    bool m_sought = false;
    bool m_fromStart = false;
    bool m_seekOverBudget = false; // the last seek found no place within its bound
    bool m_readCut = false;
    std::optional<int64_t> m_keyPts;
};

} // namespace Ffmpeg
