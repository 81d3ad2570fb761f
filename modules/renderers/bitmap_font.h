// What the bitmap font renderers share: the font's private record (glyph
// records, the encoding table, the glyph images), glyph lookup by
// character, the font's unload procedure, whole-file reading and the
// bounds. Everything here has internal linkage: each renderer module
// carries its own copy, so no two modules define the same name.
#pragma once

#include "vantor/atom.h"
#include "vantor/font.h"
#include "vantor/module_libc.h"
#include "vantor/os.h"

// Internal linkage: every including module has its own copy.
namespace bitmapfont {
namespace {

// Largest font file that is read, in bytes (after inflating).
constexpr long kMaxFileBytes = 32L << 20;
// Largest total of converted glyph images, in bytes.
constexpr long long kMaxImageBytes = 64LL << 20;

struct BitmapFont {
    int numGlyphs;
    CharInfoRec *glyphs;     // numGlyphs records
    CharInfoRec **encoding;  // rows x columns of the info's range; null = no glyph
    char *images;            // every glyph image, 32-bit padded rows
    FontPropRec *props;
    char *isStringProp;
};

inline int encodingSize(const FontInfoRec &info)
{
    return (info.lastRow - info.firstRow + 1) * (info.lastCol - info.firstCol + 1);
}

// The glyph of (row, column), or null.
inline CharInfoRec *glyphAt(FontPtr font, unsigned row, unsigned col)
{
    const FontInfoRec &info = font->info;
    auto *bf = static_cast<BitmapFont *>(font->fontPrivate);
    if (row < info.firstRow || row > info.lastRow || col < info.firstCol || col > info.lastCol)
        return nullptr;
    int cols = info.lastCol - info.firstCol + 1;
    return bf->encoding[(row - info.firstRow) * cols + (col - info.firstCol)];
}

inline int getGlyphs(FontPtr font, unsigned long count, unsigned char *chars, FontEncoding enc,
    unsigned long *glyphCount, CharInfoPtr *glyphs)
{
    unsigned dr = font->info.defaultCh >> 8, dc = font->info.defaultCh & 0xff;
    CharInfoRec *deflt = glyphAt(font, dr, dc);
    CharInfoPtr *out = glyphs;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned row, col;
        if (enc == Linear8Bit || enc == TwoD8Bit) {
            row = 0;
            col = *chars++;
        } else if (enc == Linear16Bit) {
            unsigned c = static_cast<unsigned>(chars[0]) << 8 | chars[1];
            chars += 2;
            int cols = font->info.lastCol - font->info.firstCol + 1;
            if (font->info.firstRow == 0 && font->info.lastRow == 0) {
                row = 0;
                col = c;
            } else {
                unsigned idx = c - font->info.firstCol;
                row = font->info.firstRow + idx / static_cast<unsigned>(cols);
                col = font->info.firstCol + idx % static_cast<unsigned>(cols);
            }
        } else {
            row = chars[0];
            col = chars[1];
            chars += 2;
        }
        CharInfoRec *g = glyphAt(font, row, col);
        if (!g)
            g = deflt;
        if (g)
            *out++ = g;
    }
    *glyphCount = static_cast<unsigned long>(out - glyphs);
    return Successful;
}

inline int getMetrics(FontPtr font, unsigned long count, unsigned char *chars, FontEncoding enc,
    unsigned long *glyphCount, xCharInfo **info)
{
    // A glyph record begins with its metrics.
    return getGlyphs(font, count, chars, enc, glyphCount, reinterpret_cast<CharInfoPtr *>(info));
}

inline void freeBitmapFont(BitmapFont *bf)
{
    if (!bf)
        return;
    Xfree(bf->glyphs);
    Xfree(bf->encoding);
    Xfree(bf->images);
    Xfree(bf->props);
    Xfree(bf->isStringProp);
    Xfree(bf);
}

inline void unloadFont(FontPtr font)
{
    freeBitmapFont(static_cast<BitmapFont *>(font->fontPrivate));
    DestroyFontRec(font);
}

// The whole (inflated) file in one block; null when it cannot be read or
// is larger than kMaxFileBytes.
inline unsigned char *readWholeFile(const char *fileName, long *length)
{
    FontFilePtr f = FontFileOpen(fileName);
    if (!f)
        return nullptr;
    long size = 0, cap = 0;
    unsigned char *buf = nullptr;
    for (;;) {
        if (size == cap) {
            if (cap >= kMaxFileBytes) {
                Xfree(buf);
                FontFileClose(f);
                return nullptr;
            }
            long grown = cap ? cap * 2 : 65536;
            auto *bigger = static_cast<unsigned char *>(Xrealloc(buf, grown));
            if (!bigger) {
                Xfree(buf);
                FontFileClose(f);
                return nullptr;
            }
            buf = bigger;
            cap = grown;
        }
        int got = BufFileRead(f, reinterpret_cast<char *>(buf + size), static_cast<int>(cap - size));
        if (got < 0) {
            Xfree(buf);
            FontFileClose(f);
            return nullptr;
        }
        if (got == 0)
            break;
        size += got;
    }
    FontFileClose(f);
    *length = size;
    return buf;
}

inline unsigned char reverseBits(unsigned char b)
{
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

inline int rowBytes(int width, int pad)
{
    return ((width + pad * 8 - 1) / (pad * 8)) * pad;
}

// Derives the font-wide bounds from the glyph metrics.
inline void computeBounds(FontInfoRec &info, const CharInfoRec *glyphs, int n)
{
    xCharInfo &mn = info.minbounds, &mx = info.maxbounds;
    bool first = true;
    for (int i = 0; i < n; ++i) {
        const xCharInfo &m = glyphs[i].metrics;
        if (first) {
            mn = mx = m;
            first = false;
            continue;
        }
        auto lo = [](INT16 &a, INT16 b) { if (b < a) a = b; };
        auto hi = [](INT16 &a, INT16 b) { if (b > a) a = b; };
        lo(mn.leftSideBearing, m.leftSideBearing);
        hi(mx.leftSideBearing, m.leftSideBearing);
        lo(mn.rightSideBearing, m.rightSideBearing);
        hi(mx.rightSideBearing, m.rightSideBearing);
        lo(mn.characterWidth, m.characterWidth);
        hi(mx.characterWidth, m.characterWidth);
        lo(mn.ascent, m.ascent);
        hi(mx.ascent, m.ascent);
        lo(mn.descent, m.descent);
        hi(mx.descent, m.descent);
        if (m.attributes < mn.attributes)
            mn.attributes = m.attributes;
        if (m.attributes > mx.attributes)
            mx.attributes = m.attributes;
    }
    int overlap = -32768;
    for (int i = 0; i < n; ++i) {
        int o = glyphs[i].metrics.rightSideBearing - glyphs[i].metrics.characterWidth;
        if (o > overlap)
            overlap = o;
    }
    info.maxOverlap = static_cast<short>(n ? overlap : 0);
}

// Copies the font information with fresh property arrays into info.
inline int copyInfo(FontPtr font, FontInfoPtr info)
{
    *info = font->info;
    int n = font->info.nprops;
    info->props = static_cast<FontPropRec *>(Xalloc(static_cast<long>(sizeof(FontPropRec)) * (n ? n : 1)));
    info->isStringProp = static_cast<char *>(Xalloc(n ? n : 1));
    if (!info->props || !info->isStringProp) {
        Xfree(info->props);
        Xfree(info->isStringProp);
        info->props = nullptr;
        info->isStringProp = nullptr;
        return AllocError;
    }
    if (n) {
        memcpy(info->props, font->info.props, sizeof(FontPropRec) * static_cast<size_t>(n));
        memcpy(info->isStringProp, font->info.isStringProp, static_cast<size_t>(n));
    }
    return Successful;
}

// Makes the font record around a filled BitmapFont and its information.
inline FontPtr makeFont(BitmapFont *bf, const FontInfoRec &info)
{
    FontPtr font = CreateFontRec();
    if (!font)
        return nullptr;
    font->info = info;
    font->info.props = bf->props;
    font->info.isStringProp = bf->isStringProp;
    int bit, byte, glyph, scan;
    FontDefaultFormat(&bit, &byte, &glyph, &scan);
    font->bit = static_cast<char>(bit);
    font->byte = static_cast<char>(byte);
    font->glyph = static_cast<char>(glyph);
    font->scan = static_cast<char>(scan);
    font->format = BitmapFormatByteOrderLSB | BitmapFormatBitOrderLSB | BitmapFormatImageRectMin |
                   BitmapFormatScanlinePad32 | BitmapFormatScanlineUnit8;
    font->get_glyphs = getGlyphs;
    font->get_metrics = getMetrics;
    font->unload_font = unloadFont;
    font->unload_glyphs = nullptr;
    font->fontPrivate = bf;
    font->refcnt = 0;
    return font;
}

} // namespace
} // namespace bitmapfont
