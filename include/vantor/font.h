// Fonts as the server, its font-file layer and the renderer modules see
// them: the font library's records (font, font information, path element,
// name list), the renderer record, the buffered font file, XLFD values and
// the local directory tables. The font library declares the first group;
// the rest are this system's own, since the library does not install them.
#pragma once

#include <stdint.h>

#include <X11/X.h>

#include "vantor/xdefs.h"

#ifdef __cplusplus
extern "C" {
#endif

// The font library's headers name a field "private", define their own
// client pointer type and declare host procedures with it; all of that is
// kept out of the way here (the server declares its own).
#ifndef _XTYPEDEF_CLIENTPTR
#define _XTYPEDEF_CLIENTPTR
#endif
#ifndef _FONTPROTO_H
#define _FONTPROTO_H
#endif
#define private privateData
#define StartListFontsWithInfo fontLibraryStartListFontsWithInfo
#define BlockHandlerProcPtr fontLibraryBlockHandlerProcPtr
#include <X11/fonts/fontstruct.h>
#undef BlockHandlerProcPtr
#undef StartListFontsWithInfo
#undef private

// ---- Status codes of the font library (font.h): AllocError 80 ...
// FPEResetFailed 89, with Successful 85. ----

// ---- The buffered font file ----

// An open font file, read through BufFileRead; compressed files (".gz",
// ".Z") are inflated transparently. Its layout is the font-file layer's.
typedef struct BufFileRecord *FontFilePtr;

// Opens name for reading; a name ending in ".gz" or ".Z" is inflated.
// Null when the file cannot be opened.
FontFilePtr FontFileOpen(const char *name);
// Reads up to count bytes into buf; the number read, 0 at the end, or -1
// on an error (a damaged compressed stream is an error).
int BufFileRead(FontFilePtr f, char *buf, int count);
// Writes are not offered for font files: always -1.
int BufFileWrite(FontFilePtr f, char *buf, int count);
// Closes the file; 0, or -1 when it had an error.
int FontFileClose(FontFilePtr f);

// ---- XLFD values ----

// Values-supplied bits of FontScalableRec.values_supplied.
enum {
    PIXELSIZE_MASK = 0x3,
    PIXELSIZE_SCALAR = 0x1,
    PIXELSIZE_ARRAY = 0x2,
    PIXELSIZE_SCALAR_NORMALIZED = 0x3,
    POINTSIZE_MASK = 0xc,
    POINTSIZE_SCALAR = 0x4,
    POINTSIZE_ARRAY = 0x8,
    PIXELSIZE_WILDCARD = 0x10,
    POINTSIZE_WILDCARD = 0x20,
    ENHANCEMENT_SPECIFY_MASK = 0x40,
    CHARSUBSET_SPECIFIED = 0x40,
};

// A range of characters of a subset, high and low bytes of both ends.
typedef struct FontRangeRecord {
    unsigned char min_char_high, min_char_low, max_char_high, max_char_low;
} FontRangeRec;

// The sizes and resolutions an XLFD name gives (or a scalable font is
// asked for). Matrices are [0] [1] / [2] [3], in points or pixels.
typedef struct FontScalableRecord {
    int values_supplied;
    double pixel_matrix[4];
    double point_matrix[4];
    int x;      // x resolution, dots per inch; -1 when not given
    int y;      // y resolution
    int width;  // average width in tenths of a pixel; -1 when not given
    int *xlfdName;
    int nranges;
    FontRangeRec *ranges;
} FontScalableRec, *FontScalablePtr;

// Parses an XLFD name (in place when subst is 0: nothing changes then);
// with subst 1 the fields written back into name come from vals (the
// name must have room for the longer form). TRUE when name has the 14
// dashes of an XLFD name and its size fields read.
int FontParseXLFDName(char *name, FontScalablePtr vals, int subst);
enum { FONT_XLFD_REPLACE_NONE = 0, FONT_XLFD_REPLACE_ZERO = 2, FONT_XLFD_REPLACE_VALUE = 3 };
// Completes vals: derives the missing matrix from the other one and the
// resolution, the average width from the pixel matrix. TRUE on success.
int FontFileCompleteXLFD(FontScalablePtr vals, FontScalablePtr def);

// ---- Renderers ----

struct FontEntryRecord;

// A renderer: reads the font files of one file-name suffix. The open
// procedures fill *ppFont with a font whose get_glyphs, get_metrics and
// unload_font procedures are the renderer's; each may be null when the
// renderer cannot serve that kind of entry.
typedef struct FontRendererRecord {
    const char *fileSuffix;       // compared exactly, case-sensitively
    int fileSuffixLen;
    // Opens a bitmap font file; a font status.
    int (*OpenBitmap)(FontPathElementPtr fpe, FontPtr *ppFont, int flags, struct FontEntryRecord *entry,
        const char *fileName, fsBitmapFormat format, fsBitmapFormatMask fmask, FontPtr non_cachable_font);
    // Opens a scalable font at the given values; a font status.
    int (*OpenScalable)(FontPathElementPtr fpe, FontPtr *ppFont, int flags, struct FontEntryRecord *entry,
        const char *fileName, FontScalablePtr vals, fsBitmapFormat format, fsBitmapFormatMask fmask,
        FontPtr non_cachable_font);
    // Fills the font information of a bitmap font file; a font status.
    int (*GetInfoBitmap)(FontPathElementPtr fpe, FontInfoPtr info, struct FontEntryRecord *entry,
        const char *fileName);
    // Fills the font information of a scalable font at the given values.
    int (*GetInfoScalable)(FontPathElementPtr fpe, FontInfoPtr info, struct FontEntryRecord *entry,
        void *fontName, const char *fileName, FontScalablePtr vals);
    int number;                   // index in the registry, set when registered
    int capabilities;             // CAP_MATRIX, CAP_CHARSUBSETTING
} FontRendererRec, *FontRendererPtr;

enum { CAP_MATRIX = 0x1, CAP_CHARSUBSETTING = 0x2 };

// TRUE when registered or already present for the suffix; FALSE when the
// registry cannot grow.
int FontFileRegisterRenderer(FontRendererPtr renderer);
// The renderer of the file name's suffix (demand-loading its module), or null.
FontRendererPtr FontFileMatchRenderer(const char *fileName);

// ---- Local directory tables ----

// A name as tables keep it: lower case, with its dash count.
typedef struct FontNameRecord {
    char *name;
    short length;
    short ndashes;
} FontNameRec, *FontNamePtr;

enum FontEntryType {
    FONT_ENTRY_SCALABLE = 0,
    FONT_ENTRY_SCALE_ALIAS = 1,
    FONT_ENTRY_BITMAP = 2,
    FONT_ENTRY_ALIAS = 3,
    FONT_ENTRY_BC = 4,
};

// One scaled instance of a scalable entry.
typedef struct FontScaledRecord {
    FontScalableRec vals;
    struct FontEntryRecord *bitmap; // the bitmap entry that serves it, or null
    char *bitmapName;               // its name until the table is sorted
    FontPtr pFont;
} FontScaledRec, *FontScaledPtr;

typedef struct FontScalableExtraRecord {
    FontScalableRec defaults;
    int numScaled;
    int sizeScaled;
    FontScaledPtr scaled;
    void *privateData;
} FontScalableExtraRec, *FontScalableExtraPtr;

typedef struct FontEntryRecord {
    FontNameRec name;
    int type; // FontEntryType
    union {
        struct {
            FontRendererPtr renderer;
            char *fileName;
            FontScalableExtraPtr extra;
        } scalable;
        struct {
            FontRendererPtr renderer;
            char *fileName;
            FontPtr pFont;
        } bitmap;
        struct {
            char *resolved;
        } alias;
    } u;
} FontEntryRec, *FontEntryPtr;

typedef struct FontTableRecord {
    int used;
    int size;
    FontEntryPtr entries;
    int sorted;
} FontTableRec, *FontTablePtr;

typedef struct FontDirectoryRecord {
    char *directory;   // element name up to the first ";", ending in "/"
    char *attributes;  // the text after the first ";", or null
    long dir_mtime;    // fonts.dir modification time; 0 without one
    long alias_mtime;  // fonts.alias modification time; 0 without one
    FontTableRec scalable;
    FontTableRec nonScalable;
} FontDirectoryRec, *FontDirectoryPtr;

// The elements that lend their bitmap fonts to scalable renderers (none
// register here: the renderers are bitmap-only).
typedef struct FontFileBitmapSourcesRecord {
    int size;
    int count;
    FontPathElementPtr *fpe;
} FontFileBitmapSourcesRec;
extern FontFileBitmapSourcesRec FontFileBitmapSources;

// Opens a local directory's bitmap entry through its renderer (the font is
// kept with the entry); a font status.
int FontFileOpenBitmap(FontPathElementPtr fpe, FontPtr *pFont, int flags, FontEntryPtr entry,
    fsBitmapFormat format, fsBitmapFormatMask fmask);
// Fills the information of a local directory's bitmap entry.
int FontFileGetInfoBitmap(FontPathElementPtr fpe, FontInfoPtr pFontInfo, FontEntryPtr entry);
// Closes a font of a local directory.
void FontFileCloseFont(FontPathElementPtr fpe, FontPtr pFont);

// Exact or wildcard lookup of a lower-cased name in a table, or null.
FontEntryPtr FontFileFindNameInDir(FontTablePtr table, FontNamePtr pat);
// The number of '-' in the first length bytes of name.
int FontFileCountDashes(const char *name, int length);

// ---- Font records and their helpers ----

// The bitmap format every element is asked for: LSB first bytes and bits,
// minimal image rectangles, 32-bit scanline pad, 8-bit scanline unit.
void FontDefaultFormat(int *bit, int *byte, int *glyph, int *scan);
// Sets the font information's derived flags (constant metrics, terminal,
// ink inside...) from its bounds.
void FontComputeInfoAccelerators(FontInfoPtr info);
// TRUE when every glyph of the information could serve a terminal.
int FontCouldBeTerminal(FontInfoPtr info);
// A font record with its private array in the same block; null on failure.
FontPtr CreateFontRec(void);
// Frees a font record made by CreateFontRec (and its grown private array).
void DestroyFontRec(FontPtr font);
// Private indices of font records: the next index, reset per generation.
int AllocateFontPrivateIndex(void);
void ResetFontPrivateIndex(void);
int _FontSetNewPrivate(FontPtr pFont, int n, void *ptr);
int _FontPrivateAllocateIndex(void);

// Bitmap helpers: bit order inverted, 16- and 32-bit units swapped in
// place (n bytes); a glyph repadded from srcPad to dstPad bytes per row
// (the bytes written).
void BitOrderInvert(unsigned char *buf, int nbytes);
void TwoByteSwap(unsigned char *buf, int nbytes);
void FourByteSwap(unsigned char *buf, int nbytes);
int RepadBitmap(char *src, char *dst, unsigned srcPad, unsigned dstPad, int width, int height);
// The bit order, byte order, scanline unit, glyph pad and image rectangle
// a bitmap format asks for (the defaults where the mask leaves a field
// out); Successful, or BadFontFormat for values outside the protocol's.
int CheckFSFormat(fsBitmapFormat format, fsBitmapFormatMask fmask, int *bit, int *byte, int *scan, int *glyph,
    int *image);

// Glyphs of count characters through the font's get_glyphs procedure.
int GetGlyphs(FontPtr font, unsigned long count, unsigned char *chars, FontEncoding fontEncoding,
    unsigned long *glyphcount, CharInfoPtr *glyphs);
// Overall extents of count glyphs.
void QueryGlyphExtents(FontPtr pFont, CharInfoPtr *charinfo, unsigned long count, ExtentInfoRec *info);
// Overall extents of count 2-byte characters; FALSE when memory fails.
int QueryTextExtents(FontPtr pFont, unsigned long count, unsigned char *chars, ExtentInfoRec *info);

// ---- Names the font library asks of its host ----

// The resolutions of the requesting client (or screen 0), count set.
FontResolutionPtr GetClientResolutions(int *num);
// 120 (decipoints).
int GetDefaultPointSize(void);
// The X11 error of a font status.
int FontToXError(int err);

#ifdef __cplusplus
}
#endif
