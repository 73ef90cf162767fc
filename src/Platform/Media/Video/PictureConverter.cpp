/*
 * Turns a decoded frame into an upright, premultiplied RGBA picture. A frame passes through one
 * swscale context, which applies the pixel aspect to its width and converts its colours, into a
 * block laid out by rgbaLayout; the finished image is then turned or mirrored pixel by pixel. The
 * context is kept between frames and rebuilt when a setting in its key changes. The memory
 * functions are shared by all converters through an atomic pointer.
 */
#include "Platform/Media/Video/PictureConverter.h"

#include "Platform/Media/Ffmpeg/FrameMemory.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <iterator>
#include <thread>

namespace Ffmpeg {

namespace {

// Rounds a 16.16 fixed-point entry, where 65536 is 1.0, to -1, 0 or 1. Anything up to a half
// either way (32768) counts as 0, so small rounding errors in a matrix do no harm.
int sign(int32_t v)
{
    return v > (1 << 15) ? 1 : (v < -(1 << 15) ? -1 : 0);
}

const PictureMemory kAvMemory{av_malloc, av_free};
std::atomic<const PictureMemory *> pictureMemory{&kAvMemory};

int conversionThreadsFor(int requested)
{
    if (requested > 0)
        return requested;
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
    // thread.
    return std::clamp(int(std::thread::hardware_concurrency()), 1, 16);
}

// The YUVJ formats have the same memory layout as their YUV twins and differ only in range.
// fullRange is only ever raised here, so a range already taken from the frame stays.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool &fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

} // namespace

Orientation orientationFromMatrix(const int32_t *m)
{
    Orientation o;
    if (!m)
        return o;
    const int a = sign(m[0]), b = sign(m[1]), c = sign(m[3]), d = sign(m[4]);
    // Either both diagonal entries are set (upright, mirrored or upside down) or both others are
    // (a quarter turn, mirrored or not). A 45 degree matrix has all four near 46341, matches
    // neither and leaves the identity.
    const bool straight = a != 0 && d != 0 && b == 0 && c == 0;
    const bool turned = a == 0 && d == 0 && b != 0 && c != 0;
    if (straight || turned)
        o = Orientation{a, b, c, d};
    return o;
}

PictureLayout rgbaLayout(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    // Rounded up to whole blocks of kPictureAlign: a width of 100 needs 400 bytes and gets 448.
    // The 64-bit arithmetic keeps the product below from overflowing, as a stride above INT_MAX is
    // refused first.
    const int64_t stride = (int64_t(width) * 4 + kPictureAlign - 1) / kPictureAlign * kPictureAlign;
    if (stride > INT_MAX || stride * height > INT_MAX - int64_t(kPicturePadding))
        return {};
    return {qsizetype(stride), size_t(stride * height) + kPicturePadding};
}

void setPictureMemory(const PictureMemory *memory)
{
    pictureMemory.store(memory ? memory : &kAvMemory);
}

// Walks the output and fetches each pixel from its source. With a=0, b=1, c=-1, d=0, a 4x3 picture
// becomes 3x4 with offsets 2 and 0: output (0, 0) reads source (0, 2), the bottom left corner, so
// the picture turns clockwise.
QImage oriented(const QImage &image, const Orientation &o)
{
    if (o.isIdentity() || image.isNull())
        return image;
    const QImage src = image.format() == QImage::Format_RGBA8888_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int w = src.width(), h = src.height();
    const int outW = o.swapsAxes() ? h : w, outH = o.swapsAxes() ? w : h;
    // Offsets that move the transformed picture to the origin.
    const int offX = -std::min({0, o.a * (w - 1), o.c * (h - 1), o.a * (w - 1) + o.c * (h - 1)});
    const int offY = -std::min({0, o.b * (w - 1), o.d * (h - 1), o.b * (w - 1) + o.d * (h - 1)});
    QImage out(outW, outH, QImage::Format_RGBA8888_Premultiplied);
    const uchar *srcBits = src.constBits();
    const qsizetype srcStride = src.bytesPerLine();
    // In tiles, so that a turn, which reads the source down its columns, stays within the cache.
    constexpr int kTile = 64;
    for (int ty = 0; ty < outH; ty += kTile) {
        for (int tx = 0; tx < outW; tx += kTile) {
            const int yEnd = std::min(outH, ty + kTile), xEnd = std::min(outW, tx + kTile);
            for (int y = ty; y < yEnd; ++y) {
                auto *row = reinterpret_cast<uint32_t *>(out.scanLine(y));
                const int qy = y - offY;
                for (int x = tx; x < xEnd; ++x) {
                    const int px = x - offX;
                    // The inverse of the orientation is its transpose, since each row and column
                    // holds a single 1 or -1; hence b and c change places against the forward
                    // mapping.
                    const int sx = o.a * px + o.b * qy;
                    const int sy = o.c * px + o.d * qy;
                    row[x] = reinterpret_cast<const uint32_t *>(srcBits + sy * srcStride)[sx];
                }
            }
        }
    }
    return out;
}

PictureConverter::PictureConverter(const Orientation &orientation, int sarNum, int sarDen)
    : m_orientation(orientation), m_sarNum(sarNum), m_sarDen(sarDen)
{
}

QImage PictureConverter::toImage(const AVFrame *f)
{
    if (!f || f->width <= 0 || f->height <= 0)
        return {};
    const int w = f->width, h = f->height;
    // Only the width is stretched, before any turn, as the aspect belongs to the coded pixels: 720
    // at 64:45 becomes 1024.
    const int outW = m_sarNum != m_sarDen ? std::max(1, int(std::llround(double(w) * m_sarNum / m_sarDen))) : w;
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = withoutFullRangeAlias(AVPixelFormat(f->format), fullRange);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    if (!desc)
        return {};
    int colorspace = f->colorspace;
    // Without a usable matrix in the frame, the size decides: 1280x544 is taken as BT.709, 720x576
    // as BT.601.
    if (colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RESERVED || colorspace == AVCOL_SPC_RGB)
        colorspace = (w >= 1280 || h >= 720) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const int threads = conversionThreadsFor(m_threads);
    // Everything the scaler is built from. A new setting that affects it must join the key, or
    // frames would go on through the old scaler.
    const int key[8] = {w, h, int(format), colorspace, fullRange ? 1 : 0, outW, m_fast ? 1 : 0, threads};
    if (!m_sws || !std::equal(std::begin(key), std::end(key), std::begin(m_swsKey))) {
        m_sws.reset();
        std::fill(std::begin(m_swsKey), std::end(m_swsKey), -1);
        // Accurate: chroma interpolated to every pixel, exact rounding. Fast: the SIMD converter.
        const int flags = m_fast ? SWS_BICUBIC : (SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
        if (threads == 1) {
            m_sws.reset(sws_getContext(w, h, format, outW, h, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr));
        } else {
            // The same scaler cut into slices of output rows, each made from the whole picture.
            m_sws.reset(sws_alloc_context());
            if (m_sws) {
                // The options must be set before sws_init_context, which builds the scaler from
                // them.
                av_opt_set_int(m_sws.get(), "srcw", w, 0);
                av_opt_set_int(m_sws.get(), "srch", h, 0);
                av_opt_set_int(m_sws.get(), "src_format", format, 0);
                av_opt_set_int(m_sws.get(), "dstw", outW, 0);
                av_opt_set_int(m_sws.get(), "dsth", h, 0);
                av_opt_set_int(m_sws.get(), "dst_format", AV_PIX_FMT_RGBA, 0);
                av_opt_set_int(m_sws.get(), "sws_flags", flags, 0);
                av_opt_set_int(m_sws.get(), "threads", threads, 0);
                if (sws_init_context(m_sws.get(), nullptr, nullptr) < 0)
                    m_sws.reset();
            }
        }
        if (!m_sws)
            return {};
        int *invTable = nullptr, *table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // The current brightness, contrast and saturation are read only to be handed back
        // unchanged with the new matrix and range. The output is always full range.
        if (sws_getColorspaceDetails(m_sws.get(), &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0)
            sws_setColorspaceDetails(m_sws.get(), sws_getCoefficients(colorspace), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, brightness, contrast, saturation);
        std::copy(std::begin(key), std::end(key), std::begin(m_swsKey));
    }
    const PictureLayout layout = rgbaLayout(outW, h);
    // Loaded once, so that a block is released by the pair that allocated it even if
    // setPictureMemory is called meanwhile.
    const PictureMemory *memory = pictureMemory.load();
    auto *bits = layout.stride ? static_cast<uint8_t *>(memory->allocate(layout.bytes)) : nullptr;
    if (!bits)
        return {};
    // From here the image owns the block, and the early returns below free it through the cleanup
    // function.
    QImage image(bits, outW, h, layout.stride, QImage::Format_RGBA8888, memory->release, bits);
    if (image.isNull()) {
        memory->release(bits);
        return {};
    }
    const int stride = int(layout.stride);
    if (threads == 1) {
        uint8_t *dst[4] = {bits, nullptr, nullptr, nullptr};
        const int dstStride[4] = {stride, 0, 0, 0};
        sws_scale(m_sws.get(), f->data, f->linesize, 0, h, dst, dstStride);
    } else {
        // The frame API is the one that runs swscale's slice threads.
        FramePtr src(av_frame_alloc());
        FramePtr dst(av_frame_alloc());
        // A new reference to the frame's data, so that changing the format below leaves the
        // caller's frame alone.
        if (!src || !dst || av_frame_ref(src.get(), f) < 0)
            return {};
        src->format = format; // the full-range alias is given to the scaler as the range
        dst->format = AV_PIX_FMT_RGBA;
        dst->width = outW;
        dst->height = h;
        dst->data[0] = bits;
        dst->linesize[0] = stride;
        // Given a buffer, sws_scale_frame writes into it instead of allocating its own. The image
        // still owns the block, so this reference must not free it.
        dst->buf[0] = av_buffer_create(bits, layout.bytes, noFree, nullptr, 0);
        if (!dst->buf[0] || sws_scale_frame(m_sws.get(), dst.get(), src.get()) < 0)
            return {};
    }
    // Real alpha has to be multiplied into the colours. Without it each alpha is 255, where both
    // formats hold the same bytes, so relabelling is enough.
    if (desc->flags & AV_PIX_FMT_FLAG_ALPHA)
        image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    else
        image.reinterpretAsFormat(QImage::Format_RGBA8888_Premultiplied);
    return oriented(image, m_orientation);
}

} // namespace Ffmpeg
