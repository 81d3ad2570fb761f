// Text through the GC's glyph blits: the characters become glyphs of the
// GC's font, drawn from the string's origin.
#include "vantor/font.h"
#include "vantor/mi.h"
#include "vantor/module_libc.h"
#include "vantor/os.h"

namespace {

constexpr char noMemory[] = "miPolyText: no memory for the glyphs of a string; it is not drawn";

constinit bool toldNoMemory = false;

// The glyphs of the string (an Xalloc block the caller frees) and their
// number; null when there are none.
CharInfoPtr *glyphsOf(GCRecord *pGC, int count, unsigned char *chars, FontEncoding encoding, unsigned long *n)
{
    *n = 0;
    if (!pGC->font || count <= 0)
        return nullptr;
    auto *glyphs = static_cast<CharInfoPtr *>(Xalloc(long(count) * long(sizeof(CharInfoPtr))));
    if (!glyphs) {
        if (!toldNoMemory)
            ErrorF("%s\n", noMemory);
        toldNoMemory = true;
        return nullptr;
    }
    GetGlyphs(pGC->font, static_cast<unsigned long>(count), chars, encoding, n, glyphs);
    return glyphs;
}

FontEncoding twoByteEncoding(GCRecord *pGC)
{
    return pGC->font && pGC->font->info.lastRow == 0 ? Linear16Bit : TwoD16Bit;
}

int polyText(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned char *chars,
             FontEncoding encoding)
{
    unsigned long n;
    CharInfoPtr *glyphs = glyphsOf(pGC, count, chars, encoding, &n);
    int width = 0;
    if (n) {
        // The glyph records carry their own bits; there is no common base.
        pGC->ops->PolyGlyphBlt(pDraw, pGC, x, y, static_cast<unsigned int>(n), glyphs, nullptr);
        for (unsigned long i = 0; i < n; i++)
            width += glyphs[i]->metrics.characterWidth;
    }
    Xfree(glyphs);
    return x + width;
}

void imageText(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned char *chars,
               FontEncoding encoding)
{
    unsigned long n;
    CharInfoPtr *glyphs = glyphsOf(pGC, count, chars, encoding, &n);
    if (n)
        pGC->ops->ImageGlyphBlt(pDraw, pGC, x, y, static_cast<unsigned int>(n), glyphs, nullptr);
    Xfree(glyphs);
}

} // namespace

extern "C" {

int miPolyText8(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, char *chars)
{
    return polyText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char *>(chars), Linear8Bit);
}

int miPolyText16(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned short *chars)
{
    return polyText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char *>(chars), twoByteEncoding(pGC));
}

void miImageText8(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, char *chars)
{
    imageText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char *>(chars), Linear8Bit);
}

void miImageText16(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned short *chars)
{
    imageText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char *>(chars), twoByteEncoding(pGC));
}

} // extern "C"
