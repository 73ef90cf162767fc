#pragma once

namespace ProcessMemory {

// Gives the memory the C allocator holds free (freed images, the model's buffers after a run, a decoder's
// contexts) back to the system. Takes a few milliseconds: for worker threads, after big work.
void giveBackFreed();

} // namespace ProcessMemory
