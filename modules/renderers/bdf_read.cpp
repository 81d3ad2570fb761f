// The BDF renderer (bdf.ddx): reads Glyph Bitmap Distribution Format text
// font files, plain or gzip-compressed, into bitmap fonts. Files are
// untrusted: lines are bounded, counts must agree with what follows,
// encodings must name a character of the 16-bit range (or -1 for none),
// and every bitmap row must hold the hex digits its box needs; a file that
// breaks any of these is refused as a bad font format.
#include "bitmap_font.h"

namespace {

using namespace bitmapfont;

// Longest line read, in bytes.
constexpr int kMaxLine = 1024;
// Most characters and properties a file may declare.
constexpr long kMaxChars = 65536 + 4096;
constexpr long kMaxProps = 4096;

// Cursor over the file block. It doesn't own that block, which must outlive it. next() copies each
// line into buf to terminate it, so a returned pointer is good only until the following call.
struct Lines {
    const char *p;
    const char *end;
    int line = 0;
    char buf[kMaxLine + 1];

    // The next non-comment line, or null at the end (or on an over-long line).
    const char *next()
    {
        while (p < end) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *e = nl ? nl : end;
            size_t n = static_cast<size_t>(e - p);
            // A carriage return before the newline is dropped, so files with CR LF line ends parse
            // the same as those with LF alone.
            if (n > 0 && p[n - 1] == '\r')
                --n;
            // Counted before the comment test, so the number in the error message matches the
            // file's own numbering.
            ++line;
            // p is not moved here, so later calls stop at the same line. Callers see null and
            // treat it like a file that ends too early.
            if (n > kMaxLine)
                return nullptr;
            memcpy(buf, p, n);
            buf[n] = 0;
            p = nl ? nl + 1 : end;
            if (strncmp(buf, "COMMENT", 7) == 0 && (buf[7] == 0 || buf[7] == ' ' || buf[7] == '\t'))
                continue;
            return buf;
        }
        return nullptr;
    }
};

// Matches a whole word at the start of the line, so "CHARS 95" matches CHARS but "CHARSET 95"
// doesn't. On a match rest points just past the word, at the blank or the terminator; on a
// mismatch it is left alone.
bool keyword(const char *line, const char *word, const char **rest)
{
    size_t n = strlen(word);
    if (strncmp(line, word, n) != 0 || (line[n] != 0 && line[n] != ' ' && line[n] != '\t'))
        return false;
    *rest = line + n;
    return true;
}

// Reads up to count integers; the number read.
int ints(const char *s, long *out, int count)
{
    int n = 0;
    while (n < count) {
        char *e;
        long v = strtol(s, &e, 10);
        // No digits were consumed, so the list ends here. The caller learns of missing numbers
        // from the count: "8 13 0" read for four values gives 3.
        if (e == s)
            break;
        // The limit leaves room for the sums made later from these values, and also catches
        // strtol's saturated result on overflow. Callers compare the result with the count they
        // need, so -1 is refused like a short list.
        if (v > 1000000 || v < -1000000)
            return -1;
        out[n++] = v;
        s = e;
    }
    return n;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Scratch record for one character while the file is being read. encoding is row * 256 + column,
// or -1 for a glyph that no character reaches. The image is kept as an offset because the image
// block may move each time it grows.
struct Glyph {
    long encoding;
    xCharInfo metrics;
    long imageOffset; // into the image block
};

// Turns one property line into entry index of the property arrays, which the caller has already
// allocated and bounds-checked. The name becomes an atom, and the value is either an atom of the
// quoted text or a plain number. Three numeric properties are also handed back for the font's
// information; a quoted value for one of them returns earlier and leaves the caller's default.
bool parseProperty(const char *line, BitmapFont *bf, int index, long *ascent, long *descent, long *deflt)
{
    const char *p = line;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    size_t nameLen = static_cast<size_t>(p - line);
    if (nameLen == 0)
        return false;
    while (*p == ' ' || *p == '\t')
        ++p;
    bf->props[index].name = static_cast<long>(MakeAtom(line, static_cast<unsigned>(nameLen), TRUE));
    if (*p == '"') {
        // A quoted string; "" stands for one quote.
        char text[kMaxLine + 1];
        size_t n = 0;
        for (++p; *p; ++p) {
            if (*p == '"') {
                if (p[1] == '"') {
                    text[n++] = '"';
                    ++p;
                    continue;
                }
                break;
            }
            text[n++] = *p;
        }
        // The loop ended at the terminator, so the closing quote is missing. Text after a closing
        // quote is ignored.
        if (*p != '"')
            return false;
        bf->isStringProp[index] = 1;
        bf->props[index].value = static_cast<long>(MakeAtom(text, static_cast<unsigned>(n), TRUE));
        return true;
    }
    long v;
    if (ints(p, &v, 1) != 1)
        return false;
    bf->isStringProp[index] = 0;
    bf->props[index].value = v;
    // The length test makes this an exact match; a longer name such as FONT_ASCENT_X would
    // otherwise pass the prefix comparison.
    if (nameLen == 11 && strncmp(line, "FONT_ASCENT", 11) == 0)
        *ascent = v;
    else if (nameLen == 12 && strncmp(line, "FONT_DESCENT", 12) == 0)
        *descent = v;
    else if (nameLen == 12 && strncmp(line, "DEFAULT_CHAR", 12) == 0)
        *deflt = v;
    return true;
}

// Loads the file in one pass: header and properties, then glyphs into scratch records and a
// growing image block, then the final tables once the encoding range is known. ppFont is written
// only on success.
int readBdf(const char *fileName, FontPtr *ppFont)
{
    long length = 0;
    unsigned char *data = readWholeFile(fileName, &length);
    if (!data)
        return BadFontName;
    auto *lines = static_cast<Lines *>(Xalloc(sizeof(Lines)));
    auto *bf = static_cast<BitmapFont *>(Xalloc(sizeof(BitmapFont)));
    // Declared ahead of the first goto, since C++ doesn't allow a jump to fail to skip an
    // initialisation in the same scope.
    Glyph *glyphs = nullptr;
    unsigned char *images = nullptr;
    long imageSize = 0, imageCap = 0;
    long nglyphs = 0, declared = -1;
    // -100000 marks an ascent or descent that no property gave; -1 does the same for the default
    // character.
    long ascent = -100000, descent = -100000, deflt = -1;
    long bbox[4] = {0, 0, 0, 0};
    int status = BadFontFormat;
    FontInfoRec info;
    const char *line, *rest;
    memset(&info, 0, sizeof(info));
    if (!lines || !bf) {
        status = AllocError;
        goto fail;
    }
    // The null props set here is what later tells a first STARTPROPERTIES from a second one, and a
    // font without properties from one that has them.
    memset(bf, 0, sizeof(*bf));
    lines->p = reinterpret_cast<const char *>(data);
    lines->end = lines->p + length;
    // Set by hand because Xalloc returns raw memory and the member initialiser never runs.
    lines->line = 0;
    line = lines->next();
    if (!line || !keyword(line, "STARTFONT", &rest))
        goto fail;
    // The header up to CHARS.
    while ((line = lines->next())) {
        if (keyword(line, "FONTBOUNDINGBOX", &rest)) {
            if (ints(rest, bbox, 4) != 4)
                goto fail;
        } else if (keyword(line, "STARTPROPERTIES", &rest)) {
            long n;
            if (ints(rest, &n, 1) != 1 || n < 0 || n > kMaxProps || bf->props)
                goto fail;
            bf->props = static_cast<FontPropRec *>(Xalloc(static_cast<long>(sizeof(FontPropRec)) * (n ? n : 1)));
            bf->isStringProp = static_cast<char *>(Xalloc(n ? n : 1));
            if (!bf->props || !bf->isStringProp) {
                status = AllocError;
                goto fail;
            }
            long i = 0;
            while ((line = lines->next()) && !keyword(line, "ENDPROPERTIES", &rest)) {
                if (i == n || !parseProperty(line, bf, static_cast<int>(i), &ascent, &descent, &deflt))
                    goto fail;
                ++i;
            }
            // A null line means the file ended inside the properties; a differing count means
            // fewer lines than declared, which would leave entries unset.
            if (!line || i != n)
                goto fail;
            info.nprops = static_cast<int>(n);
        } else if (keyword(line, "CHARS", &rest)) {
            if (ints(rest, &declared, 1) != 1 || declared < 0 || declared > kMaxChars)
                goto fail;
            break;
        }
    }
    if (declared < 0)
        goto fail;
    glyphs = static_cast<Glyph *>(Xalloc(static_cast<long>(sizeof(Glyph)) * (declared ? declared : 1)));
    if (!glyphs) {
        status = AllocError;
        goto fail;
    }
    while ((line = lines->next()) && !keyword(line, "ENDFONT", &rest)) {
        if (!keyword(line, "STARTCHAR", &rest))
            goto fail;
        // The array was sized from the CHARS count, so one more glyph would be written past its
        // end.
        if (nglyphs == declared)
            goto fail;
        Glyph &g = glyphs[nglyphs];
        bool haveEnc = false, haveBox = false, haveWidth = false;
        long box[4] = {0, 0, 0, 0};
        long dwidth = 0;
        while ((line = lines->next()) && !keyword(line, "BITMAP", &rest)) {
            long v[2];
            if (keyword(line, "ENCODING", &rest)) {
                int k = ints(rest, v, 2);
                if (k < 1)
                    goto fail;
                // -1 with a second number names a character outside the standard encoding.
                g.encoding = (v[0] == -1 && k == 2) ? v[1] : v[0];
                // -1 stays legal: such a glyph is stored and counts towards the bounds, but gets
                // no cell in the encoding table.
                if (g.encoding < -1 || g.encoding > 0xffff)
                    goto fail;
                haveEnc = true;
            } else if (keyword(line, "DWIDTH", &rest)) {
                if (ints(rest, v, 1) < 1)
                    goto fail;
                dwidth = v[0];
                haveWidth = true;
            } else if (keyword(line, "BBX", &rest)) {
                if (ints(rest, box, 4) != 4 || box[0] < 0 || box[1] < 0 || box[0] > 4096 || box[1] > 4096)
                    goto fail;
                haveBox = true;
            }
        }
        if (!line || !haveEnc || !haveBox)
            goto fail;
        if (!haveWidth)
            dwidth = box[0];
        // The box is width, height, x offset, y offset, measured from the origin on the baseline.
        // For "BBX 8 13 0 -2" the bearings are 0 and 8, the ascent is 11 and the descent is 2.
        long lsb = box[2], rsb = box[2] + box[0], asc = box[3] + box[1], desc = -box[3];
        // Checked while still long, because the casts to INT16 below would silently change a value
        // outside the range.
        if (lsb < -32768 || rsb > 32767 || asc > 32767 || desc > 32767 || asc < -32768 || desc < -32768 ||
            dwidth < -32768 || dwidth > 32767)
            goto fail;
        g.metrics.leftSideBearing = static_cast<INT16>(lsb);
        g.metrics.rightSideBearing = static_cast<INT16>(rsb);
        g.metrics.characterWidth = static_cast<INT16>(dwidth);
        g.metrics.ascent = static_cast<INT16>(asc);
        g.metrics.descent = static_cast<INT16>(desc);
        g.metrics.attributes = 0;
        int width = static_cast<int>(box[0]), height = static_cast<int>(box[1]);
        // src is the row size in the file, padded to a byte; dst is the row size in memory, padded
        // to 32 bits. A width of 10 gives 2 and 4.
        int src = rowBytes(width, 1), dst = rowBytes(width, 4);
        long need = static_cast<long>(dst) * height;
        if (static_cast<long long>(imageSize) + need > kMaxImageBytes)
            goto fail;
        // Doubling keeps the number of reallocations low. On failure the old block is still held
        // by images and is freed at fail.
        if (imageSize + need > imageCap) {
            long grown = imageCap ? imageCap : 4096;
            while (grown < imageSize + need)
                grown *= 2;
            auto *bigger = static_cast<unsigned char *>(Xrealloc(images, grown));
            if (!bigger) {
                status = AllocError;
                goto fail;
            }
            images = bigger;
            imageCap = grown;
        }
        g.imageOffset = imageSize;
        for (int y = 0; y < height; ++y) {
            line = lines->next();
            // Two digits per source byte, so a width of 10 needs four. Digits beyond that are
            // ignored.
            if (!line || static_cast<int>(strlen(line)) < 2 * src)
                goto fail;
            unsigned char *o = images + imageSize + static_cast<long>(y) * dst;
            memset(o, 0, static_cast<size_t>(dst));
            for (int b = 0; b < src; ++b) {
                int hi = hexDigit(line[2 * b]), lo = hexDigit(line[2 * b + 1]);
                if (hi < 0 || lo < 0)
                    goto fail;
                // The file puts the leftmost pixel in the highest bit, while makeFont declares the
                // images as least significant bit first. 0x80 becomes 0x01.
                o[b] = reverseBits(static_cast<unsigned char>(hi << 4 | lo));
            }
            // Bits beyond the box's width are not part of the glyph.
            if (width % 8)
                o[src - 1] &= static_cast<unsigned char>((1u << (width % 8)) - 1);
        }
        imageSize += need;
        line = lines->next();
        if (!line || !keyword(line, "ENDCHAR", &rest))
            goto fail;
        ++nglyphs;
    }
    // A null line here means the file stopped before ENDFONT.
    if (!line || nglyphs == 0)
        goto fail;
    {
        // The encoding range covers every encoded glyph.
        int minRow = 255, maxRow = 0, minCol = 255, maxCol = 0;
        bool any = false;
        for (long i = 0; i < nglyphs; ++i) {
            if (glyphs[i].encoding < 0)
                continue;
            int r = static_cast<int>(glyphs[i].encoding >> 8), c = static_cast<int>(glyphs[i].encoding & 0xff);
            minRow = r < minRow ? r : minRow;
            maxRow = r > maxRow ? r : maxRow;
            minCol = c < minCol ? c : minCol;
            maxCol = c > maxCol ? c : maxCol;
            any = true;
        }
        // With no encoded glyph the minimums would still be 255 and the maximums 0, which is no
        // usable range.
        if (!any)
            goto fail;
        info.firstRow = static_cast<unsigned short>(minRow);
        info.lastRow = static_cast<unsigned short>(maxRow);
        info.firstCol = static_cast<unsigned short>(minCol);
        info.lastCol = static_cast<unsigned short>(maxCol);
        bf->numGlyphs = static_cast<int>(nglyphs);
        bf->glyphs = static_cast<CharInfoRec *>(Xalloc(static_cast<long>(sizeof(CharInfoRec)) * nglyphs));
        // Reads the four range fields of info, so they must be set first.
        int n = encodingSize(info);
        bf->encoding = static_cast<CharInfoRec **>(Xalloc(static_cast<long>(sizeof(CharInfoRec *)) * n));
        if (!bf->glyphs || !bf->encoding) {
            status = AllocError;
            goto fail;
        }
        for (int i = 0; i < n; ++i)
            bf->encoding[i] = nullptr;
        int cols = maxCol - minCol + 1;
        for (long i = 0; i < nglyphs; ++i) {
            bf->glyphs[i].metrics = glyphs[i].metrics;
            // Image pointers can be formed only now, when the block has stopped growing.
            bf->glyphs[i].bits = reinterpret_cast<char *>(images) + glyphs[i].imageOffset;
            if (glyphs[i].encoding < 0)
                continue;
            int r = static_cast<int>(glyphs[i].encoding >> 8), c = static_cast<int>(glyphs[i].encoding & 0xff);
            // The table is row by row over the used range only. Encodings 0x0141 and 0x0230 give
            // rows 1 to 2 and columns 0x30 to 0x41, so 18 columns; they land in cells 17 and 18 of
            // 36.
            CharInfoRec *&slot = bf->encoding[(r - minRow) * cols + (c - minCol)];
            // When two glyphs share an encoding the first in the file keeps the cell; the later
            // one stays in the glyph array.
            if (!slot)
                slot = &bf->glyphs[i];
        }
        bool all = true;
        for (int i = 0; i < n; ++i)
            all = all && bf->encoding[i];
        info.allExist = all ? 1 : 0;
        bf->images = reinterpret_cast<char *>(images);
        // The block now belongs to bf, and clearing the local pointer keeps a later failure from
        // freeing it twice.
        images = nullptr;
        computeBounds(info, bf->glyphs, bf->numGlyphs);
        // The ink bounds are taken to equal the box bounds; the pixels are not examined.
        info.ink_minbounds = info.minbounds;
        info.ink_maxbounds = info.maxbounds;
        // Without the properties, the font bounding box supplies both values: "8 16 0 -4" gives an
        // ascent of 12 and a descent of 4.
        info.fontAscent = static_cast<short>(ascent > -100000 ? ascent : bbox[1] + bbox[3]);
        info.fontDescent = static_cast<short>(descent > -100000 ? descent : -bbox[3]);
        info.defaultCh = static_cast<unsigned short>(deflt >= 0 && deflt <= 0xffff ? deflt : 0);
        info.drawDirection = LeftToRight;
        info.cachable = 1;
        // Gives a font without properties the same one-entry arrays as "STARTPROPERTIES 0"; nprops
        // stays 0.
        if (!bf->props) {
            bf->props = static_cast<FontPropRec *>(Xalloc(sizeof(FontPropRec)));
            bf->isStringProp = static_cast<char *>(Xalloc(1));
            if (!bf->props || !bf->isStringProp) {
                status = AllocError;
                goto fail;
            }
        }
        FontComputeInfoAccelerators(&info);
        FontPtr font = makeFont(bf, info);
        if (!font) {
            status = AllocError;
            goto fail;
        }
        // Only the scratch data goes. bf and all it holds now belong to the font, and unloadFont
        // releases them.
        Xfree(glyphs);
        Xfree(lines);
        Xfree(data);
        *ppFont = font;
        return Successful;
    }
fail:
    if (status == BadFontFormat)
        ErrorF("bdf: \"%s\" line %d: not a usable BDF font\n", fileName, lines ? lines->line : 0);
    Xfree(glyphs);
    Xfree(images);
    freeBitmapFont(bf);
    Xfree(lines);
    Xfree(data);
    return status;
}

// The requested format and mask are ignored: the font comes in the one layout that makeFont
// declares.
int bdfOpenBitmap(FontPathElementPtr, FontPtr *ppFont, int, FontEntryRecord *, const char *fileName,
    fsBitmapFormat, fsBitmapFormatMask, FontPtr)
{
    return readBdf(fileName, ppFont);
}

// Builds the complete font just to take its information, so it costs as much as opening it.
// copyInfo gives the caller separate property arrays, which is why the font can be unloaded
// straight away, even when the copy failed.
int bdfGetInfoBitmap(FontPathElementPtr, FontInfoPtr info, FontEntryRecord *, const char *fileName)
{
    FontPtr font = nullptr;
    int status = readBdf(fileName, &font);
    if (status != Successful)
        return status;
    status = copyInfo(font, info);
    unloadFont(font);
    return status;
}

// The number after each suffix is its length. Both entries share the same procedures, since
// readWholeFile already delivers inflated data.
FontRendererRec bdfRenderers[] = {
    {".bdf", 4, bdfOpenBitmap, nullptr, bdfGetInfoBitmap, nullptr, 0, 0},
    {".bdf.gz", 7, bdfOpenBitmap, nullptr, bdfGetInfoBitmap, nullptr, 0, 0},
};

} // namespace

extern "C" void bdfRegisterFontFileFunctions(void)
{
    for (FontRendererRec &r : bdfRenderers)
        FontFileRegisterRenderer(&r);
}
