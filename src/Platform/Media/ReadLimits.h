#pragma once

#include <cstdint>

namespace Ffmpeg {

// Bounds on what a decoder reads of a file beyond the packets of the frames it decodes; none of them grows with
// the file. Tests make them small, so that small files show what large ones do.
struct ReadLimits {
    int64_t tailBytes = 64ll << 10;    // read at a time, backwards from the end, to find where the video ends
    int64_t tailMaxBytes = 16ll << 20; // the most read to find where the video ends
    int64_t probeBytes = 64ll << 10;   // read at one place while looking for the time there
    int64_t searchBytes = 16ll << 20;  // read while looking for a time's place in a file without an index
    int64_t seekBytes = 16ll << 20;    // read by the demuxer's own seek (searching by time stamps)
    int64_t keyWaitBytes = 8ll << 20;  // read after a seek before the key frame, beyond the stream's rate
    int64_t rawScanBytes = 64ll << 20; // read from the start of a stream without times to count its frames
    int seekAttempts = 12;             // seeks further back for one time before giving up
    int64_t streamInfoBytes = 0;       // read at the start to learn the streams' parameters; 0: FFmpeg's own
    int64_t openBytes = 64ll << 20;    // read to open the file: its header, and what FFmpeg searches through beyond
                                       // streamInfoBytes while it learns the streams' parameters
    // Transport and program streams and FLV do not list their streams in a header: the most read at their start to
    // learn the streams' parameters (FFmpeg's own bound reads 5 MB at each opening).
    int64_t headerlessInfoBytes = 2ll << 20;
    int64_t chainBytes = 1ll << 20; // FLV: searched from the first tag for tags that chain by their sizes

    // The most an opening of the file reads.
    int64_t openingBytes() const { return openBytes + (streamInfoBytes > 0 ? streamInfoBytes : 0); }
};

} // namespace Ffmpeg
