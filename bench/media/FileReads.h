#pragma once

// Prints what the window reads of large files in each container and in damaged ones (bench_media).
int fileReads(int megabytes);
