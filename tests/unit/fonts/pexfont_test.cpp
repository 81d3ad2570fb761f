// PEX stroke font files: listing by pattern, case-blind loading, glyphs
// without data, and hostile counts and offsets that fail cleanly.
#include <stdlib.h>

#include <algorithm>

#include "font_fixture.h"
#include "vantor/os.h"
#include "vantor/pexfont.h"

using namespace fonttest;

namespace {

// A glyph with present false keeps only its metrics in the table. Each inner vector of paths is
// one stroke, given as x and y pairs.
struct Glyph {
    bool present;
    std::vector<std::vector<std::pair<float, float>>> paths;
};

// Writes v with its low byte first and grows the string when needed, so writing at s.size()
// appends. Any gap is filled with zeros by resize.
void put32(std::string &s, size_t at, uint32_t v)
{
    if (s.size() < at + 4)
        s.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

// The bits are copied through memcpy, so the float reaches the file unchanged and without an
// aliasing cast.
void putFloat(std::string &s, size_t at, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(s, at, v);
}

// A .phont file with the properties and glyphs given.
std::string phont(const char *name, const std::vector<std::pair<std::string, std::string>> &props,
    const std::vector<Glyph> &glyphs)
{
    // The header is 256 zero bytes. The name starts at byte 4 and must stay under 80 bytes to keep
    // its terminating zero ahead of the float at 84.
    std::string s(256, '\0');
    memcpy(&s[4], name, strlen(name));
    putFloat(s, 84, 10.0f);
    putFloat(s, 88, -2.0f);
    putFloat(s, 92, 8.0f);
    put32(s, 96, static_cast<uint32_t>(glyphs.size()));
    put32(s, 100, static_cast<uint32_t>(props.size()));
    for (auto &[n, v] : props) {
        // Each property takes 160 bytes, the name in the first 80 and the value in the rest. Both
        // need to be shorter than 80 to stay zero-terminated.
        std::string rec(160, '\0');
        memcpy(&rec[0], n.data(), n.size());
        memcpy(&rec[80], v.data(), v.size());
        s += rec;
    }
    // The glyph table follows the properties. With one property it starts at 256 + 160 = 416.
    size_t table = s.size();
    s.resize(table + 12 * glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
        putFloat(s, table + 12 * i, 1.5f);
        putFloat(s, table + 12 * i + 4, 3.0f);
        // A glyph without data keeps the zero offset that resize put in its entry, while its two
        // metrics are already written.
        if (!glyphs[i].present)
            continue;
        // The offset is the current end of the string, where the glyph's record is appended next.
        // This write lands inside the table, so it does not move that end.
        put32(s, table + 12 * i + 8, static_cast<uint32_t>(s.size()));
        size_t at = s.size();
        put32(s, at, 0x77);
        put32(s, at + 4, static_cast<uint32_t>(glyphs[i].paths.size()));
        put32(s, at + 8, 0);
        for (auto &path : glyphs[i].paths) {
            // The end is read again for each path and each point, because every put32 and putFloat
            // there lengthens the string.
            at = s.size();
            put32(s, at, static_cast<uint32_t>(path.size()));
            put32(s, at + 4, 0);
            for (auto &[x, y] : path) {
                at = s.size();
                putFloat(s, at, x);
                putFloat(s, at + 4, y);
            }
        }
    }
    return s;
}

class PexFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InitAtoms();
        dir = new TempDir;
        // The directory is chosen once: the variable is set before.
        setenv("PEX_FONTPATH", dir->path.c_str(), 1);
        // A known base makes the expected font error a fixed number, 100 + 7 = 107.
        PexErrorBase = 100;
        // Only entries 1 and 3 have data. The gaps at both ends and in the middle tell the first
        // and last glyph apart from the bounds of the table.
        std::vector<Glyph> glyphs = {{false, {}}, {true, {{{0, 0}, {1, 1}}, {{2, 2}}}}, {false, {}},
                                     {true, {{{3, 3}}}}, {false, {}}};
        dir->write("Roman.phont", phont("Roman", {{"FAMILY", "Roman"}, {"WEIGHT", "Bold"}}, glyphs));
        dir->write("script.phont", phont("script", {}, {{true, {{{5, 5}}}}}));
        // A file with another extension must not turn up when "*" is listed.
        dir->write("notes.txt", "not a font");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        unsetenv("PEX_FONTPATH");
    }

    // Sorts the names so that the expected lists don't depend on directory order. The caller owns
    // each name and the array, and frees both.
    std::vector<std::string> list(const char *pattern, int max = 100)
    {
        int n = -1;
        char **names = nullptr;
        EXPECT_EQ(pex_get_matching_names(static_cast<int>(strlen(pattern)), const_cast<char *>(pattern), max, &n,
                                         &names),
                  1);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.emplace_back(names[i]);
            Xfree(names[i]);
        }
        Xfree(names);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The record is zeroed first, so that after a failed load TearDown meets null pointers in
    // fields that were never set. The copy kept in loaded shares its pointers with rec, which
    // therefore stay valid until TearDown.
    int load(const char *name, PexFontRecord &rec)
    {
        memset(&rec, 0, sizeof rec);
        PexFontHandle handle{1, &rec};
        int status = LoadPEXFontFile(static_cast<unsigned>(strlen(name)), const_cast<char *>(name), &handle);
        loaded.push_back(rec);
        return status;
    }

    // The records belong to the module, which frees them; so does the test.
    void TearDown() override
    {
        for (PexFontRecord &rec : loaded) {
            // The glyph records share one allocation, so only the first non-null pointer, which is
            // its start, may be freed. That has to wait until the loop has read the path lists
            // inside it.
            PexGlyphRecord *block = nullptr;
            for (int32_t i = 0; rec.glyphs && i < rec.numGlyphs; ++i) {
                PexGlyphRecord *g = rec.glyphs[i];
                if (!g)
                    continue;
                if (!block)
                    block = g;
                // Each path has its own points array, which must go before the array of paths that
                // points to it.
                for (int32_t p = 0; g->pathList.paths && p < g->pathList.numPaths; ++p)
                    Xfree(g->pathList.paths[p].points);
                Xfree(g->pathList.paths);
            }
            Xfree(block);
            Xfree(rec.glyphs);
            Xfree(rec.props);
        }
        loaded.clear();
    }

    std::vector<PexFontRecord> loaded;

    static TempDir *dir;
};

TempDir *PexFontTest::dir = nullptr;

TEST_F(PexFontTest, ListsMatchingNames)
{
    EXPECT_STREQ(PexFontDirectory(), dir->path.c_str());
    using V = std::vector<std::string>;
    // Names are listed in lower case and without the extension, although the file is Roman.phont.
    EXPECT_EQ(list("*"), (V{"roman", "script"}));
    EXPECT_EQ(list("*", 1).size(), 1u);
    EXPECT_EQ(list("roman"), (V{"roman"}));
    EXPECT_EQ(list("ROMAN"), (V{"roman"}));
    // A pattern has to cover the whole name, so a bare prefix finds nothing.
    EXPECT_EQ(list("rom"), V{});
    EXPECT_EQ(list("r?m*"), (V{"roman"}));
    EXPECT_EQ(list("*ip*"), (V{"script"}));
    EXPECT_EQ(list("*n"), (V{"roman"}));
    // In "script" the first star takes "c" and the second "ip".
    EXPECT_EQ(list("s*r*t"), (V{"script"}));
    EXPECT_EQ(list("s*r*x"), V{});
    // Patterns longer than names can be are refused.
    int n;
    char **names;
    std::string longPattern(150, '*');
    EXPECT_EQ(pex_get_matching_names(150, &longPattern[0], 10, &n, &names), 0);
}

TEST_F(PexFontTest, LoadsGlyphsAndProperties)
{
    PexFontRecord rec;
    // The name is matched without regard to case, while rec.name below comes from the header and
    // keeps its spelling.
    ASSERT_EQ(load("ROMAN", rec), 0);
    EXPECT_STREQ(rec.name, "Roman");
    EXPECT_EQ(rec.numGlyphs, 5);
    EXPECT_EQ(rec.top, 10.0f);
    EXPECT_EQ(rec.bottom, -2.0f);
    ASSERT_EQ(rec.numProps, 2);
    EXPECT_STREQ(NameForAtom(rec.props[1].name), "WEIGHT");
    EXPECT_STREQ(NameForAtom(rec.props[1].value), "Bold");
    EXPECT_EQ(rec.glyphs[0], nullptr);
    EXPECT_EQ(rec.glyphs[2], nullptr);
    ASSERT_NE(rec.glyphs[1], nullptr);
    EXPECT_EQ(rec.firstGlyph, 1);
    EXPECT_EQ(rec.lastGlyph, 3);
    PexGlyphRecord *g = rec.glyphs[1];
    EXPECT_EQ(g->first, 0x77u);
    EXPECT_EQ(g->center, 1.5f);
    // Counts the points of both paths, 2 + 1.
    EXPECT_EQ(g->numPoints, 3);
    ASSERT_EQ(g->pathList.numPaths, 2);
    EXPECT_EQ(g->pathList.type, 2);
    EXPECT_EQ(g->pathList.paths[0].numPoints, 2);
    // The size is in bytes: two points of two 4-byte floats make 16.
    EXPECT_EQ(g->pathList.paths[0].size, 16);
    EXPECT_EQ(g->pathList.paths[0].points[1].y, 1.0f);
    EXPECT_EQ(load("missing", rec), PexErrorBase + 7);
}

TEST_F(PexFontTest, HostileFilesFailCleanly)
{
    std::string good = phont("Bad", {{"A", "B"}}, {{true, {{{1, 2}, {3, 4}}}}, {true, {{{5, 6}}}}});
    struct Case {
        const char *name;
        std::string data;
        int status; // 0: PEX font error, else this status
    };
    std::vector<Case> cases;
    auto patched = [&](size_t at, uint32_t v) {
        std::string s = good;
        put32(s, at, v);
        return s;
    };
    // The good file has one property and two glyphs, so the table is at 416 and the first glyph's
    // record at 416 + 2 * 12 = 440.
    size_t table = 256 + 160;
    uint32_t glyph0 = static_cast<uint32_t>(table + 24);
    cases.push_back({"short header", good.substr(0, 50), 0});
    cases.push_back({"negative glyph count", patched(96, 0xFFFFFFFF), 0});
    cases.push_back({"huge glyph count", patched(96, 0x10000000), 0});
    cases.push_back({"huge property count", patched(100, 0x01000000), 0});
    cases.push_back({"glyph offset beyond the file", patched(table + 8, 0x7FFFFFF0), 0});
    // Inside the first glyph's record, +4 holds the path count and +12 the first path's point
    // count. At 8 bytes a point, 0x40000000 points would need 2^33 bytes, which is zero in 32-bit
    // arithmetic.
    cases.push_back({"huge path count", patched(glyph0 + 4, 0x40000000), BadAlloc});
    cases.push_back({"huge point count", patched(glyph0 + 12, 0x40000000), BadAlloc});
    // Cuts at byte 460, after the 12-byte glyph header and the 8-byte path header, so none of the
    // promised points are there.
    cases.push_back({"cut in the points", good.substr(0, glyph0 + 20), BadAlloc});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir->write("bad.phont", c.data);
        PexFontRecord rec;
        EXPECT_EQ(load("bad", rec), c.status ? c.status : PexErrorBase + 7);
    }
    // The unpatched file loads under the same name, which ties the failures above to the patches.
    // It is then removed, because the directory is shared and the listing test expects exactly two
    // fonts.
    dir->write("bad.phont", good);
    PexFontRecord rec;
    EXPECT_EQ(load("bad", rec), 0);
    unlink(dir->file("bad.phont").c_str());
}

} // namespace
