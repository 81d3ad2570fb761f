// The allocator's memory from the operating system: the program break and
// anonymous mappings. None of these calls allocates.
#include <sys/mman.h>
#include <unistd.h>

#include "os/malloc_core.h"

void *AllocSysBreak(intptr_t delta)
{
    void *old = sbrk(delta);
    return old == reinterpret_cast<void *>(-1) ? nullptr : old;
}

void *AllocSysCurrentBreak()
{
    return sbrk(0);
}

void *AllocSysMap(size_t len)
{
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void AllocSysUnmap(void *start, size_t len)
{
    munmap(start, len);
}
