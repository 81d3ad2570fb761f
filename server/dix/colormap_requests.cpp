// The core colormap requests: each checks its length and arguments in a
// fixed order and calls the colormap layer; replies carry what it found.
#include "dix/colormap_requests.h"

#include <string.h>

#include <X11/Xproto.h>

#include "ddx/ddx.h"
#include "dix/swap.h"
#include "os/ext_hooks.h"
#include "os/osapi.h"
#include "vantor/colormap.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/window.h"

namespace {

// Serves colormap requests straight from the client's request buffer, which this helper views as
// the wanted type without checking its length, so a handler must compare requestLength before it
// trusts the fields. A colormap ID is then turned into a record under the access right the
// operation needs, and the colormap layer or a screen hook does the work. Where there is a reply,
// replyFor starts it, writeReply sends it and writeList sends any list after it, both swapping
// bytes when the client needs that. Temporary arrays belong to the handler and are freed on
// success and failure alike.
template <class Req>
Req *request(ClientPtr client)
{
    return static_cast<Req *>(client->requestBuffer);
}

// Gives the fixed size in the 4-byte units that requestLength counts, so a 16-byte request gives
// 4. The assertion stops the build for a type whose size would be rounded down.
template <class Req>
constexpr uint32_t units()
{
    static_assert(sizeof(Req) % 4 == 0);
    return sizeof(Req) / 4;
}

// A request of fixed size plus a name of nbytes: at least the fixed part,
// then exactly the fixed part and the padded name.
template <class Req>
bool namedLengthOk(ClientPtr client)
{
    // This must come first: nbytes lies in the fixed part and may be read only once that part is
    // known to be there.
    if (client->requestLength < units<Req>())
        return false;
    // Adding 3 before dividing rounds up to whole units. A 12-byte request with a 5-byte name
    // gives (12 + 5 + 3) / 4 = 5 units.
    uint64_t want = (uint64_t(sizeof(Req)) + request<Req>(client)->nbytes + 3) / 4;
    return client->requestLength == want;
}

// For a swapped client the request's own type picks the swapping routine, so the request buffer
// must still hold the request being answered. Call this before writeList, since the header has to
// precede its data.
void writeReply(ClientPtr client, int size, void *reply)
{
    if (client->swapped)
        ReplySwapVector[request<xReq>(client)->reqType](client, size, reply);
    else
        WriteToClient(client, size, reply);
}

// Sends the data after a reply header. An empty list sends nothing, and swapProc must suit the
// element layout: Swap32Write for IDs and pixels, SQColorsExtend for xrgb entries.
void writeList(ClientPtr client, int size, void *data, ReplySwapProc swapProc)
{
    if (size <= 0)
        return;
    if (client->swapped)
        swapProc(client, size, data);
    else
        WriteToClient(client, size, data);
}

// Clearing the whole reply keeps stray stack bytes out of its padding and leaves length at 0,
// which is right for replies with no list. The sequence number keeps its low 16 bits, so 65537 is
// sent as 1.
template <class Reply>
Reply replyFor(ClientPtr client)
{
    Reply reply;
    memset(&reply, 0, sizeof reply);
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    return reply;
}

// Returns null when the lookup fails, with the ID already stored for the error report; callers
// then need only return BadColor.
ColormapRecord *lookupColormap(ClientPtr client, XID id, uint32_t access)
{
    auto *pmap = static_cast<ColormapRecord *>(SecurityLookupIDByType(client, id, RT_COLORMAP, access));
    if (!pmap)
        client->errorValue = id;
    return pmap;
}

// Turns Success into the client's noClientException value and passes other results through
// unchanged, so an error from the colormap layer reaches the caller as it is.
int status(ClientPtr client, int result)
{
    return result == Success ? client->noClientException : result;
}

} // namespace

extern "C" {

// Creates a colormap under an ID chosen by the client. The window serves only to find the screen,
// and the visual must be one of that screen's.
int ProcCreateColormap(ClientPtr client)
{
    auto *req = request<xCreateColormapReq>(client);
    if (client->requestLength != units<xCreateColormapReq>())
        return BadLength;
    // AllocNone is 0 and AllocAll is 1, so one comparison rejects everything else.
    if (req->alloc > AllocAll) {
        client->errorValue = req->alloc;
        return BadValue;
    }
    if (!LegalNewID(req->mid, client)) {
        client->errorValue = req->mid;
        return BadIDChoice;
    }
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    // The first visual with a matching ID settles the request. If the loop runs out, the visual ID
    // becomes the error value of a BadValue.
    for (int i = 0; i < pScreen->numVisuals; ++i) {
        VisualRecord *pVisual = &pScreen->visuals[i];
        if (pVisual->vid != req->visual)
            continue;
        ColormapRecord *pmap = nullptr;
        return status(client, CreateColormap(req->mid, pScreen, pVisual, &pmap, req->alloc, client->index));
    }
    client->errorValue = req->visual;
    return BadValue;
}

// Frees by resource ID after a lookup with destroy access. Asking to free a default colormap is
// not an error: the request succeeds and changes nothing.
int ProcFreeColormap(ClientPtr client)
{
    auto *req = request<xResourceReq>(client);
    if (client->requestLength != units<xResourceReq>())
        return BadLength;
    ColormapRecord *pmap = lookupColormap(client, req->id, SecurityDestroyAccess);
    if (!pmap)
        return BadColor;
    // A screen's default colormap stays.
    if (!(pmap->flags & CM_IsDefault))
        FreeResource(req->id, RT_NONE);
    return client->noClientException;
}

int ProcCopyColormapAndFree(ClientPtr client)
{
    auto *req = request<xCopyColormapAndFreeReq>(client);
    if (client->requestLength != units<xCopyColormapAndFreeReq>())
        return BadLength;
    if (!LegalNewID(req->mid, client)) {
        client->errorValue = req->mid;
        return BadIDChoice;
    }
    // Both rights are needed, because the operation reads the source's cells and also frees the
    // client's allocations in it.
    ColormapRecord *pSrc = lookupColormap(client, req->srcCmap, SecurityReadAccess | SecurityWriteAccess);
    if (!pSrc)
        return BadColor;
    return status(client, CopyColormapAndFree(req->mid, pSrc, client->index));
}

int ProcInstallColormap(ClientPtr client)
{
    auto *req = request<xResourceReq>(client);
    if (client->requestLength != units<xResourceReq>())
        return BadLength;
    ColormapRecord *pmap = lookupColormap(client, req->id, SecurityReadAccess);
    if (!pmap)
        return BadColor;
    // The colormap's own screen does the installing, so the request needs no window or screen
    // argument.
    pmap->pScreen->InstallColormap(pmap);
    return client->noClientException;
}

int ProcUninstallColormap(ClientPtr client)
{
    auto *req = request<xResourceReq>(client);
    if (client->requestLength != units<xResourceReq>())
        return BadLength;
    ColormapRecord *pmap = lookupColormap(client, req->id, SecurityReadAccess);
    if (!pmap)
        return BadColor;
    // The screen's default colormap is left alone and the request still succeeds. The test
    // compares IDs, unlike ProcFreeColormap, which tests a flag.
    if (pmap->mid != pmap->pScreen->defaultColormap)
        pmap->pScreen->UninstallColormap(pmap);
    return client->noClientException;
}

// The ID in this request names a window, not a colormap, and the answer covers that window's whole
// screen.
int ProcListInstalledColormaps(ClientPtr client)
{
    auto *req = request<xResourceReq>(client);
    if (client->requestLength != units<xResourceReq>())
        return BadLength;
    WindowRecord *pWin = SecurityLookupWindow(req->id, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    // At least one slot is allocated even if the screen reports a maximum of 0, so a null result
    // means a failed allocation.
    int room = pScreen->maxInstalledColormaps > 0 ? pScreen->maxInstalledColormaps : 1;
    auto *ids = static_cast<XID *>(Xalloc(static_cast<long>(room) * long(sizeof(XID))));
    if (!ids)
        return BadAlloc;
    // The hook is given no array size, so it must write at most room IDs.
    int n = pScreen->ListInstalledColormaps(pScreen, ids);
    // Keeps the count within 0 to room before it sizes the list: with room 2, a result of 3
    // becomes 2 and -1 becomes 0.
    n = n < 0 ? 0 : n > room ? room : n;
    auto reply = replyFor<xListInstalledColormapsReply>(client);
    // An ID takes one 4-byte unit, so the length equals the count.
    reply.length = static_cast<CARD32>(n);
    reply.nColormaps = static_cast<CARD16>(n);
    writeReply(client, sizeof reply, &reply);
    writeList(client, n * 4, ids, Swap32Write);
    Xfree(ids);
    return client->noClientException;
}

int ProcAllocColor(ClientPtr client)
{
    auto *req = request<xAllocColorReq>(client);
    if (client->requestLength != units<xAllocColorReq>())
        return BadLength;
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityWriteAccess);
    if (!pmap)
        return BadColor;
    // A nonzero result ends the request here with Success, and this handler then neither allocates
    // nor replies. The check follows the colormap lookup because it needs the record.
    if (LbxCheckColormapRequest(client, pmap, req))
        return Success;
    auto reply = replyFor<xAllocColorReply>(client);
    // The colour fields go in as the wanted values and are passed by address, so the reply carries
    // whatever AllocColor leaves in them.
    reply.red = req->red;
    reply.green = req->green;
    reply.blue = req->blue;
    uint32_t pixel = 0;
    int result = AllocColor(pmap, &reply.red, &reply.green, &reply.blue, &pixel, client->index);
    if (result != Success)
        return status(client, result);
    reply.pixel = pixel;
    writeReply(client, sizeof reply, &reply);
    return client->noClientException;
}

// Works like ProcAllocColor, but takes the colour from a name and reports it twice: the exact
// value from the lookup and the screen value after allocation.
int ProcAllocNamedColor(ClientPtr client)
{
    if (!namedLengthOk<xAllocNamedColorReq>(client))
        return BadLength;
    auto *req = request<xAllocNamedColorReq>(client);
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityWriteAccess);
    if (!pmap)
        return BadColor;
    if (LbxCheckColormapRequest(client, pmap, req))
        return Success;
    auto reply = replyFor<xAllocNamedColorReply>(client);
    // The name starts right after the fixed part and is bounded by nbytes, not by a terminating
    // zero. An unknown name fails here, before any cell is allocated.
    if (!OsLookupColor(pmap->pScreen->myNum, reinterpret_cast<const char *>(req + 1), req->nbytes,
                       &reply.exactRed, &reply.exactGreen, &reply.exactBlue))
        return BadName;
    // AllocColor works on these copies, so the exact values stay as they were looked up.
    reply.screenRed = reply.exactRed;
    reply.screenGreen = reply.exactGreen;
    reply.screenBlue = reply.exactBlue;
    uint32_t pixel = 0;
    int result = AllocColor(pmap, &reply.screenRed, &reply.screenGreen, &reply.screenBlue, &pixel, client->index);
    if (result != Success)
        return status(client, result);
    reply.pixel = pixel;
    writeReply(client, sizeof reply, &reply);
    return client->noClientException;
}

int ProcAllocColorCells(ClientPtr client)
{
    auto *req = request<xAllocColorCellsReq>(client);
    if (client->requestLength != units<xAllocColorCellsReq>())
        return BadLength;
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityWriteAccess);
    if (!pmap)
        return BadColor;
    if (LbxCheckColormapRequest(client, pmap, req))
        return Success;
    // Zero colours is an error, but zero planes is let through and simply gives an empty mask
    // list.
    if (req->colors == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    if (req->contiguous > xTrue) {
        client->errorValue = req->contiguous;
        return BadValue;
    }
    const int npixels = req->colors;
    const int nmasks = req->planes;
    // One block holds the pixels and then the masks, in the order they are sent. With 3 colours
    // and 2 planes it is 20 bytes, and the masks start at list + 3. Both counts are 16-bit, so the
    // sum cannot overflow.
    auto *list = static_cast<uint32_t *>(Xalloc((static_cast<long>(npixels) + nmasks) * 4));
    if (!list)
        return BadAlloc;
    int result = AllocColorCells(client->index, pmap, npixels, nmasks, req->contiguous, list, list + npixels);
    if (result != Success) {
        Xfree(list);
        return status(client, result);
    }
    auto reply = replyFor<xAllocColorCellsReply>(client);
    reply.length = static_cast<CARD32>(npixels + nmasks);
    reply.nPixels = static_cast<CARD16>(npixels);
    reply.nMasks = static_cast<CARD16>(nmasks);
    writeReply(client, sizeof reply, &reply);
    writeList(client, (npixels + nmasks) * 4, list, Swap32Write);
    Xfree(list);
    return client->noClientException;
}

// Differs from ProcAllocColorCells in that the three masks travel in the reply header, so the list
// and its length count pixels alone.
int ProcAllocColorPlanes(ClientPtr client)
{
    auto *req = request<xAllocColorPlanesReq>(client);
    if (client->requestLength != units<xAllocColorPlanesReq>())
        return BadLength;
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityWriteAccess);
    if (!pmap)
        return BadColor;
    if (LbxCheckColormapRequest(client, pmap, req))
        return Success;
    if (req->colors == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    if (req->contiguous > xTrue) {
        client->errorValue = req->contiguous;
        return BadValue;
    }
    const int npixels = req->colors;
    auto *pixels = static_cast<uint32_t *>(Xalloc(static_cast<long>(npixels) * 4));
    if (!pixels)
        return BadAlloc;
    auto reply = replyFor<xAllocColorPlanesReply>(client);
    uint32_t rmask = 0, gmask = 0, bmask = 0;
    int result = AllocColorPlanes(client->index, pmap, npixels, req->red, req->green, req->blue, req->contiguous,
                                  pixels, &rmask, &gmask, &bmask);
    if (result != Success) {
        Xfree(pixels);
        return status(client, result);
    }
    reply.length = static_cast<CARD32>(npixels);
    reply.nPixels = static_cast<CARD16>(npixels);
    reply.redMask = rmask;
    reply.greenMask = gmask;
    reply.blueMask = bmask;
    writeReply(client, sizeof reply, &reply);
    writeList(client, npixels * 4, pixels, Swap32Write);
    Xfree(pixels);
    return client->noClientException;
}

// The pixel count is not a field but follows from the request length: the fixed part is 3 units,
// so a length of 8 means 5 pixels.
int ProcFreeColors(ClientPtr client)
{
    if (client->requestLength < units<xFreeColorsReq>())
        return BadLength;
    auto *req = request<xFreeColorsReq>(client);
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityWriteAccess);
    if (!pmap)
        return BadColor;
    // Cells of a colormap created with AllocAll cannot be freed one by one, so the request is
    // refused before its pixels are looked at.
    if (pmap->flags & CM_AllAllocated)
        return BadAccess;
    const int count = int(client->requestLength - units<xFreeColorsReq>());
    int result = FreeColors(pmap, client->index, count, reinterpret_cast<uint32_t *>(req + 1), req->planeMask);
    if (result != Success) {
        // The colormap layer leaves the offending value in the global clientErrorValue; it has to
        // be copied to the client for the error report.
        client->errorValue = clientErrorValue;
        return status(client, result);
    }
    return client->noClientException;
}

int ProcStoreColors(ClientPtr client)
{
    if (client->requestLength < units<xStoreColorsReq>())
        return BadLength;
    auto *req = request<xStoreColorsReq>(client);
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityWriteAccess);
    if (!pmap)
        return BadColor;
    // An xColorItem takes 12 bytes after an 8-byte fixed part. A length of 8 units leaves 24
    // bytes, or 2 items; 9 units leave 28, which is no multiple of 12 and gives BadLength.
    const uint64_t bytes = uint64_t(client->requestLength) * 4 - sizeof(xStoreColorsReq);
    if (bytes % sizeof(xColorItem))
        return BadLength;
    int result = StoreColors(pmap, int(bytes / sizeof(xColorItem)), reinterpret_cast<xColorItem *>(req + 1));
    if (result != Success) {
        client->errorValue = clientErrorValue;
        return status(client, result);
    }
    return client->noClientException;
}

// Builds a single colour item from the looked-up name and stores it the way ProcStoreColors does.
// The request's flags go with it to say which of red, green and blue to set.
int ProcStoreNamedColor(ClientPtr client)
{
    if (!namedLengthOk<xStoreNamedColorReq>(client))
        return BadLength;
    auto *req = request<xStoreNamedColorReq>(client);
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityWriteAccess);
    if (!pmap)
        return BadColor;
    xColorItem def;
    memset(&def, 0, sizeof def);
    if (!OsLookupColor(pmap->pScreen->myNum, reinterpret_cast<const char *>(req + 1), req->nbytes, &def.red,
                       &def.green, &def.blue))
        return BadName;
    def.pixel = req->pixel;
    def.flags = req->flags;
    int result = StoreColors(pmap, 1, &def);
    if (result != Success) {
        client->errorValue = clientErrorValue;
        return status(client, result);
    }
    return client->noClientException;
}

int ProcQueryColors(ClientPtr client)
{
    if (client->requestLength < units<xQueryColorsReq>())
        return BadLength;
    auto *req = request<xQueryColorsReq>(client);
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityReadAccess);
    if (!pmap)
        return BadColor;
    const int count = int(client->requestLength - units<xQueryColorsReq>());
    // An empty query still allocates one entry, so null can only mean failure. Zeroed memory keeps
    // the padding in each entry clean on the wire.
    auto *rgbs = static_cast<xrgb *>(Xcalloc((count > 0 ? static_cast<long>(count) : 1) * long(sizeof(xrgb))));
    if (!rgbs)
        return BadAlloc;
    int result = QueryColors(pmap, count, reinterpret_cast<const uint32_t *>(req + 1), rgbs);
    if (result != Success) {
        Xfree(rgbs);
        client->errorValue = clientErrorValue;
        return status(client, result);
    }
    auto reply = replyFor<xQueryColorsReply>(client);
    // An xrgb entry is 8 bytes, hence two units per colour: 5 colours give a length of 10.
    reply.length = static_cast<CARD32>(count * 2);
    reply.nColors = static_cast<CARD16>(count);
    writeReply(client, sizeof reply, &reply);
    writeList(client, count * int(sizeof(xrgb)), rgbs, SQColorsExtend);
    Xfree(rgbs);
    return client->noClientException;
}

// Needs read access only, as it allocates no cell: the screen's ResolveColor adjusts the copied
// colour to what the colormap's visual can show, while the exact values stay untouched.
int ProcLookupColor(ClientPtr client)
{
    if (!namedLengthOk<xLookupColorReq>(client))
        return BadLength;
    auto *req = request<xLookupColorReq>(client);
    ColormapRecord *pmap = lookupColormap(client, req->cmap, SecurityReadAccess);
    if (!pmap)
        return BadColor;
    auto reply = replyFor<xLookupColorReply>(client);
    if (!OsLookupColor(pmap->pScreen->myNum, reinterpret_cast<const char *>(req + 1), req->nbytes,
                       &reply.exactRed, &reply.exactGreen, &reply.exactBlue))
        return BadName;
    reply.screenRed = reply.exactRed;
    reply.screenGreen = reply.exactGreen;
    reply.screenBlue = reply.exactBlue;
    pmap->pScreen->ResolveColor(&reply.screenRed, &reply.screenGreen, &reply.screenBlue, pmap->pVisual);
    writeReply(client, sizeof reply, &reply);
    return client->noClientException;
}

} // extern "C"
