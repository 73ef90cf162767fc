#pragma once

// The colour conversion of decoded frames into upright RGBA pictures. Internal to the media library.

#include "Platform/Media/Ffmpeg/FfmpegPointers.h"

#include <QImage>

#include <cstddef>
#include <cstdint>

struct AVFrame;

namespace Ffmpeg {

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

// Memory for the pictures swscale converts into. Its SIMD code stores whole blocks of pixels, past the end
// of a line and of the picture, so a picture's lines are rounded up to kPictureAlign bytes and
// kPicturePadding bytes follow its last line, as in FFmpeg's own frame buffers.
constexpr int kPictureAlign = 64;
constexpr size_t kPicturePadding = 128;
struct PictureLayout {
    qsizetype stride = 0; // bytes per line
    size_t bytes = 0;     // the whole block, padding included
};
// The layout of an RGBA picture; a null stride for an empty or too large size.
PictureLayout rgbaLayout(int width, int height);
// Where the blocks come from: av_malloc and av_free unless another pair is set (for tests). The release
// function becomes each picture's QImage cleanup function; the pair set must live while it is set.
struct PictureMemory {
    void *(*allocate)(size_t bytes) = nullptr;
    void (*release)(void *data) = nullptr;
};
// Null restores av_malloc and av_free.
void setPictureMemory(const PictureMemory *memory);

// Converts a stream's frames into pictures as displayed: rotated, pixel aspect applied, RGBA premultiplied,
// full resolution. Keeps the scaler of the last frame's size and format. Not thread-safe.
class PictureConverter {
public:
    PictureConverter() = default;
    // The stream's orientation and sample aspect ratio (sarNum:sarDen, both positive).
    PictureConverter(const Orientation &orientation, int sarNum, int sarDen);

    // The frame as displayed; null when it cannot be converted.
    QImage toImage(const AVFrame *frame);

    // The player's pictures: the fast converter, without chroma interpolation to every pixel.
    void setFast(bool fast) { m_fast = fast; }
    // Threads of the colour conversion: swscale's slice threads, whose result is the same, bit for bit, as
    // one thread's. 1 keeps swscale's single-threaded path; 0 lets the machine choose.
    void setThreads(int threads) { m_threads = threads; }

private:
    Orientation m_orientation;
    int m_sarNum = 1, m_sarDen = 1;
    SwsPtr m_sws;
    int m_swsKey[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool m_fast = false;
    int m_threads = 1;
};

} // namespace Ffmpeg
