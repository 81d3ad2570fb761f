// The pixmap and GC requests: checks in the protocol's order, then the GC
// layer's operations.
#include "dix/gc_requests.h"
#include "vantor/hooks.h"
#include "vantor/pixmap.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

namespace {

// Only a cast of the buffer: nothing is checked here, so each handler compares the request length
// before it reads fields.
template <class R> const R *requestOf(ClientPtr client)
{
    return static_cast<const R *>(client->requestBuffer);
}

// Request lengths count 4-byte units, so the 16 bytes of a CreatePixmap request make 4.
uint32_t units(size_t bytes)
{
    return static_cast<uint32_t>(bytes / 4);
}

// The GC layer's offending value for the statuses that carry one.
int withGCErrorValue(ClientPtr client, int status)
{
    // Must follow the failed call directly, since clientErrorValue is one global that a later
    // failure overwrites. For BadMatch and BadAlloc the client's error value stays as it was.
    if (status == BadValue || status == BadPixmap || status == BadFont)
        client->errorValue = clientErrorValue;
    return status;
}

} // namespace

extern "C" {

GCRecord *dixLookupGC(ClientPtr client, XID id, uint32_t accessMode)
{
    GCRecord *pGC;
    // The cached GC is used only at this trust level and only for a matching ID, without looking
    // at accessMode. Other clients go through the security lookup each time, so the requested
    // access is applied.
    if (client->trustLevel == XSecurityClientTrusted && client->lastGC && client->lastGCID == id)
        pGC = client->lastGC;
    else
        pGC = static_cast<GCRecord *>(SecurityLookupIDByType(client, id, RT_GC, accessMode));
    if (!pGC)
        client->errorValue = id;
    return pGC;
}

int ProcCreatePixmap(ClientPtr client)
{
    const auto *req = requestOf<xCreatePixmapReq>(client);
    if (client->requestLength != units(sizeof(xCreatePixmapReq)))
        return BadLength;
    // Set in advance for BadIDChoice; each later check that reports another value overwrites it.
    client->errorValue = req->pid;
    if (!LegalNewID(req->pid, client))
        return BadIDChoice;
    DrawableHeader *pDraw = SecurityLookupDrawable(req->drawable, client, SecurityReadAccess);
    if (!pDraw) {
        client->errorValue = req->drawable;
        return BadDrawable;
    }
    if (!req->width || !req->height) {
        client->errorValue = 0;
        return BadValue;
    }
    ScreenRecord *pScreen = pDraw->pScreen;
    // Depth 1 is accepted without a search, as bitmaps need not appear in the screen's depth list.
    if (req->depth != 1) {
        bool listed = false;
        for (int i = 0; i < pScreen->numDepths && !listed; i++)
            listed = pScreen->allowedDepths[i].depth == req->depth;
        if (!listed) {
            client->errorValue = req->depth;
            return BadValue;
        }
    }
    PixmapRecord *pMap = (*pScreen->CreatePixmap)(pScreen, req->width, req->height, req->depth);
    if (!pMap)
        return BadAlloc;
    // The pixmap gets its serial number and ID before AddResource makes it reachable by that ID.
    pMap->drawable.serialNumber = NextSerialNumber();
    pMap->drawable.id = req->pid;
    if (!AddResource(req->pid, RT_PIXMAP, pMap))
        return BadAlloc;
    return client->noClientException;
}

int ProcFreePixmap(ClientPtr client)
{
    const auto *req = requestOf<xResourceReq>(client);
    if (client->requestLength != units(sizeof(xResourceReq)))
        return BadLength;
    // The result serves only as a check of existence, type and destroy access; the release itself
    // goes by ID.
    if (!SecurityLookupIDByType(client, req->id, RT_PIXMAP, SecurityDestroyAccess)) {
        client->errorValue = req->id;
        return BadPixmap;
    }
    FreeResource(req->id, RT_NONE);
    return client->noClientException;
}

int ProcCreateGC(ClientPtr client)
{
    const auto *req = requestOf<xCreateGCReq>(client);
    // Only the fixed part can be checked at this point. The exact length depends on the mask and
    // is compared after the ID and drawable checks, so their errors take precedence over a wrong
    // number of values.
    if (client->requestLength < units(sizeof(xCreateGCReq)))
        return BadLength;
    client->errorValue = req->gc;
    if (!LegalNewID(req->gc, client))
        return BadIDChoice;
    // Looked up by class, so that an input-only window is found and refused.
    DrawableHeader *pDraw;
    if (client->trustLevel == XSecurityClientTrusted && client->lastDrawable &&
        client->lastDrawableID == req->drawable)
        pDraw = client->lastDrawable;
    else
        pDraw = static_cast<DrawableHeader *>(
            SecurityLookupIDByClass(client, req->drawable, RC_DRAWABLE, SecurityReadAccess));
    if (!pDraw) {
        client->errorValue = req->drawable;
        return BadDrawable;
    }
    if (pDraw->type == UNDRAWABLE_WINDOW)
        return BadMatch;
    // One 32-bit value follows for each set bit: a mask of 0x14 needs two values after the fixed
    // part.
    if (client->requestLength != units(sizeof(xCreateGCReq)) + uint32_t(__builtin_popcount(req->mask)))
        return BadLength;
    int status;
    GCRecord *pGC = CreateGC(pDraw, req->mask, reinterpret_cast<const uint32_t *>(req + 1), &status);
    if (!pGC)
        return withGCErrorValue(client, status);
    if (!AddResource(req->gc, RT_GC, pGC))
        return BadAlloc;
    return client->noClientException;
}

int ProcChangeGC(ClientPtr client)
{
    const auto *req = requestOf<xChangeGCReq>(client);
    if (client->requestLength < units(sizeof(xChangeGCReq)))
        return BadLength;
    // An unknown GC is reported before a wrong value count, so BadGC wins over BadLength when both
    // apply.
    GCRecord *pGC = dixLookupGC(client, req->gc, SecurityWriteAccess);
    if (!pGC)
        return BadGC;
    if (client->requestLength != units(sizeof(xChangeGCReq)) + uint32_t(__builtin_popcount(req->mask)))
        return BadLength;
    int status = dixChangeGC(client, pGC, req->mask, reinterpret_cast<const uint32_t *>(req + 1), nullptr);
    if (status != Success)
        return withGCErrorValue(client, status);
    return client->noClientException;
}

int ProcCopyGC(ClientPtr client)
{
    const auto *req = requestOf<xCopyGCReq>(client);
    if (client->requestLength != units(sizeof(xCopyGCReq)))
        return BadLength;
    GCRecord *src = dixLookupGC(client, req->srcGC, SecurityReadAccess);
    if (!src)
        return BadGC;
    // The source needs only read access and the destination write access, hence two lookups even
    // when both IDs are equal.
    GCRecord *dst = dixLookupGC(client, req->dstGC, SecurityWriteAccess);
    if (!dst)
        return BadGC;
    // CopyGC relies on this check: it copies tile pointers as they are, and a tile must fit the
    // GC's screen and depth.
    if (src->pScreen != dst->pScreen || src->depth != dst->depth)
        return BadMatch;
    int status = CopyGC(src, dst, req->mask);
    if (status != Success)
        return withGCErrorValue(client, status);
    return client->noClientException;
}

int ProcSetDashes(ClientPtr client)
{
    const auto *req = requestOf<xSetDashesReq>(client);
    // The dashes are single bytes padded to a whole unit: a 12-byte header and 5 dashes give (12 +
    // 5 + 3) / 4 = 5 units.
    if (client->requestLength < units(sizeof(xSetDashesReq)) ||
        client->requestLength != (sizeof(xSetDashesReq) + req->nDashes + 3u) / 4)
        return BadLength;
    if (req->nDashes == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    GCRecord *pGC = dixLookupGC(client, req->gc, SecurityWriteAccess);
    if (!pGC)
        return BadGC;
    int status = SetDashes(pGC, req->dashOffset, req->nDashes, reinterpret_cast<const uint8_t *>(req + 1));
    if (status != Success)
        return withGCErrorValue(client, status);
    return client->noClientException;
}

int ProcSetClipRectangles(ClientPtr client)
{
    const auto *req = requestOf<xSetClipRectanglesReq>(client);
    if (client->requestLength < units(sizeof(xSetClipRectanglesReq)))
        return BadLength;
    // An unknown ordering has to be caught here to yield BadValue; past this point it would come
    // back from SetClipRects as BadMatch.
    if (req->ordering > YXBanded) {
        client->errorValue = req->ordering;
        return BadValue;
    }
    GCRecord *pGC = dixLookupGC(client, req->gc, SecurityWriteAccess);
    if (!pGC)
        return BadGC;
    // The minimum length checked above keeps this subtraction from wrapping. Seven units leave 28
    // - 12 = 16 bytes, two rectangles; six leave 12, which is no whole number of 8-byte rectangles
    // and gives BadLength.
    const uint64_t bytes = uint64_t(client->requestLength) * 4 - sizeof(xSetClipRectanglesReq);
    if (bytes % sizeof(xRectangle))
        return BadLength;
    const int count = static_cast<int>(bytes / sizeof(xRectangle));
    int status = SetClipRects(pGC, req->xOrigin, req->yOrigin, count,
                              reinterpret_cast<const xRectangle *>(req + 1), req->ordering);
    // SetClipRects fails with BadLength, BadMatch or BadAlloc, none of which carries a value, so
    // the GC layer's error value is not copied.
    if (status != Success)
        return status;
    return client->noClientException;
}

int ProcFreeGC(ClientPtr client)
{
    const auto *req = requestOf<xResourceReq>(client);
    if (client->requestLength != units(sizeof(xResourceReq)))
        return BadLength;
    // Checks the type before the release by ID, so an ID of some other resource gives BadGC and is
    // left alone.
    if (!dixLookupGC(client, req->id, SecurityDestroyAccess))
        return BadGC;
    FreeResource(req->id, RT_NONE);
    return client->noClientException;
}

} // extern "C"
