// The allocator underneath the Xalloc family. Tests replace the entries to
// watch the sizes asked for or to make allocation fail on demand.
#pragma once

#include <stddef.h>

struct OsAllocatorFuncs {
    void *(*alloc)(size_t size);
    void *(*resize)(void *ptr, size_t size);
    void (*release)(void *ptr);
};

extern OsAllocatorFuncs osAllocator;
