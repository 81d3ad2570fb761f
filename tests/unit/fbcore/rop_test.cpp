// Raster-op reduction: the exported tables, memreduce and the merge masks,
// the GC's reduced state (checked by property: the reduced operation gives
// every pixel the original gives), stipples and tiles as pattern rows, and
// area replication.
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vantor/pgc.h"

namespace {

// The reference the tables are checked against. Each of the four alu bits keeps one combination of
// source and destination bits. For alu 6 with s = 5 and d = 3, s & ~d gives 4 and ~s & d gives 2,
// so the result is 6, the exclusive or.
uint32_t rop(int alu, uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    if (alu & 1)
        r |= s & d;
    if (alu & 2)
        r |= s & ~d;
    if (alu & 4)
        r |= ~s & d;
    if (alu & 8)
        r |= ~s & ~d;
    return r;
}

// Planes outside pm keep the destination. With GXcopy, s = 0xFF, d = 0 and pm = 0x0F the result is
// 0x0F.
uint32_t combine(int alu, uint32_t s, uint32_t d, uint32_t pm)
{
    return (rop(alu, s, d) & pm) | (d & ~pm);
}

TEST(RopTables, HoldTheirValues)
{
    for (int alu = 0; alu < 16; alu++) {
        // Using the source: the result depends on s for some d.
        bool usesSrc = false, usesDst = false;
        for (uint32_t s = 0; s < 2; s++)
            for (uint32_t d = 0; d < 2; d++) {
                // A table entry counts as using an operand if flipping that operand changes the
                // result for at least one of the four bit pairs, so the flags gather over both
                // loops.
                usesSrc |= (rop(alu, s, d) & 1) != (rop(alu, s ^ 1, d) & 1);
                usesDst |= (rop(alu, s, d) & 1) != (rop(alu, s, d ^ 1) & 1);
            }
        EXPECT_EQ(pgcUsesSrc[alu], usesSrc ? 1u : 0u) << alu;
        // GXnoop leaves the destination alone: it counts as not reading it.
        EXPECT_EQ(pgcUsesDst[alu], usesDst && alu != GXnoop ? 1u : 0u) << alu;
        // The inverse operation is meant for a source equal to the destination, and must give what
        // alu gives when the source is the inverted destination. For GXxor, ~d ^ d is 1 for either
        // d, so its inverse has to set the bit in both cases.
        EXPECT_EQ(rop(int(pgcInverseAlu[alu]), 0, 0) & 1, rop(alu, 1, 0) & 1) << alu;
        EXPECT_EQ(rop(int(pgcInverseAlu[alu]), 1, 1) & 1, rop(alu, 0, 1) & 1) << alu;
    }
    EXPECT_EQ(pgcInvertSrc[12], 1u);
    EXPECT_EQ(pgcInvertSrc[3], 0u);
    EXPECT_EQ(pgcInvertDst[10], 1u);
    EXPECT_EQ(pgcFlipNormal[0x01], 0x80);
    // 0xC4 is 11000100; read backwards it is 00100011, or 0x23. pgcFlipInvert also complements the
    // reversed byte, so 0x01 goes by way of 0x80 to 0x7F.
    EXPECT_EQ(pgcFlipNormal[0xC4], 0x23);
    EXPECT_EQ(pgcFlipInvert[0x01], 0x7F);
    // The position is counted from the most significant bit: 0x80 gives 0 and 0x10 gives 3. A zero
    // byte has no set bit and gives 8, one past the last position.
    EXPECT_EQ(pgcFFSTab[0], 8);
    EXPECT_EQ(pgcFFSTab[1], 7);
    EXPECT_EQ(pgcFFSTab[0x80], 0);
    EXPECT_EQ(pgcFFSTab[0x10], 3);
    EXPECT_EQ(pgcAllPlanes[0], 0u);
    EXPECT_EQ(pgcAllPlanes[8], 0xFFu);
    EXPECT_EQ(pgcAllPlanes[32], 0xFFFFFFFFu);
    // The pad planes are the 32-bit complement of the depth's own planes, so nothing is left over
    // at depth 32.
    EXPECT_EQ(pgcPadPlanes[8], 0xFFFFFF00u);
    EXPECT_EQ(pgcPadPlanes[32], 0u);
    EXPECT_EQ(pgcBitsPerPixel[0], 0u);
    EXPECT_EQ(pgcBitsPerPixel[1], 1u);
    // Depths round up to a pixel size of 1, 8, 16 or 32 bits. Depths 0 and 33 give 0, which marks
    // them as unusable.
    EXPECT_EQ(pgcBitsPerPixel[2], 8u);
    EXPECT_EQ(pgcBitsPerPixel[9], 16u);
    EXPECT_EQ(pgcBitsPerPixel[24], 32u);
    EXPECT_EQ(pgcBitsPerPixel[33], 0u);
}

TEST(Memreduce, GivesTheMasksAndClassesOfItsTable)
{
    // The two masks stand for (d & andW) ^ xorW, and cls is the simplest operation with that
    // effect. Inverting (10) under mask 0xFF is an exclusive or with 0xFF, so it becomes 6. An AND
    // (1) whose pixel has ones in all the masked planes changes nothing and becomes 5, as does any
    // operation with a zero plane mask.
    struct Case {
        int alu;
        uint32_t pixel, pm, andW, xorW;
        int cls;
    } cases[] = {
        { 6, 0x5, 0xF, 0xFFFFFFFF, 0x5, 6 },          { 1, 0xFF, 0x0F, 0xFFFFFFFF, 0, 5 },
        { 1, 0xF0, 0x0F, 0xFFFFFFF0, 0, 1 },          { 10, 0x1234, 0xFF, 0xFFFFFFFF, 0xFF, 6 },
        { 3, 0x12, 0xFFFFFFFF, 0, 0x12, 3 },          { 14, 1, 0xFFFFFFFF, 1, 0xFFFFFFFF, 15 },
        { 14, 2, 0xFFFFFFFF, 2, 0xFFFFFFFF, 7 },      { 5, 0x77, 0xFFFFFFFF, 0xFFFFFFFF, 0, 5 },
        { 3, 0x77, 0, 0xFFFFFFFF, 0, 5 },
    };
    for (const Case &c : cases) {
        uint32_t a = 0, x = 0;
        EXPECT_EQ(memreduce(c.alu, c.pixel, c.pm, &a, &x), c.cls) << c.alu;
        EXPECT_EQ(a, c.andW) << c.alu;
        EXPECT_EQ(x, c.xorW) << c.alu;
    }
}

TEST(Memreduce, AndXorGiveThePixelOfTheRasterOp)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        int alu = int(rng() % 16);
        // Three rounds in four use a random plane mask. The others alternate between all planes
        // and none, edge cases that random numbers would hardly ever produce.
        uint32_t fg = rng(), pm = (i & 3) ? rng() : (i & 4 ? 0 : ~0u), d = rng();
        uint32_t a, x;
        memreduce(alu, fg, pm, &a, &x);
        ASSERT_EQ((d & a) ^ x, combine(alu, fg, d, pm)) << alu;
        uint32_t s = rng();
        // For a source that varies by pixel, the four words turn s into the and mask, (s & m[0]) ^
        // m[1], and the xor mask, (s & m[2]) ^ m[3]. For GXcopy these must come out as 0 and s.
        // The plane mask takes no part here.
        const uint32_t *m = memmergebits[alu];
        ASSERT_EQ((d & ((s & m[0]) ^ m[1])) ^ ((s & m[2]) ^ m[3]), rop(alu, s, d)) << alu;
    }
}

// A pixmap drawable with a drawing table, and a GC with its private.
struct GCWorld {
    DrawOpsRec ops{};
    DevUnion pixPrivates[1];
    PixmapRecord pix{};
    GCRecord gc{};
    DevUnion gcPrivates[1];
    PgcGCRec priv{};

    // The private indexes are globals, set to 0 because each private array here has a single
    // entry. The records point at members of this same object, so a GCWorld must stay where it was
    // built and not be copied.
    GCWorld(uint32_t flags, int depth)
    {
        pgcPixDrawOpsIndex = 0;
        pgcGCIndex = 0;
        ops.flags = flags;
        pixPrivates[0].ptr = &ops;
        pix.drawable.type = DRAWABLE_PIXMAP;
        pix.drawable.depth = uint8_t(depth);
        pix.drawable.bitsPerPixel = uint8_t(pgcBitsPerPixel[depth]);
        pix.devPrivates = pixPrivates;
        gcPrivates[0].ptr = &priv;
        gc.devPrivates = gcPrivates;
        gc.depth = uint8_t(depth);
    }
    // The reduction allocates the pattern and leaves it in the GC private, which owns it. It stays
    // null when no pattern was needed, and free accepts that.
    ~GCWorld() { free(priv.pattern); }
    DrawableHeader *draw() { return &pix.drawable; }
};

TEST(ReduceRop, FoldsTheOperationIntoThePlaneMaskOrThePlaneMaskIntoTheOperation)
{
    // OR with 0x0F sets the low four planes and leaves the others alone. That equals copying all
    // ones through plane mask 0x0F, so a table that honours plane masks gets the plainer GXcopy.
    GCWorld with(DRAWOPS_PLANEMASK | 6, 8);
    with.gc.alu = GXor;
    with.gc.fgPixel = 0x0F;
    with.gc.planemask = 0xFF;
    pgcReduceRop(with.draw(), &with.gc);
    EXPECT_EQ(with.priv.alu, GXcopy);
    EXPECT_EQ(with.priv.fgPixel, 0xFFu);
    EXPECT_EQ(with.priv.planemask, 0x0Fu);

    // This table takes no plane mask, so the operation has to carry the effect itself. The mask
    // covers all planes, so GXor stays, and the mask is merely cut to the 8 planes of the depth.
    GCWorld without(6, 8);
    without.gc.alu = GXor;
    without.gc.fgPixel = 0x0F;
    without.gc.planemask = 0xFFFFFFFF;
    pgcReduceRop(without.draw(), &without.gc);
    EXPECT_EQ(without.priv.alu, GXor);
    EXPECT_EQ(without.priv.fgPixel, 0x0Fu);
    EXPECT_EQ(without.priv.planemask, 0xFFu);
}

TEST(ReduceRop, ReducedOperationGivesThePixelsOfTheOriginal)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; i++) {
        // All depths from 1 to 32 occur, including ones with fewer planes than their pixel size,
        // where surplus bits in the colours must not matter.
        int depth = 1 + int(rng() % 32);
        uint32_t flags = (rng() & 1) ? uint32_t(DRAWOPS_PLANEMASK) : 0u;
        GCWorld w(flags | 6, depth);
        uint32_t all = pgcAllPlanes[depth];
        w.gc.alu = uint8_t(rng() % 16);
        w.gc.fgPixel = rng();
        w.gc.bgPixel = rng();
        w.gc.planemask = (i & 3) ? rng() : (i & 4 ? 0 : ~0u);
        bool opaque = rng() & 1;
        if (opaque) {
            // An opaque stipple with no stipple pixmap: the reduction still
            // covers both colours.
            w.gc.fillStyle = PGC_FILL_OPAQUE_STIPPLED;
        }
        pgcReduceRop(w.draw(), &w.gc);
        for (int k = 0; k < 8; k++) {
            // The reduced state may differ from the original in operation, colour and mask, so it
            // is judged by the pixels it gives for eight random destinations rather than field by
            // field.
            uint32_t d = rng() & all;
            uint32_t fgWant = combine(w.gc.alu, w.gc.fgPixel & all, d, w.gc.planemask & all) & all;
            uint32_t fgGot = combine(w.priv.alu, w.priv.fgPixel, d, w.priv.planemask) & all;
            ASSERT_EQ(fgGot, fgWant) << "alu " << int(w.gc.alu) << " depth " << depth << " flags " << flags;
            // The background is compared only while the fill is still opaque stippled. Once it has
            // been reduced to a solid fill, bgPixel is no longer drawn.
            if (opaque && w.priv.fillStyle == PGC_FILL_OPAQUE_STIPPLED) {
                uint32_t bgWant = combine(w.gc.alu, w.gc.bgPixel & all, d, w.gc.planemask & all) & all;
                uint32_t bgGot = combine(w.priv.alu, w.priv.bgPixel, d, w.priv.planemask) & all;
                ASSERT_EQ(bgGot, bgWant) << "opaque alu " << int(w.gc.alu) << " depth " << depth;
            }
        }
    }
}

TEST(ReduceRop, OpaqueStippleOfEqualColoursDrawsSolid)
{
    GCWorld w(6, 8);
    w.gc.alu = GXcopy;
    w.gc.fillStyle = PGC_FILL_OPAQUE_STIPPLED;
    // 0x13 and 0x23 differ only in planes that the mask 0x0F shuts out; inside it both are 3. The
    // stipple could not be seen, so the cheaper solid fill is right.
    w.gc.fgPixel = 0x13;
    w.gc.bgPixel = 0x23;
    w.gc.planemask = 0x0F;
    EXPECT_TRUE(pgcReduceRop(w.draw(), &w.gc));
    EXPECT_EQ(w.priv.fillStyle, PGC_FILL_SOLID);
}

TEST(CheckStipple, TwoByTwoRepeatsOverTheNaturalSize)
{
    GCWorld w(2, 1);
    // Each row is one 32-bit word, with bit 0 as the leftmost pixel. Repeating 01 over eight
    // columns gives 0x55, and 10 gives 0xAA.
    uint32_t rows[2] = { 0x1, 0x2 }; // row 0: pixel 0 set; row 1: pixel 1 set
    uint32_t out[8] = {};
    ASSERT_EQ(pgcCheckStipple(w.draw(), &w.priv, reinterpret_cast<uint8_t *>(rows), 2, 2, 0, 0, 8, 8, out), 1);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(out[r] & 0xFF, (r & 1) ? 0xAAu : 0x55u) << r;
    // The origin shifts the pattern: column c takes stipple column c - ox.
    ASSERT_EQ(pgcCheckStipple(w.draw(), &w.priv, reinterpret_cast<uint8_t *>(rows), 2, 2, 1, 1, 8, 8, out), 1);
    // Moving by one row selects the other stipple row, and moving by one column shifts its bits by
    // one. The two cancel out, so the result matches the unshifted pattern; a move in one
    // direction only would swap the two values.
    EXPECT_EQ(out[0] & 0xFF, 0x55u);
    EXPECT_EQ(out[1] & 0xFF, 0xAAu);
}

TEST(CheckStipple, SixteenBySixteenOnEightOnlyWhenItRepeats)
{
    GCWorld w(2, 1);
    uint32_t rows[16], out[8];
    for (int r = 0; r < 16; r++) {
        // r & 7 makes rows 8 to 15 repeat rows 0 to 7, and the same byte is used for both halves
        // of a row, so the stipple really has a period of 8 both ways.
        uint32_t b = uint32_t((r & 7) * 37 + 1) & 0xFF;
        rows[r] = b | b << 8 | 0xDEAD0000u; // bits 16-31 are padding
    }
    ASSERT_EQ(pgcCheckStipple(w.draw(), &w.priv, reinterpret_cast<uint8_t *>(rows), 16, 16, 0, 0, 8, 8, out), 1);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(out[r], uint32_t(r * 37 + 1) & 0xFF);
    // Row 9 now differs from row 1, so the pattern no longer repeats after 8 rows. The bit is
    // flipped back afterwards so that the next refusal has a single cause, the mismatch between
    // columns 0 and 8 of row 3.
    rows[9] ^= 1;
    EXPECT_EQ(pgcCheckStipple(w.draw(), &w.priv, reinterpret_cast<uint8_t *>(rows), 16, 16, 0, 0, 8, 8, out), 0);
    rows[9] ^= 1;
    rows[3] ^= 0x100; // the two bytes differ
    EXPECT_EQ(pgcCheckStipple(w.draw(), &w.priv, reinterpret_cast<uint8_t *>(rows), 16, 16, 0, 0, 8, 8, out), 0);
    uint32_t three[3] = {};
    // 3 does not divide 8, so the size alone rules the stipple out, even with blank rows.
    EXPECT_EQ(pgcCheckStipple(w.draw(), &w.priv, reinterpret_cast<uint8_t *>(three), 3, 3, 0, 0, 8, 8, out), 0);
}

TEST(CheckStipple, FlippedTablesGetReversedBytes)
{
    GCWorld w(6 | DRAWOPS_PATTERN_FLIP, 1);
    uint32_t rows[32], out[32];
    for (int r = 0; r < 32; r++)
        rows[r] = 0x01020304u;
    ASSERT_EQ(pgcCheckStipple(w.draw(), &w.priv, reinterpret_cast<uint8_t *>(rows), 32, 32, 0, 0, 32, 32, out), 1);
    // The bits are reversed within each byte while the bytes keep their places: 01 becomes 80, 02
    // becomes 40, 03 becomes C0 and 04 becomes 20.
    EXPECT_EQ(out[5], 0x8040C020u);
}

TEST(CheckTile, OneTwoAndThreeColours)
{
    struct Case {
        std::vector<uint8_t> pixels; // 2 x 2 tile at depth 8
        int wantStyle;
        uint32_t fg, bg;
    } cases[] = {
        { { 7, 7, 7, 7 }, PGC_FILL_SOLID, 7, 7 },
        { { 7, 9, 9, 7 }, PGC_FILL_OPAQUE_STIPPLED, 9, 7 },
        { { 7, 9, 9, 4 }, PGC_FILL_TILED, 0, 0 },
    };
    for (const Case &c : cases) {
        GCWorld w(6, 8);
        uint8_t tileBits[2 * 4] = {};
        tileBits[0] = c.pixels[0];
        tileBits[1] = c.pixels[1];
        // Rows are devKind = 4 bytes apart, so the second row starts at byte 4; bytes 2 and 3 are
        // padding and must not count as colours.
        tileBits[4] = c.pixels[2];
        tileBits[5] = c.pixels[3];
        PixmapRecord tile{};
        tile.drawable.type = DRAWABLE_PIXMAP;
        tile.drawable.depth = 8;
        tile.drawable.width = 2;
        tile.drawable.height = 2;
        tile.devKind = 4;
        tile.devPrivate.ptr = tileBits;
        w.gc.alu = GXcopy;
        w.gc.planemask = 0xFF;
        w.gc.fillStyle = PGC_FILL_TILED;
        w.gc.tile.pixmap = &tile;
        pgcReduceRop(w.draw(), &w.gc);
        EXPECT_EQ(w.priv.fillStyle, c.wantStyle);
        if (c.wantStyle != PGC_FILL_TILED) {
            EXPECT_EQ(w.priv.fgPixel, c.fg);
            EXPECT_EQ(w.priv.bgPixel, c.bg);
        }
        if (c.wantStyle == PGC_FILL_OPAQUE_STIPPLED) {
            ASSERT_NE(w.priv.pattern, nullptr);
            // The colour of the first pixel, 7, becomes the background and 9 the foreground. Row 0
            // is 7 9, so its odd columns are set, giving 0xA in each group of four; row 1 is the
            // other way round.
            EXPECT_EQ(w.priv.pattern[0], 0xAAAAAAAAu);
            EXPECT_EQ(w.priv.pattern[1], 0x55555555u);
        } else {
            EXPECT_EQ(w.priv.pattern, nullptr);
        }
    }
}

// A drawing table whose CopyArea records the boxes and copies within one
// byte-per-pixel array, finishing each box before the next.
struct Recorder {
    // CopyArea is a plain function pointer with no place for a context argument, so the recording
    // lives in statics. They outlive a test, so width and pixels must be set before the call.
    static inline std::vector<BoxRecord> boxes;
    static inline std::vector<xPoint> points;
    static inline std::vector<uint8_t> pixels;
    static inline int width;

    static void copy(DrawableHeader *, DrawableHeader *, int, int, int n, xPoint *pts, BoxRecord *b, int, unsigned long)
    {
        // Boxes are carried out strictly in list order, and each reads what the earlier ones
        // wrote. Replication by doubling depends on that, as later copies take their source from
        // cells that were just filled.
        for (int i = 0; i < n; i++) {
            boxes.push_back(b[i]);
            points.push_back(pts[i]);
            for (int y = b[i].y1; y < b[i].y2; y++)
                for (int x = b[i].x1; x < b[i].x2; x++)
                    pixels[size_t(y) * width + x] = pixels[size_t(pts[i].y + y - b[i].y1) * width + pts[i].x + x - b[i].x1];
        }
    }
};

TEST(ReplicateArea, CopiesTheCellAcrossThenDown)
{
    GCWorld w(6, 8);
    w.ops.CopyArea = Recorder::copy;
    Recorder::boxes.clear();
    Recorder::width = 40;
    Recorder::pixels.assign(40 * 30, 0);
    // The cell holds the values 1 to 64, all different and none zero, so a misplaced pixel and one
    // never written both show up.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            Recorder::pixels[size_t(y + 2) * 40 + x + 3] = uint8_t(1 + y * 8 + x);
    pgcReplicateArea(w.draw(), 3, 2, 8, 8, 20, 8, ~0ul);
    ASSERT_EQ(Recorder::boxes.size(), 2u);
    // The 8 filled columns are doubled to 16 by a copy to 11..19, and the last 4 come from a copy
    // to 19..23. Both read from the cell's own corner, because the filled width is a multiple of 8
    // and the pattern starts afresh there.
    EXPECT_EQ(Recorder::boxes[0].x1, 11);
    EXPECT_EQ(Recorder::boxes[0].x2, 19);
    EXPECT_EQ(Recorder::boxes[1].x1, 19);
    EXPECT_EQ(Recorder::boxes[1].x2, 23);
    for (const xPoint &p : Recorder::points) {
        EXPECT_EQ(p.x, 3);
        EXPECT_EQ(p.y, 2);
    }

    Recorder::boxes.clear();
    // Neither 37 nor 27 is a multiple of 8, so the last copy is cut short both across and down,
    // and the modulo check below shows that the phase still holds.
    pgcReplicateArea(w.draw(), 3, 2, 8, 8, 37, 27, ~0ul);
    for (int y = 0; y < 27; y++)
        for (int x = 0; x < 37; x++)
            ASSERT_EQ(Recorder::pixels[size_t(y + 2) * 40 + x + 3], 1 + (y % 8) * 8 + (x % 8)) << x << "," << y;
}

// The list holds every copy even when the area is thousands of cells wide:
// one entry per doubling, never a product of cell counts.
TEST(ReplicateArea, ListHoldsEveryCopyOfAHugeArea)
{
    GCWorld w(6, 8);
    w.ops.CopyArea = Recorder::copy;
    Recorder::boxes.clear();
    Recorder::width = 30000;
    Recorder::pixels.assign(size_t(30000) * 2, 0);
    Recorder::pixels[0] = 9;
    pgcReplicateArea(w.draw(), 0, 0, 1, 1, 30000, 2, ~0ul);
    // Fourteen doublings take the width from 1 to 16384, the remainder copy adds 13616, and one
    // more copy fills the second row.
    EXPECT_EQ(Recorder::boxes.size(), 16u); // 14 doublings and one remainder across, one copy down
    for (size_t i = 0; i < Recorder::pixels.size(); i++)
        ASSERT_EQ(Recorder::pixels[i], 9) << i;
    Recorder::boxes.clear();
    // A cell of width 0 would stay 0 however often it was doubled, so it has to be turned away
    // before any copy is listed.
    pgcReplicateArea(w.draw(), 0, 0, 0, 1, 10, 1, ~0ul);
    EXPECT_TRUE(Recorder::boxes.empty());
}

} // namespace
