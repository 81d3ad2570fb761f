// The allocator under the C library's names. The program exports these
// names dynamically, so the shared C library's own allocations (stdio
// buffers, strdup, regcomp, the resolver) come from the same heap as the
// server's and the modules'. The plain names are weak aliases of the C
// library's internal ones.
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>

#include "os/malloc_core.h"

extern "C" {

void *__libc_malloc(size_t n) noexcept
{
    return AllocMalloc(n);
}

void __libc_free(void *p) noexcept
{
    AllocFree(p);
}

void *__libc_realloc(void *p, size_t n) noexcept
{
    return AllocRealloc(p, n);
}

void *__libc_calloc(size_t count, size_t size) noexcept
{
    return AllocCalloc(count, size);
}

void *__libc_memalign(size_t alignment, size_t n) noexcept
{
    return AllocMemalign(alignment, n);
}

void *__libc_valloc(size_t n) noexcept
{
    return AllocValloc(n);
}

void *__libc_pvalloc(size_t n) noexcept
{
    return AllocPvalloc(n);
}

struct mallinfo __libc_mallinfo() noexcept
{
    return AllocMallinfo();
}

int __libc_mallopt(int option, int value) noexcept
{
    return AllocMallopt(option, value);
}

void *malloc(size_t n) noexcept __attribute__((weak, alias("__libc_malloc")));
void free(void *p) noexcept __attribute__((weak, alias("__libc_free")));
void *realloc(void *p, size_t n) noexcept __attribute__((weak, alias("__libc_realloc")));
void *calloc(size_t count, size_t size) noexcept __attribute__((weak, alias("__libc_calloc")));
void *memalign(size_t alignment, size_t n) noexcept __attribute__((weak, alias("__libc_memalign")));
void *valloc(size_t n) noexcept __attribute__((weak, alias("__libc_valloc")));
void *pvalloc(size_t n) noexcept __attribute__((weak, alias("__libc_pvalloc")));
void cfree(void *p) noexcept __attribute__((weak, alias("__libc_free")));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct mallinfo mallinfo() noexcept __attribute__((weak, alias("__libc_mallinfo")));
#pragma GCC diagnostic pop
int mallopt(int option, int value) noexcept __attribute__((weak, alias("__libc_mallopt")));

// The C library also reaches these; without them its blocks would come from
// its own allocator and be freed by this one.
int posix_memalign(void **out, size_t alignment, size_t n) noexcept
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void *) != 0)
        return EINVAL;
    void *p = AllocMemalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t n) noexcept
{
    return AllocMemalign(alignment, n);
}

size_t malloc_usable_size(void *p) noexcept
{
    return AllocUsableSize(p);
}

void *reallocarray(void *p, size_t count, size_t size) noexcept
{
    uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > SIZE_MAX) {
        errno = ENOMEM;
        return nullptr;
    }
    return AllocRealloc(p, static_cast<size_t>(total));
}

} // extern "C"
