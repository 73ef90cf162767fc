#include "Platform/Media/Ffmpeg/FrameMemory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/mman.h>

#include <mutex>
#include <utility>
#include <vector>

namespace Ffmpeg {

void freeFrame(AVFrame *frame)
{
    av_frame_free(&frame);
}

namespace {

// Memory for decoded pictures. FFmpeg's own frame pool keeps every buffer it ever handed out until the
// decoder closes, so frames dropped from a store would stay resident; these buffers are mapped one by one
// and unmapped when the last reference goes, except for a few kept for reuse so that playback does not
// map and fault in a new buffer for every frame.
class FrameMemory {
public:
    static FrameMemory &instance()
    {
        static FrameMemory *memory = new FrameMemory; // never destroyed: buffers may outlive everything
        return *memory;
    }

    AVBufferRef *get(size_t size)
    {
        const size_t mapped = pageRound(size + kHeader);
        uint8_t *base = nullptr;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_spare.begin(); it != m_spare.end(); ++it) {
                if (it->second == mapped) {
                    base = it->first;
                    m_spareBytes -= mapped;
                    m_spare.erase(it);
                    break;
                }
            }
        }
        if (!base) {
            void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                return nullptr;
            base = static_cast<uint8_t *>(p);
            *reinterpret_cast<size_t *>(base) = mapped;
        }
        AVBufferRef *buf = av_buffer_create(base + kHeader, size, &FrameMemory::release, this, 0);
        if (!buf)
            munmap(base, mapped);
        return buf;
    }

private:
    static constexpr size_t kHeader = 4096;           // keeps the picture page-aligned; holds the mapped size
    static constexpr size_t kSpareBytes = 16ll << 20; // at most this much, in at most kSpareBuffers buffers
    static constexpr size_t kSpareBuffers = 8;

    static size_t pageRound(size_t n) { return (n + 4095) & ~size_t(4095); }

    static void release(void *opaque, uint8_t *data)
    {
        auto *self = static_cast<FrameMemory *>(opaque);
        uint8_t *base = data - kHeader;
        const size_t mapped = *reinterpret_cast<size_t *>(base);
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_spareBytes + mapped <= kSpareBytes && self->m_spare.size() < kSpareBuffers) {
                self->m_spare.emplace_back(base, mapped);
                self->m_spareBytes += mapped;
                return;
            }
        }
        munmap(base, mapped);
    }

    std::mutex m_mutex;
    std::vector<std::pair<uint8_t *, size_t>> m_spare;
    size_t m_spareBytes = 0;
};

} // namespace

int getFrameBuffer(AVCodecContext *context, AVFrame *frame, int flags)
{
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    if (!(context->codec->capabilities & AV_CODEC_CAP_DR1) || !desc || context->hw_frames_ctx ||
        (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    int w = frame->width, h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &w, &h, align);
    int linesize[4] = {};
    for (int tries = 0;; ++tries) {
        if (av_image_fill_linesizes(linesize, format, w) < 0 || tries > 16)
            return avcodec_default_get_buffer2(context, frame, flags);
        bool unaligned = false;
        for (int i = 0; i < 4; ++i)
            if (align[i] > 0 && linesize[i] % align[i])
                unaligned = true;
        if (!unaligned)
            break;
        w += w & ~(w - 1); // the next power-of-two step, as FFmpeg's default does
    }
    const ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, h, lines) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    constexpr size_t kAlign = 64, kPad = 16 + kAlign - 1; // FFmpeg's default padding after each plane
    size_t offsets[4] = {}, total = 0;
    int planes = 0;
    for (; planes < 4 && sizes[planes] > 0; ++planes) {
        offsets[planes] = total;
        total += (sizes[planes] + kPad + kAlign - 1) & ~(kAlign - 1);
    }
    AVBufferRef *buf = total > 0 ? FrameMemory::instance().get(total) : nullptr;
    if (!buf)
        return AVERROR(ENOMEM);
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = i < planes ? buf->data + offsets[i] : nullptr;
        frame->linesize[i] = i < planes ? linesize[i] : 0;
    }
    frame->buf[0] = buf;
    frame->extended_data = frame->data;
    return 0;
}

void noFree(void *, uint8_t *)
{
}

} // namespace Ffmpeg
