// The byte reader of the container scans: its budget and its cancellation.
#include "ContainerTestSupport.h"

#include "Platform/Media/Container/FileBytes.h"

#include <gtest/gtest.h>

#include <atomic>

using Ffmpeg::Container::FileBytes;

namespace {

// Each byte holds its own offset. The sizes used here stay below 256, so no byte repeats and a
// read from the wrong place shows.
QByteArray counting(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

} // namespace

TEST(FileBytes, ReadsStopAtTheBudgetAndAtTheEndOfTheFile)
{
    const QByteArray content = counting(100);
    const ByteFile file(content);
    struct Read {
        int64_t pos, len;
        int64_t expected; // bytes given
    };
    struct Case {
        const char *name;
        int64_t budget;
        std::vector<Read> reads;
    };
    // With a budget of 50, a read of 30 leaves 20, so the next request for 30 gives 20 and the one
    // after it nothing. Asking for 30 at offset 95 gives 5 and costs only 5, which leaves 45.
    const Case cases[] = {
        {"without a budget", INT64_MAX, {{0, 40, 40}, {90, 40, 10}, {100, 1, 0}, {-1, 5, 0}, {10, 0, 0}}},
        {"a read past the budget gives what is left", 50, {{0, 30, 30}, {60, 30, 20}, {0, 1, 0}}},
        {"the budget counts what was given, not what was asked", 50, {{95, 30, 5}, {0, 45, 45}, {0, 9, 0}}},
        {"a budget of nothing", 0, {{0, 1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileBytes bytes(file.path(), nullptr);
        ASSERT_TRUE(bytes.isOpen());
        EXPECT_EQ(bytes.size(), 100);
        bytes.setBudget(c.budget);
        int64_t total = 0;
        for (const Read &r : c.reads) {
            const QByteArray got = bytes.read(r.pos, r.len);
            EXPECT_EQ(got.size(), r.expected) << "at " << r.pos;
            if (r.expected > 0) {
                EXPECT_EQ(got, content.mid(r.pos, r.expected));
            }
            total += got.size();
            EXPECT_EQ(bytes.bytesRead(), total);
        }
        // A budget of zero counts as used up from the start, while reaching the end of the file
        // does not use up a larger one.
        EXPECT_EQ(bytes.exhausted(), total >= c.budget);
        EXPECT_FALSE(bytes.stopped());
    }
}

TEST(FileBytes, EitherCancelFlagStopsTheReads)
{
    const ByteFile file(counting(64));
    // Each flag is raised alone, on a fresh reader, after one read that works.
    for (const int flag : {0, 1}) {
        std::atomic<bool> cancel{false}, alsoCancel{false};
        FileBytes bytes(file.path(), &cancel, &alsoCancel);
        EXPECT_EQ(bytes.read(0, 16).size(), 16);
        EXPECT_FALSE(bytes.exhausted());
        (flag == 0 ? cancel : alsoCancel) = true;
        EXPECT_TRUE(bytes.stopped());
        EXPECT_TRUE(bytes.exhausted());
        // These bytes exist in the file, so only the flag can explain the empty result.
        EXPECT_TRUE(bytes.read(16, 16).isEmpty());
        EXPECT_EQ(bytes.bytesRead(), 16);
    }
}

TEST(FileBytes, AMissingFileGivesNothing)
{
    FileBytes bytes(QStringLiteral("/nonexistent/tindral/file"), nullptr);
    EXPECT_FALSE(bytes.isOpen());
    // A size of -1 tells a file that could not be opened from an empty one.
    EXPECT_EQ(bytes.size(), -1);
    EXPECT_TRUE(bytes.read(0, 10).isEmpty());
}
