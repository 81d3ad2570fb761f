// The bit-mask tables of one-bit rows (bit 0 the leftmost pixel), exported
// to the other renderers and the base module.
#include "vantor/softfb.h"

namespace {

// The n lowest bits set. A count of 32 is answered apart, because shifting a 32-bit value by 32 is
// undefined.
constexpr uint32_t lowBits(int n)
{
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

struct MaskTables {
    uint32_t start[32], end[32], mask[32], rmask[32], part[1024];
};

constexpr MaskTables makeTables()
{
    MaskTables t{};
    for (int n = 0; n < 32; n++) {
        // Pixels n to 31. Entry 0 is 0, not all ones, so a span that begins on a word boundary has
        // no partial first word.
        t.start[n] = n == 0 ? 0 : ~lowBits(n);
        t.end[n] = lowBits(n);
        t.mask[n] = 1u << n;
        t.rmask[n] = ~(1u << n);
    }
    // s is the first pixel and w the width: s = 4, w = 3 gives 7 << 4 = 0x70. Runs past the word's
    // end get 0.
    for (int s = 0; s < 32; s++)
        for (int w = 0; w < 32; w++)
            t.part[s * 32 + w] = s + w > 32 ? 0 : lowBits(w) << s;
    // A full word has width 32, which is 0 in five bits, so this entry means all 32 pixels.
    t.part[0] = 0xFFFFFFFFu;
    return t;
}

constexpr MaskTables tables = makeTables();

} // namespace

extern "C" {

// An array cannot be initialised from another array, so these macros spell out each element.
#define T1(f, i) tables.f[i]
#define T8(f, i) T1(f, i), T1(f, i + 1), T1(f, i + 2), T1(f, i + 3), T1(f, i + 4), T1(f, i + 5), T1(f, i + 6), T1(f, i + 7)
#define T32(f, i) T8(f, i), T8(f, i + 8), T8(f, i + 16), T8(f, i + 24)
#define T256(f, i) T32(f, i), T32(f, i + 32), T32(f, i + 64), T32(f, i + 96), T32(f, i + 128), T32(f, i + 160), \
    T32(f, i + 192), T32(f, i + 224)

constinit const uint32_t mem1starttab[32] = { T32(start, 0) };
constinit const uint32_t mem1endtab[32] = { T32(end, 0) };
constinit const uint32_t mem1mask[32] = { T32(mask, 0) };
constinit const uint32_t mem1rmask[32] = { T32(rmask, 0) };
constinit const uint32_t mem1partmask[1024] = { T256(part, 0), T256(part, 256), T256(part, 512), T256(part, 768) };

#undef T1
#undef T8
#undef T32
#undef T256

} // extern "C"
