// Text through the glyph blits (pgcPolyGlyphBlt, pgcImageGlyphBlt, the
// glyph writers, the loaded renderer) at 8, 16 and 32 bits per pixel, with
// hand-made fonts: terminal fonts of several cell widths (the grouping
// writers), a proportional font with negative bearings and spaces, big
// glyphs. Every string is compared with a per-pixel model of its glyphs
// (transparent: the set bits through function and plane mask; opaque: the
// background box, then the set bits, both copied) and, for the terminal
// fonts, with the same glyphs drawn one by one.
#include <functional>
#include <memory>

#include "fb_world.h"

#include "vantor/font.h"

// Registers the PCF renderer that the font-file test looks up by file name.
extern "C" void pcfRegisterFontFileFunctions(void);

namespace fbtest {
namespace {

struct Rect {
    int x, y, w, h;
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

uint32_t allPlanes(int depth)
{
    return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
}

// Rows are padded to a multiple of four bytes. A width of 9 needs 2 bytes and takes 4, a width of
// 33 needs 5 and takes 8, and a width of 0 takes none.
int glyphStride(int w)
{
    return ((w + 7) / 8 + 3) & ~3;
}

// Holds a font together with the storage its glyphs point into. The bits pointers are set by
// finish() and refer to this object's own vectors, so it has to stay alive while a GC uses the
// font.
struct TestFont {
    FontRec font{};
    std::vector<CharInfoRec> glyphs;
    std::vector<std::vector<uint8_t>> bits;

    // The coordinates count from the top left of the glyph's bitmap, not from the pen. Bits run
    // from the least significant one: x = 10 is bit 2 of the row's byte 1.
    bool bit(const CharInfoRec &g, int x, int y) const
    {
        const int w = g.metrics.rightSideBearing - g.metrics.leftSideBearing;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(g.bits);
        return (b[y * glyphStride(w) + (x >> 3)] >> (x & 7)) & 1;
    }
};

void addGlyph(TestFont &f, std::mt19937 &rng, int lsb, int rsb, int width, int ascent, int descent)
{
    const int w = rsb - lsb, h = ascent + descent;
    // The four extra bytes give even a glyph without ink some storage, so its data pointer is not
    // null.
    std::vector<uint8_t> b(size_t(std::max(0, glyphStride(std::max(w, 0)) * std::max(h, 0))) + 4, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (rng() % 2)
                b[size_t(y * glyphStride(w) + (x >> 3))] |= uint8_t(1 << (x & 7));
    f.bits.push_back(std::move(b));
    CharInfoRec g{};
    g.metrics = { int16_t(lsb), int16_t(rsb), int16_t(width), int16_t(ascent), int16_t(descent), 0 };
    f.glyphs.push_back(g);
}

// Call this once, after the last addGlyph: it needs at least one glyph and links each one to its
// bitmap. Glyphs added later would have neither bits nor a share in the bounds.
void finish(TestFont &f, int fontAscent, int fontDescent, bool terminal)
{
    FontInfoRec &info = f.font.info;
    for (size_t i = 0; i < f.glyphs.size(); i++)
        f.glyphs[i].bits = reinterpret_cast<char *>(f.bits[i].data());
    // Each bound is taken field by field, so the maximum and minimum metrics need not belong to a
    // single glyph. The renderer and the model both depend on these extremes.
    xCharInfo mx = f.glyphs[0].metrics, mn = mx;
    for (auto &g : f.glyphs) {
        const xCharInfo &m = g.metrics;
        mx.leftSideBearing = std::max(mx.leftSideBearing, m.leftSideBearing);
        mx.rightSideBearing = std::max(mx.rightSideBearing, m.rightSideBearing);
        mx.characterWidth = std::max(mx.characterWidth, m.characterWidth);
        mx.ascent = std::max(mx.ascent, m.ascent);
        mx.descent = std::max(mx.descent, m.descent);
        mn.leftSideBearing = std::min(mn.leftSideBearing, m.leftSideBearing);
        mn.rightSideBearing = std::min(mn.rightSideBearing, m.rightSideBearing);
        mn.characterWidth = std::min(mn.characterWidth, m.characterWidth);
        mn.ascent = std::min(mn.ascent, m.ascent);
        mn.descent = std::min(mn.descent, m.descent);
    }
    info.maxbounds = info.ink_maxbounds = mx;
    info.minbounds = info.ink_minbounds = mn;
    info.fontAscent = int16_t(fontAscent);
    info.fontDescent = int16_t(fontDescent);
    // These flags mark a font whose glyphs fill equal cells. They must be false for proportional
    // fonts, whose ink may overlap.
    info.noOverlap = terminal;
    info.terminalFont = terminal;
    info.constantMetrics = terminal;
    info.constantWidth = terminal;
    // Bit order and a glyph padding of 4 describe the layout that addGlyph writes and glyphStride
    // computes. Changing one of them means changing the others.
    f.font.bit = LSBFirst;
    f.font.byte = LSBFirst;
    f.font.glyph = 4;
}

// Ink box and advance are both exactly one cell, so neighbouring glyphs touch but never overlap.
std::unique_ptr<TestFont> terminalFont(std::mt19937 &rng, int cell, int ascent, int descent)
{
    auto f = std::make_unique<TestFont>();
    for (int i = 0; i < 16; i++)
        addGlyph(*f, rng, 0, cell, cell, ascent, descent);
    finish(*f, ascent, descent, true);
    return f;
}

std::unique_ptr<TestFont> proportionalFont(std::mt19937 &rng, int maxWidth, int maxHeight)
{
    auto f = std::make_unique<TestFont>();
    for (int i = 0; i < 16; i++) {
        if (i == 0) {
            addGlyph(*f, rng, 0, 0, 5, 0, 0); // a space
            continue;
        }
        // The advance is drawn independently of the ink width, so glyphs can overlap their
        // neighbours or leave gaps. A bearing of -3 to 3 also lets ink start before the pen, and a
        // glyph may turn out to have no rows.
        const int lsb = int(rng() % 7) - 3, w = 1 + int(rng() % uint32_t(maxWidth));
        const int ascent = int(rng() % uint32_t(maxHeight)), descent = int(rng() % 4);
        addGlyph(*f, rng, lsb, lsb + w, int(rng() % uint32_t(maxWidth)), ascent, descent);
    }
    // The font's ascent is two less than maxHeight while a glyph's may be one less, so ink can
    // stick out above the background box.
    finish(*f, maxHeight - 2, 3, false);
    return f;
}

class GlyphTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(world.setUp(GetParam())); }
    void TearDown() override { world.tearDown(); }

    // Copies the pixels row by row into a W x H array, index y * W + x. The view must be up to
    // date: a pixmap that may be off-screen has to be flushed first.
    std::vector<uint32_t> snapshot(PixmapRecord *view, int W, int H)
    {
        std::vector<uint32_t> m(size_t(W) * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                m[size_t(y) * W + x] = pixel(view, x, y);
        return m;
    }
    // One string of random glyphs of the font drawn and checked.
    void drawCase(TestFont &f, int iter, bool opaque, int count = -1, int x0 = INT32_MIN);

    World world;
    std::mt19937 rng{ 4242u + unsigned(GetParam()) };
};

// Draws on the root window and checks the entire screen. A count of zero or less picks 1 to 14
// glyphs, and INT32_MIN as x0 picks a start from -15 to 64, so strings can begin off the left
// edge. The model starts from what earlier cases left on the screen.
void GlyphTest::drawCase(TestFont &f, int iter, bool opaque, int count, int x0)
{
    const int depth = GetParam();
    const uint32_t all = allPlanes(depth);
    const int W = world.width, H = world.height;
    PixmapRecord *view = &world.pgc->screenPixmap;
    DrawableHeader *draw = &world.root->drawable;
    std::vector<uint32_t> model = snapshot(view, W, H);
    GCRecord *pGC = world.gc(draw);
    // This is the function the model applies to ink. For opaque text it is always copy, whatever
    // goes into the GC below.
    const int alu = opaque ? GXcopy : int(rng() % 16);
    const uint32_t pm = rng() % 3 ? 0xFFFFFFFFu : uint32_t(rng());
    const uint32_t fg = uint32_t(rng()), bg = uint32_t(rng());
    // Image text draws with copy whatever the GC's function, but a GC whose
    // function is noop gets the GC layer's no-op table.
    int gcFunction = int(rng() % 16);
    if (gcFunction == GXnoop)
        gcFunction = GXxor;
    ASSERT_EQ(world.change(pGC, GCFunction | GCPlaneMask | GCForeground | GCBackground,
                           { { uint32_t(opaque ? gcFunction : alu) }, { pm }, { fg }, { bg } }),
              Success);
    // The font is assigned without taking a reference, and before ValidateGC so that validation
    // sees it.
    pGC->font = &f.font;
    std::vector<Rect> clip;
    if (rng() % 2) {
        std::vector<xRectangle> rects(1 + rng() % 3);
        for (auto &r : rects) {
            r = { int16_t(rng() % 70 - 5), int16_t(rng() % 36 - 5), uint16_t(rng() % 50), uint16_t(rng() % 24) };
            clip.push_back({ r.x, r.y, r.width, r.height });
        }
        ASSERT_EQ(SetClipRects(pGC, 0, 0, int(rects.size()), rects.data(), Unsorted), Success);
    }
    ValidateGC(draw, pGC);
    const int n = count > 0 ? count : 1 + int(rng() % 14);
    std::vector<CharInfoRec *> glyphs(static_cast<size_t>(n));
    for (auto &g : glyphs)
        g = &f.glyphs[rng() % f.glyphs.size()];
    const int x = x0 != INT32_MIN ? x0 : int(rng() % 80) - 15, y = int(rng() % 40) - 2;
    if (opaque)
        pGC->ops->ImageGlyphBlt(draw, pGC, x, y, unsigned(n), glyphs.data(), nullptr);
    else
        pGC->ops->PolyGlyphBlt(draw, pGC, x, y, unsigned(n), glyphs.data(), nullptr);

    // The bounds test comes first, so callers can use this to guard an index into the model. An
    // empty clip list means no clip was set.
    auto visible = [&](int px, int py) {
        return px >= 0 && py >= 0 && px < W && py < H &&
               (clip.empty() || std::any_of(clip.begin(), clip.end(), [&](const Rect &c) { return c.holds(px, py); }));
    };
    // Small glyphs go to the device as one bitmap (overlaps drawn once),
    // big ones one glyph at a time.
    const FontInfoRec &info = f.font.info;
    // The widest and tallest possible glyph box decides the path, counted from the pen or a
    // negative bearing. A terminal cell of 32 x 13 is still small, since 32 is not above 32. The
    // tall font has an ascent of at least 32 and a descent of at least 3, which is past 31.
    const bool big = std::max(info.ink_maxbounds.rightSideBearing, info.ink_maxbounds.characterWidth) -
                             std::min<int>(info.ink_minbounds.leftSideBearing, 0) >
                         32 ||
                     std::max(info.fontAscent, info.ink_maxbounds.ascent) +
                             std::max(info.fontDescent, info.ink_maxbounds.descent) >
                         31;
    // Ink is gathered as a mask before it is painted, because overlapping glyphs in one bitmap
    // reach the raster op once. With GXxor, painting them separately would cancel the overlap,
    // which is just what the big path does.
    std::vector<uint8_t> ink(model.size(), 0);
    // Clearing the mask at the end lets the big path call this again for the next glyph.
    auto paintInk = [&] {
        for (int py = 0; py < H; py++)
            for (int px = 0; px < W; px++)
                if (ink[size_t(py) * W + px] && visible(px, py)) {
                    uint32_t &d = model[size_t(py) * W + px];
                    d = ((ropOf(alu, fg, d) & pm) | (d & ~pm)) & all;
                }
        std::fill(ink.begin(), ink.end(), 0);
    };
    long pen = x, total = 0;
    for (auto *g : glyphs)
        total += g->metrics.characterWidth;
    if (opaque) {
        // A negative total puts the box left of the start: x = 20 with a total of -6 gives 14 to
        // 20.
        const long bx1 = total < 0 ? x + total : x, bx2 = total < 0 ? x : x + total;
        for (int py = y - f.font.info.fontAscent; py < y + f.font.info.fontDescent; py++)
            for (long px = std::max(0L, bx1); px < std::min(long(W), bx2); px++)
                if (visible(int(px), py)) {
                    uint32_t &d = model[size_t(py) * W + size_t(px)];
                    d = ((bg & pm) | (d & ~pm)) & all;
                }
    }
    // The background was painted first, so ink lands on top of it. Rows count down from the
    // ascent: at y = 12 with an ascent of 10, row 0 falls on py = 2. The pen advances even for
    // glyphs that are off the screen.
    for (auto *g : glyphs) {
        const xCharInfo &m = g->metrics;
        const int gw = m.rightSideBearing - m.leftSideBearing, gh = m.ascent + m.descent;
        for (int r = 0; r < gh; r++)
            for (int c = 0; c < gw; c++) {
                const long px = pen + m.leftSideBearing + c, py = y - m.ascent + r;
                if (px >= 0 && px < W && py >= 0 && py < H && f.bit(*g, c, r))
                    ink[size_t(py) * W + size_t(px)] = 1;
            }
        pen += m.characterWidth;
        if (big)
            paintInk();
    }
    // For small glyphs this paints the whole string at once. For big ones the mask is already
    // empty and nothing changes.
    paintInk();
    // The metrics of every glyph go into the failure message, since the fonts are random and have
    // no names.
    std::string metrics;
    for (auto *g : glyphs)
        metrics += " [" + std::to_string(g->metrics.leftSideBearing) + " " + std::to_string(g->metrics.rightSideBearing) +
                   " " + std::to_string(g->metrics.characterWidth) + " " + std::to_string(g->metrics.ascent) + " " +
                   std::to_string(g->metrics.descent) + "]";
    for (int py = 0; py < H; py++)
        for (int px = 0; px < W; px++)
            ASSERT_EQ(pixel(view, px, py), model[size_t(py) * W + px])
                << "iteration " << iter << (opaque ? " image" : " poly") << " glyphs " << n << " at " << x << ","
                << y << " alu " << alu << " clip boxes " << clip.size() << " pixel " << px << "," << py << metrics;
    // The font belongs to the test, so the pointer is taken out before FreeGC can release it.
    pGC->font = nullptr;
    FreeGC(pGC, 0);
}

TEST_P(GlyphTest, TerminalFontsMatchTheModel)
{
    // Cell widths of every grouping writer and of the single one.
    for (int cell : { 6, 8, 9, 10, 11, 12, 16, 17, 20, 32 }) {
        auto f = terminalFont(rng, cell, 10, 3);
        // Even iterations draw transparent text and odd ones opaque text, on the same font.
        for (int iter = 0; iter < 40 && !HasFatalFailure(); iter++)
            drawCase(*f, iter, iter % 2);
    }
    EXPECT_EQ(logText(), "");
}

TEST_P(GlyphTest, ProportionalAndBigFontsMatchTheModel)
{
    auto small = proportionalFont(rng, 20, 14);
    auto wide = proportionalFont(rng, 33, 10);  // width extent past 32: the big-glyph path
    auto tall = proportionalFont(rng, 8, 34);   // height extent past 31
    // The fonts share one screen and one random sequence, so a change to an earlier font's number
    // of draws shifts all later cases.
    for (TestFont *f : { small.get(), wide.get(), tall.get() })
        for (int iter = 0; iter < 60 && !HasFatalFailure(); iter++)
            drawCase(*f, iter, iter % 2);
    EXPECT_EQ(logText(), "");
}

// 2200 glyphs of 31 pixels are 68200 pixels of ink: the string's rectangle
// does not fit 16 bits, and the visible glyphs still land where they belong.
TEST_P(GlyphTest, LongStringsOfWideGlyphsDoNotWrap)
{
    auto f = terminalFont(rng, 31, 10, 3);
    // From -30000, glyph 967 is the first to reach the screen: 967 * 31 = 29977 puts it at -23 to
    // 8. The string ends at 38200, past the signed 16-bit limit of 32767. Later iterations start
    // near -1000 and end beyond 67000.
    for (int iter = 0; iter < 6 && !HasFatalFailure(); iter++)
        drawCase(*f, iter, iter % 2, 2200, iter < 2 ? -30000 : -1000 - 31 * iter);
    auto p = proportionalFont(rng, 30, 12);
    // With varying advances the pen's position at the screen has to be summed glyph by glyph, and
    // overlapping ink is included as well.
    for (int iter = 0; iter < 4 && !HasFatalFailure(); iter++)
        drawCase(*p, iter, iter % 2, 3000, -20000);
    EXPECT_EQ(logText(), "");
}

// The terminal path's string against its glyphs drawn one call each.
TEST_P(GlyphTest, StringsInFixedCellsEqualTheirGlyphsOneByOne)
{
    auto f = terminalFont(rng, 6, 10, 3);
    DrawableHeader *draw = &world.root->drawable;
    PixmapRecord *view = &world.pgc->screenPixmap;
    GCRecord *pGC = world.gc(draw);
    ASSERT_EQ(world.change(pGC, GCForeground | GCBackground, { { 0x35u }, { 0x1Cu } }), Success);
    pGC->font = &f->font;
    ValidateGC(draw, pGC);
    std::vector<CharInfoRec *> glyphs;
    for (int i = 0; i < 9; i++)
        glyphs.push_back(&f->glyphs[size_t(i) % f->glyphs.size()]);
    xRectangle all = { 0, 0, uint16_t(world.width), uint16_t(world.height) };
    // The starts differ in their position within a byte and a word, so the grouped cells have to
    // be shifted in different ways.
    for (int x0 : { 0, 1, 5, 7 }) {
        const uint32_t clear = 0;
        // The screen is cleared by a fill in colour 0, so the foreground has to be switched and
        // validated before the fill and again before the text. Without the second round the glyphs
        // would be drawn in the clearing colour.
        ASSERT_EQ(world.change(pGC, GCForeground, { { clear } }), Success);
        ValidateGC(draw, pGC);
        pGC->ops->PolyFillRect(draw, pGC, 1, &all);
        ASSERT_EQ(world.change(pGC, GCForeground, { { 0x35u } }), Success);
        ValidateGC(draw, pGC);
        pGC->ops->ImageGlyphBlt(draw, pGC, x0, 12, 9, glyphs.data(), nullptr);
        const std::vector<uint32_t> whole = snapshot(view, world.width, world.height);
        ASSERT_EQ(world.change(pGC, GCForeground, { { clear } }), Success);
        ValidateGC(draw, pGC);
        pGC->ops->PolyFillRect(draw, pGC, 1, &all);
        ASSERT_EQ(world.change(pGC, GCForeground, { { 0x35u } }), Success);
        ValidateGC(draw, pGC);
        // The step of 6 is the font's cell width. As the background boxes meet without
        // overlapping, separate opaque calls can give exactly the same picture.
        for (int i = 0; i < 9; i++)
            pGC->ops->ImageGlyphBlt(draw, pGC, x0 + 6 * i, 12, 1, &glyphs[size_t(i)], nullptr);
        EXPECT_EQ(snapshot(view, world.width, world.height), whole) << "at " << x0;
    }
    pGC->font = nullptr;
    FreeGC(pGC, 0);
}

// "fixed" (xfonts-base's 6x13) read by the PCF renderer: a line of text
// drawn as one string equals its glyphs drawn one call each, opaque and
// transparent, at every shift within a word.
TEST_P(GlyphTest, FixedFromItsFontFileEqualsItsGlyphsOneByOne)
{
    // The test runs once per depth in the same process, and the static flag keeps the renderer
    // from being registered again.
    static bool registered = false;
    if (!registered)
        pcfRegisterFontFileFunctions();
    registered = true;
    const std::string path = std::string(VANTOR_BINARY_DIR) + "/home/fonts/misc/6x13-ISO8859-1.pcf.gz";
    FontRendererPtr r = FontFileMatchRenderer(path.c_str());
    ASSERT_NE(r, nullptr);
    FontPtr font = nullptr;
    ASSERT_EQ(r->OpenBitmap(nullptr, &font, FontLoadAll, nullptr, path.c_str(), 0, 0, nullptr), Successful);
    // The comparison is meant for the fixed-cell path, so a font without these properties would
    // not test it.
    ASSERT_TRUE(font->info.terminalFont && font->info.noOverlap);
    const char text[] = "Hello, World! 0123 {|}~";
    const int n = int(strlen(text));
    std::vector<CharInfoPtr> glyphs(static_cast<size_t>(n));
    unsigned long got = 0;
    ASSERT_EQ(GetGlyphs(font, unsigned(n), reinterpret_cast<unsigned char *>(const_cast<char *>(text)), Linear8Bit,
                        &got, glyphs.data()),
              Successful);
    // Every character must have a glyph: with fewer, the end of the array would still hold null
    // pointers.
    ASSERT_EQ(got, unsigned(n));
    // The string is 23 characters of 6 pixels, 138 in all, and starts at 30 at the most, so it
    // ends at 168 and fits the width of 200.
    PixmapRecord *pix = world.pixmap(200, 20, GetParam(), nullptr);
    DrawableHeader *draw = &pix->drawable;
    GCRecord *pGC = world.gc(draw);
    ASSERT_EQ(world.change(pGC, GCForeground | GCBackground, { { 0x5Au }, { 0x21u } }), Success);
    pGC->font = font;
    xRectangle all = { 0, 0, 200, 20 };
    // Fills the pixmap with 7, which differs from both text colours, so untouched pixels stay
    // recognisable. The foreground is written straight into the GC, so the serial bit and the
    // change mask must be set by hand for ValidateGC to notice. The second round puts the text
    // colour back before any glyph is drawn.
    auto clear = [&] {
        const uint32_t fg = pGC->fgPixel;
        pGC->fgPixel = 7;
        pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
        pGC->stateChanges |= GCForeground;
        ValidateGC(draw, pGC);
        pGC->ops->PolyFillRect(draw, pGC, 1, &all);
        pGC->fgPixel = fg;
        pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
        pGC->stateChanges |= GCForeground;
        ValidateGC(draw, pGC);
    };
    for (bool opaque : { true, false })
        for (int x0 = 0; x0 < 32 && !HasFatalFailure(); x0 += 3) {
            clear();
            if (opaque)
                pGC->ops->ImageGlyphBlt(draw, pGC, x0, 14, unsigned(n), glyphs.data(), nullptr);
            else
                pGC->ops->PolyGlyphBlt(draw, pGC, x0, 14, unsigned(n), glyphs.data(), nullptr);
            // The pixmap may have been drawn off-screen, so it is flushed before its memory is
            // read.
            pgcFlushPixmap(pix);
            const std::vector<uint32_t> whole = snapshot(pix, 200, 20);
            clear();
            int inked = 0;
            for (int i = 0; i < n; i++) {
                if (opaque)
                    pGC->ops->ImageGlyphBlt(draw, pGC, x0 + 6 * i, 14, 1, &glyphs[size_t(i)], nullptr);
                else
                    pGC->ops->PolyGlyphBlt(draw, pGC, x0 + 6 * i, 14, 1, &glyphs[size_t(i)], nullptr);
            }
            pgcFlushPixmap(pix);
            const std::vector<uint32_t> single = snapshot(pix, 200, 20);
            // Two blank pictures would also be equal. Counting foreground pixels proves that the
            // glyphs were really drawn.
            for (uint32_t v : single)
                inked += v == 0x5Au;
            EXPECT_GT(inked, 100);
            EXPECT_EQ(whole, single) << (opaque ? "image" : "poly") << " at " << x0;
        }
    // The GC must let go of the font before it is freed, because the font is unloaded separately
    // at the end.
    pGC->font = nullptr;
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(pix);
    (*font->unload_font)(font);
}

INSTANTIATE_TEST_SUITE_P(Depths, GlyphTest, ::testing::Values(8, 16, 32),
                         [](const ::testing::TestParamInfo<int> &info) { return "bpp" + std::to_string(info.param); });

} // namespace
} // namespace fbtest
