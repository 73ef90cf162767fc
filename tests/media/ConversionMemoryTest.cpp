// The colour conversion writes only into the picture it makes, whatever the size and layout of the source,
// and lays the pixels out where the picture says they are.
#include "GuardedPictureMemory.h"

#include "fixtures/VideoFixtures.h"
#include "Platform/Media/FfmpegVideo.h"

#include <QImage>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Ffmpeg::VideoDecoder;

struct Rgb {
    int r, g, b;
};

int triangle(int v, int half)
{
    v %= 2 * half;
    return v < half ? v : 2 * half - v;
}

// A grey pattern that changes at every pixel (luma only) over colours that change a little from one 2x2
// block to the next: subsampled chroma loses almost nothing, and a picture moved by a pixel or a line
// differs everywhere.
Rgb pictureAt(int x, int y)
{
    const int grey = (x * 37 + y * 91) % 97;
    const int bx = x / 2, by = y / 2;
    return {60 + grey + triangle(2 * bx, 40), 60 + grey + triangle(2 * by, 40), 60 + grey + triangle(bx + by, 40)};
}

// BT.601, limited range.
struct Ycc {
    double y, cb, cr;
};

Ycc toYcc(const Rgb &c)
{
    return {16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255,
            128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255,
            128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255};
}

using FramePtr = std::shared_ptr<AVFrame>;

// The picture in a pixel format, in a frame buffer of FFmpeg's own.
FramePtr sourceFrame(AVPixelFormat format, int w, int h)
{
    FramePtr frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    frame->format = format;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    if (desc->flags & AV_PIX_FMT_FLAG_RGB) {
        const int bpp = format == AV_PIX_FMT_RGB24 ? 3 : 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = pictureAt(x, y);
                uint8_t *p = frame->data[0] + y * frame->linesize[0] + x * bpp;
                if (format == AV_PIX_FMT_RGB24) {
                    p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
                } else { // bgr0
                    p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 0;
                }
            }
        return frame;
    }
    frame->colorspace = AVCOL_SPC_BT470BG;
    frame->color_range = AVCOL_RANGE_MPEG;
    const bool tenBits = desc->comp[0].depth == 10;
    const auto store = [&](int plane, int x, int y, double value) {
        uint8_t *row = frame->data[plane] + y * frame->linesize[plane];
        if (tenBits)
            reinterpret_cast<uint16_t *>(row)[x] = uint16_t(std::lround(value * 4));
        else
            row[x] = uint8_t(std::lround(value));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            store(0, x, y, toYcc(pictureAt(x, y)).y);
    const int cw = -((-w) >> desc->log2_chroma_w), ch = -((-h) >> desc->log2_chroma_h);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Every pixel of a chroma sample's block has the same chroma.
            const Ycc c = toYcc(pictureAt(x << desc->log2_chroma_w, y << desc->log2_chroma_h));
            if (format == AV_PIX_FMT_NV12) {
                store(1, 2 * x, y, c.cb);
                store(1, 2 * x + 1, y, c.cr);
            } else {
                store(1, x, y, c.cb);
                store(2, x, y, c.cr);
            }
        }
    return frame;
}

// The largest difference of a colour channel from the picture, or -1 when the image is not the picture's
// size or not opaque.
int largestDifference(const QImage &image, int w, int h)
{
    if (image.size() != QSize(w, h) || image.format() != QImage::Format_RGBA8888_Premultiplied)
        return -1;
    int largest = 0;
    for (int y = 0; y < h; ++y) {
        const uchar *row = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const Rgb c = pictureAt(x, y);
            const uchar *p = row + 4 * x;
            if (p[3] != 255)
                return -1;
            largest = std::max({largest, std::abs(p[0] - c.r), std::abs(p[1] - c.g), std::abs(p[2] - c.b)});
        }
    }
    return largest;
}

std::string joined(const std::vector<std::string> &cases)
{
    std::string text;
    for (size_t i = 0; i < cases.size() && i < 12; ++i)
        text += "\n  " + cases[i];
    if (cases.size() > 12)
        text += "\n  ... " + std::to_string(cases.size() - 12) + " more";
    return text;
}

} // namespace

TEST(Conversion, EverySizeAndLayoutIsWrittenWithinItsPictureOnly)
{
    // swscale's SIMD code stores whole blocks of pixels: narrow pictures, widths that are no whole number
    // of blocks and the sizes met in use, from every kind of source, by the player's fast converter and by
    // the stills' accurate one (single-threaded and in slices). The picture comes from guarded memory.
    std::vector<QSize> sizes;
    for (int w = 1; w <= 40; ++w)
        for (int h : {2, 3}) // swscale takes its SIMD converter of 4:2:0 and 4:2:2 for even heights only
            sizes.emplace_back(w, h);
    for (QSize s :
         {QSize(700, 400), QSize(540, 960), QSize(1020, 576), QSize(698, 400), QSize(702, 400), QSize(1918, 1080)})
        sizes.push_back(s);
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P10LE,
                                     AV_PIX_FMT_NV12,    AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGR0};
    const struct {
        const char *what;
        bool fast;
        int threads;
    } converters[] = {{"fast", true, 1}, {"accurate", false, 1}, {"accurate in slices", false, 3}};

    VideoDecoder decoder(VideoFixtures::basic(), 1); // square pixels, upright
    GuardedPictureMemory::Scope guarded;
    std::vector<std::string> overwritten, wrong;
    for (const AVPixelFormat format : formats) {
        for (const QSize size : sizes) {
            const FramePtr source = sourceFrame(format, size.width(), size.height());
            ASSERT_TRUE(source) << av_get_pix_fmt_name(format);
            const VideoDecoder::Frame frame{source, 0, 1};
            for (const auto &converter : converters) {
                const std::string what = std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(size.width()) +
                                         "x" + std::to_string(size.height()) + " " + converter.what;
                decoder.setFastConversion(converter.fast);
                decoder.setConversionThreads(converter.threads);
                const int before = GuardedPictureMemory::counts().overwritten;
                {
                    const QImage image = decoder.toImage(frame);
                    const int d = largestDifference(image, size.width(), size.height());
                    if (d < 0 || d > 8)
                        wrong.push_back(what + ": " +
                                        (d < 0 ? "not an opaque picture of its size" : "off by " + std::to_string(d)));
                }
                if (GuardedPictureMemory::counts().overwritten != before)
                    overwritten.push_back(what);
            }
        }
    }
    EXPECT_GT(GuardedPictureMemory::counts().given, 0);
    EXPECT_EQ(GuardedPictureMemory::counts().released, GuardedPictureMemory::counts().given);
    EXPECT_TRUE(overwritten.empty()) << overwritten.size() << " conversions wrote outside their picture, up to "
                                     << GuardedPictureMemory::counts().farthest
                                     << " bytes past it:" << joined(overwritten);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " conversions differ from the picture:" << joined(wrong);
}
