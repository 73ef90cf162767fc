#pragma once

// Memory for the decoders' frames. Internal to the media library.

#include <cstdint>

struct AVCodecContext;
struct AVFrame;

namespace Ffmpeg {

// get_buffer2 for video decoders: the layout of FFmpeg's default (aligned dimensions, aligned line sizes,
// padded planes), all planes in one buffer from FrameMemory. Formats it does not cover go to the default.
int getFrameBuffer(AVCodecContext *context, AVFrame *frame, int flags);

// Frees a frame with av_frame_free: the deleter of shared frames.
void freeFrame(AVFrame *frame);

// A buffer's free function for memory that the buffer does not own.
void noFree(void *, uint8_t *);

} // namespace Ffmpeg
