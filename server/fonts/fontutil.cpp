// Font records and the helpers the renderers and the protocol core share:
// the record allocation with its private array, the derived information
// flags, the bitmap format, private indices, glyph and text extents (the
// font library's), and the encoding names (libfontenc's).
#include <string.h>

#include "fonts/xfont2.h"
#include "vantor/os.h"

extern "C" {
#include <X11/fonts/fontenc.h>
}

namespace {

// Private slots allocated with every record, so most fonts never grow.
constexpr int kInlinePrivates = 8;

int fontPrivateCount = 0;

// Compares the five size metrics only. The attributes field of xCharInfo is left out, so bounds
// that differ just there still count as constant metrics.
bool sameMetrics(const xCharInfo &a, const xCharInfo &b)
{
    return a.leftSideBearing == b.leftSideBearing && a.rightSideBearing == b.rightSideBearing &&
           a.characterWidth == b.characterWidth && a.ascent == b.ascent && a.descent == b.descent;
}

} // namespace

extern "C" {

FontPtr CreateFontRec(void)
{
    long size = static_cast<long>(sizeof(FontRec) + kInlinePrivates * sizeof(void *));
    auto *font = static_cast<FontPtr>(Xalloc(size));
    if (!font)
        return nullptr;
    memset(font, 0, static_cast<size_t>(size));
    // The highest valid index, not a count: eight inline slots give 7.
    font->maxPrivate = kInlinePrivates - 1;
    font->devPrivates = reinterpret_cast<void **>(font + 1);
    return font;
}

void DestroyFontRec(FontPtr font)
{
    if (!font)
        return;
    // An array still lying right behind the record is part of the record's own block and must not
    // be freed by itself; only one that _FontSetNewPrivate moved out is.
    if (font->devPrivates && font->devPrivates != reinterpret_cast<void **>(font + 1))
        Xfree(font->devPrivates);
    Xfree(font);
}

int AllocateFontPrivateIndex(void)
{
    return fontPrivateCount++;
}

// Indices start again from 0, so a value that a live record still holds under an old index would
// be taken for the new owner's.
void ResetFontPrivateIndex(void)
{
    fontPrivateCount = 0;
}

int _FontSetNewPrivate(FontPtr pFont, int n, void *ptr)
{
    if (n < 0)
        return FALSE;
    if (n > pFont->maxPrivate) {
        long size = static_cast<long>(n + 1) * static_cast<long>(sizeof(void *));
        void **grown;
        if (pFont->devPrivates && pFont->devPrivates != reinterpret_cast<void **>(pFont + 1)) {
            grown = static_cast<void **>(Xrealloc(pFont->devPrivates, size));
            if (!grown)
                return FALSE;
        } else {
            // The inline slots are the tail of the record's block and cannot be resized, so the
            // first growth copies them out. With maxPrivate 7 and n 9, ten slots are allocated, 0
            // to 7 are copied, and the loop below clears 8 and 9 before ptr goes into 9.
            grown = static_cast<void **>(Xalloc(size));
            if (!grown)
                return FALSE;
            if (pFont->devPrivates)
                memcpy(grown, pFont->devPrivates,
                       static_cast<size_t>(pFont->maxPrivate + 1) * sizeof(void *));
        }
        for (int i = pFont->maxPrivate + 1; i <= n; ++i)
            grown[i] = nullptr;
        // Both fields change only once the allocation has succeeded, so a FALSE return leaves them
        // as they were.
        pFont->devPrivates = grown;
        pFont->maxPrivate = n;
    }
    pFont->devPrivates[n] = ptr;
    return TRUE;
}

int _FontPrivateAllocateIndex(void)
{
    return AllocateFontPrivateIndex();
}

// Swaps nibbles, then bit pairs, then single bits, which reverses every byte in place: 0x13
// becomes 0x31, then 0xC4, then 0xC8.
void BitOrderInvert(unsigned char *buf, int nbytes)
{
    for (int i = 0; i < nbytes; ++i) {
        unsigned char b = buf[i];
        b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        buf[i] = static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
}

void TwoByteSwap(unsigned char *buf, int nbytes)
{
    for (int i = 0; i + 1 < nbytes; i += 2) {
        unsigned char t = buf[i];
        buf[i] = buf[i + 1];
        buf[i + 1] = t;
    }
}

// Only whole groups of four are reversed: with nbytes 10 the groups at 0 and 4 are swapped, and
// bytes 8 and 9 stay as they are.
void FourByteSwap(unsigned char *buf, int nbytes)
{
    for (int i = 0; i + 3 < nbytes; i += 4) {
        unsigned char t = buf[i];
        buf[i] = buf[i + 3];
        buf[i + 3] = t;
        t = buf[i + 1];
        buf[i + 1] = buf[i + 2];
        buf[i + 2] = t;
    }
}

int RepadBitmap(char *src, char *dst, unsigned srcPad, unsigned dstPad, int width, int height)
{
    // Rounds a row up to whole pad units: a width of 10 takes (10 + 7) / 8 = 2 bytes at pad 1 and
    // (10 + 31) / 32 * 4 = 4 bytes at pad 4. Going from pad 1 to 4 thus copies 2 bytes and zeroes
    // 2 in each row.
    auto rowBytes = [](int w, unsigned pad) { return static_cast<int>(((w + 8 * pad - 1) / (8 * pad)) * pad); };
    // This must come before rowBytes is called, which would divide by zero for a pad of 0.
    if ((srcPad != 1 && srcPad != 2 && srcPad != 4 && srcPad != 8) ||
        (dstPad != 1 && dstPad != 2 && dstPad != 4 && dstPad != 8) || width < 0 || height < 0)
        return 0;
    int s = rowBytes(width, srcPad), d = rowBytes(width, dstPad), n = s < d ? s : d;
    for (int y = 0; y < height; ++y) {
        memcpy(dst + y * d, src + y * s, static_cast<size_t>(n));
        if (d > n)
            memset(dst + y * d + n, 0, static_cast<size_t>(d - n));
    }
    return d * height;
}

// An item whose bit in fmask is clear takes the default. *bit and *byte are already written when
// BadFontFormat is returned, so the outputs count only on Successful.
int CheckFSFormat(fsBitmapFormat format, fsBitmapFormatMask fmask, int *bit, int *byte, int *scan, int *glyph,
    int *image)
{
    int defBit, defByte, defGlyph, defScan;
    FontDefaultFormat(&defBit, &defByte, &defGlyph, &defScan);
    *bit = fmask & BitmapFormatMaskBit ? ((format & BitmapFormatBitOrderMask) ? MSBFirst : LSBFirst) : defBit;
    *byte = fmask & BitmapFormatMaskByte ? ((format & BitmapFormatByteOrderMask) ? MSBFirst : LSBFirst) : defByte;
    if (fmask & BitmapFormatMaskScanLineUnit) {
        unsigned u = (format & BitmapFormatScanlineUnitMask) >> 4;
        if (u > 3)
            return BadFontFormat;
        *scan = 1 << u;
    } else {
        *scan = defScan;
    }
    if (fmask & BitmapFormatMaskScanLinePad) {
        unsigned p = (format & BitmapFormatScanlinePadMask) >> 8;
        if (p > 3)
            return BadFontFormat;
        *glyph = 1 << p;
    } else {
        *glyph = defGlyph;
    }
    *image = fmask & BitmapFormatMaskImageRectangle ? static_cast<int>(format & BitmapFormatImageRectMask) : 0;
    return Successful;
}

// glyph comes before scan here, while CheckFSFormat takes scan first. All are int pointers, so a
// swapped call would still compile.
void FontDefaultFormat(int *bit, int *byte, int *glyph, int *scan)
{
    *bit = LSBFirst;
    *byte = LSBFirst;
    *glyph = 4;
    *scan = 1;
}

// The two bounds together pin down every glyph: left bearings are all 0, and ascents and descents
// all equal the font's. With fontAscent 10, a single glyph of ascent 8 makes minbounds.ascent 8
// and the answer 0.
int FontCouldBeTerminal(FontInfoPtr pfi)
{
    // Every glyph lies inside one cell of the constant width and full height.
    return pfi->minbounds.leftSideBearing >= 0 &&
           pfi->maxbounds.rightSideBearing <= pfi->maxbounds.characterWidth &&
           pfi->minbounds.characterWidth == pfi->maxbounds.characterWidth &&
           pfi->maxbounds.ascent <= pfi->fontAscent && pfi->maxbounds.descent <= pfi->fontDescent &&
           pfi->maxbounds.leftSideBearing == 0 && pfi->minbounds.ascent == pfi->fontAscent &&
           pfi->minbounds.descent == pfi->fontDescent;
}

// Reads the bounds, maxOverlap, fontAscent and fontDescent, so these must be final before the
// call.
void FontComputeInfoAccelerators(FontInfoPtr pfi)
{
    pfi->noOverlap = pfi->maxOverlap <= pfi->minbounds.leftSideBearing;
    pfi->constantWidth = pfi->minbounds.characterWidth == pfi->maxbounds.characterWidth;
    pfi->constantMetrics = pfi->constantWidth && sameMetrics(pfi->minbounds, pfi->maxbounds);
    pfi->inkInside = pfi->maxOverlap <= 0 && pfi->minbounds.leftSideBearing >= 0 &&
                     pfi->maxbounds.ascent <= pfi->fontAscent && pfi->maxbounds.descent <= pfi->fontDescent;
    pfi->terminalFont = FontCouldBeTerminal(pfi) ? 1 : 0;
}

int GetGlyphs(FontPtr font, unsigned long count, unsigned char *chars, FontEncoding fontEncoding,
    unsigned long *glyphcount, CharInfoPtr *glyphs)
{
    // The lookup belongs to the font itself, so get_glyphs must be set before anything asks for
    // glyphs.
    return (*font->get_glyphs)(font, count, chars, fontEncoding, glyphcount, glyphs);
}

void QueryGlyphExtents(FontPtr pFont, CharInfoPtr *charinfo, unsigned long count, ExtentInfoRec *info)
{
    xfont2_query_glyph_extents(pFont, charinfo, count, info);
}

int QueryTextExtents(FontPtr pFont, unsigned long count, unsigned char *chars, ExtentInfoRec *info)
{
    return xfont2_query_text_extents(pFont, count, chars, info);
}

// The font library's names for the encoding calls, over libfontenc; the
// encoding argument of recode and name is implied by the mapping.
FontEncPtr font_encoding_find(const char *name, const char *filename)
{
    return FontEncFind(name, filename);
}

unsigned font_encoding_recode(unsigned code, FontEncPtr, FontMapPtr mapping)
{
    return FontEncRecode(code, mapping);
}

char *font_encoding_name(unsigned code, FontEncPtr, FontMapPtr mapping)
{
    return FontEncName(code, mapping);
}

char *font_encoding_from_xlfd(const char *name, int length)
{
    return FontEncFromXLFD(name, length);
}

} // extern "C"
