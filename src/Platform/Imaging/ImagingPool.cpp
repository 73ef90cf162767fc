// TBB before Qt: Qt's `emit` keyword macro would break TBB's headers.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "ImagingPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace ImagingPool {

namespace {

// Band sizes. A band is at least this many rows, and at least four times its halo so the overlap costs at
// most half again; at most about this many pixels, so its scratch rows stay within a core's cache; and there
// are about this many bands per thread, so that bands of overlapping renders interleave and a thread that the
// system preempts holds up little.
constexpr int kMinBandRows = 16;
constexpr qint64 kMaxBandPixels = qint64(1) << 18;
constexpr int kBandsPerThread = 2;

// The pool: one arena for the whole process, never destroyed (bands may run while static objects go away).
tbb::task_arena &arena()
{
    static tbb::task_arena *const shared = new tbb::task_arena(concurrency());
    return *shared;
}

// How deep the current thread is inside bands.
thread_local int bandDepth = 0;

struct InBand {
    InBand() { ++bandDepth; }
    ~InBand() { --bandDepth; }
};

} // namespace

int concurrency()
{
    // TBB counts the cores of the process's affinity mask.
    static const int threads = std::max(1, tbb::info::default_concurrency());
    return threads;
}

void forEachBand(int rows, int cols, int halo, const std::function<void(int first, int last)> &body)
{
    if (rows <= 0)
        return;
    const int threads = concurrency();
    const int minRows = std::max(kMinBandRows, 4 * std::max(0, halo));
    const int maxRows = int(std::clamp<qint64>(kMaxBandPixels / std::max(1, cols), minRows, std::max(minRows, rows)));
    const int wanted = (rows + kBandsPerThread * threads - 1) / (kBandsPerThread * threads);
    const int height = std::clamp(wanted, minRows, maxRows);
    const int bands = std::max(1, rows / height);
    if (bandDepth > 0) {
        body(0, rows);
        return;
    }
    // Even a single band goes through the pool, so that the pool bounds the threads at work whatever the sizes.
    arena().execute([&] {
        if (bands == 1) {
            InBand inBand;
            body(0, rows);
            return;
        }
        // The caller helps with its own bands only, so one render's wait is never spent on another's band.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<int>(0, bands, 1),
                [&](const tbb::blocked_range<int> &range) {
                    InBand inBand;
                    for (int b = range.begin(); b < range.end(); ++b)
                        body(int(qint64(b) * rows / bands), int(qint64(b + 1) * rows / bands));
                },
                tbb::simple_partitioner());
        });
    });
}

void forEachIndex(int count, const std::function<void(int index)> &body)
{
    if (count <= 0)
        return;
    if (bandDepth > 0) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    arena().execute([&] {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<int>(0, count, 1),
                [&](const tbb::blocked_range<int> &range) {
                    InBand inBand;
                    for (int i = range.begin(); i < range.end(); ++i)
                        body(i);
                },
                tbb::simple_partitioner());
        });
    });
}

// ---- Scratch

namespace {

// The idle scratch buffers of this thread. The bands' buffers are a few hundred kilobytes (kMaxBandPixels);
// a larger one (a huge blur's halo) is given back to the system rather than kept by every thread.
thread_local std::vector<cv::Mat> idleScratch;
constexpr size_t kMaxIdleScratch = 16;
constexpr size_t kMaxIdleScratchBytes = size_t(4) << 20;

} // namespace

Scratch::Scratch()
{
    if (!idleScratch.empty()) {
        m_buffer = std::move(idleScratch.back());
        idleScratch.pop_back();
    }
}

Scratch::~Scratch()
{
    if (!m_buffer.empty() && m_buffer.total() <= kMaxIdleScratchBytes && idleScratch.size() < kMaxIdleScratch)
        idleScratch.push_back(std::move(m_buffer));
}

cv::Mat Scratch::mat(int rows, int cols, int type)
{
    const size_t bytes = size_t(std::max(rows, 0)) * size_t(std::max(cols, 0)) * CV_ELEM_SIZE(type);
    if (m_buffer.empty() || m_buffer.total() < bytes) {
        m_buffer.release();
        // A little room, so that the bands of one call (which differ by a row) share one size.
        m_buffer.create(1, int(std::max<size_t>(bytes + bytes / 8, 64)), CV_8UC1);
    }
    return cv::Mat(rows, cols, type, m_buffer.data);
}

// ---- Image memory

namespace {

// Freed image memory kept for reuse, up to a bound; the oldest goes first.
class ImageMemory {
public:
    static ImageMemory &shared()
    {
        static ImageMemory *const memory = new ImageMemory; // never destroyed: images may outlive statics
        return *memory;
    }

    // A block of at least `bytes` bytes, 64-byte aligned; null when it cannot be had.
    uchar *take(size_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            // The smallest idle block that is large enough without wasting more than a quarter.
            size_t best = m_idle.size();
            for (size_t i = 0; i < m_idle.size(); ++i) {
                const size_t capacity = header(m_idle[i])->capacity;
                if (capacity >= bytes && capacity <= bytes + bytes / 4 &&
                    (best == m_idle.size() || capacity < header(m_idle[best])->capacity))
                    best = i;
            }
            if (best < m_idle.size()) {
                uchar *block = m_idle[best];
                m_idle.erase(m_idle.begin() + std::ptrdiff_t(best));
                m_idleBytes -= header(block)->capacity;
                return block + kHeader;
            }
        }
        const size_t capacity = (bytes + kPage - 1) / kPage * kPage;
        void *raw = std::aligned_alloc(kHeader, kHeader + capacity);
        if (!raw)
            return nullptr;
        uchar *block = static_cast<uchar *>(raw);
        header(block)->capacity = capacity;
        return block + kHeader;
    }

    void give(uchar *data)
    {
        uchar *block = data - kHeader;
        const size_t capacity = header(block)->capacity;
        std::vector<uchar *> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_idle.push_back(block);
            m_idleBytes += capacity;
            while (m_idleBytes > kMaxIdleBytes && !m_idle.empty()) {
                m_idleBytes -= header(m_idle.front())->capacity;
                dropped.push_back(m_idle.front());
                m_idle.erase(m_idle.begin());
            }
        }
        for (uchar *b : dropped)
            std::free(b);
    }

    size_t idleBytes()
    {
        std::lock_guard lock(m_mutex);
        return m_idleBytes;
    }

private:
    struct Header {
        size_t capacity;
    };
    static constexpr size_t kHeader = 64; // keeps the pixels 64-byte aligned
    static constexpr size_t kPage = 4096;
    // About a dozen 1080p images: the intermediate and final images of a preview run and the run before.
    static constexpr size_t kMaxIdleBytes = size_t(128) << 20;

    static Header *header(uchar *block) { return reinterpret_cast<Header *>(block); }

    std::mutex m_mutex;
    std::vector<uchar *> m_idle; // oldest first
    size_t m_idleBytes = 0;
};

void giveBack(void *data)
{
    ImageMemory::shared().give(static_cast<uchar *>(data));
}

} // namespace

QImage newImage(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const qint64 bytesPerLine = qint64(width) * 4;
    if (bytesPerLine > std::numeric_limits<int>::max())
        return {};
    uchar *data = ImageMemory::shared().take(size_t(bytesPerLine) * size_t(height));
    if (!data)
        return {};
    QImage image(data, width, height, bytesPerLine, QImage::Format_RGBA8888_Premultiplied, giveBack, data);
    if (image.isNull())
        giveBack(data);
    return image;
}

size_t idleBytes()
{
    return ImageMemory::shared().idleBytes();
}

} // namespace ImagingPool
