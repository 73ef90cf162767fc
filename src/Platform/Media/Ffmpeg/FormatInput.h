#pragma once

// Opening a file with FFmpeg, bounding what its context reads, and the French texts of FFmpeg's errors. Internal to
// the media library.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVPacket;

namespace Ffmpeg {

// A short French text for an FFmpeg error code; a general one for codes without a text of their own.
QString describeError(int code);

// What stops the reads of a file context: a flag (or two) that asks it to stop, and a number of bytes
// beyond which reads fail. Given to FFmpeg as the context's interrupt callback; reads then end with
// AVERROR_EXIT. It must outlive the context.
struct ReadGuard {
    const std::atomic<bool> *cancel = nullptr;
    const std::atomic<bool> *alsoCancel = nullptr;
    AVFormatContext *context = nullptr;
    int64_t limit = INT64_MAX; // the context's bytes read beyond which reads fail

    bool cancelled() const;
    bool overBudget() const;
    // From now on at most `bytes` more, or no bound with INT64_MAX.
    void bound(int64_t bytes);
    void unbound() { limit = INT64_MAX; }
};

// Opens a local file for reading: protocol "file" only, ordinary containers only (no playlists or
// other formats that pull in further files). With a guard, the context's reads stop as it says, from the first one:
// a limit set on it before bounds the opening, which then fails as a file that is not a readable video. Without
// findStreamInfo only the header is read, else up to streamInfoBytes (0: FFmpeg's own bound) to learn the
// streams' parameters; files whose header does not list their streams (transport and program streams, FLV) up to
// headerlessInfoBytes where that is less (0: no bound of their own). Returns 0 or a negative FFmpeg error code.
int openInput(const QString &path, AVFormatContext **context, ReadGuard *guard = nullptr, bool findStreamInfo = true,
              int64_t streamInfoBytes = 0, int64_t headerlessInfoBytes = 0);

struct FormatCloser {
    void operator()(AVFormatContext *context) const;
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// A packet's time: its presentation time, else its decoding time; AV_NOPTS_VALUE when it has neither.
int64_t packetTime(const AVPacket &packet);

} // namespace Ffmpeg
