#include "Platform/Media/Video/StreamFacts.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>

namespace Ffmpeg {

int64_t StreamFacts::frameDuration() const
{
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
}

int64_t StreamFacts::seconds(int64_t n) const
{
    return std::max<int64_t>(1, av_rescale_q(n, AVRational{1, 1}, AVRational{tbNum, tbDen}));
}

int64_t StreamFacts::reorderSpan() const
{
    // The frames a picture may be decoded before it is shown, and one more.
    return (std::clamp(stream->codecpar->video_delay, 0, 16) + 2) * frameDuration();
}

} // namespace Ffmpeg
