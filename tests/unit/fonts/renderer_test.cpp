// The PCF and BDF renderers: a hand-made font read from its BDF source and
// from PCF (plain and gzip) gives the same font; xfonts-base's 6x13 reads
// with its known metrics; damaged and hostile files fail cleanly.
#include "font_fixture.h"

using namespace fonttest;

namespace {

// Opens fonts through the renderer registered for their file name and keeps each successful one in
// opened, so that TearDown can unload it.
class RendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InitAtoms();
        registerRenderers();
    }
    // Each font is released through its own unload_font. A test that unloads a font itself must
    // also take it out of opened, or it would be unloaded twice.
    void TearDown() override
    {
        for (FontPtr f : opened)
            (*f->unload_font)(f);
    }

    // Returns the renderer's status, or BadFontName after a recorded failure when no renderer
    // matches the path. Only a font opened with Successful is kept for unloading.
    int open(const std::string &path, FontPtr *font)
    {
        FontRendererPtr r = FontFileMatchRenderer(path.c_str());
        EXPECT_NE(r, nullptr) << path;
        if (!r)
            return BadFontName;
        *font = nullptr;
        int status = r->OpenBitmap(nullptr, font, FontLoadAll, nullptr, path.c_str(), 0, 0, nullptr);
        if (status == Successful)
            opened.push_back(*font);
        return status;
    }

    // Looks the character up as a two-byte code with row 0. The result is null unless exactly one
    // glyph comes back.
    CharInfoPtr glyph(FontPtr f, unsigned char c)
    {
        unsigned char two[2] = {0, c};
        unsigned long n = 0;
        CharInfoPtr g = nullptr;
        EXPECT_EQ(GetGlyphs(f, 1, two, TwoD16Bit, &n, &g), Successful);
        return n == 1 ? g : nullptr;
    }

    // Finds a property by its atom, without creating the atom if it is unknown. When the font
    // lacks the property the result is -12345 and isString is left as it was.
    long prop(FontPtr f, const char *name, bool *isString = nullptr)
    {
        Atom a = MakeAtom(name, static_cast<unsigned>(strlen(name)), FALSE);
        for (int i = 0; i < f->info.nprops; ++i)
            if (f->info.props[i].name == static_cast<long>(a)) {
                if (isString)
                    *isString = f->info.isStringProp[i];
                return f->info.props[i].value;
            }
        return -12345;
    }

    std::vector<FontPtr> opened;
    TempDir tmp;
};

// The arguments follow the field order of xCharInfo: left and right bearing, width, ascent,
// descent.
void expectMetrics(const xCharInfo &m, int lsb, int rsb, int width, int ascent, int descent)
{
    EXPECT_EQ(m.leftSideBearing, lsb);
    EXPECT_EQ(m.rightSideBearing, rsb);
    EXPECT_EQ(m.characterWidth, width);
    EXPECT_EQ(m.ascent, ascent);
    EXPECT_EQ(m.descent, descent);
}

TEST_F(RendererTest, HandMadeFontReadsAlikeFromEveryFormat)
{
    for (const char *file : {"bitmap/tiny.bdf", "bitmap/tiny.pcf", "bitmap/tiny.pcf.gz"}) {
        SCOPED_TRACE(file);
        FontPtr f;
        ASSERT_EQ(open(fixture(file), &f), Successful);
        EXPECT_EQ(f->info.firstCol, 32);
        EXPECT_EQ(f->info.lastCol, 66);
        EXPECT_EQ(f->info.firstRow, 0);
        EXPECT_EQ(f->info.lastRow, 0);
        EXPECT_EQ(f->info.defaultCh, 65);
        EXPECT_EQ(f->info.fontAscent, 7);
        EXPECT_EQ(f->info.fontDescent, 1);
        // The range 32 to 66 has gaps, such as 40, which is looked up below.
        EXPECT_FALSE(f->info.allExist);
        bool isString = false;
        long family = prop(f, "FAMILY_NAME", &isString);
        EXPECT_TRUE(isString);
        EXPECT_STREQ(NameForAtom(static_cast<Atom>(family)), "Tiny");

        CharInfoPtr a = glyph(f, 'A');
        ASSERT_NE(a, nullptr);
        // These follow from the BDF box "BBX 6 7 1 0": the left bearing is 1, the right 1 + 6 = 7,
        // the ascent 7 + 0 and the descent 0.
        expectMetrics(a->metrics, 1, 7, 8, 7, 0);
        // Rows are 32-bit padded, least significant bit leftmost.
        const unsigned char rows[] = {0x0C, 0x12, 0x21, 0x3F, 0x21, 0x21, 0x21};
        // A row of six pixels still takes four bytes, so row y starts at 4 * y.
        for (int y = 0; y < 7; ++y)
            EXPECT_EQ(static_cast<unsigned char>(a->bits[4 * y]), rows[y]) << "row " << y;
        CharInfoPtr b = glyph(f, 'B');
        ASSERT_NE(b, nullptr);
        expectMetrics(b->metrics, 0, 5, 7, 7, 1);
        // An ascent of 7 and a descent of 1 make eight rows. The last one, at byte 28, has only
        // its leftmost pixel set.
        EXPECT_EQ(static_cast<unsigned char>(b->bits[4 * 7]), 0x01);
        // Missing characters, inside and outside the range, get the default.
        EXPECT_EQ(glyph(f, 40), a);
        // The comparison is by pointer: both lookups must return the very glyph of the default
        // character 65, which is 'A'.
        EXPECT_EQ(glyph(f, 200), a);
        expectMetrics(f->info.ink_maxbounds, 1, 7, 8, 7, 1);
        // Each bound is taken field by field. A and B give the largest values, but the least right
        // bearing and ascent, both 1, come from neither of them, so they belong to the third
        // character.
        expectMetrics(f->info.ink_minbounds, 0, 1, 7, 1, 0);
    }
}

TEST_F(RendererTest, MiscFixedHasItsKnownMetrics)
{
    FontPtr f;
    ASSERT_EQ(open(std::string(VANTOR_BINARY_DIR) + "/home/fonts/misc/6x13-ISO8859-1.pcf.gz", &f), Successful);
    EXPECT_EQ(f->info.firstCol, 0);
    EXPECT_EQ(f->info.lastCol, 255);
    EXPECT_EQ(f->info.fontAscent, 11);
    EXPECT_EQ(f->info.fontDescent, 2);
    EXPECT_EQ(f->info.maxbounds.characterWidth, 6);
    EXPECT_EQ(f->info.minbounds.characterWidth, 6);
    CharInfoPtr a = glyph(f, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->metrics.characterWidth, 6);
    ExtentInfoRec ext{};
    // Each character is a row byte and a column byte, so six bytes make three characters, and 3 *
    // 6 gives the width of 18.
    unsigned char text[] = {0, 'H', 0, 'i', 0, '!'};
    ASSERT_TRUE(QueryTextExtents(f, 3, text, &ext));
    EXPECT_EQ(ext.overallWidth, 18);
    EXPECT_EQ(ext.fontAscent, 11);
    EXPECT_EQ(ext.fontDescent, 2);
}

// Every font of Debian's xfonts-base and xfonts-75dpi reads.
TEST_F(RendererTest, EveryInstalledBitmapFontReads)
{
    for (const std::string dir : {"/usr/share/fonts/X11/misc", "/usr/share/fonts/X11/75dpi"}) {
        DIR *d = opendir(dir.c_str());
        // Skipping ends the whole test, so when the first directory is missing the second is not
        // looked at.
        if (!d)
            GTEST_SKIP() << dir << " is not installed";
        int count = 0;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // The length is checked first, because name.size() - 7 would wrap around for a shorter
            // name.
            if (name.size() < 7 || name.compare(name.size() - 7, 7, ".pcf.gz") != 0)
                continue;
            FontPtr f;
            ASSERT_EQ(open(dir + "/" + name, &f), Successful) << name;
            EXPECT_LE(f->info.firstCol, f->info.lastCol) << name;
            EXPECT_LE(f->info.firstRow, f->info.lastRow) << name;
            ++count;
            (*f->unload_font)(f);
            // The font has just been unloaded, so it leaves the list before TearDown can unload it
            // again. This also keeps just one font open at a time.
            opened.pop_back();
        }
        closedir(d);
        EXPECT_GT(count, 100) << dir;
    }
}

TEST_F(RendererTest, TruncatedPcfFailsCleanly)
{
    std::string pcf = readAll(fixture("bitmap/tiny.pcf"));
    // Guards against an empty or tiny fixture, with which the loop below would prove little.
    ASSERT_GT(pcf.size(), 100u);
    // Tries each length from an empty file up to one that lacks only its last byte.
    for (size_t n = 0; n < pcf.size(); ++n) {
        tmp.write("cut.pcf", pcf.substr(0, n));
        FontPtr f;
        EXPECT_NE(open(tmp.file("cut.pcf"), &f), Successful) << n << " bytes";
    }
}

// Offset of the table of the type in a PCF file.
uint32_t tableOffset(const std::string &pcf, uint32_t type)
{
    auto u32 = [&](size_t at) {
        // The casts to uint8_t keep bytes of 0x80 and above from being sign-extended where char is
        // signed.
        return uint32_t(uint8_t(pcf[at])) | uint32_t(uint8_t(pcf[at + 1])) << 8 |
               uint32_t(uint8_t(pcf[at + 2])) << 16 | uint32_t(uint8_t(pcf[at + 3])) << 24;
    };
    for (uint32_t i = 0; i < u32(4); ++i)
        if (u32(8 + 16 * i) == type)
            return u32(8 + 16 * i + 12);
    return 0;
}

TEST_F(RendererTest, FifoIsNotReadAsAFont)
{
    // Nothing opens the pipe for writing. A plain blocking open for reading would wait for a
    // writer, so a renderer doing that would hang here.
    ASSERT_EQ(mkfifo(tmp.file("pipe.pcf").c_str(), 0600), 0);
    FontPtr f;
    EXPECT_NE(open(tmp.file("pipe.pcf"), &f), Successful);
}

TEST_F(RendererTest, HostilePcfFailsCleanly)
{
    const std::string pcf = readAll(fixture("bitmap/tiny.pcf"));
    uint32_t enc = tableOffset(pcf, 1 << 5), bitmaps = tableOffset(pcf, 1 << 3), props = tableOffset(pcf, 1);
    ASSERT_NE(enc, 0u);
    ASSERT_NE(bitmaps, 0u);
    // The table's format word is stored low byte first, and this bit gives the byte order of the
    // fields after it. It is read from the encoding table only, so the patches to the other two
    // tables rely on their sharing that order.
    bool msb = pcf[enc] & 4;
    auto put16 = [&](std::string &s, size_t at, unsigned v) {
        s[at + (msb ? 0 : 1)] = char(v >> 8);
        s[at + (msb ? 1 : 0)] = char(v);
    };
    auto put32 = [&](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + (msb ? 3 - i : i)] = char(v >> (8 * i));
    };
    struct Case {
        const char *name;
        std::string data;
    };
    std::vector<Case> cases;
    {
        std::string s = pcf;
        s[4] = char(0xff); // table count
        cases.push_back({"huge table count", s});
    }
    {
        std::string s = pcf;
        // Past the 4-byte format word and five 16-bit fields, the entries start at column 32. For
        // 'A' that is enc + 14 + 2 * 33 = enc + 80.
        put16(s, enc + 4 + 10 + 2 * ('A' - 32), 0x7fff); // an encoding names no glyph
        cases.push_back({"encoding beyond the glyphs", s});
    }
    {
        std::string s = pcf;
        put16(s, enc + 4 + 2, 300); // last column above 255
        cases.push_back({"impossible column range", s});
    }
    {
        std::string s = pcf;
        put32(s, bitmaps + 4, 100000); // glyph count
        cases.push_back({"bitmap count", s});
    }
    {
        std::string s = pcf;
        // The offsets start 8 bytes into the table, 4 bytes each, so this one belongs to the
        // second glyph.
        put32(s, bitmaps + 8 + 4, 0x7ffffff0); // a glyph's bitmap offset
        cases.push_back({"bitmap offset", s});
    }
    {
        std::string s = pcf;
        put32(s, props + 4, 0x10000000); // property count
        cases.push_back({"property count", s});
    }
    {
        std::string s = pcf;
        s[0] = 'X';
        cases.push_back({"bad magic", s});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tmp.write("bad.pcf", c.data);
        FontPtr f;
        // Unlike the truncation test, this asks for one exact status, so a failure for some other
        // reason does not pass.
        EXPECT_EQ(open(tmp.file("bad.pcf"), &f), BadFontFormat);
    }
    // A damaged compressed stream is not a font either.
    std::string gz = readAll(fixture("bitmap/tiny.pcf.gz"));
    tmp.write("cut.pcf.gz", gz.substr(0, gz.size() / 2));
    FontPtr f;
    EXPECT_NE(open(tmp.file("cut.pcf.gz"), &f), Successful);
}

TEST_F(RendererTest, HostileBdfFailsCleanly)
{
    const std::string bdf = readAll(fixture("bitmap/tiny.bdf"));
    // Changes the first match only. If the text is absent the expectation fails and replace then
    // throws, so a changed fixture can't quietly turn a case into the intact font.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string s = bdf;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case {
        const char *name;
        std::string data;
    };
    // Each case breaks one rule and leaves the rest of the font whole. For instance, 70000 exceeds
    // 65535, a 6-pixel row needs two hex digits, and "CHARS 2" stands before three characters. The
    // newlines around 48 make it match a complete bitmap row.
    const Case cases[] = {
        {"encoding above 16 bits", replaced("ENCODING 65", "ENCODING 70000")},
        {"encoding below -1", replaced("ENCODING 65", "ENCODING -5")},
        {"fewer chars declared", replaced("CHARS 3", "CHARS 2")},
        {"huge chars count", replaced("CHARS 3", "CHARS 2000000000")},
        {"short hex row", replaced("\n48\n", "\n4\n")},
        {"not hex", replaced("\n48\n", "\nZZ\n")},
        {"negative box", replaced("BBX 6 7 1 0", "BBX -6 7 1 0")},
        {"huge box", replaced("BBX 6 7 1 0", "BBX 6 70000 1 0")},
        {"missing ENDCHAR", replaced("FC\n84\n84\n84\nENDCHAR", "FC\n84\n84\n84\n")},
        {"property count", replaced("STARTPROPERTIES 5", "STARTPROPERTIES 9")},
        {"unterminated string", replaced("\"Tiny\"", "\"Tiny")},
        {"not a BDF file", "hello\n"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tmp.write("bad.bdf", c.data);
        FontPtr f;
        EXPECT_EQ(open(tmp.file("bad.bdf"), &f), BadFontFormat);
    }
    // Every cut at a line end before ENDFONT fails.
    for (size_t at = bdf.find('\n'); at != std::string::npos && at + 1 < bdf.rfind("ENDFONT");
         at = bdf.find('\n', at + 1)) {
        tmp.write("cut.bdf", bdf.substr(0, at + 1));
        FontPtr f;
        EXPECT_NE(open(tmp.file("cut.bdf"), &f), Successful) << at;
    }
}

} // namespace
