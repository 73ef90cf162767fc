// What the readers of one file learn of it once, for one another: where its video ends.
#include "Platform/Media/MovieAsset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using End = MovieAsset::End;

// A search for the end that counts its runs and finds `pts`, or is stopped when `pts` is none.
struct Search {
    std::optional<int64_t> pts;
    int runs = 0;
    std::function<std::optional<End>()> find()
    {
        return [this]() -> std::optional<End> {
            ++runs;
            if (!pts)
                return std::nullopt;
            return End{pts, std::nullopt};
        };
    }
};

std::optional<int64_t> ptsOf(const std::optional<End> &end)
{
    return end ? end->pts : std::nullopt;
}

} // namespace

TEST(MovieAsset, WhereTheVideoEndsIsLookedForOnceAndKeptForEveryReader)
{
    const auto asset = MovieAsset::create(QStringLiteral("unused.mkv"));
    EXPECT_FALSE(asset->knownEnd().has_value());

    // A stopped search leaves nothing behind: the next reader looks again.
    Search stopped;
    EXPECT_FALSE(asset->end(stopped.find(), nullptr).has_value());
    EXPECT_EQ(stopped.runs, 1);
    EXPECT_FALSE(asset->knownEnd().has_value());

    // A reader whose own reads are cancelled gets nothing and does not look.
    const std::atomic<bool> cancelled{true};
    Search untried{int64_t(900)};
    EXPECT_FALSE(asset->end(untried.find(), &cancelled).has_value());
    EXPECT_EQ(untried.runs, 0);

    Search first{int64_t(3000)};
    EXPECT_EQ(ptsOf(asset->end(first.find(), nullptr)), 3000);
    Search second{int64_t(1)};
    EXPECT_EQ(ptsOf(asset->end(second.find(), nullptr)), 3000);
    EXPECT_EQ(first.runs + second.runs, 1);
    EXPECT_EQ(ptsOf(asset->knownEnd()), 3000);

    // An end that the file does not tell is an answer too.
    const auto untimed = MovieAsset::create(QStringLiteral("unused.ts"));
    int runs = 0;
    const auto noEnd = [&]() -> std::optional<End> {
        ++runs;
        return End{};
    };
    EXPECT_TRUE(untimed->end(noEnd, nullptr).has_value());
    EXPECT_TRUE(untimed->end(noEnd, nullptr).has_value());
    EXPECT_EQ(runs, 1);
}

TEST(MovieAsset, AReaderThatComesDuringTheSearchGetsItsAnswerWithoutLooking)
{
    const auto asset = MovieAsset::create(QStringLiteral("unused.mkv"));
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false;
    const auto slow = [&]() -> std::optional<End> {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return End{int64_t(42), std::nullopt};
    };
    std::optional<End> firstEnd, laterEnd;
    std::thread first([&] { firstEnd = asset->end(slow, nullptr); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    Search later{int64_t(7)};
    std::thread second([&] { laterEnd = asset->end(later.find(), nullptr); });
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    EXPECT_EQ(ptsOf(firstEnd), 42);
    EXPECT_EQ(ptsOf(laterEnd), 42);
    EXPECT_EQ(later.runs, 0);
}

TEST(MovieAsset, AFileNobodyShowsAnyMoreIsNotSearchedButKeepsTheEndFound)
{
    const auto unsearched = MovieAsset::create(QStringLiteral("unused.mkv"));
    unsearched->cancelEndSearch();
    EXPECT_TRUE(unsearched->endSearchCancel()->load());
    Search search{int64_t(5)};
    EXPECT_FALSE(unsearched->end(search.find(), nullptr).has_value());
    EXPECT_EQ(search.runs, 0);

    const auto searched = MovieAsset::create(QStringLiteral("unused.mkv"));
    EXPECT_EQ(ptsOf(searched->end(search.find(), nullptr)), 5);
    searched->cancelEndSearch();
    EXPECT_EQ(ptsOf(searched->end(search.find(), nullptr)), 5);
    EXPECT_EQ(search.runs, 1);
}
