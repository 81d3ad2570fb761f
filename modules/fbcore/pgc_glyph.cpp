// The glyph writers: rows of one to four glyphs ORed into a cleared text
// bitmap at a bit position. The grouping writers of terminal fonts first
// put their glyphs side by side in one row word (bits0 lowest).
#include "pgc_glyph.h"

namespace {

// Copying the bytes avoids any demand on the alignment of the glyph data.
inline uint32_t load32(const uint32_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline uint32_t *rowAt(uint32_t *dst, int stride, int r)
{
    // The stride is in bytes, not words, hence the step through a byte pointer.
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + r * stride);
}

// A row word shifted into one word (fits) or two (crosses); the second is
// stored (cleared words of the terminal path) or ORed.
inline void putOne(uint32_t *d, uint32_t word, int shift)
{
    // Bits pushed past bit 31 are lost, so this form is for glyphs that fit the word. The shift
    // must be below 32.
    d[0] |= word << shift;
}

inline void putTwo(uint32_t *d, uint32_t word, int shift, bool orSecond)
{
    // The 64-bit value keeps what leaves the first word: 0x80000001 shifted by 4 ORs 0x10 into
    // d[0] and gives 8 for d[1]. With a shift of 0 the second part is simply 0. Storing replaces
    // d[1], so anything else in that word must be written later.
    const uint64_t v = uint64_t(word) << shift;
    d[0] |= uint32_t(v);
    if (orSecond)
        d[1] |= uint32_t(v >> 32);
    else
        d[1] = uint32_t(v >> 32);
}

inline uint32_t group(int w, int n, const uint32_t *const *bits, int r)
{
    uint32_t word = 0;
    // Starts with the last glyph so that bits0 ends up lowest: width 8 with rows 0x41 and 0x42
    // gives 0x4241. A shift by 32 would be undefined, so at that width the word restarts and bits0
    // alone remains. Rows must have no bits beyond the cell width, or they would run into the
    // neighbour.
    for (int g = n - 1; g >= 0; g--)
        word = (w >= 32 ? 0 : word << w) | load32(bits[g] + r);
    return word;
}

template <int N, bool Odd> void writeGroup(int arg, int rows, uint32_t *dst, int stride, const uint32_t *const *bits)
{
    // An arg of 0x0803 means width 8 and shift 3. N times the width must fit 32 bits, since the
    // glyphs are joined in one word before the shift.
    const int w = arg >> 8, shift = arg & 0xFF;
    for (int r = 0; r < rows && r < 32; r++) {
        const uint32_t word = group(w, N, bits, r);
        if (Odd)
            putTwo(rowAt(dst, stride, r), word, shift, false);
        else
            putOne(rowAt(dst, stride, r), word, shift);
    }
}

} // namespace

extern "C" {

void pgcWriteGlyphsTE1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0)
{
    // Here the argument is the bare shift with no width in it. At most 32 rows are written, and a
    // count of 0 or less writes nothing.
    for (int r = 0; r < rows && r < 32; r++)
        putOne(rowAt(dst, stride, r), load32(bits0 + r), shift & 31);
}

void pgcWriteGlyphsOddTE1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0)
{
    for (int r = 0; r < rows && r < 32; r++)
        putTwo(rowAt(dst, stride, r), load32(bits0 + r), shift & 31, false);
}

void pgcWriteGlyphsTE2(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0, const uint32_t *bits1)
{
    const uint32_t *bits[2] = { bits0, bits1 };
    writeGroup<2, false>(arg, rows, dst, stride, bits);
}

void pgcWriteGlyphsOddTE2(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0,
                          const uint32_t *bits1)
{
    const uint32_t *bits[2] = { bits0, bits1 };
    // Needed once both cells and the shift pass 32 bits: width 12 and shift 10 end at bit 34, so
    // two bits go to the next word.
    writeGroup<2, true>(arg, rows, dst, stride, bits);
}

void pgcWriteGlyphsTE3(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0, const uint32_t *bits1,
                       const uint32_t *bits2)
{
    const uint32_t *bits[3] = { bits0, bits1, bits2 };
    writeGroup<3, false>(arg, rows, dst, stride, bits);
}

void pgcWriteGlyphsOddTE3(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0,
                          const uint32_t *bits1, const uint32_t *bits2)
{
    const uint32_t *bits[3] = { bits0, bits1, bits2 };
    writeGroup<3, true>(arg, rows, dst, stride, bits);
}

void pgcWriteGlyphsTE4(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0, const uint32_t *bits1,
                       const uint32_t *bits2, const uint32_t *bits3)
{
    const uint32_t *bits[4] = { bits0, bits1, bits2, bits3 };
    writeGroup<4, false>(arg, rows, dst, stride, bits);
}

void pgcWriteGlyphsOddTE4(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0,
                          const uint32_t *bits1, const uint32_t *bits2, const uint32_t *bits3)
{
    const uint32_t *bits[4] = { bits0, bits1, bits2, bits3 };
    // Four cells of width 8 already fill the word, so any shift other than 0 needs this form.
    writeGroup<4, true>(arg, rows, dst, stride, bits);
}

void pgcWriteGlyphs1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0)
{
    for (int r = 0; r < rows && r < 32; r++)
        putOne(rowAt(dst, stride, r), load32(bits0 + r), shift & 31);
}

void pgcWriteGlyphsOdd1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0)
{
    // ORs the second word too, unlike the TE form, so bits already set there by another glyph
    // survive.
    for (int r = 0; r < rows && r < 32; r++)
        putTwo(rowAt(dst, stride, r), load32(bits0 + r), shift & 31, true);
}

} // extern "C"
