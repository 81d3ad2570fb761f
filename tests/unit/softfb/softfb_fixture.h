// A small world for the renderer primitives: a screen with its base-module
// private and two layer pixmaps, windows of either layer, pixmaps of every
// kind, all in memory with PROT_NONE pages right before or right after, and
// a per-pixel model of what every primitive must leave.
#pragma once

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vantor/pgc.h"
#include "vantor/softfb.h"

// Memory with an inaccessible page on both sides; the usable bytes touch
// the page after them (atEnd) or the page before them.
class GuardedBuffer {
public:
    GuardedBuffer(size_t size, bool atEnd)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        inner_ = (size + page_ - 1) / page_ * page_;
        if (inner_ == 0)
            inner_ = page_;
        total_ = inner_ + 2 * page_;
        base_ = static_cast<uint8_t *>(mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + inner_, page_, PROT_NONE);
        data_ = atEnd ? base_ + page_ + inner_ - size : base_ + page_;
        size_ = size;
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    size_t page_, inner_, total_, size_;
    uint8_t *base_, *data_;
};

// One pixmap record over guarded memory.
struct TestPixmap {
    PixmapRecord pix{};
    DevUnion privates[2]{};
    std::unique_ptr<GuardedBuffer> mem;
    int width = 0, height = 0, bpp = 0;

    void setUp(ScreenRecord *screen, int w, int h, int bitsPerPixel, int depth, uint8_t cls, int extraPitch,
               bool atEnd, std::mt19937 &rng)
    {
        width = w;
        height = h;
        bpp = bitsPerPixel;
        int pitch = (w * bpp + 31) / 32 * 4 + extraPitch;
        mem = std::make_unique<GuardedBuffer>(size_t(pitch) * h, atEnd);
        for (size_t i = 0; i < mem->size(); i++)
            mem->data()[i] = uint8_t(rng());
        pix.drawable.type = DRAWABLE_PIXMAP;
        pix.drawable.drawableClass = cls;
        pix.drawable.depth = uint8_t(depth);
        pix.drawable.bitsPerPixel = uint8_t(bpp);
        pix.drawable.width = uint16_t(w);
        pix.drawable.height = uint16_t(h);
        pix.drawable.pScreen = screen;
        pix.refcnt = 1;
        pix.devKind = pitch;
        pix.devPrivate.ptr = mem->data();
        pix.devPrivates = privates;
    }
    DrawableHeader *draw() { return &pix.drawable; }
    uint8_t *bits() const { return mem->data(); }
    int pitch() const { return pix.devKind; }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(mem->data(), mem->data() + mem->size()); }
};

struct TestWindow {
    WindowRecord win{};
    DevUnion privates[2]{};
    PgcWindowRec priv{};

    void setUp(ScreenRecord *screen, int layer, int depth, int bpp, int x, int y)
    {
        priv.layer = int8_t(layer);
        privates[0].ptr = &priv;
        win.drawable.type = DRAWABLE_WINDOW;
        win.drawable.drawableClass = 1;
        win.drawable.depth = uint8_t(depth);
        win.drawable.bitsPerPixel = uint8_t(bpp);
        win.drawable.x = int16_t(x);
        win.drawable.y = int16_t(y);
        win.drawable.pScreen = screen;
        win.devPrivates = privates;
    }
    DrawableHeader *draw() { return &win.drawable; }
};

// The screen: pgcScreenIndex 0, ddxScreenIndex 1; window privates: layer
// record 0; pixmap table slot 0.
struct TestScreen {
    ScreenRecord screen{};
    DevUnion privates[4]{};
    PgcScreenRec pgc{};

    TestScreen()
    {
        pgcScreenIndex = 0;
        pgcWindowIndex = 0;
        pgcWinDrawOpsIndex = 1;
        pgcPixDrawOpsIndex = 0;
        privates[0].ptr = &pgc;
        screen.devPrivates = privates;
    }
};

// The value layout of a target: the bits a value occupies and where.
struct Layout {
    uint32_t field;
    int shift;
};

inline uint32_t lowMask(int n)
{
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

inline Layout layoutOf(int bpp, uint8_t cls)
{
    if (bpp == 16 && (cls & PGC_PIX_OVERLAY))
        return { 0xF000, 12 };
    if (bpp == 16 && (cls & PGC_PIX_IMAGE_LAYER))
        return { 0x0FFF, 0 };
    if (bpp == 32 && (cls & PGC_PIX_OVERLAY))
        return { 0xFF000000u, 24 };
    if (bpp == 32 && (cls & PGC_PIX_IMAGE_LAYER))
        return { 0x00FFFFFFu, 0 };
    return { lowMask(bpp), 0 };
}

inline uint32_t place(uint32_t v, Layout l)
{
    return (v << l.shift) & l.field;
}

// The raster op from its truth table.
inline uint32_t rop(int alu, uint32_t s, uint32_t d)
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

// The plane mask a primitive applies for a drawable of depth: the planes
// above the depth count as enabled.
inline uint32_t effectivePlanes(uint32_t pm, int depth, Layout l)
{
    return place(pm | ~lowMask(depth), l);
}

inline uint32_t combine(int alu, uint32_t s, uint32_t d, uint32_t planes)
{
    return (rop(alu, s, d) & planes) | (d & ~planes);
}

// Pixel access on a byte copy.
inline uint32_t getPixel(const uint8_t *bits, int pitch, int bpp, int x, int y)
{
    const uint8_t *p = bits + y * pitch;
    if (bpp == 1)
        return (p[x >> 3] >> (x & 7)) & 1;
    uint32_t v = 0;
    memcpy(&v, p + x * (bpp / 8), size_t(bpp / 8));
    return v;
}

inline void setPixel(uint8_t *bits, int pitch, int bpp, int x, int y, uint32_t v)
{
    uint8_t *p = bits + y * pitch;
    if (bpp == 1) {
        p[x >> 3] = uint8_t((p[x >> 3] & ~(1u << (x & 7))) | (v & 1) << (x & 7));
        return;
    }
    memcpy(p + x * (bpp / 8), &v, size_t(bpp / 8));
}

inline BoxRecord randomBox(std::mt19937 &rng, int w, int h)
{
    int x1 = int(rng() % (w + 1)), x2 = int(rng() % (w + 1));
    int y1 = int(rng() % (h + 1)), y2 = int(rng() % (h + 1));
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    if (rng() % 8 == 0)
        std::swap(x1, x2); // an empty box now and then
    return { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2) };
}

inline uint32_t randomMask(std::mt19937 &rng)
{
    switch (rng() % 4) {
    case 0: return 0xFFFFFFFFu;
    case 1: return 0;
    default: return rng();
    }
}
