#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <functional>

// The threads and the memory that the pixel passes of the image pipeline share.
//
// Threading plan. Every pass that is worth splitting runs as bands of rows in one pool for the whole process,
// whose size is the number of cores the process may run on (its affinity mask, so a pinned process sizes it
// to its cores). Whoever renders (the four preview styles at once, a superseded preview run, the export on
// the main thread) hands its bands to that same pool, so however many renders overlap, at most that many
// threads compute: the cores are used once, shared between the renders. A band never splits again: work asked
// for from inside a band runs on the band's own thread. OpenCV's own threading is not relied on: its
// parallel loops take turns through one global flag, so concurrent callers ran all but one of their
// operations on a single thread.
//
// Each band's intermediate rows live in per-thread scratch buffers that are reused from call to call, and the
// images the pipeline hands out take their pixel memory from a recycling store, so a render allocates (and
// faults in) almost nothing once the first has run.
namespace ImagingPool {

// Threads in the pool: the cores available to the process.
int concurrency();

// Calls body(first, last) for consecutive bands of the rows [0, rows) that together cover them, in parallel in
// the pool, and returns when all are done; the first exception thrown by a band is rethrown here. `halo` is
// how many rows on either side a band reads beyond its own (it keeps the bands tall enough that the overlap
// stays small) and `cols` the row length in pixels (it keeps a band's scratch small enough for the caches).
// The result must not depend on how the rows are split. Called from inside a band, runs inline.
void forEachBand(int rows, int cols, int halo, const std::function<void(int first, int last)> &body);

// Calls body(i) for every i in [0, count), each as a task of its own in the pool, and returns when all are done;
// the first exception thrown by a body is rethrown here. For work already cut into pieces of its own. Called
// from inside a band, runs inline.
void forEachIndex(int count, const std::function<void(int index)> &body);

// A scratch buffer of this thread, for the duration of a band: reused by later bands and calls on the thread.
// Each live Scratch is a different buffer, so nested use is safe.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    // A continuous mat over the buffer (grown when needed); its contents are undefined. Valid until the next
    // call of mat() on this Scratch or its destruction.
    cv::Mat mat(int rows, int cols, int type);

private:
    cv::Mat m_buffer;
};

// A new premultiplied RGBA image (top row first, rows of exactly width x 4 bytes) whose memory comes from the
// recycling store and goes back to it when the last copy of the image is gone. Its pixels are undefined. Null
// when it cannot be allocated.
QImage newImage(int width, int height);

// The bytes of freed image memory the store keeps for reuse.
size_t idleBytes();

} // namespace ImagingPool
