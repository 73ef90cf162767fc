#pragma once

#include "fixtures/VideoFixtures.h"
#include "Platform/Media/ReadLimits.h"

// Read limits scaled to the tests' small files, so that they show what the defaults do on large ones.
inline Ffmpeg::ReadLimits smallLimits()
{
    Ffmpeg::ReadLimits limits;
    limits.tailBytes = 16 << 10;
    limits.tailMaxBytes = 64 << 10;
    limits.probeBytes = 4 << 10;
    limits.searchBytes = 128 << 10;
    limits.seekBytes = 512 << 10; // reads come in pieces of 32 KiB: a binary search by time stamps makes a few
    limits.keyWaitBytes = 32 << 10;
    limits.rawScanBytes = 4 << 20;
    limits.streamInfoBytes = 32 << 10;
    return limits;
}

// The read tests' videos: 20 s at 30 fps, a key frame every `gop` frames.
constexpr int kReadTestFrames = 600;

inline VideoFixtures::Recipe recipeOf(const char *container, int gop, int width = 320, int height = 240)
{
    VideoFixtures::Recipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.frames = kReadTestFrames;
    recipe.gop = gop;
    recipe.container = container;
    return recipe;
}
