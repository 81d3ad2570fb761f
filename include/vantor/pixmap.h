// The pixmap record. A pixmap is allocated by AllocatePixmap in one block:
// the record, its private words, its private areas and, behind them, room
// for pixel data when the screen's CreatePixmap asked for it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vantor/devprivate.h"
#include "vantor/drawable.h"

extern "C" {

struct PixmapRecord {
    DrawableHeader drawable; // type DRAWABLE_PIXMAP, class 0, position 0, 0 unless off-screen
    int32_t refcnt;          // the screen's DestroyPixmap frees the pixmap when it drops to 0
    int32_t devKind;         // pitch: bytes from one scan line to the next
    DevUnion devPrivate;     // ptr: address of row 0, owned by whoever made the pixmap
    DevUnion *devPrivates;   // one word per pixmap private index
};

static_assert(offsetof(PixmapRecord, drawable) == 0);
static_assert(offsetof(PixmapRecord, refcnt) == 24);
static_assert(offsetof(PixmapRecord, devKind) == 28);
static_assert(offsetof(PixmapRecord, devPrivate) == 32);
static_assert(offsetof(PixmapRecord, devPrivates) == 36);
static_assert(sizeof(PixmapRecord) == 40);

// A pixmap block of the screen's totalPixmapSize plus dataSize bytes, its
// private words laid out and dataSize bytes of room behind the private
// areas (at the screen's totalPixmapSize from the start). Callers compute
// dataSize in 64 bits (height x pitch). Null when memory fails or when
// dataSize is negative or the total does not fit in one allocation. The
// caller fills the header, reference count, pitch and data pointer.
PixmapRecord *AllocatePixmap(ScreenRecord *pScreen, int64_t dataSize);

// The screen starts without a spare scratch header; TRUE.
int CreateScratchPixmapsForScreen(int scrnum);
// Gives the screen's spare back through FreeScratchPixmapHeader.
void FreeScratchPixmapsForScreen(int scrnum);
// A pixmap header wrapping the caller's image memory for one operation:
// the screen's spare, or a new 0 x 0 pixmap, set up through the screen's
// ModifyPixmapHeader. Null when either step fails.
PixmapRecord *GetScratchPixmapHeader(ScreenRecord *pScreen, int width, int height, int depth, int bitsPerPixel,
                                     int pitch, void *data);
// The data pointer is cleared; the header becomes the screen's spare when it
// has none, else it is destroyed. Null is ignored.
void FreeScratchPixmapHeader(PixmapRecord *pPixmap);

} // extern "C"
