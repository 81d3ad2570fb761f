// Raster-op reduction: the exported raster-op and bit tables, the and/xor
// reduction the memory renderers run on every call, the GC's reduced
// drawing state, small stipples and tiles as pattern rows of the device's
// natural size, and area replication by copies.
#include "vantor/pgc.h"

#include "vantor/module_libc.h"
#include "vantor/os.h"

namespace {

constexpr uint32_t ONES = 0xFFFFFFFFu;

constexpr uint8_t flipByte(unsigned v)
{
    unsigned r = 0;
    for (int i = 0; i < 8; i++)
        if (v & (1u << i))
            r |= 0x80u >> i;
    return static_cast<uint8_t>(r);
}

struct ByteTables {
    uint8_t flipNormal[256];
    uint8_t flipInvert[256];
    uint8_t ffs[256];
};

constexpr ByteTables makeByteTables()
{
    ByteTables t{};
    for (unsigned v = 0; v < 256; v++) {
        t.flipNormal[v] = flipByte(v);
        t.flipInvert[v] = static_cast<uint8_t>(~flipByte(v));
        uint8_t n = 8;
        for (int b = 7; b >= 0; b--)
            if (v & (1u << b)) {
                n = static_cast<uint8_t>(7 - b);
                break;
            }
        t.ffs[v] = n;
    }
    return t;
}

constexpr ByteTables byteTables = makeByteTables();

constexpr uint32_t lowBits(int n)
{
    return n >= 32 ? ONES : (n <= 0 ? 0 : (1u << n) - 1);
}

constexpr bool isPowerOfTwoUpTo32(int v)
{
    return v > 0 && v <= 32 && (v & (v - 1)) == 0;
}

} // namespace

extern "C" {

constinit const uint32_t pgcInvertSrc[16] = { 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0 };
constinit const uint32_t pgcInvertDst[16] = { 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0 };
constinit const uint32_t pgcUsesSrc[16] = { 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0 };
constinit const uint32_t pgcUsesDst[16] = { 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0 };
constinit const uint32_t pgcInverseAlu[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };

} // extern "C"

namespace {

struct PlaneTable {
    uint32_t v[64];
};

constexpr PlaneTable planeTable(bool pad)
{
    PlaneTable t{};
    for (int d = 0; d < 64; d++)
        t.v[d] = pad ? ~lowBits(d) : lowBits(d);
    return t;
}

} // namespace

extern "C" {

constinit const uint8_t pgcFlipNormal[256] = {
#define R(i) byteTables.flipNormal[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R
#define R(i) byteTables.flipInvert[i]
};
constinit const uint8_t pgcFlipInvert[256] = { R64(0), R64(64), R64(128), R64(192) };
#undef R
#define R(i) byteTables.ffs[i]
constinit const uint8_t pgcFFSTab[256] = { R64(0), R64(64), R64(128), R64(192) };
#undef R
#define R(i) planeTable(false).v[i]
constinit const uint32_t pgcAllPlanes[33] = { R8(0), R8(8), R8(16), R8(24), R(32) };
#undef R
#define R(i) planeTable(true).v[i]
constinit const uint32_t pgcPadPlanes[33] = { R8(0), R8(8), R8(16), R8(24), R(32) };
#undef R
#undef R8
#undef R64

constinit const uint32_t pgcBitsPerPixel[34] = {
    0, 1, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 0,
};

constinit const uint32_t memmergebits[16][4] = {
    { 0, 0, 0, 0 },          // clear
    { ONES, 0, 0, 0 },       // and
    { ONES, 0, ONES, 0 },    // andReverse
    { 0, 0, ONES, 0 },       // copy
    { ONES, ONES, 0, 0 },    // andInverted
    { 0, ONES, 0, 0 },       // noop
    { 0, ONES, ONES, 0 },    // xor
    { ONES, ONES, ONES, 0 }, // or
    { ONES, ONES, ONES, ONES }, // nor
    { 0, ONES, ONES, ONES }, // equiv
    { 0, ONES, 0, ONES },    // invert
    { ONES, ONES, 0, ONES }, // orReverse
    { 0, 0, ONES, ONES },    // copyInverted
    { ONES, 0, ONES, ONES }, // orInverted
    { ONES, 0, 0, ONES },    // nand
    { 0, 0, 0, ONES },       // set
};

int memreduce(int alu, uint32_t p, uint32_t pm, uint32_t *andOut, uint32_t *xorOut)
{
    uint32_t a = 0, x = 0;
    switch (alu & 15) {
    case GXclear: a = 0; x = 0; break;
    case GXand: a = p; x = 0; break;
    case GXandReverse: a = p; x = p; break;
    case GXcopy: a = 0; x = p; break;
    case GXandInverted: a = ~p; x = 0; break;
    case GXnoop: a = ONES; x = 0; break;
    case GXxor: a = ONES; x = p; break;
    case GXor: a = ~p; x = p; break;
    case GXnor: a = ~p; x = ~p; break;
    case GXequiv: a = ONES; x = ~p; break;
    case GXinvert: a = ONES; x = ONES; break;
    case GXorReverse: a = ~p; x = ONES; break;
    case GXcopyInverted: a = 0; x = ~p; break;
    case GXorInverted: a = p; x = ~p; break;
    case GXnand: a = p; x = ONES; break;
    case GXset: a = 0; x = ONES; break;
    }
    a |= ~pm;
    x &= pm;
    *andOut = a;
    *xorOut = x;
    if (a == 0)
        return MEM_ROP_COPY;
    if (a == ONES)
        return x == 0 ? MEM_ROP_NOOP : MEM_ROP_XOR;
    if (x == 0)
        return MEM_ROP_GENERAL_AND;
    if (x == ONES && a == 1)
        return MEM_ROP_GENERAL_SET;
    return MEM_ROP_GENERAL;
}

int pgcCheckStipple(DrawableHeader *pDraw, PgcGCRec *, const uint8_t *bits, int w, int h, int xOrg, int yOrg,
                    int nw, int nh, uint32_t *rows)
{
    if (!isPowerOfTwoUpTo32(w) || !isPowerOfTwoUpTo32(h) || !isPowerOfTwoUpTo32(nw) || !isPowerOfTwoUpTo32(nh))
        return 0;
    uint32_t buf[32];
    for (int r = 0; r < h; r++)
        memcpy(&buf[r], bits + 4 * r, 4);

    if (h < nh) {
        for (; h < nh; h *= 2)
            for (int r = 0; r < h; r++)
                buf[h + r] = buf[r];
    } else {
        for (int r = nh; r < h; r++)
            if (buf[r] != buf[r & (nh - 1)])
                return 0;
    }
    // Only the low w bits of a row are the stipple's; the rest is padding.
    for (int r = 0; r < nh; r++) {
        uint32_t row = buf[r] & lowBits(w);
        if (w < nw) {
            for (int p = w; p < 32; p *= 2)
                row |= row << p;
        } else {
            for (int k = nw; k < w; k += nw)
                if (((row >> k) & lowBits(nw)) != (row & lowBits(nw)))
                    return 0;
        }
        buf[r] = row;
    }

    int ox = xOrg % nw;
    if (ox < 0)
        ox += nw;
    int oy = yOrg % nh;
    if (oy < 0)
        oy += nh;
    uint32_t mask = lowBits(nw);
    for (int i = 0; i < nh; i++) {
        uint32_t row = buf[i] & mask;
        uint32_t rot = ox == 0 ? row : (((row << ox) | (row >> (nw - ox))) & mask);
        rows[(oy + i) & (nh - 1)] = rot;
    }
    if (pgcDrawOps(pDraw)->flags & DRAWOPS_PATTERN_FLIP)
        for (int i = 0; i < nh; i++) {
            uint32_t v = rows[i];
            rows[i] = uint32_t(pgcFlipNormal[v & 0xFF]) | uint32_t(pgcFlipNormal[(v >> 8) & 0xFF]) << 8 |
                      uint32_t(pgcFlipNormal[(v >> 16) & 0xFF]) << 16 | uint32_t(pgcFlipNormal[v >> 24]) << 24;
        }
    return 1;
}

int pgcCheckTile(DrawableHeader *pDraw, PgcGCRec *state, uint32_t pm, const uint8_t *bits, int w, int h, int xOrg,
                 int yOrg, int nw, int nh, uint32_t *rows)
{
    if (!isPowerOfTwoUpTo32(w) || !isPowerOfTwoUpTo32(h))
        return 0;
    uint32_t bpp = pgcBitsPerPixel[pDraw->depth > 33 ? 33 : pDraw->depth];
    if (bpp == 0)
        return 0;
    if (bpp == 1) {
        state->fgPixel = 1;
        state->bgPixel = 0;
        return pgcCheckStipple(pDraw, state, bits, w, h, xOrg, yOrg, nw, nh, rows);
    }
    int stride = int((uint32_t(w) * bpp + 31) / 32 * 4);
    uint32_t bitmap[32];
    uint32_t bg = 0, fg = 0;
    bool haveBg = false, haveFg = false;
    for (int y = 0; y < h; y++) {
        const uint8_t *row = bits + y * stride;
        uint32_t word = 0;
        for (int x = 0; x < w; x++) {
            uint32_t v;
            if (bpp == 8) {
                v = row[x];
            } else if (bpp == 16) {
                uint16_t s;
                memcpy(&s, row + 2 * x, 2);
                v = s;
            } else {
                memcpy(&v, row + 4 * x, 4);
            }
            v &= pm;
            if (!haveBg) {
                bg = v;
                haveBg = true;
            } else if (v != bg) {
                if (!haveFg) {
                    fg = v;
                    haveFg = true;
                } else if (v != fg) {
                    return 0;
                }
                word |= 1u << x;
            }
        }
        bitmap[y] = word;
    }
    if (!haveFg)
        fg = bg;
    state->fgPixel = fg;
    state->bgPixel = bg;
    if (fg == bg)
        return 1;
    return pgcCheckStipple(pDraw, state, reinterpret_cast<const uint8_t *>(bitmap), w, h, xOrg, yOrg, nw, nh, rows);
}

int pgcReduceRop(DrawableHeader *pDraw, GCRecord *pGC)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    DrawOpsRec *ops = pgcDrawOps(pDraw);
    int n = 0;
    switch (ops->flags & DRAWOPS_PATTERN_MASK) {
    case 2: n = 8; break;
    case 4: n = 16; break;
    case 6: n = 32; break;
    }
    const bool devicePlanemask = (ops->flags & DRAWOPS_PLANEMASK) != 0;
    const uint32_t all = pgcAllPlanes[pDraw->depth > 32 ? 32 : pDraw->depth];
    uint32_t pm = all & pGC->planemask;
    uint32_t fg = all & pGC->fgPixel;
    uint32_t bg = all & pGC->bgPixel;
    int alu = pGC->alu & 15;
    int style = pGC->fillStyle;
    const int ox = pGC->patOrg.x + pDraw->x;
    const int oy = pGC->patOrg.y + pDraw->y;
    const bool trivialAlu = alu == GXclear || alu == GXnoop || alu == GXinvert || alu == GXset;
    uint32_t rows[32];
    bool checked = false;

    switch (style) {
    case PGC_FILL_TILED:
        if (trivialAlu || pGC->tileIsPixel || !pGC->tile.pixmap) {
            style = PGC_FILL_SOLID;
        } else if (n && (devicePlanemask || pm == all)) {
            PixmapRecord *tile = pGC->tile.pixmap;
            if (tile->drawable.depth == pDraw->depth &&
                pgcCheckTile(pDraw, priv, pm, static_cast<const uint8_t *>(tile->devPrivate.ptr),
                             tile->drawable.width, tile->drawable.height, ox, oy, n, n, rows)) {
                checked = true;
                fg = priv->fgPixel;
                bg = priv->bgPixel;
                style = fg == bg ? PGC_FILL_SOLID : PGC_FILL_OPAQUE_STIPPLED;
            }
        }
        break;
    case PGC_FILL_OPAQUE_STIPPLED:
        if (trivialAlu || (fg & pm) == (bg & pm)) {
            style = PGC_FILL_SOLID;
            break;
        }
        [[fallthrough]];
    case PGC_FILL_STIPPLED:
        if (n && pGC->stipple && pGC->stipple->devPrivate.ptr)
            checked = pgcCheckStipple(pDraw, priv, static_cast<const uint8_t *>(pGC->stipple->devPrivate.ptr),
                                      pGC->stipple->drawable.width, pGC->stipple->drawable.height, ox, oy, n, n,
                                      rows) != 0;
        break;
    }

    if (style != PGC_FILL_TILED) {
        const bool opaque = style == PGC_FILL_OPAQUE_STIPPLED;
        if (!devicePlanemask && !opaque) {
            switch (alu) {
            case GXclear:
                if (pm == all) {
                    alu = GXcopy;
                    fg = 0;
                } else {
                    alu = GXand;
                    fg = ~pm;
                    pm = all;
                }
                break;
            case GXandInverted:
                fg = ~fg;
                [[fallthrough]];
            case GXand:
                alu = GXand;
                fg |= ~pm;
                pm = all;
                break;
            case GXnor:
                alu = GXandReverse;
                fg = ~fg;
                break;
            case GXequiv:
                fg = ~fg;
                [[fallthrough]];
            case GXxor:
                alu = GXxor;
                fg &= pm;
                pm = all;
                break;
            case GXinvert:
                alu = GXxor;
                fg = pm;
                pm = all;
                break;
            case GXcopyInverted:
                alu = GXcopy;
                fg = ~fg;
                break;
            case GXorInverted:
                fg = ~fg;
                [[fallthrough]];
            case GXor:
                alu = GXor;
                fg &= pm;
                pm = all;
                break;
            case GXnand:
                alu = GXorReverse;
                fg = ~fg;
                break;
            case GXset:
                if (pm == all) {
                    alu = GXcopy;
                    fg = ONES;
                } else {
                    alu = GXor;
                    fg = pm;
                    pm = all;
                }
                break;
            }
        } else if (!devicePlanemask) {
            switch (alu) {
            case GXandInverted:
                fg = ~fg;
                bg = ~bg;
                [[fallthrough]];
            case GXand:
                alu = GXand;
                if (~(fg & bg) & pm) {
                    fg |= ~pm;
                    bg |= ~pm;
                    pm = all;
                } else {
                    alu = GXnoop;
                }
                break;
            case GXequiv:
            case GXorInverted:
                fg = ~fg;
                bg = ~bg;
                alu = alu == GXequiv ? GXxor : GXor;
                [[fallthrough]];
            case GXxor:
            case GXor:
                if ((fg | bg) & pm) {
                    fg &= pm;
                    bg &= pm;
                    pm = all;
                } else {
                    alu = GXnoop;
                }
                break;
            case GXnor:
                alu = GXandReverse;
                fg = ~fg;
                bg = ~bg;
                break;
            case GXcopyInverted:
                alu = GXcopy;
                fg = ~fg;
                bg = ~bg;
                break;
            case GXnand:
                alu = GXorReverse;
                fg = ~fg;
                bg = ~bg;
                break;
            }
        } else if (!opaque) {
            switch (alu) {
            case GXclear:
                alu = GXcopy;
                fg = 0;
                break;
            case GXand:
                pm &= ~fg;
                alu = GXcopy;
                fg = 0;
                break;
            case GXandInverted:
                pm &= fg;
                alu = GXcopy;
                fg = 0;
                break;
            case GXor:
                pm &= fg;
                alu = GXcopy;
                fg = ONES;
                break;
            case GXorInverted:
                pm &= ~fg;
                alu = GXcopy;
                fg = ONES;
                break;
            case GXset:
                alu = GXcopy;
                fg = ONES;
                break;
            case GXxor:
                fg &= pm;
                pm = ONES;
                break;
            case GXequiv:
                pm &= ~fg;
                alu = GXxor;
                fg = ONES;
                break;
            case GXinvert:
                alu = GXxor;
                fg = ONES;
                break;
            case GXcopyInverted:
                alu = GXcopy;
                fg = ~fg;
                break;
            case GXnor:
                fg = ~fg;
                [[fallthrough]];
            case GXandReverse:
                alu = GXandReverse;
                if ((fg & pm) == pm) {
                    alu = GXxor;
                    fg = ONES;
                } else if ((fg & pm) == 0) {
                    alu = GXcopy;
                    fg = 0;
                }
                break;
            case GXnand:
                fg = ~fg;
                [[fallthrough]];
            case GXorReverse:
                alu = GXorReverse;
                if ((fg & pm) == pm) {
                    alu = GXcopy;
                    fg = ONES;
                } else if ((fg & pm) == 0) {
                    alu = GXxor;
                    fg = ONES;
                }
                break;
            }
        } else {
            switch (alu) {
            case GXandInverted:
                fg = ~fg;
                bg = ~bg;
                [[fallthrough]];
            case GXand:
                alu = GXand;
                pm &= ~(fg & bg);
                break;
            case GXequiv:
            case GXorInverted:
                fg = ~fg;
                bg = ~bg;
                alu = alu == GXequiv ? GXxor : GXor;
                [[fallthrough]];
            case GXxor:
            case GXor:
                pm &= fg | bg;
                break;
            case GXnor:
                alu = GXandReverse;
                fg = ~fg;
                bg = ~bg;
                break;
            case GXcopyInverted:
                alu = GXcopy;
                fg = ~fg;
                bg = ~bg;
                break;
            case GXnand:
                alu = GXorReverse;
                fg = ~fg;
                bg = ~bg;
                break;
            }
            if (pm == 0)
                alu = GXnoop;
        }
    }

    if (alu == GXnoop || (pm & all) == 0) {
        style = PGC_FILL_SOLID;
        pm = fg = bg = 0;
        alu = GXnoop;
    }

    const int result = style != priv->fillStyle || style != int(pGC->fillStyle);
    priv->fillStyle = static_cast<uint8_t>(style);
    priv->planemask = pm & all;
    priv->fgPixel = fg & all;
    priv->bgPixel = bg & all;
    priv->alu = static_cast<uint8_t>(alu);

    if (style != PGC_FILL_SOLID) {
        if (!checked) {
            Xfree(priv->pattern);
            priv->pattern = nullptr;
        } else {
            if (!priv->pattern)
                priv->pattern = static_cast<uint32_t *>(Xalloc(long(n) * 4));
            if (priv->pattern)
                memcpy(priv->pattern, rows, size_t(n) * 4);
        }
    }
    return result;
}

void pgcReplicateArea(DrawableHeader *pDraw, int x, int y, int cw, int ch, int w, int h, unsigned long planemask)
{
    if (cw <= 0 || ch <= 0 || w <= 0 || h <= 0)
        return;
    // One copy per doubling, at most 31 each way for any int size, plus one
    // remainder each way.
    enum { MAX_COPIES = 2 * (31 + 1) };
    BoxRecord boxes[MAX_COPIES];
    xPoint points[MAX_COPIES];
    int count = 0;
    auto add = [&](int x1, int y1, int x2, int y2) {
        boxes[count] = { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2) };
        points[count] = { int16_t(x), int16_t(y) };
        count++;
    };
    if (cw > w)
        cw = w;
    if (ch > h)
        ch = h;
    while (cw <= w / 2) {
        add(x + cw, y, x + 2 * cw, y + ch);
        cw *= 2;
    }
    if (cw != w)
        add(x + cw, y, x + w, y + ch);
    while (ch <= h / 2) {
        add(x, y + ch, x + w, y + 2 * ch);
        ch *= 2;
    }
    if (ch != h)
        add(x, y + ch, x + w, y + h);
    if (count)
        pgcDrawOps(pDraw)->CopyArea(pDraw, pDraw, 1, 1, count, points, boxes, GXcopy, planemask);
}

} // extern "C"
