/*
 * Wraps glibc's malloc_trim, keeping no spare padding at the heap's top.
 */
#include "ProcessMemory.h"

#include <malloc.h>

namespace ProcessMemory {

void giveBackFreed()
{
    malloc_trim(0);
}

} // namespace ProcessMemory
