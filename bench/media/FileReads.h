#pragma once

// Prints what the window reads of large files in each container and in damaged ones (bench_media), then of the larger
// damaged or unusual files; a size of 0 leaves that table out.
int fileReads(int megabytes, int damagedMegabytes);
// What Play reads near the end of a large file with a sound track (AAC), Matroska beside the MP4 of the same streams:
// the bytes and the time from Play until the picture has moved on by ten frames, with the sound device the machine has.
int soundReads(int megabytes);
