#pragma once

// Owning pointers for FFmpeg objects, each freed with FFmpeg's own function. Internal to the media library.

#include <memory>

struct AVPacket;
struct AVFrame;
struct AVCodecContext;
struct SwsContext;

namespace Ffmpeg {

struct PacketFree {
    void operator()(AVPacket *packet) const;
};
struct FrameFree {
    void operator()(AVFrame *frame) const;
};
struct CodecFree {
    void operator()(AVCodecContext *codec) const;
};
struct SwsFree {
    void operator()(SwsContext *context) const;
};

using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

} // namespace Ffmpeg
