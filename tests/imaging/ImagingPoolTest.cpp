#include "Platform/Imaging/ImagingPool.h"
#include "Platform/Imaging/ImageOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ImagingPool;

namespace {

// The bands of one call, sorted.
std::vector<std::pair<int, int>> bandsOf(int rows, int cols, int halo)
{
    std::mutex mutex;
    std::vector<std::pair<int, int>> bands;
    forEachBand(rows, cols, halo, [&](int first, int last) {
        std::lock_guard lock(mutex);
        bands.emplace_back(first, last);
    });
    std::sort(bands.begin(), bands.end());
    return bands;
}

// The most calls of `body` that ran at once.
class Overlap {
public:
    template <class Body> void during(Body &&body)
    {
        const int now = ++m_active;
        int previous = m_most.load();
        while (now > previous && !m_most.compare_exchange_weak(previous, now)) {
        }
        body();
        --m_active;
    }
    int most() const { return m_most.load(); }

private:
    std::atomic<int> m_active{0}, m_most{0};
};

} // namespace

TEST(ImagingPool, BandsCoverEveryRowOnce)
{
    const int sizes[][3] = {{1, 1, 0},        {15, 100, 0},    {1080, 1920, 0}, {1080, 1920, 9},
                            {2160, 3840, 20}, {700, 30000, 3}, {100, 10, 200}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " rows, halo " << s[2]);
        const auto bands = bandsOf(s[0], s[1], s[2]);
        ASSERT_FALSE(bands.empty());
        EXPECT_EQ(bands.front().first, 0);
        EXPECT_EQ(bands.back().second, s[0]);
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_LT(bands[i].first, bands[i].second);
            if (i > 0) {
                EXPECT_EQ(bands[i].first, bands[i - 1].second);
            }
        }
    }
    EXPECT_TRUE(bandsOf(0, 10, 0).empty());
}

TEST(ImagingPool, ALargeImageIsSplitWhenThereAreCores)
{
    if (concurrency() < 2)
        GTEST_SKIP() << "one core";
    EXPECT_GT(bandsOf(1080, 1920, 8).size(), 1u);
}

// The threading plan: however many renders run at once, no more threads than the pool has compute bands.
TEST(ImagingPool, ConcurrentCallersShareThePoolsThreads)
{
    Overlap overlap;
    std::mutex mutex;
    std::vector<std::thread::id> seen;
    auto work = [&] {
        forEachBand(1080, 1920, 0, [&](int, int) {
            overlap.during([&] {
                {
                    std::lock_guard lock(mutex);
                    seen.push_back(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        });
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back(work);
    // Small images (one band each) go through the pool too.
    for (int i = 0; i < 24; ++i)
        callers.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                forEachBand(20, 30, 0, [&](int, int) {
                    overlap.during([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
                });
        });
    for (std::thread &t : callers)
        t.join();
    // (On a single core TBB lends one more thread so that a waiting caller's work progresses.)
    EXPECT_LE(overlap.most(), std::max(2, concurrency()));
    EXPECT_GE(overlap.most(), 1);
    std::sort(seen.begin(), seen.end());
    const size_t threads = size_t(std::unique(seen.begin(), seen.end()) - seen.begin());
    // The pool's threads, plus callers that came in while it was full and waited.
    EXPECT_LE(threads, size_t(concurrency()) + callers.size());
}

TEST(ImagingPool, WorkAskedForInsideABandRunsOnThatThread)
{
    std::atomic<int> nestedCalls{0}, elsewhere{0};
    forEachBand(1080, 1920, 0, [&](int, int) {
        const auto outer = std::this_thread::get_id();
        forEachBand(1080, 1920, 0, [&](int first, int last) {
            ++nestedCalls;
            if (std::this_thread::get_id() != outer || first != 0 || last != 1080)
                ++elsewhere;
        });
    });
    EXPECT_GT(nestedCalls.load(), 0);
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST(ImagingPool, AnExceptionInABandReachesTheCaller)
{
    EXPECT_THROW(forEachBand(1080, 1920, 0,
                             [](int first, int) {
                                 if (first == 0)
                                     throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    // The pool still works afterwards.
    EXPECT_FALSE(bandsOf(1080, 1920, 0).empty());
}

TEST(ImagingPool, ScratchBuffersAreDistinctWhileAlive)
{
    Scratch a, b;
    cv::Mat ma = a.mat(10, 10, CV_8UC1), mb = b.mat(10, 10, CV_8UC1);
    EXPECT_NE(ma.data, mb.data);
    EXPECT_TRUE(ma.isContinuous());
    // Growing keeps a continuous mat of the asked size.
    cv::Mat big = a.mat(100, 300, CV_16SC1);
    EXPECT_EQ(big.size(), cv::Size(300, 100));
    EXPECT_EQ(big.type(), CV_16SC1);
    EXPECT_TRUE(big.isContinuous());
}

TEST(ImagingPool, ImageMemoryIsRecycledAndWritableInPlace)
{
    const uchar *first = nullptr;
    {
        QImage image = newImage(613, 457);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
        EXPECT_EQ(image.bytesPerLine(), 613 * 4);
        first = image.constBits();
        // Writing an unshared image does not copy it.
        EXPECT_EQ(ImageOps::mutableView(image).data, first);
        image.fill(Qt::red);
    }
    const QImage again = newImage(613, 457);
    EXPECT_EQ(again.constBits(), first);
    // A copy keeps the memory alive: a new image gets other memory.
    const QImage copy = again;
    const QImage other = newImage(613, 457);
    EXPECT_NE(other.constBits(), again.constBits());
    EXPECT_TRUE(newImage(0, 10).isNull());
    EXPECT_TRUE(newImage(-1, -1).isNull());
}

TEST(ImagingPool, EveryIndexRunsOnceInThePool)
{
    for (int count : {0, 1, 9, 300}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(size_t(std::max(count, 1)));
        forEachIndex(count, [&](int i) { ++runs[size_t(i)]; });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(runs[size_t(i)].load(), 1) << i;
    }
    // Callers at once share the pool's threads, as bands do.
    Overlap overlap;
    std::vector<std::thread> callers;
    for (int c = 0; c < 8; ++c)
        callers.emplace_back([&] {
            forEachIndex(
                16, [&](int) { overlap.during([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }); });
        });
    for (std::thread &t : callers)
        t.join();
    EXPECT_LE(overlap.most(), std::max(2, concurrency()));
    // Inside a band the indices run on its thread; an exception reaches the caller.
    std::atomic<int> elsewhere{0};
    forEachBand(1080, 1920, 0, [&](int, int) {
        const auto band = std::this_thread::get_id();
        forEachIndex(4, [&](int) { elsewhere += std::this_thread::get_id() != band; });
    });
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_THROW(forEachIndex(10,
                              [](int i) {
                                  if (i == 7)
                                      throw std::bad_alloc();
                              }),
                 std::bad_alloc);
}
