// What the base module's own files share: the device record, clip shapes,
// image row sizes and temporary lists whose size comes from a request.
#pragma once

#include <stdint.h>

#include "vantor/ddx_info.h"
#include "vantor/module_libc.h"
#include "vantor/os.h"
#include "vantor/pgc.h"

namespace pgc {

inline DDXScreenPrivateRec *ddxPriv(ScreenRecord *pScreen)
{
    return static_cast<DDXScreenPrivateRec *>(pScreen->devPrivates[ddxScreenIndex].ptr);
}

// The screen is set up and its board is in graphics mode for the server.
inline bool screenActive(ScreenRecord *pScreen)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    return ddx && (ddx->state & DDX_STATE_GRAPHICS);
}

inline uint32_t screenConfig(ScreenRecord *pScreen)
{
    int n = pScreen->myNum;
    return n >= 0 && n < MAXSCREENS ? pgcFbLayout[n].config : 0;
}

// A region without a box block, or with exactly one box, is that box.
inline bool oneBoxClip(RegionRecord *clip, BoxRecord *box)
{
    if (!clip->data) {
        *box = clip->extents;
        return true;
    }
    if (clip->data->boxCount == 1) {
        *box = RegionBoxes(clip)[0];
        return true;
    }
    return false;
}

// Bytes of an image row of width pixels at depth (the server's padding).
inline int64_t imageRowSize(int width, int depth)
{
    if (depth < 0 || depth > 32 || width <= 0)
        return 0;
    const PaddingInfo &p = PixmapWidthPaddingInfo[depth];
    return ((int64_t(width) + p.padRoundUp) >> p.padPixelsLog2) << p.padBytesLog2;
}

inline int64_t bitmapRowSize(int width)
{
    return width <= 0 ? 0 : ((int64_t(width) + 31) >> 5) * 4;
}

// A temporary block of count elements of size bytes each, the product
// taken in 64 bits. Null, with one message per caller name, when it does
// not fit one allocation or memory fails; the caller then draws nothing.
inline void *tempAlloc(int64_t count, int64_t size, const char *who)
{
    if (count <= 0 || size <= 0)
        return nullptr;
    void *p = count <= 0x7FFFFFFF / size ? Xalloc(long(count * size)) : nullptr;
    if (!p)
        pgcReportOnce(who);
    return p;
}

template <class T> inline T *tempList(int64_t count, const char *who)
{
    return static_cast<T *>(tempAlloc(count, int64_t(sizeof(T)), who));
}

inline int16_t clamp16(int v)
{
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

} // namespace pgc
