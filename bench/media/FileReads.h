#pragma once

// Prints what the window reads of large files in each container and in damaged ones (bench_media), then of the larger
// damaged or unusual files; a size of 0 leaves that table out.
int fileReads(int megabytes, int damagedMegabytes);
