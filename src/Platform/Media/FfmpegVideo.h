#pragma once

// The decoder of a file's video stream, for the asset, the still generator and the player. Internal to the media
// library.

#include "Platform/Media/Ffmpeg/FormatInput.h"
#include "Platform/Media/FrameStore.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Video/KeySeeker.h"
#include "Platform/Media/Video/PacketFeeder.h"
#include "Platform/Media/Video/PictureConverter.h"
#include "Platform/Media/Video/StreamFacts.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

struct AVFrame;

namespace Ffmpeg {

// The video stream of a file, decoded for exact stills: the frame shown at a time, neighbouring frames,
// and the frames in order for playback. Decoded frames are kept in a store (within a memory budget), so
// stepping back does not decode a whole group of pictures again; the store may be shared with another
// decoder of the same file that fills it in the background. Frame buffers come from memory that is given
// back to the system when frames are dropped. Not thread-safe (the store is).
class VideoDecoder {
public:
    using Frame = DecodedFrame;

    // Throws PlatformError with a description. threads: decoding threads, 0 for defaultThreads(). With a
    // cancel flag, the opening and every later read stop once it is true.
    explicit VideoDecoder(const QString &path, int threads = 0, std::shared_ptr<FrameStore> store = nullptr);
    VideoDecoder(std::shared_ptr<MovieAsset> asset, int threads, std::shared_ptr<FrameStore> store,
                 const std::atomic<bool> *cancel = nullptr);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    // The decoding threads chosen for this machine.
    static int defaultThreads();
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Media time zero is the stream's start; times keep the stream's time base exactly.
    int64_t toPts(const MediaTime &t, bool *ok = nullptr) const;
    MediaTime toMediaTime(int64_t pts) const;
    // The length of the video stream; invalid when the file does not say.
    MediaTime duration() const;
    int64_t firstPts() const { return m_facts.firstPts; }
    // The end of the video stream in its time base; none when the file does not say.
    std::optional<int64_t> endPts() const;
    // The key frame at or before pts from the file's index; INT64_MIN when the index does not say. Indexes
    // may hold decoding times, which come a little before the key frame's own time.
    int64_t keyFrameAtOrBefore(int64_t pts) const;
    // The presentation time of the key frame at or before pts that decoding for pts starts from, read from its
    // packet; INT64_MIN when none is found within the read bounds. Moves the decoder (the next frameAt seeks
    // again).
    int64_t keyFramePtsAtOrBefore(int64_t pts);

    // The frame shown at pts: the last frame starting at or before it; the first frame when pts is
    // earlier. Fails past the end of the video. Errors are returned as descriptions in *error.
    std::optional<Frame> frameAt(int64_t pts, QString *error);
    // The frame count frames away from the frame shown at pts, stopping at the first and last frames.
    std::optional<Frame> step(int64_t pts, int count, QString *error);
    // The frame after the last one returned by any call, for playback; none at the end or on error.
    std::optional<Frame> next(QString *error);
    // Whether a frame is known to be the last one.
    bool isLast(const Frame &frame) const;
    // The pts of the frame after this one when known.
    std::optional<int64_t> nextPts(const Frame &frame) const;

    // The frame as displayed: rotated, pixel aspect applied, RGBA premultiplied, full resolution.
    QImage toImage(const Frame &frame);
    QSize displaySize() const;

    const std::shared_ptr<FrameStore> &store() const { return m_store; }
    void setCacheBudget(int64_t bytes) { m_store->setBudget(bytes); }
    int64_t cachedBytes() const { return m_store->bytes(); }
    // Whether frameAt moves the store's focus to the frame asked for (the default). A decoder that fills a
    // shared store in the background leaves the focus to the one that serves the screen.
    void setMovesFocus(bool moves) { m_movesFocus = moves; }
    // While a fill of the shared store covers a frame asked for, wait for it instead of decoding it too.
    void setWaitsForFills(bool waits) { m_waitsForFills = waits; }
    // Stills: after a seek for a frame that does not follow the last one returned, the decoder is given the
    // packets up to the second frame after the one asked for and is then drained, instead of being kept fed
    // until its frame threads give that frame back. The frame and the two after it come as soon as they are
    // decoded and nothing further is left decoding when the next request seeks. Frames that follow the last
    // one returned are still decoded on without a seek.
    void setDrainsAfterTarget(bool drains) { m_drainsAfterTarget = drains; }
    // frameAt gives up, with an error, once *cancel is true (checked after every decoded frame and by every
    // read of the file).
    void setCancelFlag(const std::atomic<bool> *cancel);
    // The bytes this decoder has read of the file.
    int64_t bytesRead() const;

    // The player's pictures: the fast converter, without chroma interpolation to every pixel.
    void setFastConversion(bool fast) { m_converter.setFast(fast); }
    // Threads of the colour conversion: swscale's slice threads, whose result is the same, bit for bit, as
    // one thread's. 1 keeps swscale's single-threaded path; 0 lets the machine choose.
    void setConversionThreads(int threads) { m_converter.setThreads(threads); }

private:
    // A frame as the codec gives it, before it is placed in the sequence.
    struct Raw {
        std::shared_ptr<AVFrame> holder;
        int64_t pts = INT64_MIN; // INT64_MIN: none
        bool packetHasPts = false;
    };

    void open(int threads);
    void release();
    // The seeker's seek to the key frame of target, from `point` (see KeySeeker::seekToKey), or to the start; the
    // decoding state starts again, from the key frame's packets.
    std::optional<KeySeeker::KeyFrame> seekToKey(int64_t point, int64_t target, QString *error);
    bool seekToStart(QString *error);
    void restart(std::optional<KeySeeker::KeyFrame> *key = nullptr);
    // The next frame from the codec, sending it packets as needed; false at the end or on error.
    bool receive(Raw &out, bool &eof, QString *error);
    // Decodes the next frame in presentation order; false at the end of the stream (eof) or on error.
    bool decodeOne(Frame &out, bool &eof, QString *error);
    void markLast();
    bool cancelled() const { return m_guard->cancelled(); }
    bool drained() const { return m_feeder.drained(); }

    const std::shared_ptr<MovieAsset> m_asset;
    const std::unique_ptr<ReadGuard> m_guard; // before m_format, which it outlives
    FormatPtr m_format;
    CodecPtr m_codec;
    StreamFacts m_facts;
    bool m_firstHasPts = true; // the first frame's time came with its packet
    Orientation m_orientation;
    int m_sarNum = 1, m_sarDen = 1;
    mutable std::atomic<int64_t> m_auxBytes{0}; // read by our own parser and the end search
    // After a seek, packets are skipped up to the first key frame, and frames shown before it (which may refer to
    // pictures before the seek) are dropped.
    std::optional<KeySeeker> m_seeker;

    // Decoder position: frames after m_lastOut come next; none since the last seek when !m_positioned.
    bool m_positioned = false;
    bool m_eof = false;
    bool m_codecDone = false;     // the codec has given its last frame
    std::optional<Raw> m_pending; // a frame read ahead to place the one before it
    int64_t m_lastOut = INT64_MIN;
    std::optional<Frame> m_lastFrame; // the frame at m_lastOut
    int64_t m_lastReturned = INT64_MIN;

    PacketFeeder m_feeder;
    // Stills: see setDrainsAfterTarget.
    bool m_drainsAfterTarget = false;

    std::shared_ptr<FrameStore> m_store;
    bool m_movesFocus = true;
    bool m_waitsForFills = false;

    PictureConverter m_converter;
};

} // namespace Ffmpeg
