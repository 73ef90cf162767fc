#pragma once

// FFmpeg helpers shared by the asset, the still generator and the player. Internal to the media library.

#include "Platform/Media/MediaTime.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Ffmpeg {

// A short French text for an FFmpeg error code, the library's text for uncommon ones.
QString describeError(int code);

// Opens a local file for reading: protocol "file" only, ordinary containers only (no playlists or
// other formats that pull in further files). Returns 0 or a negative FFmpeg error code.
int openInput(const QString &path, AVFormatContext **context);

struct FormatCloser {
    void operator()(AVFormatContext *context) const;
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// Where the display matrix sends a coded pixel: (x, y) -> (a*x + c*y, b*x + d*y), then moved so that
// the picture starts at the origin. Each coefficient is -1, 0 or 1.
struct Orientation {
    int a = 1, b = 0, c = 0, d = 1;
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool swapsAxes() const { return a == 0; }
};

// The orientation of a display matrix (nine 16.16 / 2.30 fixed-point values); identity when null or not a
// multiple of 90 degrees.
Orientation orientationFromMatrix(const int32_t *matrix);
// The picture as displayed.
QImage oriented(const QImage &image, const Orientation &orientation);

// The video stream of a file, decoded for exact stills: the frame shown at a time, neighbouring frames,
// and the frames in order for playback. Recently decoded frames are kept (within a memory budget), so
// stepping back does not decode a whole group of pictures again. Not thread-safe.
class VideoDecoder {
public:
    struct Frame {
        std::shared_ptr<AVFrame> frame;
        int64_t pts = 0;      // stream time base
        int64_t duration = 0; // stream time base
    };

    // Throws PlatformError with a description.
    explicit VideoDecoder(const QString &path, int threads = 0);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Media time zero is the stream's start; times keep the stream's time base exactly.
    int64_t toPts(const MediaTime &t, bool *ok = nullptr) const;
    MediaTime toMediaTime(int64_t pts) const;
    // The length of the video stream; invalid when the file does not say.
    MediaTime duration() const;
    int64_t firstPts() const { return m_firstPts; }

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

    void setCacheBudget(int64_t bytes) { m_cacheBudget = bytes; }
    // The player's pictures: the fast converter, without chroma interpolation to every pixel.
    void setFastConversion(bool fast) { m_fast = fast; }
    int64_t cachedBytes() const { return m_cachedBytes; }

private:
    struct Entry {
        Frame frame;
        int64_t prevPts = INT64_MIN;
        int64_t nextPts = INT64_MIN;
        bool last = false;
        int64_t bytes = 0;
    };

    std::optional<Frame> cached(int64_t pts) const;
    bool seekBefore(int64_t pts, QString *error);
    // Decodes the next frame in presentation order; false at the end of the stream (eof) or on error.
    bool decodeOne(Frame &out, bool &eof, QString *error);
    void remember(const Frame &frame);
    void markLast(int64_t pts);
    void evict(int64_t around);
    int64_t keyFrameAtOrBefore(int64_t pts) const;
    int64_t frameDurationGuess() const;

    FormatPtr m_format;
    AVCodecContext *m_codec = nullptr;
    AVPacket *m_packet = nullptr;
    int m_stream = -1;
    int m_threads = 1;
    int m_tbNum = 1, m_tbDen = 1;
    int64_t m_startPts = 0;
    int64_t m_durationPts = -1; // -1: unknown
    int64_t m_firstPts = 0;
    Orientation m_orientation;
    int m_sarNum = 1, m_sarDen = 1;

    // Decoder position: frames after m_lastOut come next; none since the last seek when !m_positioned.
    bool m_positioned = false;
    bool m_eof = false;
    bool m_flushed = false;
    int64_t m_lastOut = INT64_MIN;
    int64_t m_lastReturned = INT64_MIN;

    std::map<int64_t, Entry> m_cache;
    int64_t m_cachedBytes = 0;
    int64_t m_cacheBudget = 96ll << 20;

    SwsContext *m_sws = nullptr;
    int m_swsKey[7] = {-1, -1, -1, -1, -1, -1, -1};
    bool m_fast = false;
};

} // namespace Ffmpeg
