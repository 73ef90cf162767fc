/*
 * Each deleter gets its pointer by value, so where FFmpeg takes a pointer to a pointer, only that
 * local copy is nulled; sws_freeContext takes the pointer itself.
 */
#include "Platform/Media/Ffmpeg/FfmpegPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace Ffmpeg {

void PacketFree::operator()(AVPacket *packet) const
{
    av_packet_free(&packet);
}

void FrameFree::operator()(AVFrame *frame) const
{
    av_frame_free(&frame);
}

void CodecFree::operator()(AVCodecContext *codec) const
{
    avcodec_free_context(&codec);
}

void SwsFree::operator()(SwsContext *context) const
{
    sws_freeContext(context);
}

} // namespace Ffmpeg
