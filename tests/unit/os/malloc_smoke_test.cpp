// The server's allocator interposed as the C library's: the C library's own
// allocations (stdio, regcomp, the resolver, qsort, directories) and C++'s
// come from it, a loaded module allocates from it, and it reports its arena.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdarg.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netdb.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "os/malloc_core.h"
#include "temp_dir.h"
#include "vantor/loader.h"

// Declared here because the C library's headers do not offer them; the first test needs their
// addresses.
extern "C" void *__libc_malloc(size_t n) noexcept;
extern "C" void __libc_free(void *p) noexcept;

namespace {

// Bytes in allocated chunks, small and large.
long inUse()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    struct mallinfo info = mallinfo();
#pragma GCC diagnostic pop
    // Blocks reported under hblkhd are not added, so tests that compare exact differences must use
    // sizes that stay in the arena.
    return static_cast<long>(info.usmblks) + info.uordblks;
}

TEST(MallocSmoke, TheProcessBindsToTheServersAllocator)
{
    EXPECT_EQ(__libc_malloc_initialized, 1);
    // RTLD_DEFAULT searches in the order the dynamic linker uses for the process, so this shows
    // which definition other libraries get.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void *>(&__libc_malloc));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "free"), reinterpret_cast<void *>(&__libc_free));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "posix_memalign"), reinterpret_cast<void *>(&posix_memalign));
    // RTLD_NEXT looks past the object holding this test. The C library's malloc must still exist
    // there and be a different function, which shows that it is overridden and not merely absent.
    void *libcMalloc = dlsym(RTLD_NEXT, "malloc");
    EXPECT_NE(libcMalloc, nullptr);
    EXPECT_NE(libcMalloc, reinterpret_cast<void *>(&__libc_malloc));
}

TEST(MallocSmoke, TheCLibrarysOwnAllocationsComeFromTheHeap)
{
    static char text[201];
    // The static array starts as zeros, so text[200] remains the terminator.
    memset(text, 'v', 200);
    long before = inUse();
    char *copy = strdup(text); // 201 bytes: a 208-byte chunk
    ASSERT_NE(copy, nullptr);
    // The size is the request plus 4 bytes, rounded up to a multiple of 8: 201 + 4 = 205, which
    // becomes 208. The 4 bytes are also why 204 are usable. The exact difference holds only while
    // nothing else allocates between the two readings.
    EXPECT_EQ(inUse() - before, 208);
    EXPECT_EQ(malloc_usable_size(copy), 204u);
    free(copy);
    EXPECT_EQ(inUse(), before);
}

TEST(MallocSmoke, Stdio)
{
    TempDir dir;
    std::string path = dir / "lines.txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 2000; i++)
        fprintf(f, "line %d of the allocator's smoke test\n", i);
    ASSERT_EQ(fclose(f), 0);
    f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The longest line, for 1999, has 40 characters with its newline, so each fgets call takes one
    // whole line and the count equals the number of lines.
    char line[128];
    int count = 0;
    while (fgets(line, sizeof line, f))
        count++;
    fclose(f);
    EXPECT_EQ(count, 2000);
    char *printed = nullptr;
    // asprintf allocates the result inside the C library, and the free below hands it to this
    // allocator.
    ASSERT_GT(asprintf(&printed, "%s-%d", "vantor", 6000), 0);
    EXPECT_STREQ(printed, "vantor-6000");
    free(printed);
}

TEST(MallocSmoke, RegularExpressions)
{
    regex_t re;
    // With REG_NOSUB no match positions are wanted, hence the zero count and null array given to
    // regexec.
    ASSERT_EQ(regcomp(&re, "^(vga|softfb)[0-9]*\\.ddx$", REG_EXTENDED | REG_NOSUB), 0);
    EXPECT_EQ(regexec(&re, "softfb16.ddx", 0, nullptr, 0), 0);
    EXPECT_NE(regexec(&re, "qds.lim", 0, nullptr, 0), 0);
    regfree(&re);
    // Basic expressions, as module patterns are.
    ASSERT_EQ(regcomp(&re, "PCI.*Instance", 0), 0);
    EXPECT_EQ(regexec(&re, "PCIRegisterInstance", 0, nullptr, 0), 0);
    // The compiled pattern owns memory, so it has to be released before re is used for the next
    // one.
    regfree(&re);
    ASSERT_EQ(regcomp(&re, "^vga[0-9]*$", REG_NOSUB), 0);
    EXPECT_EQ(regexec(&re, "vga16", 0, nullptr, 0), 0);
    regfree(&re);
}

TEST(MallocSmoke, ResolverLooksUpLocalhost)
{
    addrinfo hints = {};
    // Either address family will do, so the test does not depend on whether localhost resolves to
    // IPv4 or IPv6.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    ASSERT_EQ(getaddrinfo("localhost", "6000", &hints, &result), 0);
    ASSERT_NE(result, nullptr);
    freeaddrinfo(result);
}

TEST(MallocSmoke, QsortOfALargeArray)
{
    const int n = 200000; // big enough for the C library to take a buffer
    int *values = static_cast<int *>(malloc(n * sizeof(int)));
    ASSERT_NE(values, nullptr);
    // 7919 has no factor in common with 200000, so the values are 0 to 199999, each once, in
    // scattered order. The largest product, 199999 * 7919 = 1583792081, still fits in an int.
    for (int i = 0; i < n; i++)
        values[i] = (i * 7919) % n;
    qsort(values, n, sizeof(int), [](const void *a, const void *b) {
        int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
        // Gives -1, 1 or 0 by comparison, which unlike a subtraction cannot overflow.
        return x < y ? -1 : x > y;
    });
    for (int i = 1; i < n; i++)
        ASSERT_LE(values[i - 1], values[i]);
    free(values);
}

TEST(MallocSmoke, Directories)
{
    TempDir dir;
    dir.write("a.ddx", "x");
    dir.write("b.lim", "y");
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    int found = 0;
    // Skips the entries "." and "..", leaving the two files written above.
    while (dirent *e = readdir(d))
        found += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(found, 2);
}

TEST(MallocSmoke, MallinfoShowsTheArenaInUse)
{
    // The volatile pointers keep the compiler from dropping allocations whose contents are not
    // used.
    void *volatile block = malloc(50000);
    void *volatile mapped = malloc(300000);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    struct mallinfo info = mallinfo();
#pragma GCC diagnostic pop
    printf("arena %d bytes, %d in use in %d+%d chunks, %d mapped in %d blocks\n", info.arena,
           info.usmblks + info.uordblks, info.smblks, info.ordblks, info.hblkhd, info.hblks);
    EXPECT_GT(info.arena, 0);
    // Lower bounds, because the rest of the process has live blocks as well. The 50000-byte block
    // must appear among the arena's chunks and the 300000-byte one among the mapped blocks.
    EXPECT_GE(info.uordblks, 50000);
    EXPECT_GE(info.hblks, 1);
    EXPECT_GE(info.hblkhd, 300000);
    EXPECT_EQ(info.keepcost, 0);
    free(block);
    free(mapped);
}

TEST(MallocSmoke, AlignedAndCxxAllocations)
{
    void *p = nullptr;
    ASSERT_EQ(posix_memalign(&p, 64, 1000), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    free(p);
    // The alignment has to be a power of two, and 24 is not.
    EXPECT_EQ(posix_memalign(&p, 24, 10), EINVAL);
    void *q = aligned_alloc(8192, 8192);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 8192, 0u);
    free(q);
    // 0x10000 * 0x10001 is 0x100010000, which cut to 32 bits would look like a modest request for
    // 65536 bytes. The volatile count leaves the multiplication to run time.
    volatile size_t count = 0x10000; // the product does not fit in 32 bits
    EXPECT_EQ(reallocarray(nullptr, count, 0x10001), nullptr);
    // mallopt returns 0 for a setting it does not accept.
    EXPECT_EQ(mallopt(4, 1), 0);
    EXPECT_EQ(mallopt(200, 1), 0);
    long before = inUse();
    // Both the string object and its characters are allocated, and operator new must draw them
    // from the same heap.
    auto *numbers = new std::string("a string long enough to leave the small-string buffer");
    EXPECT_GT(inUse(), before);
    delete numbers;
}

std::string loaderMessages;

// Gathers what the loader reports so that a failed assertion can print it. A message longer than
// 1023 characters is cut.
void captureLoaderMessage(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    loaderMessages += text;
}

TEST(MallocSmoke, ALoadedModuleAllocatesFromTheSameHeap)
{
    // The loader has to be set up before XdlOpen, and both of its message callbacks go to the same
    // collector.
    XdlInit(captureLoaderMessage, captureLoaderMessage, loaderExportTable, nullptr, MALLOC_MODULE_DIR);
    ASSERT_NE(XdlOpen(nullptr, "mallocmod.ddx"), nullptr) << loaderMessages;
    auto allocate = reinterpret_cast<void *(*)(size_t)>(XdlSymbol(nullptr, "mallocModuleAllocate"));
    auto resize = reinterpret_cast<void *(*)(void *, size_t)>(XdlSymbol(nullptr, "mallocModuleResize"));
    auto aligned = reinterpret_cast<void *(*)(size_t)>(XdlSymbol(nullptr, "mallocModuleAligned"));
    auto release = reinterpret_cast<void (*)(void *)>(XdlSymbol(nullptr, "mallocModuleRelease"));
    ASSERT_TRUE(allocate && resize && aligned && release) << loaderMessages;

    // Read after the module is loaded and its symbols are found, so the loader's own allocations
    // do not count.
    long before = inUse();
    void *p = allocate(300); // a 304-byte chunk of the server's heap
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(inUse() - before, 304);
    // 300 + 4 is already a multiple of 8, so rounding adds no spare bytes.
    EXPECT_EQ(malloc_usable_size(p), 300u);
    memset(p, 0x42, 300);
    p = resize(p, 5000);
    ASSERT_NE(p, nullptr);
    // Byte 299 is the last one of the old contents, so it shows that the whole block survived the
    // resize, even if it moved.
    EXPECT_EQ(static_cast<unsigned char *>(p)[299], 0x42);
    free(p); // the server frees what the module allocated ...
    void *q = malloc(200);
    release(q); // ... and the module what the server allocated
    // Back at the starting figure only if each side's free really returned the other's block to
    // the shared heap.
    EXPECT_EQ(inUse(), before);
    void *a = aligned(100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8192, 0u);
    // The alignment of 8192 far exceeds the 100 bytes asked for, and plain free must still take
    // the pointer.
    free(a);
}

} // namespace
