// The Xalloc family: the server's and the modules' memory calls.
#include <stdlib.h>
#include <string.h>

#include "os/memory_seam.h"
#include "vantor/os.h"

extern "C" {
int Must_have_memory = 0;
}

OsAllocatorFuncs osAllocator = {
    .alloc = malloc,
    .resize = realloc,
    .release = free,
};

namespace {

// Sizes are rounded up to a multiple of 4; the caller has checked size > 0.
// A size within 3 of the largest long cannot be rounded and fails.
bool roundedSize(long size, size_t *out)
{
    unsigned long s = static_cast<unsigned long>(size);
    if (s > static_cast<unsigned long>(-1) - 3)
        return false;
    *out = (s + 3) & ~3UL;
    return true;
}

void *failed(bool mustHave)
{
    if (mustHave)
        FatalError("Out of memory");
    return nullptr;
}

void *allocate(long size, bool mustHave)
{
    size_t n;
    if (size <= 0)
        return nullptr;
    if (!roundedSize(size, &n))
        return failed(mustHave);
    void *p = osAllocator.alloc(n);
    return p ? p : failed(mustHave);
}

} // namespace

extern "C" void *Xalloc(long size)
{
    return allocate(size, Must_have_memory);
}

extern "C" void *XNFalloc(long size)
{
    return allocate(size, true);
}

extern "C" void *Xcalloc(long size)
{
    void *p = Xalloc(size);
    if (p)
        memset(p, 0, static_cast<size_t>(size));
    return p;
}

extern "C" void *Xrealloc(void *ptr, long size)
{
    size_t n;
    if (size <= 0) {
        if (ptr && size == 0)
            osAllocator.release(ptr);
        return nullptr;
    }
    if (!roundedSize(size, &n))
        return failed(Must_have_memory);
    void *p = ptr ? osAllocator.resize(ptr, n) : osAllocator.alloc(n);
    return p ? p : failed(Must_have_memory);
}

extern "C" void *XNFrealloc(void *ptr, long size)
{
    void *p = Xrealloc(ptr, size);
    if (!p)
        FatalError("Out of memory");
    return p;
}

extern "C" void Xfree(void *ptr)
{
    if (ptr)
        osAllocator.release(ptr);
}
