// The common head of windows and pixmaps. Drawing code reads it through
// either record; the serial number is what GC validation compares.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>

extern "C" {

struct ScreenRecord;

// Drawable types.
enum : uint8_t {
    DRAWABLE_WINDOW = 0,
    DRAWABLE_PIXMAP = 1,
    UNDRAWABLE_WINDOW = 2, // InputOnly
};

struct DrawableHeader {
    uint8_t type;          // DRAWABLE_*
    uint8_t drawableClass; // windows: InputOutput 1 or InputOnly 2; pixmaps: 0 or the base module's flag bits
    uint8_t depth;
    uint8_t bitsPerPixel;
    XID id;
    int16_t x;             // window: screen position of the interior; off-screen pixmap: frame-buffer position; else 0
    int16_t y;
    uint16_t width;        // window: interior, without border
    uint16_t height;
    ScreenRecord *pScreen;
    uint32_t serialNumber; // from NextSerialNumber whenever clipping or contents description change
};

static_assert(offsetof(DrawableHeader, type) == 0);
static_assert(offsetof(DrawableHeader, drawableClass) == 1);
static_assert(offsetof(DrawableHeader, depth) == 2);
static_assert(offsetof(DrawableHeader, bitsPerPixel) == 3);
static_assert(offsetof(DrawableHeader, id) == 4);
static_assert(offsetof(DrawableHeader, x) == 8);
static_assert(offsetof(DrawableHeader, y) == 10);
static_assert(offsetof(DrawableHeader, width) == 12);
static_assert(offsetof(DrawableHeader, height) == 14);
static_assert(offsetof(DrawableHeader, pScreen) == 16);
static_assert(offsetof(DrawableHeader, serialNumber) == 20);
static_assert(sizeof(DrawableHeader) == 24);

// The last serial number handed out; 0 before the first.
extern uint32_t globalSerialNumber;

} // extern "C"

// The next serial number: the counter is incremented first and restarts at
// 1 when it would exceed 0x10000000. Inline, so modules need only the
// exported counter.
inline uint32_t NextSerialNumber()
{
    if (++globalSerialNumber > 0x10000000U)
        globalSerialNumber = 1;
    return globalSerialNumber;
}
