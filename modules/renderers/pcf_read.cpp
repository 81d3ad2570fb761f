// The PCF renderer (pcf.ddx): reads Portable Compiled Format font files,
// plain or gzip-compressed, into bitmap fonts. Files are untrusted: every
// table must lie inside the file, every count fit its table, every glyph
// image its bitmap block and every encoding name an existing glyph; a file
// that breaks any of these is refused as a bad font format.
#include "bitmap_font.h"

namespace {

using namespace bitmapfont;

// Each type is a single bit, but lookups compare the whole type word for equality, so a directory
// entry with two bits set matches none of these.
enum : uint32_t {
    PCF_PROPERTIES = 1 << 0,
    PCF_ACCELERATORS = 1 << 1,
    PCF_METRICS = 1 << 2,
    PCF_BITMAPS = 1 << 3,
    PCF_INK_METRICS = 1 << 4,
    PCF_BDF_ENCODINGS = 1 << 5,
    PCF_BDF_ACCELERATORS = 1 << 8,
};

// The bits above the low byte choose a table's layout; the low byte describes its packing: bits
// 0-1 glyph row padding, bit 2 byte order, bit 3 bit order, bits 4-5 scan unit. The value 0x100
// has two meanings, ink bounds in an accelerator table and 5-byte records in a metrics table, so
// it can be read only together with the table type.
enum : uint32_t {
    PCF_FORMAT_MASK = 0xffffff00,
    PCF_DEFAULT_FORMAT = 0x00000000,
    PCF_ACCEL_W_INKBOUNDS = 0x00000100,
    PCF_COMPRESSED_METRICS = 0x00000100,
    PCF_GLYPH_PAD_MASK = 3,
    PCF_BYTE_MASK = 1 << 2,
    PCF_BIT_MASK = 1 << 3,
    PCF_SCAN_UNIT_MASK = 3 << 4,
};

// Most tables a file may list.
constexpr uint32_t kMaxTables = 64;

// One directory entry in host byte order. readToc cuts size so that offset + size stays within the
// file, which lets openTable build a Reader from it without another check.
struct Table {
    uint32_t type, format, size, offset;
};

// A bounded reader over one table; any read past its end clears ok.
struct Reader {
    const unsigned char *base;
    uint32_t length;
    // Must not exceed length, or the subtraction in need() would wrap.
    uint32_t pos = 0;
    bool msb = false;
    // Sticky: once cleared, each later read gives 0 and leaves pos alone, so a caller can read a
    // run of fields and test this once at the end.
    bool ok = true;

    bool need(uint32_t n)
    {
        // Comparing n with the bytes left avoids forming pos + n, which could wrap for a huge n
        // from the file. With length 10 and pos 8, n = 2 passes and n = 3 fails.
        if (!ok || n > length - pos) {
            ok = false;
            return false;
        }
        return true;
    }
    uint32_t u32()
    {
        if (!need(4))
            return 0;
        const unsigned char *p = base + pos;
        pos += 4;
        // The casts come before the shifts because a byte promotes to int, where shifting 128 or
        // more by 24 would reach the sign bit.
        return msb ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                   : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
    // The directory and the format word that heads a table are little-endian whatever order the
    // table itself uses, so msb is set aside for this one read.
    uint32_t u32le()
    {
        bool saved = msb;
        msb = false;
        uint32_t v = u32();
        msb = saved;
        return v;
    }
    int16_t s16()
    {
        if (!need(2))
            return 0;
        const unsigned char *p = base + pos;
        pos += 2;
        return static_cast<int16_t>(msb ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    }
    unsigned char u8()
    {
        if (!need(1))
            return 0;
        return base[pos++];
    }
    void skip(uint32_t n)
    {
        if (need(n))
            pos += n;
    }
};

// The file bytes with their parsed directory. The entries are copies, so they stay usable after
// data is freed, which readPcf relies on.
struct File {
    const unsigned char *data;
    long length;
    Table tables[kMaxTables];
    uint32_t count;
};

bool readToc(File &f)
{
    Reader r{f.data, static_cast<uint32_t>(f.length)};
    if (r.u32le() != 0x70636601) // "\1fcp"
        return false;
    f.count = r.u32le();
    // The count is tested before the loop because tables has room for kMaxTables entries only.
    if (!r.ok || f.count == 0 || f.count > kMaxTables)
        return false;
    for (uint32_t i = 0; i < f.count; ++i) {
        Table &t = f.tables[i];
        t.type = r.u32le();
        t.format = r.u32le();
        t.size = r.u32le();
        t.offset = r.u32le();
        // Writers round table sizes up, so the last table may claim more
        // than the file holds: a table is cut at the end of the file.
        if (!r.ok || t.offset >= static_cast<uint64_t>(f.length))
            return false;
        // In a file of 1000 bytes, a table at offset 900 that claims 200 bytes is cut to 100.
        if (t.size > f.length - t.offset)
            t.size = static_cast<uint32_t>(f.length - t.offset);
    }
    return true;
}

// A reader over the table of the type, its format word read and checked.
bool openTable(const File &f, uint32_t type, Reader &r, uint32_t &format)
{
    // If a type is listed twice the first entry decides; when that one fails its checks, the
    // second is not tried.
    for (uint32_t i = 0; i < f.count; ++i) {
        const Table &t = f.tables[i];
        if (t.type != type)
            continue;
        r = Reader{f.data + t.offset, t.size};
        format = r.u32le();
        // The format is stored both in the directory and at the head of the table, and the two
        // must agree before its bits steer any parsing.
        if (!r.ok || format != t.format)
            return false;
        r.msb = (format & PCF_BYTE_MASK) != 0;
        return true;
    }
    return false;
}

bool hasTable(const File &f, uint32_t type)
{
    for (uint32_t i = 0; i < f.count; ++i)
        if (f.tables[i].type == type)
            return true;
    return false;
}

// Compressed fields are bytes biased by 0x80, so 0x7B reads as -5 and the range is -128 to 127.
// Nothing is reported from here if the table runs short; callers test r.ok.
void readMetric(Reader &r, bool compressed, xCharInfo &m)
{
    if (compressed) {
        m.leftSideBearing = static_cast<INT16>(r.u8() - 0x80);
        m.rightSideBearing = static_cast<INT16>(r.u8() - 0x80);
        m.characterWidth = static_cast<INT16>(r.u8() - 0x80);
        m.ascent = static_cast<INT16>(r.u8() - 0x80);
        m.descent = static_cast<INT16>(r.u8() - 0x80);
        m.attributes = 0;
    } else {
        m.leftSideBearing = r.s16();
        m.rightSideBearing = r.s16();
        m.characterWidth = r.s16();
        m.ascent = r.s16();
        m.descent = r.s16();
        m.attributes = static_cast<CARD16>(r.s16());
    }
}

// The string pool follows the records that refer to it, so the pool is located first and a second
// reader then goes back over the records. On failure the arrays stay attached to bf, and readPcf
// releases them with the rest of the font.
bool readProperties(const File &f, BitmapFont *bf, FontInfoRec &info)
{
    Reader r{nullptr, 0};
    uint32_t format;
    if (!openTable(f, PCF_PROPERTIES, r, format) || (format & PCF_FORMAT_MASK) != PCF_DEFAULT_FORMAT)
        return false;
    uint32_t n = r.u32();
    // Each property takes 9 bytes of the table.
    if (!r.ok || n > r.length / 9)
        return false;
    uint32_t propStart = r.pos;
    r.skip(9 * n);
    // The records are padded to a multiple of 4 bytes. 9 * n and n leave the same remainder, so n
    // is enough: 5 records take 45 bytes and 3 more are skipped.
    if (n & 3)
        r.skip(4 - (n & 3));
    uint32_t stringSize = r.u32();
    if (!r.ok || !r.need(stringSize))
        return false;
    const char *strings = reinterpret_cast<const char *>(r.base + r.pos);
    // At least one element is requested, so a null result means failure even when the font has no
    // properties.
    bf->props = static_cast<FontPropRec *>(Xalloc(static_cast<long>(sizeof(FontPropRec)) * (n ? n : 1)));
    bf->isStringProp = static_cast<char *>(Xalloc(n ? static_cast<long>(n) : 1));
    if (!bf->props || !bf->isStringProp)
        return false;
    Reader p = r;
    p.pos = propStart;
    auto stringAt = [&](uint32_t off, uint32_t *len) -> const char * {
        if (off >= stringSize)
            return nullptr;
        // A string counts only if its closing NUL also lies inside the pool, so an unterminated
        // last string is refused instead of being read past the end.
        const void *end = memchr(strings + off, 0, stringSize - off);
        if (!end)
            return nullptr;
        *len = static_cast<uint32_t>(static_cast<const char *>(end) - (strings + off));
        return strings + off;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t nameOff = p.u32();
        unsigned char isString = p.u8();
        uint32_t value = p.u32();
        uint32_t len;
        const char *name = stringAt(nameOff, &len);
        if (!p.ok || !name)
            return false;
        bf->props[i].name = static_cast<long>(MakeAtom(name, len, TRUE));
        bf->isStringProp[i] = isString ? 1 : 0;
        if (isString) {
            const char *text = stringAt(value, &len);
            if (!text)
                return false;
            bf->props[i].value = static_cast<long>(MakeAtom(text, len, TRUE));
        } else {
            // Going through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF becomes -1.
            bf->props[i].value = static_cast<long>(static_cast<int32_t>(value));
        }
    }
    info.nprops = static_cast<int>(n);
    return true;
}

bool readAccelerators(const File &f, FontInfoRec &info)
{
    Reader r{nullptr, 0};
    uint32_t format;
    // The BDF accelerators, when the file has them, are the ones read.
    uint32_t type = hasTable(f, PCF_BDF_ACCELERATORS) ? PCF_BDF_ACCELERATORS : PCF_ACCELERATORS;
    if (!openTable(f, type, r, format))
        return false;
    uint32_t kind = format & PCF_FORMAT_MASK;
    if (kind != PCF_DEFAULT_FORMAT && kind != PCF_ACCEL_W_INKBOUNDS)
        return false;
    info.noOverlap = r.u8() ? 1 : 0;
    info.constantMetrics = r.u8() ? 1 : 0;
    info.terminalFont = r.u8() ? 1 : 0;
    info.constantWidth = r.u8() ? 1 : 0;
    info.inkInside = r.u8() ? 1 : 0;
    info.inkMetrics = r.u8() ? 1 : 0;
    info.drawDirection = r.u8() & 1;
    // Steps over the byte after the seven flags, so the ascent is read from offset 12 of the
    // table.
    r.u8();
    info.fontAscent = static_cast<short>(static_cast<int32_t>(r.u32()));
    info.fontDescent = static_cast<short>(static_cast<int32_t>(r.u32()));
    info.maxOverlap = static_cast<short>(static_cast<int32_t>(r.u32()));
    readMetric(r, false, info.minbounds);
    readMetric(r, false, info.maxbounds);
    if (kind == PCF_ACCEL_W_INKBOUNDS) {
        readMetric(r, false, info.ink_minbounds);
        readMetric(r, false, info.ink_maxbounds);
    } else {
        // Without ink bounds in the file the plain bounds take their place, so the ink fields are
        // filled either way.
        info.ink_minbounds = info.minbounds;
        info.ink_maxbounds = info.maxbounds;
    }
    return r.ok;
}

bool readMetrics(const File &f, BitmapFont *bf)
{
    Reader r{nullptr, 0};
    uint32_t format;
    if (!openTable(f, PCF_METRICS, r, format))
        return false;
    uint32_t kind = format & PCF_FORMAT_MASK;
    bool compressed = kind == PCF_COMPRESSED_METRICS;
    if (!compressed && kind != PCF_DEFAULT_FORMAT)
        return false;
    // The compressed layout has a 16-bit count; the cast to uint16_t keeps counts above 32767 from
    // being sign-extended into huge ones.
    uint32_t n = compressed ? static_cast<uint16_t>(r.s16()) : r.u32();
    // Dividing the table length by the record size bounds n without a product that could wrap. An
    // empty font is refused, so glyph 0 exists for the later steps.
    if (!r.ok || n == 0 || n > r.length / (compressed ? 5 : 12))
        return false;
    bf->glyphs = static_cast<CharInfoRec *>(Xalloc(static_cast<long>(sizeof(CharInfoRec)) * n));
    if (!bf->glyphs)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        readMetric(r, compressed, bf->glyphs[i].metrics);
        bf->glyphs[i].bits = nullptr;
        const xCharInfo &m = bf->glyphs[i].metrics;
        // Refusing negative widths and heights here lets readBitmaps compute image sizes without
        // sign checks.
        if (m.rightSideBearing < m.leftSideBearing || m.ascent + m.descent < 0)
            return false;
    }
    // readBitmaps and readEncodings check their counts and indices against this, so metrics have
    // to be read before either of them.
    bf->numGlyphs = static_cast<int>(n);
    return r.ok;
}

bool readBitmaps(const File &f, BitmapFont *bf)
{
    Reader r{nullptr, 0};
    uint32_t format;
    if (!openTable(f, PCF_BITMAPS, r, format) || (format & PCF_FORMAT_MASK) != PCF_DEFAULT_FORMAT)
        return false;
    uint32_t n = r.u32();
    if (!r.ok || n != static_cast<uint32_t>(bf->numGlyphs) || n > r.length / 4)
        return false;
    uint32_t offsetsAt = r.pos;
    r.skip(4 * n);
    uint32_t sizes[4];
    // The table states the total image size for each of the four row paddings; the pad index from
    // the format picks the one that describes the stored data. Index 2, for example, means rows
    // padded to 4 bytes.
    for (uint32_t &s : sizes)
        s = r.u32();
    int padIndex = static_cast<int>(format & PCF_GLYPH_PAD_MASK);
    uint32_t dataSize = sizes[padIndex];
    if (!r.ok || !r.need(dataSize))
        return false;
    const unsigned char *data = r.base + r.pos;
    int srcPad = 1 << padIndex;
    bool msbBits = (format & PCF_BIT_MASK) != 0;
    bool msbBytes = (format & PCF_BYTE_MASK) != 0;
    int unit = 1 << ((format & PCF_SCAN_UNIT_MASK) >> 4);
    // A scan unit wider than the row padding could make the byte swap below reach outside its row.
    if (unit > srcPad)
        return false;

    // The 64-bit sum is compared with the limit before anything is allocated. It counts rows
    // padded to 4 bytes, the form kept in memory, whatever padding the file uses.
    long long total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const xCharInfo &m = bf->glyphs[i].metrics;
        total += static_cast<long long>(rowBytes(m.rightSideBearing - m.leftSideBearing, 4)) * (m.ascent + m.descent);
    }
    if (total > kMaxImageBytes)
        return false;
    bf->images = static_cast<char *>(Xalloc(static_cast<long>(total ? total : 1)));
    if (!bf->images)
        return false;
    Reader offsets = r;
    offsets.pos = offsetsAt;
    char *out = bf->images;
    for (uint32_t i = 0; i < n; ++i) {
        const xCharInfo &m = bf->glyphs[i].metrics;
        int width = m.rightSideBearing - m.leftSideBearing;
        int height = m.ascent + m.descent;
        uint32_t offset = offsets.u32();
        int src = rowBytes(width, srcPad), dst = rowBytes(width, 4);
        // Widening to 64 bits first keeps an offset near 4 GB from wrapping round to a small sum
        // that would pass the test.
        if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(src) * static_cast<uint64_t>(height) > dataSize)
            return false;
        bf->glyphs[i].bits = out;
        for (int y = 0; y < height; ++y) {
            const unsigned char *row = data + offset + static_cast<uint32_t>(y * src);
            auto *o = reinterpret_cast<unsigned char *>(out);
            memset(o, 0, static_cast<size_t>(dst));
            // Source and destination rows may be padded differently, so the shorter one ends the
            // copy and the memset above leaves any remaining bytes zero.
            for (int b = 0; b < src && b < dst; ++b) {
                // Bytes come in pixel order once units are put in bit order.
                int from = b;
                // Mirrors b within its scan unit: with unit 4, byte 5 comes from 4 + (3 - 1) = 6.
                if (msbBytes != msbBits && unit > 1)
                    from = (b / unit) * unit + (unit - 1 - b % unit);
                unsigned char v = row[from];
                o[b] = msbBits ? reverseBits(v) : v;
            }
            out += dst;
        }
    }
    return offsets.ok;
}

bool readEncodings(const File &f, BitmapFont *bf, FontInfoRec &info)
{
    Reader r{nullptr, 0};
    uint32_t format;
    if (!openTable(f, PCF_BDF_ENCODINGS, r, format) || (format & PCF_FORMAT_MASK) != PCF_DEFAULT_FORMAT)
        return false;
    // The initialisers run left to right, so these reads follow the order of the fields in the
    // file.
    int firstCol = r.s16(), lastCol = r.s16(), firstRow = r.s16(), lastRow = r.s16();
    int defaultCh = static_cast<uint16_t>(r.s16());
    // A negative last value is caught as well, since it would be below a first value already known
    // to be at least 0.
    if (!r.ok || firstCol < 0 || lastCol > 255 || firstCol > lastCol || firstRow < 0 || lastRow > 255 ||
        firstRow > lastRow)
        return false;
    info.firstCol = static_cast<unsigned short>(firstCol);
    info.lastCol = static_cast<unsigned short>(lastCol);
    info.firstRow = static_cast<unsigned short>(firstRow);
    info.lastRow = static_cast<unsigned short>(lastRow);
    info.defaultCh = static_cast<unsigned short>(defaultCh);
    int n = encodingSize(info);
    bf->encoding = static_cast<CharInfoRec **>(Xalloc(static_cast<long>(sizeof(CharInfoRec *)) * n));
    if (!bf->encoding)
        return false;
    bool all = true;
    for (int i = 0; i < n; ++i) {
        // The cast keeps 0xffff, the mark for a code without a glyph, from becoming -1 and then a
        // different unsigned value.
        unsigned idx = static_cast<uint16_t>(r.s16());
        if (idx == 0xffff) {
            bf->encoding[i] = nullptr;
            all = false;
        } else if (idx >= static_cast<unsigned>(bf->numGlyphs)) {
            return false;
        } else {
            // The map points into bf->glyphs, so that array must not be moved or freed while the
            // map is in use.
            bf->encoding[i] = &bf->glyphs[idx];
        }
    }
    info.allExist = all ? 1 : 0;
    // Reads past the end give 0, which is a valid glyph index, so only this test tells a short
    // table from a full one.
    return r.ok;
}

int readPcf(const char *fileName, FontPtr *ppFont)
{
    long length = 0;
    unsigned char *data = readWholeFile(fileName, &length);
    if (!data)
        return BadFontName;
    File f{data, length, {}, 0};
    auto *bf = static_cast<BitmapFont *>(Xalloc(sizeof(BitmapFont)));
    if (!bf) {
        Xfree(data);
        return AllocError;
    }
    // Gives every pointer in the font a null value before a reader can fail and freeBitmapFont is
    // called on a half-filled font.
    memset(bf, 0, sizeof(*bf));
    FontInfoRec info;
    memset(&info, 0, sizeof(info));
    // The order matters: the directory serves all the readers, and the bitmaps and encodings need
    // the glyph array that readMetrics builds. The first failure stops the chain.
    bool ok = readToc(f) && readProperties(f, bf, info) && readAccelerators(f, info) && readMetrics(f, bf) &&
              readBitmaps(f, bf) && readEncodings(f, bf, info);
    Xfree(data);
    if (!ok) {
        freeBitmapFont(bf);
        ErrorF("pcf: \"%s\" is not a usable PCF font\n", fileName);
        return BadFontFormat;
    }
    // Only the directory copy inside f is consulted here, as the file data is already freed.
    if (!hasTable(f, PCF_INK_METRICS))
        info.inkMetrics = 0;
    info.cachable = 1;
    // Until makeFont succeeds the font data still belongs to this function, which is why the
    // failure path frees it.
    FontPtr font = makeFont(bf, info);
    if (!font) {
        freeBitmapFont(bf);
        return AllocError;
    }
    *ppFont = font;
    return Successful;
}

int pcfOpenBitmap(FontPathElementPtr, FontPtr *ppFont, int, FontEntryRecord *, const char *fileName,
    fsBitmapFormat, fsBitmapFormatMask, FontPtr)
{
    return readPcf(fileName, ppFont);
}

// Loads the complete font, glyph images included, copies its information out and unloads it, so a
// query costs as much as an open.
int pcfGetInfoBitmap(FontPathElementPtr, FontInfoPtr info, FontEntryRecord *, const char *fileName)
{
    FontPtr font = nullptr;
    int status = readPcf(fileName, &font);
    if (status != Successful)
        return status;
    status = copyInfo(font, info);
    unloadFont(font);
    return status;
}

// The number after each suffix is its length in characters and must change with it. Both entries
// share the same functions.
FontRendererRec pcfRenderers[] = {
    {".pcf", 4, pcfOpenBitmap, nullptr, pcfGetInfoBitmap, nullptr, 0, 0},
    {".pcf.gz", 7, pcfOpenBitmap, nullptr, pcfGetInfoBitmap, nullptr, 0, 0},
};

} // namespace

extern "C" void pcfRegisterFontFileFunctions(void)
{
    // Registers the address of each element, so the table has to keep static storage.
    for (FontRendererRec &r : pcfRenderers)
        FontFileRegisterRenderer(&r);
}
