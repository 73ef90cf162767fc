#pragma once

// Picture memory with guard bytes before and after every block. The guards are filled with a pattern when
// the block is given and checked when it is released, so that a conversion that writes outside its picture
// is seen without a memory checker.

#include "Platform/Media/FfmpegVideo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace GuardedPictureMemory {

constexpr size_t kHeader = 64; // the block's size, then guard bytes; keeps the picture 64-byte aligned
constexpr size_t kGuard = 4096;
constexpr unsigned char kPattern = 0xA5;

struct Counts {
    std::atomic<int> given{0};
    std::atomic<int> released{0};
    std::atomic<int> overwritten{0}; // blocks with a guard byte changed
    std::atomic<size_t> farthest{0}; // the farthest byte written after a block's end
};

inline Counts &counts()
{
    static Counts c;
    return c;
}

inline void *allocate(size_t bytes)
{
    const size_t total = (kHeader + bytes + kGuard + 63) / 64 * 64;
    auto *block = static_cast<unsigned char *>(std::aligned_alloc(64, total));
    if (!block)
        return nullptr;
    std::memset(block, kPattern, kHeader);
    std::memcpy(block, &bytes, sizeof bytes);
    std::memset(block + kHeader + bytes, kPattern, kGuard);
    ++counts().given;
    return block + kHeader;
}

inline void release(void *data)
{
    if (!data)
        return;
    unsigned char *block = static_cast<unsigned char *>(data) - kHeader;
    size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    bool touched = false;
    for (size_t i = sizeof bytes; i < kHeader; ++i)
        touched = touched || block[i] != kPattern;
    const unsigned char *after = block + kHeader + bytes;
    size_t last = 0;
    for (size_t i = 0; i < kGuard; ++i)
        if (after[i] != kPattern)
            last = i + 1;
    if (touched || last > 0)
        ++counts().overwritten;
    size_t farthest = counts().farthest.load();
    while (last > farthest && !counts().farthest.compare_exchange_weak(farthest, last)) {
    }
    ++counts().released;
    std::free(block);
}

inline const Ffmpeg::PictureMemory memory{allocate, release};

// The converted pictures come from the guarded memory while it lives.
struct Scope {
    Scope()
    {
        counts().given = 0;
        counts().released = 0;
        counts().overwritten = 0;
        counts().farthest = 0;
        Ffmpeg::setPictureMemory(&memory);
    }
    ~Scope() { Ffmpeg::setPictureMemory(nullptr); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

} // namespace GuardedPictureMemory
