// The drawing requests: each is checked in the protocol's order, resolves
// its drawable and GC (through the client's cache for runs on one pair) and
// calls the GC's operation. Sizes that come from a request are computed in
// 64 bits, so no product wraps past a short request's end.
#include "dix/draw_requests.h"

#include <string.h>

#include "dix/dispatch.h"
#include "dix/fonttext.h"
#include "dix/gc_requests.h"
#include "dix/request_reply.h"
#include "dix/stubs.h"
#include "os/osapi.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/region.h"
#include "vantor/resource.h"
#include "vantor/screen.h"
#include "vantor/window.h"

namespace {

// This is a bare cast with no check, so a handler compares the request length before it reads a
// field.
template <class R> const R *requestOf(ClientPtr client)
{
    return static_cast<const R *>(client->requestBuffer);
}

uint64_t requestBytes(ClientPtr client)
{
    // requestLength counts 4-byte units; it is widened before the multiplication so that the
    // product cannot wrap.
    return uint64_t(client->requestLength) * 4;
}

bool shorterThan(ClientPtr client, size_t bytes)
{
    return requestBytes(client) < bytes;
}

bool notExactly(ClientPtr client, size_t bytes)
{
    return requestBytes(client) != bytes;
}

// The items after a request's fixed part.
template <class T, class R> T *itemsOf(const R *req)
{
    // Adding 1 steps over one whole R. The const is dropped because the GC operations take their
    // items through non-const pointers.
    return reinterpret_cast<T *>(const_cast<R *>(req) + 1);
}

// A drawable by ID with the cache for trusted clients; an input-only window
// is returned so that the caller can refuse it with BadMatch.
DrawableHeader *lookupDrawable(ClientPtr client, XID id, uint32_t accessMode)
{
    // The cache is read here but not filled; dixResolveDrawableAndGC stores a pair once all its
    // checks have passed.
    if (client->trustLevel == XSecurityClientTrusted && client->lastDrawable && client->lastDrawableID == id)
        return client->lastDrawable;
    return static_cast<DrawableHeader *>(SecurityLookupIDByClass(client, id, RC_DRAWABLE, accessMode));
}

// Bytes per line of a bitmap or one plane of an XY image: 32-bit units.
uint64_t xyBytesPerLine(uint64_t width)
{
    // A width of 33 needs two units and gives 8 bytes; a width of 0 gives 0.
    return ((width + 31) / 32) * 4;
}

uint64_t zBytesPerLine(uint64_t width, int depth)
{
    // The row for the depth rounds the width up to whole pad units and turns these into bytes.
    // With padRoundUp 3 and both shifts 2, a width of 5 gives (8 >> 2) << 2 = 8 bytes. depth
    // indexes the table directly, so callers pass the depth of a resolved drawable or one compared
    // with it.
    const PaddingInfo &p = PixmapWidthPaddingInfo[depth];
    return ((width + uint64_t(p.padRoundUp)) >> p.padPixelsLog2) << p.padBytesLog2;
}

uint32_t depthPlanes(int depth)
{
    // A shift by 32 would be undefined, so that depth is handled apart. Depth 24 gives 0xFFFFFF.
    return depth >= 32 ? ~0u : (1u << depth) - 1;
}

// The source of CopyArea and CopyPlane; depth matters only to CopyArea.
int resolveSource(ClientPtr client, XID srcID, XID dstID, DrawableHeader *pDst, bool sameDepth,
                  DrawableHeader **pSrc)
{
    // The destination has already been resolved, and a drawable agrees with itself in depth and
    // screen, so the checks below are not needed.
    if (srcID == dstID) {
        *pSrc = pDst;
        return Success;
    }
    DrawableHeader *src = lookupDrawable(client, srcID, SecurityReadAccess);
    if (!src) {
        client->errorValue = srcID;
        return BadDrawable;
    }
    if (src->type == UNDRAWABLE_WINDOW)
        return BadMatch;
    // CopyPlane passes sameDepth as false because it reads a single plane, so its source and
    // destination may differ in depth. The screens must agree for both requests.
    if (src->pScreen != pDst->pScreen || (sameDepth && src->depth != pDst->depth)) {
        client->errorValue = dstID;
        return BadMatch;
    }
    *pSrc = src;
    return Success;
}

// GraphicsExpose or NoExpose for a copy when the GC asks for them; the
// region is the operation's to hand over and ours to destroy.
void copyExposures(ClientPtr client, GCRecord *pGC, DrawableHeader *pDst, XID dstID, RegionRecord *exposed,
                   int major)
{
    if (pGC->graphicsExposures)
        (*pDst->pScreen->SendGraphicsExpose)(client, exposed, dstID, major, 0);
    // The region is destroyed after the hook has read it. It may be null, in which case the hook
    // still runs and only this step is skipped.
    if (exposed)
        miRegionDestroy(exposed);
}

// The shared body of the four list requests whose items are fixed-size
// records checked after resolving.
template <class Item>
int polyItems(ClientPtr client, void (*GCOps::*op)(DrawableHeader *, GCRecord *, int, Item *))
{
    // One request type serves every item type, because these requests share the same fixed part: a
    // drawable and a GC, followed by the items.
    const auto *req = requestOf<xPolySegmentReq>(client);
    if (shorterThan(client, sizeof(*req)))
        return BadLength;
    DrawableHeader *pDraw;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->drawable, req->gc, &pDraw, &pGC);
    if (status != Success)
        return status;
    const uint64_t bytes = requestBytes(client) - sizeof(*req);
    // A partial item at the end refuses the whole request before anything is drawn: 20 bytes of
    // 8-byte segments leave a remainder of 4. The test comes after resolving, so a bad drawable or
    // GC is reported first.
    if (bytes % sizeof(Item))
        return BadLength;
    const int n = int(bytes / sizeof(Item));
    // op is a pointer to a member of GCOps and is read from pGC->ops only now, after the GC was
    // validated. An empty list is valid and draws nothing.
    if (n > 0)
        (*(pGC->ops->*op))(pDraw, pGC, n, itemsOf<Item>(req));
    return client->noClientException;
}

// PolyPoint and PolyLine: the coordinate mode is checked before resolving.
int polyPoints(ClientPtr client, int least)
{
    const auto *req = requestOf<xPolyPointReq>(client);
    if (shorterThan(client, sizeof(*req)))
        return BadLength;
    if (req->coordMode > CoordModePrevious) {
        client->errorValue = req->coordMode;
        return BadValue;
    }
    DrawableHeader *pDraw;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->drawable, req->gc, &pDraw, &pGC);
    if (status != Success)
        return status;
    // An xPoint is 4 bytes and requests are counted in 4-byte units, so the division leaves no
    // remainder and needs no length check.
    const int n = int((requestBytes(client) - sizeof(*req)) / sizeof(xPoint));
    // least is 1 for points and 2 for lines. A shorter list still succeeds, without a call to the
    // operation.
    if (n >= least) {
        auto op = req->reqType == X_PolyPoint ? pGC->ops->PolyPoint : pGC->ops->Polylines;
        (*op)(pDraw, pGC, req->coordMode, n, itemsOf<xPoint>(req));
    }
    return client->noClientException;
}

int imageText(ClientPtr client, int itemSize)
{
    const auto *req = requestOf<xImageTextReq>(client);
    if (shorterThan(client, sizeof(*req)))
        return BadLength;
    // The length must match exactly after rounding up to 4 bytes. Five 16-bit characters give (16
    // + 10 + 3) / 4 = 7 units; 6 or 8 units are refused.
    if (client->requestLength != (sizeof(*req) + uint32_t(itemSize) * req->nChars + 3) / 4)
        return BadLength;
    DrawableHeader *pDraw;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->drawable, req->gc, &pDraw, &pGC);
    if (status != Success)
        return status;
    status = StartImageText(client, pDraw, pGC, req->nChars, itemsOf<unsigned char>(req), req->x, req->y,
                            req->reqType, req->drawable);
    if (status != Success)
        return status;
    return client->noClientException;
}

// Lines per strip of a GetImage: at most 65536 bytes, at least one line,
// and a multiple of 4 bytes unless one strip takes the whole image.
uint64_t linesPerStrip(uint64_t bytesPerLine, uint64_t height)
{
    // An empty image has no strips. This also keeps the division below from dividing by zero.
    if (!bytesPerLine || !height)
        return 0;
    constexpr uint64_t kStripBytes = 65536;
    // At 100 bytes per line this gives 655 lines, or 65500 bytes. A line of 65536 bytes or more
    // goes alone.
    uint64_t lines = bytesPerLine >= kStripBytes ? 1 : kStripBytes / bytesPerLine;
    if (lines > height)
        lines = height;
    if (lines < height) {
        // Lines are taken away until the strip ends on a 4-byte boundary: 7 bytes per line start
        // at 9362 lines and settle at 9360. If a single line is still uneven, the second loop adds
        // lines instead, at most up to 4. That may exceed both the size limit and the height, so
        // the caller cuts each strip to the lines that remain.
        while (lines > 1 && (lines * bytesPerLine) & 3)
            lines--;
        while ((lines * bytesPerLine) & 3)
            lines++;
    }
    return lines;
}

} // namespace

extern "C" {

int dixResolveDrawableAndGC(ClientPtr client, XID drawable, XID gc, DrawableHeader **ppDraw, GCRecord **ppGC)
{
    DrawableHeader *pDraw;
    GCRecord *pGC;
    // The pair cached by the last drawing request skips both lookups. The
    // cache is dropped for untrusted clients, whose lookups must always
    // reach the security hook; depth and screen are compared again, since
    // freeing the cached drawable leaves the root in its place.
    if (client->trustLevel == XSecurityClientTrusted && gc != 0 && gc == client->lastGCID &&
        drawable == client->lastDrawableID && client->lastGC && client->lastDrawable &&
        client->lastGC->depth == client->lastDrawable->depth &&
        client->lastGC->pScreen == client->lastDrawable->pScreen) {
        // The hit needs both IDs to match. SecurityLookupWindow stores a window alone and clears
        // lastGC, so such a window cannot be paired here with the GC of an earlier drawable.
        pDraw = client->lastDrawable;
        pGC = client->lastGC;
    } else {
        // The drawable is looked up before the GC, so when both IDs are bad the client gets
        // BadDrawable.
        pDraw = lookupDrawable(client, drawable, SecurityWriteAccess);
        if (!pDraw) {
            client->errorValue = drawable;
            return BadDrawable;
        }
        pGC = dixLookupGC(client, gc, SecurityReadAccess);
        if (!pGC)
            return BadGC;
        // An input-only window has depth 0 and never matches.
        if (pGC->depth != pDraw->depth || pGC->pScreen != pDraw->pScreen || pDraw->type == UNDRAWABLE_WINDOW)
            return BadMatch;
        // The pair is stored only after every check has passed, so a refused request leaves the
        // earlier cache in place. It is stored for untrusted clients too, but the trust test above
        // keeps them from using it.
        client->lastDrawable = pDraw;
        client->lastDrawableID = drawable;
        client->lastGC = pGC;
        client->lastGCID = gc;
    }
    // This runs for cached pairs as well, since the GC may have been changed or used with another
    // drawable in between. Validation may replace the GC's operations, so handlers read pGC->ops
    // only after this function returns.
    if (pGC->serialNumber != pDraw->serialNumber)
        ValidateGC(pDraw, pGC);
    *ppDraw = pDraw;
    *ppGC = pGC;
    return Success;
}

int ProcClearToBackground(ClientPtr client)
{
    const auto *req = requestOf<xClearAreaReq>(client);
    if (notExactly(client, sizeof(*req)))
        return BadLength;
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin) {
        client->errorValue = req->window;
        return BadWindow;
    }
    // An input-only window is found by the window lookup like any other, so its class is tested
    // here, ahead of the exposures flag.
    if (pWin->drawable.drawableClass == InputOnly) {
        client->errorValue = req->window;
        return BadMatch;
    }
    if (req->exposures > 1) {
        client->errorValue = req->exposures;
        return BadValue;
    }
    (*pWin->drawable.pScreen->ClearToBackground)(pWin, req->x, req->y, req->width, req->height, req->exposures);
    return client->noClientException;
}

int ProcCopyArea(ClientPtr client)
{
    const auto *req = requestOf<xCopyAreaReq>(client);
    if (notExactly(client, sizeof(*req)))
        return BadLength;
    DrawableHeader *pDst, *pSrc;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->dstDrawable, req->gc, &pDst, &pGC);
    // The source is resolved only once the destination and GC are good, so their errors come
    // first. pSrc is set only on Success, and the test below returns before it could be read
    // unset.
    if (status == Success)
        status = resolveSource(client, req->srcDrawable, req->dstDrawable, pDst, true, &pSrc);
    if (status != Success)
        return status;
    // The operation returns the region it could not copy, or null; copyExposures then reports and
    // destroys it.
    RegionRecord *exposed = (*pGC->ops->CopyArea)(pSrc, pDst, pGC, req->srcX, req->srcY, req->width, req->height,
                                                  req->dstX, req->dstY);
    copyExposures(client, pGC, pDst, req->dstDrawable, exposed, X_CopyArea);
    return client->noClientException;
}

int ProcCopyPlane(ClientPtr client)
{
    const auto *req = requestOf<xCopyPlaneReq>(client);
    if (notExactly(client, sizeof(*req)))
        return BadLength;
    DrawableHeader *pDst, *pSrc;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->dstDrawable, req->gc, &pDst, &pGC);
    if (status == Success)
        status = resolveSource(client, req->srcDrawable, req->dstDrawable, pDst, false, &pSrc);
    if (status != Success)
        return status;
    const uint32_t plane = req->bitPlane;
    // The plane must be a single bit within the depth of the source, not of the destination. For a
    // source of depth 8 the highest is 128: 256 is too high, and 6 fails because 6 & 5 is 4.
    if (plane == 0 || (plane & (plane - 1)) || plane > (1u << (pSrc->depth - 1))) {
        client->errorValue = plane;
        return BadValue;
    }
    RegionRecord *exposed = (*pGC->ops->CopyPlane)(pSrc, pDst, pGC, req->srcX, req->srcY, req->width,
                                                   req->height, req->dstX, req->dstY, plane);
    copyExposures(client, pGC, pDst, req->dstDrawable, exposed, X_CopyPlane);
    return client->noClientException;
}

int ProcPolyPoint(ClientPtr client)
{
    return polyPoints(client, 1);
}

int ProcPolyLine(ClientPtr client)
{
    return polyPoints(client, 2);
}

int ProcPolySegment(ClientPtr client)
{
    return polyItems<xSegment>(client, &GCOps::PolySegment);
}

int ProcPolyRectangle(ClientPtr client)
{
    return polyItems<xRectangle>(client, &GCOps::PolyRectangle);
}

int ProcPolyArc(ClientPtr client)
{
    // Arcs are 12 bytes each, so 24 bytes after the fixed part draw two arcs, and 20 bytes give
    // BadLength in polyItems.
    return polyItems<xArc>(client, &GCOps::PolyArc);
}

int ProcPolyFillRectangle(ClientPtr client)
{
    return polyItems<xRectangle>(client, &GCOps::PolyFillRect);
}

int ProcPolyFillArc(ClientPtr client)
{
    return polyItems<xArc>(client, &GCOps::PolyFillArc);
}

int ProcFillPoly(ClientPtr client)
{
    const auto *req = requestOf<xFillPolyReq>(client);
    if (shorterThan(client, sizeof(*req)))
        return BadLength;
    // Shape and coordinate mode are checked before the IDs are resolved, so a request wrong in
    // both ways gets BadValue.
    if (req->shape > Convex) {
        client->errorValue = req->shape;
        return BadValue;
    }
    if (req->coordMode > CoordModePrevious) {
        client->errorValue = req->coordMode;
        return BadValue;
    }
    DrawableHeader *pDraw;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->drawable, req->gc, &pDraw, &pGC);
    if (status != Success)
        return status;
    const int n = int((requestBytes(client) - sizeof(*req)) / sizeof(xPoint));
    if (n > 0)
        (*pGC->ops->FillPolygon)(pDraw, pGC, req->shape, req->coordMode, n, itemsOf<xPoint>(req));
    return client->noClientException;
}

int ProcPutImage(ClientPtr client)
{
    const auto *req = requestOf<xPutImageReq>(client);
    if (shorterThan(client, sizeof(*req)))
        return BadLength;
    DrawableHeader *pDraw;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->drawable, req->gc, &pDraw, &pGC);
    if (status != Success)
        return status;
    uint64_t bytesPerLine;
    // The format decides both the depth rule and the line size, so the exact length can be tested
    // only after this switch.
    switch (req->format) {
    case XYBitmap:
        // A bitmap has depth 1 whatever the depth of the drawable. leftPad skips pixels at the
        // start of a line and must stay below one scanline unit.
        if (req->depth != 1 || req->leftPad >= screenInfo.bitmapScanlinePad)
            return BadMatch;
        bytesPerLine = xyBytesPerLine(uint64_t(req->width) + req->leftPad);
        break;
    case XYPixmap:
        if (req->depth != pDraw->depth || req->leftPad >= screenInfo.bitmapScanlinePad)
            return BadMatch;
        // The line size here covers all planes together: width 30 with leftPad 4 makes 34 pixels,
        // 8 bytes per plane, and 192 bytes at depth 24.
        bytesPerLine = xyBytesPerLine(uint64_t(req->width) + req->leftPad) * req->depth;
        break;
    case ZPixmap:
        if (req->depth != pDraw->depth || req->leftPad != 0)
            return BadMatch;
        bytesPerLine = zBytesPerLine(req->width, req->depth);
        break;
    default:
        client->errorValue = req->format;
        return BadValue;
    }
    // The image must fill the request exactly, since the operation gets no length of its own.
    // Three lines of 8 bytes are 6 units, plus 6 for the fixed part, so the request must be 12
    // units long.
    if (requestBytes(client) / 4 != sizeof(*req) / 4 + (bytesPerLine * req->height + 3) / 4)
        return BadLength;
    (*pGC->ops->PutImage)(pDraw, pGC, req->depth, req->dstX, req->dstY, req->width, req->height, req->leftPad,
                          req->format, itemsOf<char>(req));
    return client->noClientException;
}

// The work runs in a fixed order: check the rectangle, compute sizes, allocate, send or store the
// reply, then read the image in strips. An error returns before any reply is written and leaves
// *out untouched.
int GetDrawableImage(ClientPtr client, int format, XID drawable, int x, int y, int width, int height,
                     uint32_t planeMask, char **out)
{
    if (format != XYPixmap && format != ZPixmap) {
        client->errorValue = uint32_t(format);
        return BadValue;
    }
    // This may take the drawable from the cache but does not store it, so a GetImage between
    // drawing requests leaves their cached pair intact.
    DrawableHeader *pDraw = lookupDrawable(client, drawable, SecurityReadAccess);
    if (!pDraw) {
        client->errorValue = drawable;
        return BadDrawable;
    }
    if (pDraw->type == UNDRAWABLE_WINDOW)
        return BadMatch;
    ScreenRecord *pScreen = pDraw->pScreen;
    WindowRecord *pWin = nullptr;
    uint32_t visual = 0;
    // Coordinates are compared in plain ints: 16-bit values never overflow.
    if (pDraw->type == DRAWABLE_PIXMAP) {
        if (x < 0 || y < 0 || x + width > pDraw->width || y + height > pDraw->height)
            return BadMatch;
    } else {
        pWin = reinterpret_cast<WindowRecord *>(pDraw);
        const int bw = pWin->borderWidth;
        const int sx = pDraw->x + x, sy = pDraw->y + y;
        // The rectangle must lie on the screen and also inside the window with its border. For a
        // window 100 wide with a border of 2, x may start at -2 and x + width may reach 102.
        if (!pWin->viewable || sx < 0 || sy < 0 || sx + width > pScreen->width || sy + height > pScreen->height ||
            x < -bw || y < -bw || x + width > pDraw->width + bw || y + height > pDraw->height + bw)
            return BadMatch;
        visual = wVisual(pWin);
    }

    const int depth = pDraw->depth;
    uint64_t bytesPerLine;
    uint64_t planes = 1;
    if (format == ZPixmap) {
        bytesPerLine = zBytesPerLine(uint64_t(width), depth);
    } else {
        bytesPerLine = xyBytesPerLine(uint64_t(width));
        // Mask bits above the depth do not count: a mask of all ones at depth 24 gives 24 planes.
        // A mask of 0 gives no planes, so the reply goes out with length 0.
        planes = uint64_t(__builtin_popcount(planeMask & depthPlanes(depth)));
    }
    const uint64_t total = bytesPerLine * uint64_t(height) * planes;
    const uint64_t lines = linesPerStrip(bytesPerLine, uint64_t(height));
    // Every drawable fits the allocator's 31 bits; its image does too.
    if (total > uint64_t(INT32_MAX) - sizeof(xGetImageReply))
        return BadAlloc;

    // Everything that can fail is taken before the reply goes out.
    char *block = nullptr;
    char *strip = nullptr;
    // With out set, one block holds the reply and the whole image. Otherwise a single strip buffer
    // is reused for each write, and an empty image needs none.
    if (out) {
        block = static_cast<char *>(Xalloc(long(sizeof(xGetImageReply) + total)));
        if (!block)
            return BadAlloc;
    } else if (lines) {
        strip = static_cast<char *>(Xalloc(long(lines * bytesPerLine)));
        if (!strip)
            return BadAlloc;
    }
    RegionRecord *visible = nullptr;
    // For an untrusted client the visible part of the window is worked out so that the rest can be
    // censored. Pixmaps have no pWin and skip this.
    if (pWin && client->trustLevel != XSecurityClientTrusted) {
        visible = NotClippedByChildren(pWin);
        if (!visible) {
            // At most one of the two buffers was allocated, and the other is still null.
            Xfree(block);
            Xfree(strip);
            return BadAlloc;
        }
        // The region is moved by the window's origin so that it uses the same window-relative
        // coordinates as x and y.
        miTranslateRegion(visible, -pDraw->x, -pDraw->y);
    }

    xGetImageReply reply;
    memset(&reply, 0, sizeof(reply));
    reply.type = X_Reply;
    reply.depth = uint8_t(depth);
    reply.sequenceNumber = uint16_t(client->sequence);
    // The length counts 4-byte units after the 32-byte reply, rounded up: 10 bytes of image give
    // 3.
    reply.length = uint32_t((total + 3) / 4);
    reply.visual = visual;
    char *dst = nullptr;
    if (out) {
        memcpy(block, &reply, sizeof(reply));
        dst = block + sizeof(reply);
    } else {
        dixWriteReply(client, sizeof(reply), &reply);
    }

    // Z images take one pass with the whole mask; XY images one per plane,
    // from the top plane of the depth down.
    for (int plane = format == ZPixmap ? 0 : depth - 1; plane >= 0; plane--) {
        // A Z image keeps the full mask for its only pass. An XY pass narrows it to one bit,
        // starting with 0x800000 at depth 24, and skips planes the client did not ask for, in line
        // with the count in planes.
        uint32_t mask = planeMask;
        if (format == XYPixmap) {
            mask = 1u << plane;
            if (!(planeMask & mask))
                continue;
        }
        // The test of lines matters for an image with width 0 but some height: n would be 0, done
        // would not advance and the loop would not end.
        for (uint64_t done = 0; lines && done < uint64_t(height);) {
            // The last strip takes what is left: 1000 lines in strips of 655 are read as 655 and
            // 345.
            const uint64_t n = lines < height - done ? lines : height - done;
            char *buf = out ? dst : strip;
            (*pScreen->GetImage)(pDraw, x, y + int(done), width, int(n), unsigned(format), mask, buf);
            // Censoring works on the strip in place, so it has to come before the strip is written
            // to the client.
            if (visible)
                SecurityCensorImage(client, visible, long(bytesPerLine), pDraw, x, y + int(done), width, int(n),
                                    format, buf);
            // In the block the strips follow one another without gaps; in the other case the
            // buffer is free for the next strip after the write.
            if (out)
                dst += n * bytesPerLine;
            else
                WriteToClient(client, int(n * bytesPerLine), buf);
            done += n;
        }
    }
    if (visible)
        miRegionDestroy(visible);
    Xfree(strip);
    // The block passes to the caller only here, once it is complete.
    if (out)
        *out = block;
    return Success;
}

int ProcGetImage(ClientPtr client)
{
    const auto *req = requestOf<xGetImageReq>(client);
    if (notExactly(client, sizeof(*req)))
        return BadLength;
    int status = GetDrawableImage(client, req->format, req->drawable, req->x, req->y, req->width, req->height,
                                  req->planeMask, nullptr);
    // GetDrawableImage does not fail after the reply is sent, so the client gets either an error
    // or a full image, not both.
    if (status != Success)
        return status;
    return client->noClientException;
}

int ProcPolyText(ClientPtr client)
{
    const auto *req = requestOf<xPolyTextReq>(client);
    if (shorterThan(client, sizeof(*req)))
        return BadLength;
    DrawableHeader *pDraw;
    GCRecord *pGC;
    int status = dixResolveDrawableAndGC(client, req->drawable, req->gc, &pDraw, &pGC);
    if (status != Success)
        return status;
    const auto *start = itemsOf<unsigned char>(req);
    // The text items vary in size and carry no overall count, so the parser gets the request's end
    // as its limit. That end may include padding bytes after the last item.
    const auto *end = reinterpret_cast<const unsigned char *>(req) + requestBytes(client);
    status = StartPolyText(client, pDraw, pGC, start, end, req->x, req->y, req->reqType, req->drawable);
    if (status != Success)
        return status;
    return client->noClientException;
}

int ProcImageText8(ClientPtr client)
{
    return imageText(client, 1);
}

int ProcImageText16(ClientPtr client)
{
    // nChars counts characters, so the item size doubles the byte count used in the length check.
    return imageText(client, 2);
}

} // extern "C"
